/*
 * Turns typed text into a name fit for a preset file. checkPresetName first trims and drops one
 * ".kel" ending. It then folds each run of forbidden or white-space characters into one blank and
 * strips trailing dots and blanks. Finally it refuses empty, dot-only and reserved device names,
 * and cuts anything longer than maxPresetNameLength. sanitisePresetName returns only that check's
 * name, so the two never disagree. isPresetNameSpace is the single white-space test used by
 * trimming and by the forbidden test.
 */
#include "presets/PresetNames.h"

namespace kelDSP::presets
{
namespace
{
    bool isForbidden (juce::juce_wchar c) noexcept
    {
        // White space counts as forbidden too, so a run such as tab, blank, tab becomes one plain
        // blank in checkPresetName.
        return c < 32 || juce::String ("/\\:*?\"<>|").containsChar (c) || isPresetNameSpace (c);
    }

    juce::String trimSpaces (const juce::String& s)
    {
        int start = 0, end = s.length();
        while (start < end && isPresetNameSpace (s[start]))
            ++start;
        while (end > start && isPresetNameSpace (s[end - 1]))
            --end;
        return s.substring (start, end);
    }

    bool isEmptyOrDots (const juce::String& s)
    {
        return s.isEmpty() || s == "." || s == "..";
    }

    // The device name in front of the first dot (the whole name without one), trimmed; empty
    // when that is no reserved name.
    juce::String reservedDeviceName (const juce::String& s)
    {
        static const auto names = []
        {
            juce::StringArray a { "CON", "PRN", "AUX", "NUL" };
            for (int i = 1; i <= 9; ++i)
                a.add ("COM" + juce::String (i));
            for (int i = 1; i <= 9; ++i)
                a.add ("LPT" + juce::String (i));
            return a;
        }();

        const auto dot = s.indexOfChar ('.');
        // The stem keeps its typed case and is compared upper-cased. Example: "aux.old" gives stem
        // "aux", found as "AUX", and "aux" is returned.
        const auto stem = trimSpaces (dot < 0 ? s : s.substring (0, dot));
        return names.contains (stem.toUpperCase()) ? stem : juce::String();
    }
}

bool isPresetNameSpace (juce::juce_wchar c) noexcept
{
    switch (c)
    {
        case 0x09: case 0x0a: case 0x0b: case 0x0c: case 0x0d: case 0x20:
        case 0xa0: case 0x1680: case 0x202f: case 0x205f: case 0x3000:
        case 0x2028: case 0x2029:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200a;
    }
}

juce::String sanitisePresetName (const juce::String& text)
{
    return checkPresetName (text).name;
}

PresetNameCheck checkPresetName (const juce::String& text)
{
    using Outcome = PresetNameCheck::Outcome;
    auto s = trimSpaces (text);

    // Only one ending goes: "a.kel.kel" becomes "a.kel", which is then accepted as it stands.
    if (s.endsWithIgnoreCase (".kel"))
        s = trimSpaces (s.dropLastCharacters (4));

    juce::String folded;
    bool inRun = false;
    for (auto p = s.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (isForbidden (c))
        {
            if (! inRun)
                folded << ' ';
            inRun = true;
        }
        else
        {
            folded << juce::String::charToString (c);
            inRun = false;
        }
    }
    s = folded;

    while (s.contains ("  "))
        s = s.replace ("  ", " ");
    s = trimSpaces (s);

    // Dots and blanks go in one loop. Example: "name. ." loses '.', ' ' and '.' in turn and leaves
    // "name".
    while (s.endsWithChar ('.') || s.endsWithChar (' '))
        s = s.dropLastCharacters (1);
    s = trimSpaces (s);

    if (isEmptyOrDots (s))
        return {};

    // The check runs on the cleaned name. Example: "  CON.txt" is trimmed to "CON.txt", giving
    // device "CON" and reservedStart "CON.".
    if (const auto device = reservedDeviceName (s); device.isNotEmpty())
    {
        const auto dot = s.indexOfChar ('.');
        return { Outcome::reserved, {}, device, dot < 0 ? juce::String() : s.substring (0, dot + 1) };
    }

    if (s.length() <= maxPresetNameLength)
        return { Outcome::accepted, s, {}, {} };

    // Trailing dots after the cut stay: stored files are named so.
    s = trimSpaces (s.substring (0, maxPresetNameLength));
    // A cut that trims down to nothing, "." or ".." is refused as empty, like the check before it.
    if (isEmptyOrDots (s))
        return {};
    return { Outcome::shortened, s, {}, {} };
}
}
