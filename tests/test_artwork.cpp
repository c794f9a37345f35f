// The embedded artwork against the places the editor and the pages draw it: size and aspect
// for the rectangle each image is stretched (or cropped) into, knobs that rotate cleanly,
// and overlays that really show over their page's background.
#include <gtest/gtest.h>
#include "processor/EmbeddedResources.h"
#include "ToolPaths.h"
#include "BinaryData.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

using namespace juce;

namespace
{
enum class Role
{
    background, // the whole page or editor, stretched
    knob,       // rotated about its centre
    overlay,    // drawn over its page's background in one state only
    image       // icon, badge, fader cap or a two-state image drawn in both states
};

struct Placement
{
    const char* resource;
    Rectangle<int> drawn; // in the page's (or for the editor's images the editor's) pixels
    Role role;
    const char* page;     // background the overlay is drawn on
};

// Where each image is drawn (logical pixels), taken from the editor and page layouts.
const Placement placements[] = {
    { "MIR_Z0_BG_png", { 0, 0, 992, 720 }, Role::background, nullptr },
    { "TUNER_ICON_png", { 744, 96, 24, 24 }, Role::image, nullptr },
    { "MIR_ICON_PED_ON_png", { 336, 40, 48, 32 }, Role::image, nullptr },
    { "MIR_ICON_PED_OFF_png", { 336, 40, 48, 32 }, Role::image, nullptr },
    { "MIR_ICON_AMP_ON_png", { 416, 40, 64, 32 }, Role::image, nullptr },
    { "MIR_ICON_AMP_OFF_png", { 416, 40, 64, 32 }, Role::image, nullptr },
    { "MIR_ICON_CAB_ON_png", { 512, 40, 48, 32 }, Role::image, nullptr },
    { "MIR_ICON_CAB_OFF_png", { 512, 40, 48, 32 }, Role::image, nullptr },
    { "MIR_ICON_SFX_ON_png", { 592, 40, 64, 32 }, Role::image, nullptr },
    { "MIR_ICON_SFX_OFF_png", { 592, 40, 64, 32 }, Role::image, nullptr },

    { "TAV_AMP_SUPR_BG_png", { 0, 0, 992, 576 }, Role::background, nullptr },
    { "TAV_AMP_MARS_BG_png", { 0, 0, 992, 576 }, Role::background, nullptr },
    { "TAV_AMP_SUPR_KNOB_png", { 128, 328, 48, 48 }, Role::knob, nullptr },
    { "TAV_AMP_MARS_KNOB_png", { 176, 320, 48, 48 }, Role::knob, nullptr },
    { "TAV_AMP_SUPR_SWITCH_png", { 832, 304, 72, 128 }, Role::overlay, "TAV_AMP_SUPR_BG_png" },
    { "TAV_AMP_MARS_SWITCH_png", { 752, 304, 112, 72 }, Role::overlay, "TAV_AMP_MARS_BG_png" },
    { "TAV_CH1_Icon_png", { 864, 516, 80, 40 }, Role::image, nullptr },
    { "TAV_CH2_Icon_png", { 864, 516, 80, 40 }, Role::image, nullptr },

    { "TAV_PEDALS_BG_png", { 0, 0, 992, 576 }, Role::background, nullptr },
    { "TAV_SNAP_KNOB_png", { 64, 96, 80, 80 }, Role::knob, nullptr },
    { "TAV_ELE_KNOB_png", { 400, 96, 80, 80 }, Role::knob, nullptr },
    { "TAV_VADER_KNOB_png", { 720, 112, 80, 80 }, Role::knob, nullptr },
    { "TAV_SNAP_LED_png", { 136, 272, 64, 64 }, Role::overlay, "TAV_PEDALS_BG_png" },
    { "TAV_ELE_LED_png", { 464, 336, 64, 64 }, Role::overlay, "TAV_PEDALS_BG_png" },
    { "TAV_VADER_LED_png", { 784, 272, 80, 80 }, Role::overlay, "TAV_PEDALS_BG_png" },
    { "TAV_SNAP_TOGGLE_png", { 144, 344, 48, 48 }, Role::overlay, "TAV_PEDALS_BG_png" },
    { "TAV_ELE_TOGGLE_png", { 472, 400, 48, 48 }, Role::overlay, "TAV_PEDALS_BG_png" },
    { "TAV_VADER_TOGGLE_png", { 800, 336, 48, 48 }, Role::overlay, "TAV_PEDALS_BG_png" },
    { "TAV_VADER_SWITCH_png", { 800, 184, 48, 48 }, Role::overlay, "TAV_PEDALS_BG_png" },

    { "CAB_BG_png", { 0, 0, 992, 576 }, Role::background, nullptr },
    { "CAB_EQLED_ON_png", { 344, 288, 112, 96 }, Role::overlay, "CAB_BG_png" },
    { "CAB_TOLVELED_ON_png", { 544, 288, 112, 96 }, Role::overlay, "CAB_BG_png" },
    { "TAV_CAB_SLIDER_GREEN_png", { 64, 96, 96, 96 }, Role::image, nullptr },
    { "TAV_CAB_SLIDER_RED_png", { 832, 96, 96, 96 }, Role::image, nullptr },
    { "TAV_CAB_SLIDER_BLACK_png", { 64, 96, 96, 96 }, Role::image, nullptr },

    { "TAV_RACK_BG_png", { 0, 0, 992, 576 }, Role::background, nullptr },
    { "TAV_RACK_DLY_KNOB_png", { 400, 96, 64, 64 }, Role::knob, nullptr },
    { "TAV_RACK_REV_KNOB_png", { 280, 256, 64, 64 }, Role::knob, nullptr },
    { "TAV_RACK_CHO_KNOB_png", { 360, 416, 64, 64 }, Role::knob, nullptr },
    { "TAV_RACK_DLY_SWITCH_ON_png", { 888, 96, 64, 64 }, Role::overlay, "TAV_RACK_BG_png" },
    { "TAV_DLY_SYNC_png", { 312, 87, 80, 80 }, Role::overlay, "TAV_RACK_BG_png" },
    { "TAV_DLY_CHO_png", { 560, 96, 32, 64 }, Role::overlay, "TAV_RACK_BG_png" },
    { "TAV_DLY_MS_png", { 688, 96, 32, 64 }, Role::overlay, "TAV_RACK_BG_png" },
    { "TAV_RACK_REV_SWITCH_ON_png", { 848, 225, 96, 112 }, Role::overlay, "TAV_RACK_BG_png" },
    { "LED_RACK_CHO_SWITCH_ON_png", { 792, 416, 64, 64 }, Role::overlay, "TAV_RACK_BG_png" },
    { "TAV_RACK_CHO_LED_ON_png", { 704, 416, 64, 64 }, Role::overlay, "TAV_RACK_BG_png" },
    { "TAV_RACK_CHO_LED_OFF_png", { 704, 416, 64, 64 }, Role::image, nullptr },

    // Drawn by nothing yet; kept small and in the same look.
    { "MIR_RACK_DLY_KNOB_png", { 0, 0, 32, 32 }, Role::knob, nullptr },
    { "KELTAV_ICON_png", { 0, 0, 256, 256 }, Role::image, nullptr },
};

Image load (const char* resource)
{
    int size = 0;
    const char* data = keltav::resources::getNamedResource (resource, size);
    if (data == nullptr)
        return {};
    return ImageFileFormat::loadFrom (data, (size_t) size);
}

float luminance (Colour p)
{
    const float a = p.getAlpha() / 255.0f;
    return a * (0.2126f * p.getRed() + 0.7152f * p.getGreen() + 0.0722f * p.getBlue()) / 255.0f;
}

// The area around a rectangle of a page at twice the logical size, as the page paints it:
// its background stretched over the page, then optionally the overlay stretched into the
// rectangle.
Image paintRegion (const Image& background, Rectangle<int> rect, const Image* overlay)
{
    Image out (Image::ARGB, rect.getWidth() * 2, rect.getHeight() * 2, true);
    Graphics g (out);
    g.addTransform (AffineTransform::translation ((float) -rect.getX(), (float) -rect.getY()).scaled (2.0f));
    g.setImageResamplingQuality (Graphics::highResamplingQuality);
    g.drawImage (background, Rectangle<float> (0, 0, 992, 576));
    if (overlay != nullptr)
        g.drawImage (*overlay, rect.toFloat());
    return out;
}
} // namespace

TEST (Artwork, EveryEmbeddedPngDecodes)
{
    int pngs = 0;
    for (int i = 0; i < keltav::resources::getNumResources(); ++i)
    {
        const String name (keltav::resources::getResourceName (i));
        if (! name.endsWith ("_png"))
            continue;
        ++pngs;
        const auto img = load (name.toRawUTF8());
        EXPECT_TRUE (img.isValid()) << name;
    }
    EXPECT_EQ (pngs, 52);
}

TEST (Artwork, SizeAndAspectFitTheirRectangles)
{
    for (const auto& p : placements)
    {
        SCOPED_TRACE (p.resource);
        const auto img = load (p.resource);
        ASSERT_TRUE (img.isValid());
        const int w = img.getWidth(), h = img.getHeight();
        // Exact aspect: the rack's switches are cropped with fillDestination, everything else
        // is stretched, and a wrong aspect shows either way.
        EXPECT_EQ ((int64) w * p.drawn.getHeight(), (int64) h * p.drawn.getWidth()) << w << " x " << h;
        // High-DPI screens: backgrounds at 1.5x, knobs, icons and switches at 2x.
        const double factor = p.role == Role::background ? 1.5 : 2.0;
        EXPECT_GE (w, p.drawn.getWidth() * factor) << w;
        EXPECT_GE (h, p.drawn.getHeight() * factor) << h;
    }
    EXPECT_EQ (load ("KELTAV_ICON_png").getWidth(), 512);
    for (const char* unused : { "TAV_CAB_GRID_png", "TAV_AMP_MARS_LED_png", "MIR_RACK_BG_png" })
        EXPECT_TRUE (load (unused).isValid()) << unused;
}

TEST (Artwork, BackgroundsAreOpaque)
{
    for (const auto& p : placements)
    {
        if (p.role != Role::background)
            continue;
        const auto img = load (p.resource);
        ASSERT_TRUE (img.isValid()) << p.resource;
        for (auto pt : { Point<int> (0, 0), Point<int> (img.getWidth() - 1, img.getHeight() - 1), Point<int> (img.getWidth() / 2, img.getHeight() / 2) })
            EXPECT_EQ (img.getPixelAt (pt.x, pt.y).getAlpha(), 255) << p.resource;
    }
}

// A knob is one picture rotated about its centre: square, round (transparent corners, its
// mass centred), and the brightest mark is the pointer at 12 o'clock.
TEST (Artwork, KnobsRotateCleanlyWithThePointerUp)
{
    for (const auto& p : placements)
    {
        if (p.role != Role::knob)
            continue;
        SCOPED_TRACE (p.resource);
        const auto img = load (p.resource);
        ASSERT_TRUE (img.isValid());
        const int n = img.getWidth();
        ASSERT_EQ (img.getHeight(), n);
        const float c = (float) n * 0.5f;

        // Corners: outside the inscribed circle nothing may show.
        int cornerPixels = 0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
            {
                const float dx = (float) x + 0.5f - c, dy = (float) y + 0.5f - c;
                if (std::sqrt (dx * dx + dy * dy) > c * 1.02f && img.getPixelAt (x, y).getAlpha() > 8)
                    ++cornerPixels;
            }
        EXPECT_EQ (cornerPixels, 0);

        // Opacity is centred (no baked shadow to one side).
        double sum = 0, sx = 0, sy = 0, maxL = 0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
            {
                const auto px = img.getPixelAt (x, y);
                const double a = px.getAlpha() / 255.0;
                sum += a; sx += a * (x + 0.5); sy += a * (y + 0.5);
                maxL = std::max (maxL, (double) luminance (px));
            }
        ASSERT_GT (sum, 0.0);
        EXPECT_NEAR (sx / sum, c, n * 0.02);
        EXPECT_NEAR (sy / sum, c, n * 0.03); // the pointer itself sits above the centre

        // The brightest pixels are the pointer: above the centre, on the vertical axis.
        double bx = 0, by = 0, count = 0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                if (luminance (img.getPixelAt (x, y)) >= 0.92 * maxL)
                {
                    bx += x + 0.5; by += y + 0.5; ++count;
                }
        ASSERT_GT (count, 0.0);
        EXPECT_GT (maxL, 0.9);
        EXPECT_LT (by / count, c - n * 0.15);
        EXPECT_NEAR (bx / count, c, n * 0.04);
    }
}

// Each overlay changes what its page shows inside the rectangle it is drawn into; a blank,
// misplaced or background-coloured image would leave the page as it was.
TEST (Artwork, OverlaysShowOverTheirPage)
{
    for (const auto& p : placements)
    {
        if (p.role != Role::overlay)
            continue;
        SCOPED_TRACE (p.resource);
        const auto overlay = load (p.resource);
        const auto page = load (p.page);
        ASSERT_TRUE (overlay.isValid());
        ASSERT_TRUE (page.isValid());

        int visible = 0;
        for (int y = 0; y < overlay.getHeight(); ++y)
            for (int x = 0; x < overlay.getWidth(); ++x)
                visible += overlay.getPixelAt (x, y).getAlpha() >= 32 ? 1 : 0;
        EXPECT_GT (visible, overlay.getWidth() * overlay.getHeight() / 20);

        const auto before = paintRegion (page, p.drawn, nullptr);
        const auto after = paintRegion (page, p.drawn, &overlay);
        int changed = 0;
        for (int y = 0; y < before.getHeight(); ++y)
            for (int x = 0; x < before.getWidth(); ++x)
            {
                const auto a = before.getPixelAt (x, y), b = after.getPixelAt (x, y);
                const int d = std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
                changed += d > 60 ? 1 : 0;
            }
        EXPECT_GT (changed, before.getWidth() * before.getHeight() / 50) << "changed pixels: " << changed;
    }
}

// The generator draws the same pixels on every run, and the committed images are what it
// draws now (a change to the drawing code without regenerated assets fails here).
TEST (Artwork, GeneratorIsDeterministicAndTheAssetsAreCurrent)
{
    const auto temp = File::getSpecialLocation (File::tempDirectory).getNonexistentChildFile ("keltav-images", "", false);
    ASSERT_TRUE (temp.createDirectory());
    for (const char* run : { "a", "b" })
    {
        ChildProcess child;
        ASSERT_TRUE (child.start (StringArray { keltav::test::makeImagesPath(), temp.getChildFile (run).getFullPathName() }));
        const auto printed = child.readAllProcessOutput();
        child.waitForProcessToFinish (120000);
        ASSERT_EQ (child.getExitCode(), 0u) << printed;
    }

    const auto committed = File (KELTAV_ASSETS_DIR).getChildFile ("images");
    const auto files = temp.getChildFile ("a").findChildFiles (File::findFiles, false, "*.png");
    EXPECT_EQ (files.size(), 52);
    for (const auto& a : files)
    {
        SCOPED_TRACE (a.getFileName().toStdString());
        MemoryBlock first, second;
        ASSERT_TRUE (a.loadFileAsData (first));
        ASSERT_TRUE (temp.getChildFile ("b").getChildFile (a.getFileName()).loadFileAsData (second));
        EXPECT_TRUE (first == second);

        // Pixels, not bytes: another build of the same code may round a few edges differently.
        const auto built = ImageFileFormat::loadFrom (a);
        const auto shipped = ImageFileFormat::loadFrom (committed.getChildFile (a.getFileName()));
        if (! shipped.isValid() || built.getBounds() != shipped.getBounds())
        {
            ADD_FAILURE() << "missing or of another size in assets/images: rebuild the images with keltav-make-images";
            continue;
        }
        double diff = 0;
        for (int y = 0; y < built.getHeight(); ++y)
            for (int x = 0; x < built.getWidth(); ++x)
            {
                const auto p = built.getPixelAt (x, y), q = shipped.getPixelAt (x, y);
                diff += std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen())
                      + std::abs (p.getBlue() - q.getBlue()) + std::abs (p.getAlpha() - q.getAlpha());
            }
        EXPECT_LT (diff / (4.0 * built.getWidth() * built.getHeight()), 0.5) << "rebuild the images with keltav-make-images";
    }
    temp.deleteRecursively();
}
