#pragma once

#include <juce_graphics/juce_graphics.h>
#include <cstddef>

// Cards: a rounded rectangle with two soft shadows, a vertical gradient, a gloss band at the
// top, a shade band at the bottom and a thin outline. Each distinct shadow image is blurred
// once and kept for the life of the process (the interface has a small fixed set of card
// sizes). Message thread only.

namespace keltav
{
struct CardStyle
{
    juce::Colour shadow1Colour { juce::Colours::transparentBlack };
    int shadow1Radius = 52;
    float shadow1Spread = 8.0f;
    float shadow1OffsetY = 16.0f;

    juce::Colour shadow2Colour { juce::Colours::transparentBlack };
    int shadow2Radius = 28;
    float shadow2Spread = 2.0f;
    float shadow2OffsetY = 3.0f;

    juce::Colour gradientTop { juce::Colours::transparentBlack };
    juce::Colour gradientBottom { juce::Colours::transparentBlack };
    juce::Colour outlineColour { juce::Colours::transparentBlack };
    juce::Colour glossColour { juce::Colours::transparentBlack };
    juce::Colour shadeColour { juce::Colours::transparentBlack };

    float cornerRadius = 18.0f;
    float outlineWidth = 1.0f;
};

CardStyle defaultCardStyle();

void drawCard (juce::Graphics& g, juce::Rectangle<float> bounds, const CardStyle& style);

// The card over an opaque backing in its own gradient's tones: what lies behind the card's
// translucent fill (a page's knobs and text) no longer shows through it.
void drawOpaqueCard (juce::Graphics& g, juce::Rectangle<float> bounds, const CardStyle& style);

// Draws a cached, blurred rounded rectangle in black with the colour's alpha.
void drawShadow (juce::Graphics& g, juce::Rectangle<float> bounds, float cornerRadius, juce::Colour colour,
                 int blurRadius, float spread, float offsetY);

const juce::Image& getCachedShadow (int width, int height, float cornerRadius, juce::Colour colour, int blurRadius);
juce::Image renderShadowImage (int width, int height, float cornerRadius, juce::Colour colour, int blurRadius);

// StackBlur in place on single-channel, RGB or ARGB images (all channels, alpha included).
void stackBlur (juce::Image& image, int radius);

namespace card
{
    // Where drawShadow puts the shadow image for these bounds (image size included).
    juce::Rectangle<int> shadowImageArea (juce::Rectangle<float> bounds, int blurRadius, float spread, float offsetY);

    // The gloss and shade bands of a card with these bounds.
    juce::Rectangle<float> glossBand (juce::Rectangle<float> bounds);
    juce::Rectangle<float> shadeBand (juce::Rectangle<float> bounds);

    // StackBlur's multiplier and shift for a radius (clamped to 0 .. 254).
    int blurMultiplier (int radius);
    int blurShift (int radius);

    size_t shadowCacheSize();
}
} // namespace keltav
