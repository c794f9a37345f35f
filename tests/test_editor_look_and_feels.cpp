// The editor's look-and-feels: ring-knob geometry and drawing, the picture knobs' placement
// and turn, button backgrounds by state and component property, text colours and fonts.

#include "ui/AnimationRegistries.h"
#include "ui/EditorLookAndFeels.h"
#include "ui/ImageKnobLookAndFeel.h"
#include "ui/Typefaces.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

using namespace keltav;

using namespace keltav::uitest;

namespace
{
    constexpr float pi = juce::MathConstants<float>::pi;

    // Detaches the look-and-feel before the component or the look-and-feel goes.
    template <typename ComponentType>
    struct Styled : ComponentType
    {
        Styled (juce::LookAndFeel& lnf, juce::Rectangle<int> bounds)
        {
            this->setLookAndFeel (&lnf);
            this->setBounds (bounds);
        }
        ~Styled() override { this->setLookAndFeel (nullptr); }
    };

    juce::Rectangle<int> around (juce::Point<float> p, int half = 1)
    {
        // Gives a square of side 2 * half whose top-left sits half pixels up and left of the
        // rounded point. With half = 1 and p = (20, 2) that is x 19..21, y 1..3.
        return { juce::roundToInt (p.x) - half, juce::roundToInt (p.y) - half, 2 * half, 2 * half };
    }
}

//==============================================================================
TEST (MasterKnobLookAndFeel, GeometryOfTheEditorsKnobSizes)
{
    // Each row gives the slider bounds, then the expected geometry. In every row the radius is two
    // less than half the shorter side (100 x 60 at (10, 20) gives centre (60, 50) and radius 30 -
    // 2 = 28). The gap is 0.2 of the radius and the arc radius 0.94 of it. The stroke is 0.09 of
    // the radius up to 3. The dot is 0.2 of the body up to 6.5, so 200 x 200 caps at 6.5 rather
    // than 15.08.
    struct Case { int x, y, w, h; float cx, cy, radius, gap, arcRadius, stroke, body, dot, dotDistance; };
    const Case cases[] = {
        { 0, 0, 88, 88,     44.0f, 44.0f, 42.0f, 8.4f, 39.48f, 3.0f,  30.6f,  6.12f,  22.928f },
        { 0, 0, 48, 48,     24.0f, 24.0f, 22.0f, 4.4f, 20.68f, 1.98f, 15.62f, 3.124f, 9.7456f },
        { 10, 20, 100, 60,  60.0f, 50.0f, 28.0f, 5.6f, 26.32f, 2.52f, 19.88f, 3.976f, 13.4944f },
        { 0, 0, 200, 200,   100.0f, 100.0f, 98.0f, 19.6f, 92.12f, 3.0f, 75.4f, 6.5f,  67.5f },
    };

    for (const auto& c : cases)
    {
        const auto k = MasterKnobLookAndFeel::geometry (c.x, c.y, c.w, c.h);
        // Labels any failing expectation with the size of the row, since the loop runs all four
        // rows in one test.
        const auto where = juce::String (c.w) + "x" + juce::String (c.h);
        EXPECT_NEAR (k.centreX, c.cx, 1e-4) << where;
        EXPECT_NEAR (k.centreY, c.cy, 1e-4) << where;
        EXPECT_NEAR (k.radius, c.radius, 1e-4) << where;
        EXPECT_NEAR (k.gap, c.gap, 1e-4) << where;
        EXPECT_NEAR (k.arcRadius, c.arcRadius, 1e-4) << where;
        EXPECT_NEAR (k.strokeWidth, c.stroke, 1e-4) << where;
        EXPECT_NEAR (k.bodyRadius, c.body, 1e-4) << where;
        EXPECT_NEAR (k.dotSize, c.dot, 1e-4) << where;
        EXPECT_NEAR (k.dotDistance, c.dotDistance, 1e-4) << where;
    }
}

namespace
{
    struct KnobFixture : ::testing::Test
    {
        KnobFixture()
        {
            knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
            knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
            // The start and end angles count clockwise from twelve o'clock in JUCE's convention.
            // So 1.25π is the arc's start at lower left, 2.75π its end at lower right, and 2π lies
            // exactly half way.
            knob.setRotaryParameters (1.25f * pi, 2.75f * pi, true);   // ±3π/4 about twelve o'clock
            knob.setRange (0.0, 1.0);
        }

        // A point at a distance from the centre, at a knob angle.
        juce::Point<float> at (float distance, float angle) const
        {
            // The centre (44, 44) matches the knob's 88 x 88 bounds set below. The angle follows
            // the same convention as the rotary parameters, so a probe at 1.25π lands on the arc's
            // start.
            return juce::Point<float> (44.0f, 44.0f).getPointOnCircumference (distance, angle);
        }

        TestClock clock;
        MasterKnobLookAndFeel lnf;
        // Declared after lnf so that it is destroyed first. Styled's destructor also detaches the
        // look-and-feel before that happens.
        Styled<juce::Slider> knob { lnf, { 0, 0, 88, 88 } };
        // Computed from the same bounds as the knob, so the probe radii line up with what the
        // look-and-feel draws.
        const MasterKnobLookAndFeel::Geometry k = MasterKnobLookAndFeel::geometry (0, 0, 88, 88);
    };
}

TEST_F (KnobFixture, AtTheMinimumNoArcDotAndThePointerAtTheStart)
{
    knob.setValue (0.0);
    for (float scale : { 1.0f, 2.0f })
    {
        // Each check runs at scale 1 and 2, so a drawing that only works at one pixel density
        // fails here.
        const auto s = snapshot (knob, scale);
        // The arc's two ends show the same grey track: no white dot of a zero-length value arc.
        const auto start = meanBrightness (s, around (at (k.arcRadius, 1.25f * pi)));
        const auto end = meanBrightness (s, around (at (k.arcRadius, 2.75f * pi)));
        EXPECT_NEAR (start, end, 6.0f) << scale;

        // The pointer sits towards the arc's start, not its mirror image.
        const auto pointer = meanBrightness (s, around (at (k.dotDistance, 1.25f * pi)));
        const auto mirror = meanBrightness (s, around (at (k.dotDistance, 2.75f * pi)));
        // The pointer dot at dotDistance (22.928 for this size) must be clearly brighter at the
        // start angle than at its mirror angle. This catches a reversed angle sweep.
        EXPECT_GT (pointer, mirror + 60.0f) << scale;
    }

    // The probe does see the arc's start once there is a value.
    knob.setValue (0.02);
    // A value of 0.02 is just past the start, so only the arc's start lights up. This proves the
    // probe itself can see the value arc.
    const auto s = snapshot (knob);
    EXPECT_GT (meanBrightness (s, around (at (k.arcRadius, 1.25f * pi))),
               meanBrightness (s, around (at (k.arcRadius, 2.75f * pi))) + 30.0f);
}

TEST_F (KnobFixture, ValueArcFollowsTheValue)
{
    // At twelve o'clock the arc is reached only by values past 0.5. So 0.4 leaves the probe on the
    // bare track and 0.6 covers it.
    const auto top = around (at (k.arcRadius, 2.0f * pi));   // twelve o'clock: half way
    knob.setValue (0.4);
    const auto below = snapshot (knob);
    knob.setValue (0.6);
    const auto above = snapshot (knob);
    EXPECT_GT (meanBrightness (above, top), meanBrightness (below, top) + 60.0f);
}

TEST_F (KnobFixture, DisabledKnobDimsTrackArcAndPointerButNotTheBody)
{
    knob.setValue (1.0);   // the value arc covers the whole track
    const auto arcTop = around (at (k.arcRadius, 2.0f * pi));
    const auto pointer = around (at (k.dotDistance, 2.75f * pi));
    // An 8 x 8 square at the centre (44, 44), well inside the body radius of 30.6.
    const auto body = around (at (0.0f, 0.0f), 4);

    for (float scale : { 1.0f, 2.0f })
    {
        knob.setEnabled (true);
        const auto on = snapshot (knob, scale);
        knob.setEnabled (false);
        const auto off = snapshot (knob, scale);

        // The value arc at 0x80 over the track at 0x59.
        const float arcOverTrack = 1.0f - (1.0f - 0x80 / 255.0f) * (1.0f - 0x59 / 255.0f);
        EXPECT_NEAR (meanAlpha (off, arcTop) / meanAlpha (on, arcTop), arcOverTrack, 0.05f) << scale;
        EXPECT_LT (meanBrightness (off, pointer), meanBrightness (on, pointer) - 30.0f) << scale;
        // The body stays fully opaque when disabled, and it must also match the enabled pixels
        // almost exactly.
        EXPECT_EQ (meanAlpha (off, body), 255.0f) << scale;
        EXPECT_LT (regionDifference (on, off, body), 1.0f) << scale;
    }

    // The bare track at alpha 0x59.
    knob.setValue (0.0);
    knob.setEnabled (true);
    const auto trackOn = meanAlpha (snapshot (knob), arcTop);
    knob.setEnabled (false);
    EXPECT_NEAR (meanAlpha (snapshot (knob), arcTop) / trackOn, 0x59 / 255.0f, 0.08f);
}

TEST_F (KnobFixture, BodyBrightensWithTheHoverLevel)
{
    // A 6 x 6 square 10 pixels right of centre at three o'clock, inside the body and clear of the
    // pointer.
    const auto body = around (at (10.0f, 0.5f * pi), 3);
    registerHoverFade (knob, false);
    const auto rest = meanBrightness (snapshot (knob), body);

    setHoverForced (knob, true);
    // Ten ticks of 0.0167 s, about 0.17 s of animation, are expected to let the hover fade finish.
    for (int i = 0; i < 10; ++i)
        clock.tick (0.0167f);
    const auto hovered = meanBrightness (snapshot (knob), body);
    // A full hover raises the body from grey 0x38 to 0x4C, 20 levels of brightness.
    EXPECT_NEAR (hovered - rest, (float) (0x4C - 0x38), 2.0f);
    // Clears the forced hover so that no forced state outlives the test.
    setHoverForced (knob, false);
}

//==============================================================================
namespace
{
    struct ButtonFixture : ::testing::Test
    {
        TestClock clock;
        // A 40 x 40 button, so a 2 x 2 probe at (38, 0) is its top-right corner.
        Styled<juce::TextButton> button { getPresetSelectorButtonLookAndFeel(), { 0, 0, 40, 40 } };
    };
}

TEST_F (ButtonFixture, CornerPropertiesSquareTheirCorners)
{
    const auto topLeft = juce::Rectangle<int> (0, 0, 2, 2);
    const auto topRight = juce::Rectangle<int> (38, 0, 2, 2);

    for (float scale : { 1.0f, 2.0f })
    {
        // With roundTL set to true the top-left corner pixels stay transparent. Setting it to
        // false fills them while the other three corners stay rounded.
        button.getProperties().set ("roundTL", true);
        const auto rounded = snapshot (button, scale);
        button.getProperties().set ("roundTL", false);
        const auto square = snapshot (button, scale);

        EXPECT_EQ (meanAlpha (rounded, topLeft), 0.0f) << scale;
        EXPECT_EQ (meanAlpha (square, topLeft), 255.0f) << scale;
        EXPECT_EQ (meanAlpha (square, topRight), 0.0f) << scale;   // the others stay rounded
    }
    // Removes the property so that the fixture's button has no leftover corner setting.
    button.getProperties().remove ("roundTL");
}

TEST_F (ButtonFixture, ToggleOverlayUnlessSuppressedAndPressOverlay)
{
    const auto centre = juce::Rectangle<int> (12, 12, 16, 16);
    const auto off = snapshot (button);

    button.setToggleState (true, juce::dontSendNotification);
    // A toggled-on button draws an overlay that brightens the centre by more than 4 levels.
    EXPECT_GT (meanBrightness (snapshot (button), centre), meanBrightness (off, centre) + 4.0f);

    button.getProperties().set ("suppressToggleOverlay", true);
    // suppressToggleOverlay brings the toggled-on centre back to the off look.
    EXPECT_LT (regionDifference (snapshot (button), off, centre), 0.5f);

    // Down: the hover blend (the fallback for an unregistered button) plus a faint press overlay.
    button.setToggleState (false, juce::dontSendNotification);
    button.setState (juce::Button::buttonOver);
    const auto over = snapshot (button);
    // The over state blends fully to hover, the same 0x38-to-0x4C step the knob body uses.
    EXPECT_NEAR (meanBrightness (over, centre) - meanBrightness (off, centre), (float) (0x4C - 0x38), 2.0f);
    button.setState (juce::Button::buttonDown);
    // The down state adds a press overlay of at least 3 levels above the over state.
    EXPECT_GT (meanBrightness (snapshot (button), centre), meanBrightness (over, centre) + 3.0f);
    button.setState (juce::Button::buttonNormal);

    // Disabled: the fill at alpha 0xB2.
    button.setEnabled (false);
    // The disabled fill is drawn at alpha 0xB2 (178 of 255) instead of opaque.
    EXPECT_NEAR (meanAlpha (snapshot (button), centre), (float) 0xB2, 1.0f);
}

TEST (GreyButtonLookAndFeel, HoveredKindHasNoBackgroundAtRestButTheTextShows)
{
    Styled<juce::TextButton> rando { getRandoButtonLookAndFeel(), { 0, 0, 120, 40 } };
    rando.setButtonText ("RANDO");
    // A strip left of the centred text. It is transparent at rest and opaque once hovered, so it
    // reads the background alone.
    const auto corner = juce::Rectangle<int> (4, 14, 6, 12);   // left of the text

    const auto rest = snapshot (rando);
    EXPECT_EQ (meanAlpha (rest, corner), 0.0f);
    // The whole-button alpha is above 5 even though the background is absent. Only the text can
    // supply it.
    EXPECT_GT (meanAlpha (rest, rando.getLocalBounds()), 5.0f);

    rando.setState (juce::Button::buttonOver);   // unregistered: full hover by the fallback
    const auto over = snapshot (rando);
    EXPECT_EQ (meanAlpha (over, corner), 255.0f);

    rando.setState (juce::Button::buttonDown);
    EXPECT_GT (meanBrightness (snapshot (rando), corner), meanBrightness (over, corner) + 2.0f);

    rando.setState (juce::Button::buttonOver);
    rando.setEnabled (false);
    // Disabling the button removes the background even while it is hovered.
    EXPECT_EQ (meanAlpha (snapshot (rando), corner), 0.0f);
}

TEST (AdvancedAmpToggleButtonLookAndFeel, TextColourByStatePropertyAndAnimation)
{
    TestClock clock;
    Styled<juce::TextButton> toggle { getAdvancedAmpToggleButtonLookAndFeel(), { 0, 0, 160, 32 } };
    toggle.setButtonText ("BRIGHT");
    const auto text = toggle.getLocalBounds();

    const auto grey = snapshot (toggle);
    toggle.getProperties().set ("forceWhiteOffText", true);
    const auto white = snapshot (toggle);
    // forceWhiteOffText lifts the off-state text above 1.5 times its grey brightness.
    EXPECT_GT (meanBrightness (white, text), meanBrightness (grey, text) * 1.5f);
    toggle.getProperties().remove ("forceWhiteOffText");

    toggle.setToggleState (true, juce::dontSendNotification);
    // The toggled-on text colour matches the forced white within half a level.
    EXPECT_LT (regionDifference (snapshot (toggle), white, text), 0.5f);

    // A running colour animation wins over the toggle colour until it ends.
    startColourAnimation (toggle, juce::Colours::red, juce::Colours::red, 150);
    const auto animated = meanColour (snapshot (toggle), text);
    EXPECT_GT (animated.getRed(), animated.getGreen() + 10);
    // After the full 150 ms the animation has ended, and the text returns to the toggle colour.
    clock.advance (150);
    EXPECT_LT (regionDifference (snapshot (toggle), white, text), 0.5f);
}

TEST (EditorLookAndFeels, FontsComeFromTheEmbeddedTypefaces)
{
    juce::TextButton button;
    juce::Label label;
    PresetBarLNF presetBar;

    // The typeface is held by reference to the shared pointer each getter returns. Identity of the
    // pointer is what the loop compares.
    struct Case { const char* name; juce::Font font; const juce::Typeface::Ptr& typeface; float height; };
    const Case cases[] = {
        { "preset bar button", presetBar.getTextButtonFont (button, 40), getMontserratMediumTypeface(), 18.0f },
        { "preset bar menu",   presetBar.getPopupMenuFont(),             getMontserratLightTypeface(),  18.0f },
        { "preset bar label",  presetBar.getLabelFont (label),           getJostTypeface(),             18.0f },
        { "RANDO",             getRandoButtonLookAndFeel().getTextButtonFont (button, 40),             getMontserratMediumTypeface(), 18.0f },
        { "TUNER and M/S",     getPresetSelectorButtonLookAndFeel().getTextButtonFont (button, 40),    getMontserratMediumTypeface(), 21.0f },
        { "advanced toggle",   getAdvancedAmpToggleButtonLookAndFeel().getTextButtonFont (button, 40), getMontserratMediumTypeface(), 18.0f },
    };

    for (const auto& c : cases)
    {
        // ASSERT stops this test at a null typeface, before the comparison below can run against
        // null.
        ASSERT_NE (c.typeface, nullptr) << c.name;
        EXPECT_EQ (c.font.getTypefacePtr(), c.typeface) << c.name;
        EXPECT_FLOAT_EQ (c.font.getHeight(), c.height) << c.name;
    }

    // One process-wide instance each.
    EXPECT_EQ (&getNoDrawLookAndFeel(), &getNoDrawLookAndFeel());
    EXPECT_EQ (&getRandoButtonLookAndFeel(), &getRandoButtonLookAndFeel());
}

TEST (NoDrawLookAndFeel, ButtonsAndLinearSlidersDrawNothing)
{
    Styled<juce::TextButton> button { getNoDrawLookAndFeel(), { 0, 0, 60, 30 } };
    button.setButtonText ("HIDDEN");
    button.setToggleState (true, juce::dontSendNotification);
    // Even toggled on and with text, the button leaves every pixel transparent.
    EXPECT_EQ (meanAlpha (snapshot (button), button.getLocalBounds()), 0.0f);

    Styled<juce::Slider> fader { getNoDrawLookAndFeel(), { 0, 0, 30, 120 } };
    fader.setSliderStyle (juce::Slider::LinearBarVertical);
    fader.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // The value is set but never drawn. The bar must stay fully transparent.
    fader.setValue (5.0);
    EXPECT_EQ (meanAlpha (snapshot (fader), fader.getLocalBounds()), 0.0f);
}

//==============================================================================
// A picture knob on a 40 x 30 slider: a blue image with a red mark at its top, so that where
// the image lands and how far it turned can be read from pixels.
TEST (ImageKnobLookAndFeel, PlacementAndTurnByMode)
{
    // Cleared to transparent at creation, then painted inside the block. The Graphics object goes
    // out of scope before the image is used.
    juce::Image knob (juce::Image::ARGB, 20, 20, true);
    {
        juce::Graphics g (knob);
        g.fillAll (juce::Colours::blue);
        g.setColour (juce::Colours::red);
        // A 4 x 4 red mark centred at the top of the 20 x 20 image. Its position after drawing
        // shows both placement and rotation.
        g.fillRect (8, 0, 4, 4);
    }

    using Placement = ImageKnobLookAndFeel::Placement;
    struct Case
    {
        const char* name;
        Placement placement;
        float sliderPos;                  // of a turn from 0 to a quarter turn clockwise
        juce::Point<int> mark;            // where the red mark lands
        bool coversLeftEdge;              // the image reaches x = 0..2
    };
    const Case cases[] {
        { "square at the start",      Placement::wholePixelSquare, 0.0f, { 20, 2 },  false },
        { "square a quarter turned",  Placement::wholePixelSquare, 1.0f, { 32, 15 }, false },
        { "bounds at the start",      Placement::sliderBounds,     0.0f, { 20, 2 },  true },
        { "bounds a quarter turned",  Placement::sliderBounds,     1.0f, { 32, 15 }, false },   // 30 wide now
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ImageKnobLookAndFeel lnf (knob, c.placement);
        juce::Slider slider;
        const auto shot = paintToImage (40, 30, 1.0f, [&] (juce::Graphics& g) {
            // The angles run from 0 to π/2, so sliderPos 0 leaves the image upright and 1 turns it
            // a quarter clockwise. This carries the top mark to the right side at (32, 15).
            lnf.drawRotarySlider (g, 0, 0, 40, 30, c.sliderPos, 0.0f, pi * 0.5f, slider);
        });

        const auto mark = meanColour (shot, around (c.mark.toFloat()));
        EXPECT_GT (mark.getRed(), 200);
        EXPECT_LT (mark.getBlue(), 60);
        const auto leftEdge = juce::Rectangle<int> (0, 12, 3, 6);
        // Compares coverage, taken as alpha above 200, with the case's flag. The actual alpha is
        // streamed on failure.
        EXPECT_EQ (meanAlpha (shot, leftEdge) > 200.0f, c.coversLeftEdge) << meanAlpha (shot, leftEdge);
    }
}
