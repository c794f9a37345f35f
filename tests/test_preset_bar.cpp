// The preset bar: layout, the name cut to fit, the hover fader, the pressed colour, the
// flash over the display button and the forced hover while a list is open.

#include "UiTestSupport.h"
#include "ui/Typefaces.h"
#include "presets/PresetBar.h"
#include "presets/PresetPopup.h"

#include <gtest/gtest.h>

using namespace keltav;

using kelDSP::presets::Controller;
using namespace keltav::uitest;

namespace
{
    // The provider has no files: every load succeeds, save and delete fail, and every name counts
    // as a factory preset, so the controller never touches the disk.
    class QuietProvider : public kelDSP::presets::Provider
    {
    public:
        juce::File getPresetsRootFolder() override { return {}; }
        juce::File getPresetFile (const juce::String&) override { return {}; }
        bool loadPreset (const juce::String&) override { return true; }
        bool savePreset (const juce::String&, bool) override { return false; }
        bool deletePreset (const juce::String&) override { return false; }
        bool isFactoryPreset (const juce::String&) override { return true; }
    };

    struct BarRig
    {
        BarRig()
        {
            parent.setSize (600, 100);
            // The controller is built with the default Style and Options over a 600x100 parent,
            // and the bar is then placed at (20, 20) with size 448x40.
            controller = std::make_unique<Controller> (provider, parent, Controller::Style(), Controller::Options());
            bar().setBounds (20, 20, 448, 40);
        }

        Controller::Bar& bar() { return *controller->getBar(); }
        // A fresh snapshot of the bar is taken on each call, and the pixel is read at the child's
        // top-left plus (x, y), since the child's bounds are relative to the bar.
        juce::Colour colourAt (juce::Component& c, int x, int y)
        {
            const auto shot = snapshot (bar());
            return shot.pixelAt (c.getBounds().getTopLeft() + juce::Point<int> (x, y));
        }

        QuietProvider provider;
        juce::Component parent;
        std::unique_ptr<Controller> controller;
    };

    // base is the resting button grey and hover is the fully faded-in hover grey.
    const juce::Colour base { 0xff383838 }, hover { 0xff4c4c4c };
}

TEST (PresetBar, ButtonsShareTheWidthInTwentyEighths)
{
    struct Case { int width; int add, display, previous, next; };
    // The width is cut into 28 whole units, given out as 2, 22, 2 and 2: 448 / 28 = 16, which
    // gives 32, 352, 32 and 32; 450 leaves 2 pixels over; 56 gives units of 2; and 27 rounds down
    // to 0, so every button gets zero width.
    const Case cases[] = {
        { 448, 32, 352, 32, 32 },
        { 450, 32, 352, 32, 32 },   // the remainder stays unused on the right
        { 56, 4, 44, 4, 4 },
        { 27, 0, 0, 0, 0 },
        { 0, 0, 0, 0, 0 },
    };

    BarRig rig;
    auto& bar = rig.bar();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        bar.setBounds (0, 0, c.width, 40);
        EXPECT_EQ (bar.getAddButton().getBounds(), juce::Rectangle<int> (0, 0, c.add, 40));
        EXPECT_EQ (bar.getDisplayButton().getBounds(), juce::Rectangle<int> (c.add, 0, c.display, 40));
        EXPECT_EQ (bar.getPreviousButton().getBounds(), juce::Rectangle<int> (c.add + c.display, 0, c.previous, 40));
        EXPECT_EQ (bar.getNextButton().getBounds(), juce::Rectangle<int> (c.add + c.display + c.previous, 0, c.next, 40));
        ASSERT_NE (bar.getFlashOverlay(), nullptr);
        // The flash overlay follows the display button at every width.
        EXPECT_EQ (bar.getFlashOverlay()->getBounds(), bar.getDisplayButton().getBounds());
    }

    // Children back to front: add, display, previous, next, then the hidden flash overlay.
    EXPECT_EQ (bar.getChildComponent (0), &bar.getAddButton());
    EXPECT_EQ (bar.getChildComponent (1), &bar.getDisplayButton());
    EXPECT_EQ (bar.getChildComponent (2), &bar.getPreviousButton());
    EXPECT_EQ (bar.getChildComponent (3), &bar.getNextButton());
    EXPECT_FALSE (bar.getFlashOverlay()->isVisible());
}

TEST (PresetBar, LongNamesEndInAnEllipsisAndShortOnesStayWhole)
{
    const auto font = mediumFont (21.0f);
    const juce::String shortName ("Clean"), longName ("An Extremely Long Preset Name That Will Never Fit Here At All");

    EXPECT_EQ (kelDSP::presets::fitPresetButtonText (font, shortName, 352.0f), shortName);

    const auto cut = kelDSP::presets::fitPresetButtonText (font, longName, 352.0f);
    EXPECT_TRUE (cut.endsWith ("..."));
    EXPECT_TRUE (longName.startsWith (cut.dropLastCharacters (3)));
    EXPECT_LE (font.getStringWidthFloat (cut), 352.0f);
    // One more character would not have fitted.
    const auto oneMore = longName.substring (0, cut.length() - 2) + "...";
    EXPECT_GT (font.getStringWidthFloat (oneMore), 352.0f);

    // At 1 pixel no character fits, and only the ellipsis is left.
    EXPECT_EQ (kelDSP::presets::fitPresetButtonText (font, longName, 1.0f), "...");

    // The modified marker is never cut: the name in front of it is.
    const juce::String marker (" *");
    EXPECT_EQ (kelDSP::presets::fitPresetButtonText (font, shortName, 352.0f, marker), shortName + marker);
    const auto marked = kelDSP::presets::fitPresetButtonText (font, longName, 352.0f, marker);
    EXPECT_TRUE (marked.endsWith ("..." + marker)) << marked;
    // Five characters are dropped, the three dots plus the two of the marker, so what remains must
    // be a prefix of the name; length - 4 is one name character more.
    EXPECT_TRUE (longName.startsWith (marked.dropLastCharacters (5)));
    EXPECT_LE (font.getStringWidthFloat (marked), 352.0f);
    EXPECT_GT (font.getStringWidthFloat (longName.substring (0, marked.length() - 4) + "..." + marker), 352.0f);
    EXPECT_EQ (kelDSP::presets::fitPresetButtonText (font, longName, 1.0f, marker), "..." + marker);

    // Drawn: the long name reaches both ends of the display button, the short one stays
    // in the middle.
    BarRig rig;
    auto& display = rig.bar().getDisplayButton();
    // The measure is the brightness of a 40x20 band at y 10 just inside the display's left edge,
    // minus the 6-pixel band above it: text drawn up to the edge lights the lower band, while a
    // centred short name leaves it as dark as the background.
    const auto inkNearEdges = [&rig, &display] (const juce::String& name)
    {
        rig.bar().showName (name, name);
        const auto shot = snapshot (rig.bar());
        const auto area = display.getBounds();
        return meanBrightness (shot, { area.getX() + 4, 10, 40, 20 }) - meanBrightness (shot, { area.getX() + 4, 0, 40, 6 });
    };
    EXPECT_GT (inkNearEdges (longName), 5.0f);
    EXPECT_LT (inkNearEdges (shortName), 0.5f);
}

TEST (PresetBar, HoverFadesInNineTicksAndBack)
{
    BarRig rig;
    auto& next = rig.bar().getNextButton();
    // The next button starts with the fader at rest, showing the base grey.
    ASSERT_TRUE (kelDSP::presets::hasHoverFader (next));
    EXPECT_EQ (rig.colourAt (next, 4, 20), base);

    // Forcing the hover makes each tick add 1/9 of alpha; after 9 ticks the alpha is 1, but the
    // fader still runs until a tenth tick.
    kelDSP::presets::setFaderForced (next, true);
    for (int tick = 1; tick <= 9; ++tick)
    {
        kelDSP::presets::tickHoverFader (next);
        EXPECT_NEAR (kelDSP::presets::readHoverAlpha (next, false), (float) tick / 9.0f, 1.0e-4f) << tick;
    }
    EXPECT_TRUE (kelDSP::presets::isHoverFaderRunning (next));
    kelDSP::presets::tickHoverFader (next);
    EXPECT_FALSE (kelDSP::presets::isHoverFaderRunning (next)) << "the tenth tick settles and stops";
    EXPECT_EQ (kelDSP::presets::readHoverAlpha (next, false), 1.0f);
    EXPECT_EQ (rig.colourAt (next, 4, 20), hover);

    // Released from 1, four ticks fall to 5/9, and six more would go to -1/9, which ends clamped
    // at 0 and back at the base grey.
    kelDSP::presets::setFaderForced (next, false);
    for (int tick = 0; tick < 4; ++tick)
        kelDSP::presets::tickHoverFader (next);
    EXPECT_NEAR (kelDSP::presets::readHoverAlpha (next, false), 5.0f / 9.0f, 1.0e-4f);
    for (int tick = 0; tick < 6; ++tick)
        kelDSP::presets::tickHoverFader (next);
    EXPECT_EQ (kelDSP::presets::readHoverAlpha (next, false), 0.0f);
    EXPECT_EQ (rig.colourAt (next, 4, 20), base);
}

TEST (PresetBar, PressedButtonsShowTheBrightenedGreyWhateverTheHover)
{
    EXPECT_EQ (kelDSP::presets::barcolours::pressed(), juce::Colour (0xff545454));

    BarRig rig;
    auto& display = rig.bar().getDisplayButton();
    for (const bool hovered : { false, true })
    {
        SCOPED_TRACE (hovered);
        // Ten ticks settle the fader fully on or fully off before the pressed colour is checked.
        kelDSP::presets::setFaderForced (display, hovered);
        for (int i = 0; i < 10; ++i)
            kelDSP::presets::tickHoverFader (display);
        display.setState (juce::Button::buttonDown);
        // While held down the button shows the pressed grey whatever the hover, and once released
        // it goes back to whichever grey the fader settled on.
        EXPECT_EQ (rig.colourAt (display, 6, 4), juce::Colour (0xff545454));
        display.setState (juce::Button::buttonNormal);
        EXPECT_EQ (rig.colourAt (display, 6, 4), hovered ? hover : base);
    }

    // A disabled button shows neither the press nor the hover.
    display.setEnabled (false);
    // The disabled button stays at the base grey even though it is held down and the hover is
    // still forced from the last loop.
    display.setState (juce::Button::buttonDown);
    EXPECT_EQ (rig.colourAt (display, 6, 4), base);
}

TEST (PresetBar, FlashRisesInFiftyAndFallsInThreeHundredMilliseconds)
{
    BarRig rig;
    auto* overlay = rig.bar().getFlashOverlay();
    ASSERT_NE (overlay, nullptr);

    // The flash starts the overlay visible, over the display button, with alpha 0.
    rig.controller->flashDisplay();
    EXPECT_TRUE (overlay->isVisible());
    EXPECT_EQ (overlay->getBounds(), rig.bar().getDisplayButton().getBounds());
    EXPECT_EQ (overlay->getAlpha(), 0.0f);

    // A tick counts 1/60 s: 3 ticks reach the 50 ms peak, 18 more fall back to nothing.
    overlay->tick();
    // One tick is 1/60 s of a 0.05 s rise to 0.4, which gives about 0.133.
    EXPECT_NEAR (overlay->getAlpha(), 0.4f * (1.0f / 60.0f) / 0.05f, 1.0e-3f);
    overlay->tick();
    overlay->tick();
    EXPECT_NEAR (overlay->getAlpha(), 0.4f, 1.0e-3f);
    // Three ticks reach the 0.4 peak, and the overlay moves to phase 1, the fall.
    EXPECT_EQ (overlay->getPhase(), 1);

    for (int i = 0; i < 9; ++i)
        overlay->tick();
    // Nine ticks are 0.15 s of a 0.3 s fall, halfway down to 0.2.
    EXPECT_NEAR (overlay->getAlpha(), 0.2f, 2.0e-3f);

    // A second load restarts it from the beginning.
    rig.controller->flashDisplay();
    // A new flash in the middle of the fall resets both the alpha and the phase to 0.
    EXPECT_EQ (overlay->getAlpha(), 0.0f);
    EXPECT_EQ (overlay->getPhase(), 0);
    // The 3 rise ticks and 17 of the 18 fall ticks leave the overlay still showing; the 18th fall
    // tick, at 0.3 s, hides it and stops it.
    for (int i = 0; i < 3 + 17; ++i)
        overlay->tick();
    EXPECT_TRUE (overlay->isVisible());
    overlay->tick();
    EXPECT_FALSE (overlay->isVisible());
    EXPECT_FALSE (overlay->isRunning());

    // An owner's flash callback replaces the overlay.
    int flashed = 0;
    Controller::Callbacks cb;
    // The callback adds 1 when it is handed this bar and 100 otherwise, so a total of exactly 1
    // means it ran once with the right bar.
    cb.onFlash = [&flashed, &rig] (Controller::Bar* b) { flashed += b == &rig.bar() ? 1 : 100; };
    rig.controller->setCallbacks (cb);
    rig.controller->flashDisplay();
    EXPECT_EQ (flashed, 1);
    EXPECT_FALSE (overlay->isVisible());
}

TEST (PresetBar, ButtonsKeepTheirHoverWhileAListIsOpen)
{
    BarRig rig;
    auto& previous = rig.bar().getPreviousButton();

    // presetPopupOpen is a shared global read during painting, so the snapshot is needed for the
    // bar to notice it; it is set back to false below so later tests are not affected.
    kelDSP::presets::presetPopupOpen = true;
    snapshot (rig.bar());   // painting notices the open list
    for (int i = 0; i < 10; ++i)
        kelDSP::presets::tickHoverFader (previous);
    // With a list open the fader settles at full hover with no mouse anywhere near the button, and
    // once the list closes it settles back at 0.
    EXPECT_EQ (kelDSP::presets::readHoverAlpha (previous, false), 1.0f);
    EXPECT_EQ (rig.colourAt (previous, 4, 20), hover);

    kelDSP::presets::presetPopupOpen = false;
    snapshot (rig.bar());
    for (int i = 0; i < 10; ++i)
        kelDSP::presets::tickHoverFader (previous);
    EXPECT_EQ (kelDSP::presets::readHoverAlpha (previous, false), 0.0f);
    EXPECT_EQ (rig.colourAt (previous, 4, 20), base);
}

TEST (PresetBar, ControllerLendsItsLookAndFeelToTheParentAndTakesItBack)
{
    QuietProvider provider;
    juce::Component parent;
    auto controller = std::make_unique<Controller> (provider, parent, Controller::Style(), Controller::Options());
    // While the controller lives, the parent paints with the controller's LookAndFeel and holds
    // the bar as its child.
    EXPECT_EQ (&parent.getLookAndFeel(), controller->getLookAndFeel());
    EXPECT_EQ (controller->getBar()->getParentComponent(), &parent);
    // Destroying the controller gives the parent back the default LookAndFeel and removes the bar,
    // leaving the parent with no children.
    controller.reset();
    EXPECT_NE (&parent.getLookAndFeel(), nullptr);
    EXPECT_EQ (&parent.getLookAndFeel(), &juce::LookAndFeel::getDefaultLookAndFeel());
    EXPECT_EQ (parent.getNumChildComponents(), 0);
}
