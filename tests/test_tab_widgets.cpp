// Page tabs, the page base and the tuner click catcher.

#include "editor/OverlayClickCatcher.h"
#include "editor/TabButton.h"
#include "editor/TabView.h"
#include "WidgetTestHelpers.h"

#include <gtest/gtest.h>

using widgettest::mouse;
using widgettest::region;
using widgettest::snapshot;

namespace
{
    juce::Image solid (juce::Colour colour, int w = 8, int h = 8)
    {
        juce::Image image (juce::Image::ARGB, w, h, true);
        juce::Graphics (image).fillAll (colour);
        return image;
    }

    struct TabFixture : ::testing::Test
    {
        TabFixture()
        {
            tab.setBounds (0, 0, 64, 32);
            tab.onClick = [this] { calls += "click "; };
            tab.onDoubleClick = [this] { calls += "double "; };
        }

        void press (int mods) { tab.mouseDown (mouse (tab, { 10.0f, 10.0f }, juce::ModifierKeys (mods))); }

        widgettest::ScopedTestClock clock;
        TabButton tab { "amps" };
        juce::String calls;
    };
}

TEST_F (TabFixture, RightOrCtrlClickBypassesOnlyWhenABypassCallbackIsSet)
{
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
        tab.onBypassClick = c.withBypass ? std::function<void()> ([this] { calls += "bypass "; }) : nullptr;
        press (c.mods);
        tab.mouseUp (mouse (tab, { 10.0f, 10.0f }, {}));   // nothing happens on release
        EXPECT_EQ (calls, juce::String (c.expected)) << c.name;
    }

    calls.clear();
    tab.mouseDoubleClick (mouse (tab, { 10.0f, 10.0f }, juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_EQ (calls, "double ");
}

TEST_F (TabFixture, BypassedTabShowsItsOffIcon)
{
    tab.setImages (solid (juce::Colours::red), solid (juce::Colours::green));
    const auto centre = juce::Rectangle<int> (24, 8, 16, 16);

    for (float scale : { 1.0f, 2.0f })
    {
        tab.setBypassed (false);
        const auto on = region (snapshot (tab, scale), centre, scale);
        tab.setBypassed (true);
        const auto off = region (snapshot (tab, scale), centre, scale);

        EXPECT_GT (on.green, on.red) << scale;
        EXPECT_GT (off.red, off.green) << scale;
    }
    EXPECT_TRUE (tab.isBypassed());
}

TEST_F (TabFixture, HoverOverlayFollowsTheHoverLevel)
{
    tab.setImages (solid (juce::Colours::darkgrey), solid (juce::Colours::darkgrey));
    const auto area = juce::Rectangle<int> (8, 8, 48, 16);

    // The constructor registered the tab: an unhovered tab reads level 0, not the fallback.
    EXPECT_EQ (getHoverLevel (tab, true), 0.0f);
    const auto rest = region (snapshot (tab), area);

    setHoverForced (tab, true);
    for (int i = 0; i < 10; ++i)
    {
        clock.advance (17);
        tickHoverFades (0.017f);
    }
    ASSERT_FLOAT_EQ (getHoverLevel (tab, false), 1.0f);
    const auto hovered = region (snapshot (tab), area);
    EXPECT_GT (hovered.red, rest.red + 20.0);   // white at 0.15 over dark grey

    // A disabled tab shows no overlay even at level 1.
    tab.setEnabled (false);
    const auto disabled = region (snapshot (tab), area);
    EXPECT_NEAR (disabled.red, rest.red, 1.0);
    setHoverForced (tab, false);
}

//==============================================================================
TEST (TabView, WithoutBackgroundDataPaintsBlack)
{
    TabView page (nullptr, 0);
    page.setBounds (0, 0, 40, 30);
    const auto s = region (snapshot (page), page.getLocalBounds());
    EXPECT_EQ (s.alpha, 255.0);
    EXPECT_EQ (s.red + s.green + s.blue, 0.0);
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
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (quarters, png));

    TabView page (png.getData(), (int) png.getDataSize());
    page.setBounds (0, 0, 200, 100);

    for (float scale : { 1.0f, 2.0f })
    {
        const auto img = snapshot (page, scale);
        const auto topLeft = region (img, { 10, 10, 20, 20 }, scale);
        const auto bottomRight = region (img, { 170, 70, 20, 20 }, scale);
        EXPECT_GT (topLeft.red, 200.0);
        EXPECT_LT (topLeft.blue, 50.0);
        EXPECT_GT (bottomRight.blue, 200.0);
        EXPECT_GT (bottomRight.green, 200.0);
    }
}

//==============================================================================
TEST (OverlayClickCatcher, AnyButtonRunsTheCallbackAndFocusIsNeverTaken)
{
    int clicks = 0;
    OverlayClickCatcher catcher ([&clicks] { ++clicks; });
    catcher.setBounds (0, 0, 100, 80);

    EXPECT_FALSE (catcher.isOpaque());
    EXPECT_FALSE (catcher.getWantsKeyboardFocus());
    EXPECT_FALSE (catcher.getMouseClickGrabsKeyboardFocus());

    for (int button : { juce::ModifierKeys::leftButtonModifier, juce::ModifierKeys::rightButtonModifier,
                        juce::ModifierKeys::middleButtonModifier })
        catcher.mouseDown (mouse (catcher, { 5.0f, 5.0f }, juce::ModifierKeys (button)));
    EXPECT_EQ (clicks, 3);

    // It paints nothing: whatever lies below shows through.
    EXPECT_EQ (region (snapshot (catcher), catcher.getLocalBounds()).alpha, 0.0);

    catcher.onClick = nullptr;
    catcher.mouseDown (mouse (catcher, { 5.0f, 5.0f }, juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ (clicks, 3);
}
