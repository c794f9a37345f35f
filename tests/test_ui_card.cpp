// Card painter: StackBlur, the shadow cache, shadow placement and the card's bands.
#include "UiTestSupport.h"

#include "ui/CardPainter.h"

#include <gtest/gtest.h>

using namespace keltav;

using namespace keltav::uitest;

namespace
{
    // Clears a new image, then sets every byte of every pixel to value. It steps pixelStride bytes
    // per pixel, so one helper serves one-, three- and four-byte formats.
    juce::Image filledImage (juce::Image::PixelFormat format, int w, int h, juce::uint8 value)
    {
        juce::Image image (format, w, h, true);
        juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < data.pixelStride; ++c)
                    data.getPixelPointer (x, y)[c] = value;
        return image;
    }

    // Reads a single byte of a pixel. channel indexes the pixel's bytes in memory order, not
    // colour names.
    juce::uint8 byteAt (const juce::Image& image, int x, int y, int channel)
    {
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        return data.getPixelPointer (x, y)[channel];
    }

    // Compares row by row over width × pixelStride bytes only, so any padding after a row's pixels
    // is ignored. Images that differ in size or format are never equal.
    bool sameBytes (const juce::Image& a, const juce::Image& b)
    {
        if (a.getBounds() != b.getBounds() || a.getFormat() != b.getFormat())
            return false;
        const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < a.getHeight(); ++y)
            if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) (a.getWidth() * da.pixelStride)) != 0)
                return false;
        return true;
    }

    // Alpha-weighted centre and the bounding box of every pixel with alpha.
    struct AlphaShape { juce::Point<double> centre; juce::Rectangle<int> box; };

    // Reads every pixel as PixelARGB, so it is meant for ARGB images. Alpha weights each pixel
    // centre (x + 0.5, y + 0.5). A fully transparent image returns a default shape.
    AlphaShape alphaShape (const juce::Image& image)
    {
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        double sum = 0, sx = 0, sy = 0;
        // The box starts inverted so that the first pixel with alpha sets all four bounds.
        int x0 = image.getWidth(), y0 = image.getHeight(), x1 = -1, y1 = -1;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto a = reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (x, y))->getAlpha();
                if (a == 0)
                    continue;
                sum += a; sx += a * (x + 0.5); sy += a * (y + 0.5);
                x0 = std::min (x0, x); y0 = std::min (y0, y); x1 = std::max (x1, x); y1 = std::max (y1, y);
            }
        if (sum == 0)
            return {};
        // The bounds are inclusive pixel indices, hence the + 1 in width and height.
        return { { sx / sum, sy / sum }, { x0, y0, x1 - x0 + 1, y1 - y0 + 1 } };
    }
}

TEST (UiCardBlur, TablesOfThePublishedAlgorithm)
{
    struct { int radius, multiplier, shift; } table[] = {
        { 0, 512, 9 }, { 1, 512, 11 }, { 2, 456, 12 }, { 3, 512, 13 }, { 4, 328, 13 }, { 5, 456, 14 }, { 254, 259, 24 },
    };
    for (const auto& row : table)
    {
        // Each radius, including the ends 0 and 254, must give exactly the listed multiplier and
        // shift.
        EXPECT_EQ (keltav::card::blurMultiplier (row.radius), row.multiplier) << "radius " << row.radius;
        EXPECT_EQ (keltav::card::blurShift (row.radius), row.shift) << "radius " << row.radius;
    }
}

TEST (UiCardBlur, UniformStaysUniformAndAPointSpreadsSymmetrically)
{
    struct { const char* name; juce::Image::PixelFormat format; } formats[] = {
        { "single channel", juce::Image::SingleChannel }, { "RGB", juce::Image::RGB }, { "ARGB", juce::Image::ARGB },
    };

    for (const auto& f : formats)
        for (int radius : { 2, 7, 254 })
        {
            SCOPED_TRACE (juce::String (f.name) + ", radius " + juce::String (radius));

            // Full-scale pixels take the sums to their largest: 255 (r + 1)^2 times the multiplier.
            auto white = filledImage (f.format, 37, 23, 255);
            stackBlur (white, radius);
            const juce::Image::BitmapData w (white, juce::Image::BitmapData::readOnly);
            int lowest = 255;
            for (int y = 0; y < white.getHeight(); ++y)
                for (int x = 0; x < white.getWidth(); ++x)
                    for (int c = 0; c < w.pixelStride; ++c)
                        lowest = std::min (lowest, (int) w.getPixelPointer (x, y)[c]);
            // A uniform 255 image must stay 255 in every byte, edges included. Any overflow or
            // rounding loss in the sums would lower some byte.
            EXPECT_EQ (lowest, 255);

            auto dot = filledImage (f.format, 41, 41, 0);
            {
                juce::Image::BitmapData d (dot, juce::Image::BitmapData::readWrite);
                for (int c = 0; c < d.pixelStride; ++c)
                    d.getPixelPointer (20, 20)[c] = 255;
            }
            stackBlur (dot, radius == 254 ? 5 : radius);
            // The index of the pixel's last byte in memory: 0, 2 or 3 for one-, three- and
            // four-byte pixels.
            const int last = dot.getFormat() == juce::Image::SingleChannel ? 0 : (dot.getFormat() == juce::Image::RGB ? 2 : 3);
            // Within 3 px of the dot, bytes must mirror left to right and top to bottom, and must
            // not grow moving outward to the right.
            for (int d = 1; d <= 3; ++d)
            {
                EXPECT_EQ (byteAt (dot, 20 - d, 20, last), byteAt (dot, 20 + d, 20, last));
                EXPECT_EQ (byteAt (dot, 20, 20 - d, last), byteAt (dot, 20, 20 + d, last));
                EXPECT_GE (byteAt (dot, 20 + d - 1, 20, last), byteAt (dot, 20 + d, 20, last));
            }
            // Together the two checks show the point both spread to its neighbour and lost height
            // at its peak.
            EXPECT_GT (byteAt (dot, 21, 20, last), 0);
            EXPECT_LT (byteAt (dot, 20, 20, last), 255);
        }
}

TEST (UiCardBlur, RadiusAbove254BlursWith254)
{
    // 300 px tall, so the white bar at rows 100 to 139 sits well inside the span that radii of 254
    // and more would reach.
    auto source = filledImage (juce::Image::ARGB, 9, 300, 0);
    {
        juce::Graphics g (source);
        g.setColour (juce::Colours::white);
        g.fillRect (2, 100, 5, 40);
    }
    auto a = source.createCopy();
    auto b = source.createCopy();
    stackBlur (a, 254);
    stackBlur (b, 1000);
    EXPECT_TRUE (sameBytes (a, b));
    // The blur must actually change the image; otherwise the equality above would prove nothing.
    EXPECT_FALSE (sameBytes (a, source));
}

TEST (UiCardShadows, CacheKeysAndSharing)
{
    // The cache lives as long as the process: a corner radius of this run's own keeps the
    // counts right when the test repeats.
    static int run = 0;
    // Each repeat uses a corner 0.25 larger, so its keys are new to the cache. Run 0 uses 6.0, run
    // 1 uses 6.25.
    const float corner = 6.0f + 0.25f * (float) run++;

    const auto black = juce::Colours::black.withAlpha ((juce::uint8) 0x7A);
    const auto before = keltav::card::shadowCacheSize();

    auto draw = [] (juce::Rectangle<float> b, float c, juce::Colour colour, int blur)
    {
        juce::Image target (juce::Image::ARGB, 64, 64, true);
        juce::Graphics g (target);
        drawShadow (g, b, c, colour, blur, 2.0f, 3.0f);
    };

    // Fully transparent: nothing is drawn and nothing is cached.
    draw ({ 0, 0, 31, 17 }, corner, juce::Colours::transparentBlack, 9);
    EXPECT_EQ (keltav::card::shadowCacheSize(), before) << "an invisible shadow adds no entry";

    draw ({ 0, 0, 31, 17 }, corner, black, 9);
    EXPECT_EQ (keltav::card::shadowCacheSize(), before + 1);
    // Only size, not position, forms the key. The corner is keyed as corner × 100 rounded: with
    // corner 6.0, 600.4 rounds to 600, the same key.
    draw ({ 10, 5, 31, 17 }, corner, black, 9);
    draw ({ 0, 0, 31, 17 }, corner + 0.004f, black, 9);
    EXPECT_EQ (keltav::card::shadowCacheSize(), before + 1) << "same size, same rounded corner: shared";

    // 600.6 rounds to 601, a new key.
    draw ({ 0, 0, 31, 17 }, corner + 0.006f, black, 9);
    EXPECT_EQ (keltav::card::shadowCacheSize(), before + 2) << "corner x 100 rounds differently";
    draw ({ 0, 0, 31, 17 }, corner, black.withAlpha ((juce::uint8) 0x7B), 9);
    draw ({ 0, 0, 31, 18 }, corner, black, 9);
    draw ({ 0, 0, 31, 17 }, corner, black, 10);
    // A different alpha, height and blur each make their own entry, three more on top of the two.
    EXPECT_EQ (keltav::card::shadowCacheSize(), before + 5);

    // Sizes clamp to 1 and blur radii to at least 2 before they form the key.
    const auto& small = getCachedShadow (0, -4, corner, black, 0);
    EXPECT_EQ (&getCachedShadow (1, 1, corner, black, 1), &small);
    EXPECT_EQ (&getCachedShadow (1, 1, corner, black, 2), &small);
    // The cached image is the size plus a pad on each side of 2 × blur + 6 = 10 for blur 2.
    EXPECT_EQ (small.getWidth(), 1 + 2 * 10);
}

// On a context scaled by a whole factor the shadow comes from an image resampled once to that
// scale: every pixel must be what drawing the unscaled image through the scale gives, over a
// background, under the card's clip and at an odd position.
TEST (UiCardShadows, ResampledOnceForAWholeScaleWithTheSamePixels)
{
    const auto style = defaultCardStyle();
    const juce::Rectangle<float> card (37.0f, 29.0f, 211.0f, 133.0f);

    for (float scale : { 2.0f, 3.0f })
        for (bool clipped : { false, true })
        {
            SCOPED_TRACE (juce::String (scale) + (clipped ? " clipped" : ""));
            // render (false) goes through drawShadow. render (true) draws the cached unscaled
            // image through the scaled context as the reference.
            auto render = [&] (bool stepped)
            {
                return paintToImage (320, 240, scale, [&] (juce::Graphics& g) {
                    if (clipped)
                    {
                        juce::Path shape;
                        shape.addRoundedRectangle (card, style.cornerRadius);
                        g.reduceClipRegion (shape);
                    }
                    if (! stepped)
                    {
                        drawShadow (g, card, style.cornerRadius, style.shadow1Colour, style.shadow1Radius,
                                    style.shadow1Spread, style.shadow1OffsetY);
                        return;
                    }
                    const auto area = keltav::card::shadowImageArea (card, style.shadow1Radius, style.shadow1Spread,
                                                                     style.shadow1OffsetY);
                    // The pad the cache adds on each side; subtracting it recovers the size that
                    // keys the cached image.
                    const auto pad = 2 * style.shadow1Radius + 6;
                    g.setColour (juce::Colours::black);
                    // With the last argument true, the image acts as an alpha mask painted with
                    // the current brush. A black brush matches drawShadow's black shadow.
                    g.drawImageAt (getCachedShadow (area.getWidth() - 2 * pad, area.getHeight() - 2 * pad, style.cornerRadius,
                                                    style.shadow1Colour, style.shadow1Radius),
                                   area.getX(), area.getY(), true);
                }, juce::Colour (0xFF5A6B7C));
            };
            const auto cached = render (false), stepped = render (true);
            // Zero difference over the whole image, not merely a small one.
            EXPECT_EQ (maxRegionDifference (cached, stepped, { 320, 240 }), 0);
            // Compared with the background alone, the card's region must change; otherwise an
            // empty shadow on both sides would also pass.
            EXPECT_GT (regionDifference (cached, paintToImage (320, 240, scale, [] (juce::Graphics&) {},
                                                               juce::Colour (0xFF5A6B7C)), { 30, 40, 200, 150 }), 5.0f)
                << "a shadow was drawn";
        }
}

TEST (UiCardShadows, TheTwoShadowsOfA640By384Card)
{
    const auto style = defaultCardStyle();
    const juce::Rectangle<float> card (150.0f, 90.0f, 640.0f, 384.0f);

    struct { const char* name; int blur; float spread, dy; juce::Colour colour; juce::Rectangle<int> area; } shadows[] = {
        { "first",  style.shadow1Radius, style.shadow1Spread, style.shadow1OffsetY, style.shadow1Colour,
          { 150 - 8 - 110, 90 - 8 + 16 - 110, 656 + 220, 400 + 220 } },
        { "second", style.shadow2Radius, style.shadow2Spread, style.shadow2OffsetY, style.shadow2Colour,
          { 150 - 4 - 70, 90 - 4 + 5 - 70, 648 + 140, 392 + 140 } },
    };

    for (const auto& s : shadows)
    {
        SCOPED_TRACE (s.name);
        const auto area = keltav::card::shadowImageArea (card, s.blur, s.spread, s.dy);
        EXPECT_EQ (area, s.area);

        // The size key is the card plus twice the spread, rounded: 640 + 16 = 656 wide for the
        // first shadow.
        const auto& image = getCachedShadow (juce::roundToInt (card.getWidth() + 2 * s.spread),
                                             juce::roundToInt (card.getHeight() + 2 * s.spread),
                                             style.cornerRadius, s.colour, s.blur);
        EXPECT_EQ (image.getWidth(), s.area.getWidth());
        EXPECT_EQ (image.getHeight(), s.area.getHeight());

        // Drawn without a clip, the shadow sits where the area says: centred on the card
        // moved down by the offset, nothing outside the area, black whatever the brush was.
        const auto drawn = paintToImage (1100, 700, 1.0f, [&] (juce::Graphics& g)
        {
            // A red brush shows that drawShadow ignores the caller's colour.
            g.setColour (juce::Colours::red);
            drawShadow (g, card, style.cornerRadius, s.colour, s.blur, s.spread, s.dy);
        });
        const auto shape = alphaShape (drawn.image);
        // Allowing 0.6 px for a blurred, rounded shape.
        EXPECT_NEAR (shape.centre.x, card.getCentreX(), 0.6);
        EXPECT_NEAR (shape.centre.y, card.getCentreY() + s.dy, 0.6);
        EXPECT_TRUE (s.area.contains (shape.box)) << shape.box.toString();
        // Alpha is forced to 255 so only the hue is compared: the mean colour over the box must be
        // pure black.
        EXPECT_EQ (meanColour (drawn, shape.box).withAlpha ((juce::uint8) 255), juce::Colours::black)
            << "the shadow is black, not the caller's brush";
    }
}

TEST (UiCardShadows, GlossAndShadeBands)
{
    struct { float y, height, glossHeight, shadeHeight; } table[] = {
        { 10.0f, 40.0f, 18.4f, 20.8f }, { 0.0f, 2.0f, 0.0f, 0.0f }, { 5.0f, 100.0f, 46.0f, 52.0f }, { 0.0f, 3.0f, 0.0f, 0.0f },
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE (row.height);
        const juce::Rectangle<float> b (20.0f, row.y, 200.0f, row.height);
        const auto gloss = keltav::card::glossBand (b);
        const auto shade = keltav::card::shadeBand (b);
        EXPECT_NEAR (gloss.getHeight(), row.glossHeight, 1e-4f);
        EXPECT_NEAR (shade.getHeight(), row.shadeHeight, 1e-4f);
        // The gloss is inset 1.5 on each side: x 20 + 1.5 and width 200 − 3.
        EXPECT_FLOAT_EQ (gloss.getX(), 21.5f);
        EXPECT_FLOAT_EQ (gloss.getWidth(), 197.0f);
        EXPECT_FLOAT_EQ (gloss.getY(), row.y + 1.5f);
        // The shade ends 1.5 above the card's bottom, or at the inset top when the card is 3 or
        // less tall.
        EXPECT_NEAR (shade.getBottom(), row.y + 1.5f + std::max (0.0f, row.height - 3.0f), 1e-4f);
    }
}

TEST (UiCardPainter, GlossLightsTheTopAndShadeDarkensTheBottom)
{
    const juce::Rectangle<float> card (40.0f, 30.0f, 320.0f, 200.0f);
    const juce::Rectangle<int> top (100, 40, 200, 40), bottom (100, 180, 200, 40), outside (0, 0, 400, 20);

    for (float scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (scale);
        auto render = [&] (const CardStyle& style)
        {
            return paintToImage (400, 260, scale, [&] (juce::Graphics& g) { drawCard (g, card, style); },
                                 juce::Colour (0xFF404040));
        };

        auto noGloss = defaultCardStyle();
        noGloss.glossColour = juce::Colours::transparentWhite;
        auto noShade = defaultCardStyle();
        noShade.shadeColour = juce::Colours::transparentBlack;

        const auto full = render (defaultCardStyle());
        const auto withoutGloss = render (noGloss);
        const auto withoutShade = render (noShade);

        // The gloss must brighten the top region by more than 3 while leaving the bottom region
        // within 0.5. The shade must do the reverse, darkening the bottom by more than 1.
        EXPECT_GT (meanBrightness (full, top), meanBrightness (withoutGloss, top) + 3.0f);
        EXPECT_LT (regionDifference (full, withoutGloss, bottom), 0.5f);
        EXPECT_LT (meanBrightness (full, bottom), meanBrightness (withoutShade, bottom) - 1.0f);
        EXPECT_LT (regionDifference (full, withoutShade, top), 0.5f);

        // Everything, shadows included, stays inside the card's rounded shape.
        const auto background = paintToImage (400, 260, scale, [] (juce::Graphics&) {}, juce::Colour (0xFF404040));
        EXPECT_EQ (maxRegionDifference (full, background, outside), 0);
        // The card must actually be drawn, or the outside check above would pass trivially.
        EXPECT_GT (regionDifference (full, background, top), 10.0f);

        // A reference image is written for each scale.
        writePng (full, "card-default@" + juce::String ((int) scale) + "x");
    }
}
