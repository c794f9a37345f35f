#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// In the preset module's namespace: the preset controller owns the editor's instance.
namespace kelDSP::presets
{
    // The base look-and-feel of the editor, the preset module and the standalone window:
    // colours of popup menus, text editors, scroll bars and text buttons, and the mapping
    // of fonts to the embedded typefaces, and tooltips. Owners detach it from their components before
    // destroying it. Never install it as the process-wide default.
    class KelGlobalLNF : public juce::LookAndFeel_V4
    {
    public:
        KelGlobalLNF();

        juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;
        juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
        juce::Font getPopupMenuFont() override;
        juce::Font getLabelFont (juce::Label&) override;

        // Tooltips in the embedded face on a dark card, sized to their text.
        juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                               juce::Rectangle<int> parentArea) override;
        void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;
        static juce::Font tooltipFont();

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelGlobalLNF)
    };
} // namespace kelDSP::presets
