// Embedded typefaces, font makers and the base look-and-feel.
#include "ui/KelGlobalLNF.h"
#include "ui/Typefaces.h"

#include "UiTestSupport.h"

#include "BinaryData.h"

#include <gtest/gtest.h>

using namespace keltav;

namespace
{
    // One row per embedded face: a maker that builds a font at a given height, a getter that hands
    // back the shared typeface pointer by reference, and the family and style names the loaded
    // face must report.
    struct FaceCase
    {
        const char* name;
        juce::Font (*maker) (float);
        // The getter returns a reference, so the test can compare the address of the stored
        // pointer across calls as well as the face it points to.
        juce::Typeface::Ptr& (*getter)();
        const char* family;
        const char* style;
    };

    const FaceCase faces[] = {
        { "medium", mediumFont,   getMontserratMediumTypeface, "Montserrat", "Medium" },
        { "light",  lightFont,    getMontserratLightTypeface,  "Montserrat", "Light" },
        { "bold",   boldFont,     getMontserratBoldTypeface,   "Montserrat", "Bold" },
        { "jost",   makeJostFont, getJostTypeface,             "Jost",       "Black" },
    };
}

// Identity is checked by raw pointer, not by name. Every font a maker builds must point at the
// very typeface object its getter holds, and that must stay true after the height changes.
TEST (UiTypefaces, EachMakerCarriesItsOneEmbeddedTypeface)
{
    for (const auto& c : faces)
    {
        SCOPED_TRACE (c.name);
        // Bound by reference, so the address check further down compares the getter's own storage,
        // not a copy of the pointer.
        const auto& shared = c.getter();
        // An ASSERT inside the loop returns from the whole test, so a null face also skips the
        // rows after it.
        ASSERT_NE (shared, nullptr);
        EXPECT_EQ (shared->getName(), c.family);
        EXPECT_EQ (shared->getStyle(), c.style);

        const auto a = c.maker (18.0f);
        // A second call shows that each call reuses the shared face rather than loading a new one.
        const auto b = c.maker (18.0f);
        EXPECT_EQ (a.getTypefacePtr().get(), shared.get()) << "the font must carry the embedded face, not a lookup by name";
        EXPECT_EQ (b.getTypefacePtr().get(), shared.get());
        EXPECT_FLOAT_EQ (a.getHeight(), 18.0f);
        // A fresh getter call must yield the same reference, meaning there is a single stored
        // pointer.
        EXPECT_EQ (&c.getter(), &shared) << "one pointer per process";

        // Changing only the height keeps the face.
        EXPECT_EQ (a.withHeight (31.0f).getTypefacePtr().get(), shared.get());
    }

    // The fixed-size shorthand must be the medium face at a height of 18.
    EXPECT_EQ (mediumFont18().getTypefacePtr().get(), getMontserratMediumTypeface().get());
    EXPECT_FLOAT_EQ (mediumFont18().getHeight(), 18.0f);
}

// Unreadable font data must give a null typeface. A font built on a null face must fall back to
// the default sans at the requested height, and not bold.
TEST (UiTypefaces, UnusableFontDataGivesNoTypefaceAndTheDefaultSans)
{
    juce::MemoryBlock garbage (4096);
    juce::Random rng (17);
    // A fixed seed (17) makes the random bytes identical on every run.
    rng.fillBitsRandomly (garbage.getData(), garbage.getSize());

    // Only the first 64 bytes of a real font file: a valid start with the rest cut off.
    juce::MemoryBlock truncated (BinaryData::MontserratMedium_ttf, 64);

    // The "empty" row passes a valid pointer with a size of zero, so the size alone must cause the
    // rejection.
    struct { const char* name; const void* data; size_t size; } cases[] = {
        { "null", nullptr, 0 },
        { "empty", BinaryData::MontserratMedium_ttf, 0 },
        { "random bytes", garbage.getData(), garbage.getSize() },
        { "truncated header", truncated.getData(), truncated.getSize() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (keltav::fonts::createTypeface (c.data, c.size), nullptr);
    }

    const auto fallback = keltav::fonts::fontFor (nullptr, 22.0f);
    EXPECT_EQ (fallback.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_FLOAT_EQ (fallback.getHeight(), 22.0f);
    EXPECT_FALSE (fallback.isBold());
}

// Expected mapping: fonts from the makers keep their face. A bold font with any name maps to Bold.
// A plain font with "Light" in its name maps to Light. Every other plain font, including the
// default sans, maps to Medium. A light-maker font made bold maps to Bold, so the bold flag
// outranks the face it carries.
TEST (UiTypefaces, GlobalLookAndFeelMapsFontsToTheEmbeddedFaces)
{
    kelDSP::presets::KelGlobalLNF lnf;

    // A plain 14 pt font with a given name, so only the name can decide the face.
    auto plain = [] (const char* name) { return juce::Font (name, 14.0f, juce::Font::plain); };

    struct { const char* name; juce::Font font; juce::Typeface::Ptr expected; } cases[] = {
        { "medium maker",          mediumFont (12.0f),  getMontserratMediumTypeface() },
        { "light maker",           lightFont (30.0f),   getMontserratLightTypeface() },
        { "bold maker",            boldFont (18.0f),    getMontserratBoldTypeface() },
        { "jost maker",            makeJostFont (40.0f), getJostTypeface() },
        { "bold, no face",         juce::Font ("Some Face", 14.0f, juce::Font::bold), getMontserratBoldTypeface() },
        { "Light in its name",     plain ("Helvetica Light"), getMontserratLightTypeface() },
        { "any other plain font",  plain ("Some Face"), getMontserratMediumTypeface() },
        { "default sans",          juce::Font (14.0f), getMontserratMediumTypeface() },
        { "light maker made bold", lightFont (18.0f).boldened(), getMontserratBoldTypeface() },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A null expected face would make the comparison of two nulls pass, so it is ruled out
        // first.
        ASSERT_NE (c.expected, nullptr);
        EXPECT_EQ (lnf.getTypefaceForFont (c.font).get(), c.expected.get());
    }
}

TEST (UiTypefaces, GlobalLookAndFeelColoursAndFonts)
{
    kelDSP::presets::KelGlobalLNF lnf;

    // Each entry is compared as an exact ARGB value, alpha included.
    struct { const char* name; int id; juce::uint32 argb; } colours[] = {
        { "menu background",       juce::PopupMenu::backgroundColourId,            0xFF4C4C4C },
        { "menu highlight",        juce::PopupMenu::highlightedBackgroundColourId, 0xFF1C1C1C },
        { "menu text",             juce::PopupMenu::textColourId,                  0xFFF2F0E9 },
        { "editor background",     juce::TextEditor::backgroundColourId,           0xFF2D2D2D },
        { "editor text",           juce::TextEditor::textColourId,                 0xFFF2F0E9 },
        { "editor outline",        juce::TextEditor::outlineColourId,              0x00000000 },
        { "editor focus outline",  juce::TextEditor::focusedOutlineColourId,       0xFFD368AC },
        { "editor highlight",      juce::TextEditor::highlightColourId,            0x42D368AC },
        { "editor highlight text", juce::TextEditor::highlightedTextColourId,      0xFFFFFFFF },
        { "caret",                 juce::CaretComponent::caretColourId,            0xFFD368AC },
        { "scroll thumb",          juce::ScrollBar::thumbColourId,                 0xCCD368AC },
        { "scroll track",          juce::ScrollBar::trackColourId,                 0xFF383838 },
        { "button",                juce::TextButton::buttonColourId,               0x00000000 },
        { "button text on",        juce::TextButton::textColourOnId,               0xFFFFFFFF },
        { "button text off",       juce::TextButton::textColourOffId,              0xFFFFFFFF },
    };

    // There is no SCOPED_TRACE here, so each failure names its row through the streamed message.
    for (const auto& c : colours)
        EXPECT_EQ (lnf.findColour (c.id).getARGB(), c.argb) << c.name;

    juce::TextButton button ("b");
    // For a button 40 high, the expected font is 15 high in the medium face.
    const auto buttonFont = lnf.getTextButtonFont (button, 40);
    EXPECT_FLOAT_EQ (buttonFont.getHeight(), 15.0f);
    EXPECT_EQ (buttonFont.getTypefacePtr().get(), getMontserratMediumTypeface().get());

    // Popup menus are expected to use the light face at a height of 21.
    const auto menuFont = lnf.getPopupMenuFont();
    EXPECT_FLOAT_EQ (menuFont.getHeight(), 21.0f);
    EXPECT_EQ (menuFont.getTypefacePtr().get(), getMontserratLightTypeface().get());

    juce::Label label;
    // A label's own font comes back unchanged in face and height: Jost at 27 stays Jost at 27.
    label.setFont (makeJostFont (27.0f));
    const auto labelFont = lnf.getLabelFont (label);
    EXPECT_FLOAT_EQ (labelFont.getHeight(), 27.0f);
    EXPECT_EQ (labelFont.getTypefacePtr().get(), getJostTypeface().get());
}

TEST (UiTypefaces, FacesRenderWithTheirOwnWeight)
{
    // Ink of one line of text per face: heavier weights cover more of the same box, and
    // every face differs from the default sans that a missing typeface would fall back to.
    const juce::Rectangle<int> line (8, 4, 464, 40);
    // Paints one white line of text into a 480x48 image at the given scale. The line box is in
    // logical units, so it covers the same text at 1x and 2x.
    auto render = [&] (const juce::Font& font, float scale)
    {
        return keltav::uitest::paintToImage (480, 48, scale, [&] (juce::Graphics& g)
        {
            g.setColour (juce::Colours::white);
            g.setFont (font);
            g.drawText ("HAMBURGEFONTS 0123", line, juce::Justification::centredLeft, false);
        });
    };

    for (float scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (scale);
        const auto light = render (lightFont (28.0f), scale);
        const auto medium = render (mediumFont (28.0f), scale);
        const auto bold = render (boldFont (28.0f), scale);
        const auto jost = render (makeJostFont (28.0f), scale);
        // The font a missing typeface produces, used as the baseline every embedded face must
        // differ from.
        const auto fallback = render (keltav::fonts::fontFor (nullptr, 28.0f), scale);

        // Mean alpha over the same box measures ink coverage. The order must be strictly light,
        // then medium, then bold.
        EXPECT_LT (keltav::uitest::meanAlpha (light, line), keltav::uitest::meanAlpha (medium, line));
        EXPECT_LT (keltav::uitest::meanAlpha (medium, line), keltav::uitest::meanAlpha (bold, line));
        // Jost is only compared with the fallback, not ranked by weight.
        for (auto* face : { &light, &medium, &bold, &jost })
            EXPECT_GT (keltav::uitest::regionDifference (*face, fallback, line), 2.0f);

        // A contact sheet of the five renders stacked vertically. The image is cleared to
        // transparent, then filled dark so the white text shows.
        juce::Image sheet (juce::Image::ARGB, light.image.getWidth(), light.image.getHeight() * 5, true);
        {
            juce::Graphics g (sheet);
            g.fillAll (juce::Colour (0xFF1C1C1C));
            int y = 0;
            // Rows go light, medium, bold, Jost, fallback, each placed one image height below the
            // last.
            for (auto* face : { &light, &medium, &bold, &jost, &fallback })
            {
                g.drawImageAt (face->image, 0, y);
                y += face->image.getHeight();
            }
        }
        // The scale is cast to int for the name, so the two files end in "@1x" and "@2x".
        keltav::uitest::writePng (sheet, "typefaces@" + juce::String ((int) scale) + "x");
    }
}

TEST (UiTypefaces, TextButtonsHaveATransparentFaceAndWhiteText)
{
    kelDSP::presets::KelGlobalLNF lnf;
    juce::TextButton button ("SAVE");
    button.setClickingTogglesState (true);
    // The look-and-feel is a local object. It is detached again at the end of the test.
    button.setLookAndFeel (&lnf);
    button.setSize (120, 40);
    // The button's 120x40 area inset by 8 on each side, in logical units. Snapshot converts it to
    // pixels for each scale.
    const juce::Rectangle<int> inside (8, 8, 104, 24);

    // Each pixel scores the smallest of its red, green, blue and alpha. Only an opaque pixel
    // bright in every channel scores high: opaque white gives 255, opaque pure red gives 0. The
    // result is the highest score in the region.
    auto brightestInk = [&] (const keltav::uitest::Snapshot& s)
    {
        int brightest = 0;
        const auto pixels = s.toPixels (inside);
        for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
            for (int x = pixels.getX(); x < pixels.getRight(); ++x)
            {
                const auto c = s.image.getPixelAt (x, y);
                brightest = std::max (brightest, (int) std::min ({ c.getRed(), c.getGreen(), c.getBlue(), c.getAlpha() }));
            }
        return brightest;
    };

    for (float scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (scale);
        // The state is set without notification, so only the drawing changes between the two
        // snapshots.
        button.setToggleState (false, juce::dontSendNotification);
        const auto off = keltav::uitest::snapshot (button, scale);
        button.setToggleState (true, juce::dontSendNotification);
        const auto on = keltav::uitest::snapshot (button, scale);

        // The face lets the background through; the text is white in both states.
        EXPECT_LT (keltav::uitest::meanAlpha (off, inside), 64.0f);
        // A threshold of 250 rather than 255 leaves room for slight blending at the glyph edges.
        EXPECT_GE (brightestInk (off), 250);
        EXPECT_GE (brightestInk (on), 250);
    }

    // Clears the button's pointer to the local look-and-feel before the test ends.
    button.setLookAndFeel (nullptr);
}

// Tooltips: sized to their text in the embedded face, beside the pointer on the side with
// more room, kept inside the editor, the text inside the card with a margin at both scales.
TEST (UiTypefaces, TooltipsFitTheirTextBesideThePointer)
{
    kelDSP::presets::KelGlobalLNF lnf;
    // The parent area every tooltip must stay inside.
    const juce::Rectangle<int> editor (0, 0, 992, 720);

    struct Case { const char* text; juce::Point<int> mouse; bool leftOfPointer, abovePointer; };
    // A pointer near the top left puts the tip to the right and below. Near the bottom right, it
    // goes left and above. The long text must wrap to at most 440 wide. A pointer at x 985, near
    // the right edge, forces the tip left while it stays below.
    const Case cases[] = {
        { "Tuner (T)", { 100, 100 }, false, false },
        { "Amp Output (post power amp)", { 900, 600 }, true, true },
        { "Factory/A Very Long Preset Name For The Late Evening Set With Extra Words", { 480, 120 }, false, false },
        { "500 Hz bell", { 985, 20 }, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto b = lnf.getTooltipBounds (c.text, c.mouse, editor);
        EXPECT_TRUE (editor.contains (b));
        EXPECT_FALSE (b.contains (c.mouse)) << "the tip never sits under the pointer";
        // Being left means the right edge is at or before the pointer's x. The boolean equality
        // checks the opposite side as well.
        EXPECT_EQ (b.getRight() <= c.mouse.x, c.leftOfPointer);
        EXPECT_EQ (b.getBottom() <= c.mouse.y, c.abovePointer);
        EXPECT_LE (b.getWidth(), 440) << "long tips wrap";

        for (const float scale : { 1.0f, 2.0f })
        {
            // Draws the tooltip at exactly the size of the computed bounds.
            const auto shot = keltav::uitest::paintToImage (b.getWidth(), b.getHeight(), scale,
                                                            [&] (juce::Graphics& g) { lnf.drawTooltip (g, c.text, b.getWidth(), b.getHeight()); });
            // Ink: the text's pixels, well above the card and its faint outline.
            int minX = shot.image.getWidth(), maxX = -1, minY = shot.image.getHeight(), maxY = -1;
            // Bounding box of pixels brighter than 0.5. The start values lie outside the image, so
            // maxX stays -1 when nothing qualifies, which the next check catches.
            for (int y = 0; y < shot.image.getHeight(); ++y)
                for (int x = 0; x < shot.image.getWidth(); ++x)
                    if (shot.image.getPixelAt (x, y).getBrightness() > 0.5f)
                    {
                        minX = std::min (minX, x); maxX = std::max (maxX, x);
                        minY = std::min (minY, y); maxY = std::max (maxY, y);
                    }
            ASSERT_GE (maxX, 0) << "text drawn";
            // Margins scale with the image: at 2x the horizontal margin is 8 pixels and the
            // vertical one 4.
            const auto margin = (int) (4 * scale);
            EXPECT_GE (minX, margin);
            EXPECT_LE (maxX, shot.image.getWidth() - 1 - margin);
            EXPECT_GE (minY, (int) (2 * scale));
            EXPECT_LE (maxY, shot.image.getHeight() - 1 - (int) (2 * scale));
            // The ink must span more than half the image width, so the card cannot be much wider
            // than its text.
            EXPECT_GT (maxX - minX, shot.image.getWidth() / 2) << "the card is sized to the text";
        }
    }
}
