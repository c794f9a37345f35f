#pragma once

#include "presets/PresetController.h"

namespace kelDSP::presets
{
    // Placeholder for the preset bar: the controller owns one and tells it what to show.
    // The bar's buttons, flash overlay and drawing are built on top of this.
    class Controller::Bar : public juce::Component
    {
    public:
        void showName (const juce::String& text, const juce::String& tooltip)
        {
            shownText = text;
            shownTooltip = tooltip;
            repaint();
        }

        const juce::String& getShownText() const noexcept { return shownText; }
        const juce::String& getShownTooltip() const noexcept { return shownTooltip; }

    private:
        juce::String shownText, shownTooltip;
    };
}
