// InteractiveSlider gestures and value re-send, and the reverb high-pass slider's two-part travel.

#include "ui/InteractiveSlider.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>
#include <vector>

using namespace keltav;

using namespace keltav::uitest;

namespace
{
    // Keeps every value a listener notification carried, in arrival order, so a test can count
    // notifications and check what each one reported.
    struct ValueRecorder : juce::Slider::Listener
    {
        std::vector<double> values;
        void sliderValueChanged (juce::Slider* s) override { values.push_back (s->getValue()); }
    };

    // Each test starts from a rotary slider with no text box, ranging 0 to 1 and holding 0.5. The
    // recorder is listening, and every onAltOrDoubleClick call is counted in gestures.
    struct SliderFixture : ::testing::Test
    {
        SliderFixture()
        {
            slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
            slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
            slider.setRange (0.0, 1.0);
            // Set without notifying so the recorder starts empty; 0.5 is the value the drag tests
            // measure from.
            slider.setValue (0.5, juce::dontSendNotification);
            // The press point centre, declared below, is the middle of these 88 x 88 bounds.
            slider.setBounds (0, 0, 88, 88);
            slider.addListener (&recorder);
            slider.onAltOrDoubleClick = [this] { ++gestures; };
        }

        // The recorder is declared after the slider, so it is destroyed first. Removing it here,
        // before either member goes, leaves the slider with no listener pointer to a destroyed
        // object.
        ~SliderFixture() override { slider.removeListener (&recorder); }

        void press (juce::Point<float> at, int mods)        { slider.mouseDown (mouseEvent (slider, at, leftButton (mods), 1, false, at)); }
        void dragTo (juce::Point<float> at, int mods)       { slider.mouseDrag (mouseEvent (slider, at, leftButton (mods), 1, true, centre)); }
        // Unlike press and dragTo, the up event carries only mods with no button flag. dragged
        // says whether the gesture counts as a drag.
        void release (juce::Point<float> at, int mods, bool dragged)
        {
            slider.mouseUp (mouseEvent (slider, at, juce::ModifierKeys (mods), 1, dragged, centre));
        }

        const juce::Point<float> centre { 44.0f, 44.0f };
        InteractiveSlider slider;
        ValueRecorder recorder;
        // Counts onAltOrDoubleClick calls; tests reset it by hand between cases.
        int gestures = 0;
    };
}

TEST_F (SliderFixture, ResendValueNotifiesOnceWithTheUnchangedValue)
{
    // notifications is 1 for every range with width and 0 for the zero-width one, where
    // resendValue is expected to stay silent.
    struct Case { const char* name; double lo, hi, interval, value; size_t notifications; };
    const Case cases[] = {
        { "no interval, mid range",   0.0, 1.0,  0.0, 0.5,  1 },
        { "top of range nudges down", 0.0, 1.0,  0.0, 1.0,  1 },
        { "bottom of range",          0.0, 1.0,  0.0, 0.0,  1 },
        { "stepped range",            0.0, 10.0, 1.0, 10.0, 1 },
        { "zero-width range",         3.0, 3.0,  0.0, 3.0,  0 },
    };

    for (const auto& c : cases)
    {
        slider.setRange (c.lo, c.hi, c.interval);
        slider.setValue (c.value, juce::dontSendNotification);
        // Cleared after setValue so only what resendValue sends is counted.
        recorder.values.clear();

        slider.resendValue();

        ASSERT_EQ (recorder.values.size(), c.notifications) << c.name;
        for (auto v : recorder.values)
            EXPECT_DOUBLE_EQ (v, c.value) << c.name;
        // The value after the resend must equal the one before it, also at the top of the range.
        // So whatever produces a notification for an unchanged value leaves no trace.
        EXPECT_DOUBLE_EQ (slider.getValue(), c.value) << c.name;
    }
}

TEST_F (SliderFixture, ShiftSwitchesToFineDragAtOnce)
{
    press (centre, 0);
    // Sensitivity 500 means 500 pixels cover the whole 0 to 1 range.
    EXPECT_EQ (slider.getMouseDragSensitivity(), 500);

    dragTo (centre - juce::Point<float> (0.0f, 50.0f), 0);
    // 50 pixels up at 500 pixels per range gives 0.5 + 50 / 500 = 0.6.
    EXPECT_NEAR (slider.getValue(), 0.6, 1e-9);

    // Shift pressed mid-drag: the next drag event already uses the fine scale.
    dragTo (centre - juce::Point<float> (0.0f, 50.0f), juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (slider.getMouseDragSensitivity(), 4000);
    // The pointer has not moved, yet the value drops from 0.6 to 0.5125. The expected value is the
    // same 50 pixel offset from the press at 0.5, read at 4000 pixels per range.
    EXPECT_NEAR (slider.getValue(), 0.5 + 50.0 / 4000.0, 1e-9);

    dragTo (centre - juce::Point<float> (0.0f, 50.0f), 0);
    // Letting go of Shift mid-drag returns to the coarse scale on the next event.
    EXPECT_EQ (slider.getMouseDragSensitivity(), 500);
    release (centre, 0, true);

    // A press with Shift starts fine.
    press (centre, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (slider.getMouseDragSensitivity(), 4000);
    release (centre, 0, false);
}

TEST_F (SliderFixture, AltClickWithoutDragRunsTheGestureAndResends)
{
    struct Case { const char* name; int altAtDown, altAtUp; bool dragged; int gestures; size_t resends; };
    const Case cases[] = {
        { "Alt held throughout",        juce::ModifierKeys::altModifier, juce::ModifierKeys::altModifier, false, 1, 1 },
        { "Alt released before up",     juce::ModifierKeys::altModifier, 0,                               false, 1, 1 },
        { "Alt pressed before up",      0,                               juce::ModifierKeys::altModifier, false, 1, 1 },
        { "Alt-click with a drag",      juce::ModifierKeys::altModifier, juce::ModifierKeys::altModifier, true,  0, 0 },
        { "plain click",                0,                               0,                               false, 0, 0 },
    };

    for (const auto& c : cases)
    {
        // Each case resets the value and the gesture count, since an earlier case may have changed
        // both.
        slider.setValue (0.5, juce::dontSendNotification);
        gestures = 0;
        press (centre, c.altAtDown);
        // Cleared after the press so only notifications sent by the release are counted; the
        // expected 1 is the resend after the gesture.
        recorder.values.clear();
        release (centre, c.altAtUp, c.dragged);

        EXPECT_EQ (gestures, c.gestures) << c.name;
        EXPECT_EQ (recorder.values.size(), c.resends) << c.name;
    }
}

TEST_F (SliderFixture, AltClickWithAReturnValueResetsOnPressAndResendsOnRelease)
{
    slider.setDoubleClickReturnValue (true, 0.25);   // JUCE's single-click modifier is Alt
    slider.setValue (0.75, juce::dontSendNotification);

    // The jump to the return value happens on the press, before any gesture is reported. The
    // gesture waits for the release, which sends 0.25 once.
    press (centre, juce::ModifierKeys::altModifier);
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.25);
    EXPECT_EQ (gestures, 0);

    recorder.values.clear();
    release (centre, juce::ModifierKeys::altModifier, false);
    EXPECT_EQ (gestures, 1);
    EXPECT_EQ (recorder.values, std::vector<double> { 0.25 });
}

TEST_F (SliderFixture, DoubleClickReturnsRunsTheGestureAndResendsEvenWhenDisabled)
{
    slider.setDoubleClickReturnValue (true, 0.25);
    slider.setValue (0.75, juce::dontSendNotification);

    // A double-click, click count 2, sets the return value 0.25 and reports the gesture; the
    // resent 0.25 is the recorder's last entry.
    slider.mouseDoubleClick (mouseEvent (slider, centre, leftButton(), 2, false, centre));
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.25);
    EXPECT_EQ (gestures, 1);
    EXPECT_EQ (recorder.values.back(), 0.25);

    // Disabled: the value stays, but the owner still hears the gesture.
    slider.setEnabled (false);
    slider.setValue (0.75, juce::dontSendNotification);
    recorder.values.clear();
    slider.mouseDoubleClick (mouseEvent (slider, centre, leftButton(), 2, false, centre));
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.75);
    EXPECT_EQ (gestures, 2);
    // Exactly one notification, carrying the kept 0.75: the resend still reaches listeners while
    // the value itself is left alone.
    EXPECT_EQ (recorder.values, std::vector<double> { 0.75 });
}

TEST_F (SliderFixture, DisabledSliderIgnoresDrags)
{
    press (centre, 0);
    // Disabled between press and drag: the following drag must leave 0.5, so the enabled state
    // matters on each drag event, not only on the press.
    slider.setEnabled (false);
    dragTo (centre - juce::Point<float> (0.0f, 100.0f), 0);
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.5);
}

TEST (InteractiveSliderLifetime, GestureCallbackMayDeleteTheSlider)
{
    for (bool viaAltClick : { false, true })
    {
        auto slider = std::make_unique<InteractiveSlider>();
        slider->setRange (0.0, 1.0);
        slider->setBounds (0, 0, 40, 40);
        // The lambda holds the unique_ptr by reference, so reset destroys the slider from inside
        // its own mouseUp or mouseDoubleClick. The case only passes if the handler uses nothing of
        // the slider once the callback has run.
        slider->onAltOrDoubleClick = [&slider] { slider.reset(); };

        // Events go through raw because slider is null once the callback runs.
        auto* raw = slider.get();
        const juce::Point<float> centre (20.0f, 20.0f);
        if (viaAltClick)
        {
            raw->mouseDown (mouseEvent (*raw, centre, leftButton (juce::ModifierKeys::altModifier), 1, false, centre));
            raw->mouseUp (mouseEvent (*raw, centre, juce::ModifierKeys::altModifier, 1, false, centre));
        }
        else
        {
            raw->mouseDoubleClick (mouseEvent (*raw, centre, leftButton(), 2, false, centre));
        }
        // Shows the callback ran on both paths, the Alt-click release and the double-click.
        EXPECT_EQ (slider, nullptr) << viaAltClick;
    }
}

//==============================================================================
TEST (ReverbHpfSlider, TravelIsLinearBelow500HzAndFollowsTheRangeAbove)
{
    ReverbHpfSlider hpf;
    // 500 Hz sits in the middle of the base travel: the upper half coincides with the base mapping.
    hpf.setRange (20.0, 20000.0);
    hpf.setSkewFactorFromMidPoint (500.0);

    struct Case { double proportion, hz; };
    // Below 500 Hz the travel is linear over the lower half: 0.25 gives 20 + 480 x 0.25 / 0.5 =
    // 260 Hz. Proportions outside 0 to 1 clamp to the range ends.
    const Case toValue[] = { { -0.5, 20.0 }, { 0.0, 20.0 }, { 0.25, 260.0 }, { 0.5, 500.0 }, { 1.0, 20000.0 }, { 1.5, 20000.0 } };
    for (const auto& c : toValue)
        EXPECT_NEAR (hpf.proportionOfLengthToValue (c.proportion), c.hz, 1e-6) << "proportion " << c.proportion;

    // The inverse clamps too: 40000 Hz, past the range, maps to 1.0.
    const Case toProportion[] = { { 0.0, 20.0 }, { 0.25, 260.0 }, { 0.5, 500.0 }, { 1.0, 20000.0 }, { 1.0, 40000.0 } };
    for (const auto& c : toProportion)
        EXPECT_NEAR (hpf.valueToProportionOfLength (c.hz), c.proportion, 1e-9) << c.hz << " Hz";

    // Round trip across the whole travel.
    for (double p = 0.0; p <= 1.0; p += 0.05)
        EXPECT_NEAR (hpf.valueToProportionOfLength (hpf.proportionOfLengthToValue (p)), p, 1e-9) << p;
}

TEST (ReverbHpfSlider, UpperHalfRescalesARangeWhoseMiddleIsNot500Hz)
{
    ReverbHpfSlider hpf;
    hpf.setRange (20.0, 20000.0);   // linear: 500 Hz lies at b = 480 / 19980 of the base travel
    const double b = 480.0 / 19980.0;

    // The upper half maps proportion p to base proportion b + (p - 0.5) / 0.5 x (1 - b). At 0.75
    // that is b + 0.5 x (1 - b), read linearly over 20 to 20000 Hz.
    EXPECT_NEAR (hpf.proportionOfLengthToValue (0.75), 20.0 + 19980.0 * (b + 0.5 * (1.0 - b)), 1e-6);
    // 10000 Hz sits at 9980 / 19980 of the base travel; its distance above b, as a share of 1 - b,
    // is spread over the upper half.
    EXPECT_NEAR (hpf.valueToProportionOfLength (10000.0), 0.5 + 0.5 * ((9980.0 / 19980.0) - b) / (1.0 - b), 1e-9);
}

TEST (ReverbHpfSlider, RangeEndingAt500HzStaysFinite)
{
    ReverbHpfSlider hpf;
    hpf.setRange (20.0, 500.0);

    // With the range ending at 500 Hz, b is 1 and the upper half has no width on the base travel.
    // Every proportion must still give a finite value no higher than 500.
    for (double p : { 0.0, 0.5, 0.75, 1.0 })
    {
        const double v = hpf.proportionOfLengthToValue (p);
        EXPECT_TRUE (std::isfinite (v));
        EXPECT_LE (v, 500.0);
    }
    EXPECT_DOUBLE_EQ (hpf.valueToProportionOfLength (500.0), 0.5);
}
