// The standalone program's window and banner: where the window opens, the banner's layout
// and its states on a clock of our own, and the window's recordings folder, recording and
// alert paths on the stand-in audio devices.
#include "StandaloneTestSupport.h"
#include "UiTestSupport.h"

#include "pages/AmpView.h"
#include "presets/PresetDialogs.h"
#include "standalone/StandaloneContent.h"
#include "standalone/StandaloneWindow.h"

#include <cstring>

#include <gtest/gtest.h>

using namespace juce;
using juce::keltav_standalone::KelStandaloneApplication;
using juce::keltav_standalone::KelStandaloneWindow;
using juce::keltav_standalone::KelStandalonePluginHolder;
using juce::keltav_standalone::StandaloneContent;
using keltav::test::pumpMessages;
using keltav::test::pumpUntil;

namespace
{
    //==========================================================================
    struct BoundsCase
    {
        const char* name;
        int x, y;
        Rectangle<int> expected;
    };

    // Two displays side by side; the second one is the user area for rectangles whose
    // centre lies right of 1920.
    const Rectangle<int> mainArea { 0, 0, 1920, 1050 };
    const Rectangle<int> rightArea { 1920, 0, 1280, 1000 };

    Rectangle<int> areaFor (Rectangle<int> r)
    {
        return r.getCentreX() >= 1920 ? rightArea : mainArea;
    }
}

TEST (StandaloneWindowBounds, StoredPositionIsClampedAndAPartialOneCentres)
{
    const BoundsCase cases[] = {
        { "nothing stored centres", -100, -100, { 464, 141, 992, 769 } },
        { "only x stored centres", 300, -100, { 464, 141, 992, 769 } },
        { "only y stored centres", -100, 300, { 464, 141, 992, 769 } },
        { "inside stays", 100, 50, { 100, 50, 992, 769 } },
        { "off to the lower right is pulled in", 1000, 900, { 928, 281, 992, 769 } },
        { "off to the upper left is pulled in", -500, -300, { 0, 0, 992, 769 } },
        { "on the second display stays there", 2000, 100, { 2000, 100, 992, 769 } },
        { "past the second display is pulled onto it", 5000, 900, { 2208, 231, 992, 769 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (KelStandaloneWindow::initialBoundsFor (c.x, c.y, 992, 769, mainArea, areaFor), c.expected) << c.name;

    // A window larger than the area keeps its size and sits at the area's corner.
    EXPECT_EQ (KelStandaloneWindow::initialBoundsFor (50, 50, 2000, 1200, mainArea, areaFor),
               Rectangle<int> (0, 0, 2000, 1200));
}

// The window manager's frame around the window: its title bar must lie whole on a display,
// also when a stored position lies far off every display.
TEST (StandaloneWindowBounds, TheWholeTitleBarStaysOnADisplay)
{
    const BorderSize<int> frame (20, 1, 1, 1);
    struct Case
    {
        const char* name;
        Rectangle<int> bounds, expected;
    };
    const Case cases[] = {
        { "inside stays", { 100, 200, 992, 769 }, { 100, 200, 992, 769 } },
        { "far above comes down under the top edge", { 100, -5000, 992, 769 }, { 100, 20, 992, 769 } },
        { "at the top edge moves down by the title bar", { 100, 0, 992, 769 }, { 100, 20, 992, 769 } },
        { "far left comes in by the border", { -3000, 100, 992, 769 }, { 1, 100, 992, 769 } },
        { "far below keeps the bottom border on", { 100, 5000, 992, 769 }, { 100, 280, 992, 769 } },
        { "far right of the second display", { 9000, 100, 992, 769 }, { 2207, 100, 992, 769 } },
        { "taller than the display keeps its title bar", { 100, 500, 992, 1200 }, { 100, 20, 992, 1200 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (KelStandaloneWindow::framedOnScreen (c.bounds, frame, areaFor), c.expected) << c.name;

    // Without a frame known yet, the window itself is what is kept on the display.
    EXPECT_EQ (KelStandaloneWindow::framedOnScreen ({ 100, -5000, 992, 769 }, {}, areaFor), Rectangle<int> (100, 0, 992, 769));
}

TEST (StandaloneWindowBounds, SettingsFileLivesInTheConfigFolder)
{
    const auto file = KelStandaloneApplication::settingsOptions().getDefaultFile();
    EXPECT_EQ (file.getFullPathName(),
               File::getSpecialLocation (File::userHomeDirectory).getChildFile (".config/kelTAV/kelTAV.settings").getFullPathName());

    const auto setup = KelStandaloneApplication::makePreferredSetup();
    EXPECT_EQ (setup.bufferSize, 128);
    EXPECT_EQ (setup.inputChannels.toInteger(), 1);
    EXPECT_FALSE (setup.useDefaultInputChannels);
    EXPECT_TRUE (setup.useDefaultOutputChannels);
}

// The interface scale comes down, in hundredths, until the window and its frame fit the
// work area; never below 0.5, never above the scale asked for.
TEST (StandaloneWindowBounds, ScaleFitsTheWorkArea)
{
    struct Case
    {
        const char* name;
        float asked;
        Point<int> area;
        double pixelsPerUnit;
        float expected;
    };
    const BorderSize<int> frame (20, 1, 1, 1);
    const Case cases[] = {
        { "1.5 on a 1080p screen", 1.5f, { 1920, 1080 }, 1.0, 1.37f },
        { "2 on a 1080p screen", 2.0f, { 1920, 1080 }, 1.0, 1.37f },
        { "1.25 fits a 1080p screen", 1.25f, { 1920, 1080 }, 1.0, 1.25f },
        { "1.5 above a 76-pixel panel", 1.5f, { 1920, 1004 }, 1.0, 1.27f },
        { "unset on 1024x768", 1.0f, { 1024, 768 }, 1.0, 0.97f },
        { "a narrow, tall screen", 1.0f, { 800, 1200 }, 1.0, 0.80f },
        { "2 on 2560x1600", 2.0f, { 2560, 1600 }, 1.0, 2.0f },
        { "1 on a screen of display scale 2", 1.0f, { 3840, 2160 }, 2.0, 1.0f },
        { "1.5 on a screen of display scale 2", 1.5f, { 3840, 2160 }, 2.0, 1.39f },
        { "never below one half", 1.0f, { 320, 240 }, 1.0, 0.5f },
        { "below one half asked stays", 0.5f, { 1920, 1080 }, 1.0, 0.5f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (KelStandaloneWindow::fittingScale (c.asked, { 992, 769 }, frame, c.area, c.pixelsPerUnit), c.expected)
            << c.name;
}

// A settings file the program cannot read is moved beside as "kelTAV.settings.unreadable",
// byte for byte, and the note says so; new settings are then written where it was. A good
// file, an empty one and none at all are left alone and say nothing.
TEST (StandaloneWindow, UnreadableSettingsAreKeptBesideAndTold)
{
    const auto file = KelStandaloneApplication::settingsOptions().getDefaultFile();
    const auto folder = file.getParentDirectory();
    const auto bytes = [] (const String& text) { return MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()); };
    const String good ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                       "  <VALUE name=\"windowX\" val=\"5\"/>\n</PROPERTIES>\n");
    Random random (63);
    MemoryBlock noise (4096);
    random.fillBitsRandomly (noise.getData(), noise.getSize());
    MemoryBlock huge ((size_t) KelStandaloneApplication::maxSettingsBytes + 1, true);

    struct Case { const char* name; MemoryBlock contents; bool reset; };
    const Case cases[] = {
        { "random bytes", noise, true },
        { "XML cut short", bytes (good.dropLastCharacters (30)), true },
        { "another XML document", bytes ("<?xml version=\"1.0\"?><SETTINGS/>"), true },
        { "far too large", huge, true },
        { "a good file", bytes (good), false },
        { "an empty file", MemoryBlock(), false },
    };
    // MemoryBlock's own == hands a null pointer to memcmp for an empty block.
    const auto sameBytes = [] (const MemoryBlock& a, const MemoryBlock& b)
    {
        return a.getSize() == b.getSize() && (a.getSize() == 0 || std::memcmp (a.getData(), b.getData(), a.getSize()) == 0);
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        folder.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory());
        ASSERT_TRUE (file.replaceWithData (c.contents.getData(), c.contents.getSize()));

        ApplicationProperties properties;
        properties.setStorageParameters (KelStandaloneApplication::settingsOptions());
        const auto note = KelStandaloneApplication::keepUnreadableSettings (properties);
        const auto kept = file.getSiblingFile ("kelTAV.settings.unreadable");
        if (! c.reset)
        {
            EXPECT_EQ (note, String());
            EXPECT_FALSE (kept.exists());
            MemoryBlock now;
            file.loadFileAsData (now);
            EXPECT_TRUE (sameBytes (now, c.contents));
            continue;
        }

        EXPECT_TRUE (note.startsWith ("kelTAV couldn't read its settings file and started with new settings.")) << note;
        EXPECT_TRUE (note.endsWith (kept.getFullPathName())) << note;
        MemoryBlock copy;
        ASSERT_TRUE (kept.loadFileAsData (copy));
        EXPECT_TRUE (sameBytes (copy, c.contents)) << "kept byte for byte";

        // New settings go where the old file was; the copy stays as it is.
        properties.getUserSettings()->setValue ("windowX", 7);
        EXPECT_TRUE (properties.saveIfNeeded());
        EXPECT_EQ (PropertiesFile (KelStandaloneApplication::settingsOptions()).getIntValue ("windowX"), 7);
        MemoryBlock after;
        kept.loadFileAsData (after);
        EXPECT_TRUE (sameBytes (after, c.contents));
    }

    // A second unreadable file does not replace the first copy.
    folder.deleteRecursively();
    folder.createDirectory();
    file.replaceWithText ("first");
    {
        ApplicationProperties properties;
        properties.setStorageParameters (KelStandaloneApplication::settingsOptions());
        EXPECT_TRUE (KelStandaloneApplication::keepUnreadableSettings (properties).isNotEmpty());
    }
    file.replaceWithText ("second");
    {
        ApplicationProperties properties;
        properties.setStorageParameters (KelStandaloneApplication::settingsOptions());
        EXPECT_TRUE (KelStandaloneApplication::keepUnreadableSettings (properties).isNotEmpty());
    }
    StringArray contents;
    for (const auto& f : folder.findChildFiles (File::findFiles, false, "*unreadable*"))
        contents.add (f.loadFileAsString());
    contents.sort (false);
    EXPECT_EQ (contents.joinIntoString (","), "first,second");
    folder.deleteRecursively();
}

TEST (StandaloneWindowBounds, InterfaceScaleFromTheEnvironment)
{
    struct Case { const char* text; float expected; };
    const Case cases[] {
        { "", 1.0f }, { "2", 2.0f }, { " 1.5 ", 1.5f }, { "0.5", 0.5f }, { "4", 4.0f },
        { "0", 1.0f }, { "-2", 1.0f }, { "8", 1.0f }, { "two", 1.0f }, { "2x", 1.0f }, { "1e1", 1.0f },
    };
    for (auto& c : cases)
        EXPECT_EQ (juce::keltav_standalone::uiScaleFromText (c.text), c.expected) << "'" << c.text << "'";
}

//==============================================================================
namespace
{
    struct BannerRig
    {
        explicit BannerRig (bool muted = true)
        {
            shouldMute = muted;
            recording = false;
            banner = std::make_unique<StandaloneContent::Banner> (&shouldMute, &recording);
            banner->clock = [this] { return now; };
            banner->setSize (992, 49);
        }

        // The listeners run at once instead of from the message loop: a pump long enough for
        // them could also let the banner's real 16 ms timer tick at the rig's frozen time, and
        // a tick flips the recording dot (seen on a loaded machine).
        void set (Value& v, bool on)
        {
            v = on;
            v.getValueSource().sendChangeMessage (true);
        }

        void advance (uint32 ms)
        {
            now += ms;
            banner->timerCallback();
        }

        Label& label() { return banner->getStatusLabel(); }

        uint32 now = 100000;
        Value shouldMute, recording;
        std::unique_ptr<StandaloneContent::Banner> banner;
    };
}

TEST (StandaloneBanner, LayoutTable)
{
    struct Case { int w, h; int buttonY; Rectangle<int> label; };
    const Case cases[] = {
        { 992, 49, 8, { 136, 8, 600, 32 } },
        { 992, 52, 9, { 136, 9, 600, 32 } },
        { 992, 60, 13, { 136, 13, 600, 32 } },
        { 992, 30, 8, { 136, 8, 600, 32 } },
        { 300, 49, 8, { 136, 8, 0, 32 } },   // record button overlaps the mute button
    };

    BannerRig rig;
    for (const auto& c : cases)
    {
        rig.banner->setSize (c.w, c.h);
        auto& b = *rig.banner;
        EXPECT_EQ (b.getMuteButton().getBounds(), Rectangle<int> (16, c.buttonY, 112, 32)) << c.w << "x" << c.h;
        EXPECT_EQ (b.getSettingsButton().getBounds(), Rectangle<int> (c.w - 128, c.buttonY, 112, 32)) << c.w << "x" << c.h;
        EXPECT_EQ (b.getRecordButton().getBounds(), Rectangle<int> (c.w - 248, c.buttonY, 112, 32)) << c.w << "x" << c.h;
        EXPECT_EQ (b.getStatusLabel().getBounds(), c.label) << c.w << "x" << c.h;
    }
}

TEST (StandaloneBanner, MutedStartWarnsAndDisablesRec)
{
    BannerRig rig (true);
    auto& b = *rig.banner;
    EXPECT_EQ (b.getMuteButton().getButtonText(), "MUTED");
    EXPECT_TRUE (b.getMuteButton().getToggleState());
    EXPECT_FALSE (b.getRecordButton().isEnabled());
    EXPECT_EQ (b.getRecordButton().getButtonText(), "REC");
    EXPECT_TRUE (rig.label().isVisible());
    EXPECT_EQ (rig.label().getText(), StandaloneContent::Banner::mutedWarning);
    EXPECT_FLOAT_EQ (rig.label().getAlpha(), 1.0f);
    // REC shows its muted colour from the first frame, and nothing animates: also not after
    // a value change that changes nothing (the mute value set again as the program starts).
    EXPECT_FALSE (b.isTimerRunning());
    EXPECT_FLOAT_EQ (b.getDangerAlpha(), 0.0f);
    EXPECT_DOUBLE_EQ ((double) b.getRecordButton().getProperties()["kel_danger_alpha"], 0.0);
    rig.set (rig.shouldMute, true);
    EXPECT_FALSE (b.isTimerRunning());
    EXPECT_FLOAT_EQ (b.getDangerAlpha(), 0.0f);

    // The buttons never take the keyboard from the editor.
    for (auto* button : { &b.getMuteButton(), &b.getRecordButton(), &b.getSettingsButton() })
        EXPECT_FALSE (button->getWantsKeyboardFocus());
}

TEST (StandaloneBanner, LiveEnablesRecAndDangerFadesOver150ms)
{
    BannerRig rig (false);
    auto& b = *rig.banner;
    EXPECT_EQ (b.getMuteButton().getButtonText(), "LIVE");
    EXPECT_TRUE (b.getRecordButton().isEnabled());
    EXPECT_FALSE (rig.label().isVisible());

    rig.set (rig.shouldMute, true);
    EXPECT_FALSE (b.getRecordButton().isEnabled());
    EXPECT_TRUE (b.isTimerRunning());
    rig.advance (75);
    EXPECT_NEAR (b.getDangerAlpha(), 0.5f, 1.0e-4f);
    EXPECT_NEAR ((double) b.getRecordButton().getProperties()["kel_danger_alpha"], 0.5, 1.0e-4);
    rig.advance (75);
    EXPECT_FLOAT_EQ (b.getDangerAlpha(), 0.0f);
    EXPECT_FALSE (b.isTimerRunning()); // fade done, nothing else animates

    rig.set (rig.shouldMute, false);
    rig.advance (30);
    EXPECT_NEAR (b.getDangerAlpha(), 0.2f, 1.0e-4f);
    rig.advance (200);
    EXPECT_FLOAT_EQ (b.getDangerAlpha(), 1.0f);
}

TEST (StandaloneBanner, RecordingShowsStopBlinksAndDisablesSettings)
{
    BannerRig rig (false);
    auto& b = *rig.banner;
    rig.set (rig.recording, true);
    EXPECT_EQ (b.getRecordButton().getButtonText(), "STOP");
    EXPECT_TRUE (b.getRecordButton().getToggleState());
    EXPECT_FALSE (b.getSettingsButton().isEnabled());
    EXPECT_TRUE (b.isBlinkOn());
    EXPECT_TRUE (b.isTimerRunning());

    // The first tick flips the dot (its last flip lies far back), then every 500 ms.
    rig.advance (16);
    EXPECT_FALSE (b.isBlinkOn());
    rig.advance (499);
    EXPECT_FALSE (b.isBlinkOn());
    rig.advance (1);
    EXPECT_TRUE (b.isBlinkOn());
    rig.advance (500);
    EXPECT_FALSE (b.isBlinkOn());

    rig.set (rig.recording, false);
    EXPECT_EQ (b.getRecordButton().getButtonText(), "REC");
    EXPECT_TRUE (b.getSettingsButton().isEnabled());
    EXPECT_FALSE (b.isBlinkOn());
    rig.advance (16);
    EXPECT_FALSE (b.isTimerRunning());
}

TEST (StandaloneBanner, SavedMessageFadesInHoldsAndFadesOut)
{
    BannerRig rig (true);
    auto& b = *rig.banner;
    b.showRecordingSaved (3);
    EXPECT_EQ (rig.label().getText(), "Rec 3 DI + Amp saved successfully.");
    EXPECT_FALSE (rig.label().isVisible()); // alpha 0

    struct Step { uint32 ms; int phase; float alpha; };
    const Step steps[] = {
        { 75, 1, 0.5f }, { 75, 2, 1.0f }, { 1000, 2, 1.0f }, { 500, 3, 1.0f },
        { 75, 3, 0.5f }, { 74, 3, 1.0f / 150.0f }, { 1, 0, 0.0f },
    };
    for (const auto& s : steps)
    {
        rig.advance (s.ms);
        EXPECT_EQ (b.getStatusPhase(), s.phase) << rig.now;
        EXPECT_NEAR (b.getStatusAlpha(), s.alpha, 1.0e-4f) << rig.now;
        if (s.phase != 0)
        {
            EXPECT_EQ (rig.label().getText(), "Rec 3 DI + Amp saved successfully.");
            EXPECT_NEAR (rig.label().getAlpha(), s.alpha, 1.0f / 255.0f); // components keep 8-bit alpha
        }
    }
    // Back to the muted warning at full opacity, and the timer rests.
    EXPECT_EQ (rig.label().getText(), StandaloneContent::Banner::mutedWarning);
    EXPECT_FLOAT_EQ (rig.label().getAlpha(), 1.0f);
    EXPECT_FALSE (b.isTimerRunning());

    // A second take during the message restarts the fade-in with its own number.
    b.showRecordingSaved (4);
    rig.advance (160);
    b.showRecordingSaved (5);
    EXPECT_EQ (b.getStatusPhase(), 1);
    EXPECT_EQ (rig.label().getText(), "Rec 5 DI + Amp saved successfully.");
}

//==============================================================================
namespace
{
    // A window around a holder on the stand-in devices, the settings in memory and the
    // folder chooser replaced by a scripted answer (unless the real one is asked for).
    struct WindowRig
    {
        // settings: what the stored settings hold before the window is built.
        explicit WindowRig (bool realChooser = false, std::function<void (PropertySet&)> settings = {}, bool fitScale = false)
        {
            if (settings)
                settings (rig.settings);
            window = std::make_unique<KelStandaloneWindow> ("kelTAV", Colours::black, std::move (rig.holder), fitScale);
            if (! realChooser)
                window->launchFolderChooser = [this] (const File& start, std::function<void (const File&)> result)
                {
                    chooserStarts.add (start);
                    result (answer);
                };
            window->getPluginHolder().onRecordingSaved = [this] (int n)
            {
                saved.add (n);
                content().getBanner().showRecordingSaved (n);
            };
        }

        ~WindowRig()
        {
            window.reset();
            chosen.deleteRecursively();
        }

        StandaloneContent& content() { return *dynamic_cast<StandaloneContent*> (window->getContentComponent()); }
        KelStandalonePluginHolder& holder() { return window->getPluginHolder(); }

        keltav::test::HolderRig rig;
        std::unique_ptr<KelStandaloneWindow> window;
        File answer;
        File chosen = File::createTempFile ("keltav-chosen");
        Array<File> chooserStarts;
        Array<int> saved;
    };
}

TEST (StandaloneWindow, ContentIsBannerOverTheEditor)
{
    WindowRig w;
    auto& c = w.content();
    EXPECT_EQ (c.getWidth(), 992);
    EXPECT_EQ (c.getHeight(), 769);
    ASSERT_NE (c.getEditor(), nullptr);
    EXPECT_EQ (c.getEditor()->getBounds(), Rectangle<int> (0, 49, 992, 720));
    EXPECT_EQ (c.getBanner().getBounds(), Rectangle<int> (0, 0, 992, 49));

    c.openSettings();
    auto* host = c.getSettingsHost();
    ASSERT_NE (host, nullptr);
    EXPECT_EQ (host->getBounds(), c.getLocalBounds());
    c.openSettings(); // a second open reuses the panel
    EXPECT_EQ (c.getSettingsHost(), host);
}

// The settings panel dims the page beside its card to half, the clean channel's VOL 1 as
// all else, and hides the page behind its card: another channel behind it leaves the card as
// it was.
TEST (StandaloneWindow, SettingsPanelDimsThePageBesideItAndHidesItBehind)
{
    using namespace keltav::uitest;
    WindowRig w;
    auto& content = w.content();
    pumpMessages (500);   // the editor's first ticks, which may load the default preset
    keltav::AmpView* amp = nullptr;
    std::function<void (Component&)> find = [&] (Component& c)
    {
        for (auto* child : c.getChildren())
            if (amp == nullptr)
            {
                amp = dynamic_cast<keltav::AmpView*> (child);
                find (*child);
            }
    };
    find (*content.getEditor());
    ASSERT_NE (amp, nullptr);
    const auto knob = content.getLocalArea (&amp->knob (0), amp->knob (0).getLocalBounds());

    const auto closed = snapshot (content);
    content.openSettings();
    const auto open = snapshot (content);
    auto* panel = content.getSettingsHost()->panel.get();
    const auto card = content.getLocalArea (panel, panel->getLocalBounds());
    // VOL 1 lies beside the card, but for the last pixels of its square.
    EXPECT_LE (card.getIntersection (knob).getWidth(), 4);
    const auto vol1 = knob.withRight (card.getX());

    struct Region { const char* name; Rectangle<int> area; };
    const Region beside[] = {
        { "VOL 1", vol1 },
        { "the channel's panel right of the card", { card.getRight() + 10, vol1.getY(), 60, 48 } },
        { "the top bar left of the card", { 40, 100, 100, 60 } },
        { "the banner's MUTED", { 16, 8, 112, 32 } },
    };
    for (const auto& r : beside)
    {
        SCOPED_TRACE (r.name);
        EXPECT_FALSE (card.intersects (r.area));
        EXPECT_NEAR (meanBrightness (open, r.area), 0.5f * meanBrightness (closed, r.area), 2.0f);
    }

    auto* channelSwitch = dynamic_cast<KelTavAmpAudioProcessor&> (*w.holder().processor).parameters.getParameter ("channelSwitch");
    ASSERT_NE (channelSwitch, nullptr);
    channelSwitch->setValueNotifyingHost (1.0f);
    ASSERT_TRUE (pumpUntil ([&] { return amp->currentChannel() == 1; }, 2000));
    pumpMessages (200);
    ASSERT_EQ (amp->currentChannel(), 1);
    const auto otherChannel = snapshot (content);
    EXPECT_GT (regionDifference (open, otherChannel, vol1), 4.0f) << "the other channel shows beside the card";
    EXPECT_LT (maxRegionDifference (open, otherChannel, card.reduced (12)), 2) << "and nothing of it through the card";
    writePng (open, "standalone-settings-over-the-clean-channel");
    writePng (otherChannel, "standalone-settings-over-the-crunch-channel");
    writePng (closed, "standalone-settings-closed");
}

// What the window shows on the screen, read back from the X server (ImageMagick's import):
// the picture the player sees, whatever was painted into it and however. Empty without it.
static keltav::uitest::Snapshot onScreen (KelStandaloneWindow& window)
{
    pumpMessages (100);
    const auto file = File::createTempFile (".png");
    ChildProcess import;
    Image image;
    if (import.start ("import -window " + String (keltav::uitest::nativeWindowOf (window)) + " " + file.getFullPathName(), 0)
        && import.waitForProcessToFinish (10000) && import.getExitCode() == 0)
        image = ImageFileFormat::loadFrom (file);
    file.deleteFile();
    return { image.isValid() ? image.convertedToFormat (Image::ARGB) : Image(), (float) Desktop::getInstance().getGlobalScaleFactor() };
}

// Pixels of the area, outside the card, that the backdrop leaves brighter than half of what
// they were (with a little room for rounding): a knob drawn over the backdrop, or beside it.
static int pixelsAboveTheBackdrop (const keltav::uitest::Snapshot& closed, const keltav::uitest::Snapshot& open,
                                   Rectangle<int> area, Rectangle<int> card)
{
    int above = 0;
    const auto pixels = open.toPixels (area).getIntersection (open.image.getBounds());
    // The card's own light edge lies on its last pixels, which a scale of hundredths rounds.
    const auto cardPixels = open.toPixels (card).expanded (2);
    const Image::BitmapData was (closed.image, Image::BitmapData::readOnly), is (open.image, Image::BitmapData::readOnly);
    for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
        for (int x = pixels.getX(); x < pixels.getRight(); ++x)
            if (! cardPixels.contains (x, y))
            {
                const auto a = was.getPixelColour (x, y), b = is.getPixelColour (x, y);
                for (auto [before, after] : { std::pair { a.getRed(), b.getRed() }, std::pair { a.getGreen(), b.getGreen() },
                                              std::pair { a.getBlue(), b.getBlue() } })
                    if (after > before / 2 + 4)
                    {
                        ++above;
                        break;
                    }
            }
    return above;
}

// On the screen, at scale 1 and 2 (as far as the display lets the window grow), on every
// page: no pixel of any knob beside the card is brighter than half of what it was, whether
// the knob lies wholly beside the card or partly under it.
TEST (StandaloneWindow, SettingsBackdropCoversEveryKnobOfThePage)
{
    using namespace keltav::uitest;
    struct Page { const char* name; int key; bool crunch; };
    const Page pages[] { { "amps, clean", 'A', false }, { "amps, crunch", 'A', true }, { "pedals", 'P', false },
                         { "cabs", 'C', false }, { "sfx", 'S', false } };

    for (const auto asked : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (asked);
        Desktop::getInstance().setGlobalScaleFactor (asked);
        {
            // As the program makes it: whole on the display, at the largest scale that fits.
            WindowRig w (false, {}, true);
            w.window->setVisible (true);
            auto& content = w.content();
            auto& editor = *content.getEditor();
            ASSERT_TRUE (pumpUntil ([&] { return w.window->getPeer() != nullptr && w.window->isShowing(); }));
            pumpMessages (500);   // the editor's first ticks, which may load the default preset

            for (const auto& page : pages)
            {
                SCOPED_TRACE (page.name);
                editor.keyPressed (KeyPress (page.key));
                auto* channel = dynamic_cast<KelTavAmpAudioProcessor&> (*w.holder().processor).parameters.getParameter ("channelSwitch");
                channel->setValueNotifyingHost (page.crunch ? 1.0f : 0.0f);
                pumpMessages (150);

                std::vector<Slider*> knobs;
                std::function<void (Component&)> find = [&] (Component& c)
                {
                    for (auto* child : c.getChildren())
                    {
                        if (auto* knob = dynamic_cast<Slider*> (child); knob != nullptr && knob->isShowing())
                            knobs.push_back (knob);
                        find (*child);
                    }
                };
                find (editor);
                ASSERT_FALSE (knobs.empty());

                const auto closed = onScreen (*w.window);
                if (! closed.image.isValid())
                    GTEST_SKIP() << "no import (ImageMagick) to read the screen with";
                ASSERT_NEAR (closed.image.getWidth(), closed.toPixels (content.getLocalBounds()).getWidth(), 2);
                content.openSettings();
                const auto open = onScreen (*w.window);
                auto* panel = content.getSettingsHost()->panel.get();
                const auto card = content.getLocalArea (panel, panel->getLocalBounds());

                int besideCard = 0;
                for (auto* knob : knobs)
                {
                    const auto area = content.getLocalArea (knob, knob->getLocalBounds());
                    if (! card.contains (area))
                        ++besideCard;
                    EXPECT_EQ (pixelsAboveTheBackdrop (closed, open, area, card), 0)
                        << knob->getName() << " at " << area.toString();
                }
                EXPECT_GT (besideCard, 0) << "knobs beside the card to look at";

                if (page.key == 'A' && ! page.crunch)
                    writePng (open, String ("standalone-settings-on-screen") + (asked > 1.0f ? "@2x" : ""));
                content.closeSettings();
                pumpMessages (50);
            }
        }
        Desktop::getInstance().setGlobalScaleFactor (1.0f);
    }
}

TEST (StandaloneWindow, ChooserResultsGoToTheSettingsKeys)
{
    WindowRig w;
    auto& settings = w.rig.settings;

    // Cancel on the first-run prompt: asked once at documents/kelTAV/Recordings, remembered,
    // no folder stored and the callback not called.
    int calls = 0;
    w.answer = File();
    w.window->chooseRecordingsFolder ([&calls] (bool) { ++calls; }, true);
    ASSERT_EQ (w.chooserStarts.size(), 1);
    EXPECT_EQ (w.chooserStarts[0], File::getSpecialLocation (File::userDocumentsDirectory).getChildFile ("kelTAV/Recordings"));
    EXPECT_TRUE (w.chooserStarts[0].isDirectory());
    EXPECT_TRUE (settings.getBoolValue ("recordingsFolderPrompted"));
    EXPECT_FALSE (settings.containsKey ("recordingsFolderPath"));
    EXPECT_EQ (calls, 0);

    // Cancel later: the callback hears false.
    bool result = true;
    w.window->chooseRecordingsFolder ([&result] (bool ok) { result = ok; }, false);
    EXPECT_FALSE (result);

    // A folder that does not exist yet is created and stored.
    w.answer = w.chosen;
    w.window->chooseRecordingsFolder ([&result] (bool ok) { result = ok; }, false);
    EXPECT_TRUE (result);
    EXPECT_TRUE (w.chosen.isDirectory());
    EXPECT_EQ (settings.getValue ("recordingsFolderPath"), w.chosen.getFullPathName());
    EXPECT_TRUE (w.window->hasRecordingsFolder());
    // The next chooser starts at the stored folder.
    w.window->chooseRecordingsFolder ({}, false);
    EXPECT_EQ (w.chooserStarts.getLast(), w.chosen);

    // A plain file can't be a folder: nothing stored, false.
    const auto plainFile = w.chosen.getChildFile ("not a folder.txt");
    plainFile.replaceWithText ("x");
    w.answer = plainFile;
    w.window->chooseRecordingsFolder ([&result] (bool ok) { result = ok; }, false);
    EXPECT_FALSE (result);
    EXPECT_EQ (settings.getValue ("recordingsFolderPath"), w.chosen.getFullPathName());
}

// The real chooser: in the program's look, a dialog of the main window's for the window
// manager, centred on it, its first line saying what the folder is for, not modal; Cancel,
// its close button and Choose answer once each.
TEST (StandaloneWindow, FolderChooserBelongsToTheWindowAndSaysWhatTheFolderIsFor)
{
    using juce::keltav_standalone::RecordingsFolderChooser;
    WindowRig w (true);
    w.window->setVisible (true);
    pumpMessages (100);

    const auto start = File::getSpecialLocation (File::tempDirectory);
    struct Answer { const char* how; std::function<void (RecordingsFolderChooser&)> answer; File expected; };
    const Answer answers[] = {
        { "Cancel", [] (RecordingsFolderChooser& c) { c.getCancelButton().triggerClick(); }, File() },
        { "the close button", [] (RecordingsFolderChooser& c) { c.getWindow().userTriedToCloseWindow(); }, File() },
        { "Escape", [] (RecordingsFolderChooser& c) { c.getWindow().keyPressed (KeyPress (KeyPress::escapeKey)); }, File() },
        { "Choose", [] (RecordingsFolderChooser& c) { c.getChooseButton().triggerClick(); }, start },
        { "Return", [] (RecordingsFolderChooser& c) { c.getWindow().keyPressed (KeyPress (KeyPress::returnKey)); }, start },
    };
    for (const auto& a : answers)
    {
        SCOPED_TRACE (a.how);
        int answered = 0;
        File picked ("/not/answered");
        w.window->launchFolderChooser (start, [&] (const File& f) { ++answered; picked = f; });
        auto* chooser = w.window->getFolderChooser();
        ASSERT_NE (chooser, nullptr);
        auto& dialog = chooser->getWindow();
        ASSERT_NE (dialog.getPeer(), nullptr);
        EXPECT_TRUE (dialog.isVisible());
        EXPECT_EQ (dialog.getName(), "Choose kelTAV recordings folder");
        EXPECT_NE (dynamic_cast<keltav::FileBrowserLookAndFeel*> (&dialog.getLookAndFeel()), nullptr);
        EXPECT_EQ (ModalComponentManager::getInstance()->getNumModalComponents(), 0);

        const auto owner = String::toHexString ((int64) keltav::uitest::nativeWindowOf (*w.window));
        EXPECT_TRUE (keltav::uitest::windowProperty (keltav::uitest::nativeWindowOf (dialog), "WM_TRANSIENT_FOR").contains (owner));
        EXPECT_TRUE (keltav::uitest::windowProperty (keltav::uitest::nativeWindowOf (dialog), "_NET_WM_WINDOW_TYPE")
                         .contains ("_NET_WM_WINDOW_TYPE_DIALOG"));
        EXPECT_LE (dialog.getBounds().getCentre().getDistanceFrom (w.window->getBounds().getCentre()), 1);

        // The first line is written above the browser: brighter than the blank band under it.
        auto& panel = *dialog.getContentComponent();
        const auto shot = keltav::uitest::snapshot (panel, 1.0f);
        const Rectangle<int> firstLine (120, 14, panel.getWidth() - 240, 20);
        EXPECT_GT (keltav::uitest::meanBrightness (shot, firstLine),
                   keltav::uitest::meanBrightness (shot, firstLine.withY (58).withHeight (5)) + 6.0f);
        // Choose, the button Return presses, carries the accent; Cancel does not.
        const auto buttonArea = [&] (Component& b) { return panel.getLocalArea (&b, b.getLocalBounds()).reduced (2); };
        EXPECT_GT (keltav::uitest::meanBrightness (shot, buttonArea (chooser->getChooseButton())),
                   keltav::uitest::meanBrightness (shot, buttonArea (chooser->getCancelButton())) + 30.0f);
        keltav::uitest::writePng (shot, String ("standalone-folder-chooser"));

        a.answer (*chooser);
        pumpMessages (30);
        EXPECT_EQ (answered, 1);
        EXPECT_EQ (picked, a.expected);
        EXPECT_FALSE (dialog.isVisible());
        a.answer (*chooser);
        pumpMessages (30);
        EXPECT_EQ (answered, 1) << "answered once";
    }
}

// With a window manager the chooser is minimised and restored with the main window.
TEST (StandaloneWindow, FolderChooserIsMinimisedWithTheWindow)
{
    keltav::uitest::WindowManager manager;
    if (! manager.isRunning())
        GTEST_SKIP() << "no window manager (openbox)";

    WindowRig w (true);
    w.window->showWithEditorFocused();
    ASSERT_TRUE (pumpUntil ([&] { return keltav::uitest::windowInfo (keltav::uitest::nativeWindowOf (*w.window)).contains ("IsViewable"); }, 5000));
    w.window->launchFolderChooser (File::getSpecialLocation (File::tempDirectory), [] (const File&) {});
    auto& dialog = w.window->getFolderChooser()->getWindow();
    const auto dialogId = keltav::uitest::nativeWindowOf (dialog);
    const auto state = [] (uint64 id) { return keltav::uitest::windowProperty (id, "WM_STATE"); };
    ASSERT_TRUE (pumpUntil ([&] { return state (dialogId).contains ("Normal"); }, 5000)) << state (dialogId);
    pumpMessages (300);

    w.window->setMinimised (true);
    EXPECT_TRUE (pumpUntil ([&] { return state (dialogId).contains ("Iconic"); }, 5000)) << state (dialogId);
    pumpMessages (500);
    EXPECT_TRUE (state (dialogId).contains ("Iconic")) << "stays minimised: " << state (dialogId);

    w.window->setMinimised (false);
    EXPECT_TRUE (pumpUntil ([&] { return state (dialogId).contains ("Normal"); }, 5000)) << state (dialogId);
    dialog.userTriedToCloseWindow();
    pumpMessages (30);
}

// The window the program opens (and only it) comes down in scale until it and its frame fit
// the display: on the tests' 1920x1200 display scale 1 stays and scale 2 does not.
TEST (StandaloneWindow, TheProgramsWindowFitsTheDisplay)
{
    for (const auto asked : { 1.0f, 2.0f, 4.0f })
    {
        SCOPED_TRACE (asked);
        Desktop::getInstance().setGlobalScaleFactor (asked);
        {
            WindowRig w (false, {}, true);
            auto* peer = w.window->getPeer();
            ASSERT_NE (peer, nullptr);
            const auto scale = Desktop::getInstance().getGlobalScaleFactor();
            EXPECT_LE (scale, asked);
            const auto& displays = Desktop::getInstance().getDisplays();
            const auto* display = displays.getDisplayForRect (w.window->getBounds());
            ASSERT_NE (display, nullptr);
            const auto frameIfAny = peer->getFrameSizeIfPresent();
            const auto frame = frameIfAny ? *frameIfAny : BorderSize<int>();
            const auto framed = frame.addedTo (displays.logicalToPhysical (peer->getBounds(), display));
            const auto area = displays.logicalToPhysical (KelStandaloneWindow::userAreaFor (w.window->getBounds()) * scale, display);
            EXPECT_TRUE (area.contains (framed)) << framed.toString() << " in " << area.toString();
            // The largest that fits.
            EXPECT_FLOAT_EQ (scale, KelStandaloneWindow::fittingScale (asked, { w.window->getWidth(), w.window->getHeight() }, frame,
                                                                       { area.getWidth(), area.getHeight() }, display->scale / scale));
            EXPECT_EQ (w.window->getWidth(), 992);
            EXPECT_EQ (w.content().getEditor()->getBounds(), Rectangle<int> (0, 49, 992, 720));
        }
        Desktop::getInstance().setGlobalScaleFactor (1.0f);
    }
    EXPECT_FLOAT_EQ (Desktop::getInstance().getGlobalScaleFactor(), 1.0f);
}

TEST (StandaloneWindow, RecWithoutFolderAsksThenRecordsAndMutingEndsTheTakeAsSaved)
{
    WindowRig w;
    auto& holder = w.holder();
    auto& content = w.content();
    w.answer = w.chosen;

    content.setInputMuted (false);
    pumpMessages (20);
    EXPECT_TRUE (content.getBanner().getRecordButton().isEnabled());

    content.getBanner().getRecordButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return holder.isRecordingRunning(); }));
    EXPECT_EQ (w.chooserStarts.size(), 1);
    ASSERT_TRUE (pumpUntil ([&] { return content.getBanner().getRecordButton().getButtonText() == "STOP"; }));
    EXPECT_FALSE (content.getBanner().getSettingsButton().isEnabled());
    pumpMessages (200);

    // Muting during the take ends it as saved, then the input goes silent.
    content.getBanner().getMuteButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ! w.saved.isEmpty(); }));
    EXPECT_FALSE (holder.isRecordingRunning());
    EXPECT_TRUE ((bool) holder.shouldMuteInput.getValue());
    EXPECT_EQ (w.saved[0], 1);
    EXPECT_TRUE (KelStandalonePluginHolder::recordingFile (w.chosen, 1, false).existsAsFile());
    EXPECT_TRUE (KelStandalonePluginHolder::recordingFile (w.chosen, 1, true).existsAsFile());
    EXPECT_EQ (content.getBanner().getStatusLabel().getText(), "Rec 1 DI + Amp saved successfully.");
    EXPECT_EQ (w.chooserStarts.size(), 1); // the folder is known now
}

// The recordings folder deleted: REC asks for a folder again (the chooser makes the stored one
// anew to start in). While the chooser waits, no REC starts a take behind it; its answer does.
TEST (StandaloneWindow, NoTakeStartsBehindAnOpenFolderChooser)
{
    WindowRig w (true);
    w.window->setVisible (true);
    auto& holder = w.holder();
    auto& rec = w.content().getBanner().getRecordButton();
    ASSERT_TRUE (w.chosen.createDirectory());
    w.rig.settings.setValue ("recordingsFolderPath", w.chosen.getFullPathName());
    w.content().setInputMuted (false);
    pumpMessages (20);
    ASSERT_TRUE (w.chosen.deleteRecursively());

    rec.triggerClick();
    pumpMessages (50);
    auto* chooser = w.window->getFolderChooser();
    ASSERT_NE (chooser, nullptr);
    EXPECT_TRUE (w.window->isChoosingRecordingsFolder());
    EXPECT_TRUE (w.window->hasRecordingsFolder()) << "the chooser starts in the folder, made again";

    // REC again, and a start asked for directly: nothing records, the same chooser waits.
    for (int click = 0; click < 2; ++click)
    {
        rec.triggerClick();
        pumpMessages (50);
    }
    w.window->beginRecording (true);
    pumpMessages (50);
    EXPECT_FALSE (holder.isRecordingRunning());
    EXPECT_EQ (w.window->getFolderChooser(), chooser);
    EXPECT_TRUE (chooser->getWindow().isVisible());
    EXPECT_FALSE (KelStandalonePluginHolder::recordingFile (w.chosen, 1, false).exists());

    // The answer starts the take, in the folder chosen.
    chooser->getChooseButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return holder.isRecordingRunning(); }));
    EXPECT_FALSE (w.window->isChoosingRecordingsFolder());
    EXPECT_TRUE (KelStandalonePluginHolder::recordingFile (w.window->getRecordingsFolder(), 1, false).existsAsFile());
    holder.stopRecording (true, {});
    w.window->getRecordingsFolder().deleteRecursively();
}

TEST (StandaloneWindow, FailedStartIsReportedThroughTheScopedAlert)
{
    WindowRig w;
    w.rig.settings.setValue ("recordingsFolderPath", "/proc/keltav-no-such-folder");
    w.holder().shouldMuteInput = false;
    pumpMessages (20);

    w.window->beginRecording (false);
    EXPECT_FALSE (w.window->getAlert().isShowing());

    w.window->beginRecording (true);
    EXPECT_FALSE (w.holder().isRecordingRunning());
    EXPECT_TRUE (w.window->getAlert().isShowing());
    EXPECT_EQ (w.window->getAlert().getTitle(), "Recording error");
    EXPECT_TRUE (w.window->getAlert().getMessage().isNotEmpty());

    // A newer alert closes the older one.
    auto* first = w.window->getAlert().getWindow();
    Component::SafePointer<Component> firstAlive (first);
    w.window->showAlert ("Recording error", "second");
    EXPECT_EQ (firstAlive.getComponent(), nullptr);
    EXPECT_EQ (w.window->getAlert().getMessage(), "second");
}

// The recorder's alerts are the editor's dialogs: the same card, header, message and button,
// in the middle of the window over a dark layer; no toolkit warning triangle.
TEST (StandaloneWindow, AlertsLookLikeTheEditorsDialogs)
{
    using namespace keltav::uitest;
    WindowRig w;
    auto& content = w.content();
    const auto before = snapshot (content);

    const String title ("Recording error"), message ("The take couldn't be written.");
    w.window->showAlert (title, message);
    auto* alert = w.window->getAlert().getWindow();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getParentComponent(), &content);
    EXPECT_EQ (alert->getAlertType(), MessageBoxIconType::NoIcon);
    EXPECT_EQ (alert->getBounds().getCentre(), content.getLocalBounds().getCentre());
    EXPECT_TRUE (alert->isCurrentlyModal());

    kelDSP::presets::KelOK dialog (title, message);
    dialog.setSize (alert->getWidth(), alert->getHeight());
    const auto mine = snapshot (*alert), theirs = snapshot (dialog);
    const int width = alert->getWidth(), height = alert->getHeight();
    const Rectangle<int> areas[] = {
        { 0, 0, width, height },                         // the whole card
        { 12, 48, width - 24, 1 },                       // the separator under the header
        { 12, 6, 80, 36 },                               // the brand
        { 14, 62, width - 28, height - 112 },            // the message
        { (width - 128) / 2, height - 44, 128, 32 },     // the button
        { 0, 0, 80, 80 },                                // where the toolkit drew its triangle
    };
    for (const auto& area : areas)
    {
        SCOPED_TRACE (area.toString());
        EXPECT_NEAR (meanBrightness (mine, area), meanBrightness (theirs, area), 3.0f);
        EXPECT_NEAR (meanColour (mine, area).getRed(), meanColour (theirs, area).getRed(), 4);
    }

    // The banner and the editor around it go dark.
    const auto shown = snapshot (content);
    const Rectangle<int> banner (0, 0, content.getWidth(), 40);
    EXPECT_LT (meanBrightness (shown, banner), 0.6f * meanBrightness (before, banner));

    // Dismissed, it takes its layer with it.
    alert->exitModalState (0);
    keltav::test::pumpMessages (30);
    EXPECT_FALSE (w.window->getAlert().isShowing());
    EXPECT_NEAR (meanBrightness (snapshot (content), banner), meanBrightness (before, banner), 2.0f);
}

TEST (StandaloneWindow, EditorLimitsApplyBelowTheBanner)
{
    WindowRig w;
    auto* decorator = dynamic_cast<juce::keltav_standalone::DecoratorConstrainer*> (w.window->getConstrainer());
    ASSERT_NE (decorator, nullptr);
    auto* editor = w.content().getEditor();
    ASSERT_NE (editor, nullptr);
    editor->setResizeLimits (600, 400, 1200, 900);
    ASSERT_NE (decorator->getWrappedConstrainer(), nullptr);

    const auto border = decorator->getAdditionalBorder();
    EXPECT_GE (border.getTop(), 49);

    // Too small and too large window rectangles end at the editor's limits plus the border.
    struct Case { Rectangle<int> asked; int editorW, editorH; };
    const Case cases[] = { { { 100, 100, 300, 200 }, 600, 400 }, { { 0, 0, 3000, 3000 }, 1200, 900 },
                           { { 10, 10, 800, 700 }, 800 - border.getLeftAndRight(), 700 - border.getTopAndBottom() } };
    for (const auto& c : cases)
    {
        auto r = c.asked;
        decorator->checkBounds (r, w.window->getBounds(), {}, false, false, true, true);
        EXPECT_EQ (r.getWidth() - border.getLeftAndRight(), c.editorW) << c.asked.toString();
        EXPECT_EQ (r.getHeight() - border.getTopAndBottom(), c.editorH) << c.asked.toString();
    }
}

// A size from outside (a tiling manager, full screen, a manager that ignores the fixed size)
// leaves the editor where and as large as it is, and the window takes its own size back.
TEST (StandaloneWindow, ASizeFromOutsideLeavesTheEditorAndIsTakenBack)
{
    WindowRig w;
    const auto own = w.window->getLocalBounds();
    ASSERT_EQ (w.window->getFixedSize().withZeroOrigin(), own);
    const Rectangle<int> editorBounds (0, StandaloneContent::bannerHeight, 992, 720);

    for (const auto size : { Point<int> (1300, 1000), Point<int> (1920, 1080), Point<int> (600, 400) })
    {
        SCOPED_TRACE (size.toString());
        w.window->setSize (size.x, size.y);
        EXPECT_EQ (w.content().getEditor()->getBounds(), editorBounds);
        EXPECT_TRUE (pumpUntil ([&] { return w.window->getLocalBounds() == own; }, 2000))
            << w.window->getBounds().toString();
        EXPECT_EQ (w.content().getEditor()->getBounds(), editorBounds);
        EXPECT_EQ (w.content().getLocalBounds(), Rectangle<int> (992, 769));
    }
}

// The window manager is told the window's one size in its own pixels: under an interface scale
// the hints once gave the unscaled size, and the manager shrank the window to a quarter of it.
TEST (StandaloneWindow, SizeHintsGiveTheScaledSizeAsMinimumAndMaximum)
{
    for (const auto scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (scale);
        Desktop::getInstance().setGlobalScaleFactor (scale);
        {
            WindowRig w;
            auto* peer = w.window->getPeer();
            ASSERT_NE (peer, nullptr);
            const auto expected = Desktop::getInstance().getDisplays().logicalToPhysical (peer->getBounds());
            EXPECT_EQ (expected.getWidth(), roundToInt ((float) w.window->getWidth() * scale));
            const auto hints = keltav::uitest::windowProperty (keltav::uitest::nativeWindowOf (*w.window), "WM_NORMAL_HINTS");
            const auto size = String (expected.getWidth()) + " by " + String (expected.getHeight());
            EXPECT_TRUE (hints.contains ("minimum size: " + size)) << hints;
            EXPECT_TRUE (hints.contains ("maximum size: " + size)) << hints;
        }
        Desktop::getInstance().setGlobalScaleFactor (1.0f);
    }
}

// The window maps once, as it stays: it is built off the screen, at its final size, at the
// stored position (or in the middle of the display) and with its fixed size told to the window
// manager, and only showing it maps it. JUCE used to map it as a blank placeholder square while
// the native title bar was set up, and the content grew into it later.
TEST (StandaloneWindow, MapsOnceAtItsFinalSizeAndPlace)
{
    const auto field = [] (const String& info, const String& name)
    {
        return info.fromFirstOccurrenceOf (name + ":", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
    };
    // windowX and windowY as stored (-100: none); the window at scale 1 fits on any test display.
    struct Case { float scale; int x, y; };
    const Case cases[] = { { 1.0f, 40, 30 }, { 1.0f, -100, -100 }, { 2.0f, 40, 30 }, { 1.25f, -100, -100 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (String (c.scale) + " at " + String (c.x) + "," + String (c.y));
        Desktop::getInstance().setGlobalScaleFactor (c.scale);
        {
            WindowRig w (false, [&c] (PropertySet& s)
            {
                if (c.x != -100)
                {
                    s.setValue ("windowX", c.x);
                    s.setValue ("windowY", c.y);
                }
            });
            auto* peer = w.window->getPeer();
            ASSERT_NE (peer, nullptr);
            const auto native = keltav::uitest::nativeWindowOf (*w.window);
            const auto built = w.window->getBounds();
            EXPECT_EQ (built.getWidth(), 992);
            EXPECT_EQ (built.getHeight(), 769);
            if (c.scale == 1.0f && c.x != -100)
            {
                EXPECT_EQ (built.getPosition(), Point<int> (c.x, c.y));
            }

            // Not mapped yet, but already as large as it will be, in the display's pixels, and
            // the window manager already knows that size as the only one.
            const auto physical = Desktop::getInstance().getDisplays().logicalToPhysical (peer->getBounds());
            EXPECT_EQ (physical.getWidth(), roundToInt (992.0f * c.scale));
            const auto before = keltav::uitest::windowInfo (native);
            EXPECT_EQ (field (before, "Map State"), "IsUnMapped") << before;
            EXPECT_EQ (field (before, "Width"), String (physical.getWidth())) << before;
            EXPECT_EQ (field (before, "Height"), String (physical.getHeight())) << before;
            const auto hints = keltav::uitest::windowProperty (native, "WM_NORMAL_HINTS");
            EXPECT_TRUE (hints.contains ("minimum size: " + String (physical.getWidth()) + " by " + String (physical.getHeight())))
                << hints;

            // Shown, it stays where and as large as it was built.
            w.window->showWithEditorFocused();
            EXPECT_TRUE (pumpUntil ([native] { return keltav::uitest::windowInfo (native).contains ("IsViewable"); }, 5000));
            pumpMessages (200);
            EXPECT_EQ (w.window->getBounds(), built);
            const auto after = keltav::uitest::windowInfo (native);
            EXPECT_EQ (field (after, "Width"), String (physical.getWidth())) << after;
            EXPECT_EQ (field (after, "Absolute upper-left X"), field (before, "Absolute upper-left X")) << after;
            EXPECT_EQ (field (after, "Absolute upper-left Y"), field (before, "Absolute upper-left Y")) << after;
        }
        Desktop::getInstance().setGlobalScaleFactor (1.0f);
    }
}
