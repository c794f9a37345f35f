// Draws the embedded artwork (assets/images/*.png) and a contact sheet.
//
//     keltav-make-images <image folder> [--sheet FILE.png] [--previews FOLDER]
//
// Every picture is drawn here with juce::Graphics on software images, so the tool runs
// headless and writes identical files on every run (all texture noise comes from a fixed
// hash, never from a random generator). Coordinates are the page's own logical pixels;
// each image is rendered at 1.5x (page backgrounds) or 2x (knobs, switches, icons).
//
// Overlays (a lit LED, a switch in its on position, a pressed footswitch) are drawn by the
// same function as the off look painted into the page background, in the same logical
// rectangle, so the two line up exactly when the page draws the overlay on top.
//
// Knobs are single images that the pages rotate about the centre: round, centred, pointer
// at 12 o'clock, shading that does not change with the angle.

#include "BinaryData.h"
#include "ArtKit.h"

#include <cstdio>
#include <functional>
#include <map>

using namespace juce;
using namespace art;

namespace
{
//==============================================================================
// Shared pieces of the look.

// A rotary knob seen from above. The shading is rotationally symmetric; only the pointer
// line (the brightest mark) shows the angle.
struct KnobStyle
{
    // The four knob colours: body is the centre of the body's radial gradient and bodyEdge its
    // rim; cap is the base the cap gradient brightens and darkens from; ring is the thin circle
    // drawn at 0.80 of the body radius, where the knurl grooves start.
    Colour body, bodyEdge, cap, ring;
    // Number of grooves spaced evenly round the rim; 0 skips both groove passes. With 40 the dark
    // lines sit 9 degrees apart and the faint light lines fall halfway between, 4.5 degrees off.
    int knurls = 0;
    // The body radius is bodyRadius * size, and the contact shadow reaches 1.08 times that. Up to
    // about 0.463 the shadow stays inside the square image. With size 48 and 0.44 the body is
    // 21.12 px and the shadow 22.8 px, under the 24 px half-width.
    float bodyRadius = 0.44f; // of the image size
    // Cap radius as a fraction of the image size. The presets in makeTable keep it under 0.80 of
    // bodyRadius, so the ring stays visible around the cap.
    float capRadius = 0.30f;
    Colour pointer = Colours::white;
    // When set, a disc of radius 0.48 * size is painted first, under everything else, with eleven
    // engraved ticks on it that turn with the image.
    bool skirt = false;
    Colour skirtColour = Colour (0xff8c8c8c);
};

// Draws into a size-by-size square whose origin is the top-left corner, with every shape centred
// on (size/2, size/2). That is what lets the pages rotate the finished image about its middle.
// Layers are painted in order, each covering the one before: skirt, shadow, body, knurls, bevel,
// ring, cap, cap rings, cap outline, pointer. Reordering them would hide parts of the look.
void drawKnob (Graphics& g, float size, const KnobStyle& k)
{
    const float c = size * 0.5f;
    const float rb = size * k.bodyRadius;

    if (k.skirt)
    {
        const float rs = size * 0.48f;
        // Radial gradient from the centre out to the skirt edge. The stops darken, reach the plain
        // skirt colour at 80 %, darken slightly at 93 %, then darken again at the rim. The body
        // later covers the inner part, so only the outer band shows.
        ColourGradient sg (k.skirtColour.darker (0.5f), c, c, k.skirtColour.darker (0.5f), c + rs, c, true);
        sg.addColour (0.80, k.skirtColour);
        sg.addColour (0.93, k.skirtColour.darker (0.2f));
        g.setGradientFill (sg);
        g.fillEllipse (c - rs, c - rs, rs * 2, rs * 2);
        // Engraved scale on the skirt turns with the knob, like a real skirted knob.
        g.setColour (Colours::black.withAlpha (0.55f));
        // Eleven ticks stepping 28.8 degrees from -144. i = 10 lands on +144, so the marks span
        // the same 288-degree travel as drawKnobScale.
        for (int i = 0; i < 11; ++i)
        {
            // Angles run clockwise from 12 o'clock, because x adds sin and y subtracts cos while
            // screen y grows downward. For example, i = 5 gives 0 degrees, a tick straight up.
            const float a = degreesToRadians (-144.0f + 28.8f * (float) i);
            Line<float> l (c + std::sin (a) * rs * 0.90f, c - std::cos (a) * rs * 0.90f,
                           c + std::sin (a) * rs * 0.97f, c - std::cos (a) * rs * 0.97f);
            g.drawLine (l, size * 0.012f);
        }
    }

    // Soft contact shadow all round (no direction).
    {
        // Opaque-ish in the middle, 45 % alpha at 0.88 of its radius (about 0.95 rb), transparent
        // at 1.08 rb. Only the fade between the rim and 1.08 rb is seen, as a halo with no light
        // direction.
        ColourGradient sh (Colours::black.withAlpha (0.55f), c, c, Colours::transparentBlack, c + rb * 1.08f, c, true);
        sh.addColour (0.88, Colours::black.withAlpha (0.45f));
        g.setGradientFill (sh);
        const float r = rb * 1.08f;
        g.fillEllipse (c - r, c - r, r * 2, r * 2);
    }

    // Body with a radial sheen.
    ColourGradient bg (k.body, c, c, k.bodyEdge, c + rb, c, true);
    // A slightly brighter stop at three quarters of the radius gives the sheen a ring shape. That
    // shape stays the same at every rotation.
    bg.addColour (0.75, k.body.brighter (0.12f));
    g.setGradientFill (bg);
    g.fillEllipse (c - rb, c - rb, rb * 2, rb * 2);

    // Two passes of radial strokes between 0.80 and 0.99 of the body radius: dark grooves first,
    // then faint highlights offset by half a step.
    if (k.knurls > 0)
    {
        g.setColour (Colours::black.withAlpha (0.45f));
        for (int i = 0; i < k.knurls; ++i)
        {
            // Groove i sits at i/knurls of a full turn, so i = 0 is at 12 o'clock and the pattern
            // wraps back without a seam.
            const float a = MathConstants<float>::twoPi * (float) i / (float) k.knurls;
            g.drawLine (c + std::sin (a) * rb * 0.80f, c - std::cos (a) * rb * 0.80f,
                        c + std::sin (a) * rb * 0.99f, c - std::cos (a) * rb * 0.99f, size * 0.010f);
        }
        g.setColour (Colours::white.withAlpha (0.06f));
        for (int i = 0; i < k.knurls; ++i)
        {
            const float a = MathConstants<float>::twoPi * ((float) i + 0.5f) / (float) k.knurls;
            g.drawLine (c + std::sin (a) * rb * 0.80f, c - std::cos (a) * rb * 0.80f,
                        c + std::sin (a) * rb * 0.99f, c - std::cos (a) * rb * 0.99f, size * 0.008f);
        }
    }

    // Bevel highlight round the rim: a ring, so it reads the same at every angle.
    g.setColour (Colours::white.withAlpha (0.10f));
    // Outline circle at 0.985 rb, just inside the body edge, so the stroke does not spill into the
    // shadow halo.
    g.drawEllipse (c - rb * 0.985f, c - rb * 0.985f, rb * 1.97f, rb * 1.97f, size * 0.012f);

    g.setColour (k.ring);
    // Ring at 0.80 rb, the same radius where the knurl grooves begin, so the grooves appear to
    // stop at it.
    g.drawEllipse (c - rb * 0.80f, c - rb * 0.80f, rb * 1.6f, rb * 1.6f, size * 0.012f);

    const float rc = size * k.capRadius;
    // The cap gradient goes from brighter at the centre to darker at rc, which makes a dome that
    // looks the same at any angle.
    ColourGradient cg (k.cap.brighter (0.25f), c, c, k.cap.darker (0.35f), c + rc, c, true);
    g.setGradientFill (cg);
    g.fillEllipse (c - rc, c - rc, rc * 2, rc * 2);
    // Concentric machining rings on the cap.
    for (int i = 1; i < 6; ++i)
    {
        // Five faint circles at 1/6 through 5/6 of the cap radius. i starts at 1 so no zero-radius
        // ellipse is drawn.
        const float r = rc * (float) i / 6.0f;
        g.setColour (Colours::white.withAlpha (0.035f));
        g.drawEllipse (c - r, c - r, r * 2, r * 2, size * 0.006f);
    }
    g.setColour (Colours::black.withAlpha (0.5f));
    g.drawEllipse (c - rc, c - rc, rc * 2, rc * 2, size * 0.01f);

    // Pointer: a white line from near the centre to the rim, and a dot on the cap.
    const float w = size * 0.05f;
    Path p;
    // The pointer is a rounded bar of width 0.05 * size. Its top is 0.97 rb above the centre and
    // it is 0.72 rb long, so it ends 0.25 rb above the centre.
    p.addRoundedRectangle (c - w * 0.5f, c - rb * 0.97f, w, rb * 0.72f, w * 0.5f);
    // The dark stroke goes first and the pointer fill over it, so only the outer half of the
    // stroke stays visible, as an outline that keeps the pointer readable on a light cap.
    g.setColour (Colours::black.withAlpha (0.7f));
    g.strokePath (p, PathStrokeType (size * 0.022f));
    g.setColour (k.pointer);
    g.fillPath (p);
}

// Engraved tick marks around a knob well, over the knob's travel (-144 to +144 degrees).
void drawKnobScale (Graphics& g, Point<float> c, float r0, float r1, Colour colour, int ticks = 11, float width = 1.2f)
{
    // Ticks are spread evenly over -144 to +144 degrees, measured clockwise from 12 o'clock. They
    // run from radius r0 to r1 around centre c in page coordinates.
    g.setColour (colour);
    for (int i = 0; i < ticks; ++i)
    {
        // The step is 288 / (ticks - 1) degrees. With the default 11 ticks that is 28.8 degrees,
        // so i = 5 points straight up.
        const float a = degreesToRadians (-144.0f + 288.0f * (float) i / (float) (ticks - 1));
        // The two end ticks and the middle one (i = ticks / 2, which is 5 for 11) reach 2 px
        // further out, marking the limits and the centre of travel.
        const float rr1 = (i == 0 || i == ticks - 1 || i == ticks / 2) ? r1 + 2.0f : r1;
        g.drawLine (c.x + std::sin (a) * r0, c.y - std::cos (a) * r0, c.x + std::sin (a) * rr1, c.y - std::cos (a) * rr1, width);
    }
}

// A recessed ring under a knob: the knob sits in it; drawn only into backgrounds.
void drawKnobWell (Graphics& g, Point<float> c, float r)
{
    // The gradient centre is moved down by 0.1 r and fades out over 1.15 r. The ellipse is also
    // centred at c.y + 0.1 r, 2.5 r across. The shadow therefore sits a little lower than the
    // knob: with r = 22 it is 27.5 px in radius and fades to nothing 25.3 px from its centre.
    ColourGradient sh (Colours::black.withAlpha (0.55f), c.x, c.y + r * 0.10f, Colours::transparentBlack, c.x, c.y + r * 1.25f, true);
    g.setGradientFill (sh);
    g.fillEllipse (c.x - r * 1.25f, c.y - r * 1.15f, r * 2.5f, r * 2.5f);
}

//------------------------------------------------------------------------------
// Round push button with an LED ring (rack units). `on` lights the ring.
void drawRingButton (Graphics& g, Point<float> c, float r, Colour lit, bool on)
{
    // Chrome bezel.
    ColourGradient bz (Colour (0xffd0d0d0), c.x, c.y - r, Colour (0xff4a4a4a), c.x, c.y + r, false);
    // A top-to-bottom chrome gradient fills the whole radius r. Every later mark lies inside r, so
    // an on image drawn over the off look hides it completely.
    g.setGradientFill (bz);
    g.fillEllipse (c.x - r, c.y - r, r * 2, r * 2);
    // A black well at 0.86 r leaves a thin chrome rim around the LED ring and cap.
    const float rr = r * 0.86f;
    g.setColour (Colour (0xff121212));
    g.fillEllipse (c.x - rr, c.y - rr, rr * 2, rr * 2);

    // LED ring.
    const float rl = r * 0.78f;
    if (on)
    {
        // Lit: a radial glow out to the ring radius 0.78 r, dipping to 25 % alpha at 70 % and
        // peaking at 95 % near 86 %. That makes a bright band around a softer centre.
        ColourGradient glow (lit.withAlpha (0.9f), c.x, c.y, lit.withAlpha (0.0f), c.x + rl, c.y, true);
        glow.addColour (0.70, lit.withAlpha (0.25f));
        glow.addColour (0.86, lit.withAlpha (0.95f));
        g.setGradientFill (glow);
        g.fillEllipse (c.x - rl, c.y - rl, rl * 2, rl * 2);
    }
    g.setColour (on ? lit.brighter (0.4f) : Colour (0xff2a2a2a));
    // The ring stroke sits at 0.93 of the LED radius (about 0.725 r) with a width of 0.07 r. It is
    // drawn dark grey when off, so the off look still shows where the LED is.
    g.drawEllipse (c.x - rl * 0.93f, c.y - rl * 0.93f, rl * 1.86f, rl * 1.86f, r * 0.07f);

    // Cap.
    const float rc = r * 0.62f;
    ColourGradient cg (Colour (0xff3c3c3c), c.x, c.y - rc, Colour (0xff161616), c.x, c.y + rc, false);
    g.setGradientFill (cg);
    g.fillEllipse (c.x - rc, c.y - rc, rc * 2, rc * 2);
    // The cap edge highlight is brighter when lit, as if the ring light reaches the cap.
    g.setColour (Colours::white.withAlpha (on ? 0.22f : 0.10f));
    g.drawEllipse (c.x - rc, c.y - rc, rc * 2, rc * 2, r * 0.03f);
    if (on)
    {
        // The lit colour spills faintly over the cap after it is filled, fading from the centre to
        // the cap edge.
        ColourGradient spill (lit.withAlpha (0.22f), c.x, c.y, lit.withAlpha (0.0f), c.x + rc, c.y, true);
        g.setGradientFill (spill);
        g.fillEllipse (c.x - rc, c.y - rc, rc * 2, rc * 2);
    }
}

// An indicator lamp: chrome bezel and a lens; lit, a glow spreads to `glowRadius`.
void drawLamp (Graphics& g, Point<float> c, float r, Colour lit, bool on, float glowRadius)
{
    // The glow is drawn first, so the bezel and lens cover its middle, and only when it reaches
    // beyond the bezel radius. The overlay rectangle must hold the whole glowRadius, or the glow
    // is clipped at the image edge.
    if (on && glowRadius > r)
    {
        ColourGradient glow (lit.withAlpha (0.55f), c.x, c.y, lit.withAlpha (0.0f), c.x + glowRadius, c.y, true);
        glow.addColour (0.35, lit.withAlpha (0.22f));
        g.setGradientFill (glow);
        g.fillEllipse (c.x - glowRadius, c.y - glowRadius, glowRadius * 2, glowRadius * 2);
    }
    // The bezel is a vertical chrome gradient over the full radius r. The lens inside it is 0.70
    // r.
    ColourGradient bz (Colour (0xffe0e0e0), c.x, c.y - r, Colour (0xff3a3a3a), c.x, c.y + r, false);
    g.setGradientFill (bz);
    g.fillEllipse (c.x - r, c.y - r, r * 2, r * 2);
    const float rl = r * 0.70f;
    if (on)
    {
        // Lit lens: white near a point above and left of centre, through a brightened lit colour
        // at 30 %, to the plain lit colour at the lens edge.
        ColourGradient lens (Colours::white, c.x - rl * 0.2f, c.y - rl * 0.25f, lit, c.x + rl, c.y, true);
        lens.addColour (0.30, lit.brighter (0.6f));
        g.setGradientFill (lens);
    }
    else
    {
        // Dark lens: the lit colour heavily darkened and desaturated, fading to near black toward
        // the lower right. It hints at the lamp colour without looking on.
        ColourGradient lens (lit.darker (1.6f).withMultipliedSaturation (0.6f), c.x - rl * 0.3f, c.y - rl * 0.3f,
                             Colour (0xff0c0c0c), c.x + rl, c.y + rl, true);
        g.setGradientFill (lens);
    }
    g.fillEllipse (c.x - rl, c.y - rl, rl * 2, rl * 2);
    g.setColour (Colours::white.withAlpha (on ? 0.7f : 0.25f));
    // The specular spot covers the upper-left quadrant of the lens, from -0.45 rl to 0 across and
    // -0.6 rl to -0.25 rl down. It is brighter when lit.
    g.fillEllipse (c.x - rl * 0.45f, c.y - rl * 0.6f, rl * 0.45f, rl * 0.35f);
}

// Bat-handle toggle on a small plate; `up` is the on position. All moving parts stay
// inside the plate, which is opaque, so an overlay drawn with the other position covers it.
void drawToggle (Graphics& g, Rectangle<float> plate, bool up)
{
    // Everything scales from the plate size. For the 30x60 power toggle: nut 9, bushing 5.58,
    // lever 21.6 long, ball 3.78. The ball's far edge is then 25.4 px from the centre, inside the
    // 30 px half-height.
    drawPlate (g, plate, Colour (0xff2b2b2b), plate.getWidth() * 0.22f);
    const auto c = plate.getCentre();
    const float nut = plate.getWidth() * 0.30f;
    // Hex nut and bushing.
    Path hex;
    for (int i = 0; i < 6; ++i)
    {
        // Six vertices 60 degrees apart starting at angle 0, so the nut has a point at 3 o'clock.
        const float a = MathConstants<float>::pi / 3.0f * (float) i;
        const auto p = Point<float> (c.x + std::cos (a) * nut, c.y + std::sin (a) * nut);
        if (i == 0) hex.startNewSubPath (p); else hex.lineTo (p);
    }
    hex.closeSubPath();
    g.setGradientFill (ColourGradient (Colour (0xffd8d8d8), c.x, c.y - nut, Colour (0xff5a5a5a), c.x, c.y + nut, false));
    g.fillPath (hex);
    g.setColour (Colours::black.withAlpha (0.5f));
    g.strokePath (hex, PathStrokeType (0.8f));
    const float bush = nut * 0.62f;
    g.setGradientFill (ColourGradient (Colour (0xff9a9a9a), c.x, c.y - bush, Colour (0xff2e2e2e), c.x, c.y + bush, false));
    g.fillEllipse (c.x - bush, c.y - bush, bush * 2, bush * 2);

    // Lever: tapered, ending in a ball.
    const float len = plate.getHeight() * 0.36f;
    // The lever points up (negative y) in the on position and down in the off position.
    const float dir = up ? -1.0f : 1.0f;
    const Point<float> tip (c.x, c.y + dir * len);
    Path lever;
    // The lever tapers from half the nut size at the bushing to 0.28 of it at the tip, where the
    // ball is drawn.
    const float w0 = nut * 0.50f, w1 = nut * 0.28f;
    lever.startNewSubPath (c.x - w0, c.y);
    lever.lineTo (tip.x - w1, tip.y);
    lever.lineTo (tip.x + w1, tip.y);
    lever.lineTo (c.x + w0, c.y);
    lever.closeSubPath();
    g.setColour (Colours::black.withAlpha (0.35f));
    // The shadow is the same lever path shifted 1.2 px right and 1.6 px down, filled before the
    // lever so it shows only at the lower-right edge.
    g.fillPath (lever, AffineTransform::translation (1.2f, 1.6f));
    g.setGradientFill (ColourGradient (Colour (0xffefefef), c.x - w0, c.y, Colour (0xff6a6a6a), c.x + w0, c.y, false));
    g.fillPath (lever);
    const float ball = nut * 0.42f;
    // The ball gradient's bright centre is up and left of the tip, with a radius equal to the
    // ball, giving a highlight like the other chrome parts.
    g.setGradientFill (ColourGradient (Colours::white, tip.x - ball * 0.4f, tip.y - ball * 0.4f, Colour (0xff707070), tip.x + ball, tip.y + ball, true));
    g.fillEllipse (tip.x - ball, tip.y - ball, ball * 2, ball * 2);
}

// Footswitch seen from above: hex nut and a round cap; pressed, the cap sinks and darkens.
void drawFootswitch (Graphics& g, Point<float> c, float r, bool pressed)
{
    // The pi/6 offset puts vertices at 30, 90, 150 … degrees, so the hex has a point straight up
    // and down and flat sides left and right.
    Path hex;
    for (int i = 0; i < 6; ++i)
    {
        const float a = MathConstants<float>::pi / 3.0f * (float) i + MathConstants<float>::pi / 6.0f;
        const auto p = Point<float> (c.x + std::cos (a) * r, c.y + std::sin (a) * r);
        if (i == 0) hex.startNewSubPath (p); else hex.lineTo (p);
    }
    hex.closeSubPath();
    g.setGradientFill (ColourGradient (Colour (0xffdedede), c.x, c.y - r, Colour (0xff505050), c.x, c.y + r, false));
    g.fillPath (hex);
    g.setColour (Colours::black.withAlpha (0.6f));
    g.strokePath (hex, PathStrokeType (0.8f));

    // A dark socket at 0.80 r. The cap is always smaller than it, so the pressed cap shows a dark
    // gap around it.
    const float rs = r * 0.80f;
    g.setColour (Colour (0xff1a1a1a));
    g.fillEllipse (c.x - rs, c.y - rs, rs * 2, rs * 2);

    // Pressed, the cap shrinks from 0.70 r to 0.60 r and moves 0.8 px down. With r = 21 the cap
    // goes from 14.7 to 12.6 px inside a 16.8 px socket.
    const float rc = pressed ? r * 0.60f : r * 0.70f;
    const float dy = pressed ? 0.8f : 0.0f;
    // The radial gradient's bright focus is up and left of the cap centre. Pressed uses darker end
    // colours, so the cap reads as sunk.
    ColourGradient cg (pressed ? Colour (0xffa8a8a8) : Colour (0xfff4f4f4), c.x - rc * 0.3f, c.y - rc * 0.4f + dy,
                       pressed ? Colour (0xff3a3a3a) : Colour (0xff6e6e6e), c.x + rc, c.y + rc + dy, true);
    g.setGradientFill (cg);
    g.fillEllipse (c.x - rc, c.y - rc + dy, rc * 2, rc * 2);
    g.setColour (Colours::black.withAlpha (pressed ? 0.5f : 0.25f));
    g.drawEllipse (c.x - rc, c.y - rc + dy, rc * 2, rc * 2, 0.8f);
    if (pressed)
    {
        // Only when pressed, an inner shadow darkens toward the cap rim on top of the fill.
        ColourGradient inner (Colours::transparentBlack, c.x, c.y + dy, Colours::black.withAlpha (0.45f), c.x + rc, c.y + dy, true);
        g.setGradientFill (inner);
        g.fillEllipse (c.x - rc, c.y - rc + dy, rc * 2, rc * 2);
    }
    // Machined centre.
    const float rm = rc * 0.35f;
    g.setColour (Colours::black.withAlpha (0.18f));
    g.drawEllipse (c.x - rm, c.y - rm + dy, rm * 2, rm * 2, 0.6f);
}

// Two-position slide switch in a slot: `up` is the on position.
void drawSlideSwitch (Graphics& g, Rectangle<float> r, bool up)
{
    // The slot is inset 22 % of the width and 10 % of the height on each side. For the 32x64 rack
    // switches that is about 17.9 x 51.2.
    const auto slot = r.reduced (r.getWidth() * 0.22f, r.getHeight() * 0.10f);
    drawPlate (g, slot.expanded (2.0f), Colour (0xff303030), 4.0f);
    g.setColour (Colour (0xff0a0a0a));
    g.fillRoundedRectangle (slot, 3.0f);
    const float h = slot.getHeight() * 0.46f;
    // The lever is 46 % of the slot height, inset 1.5 px, and sits at the top in the on position
    // and at the bottom otherwise. Only that position differs between the two looks.
    auto lever = Rectangle<float> (slot.getX() + 1.5f, up ? slot.getY() + 1.5f : slot.getBottom() - h - 1.5f, slot.getWidth() - 3.0f, h);
    g.setGradientFill (ColourGradient (Colour (0xffe8e8e8), lever.getX(), lever.getY(), Colour (0xff7a7a7a), lever.getRight(), lever.getBottom(), false));
    g.fillRoundedRectangle (lever, 2.0f);
    g.setColour (Colours::black.withAlpha (0.35f));
    for (int i = 0; i < 4; ++i)
    {
        // Four grip lines at 25, 41, 57 and 73 % of the lever height.
        const float y = lever.getY() + lever.getHeight() * (0.25f + 0.16f * (float) i);
        g.drawLine (lever.getX() + 2.0f, y, lever.getRight() - 2.0f, y, 0.8f);
    }
}

// Square illuminated switch of the cabinet page (EQ, UNMUD).
void drawLitSwitch (Graphics& g, Rectangle<float> r, const String& text, Colour lit, bool on, const Fonts& f)
{
    // The face is inset 12 px. For the 112x96 cabinet switches that leaves 88x72, with room around
    // it for the lit glow.
    auto face = r.reduced (12.0f, 12.0f);
    if (on)
    {
        // The glow radius is half the full rectangle width (56 px for these switches). It fills
        // the rectangle inset by 2, so it never reaches the image edge.
        ColourGradient glow (lit.withAlpha (0.35f), face.getCentreX(), face.getCentreY(), lit.withAlpha (0.0f),
                             face.getCentreX() + r.getWidth() * 0.5f, face.getCentreY(), true);
        g.setGradientFill (glow);
        g.fillRoundedRectangle (r.reduced (2.0f), 14.0f);
    }
    // Bezel.
    g.setGradientFill (ColourGradient (Colour (0xff5a5a5a), face.getX(), face.getY() - 4, Colour (0xff151515), face.getX(), face.getBottom() + 4, false));
    g.fillRoundedRectangle (face.expanded (3.0f), 11.0f);
    g.setGradientFill (ColourGradient (on ? Colour (0xff333333) : Colour (0xff2c2c2c), face.getX(), face.getY(),
                                       on ? Colour (0xff1e1e1e) : Colour (0xff191919), face.getX(), face.getBottom(), false));
    g.fillRoundedRectangle (face, 8.0f);
    g.setColour (Colours::white.withAlpha (0.10f));
    g.drawLine (face.getX() + 8, face.getY() + 1, face.getRight() - 8, face.getY() + 1, 1.0f);

    // The label goes in the upper 60 % of the face, moved 4 px down. The bar takes the lower part.
    auto textArea = face.withTrimmedBottom (face.getHeight() * 0.40f).translated (0, 4);
    // Labels longer than three characters ("UNMUD") use 15 px, shorter ones ("EQ") 19 px, so both
    // fit the same face.
    g.setFont (f.bold.withHeight (text.length() > 3 ? 15.0f : 19.0f));
    g.setColour (on ? Colours::white : Colour (0xff8a8a8a));
    g.drawText (text, textArea, Justification::centred, false);

    // A 44x6 indicator bar centred across the face, 20 px above its bottom edge, set into a dark
    // slot 1.5 px larger.
    auto bar = Rectangle<float> (face.getCentreX() - 22.0f, face.getBottom() - 20.0f, 44.0f, 6.0f);
    g.setColour (Colour (0xff0a0a0a));
    g.fillRoundedRectangle (bar.expanded (1.5f), 4.0f);
    if (on)
    {
        // Lit: a soft halo 34 px wide around the bar, then a vertical gradient from brightened to
        // plain lit colour. Unlit: a darkened, desaturated flat colour. The single fill below uses
        // whichever was set.
        ColourGradient bg (lit.withAlpha (0.6f), bar.getCentreX(), bar.getCentreY(), lit.withAlpha (0.0f), bar.getCentreX() + 34.0f, bar.getCentreY(), true);
        g.setGradientFill (bg);
        g.fillEllipse (bar.expanded (12.0f, 10.0f));
        g.setGradientFill (ColourGradient (lit.brighter (0.8f), bar.getCentreX(), bar.getY(), lit, bar.getCentreX(), bar.getBottom(), false));
    }
    else
        g.setColour (lit.darker (1.8f).withMultipliedSaturation (0.5f));
    g.fillRoundedRectangle (bar, 3.0f);
}

//==============================================================================
// Layout of each page (logical pixels), shared by the backgrounds and their overlays.

namespace amp
{
    // Overlay hotspots in page coordinates. The switch images in makeTable are rendered from these
    // same rectangles at 2x (144x256 and 224x144).
    const Rectangle<float> ch1Switch { 832, 304, 72, 128 }, ch2Switch { 752, 304, 112, 72 };
    // Knob centres along a row: channel 0 is 152 + 80 i (152 to 792), channel 1 is 200 + 64 i (200
    // to 712). drawAmpFace and previewPage both call this, so the wells and the rotated knob
    // images stay aligned.
    float knobX (int ch, int i) { return ch == 0 ? 152.0f + 80.0f * (float) i : 200.0f + 64.0f * (float) i; }
    float knobY (int ch) { return ch == 0 ? 352.0f : 344.0f; }
    // Indexed [channel][knob] in the same order as knobX, so label i prints under knob i.
    const char* const labels[2][9] = {
        { "VOL 1", "VOL 2", "BASS", "MIDDLE", "TREBLE", "MASTER", "OUTPUT", "PRESENCE", "DEPTH" },
        { "GAIN", "BLOOM", "BASS", "MIDDLE", "TREBLE", "MASTER", "OUTPUT", "PRESENCE", "DEPTH" } };

    // The power toggle inside the hotspot rectangle: under the jewel on CLEAN, beside it on CRUNCH.
    Rectangle<float> powerToggle (int ch)
    {
        // On CLEAN the toggle centre is 86 px below the hotspot top, which gives (868, 390). On
        // CRUNCH it is 78 px in from the left edge, which gives (830, 340). Both 30x60 rectangles
        // lie inside their hotspot, so the overlay image holds all of the toggle.
        const auto r = ch == 0 ? ch1Switch : ch2Switch;
        const Point<float> centre = ch == 0 ? Point<float> (r.getCentreX(), r.getY() + 86.0f)
                                            : Point<float> (r.getX() + 78.0f, r.getCentreY());
        return Rectangle<float> (30.0f, 60.0f).withCentre (centre);
    }

    // The pilot jewel and the power toggle.
    void drawPower (Graphics& g, int ch, bool on)
    {
        // The lamp is 12 px in radius with a 24 px glow: centred 20 px below the top on CLEAN, 26
        // px in from the left on CRUNCH.
        const Colour jewel (0xffff3040);
        const auto r = ch == 0 ? ch1Switch : ch2Switch;
        const Point<float> lamp = ch == 0 ? Point<float> (r.getCentreX(), r.getY() + 20.0f)
                                          : Point<float> (r.getX() + 26.0f, r.getCentreY());
        drawLamp (g, lamp, 12.0f, jewel, on, 24.0f);
        // The same call draws both states. The background passes on = false and the overlay in
        // makeTable passes on = true, so the lamp and toggle fall on the same pixels.
        drawToggle (g, powerToggle (ch), on);
    }
}

namespace pedals
{
    // One pedal: its printed name, enclosure rectangle and colours, knob centres with captions
    // (80x80 knobs), and the LED and footswitch rectangles, which are also where their overlay
    // images go.
    struct Pedal
    {
        const char* name;
        Rectangle<float> body;
        Colour enclosure, print;
        std::vector<std::pair<Point<float>, const char*>> knobs; // centres (80x80 knobs)
        Rectangle<float> led, foot;
        Colour ledColour;
    };

    // Built once on first use and returned by reference. The table lambdas that capture ped by
    // reference can therefore run later. The index order (0, 1, 2) is relied on by makeTable,
    // drawPedalBoard's notes and drawType captions, and the preview's name prefixes.
    const std::vector<Pedal>& all()
    {
        static const std::vector<Pedal> p {
            { "RIZUVUD", { 40, 36, 256, 396 }, Colour (0xff2a2d33), Colour (0xffd368ac),
              { { { 104, 136 }, "SENS" }, { { 232, 136 }, "LEVEL" }, { { 168, 216 }, "SNAP" } },
              { 136, 272, 64, 64 }, { 144, 344, 48, 48 }, Colour (0xffff2b3b) },
            { "DURUDEZI", { 360, 36, 272, 452 }, Colour (0xff4a1c22), Colour (0xffefe6d2),
              { { { 440, 136 }, "DRIVE" }, { { 552, 136 }, "LEVEL" }, { { 440, 248 }, "TONE" }, { { 552, 248 }, "BITE" } },
              { 464, 336, 64, 64 }, { 472, 400, 48, 48 }, Colour (0xffffa030) },
            { "VADER", { 688, 44, 272, 380 }, Colour (0xff18181a), Colour (0xffc9c9cc),
              { { { 760, 152 }, "DRIVE" }, { { 888, 152 }, "LEVEL" } },
              { 784, 272, 80, 80 }, { 800, 336, 48, 48 }, Colour (0xffd368ac) },
        };
        return p;
    }
    // The type-switch hotspot on the third pedal. drawType centres a 26x44 toggle plate in it.
    const Rectangle<float> typeSwitch { 800, 184, 48, 48 };

    // The glow is 0.44 of the LED rectangle width: 28.16 px for 64 px rectangles and 35.2 px for
    // 80, just inside the half-width.
    void drawLed (Graphics& g, const Pedal& p, bool on) { drawLamp (g, p.led.getCentre(), 9.0f, p.ledColour, on, p.led.getWidth() * 0.44f); }
    // The footswitch hex has a 21 px radius, inside the 48x48 foot rectangle, so the pressed
    // overlay covers the off look.
    void drawFoot (Graphics& g, const Pedal& p, bool pressed) { drawFootswitch (g, p.foot.getCentre(), 21.0f, pressed); }
    void drawType (Graphics& g, bool on) { drawToggle (g, Rectangle<float> (26.0f, 44.0f).withCentre (typeSwitch.getCentre()), on); }
}

namespace cab
{
    // The card is where the faders run. The two switch rectangles are hotspots rendered at 2x into
    // 224x192 overlay images.
    const Rectangle<float> card { 16, 16, 960, 272 }, eqSwitch { 344, 288, 112, 96 }, unmudSwitch { 544, 288, 112, 96 };
    // Fader x positions measured from the card's left edge. drawCabPage adds card.getX() and
    // previewPage adds 16, which is the same value.
    const float columns[11] = { 96, 176, 256, 328, 400, 480, 560, 632, 704, 784, 864 };
    const Colour green (0xff34e07a), red (0xffff3a48);
    void drawEq (Graphics& g, bool on, const Fonts& f) { drawLitSwitch (g, eqSwitch, "EQ", green, on, f); }
    void drawUnmud (Graphics& g, bool on, const Fonts& f) { drawLitSwitch (g, unmudSwitch, "UNMUD", red, on, f); }

    // Fader cap, drawn in a 96x96 square; the cap itself is the middle 30x46.
    void drawThumb (Graphics& g, Colour line, bool glow)
    {
        // Everything is laid out around the centre of the 96x96 square that the page draws the
        // thumb into.
        const Point<float> c (48, 48);
        if (glow)
        {
            // Optional halo: a 68x80 ellipse whose gradient fades out 34 px from the centre,
            // taller than the cap.
            ColourGradient gl (line.withAlpha (0.45f), c.x, c.y, line.withAlpha (0.0f), c.x + 34, c.y, true);
            g.setGradientFill (gl);
            g.fillEllipse (c.x - 34, c.y - 40, 68, 80);
        }
        auto cap = Rectangle<float> (30, 46).withCentre (c);
        g.setColour (Colours::black.withAlpha (0.45f));
        // Drop shadow: the cap outline grown by 2 px and moved 1.5 px down, drawn before the cap.
        g.fillRoundedRectangle (cap.expanded (2.0f).translated (0, 1.5f), 6.0f);
        g.setGradientFill (ColourGradient (Colour (0xff4a4a4a), cap.getX(), cap.getY(), Colour (0xff141414), cap.getX(), cap.getBottom(), false));
        g.fillRoundedRectangle (cap, 5.0f);
        g.setGradientFill (ColourGradient (Colour (0xff3a3a3a), cap.getX(), cap.getY(), Colour (0xff1c1c1c), cap.getX(), cap.getBottom(), false));
        g.fillRoundedRectangle (cap.reduced (2.5f), 4.0f);
        g.setColour (Colours::black.withAlpha (0.5f));
        // Three dark grip lines at 8, 12 and 16 px in from the top and bottom ends. The second
        // loop adds faint light lines one pixel lower, so each groove looks cut in.
        for (int i = 0; i < 3; ++i)
        {
            g.drawLine (cap.getX() + 5, cap.getY() + 8 + 4.0f * (float) i, cap.getRight() - 5, cap.getY() + 8 + 4.0f * (float) i, 1.0f);
            g.drawLine (cap.getX() + 5, cap.getBottom() - 8 - 4.0f * (float) i, cap.getRight() - 5, cap.getBottom() - 8 - 4.0f * (float) i, 1.0f);
        }
        g.setColour (Colours::white.withAlpha (0.10f));
        for (int i = 0; i < 3; ++i)
        {
            g.drawLine (cap.getX() + 5, cap.getY() + 9 + 4.0f * (float) i, cap.getRight() - 5, cap.getY() + 9 + 4.0f * (float) i, 0.8f);
            g.drawLine (cap.getX() + 5, cap.getBottom() - 7 - 4.0f * (float) i, cap.getRight() - 5, cap.getBottom() - 7 - 4.0f * (float) i, 0.8f);
        }
        g.setColour (line);
        // The coloured index line across the middle of the cap, 6 px narrower than the cap and 3
        // px tall.
        g.fillRoundedRectangle (Rectangle<float> (cap.getWidth() - 6, 3.0f).withCentre (c), 1.5f);
    }
}

namespace rack
{
    // One rack unit: brand and kind text for its plate, the face rectangle in page coordinates,
    // the panel tint and the print colour.
    struct Unit { const char* brand; const char* kind; Rectangle<float> face; Colour tint; Colour print; };
    const Unit units[3] = {
        { "ECO", "DELAY", { 12, 64, 968, 124 }, Colour (0xff2b2b2c), Colour (0xffd368ac) },
        { "WLV", "REVERB", { 12, 204, 968, 152 }, Colour (0xff23262c), Colour (0xffd8d8de) },
        { "DD", "CHORUS", { 12, 380, 968, 128 }, Colour (0xff2f2c2a), Colour (0xffe9c46a) },
    };
    // Overlay hotspots in page coordinates. makeTable renders each on-state image from the same
    // rectangle, and previewPage draws them back into it.
    const Rectangle<float> dlyOn { 888, 96, 64, 64 }, sync { 312, 87, 80, 80 }, modMode { 560, 96, 32, 64 },
        stereo { 688, 96, 32, 64 }, revOn { 848, 225, 96, 112 }, choOn { 792, 416, 64, 64 }, prePost { 704, 416, 64, 64 };
    const Colour lit (0xffd368ac);

    void drawDlyOn (Graphics& g, bool on) { drawRingButton (g, dlyOn.getCentre(), 24.0f, lit, on); }
    // The button is moved 6 px up from the hotspot centre so the SYNC caption fits under it inside
    // the same 80x80 area.
    void drawSync (Graphics& g, bool on) { drawRingButton (g, sync.getCentre().translated (0, -6), 24.0f, lit, on); }
    void drawChoOn (Graphics& g, bool on) { drawRingButton (g, choOn.getCentre(), 24.0f, lit, on); }
    // This button is larger (34 px) and sits 8 px above centre, leaving room for the POWER caption
    // near the bottom of the 96x112 hotspot.
    void drawRevOn (Graphics& g, bool on) { drawRingButton (g, revOn.getCentre().translated (0, -8), 34.0f, lit, on); }
    // true puts the lever at the top, next to the CHO caption drawn by drawRackPage; false is the
    // VIB position.
    void drawModMode (Graphics& g, bool choPosition) { drawSlideSwitch (g, modMode, choPosition); }
    // true puts the lever at the top, by the ST caption; false is at the bottom by MONO.
    void drawStereo (Graphics& g, bool stereoPosition) { drawSlideSwitch (g, stereo, stereoPosition); }

    // PrePost: both states are images; the lamp is lit for "post".
    void drawPrePost (Graphics& g, bool post)
    {
        const auto r = prePost;
        // The plate is inset 8 px across and 6 px down the 64x64 hotspot. The lamp sits 20 px
        // below its top and the button 44 px below, both on the centre line.
        drawPlate (g, r.reduced (8.0f, 6.0f), Colour (0xff262626), 8.0f);
        drawLamp (g, { r.getCentreX(), r.getY() + 20.0f }, 7.0f, Colour (0xffe9c46a), post, 16.0f);
        auto btn = Rectangle<float> (28.0f, 18.0f).withCentre ({ r.getCentreX(), r.getY() + 44.0f });
        g.setGradientFill (ColourGradient (Colour (0xff555555), btn.getX(), btn.getY(), Colour (0xff1a1a1a), btn.getX(), btn.getBottom(), false));
        g.fillRoundedRectangle (btn, 4.0f);
        g.setColour (Colours::white.withAlpha (0.12f));
        g.drawRoundedRectangle (btn.reduced (0.5f), 4.0f, 0.8f);
    }
}

//==============================================================================
// Editor background: only the top bar is ever seen.

void drawEditorBackground (Graphics& g, float s, const Fonts& f)
{
    // The whole image is filled first. It is taller than the bar (720 logical rows for a 1488x1080
    // image at 992 wide), and everything under row 144 stays this flat colour.
    g.fillAll (Colour (0xff1c1c1c));
    const Rectangle<float> bar (0, 0, 992, 144);
    // The brushed texture covers only the 992x144 bar. The trailing 11 is passed to the texture
    // helper, as the other pages pass their own numbers.
    fillTexture (g, bar, brushed (bar, s, Colour (0xff262626), 5.0f, 11));
    // Top edge light, bottom edge shadow and a thin accent line.
    g.setGradientFill (ColourGradient (Colours::white.withAlpha (0.07f), 0, 0, Colours::transparentWhite, 0, 36, false));
    g.fillRect (bar);
    g.setGradientFill (ColourGradient (Colours::transparentBlack, 0, 100, Colours::black.withAlpha (0.35f), 0, 144, false));
    g.fillRect (bar.withTop (100));
    g.setColour (Colour (0xff111111));
    // A 3 px dark strip along the bottom of the bar, with a 1 px accent line on its top row.
    g.fillRect (0.0f, 141.0f, 992.0f, 3.0f);
    g.setColour (Colour (0xffd368ac).withAlpha (0.55f));
    g.fillRect (0.0f, 141.0f, 992.0f, 1.0f);

    // Meter grooves around the code-drawn bars.
    for (auto m : { Rectangle<float> (48, 40, 8, 88), Rectangle<float> (936, 40, 8, 88) })
        drawRecess (g, m.expanded (3.0f), 5.0f, 0.8f);

    // Tab tray.
    drawRecess (g, Rectangle<float> (326, 36, 340, 40), 10.0f, 0.45f);

    // Wordmark in the free space left of the tabs.
    drawWordmark (g, Rectangle<float> (262, 44, 60, 24), f.jost);

    // One screw near each corner of the bar, 16 px in.
    for (auto p : { Point<float> (16, 16), Point<float> (976, 16), Point<float> (16, 128), Point<float> (976, 128) })
        drawScrew (g, p, 5.0f, 0.6f);
}

//==============================================================================
// Amplifier faces.

void drawAmpFace (Graphics& g, float s, int ch, const Fonts& f)
{
    const bool clean = ch == 0;
    const Rectangle<float> page (0, 0, 992, 576);
    // The leather texture's trailing number is 31 + ch, so the two channel faces pass different
    // values; the panel does the same with 41 + ch.
    fillTexture (g, page, leather (page, s, Colour (0xff1e1d1c), 31 + (uint32) ch));

    // Piping around the face.
    const auto frame = page.reduced (14.0f);
    g.setColour (Colours::black.withAlpha (0.6f));
    g.drawRoundedRectangle (frame.translated (0, 1.5f), 18.0f, 3.0f);
    // The piping is light on CLEAN and a darkened accent on CRUNCH. It is drawn over a shadow copy
    // moved 1.5 px down.
    g.setColour (clean ? Colour (0xffb9b4a8) : Colour (0xffd368ac).darker (0.3f));
    g.drawRoundedRectangle (frame, 18.0f, 2.0f);

    // Grille cloth with the logo.
    const Rectangle<float> grille (44, 38, 904, 222);
    drawRecess (g, grille.expanded (4.0f), 12.0f, 0.7f);
    // The weave gets a transparent third colour on CLEAN and a tinted one on CRUNCH. The vertical
    // gradient and inner shadow then darken the lower cloth and the edges.
    fillTexture (g, grille, weave (grille, s, clean ? Colour (0xff3a3631) : Colour (0xff262224), clean ? Colour (0xff1d1b18) : Colour (0xff121012),
                                   clean ? Colours::transparentBlack : Colour (0xff5e2a4a)), 10.0f);
    g.setGradientFill (ColourGradient (Colours::black.withAlpha (0.0f), 0, 38, Colours::black.withAlpha (0.45f), 0, 260, false));
    g.fillRoundedRectangle (grille, 10.0f);
    drawInnerShadow (g, grille, 10.0f, 10.0f);
    // Chrome trim under the cloth.
    g.setGradientFill (ColourGradient (Colour (0xff9c9c9c), 0, grille.getBottom() + 8, Colour (0xff3c3c3c), 0, grille.getBottom() + 11, false));
    g.fillRoundedRectangle (grille.getX() + 6, grille.getBottom() + 8, grille.getWidth() - 12, 3.0f, 1.5f);

    drawLogo (g, Rectangle<float> (256, 84, 480, 112), clean ? "CLEAN" : "CRUNCH", clean, f.jost, f.medium);

    // Control panel.
    const Rectangle<float> panel (44, clean ? 284.0f : 276.0f, 904, clean ? 172.0f : 156.0f);
    drawPanel (g, panel, s, clean ? Colour (0xff34322f) : Colour (0xff1f1f20), 41 + (uint32) ch);
    const Colour print = clean ? Colour (0xffede6d6) : Colour (0xffd368ac);

    for (int i = 0; i < 9; ++i)
    {
        const Point<float> c (amp::knobX (ch, i), amp::knobY (ch));
        // The well, tick ring (26 to 29.5 px) and caption are printed here. The knob itself is a
        // separate image rotated over this spot, which is why the background holds no knob.
        drawKnobWell (g, c, 22.0f);
        drawKnobScale (g, c, 26.0f, 29.5f, print.withAlpha (0.85f));
        drawPrint (g, amp::labels[ch][i], Rectangle<float> (c.x - 34, c.y + 31, 68, 12), f.bold.withHeight (9.5f), print);
    }

    // Power: jewel and toggle in the hotspot; the caption below it.
    amp::drawPower (g, ch, false);
    const auto sw = clean ? amp::ch1Switch : amp::ch2Switch;
    drawPrint (g, "POWER", Rectangle<float> (sw.getX() - 10, sw.getBottom() + 4, sw.getWidth() + 20, 12), f.bold.withHeight (9.5f), print);
    // ON and OFF right of the toggle, level with its two ends.
    const auto toggle = amp::powerToggle (ch);
    drawPrint (g, "ON", Rectangle<float> (toggle.getRight() + 3, toggle.getY(), 30, 12), f.bold.withHeight (8.5f), print.withAlpha (0.8f));
    drawPrint (g, "OFF", Rectangle<float> (toggle.getRight() + 3, toggle.getBottom() - 10, 30, 12), f.bold.withHeight (8.5f), print.withAlpha (0.8f));
    drawPrint (g, String (CharPointer_UTF8 (clean ? "CHANNEL 1  \xc2\xb7  CLEAN" : "CHANNEL 2  \xc2\xb7  CRUNCH")),
               Rectangle<float> (panel.getX() + 20, panel.getY() + 10, 240, 12), f.bold.withHeight (9.0f), print.withAlpha (0.75f), Justification::centredLeft);

    for (auto p : { Point<float> (panel.getX() + 10, panel.getY() + 10), Point<float> (panel.getRight() - 10, panel.getY() + 10),
                    Point<float> (panel.getX() + 10, panel.getBottom() - 10), Point<float> (panel.getRight() - 10, panel.getBottom() - 10) })
        drawScrew (g, p, 4.0f, clean ? 0.3f : 1.1f);

    // Maker's plate, clear of the advanced card and the channel button.
    const Rectangle<float> plate (700, 520, 136, 32);
    drawPlate (g, plate, Colour (0xff8a8a8a), 5.0f);
    g.setColour (Colour (0xff151515));
    g.fillRoundedRectangle (plate.reduced (3.0f), 3.0f);
    drawWordmark (g, plate.reduced (30.0f, 8.0f), f.jost);
    // One screw in from each end of the maker's plate, 11 px from its edges.
    for (float x : { plate.getX() + 11.0f, plate.getRight() - 11.0f })
        drawScrew (g, { x, plate.getCentreY() }, 3.0f, 0.5f);

    // Chrome corner protectors.
    for (int i = 0; i < 4; ++i)
        drawCorner (g, page, i);
}

//==============================================================================
// Pedal board.

void drawPedalBoard (Graphics& g, float s, const Fonts& f)
{
    const Rectangle<float> page (0, 0, 992, 576);
    fillTexture (g, page, leather (page, s, Colour (0xff191919), 61));

    // Aluminium rails of the board.
    for (int i = 0; i < 5; ++i)
    {
        // Five rails 72 px tall, every 108 px from y 28, with the last ending at 532. Each has a
        // light top line and a 2 px dark bottom edge.
        const Rectangle<float> rail (0, 28.0f + 108.0f * (float) i, 992, 72);
        fillTexture (g, rail, brushed (rail, s, Colour (0xff2c2c2c), 6.0f, 70 + (uint32) i));
        g.setColour (Colours::white.withAlpha (0.08f));
        g.fillRect (rail.withHeight (1.0f));
        g.setColour (Colours::black.withAlpha (0.6f));
        g.fillRect (rail.withTop (rail.getBottom() - 2.0f));
    }

    // Cables between the pedals (behind them).
    drawCable (g, { 296, 120 }, { 360, 132 }, Colour (0xff141414));
    drawCable (g, { 632, 124 }, { 688, 140 }, Colour (0xff141414));
    drawCable (g, { 960, 150 }, { 992, 200 }, Colour (0xff141414));
    drawCable (g, { 0, 180 }, { 40, 140 }, Colour (0xff141414));

    for (const auto& p : pedals::all())
    {
        drawDropShadow (g, p.body, 14.0f, 10.0f);
        // The enclosure texture number comes from the pedal's left edge, which differs for each
        // pedal in all().
        drawEnclosure (g, p.body, s, p.enclosure, 80 + (uint32) p.body.getX());
        // Jacks on both sides.
        for (float x : { p.body.getX() - 6.0f, p.body.getRight() - 2.0f })
        {
            g.setGradientFill (ColourGradient (Colour (0xffcfcfcf), x, 0, Colour (0xff4a4a4a), x + 8, 0, false));
            g.fillRoundedRectangle (x, p.body.getY() + 78, 8, 20, 2.0f);
        }

        drawPrint (g, p.name, Rectangle<float> (p.body.getX(), p.body.getY() + 14, p.body.getWidth(), 34),
                   f.jost.withHeight (30.0f), p.print, Justification::centred, 2.0f);
        g.setColour (p.print.withAlpha (0.55f));
        g.fillRect (p.body.getCentreX() - 36.0f, p.body.getY() + 50.0f, 72.0f, 1.2f);

        // Power jack on the top edge.
        const auto dc = Rectangle<float> (18, 10).withCentre ({ p.body.getRight() - 44.0f, p.body.getY() + 1.0f });
        g.setGradientFill (ColourGradient (Colour (0xff3a3a3a), 0, dc.getY(), Colour (0xff0c0c0c), 0, dc.getBottom(), false));
        g.fillRoundedRectangle (dc, 2.5f);
        g.setColour (Colour (0xff9a9a9a));
        g.drawRoundedRectangle (dc, 2.5f, 0.8f);
        g.setColour (p.print.withAlpha (0.7f));
        g.setFont (f.bold.withHeight (6.5f));
        g.drawText ("9V", dc.translated (0, 10.0f), Justification::centred, false);

        for (const auto& k : p.knobs)
        {
            // 30 px wells and a 33 to 36.5 px tick ring, sized for the 80x80 pedal knobs. Their
            // body radius of 0.37 makes about 29.6 px.
            drawKnobWell (g, k.first, 30.0f);
            drawKnobScale (g, k.first, 33.0f, 36.5f, p.print.withAlpha (0.8f), 11, 1.4f);
            drawPrint (g, k.second, Rectangle<float> (k.first.x - 40, k.first.y + 39, 80, 12), f.bold.withHeight (10.0f), p.print);
        }

        // Off LED and unpressed footswitch in the background. The overlays from makeTable show the
        // lit and pressed states in the same rectangles.
        pedals::drawLed (g, p, false);
        pedals::drawFoot (g, p, false);
    }

    // VADER's type switch and its two positions.
    pedals::drawType (g, false);
    const auto ts = pedals::typeSwitch;
    // The type-switch captions use the third pedal's print colour, because the switch sits on that
    // pedal.
    const Colour vp = pedals::all()[2].print;
    drawPrint (g, "KEL", Rectangle<float> (ts.getX(), ts.getY() - 10, ts.getWidth(), 12), f.bold.withHeight (9.0f), vp);
    drawPrint (g, "UREI", Rectangle<float> (ts.getX(), ts.getBottom() - 1, ts.getWidth(), 12), f.bold.withHeight (9.0f), vp);

    // Small print at the foot of each pedal.
    const char* const notes[3] = { "TRANSIENT DRIVE", "OVERDRIVE", "DUAL MODE BOOST" };
    for (int i = 0; i < 3; ++i)
    {
        // notes[i] is paired with all()[i], so the two lists must stay in the same order.
        const auto& p = pedals::all()[(size_t) i];
        drawPrint (g, notes[i], Rectangle<float> (p.body.getX(), p.body.getBottom() - 24, p.body.getWidth(), 12),
                   f.medium.withHeight (9.0f), p.print.withAlpha (0.7f), Justification::centred, 1.5f);
    }
}

//==============================================================================
// Cabinet page.

void drawCabPage (Graphics& g, float s, const Fonts& f)
{
    const Rectangle<float> page (0, 0, 992, 576);
    fillTexture (g, page, leather (page, s, Colour (0xff1b1b1b), 91));

    // The equaliser card: light aluminium, near-black labels drawn by the page.
    const auto card = cab::card;
    drawDropShadow (g, card, 12.0f, 8.0f);
    // The card gets a light brushed texture with 14 px rounded corners, then a top-light gradient,
    // a white inner edge and a dark outer edge.
    fillTexture (g, card, brushed (card, s, Colour (0xffcfccc6), 7.0f, 93), 14.0f);
    g.setGradientFill (ColourGradient (Colours::white.withAlpha (0.25f), 0, card.getY(), Colours::black.withAlpha (0.10f), 0, card.getBottom(), false));
    g.fillRoundedRectangle (card, 14.0f);
    g.setColour (Colours::white.withAlpha (0.6f));
    g.drawRoundedRectangle (card.reduced (1.0f), 13.0f, 1.0f);
    g.setColour (Colours::black.withAlpha (0.45f));
    g.drawRoundedRectangle (card, 14.0f, 1.0f);

    const Colour ink (0xff161616);
    // With the card at y 16 the fader range runs from 56 to 232, with mid at 144. previewPage
    // places the thumbs between the same rows.
    const float top = card.getY() + 40.0f, bottom = card.getY() + 216.0f, mid = (top + bottom) * 0.5f;
    for (int i = 0; i < 11; ++i)
    {
        const float x = card.getX() + cab::columns[i];
        // Scale marks either side of the groove; the middle one is 0 dB for the bells.
        for (int t = 0; t <= 8; ++t)
        {
            const float y = top + (bottom - top) * (float) t / 8.0f;
            const float len = (t % 4 == 0) ? 9.0f : 5.0f;
            g.setColour (ink.withAlpha (t == 4 ? 0.75f : 0.45f));
            g.drawLine (x - 9.0f - len, y, x - 9.0f, y, t == 4 ? 1.4f : 1.0f);
            g.drawLine (x + 9.0f, y, x + 9.0f + len, y, t == 4 ? 1.4f : 1.0f);
        }
        // Each groove is 7 px wide and runs 6 px past both ends of the range. A white copy 1 px
        // lower and 1 px larger gives it a lit lower lip.
        auto groove = Rectangle<float> (x - 3.5f, top - 6.0f, 7.0f, bottom - top + 12.0f);
        g.setColour (Colours::white.withAlpha (0.7f));
        g.fillRoundedRectangle (groove.translated (0, 1.0f).expanded (1.0f), 4.0f);
        g.setColour (Colour (0xff1a1a1a));
        g.fillRoundedRectangle (groove, 3.5f);
        g.setGradientFill (ColourGradient (Colours::black, x - 3.5f, 0, Colour (0xff3a3a3a), x + 3.5f, 0, false));
        g.fillRoundedRectangle (groove.reduced (1.0f), 3.0f);
    }
    drawPrint (g, "+12", Rectangle<float> (card.getX() + 14, top - 6, 34, 12), f.bold.withHeight (9.5f), ink.withAlpha (0.8f), Justification::centredRight, 0.0f, false);
    drawPrint (g, "0", Rectangle<float> (card.getX() + 14, mid - 6, 34, 12), f.bold.withHeight (9.5f), ink.withAlpha (0.8f), Justification::centredRight, 0.0f, false);
    drawPrint (g, "-12", Rectangle<float> (card.getX() + 14, bottom - 6, 34, 12), f.bold.withHeight (9.5f), ink.withAlpha (0.8f), Justification::centredRight, 0.0f, false);
    // Divider between the EQ and UNMUD sections.
    const float dx = card.getX() + 824.0f;
    g.setColour (Colours::black.withAlpha (0.35f));
    g.drawLine (dx, card.getY() + 24, dx, card.getBottom() - 24, 1.2f);
    g.setColour (Colours::white.withAlpha (0.6f));
    g.drawLine (dx + 1.2f, card.getY() + 24, dx + 1.2f, card.getBottom() - 24, 1.0f);
    drawPrint (g, "0", Rectangle<float> (card.getRight() - 48, top - 6, 30, 12), f.bold.withHeight (9.5f), ink.withAlpha (0.8f), Justification::centredLeft, 0.0f, false);
    drawPrint (g, "-24", Rectangle<float> (card.getRight() - 48, bottom - 6, 30, 12), f.bold.withHeight (9.5f), ink.withAlpha (0.8f), Justification::centredLeft, 0.0f, false);
    for (auto p : { Point<float> (card.getX() + 12, card.getY() + 12), Point<float> (card.getRight() - 12, card.getY() + 12),
                    Point<float> (card.getX() + 12, card.getBottom() - 12), Point<float> (card.getRight() - 12, card.getBottom() - 12) })
        drawScrew (g, p, 4.0f, 0.4f);

    // EQ and UNMUD switches (off look).
    cab::drawEq (g, false, f);
    cab::drawUnmud (g, false, f);

    // Lower deck: selectors, knobs, buttons, blend and room; white texts sit on it.
    const Rectangle<float> deck (24, 380, 944, 184);
    drawPanel (g, deck, s, Colour (0xff232323), 95);
    // Two dark-and-light divider lines across the deck at x 384 and 608.
    for (float x : { 384.0f, 608.0f })
    {
        g.setColour (Colours::black.withAlpha (0.5f));
        g.drawLine (x, 446, x, 552, 1.2f);
        g.setColour (Colours::white.withAlpha (0.05f));
        g.drawLine (x + 1.2f, 446, x + 1.2f, 552, 1.0f);
    }
    for (auto p : { Point<float> (deck.getX() + 10, deck.getY() + 10), Point<float> (deck.getRight() - 10, deck.getY() + 10),
                    Point<float> (deck.getX() + 10, deck.getBottom() - 10), Point<float> (deck.getRight() - 10, deck.getBottom() - 10) })
        drawScrew (g, p, 4.0f, 0.9f);
    for (int i = 0; i < 4; ++i)
        drawCorner (g, page, i);
}

//==============================================================================
// Rack page.

void drawRackPage (Graphics& g, float s, const Fonts& f, bool small = false)
{
    // Unused except in ignoreUnused at the end; the rails, vents and units use their own
    // rectangles.
    const Rectangle<float> page (0, 0, 992, 576);
    g.fillAll (Colour (0xff121212));
    // Rails with their square holes.
    for (float x : { 0.0f, 972.0f })
    {
        const Rectangle<float> rail (x, 0, 20, 576);
        fillTexture (g, rail, brushed (rail, s, Colour (0xff3a3a3a), 6.0f, 101 + (uint32) x));
        // 36 square holes every 16 px from y 6, with the last ending at 572, inside the 576 px
        // rail.
        for (int i = 0; i < 36; ++i)
        {
            g.setColour (Colour (0xff080808));
            g.fillRect (x + 7.0f, 6.0f + 16.0f * (float) i, 6.0f, 6.0f);
        }
    }

    // Blank vent panels above and below the units.
    for (auto blank : { Rectangle<float> (12, 8, 968, 48), Rectangle<float> (12, 516, 968, 52) })
    {
        drawPanel (g, blank, s, Colour (0xff1e1e1e), 103 + (uint32) blank.getY());
        // Thirty 8 px vent slots every 20 px from x 196, ending at 784.
        for (int i = 0; i < 30; ++i)
        {
            auto slot = Rectangle<float> (196.0f + 20.0f * (float) i, blank.getY() + 14, 8, blank.getHeight() - 28);
            drawRecess (g, slot, 4.0f, 0.9f);
        }
        for (float x : { blank.getX() + 14, blank.getRight() - 14 })
            drawScrew (g, { x, blank.getCentreY() }, 5.0f, 0.2f);
    }

    for (int u = 0; u < 3; ++u)
    {
        const auto& unit = rack::units[u];
        drawDropShadow (g, unit.face, 8.0f, 6.0f);
        drawPanel (g, unit.face, s, unit.tint, 110 + (uint32) u);
        for (float x : { unit.face.getX() + 14, unit.face.getRight() - 14 })
            for (float y : { unit.face.getY() + 18, unit.face.getBottom() - 18 })
                drawScrew (g, { x, y }, 5.0f, 0.3f + (float) u);
        // Brand plate.
        const float plateRight = u == 0 ? 296.0f : (u == 1 ? 264.0f : 340.0f);
        auto plate = Rectangle<float> (44, unit.face.getY() + 14, plateRight - 44, unit.face.getHeight() - 28);
        drawRecess (g, plate, 8.0f, 0.35f);
        // The brand fills the upper 62 % of the plate and the kind the lower 40 % less 6 px. The
        // brand font is 40 px for the half-scale MIR_RACK_BG and 44 px otherwise.
        drawPrint (g, unit.brand, plate.withHeight (plate.getHeight() * 0.62f).translated (0, 4), f.jost.withHeight (small ? 40.0f : 44.0f), unit.print, Justification::centred, 2.0f);
        drawPrint (g, unit.kind, plate.withTrimmedTop (plate.getHeight() * 0.60f).withTrimmedBottom (6), f.bold.withHeight (11.0f), unit.print.withAlpha (0.8f), Justification::centred, 6.0f);
    }

    // x and y are the top-left of a 64x64 knob, so the centre is 32 px in. previewPage repeats
    // these positions in its xs/ys tables, and the two must change together.
    struct K { float x, y; const char* label; int unit; };
    const K knobs[] = {
        { 400, 96, "TIME", 0 }, { 480, 96, "FEEDBACK", 0 }, { 608, 96, "MOD", 0 }, { 736, 96, "MIX", 0 }, { 816, 96, "LEVEL", 0 },
        { 280, 256, "PREDELAY", 1 }, { 376, 256, "DECAY", 1 }, { 472, 256, "TAIL", 1 }, { 568, 256, "HPF", 1 }, { 664, 256, "LPF", 1 }, { 760, 256, "MIX", 1 },
        { 360, 416, "RATE", 2 }, { 488, 416, "DEPTH", 2 }, { 616, 416, "MIX", 2 },
    };
    for (const auto& k : knobs)
    {
        const Point<float> c (k.x + 32, k.y + 32);
        const auto print = rack::units[k.unit].print;
        drawKnobWell (g, c, 26.0f);
        drawKnobScale (g, c, 29.0f, 32.0f, print.withAlpha (0.8f));
        drawPrint (g, k.label, Rectangle<float> (c.x - 40, k.y + 68, 80, 12), f.bold.withHeight (9.5f), print);
    }

    // Switch off looks and their captions.
    const auto p0 = rack::units[0].print, p1 = rack::units[1].print, p2 = rack::units[2].print;
    rack::drawDlyOn (g, false);
    drawPrint (g, "ON", Rectangle<float> (rack::dlyOn.getX(), 164, 64, 12), f.bold.withHeight (9.5f), p0);
    rack::drawSync (g, false);
    drawPrint (g, "SYNC", Rectangle<float> (rack::sync.getX(), rack::sync.getBottom() - 18, 80, 12), f.bold.withHeight (9.5f), p0);
    rack::drawModMode (g, false);
    // CHO is above the slot and VIB below, matching drawModMode, where true puts the lever at the
    // top.
    drawPrint (g, "CHO", Rectangle<float> (rack::modMode.getX() - 8, 82, 48, 11), f.bold.withHeight (8.5f), p0);
    drawPrint (g, "VIB", Rectangle<float> (rack::modMode.getX() - 8, 164, 48, 12), f.bold.withHeight (8.5f), p0);
    rack::drawStereo (g, false);
    drawPrint (g, "ST", Rectangle<float> (rack::stereo.getX() - 8, 82, 48, 11), f.bold.withHeight (8.5f), p0);
    drawPrint (g, "MONO", Rectangle<float> (rack::stereo.getX() - 8, 164, 48, 12), f.bold.withHeight (8.5f), p0);

    rack::drawRevOn (g, false);
    drawPrint (g, "POWER", Rectangle<float> (rack::revOn.getX(), rack::revOn.getBottom() - 20, 96, 12), f.bold.withHeight (9.5f), p1);

    // The background holds the pre-post off look, although makeTable also ships both states as
    // separate images.
    rack::drawPrePost (g, false);
    drawPrint (g, "POST", Rectangle<float> (rack::prePost.getX(), 484, 64, 12), f.bold.withHeight (9.5f), p2);
    rack::drawChoOn (g, false);
    drawPrint (g, "ON", Rectangle<float> (rack::choOn.getX(), 484, 64, 12), f.bold.withHeight (9.5f), p2);
    ignoreUnused (page);
}

//==============================================================================
// Small pieces: icons, badges, knobs.

void drawTabIcon (Graphics& g, Rectangle<float> r, const String& word, bool on, const Fonts& f)
{
    // The face is inset half a pixel. The gradient, edge and text colours all brighten when on.
    auto face = r.reduced (0.5f);
    g.setGradientFill (ColourGradient (on ? Colour (0xff3a3a3a) : Colour (0xff262626), 0, face.getY(),
                                       on ? Colour (0xff2a2a2a) : Colour (0xff1e1e1e), 0, face.getBottom(), false));
    g.fillRoundedRectangle (face, 3.0f);
    g.setColour (Colours::white.withAlpha (on ? 0.12f : 0.05f));
    g.drawRoundedRectangle (face.reduced (0.5f), 3.0f, 0.8f);

    auto font = f.bold.withHeight (11.0f);
    // The font shrinks in 0.25 px steps from 11 px until the word fits the width less 7 px, with 6
    // px as the floor. A 48 px tab leaves 41 px for the word.
    while (font.getStringWidthFloat (word) > r.getWidth() - 7.0f && font.getHeight() > 6.0f)
        font = font.withHeight (font.getHeight() - 0.25f);
    g.setFont (font);
    g.setColour (on ? Colours::white : Colour (0xff6c6e6f));
    g.drawText (word, r.withTrimmedBottom (5.0f), Justification::centred, false);

    // The little lamp under the word: accent while active, red while bypassed.
    auto lampBar = Rectangle<float> (r.getCentreX() - 7.0f, r.getBottom() - 7.0f, 14.0f, 2.5f);
    g.setColour (on ? Colour (0xffd368ac) : Colour (0xffd90429));
    g.fillRoundedRectangle (lampBar, 1.25f);
}

void drawTunerIcon (Graphics& g)
{
    // A tuner's needle meter in a 24x24 box with a 2-pixel margin: scale arc, ticks,
    // the needle standing at the centre (in tune) and its pivot.
    const Point<float> c (12.0f, 17.5f);
    g.setColour (Colours::white);
    Path arc;
    // JUCE measures arc angles clockwise from 12 o'clock, so -58 to +58 degrees is an arc over the
    // top. Its radius of 11 around (12, 17.5) reaches up to y 6.5.
    arc.addCentredArc (c.x, c.y, 11.0f, 11.0f, 0.0f, degreesToRadians (-58.0f), degreesToRadians (58.0f), true);
    g.strokePath (arc, PathStrokeType (1.6f, PathStrokeType::curved, PathStrokeType::rounded));
    // Five ticks at -44, -22, 0, 22 and 44 degrees, ending at radius 9.4. The centre one starts at
    // 6 instead of 7.8, so it stands out as the in-tune mark.
    for (int i = -2; i <= 2; ++i)
    {
        const float a = degreesToRadians (22.0f * (float) i);
        const float r0 = i == 0 ? 6.0f : 7.8f;
        g.drawLine (c.x + std::sin (a) * r0, c.y - std::cos (a) * r0, c.x + std::sin (a) * 9.4f, c.y - std::cos (a) * 9.4f, 1.4f);
    }
    Path needle;
    // The needle is a triangle 2.8 px wide at the pivot with its tip 12 px straight up at y 5.5.
    // The 4.8 px pivot disc covers its base.
    needle.addTriangle (c.x - 1.4f, c.y, c.x + 1.4f, c.y, c.x, c.y - 12.0f);
    g.fillPath (needle);
    g.fillEllipse (c.x - 2.4f, c.y - 2.4f, 4.8f, 4.8f);
}

void drawChannelBadge (Graphics& g, int ch, const Fonts& f)
{
    const Rectangle<float> r (0, 0, 80, 40);
    const bool clean = ch == 0;
    // The badge fills the 80x40 logical box: a rounded grey body with a channel-coloured outline,
    // the channel number in the display face, and the mode word under it.
    g.setGradientFill (ColourGradient (Colour (0xff3c3c3c), 0, 0, Colour (0xff222222), 0, 40, false));
    g.fillRoundedRectangle (r.reduced (0.5f), 12.0f);
    g.setColour (clean ? Colour (0xffede6d6).withAlpha (0.7f) : Colour (0xffd368ac));
    g.drawRoundedRectangle (r.reduced (1.25f), 11.0f, 1.5f);
    g.setColour (clean ? Colour (0xffede6d6) : Colour (0xffd368ac));
    g.setFont (f.jost.withHeight (15.0f));
    g.drawText (clean ? "CH 1" : "CH 2", Rectangle<float> (0, 5, 80, 17), Justification::centred, false);
    g.setColour (Colours::white.withAlpha (0.85f));
    g.setFont (f.bold.withHeight (8.5f));
    g.drawText (clean ? "CLEAN" : "CRUNCH", Rectangle<float> (0, 22, 80, 11), Justification::centred, false);
}

void drawAppIcon (Graphics& g, float s, const Fonts& f)
{
    const Rectangle<float> r (0, 0, 512, 512);
    const auto tile = r.reduced (16.0f);
    // The tile is inset 16 px with 96 px corners. The accent outline sits another 10 px in with 86
    // px corners, following the same curve.
    fillTexture (g, tile, brushed (tile, s, Colour (0xff262626), 6.0f, 7), 96.0f);
    g.setGradientFill (ColourGradient (Colours::white.withAlpha (0.10f), 0, tile.getY(), Colours::black.withAlpha (0.25f), 0, tile.getBottom(), false));
    g.fillRoundedRectangle (tile, 96.0f);
    g.setColour (Colour (0xffd368ac));
    g.drawRoundedRectangle (tile.reduced (10.0f), 86.0f, 6.0f);

    const Point<float> c (256, 228);
    // The scale ring (118 to 136 px) encloses the 220 px knob, whose body radius is 0.44 * 220 =
    // 96.8 and shadow about 104.5.
    drawKnobScale (g, c, 118.0f, 136.0f, Colour (0xffd368ac), 11, 7.0f);
    {
        Graphics::ScopedSaveState save (g);
        // Rotates 50 degrees about the knob's own centre (110, 110), then moves that centre onto
        // (256, 228). The saved state undoes the transform before the wordmark.
        g.addTransform (AffineTransform::rotation (degreesToRadians (50.0f), 110.0f, 110.0f).translated (c.x - 110.0f, c.y - 110.0f));
        // Aggregate initialisation fills body, bodyEdge, cap, ring and 48 knurls. The radii,
        // pointer and skirt keep their defaults.
        drawKnob (g, 220.0f, { Colour (0xff1a1a1a), Colour (0xff070707), Colour (0xff3a3a3a), Colour (0xffd368ac), 48 });
    }
    drawWordmark (g, Rectangle<float> (136, 384, 240, 58), f.jost);
}

//==============================================================================
// The image table.

struct Art
{
    // The output file name, which previewPage and contactSheet also use as the key when looking
    // images up.
    String name;
    int width, height;       // pixels
    // Logical width of the drawing. render scales by width / logicalWidth, and the logical height
    // is derived from the same factor.
    float logicalWidth;      // the width of the area the page draws it into
    // Opaque images are rendered as RGB with no alpha channel. The others are ARGB and start fully
    // transparent.
    bool opaque;
    // Called with the Graphics already scaled to logical coordinates; the scale is passed along
    // for the texture helpers.
    std::function<void (Graphics&, float scale)> draw;
};

// Renders an overlay: its page rectangle becomes the image, in the same coordinates as
// the background that holds the off look.
std::function<void (Graphics&, float)> inRect (Rectangle<float> rect, std::function<void (Graphics&)> fn)
{
    // The rectangle and function are captured by value, so the returned drawer can be called after
    // the caller's locals are gone.
    return [rect, fn] (Graphics& g, float)
    {
        // render has already applied the scale, so this translation is in logical units. A page
        // point p ends up at (p - origin) * scale. For eqSwitch at (344, 288) at 2x, page point
        // (400, 336) lands on pixel (112, 96), the middle of the 224x192 image.
        g.addTransform (AffineTransform::translation (-rect.getX(), -rect.getY()));
        fn (g);
    };
}

std::vector<Art> makeTable (const Fonts& f)
{
    // Returns a drawer that copies the size and style. The size must equal the entry's
    // logicalWidth so the knob fills the image.
    const auto knob = [] (float size, KnobStyle k) { return [size, k] (Graphics& g, float) { drawKnob (g, size, k); }; };
    // A reference to the function-local static, safe to capture by reference in the lambdas below.
    const auto& ped = pedals::all();

    // Field order follows KnobStyle: body, bodyEdge, cap, ring, knurls, bodyRadius, capRadius,
    // then pointer, skirt and skirtColour. Only this preset turns the skirt on.
    const KnobStyle supr { Colour (0xff1b1b1b), Colour (0xff0a0a0a), Colour (0xff5c5853), Colour (0xff9a958c), 40, 0.40f, 0.24f, Colours::white, true, Colour (0xffb4aea2) };
    const KnobStyle mars { Colour (0xff161616), Colour (0xff050505), Colour (0xff2a2a2a), Colour (0xffd368ac), 40, 0.44f, 0.28f };
    const KnobStyle snap { Colour (0xff1d1d1f), Colour (0xff060606), Colour (0xff2f3036), Colour (0xffd368ac).withAlpha (0.7f), 36, 0.37f, 0.24f };
    // Zero knurls: this knob has no grooves, only the smooth body and ring.
    const KnobStyle ele { Colour (0xff3a1a1e), Colour (0xff140708), Colour (0xff4a3f36), Colour (0xffb0a080), 0, 0.37f, 0.26f };
    const KnobStyle vader { Colour (0xff101010), Colour (0xff000000), Colour (0xff505056), Colour (0xff6a6a70), 48, 0.37f, 0.22f };
    const KnobStyle dly { Colour (0xff1a1a1a), Colour (0xff060606), Colour (0xff3a3a3a), Colour (0xffd368ac), 32, 0.40f, 0.25f };
    const KnobStyle rev { Colour (0xff191b20), Colour (0xff06070a), Colour (0xff4a4e58), Colour (0xff5a5e66), 32, 0.40f, 0.22f };
    const KnobStyle cho { Colour (0xff221e1a), Colour (0xff0a0806), Colour (0xff3e362c), Colour (0xffe9c46a), 32, 0.40f, 0.25f };

    std::vector<Art> t;
    // Editor: background, tabs, tuner, channel badges, app icon.
    t.push_back ({ "KELTAV_ICON.png", 512, 512, 512, false, [&f] (Graphics& g, float s) { drawAppIcon (g, s, f); } });
    const std::pair<const char*, const char*> tabs[] = { { "AMP", "AMPS" }, { "CAB", "CABS" }, { "PED", "PEDALS" }, { "SFX", "SFX" } };
    for (auto& [id, word] : tabs)
    {
        // AMP and SFX tabs are 64 logical px wide and the others 48, as laid out in previewPage's
        // tab rectangles. Each is rendered at 2x, 32 px tall.
        const float w = (String (id) == "AMP" || String (id) == "SFX") ? 64.0f : 48.0f;
        const String wd (word);
        for (bool on : { false, true })
            t.push_back ({ String ("MIR_ICON_") + id + (on ? "_ON.png" : "_OFF.png"), (int) w * 2, 64, w, false,
                           [&f, w, wd, on] (Graphics& g, float) { drawTabIcon (g, { 0, 0, w, 32 }, wd, on, f); } });
    }
    t.push_back ({ "TUNER_ICON.png", 48, 48, 24, false, [] (Graphics& g, float) { drawTunerIcon (g); } });
    t.push_back ({ "TAV_CH1_Icon.png", 160, 80, 80, false, [&f] (Graphics& g, float) { drawChannelBadge (g, 0, f); } });
    t.push_back ({ "TAV_CH2_Icon.png", 160, 80, 80, false, [&f] (Graphics& g, float) { drawChannelBadge (g, 1, f); } });

    // Cabinet page.
    t.push_back ({ "CAB_BG.png", 1488, 864, 992, true, [&f] (Graphics& g, float s) { drawCabPage (g, s, f); } });
    // inRect renders the lit switch from the same rectangle where drawCabPage painted the off
    // look. 224x192 is that 112x96 rectangle at 2x.
    t.push_back ({ "CAB_EQLED_ON.png", 224, 192, 112, false, inRect (cab::eqSwitch, [&f] (Graphics& g) { cab::drawEq (g, true, f); }) });
    t.push_back ({ "CAB_TOLVELED_ON.png", 224, 192, 112, false, inRect (cab::unmudSwitch, [&f] (Graphics& g) { cab::drawUnmud (g, true, f); }) });
    t.push_back ({ "TAV_CAB_GRID.png", 128, 128, 64, true, [] (Graphics& g, float s) { drawGrilleTile (g, s); } });
    t.push_back ({ "TAV_CAB_SLIDER_BLACK.png", 192, 192, 96, false, [] (Graphics& g, float) { cab::drawThumb (g, Colour (0xff8a8a8a), false); } });
    t.push_back ({ "TAV_CAB_SLIDER_GREEN.png", 192, 192, 96, false, [] (Graphics& g, float) { cab::drawThumb (g, cab::green, true); } });
    t.push_back ({ "TAV_CAB_SLIDER_RED.png", 192, 192, 96, false, [] (Graphics& g, float) { cab::drawThumb (g, cab::red, true); } });

    // Amplifiers.
    t.push_back ({ "TAV_AMP_MARS_BG.png", 1488, 864, 992, true, [&f] (Graphics& g, float s) { drawAmpFace (g, s, 1, f); } });
    t.push_back ({ "TAV_AMP_MARS_KNOB.png", 96, 96, 48, false, knob (48, mars) });
    // Drawn in its own 32x32 box rather than through inRect. The 15 px glow stays inside the 16 px
    // half-size.
    t.push_back ({ "TAV_AMP_MARS_LED.png", 64, 64, 32, false, [] (Graphics& g, float) { drawLamp (g, { 16, 16 }, 7.0f, Colour (0xffd368ac), true, 15.0f); } });
    t.push_back ({ "TAV_AMP_MARS_SWITCH.png", 224, 144, 112, false, inRect (amp::ch2Switch, [] (Graphics& g) { amp::drawPower (g, 1, true); }) });
    t.push_back ({ "TAV_AMP_SUPR_BG.png", 1488, 864, 992, true, [&f] (Graphics& g, float s) { drawAmpFace (g, s, 0, f); } });
    t.push_back ({ "TAV_AMP_SUPR_KNOB.png", 96, 96, 48, false, knob (48, supr) });
    t.push_back ({ "TAV_AMP_SUPR_SWITCH.png", 144, 256, 72, false, inRect (amp::ch1Switch, [] (Graphics& g) { amp::drawPower (g, 0, true); }) });

    // Pedals.
    t.push_back ({ "TAV_ELE_KNOB.png", 160, 160, 80, false, knob (80, ele) });
    // Each pedal overlay is rendered from the pedal's own led or foot rectangle at 2x. The index
    // picks the entry in all().
    t.push_back ({ "TAV_ELE_LED.png", 128, 128, 64, false, inRect (ped[1].led, [&ped] (Graphics& g) { pedals::drawLed (g, ped[1], true); }) });
    t.push_back ({ "TAV_ELE_TOGGLE.png", 96, 96, 48, false, inRect (ped[1].foot, [&ped] (Graphics& g) { pedals::drawFoot (g, ped[1], true); }) });
    t.push_back ({ "TAV_VADER_KNOB.png", 160, 160, 80, false, knob (80, vader) });
    t.push_back ({ "TAV_VADER_LED.png", 160, 160, 80, false, inRect (ped[2].led, [&ped] (Graphics& g) { pedals::drawLed (g, ped[2], true); }) });
    t.push_back ({ "TAV_VADER_SWITCH.png", 96, 96, 48, false, inRect (pedals::typeSwitch, [] (Graphics& g) { pedals::drawType (g, true); }) });
    t.push_back ({ "TAV_VADER_TOGGLE.png", 96, 96, 48, false, inRect (ped[2].foot, [&ped] (Graphics& g) { pedals::drawFoot (g, ped[2], true); }) });
    t.push_back ({ "TAV_PEDALS_BG.png", 1488, 864, 992, true, [&f] (Graphics& g, float s) { drawPedalBoard (g, s, f); } });
    t.push_back ({ "TAV_SNAP_KNOB.png", 160, 160, 80, false, knob (80, snap) });
    t.push_back ({ "TAV_SNAP_LED.png", 128, 128, 64, false, inRect (ped[0].led, [&ped] (Graphics& g) { pedals::drawLed (g, ped[0], true); }) });
    t.push_back ({ "TAV_SNAP_TOGGLE.png", 96, 96, 48, false, inRect (ped[0].foot, [&ped] (Graphics& g) { pedals::drawFoot (g, ped[0], true); }) });

    // Rack.
    t.push_back ({ "MIR_RACK_BG.png", 496, 288, 992, true, [&f] (Graphics& g, float s) { drawRackPage (g, s, f, true); } });
    // This knob is rendered at 1x (64 px for 64 logical); the TAV_RACK_DLY_KNOB entry uses the
    // same style at 2x.
    t.push_back ({ "MIR_RACK_DLY_KNOB.png", 64, 64, 64, false, knob (64, dly) });
    t.push_back ({ "LED_RACK_CHO_SWITCH_ON.png", 128, 128, 64, false, inRect (rack::choOn, [] (Graphics& g) { rack::drawChoOn (g, true); }) });
    t.push_back ({ "TAV_DLY_CHO.png", 64, 128, 32, false, inRect (rack::modMode, [] (Graphics& g) { rack::drawModMode (g, true); }) });
    t.push_back ({ "TAV_DLY_MS.png", 64, 128, 32, false, inRect (rack::stereo, [] (Graphics& g) { rack::drawStereo (g, true); }) });
    t.push_back ({ "TAV_DLY_SYNC.png", 160, 160, 80, false, inRect (rack::sync, [] (Graphics& g) { rack::drawSync (g, true); }) });
    t.push_back ({ "TAV_RACK_BG.png", 1488, 864, 992, true, [&f] (Graphics& g, float s) { drawRackPage (g, s, f); } });
    t.push_back ({ "TAV_RACK_CHO_KNOB.png", 128, 128, 64, false, knob (64, cho) });
    t.push_back ({ "TAV_RACK_CHO_LED_OFF.png", 128, 128, 64, false, inRect (rack::prePost, [] (Graphics& g) { rack::drawPrePost (g, false); }) });
    t.push_back ({ "TAV_RACK_CHO_LED_ON.png", 128, 128, 64, false, inRect (rack::prePost, [] (Graphics& g) { rack::drawPrePost (g, true); }) });
    t.push_back ({ "TAV_RACK_DLY_KNOB.png", 128, 128, 64, false, knob (64, dly) });
    t.push_back ({ "TAV_RACK_DLY_SWITCH_ON.png", 128, 128, 64, false, inRect (rack::dlyOn, [] (Graphics& g) { rack::drawDlyOn (g, true); }) });
    t.push_back ({ "TAV_RACK_REV_KNOB.png", 128, 128, 64, false, knob (64, rev) });
    t.push_back ({ "TAV_RACK_REV_SWITCH_ON.png", 192, 224, 96, false, inRect (rack::revOn, [] (Graphics& g) { rack::drawRevOn (g, true); }) });
    // 1080 px tall at 1.5x gives a 720-row logical image: the 144 px bar plus the 576 px page area
    // used by previewPage.
    t.push_back ({ "MIR_Z0_BG.png", 1488, 1080, 992, true, [&f] (Graphics& g, float s) { drawEditorBackground (g, s, f); } });
    return t;
}

Image render (const Art& a)
{
    // The final true clears the image, so ARGB overlays start transparent and anything not drawn
    // stays see-through.
    Image img (a.opaque ? Image::RGB : Image::ARGB, a.width, a.height, true, SoftwareImageType());
    Graphics g (img);
    // The same factor is used on both axes. A 1488-wide image with logicalWidth 992 gets 1.5, so
    // 864 rows cover 576 logical rows.
    const float scale = (float) a.width / a.logicalWidth;
    g.addTransform (AffineTransform::scale (scale));
    a.draw (g, scale);
    return img;
}

bool writePng (const Image& img, const File& file)
{
    // Creates the folder if needed. An existing file is deleted first, because JUCE's
    // FileOutputStream appends to an existing file rather than replacing it.
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    FileOutputStream out (file);
    if (! out.openedOk())
        return false;
    PNGImageFormat png;
    // The PNG is written through the stream. A false return here or from the open check tells main
    // to stop with an error.
    return png.writeImageToStream (img, out);
}

//==============================================================================
// Previews: each page as the editor would show it, with its overlays lit and its
// knobs at a few angles. Only for looking at; not shipped.

Image previewPage (const std::map<String, Image>& im, int page, int ch)
{
    // 992x720 logical pixels: the editor bar on top and a 576 px page beneath, drawn at 1x.
    Image out (Image::RGB, 992, 720, true, SoftwareImageType());
    Graphics g (out);
    g.setImageResamplingQuality (Graphics::highResamplingQuality);
    g.drawImage (im.at ("MIR_Z0_BG.png"), Rectangle<float> (0, 0, 992, 720));
    // Top bar stand-ins for what the editor draws.
    const Rectangle<float> tabsR[4] = { { 336, 40, 48, 32 }, { 416, 40, 64, 32 }, { 512, 40, 48, 32 }, { 592, 40, 64, 32 } };
    // Tab order across the bar is PED, AMP, CAB, SFX. All use their on image except SFX, index 3,
    // which shows its off look.
    const char* const icons[4] = { "MIR_ICON_PED_", "MIR_ICON_AMP_", "MIR_ICON_CAB_", "MIR_ICON_SFX_" };
    for (int i = 0; i < 4; ++i)
        g.drawImage (im.at (String (icons[i]) + (i == 3 ? "OFF.png" : "ON.png")), tabsR[i]);
    // Maps the page number (0 amps, 1 pedals, 2 cabs, 3 rack) to its tab slot, and a white dot is
    // drawn above that tab. The amps page gets slot 1, the AMP tab.
    const int tabOfPage[4] = { 1, 0, 2, 3 };
    g.setColour (Colours::white);
    g.fillEllipse (tabsR[tabOfPage[page]].getCentreX() - 4, 24, 8, 8);
    g.setColour (Colour (0xff383838));
    g.fillRoundedRectangle (272, 88, 448, 40, 12.0f);
    g.fillRoundedRectangle (736, 88, 40, 40, 12.0f);
    g.fillRoundedRectangle (784, 88, 40, 40, 12.0f);
    g.drawImage (im.at ("TUNER_ICON.png"), Rectangle<float> (744, 96, 24, 24));
    for (auto m : { Rectangle<float> (48, 40, 8, 88), Rectangle<float> (936, 40, 8, 88) })
    {
        g.setColour (Colour (0xff2d2d2d));
        g.fillRoundedRectangle (m, 3.0f);
        g.setColour (Colours::white);
        g.fillRoundedRectangle (m.withTrimmedTop (50), 3.0f);
    }

    // From here on (0, 0) is the top of the page area, so page coordinates from the layout
    // namespaces can be used as they are.
    g.setOrigin (0, 144);
    const auto knob = [&g] (const Image& img, Rectangle<float> r, float proportion)
    {
        Graphics::ScopedSaveState s (g);
        // proportion 0 gives 1.2 pi (-144 degrees) and 1 gives 2.8 pi (+144 degrees), the same
        // travel as drawKnobScale. The saved state undoes the rotation after each knob.
        const float a = MathConstants<float>::pi * (1.2f + 1.6f * proportion);
        g.addTransform (AffineTransform::rotation (a, r.getCentreX(), r.getCentreY()));
        g.drawImage (img, r);
    };
    int n = 0;
    // A repeatable spread of positions: 0, 0.37, 0.74, 0.11, 0.48, … Each preview shows varied
    // angles without any randomness.
    const auto next = [&n] { return (float) ((n++ * 37) % 100) / 100.0f; };
    if (page == 0)
    {
        // std::map::at throws if a name is missing, so every key here must match a file name in
        // makeTable.
        const auto& ch1 = im.at (ch == 0 ? "TAV_AMP_SUPR_BG.png" : "TAV_AMP_MARS_BG.png");
        g.drawImage (ch1, Rectangle<float> (0, 0, 992, 576));
        for (int i = 0; i < 9; ++i)
            knob (im.at (ch == 0 ? "TAV_AMP_SUPR_KNOB.png" : "TAV_AMP_MARS_KNOB.png"),
                  Rectangle<float> (amp::knobX (ch, i) - 24, amp::knobY (ch) - 24, 48, 48), next());
        g.drawImage (im.at (ch == 0 ? "TAV_AMP_SUPR_SWITCH.png" : "TAV_AMP_MARS_SWITCH.png"), ch == 0 ? amp::ch1Switch : amp::ch2Switch);
        g.setColour (Colour (0xff383838));
        g.fillRoundedRectangle (48, 516, 40, 40, 12.0f);
        // The bottom-right badge advertises the other channel: CH2 on the clean page, CH1 on the
        // crunch page.
        g.drawImage (im.at (ch == 0 ? "TAV_CH2_Icon.png" : "TAV_CH1_Icon.png"), Rectangle<float> (864, 516, 80, 40));
    }
    else if (page == 1)
    {
        g.drawImage (im.at ("TAV_PEDALS_BG.png"), Rectangle<float> (0, 0, 992, 576));
        const char* const kn[3] = { "TAV_SNAP_", "TAV_ELE_", "TAV_VADER_" };
        for (size_t p = 0; p < 3; ++p)
        {
            for (const auto& k : pedals::all()[p].knobs)
                knob (im.at (String (kn[p]) + "KNOB.png"), Rectangle<float> (80, 80).withCentre (k.first), next());
            // The second pedal's LED is left off. Its pressed footswitch is drawn below, together
            // with the type switch on the third pedal.
            if (p != 1)
                g.drawImage (im.at (String (kn[p]) + "LED.png"), pedals::all()[p].led);
        }
        g.drawImage (im.at ("TAV_ELE_TOGGLE.png"), pedals::all()[1].foot);
        g.drawImage (im.at ("TAV_VADER_SWITCH.png"), pedals::typeSwitch);
    }
    else if (page == 2)
    {
        g.drawImage (im.at ("CAB_BG.png"), Rectangle<float> (0, 0, 992, 576));
        for (int i = 0; i < 11; ++i)
        {
            const float p = next();
            // p = 0 puts the thumb centre on the bottom row of the range (16 + 216 = 232) and p =
            // 1 on the top (56), matching drawCabPage's scale.
            const auto r = Rectangle<float> (96, 96).withCentre ({ 16 + cab::columns[i], 16 + 216 - 176 * p });
            // The eleventh column, right of the divider, gets the neutral thumb and the rest the
            // green one.
            g.drawImage (im.at (i == 10 ? "TAV_CAB_SLIDER_BLACK.png" : "TAV_CAB_SLIDER_GREEN.png"), r);
            g.setColour (Colour (0xff161616));
            g.setFont (14.0f);
            g.drawText ("label", Rectangle<float> (16 + cab::columns[i] - 56, 16 + 226, 112, 16), Justification::centred);
        }
        g.drawImage (im.at ("CAB_EQLED_ON.png"), cab::eqSwitch);
        g.setColour (Colour (0xff383838));
        for (auto r : { Rectangle<float> (48, 392, 384, 40), Rectangle<float> (448, 392, 96, 40), Rectangle<float> (560, 392, 384, 40),
                        Rectangle<float> (184, 456, 40, 40), Rectangle<float> (240, 456, 40, 40), Rectangle<float> (696, 456, 40, 40), Rectangle<float> (752, 456, 40, 40) })
            g.fillRoundedRectangle (r, 12.0f);
        g.setColour (Colours::white);
        for (auto r : { Rectangle<float> (88, 512, 96, 16), Rectangle<float> (280, 512, 96, 16), Rectangle<float> (600, 512, 96, 16),
                        Rectangle<float> (792, 512, 96, 16), Rectangle<float> (400, 486, 192, 24), Rectangle<float> (400, 534, 192, 24) })
            g.drawText ("TEXT", r, Justification::centred);
        for (auto c : { Point<float> (136, 480), Point<float> (328, 480), Point<float> (648, 480), Point<float> (840, 480) })
        {
            g.setColour (Colour (0xff2d2d2d));
            g.fillEllipse (c.x - 26, c.y - 26, 52, 52);
        }
        for (float y : { 475.0f, 523.0f })
        {
            g.setColour (Colour (0xff555555));
            g.fillRoundedRectangle (400, y - 2, 192, 4, 2.0f);
            g.setColour (Colours::white);
            g.fillEllipse (488, y - 8, 16, 16);
        }
    }
    else
    {
        g.drawImage (im.at ("TAV_RACK_BG.png"), Rectangle<float> (0, 0, 992, 576));
        // These repeat drawRackPage's knob positions per unit. -1 marks an unused slot, which the
        // loop skips.
        const float xs[3][6] = { { 400, 480, 608, 736, 816, -1 }, { 280, 376, 472, 568, 664, 760 }, { 360, 488, 616, -1, -1, -1 } };
        const float ys[3] = { 96, 256, 416 };
        const char* const kn[3] = { "TAV_RACK_DLY_KNOB.png", "TAV_RACK_REV_KNOB.png", "TAV_RACK_CHO_KNOB.png" };
        for (int u = 0; u < 3; ++u)
            for (float x : xs[u])
                if (x >= 0)
                    knob (im.at (kn[u]), Rectangle<float> (x, ys[u], 64, 64), next());
        g.drawImage (im.at ("TAV_RACK_DLY_SWITCH_ON.png"), rack::dlyOn);
        g.drawImage (im.at ("TAV_DLY_CHO.png"), rack::modMode);
        g.drawImage (im.at ("TAV_DLY_MS.png"), rack::stereo);
        g.drawImage (im.at ("TAV_RACK_REV_SWITCH_ON.png"), rack::revOn);
        g.drawImage (im.at ("TAV_RACK_CHO_LED_ON.png"), rack::prePost);
        g.drawImage (im.at ("LED_RACK_CHO_SWITCH_ON.png"), rack::choOn);
    }
    return out;
}

//==============================================================================
// Contact sheet: every image on neutral grey and on a checkerboard, with its name and
// size, then the four typefaces.

Image contactSheet (const std::vector<Art>& table, const std::map<String, Image>& im, const Fonts& f)
{
    // Six 330x214 cells per row. Each cell has two 156 px boxes side by side plus two caption
    // lines below.
    const int cols = 6, cellW = 330, cellH = 214, margin = 24;
    // Rounds up, so a part row still gets space. For example, 52 entries give 9 rows.
    const int rows = ((int) table.size() + cols - 1) / cols;
    const int width = margin * 2 + cols * cellW;
    const int fontsH = 250;
    // A 90 px title band, the rows, 250 px for the typeface samples and a bottom margin. With 9
    // rows that is 90 + 1926 + 250 + 24 = 2290 px.
    const int height = 90 + rows * cellH + fontsH + margin;

    Image sheet (Image::RGB, width, height, true, SoftwareImageType());
    Graphics g (sheet);
    g.fillAll (Colour (0xff161616));
    g.setColour (Colours::white);
    g.setFont (f.jost.withHeight (34.0f));
    g.drawText ("kelTAV artwork", margin, 18, 600, 40, Justification::centredLeft);
    g.setFont (f.medium.withHeight (15.0f));
    g.setColour (Colour (0xffb6b7b7));
    g.drawText (String ((int) table.size()) + " embedded images, each on neutral grey and on a checkerboard; pixel size, then the logical size it is drawn at",
                margin, 56, width - 2 * margin, 22, Justification::centredLeft);

    g.setImageResamplingQuality (Graphics::highResamplingQuality);
    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto& a = table[i];
        const auto& img = im.at (a.name);
        const int cx = margin + (int) (i % cols) * cellW, cy = 90 + (int) (i / cols) * cellH;
        const Rectangle<int> boxes[2] = { { cx, cy, 156, 156 }, { cx + 162, cy, 156, 156 } };

        g.setColour (Colour (0xff808080));
        g.fillRect (boxes[0]);
        for (int y = 0; y < 156; y += 12)
            for (int x = 0; x < 156; x += 12)
            {
                // 12 px squares alternate white and light grey by the parity of (x + y) / 12,
                // which shows transparent areas clearly.
                g.setColour (((x + y) / 12) % 2 == 0 ? Colour (0xffffffff) : Colour (0xffc8c8c8));
                g.fillRect (boxes[1].getX() + x, boxes[1].getY() + y, 12, 12);
            }
        for (const auto& b : boxes)
        {
            const auto area = b.toFloat().reduced (6.0f);
            // The image is scaled to fit the 144 px area inside each box, keeping its aspect
            // ratio, and centred. A 1488x864 background shrinks to 144x83.6.
            const float sc = jmin (area.getWidth() / (float) img.getWidth(), area.getHeight() / (float) img.getHeight());
            const auto dst = Rectangle<float> ((float) img.getWidth() * sc, (float) img.getHeight() * sc).withCentre (area.getCentre());
            g.drawImage (img, dst);
        }
        g.setColour (Colours::white);
        g.setFont (f.bold.withHeight (13.0f));
        g.drawText (a.name, cx, cy + 160, cellW - 12, 18, Justification::centredLeft);
        g.setColour (Colour (0xff9a9a9a));
        g.setFont (f.medium.withHeight (12.0f));
        // The logical height follows from the same scale render uses. 1488x864 drawn at 992 wide
        // gives 576.
        const float logicalH = a.logicalWidth * (float) a.height / (float) a.width;
        g.drawText (String (a.width) + " x " + String (a.height) + " px   for " + String (a.logicalWidth, 0) + " x " + String (logicalH, 0),
                    cx, cy + 177, cellW - 12, 16, Justification::centredLeft);
    }

    // The typeface section starts right after the last row: a 1 px divider, then one 54 px line
    // per face.
    int y = 90 + rows * cellH + 10;
    g.setColour (Colour (0xff383838));
    g.fillRect (margin, y, width - 2 * margin, 1);
    y += 16;
    const std::pair<const char*, Font> faces[4] = { { "Jost Black", f.jost }, { "Montserrat Bold", f.bold },
                                                    { "Montserrat Medium", f.medium }, { "Montserrat Light", f.light } };
    for (auto& [name, font] : faces)
    {
        g.setColour (Colour (0xff9a9a9a));
        g.setFont (f.medium.withHeight (13.0f));
        g.drawText (name, margin, y, 220, 48, Justification::centredLeft);
        g.setColour (Colours::white);
        g.setFont (font.withHeight (30.0f));
        g.drawText ("kelTAV  CLEAN CRUNCH RIZUVUD DURUDEZI VADER  0123456789  -3.5dB 75% / 25%", margin + 230, y, width - 2 * margin - 230, 48,
                    Justification::centredLeft);
        y += 54;
    }
    return sheet;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: keltav-make-images <image folder> [--sheet FILE.png] [--previews FOLDER]\n");
        return 2;
    }
    // The output folder is resolved against the working directory. The option values below are
    // handled the same way.
    const File outDir = File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    File sheetFile, previewDir;
    // Options are read in name-value pairs. An unknown name stops the tool with exit code 2, the
    // same as the usage error.
    for (int i = 2; i + 1 < argc; i += 2)
    {
        const String opt (argv[i]);
        if (opt == "--sheet")
            sheetFile = File::getCurrentWorkingDirectory().getChildFile (argv[i + 1]);
        else if (opt == "--previews")
            previewDir = File::getCurrentWorkingDirectory().getChildFile (argv[i + 1]);
        else
        {
            std::fprintf (stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }

    // The embedded fonts are loaded once and outlive the table, whose drawers keep references to
    // them.
    const Fonts fonts = Fonts::fromEmbedded();
    const auto table = makeTable (fonts);
    std::map<String, Image> images;
    int64 total = 0;
    for (const auto& a : table)
    {
        // Each image is rendered, written, and kept in the map. The first write failure ends the
        // run with exit code 1 and skips the remaining images.
        auto img = render (a);
        const auto file = outDir.getChildFile (a.name);
        if (! writePng (img, file))
        {
            std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
        total += file.getSize();
        std::printf ("%-28s %5d x %-5d %8lld bytes\n", a.name.toRawUTF8(), a.width, a.height, (long long) file.getSize());
        // The map keeps every rendered image under its file name for the contact sheet and
        // previews, so they are not rendered again.
        images[a.name] = img;
    }
    std::printf ("%d images, %.2f MB\n", (int) table.size(), (double) total / (1024.0 * 1024.0));

    // A default File means the option was not given, so that output is skipped.
    if (sheetFile != File())
        if (! writePng (contactSheet (table, images, fonts), sheetFile))
            return 1;
    if (previewDir != File())
    {
        const char* const names[5] = { "amps-clean", "amps-crunch", "pedals", "cabs", "rack" };
        // Each pair is the previewPage arguments: page number and channel. Only the amps page uses
        // the channel, giving clean and crunch views.
        const int pages[5][2] = { { 0, 0 }, { 0, 1 }, { 1, 0 }, { 2, 0 }, { 3, 0 } };
        for (int i = 0; i < 5; ++i)
            if (! writePng (previewPage (images, pages[i][0], pages[i][1]), previewDir.getChildFile (String (names[i]) + ".png")))
                return 1;
    }
    return 0;
}
