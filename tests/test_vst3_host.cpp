// Loads the built VST3 module the way a host does, through JUCE's own VST3 hosting, and checks
// what a host sees: identity, parameters and their texts, audio and saved state.
#include <gtest/gtest.h>
#include "dsp/amp/AmpChain.h"
#include "processor/PluginProcessor.h"
#include "processor/PresetFolder.h"
#include "ToolPaths.h"
#include "UiTestSupport.h"

#if defined (__GNUC__)
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wshadow"
 #pragma GCC diagnostic ignored "-Wunused-parameter"
#endif
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>
#if defined (__GNUC__)
 #pragma GCC diagnostic pop
#endif

#include <cmath>
#include <cstdlib>
#include <functional>

namespace
{
    struct Vst3Module
    {
        juce::VST3PluginFormat format;
        std::unique_ptr<juce::PluginDescription> description;
        juce::String problem;

        Vst3Module()
        {
            const juce::File bundle (keltav::test::vst3BundlePath());
            if (! bundle.isDirectory())
            {
                problem = "no bundle at " + bundle.getFullPathName();
                return;
            }

            juce::OwnedArray<juce::PluginDescription> found;
            format.findAllTypesForFile (found, bundle.getFullPathName());
            if (found.size() != 1)
            {
                problem = "the module declares " + juce::String (found.size()) + " plug-ins";
                return;
            }
            description = std::make_unique<juce::PluginDescription> (*found[0]);
        }

        std::unique_ptr<juce::AudioPluginInstance> create()
        {
            juce::String error;
            auto instance = format.createInstanceFromDescription (*description, 48000.0, 512, error);
            if (instance == nullptr)
                ADD_FAILURE() << "instantiation failed: " << error;
            return instance;
        }
    };

    class Vst3Host : public ::testing::Test
    {
    protected:
        static void SetUpTestSuite()
        {
            // Host windows live under a window manager, as on a desktop: it gives them the
            // real keyboard focus.
            windowManager = new keltav::uitest::WindowManager();

            // The module's own copy of JUCE looks up the window-manager atoms once, when it
            // opens the display as the module loads. Without a window manager they exist only
            // once a window of ours has made them, so one is shown first.
            if (std::getenv ("DISPLAY") != nullptr && ! windowManager->isRunning())
            {
                juce::Component first;
                first.setSize (8, 8);
                keltav::uitest::DesktopMouse show (first);
            }
            module = new Vst3Module();
        }
        static void TearDownTestSuite()
        {
            delete module;
            module = nullptr;
            delete windowManager;
            windowManager = nullptr;
        }

        void SetUp() override
        {
            ASSERT_TRUE (module->problem.isEmpty()) << module->problem;
        }

        static Vst3Module* module;
        static keltav::uitest::WindowManager* windowManager;
    };

    Vst3Module* Vst3Host::module = nullptr;
    keltav::uitest::WindowManager* Vst3Host::windowManager = nullptr;

    // Without an editor, the module's own copy of JUCE serves its messages on a thread of its
    // own, so the plug-in's first timer tick (which installs the factory presets and may load
    // the default one) runs beside the test. Let it pass before moving parameters.
    void letFirstTimerTickPass()
    {
        const auto defaultPreset = keltav::getPresetsRootFolder().getChildFile ("Factory").getChildFile ("Default.kel");
        const auto deadline = juce::Time::getMillisecondCounter() + 1500;
        while (! defaultPreset.existsAsFile() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (10);
        juce::Thread::sleep (100);
    }

    std::vector<float> parameterValues (juce::AudioPluginInstance& instance)
    {
        std::vector<float> values;
        for (auto* p : instance.getParameters())
            values.push_back (p->getValue());
        return values;
    }
}

TEST_F (Vst3Host, ModuleDeclaresTheEffect)
{
    const auto& d = *module->description;
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_EQ (d.name, "kelTAV");
    EXPECT_EQ (d.manufacturerName, "kelDSP");
    EXPECT_EQ (d.version, "1.2.0");
    EXPECT_EQ (d.category, "Fx|Distortion");
    EXPECT_FALSE (d.isInstrument);
}

TEST_F (Vst3Host, HostSeesEveryParameterWithItsNameAndDefaultText)
{
    auto instance = module->create();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "kelTAV");


    KelTavAmpAudioProcessor own;
    const auto& ownParams = own.getParameters();
    const auto& hosted = instance->getParameters();

    // Ours, in our order, and the bypass switch JUCE's VST3 wrapper adds at the end.
    ASSERT_EQ (ownParams.size(), 102);
    ASSERT_EQ (hosted.size(), 103);
    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (hosted.getLast(), bypass);
    EXPECT_EQ (bypass->getValue(), 0.0f);

    for (int i = 0; i < ownParams.size(); ++i)
    {
        const auto* mine = ownParams[i];
        const auto* theirs = hosted[i];
        const auto id = dynamic_cast<const juce::RangedAudioParameter*> (mine)->getParameterID();
        SCOPED_TRACE (id);
        EXPECT_EQ (theirs->getName (128), mine->getName (128));
        EXPECT_NEAR (theirs->getDefaultValue(), mine->getDefaultValue(), 1.0e-6f);
        EXPECT_NEAR (theirs->getValue(), mine->getValue(), 1.0e-6f);
        EXPECT_EQ (theirs->getCurrentValueAsText(), mine->getCurrentValueAsText());
        EXPECT_EQ (theirs->isAutomatable(), mine->isAutomatable());
        EXPECT_EQ (theirs->isDiscrete(), mine->isDiscrete());
    }

    // A few texts away from the defaults, as a host's automation lane shows them.
    struct Row
    {
        int index;
        float normalised;
        const char* text;
    };
    for (const auto row : { Row { 8, 0.725f, "72 %" }, Row { 2, 0.8f, "-20.0 dB" }, Row { 101, 1.0f, "ST" },
                            Row { 87, 1.0f, "20.00 kHz" }, Row { 7, 1.0f, "CRUNCH" } })
        EXPECT_EQ (hosted[row.index]->getText (row.normalised, 128), row.text) << hosted[row.index]->getName (128);

    // The groups arrive as VST3 units.
    const auto groups = instance->getParameterTree().getSubgroups (false);
    juce::StringArray groupNames;
    for (auto* g : groups)
        groupNames.add (g->getName());
    EXPECT_EQ (groupNames.joinIntoString (","), "General,Amps,Delay,Reverb,Chorus,Pedals,Cabs,EQ,Advanced");
}

// The module publishes its one program in a program list (JUCE does so from one program
// on); a validator rejects a program without a name. JUCE's hosting side lists programs
// only behind a program-change parameter, so the list is read from the component.
TEST_F (Vst3Host, ProgramListNamesItsProgram)
{
    auto instance = module->create();
    ASSERT_NE (instance, nullptr);
    struct ComponentOf : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::FUnknown* component = nullptr;
    } visitor;
    instance->getExtensions (visitor);
    auto* component = visitor.component;
    ASSERT_NE (component, nullptr);

    const Steinberg::TUID unitInfoIid = INLINE_UID (0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);
    Steinberg::Vst::IUnitInfo* units = nullptr;
    ASSERT_EQ (component->queryInterface (unitInfoIid, (void**) &units), Steinberg::kResultOk);
    ASSERT_NE (units, nullptr);

    ASSERT_EQ (units->getProgramListCount(), 1);
    Steinberg::Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), Steinberg::kResultOk);
    ASSERT_EQ (list.programCount, 1);
    Steinberg::Vst::String128 name {};
    ASSERT_EQ (units->getProgramName (list.id, 0, name), Steinberg::kResultOk);
    EXPECT_EQ (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name))),
               "Default");
    units->release();
}

TEST_F (Vst3Host, ProcessesAStereoBlock)
{
    auto instance = module->create();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);

    const double rate = 48000.0;
    const int blockSize = 512;
    instance->setRateAndBufferSizeDetails (rate, blockSize);
    instance->prepareToPlay (rate, blockSize);
    // The host hears of the oversampled amplifier's delay, so that it can line the track up.
    EXPECT_EQ (instance->getLatencySamples(), AmpChain::oversampledLatency (rate));

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    double phase = 0.0;
    for (int block = 0; block < 20; ++block)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const float s = 0.25f * (float) std::sin (phase);
            phase += juce::MathConstants<double>::twoPi * 220.0 / rate;
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, s);
        }
        instance->processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << "block " << block << ", channel " << ch << ", sample " << i;
    }
    instance->releaseResources();
}

// The tail reaches a host as JUCE's client hands it over: in samples at the host's rate, an
// endless one as VST3's "infinite tail". It follows the knobs, read whenever the host asks
// (JUCE 7.0.5 has no way to announce a change, nor does VST3 a flag for it).
TEST_F (Vst3Host, HostReadsTheTailTheSettingsGive)
{
    auto instance = module->create();
    ASSERT_NE (instance, nullptr);
    letFirstTimerTickPass();
    const double rate = 48000.0;
    instance->setRateAndBufferSizeDetails (rate, 512);
    instance->prepareToPlay (rate, 512);

    // The same settings in a processor of our own give the figure to expect.
    KelTavAmpAudioProcessor own;
    own.setRateAndBufferSizeDetails (rate, 512);
    own.prepareToPlay (rate, 512);

    struct Step
    {
        const char* id;
        float value;
    };
    const Step steps[] = { { "reverbRackOn", 1.0f }, { "reverbRackDecay", 1.0f }, { "delayRackOn", 1.0f },
                           { "delayRackTime", 2000.0f }, { "delayRackFeedback", 0.9f }, { "delayRackFeedback", 1.5f },
                           { "delayRackFeedback", 0.3f } };
    double previous = instance->getTailLengthSeconds();
    for (const auto& step : steps)
    {
        auto* mine = own.parameters.getParameter (step.id);
        ASSERT_NE (mine, nullptr) << step.id;
        const auto normalised = mine->convertTo0to1 (step.value);
        mine->setValueNotifyingHost (normalised);
        auto* theirs = instance->getParameters()[mine->getParameterIndex()];
        theirs->beginChangeGesture();
        theirs->setValueNotifyingHost (normalised);
        theirs->endChangeGesture();

        const double expected = own.getTailLengthSeconds();
        const double told = instance->getTailLengthSeconds();
        if (std::isinf (expected))
            EXPECT_TRUE (std::isinf (told)) << step.id << " " << step.value << ": " << told;
        else
            EXPECT_NEAR (told, expected, 0.5 / rate) << step.id << " " << step.value;
        EXPECT_NE (told, previous) << step.id << " " << step.value;
        previous = told;
    }
    instance->releaseResources();
}

TEST_F (Vst3Host, StateMovesToASecondInstance)
{
    auto first = module->create();
    auto second = module->create();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    letFirstTimerTickPass();

    // Move a spread of parameters (knob, gain, switch, choice, cabinet index) off their defaults.
    const auto& params = first->getParameters();
    for (const auto& [index, normalised] : { std::pair { 0, 0.75f }, std::pair { 8, 0.3f }, std::pair { 7, 1.0f },
                                            std::pair { 45, 0.0f }, std::pair { 72, 0.6f }, std::pair { 101, 1.0f } })
    {
        params[index]->beginChangeGesture();
        params[index]->setValueNotifyingHost (normalised);
        params[index]->endChangeGesture();
    }
    const auto expected = parameterValues (*first);
    ASSERT_NE (expected, parameterValues (*second));

    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);
    second->setStateInformation (state.getData(), (int) state.getSize());

    const auto restored = parameterValues (*second);
    ASSERT_EQ (restored.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR (restored[i], expected[i], 1.0e-6f) << second->getParameters()[(int) i]->getName (128);
}

namespace
{
    // Sizes of the X windows directly below a window, as xwininfo lists them.
    juce::StringArray childWindowSizes (juce::ComponentPeer& peer)
    {
        const auto id = (juce::uint64) (juce::pointer_sized_uint) peer.getNativeHandle();
        juce::ChildProcess xwininfo;
        if (! xwininfo.start ("xwininfo -children -id " + juce::String (id), juce::ChildProcess::wantStdOut))
            return {};
        juce::StringArray sizes;
        for (const auto& line : juce::StringArray::fromLines (xwininfo.readAllProcessOutput()))
            if (line.trim().startsWith ("0x"))
                for (const auto& token : juce::StringArray::fromTokens (line, " ", "\""))
                    if (token.containsOnly ("0123456789x+-") && token.contains ("x") && token.contains ("+"))
                        sizes.add (token.upToFirstOccurrenceOf ("+", false, false));
        return sizes;
    }
}

TEST_F (Vst3Host, OpensAndClosesItsEditorInAWindow)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display";

    auto instance = module->create();
    ASSERT_NE (instance, nullptr);
    letFirstTimerTickPass();
    ASSERT_TRUE (instance->hasEditor());

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (instance->getActiveEditor(), editor.get());
        EXPECT_EQ (editor->getWidth(), 992);
        EXPECT_EQ (editor->getHeight(), 720);

        // A host window with the plug-in's view embedded in it.
        juce::Component window;
        window.setSize (editor->getWidth(), editor->getHeight());
        window.addAndMakeVisible (*editor);
        auto host = std::make_unique<keltav::uitest::DesktopMouse> (window);
        auto* peer = window.getPeer();
        ASSERT_NE (peer, nullptr);
        EXPECT_TRUE (keltav::uitest::pumpUntil ([&] { return childWindowSizes (*peer).contains ("992x720"); }, 3000))
            << "the plug-in's view is embedded: " << childWindowSizes (*peer).joinIntoString (", ");
        keltav::uitest::pumpMessages (200);

        window.removeChildComponent (editor.get());
        editor.reset();
        host.reset();
        keltav::uitest::pumpMessages (50);
        EXPECT_EQ (instance->getActiveEditor(), nullptr);
    }
}

namespace
{
    // Runs the hosted instance's audio the way a host's audio thread does, until stopped.
    class HostAudioThread : public juce::Thread
    {
    public:
        explicit HostAudioThread (juce::AudioPluginInstance& p) : juce::Thread ("host audio"), instance (p) {}
        ~HostAudioThread() override { stopThread (4000); }

        void run() override
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            double phase = 0.0;
            while (! threadShouldExit())
            {
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                {
                    const float s = 0.3f * (float) std::sin (phase);
                    phase += juce::MathConstants<double>::twoPi * 110.0 / 48000.0;
                    buffer.setSample (0, i, s);
                    buffer.setSample (1, i, s);
                }
                instance.processBlock (buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < buffer.getNumSamples(); ++i)
                        if (! std::isfinite (buffer.getSample (ch, i)))
                            nonFinite = true;
                blocks++;
                juce::Thread::sleep (2);
            }
        }

        std::atomic<int> blocks { 0 };
        std::atomic<bool> nonFinite { false };

    private:
        juce::AudioPluginInstance& instance;
    };

    // A host window holding the plug-in's view, at a known place on the screen.
    struct HostWindow
    {
        static constexpr int left = 40, top = 40;

        explicit HostWindow (juce::AudioProcessorEditor& e) : editor (e)
        {
            window.setSize (editor.getWidth(), editor.getHeight());
            window.addAndMakeVisible (editor);
            desktop = std::make_unique<keltav::uitest::DesktopMouse> (window, juce::Point<int> { left, top });
        }
        ~HostWindow()
        {
            window.removeChildComponent (&editor);
            desktop.reset();
        }

        juce::uint64 windowId() const { return (juce::uint64) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle(); }

        // A real pointer click (XTEST), which reaches the plug-in's own X window; placed
        // relative to the host window, wherever the window manager put it.
        void click (int x, int y) const
        {
            keltav::uitest::clickInWindow (windowId(), { x, y });
            keltav::uitest::pumpMessages (150);
            juce::ChildProcess away;
            away.start ("xdotool mousemove 2 2");
            away.waitForProcessToFinish (3000);
            keltav::uitest::pumpMessages (150);
        }

        // A window-level screenshot: what the X server shows, the plug-in's window included.
        juce::Image grab (const juce::String& name) const
        {
            const auto file = keltav::uitest::snapshotFolder().getChildFile ("hosted-" + name + ".png");
            file.getParentDirectory().createDirectory();
            juce::ChildProcess import;
            import.start ("import -window " + juce::String (windowId()) + " png:" + file.getFullPathName());
            import.waitForProcessToFinish (5000);
            return juce::ImageFileFormat::loadFrom (file);
        }

        juce::Component window;
        juce::AudioProcessorEditor& editor;
        std::unique_ptr<keltav::uitest::DesktopMouse> desktop;
    };

    // The keys that reach the host's side of the plug-in's view (JUCE's host keeps every key
    // its view of a VST3 gets): the letter of each. JUCE takes the modifiers from what it saw
    // itself, and the host's JUCE never saw those held over the plug-in's window.
    struct HostKeys : juce::KeyListener
    {
        bool keyPressed (const juce::KeyPress& key, juce::Component*) override
        {
            received.add (juce::KeyPress (key.getKeyCode()).getTextDescription());
            return true;
        }
        juce::StringArray received;
    };

    float meanDifference (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
    {
        if (! a.isValid() || ! b.isValid())
            return -1.0f;
        double sum = 0.0;
        for (int y = area.getY(); y < area.getBottom(); y += 2)
            for (int x = area.getX(); x < area.getRight(); x += 2)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                sum += std::abs ((int) p.getRed() - (int) q.getRed()) + std::abs ((int) p.getGreen() - (int) q.getGreen())
                     + std::abs ((int) p.getBlue() - (int) q.getBlue());
            }
        return (float) (sum / (3.0 * (area.getWidth() / 2) * (area.getHeight() / 2)));
    }
}

// The hosted view driven with the real pointer: each page tab, then the tuner opened and
// closed. Screenshots of the host window show each state (the view is another process's
// copy of JUCE, so only the X server sees it).
TEST_F (Vst3Host, HostedEditorShowsEveryPageAndTheTuner)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display";

    auto instance = module->create();
    ASSERT_NE (instance, nullptr);
    letFirstTimerTickPass();
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    {
        HostWindow host (*editor);
        keltav::uitest::pumpMessages (600);

        const juce::Rectangle<int> page { 0, 160, 992, 540 };
        struct Tab { const char* name; int x, y; };
        std::vector<juce::Image> shots;
        for (const auto tab : { Tab { "pedals", 360, 56 }, Tab { "amps", 448, 56 }, Tab { "cabs", 536, 56 }, Tab { "sfx", 624, 56 } })
        {
            SCOPED_TRACE (tab.name);
            host.click (tab.x, tab.y);
            keltav::uitest::pumpMessages (300);
            shots.push_back (host.grab (tab.name));
            ASSERT_TRUE (shots.back().isValid());
            EXPECT_EQ (shots.back().getWidth(), 992);
        }
        // Each page looks unlike the one before it.
        for (size_t i = 1; i < shots.size(); ++i)
            EXPECT_GT (meanDifference (shots[i - 1], shots[i], page), 4.0f) << "page " << i;

        // The tuner covers the middle of the page; a second click on its button closes it.
        host.click (756, 108);
        keltav::uitest::pumpMessages (300);
        const auto tunerOpen = host.grab ("tuner-open");
        host.click (756, 108);
        keltav::uitest::pumpMessages (300);
        const auto tunerClosed = host.grab ("tuner-closed");
        const juce::Rectangle<int> middle { 396, 300, 200, 200 };
        EXPECT_GT (meanDifference (shots.back(), tunerOpen, middle), 4.0f);
        EXPECT_LT (meanDifference (shots.back(), tunerClosed, middle), 2.0f);
    }
    editor.reset();
    keltav::uitest::pumpMessages (50);
    EXPECT_EQ (instance->getActiveEditor(), nullptr);
}

// A host opens and closes the view while its audio thread keeps running blocks.
TEST_F (Vst3Host, EditorOpensAndClosesWhileAudioRuns)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display";

    auto instance = module->create();
    ASSERT_NE (instance, nullptr);
    letFirstTimerTickPass();
    instance->setRateAndBufferSizeDetails (48000.0, 512);
    instance->prepareToPlay (48000.0, 512);
    {
        HostAudioThread audio (*instance);
        audio.startThread();
        for (int cycle = 0; cycle < 20; ++cycle)
        {
            SCOPED_TRACE (cycle);
            std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);
            {
                HostWindow host (*editor);
                keltav::uitest::pumpMessages (60 + 10 * (cycle % 4));
            }
            editor.reset();
            keltav::uitest::pumpMessages (10);
            EXPECT_EQ (instance->getActiveEditor(), nullptr);
        }
        const int before = audio.blocks.load();
        keltav::uitest::pumpMessages (100);
        EXPECT_GT (audio.blocks.load(), before) << "audio kept running";
        audio.stopThread (4000);
        EXPECT_FALSE (audio.nonFinite.load());
    }
    instance->releaseResources();
}

namespace
{
    // The shown page and the channel as the hosted plug-in saves them.
    struct HostedState
    {
        int page = -1;
        bool channel2 = false;
    };

    HostedState readHostedState (juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock block;
        instance.getStateInformation (block);
        // JUCE's hosting wraps the module's component state, base64, in its own XML.
        juce::MemoryBlock component;
        if (auto wrapper = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()))
            if (auto* data = wrapper->getChildByName ("IComponent"))
                component.fromBase64Encoding (data->getAllSubText());
        HostedState s;
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize()))
        {
            s.page = xml->getIntAttribute ("uiLastTab", -1);
            for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
                if (param->getStringAttribute ("id") == "channelSwitch")
                    s.channel2 = param->getDoubleAttribute ("value") > 0.5;
        }
        return s;
    }
}

// Real key presses (xdotool) into the hosted view after a click on it: the page keys, the
// channel, the advanced panel and the tuner act and stay in the plug-in; a host's Ctrl, Alt and
// Super combinations change nothing in it and go on to the host's window, once each. The tuner and
// the panel are judged on window screenshots against the state before.
TEST_F (Vst3Host, HostedEditorTakesItsKeysAfterAClick)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display";
    if (! windowManager->isRunning())
        GTEST_SKIP() << "no window manager (openbox)";

    auto instance = module->create();
    ASSERT_NE (instance, nullptr);
    letFirstTimerTickPass();
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    {
        HostWindow host (*editor);
        HostKeys hostKeys;
        host.editor.addKeyListener (&hostKeys);
        keltav::uitest::pumpMessages (600);
        host.click (300, 20);      // the top bar's background

        const auto press = [&] (const char* keys, const std::function<bool()>& done)
        {
            EXPECT_TRUE (keltav::uitest::pressKeys (keys));
            if (! done)
            {
                keltav::uitest::pumpMessages (400);
                return true;
            }
            return keltav::uitest::pumpUntil (done, 2000);
        };
        const auto pageIs = [&] (int page) { return [&instance, page] { return readHostedState (*instance).page == page; }; };

        struct PageKey { const char* keys; int page; };
        for (const auto k : { PageKey { "c", 2 }, PageKey { "s", 3 }, PageKey { "p", 0 }, PageKey { "shift+a", 1 } })
            EXPECT_TRUE (press (k.keys, pageIs (k.page))) << k.keys << ": page " << readHostedState (*instance).page;

        const bool channelBefore = readHostedState (*instance).channel2;
        EXPECT_TRUE (press ("m", [&] { return readHostedState (*instance).channel2 != channelBefore; })) << "M switches the channel";
        keltav::uitest::pumpMessages (300);
        const auto reference = host.grab ("keys-reference");

        // The advanced switches' strip at the amplifier page's foot, the middle of the page.
        const juce::Rectangle<int> page { 0, 160, 992, 540 }, advanced { 64, 656, 456, 48 }, middle { 396, 300, 200, 200 };
        struct Toggle { const char* open; const char* close; juce::Rectangle<int> area; };
        for (const auto t : { Toggle { "i", "i", advanced }, Toggle { "t", "t", middle }, Toggle { "ctrl+t", "t", middle } })
        {
            SCOPED_TRACE (t.open);
            press (t.open, {});
            keltav::uitest::pumpMessages (300);
            EXPECT_GT (meanDifference (reference, host.grab (juce::String ("keys-open-") + (t.open[0] == 'c' ? "ctrl" : t.open)), t.area), 4.0f);
            press (t.close, {});
            keltav::uitest::pumpMessages (300);
            EXPECT_LT (meanDifference (reference, host.grab ("keys-closed"), t.area), 2.0f);
        }

        EXPECT_EQ (hostKeys.received.joinIntoString (","), "") << "the plug-in's own keys stay in it";

        // Left to the host: nothing moves, and the host's window has each key once.
        for (const auto* keys : { "ctrl+s", "ctrl+p", "alt+c", "ctrl+m", "super+c", "ctrl+F5", "alt+Left" })
        {
            SCOPED_TRACE (keys);
            press (keys, {});
            const auto s = readHostedState (*instance);
            EXPECT_EQ (s.page, 1);
            EXPECT_NE (s.channel2, channelBefore);
        }
        keltav::uitest::pumpMessages (300);
        EXPECT_LT (meanDifference (reference, host.grab ("keys-after-host-combinations"), page), 2.0f);
        EXPECT_EQ (hostKeys.received.joinIntoString (","), "S,P,C,M,C,F5,cursor left");
        host.editor.removeKeyListener (&hostKeys);
    }
    editor.reset();
    keltav::uitest::pumpMessages (50);
}
