// The interface test support itself: snapshots and probes, gestures, the message pump and
// the synthetic mouse, so that later interface tests can rely on them.
#include "UiTestSupport.h"

#include "ui/AnimationRegistries.h"

#include <gtest/gtest.h>

using namespace keltav;

using namespace keltav::uitest;

namespace
{
    // Paints black with a 20 × 20 square at (10, 10). The square's colour is public so tests can
    // change it between snapshots.
    struct Swatch : juce::Component
    {
        juce::Colour colour { juce::Colours::red };
        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colours::black);
            g.setColour (colour);
            g.fillRect (10, 10, 20, 20);
        }
    };

    // Counts each mouse callback and records the last press's modifiers and click count, and
    // whether the last release followed a drag.
    struct MouseLog : juce::Component
    {
        int downs = 0, ups = 0, drags = 0, doubles = 0, enters = 0, exits = 0;
        juce::ModifierKeys lastMods;
        int lastClicks = 0;
        bool lastDragged = false;

        void mouseDown (const juce::MouseEvent& e) override { ++downs; lastMods = e.mods; lastClicks = e.getNumberOfClicks(); }
        void mouseUp (const juce::MouseEvent& e) override { ++ups; lastDragged = e.mouseWasDraggedSinceMouseDown(); }
        void mouseDrag (const juce::MouseEvent&) override { ++drags; }
        void mouseDoubleClick (const juce::MouseEvent&) override { ++doubles; }
        void mouseEnter (const juce::MouseEvent&) override { ++enters; }
        void mouseExit (const juce::MouseEvent&) override { ++exits; }
    };
}

TEST (UiTestSupport, SnapshotsAtScaleOneAndTwoProbeTheSameLogicalArea)
{
    Swatch swatch;
    swatch.setSize (60, 40);
    const juce::Rectangle<int> square (10, 10, 20, 20), elsewhere (40, 5, 15, 30);

    for (float scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (scale);
        const auto before = snapshot (swatch, scale);
        EXPECT_EQ (before.image.getWidth(), juce::roundToInt (60 * scale));
        // pixelAt takes logical coordinates, so (15, 15) lies in the square at both scales.
        EXPECT_EQ (before.pixelAt ({ 15, 15 }), juce::Colours::red);
        EXPECT_EQ (before.pixelAt ({ 45, 15 }), juce::Colours::black);
        EXPECT_EQ (meanColour (before, square), juce::Colours::red);

        swatch.colour = juce::Colours::blue;
        const auto after = snapshot (swatch, scale);
        // Red to blue changes two channels by 255 each; the expected 127.5 is their sum divided by
        // four.
        EXPECT_NEAR (regionDifference (before, after, square), (255.0f + 255.0f) / 4.0f, 1e-3f);
        EXPECT_EQ (maxRegionDifference (before, after, square), 255);
        EXPECT_EQ (maxRegionDifference (before, after, elsewhere), 0);

        // differenceAfter snapshots, applies the change, snapshots again and compares the region.
        // Turning the square green leaves the elsewhere region untouched.
        EXPECT_EQ (differenceAfter (swatch, elsewhere, [&] { swatch.colour = juce::Colours::green; }, scale), 0.0f);
        // The square is green at this point, so turning it red must show in the square.
        EXPECT_GT (differenceAfter (swatch, square, [&] { swatch.colour = juce::Colours::red; }, scale), 50.0f);
    }

    const auto file = writePng (snapshot (swatch, 2.0f), "support-swatch@2x");
    EXPECT_TRUE (file.existsAsFile());
}

TEST_F (UiProcessorTest, GestureCounterSeesASliderDrag)
{
    // Created before the attachment so that it sees every gesture the drag makes.
    GestureCounter gestures (processor(), "inputGain");

    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setBounds (0, 0, 200, 20);
    juce::AudioProcessorValueTreeState::SliderAttachment attachment (parameters(), "inputGain", slider);

    const auto before = parameter ("inputGain").getValue();
    // Dragging right from 100 to 180 along a 200 px horizontal slider should raise the value
    // inside one begin/end gesture.
    drag (slider, { 100.0f, 10.0f }, { 180.0f, 10.0f });

    EXPECT_EQ (gestures.begins(), 1);
    EXPECT_EQ (gestures.ends(), 1);
    EXPECT_TRUE (gestures.balanced());
    EXPECT_GT (gestures.valueChanges(), 0);
    EXPECT_GT (parameter ("inputGain").getValue(), before);
    // The last value reported to the counter must be the parameter's final value.
    EXPECT_FLOAT_EQ (gestures.lastValue(), parameter ("inputGain").getValue());
}

TEST (UiTestSupport, PumpRunsPostedMessages)
{
    bool ran = false;
    juce::MessageManager::callAsync ([&ran] { ran = true; });
    // The posted lambda runs only when the message loop is pumped; pumpUntil must do that until
    // the flag is set.
    EXPECT_TRUE (pumpUntil ([&ran] { return ran; }, 1000));
}

TEST (UiTestSupport, DirectMouseEventsCarryClicksModifiersAndDrags)
{
    MouseLog log;
    log.setSize (100, 50);

    click (log, { 10, 10 }, rightButton (juce::ModifierKeys::ctrlModifier));
    EXPECT_EQ (log.downs, 1);
    EXPECT_TRUE (log.lastMods.isRightButtonDown());
    EXPECT_TRUE (log.lastMods.isCtrlDown());

    doubleClick (log, { 10, 10 });
    EXPECT_EQ (log.doubles, 1);
    EXPECT_EQ (log.lastClicks, 2);

    // A drag split into 5 steps must arrive as 5 drag callbacks, with the shift modifier carried
    // through.
    drag (log, { 10, 10 }, { 60, 10 }, leftButton (juce::ModifierKeys::shiftModifier), 5);
    EXPECT_EQ (log.drags, 5);
    EXPECT_TRUE (log.lastDragged);
    EXPECT_TRUE (log.lastMods.isShiftDown());
}

TEST (UiTestSupport, DesktopMouseDrivesHoverClicksAndDoubleClicks)
{
    juce::Component window;
    window.setSize (200, 100);
    juce::TextButton button ("press");
    button.setBounds (20, 20, 80, 40);
    window.addAndMakeVisible (button);
    MouseLog log;
    log.setBounds (120, 20, 60, 60);
    window.addAndMakeVisible (log);

    DesktopMouse mouse (window);
    // Desktop mouse events need a real window, so the test is skipped where there is none.
    if (! mouse.isOnDesktop())
        GTEST_SKIP() << "no display";

    int clicks = 0;
    button.onClick = [&clicks] { ++clicks; };

    TestClock clock;
    // Registered so the level below reads the fade rather than the fallback.
    registerHoverFade (button, false);

    mouse.move ({ 40, 20 }, &button);
    EXPECT_TRUE (button.isMouseOver());
    // Ten ticks, more than the nine the 150 ms fade needs.
    for (int i = 0; i < 10; ++i)
        clock.tick (0.0167f);
    EXPECT_EQ (getHoverLevel (button, false), 1.0f) << "hover through the real mouse path";

    mouse.click ({ 40, 20 }, leftButton(), &button);
    EXPECT_EQ (clicks, 1);

    mouse.leave();
    EXPECT_FALSE (button.isMouseOver());
    for (int i = 0; i < 10; ++i)
        clock.tick (0.0167f);
    EXPECT_EQ (getHoverLevel (button, false), 0.0f);

    mouse.click ({ 30, 30 }, rightButton (juce::ModifierKeys::altModifier), &log);
    EXPECT_EQ (log.downs, 1);
    EXPECT_TRUE (log.lastMods.isRightButtonDown() && log.lastMods.isAltDown());
    EXPECT_GE (log.enters, 1);

    mouse.click ({ 30, 30 }, leftButton(), &log);
    // After a right click, a plain left click on the same spot must not be counted as a double
    // click.
    EXPECT_EQ (log.doubles, 0) << "separate clicks never pair";

    mouse.doubleClick ({ 30, 30 }, leftButton(), &log);
    EXPECT_EQ (log.doubles, 1);

    mouse.down ({ 10, 10 }, leftButton(), &log);
    mouse.dragTo ({ 40, 40 }, &log);
    pumpMessages (30);   // the window's own events in between must not end the drag
    mouse.dragTo ({ 50, 45 }, &log);
    mouse.up ({ 50, 45 }, &log);
    EXPECT_GE (log.drags, 2);
    EXPECT_TRUE (log.lastDragged);
}

// Asking X for the pointer's real buttons (a paint that draws a pressed look does) leaves JUCE
// to take them, all released on a test display, from the next motion event: before a press,
// the mouse settles that, so a hold survives the window's own motion events. Left unsettled,
// an earlier test's paint broke a later test's hold.
TEST (UiTestSupport, DesktopMouseHoldSurvivesAnEarlierRealButtonQuery)
{
    juce::Component window;
    window.setSize (200, 100);
    juce::TextButton button ("press");
    button.setBounds (20, 20, 80, 40);
    window.addAndMakeVisible (button);

    DesktopMouse mouse (window);
    if (! mouse.isOnDesktop())
        GTEST_SKIP() << "no display";

    // Three rounds, so a hold broken by an earlier round's query would show in a later one.
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        mouse.move ({ 30, 20 }, &button);
        pumpMessages (30);
        // Asks for the real button state just before the press, the situation the comment above
        // describes.
        juce::ignoreUnused (juce::ModifierKeys::getCurrentModifiersRealtime());

        mouse.down ({ 40, 20 }, leftButton(), &button);
        mouse.dragTo ({ 42, 22 }, &button);    // the pointer moves: X reports it to the window
        pumpMessages (100);
        // After 100 messages are pumped, the button must still be held down until the mouse is
        // released.
        EXPECT_EQ (button.getState(), juce::Button::buttonDown);
        EXPECT_TRUE (button.isMouseButtonDown());
        mouse.up ({ 42, 22 }, &button);
    }
}
