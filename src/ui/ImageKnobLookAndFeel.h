#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace keltav
{
// A knob drawn as one image rotated about its centre to the slider's position, for the
// pages whose knobs are pictures (amplifier, pedals, sfx). The pages place the image in two
// ways, kept as they were drawn first. Message thread only; keeps no state but the image.
class ImageKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    enum class Placement
    {
        // The largest square centred in the slider, its top-left corner cut to a whole pixel;
        // the rotation turns about the slider's exact centre (the amplifier's knobs).
        wholePixelSquare,
        // Stretched over the slider's bounds, turning about their centre (pedals, sfx).
        sliderBounds
    };

    ImageKnobLookAndFeel (juce::Image knobImage, Placement placement);

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

private:
    juce::Image image;
    Placement placement;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageKnobLookAndFeel)
};
} // namespace keltav
