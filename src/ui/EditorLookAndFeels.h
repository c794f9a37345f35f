#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The small look-and-feels the editor and its pages draw knobs and buttons with. None keeps
// state: hover and click effects come from the animation registries, fonts from the font
// makers. Owners detach a look-and-feel from every component (setLookAndFeel (nullptr))
// before destroying it.
//
// Component properties read here: "roundTL", "roundTR", "roundBL", "roundBR" (bool, default
// true), "suppressToggleOverlay" (bool, default false), "forceWhiteOffText" (bool, default
// false).

namespace keltav
{
// Ring knob of the top bar and the cabinet page. The editor owns one and calls it
// KelTavAmpAudioProcessorEditor::MasterKnobLookAndFeel.
class MasterKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    MasterKnobLookAndFeel() = default;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    // Where the parts of a knob drawn into (x, y, width, height) go.
    struct Geometry
    {
        float centreX, centreY;
        float radius;        // R: half the inner square
        float gap;           // between the arc and the body
        float arcRadius;
        float strokeWidth;
        float bodyRadius;
        float dotSize;       // pointer diameter
        float dotDistance;   // pointer centre from the knob centre
    };

    static Geometry geometry (int x, int y, int width, int height);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MasterKnobLookAndFeel)
};

// Fonts of the preset bar. The editor owns one and calls it
// KelTavAmpAudioProcessorEditor::PresetBarLNF.
class PresetBarLNF : public juce::LookAndFeel_V4
{
public:
    PresetBarLNF() = default;

    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    juce::Font getPopupMenuFont() override;
    juce::Font getLabelFont (juce::Label&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBarLNF)
};

// A grey rounded text button, in one of two kinds:
//  - filled: the TUNER and M/S buttons and the amplifier page's advanced button, always
//    filled, with per-corner rounding, a sheen while toggled on and a white 21 pt text;
//  - filledWhileHovered: the cabinet page's RANDO button, a background only while hovered
//    or pressed, its text in the button's own colours at 18 pt.
class GreyButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    enum class Kind { filled, filledWhileHovered };

    explicit GreyButtonLookAndFeel (Kind k) : kind (k) {}

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;

private:
    const Kind kind;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GreyButtonLookAndFeel)
};

// The filled kind, by the name of the buttons it draws.
class PresetSelectorButtonLookAndFeel : public GreyButtonLookAndFeel
{
public:
    PresetSelectorButtonLookAndFeel() : GreyButtonLookAndFeel (Kind::filled) {}
};

// The filledWhileHovered kind, by the name of the button it draws.
class RandoButtonLookAndFeel : public GreyButtonLookAndFeel
{
public:
    RandoButtonLookAndFeel() : GreyButtonLookAndFeel (Kind::filledWhileHovered) {}
};

// Invisible hot-spot buttons and sliders whose owner paints them itself.
class NoDrawLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // JUCE outlines a bar slider without a text box in the text-box outline colour: cleared
    // here so that such sliders draw nothing either.
    NoDrawLookAndFeel() { setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack); }

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override {}
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool, bool) override {}
    void drawLinearSlider (juce::Graphics&, int, int, int, int, float, float, float,
                           juce::Slider::SliderStyle, juce::Slider&) override {}

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoDrawLookAndFeel)
};

// Text-only toggles of the amplifier page's advanced card.
class AdvancedAmpToggleButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    AdvancedAmpToggleButtonLookAndFeel() = default;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override {}
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AdvancedAmpToggleButtonLookAndFeel)
};

// The process-wide instances, created on first use (never during static initialisation,
// when JUCE's colours may not exist yet) and destroyed at process exit: components that use
// them are destroyed or detached before that.
RandoButtonLookAndFeel& getRandoButtonLookAndFeel();
PresetSelectorButtonLookAndFeel& getPresetSelectorButtonLookAndFeel();
NoDrawLookAndFeel& getNoDrawLookAndFeel();
AdvancedAmpToggleButtonLookAndFeel& getAdvancedAmpToggleButtonLookAndFeel();
} // namespace keltav
