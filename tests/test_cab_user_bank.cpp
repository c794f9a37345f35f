/*
 * Checks that the user impulse-response bank swaps in a whole new list on each store. It checks
 * that each store raises generation by one, and that names() and paths() follow the newest list. A
 * list a reader already took from load() keeps its entries and samples after a later store.
 */
#include <gtest/gtest.h>
#include "dsp/cabinet/UserIRBank.h"

namespace
{
// Builds a one-channel, four-sample response whose first sample is value, so entries can be told
// apart by that sample as well as by name and path.
ampcore::UserIRBank::IR makeIr (const juce::String& name, float value)
{
    ampcore::UserIRBank::IR ir;
    ir.buffer.setSize (1, 4);
    ir.buffer.clear();
    ir.buffer.setSample (0, 0, value);
    ir.sampleRate = 48000.0;
    ir.name = name;
    ir.path = "/irs/" + name + ".wav";
    return ir;
}
}

TEST (CabUserIrBank, StoreReplacesListAndKeepsOldOneAliveForReaders)
{
    ampcore::UserIRBank bank;
    ASSERT_NE (bank.load(), nullptr);
    EXPECT_TRUE (bank.load()->empty());
    EXPECT_EQ (bank.generation.load(), 0);

    ampcore::UserIRBank::List first;
    first.push_back (makeIr ("A", 0.5f));
    first.push_back (makeIr ("B", 0.25f));
    bank.store (std::move (first));
    EXPECT_EQ (bank.generation.load(), 1);
    EXPECT_EQ (bank.names(), juce::StringArray ({ "A", "B" }));
    EXPECT_EQ (bank.paths(), juce::StringArray ({ "/irs/A.wav", "/irs/B.wav" }));

    // held shares the first list, so the store below must leave what it points to untouched: two
    // entries, the second still B with 0.25.
    const auto held = bank.load();
    ampcore::UserIRBank::List second;
    second.push_back (makeIr ("C", 1.0f));
    bank.store (std::move (second));
    EXPECT_EQ (bank.generation.load(), 2);
    EXPECT_EQ (bank.names(), juce::StringArray ({ "C" }));

    ASSERT_EQ (held->size(), 2u);
    EXPECT_EQ ((*held)[1].name, "B");
    EXPECT_FLOAT_EQ ((*held)[1].buffer.getSample (0, 0), 0.25f);
}
