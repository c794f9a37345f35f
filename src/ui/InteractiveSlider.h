#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <functional>

namespace keltav
{
// The knob and slider of the top bar and every page. Shift drags finely; an Alt-click
// without a drag, or a double-click, runs onAltOrDoubleClick and then re-sends the value so
// that listeners (value popups, section switch-ons) react even when it did not change.
// Style, range, rotary angles and look-and-feel are the owner's. Message thread only.
class InteractiveSlider : public juce::Slider
{
public:
    InteractiveSlider() = default;

    // Notifies the listeners synchronously of the current, unchanged value.
    void resendValue();

    std::function<void()> onAltOrDoubleClick;

    // Pixels of mouse travel for the full range: without Shift, with Shift.
    std::array<int, 2> dragExtents { 500, 4000 };

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

private:
    void applyDragExtent (const juce::ModifierKeys& mods);
    void runGesture();

    bool altAtMouseDown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InteractiveSlider)
};

// The reverb high-pass knob: the lower half of its travel covers 20 to 500 Hz linearly, the
// upper half 500 Hz to the top of the range through the slider's own range and skew. The
// range must start at 20 Hz.
class ReverbHpfSlider : public InteractiveSlider
{
public:
    ReverbHpfSlider() = default;

    double proportionOfLengthToValue (double proportion) override;
    double valueToProportionOfLength (double value) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReverbHpfSlider)
};
} // namespace keltav
