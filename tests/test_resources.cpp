#include <gtest/gtest.h>
#include "processor/EmbeddedResources.h"

TEST (Resources, TableHoldsEveryFile)
{
    EXPECT_EQ (keltav::resources::getNumResources(), 117);
    EXPECT_EQ (getFactoryCabs().size(), 26u);
}
