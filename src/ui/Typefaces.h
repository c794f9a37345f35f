#pragma once

#include <juce_graphics/juce_graphics.h>

// The four embedded typefaces and the font makers built on them. Each typeface is made once
// per process from the embedded font file, on first use from any thread; its pointer stays
// null when the platform cannot make a typeface of the data.
//
// Every font in the interface comes from a maker: JUCE asks only the default look-and-feel
// for typefaces, which is never ours. Never change the style of a maker's font (withStyle,
// setBold): that drops the embedded typeface. withHeight keeps it.

namespace keltav
{
juce::Typeface::Ptr& getMontserratMediumTypeface();
juce::Typeface::Ptr& getMontserratLightTypeface();
juce::Typeface::Ptr& getMontserratBoldTypeface();
juce::Typeface::Ptr& getJostTypeface();

// A font of the embedded typeface at that height, or the default sans-serif font when the
// typeface is missing.
juce::Font mediumFont (float height);
juce::Font lightFont (float height);
juce::Font boldFont (float height);
juce::Font makeJostFont (float height);

// mediumFont (18): the font several look-and-feels share for buttons, combo boxes and menus.
juce::Font mediumFont18();

namespace fonts
{
    // A typeface made from font file bytes, or null when they give none (on Linux a bad
    // file still yields a typeface object, but with an empty name).
    juce::Typeface::Ptr createTypeface (const void* data, size_t size);

    // The font a maker returns for this typeface (null: the default sans-serif).
    juce::Font fontFor (const juce::Typeface::Ptr& typeface, float height);
}
} // namespace keltav
