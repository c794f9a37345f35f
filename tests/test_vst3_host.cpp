// Loads the built VST3 module the way a host does, through JUCE's own VST3 hosting, and checks
// what a host sees: identity, parameters and their texts, audio and saved state.
#include <gtest/gtest.h>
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
            // The module's own copy of JUCE looks up the window-manager atoms once, when it
            // opens the display as the module loads. Without a window manager they exist only
            // once a window of ours has made them, so one is shown first.
            if (std::getenv ("DISPLAY") != nullptr)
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
        }

        void SetUp() override
        {
            ASSERT_TRUE (module->problem.isEmpty()) << module->problem;
        }

        static Vst3Module* module;
    };

    Vst3Module* Vst3Host::module = nullptr;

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
