// Materials and small parts of the artwork (metal, leather, cloth, screws, print) for
// keltav-make-images. Textures are generated per pixel from a fixed hash, so every run
// gives the same pixels; they are mostly smooth along one axis or periodic, which keeps
// the PNG files small.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace art
{
using namespace juce;

struct Fonts
{
    Font jost, bold, medium, light;

    static Fonts fromEmbedded()
    {
        // The typeface is built from font file bytes in memory. The braces below fill jost, bold,
        // medium and light in field order, so the list must follow it.
        const auto load = [] (const char* data, int size) { return Font (Typeface::createSystemTypefaceFor (data, (size_t) size)); };
        return { load (BinaryData::JostBlack_ttf, BinaryData::JostBlack_ttfSize),
                 load (BinaryData::MontserratBold_ttf, BinaryData::MontserratBold_ttfSize),
                 load (BinaryData::MontserratMedium_ttf, BinaryData::MontserratMedium_ttfSize),
                 load (BinaryData::MontserratLight_ttf, BinaryData::MontserratLight_ttfSize) };
    }
};

//==============================================================================
// Deterministic noise.

inline uint32 hash (int x, int y, uint32 seed)
{
    // Multiplication binds tighter than ^, so h starts as the three products xored together. The
    // shifts and multiplies then spread each input bit across the word; equal arguments give equal
    // results, which makes textures repeatable.
    uint32 h = seed * 0x9E3779B1u ^ (uint32) x * 0x85EBCA77u ^ (uint32) y * 0xC2B2AE3Du;
    h ^= h >> 15; h *= 0x2C1B3C6Du;
    h ^= h >> 12; h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// The low 24 bits are divided by 2^24 - 1, so 0 and 1 are both reachable, and 24 bits fit a float
// significand exactly.
inline float random01 (int x, int y, uint32 seed) { return (float) (hash (x, y, seed) & 0xFFFFFFu) / 16777215.0f; }

inline float valueNoise (float x, float y, uint32 seed)
{
    // floor rather than truncation, so negative coordinates pick the lattice cell below them.
    const int xi = (int) std::floor (x), yi = (int) std::floor (y);
    float fx = x - (float) xi, fy = y - (float) yi;
    // The smoothstep 3t^2 - 2t^3 flattens the weights at lattice points, so neighbouring cells
    // join without creases.
    fx = fx * fx * (3.0f - 2.0f * fx);
    fy = fy * fy * (3.0f - 2.0f * fy);
    const float a = random01 (xi, yi, seed), b = random01 (xi + 1, yi, seed);
    const float c = random01 (xi, yi + 1, seed), d = random01 (xi + 1, yi + 1, seed);
    // This is the bilinear blend of the four corners written out. At fx = fy = 0 it returns a
    // exactly, at fx = fy = 1 it returns d, and the result stays within [0, 1].
    return a + (b - a) * fx + (c - a) * fy + (a - b - c + d) * fx * fy;
}

//==============================================================================
// Textures: an image in device pixels covering a logical rectangle.

struct Texture
{
    Image image;
    // In logical units; the image covers this rectangle.
    Rectangle<float> area;
    // Device pixels per logical unit.
    float scale = 1.0f;
};

template <typename PixelFn>
Texture makeTexture (Rectangle<float> area, float scale, PixelFn&& fn)
{
    // Rounds up and keeps at least one pixel: 100.2 wide at scale 2 gives ceil(200.4) = 201, and
    // an empty area gives 1.
    const int w = jmax (1, (int) std::ceil (area.getWidth() * scale)), h = jmax (1, (int) std::ceil (area.getHeight() * scale));
    // No alpha, and not cleared, since the loop writes every pixel. fn receives device-pixel
    // coordinates.
    Image img (Image::RGB, w, h, false, SoftwareImageType());
    Image::BitmapData bd (img, Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bd.setPixelColour (x, y, fn (x, y));
    return { img, area, scale };
}

inline Colour shade (Colour base, float delta)
{
    // Adds delta to each channel, rounds and clamps to 0..255, so 250 with delta 9.6 gives 255.
    // The result is opaque.
    const auto ch = [delta] (uint8 v) { return (uint8) jlimit (0, 255, (int) std::lround ((float) v + delta)); };
    return Colour (ch (base.getRed()), ch (base.getGreen()), ch (base.getBlue()));
}

// Brushed metal: streaks along x, a little variation between rows.
inline Texture brushed (Rectangle<float> area, float scale, Colour base, float amount, uint32 seed)
{
    return makeTexture (area, scale, [=] (int x, int y)
    {
        // Coordinates are device pixels, so streaks get shorter in logical units as scale grows.
        // row varies only with y; streak changes slowly along x and quickly along y; cloud adds
        // broad patches. Each term lies in [-0.5, 0.5] and the weights sum to 2, so the shade
        // stays within plus or minus amount.
        const float row = random01 (0, y, seed) - 0.5f;
        const float streak = valueNoise ((float) x / 140.0f, (float) y * 0.9f, seed + 1) - 0.5f;
        const float cloud = valueNoise ((float) x / 400.0f, (float) y / 90.0f, seed + 2) - 0.5f;
        return shade (base, amount * (0.5f * row + 0.6f * streak + 0.9f * cloud));
    });
}

// Pebbled leather (tolex): cells with darker creases between them and a slow mottle.
inline Texture leather (Rectangle<float> area, float scale, Colour base, uint32 seed)
{
    // Cells are sized in device pixels, so pebbles stay 3.4 logical units across at any scale.
    const float cell = 3.4f * scale;
    return makeTexture (area, scale, [=] (int x, int y)
    {
        const float px = (float) x / cell, py = (float) y / cell;
        const int cx = (int) std::floor (px), cy = (int) std::floor (py);
        // f1 and f2 are squared distances to the nearest and second-nearest point among the 3 by 3
        // cells. Any such distance is at most about 6.8, below the starting 9, so the loop sets
        // both.
        float f1 = 9.0f, f2 = 9.0f;
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i)
            {
                // Each point lies within [0.15, 0.85] of its cell, from two hashes with different
                // seeds, which keeps it off the cell borders.
                const float jx = (float) (cx + i) + 0.15f + 0.7f * random01 (cx + i, cy + j, seed);
                const float jy = (float) (cy + j) + 0.15f + 0.7f * random01 (cx + i, cy + j, seed + 7);
                const float d = (px - jx) * (px - jx) + (py - jy) * (py - jy);
                if (d < f1) { f2 = f1; f1 = d; }
                else if (d < f2) f2 = d;
            }
        // crease is near 0 where the two nearest points are about equally far, along the borders
        // between pebbles, which get the lower shade. It reaches 1 once the distances differ by a
        // third of a cell.
        const float crease = jlimit (0.0f, 1.0f, (std::sqrt (f2) - std::sqrt (f1)) * 3.0f);
        // dome peaks at a pebble's point and falls to 0 once the squared distance passes 1 / 1.4.
        const float dome = 1.0f - jlimit (0.0f, 1.0f, f1 * 1.4f);
        const float mottle = valueNoise ((float) x / (60.0f * scale), (float) y / (60.0f * scale), seed + 3) - 0.5f;
        // The sum runs from 0 to 11; halved, rounded and doubled it becomes one of 0, 2, ..., 12,
        // so the shade spans -9 to 3 plus a mottle of up to 4 either way.
        const float q = std::round ((crease * 7.0f + dome * 4.0f) * 0.5f) * 2.0f; // few levels compress well
        return shade (base, q - 9.0f + mottle * 8.0f);
    });
}

// Woven grille cloth: a small basket weave, exactly periodic; every sixth thread may carry
// a coloured fleck.
inline Texture weave (Rectangle<float> area, float scale, Colour thread, Colour gap, Colour fleck)
{
    // Thread width in device pixels, at least 3: scale 1 gives 3 and scale 2 gives 6, so p - 1 is
    // never zero.
    const int p = jmax (3, (int) std::lround (3.0f * scale));
    return makeTexture (area, scale, [=] (int x, int y)
    {
        const int tx = x / p, ty = y / p;
        // Tiles alternate like a checkerboard between horizontal and vertical threads, so the
        // weave repeats every 2p pixels on both axes.
        const bool horizontal = ((tx + ty) & 1) == 0;
        // across divides by p - 1, reaching 0 and 1 at a thread's edges, where sin is 0 and the
        // gap shows. along divides by p and never reaches 1.
        const float across = horizontal ? (float) (y % p) / (float) (p - 1) : (float) (x % p) / (float) (p - 1);
        const float along = horizontal ? (float) (x % p) / (float) p : (float) (y % p) / (float) p;
        const float round = std::sin (across * MathConstants<float>::pi);
        auto c = gap.interpolatedWith (thread, jlimit (0.0f, 1.0f, round * (0.75f + 0.25f * std::sin (along * MathConstants<float>::pi))));
        // Flecks go only on horizontal threads in tile rows divisible by 6, which stretches the
        // vertical period to 6p. A transparent fleck skips the blend.
        if (! fleck.isTransparent() && horizontal && ty % 6 == 0)
            c = c.interpolatedWith (fleck, 0.45f * round);
        return c;
    });
}

inline void fillTexture (Graphics& g, Rectangle<float> r, const Texture& t, float corner = 0.0f)
{
    // Scaling by 1 / scale and moving to area's origin puts each texture pixel where it was
    // generated, whatever r is; r only decides what gets filled.
    g.setFillType (FillType (t.image, AffineTransform::scale (1.0f / t.scale).translated (t.area.getX(), t.area.getY())));
    if (corner > 0.0f)
        g.fillRoundedRectangle (r, corner);
    else
        g.fillRect (r);
}

//==============================================================================
// Parts.

inline void drawDropShadow (Graphics& g, Rectangle<float> r, float radius, float offsetY)
{
    // Radius and offset are truncated and the rectangle rounded, since DropShadow takes whole
    // pixels.
    DropShadow (Colours::black.withAlpha (0.7f), (int) radius, { 0, (int) offsetY }).drawForRectangle (g, r.toNearestInt());
}

inline void drawInnerShadow (Graphics& g, Rectangle<float> r, float corner, float size)
{
    // Draws one-pixel rings stepping inward, with alpha 0.28 (1 - i / size)^2. Size 4 gives 0.28,
    // 0.1575, 0.07 and 0.0175; a fractional size is truncated.
    for (int i = 0; i < (int) size; ++i)
    {
        const float a = 1.0f - (float) i / size;
        g.setColour (Colours::black.withAlpha (0.28f * a * a));
        // The +0.5 centres each stroke on a pixel, and the corner shrinks with the inset, clamped
        // at 0, so the rings stay concentric.
        g.drawRoundedRectangle (r.reduced ((float) i + 0.5f), jmax (0.0f, corner - (float) i), 1.0f);
    }
}

// A sunk area: darker fill, shadow along the top, light along the bottom edge.
inline void drawRecess (Graphics& g, Rectangle<float> r, float corner, float depth)
{
    // Three layers in order: a flat dark fill, a top shadow fading over 8 pixels or half the
    // height if less, then a highlight half a pixel below the bottom edge.
    g.setColour (Colours::black.withAlpha (0.35f * depth));
    g.fillRoundedRectangle (r, corner);
    g.setGradientFill (ColourGradient (Colours::black.withAlpha (0.5f * depth), 0, r.getY(), Colours::transparentBlack, 0, r.getY() + jmin (8.0f, r.getHeight() * 0.5f), false));
    g.fillRoundedRectangle (r, corner);
    // The 0.02 keeps the highlight visible at depth 0. The line stops at the corners so it does
    // not cross their rounding.
    g.setColour (Colours::white.withAlpha (0.07f * depth + 0.02f));
    g.drawLine (r.getX() + corner, r.getBottom() + 0.5f, r.getRight() - corner, r.getBottom() + 0.5f, 1.0f);
}

// A flat raised plate with bevelled edges (no texture: it renders alike at any scale).
inline void drawPlate (Graphics& g, Rectangle<float> r, Colour base, float corner)
{
    // Only a 1.2-pixel rim of this outer gradient shows around the flatter inner fill, which reads
    // as a bevel.
    g.setGradientFill (ColourGradient (base.brighter (0.35f), 0, r.getY(), base.darker (0.5f), 0, r.getBottom(), false));
    g.fillRoundedRectangle (r, corner);
    g.setGradientFill (ColourGradient (base.brighter (0.08f), 0, r.getY(), base.darker (0.15f), 0, r.getBottom(), false));
    g.fillRoundedRectangle (r.reduced (1.2f), jmax (0.0f, corner - 1.2f));
    g.setColour (Colours::black.withAlpha (0.6f));
    g.drawRoundedRectangle (r, corner, 0.8f);
}

// A brushed-metal panel with bevelled edges.
inline void drawPanel (Graphics& g, Rectangle<float> r, float scale, Colour base, uint32 seed, float corner = 8.0f)
{
    // The shadow goes first so the panel covers it. The texture is regenerated for r on each call,
    // and the same seed gives the same grain.
    drawDropShadow (g, r, 8.0f, 4.0f);
    fillTexture (g, r, brushed (r, scale, base, 6.0f, seed), corner);
    // Then a faint top-to-bottom darkening, a highlight 0.8 below the top between the corners, and
    // the outline.
    g.setGradientFill (ColourGradient (Colours::white.withAlpha (0.07f), 0, r.getY(), Colours::black.withAlpha (0.18f), 0, r.getBottom(), false));
    g.fillRoundedRectangle (r, corner);
    g.setColour (Colours::white.withAlpha (0.16f));
    g.drawLine (r.getX() + corner, r.getY() + 0.8f, r.getRight() - corner, r.getY() + 0.8f, 1.0f);
    g.setColour (Colours::black.withAlpha (0.75f));
    g.drawRoundedRectangle (r, corner, 1.0f);
}

inline void drawScrew (Graphics& g, Point<float> c, float r, float slotAngle)
{
    g.setColour (Colours::black.withAlpha (0.5f));
    // The shadow disc spans half a pixel past the head on each side and 1.5 pixels below it.
    g.fillEllipse (c.x - r - 0.5f, c.y - r + 0.5f, r * 2 + 1, r * 2 + 1);
    // The radial gradient's centre sits up and left of the middle, so the head looks lit from the
    // upper left.
    g.setGradientFill (ColourGradient (Colour (0xffe4e4e4), c.x - r * 0.4f, c.y - r * 0.5f, Colour (0xff505050), c.x + r, c.y + r, true));
    g.fillEllipse (c.x - r, c.y - r, r * 2, r * 2);
    // The slot crosses the centre at slotAngle in radians, 1.5 r long and 0.32 r thick.
    const float dx = std::cos (slotAngle) * r * 0.75f, dy = std::sin (slotAngle) * r * 0.75f;
    g.setColour (Colour (0xff1a1a1a));
    g.drawLine (c.x - dx, c.y - dy, c.x + dx, c.y + dy, r * 0.32f);
}

// Printed text; on dark metal with a faint shadow under it.
inline void drawPrint (Graphics& g, const String& text, Rectangle<float> r, Font font, Colour colour,
                       Justification just = Justification::centred, float tracking = 0.0f, bool shadow = true)
{
    // tracking is in pixels while the kerning factor is relative to height, hence the division.
    // font is a by-value copy, so the caller's font is unchanged.
    if (tracking != 0.0f)
        font.setExtraKerningFactor (tracking / font.getHeight());
    g.setFont (font);
    if (shadow)
    {
        g.setColour (Colours::black.withAlpha (0.6f));
        // The shadow is drawn first, 0.8 pixels lower, so the text lands on top.
        g.drawText (text, r.translated (0, 0.8f), just, false);
    }
    g.setColour (colour);
    g.drawText (text, r, just, false);
}

inline Path textPath (const String& text, const Font& font, Rectangle<float> fitInto)
{
    GlyphArrangement ga;
    // Laid out at the origin, then scaled to fit fitInto with proportions kept, centred.
    ga.addLineOfText (font, text, 0, 0);
    Path p;
    ga.createPath (p);
    p.applyTransform (p.getTransformToScaleToFit (fitInto, true, Justification::centred));
    return p;
}

inline void drawWordmark (Graphics& g, Rectangle<float> r, const Font& jost)
{
    GlyphArrangement ga;
    ga.addLineOfText (jost.withHeight (40.0f), "kel", 0, 0);
    // The second run starts at the right edge of the first run's box.
    const float split = ga.getBoundingBox (0, -1, true).getRight();
    ga.addLineOfText (jost.withHeight (40.0f), "TAV", split, 0);
    Path kel, tav;
    // The first three glyphs go to kel, the rest to tav.
    for (int i = 0; i < ga.getNumGlyphs(); ++i)
        ga.getGlyph (i).createPath (i < 3 ? kel : tav);
    // Fitting the combined path gives both parts one transform, keeping them aligned; the shadow
    // is the whole path one pixel lower.
    Path all (kel);
    all.addPath (tav);
    const auto t = all.getTransformToScaleToFit (r, true, Justification::centred);
    g.setColour (Colours::black.withAlpha (0.6f));
    g.fillPath (all, t.translated (0, 1.0f));
    g.setColour (Colour (0xffe8e8e8));
    g.fillPath (kel, t);
    g.setColour (Colour (0xffd368ac));
    g.fillPath (tav, t);
}

// The amplifier's name in chrome (clean) or accent (crunch) letters with a drop shadow.
inline void drawLogo (Graphics& g, Rectangle<float> r, const String& name, bool chrome, const Font& jost, const Font& medium)
{
    // The bottom 22 pixels of r are left for the rules and the maker's line.
    auto p = textPath (name, jost.withHeight (80.0f).withExtraKerningFactor (0.04f), r.withTrimmedBottom (22.0f));
    const auto b = p.getBounds();
    // Six copies sit 0.9 to 5.4 pixels down at alpha 0.10 each, stacking darker where they overlap
    // near the letters.
    for (int i = 6; i > 0; --i)
    {
        g.setColour (Colours::black.withAlpha (0.10f));
        g.fillPath (p, AffineTransform::translation (0, (float) i * 0.9f));
    }
    if (chrome)
    {
        // The close stops at 0.48 and 0.52 make a sharp change of brightness at mid-height.
        ColourGradient cg (Colour (0xfff4f1ea), 0, b.getY(), Colour (0xff8a857c), 0, b.getBottom(), false);
        cg.addColour (0.48, Colour (0xffd8d3c8));
        cg.addColour (0.52, Colour (0xff9c968b));
        g.setGradientFill (cg);
    }
    else
    {
        ColourGradient cg (Colour (0xfff2a6d2), 0, b.getY(), Colour (0xff9c3f78), 0, b.getBottom(), false);
        cg.addColour (0.48, Colour (0xffd368ac));
        cg.addColour (0.52, Colour (0xffb04c8c));
        g.setGradientFill (cg);
    }
    g.fillPath (p);

    // Thin rule and maker's line under the name.
    const float y = r.getBottom() - 12.0f;
    g.setColour ((chrome ? Colour (0xffd8d3c8) : Colour (0xffd368ac)).withAlpha (0.7f));
    // Each rule is 32% of the name's width, one from each edge, leaving the middle 36% for the
    // centred maker's line, which keeps this colour.
    g.fillRect (b.getX(), y - 6.0f, b.getWidth() * 0.32f, 1.0f);
    g.fillRect (b.getRight() - b.getWidth() * 0.32f, y - 6.0f, b.getWidth() * 0.32f, 1.0f);
    auto f = medium.withHeight (11.0f);
    f.setExtraKerningFactor (0.45f);
    g.setFont (f);
    g.drawText ("kelTAV", Rectangle<float> (b.getX(), y - 12.0f, b.getWidth(), 12.0f), Justification::centred, false);
}

// Chrome corner protector at one corner of the page (0 top left, clockwise).
inline void drawCorner (Graphics& g, Rectangle<float> page, int corner)
{
    const float s = 30.0f;
    Path p;
    // Built with its right angle at the origin and a side that bulges outward. It is then turned
    // into place: a quarter turn for corner 1, a half turn for 2, minus a quarter for 3; any other
    // value draws top left.
    p.startNewSubPath (0, 0);
    p.lineTo (s, 0);
    p.quadraticTo (s * 0.55f, s * 0.55f, 0, s);
    p.closeSubPath();
    AffineTransform t;
    if (corner == 1) t = AffineTransform::rotation (MathConstants<float>::halfPi).translated (page.getRight(), page.getY());
    else if (corner == 2) t = AffineTransform::rotation (MathConstants<float>::pi).translated (page.getRight(), page.getBottom());
    else if (corner == 3) t = AffineTransform::rotation (-MathConstants<float>::halfPi).translated (page.getX(), page.getBottom());
    else t = AffineTransform::translation (page.getX(), page.getY());
    p.applyTransform (t);
    const auto b = p.getBounds();
    g.setColour (Colours::black.withAlpha (0.5f));
    g.fillPath (p, AffineTransform::translation (0, 1.5f));
    g.setGradientFill (ColourGradient (Colour (0xffd6d6d6), b.getX(), b.getY(), Colour (0xff4c4c4c), b.getRight(), b.getBottom(), false));
    g.fillPath (p);
    // A small dark dot at the centre of the piece's bounds.
    const auto c = b.getCentre();
    g.setColour (Colour (0xff2a2a2a));
    g.fillEllipse (c.x - 2.0f, c.y - 2.0f, 4.0f, 4.0f);
}

// A pedal's die-cast enclosure, seen from above.
inline void drawEnclosure (Graphics& g, Rectangle<float> r, float scale, Colour base, uint32 seed)
{
    // The body has a 16 corner. The top, inset by 5, gets a lighter brushed texture (amount 4) and
    // a 12 corner, with its own gradient and outline.
    g.setGradientFill (ColourGradient (base.brighter (0.5f), 0, r.getY(), base.darker (0.6f), 0, r.getBottom(), false));
    g.fillRoundedRectangle (r, 16.0f);
    const auto top = r.reduced (5.0f);
    fillTexture (g, top, brushed (top, scale, base, 4.0f, seed), 12.0f);
    g.setGradientFill (ColourGradient (Colours::white.withAlpha (0.10f), 0, top.getY(), Colours::black.withAlpha (0.20f), 0, top.getBottom(), false));
    g.fillRoundedRectangle (top, 12.0f);
    g.setColour (Colours::black.withAlpha (0.6f));
    g.drawRoundedRectangle (r, 16.0f, 1.0f);
    g.setColour (Colours::white.withAlpha (0.12f));
    g.drawRoundedRectangle (top, 12.0f, 0.8f);
}

inline void drawCable (Graphics& g, Point<float> a, Point<float> b, Colour colour)
{
    Path p;
    p.startNewSubPath (a);
    // Both control points share the midpoint x and sit 40 pixels below their ends, so the cable
    // sags between a and b.
    p.cubicTo (a.x + (b.x - a.x) * 0.5f, a.y + 40.0f, b.x - (b.x - a.x) * 0.5f, b.y + 40.0f, b.x, b.y);
    g.setColour (Colours::black.withAlpha (0.5f));
    // Three strokes: a wider shadow 4 pixels lower, the 7-pixel body, then a thin highlight 1.5
    // pixels above.
    g.strokePath (p, PathStrokeType (9.0f, PathStrokeType::curved, PathStrokeType::rounded), AffineTransform::translation (0, 4.0f));
    g.setColour (colour);
    g.strokePath (p, PathStrokeType (7.0f, PathStrokeType::curved, PathStrokeType::rounded));
    g.setColour (Colours::white.withAlpha (0.12f));
    g.strokePath (p, PathStrokeType (1.5f, PathStrokeType::curved, PathStrokeType::rounded), AffineTransform::translation (0, -1.5f));
}

inline void drawGrilleTile (Graphics& g, float scale)
{
    const Rectangle<float> r (0, 0, 64, 64);
    // A 64 by 64 logical tile of cloth with no flecks.
    fillTexture (g, r, weave (r, scale, Colour (0xff3a3631), Colour (0xff1d1b18), Colours::transparentBlack));
}
} // namespace art
