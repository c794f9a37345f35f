/*
 * Builds each embedded font once as a JUCE typeface and hands out fonts of it at a given height.
 * createTypeface rejects null or empty data and, on Linux and BSD, first opens the bytes with
 * FreeType to check that they are a font with a character map. It then asks JUCE for a typeface
 * and rejects one that has an empty name. Each getter keeps its typeface in a function-local
 * static, so the work runs on the first call and a failure stays null for the rest of the process.
 */
#include "ui/Typefaces.h"

#include "BinaryData.h"

namespace keltav
{
#if JUCE_LINUX || JUCE_BSD
 #include <ft2build.h>
 #include FT_FREETYPE_H
#endif

namespace fonts
{
    namespace
    {
        // JUCE 7's FreeType typeface goes on with a face that failed to open and dereferences
        // it (its charmap selection), so bytes that are no font crash there: try them first.
        bool platformCanOpen (const void* data, size_t size)
        {
           #if JUCE_LINUX || JUCE_BSD
            FT_Library library = nullptr;
            if (FT_Init_FreeType (&library) != 0)
                return false;

            FT_Face face = nullptr;
            const bool opened = FT_New_Memory_Face (library, static_cast<const FT_Byte*> (data),
                                                    (FT_Long) size, 0, &face) == 0;
            // A face that opens but has no character map is refused as well.
            const bool usable = opened && face != nullptr && face->num_charmaps > 0;

            // Once FreeType has initialised, the face and the library are released on every path,
            // so the probe leaves nothing allocated.
            if (face != nullptr)
                FT_Done_Face (face);
            FT_Done_FreeType (library);
            return usable;
           #else
            // Other platforms skip the probe and leave any rejection to createSystemTypefaceFor.
            juce::ignoreUnused (data, size);
            return true;
           #endif
        }
    }

    juce::Typeface::Ptr createTypeface (const void* data, size_t size)
    {
        if (data == nullptr || size == 0 || ! platformCanOpen (data, size))
            return nullptr;

        auto typeface = juce::Typeface::createSystemTypefaceFor (data, size);
        // An empty name marks a typeface object built from bytes that were not a usable font.
        if (typeface == nullptr || typeface->getName().isEmpty())
            return nullptr;

        return typeface;
    }

    juce::Font fontFor (const juce::Typeface::Ptr& typeface, float height)
    {
        if (typeface != nullptr)
            return juce::Font (typeface).withHeight (height);

        // The fallback keeps the requested height in the plain style.
        return juce::Font (juce::Font::getDefaultSansSerifFontName(), height, juce::Font::plain);
    }
}

juce::Typeface::Ptr& getMontserratMediumTypeface()
{
    // A function-local static is initialised once and thread-safely, so whichever thread calls
    // first builds it; a null result is kept and never retried.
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
} // namespace keltav
