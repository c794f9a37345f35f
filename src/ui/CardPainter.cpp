/*
 * Paints translucent rounded cards with two blurred shadows, a vertical gradient, a top gloss
 * band, a bottom shade band and an outline. Each shadow is a rounded rectangle blurred with
 * StackBlur once per size, corner radius, blur radius and colour, then kept in a map. On contexts
 * scaled by exactly 2, 3 or 4, a second map keeps that shadow resampled to the scale as a
 * single-channel image. On a miss, drawShadow's request renders through renderShadowImage and
 * stackBlur. shadowImageArea and renderShadowImage must agree on the padding so the image lands
 * where it is drawn.
 */
#include "ui/CardPainter.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

namespace keltav
{
namespace card
{
    namespace
    {
        using ShadowKey = std::tuple<int, int, int, int, juce::uint32>;

        // Images stay in the map once made; shadowCacheSize reports how many there are.
        std::map<ShadowKey, juce::Image>& shadowCache()
        {
            static std::map<ShadowKey, juce::Image> cache;
            return cache;
        }

        int clampedBlurRadius (int radius) { return juce::jlimit (0, 254, radius); }

        // A shadow drawn on a context scaled by a whole factor, resampled once to that scale:
        // stepping the image through the scale on every paint was most of a repaint's cost.
        // One byte a pixel: only the alpha is drawn.
        const juce::Image& getCachedScaledShadow (const juce::Image& shadow, const ShadowKey& key, int scale)
        {
            // Keyed by the shadow's own key plus the scale, so each shadow is resampled once per
            // scale.
            static std::map<std::pair<ShadowKey, int>, juce::Image> cache;
            auto found = cache.find ({ key, scale });
            if (found == cache.end())
            {
                // The same resampling as drawing the shadow on the scaled context; copied onto
                // a clear image the resampled alpha stays as it was made, so the pixels match.
                juce::Image scaled (juce::Image::ARGB, shadow.getWidth() * scale, shadow.getHeight() * scale, true);
                {
                    juce::Graphics g (scaled);
                    g.drawImageTransformed (shadow, juce::AffineTransform::scale ((float) scale), false);
                }
                // Only the alpha is kept; drawShadow tints it with the brush colour.
                found = cache.emplace (std::pair { key, scale }, scaled.convertedToFormat (juce::Image::SingleChannel)).first;
            }
            return found->second;
        }

        ShadowKey shadowKey (int& width, int& height, float cornerRadius, juce::Colour colour, int& blurRadius)
        {
            // The arguments are rewritten in place so the caller renders with the same clamped
            // values the key records. A width of 0 becomes 1; a blur radius of 1 becomes 2.
            width = juce::jmax (1, width);
            height = juce::jmax (1, height);
            blurRadius = juce::jmax (2, blurRadius);
            // The corner radius is stored in hundredths, so radii closer than that round to the
            // same key and share an image.
            return { width, height, juce::roundToInt (cornerRadius * 100.0f), blurRadius, colour.getARGB() };
        }

        // One row or column of the published StackBlur, in place. Sums are unsigned: at radius
        // 254 sum × multiplier comes within 0.01 % of 2^32.
        template <int channels>
        void blurLine (juce::uint8* line, int count, int step, int radius, juce::uint32 multiplier, int shift,
                       std::vector<juce::uint8>& stack)
        {
            // The stack holds 2·radius+1 values around the current pixel. pixel() clamps indices
            // past the end to the last pixel, so the edge repeats.
            const int div = 2 * radius + 1;
            const int last = count - 1;
            auto pixel = [line, step, last] (int index) { return line + (size_t) juce::jmin (index, last) * (size_t) step; };

            for (int c = 0; c < channels; ++c)
            {
                std::uint32_t sum = 0, sumIn = 0, sumOut = 0;

                // The left half and centre start as copies of the first pixel, with weights 1 to
                // radius+1; sumOut holds their plain total.
                for (int i = 0; i <= radius; ++i)
                {
                    const auto v = pixel (0)[c];
                    stack[(size_t) i] = v;
                    sum += v * (std::uint32_t) (i + 1);
                    sumOut += v;
                }

                // The right half takes the next pixels with falling weights radius down to 1,
                // totalled in sumIn. All weights add to (radius+1)², the divisor that blurShift
                // and blurMultiplier stand in for.
                for (int i = 1; i <= radius; ++i)
                {
                    const auto v = pixel (i)[c];
                    stack[(size_t) (i + radius)] = v;
                    sum += v * (std::uint32_t) (radius + 1 - i);
                    sumIn += v;
                }

                int stackIndex = radius;
                int readIndex = juce::jmin (radius, last);

                for (int x = 0; x < count; ++x)
                {
                    line[(size_t) x * (size_t) step + (size_t) c]
                        = (juce::uint8) (((std::uint64_t) sum * multiplier) >> shift);

                    // Advancing one pixel lowers each left-side weight by one and raises each
                    // right-side weight by one. So sumOut is subtracted, the oldest stack slot is
                    // swapped for the incoming pixel, and sumIn is added.
                    sum -= sumOut;

                    auto start = stackIndex + div - radius;
                    if (start >= div)
                        start -= div;
                    sumOut -= stack[(size_t) start];

                    // readIndex stops at the last pixel, so the right edge repeats it.
                    if (readIndex < last)
                        ++readIndex;
                    const auto incoming = pixel (readIndex)[c];
                    stack[(size_t) start] = incoming;
                    sumIn += incoming;
                    sum += sumIn;

                    // The new centre moves from the right-hand total to the left-hand one.
                    if (++stackIndex >= div)
                        stackIndex = 0;
                    const auto centre = stack[(size_t) stackIndex];
                    sumOut += centre;
                    sumIn -= centre;
                }
            }
        }

        template <int channels>
        void blurImage (juce::Image::BitmapData& data, int radius)
        {
            const auto multiplier = (juce::uint32) blurMultiplier (radius);
            const auto shift = blurShift (radius);
            std::vector<juce::uint8> stack ((size_t) (2 * radius + 1));

            // Rows first with the pixel stride, then columns with the line stride. Each byte of a
            // pixel is blurred as its own channel.
            for (int y = 0; y < data.height; ++y)
                blurLine<channels> (data.getLinePointer (y), data.width, data.pixelStride, radius, multiplier, shift, stack);

            for (int x = 0; x < data.width; ++x)
                blurLine<channels> (data.getPixelPointer (x, 0), data.height, data.lineStride, radius, multiplier, shift, stack);
        }
    }

    // Gives the smallest shift where 2^shift exceeds 256·(radius+1)². For radius 2, (2+1)² = 9 and
    // 256·9 = 2304, so the shift is 12 (4096).
    int blurShift (int radius)
    {
        const auto r = (std::uint64_t) clampedBlurRadius (radius) + 1;
        const auto d = r * r;
        int shift = 0;
        while ((std::uint64_t { 1 } << shift) <= 256 * d)
            ++shift;
        return shift;
    }

    int blurMultiplier (int radius)
    {
        const auto r = (std::uint64_t) clampedBlurRadius (radius) + 1;
        const auto d = r * r;
        const auto numerator = std::uint64_t { 1 } << blurShift (radius);
        // Rounded up. Radius 2 gives 4096/9 → 456, and the largest sum 9·255 = 2295 times 456,
        // shifted by 12, gives 255. Radius 0 gives shift 9 and multiplier 512, which returns each
        // value unchanged.
        return (int) ((numerator + d - 1) / d);
    }

    juce::Rectangle<int> shadowImageArea (juce::Rectangle<float> b, int blurRadius, float spread, float offsetY)
    {
        // The shape grows by spread on each side and is at least 1 pixel. The pad matches
        // renderShadowImage's for blur radii of 2 or more.
        const auto w = juce::jmax (1, juce::roundToInt (juce::jmax (0.0f, b.getWidth() + 2.0f * spread)));
        const auto h = juce::jmax (1, juce::roundToInt (juce::jmax (0.0f, b.getHeight() + 2.0f * spread)));
        const auto pad = 2 * juce::jmax (2, blurRadius) + 6;
        // Bounds at 10, 20 sized 100 × 50 with blur 32, spread 4 and offset 5 give shape 108 × 58,
        // pad 70, and the area −64, −49, 248 × 198.
        return { juce::roundToInt (b.getX() - spread) - pad, juce::roundToInt (b.getY() - spread + offsetY) - pad,
                 w + 2 * pad, h + 2 * pad };
    }

    juce::Rectangle<float> glossBand (juce::Rectangle<float> b)
    {
        // Inset 1.5 on each side. The gloss takes 46 % of the height, capped at the inner height:
        // a 100-high card gets a band 46 high, a 2-high card none.
        const auto inner = juce::jmax (0.0f, b.getHeight() - 3.0f);
        return { b.getX() + 1.5f, b.getY() + 1.5f, juce::jmax (0.0f, b.getWidth() - 3.0f),
                 juce::jmin (inner, 0.46f * b.getHeight()) };
    }

    juce::Rectangle<float> shadeBand (juce::Rectangle<float> b)
    {
        const auto inner = juce::jmax (0.0f, b.getHeight() - 3.0f);
        // The shade takes up to 52 % and sits at the bottom of the inset area. For a card at 0
        // with height 100, it runs from 46.5 to 98.5.
        const auto height = juce::jmin (inner, 0.52f * b.getHeight());
        return { b.getX() + 1.5f, b.getY() + 1.5f + inner - height, juce::jmax (0.0f, b.getWidth() - 3.0f), height };
    }

    size_t shadowCacheSize() { return shadowCache().size(); }
}

using namespace card;

// A wide, soft shadow lower down and a tight one close under the card, over a translucent dark
// gradient.
CardStyle defaultCardStyle()
{
    CardStyle s;
    s.shadow1Colour = juce::Colours::black.withAlpha ((juce::uint8) 0x7A);
    s.shadow1Radius = 52;
    s.shadow1Spread = 8.0f;
    s.shadow1OffsetY = 16.0f;
    s.shadow2Colour = juce::Colours::black.withAlpha ((juce::uint8) 0x3B);
    s.shadow2Radius = 32;
    s.shadow2Spread = 4.0f;
    s.shadow2OffsetY = 5.0f;
    s.gradientTop = juce::Colour::fromFloatRGBA (0.06f, 0.06f, 0.07f, 0.87f);
    s.gradientBottom = juce::Colour::fromFloatRGBA (0.01f, 0.01f, 0.02f, 0.82f);
    s.outlineColour = juce::Colours::white.withAlpha ((juce::uint8) 0x33);
    s.glossColour = juce::Colours::white.withAlpha ((juce::uint8) 0x1A);
    s.shadeColour = juce::Colours::black.withAlpha ((juce::uint8) 0x3D);
    s.cornerRadius = 18.0f;
    s.outlineWidth = 1.0f;
    return s;
}

void drawCard (juce::Graphics& g, juce::Rectangle<float> b, const CardStyle& style)
{
    juce::Path shape;
    shape.addRoundedRectangle (b, style.cornerRadius);

    juce::Graphics::ScopedSaveState saved (g);
    // Everything below is clipped to the rounded shape, shadows included, so they show only inside
    // the card.
    g.reduceClipRegion (shape);

    // Drawn first so the gradient, bands and outline lie over them.
    drawShadow (g, b, style.cornerRadius, style.shadow1Colour, style.shadow1Radius, style.shadow1Spread, style.shadow1OffsetY);
    drawShadow (g, b, style.cornerRadius, style.shadow2Colour, style.shadow2Radius, style.shadow2Spread, style.shadow2OffsetY);

    g.setGradientFill (juce::ColourGradient (style.gradientTop, b.getX(), b.getY(),
                                             style.gradientBottom, b.getX(), b.getBottom(), false));
    g.fillRoundedRectangle (b, style.cornerRadius);

    const auto gloss = glossBand (b);
    if (gloss.getHeight() > 0.0f)
    {
        g.setGradientFill (juce::ColourGradient (style.glossColour, gloss.getCentreX(), gloss.getY(),
                                                 style.glossColour.withAlpha (0.0f), gloss.getCentreX(), gloss.getBottom(), false));
        g.fillRect (gloss);
    }

    const auto shade = shadeBand (b);
    if (shade.getHeight() > 0.0f)
    {
        g.setGradientFill (juce::ColourGradient (style.shadeColour.withAlpha (0.0f), shade.getCentreX(), shade.getY(),
                                                 style.shadeColour, shade.getCentreX(), shade.getBottom(), false));
        g.fillRect (shade);
    }

    g.setColour (style.outlineColour);
    // Inset by half a pixel so a one-pixel outline lies on pixel centres inside b.
    g.drawRoundedRectangle (b.getX() + 0.5f, b.getY() + 0.5f, juce::jmax (0.0f, b.getWidth() - 1.0f),
                            juce::jmax (0.0f, b.getHeight() - 1.0f), style.cornerRadius, style.outlineWidth);
}

void drawOpaqueCard (juce::Graphics& g, juce::Rectangle<float> bounds, const CardStyle& style)
{
    // An opaque version of the gradient goes underneath, so the translucent card's layers sit on a
    // solid base.
    g.setGradientFill (juce::ColourGradient::vertical (style.gradientTop.withAlpha (1.0f), bounds.getY(),
                                                       style.gradientBottom.withAlpha (1.0f), bounds.getBottom()));
    g.fillRoundedRectangle (bounds, style.cornerRadius);

    // The card's shadows take the current brush: JUCE's opaque black, as at the start of a paint.
    g.setColour (juce::Colours::black);
    drawCard (g, bounds, style);
}

void drawShadow (juce::Graphics& g, juce::Rectangle<float> b, float cornerRadius, juce::Colour colour,
                 int blurRadius, float spread, float offsetY)
{
    if (colour.getAlpha() == 0)
        return;

    const auto area = shadowImageArea (b, blurRadius, spread, offsetY);
    // Repeats shadowImageArea's pad so the spread shape's size can be recovered: the area's width
    // minus both pads.
    const auto pad = 2 * juce::jmax (2, blurRadius) + 6;
    const auto& image = getCachedShadow (area.getWidth() - 2 * pad, area.getHeight() - 2 * pad,
                                         cornerRadius, colour, blurRadius);

    // The image is fetched, and cached, before this check, so an empty clip still fills the cache.
    if (g.isClipEmpty())
        return;

    // The image's alpha is the shadow; its colour comes from the brush, so set it here
    // rather than trust every caller to leave the default black.
    juce::Graphics::ScopedSaveState saved (g);
    g.setColour (juce::Colours::black);

    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto wholeScale = juce::roundToInt (scale);
    // A scale within 1e-4 of 2, 3 or 4 uses the pre-scaled image. Any other scale, 1 included,
    // draws the plain image and lets the context resample it.
    if (wholeScale >= 2 && wholeScale <= 4 && std::abs (scale - (float) wholeScale) < 1.0e-4f)
    {
        auto width = area.getWidth() - 2 * pad, height = area.getHeight() - 2 * pad;
        // Built with the same clamping as getCachedShadow, so it names the same shadow.
        const auto key = shadowKey (width, height, cornerRadius, colour, blurRadius);
        // Drawn at 1/scale and placed at the area's corner; the context's scale cancels that, so
        // each image pixel meets one device pixel.
        g.drawImageTransformed (getCachedScaledShadow (image, key, wholeScale),
                                juce::AffineTransform::scale (1.0f / (float) wholeScale)
                                    .translated ((float) area.getX(), (float) area.getY()),
                                true);
        return;
    }

    g.drawImageAt (image, area.getX(), area.getY(), true);
}

const juce::Image& getCachedShadow (int width, int height, float cornerRadius, juce::Colour colour, int blurRadius)
{
    const auto key = shadowKey (width, height, cornerRadius, colour, blurRadius);
    auto& cache = shadowCache();

    auto found = cache.find (key);
    if (found == cache.end())
        found = cache.emplace (key, renderShadowImage (width, height, cornerRadius, colour, blurRadius)).first;

    return found->second;
}

juce::Image renderShadowImage (int width, int height, float cornerRadius, juce::Colour colour, int blurRadius)
{
    width = juce::jmax (1, width);
    height = juce::jmax (1, height);
    // For blur radii of 2 or more this equals shadowImageArea's pad, leaving room for the blur to
    // spread before the image edge.
    const auto pad = juce::jmax (6, 2 * blurRadius + 6);

    juce::Image image (juce::Image::ARGB, width + 2 * pad, height + 2 * pad, true, juce::NativeImageType());
    {
        juce::Graphics g (image);
        g.setColour (colour);
        g.fillRoundedRectangle ((float) pad, (float) pad, (float) width, (float) height, cornerRadius);
    }

    // The blur radius is clamped to 2..254 here, so a radius of 1 blurs as 2, and 0 or less leaves
    // the sharp shape.
    if (image.isValid() && blurRadius > 0)
        stackBlur (image, juce::jlimit (2, 254, blurRadius));

    return image;
}

void stackBlur (juce::Image& image, int radius)
{
    if (! image.isValid())
        return;

    // Radius 0 leaves the pixel values as they were.
    radius = juce::jlimit (0, 254, radius);
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);

    // Blurs every channel the format has; an unknown format is left alone.
    switch (image.getFormat())
    {
        case juce::Image::SingleChannel: blurImage<1> (data, radius); break;
        case juce::Image::RGB:           blurImage<3> (data, radius); break;
        case juce::Image::ARGB:          blurImage<4> (data, radius); break;
        case juce::Image::UnknownFormat:
        default:                         break;
    }
}
} // namespace keltav
