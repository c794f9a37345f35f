// Value popups under knobs and the rack knobs' value discs: fades on the test clock,
// callback wrapping, replacement through the owning pointer and destruction order.

#include "ui/ValuePopups.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

using namespace keltav;

using namespace keltav::uitest;

namespace
{
    // What each scripted step does before its expectations are checked.
    enum Action { timerTick, dragStart, valueChange, dragEnd };

    // One scripted event, followed by the popup state, label alpha, text and visibility expected
    // right after it.
    struct Step
    {
        Action action;
        int atMs;                 // since the start of the sequence
        int state;
        float alpha;
        const char* text;
        bool visible;
    };

    // The owner's callbacks append words to a string. Tests can then check that they still run
    // once each and in which order, around the popup's wrappers.
    struct PopupFixture : ::testing::Test
    {
        PopupFixture()
        {
            // The slider starts at 0, which gives "0.0 dB". Each value-change step adds 1.
            slider.setRange (0.0, 10.0);
            slider.onValueChange = [this] { owner += "value "; };
            slider.onDragStart = [this] { owner += "start "; };
            slider.onDragEnd = [this] { owner += "end "; };
        }

        // Hold and fade are in seconds. The defaults of 1.5 and 0.15 show up in the scripts as
        // 1500 ms of holding and 150 ms fades. The resting text is "INPUT".
        std::unique_ptr<SliderValuePopup> make (bool restText, double hold = 1.5, double fade = 0.15)
        {
            return std::make_unique<SliderValuePopup> (slider, label, [this] { return juce::String (slider.getValue(), 1) + " dB"; },
                                                       restText, "INPUT", hold, fade);
        }

        // For each step, sets the clock to the sequence start plus atMs, performs the action, then
        // checks all four expectations tagged with the step index.
        void run (SliderValuePopup& popup, std::initializer_list<Step> steps)
        {
            // Read once, so each atMs is an offset from the same starting point.
            const auto sequenceStart = (juce::int32) clock.now();
            int index = 0;
            for (const auto& s : steps)
            {
                clock.set ((juce::uint32) (sequenceStart + s.atMs));
                switch (s.action)
                {
                    // Only this action hands the popup a time directly. The others go through the
                    // slider's callbacks, as a real drag would.
                    case timerTick:   popup.tick ((juce::int32) clock.now()); break;
                    // Calls the callback the popup wrapped, so both the owner's part and the
                    // popup's part run.
                    case dragStart:   slider.onDragStart(); break;
                    // A synchronous notification, so onValueChange has run before the checks.
                    case valueChange: slider.setValue (slider.getValue() + 1.0, juce::sendNotificationSync); break;
                    case dragEnd:     slider.onDragEnd(); break;
                }

                EXPECT_EQ (popup.getState(), s.state) << "step " << index;
                EXPECT_NEAR (label.getAlpha(), s.alpha, 0.01) << "step " << index;
                EXPECT_EQ (label.getText(), juce::String (s.text)) << "step " << index;
                EXPECT_EQ (label.isVisible(), s.visible) << "step " << index;
                ++index;
            }
        }

        TestClock clock;
        juce::Slider slider;
        juce::Label label;
        juce::String owner;
    };

    using P = SliderValuePopup;
}

TEST_F (PopupFixture, RestingTextGivesWayToTheValueAndFadesBackIn)
{
    auto popup = make (true);
    bool self = true, children = true;
    // The label must let clicks through, both for itself and for its children.
    label.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self || children);
    EXPECT_EQ (label.findColour (juce::Label::textColourId), juce::Colours::white);

    // The hold ends 1500 ms after release (1000 to 2500). The fade-out takes 150 ms (alpha 0.5 at
    // 2575). Then the resting text fades in from 0 over the next 150 ms.
    run (*popup, {
        { timerTick,   0,    P::resting,      1.0f, "INPUT",   true },
        { dragStart,   10,   P::shown,        1.0f, "0.0 dB",  true },   // no fade: the name is replaced
        { valueChange, 20,   P::shown,        1.0f, "1.0 dB",  true },
        { timerTick,   500,  P::shown,        1.0f, "1.0 dB",  true },
        { dragEnd,     1000, P::holding,      1.0f, "1.0 dB",  true },
        { timerTick,   2499, P::holding,      1.0f, "1.0 dB",  true },
        { timerTick,   2500, P::fadingOut,    1.0f, "1.0 dB",  true },
        { timerTick,   2575, P::fadingOut,    0.5f, "1.0 dB",  true },
        { timerTick,   2650, P::restFadingIn, 0.0f, "INPUT",   true },
        { timerTick,   2725, P::restFadingIn, 0.5f, "INPUT",   true },
        { timerTick,   2800, P::resting,      1.0f, "INPUT",   true },
    });

    // The owner's callbacks kept running, each before the popup's.
    EXPECT_EQ (owner, "start value end ");
}

TEST_F (PopupFixture, WithoutRestingTextTheValueFadesInOver50Ms)
{
    auto popup = make (false);

    // The value change at 5 ms moves the slider to 1 while the popup stays hidden. The drag at 10
    // ms therefore shows "1.0 dB", fading in over 50 ms, so it is 0.5 at 35 ms.
    run (*popup, {
        { timerTick,   0,    P::hidden,    0.0f, "",       false },
        { valueChange, 5,    P::hidden,    0.0f, "",       false },   // not dragging: no text
        { dragStart,   10,   P::fadingIn,  0.0f, "1.0 dB", true },
        { timerTick,   35,   P::fadingIn,  0.5f, "1.0 dB", true },
        { timerTick,   60,   P::shown,     1.0f, "1.0 dB", true },
        { dragEnd,     100,  P::holding,   1.0f, "1.0 dB", true },
        { timerTick,   1600, P::fadingOut, 1.0f, "1.0 dB", true },
        { timerTick,   1750, P::hidden,    0.0f, "",       false },
    });
}

TEST_F (PopupFixture, ZeroFadeMeans150MsAndNegativeHoldMeansNone)
{
    // A fade of zero becomes 150 ms and a negative hold becomes 0. The fade-in still takes 50 ms,
    // as the script shows.
    auto popup = make (false, -2.0, 0.0);
    EXPECT_EQ (popup->getFadeMs(), 150);
    EXPECT_EQ (popup->getHoldMs(), 0);

    // With no hold, the tick at the release time itself starts the fade-out.
    run (*popup, {
        { dragStart, 0,   P::fadingIn,  0.0f, "0.0 dB", true },
        { timerTick, 50,  P::shown,     1.0f, "0.0 dB", true },
        { dragEnd,   60,  P::holding,   1.0f, "0.0 dB", true },
        { timerTick, 60,  P::fadingOut, 1.0f, "0.0 dB", true },
        { timerTick, 135, P::fadingOut, 0.5f, "0.0 dB", true },
        { timerTick, 210, P::hidden,    0.0f, "",       false },
    });
}

TEST_F (PopupFixture, ReplacingThePopupThroughItsPointerKeepsEveryCallbackAlive)
{
    auto popup = make (true);
    // The assignment builds the second popup while the first is installed, then destroys the
    // first. The surviving wrappers must still work.
    popup = make (true);   // built while the first one is still installed

    slider.onDragStart();
    slider.setValue (3.0, juce::sendNotificationSync);
    EXPECT_EQ (label.getText(), "3.0 dB");
    EXPECT_EQ (popup->getState(), P::shown);
    slider.onDragEnd();
    EXPECT_EQ (popup->getState(), P::holding);
    EXPECT_EQ (owner, "start value end ");

    // With every popup gone the slider's own callbacks still run, once each.
    popup.reset();
    // Cleared so the check counts only the calls made after every popup is gone.
    owner.clear();
    slider.onDragStart();
    slider.setValue (4.0, juce::sendNotificationSync);
    slider.onDragEnd();
    EXPECT_EQ (owner, "start value end ");
}

// A callback the owner assigns after the popup must survive the popup's destruction. onDragStart
// must fall back to the owner's own.
TEST_F (PopupFixture, DestructionRestoresOnlyItsOwnWrappers)
{
    {
        auto popup = make (true);
        slider.onDragEnd = [this] { owner += "later "; };   // assigned after the popup
    }
    owner.clear();
    slider.onDragStart();
    slider.onDragEnd();
    EXPECT_EQ (owner, "start later ");
}

TEST_F (PopupFixture, GoneLabelOrSliderMakesThePopupInert)
{
    auto ownLabel = std::make_unique<juce::Label>();
    auto ownSlider = std::make_unique<juce::Slider>();
    // Null text function and no resting text, with a 1 s hold and a 0.1 s fade.
    auto popup = std::make_unique<SliderValuePopup> (*ownSlider, *ownLabel, nullptr, false, juce::String(), 1.0, 0.1);

    ownLabel.reset();
    ownSlider->onDragStart();
    ownSlider->onValueChange();
    ownSlider->onDragEnd();
    for (int t = 0; t < 2000; t += 100)
        popup->tick ((juce::int32) clock.now() + t);
    EXPECT_EQ (popup->getState(), P::hidden);

    // The slider goes before the popup, so destroying the popup must not touch it.
    ownSlider.reset();
    popup.reset();   // nothing left to restore
}

//==============================================================================
namespace
{
    using O = rackKnobValueOverlay;

    // A 64x64 rotary knob with no text box. Every overlay made is tracked through a SafePointer,
    // so simulated mouse events skip overlays that are already destroyed.
    struct OverlayFixture : ::testing::Test
    {
        OverlayFixture()
        {
            knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
            knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
            knob.setRange (0.0, 100.0);
            knob.setBounds (0, 0, 64, 64);
            knob.onValueChange = [this] { ++ownerCalls; };
        }

        std::unique_ptr<O> make()
        {
            // Hold 1500, fade-in 50 and fade-out 150 ms, matching the timings in the press test.
            auto o = std::make_unique<O> (knob, [this] { return text; }, 1500, 50, 150);
            o->setBounds (0, 0, 64, 64);
            listening.add (o.get());
            return o;
        }

        void at (int ms) { clock.set ((juce::uint32) (t0 + ms)); }

        // What the knob's mouse dispatch hands to the overlay's listener.
        struct KnobMouse
        {
            OverlayFixture& f;
            // A press sends a left-button mouseDown whose event component is the knob. A release
            // sends a mouseUp with no modifiers.
            void press (juce::Point<float> at)   { forEach ([&] (O& o) { o.getKnobListener().mouseDown (mouseEvent (f.knob, at, leftButton())); }); }
            void release (juce::Point<float> at) { forEach ([&] (O& o) { o.getKnobListener().mouseUp (mouseEvent (f.knob, at, {})); }); }
            // getComponent is null once an overlay is destroyed, so it receives nothing.
            template <typename Fn> void forEach (Fn fn) { for (auto& o : f.listening) if (auto* live = o.getComponent()) fn (*live); }
        };

        TestClock clock;
        juce::Slider knob;
        juce::Array<juce::Component::SafePointer<O>> listening;
        KnobMouse desktop { *this };
        juce::String text { "42%" };
        int ownerCalls = 0;
        // Initialised after the clock, since members are built in declaration order.
        juce::int32 t0 = (juce::int32) clock.now();
        const juce::Point<float> centre { 32.0f, 32.0f };
    };
}

TEST_F (OverlayFixture, PressShowsHoldsAndFadesTheDisc)
{
    auto overlay = make();
    EXPECT_FALSE (overlay->isVisible());
    bool self = true, children = true;
    overlay->getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self || children);

    struct Expect { int state; float alpha; bool visible; };
    auto check = [&] (const char* when, Expect e)
    {
        EXPECT_EQ (overlay->getState(), e.state) << when;
        EXPECT_NEAR (overlay->getAlpha(), e.alpha, 0.01) << when;
        EXPECT_EQ (overlay->isVisible(), e.visible) << when;
    };

    // Presses on anything but the knob are ignored.
    juce::Component other;
    // The event's component is not the knob, so it must be ignored.
    overlay->getKnobListener().mouseDown (mouseEvent (other, centre, leftButton()));
    check ("press elsewhere", { O::hidden, 0.0f, false });

    at (0);     desktop.press (centre);          check ("press", { O::fadingIn, 0.0f, true });
    EXPECT_EQ (overlay->getText(), "42%");
    at (25);    overlay->tick ((juce::int32) clock.now());      check ("fade-in half", { O::fadingIn, 0.5f, true });
    at (50);    overlay->tick ((juce::int32) clock.now());      check ("fade-in done", { O::shown, 1.0f, true });
    at (400);   desktop.release (centre);        check ("release", { O::holding, 1.0f, true });
    at (1899);  overlay->tick ((juce::int32) clock.now());      check ("hold", { O::holding, 1.0f, true });
    at (1900);  overlay->tick ((juce::int32) clock.now());      check ("hold over", { O::fadingOut, 1.0f, true });
    at (1975);  overlay->tick ((juce::int32) clock.now());      check ("fade-out half", { O::fadingOut, 0.5f, true });

    // A second press while it fades shows it fully at once, without a new fade-in.
    at (1980);  desktop.press (centre);          check ("second press", { O::shown, 1.0f, true });
    at (2000);  desktop.release (centre);        check ("second release", { O::holding, 1.0f, true });
    // 3500 is 1500 ms after the release, so the fade-out starts. 150 ms later the disc is hidden.
    at (3500);  overlay->tick ((juce::int32) clock.now());
    at (3650);  overlay->tick ((juce::int32) clock.now());      check ("gone", { O::hidden, 0.0f, false });

    // A release while hidden changes nothing.
    at (4000);  desktop.release (centre);        check ("release while hidden", { O::hidden, 0.0f, false });
}

// The text updates only while the disc is shown. The owner's count confirms that its callback
// still runs on every change.
TEST_F (OverlayFixture, ValueTextFollowsTheKnobOnlyWhileShown)
{
    auto overlay = make();
    text = "1%";
    knob.setValue (1.0, juce::sendNotificationSync);
    EXPECT_EQ (overlay->getText(), "");
    EXPECT_EQ (ownerCalls, 1);

    desktop.press (centre);
    text = "2%";
    knob.setValue (2.0, juce::sendNotificationSync);
    EXPECT_EQ (overlay->getText(), "2%");
    EXPECT_EQ (ownerCalls, 2);
    desktop.release (centre);
}

TEST_F (OverlayFixture, EmptyTextPaintsNothingAndTextPaintsADisc)
{
    auto overlay = make();
    text = "";
    desktop.press (centre);
    desktop.release (centre);
    overlay->setAlpha (1.0f);
    // Empty text must paint nothing, even with the alpha forced to 1.
    EXPECT_EQ (meanAlpha (snapshot (*overlay), overlay->getLocalBounds()), 0.0f);

    text = "7 ms";
    desktop.press (centre);
    desktop.release (centre);
    overlay->setAlpha (1.0f);
    for (float scale : { 1.0f, 2.0f })
    {
        const auto img = snapshot (*overlay, scale);
        // Regions are in logical units, so the same areas are checked at both scales.
        EXPECT_GT (meanAlpha (img, { 14, 10, 36, 6 }), 150.0f) << scale;   // the disc above the text
        EXPECT_EQ (meanAlpha (img, { 0, 0, 4, 4 }), 0.0f) << scale;        // corner outside the disc
        // The text band must be clearly brighter than the disc area above it.
        EXPECT_GT (meanBrightness (img, { 12, 24, 40, 16 }), meanBrightness (img, { 14, 10, 36, 6 }) + 10.0f) << scale;
    }
}

TEST_F (OverlayFixture, ReplacementAndDestructionLeaveTheKnobClean)
{
    auto overlay = make();
    // The second overlay is built while the first is installed. One value change must still reach
    // the owner exactly once.
    overlay = make();   // built while the first one is still installed

    desktop.press (centre);
    EXPECT_EQ (overlay->getState(), O::fadingIn);
    knob.setValue (5.0, juce::sendNotificationSync);
    EXPECT_EQ (ownerCalls, 1);
    desktop.release (centre);

    overlay.reset();
    knob.setValue (6.0, juce::sendNotificationSync);
    EXPECT_EQ (ownerCalls, 2);
    // After the reset, the only tracked pointers are null, so these presses reach no overlay.
    desktop.press (centre);   // no listener left behind
    desktop.release (centre);

    // The knob going first leaves the overlay nothing to undo.
    auto ownKnob = std::make_unique<juce::Slider>();
    // Null text function, hold 100 and fades of 10. The knob is destroyed first, so ticking and
    // destroying the overlay must not touch it.
    auto orphan = std::make_unique<O> (*ownKnob, nullptr, 100, 10, 10);
    ownKnob.reset();
    orphan->tick ((juce::int32) clock.now());
    orphan.reset();
}
