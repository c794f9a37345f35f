// Page tabs, the page base and the tuner click catcher.

#include "ui/AnimationRegistries.h"
#include "ui/OverlayClickCatcher.h"
#include "ui/TabButton.h"
#include "ui/TabView.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

using namespace keltav;

using namespace keltav::uitest;

namespace
{
    // Builds an opaque single-colour image, 8×8 by default, for use as tab icons whose colour the
    // mean-colour checks can tell apart.
    juce::Image solid (juce::Colour colour, int w = 8, int h = 8)
    {
        // The last argument clears the image to transparent, so it is the fill on the next line
        // that makes every pixel opaque.
        juce::Image image (juce::Image::ARGB, w, h, true);
        juce::Graphics (image).fillAll (colour);
        return image;
    }

    // Each test gets a fresh 64×32 tab, and its click and double-click callbacks append
    // space-terminated words to calls, so both the order and the count of calls can be compared as
    // one string.
    struct TabFixture : ::testing::Test
    {
        TabFixture()
        {
            tab.setBounds (0, 0, 64, 32);
            tab.onClick = [this] { calls += "click "; };
            tab.onDoubleClick = [this] { calls += "double "; };
        }

        // Sends only a press at (10, 10) with the given modifiers; the tests expect the tab to act
        // on the press.
        void press (int mods) { tab.mouseDown (mouseEvent (tab, { 10.0f, 10.0f }, juce::ModifierKeys (mods))); }

        TestClock clock;
        TabButton tab { "amps" };
        juce::String calls;
    };
}

TEST_F (TabFixture, RightOrCtrlClickBypassesOnlyWhenABypassCallbackIsSet)
{
    // Each case pairs a set of modifiers and whether a bypass callback is installed with the
    // string calls should hold afterwards.
    struct Case { const char* name; int mods; bool withBypass; const char* expected; };
    const Case cases[] = {
        { "left click",               juce::ModifierKeys::leftButtonModifier,                                  true,  "click " },
        { "right click",              juce::ModifierKeys::rightButtonModifier,                                 true,  "bypass " },
        { "Ctrl-click",               juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier, true,  "bypass " },
        { "right click, no bypass",   juce::ModifierKeys::rightButtonModifier,                                 false, "click " },
        { "Ctrl-click, no bypass",    juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier, false, "click " },
    };

    for (const auto& c : cases)
    {
        calls.clear();
        // Cleared to nullptr in the no-bypass cases, where right and Ctrl clicks are expected to
        // fall back to onClick.
        tab.onBypassClick = c.withBypass ? std::function<void()> ([this] { calls += "bypass "; }) : nullptr;
        press (c.mods);
        tab.mouseUp (mouseEvent (tab, { 10.0f, 10.0f }, {}));   // nothing happens on release
        EXPECT_EQ (calls, juce::String (c.expected)) << c.name;
    }

    calls.clear();
    // The trailing 2 is the click count; with calls cleared first, "double " alone shows that a
    // double-click runs only onDoubleClick and not onClick.
    tab.mouseDoubleClick (mouseEvent (tab, { 10.0f, 10.0f }, juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_EQ (calls, "double ");
}

TEST_F (TabFixture, BypassedTabShowsItsOffIcon)
{
    // The checks below show the first image (red) drawn while bypassed and the second (green)
    // while active.
    tab.setImages (solid (juce::Colours::red), solid (juce::Colours::green));
    // A 16×16 square in the middle of the 64×32 tab, spanning x 24–40 and y 8–24, so only icon
    // pixels are averaged.
    const auto centre = juce::Rectangle<int> (24, 8, 16, 16);

    // Repeated at scale 2 so the icon choice also holds when rendering at double resolution.
    for (float scale : { 1.0f, 2.0f })
    {
        tab.setBypassed (false);
        const auto on = meanColour (snapshot (tab, scale), centre);
        tab.setBypassed (true);
        const auto off = meanColour (snapshot (tab, scale), centre);

        EXPECT_GT (on.getGreen(), on.getRed()) << scale;
        EXPECT_GT (off.getRed(), off.getGreen()) << scale;
    }
    EXPECT_TRUE (tab.isBypassed());
}

TEST_F (TabFixture, HoverOverlayFollowsTheHoverLevel)
{
    tab.setImages (solid (juce::Colours::darkgrey), solid (juce::Colours::darkgrey));
    // Inset 8 px from every edge of the tab, leaving out the border pixels.
    const auto area = juce::Rectangle<int> (8, 8, 48, 16);

    // The constructor registered the tab: an unhovered tab reads level 0, not the fallback.
    EXPECT_EQ (getHoverLevel (tab, true), 0.0f);
    const auto rest = meanColour (snapshot (tab), area);

    // Forces the hover on without a mouse; ten 17 ms steps (170 ms in all) must bring the level
    // all the way to 1.
    setHoverForced (tab, true);
    for (int i = 0; i < 10; ++i)
    {
        // The clock and the fade tick advance by the same 17 ms, so both see the same elapsed
        // time.
        clock.advance (17);
        tickHoverFades (0.017f);
    }
    ASSERT_FLOAT_EQ (getHoverLevel (tab, false), 1.0f);
    const auto hovered = meanColour (snapshot (tab), area);
    EXPECT_GT (hovered.getRed(), rest.getRed() + 20);   // white at 0.15 over dark grey

    // A disabled tab shows no overlay even at level 1.
    tab.setEnabled (false);
    const auto disabled = meanColour (snapshot (tab), area);
    // A tolerance of 1 allows for rounding in the averaged colour.
    EXPECT_NEAR (disabled.getRed(), rest.getRed(), 1);
    // Cleared so that later tests do not start with this tab forced into hover.
    setHoverForced (tab, false);
}

//==============================================================================
TEST (TabView, WithoutBackgroundDataPaintsBlack)
{
    // No image data and zero size: the page has no background and must paint fully opaque black,
    // meaning alpha 255 and red, green and blue all 0.
    TabView page (nullptr, 0);
    page.setBounds (0, 0, 40, 30);
    const auto s = meanColour (snapshot (page), page.getLocalBounds());
    EXPECT_EQ (s.getAlpha(), 255);
    EXPECT_EQ (s.getRed() + s.getGreen() + s.getBlue(), 0);
}

TEST (TabView, StretchesItsBackgroundOverThePage)
{
    // A 2×2 picture with four coloured quarters, encoded as the embedded images are.
    juce::Image quarters (juce::Image::ARGB, 2, 2, true);
    quarters.setPixelAt (0, 0, juce::Colours::red);
    quarters.setPixelAt (1, 0, juce::Colours::lime);
    quarters.setPixelAt (0, 1, juce::Colours::blue);
    quarters.setPixelAt (1, 1, juce::Colours::white);
    juce::MemoryOutputStream png;
    // Stops the test if encoding fails, since the page would then get no usable data.
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (quarters, png));

    TabView page (png.getData(), (int) png.getDataSize());
    // Stretched to 200×100, each source pixel covers a 100×50 quarter, so the 20×20 samples at
    // (10, 10) and (170, 70) lie well inside the red and white quarters, away from the blended
    // middle.
    page.setBounds (0, 0, 200, 100);

    for (float scale : { 1.0f, 2.0f })
    {
        const auto img = snapshot (page, scale);
        const auto topLeft = meanColour (img, { 10, 10, 20, 20 });
        const auto bottomRight = meanColour (img, { 170, 70, 20, 20 });
        EXPECT_GT (topLeft.getRed(), 200);
        EXPECT_LT (topLeft.getBlue(), 50);
        EXPECT_GT (bottomRight.getBlue(), 200);
        EXPECT_GT (bottomRight.getGreen(), 200);
    }
}

//==============================================================================
TEST (OverlayClickCatcher, AnyButtonRunsTheCallbackAndFocusIsNeverTaken)
{
    int clicks = 0;
    OverlayClickCatcher catcher ([&clicks] { ++clicks; });
    catcher.setBounds (0, 0, 100, 80);

    // The catcher must be transparent and must not take keyboard focus, whether by itself or
    // through a click.
    EXPECT_FALSE (catcher.isOpaque());
    EXPECT_FALSE (catcher.getWantsKeyboardFocus());
    EXPECT_FALSE (catcher.getMouseClickGrabsKeyboardFocus());

    // A press of each of the three buttons counts once, giving 3.
    for (int button : { juce::ModifierKeys::leftButtonModifier, juce::ModifierKeys::rightButtonModifier,
                        juce::ModifierKeys::middleButtonModifier })
        catcher.mouseDown (mouseEvent (catcher, { 5.0f, 5.0f }, juce::ModifierKeys (button)));
    EXPECT_EQ (clicks, 3);

    // It paints nothing: whatever lies below shows through.
    EXPECT_EQ (meanAlpha (snapshot (catcher), catcher.getLocalBounds()), 0.0f);

    // With the callback cleared, a press must do nothing, so the count stays at 3.
    catcher.onClick = nullptr;
    catcher.mouseDown (mouseEvent (catcher, { 5.0f, 5.0f }, juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ (clicks, 3);
}
