// The sfx page: overlay texts, the hand-bound delay Time knob (ranges, writes, gestures,
// resets, reactions while held), the stereo switch in a mono layout, and pixel probes of the
// switches and overlays, on a real processor.
#include "UiTestSupport.h"

#include "editor/PluginEditor.h"
#include "pages/SFXView.h"

#include <cmath>
#include <thread>

using namespace keltav;

// Collects the SFXView internals the tests inspect, so each test reaches the view's knobs,
// overlays and switches only through these accessors.
struct SFXViewProbe
{
    static InteractiveSlider& timeKnob (SFXView& v)              { return v.delayTime; }
    // Index i of this list is paired with overlay i and with SfxKnob value i throughout the tests
    // below.
    static std::vector<InteractiveSlider*> knobs (SFXView& v)    { return v.knobsInOverlayOrder(); }
    // The index is not checked, so i must lie in 0..numSfxKnobs-1.
    static rackKnobValueOverlay& overlay (SFXView& v, int i)     { return *v.knobOverlays[(size_t) i]; }

    // One row of expected geometry and drawing behaviour per toggle, used by both the drawing test
    // and the click test.
    struct Switch
    {
        const char* name;
        juce::Component* component;
        const char* parameterId;
        juce::Rectangle<int> bounds;
        bool imageWhileOff;   // the image shows the parameter's off state
        // When true, the switch's other state also draws something over the background, so the
        // bare-state check expects a difference instead of none.
        bool imageInBothStates;
        juce::Rectangle<int> probe;   // where the two states differ most (empty: the bounds)

        // For chorusPrePost this yields the 12x12 LED at (726, 430) inside its 64x64 bounds; every
        // other row has an empty probe and uses its whole bounds.
        juce::Rectangle<int> probeArea() const { return probe.isEmpty() ? bounds : probe; }
    };

    // Of the seven rows, only delayModMode draws its image while off, and only chorusPrePost has a
    // probe and draws in both states.
    static std::vector<Switch> switches (SFXView& v)
    {
        return { { "delayOn", v.delayOn.get(), "delayRackOn", { 888, 96, 64, 64 }, false, false, {} },
                 { "delaySync", v.delaySync.get(), "delayRackSync", { 312, 87, 80, 80 }, false, false, {} },
                 { "delayModMode", v.delayModMode.get(), "delayRackModMode", { 560, 96, 32, 64 }, true, false, {} },
                 { "delayStereoMode", v.delayStereoMode.get(), "delayRackStereoMode", { 688, 96, 32, 64 }, false, false, {} },
                 { "reverbOn", v.reverbOn.get(), "reverbRackOn", { 848, 225, 96, 112 }, false, false, {} },
                 { "chorusOn", v.chorusOn.get(), "chorusRackOn", { 792, 416, 64, 64 }, false, false, {} },
                 { "chorusPrePost", v.chorusPrePost.get(), "chorusRackPrePost", { 704, 416, 64, 64 }, false, true,
                   { 726, 430, 12, 12 } } };   // its LED
    }

    // Returned as its concrete button type so the mono test can reach getToggle() and its enabled
    // and toggle states.
    static SFXView::ImageToggleButton& stereoSwitch (SFXView& v) { return *v.delayStereoMode; }
};

namespace
{
    using namespace keltav::uitest;
    using P = SFXViewProbe;

    // Used for the rotary start and end angles expected of the knobs.
    constexpr float floatPi = juce::MathConstants<float>::pi;

    // Builds the page without an editor at 992x576, the same size the editor gives it; setBounds
    // triggers the layout before any test reads child bounds.
    struct Page
    {
        explicit Page (KelTavAmpAudioProcessor& p) : view (p) { view.setBounds (0, 0, 992, 576); }
        SFXView view;
    };

    // setValueNotifyingHost calls the parameter's listeners, so EventLogs and view reactions see
    // the write before this returns.
    void setPlain (juce::RangedAudioParameter& p, float plain) { p.setValueNotifyingHost (p.convertTo0to1 (plain)); }
    // Inverse of setPlain: the stored 0..1 value mapped back through the parameter's range.
    float plainOf (const juce::RangedAudioParameter& p)        { return p.convertFrom0to1 (p.getValue()); }

    // Writes and gestures of one parameter in the order a host sees them: "b", "v", "e".
    class EventLog : private juce::AudioProcessorParameter::Listener
    {
    public:
        // The log only records while it exists, so creating it after the setup writes counts only
        // the events of the step under test.
        explicit EventLog (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
        ~EventLog() override { param.removeListener (this); }

        // A click on a switch, for example, leaves "bve": one begin, one write, one end.
        juce::String events;
        int values() const    { return events.retainCharacters ("v").length(); }
        int begins() const    { return events.retainCharacters ("b").length(); }
        int ends() const      { return events.retainCharacters ("e").length(); }
        // Only compares counts; whether the writes fall between a begin and its end is checked
        // separately by writesInsideGestures.
        bool balanced() const { return begins() == ends(); }

        // Every write lies inside a gesture.
        bool writesInsideGestures() const
        {
            // Tracks how many gestures are open: "bvve" keeps depth 1 at each v and passes, while
            // "vbe" meets its v at depth 0 and fails.
            int depth = 0;
            for (auto c : events)
            {
                depth += c == 'b' ? 1 : (c == 'e' ? -1 : 0);
                if (c == 'v' && depth <= 0)
                    return false;
            }
            return true;
        }

    private:
        void parameterValueChanged (int, float) override { events << "v"; }
        void parameterGestureChanged (int, bool starting) override { events << (starting ? "b" : "e"); }

        juce::AudioProcessorParameter& param;
    };

    // Centre in the component's own coordinates, as passed to the mouse helpers and to mouseEvent.
    juce::Point<float> centre (juce::Component& c) { return c.getLocalBounds().getCentre().toFloat(); }

    // Shorthands for the three parameters that together decide what the Time knob shows and
    // writes.
    class SFXViewTest : public UiProcessorTest
    {
    protected:
        juce::RangedAudioParameter& sync()     { return parameter ("delayRackSync"); }
        juce::RangedAudioParameter& time()     { return parameter ("delayRackTime"); }
        juce::RangedAudioParameter& division() { return parameter ("delayRackDivision"); }
    };
}

//==============================================================================
TEST (SfxOverlayText, FormatsEachKnobsValueWithoutABlank)
{
    // Some knobs format the raw value and some the normalised one: delayFeedback reads raw 1.5 as
    // "150%", while delayModDepth reads normalised 0.254 as "25%" with raw 0.
    struct Case { SfxKnob knob; float raw, normalised; const char* text; };
    // Rounding and clamping are covered too: 249.6 ms gives "250ms", -3.46 dB gives "-3.5dB", and
    // decay raw 1.7 with normalised 1.0 still gives "10.00s".
    const Case cases[] = {
        { SfxKnob::delayTime, 249.6f, 0.2f, "250ms" },
        { SfxKnob::delayFeedback, 1.5f, 1.0f, "150%" },
        { SfxKnob::delayFeedback, 0.5f, 0.33f, "50%" },
        { SfxKnob::delayModDepth, 0.0f, 0.254f, "25%" },
        { SfxKnob::delayMix, 0.0f, 1.0f, "100%" },
        { SfxKnob::delayLevel, -3.46f, 0.0f, "-3.5dB" },
        { SfxKnob::delayLevel, 12.0f, 1.0f, "12.0dB" },
        { SfxKnob::reverbPredelay, 22.4f, 0.0f, "22ms" },
        { SfxKnob::reverbDecay, 0.0f, 0.0f, "0.10s" },
        { SfxKnob::reverbDecay, 0.5f, 0.5f, "4.00s" },
        { SfxKnob::reverbDecay, 1.0f, 1.0f, "10.00s" },
        { SfxKnob::reverbDecay, 1.7f, 1.0f, "10.00s" },
        { SfxKnob::reverbHpf, 50.0f, 0.0f, "50hz" },
        { SfxKnob::reverbLpf, 6000.4f, 0.0f, "6000hz" },
        { SfxKnob::reverbMix, 0.0f, 0.25f, "25%" },
        { SfxKnob::reverbTail, 0.0f, 0.0f, "0%" },
        { SfxKnob::chorusRate, 0.15f, 0.0f, "0.15hz" },
        { SfxKnob::chorusDepth, 0.0f, 0.5f, "50%" },
        { SfxKnob::chorusMix, 0.0f, 0.996f, "100%" },
    };

    // On failure the message names the parameter id and the raw value of the failing case.
    for (const auto& c : cases)
        EXPECT_EQ (formatSfxKnobValue (c.knob, c.raw, c.normalised), juce::String (c.text))
            << sfxKnobParameterId (c.knob) << " raw " << c.raw;
}

TEST_F (SFXViewTest, OverlayTextsReadTheParametersAndAMissingOneGivesNothing)
{
    // Resolves ids against the fixture processor's parameters; the overlay text functions only see
    // parameters through such a lookup.
    const SfxParameterLookup all = [this] (const juce::String& id) { return parameters().getParameter (id); };

    setPlain (parameter ("delayRackLevel"), -3.46f);
    EXPECT_EQ (sfxKnobOverlayText (SfxKnob::delayLevel, all), "-3.5dB");
    // Nothing set the decay, so this reads the processor's stored default.
    EXPECT_EQ (sfxKnobOverlayText (SfxKnob::reverbDecay, all), "4.00s") << "the decay's default";
    EXPECT_EQ (sfxKnobOverlayText (SfxKnob::chorusRate, all), "0.15hz") << "the rate's default";
    EXPECT_EQ (sfxKnobOverlayText (SfxKnob::delayTime, all), "250ms");

    setPlain (sync(), 1.0f);
    setPlain (division(), 8.0f);
    // Division index 8 reads as "1/8" once Sync is on.
    EXPECT_EQ (sfxKnobOverlayText (SfxKnob::delayTime, all), "1/8") << "the division's name while synced";

    // Builds a lookup that returns nullptr for one id and resolves every other id normally.
    const auto without = [this] (const char* missing) {
        return SfxParameterLookup ([this, missing] (const juce::String& id) {
            return id == missing ? nullptr : parameters().getParameter (id);
        });
    };
    // Sync is still on from above, so the Time text needs the division; without it the text is
    // empty.
    EXPECT_EQ (sfxKnobOverlayText (SfxKnob::delayTime, without ("delayRackDivision")), "");
    // With Sync hidden, the Time text falls back to milliseconds even though the sync parameter
    // itself is on.
    EXPECT_EQ (sfxKnobOverlayText (SfxKnob::delayTime, without ("delayRackSync")), "250ms")
        << "a missing sync counts as off";
    EXPECT_EQ (sfxKnobOverlayText (SfxKnob::chorusMix, without ("chorusRackMix")), "");
    // A default-constructed lookup also yields an empty string.
    EXPECT_EQ (sfxKnobOverlayText (SfxKnob::chorusMix, {}), "");
}

//==============================================================================
TEST_F (SFXViewTest, KnobsSitInTheirWellsBoundToTheirParameters)
{
    Page page (processor());
    const auto knobs = P::knobs (page.view);
    // The overlay order must cover every SfxKnob value, or the index pairing below breaks.
    ASSERT_EQ (knobs.size(), (size_t) numSfxKnobs);

    // Listed in overlay order, not screen order: index 10 at x 472 sits between indices 5 and 6 on
    // screen.
    const juce::Rectangle<int> expected[] = {
        { 400, 96, 64, 64 },  { 480, 96, 64, 64 },  { 608, 96, 64, 64 },  { 736, 96, 64, 64 },  { 816, 96, 64, 64 },
        { 280, 256, 64, 64 }, { 376, 256, 64, 64 }, { 568, 256, 64, 64 }, { 664, 256, 64, 64 }, { 760, 256, 64, 64 },
        { 472, 256, 64, 64 }, { 360, 416, 64, 64 }, { 488, 416, 64, 64 }, { 616, 416, 64, 64 },
    };

    for (int i = 0; i < numSfxKnobs; ++i)
    {
        auto& knob = *knobs[(size_t) i];
        const auto id = juce::String (sfxKnobParameterId ((SfxKnob) i));
        SCOPED_TRACE (id.toStdString());
        EXPECT_EQ (knob.getBounds(), expected[i]);
        EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::NoTextBox);

        const auto angles = knob.getRotaryParameters();
        // Only the Time knob, index 0, sweeps symmetrically over 1.5 pi (from -0.75 pi to 0.75
        // pi); every other knob sweeps 1.6 pi, from 1.2 pi to 2.8 pi.
        const float start = i == 0 ? -0.75f * floatPi : 1.2f * floatPi;
        const float end = i == 0 ? 0.75f * floatPi : 2.8f * floatPi;
        EXPECT_NEAR (angles.startAngleRadians, start, 1.0e-5f);
        EXPECT_NEAR (angles.endAngleRadians, end, 1.0e-5f);
        EXPECT_TRUE (angles.stopAtEnd);

        // The host moves the parameter: the knob follows.
        auto& p = parameter (id);
        const auto& range = p.getNormalisableRange();
        // Normalised 0.8 is snapped to a legal value, so stepped parameters land exactly on a step
        // the knob can show.
        const float target = range.snapToLegalValue (range.convertFrom0to1 (0.8f));
        setPlain (p, target);
        // Only the Time knob needs the view's update call to follow; the other knobs follow the
        // parameter write on their own.
        if (i == 0)
            page.view.updateDelayTimeDisplay();   // the editor's reaction
        // The tolerance is 0.1% of the parameter's span, so it scales with each range.
        EXPECT_NEAR (knob.getValue(), target, 1.0e-3 * (range.end - range.start));
    }
}

//==============================================================================
TEST_F (SFXViewTest, TimeKnobRangeAndWritesFollowSync)
{
    Page page (processor());
    auto& knob = P::timeKnob (page.view);

    struct Case { bool synced; const char* writes; const char* untouched; };
    // The third case switches back to synced to show that the division range and value return
    // after a millisecond pass.
    const Case cases[] = { { true, "delayRackDivision", "delayRackTime" },
                           { false, "delayRackTime", "delayRackDivision" },
                           { true, "delayRackDivision", "delayRackTime" } };

    // Both values differ from their defaults (250 ms and division 5), so the value checks prove
    // the stored values are shown, not the defaults.
    setPlain (time(), 400.0f);
    setPlain (division(), 3.0f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.synced ? "synced" : "milliseconds");
        setPlain (sync(), c.synced ? 1.0f : 0.0f);
        page.view.updateDelayTimeDisplay();

        if (c.synced)
        {
            EXPECT_EQ (knob.getMinimum(), 0.0);
            // The maximum index 13 with minimum 0 and step 1 gives the 14 division slots.
            EXPECT_EQ (knob.getMaximum(), 13.0) << "14 divisions";
            EXPECT_EQ (knob.getInterval(), 1.0);
            EXPECT_EQ (knob.getSkewFactor(), 1.0);
            EXPECT_EQ (knob.getValue(), std::round (plainOf (division())));
            EXPECT_EQ (knob.getDoubleClickReturnValue(), 5.0) << "the default division";
        }
        else
        {
            const auto& own = time().getNormalisableRange();
            EXPECT_EQ (knob.getMinimum(), own.start);
            EXPECT_EQ (knob.getMaximum(), own.end);
            EXPECT_EQ (knob.getInterval(), own.interval);
            EXPECT_NEAR (knob.getSkewFactor(), own.skew, 1.0e-6);
            // The millisecond range is skewed; a skew other than 1 shows the knob took the time
            // parameter's range and not the linear division one.
            EXPECT_NE (knob.getSkewFactor(), 1.0);
            EXPECT_NEAR (knob.getValue(), plainOf (time()), 1.0e-3) << "the stored time comes back";
            EXPECT_EQ (knob.getDoubleClickReturnValue(), 250.0);
        }

        // Created after the mode change, so these logs only see what the drag below does.
        EventLog written (parameter (c.writes)), other (parameter (c.untouched));
        // Dragging 60 px upward on a vertical-drag rotary raises the value and makes exactly one
        // gesture.
        drag (knob, centre (knob), centre (knob) + juce::Point<float> (0.0f, -60.0f));
        EXPECT_GT (written.values(), 0);
        EXPECT_EQ (written.begins(), 1) << written.events;
        EXPECT_TRUE (written.balanced()) << written.events;
        EXPECT_TRUE (written.writesInsideGestures()) << written.events;
        EXPECT_EQ (other.events, "") << "the other mode's parameter is left alone";

        if (c.synced)
            EXPECT_EQ (plainOf (division()), (float) knob.getValue()) << "the index written";
        else
            EXPECT_NEAR (plainOf (time()), knob.getValue(), 0.5);
    }
}

// Drives real desktop mouse events, so the test is skipped without a display.
TEST_F (SFXViewTest, TimeKnobGestureEndsWhereItBeganWhenSyncFlipsMidDragAndCatchesUpOnRelease)
{
    Page page (processor());
    DesktopMouse mouse (page.view);
    if (! mouse.isOnDesktop())
        GTEST_SKIP() << "no display";

    auto& knob = P::timeKnob (page.view);
    EventLog timeLog (time()), divisionLog (division());

    const auto c = centre (knob);
    mouse.down (c, leftButton(), &knob);
    mouse.dragTo (c + juce::Point<float> (0.0f, -30.0f), &knob);
    // The knob must be held here, or the mid-drag reaction below would not be tested under the
    // hand.
    ASSERT_TRUE (knob.isMouseButtonDown());

    // The host switches Sync on mid-drag; the editor's reaction arrives while the knob is held.
    setPlain (sync(), 1.0f);
    // Posted to the message loop as the editor's reaction would be; pumpMessages runs it while the
    // button is still down.
    juce::MessageManager::callAsync ([&page] { page.view.updateDelayTimeDisplay(); });
    pumpMessages (30);
    // Still the millisecond maximum, so the held drag keeps its range.
    EXPECT_EQ (knob.getMaximum(), time().getNormalisableRange().end) << "no re-ranging under the hand";

    mouse.dragTo (c + juce::Point<float> (0.0f, -50.0f), &knob);
    mouse.up (c + juce::Point<float> (0.0f, -50.0f), &knob);

    // The whole drag, across the Sync flip, stays one balanced gesture on the time parameter.
    EXPECT_EQ (timeLog.begins(), 1) << timeLog.events;
    EXPECT_TRUE (timeLog.balanced()) << timeLog.events;
    EXPECT_TRUE (timeLog.writesInsideGestures()) << timeLog.events;
    EXPECT_EQ (divisionLog.events, "") << "the drag stayed on the millisecond parameter";

    // The reaction that came while held is applied on release.
    EXPECT_EQ (knob.getMaximum(), 13.0);
    // After release the knob shows the stored division index, with the 0..13 range applied.
    EXPECT_EQ (knob.getValue(), std::round (plainOf (division())));

    // The next drag is a division gesture.
    mouse.down (c, leftButton(), &knob);
    mouse.dragTo (c + juce::Point<float> (0.0f, -80.0f), &knob);
    mouse.up (c + juce::Point<float> (0.0f, -80.0f), &knob);
    EXPECT_EQ (divisionLog.begins(), 1) << divisionLog.events;
    EXPECT_TRUE (divisionLog.balanced()) << divisionLog.events;
    // The second drag leaves the time log at its single gesture from the first drag.
    EXPECT_EQ (timeLog.begins(), 1);
}

TEST_F (SFXViewTest, TimeKnobAltClickAndDoubleClickResetTheCurrentModeAltDragDoesNot)
{
    Page page (processor());
    DesktopMouse mouse (page.view);
    if (! mouse.isOnDesktop())
        GTEST_SKIP() << "no display";

    auto& knob = P::timeKnob (page.view);
    const auto c = centre (knob);
    const auto alt = leftButton (juce::ModifierKeys::altModifier);

    for (const bool synced : { false, true })
    {
        SCOPED_TRACE (synced ? "synced" : "milliseconds");
        setPlain (sync(), synced ? 1.0f : 0.0f);
        auto& current = synced ? division() : time();
        auto& other = synced ? time() : division();
        // Away values are far from home; home values are the double-click return values checked in
        // TimeKnobRangeAndWritesFollowSync (5 and 250).
        const float away = synced ? 11.0f : 900.0f;
        const float home = synced ? 5.0f : 250.0f;

        // Moves the current parameter away and refreshes the knob, then expects the gesture to
        // write home exactly once inside a balanced gesture and to leave the other mode's
        // parameter alone.
        const auto reset = [&] (const std::function<void()>& gesture) {
            setPlain (current, away);
            page.view.updateDelayTimeDisplay();
            EventLog log (current), untouched (other);
            gesture();
            // Lets any work the gesture posted to the message loop run before the checks.
            pumpMessages (10);
            EXPECT_NEAR (plainOf (current), home, 0.5f);
            EXPECT_NEAR (knob.getValue(), home, 0.5);
            EXPECT_EQ (log.values(), 1) << log.events;
            EXPECT_TRUE (log.balanced()) << log.events;
            EXPECT_TRUE (log.writesInsideGestures()) << log.events;
            EXPECT_EQ (untouched.events, "");
        };

        {
            SCOPED_TRACE ("Alt-click");
            reset ([&] { mouse.click (c, alt, &knob); });
        }
        {
            SCOPED_TRACE ("double-click");
            reset ([&] { mouse.doubleClick (c, leftButton(), &knob); });
        }

        // An Alt-drag turns the knob and resets nothing.
        setPlain (current, away);
        page.view.updateDelayTimeDisplay();
        EventLog log (current);
        mouse.down (c, alt, &knob);
        for (const float y : { 100.0f, 200.0f, 300.0f })   // Alt swaps JUCE's drag to velocity mode
            mouse.dragTo (c + juce::Point<float> (0.0f, y), &knob);
        mouse.up (c + juce::Point<float> (0.0f, 300.0f), &knob);
        EXPECT_LT (plainOf (current), away) << "dragged down";
        // Ending more than 0.5 away from home shows the drag did not also reset the value.
        EXPECT_GT (std::abs (plainOf (current) - home), 0.5f) << "not reset";
        EXPECT_TRUE (log.balanced()) << log.events;
        EXPECT_TRUE (log.writesInsideGestures()) << log.events;
    }
}

//==============================================================================
TEST (SFXViewMono, StereoSwitchIsDisabledAndHiddenInAMonoLayoutAndComesBack)
{
    // One input and one output channel: a mono layout.
    auto p = makeUiProcessor (1, 1);
    ASSERT_EQ (p->getTotalNumInputChannels(), 1);
    ASSERT_EQ (p->getTotalNumOutputChannels(), 1);
    auto& stereo = *p->parameters.getParameter ("delayRackStereoMode");
    // The stored stereo value is kept while mono, so the switch's restored state can be checked
    // later.
    ASSERT_GT (stereo.getValue(), 0.5f) << "stored as stereo";

    Page page (*p);
    auto& button = P::stereoSwitch (page.view);
    // The stereo switch's bounds, the same as its row in the switches table.
    const juce::Rectangle<int> area { 688, 96, 32, 64 };

    EXPECT_FALSE (button.isEnabled());
    EXPECT_FALSE (button.getToggle().isEnabled());
    EXPECT_FALSE (button.getToggle().getToggleState()) << "shown off";

    const auto mono = snapshot (page.view);
    button.setVisible (false);
    const auto without = snapshot (page.view);
    button.setVisible (true);
    // Hiding the button changes no pixel, so the disabled switch paints nothing.
    EXPECT_EQ (maxRegionDifference (mono, without, area), 0) << "no image drawn in mono";

    EventLog log (stereo);
    // The centre of the 32x64 button in its own coordinates.
    click (button, { 16.0f, 32.0f });
    pumpMessages (30);
    EXPECT_EQ (log.events, "") << "clicks do nothing";
    EXPECT_GT (stereo.getValue(), 0.5f);

    KelTavAmpAudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    // The processor must accept the stereo layout, or the checks that follow mean nothing.
    ASSERT_TRUE (p->setBusesLayout (layout));
    // Calling this after the layout change is what re-enables the switch and restores its toggle
    // state here.
    page.view.updateStereoModeState();

    EXPECT_TRUE (button.isEnabled());
    EXPECT_TRUE (button.getToggle().getToggleState()) << "the stored value shows again";
    // The stereo image now differs from the mono snapshot by more than the threshold.
    EXPECT_GT (regionDifference (mono, snapshot (page.view), area), 4.0f);

    click (button, { 16.0f, 32.0f });
    // Polled, since the toggle's write may arrive after the click returns.
    EXPECT_TRUE (pumpUntil ([&] { return stereo.getValue() < 0.5f; })) << "clickable in stereo";
    p->releaseResources();
}

//==============================================================================
TEST_F (SFXViewTest, EachSwitchDrawsItsImageOnlyInItsState)
{
    Page page (processor());

    // Each switch is probed at scales 1 and 2, so both resolutions draw the expected images.
    for (const auto& s : P::switches (page.view))
    {
        SCOPED_TRACE (s.name);
        ASSERT_NE (s.component, nullptr);
        EXPECT_EQ (s.component->getBounds(), s.bounds);
        auto& p = parameter (s.parameterId);

        for (const float scale : { 1.0f, 2.0f })
        {
            SCOPED_TRACE (scale);
            // Snapshot with the switch hidden gives the page background under it.
            s.component->setVisible (false);
            const auto background = snapshot (page.view, scale);
            s.component->setVisible (true);

            setPlain (p, 0.0f);
            const auto off = snapshot (page.view, scale);
            setPlain (p, 1.0f);
            const auto on = snapshot (page.view, scale);

            const auto probe = s.probeArea();
            EXPECT_GT (regionDifference (off, on, probe), 4.0f) << "the two states look different";

            // Picks which snapshot must show the image: the off one for delayModMode, the on one
            // for all others.
            const auto& drawn = s.imageWhileOff ? off : on;
            const auto& bare = s.imageWhileOff ? on : off;
            EXPECT_GT (regionDifference (background, drawn, probe), 4.0f) << "image drawn";
            if (s.imageInBothStates)
                EXPECT_GT (maxRegionDifference (background, bare, s.bounds), 0) << "the other image drawn";
            else
                EXPECT_EQ (maxRegionDifference (background, bare, s.bounds), 0) << "nothing drawn";

            // Nothing outside the switch changes.
            const auto outside = s.bounds.expanded (6).withTrimmedLeft (s.bounds.getWidth() + 6);
            EXPECT_EQ (maxRegionDifference (off, on, outside), 0);
        }
    }
}

TEST_F (SFXViewTest, ClickingASwitchTogglesItsParameterInOneGesture)
{
    Page page (processor());

    for (const auto& s : P::switches (page.view))
    {
        SCOPED_TRACE (s.name);
        auto& p = parameter (s.parameterId);
        // Reads the current state, so each switch is checked for a flip from whatever it held.
        const bool before = p.getValue() > 0.5f;
        EventLog log (p);
        click (*s.component, centre (*s.component));
        // pumpUntil waits for the flip, since the write may be posted after the click.
        ASSERT_TRUE (pumpUntil ([&] { return (p.getValue() > 0.5f) != before; }));
        EXPECT_EQ (log.events, "bve");
    }

    // A click on Sync re-ranges the Time knob at once.
    EXPECT_EQ (P::timeKnob (page.view).getMaximum(), 13.0);
}

//==============================================================================
TEST_F (SFXViewTest, OverlaysShowOverTheirKnobsWithTheChorusOnesGrown)
{
    Page page (processor());
    // A test clock drives the overlay timing, so show, hold and fade follow the ticks given and
    // not wall time.
    TestClock clock;
    const auto knobs = P::knobs (page.view);

    for (int i = 0; i < numSfxKnobs; ++i)
    {
        auto& overlay = P::overlay (page.view, i);
        const auto k = knobs[(size_t) i]->getBounds();
        // Indices 11 to 13 are the three chorus knobs on the bottom row.
        const bool chorus = i >= 11;
        // Chorus overlays are 80x80 and shifted by (-7, -9); for the Rate knob at {360,416,64,64}
        // that gives {353,407,80,80}.
        EXPECT_EQ (overlay.getBounds(), chorus ? juce::Rectangle<int> (k.getX() - 7, k.getY() - 9, 80, 80) : k) << i;
        EXPECT_FALSE (overlay.isVisible());
        // The overlay is added after its knob, so it paints above it.
        EXPECT_GT (page.view.getIndexOfChildComponent (&overlay), page.view.getIndexOfChildComponent (knobs[(size_t) i]));
        EXPECT_EQ (overlay.font.getHeight(), 15.0f);
    }
    EXPECT_EQ (P::overlay (page.view, 11).getBounds(), juce::Rectangle<int> (353, 407, 80, 80));

    // The chorus Rate overlay's disc covers more than its knob.
    auto& rateKnob = *knobs[11];
    auto& rate = P::overlay (page.view, 11);
    const auto hidden = snapshot (page.view);
    rate.showValue (mouseEvent (rateKnob, centre (rateKnob)));
    clock.advance (100);
    // One tick 100 ms after showValue brings the overlay to its shown state.
    page.view.tickKnobOverlays (clock.now());
    ASSERT_EQ (rate.getState(), rackKnobValueOverlay::shown);
    EXPECT_EQ (rate.getText(), "0.15hz");
    const auto shown = snapshot (page.view);
    // The strip lies between the overlay's top at 407 and the knob's top at 416, so it only
    // changes if the disc extends past the knob.
    EXPECT_GT (regionDifference (hidden, shown, { 387, 412, 12, 3 }), 4.0f) << "disc above the knob";
    // This 4x4 area starts past the overlay's right edge at 433 and must stay untouched.
    EXPECT_EQ (maxRegionDifference (hidden, shown, { 436, 440, 4, 4 }), 0) << "nothing beyond the overlay";
    writePng (shown, "sfx-chorus-rate-overlay");

    // The Time overlay reads the mode it is in.
    auto& timeKnob = P::timeKnob (page.view);
    auto& timeOverlay = P::overlay (page.view, 0);
    timeOverlay.showValue (mouseEvent (timeKnob, centre (timeKnob)));
    EXPECT_EQ (timeOverlay.getText(), "250ms");
    setPlain (sync(), 1.0f);
    page.view.updateDelayTimeDisplay();
    timeOverlay.showValue (mouseEvent (timeKnob, centre (timeKnob)));
    // Division 5, the default, reads "1/4".
    EXPECT_EQ (timeOverlay.getText(), "1/4");

    // Held for 1.5 s after the release, then faded out.
    rate.getKnobListener().mouseUp (mouseEvent (rateKnob, centre (rateKnob)));
    const auto runFor = [&] (int ms) {
        for (int t = 0; t < ms; t += 16)
        {
            clock.advance (16);
            page.view.tickKnobOverlays (clock.now());
        }
    };
    // Steps of 16 ms until at least 1400 ms: 88 ticks, 1408 ms after release.
    runFor (1400);
    EXPECT_TRUE (rate.isVisible()) << "still held";
    // 25 more ticks reach 1808 ms after release, past the hold and its fade.
    runFor (400);
    EXPECT_FALSE (rate.isVisible());
}

//==============================================================================
TEST_F (SFXViewTest, TheEditorsReactionsReachThePageInsideTheEditor)
{
    KelTavAmpAudioProcessorEditor editor (processor());
    SFXView* page = nullptr;
    // Finds the page among the editor's direct children.
    for (auto* child : editor.getChildren())
        if (auto* v = dynamic_cast<SFXView*> (child))
            page = v;
    ASSERT_NE (page, nullptr);
    // Placed 144 px down at its standalone size.
    EXPECT_EQ (page->getBounds(), juce::Rectangle<int> (0, 144, 992, 576));

    auto& knob = P::timeKnob (*page);
    EXPECT_EQ (knob.getMaximum(), time().getNormalisableRange().end) << "set up by the editor";

    // Host automation from another thread: the knob follows once the reactions ran.
    std::thread host ([this] {
        sync().setValueNotifyingHost (1.0f);
        division().setValueNotifyingHost (division().convertTo0to1 (9.0f));
    });
    host.join();
    // Polls until both the 0..13 range and division index 9 have reached the knob.
    EXPECT_TRUE (pumpUntil ([&] { return knob.getMaximum() == 13.0 && knob.getValue() == 9.0; }));

    std::thread back ([this] { sync().setValueNotifyingHost (0.0f); });
    back.join();
    EXPECT_TRUE (pumpUntil ([&] { return knob.getMaximum() == time().getNormalisableRange().end; }));
    // The time parameter was never written, so the knob returns to its 250 ms default.
    EXPECT_NEAR (knob.getValue(), 250.0, 0.5);
}
