// Real key presses on the standalone program's window under a window manager (openbox):
// xdotool types to whichever window the X server has focused, as a person's keyboard does.
// After each way the focus can move the shortcuts act, a host's combinations pass on, and
// nothing acts while a dialog, the preset list, a cabinet menu or the settings panel is open.
#include "StandaloneTestSupport.h"
#include "UiTestSupport.h"

#include "editor/PluginEditor.h"
#include "pages/AmpView.h"
#include "pages/CabSelector.h"
#include "presets/PresetController.h"
#include "presets/PresetDialogs.h"
#include "standalone/StandaloneContent.h"
#include "standalone/StandaloneWindow.h"

#include <cstdlib>
#include <typeinfo>

using namespace keltav;

namespace
{
    using namespace keltav::uitest;
    using juce::keltav_standalone::KelStandaloneWindow;
    using juce::keltav_standalone::StandaloneContent;
    using Editor = KelTavAmpAudioProcessorEditor;

    // What the shortcuts change.
    struct Shown
    {
        int page = -1;
        bool tuner = false, channel = false, advanced = false;

        bool operator== (const Shown& o) const
        {
            return page == o.page && tuner == o.tuner && channel == o.channel && advanced == o.advanced;
        }
        bool operator!= (const Shown& o) const { return ! operator== (o); }
        juce::String describe() const
        {
            return "page " + juce::String (page) + (tuner ? ", tuner" : "") + (channel ? ", channel 2" : "")
                 + (advanced ? ", advanced" : "");
        }
    };

    // Keys the plug-in left alone reach the window: what a host would get.
    struct PassedKeys : juce::KeyListener
    {
        bool keyPressed (const juce::KeyPress& key, juce::Component*) override
        {
            keys.add (key.getTextDescription());
            return false;
        }
        juce::StringArray keys;
    };

    // The program's window on the stand-in audio devices, shown as the program shows it.
    class StandaloneKeys : public ::testing::Test
    {
    protected:
        // One window manager for the suite's cases: started anew for each, it could meet the
        // one before still leaving the display.
        static void SetUpTestSuite()
        {
            if (std::getenv ("DISPLAY") != nullptr)
                windowManager = std::make_unique<WindowManager>();
        }
        static void TearDownTestSuite() { windowManager.reset(); }

        void SetUp() override
        {
            if (std::getenv ("DISPLAY") == nullptr)
                GTEST_SKIP() << "no X display";
            if (windowManager == nullptr || ! windowManager->isRunning())
                GTEST_SKIP() << "no window manager (openbox)";

            rig = std::make_unique<keltav::test::HolderRig>();
            window = std::make_unique<KelStandaloneWindow> ("kelTAV", juce::Colours::black, std::move (rig->holder));
            window->launchFolderChooser = [] (const juce::File&, std::function<void (const juce::File&)>) {};
            window->addKeyListener (&passed);
            window->showWithEditorFocused();
            // The manager activates a new window in its own time (under a sanitizer, with two
            // suites per core, longer than 5 s). Failing that, the window is activated as a
            // person would from a taskbar: the editor must still hold the keys then, unclicked.
            const auto focused = [this] { return window->isActiveWindow() && editor().hasKeyboardFocus (true); };
            for (int attempt = 0; attempt < 4 && ! focused(); ++attempt)
                if (! pumpUntil (focused, 5000))
                    activateWindow (nativeWindowOf (*window));
            ASSERT_TRUE (pumpUntil (focused, 1000))
                << "the window has the X focus (" << window->isActiveWindow() << ") and the editor the keyboard focus ("
                << editor().hasKeyboardFocus (true) << ", held by "
                << (juce::Component::getCurrentlyFocusedComponent() != nullptr
                        ? typeid (*juce::Component::getCurrentlyFocusedComponent()).name() : "nothing")
                << "); " << describeXFocus();
            pumpMessages (200);
        }

        void TearDown() override
        {
            if (window != nullptr)
                window->removeKeyListener (&passed);
            window.reset();
            rig.reset();
        }

        StandaloneContent& content() { return *dynamic_cast<StandaloneContent*> (window->getContentComponent()); }
        Editor& editor() { return *dynamic_cast<Editor*> (content().getEditor()); }
        KelTavAmpAudioProcessor& processor() { return *dynamic_cast<KelTavAmpAudioProcessor*> (window->getPluginHolder().processor.get()); }

        Shown shown()
        {
            auto* amp = findDescendant<AmpView> (editor());
            return { editor().getCurrentTab(), editor().isTunerOpen(),
                     processor().parameters.getRawParameterValue ("channelSwitch")->load() > 0.5f,
                     amp != nullptr && amp->isAdvancedOpen() };
        }

        // A real click at a point of the window's content (banner on top, editor below it).
        void click (juce::Point<int> inContent)
        {
            const auto inWindow = window->getLocalPoint (&content(), inContent);
            ASSERT_TRUE (clickInWindow (nativeWindowOf (*window), inWindow));
            pumpMessages (150);
        }
        void clickEditor (juce::Point<int> inEditor) { click (inEditor.translated (0, StandaloneContent::bannerHeight)); }

        // Types the keys and runs the message loop until what shows changes or the keys reach
        // the window, at most `waitMs`.
        void press (const juce::String& keys, int waitMs = 1500)
        {
            const auto before = shown();
            const auto passedBefore = passed.keys.size();
            ASSERT_TRUE (pressKeys (keys));
            pumpUntil ([&] { return shown() != before || passed.keys.size() != passedBefore; }, waitMs);
            pumpMessages (30);
        }

        static inline std::unique_ptr<WindowManager> windowManager;
        std::unique_ptr<keltav::test::HolderRig> rig;
        std::unique_ptr<KelStandaloneWindow> window;
        PassedKeys passed;
    };

    // Where the focus was last put before typing.
    enum class Row { start, knob, tab, bannerButton, presetBar, shortcutsOff };

    const char* rowName (Row r)
    {
        switch (r)
        {
            case Row::start:        return "start";
            case Row::knob:         return "knob";
            case Row::tab:          return "tab";
            case Row::bannerButton: return "bannerButton";
            case Row::presetBar:    return "presetBar";
            case Row::shortcutsOff: return "shortcutsOff";
        }
        return "";
    }

    class FocusRow : public StandaloneKeys, public ::testing::WithParamInterface<Row> {};
}

TEST_P (FocusRow, ShortcutsActAndHostCombinationsPass)
{
    const auto row = GetParam();
    const bool shortcuts = row != Row::shortcutsOff;
    if (! shortcuts)
        Editor::setShortcutsEnabled (processor().parameters.state, false);

    switch (row)
    {
        case Row::knob:         clickEditor ({ 116, 78 }); break;      // INPUT
        case Row::tab:          clickEditor ({ 536, 56 }); break;      // cabs
        case Row::bannerButton: click ({ 72, 24 }); break;             // MUTE
        case Row::presetBar:    clickEditor ({ 704, 108 }); break;     // next preset
        case Row::start:
        case Row::shortcutsOff: break;
    }
    pumpMessages (300);   // a preset load settles
    if (row == Row::tab)
    {
        ASSERT_EQ (editor().getCurrentTab(), 2) << "the click reached the tab";
    }

    struct Case
    {
        const char* keys;
        int page;          // page shown afterwards, -1: unchanged
        bool tuner, channel, advanced;     // flipped
        bool pageKey;      // a page or channel key: off with the setting, left to a host with Ctrl/Alt
    };
    const Case cases[] = {
        { "p", 0, false, false, false, true },
        { "a", 1, false, false, false, true },
        { "c", 2, false, false, false, true },
        { "s", 3, false, false, false, true },
        { "shift+p", 0, false, false, false, true },
        { "shift+a", 1, false, false, false, true },
        { "m", -1, false, true, false, true },
        { "i", -1, false, false, true, false },
        { "t", -1, true, false, false, false },
        { "c", 2, false, false, false, true },     // behind the open tuner
        { "t", -1, true, false, false, false },
        { "ctrl+t", -1, true, false, false, false },
        { "shift+t", -1, true, false, false, false },
        { "ctrl+s", -1, false, false, false, false },
        { "ctrl+p", -1, false, false, false, false },
        { "alt+a", -1, false, false, false, false },
        { "ctrl+m", -1, false, false, false, false },
        { "shift+m", -1, false, true, false, true },
        { "shift+i", -1, false, false, true, false },
        { "x", -1, false, false, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.keys);
        const auto before = shown();
        const auto passedBefore = passed.keys.size();
        const juce::String keys (c.keys);
        const bool hostCombination = keys.startsWith ("ctrl+") || keys.startsWith ("alt+");
        const bool letter = keys.getLastCharacter() != 'x';
        const bool acts = letter && ! (c.pageKey && ! shortcuts) && ! (hostCombination && keys.getLastCharacter() != 't');

        press (keys, acts ? 1500 : 1000);

        auto expected = before;
        if (acts)
        {
            if (c.page >= 0)
                expected.page = c.page;
            expected.tuner ^= c.tuner;
            expected.channel ^= c.channel;
            expected.advanced ^= c.advanced;
        }
        EXPECT_EQ (shown(), expected) << "shows " << shown().describe() << ", expected " << expected.describe();
        // Keys it used stay with it; the rest reach the host.
        EXPECT_EQ (passed.keys.size() - passedBefore, acts ? 0 : 1) << passed.keys.joinIntoString (" ");
    }
    EXPECT_TRUE (editor().hasKeyboardFocus (true));
}

INSTANTIATE_TEST_SUITE_P (StandaloneKeys, FocusRow,
                          ::testing::Values (Row::start, Row::knob, Row::tab, Row::bannerButton, Row::presetBar, Row::shortcutsOff),
                          [] (const auto& row) { return std::string (rowName (row.param)); });

//==============================================================================
namespace
{
    // What is open over the editor while keys are typed.
    enum class Layer { saveDialog, overwriteDialog, deleteDialog, messageDialog, presetList, cabinetMenu, settingsPanel };

    const char* layerName (Layer l)
    {
        switch (l)
        {
            case Layer::saveDialog:      return "saveDialog";
            case Layer::overwriteDialog: return "overwriteDialog";
            case Layer::deleteDialog:    return "deleteDialog";
            case Layer::messageDialog:   return "messageDialog";
            case Layer::presetList:      return "presetList";
            case Layer::cabinetMenu:     return "cabinetMenu";
            case Layer::settingsPanel:   return "settingsPanel";
        }
        return "";
    }

    class OpenLayer : public StandaloneKeys, public ::testing::WithParamInterface<Layer>
    {
    protected:
        kelDSP::presets::Controller& presets() { return *editor().getPresetController(); }
        CabSelector* cabSelector() { return findDescendant<CabSelector> (editor()); }

        void open (Layer layer)
        {
            switch (layer)
            {
                case Layer::saveDialog:
                    clickEditor ({ 288, 108 });     // the bar's "+"
                    break;
                case Layer::overwriteDialog:
                    presets().confirmSaveName ("Focus Check");
                    pumpMessages (100);
                    presets().confirmSaveName ("Focus Check");
                    break;
                case Layer::deleteDialog:
                    presets().deletePresetFlow();
                    break;
                case Layer::messageDialog:
                    kelDSP::presets::showOk (editor(), "Title", "Message", {});
                    break;
                case Layer::presetList:
                    clickEditor ({ 480, 108 });     // the preset name
                    break;
                case Layer::cabinetMenu:
                    editor().selectTab (2);
                    pumpMessages (100);
                    clickEditor (editor().getLocalArea (cabSelector(), cabSelector()->getLocalBounds()).getCentre());
                    break;
                case Layer::settingsPanel:
                    click ({ 920, 24 });            // SETTINGS
                    break;
            }
            pumpMessages (300);
        }

        bool isOpen (Layer layer)
        {
            switch (layer)
            {
                case Layer::saveDialog:
                case Layer::overwriteDialog:
                case Layer::deleteDialog:
                case Layer::messageDialog:  return kelDSP::presets::findOpenDialog (editor()) != nullptr;
                case Layer::presetList:     return presets().getOpenPresetPopupBox() != nullptr;
                case Layer::cabinetMenu:    return cabSelector()->isMenuOpen();
                case Layer::settingsPanel:  return content().getSettingsHost() != nullptr && content().getSettingsHost()->isVisible();
            }
            return false;
        }
    };
}

TEST_P (OpenLayer, NoShortcutActsAndEscapeCloses)
{
    const auto layer = GetParam();
    open (layer);
    ASSERT_TRUE (isOpen (layer));

    const auto before = shown();
    for (const auto* keys : { "c", "m", "t", "i", "p", "shift+s", "ctrl+t" })
    {
        SCOPED_TRACE (keys);
        ASSERT_TRUE (pressKeys (keys));
        pumpMessages (250);
        EXPECT_EQ (shown(), before) << "shows " << shown().describe();
        EXPECT_TRUE (isOpen (layer));
    }

    ASSERT_TRUE (pressKeys ("Escape"));
    EXPECT_TRUE (pumpUntil ([&] { return ! isOpen (layer); }, 2000)) << "Escape closes it";
    pumpMessages (200);

    // Back with the editor: the shortcuts work again.
    press ("t");
    EXPECT_TRUE (editor().isTunerOpen()) << "focus held by "
        << (juce::Component::getCurrentlyFocusedComponent() != nullptr
                ? typeid (*juce::Component::getCurrentlyFocusedComponent()).name() : "nothing");
}

INSTANTIATE_TEST_SUITE_P (StandaloneKeys, OpenLayer,
                          ::testing::Values (Layer::saveDialog, Layer::overwriteDialog, Layer::deleteDialog, Layer::messageDialog,
                                             Layer::presetList, Layer::cabinetMenu, Layer::settingsPanel),
                          [] (const auto& layer) { return std::string (layerName (layer.param)); });
