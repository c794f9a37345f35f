#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's shared control colours. Each is built on first use, so a copy that another
// source file keeps in a static of its own can never read it before it exists.
namespace Palette
{
    // Resting fill of buttons and combo boxes.
    inline const juce::Colour& controlFill()
    {
        static const auto colour = juce::Colour::fromString ("#FF383838");
        return colour;
    }

    // Fill of the same controls when fully hovered.
    inline const juce::Colour& controlHover()
    {
        static const auto colour = juce::Colour::fromString ("#FF4C4C4C");
        return colour;
    }

    // Track of horizontal sliders.
    inline const juce::Colour& sliderTrack()
    {
        static const auto colour = juce::Colour::fromString ("#FF2D2D2D");
        return colour;
    }
}
