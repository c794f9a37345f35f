#pragma once

#include <juce_core/juce_core.h>

namespace kelDSP::presets
{
    // A typed preset name made safe as a file name on every platform: trimmed, one ".kel"
    // ending dropped, forbidden and white-space characters folded into single blanks, no
    // trailing dots, at most 64 characters. Empty when nothing valid is left (also for the
    // reserved device names such as "aux" or "com1.old").
    juce::String sanitisePresetName (const juce::String& text);

    // White space as the sanitiser sees it: ASCII white space and the Unicode space
    // separators, independent of the C library's locale.
    bool isPresetNameSpace (juce::juce_wchar c) noexcept;
}
