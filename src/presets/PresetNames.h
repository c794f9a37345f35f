#pragma once

#include <juce_core/juce_core.h>
#include <algorithm>
#include <utility>
#include <vector>

namespace kelDSP::presets
{
    // A typed preset name made safe as a file name on every platform: trimmed, one ".kel"
    // ending dropped, forbidden and white-space characters folded into single blanks, no
    // trailing dots, at most 64 characters. Empty when nothing valid is left (also for the
    // reserved device names such as "aux" or "com1.old").
    juce::String sanitisePresetName (const juce::String& text);

    constexpr int maxPresetNameLength = 64;

    // The sanitiser's verdict with its reason, so that the save flow can say why a name was
    // refused or changed. The name is exactly sanitisePresetName's result.
    struct PresetNameCheck
    {
        enum class Outcome
        {
            accepted,    // saved under name (blanks, forbidden characters and a ".kel" ending cleaned)
            shortened,   // longer than maxPresetNameLength: name is its cut start
            empty,       // nothing but blanks, dots or forbidden characters
            reserved     // a device name some systems reserve, alone or before a dot
        };

        Outcome outcome = Outcome::empty;
        juce::String name;
        // For a reserved name: the device name as typed ("com1"), and the cleaned name up to
        // and including its first dot ("com1.") when one follows, else empty.
        juce::String deviceName, reservedStart;
    };

    PresetNameCheck checkPresetName (const juce::String& text);

    // White space as the sanitiser sees it: ASCII white space and the Unicode space
    // separators, independent of the C library's locale.
    bool isPresetNameSpace (juce::juce_wchar c) noexcept;

    // Sorts by keyOf (item) lower-cased, in natural order (digit runs by value), keeping
    // equal keys in their order. Each key is lower-cased once: a list of thousands of
    // presets would otherwise lower-case two names in every comparison.
    template <typename T, typename KeyOf>
    void sortNaturally (std::vector<T>& items, KeyOf&& keyOf)
    {
        std::vector<std::pair<juce::String, size_t>> keys;
        keys.reserve (items.size());
        for (size_t i = 0; i < items.size(); ++i)
            keys.emplace_back (juce::String (keyOf (items[i])).toLowerCase(), i);

        std::stable_sort (keys.begin(), keys.end(),
                          [] (const auto& a, const auto& b) { return a.first.compareNatural (b.first) < 0; });

        std::vector<T> sorted;
        sorted.reserve (items.size());
        for (const auto& key : keys)
            sorted.push_back (std::move (items[key.second]));
        items = std::move (sorted);
    }
}
