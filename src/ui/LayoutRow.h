#pragma once

#include <juce_graphics/juce_graphics.h>

namespace keltav
{
// One named place of a layout table: a control's bounds in its parent's pixels, from the
// artwork. A component places its children from its table in resized(), and the tests check
// the table's shape (inside the parent, no overlaps, order) instead of repeating its numbers.
struct LayoutRow
{
    const char* name;
    juce::Rectangle<int> area;
};
} // namespace keltav
