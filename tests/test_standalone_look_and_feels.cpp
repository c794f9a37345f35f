// The standalone visual layer: button colour maths, hover levels, the level meter's
// segments and the popup parent rule.

#include "UiTestSupport.h"

#include "standalone/StandaloneLookAndFeels.h"

using namespace juce::keltav_standalone;

namespace
{
    // Formats the colour with its alpha byte included, so alpha differences fail the comparison
    // and show in the message.
    juce::String hex (juce::Colour c) { return c.toDisplayString (true); }
}

TEST (StandaloneLookAndFeels, ButtonColourMaths)
{
    // `amount` is the danger fade passed to fillColour, `hover` is the hover level, and `argb` is
    // the expected fill.
    struct Case { const char* name; bool danger; float amount, hover; bool down, enabled; juce::uint32 argb; };
    // In this table, danger amount 0 gives the neutral resting fill and amount 7 gives the same
    // fill as amount 1, so the amount is held to 0..1. Pressing with full hover differs from hover
    // alone. Disabled keeps the neutral colour and changes only its alpha.
    const Case cases[] {
        { "resting neutral",             false, 1.0f, 0.0f, false, true,  0xFF2D2D2D },
        { "hovered neutral",             false, 1.0f, 1.0f, false, true,  0xFF4C4C4C },
        { "pressed neutral, full hover", false, 1.0f, 1.0f, true,  true,  0xFF525252 },
        { "danger amount 0",             true,  0.0f, 0.0f, false, true,  0xFF2D2D2D },
        { "danger amount 1",             true,  1.0f, 0.0f, false, true,  0xFF952020 },
        { "danger hovered",              true,  1.0f, 1.0f, false, true,  0xFFB03030 },
        { "danger amount out of range",  true,  7.0f, 0.0f, false, true,  0xFF952020 },
        { "disabled",                    false, 1.0f, 0.0f, false, false, 0x732D2D2D },
    };
    for (const auto& c : cases)
        EXPECT_EQ (hex (ButtonLookAndFeel::fillColour (c.danger, c.amount, c.hover, c.down, c.enabled)),
                   hex (juce::Colour (c.argb))) << c.name;
}

TEST (StandaloneLookAndFeels, ButtonPropertiesDecideItsFill)
{
    ButtonLookAndFeel lnf;
    juce::TextButton button ("REC");
    button.setLookAndFeel (&lnf);
    button.setSize (110, 32);
    button.setClickingTogglesState (true);
    button.getProperties().set ("dangerWhenOn", true);

    // Paints just the background at scale 1 and reads the centre pixel (55, 16), away from any
    // edge or outline.
    const auto centre = [&button] (bool highlighted)
    {
        auto s = keltav::uitest::paintToImage (110, 32, 1.0f, [&] (juce::Graphics& g)
        {
            // shouldDrawButtonAsDown is false throughout, so only the toggle state, the properties
            // and the highlighted flag vary between calls.
            button.getLookAndFeel().drawButtonBackground (g, button, {}, highlighted, false);
        });
        return s.pixelAt ({ 55, 16 });
    };

    EXPECT_EQ (hex (centre (false)), hex (juce::Colour (0xFF2D2D2D))) << "toggle off: neutral";
    // Without an animator the JUCE highlighted flag is the hover level.
    EXPECT_EQ (hex (centre (true)), hex (juce::Colour (0xFF4C4C4C)));

    // With "dangerWhenOn" set, switching the toggle on gives the danger fill at full amount.
    button.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (hex (centre (false)), hex (juce::Colour (0xFF952020)));
    // A "kel_danger_alpha" of 0 fades the danger fill all the way back to neutral while the toggle
    // stays on.
    button.getProperties().set ("kel_danger_alpha", 0.0);
    EXPECT_EQ (hex (centre (false)), hex (juce::Colour (0xFF2D2D2D))) << "danger faded out";

    // Disabled: no hover whatever the property says; the fill is translucent.
    button.getProperties().set ("kel_hover_alpha", 1.0);
    button.setEnabled (false);
    const auto disabled = centre (true);
    // The disabled fill's alpha matches the alpha of the "disabled" case in the colour table,
    // within 1.
    EXPECT_NEAR (disabled.getAlpha(), 0x73, 1);
    // Detaches the look-and-feel from the button so no component still refers to `lnf` when it is
    // destroyed.
    button.setLookAndFeel (nullptr);
}

TEST (StandaloneLookAndFeels, HoverAlphaRules)
{
    juce::Component parent, c;
    // The child is added but not made visible; visibility plays no part in the hover rules tested
    // here.
    parent.addChildComponent (c);

    // Without an animator, the highlighted flag alone decides the level: 0 or 1.
    EXPECT_EQ (getHoverAlpha (c, false), 0.0f);
    EXPECT_EQ (getHoverAlpha (c, true), 1.0f);

    // Attaching stores a holder under "kel_hover_animator" and starts "kel_hover_alpha" at 0. From
    // then on the property, not the flag, is the level.
    attachHoverAnimator (c);
    EXPECT_TRUE (c.getProperties().contains ("kel_hover_animator"));
    EXPECT_EQ ((double) c.getProperties()["kel_hover_alpha"], 0.0);
    EXPECT_EQ (getHoverAlpha (c, true), 0.0f) << "an animator's level wins over the flag";

    const auto* holder = c.getProperties()["kel_hover_animator"].getDynamicObject();
    // A second attach must keep the first holder object rather than add another.
    attachHoverAnimator (c);
    EXPECT_EQ (c.getProperties()["kel_hover_animator"].getDynamicObject(), holder) << "attached once";

    // Stored levels outside 0..1 are clamped when read: 1.7 reads as 1 and -0.5 reads as 0.
    c.getProperties().set ("kel_hover_alpha", 1.7);
    EXPECT_EQ (getHoverAlpha (c, false), 1.0f);
    c.getProperties().set ("kel_hover_alpha", -0.5);
    EXPECT_EQ (getHoverAlpha (c, false), 0.0f);
    c.getProperties().set ("kel_hover_alpha", 0.4);
    EXPECT_FLOAT_EQ (getHoverAlpha (c, false), 0.4f);

    // JUCE's isEnabled takes the parents into account, so disabling the parent turns off the
    // child's hover even when the flag says hovered.
    parent.setEnabled (false);
    EXPECT_EQ (getHoverAlpha (c, true), 0.0f) << "a disabled parent disables the hover";
}

namespace
{
    // Finds the HoverAnimator behind the "kel_hover_animator" property. It must only be called
    // after attachHoverAnimator; otherwise the cast gives null and the dereference fails.
    HoverAnimator& animatorOf (juce::Component& c)
    {
        auto* holder = dynamic_cast<HoverAnimatorHolder*> (c.getProperties()["kel_hover_animator"].getDynamicObject());
        return *holder->animator;
    }
}

// The animator hears the component's mouse enter and exit; calling them directly keeps the
// test off the shared X pointer that parallel test processes move.
TEST (StandaloneLookAndFeels, HoverFadesInAndOut)
{
    juce::Component top;
    top.setSize (200, 100);
    juce::TextButton button ("CLOSE");
    top.addAndMakeVisible (button);
    button.setBounds (20, 20, 110, 32);
    attachHoverAnimator (button);
    // The event position is (10, 10) in the button's own coordinates, inside its 110 x 32 bounds.
    const auto event = keltav::uitest::mouseEvent (button, { 10.0f, 10.0f });

    // The start time is taken so the test can show that reaching full hover takes time.
    const auto start = juce::Time::getMillisecondCounter();
    animatorOf (button).mouseEnter (event);
    EXPECT_TRUE (keltav::uitest::pumpUntil ([&] { return getHoverAlpha (button, false) >= 1.0f; }, 1000));
    // At least fadeMilliseconds minus 20 ms must pass; the 20 ms allows for timer granularity.
    EXPECT_GE (juce::Time::getMillisecondCounter() - start, (juce::uint32) HoverAnimator::fadeMilliseconds - 20)
        << "a fade, not a jump";
    animatorOf (button).mouseExit (event);
    EXPECT_TRUE (keltav::uitest::pumpUntil ([&] { return getHoverAlpha (button, false) <= 0.0f; }, 1000));

    // A button destroyed in the middle of its fade takes its animator with it.
    auto doomed = std::make_unique<juce::TextButton> ("RESET AUDIO");
    top.addAndMakeVisible (*doomed);
    attachHoverAnimator (*doomed);
    animatorOf (*doomed).mouseEnter (keltav::uitest::mouseEvent (*doomed, { 1.0f, 1.0f }));
    // The test waits until the level has started rising, so the button is destroyed in the middle
    // of its fade.
    EXPECT_TRUE (keltav::uitest::pumpUntil ([&] { return (double) doomed->getProperties()["kel_hover_alpha"] > 0.0; }, 1000));
    doomed.reset();
    // Pumping for a while lets any timer callbacks still queued for the destroyed button run; the
    // test passes if nothing touches freed memory.
    keltav::uitest::pumpMessages (200);
}

TEST (StandaloneLookAndFeels, LevelMeterLightsItsSegments)
{
    SettingsLookAndFeel lnf;
    const int w = 110, h = 24;
    // Seven segments share the inner width w - 2, minus 30 px of gaps (six gaps of 5 px). With w =
    // 110 that is (108 - 30) / 7, about 11.14 px per segment.
    const float segW = ((float) (w - 2) - 30.0f) / 7.0f;
    // Segment i starts at 1 + i * (segW + 5). Its centre, truncated, is for i = 0 at 1 + 5.57,
    // giving x = 6; y = 12 is the middle of the 24 px height.
    const auto segmentCentre = [segW] (int i) { return juce::Point<int> ((int) (1.0f + (float) i * (segW + 5.0f) + segW * 0.5f), 12); };

    struct Case { float level; int lit; };
    // Level 0.5 lights 4 of the 7 segments. Levels above 1 light all 7, and levels below 0 light
    // none.
    for (const auto& c : { Case { 1.0f, 7 }, Case { 0.5f, 4 }, Case { 0.0f, 0 }, Case { 2.0f, 7 }, Case { -1.0f, 0 } })
    {
        EXPECT_EQ (SettingsLookAndFeel::litSegments (c.level), c.lit) << "level " << c.level;
        auto s = keltav::uitest::paintToImage (w, h, 1.0f, [&] (juce::Graphics& g) { lnf.drawLevelMeter (g, w, h, c.level); });
        for (int i = 0; i < 7; ++i)
        {
            // Unlit segments keep the control fill; lit ones use the text colour, except the last
            // segment, index 6, which uses the danger colour.
            const auto expected = i >= c.lit ? StandaloneColours::controlFill()
                                             : (i == 6 ? StandaloneColours::danger() : StandaloneColours::text());
            EXPECT_EQ (hex (s.pixelAt (segmentCentre (i))), hex (expected)) << "level " << c.level << ", segment " << i;
        }
    }
}

TEST (StandaloneLookAndFeels, HiddenMeterReadsSilence)
{
    juce::AudioDeviceManager dm;
    // The manager has no open device and the meter is never shown, so poll has no level to read.
    StandaloneInputLevelMeter meter (dm);
    meter.setSize (110, 24);
    meter.poll();
    EXPECT_EQ (meter.getLevel(), 0.0f);
}

TEST (StandaloneLookAndFeels, MenusOpenInsideTheWindowContent)
{
    SettingsLookAndFeel lnf;

    // The window is not added to the desktop, so no native window is made; the test only needs its
    // component tree.
    juce::DocumentWindow window ("w", juce::Colours::black, 0, false);
    auto* content = new juce::Component();
    // setContentOwned makes the window own `content` and delete it. The false argument keeps the
    // window from resizing to the content.
    window.setContentOwned (content, false);
    juce::Component card;
    juce::ComboBox box;
    content->addAndMakeVisible (card);
    card.addAndMakeVisible (box);

    // The box sits inside the card, but the popup parent is the window's content component, not
    // the box's nearest parent.
    EXPECT_EQ (SettingsLookAndFeel::popupParentFor (&box), content);

    juce::Component loneParent, lone;
    loneParent.addAndMakeVisible (lone);
    // Outside a window the direct parent is used, and a component with no parent is its own popup
    // parent.
    EXPECT_EQ (SettingsLookAndFeel::popupParentFor (&lone), &loneParent);
    EXPECT_EQ (SettingsLookAndFeel::popupParentFor (&loneParent), &loneParent);

    juce::Label label;
    EXPECT_EQ (lnf.getOptionsForComboBoxPopupMenu (box, label).getParentComponent(), content);
    EXPECT_EQ (lnf.getParentComponentForMenuOptions (juce::PopupMenu::Options().withTargetComponent (&box)), content);
    // Options without a target component give no parent, which leaves JUCE to place the menu on
    // the desktop.
    EXPECT_EQ (lnf.getParentComponentForMenuOptions (juce::PopupMenu::Options()), nullptr);

    int width = 0, height = 0;
    // For a standard height of 24, a normal item asks for 30 px and a separator for 10 px.
    lnf.getIdealPopupMenuItemSize ("48000 Hz", false, 24, width, height);
    EXPECT_EQ (height, 30);
    int sepWidth = 0, sepHeight = 0;
    lnf.getIdealPopupMenuItemSize ({}, true, 24, sepWidth, sepHeight);
    EXPECT_EQ (sepHeight, 10);
}
