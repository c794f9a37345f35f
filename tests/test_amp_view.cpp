// The amplifier page on a real processor: bindings per channel, the advanced card and its
// toggles, the channel button, the power-switch hot spot, and pixel probes of what it draws.
#include "PageTestSupport.h"

#include "ui/AnimationRegistries.h"
#include "pages/AmpView.h"
#include "processor/PluginProcessor.h"

using namespace keltav;

using namespace keltav::test;
using namespace keltav::uitest;
using namespace keltav::pagetest;

namespace
{
    // Tests the amplifier page against a real processor, with the page sized 992 by 576 and made
    // visible before each test. `showChannel` repeats what the editor does on a channel change: it
    // writes `channelSwitch`, rebinds the page to that channel, refreshes the power-tube label and
    // lays the page out again, so each test calls it before reading bindings or bounds. The
    // `knobCases` and `toggleCases` tables give, per control, each channel's parameter ID and
    // expected layout. The tests drive controls in both directions, count host gestures with
    // `GestureCounter`, advance a `TestClock` for fades, and compare pixel snapshots over chosen
    // regions.
    struct AmpPage : UiProcessorTest
    {
        void SetUp() override
        {
            UiProcessorTest::SetUp();
            // The page is built only after the base SetUp, because its constructor takes
            // `processor()`.
            page = std::make_unique<AmpView> (processor());
            page->setBounds (0, 0, 992, 576);
            page->setVisible (true);   // as the editor shows it
        }

        void TearDown() override
        {
            // The page is destroyed before the base fixture tears down whatever `processor()`
            // returns.
            page.reset();
            UiProcessorTest::TearDown();
        }

        // What the editor does when `channelSwitch` changes.
        void showChannel (int channel)
        {
            // Channel 2 writes 1 and any other value writes 0, so channel 1 leaves the switch off.
            setParam (processor(), "channelSwitch", channel == 2 ? 1.0f : 0.0f);
            page->attachChannel (channel == 2);
            page->updatePowerTubeLabel();
            // Layout runs after rebinding because the two channels place their knobs differently
            // (for example x 128 against 176, y 328 against 320).
            page->resized();
        }

        std::unique_ptr<AmpView> page;
    };

    // One knob slot and what each channel binds to it: the slot index, the parameter ID, the
    // knob's left edge and the expected tooltip, where an empty string means no tooltip.
    struct KnobCase
    {
        int index;
        const char* channel1;
        const char* channel2;
        int x1, x2;
        const char* tooltip1;
        const char* tooltip2;
    };

    // Channel 1 knobs start at x 128 and step 80 (128, 208, …, 768); channel 2 knobs start at 176
    // and step 64 (176, 240, …, 688). Only slot 3 sits at 368 on both.
    const KnobCase knobCases[] = {
        { 0, "ampCh1Vol1",     "ampCh2Gain",     128, 176, "ampCh1 Vol1", "7170 Gain" },
        { 1, "ampCh1Vol2",     "ampCh2Bloom",    208, 240, "ampCh1 Vol2", "7170 Bloom" },
        { 2, "ampCh1Bass",     "ampCh2Bass",     288, 304, "", "" },
        { 3, "ampCh1Mid",      "ampCh2Mid",      368, 368, "", "" },
        { 4, "ampCh1Treble",   "ampCh2Treble",   448, 432, "", "" },
        { 5, "ampCh1Master",   "ampCh2Master",   528, 496, "", "" },
        { 6, "ampCh1Output",   "ampCh2Output",   608, 560, "Amp Output (post power amp)", "Amp Output (post power amp)" },
        { 7, "ampCh1Presence", "ampCh2Presence", 688, 624, "", "" },
        { 8, "ampCh1Depth",    "ampCh2Depth",    768, 688, "", "" },
    };

    struct ToggleCase
    {
        // `text` set to nullptr means the button text is not checked, because the power-tube label
        // follows the parameter instead of a fixed string.
        AmpView::Toggle toggle;
        const char* text;
        const char* channel1;
        const char* channel2;
    };

    // The table order is also the left-to-right order in the card checked by the layout test. SAFE
    // binds `safeMode` on both channels.
    const ToggleCase toggleCases[] = {
        { AmpView::hpf,       "HPF",    "ampCh1HPF",         "ampCh2HPF" },
        { AmpView::tight,     "TIGHT",  "ampCh1Djent",       "ampCh2Djent" },
        { AmpView::bright,    "BRIGHT", "ampCh1Bright",      "ampCh2Bright" },
        { AmpView::sag,       "SAG",    "ampCh1SagOn",       "ampCh2SagOn" },
        { AmpView::powerTube, nullptr,  "ampCh1PowerAmp6L6", "ampCh2PowerAmp6L6" },
        { AmpView::safe,      "SAFE",   "safeMode",          "safeMode" },
    };
}

//==============================================================================
TEST_F (AmpPage, EveryKnobFollowsItsChannelsParameterBothWays)
{
    // Returning to channel 1 checks that bindings made for channel 2 are released again.
    for (const int channel : { 1, 2, 1 })
    {
        showChannel (channel);
        for (const auto& c : knobCases)
        {
            SCOPED_TRACE (juce::String ("channel ") + juce::String (channel) + " knob " + juce::String (c.index));
            auto& knob = page->knob (c.index);
            auto& param = parameter (channel == 1 ? c.channel1 : c.channel2);
            auto& other = parameter (channel == 1 ? c.channel2 : c.channel1);

            // Each knob is 48 by 48 at the channel's x, with channel 1's row 8 pixels lower (328
            // against 320).
            EXPECT_EQ (knob.getBounds(), juce::Rectangle<int> (channel == 1 ? c.x1 : c.x2, channel == 1 ? 328 : 320, 48, 48));
            EXPECT_EQ (knob.getTooltip(), juce::String (channel == 1 ? c.tooltip1 : c.tooltip2));

            setNormalised (param, 0.2f);
            // The knob shows the parameter in its real range, so the expected value is the
            // normalised 0.2 converted back.
            EXPECT_NEAR (knob.getValue(), param.convertFrom0to1 (0.2f), 1e-3) << "parameter to knob";

            // A drag upwards is one gesture on this channel's parameter, none on the other's.
            const auto otherBefore = other.getValue();
            GestureCounter host (param), otherHost (other);
            // A 30-pixel drag upwards inside the 48-pixel knob, from y 40 to y 10.
            drag (knob, { 24.0f, 40.0f }, { 24.0f, 10.0f });
            EXPECT_EQ (host.begins(), 1);
            EXPECT_EQ (host.ends(), 1);
            EXPECT_GT (param.getValue(), 0.2f);
            EXPECT_NEAR (param.convertFrom0to1 (param.getValue()), knob.getValue(), 1e-3) << "knob to parameter";
            EXPECT_EQ (otherHost.begins(), 0);
            // Exact equality: the other channel's parameter must not move at all, not merely stay
            // close.
            EXPECT_EQ (other.getValue(), otherBefore);
        }
    }
}

TEST_F (AmpPage, EveryToggleFollowsItsChannelsParameterBothWaysAndSafeStaysOnTheLimiter)
{
    // The card is opened once; `showChannel` must keep it open, which the visibility check below
    // confirms on every pass.
    page->toggleAdvanced();
    for (const int channel : { 1, 2, 1 })
    {
        showChannel (channel);
        for (const auto& c : toggleCases)
        {
            SCOPED_TRACE (juce::String ("channel ") + juce::String (channel) + " toggle " + juce::String ((int) c.toggle));
            auto& button = page->toggle (c.toggle);
            auto& param = parameter (channel == 1 ? c.channel1 : c.channel2);

            if (c.text != nullptr)
            {
                EXPECT_EQ (button.getButtonText(), c.text);
            }
            EXPECT_TRUE (button.isVisible()) << "the card is open";

            setNormalised (param, 1.0f);
            if (c.toggle == AmpView::powerTube)
                page->updatePowerTubeLabel();   // the editor's reaction
            EXPECT_TRUE (button.getToggleState()) << "parameter to toggle";

            GestureCounter host (param);
            clickButton (button);
            EXPECT_EQ (host.begins(), 1);
            EXPECT_EQ (host.ends(), 1);
            // One click writes the opposite value inside exactly one begin/end gesture.
            EXPECT_LT (param.getValue(), 0.5f) << "toggle to parameter";
            EXPECT_FALSE (button.getToggleState());

            // SAFE's "other" parameter is the same `safeMode`, so the unbinding check would flip
            // the button it just cleared.
            if (c.toggle != AmpView::safe)
            {
                // The other channel's parameter is no longer bound to this toggle.
                auto& other = parameter (channel == 1 ? c.channel2 : c.channel1);
                setNormalised (other, 1.0f);
                EXPECT_FALSE (button.getToggleState());
                // Resetting to 0 keeps the next pass's starting state unchanged.
                setNormalised (other, 0.0f);
            }
        }
    }
}

TEST_F (AmpPage, PowerTubeTextFollowsTheShownChannelAndTheCardKeepsItsWidth)
{
    // With channel 1 on and channel 2 off, the expected labels are "6973" and "EL84".
    setParam (processor(), "ampCh1PowerAmp6L6", 1.0f);
    setParam (processor(), "ampCh2PowerAmp6L6", 0.0f);
    page->toggleAdvanced();

    const struct { int channel; const char* text; } cases[] = { { 1, "6973" }, { 2, "EL84" }, { 1, "6973" } };
    // The card bounds are taken once, so a channel change with a different tube label must not
    // resize the card.
    const auto cardBounds = page->advancedCard().getBounds();
    for (const auto& c : cases)
    {
        showChannel (c.channel);
        EXPECT_EQ (page->toggle (AmpView::powerTube).getButtonText(), c.text) << "channel " << c.channel;
        EXPECT_EQ (page->advancedCard().getBounds(), cardBounds) << "channel " << c.channel;
    }

    int widths = 0;
    for (const auto* text : { "HPF", "TIGHT", "BRIGHT", "SAG", "EL84", "SAFE" })
        widths += AmpView::toggleWidth (text);
    // The card is the six toggle widths plus five 8-pixel gaps plus 16 pixels of padding on each
    // side, at x 96, y 516, 40 high. "EL84" stands for the power tube here.
    EXPECT_EQ (cardBounds, juce::Rectangle<int> (96, 516, widths + 5 * 8 + 2 * 16, 40));
    // An empty text takes no width.
    EXPECT_EQ (AmpView::toggleWidth ({}), 0);
    EXPECT_GT (AmpView::toggleWidth ("BRIGHT"), AmpView::toggleWidth ("HPF"));
}

TEST_F (AmpPage, TheAdvancedKeyTwiceRestoresTheClosedCard)
{
    auto& button = page->advancedButton();
    ASSERT_EQ (button.getButtonText(), "+");
    ASSERT_FALSE (page->isAdvancedOpen());

    page->toggleAdvanced();
    EXPECT_EQ (button.getButtonText(), "-");
    EXPECT_TRUE (button.getToggleState());
    EXPECT_TRUE (page->advancedCard().isVisible());

    // One row of toggles inside the card, left to right in the card's order, 8 apart.
    const auto card = page->advancedCard().getBounds();
    // The first toggle starts 16 pixels inside the card's left edge.
    int x = card.getX() + 16;
    for (const auto& c : toggleCases)
    {
        const auto bounds = page->toggle (c.toggle).getBounds();
        EXPECT_TRUE (page->toggle (c.toggle).isVisible());
        EXPECT_EQ (bounds.getX(), x);
        // y 524 with height 24 leaves 8 pixels above and below inside the card (516 + 8 = 524; 524
        // + 24 + 8 = 556 = 516 + 40).
        EXPECT_EQ (bounds.getY(), 524);
        EXPECT_EQ (bounds.getHeight(), 24);
        x = bounds.getRight() + 8;
    }
    // The last toggle's right edge plus 16 pixels of padding meets the card's right edge.
    EXPECT_EQ (x - 8 + 16, card.getRight());

    page->toggleAdvanced();
    EXPECT_EQ (button.getButtonText(), "+");
    EXPECT_FALSE (button.getToggleState());
    EXPECT_FALSE (page->advancedCard().isVisible());
    for (const auto& c : toggleCases)
        EXPECT_FALSE (page->toggle (c.toggle).isVisible());

    // A click on the button does the same as the key.
    clickButton (button);
    EXPECT_TRUE (page->isAdvancedOpen());
    EXPECT_EQ (button.getButtonText(), "-");
}

TEST_F (AmpPage, HotspotFlipsTheBypassOnALeftClickOnly)
{
    auto& bypass = parameter ("tabBypassAmp");
    for (const int channel : { 1, 2 })
    {
        showChannel (channel);
        auto& hotspot = page->bypassHotspot();
        EXPECT_EQ (hotspot.getBounds(), AmpView::hotspotArea (channel == 2));
        // A hit test at the hotspot's centre returns the hotspot itself, so no sibling covers it.
        EXPECT_EQ (page->getComponentAt (hotspot.getBounds().getCentre()), &hotspot) << "nothing lies above it";

        GestureCounter host (bypass);
        // A right click starts no gesture and leaves the bypass off.
        click (hotspot, { 10.0f, 10.0f }, rightButton());
        EXPECT_EQ (host.begins(), 0);
        EXPECT_LT (bypass.getValue(), 0.5f);

        click (hotspot, { 10.0f, 10.0f }, leftButton());
        EXPECT_EQ (host.begins(), 1);
        EXPECT_EQ (host.ends(), 1);
        EXPECT_GT (bypass.getValue(), 0.5f);
        EXPECT_TRUE (page->isBypassed());

        click (hotspot, { 10.0f, 10.0f }, leftButton());
        // The same counter keeps running, so the second left click makes two begins in all and
        // turns the bypass back off.
        EXPECT_EQ (host.begins(), 2);
        EXPECT_LT (bypass.getValue(), 0.5f);
    }
}

TEST_F (AmpPage, ChannelButtonWritesOneThenZeroInOneGestureEach)
{
    auto& channelSwitch = parameter ("channelSwitch");
    ASSERT_LT (channelSwitch.getValue(), 0.5f);
    // The channel button sits at x 864, y 516, 80 by 40.
    EXPECT_EQ (page->channelButton().getBounds(), juce::Rectangle<int> (864, 516, 80, 40));

    for (const float expected : { 1.0f, 0.0f })
    {
        GestureCounter host (channelSwitch);
        clickButton (page->channelButton());
        EXPECT_EQ (host.begins(), 1);
        EXPECT_EQ (host.ends(), 1);
        // The first click writes exactly 1 and the second exactly 0.
        EXPECT_EQ (channelSwitch.getValue(), expected);
        EXPECT_FALSE (page->channelButton().getToggleState()) << "the button keeps no state of its own";
    }
}

TEST_F (AmpPage, ToggleTextFadesOverHalfOfItsWayIn75Milliseconds)
{
    TestClock clock;
    page->toggleAdvanced();
    // Toggle text colours when off: plain and hover-mixed.
    const auto grey = juce::Colour (0xFF6C6E6F), hoverGrey = juce::Colour (0xFFB6B7B7);

    // From the shown off colour to white: grey, hover-mixed grey, or white for the tubes.
    const struct { AmpView::Toggle toggle; bool hovered; juce::Colour from; } cases[] = {
        { AmpView::bright,    false, grey },
        { AmpView::sag,       true,  hoverGrey },
        { AmpView::powerTube, false, juce::Colours::white },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.toggle);
        auto& button = page->toggle (c.toggle);
        ASSERT_FALSE (button.getToggleState());
        setHoverForced (button, c.hovered);
        // The clock is ticked before the off snapshot so that the forced hover already shows in
        // the starting colour.
        clock.tick (0.2f);

        const auto off = snapshot (button);
        clickButton (button);
        ASSERT_TRUE (button.getToggleState());

        juce::Colour colour;
        ASSERT_TRUE (getColourAnimation (button, colour));
        EXPECT_EQ (colour, c.from) << "the fade starts at the shown off colour";

        // At 75 ms the colour is within 2 per channel of the halfway mix, which places the fade's
        // end at 150 ms.
        clock.advance (75);
        ASSERT_TRUE (getColourAnimation (button, colour));
        const auto half = c.from.interpolatedWith (juce::Colours::white, 0.5f);
        EXPECT_NEAR (colour.getRed(), half.getRed(), 2);
        EXPECT_NEAR (colour.getGreen(), half.getGreen(), 2);
        EXPECT_NEAR (colour.getBlue(), half.getBlue(), 2);
        const auto middle = snapshot (button);

        // 75 + 80 = 155 ms, just past the 150 ms end.
        clock.advance (80);
        EXPECT_FALSE (getColourAnimation (button, colour)) << "the fade is over after 150 ms";
        const auto on = snapshot (button);

        // A fade from white to white changes no pixels, so the brightness ordering is checked only
        // for the grey cases.
        if (c.from != juce::Colours::white)
        {
            // The text itself: brighter half-way than off, darker than on.
            const auto area = button.getLocalBounds();
            EXPECT_GT (meanBrightness (middle, area), meanBrightness (off, area));
            EXPECT_LT (meanBrightness (middle, area), meanBrightness (on, area));
        }

        // And back: from white to the shown off colour.
        clickButton (button);
        ASSERT_TRUE (getColourAnimation (button, colour));
        EXPECT_EQ (colour, juce::Colours::white);
        // 200 ms ends the return fade, and the hover is cleared so the next case starts from a
        // plain off button.
        clock.advance (200);
        setHoverForced (button, false);
    }
}

TEST (AmpViewToggleFade, WrapsAToggleOnceSoAClickAnimatesOnce)
{
    TestClock clock;
    juce::TextButton button ("BRIGHT");
    button.setClickingTogglesState (true);
    int previousRuns = 0;
    button.onClick = [&] { ++previousRuns; };

    // Wrapping twice must neither chain the fade twice nor drop the earlier `onClick`.
    AmpView::wrapToggleColourFade (button);
    AmpView::wrapToggleColourFade (button);
    ASSERT_TRUE (button.onClick);
    button.onClick();

    EXPECT_EQ (previousRuns, 1) << "the previous action runs once";
    const auto entries = std::count_if (getTimedAnimationRegistry().begin(), getTimedAnimationRegistry().end(),
                                        [&] (const TimedAnimation& a) { return a.component.get() == &button; });
    // Only one timed-animation registry entry refers to this button.
    EXPECT_EQ (entries, 1);
}

//==============================================================================
TEST_F (AmpPage, SwitchPictureShowsExactlyWhileTheAmplifierRuns)
{
    for (const int channel : { 1, 2 })
    {
        showChannel (channel);
        const auto area = AmpView::hotspotArea (channel == 2);
        // The bypass is reset after the two snapshots so that the next channel starts with the
        // amplifier running.
        setParam (processor(), "tabBypassAmp", 0.0f);
        const auto running = snapshot (*page);
        setParam (processor(), "tabBypassAmp", 1.0f);
        const auto bypassed = snapshot (*page);
        setParam (processor(), "tabBypassAmp", 0.0f);

        EXPECT_GT (regionDifference (running, bypassed, area), 2.0f) << "channel " << channel;
        // The region from (96, 40), 700 by 200, must match pixel for pixel.
        EXPECT_EQ (maxRegionDifference (running, bypassed, { 96, 40, 700, 200 }), 0) << "the rest stays";
    }
}

TEST_F (AmpPage, ChannelsShowTheirOwnFaceKnobRowAndTheOtherChannelsIcon)
{
    // Scale 2 repeats the check on a double-resolution snapshot.
    for (const float scale : { 1.0f, 2.0f })
    {
        showChannel (1);
        const auto first = snapshot (*page, scale);
        showChannel (2);
        const auto second = snapshot (*page, scale);

        EXPECT_GT (regionDifference (first, second, AmpView::channelButtonArea()), 2.0f) << "channel icon, scale " << scale;
        // The region spans x 128 to 816 and y 320 to 376, which covers both knob rows: channel 1
        // ends at 768 + 48 and reaches y 376, and channel 2 starts at y 320.
        EXPECT_GT (regionDifference (first, second, { 128, 320, 688, 56 }), 2.0f) << "knob row, scale " << scale;
    }

    // The hover overlay lightens the icon.
    showChannel (1);
    TestClock clock;
    const auto before = snapshot (*page);
    setHoverForced (page->channelButton(), true);
    clock.tick (0.2f);
    const auto hovered = snapshot (*page);
    setHoverForced (page->channelButton(), false);
    // The hovered icon must be more than 3 brighter on average.
    EXPECT_GT (meanBrightness (hovered, AmpView::channelButtonArea()), meanBrightness (before, AmpView::channelButtonArea()) + 3.0f);
}

TEST_F (AmpPage, KnobPointsLowerLeftAtItsMinimumAndLowerRightAtItsMaximum)
{
    for (const int channel : { 1, 2 })
    {
        showChannel (channel);
        // Slot 3 is Mid, at x 368 on both channels.
        auto& knob = page->knob (3);
        auto& param = parameter (channel == 1 ? "ampCh1Mid" : "ampCh2Mid");
        const auto area = knob.getBounds();

        setNormalised (param, 0.0f);
        const auto minimum = snapshot (*page, 2.0f);
        setNormalised (param, 1.0f);
        const auto maximum = snapshot (*page, 2.0f);

        EXPECT_GT (regionDifference (minimum, maximum, area), 2.0f) << "channel " << channel;
        // At its minimum the pointer darkens or lightens the lower-left corner more than the
        // lower-right, and the reverse holds at its maximum, with a margin of 5.
        EXPECT_GT (lowerLeftMinusLowerRight (minimum, area), lowerLeftMinusLowerRight (maximum, area) + 5.0f)
            << "channel " << channel;
    }
}

TEST_F (AmpPage, AdvancedCardDrawsOnlyWhileOpen)
{
    const auto closed = snapshot (*page);
    page->toggleAdvanced();
    const auto open = snapshot (*page);
    const auto card = page->advancedCard().getBounds();
    EXPECT_GT (regionDifference (closed, open, card), 2.0f);
    EXPECT_GT (regionDifference (closed, open, AmpView::advancedButtonArea()), 0.5f) << "the button shows its state";
    page->toggleAdvanced();
    // Closing restores the card region exactly as it was before opening.
    EXPECT_EQ (maxRegionDifference (closed, snapshot (*page), card), 0);
}

//==============================================================================
TEST (AmpViewMissingParameters, WithoutChannelAndBypassTheControlsAreInertAndReadAsChannelOneRunning)
{
    // The tree holds only these two parameters, with no `channelSwitch` and no `tabBypassAmp`.
    BareProcessor bare (bareLayout ({ "ampCh1Bright" }, { "ampCh1Bass" }));
    AmpView page (bare.tree);
    page.setBounds (0, 0, 992, 576);
    page.toggleAdvanced();

    // Channel index 0, and knob 2 at channel 1's position (288, 328), both show that the page
    // reads as channel 1.
    EXPECT_EQ (page.currentChannel(), 0);
    EXPECT_FALSE (page.isBypassed());
    EXPECT_EQ (page.knob (2).getBounds(), juce::Rectangle<int> (288, 328, 48, 48));
    EXPECT_EQ (page.bypassHotspot().getBounds(), AmpView::hotspotArea (false));

    clickButton (page.channelButton());
    click (page.bypassHotspot(), { 10.0f, 10.0f });
    // Neither the channel button nor the hotspot has a parameter to write, so the channel stays 0.
    EXPECT_EQ (page.currentChannel(), 0);

    // The parameters the tree has are still bound.
    auto* bass = bare.tree.getParameter ("ampCh1Bass");
    setNormalised (*bass, 1.0f);
    // Normalised 1 on Bass shows as 10 on the knob.
    EXPECT_DOUBLE_EQ (page.knob (2).getValue(), 10.0);
    auto* bright = bare.tree.getParameter ("ampCh1Bright");
    clickButton (page.toggle (AmpView::bright));
    EXPECT_GT (bright->getValue(), 0.5f);

    // It paints channel 1 with the power switch on, as the real page does with the amp running.
    auto p = makeUiProcessor();
    AmpView real (*p);
    real.setBounds (0, 0, 992, 576);
    const auto area = AmpView::hotspotArea (false);
    // Over the hotspot area, the bare page and a page on a real processor draw identically.
    EXPECT_EQ (maxRegionDifference (snapshot (page), snapshot (real), area), 0);
    p->releaseResources();
}
