/*
 * Turns font files embedded in the binary into typefaces, and makes fonts of a given height from
 * them. Each getter builds its typeface on first call and keeps it in a function-local static, so
 * the font data is read once. The height helpers pass that typeface to fontFor, which falls back
 * to the default sans-serif font when the typeface could not be made.
 */
#include "editor/Typefaces.h"

#include "BinaryData.h"

namespace keltav::fonts
{
    juce::Typeface::Ptr createTypeface (const void* data, size_t size)
    {
        // Null or empty data gives no typeface, so fontFor uses its fallback font.
        if (data == nullptr || size == 0)
            return nullptr;

        auto typeface = juce::Typeface::createSystemTypefaceFor (data, size);
        // A typeface that loads but reports an empty name counts as a failure and is returned as
        // null.
        if (typeface == nullptr || typeface->getName().isEmpty())
            return nullptr;

        return typeface;
    }

    juce::Font fontFor (const juce::Typeface::Ptr& typeface, float height)
    {
        if (typeface != nullptr)
            return juce::Font (typeface).withHeight (height);

        // Fallback: the platform's default sans-serif at the same height, plain style, so text
        // still lays out when a font is missing.
        return juce::Font (juce::Font::getDefaultSansSerifFontName(), height, juce::Font::plain);
    }
}

juce::Typeface::Ptr& getMontserratMediumTypeface()
{
    // Built once, on the first call. The function returns a non-const reference to this static, so
    // assigning through it changes the typeface every later font gets.
    static juce::Typeface::Ptr typeface = keltav::fonts::createTypeface (BinaryData::MontserratMedium_ttf,
                                                                          (size_t) BinaryData::MontserratMedium_ttfSize);
    return typeface;
}

juce::Typeface::Ptr& getMontserratLightTypeface()
{
    static juce::Typeface::Ptr typeface = keltav::fonts::createTypeface (BinaryData::MontserratLight_ttf,
                                                                          (size_t) BinaryData::MontserratLight_ttfSize);
    return typeface;
}

juce::Typeface::Ptr& getMontserratBoldTypeface()
{
    static juce::Typeface::Ptr typeface = keltav::fonts::createTypeface (BinaryData::MontserratBold_ttf,
                                                                          (size_t) BinaryData::MontserratBold_ttfSize);
    return typeface;
}

juce::Typeface::Ptr& getJostTypeface()
{
    static juce::Typeface::Ptr typeface = keltav::fonts::createTypeface (BinaryData::JostBlack_ttf,
                                                                          (size_t) BinaryData::JostBlack_ttfSize);
    return typeface;
}

juce::Font mediumFont (float height)   { return keltav::fonts::fontFor (getMontserratMediumTypeface(), height); }
juce::Font lightFont (float height)    { return keltav::fonts::fontFor (getMontserratLightTypeface(), height); }
juce::Font boldFont (float height)     { return keltav::fonts::fontFor (getMontserratBoldTypeface(), height); }
juce::Font makeJostFont (float height) { return keltav::fonts::fontFor (getJostTypeface(), height); }

juce::Font mediumFont18() { return mediumFont (18.0f); }
