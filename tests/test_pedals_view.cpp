// The pedal page on a real processor: knob and footswitch bindings, LEDs, the VADER type
// switch, and pixel probes of what the page draws over its board.
#include "PageTestSupport.h"

#include "BinaryData.h"
#include "pages/PedalsView.h"
#include "processor/PluginProcessor.h"

#include <cstdlib>

using namespace keltav;

using namespace keltav::test;
using namespace keltav::uitest;
using namespace keltav::pagetest;

namespace
{
    struct PedalPage : UiProcessorTest
    {
        void SetUp() override
        {
            UiProcessorTest::SetUp();
            page = std::make_unique<PedalsView> (processor());
            page->setBounds (0, 0, 992, 576);
            page->setVisible (true);   // as the editor shows it
        }

        void TearDown() override
        {
            // The view is destroyed before the base fixture tears down, the reverse of the order
            // SetUp built them in, since the page was made from that fixture's processor.
            page.reset();
            UiProcessorTest::TearDown();
        }

        std::unique_ptr<PedalsView> page;
    };

    // Each knob case gives its index for page->knob, the parameter it should follow, and its
    // expected 80x80 bounds in page coordinates.
    const struct { int index; const char* id; juce::Rectangle<int> bounds; } knobCases[] = {
        { 0, "snapPedalSensitivity", {  64,  96, 80, 80 } },
        { 1, "snapPedalOutput",      { 192,  96, 80, 80 } },
        { 2, "snapPedalSnap",        { 128, 176, 80, 80 } },
        { 3, "durudeziPedalDrive",   { 400,  96, 80, 80 } },
        { 4, "durudeziPedalTone",    { 400, 208, 80, 80 } },
        { 5, "durudeziPedalLevel",   { 512,  96, 80, 80 } },
        { 6, "durudeziPedalBite",    { 512, 208, 80, 80 } },
        { 7, "vaderPedalDrive",      { 720, 112, 80, 80 } },
        { 8, "vaderPedalLevel",      { 848, 112, 80, 80 } },
    };

    // The VADER LED spans y 272 to 352 and its footswitch starts at 336, so the two overlap by 16
    // pixels; the other LEDs end at or above their footswitch's top (336 against 344, 400 against
    // 400).
    const struct { PedalsView::Pedal pedal; const char* id; juce::Rectangle<int> led, footswitch; } pedalCases[] = {
        { PedalsView::rizuvud,  "snapPedalOn",     { 136, 272, 64, 64 }, { 144, 344, 48, 48 } },
        { PedalsView::durudezi, "durudeziPedalOn", { 464, 336, 64, 64 }, { 472, 400, 48, 48 } },
        { PedalsView::vader,    "vaderPedalOn",    { 784, 272, 80, 80 }, { 800, 336, 48, 48 } },
    };
}

//==============================================================================
TEST_F (PedalPage, EveryKnobFollowsItsParameterBothWays)
{
    // Each knob is checked both ways: first a parameter change must reach the knob, then a mouse
    // drag on the knob must reach the parameter.
    for (const auto& c : knobCases)
    {
        SCOPED_TRACE (c.id);
        auto& knob = page->knob (c.index);
        auto& param = parameter (c.id);
        EXPECT_EQ (knob.getBounds(), c.bounds);

        setNormalised (param, 0.2f);
        // The knob holds the value in the parameter's own range, so it is compared with
        // convertFrom0to1 of the normalised 0.2 rather than with 0.2 itself.
        EXPECT_NEAR (knob.getValue(), param.convertFrom0to1 (0.2f), 1e-3) << "parameter to knob";

        GestureCounter host (param);
        // An upward drag of 40 pixels from (40, 60) to (40, 20) must raise the parameter above 0.2
        // inside exactly one begin/end gesture, so the host records it as a single edit.
        drag (knob, { 40.0f, 60.0f }, { 40.0f, 20.0f });
        EXPECT_EQ (host.begins(), 1);
        EXPECT_EQ (host.ends(), 1);
        EXPECT_GT (param.getValue(), 0.2f);
        EXPECT_NEAR (param.convertFrom0to1 (param.getValue()), knob.getValue(), 1e-3) << "knob to parameter";
    }
}

TEST_F (PedalPage, FootswitchesAndTheirLedsSwitchTheirPedalInOneGesture)
{
    for (const auto& c : pedalCases)
    {
        SCOPED_TRACE (c.id);
        auto& footswitch = page->footswitch (c.pedal);
        auto& led = page->led (c.pedal);
        auto& param = parameter (c.id);
        EXPECT_EQ (footswitch.getBounds(), c.footswitch);
        EXPECT_EQ (led.getBounds(), c.led);

        // Parameter to footswitch first: normalised 1 turns the toggle on and 0 turns it off
        // again, which leaves the pedal off before the click below.
        setNormalised (param, 1.0f);
        EXPECT_TRUE (footswitch.getToggleState()) << "parameter to footswitch";
        setNormalised (param, 0.0f);
        EXPECT_FALSE (footswitch.getToggleState());

        GestureCounter host (param);
        // A direct click on the footswitch is a single gesture and turns the pedal on, taking the
        // value from 0 to above 0.5.
        clickButton (footswitch);
        EXPECT_EQ (host.begins(), 1);
        EXPECT_EQ (host.ends(), 1);
        EXPECT_GT (param.getValue(), 0.5f) << "footswitch to parameter";

        // The LED clicks the footswitch, whichever mouse button; the click arrives through
        // the message loop.
        click (led, { 20.0f, 20.0f }, leftButton());
        // The LED's click only reaches the footswitch after the message loop runs, so right after
        // the click the parameter still reads on.
        EXPECT_GT (param.getValue(), 0.5f) << "nothing before the pump";
        // Thirty pumped messages deliver the posted click: the pedal turns off, and the count
        // rises to a second begin/end pair.
        pumpMessages (30);
        EXPECT_LT (param.getValue(), 0.5f);
        EXPECT_EQ (host.begins(), 2);
        EXPECT_EQ (host.ends(), 2);

        // A right click on the LED toggles as well, turning the pedal back on as a third gesture.
        click (led, { 20.0f, 20.0f }, rightButton());
        pumpMessages (30);
        EXPECT_GT (param.getValue(), 0.5f);
        EXPECT_EQ (host.begins(), 3);
        // The pedal is left off again for the cases that follow.
        setNormalised (param, 0.0f);
    }
}

TEST_F (PedalPage, TheVaderLedTakesTheTop16PixelsOfItsFootswitch)
{
    auto& footswitch = page->footswitch (PedalsView::vader);
    const auto area = footswitch.getBounds();
    // The centre column of the VADER footswitch is hit-tested pixel by pixel: the top 16 rows
    // belong to the LED, which is the 16-pixel overlap given in pedalCases, and every row below
    // belongs to the footswitch.
    for (int y = area.getY(); y < area.getY() + 16; ++y)
        EXPECT_EQ (page->getComponentAt (area.getCentreX(), y), &page->led (PedalsView::vader)) << "y " << y;
    for (int y = area.getY() + 16; y < area.getBottom(); ++y)
        EXPECT_EQ (page->getComponentAt (area.getCentreX(), y), &footswitch) << "y " << y;

    // The other footswitches are free.
    for (const auto pedal : { PedalsView::rizuvud, PedalsView::durudezi })
    {
        // For the other two pedals even the top row of the footswitch hits the footswitch, since
        // their LEDs do not overlap it.
        const auto other = page->footswitch (pedal).getBounds();
        EXPECT_EQ (page->getComponentAt (other.getCentreX(), other.getY()), &page->footswitch (pedal));
    }
}

TEST_F (PedalPage, TypeSwitchFlipsTheVaderTypeWithEitherButton)
{
    auto& type = parameter ("vaderPedalType");
    auto& hotspot = page->typeSwitch();
    // The hotspot must sit exactly on typeSwitchArea and be the topmost component at its centre,
    // or page-level clicks would land elsewhere.
    EXPECT_EQ (hotspot.getBounds(), PedalsView::typeSwitchArea());
    EXPECT_EQ (page->getComponentAt (hotspot.getBounds().getCentre()), &hotspot);
    ASSERT_LT (type.getValue(), 0.5f);

    GestureCounter host (type);
    // Unlike the LED, the hotspot acts at once with no message pump: a right click flips the type
    // above 0.5 in one gesture, and a left click flips it back below 0.5.
    click (hotspot, { 24.0f, 24.0f }, rightButton());
    EXPECT_EQ (host.begins(), 1);
    EXPECT_EQ (host.ends(), 1);
    EXPECT_GT (type.getValue(), 0.5f);

    click (hotspot, { 24.0f, 24.0f }, leftButton());
    EXPECT_EQ (host.begins(), 2);
    EXPECT_LT (type.getValue(), 0.5f);
}

TEST_F (PedalPage, APresetLoadLightsAnLedWithoutAClick)
{
    auto& on = parameter ("durudeziPedalOn");
    // The state is saved with the pedal on and the pedal is then switched off, so restoring that
    // state is a real off-to-on change that no click caused.
    setNormalised (on, 1.0f);
    juce::MemoryBlock state;
    processor().getStateInformation (state);
    setNormalised (on, 0.0f);

    const auto area = page->led (PedalsView::durudezi).getBounds();
    const auto dark = snapshot (*page);
    processor().setStateInformation (state.getData(), (int) state.getSize());
    // The restored values are given the message loop before the footswitch and the LED area are
    // checked.
    pumpMessages (30);

    EXPECT_TRUE (page->footswitch (PedalsView::durudezi).getToggleState());
    EXPECT_GT (regionDifference (dark, snapshot (*page), area), 2.0f);
}

//==============================================================================
TEST_F (PedalPage, LedsLightExactlyWhileTheirPedalIsOn)
{
    for (const auto& c : pedalCases)
    {
        auto& param = parameter (c.id);
        // Off and on snapshots are taken by setting the parameter directly, and the pedal is
        // switched off again afterwards.
        setNormalised (param, 0.0f);
        const auto off = snapshot (*page);
        setNormalised (param, 1.0f);
        const auto on = snapshot (*page);
        setNormalised (param, 0.0f);

        EXPECT_GT (regionDifference (off, on, c.led), 2.0f) << c.id;
        // Only the LED changes (the pressed picture belongs to the mouse, not the state).
        EXPECT_EQ (maxRegionDifference (off, on, c.footswitch.withTrimmedTop (16)), 0) << c.id;
    }
}

TEST_F (PedalPage, FootswitchShowsItsPressedPictureWhileTheMouseHoldsIt)
{
    // The test puts the page on the desktop and drives a real mouse over it, so it is skipped when
    // no X display is set.
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display";

    DesktopMouse mouse (*page);
    ASSERT_TRUE (mouse.isOnDesktop());
    for (const auto& c : pedalCases)
    {
        SCOPED_TRACE (c.id);
        auto& footswitch = page->footswitch (c.pedal);
        auto& param = parameter (c.id);
        const auto before = param.getValue();
        const auto centre = juce::Point<float> (24.0f, 36.0f);   // below the VADER LED's overlap

        const auto released = snapshot (*page);
        // After the press and the pumped messages the button must report buttonDown, and the held
        // snapshot catches the pressed picture.
        mouse.down (centre, leftButton(), &footswitch);
        pumpMessages (20);
        EXPECT_EQ (footswitch.getState(), juce::Button::buttonDown);
        const auto held = snapshot (*page);
        mouse.up (centre, &footswitch);
        pumpMessages (20);

        // The press must change the footswitch picture below the LED overlap, and the release must
        // both toggle the pedal and leave keyboard focus off the footswitch.
        EXPECT_GT (regionDifference (released, held, c.footswitch.withTrimmedTop (16)), 2.0f) << "pressed picture";
        EXPECT_NE (param.getValue(), before) << "the click switched the pedal";
        EXPECT_FALSE (footswitch.hasKeyboardFocus (false)) << "keys stay with the editor";
        // The parameter is restored and the mouse leaves, so the picture should return exactly to
        // the released snapshot, with no hover or pressed state left behind.
        setNormalised (param, before);
        mouse.leave();
        pumpMessages (20);
        EXPECT_EQ (maxRegionDifference (released, snapshot (*page), c.footswitch.withTrimmedTop (16)), 0)
            << "released again";
    }
}

TEST_F (PedalPage, TypeSwitchPictureShowsOnlyInTheSecondTypeOverTheBareBoard)
{
    const auto area = PedalsView::typeSwitchArea();
    // Both type snapshots are taken and the parameter is put back to the first type; the switch
    // area must differ between the two.
    setParam (processor(), "vaderPedalType", 0.0f);
    const auto first = snapshot (*page);
    setParam (processor(), "vaderPedalType", 1.0f);
    const auto second = snapshot (*page);
    setParam (processor(), "vaderPedalType", 0.0f);

    EXPECT_GT (regionDifference (first, second, area), 2.0f);

    // In the first type the board shows through untouched.
    TabView board (BinaryData::TAV_PEDALS_BG_png, BinaryData::TAV_PEDALS_BG_pngSize);
    // The bare board image is sized to the page so the same area compares pixel for pixel; a
    // difference of at most 1 leaves room for resampling, while still ruling out any drawing over
    // it.
    board.setBounds (page->getLocalBounds());
    EXPECT_LE (maxRegionDifference (first, snapshot (board), area), 1);
}

TEST_F (PedalPage, KnobPointsLowerLeftAtItsMinimumAndLowerRightAtItsMaximum)
{
    for (const auto& c : knobCases)
    {
        auto& param = parameter (c.id);
        setNormalised (param, 0.0f);
        // Snapshots are taken at scale 2, and at the minimum the lower-left minus lower-right
        // measure must exceed its value at the maximum by more than 5.
        const auto minimum = snapshot (*page, 2.0f);
        setNormalised (param, 1.0f);
        const auto maximum = snapshot (*page, 2.0f);

        EXPECT_GT (regionDifference (minimum, maximum, c.bounds), 2.0f) << c.id;
        EXPECT_GT (lowerLeftMinusLowerRight (minimum, c.bounds), lowerLeftMinusLowerRight (maximum, c.bounds) + 5.0f) << c.id;
    }
}

//==============================================================================
TEST (PedalsViewMissingParameters, WithoutTheVaderTypeTheSwitchIsInertAndDrawsNothing)
{
    // The tree holds only snapPedalOn and snapPedalSnap, so the page is built with the VADER type
    // and most of its other parameters absent.
    BareProcessor bare (bareLayout ({ "snapPedalOn" }, { "snapPedalSnap" }));
    PedalsView page (bare.tree);
    page.setBounds (0, 0, 992, 576);

    const auto before = snapshot (page);
    click (page.typeSwitch(), { 24.0f, 24.0f });
    // With no type parameter, a click on the switch must leave its area unchanged, and that area
    // must match the bare board within 1, so nothing is drawn there.
    EXPECT_EQ (maxRegionDifference (before, snapshot (page), PedalsView::typeSwitchArea()), 0);

    TabView board (BinaryData::TAV_PEDALS_BG_png, BinaryData::TAV_PEDALS_BG_pngSize);
    board.setBounds (page.getLocalBounds());
    EXPECT_LE (maxRegionDifference (before, snapshot (board), PedalsView::typeSwitchArea()), 1);

    // What the tree has stays bound.
    auto* on = bare.tree.getParameter ("snapPedalOn");
    // The parameters that do exist stay bound: the rizuvud footswitch turns snapPedalOn on, and at
    // normalised 1 knob 2 reads 10.0, the top of the range bareLayout gives snapPedalSnap.
    clickButton (page.footswitch (PedalsView::rizuvud));
    EXPECT_GT (on->getValue(), 0.5f);
    setNormalised (*bare.tree.getParameter ("snapPedalSnap"), 1.0f);
    EXPECT_DOUBLE_EQ (page.knob (2).getValue(), 10.0);
}

TEST (PedalsViewLed, LeavesItsFootswitchWhicheverGoesFirst)
{
    // The LED goes first: the footswitch's later changes reach no listener.
    {
        // First block: the LED is destroyed while its footswitch lives on, and a synchronous
        // toggle change must then find no LED listener left to call.
        juce::ToggleButton footswitch;
        auto led = makeLedImage (footswitch, juce::Image (juce::Image::ARGB, 8, 8, true));
        EXPECT_EQ (led->getParentComponent(), nullptr) << "not yet added anywhere";
        led.reset();
        footswitch.setToggleState (true, juce::sendNotificationSync);
        EXPECT_TRUE (footswitch.getToggleState());
    }
    // The footswitch goes first: the LED no longer touches it.
    {
        // Second block: the footswitch is destroyed first, and a click on the orphaned LED, with
        // its pumped messages, must not reach the footswitch.
        auto footswitch = std::make_unique<juce::ToggleButton>();
        auto led = makeLedImage (*footswitch, juce::Image (juce::Image::ARGB, 8, 8, true));
        footswitch.reset();
        click (*led, { 2.0f, 2.0f });
        pumpMessages (10);
        led.reset();
    }
    // Both blocks pass simply by finishing without touching a destroyed object.
    SUCCEED();
}
