#include "ui/InteractiveSlider.h"

namespace keltav
{
void InteractiveSlider::applyDragExtent (const juce::ModifierKeys& mods)
{
    setMouseDragSensitivity (juce::jmax (1, dragExtents[mods.isShiftDown() ? 1 : 0]));
}

void InteractiveSlider::mouseDown (const juce::MouseEvent& e)
{
    altAtMouseDown = e.mods.isAltDown();
    applyDragExtent (e.mods);
    juce::Slider::mouseDown (e);
}

void InteractiveSlider::mouseDrag (const juce::MouseEvent& e)
{
    // Shift pressed or released mid-drag changes the scale at once.
    applyDragExtent (e.mods);

    if (isEnabled())
        juce::Slider::mouseDrag (e);
}

void InteractiveSlider::mouseUp (const juce::MouseEvent& e)
{
    juce::Slider::mouseUp (e);

    const bool altClick = ! e.mouseWasDraggedSinceMouseDown() && (e.mods.isAltDown() || altAtMouseDown);
    altAtMouseDown = false;

    if (altClick)
        runGesture();
}

void InteractiveSlider::runGesture()
{
    // The owner's callback may rebuild the page and delete this slider.
    const juce::Component::SafePointer<InteractiveSlider> self (this);

    if (onAltOrDoubleClick)
        onAltOrDoubleClick();

    if (self != nullptr)
        resendValue();
}

void InteractiveSlider::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (isEnabled())
        juce::Slider::mouseDoubleClick (e);

    // Runs for a disabled slider too: the owner decides what the gesture means.
    runGesture();
}

void InteractiveSlider::resendValue()
{
    const double v = getValue();
    const double lo = getMinimum();
    const double hi = getMaximum();
    const double interval = getInterval();

    double step = interval > 0.0 ? interval * 0.5 : (hi - lo) * 1.0e-6;
    if (! (step > 0.0))
        step = 1.0e-6;

    double nudge = v;
    if (v + step <= hi)
        nudge = v + step;
    else if (v - step >= lo)
        nudge = v - step;

    // Moving away silently first makes the final set a real change, so JUCE notifies.
    if (nudge != v)
    {
        setValue (nudge, juce::dontSendNotification);

        // A stepped range snaps half a step down back onto v: go a whole step down instead.
        if (getValue() == v && nudge < v && v - 2.0 * step >= lo)
            setValue (v - 2.0 * step, juce::dontSendNotification);
    }

    setValue (v, juce::sendNotificationSync);
}

//==============================================================================
namespace
{
    constexpr double hpfLowest = 20.0;
    constexpr double hpfMiddle = 500.0;
}

double ReverbHpfSlider::proportionOfLengthToValue (double proportion)
{
    if (proportion < 0.0)
        return hpfLowest;

    const double p = juce::jmin (1.0, proportion);
    const double b = juce::Slider::valueToProportionOfLength (hpfMiddle);

    // A range that ends at or below 500 Hz has no upper half: stay linear.
    if (p <= 0.5 || b >= 1.0)
        return juce::jmin (hpfLowest + 960.0 * p, juce::jmax (hpfLowest, getMaximum()));

    const double q = juce::jlimit (0.0, 1.0, b + (p - 0.5) * 2.0 * (1.0 - b));
    return juce::Slider::proportionOfLengthToValue (q);
}

double ReverbHpfSlider::valueToProportionOfLength (double value)
{
    const double v = juce::jlimit (getMinimum(), getMaximum(), value);

    if (v <= hpfMiddle)
        return juce::jlimit (0.0, 1.0, (v - hpfLowest) / (hpfMiddle - hpfLowest) * 0.5);

    const double b = juce::Slider::valueToProportionOfLength (hpfMiddle);
    if (b >= 1.0)
        return 1.0;

    return 0.5 + 0.5 * (juce::Slider::valueToProportionOfLength (v) - b) / (1.0 - b);
}
} // namespace keltav
