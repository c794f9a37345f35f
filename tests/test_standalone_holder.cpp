// The standalone plug-in holder: input mute, the saved plug-in state and mute setting,
// how the recorder's limiter stays out of what is saved, and an audio device that goes
// away and comes back.

#include "StandaloneTestSupport.h"
#include "UiTestSupport.h"
#include "presets/EditorPresetProvider.h"
#include "standalone/StandaloneContent.h"
#include "standalone/StyledAudioDeviceSelector.h"

using namespace keltav::test;
using juce::keltav_standalone::LateBlockFade;
using juce::keltav_standalone::StandaloneContent;
using juce::keltav_standalone::StyledAudioDeviceSelector;

namespace
{
    std::unique_ptr<juce::XmlElement> savedStateXml (const juce::PropertySet& settings)
    {
        juce::MemoryBlock data;
        if (! data.fromBase64Encoding (settings.getValue ("filterState")))
            return nullptr;
        return juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    }

    double paramValueIn (const juce::XmlElement& xml, const juce::String& id)
    {
        for (auto* p : xml.getChildWithTagNameIterator ("PARAM"))
            if (p->getStringAttribute ("id") == id)
                return p->getDoubleAttribute ("value", -1.0);
        return -1.0;
    }

    void setParam (juce::RangedAudioParameter& p, float normalised)
    {
        p.beginChangeGesture();
        p.setValueNotifyingHost (normalised);
        p.endChangeGesture();
    }

    // One interface of four inputs and two outputs, at 48 kHz, its first size the default.
    TestDeviceSpec interfaceSpec()
    {
        auto s = deviceSpec ("Interface", 4, 2, { 64, 128, 256 });
        s.sampleRates = { 48000.0 };
        return s;
    }

    // A holder on that interface, set up as a player would leave it: input 3, 256 samples,
    // live; the device runs by itself, as a driver does.
    struct LossRig : HolderRig
    {
        LossRig() : HolderRig ([] (juce::AudioDeviceManager& dm)
                               {
                                   auto made = singleType (dm, "ASIO", { interfaceSpec() });
                                   made[0]->runDevicesInRealTime = true;
                                   return made;
                               })
        {
            auto setup = holder->deviceManager.getAudioDeviceSetup();
            setup.bufferSize = 256;
            setup.inputChannels.clear();
            setup.inputChannels.setBit (2);
            setup.useDefaultInputChannels = false;
            EXPECT_EQ (holder->deviceManager.setAudioDeviceSetup (setup, true), "");
            EXPECT_EQ (juce::keltav_standalone::applyDevicePreferences (holder->deviceManager, &settings, 2), "");
            holder->shouldMuteInput = false;
        }

        bool lost() const { return (bool) holder->deviceLost.getValue(); }
        bool running() const { return juce::keltav_standalone::isDeviceRunning (holder->deviceManager); }
        // The stand-in feeds a sine at 0.1 to every input: the processor hears it.
        bool hearsInput() { processor().inputMeter.store (0.0f); pumpMessages (100); return processor().inputMeter.load() > 0.05f; }

        // The setup the player chose, as the open device has it.
        void expectChosenSetup (const char* name)
        {
            auto* d = device();
            ASSERT_NE (d, nullptr) << name;
            EXPECT_EQ (d->getName(), "Interface") << name;
            EXPECT_EQ (d->getCurrentBufferSizeSamples(), 256) << name;
            EXPECT_EQ (d->getActiveInputChannels().toString (2), "100") << name;
            EXPECT_EQ (d->getActiveOutputChannels().toString (2), "11") << name;
        }
    };

    std::unique_ptr<KelStandalonePluginHolder> holderOn (juce::PropertySet& settings)
    {
        auto setup = preferredSetup();
        auto holder = std::make_unique<KelStandalonePluginHolder> (
            &settings, false, juce::String(), &setup, KelStandalonePluginHolder::guitarChannels(), false,
            [] (juce::AudioDeviceManager& dm) { juce::keltav_standalone::addTestDeviceTypes (dm, false); });
        juce::keltav_standalone::applyDevicePreferences (holder->deviceManager, &settings, 2);
        return holder;
    }
}

TEST (StandaloneHolder, MutedProcessorGetsSilenceWhileTheDiTapGetsTheInput)
{
    HolderRig rig;
    ASSERT_EQ (rig.start(), "");
    auto* device = rig.device();
    const int block = rig.blockSize();
    SineInput sine (0.5f, device->getCurrentSampleRate());

    rig.holder->shouldMuteInput = true;
    pumpMessages (20);
    device->pump (40, block, std::ref (sine));
    EXPECT_EQ (rig.processor().inputMeter.load(), 0.0f);
    EXPECT_LT (peakOf (device->lastOutput), 1.0e-6f);

    rig.holder->shouldMuteInput = false;
    pumpMessages (20);
    device->pump (40, block, std::ref (sine));
    EXPECT_GT (rig.processor().inputMeter.load(), 0.5f);

    rig.holder->stopRecording (true, {});
    auto di = readWav (rig.take (1, false));
    ASSERT_EQ (di.length, 80 * block);
    juce::AudioBuffer<float> mutedPart (di.samples.getArrayOfWritePointers(), di.channels, 40 * block);
    EXPECT_NEAR (peakOf (mutedPart), 0.5f, 1.0e-3f);
}

TEST (StandaloneHolder, PluginStateAndMuteSettingSurviveARestart)
{
    juce::PropertySet settings;
    std::map<juce::String, float> values;
    {
        auto holder = holderOn (settings);
        EXPECT_TRUE ((bool) holder->shouldMuteInput.getValue()); // first start: muted
        pumpMessages (60); // the first tick's default preset load comes before our changes

        auto& processor = *dynamic_cast<KelTavAmpAudioProcessor*> (holder->processor.get());
        setParam (*processor.parameters.getParameter ("inputGain"), 0.31f);
        setParam (*processor.parameters.getParameter ("cab2Index"), 0.5f);
        setParam (*processor.parameters.getParameter ("reverbRackOn"), 1.0f);
        for (auto* p : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                values[ranged->getParameterID()] = ranged->getValue();

        holder->shouldMuteInput = false;
        pumpMessages (20);
        holder->savePluginState();
    }
    EXPECT_FALSE (settings.getBoolValue ("shouldMuteInput", true));
    ASSERT_NE (settings.getXmlValue ("audioSetup"), nullptr);
    EXPECT_TRUE (settings.getXmlValue ("audioSetup")->hasTagName ("DEVICESETUP"));

    auto holder = holderOn (settings);
    pumpMessages (60);
    EXPECT_FALSE ((bool) holder->shouldMuteInput.getValue());
    EXPECT_FALSE (holder->muteInput.load());
    auto& processor = *dynamic_cast<KelTavAmpAudioProcessor*> (holder->processor.get());
    EXPECT_TRUE (processor.stateRestored.load());
    for (auto& [id, value] : values)
        EXPECT_FLOAT_EQ (processor.parameters.getParameter (id)->getValue(), value) << id;
}

// The program shows its window before it opens the audio device: the holder restores the mute
// setting, the plug-in state and the device's channel layout without a device, opens the stored
// setup when asked, and one that quits before that leaves the stored setup as it was.
TEST (StandaloneHolder, StateComesBeforeTheDeviceAndADeviceNeverOpenedKeepsItsSetup)
{
    juce::PropertySet settings;
    {
        auto holder = holderOn (settings);
        pumpMessages (60); // the first tick's default preset load comes before our change
        auto& processor = *dynamic_cast<KelTavAmpAudioProcessor*> (holder->processor.get());
        setParam (*processor.parameters.getParameter ("inputGain"), 0.31f);
        holder->shouldMuteInput = false;
        pumpMessages (20);
        holder->savePluginState();
    }
    const auto storedSetup = settings.getValue ("audioSetup");
    ASSERT_TRUE (storedSetup.contains ("DEVICESETUP"));

    const auto deferred = [&settings]
    {
        auto setup = preferredSetup();
        return std::make_unique<KelStandalonePluginHolder> (
            &settings, false, juce::String(), &setup, KelStandalonePluginHolder::guitarChannels(), false,
            [] (juce::AudioDeviceManager& dm) { juce::keltav_standalone::addTestDeviceTypes (dm, false); }, false);
    };
    for (const bool open : { false, true })
    {
        SCOPED_TRACE (open ? "opened" : "never opened");
        auto holder = deferred();
        auto& processor = *dynamic_cast<KelTavAmpAudioProcessor*> (holder->processor.get());
        EXPECT_FALSE (holder->isDeviceOpened());
        EXPECT_EQ (holder->deviceManager.getCurrentAudioDevice(), nullptr);
        EXPECT_FALSE ((bool) holder->shouldMuteInput.getValue());
        EXPECT_TRUE (processor.stateRestored.load());
        EXPECT_FLOAT_EQ (processor.parameters.getParameter ("inputGain")->getValue(), 0.31f);
        // One input and two outputs, as the device will give them: the editor built now shows no
        // mono/stereo switch that the device's start would take away.
        EXPECT_EQ (processor.getTotalNumInputChannels(), 1);
        EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);

        if (open)
        {
            holder->openDevice();
            EXPECT_EQ (juce::keltav_standalone::applyDevicePreferences (holder->deviceManager, &settings, 2), "");
            EXPECT_TRUE (juce::keltav_standalone::isDeviceRunning (holder->deviceManager));
            EXPECT_EQ (processor.getSampleRate(), holder->deviceManager.getCurrentAudioDevice()->getCurrentSampleRate());
            EXPECT_FLOAT_EQ (processor.parameters.getParameter ("inputGain")->getValue(), 0.31f);
            EXPECT_FALSE ((bool) holder->shouldMuteInput.getValue());
        }
        holder.reset();
        if (! open)
        {
            EXPECT_EQ (settings.getValue ("audioSetup"), storedSetup);
        }
    }
}

TEST (StandaloneHolder, UnusableFilterStateLeavesTheDefaults)
{
    for (auto text : { "0.", "", "not base 64 @@@" })
    {
        juce::PropertySet settings;
        settings.setValue ("filterState", text);
        auto holder = holderOn (settings);
        auto& processor = *dynamic_cast<KelTavAmpAudioProcessor*> (holder->processor.get());
        EXPECT_FALSE (processor.stateRestored.load()) << text;
    }
}

TEST (StandaloneHolder, SavedStatesKeepTheLimiterTheUserChose)
{
    for (bool limiterBefore : { false, true })
    {
        HolderRig rig;
        pumpMessages (60);
        setParam (rig.param ("safeMode"), limiterBefore ? 1.0f : 0.0f);
        const auto cleanText = rig.processor().makeComparableStateText();

        ASSERT_EQ (rig.start(), "");
        EXPECT_GT (rig.param ("safeMode").getValue(), 0.5f);

        // A state or preset taken during the take stores the limiter as it was before it.
        juce::MemoryBlock state;
        rig.processor().getStateInformation (state);
        auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (paramValueIn (*xml, "safeMode"), limiterBefore ? 1.0 : 0.0) << limiterBefore;
        EXPECT_EQ (rig.processor().makeComparableStateText(), cleanText) << limiterBefore;

        keltav::EditorPresetProvider presets (rig.processor(), {});
        const juce::String presetId = limiterBefore ? "User/During take on" : "User/During take off";
        ASSERT_TRUE (presets.savePreset (presetId, true));
        juce::MemoryBlock presetBytes;
        ASSERT_TRUE (presets.getPresetFile (presetId).loadFileAsData (presetBytes));
        auto presetXml = juce::AudioProcessor::getXmlFromBinary (presetBytes.getData(), (int) presetBytes.getSize());
        ASSERT_NE (presetXml, nullptr);
        EXPECT_EQ (paramValueIn (*presetXml, "safeMode"), limiterBefore ? 1.0 : 0.0) << limiterBefore;

        // Quitting during the take: the take ends, the limiter goes back, then the state is saved.
        rig.holder->savePluginState();
        EXPECT_FALSE (rig.holder->isRecordingRunning());
        EXPECT_EQ (rig.param ("safeMode").getValue() > 0.5f, limiterBefore);
        auto saved = savedStateXml (rig.settings);
        ASSERT_NE (saved, nullptr);
        EXPECT_EQ (paramValueIn (*saved, "safeMode"), limiterBefore ? 1.0 : 0.0);

        ASSERT_TRUE (pumpUntil ([&] { return rig.saved.size() == 1; }));
        EXPECT_EQ (rig.saved[0], 1);
        EXPECT_TRUE (rig.errors.isEmpty());
    }
}

TEST (StandaloneHolder, LostDeviceIsToldAndOpensAgainWhenItReturns)
{
    // How a device goes away, and how it comes back.
    struct Case
    {
        const char* name;
        std::function<void (LossRig&)> goAway, comeBack;
    };
    const Case cases[] {
        { "a JACK server stopped and started again",
          [] (LossRig& r) { r.types[0]->setServerRunning (false); },
          [] (LossRig& r) { r.types[0]->setServerRunning (true); } },
        { "unplugged and plugged in again",
          [] (LossRig& r) { r.types[0]->removeDevice ("Interface"); },
          [] (LossRig& r) { r.types[0]->addDevice (interfaceSpec()); } },
        { "went silent without a word, as ALSA's devices die, and came back",
          [] (LossRig& r) { r.device()->runInRealTime (false); r.types[0]->setListing (false); },
          [] (LossRig& r) { r.types[0]->setListing (true); } },
    };

    for (auto& c : cases)
    {
        LossRig rig;
        rig.device()->runInRealTime (true);
        rig.expectChosenSetup (c.name);
        StandaloneContent::Banner banner (&rig.holder->shouldMuteInput, &rig.holder->recording, &rig.holder->deviceLost);
        banner.setBounds (0, 0, 992, StandaloneContent::bannerHeight);
        ASSERT_TRUE (pumpUntil ([&] { return rig.hearsInput(); })) << c.name;
        EXPECT_FALSE (banner.getStatusLabel().isVisible()) << c.name << ": live, nothing to say";
        const auto live = keltav::uitest::snapshot (banner, 1.0f);

        c.goAway (rig);
        ASSERT_TRUE (pumpUntil ([&] { return rig.lost(); }, 8000)) << c.name;
        EXPECT_TRUE (pumpUntil ([&] { return banner.getStatusLabel().getText() == StandaloneContent::Banner::deviceLostWarning
                                             && banner.getStatusLabel().isVisible(); })) << c.name;
        // The words show where the banner was empty; the buttons stay as they were.
        const auto told = keltav::uitest::snapshot (banner, 1.0f);
        EXPECT_GT (keltav::uitest::regionDifference (live, told, banner.getStatusLabel().getBounds()), 5.0f) << c.name;
        EXPECT_LT (keltav::uitest::regionDifference (live, told, banner.getMuteButton().getBounds()), 1.0f) << c.name;
        if (&c == &cases[0])
            for (float scale : { 1.0f, 2.0f })
                keltav::uitest::writePng (keltav::uitest::snapshot (banner, scale),
                                          juce::String ("standalone-banner-device-lost") + (scale > 1.0f ? "@2x" : ""));
        EXPECT_FALSE (rig.hearsInput()) << c.name;
        EXPECT_EQ (rig.holder->startRecording (rig.folder), "No active audio device is available.") << c.name;

        c.comeBack (rig);
        ASSERT_TRUE (pumpUntil ([&] { return ! rig.lost() && rig.running(); }, 8000)) << c.name;
        rig.expectChosenSetup (c.name);
        EXPECT_TRUE (pumpUntil ([&] { return rig.hearsInput(); })) << c.name;
        EXPECT_TRUE (pumpUntil ([&] { return ! banner.getStatusLabel().isVisible(); })) << c.name;
        EXPECT_FALSE ((bool) rig.holder->shouldMuteInput.getValue()) << c.name;
        EXPECT_TRUE (rig.errors.isEmpty()) << c.name;
    }
}

// A start where no device of the chosen driver works says so in the banner at once, live or
// muted, and REC says no device is there; a device that works leaves the banner to the rest.
TEST (StandaloneHolder, StartWithoutAWorkingDeviceSaysSoInTheBanner)
{
    struct Case
    {
        const char* name;
        const char* driver;
        std::function<void (juce::keltav_standalone::TestAudioDeviceType&)> trouble;   // empty: it works
    };
    const Case cases[] {
        { "ALSA lists no device", "ALSA", [] (auto& t) { t.setListing (false); } },
        { "JACK without its server", "JACK", [] (auto& t) { t.setServerRunning (false); } },
        { "every device refuses to open", "ALSA", [] (auto& t) { t.openError = "Device or resource busy"; } },
        { "a device that works", "ALSA", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HolderRig rig ([&c] (juce::AudioDeviceManager& dm)
        {
            auto made = singleType (dm, c.driver, { interfaceSpec() });
            if (c.trouble)
                c.trouble (*made[0]);
            return made;
        });
        // The driver the player chose, as the program applies it at its start.
        juce::keltav_standalone::storePreferredDriverType (&rig.settings, c.driver);
        juce::keltav_standalone::applyDevicePreferences (rig.holder->deviceManager, &rig.settings, 2);
        StandaloneContent::Banner banner (&rig.holder->shouldMuteInput, &rig.holder->recording, &rig.holder->deviceLost,
                                          &rig.holder->noDeviceWarning);
        banner.setBounds (0, 0, 992, StandaloneContent::bannerHeight);
        const auto expected = c.trouble ? KelStandalonePluginHolder::noDeviceText (c.driver) : juce::String();

        // Muted, as a first start is, and live.
        for (bool muted : { true, false })
        {
            rig.holder->shouldMuteInput = muted;
            const auto shown = expected.isNotEmpty() ? expected : juce::String (muted ? StandaloneContent::Banner::mutedWarning : "");
            EXPECT_TRUE (pumpUntil ([&] { return banner.getStatusLabel().isVisible() == shown.isNotEmpty()
                                                 && (shown.isEmpty() || banner.getStatusLabel().getText() == shown); }, 1000))
                << (muted ? "muted: " : "live: ") << banner.getStatusLabel().getText();
        }
        EXPECT_EQ (rig.holder->noDeviceWarning.toString(), expected);
        EXPECT_FALSE ((bool) rig.holder->deviceLost.getValue());
        if (c.trouble)
        {
            EXPECT_EQ (rig.holder->startRecording (rig.folder), "No active audio device is available.");
            if (juce::String (c.driver) == "JACK")
                for (float scale : { 1.0f, 2.0f })
                    keltav::uitest::writePng (keltav::uitest::snapshot (banner, scale),
                                              juce::String ("standalone-banner-no-device") + (scale > 1.0f ? "@2x" : ""));
        }
    }
}

TEST (StandaloneHolder, StoppedDeviceWaitsForResetAudio)
{
    // A device that stopped but stays open is its driver's: nothing reopens it behind the
    // player's back. The settings panel says it is unavailable, and RESET AUDIO reopens it.
    LossRig rig;
    const auto created = rig.types[0]->getNumDevicesCreated();
    rig.device()->simulateStop (true);
    ASSERT_TRUE (pumpUntil ([&] { return rig.lost(); }));
    pumpMessages (KelStandalonePluginHolder::reopenMilliseconds + 300);
    EXPECT_TRUE (rig.lost());
    EXPECT_EQ (rig.types[0]->getNumDevicesCreated(), created);

    juce::keltav_standalone::SettingsLookAndFeel lookAndFeel;
    StyledAudioDeviceSelector selector (rig.holder->deviceManager, 1, 2, lookAndFeel, &rig.settings);
    auto& rates = selector.getSampleRateBox();
    auto& sizes = selector.getBufferSizeBox();
    EXPECT_EQ (rates.getNumItems(), 0);
    EXPECT_EQ (rates.getTextWhenNothingSelected(), StyledAudioDeviceSelector::unavailableText);
    EXPECT_EQ (sizes.getTextWhenNothingSelected(), StyledAudioDeviceSelector::unavailableHint);
    EXPECT_FALSE (rates.isEnabled());
    EXPECT_FALSE (selector.getTestButton().isEnabled());
    EXPECT_EQ (selector.getOutputDeviceBox().getText(), "Interface");

    selector.resetAudio();
    EXPECT_TRUE (rig.running());
    EXPECT_EQ (rig.types[0]->getNumDevicesCreated(), created + 1);
    EXPECT_TRUE (pumpUntil ([&] { return ! rig.lost(); }));
    EXPECT_EQ (rates.getText(), "48000 Hz");
    EXPECT_TRUE (rates.isEnabled());
    EXPECT_FALSE (selector.getErrorBox().isShowing());
}

// JACK's thread goes on calling a device its server closed until the server has gone, and
// JACK's library, asked for a client meanwhile, would cut that thread off mid-call. The
// program keeps the device and asks nothing until then, whatever tries (the reopen timer,
// the settings panel); then asks, lets the device go, and opens it again once it is back.
TEST (StandaloneHolder, DeviceJacksThreadStillCallsIsKeptUntilThatThreadEnds)
{
    LossRig rig;
    auto* type = rig.types[0];
    const auto faults = type->getLibraryFaults();
    type->holdLibraryThread (true);
    type->setServerRunning (false);
    ASSERT_TRUE (pumpUntil ([&] { return rig.lost(); }));
    juce::keltav_standalone::SettingsLookAndFeel lookAndFeel;
    StyledAudioDeviceSelector selector (rig.holder->deviceManager, 1, 2, lookAndFeel, &rig.settings);
    pumpMessages (KelStandalonePluginHolder::reopenMilliseconds + 300);
    EXPECT_NE (type->getOpenDevice(), nullptr);
    EXPECT_EQ (faults->total(), 0);

    // Let go, the open panel hears of it and says what the driver lists now.
    type->holdLibraryThread (false);
    EXPECT_TRUE (pumpUntil ([&] { return type->getOpenDevice() == nullptr; }, 2 * KelStandalonePluginHolder::reopenMilliseconds));
    EXPECT_TRUE (pumpUntil ([&] { return selector.getOutputDeviceBox().getTextWhenNothingSelected() == "Interface (unavailable)"; }));
    type->setServerRunning (true);
    EXPECT_TRUE (pumpUntil ([&] { return ! rig.lost() && rig.running(); }, 8000));
    rig.expectChosenSetup ("back");
    EXPECT_EQ (faults->total(), 0);
}

// Quitting right after the server went away (before the reopen timer came): the device is
// let go after JACK was asked, as everywhere.
TEST (StandaloneHolder, QuittingWhileJacksServerIsGoneLetsTheDeviceGoSafely)
{
    LossRig rig;
    const auto faults = rig.types[0]->getLibraryFaults();
    rig.types[0]->setServerRunning (false);
    rig.holder.reset();
    EXPECT_EQ (faults->total(), 0);
}

TEST (StandaloneHolder, DeviceThatRefusesToOpenIsAskedOnce)
{
    // Back in the driver's list but busy: one try, then it is left to the settings, rather
    // than reopened (and announced) every two seconds.
    LossRig rig;
    rig.types[0]->setServerRunning (false);
    ASSERT_TRUE (pumpUntil ([&] { return rig.lost(); }));
    const auto created = rig.types[0]->getNumDevicesCreated();
    rig.types[0]->openError = "Device or resource busy";
    rig.types[0]->setServerRunning (true);
    pumpMessages (2 * KelStandalonePluginHolder::reopenMilliseconds + 300);
    EXPECT_EQ (rig.types[0]->getNumDevicesCreated(), created + 1);
    EXPECT_TRUE (rig.lost());

    // Opening the settings asks again: once the device is free, it opens.
    rig.types[0]->openError = {};
    juce::keltav_standalone::SettingsLookAndFeel lookAndFeel;
    StyledAudioDeviceSelector selector (rig.holder->deviceManager, 1, 2, lookAndFeel, &rig.settings);
    EXPECT_TRUE (rig.running());
    EXPECT_TRUE (pumpUntil ([&] { return ! rig.lost(); }));
    rig.expectChosenSetup ("free again");
}

namespace
{
    // Looks at the device's output buffers from inside the processor's block (a synced delay
    // reads the play head there), as a server that reads a late client's buffers would.
    struct DeviceOutputWatch : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            ++looks;
            for (size_t ch = 0; ch < device.size(); ++ch)
                for (int i = 0; i < samples; ++i)
                {
                    const float v = device[ch][(size_t) i];
                    if (v != 0.0f && v != previous[ch][(size_t) i])
                        ++foreign;
                }
            return PositionInfo {};
        }

        std::vector<std::vector<float>> device, previous;
        int samples = 0;
        mutable int looks = 0, foreign = 0;
    };
}

// A block the device reads before the callback returned holds silence or the block before it:
// never the input the processor was handed, nor its work in progress; through a mute, only
// silence ever reaches the outputs.
TEST (StandaloneHolder, DeviceOutputsHoldOnlySilenceOrFinishedBlocks)
{
    struct Case { const char* name; bool inputMuted, tunerMuted; };
    for (const auto& c : { Case { "live", false, false }, Case { "MUTED", true, false },
                           Case { "tuner MUTE", false, true } })
    {
        SCOPED_TRACE (c.name);
        HolderRig rig;
        auto& processor = rig.processor();
        pumpMessages (60); // the first tick's default preset load comes before our changes
        setParam (rig.param ("delayRackOn"), 1.0f);
        setParam (rig.param ("delayRackSync"), 1.0f);
        rig.holder->shouldMuteInput = c.inputMuted;
        if (c.tunerMuted)
        {
            processor.startTuner();
            processor.tunerMute.store (true);
        }
        pumpMessages (20);

        DeviceOutputWatch watch;
        processor.setPlayHead (&watch);
        const int block = rig.blockSize();
        watch.samples = block;
        watch.device.assign (2, std::vector<float> ((size_t) block, 0.0f));
        watch.previous = watch.device;
        std::vector<float> input ((size_t) block);
        float* outs[] = { watch.device[0].data(), watch.device[1].data() };
        const float* ins[] = { input.data() };
        SineInput sine (0.5f, rig.device()->getCurrentSampleRate());

        float peak = 0.0f;
        for (int b = 0; b < 200; ++b)
        {
            sine (0, input.data(), block);
            rig.holder->audioDeviceIOCallbackWithContext (ins, 1, outs, 2, block, {});
            if (b >= 100) // past the mute's fade
                for (auto& channel : watch.device)
                    for (auto v : channel)
                        peak = std::max (peak, std::abs (v));
            watch.previous = watch.device;
        }
        processor.setPlayHead (nullptr);
        if (c.tunerMuted)
            processor.stopTuner();

        EXPECT_GE (watch.looks, 200); // once a block at least
        EXPECT_EQ (watch.foreign, 0);
        if (c.inputMuted || c.tunerMuted)
            EXPECT_EQ (peak, 0.0f);
        else
            EXPECT_GT (peak, 0.01f);
    }
}

// After a late callback, or a block the device left out, the output fades in from silence over
// a few milliseconds, so the step in the input that the gap leaves is not played as a click; on
// time, woken late without a block lost, on a device whose clock runs slow, or on a stand-in
// that counts no xruns, nothing changes.
TEST (StandaloneHolder, OutputFadesInAfterALateBlock)
{
    constexpr double rate = 48000.0;
    constexpr int block = 64;
    const double ticksPerBlock = (double) juce::Time::getHighResolutionTicksPerSecond() * block / rate;
    const int fadeLength = juce::roundToInt (LateBlockFade::fadeSeconds * rate);

    // One callback: the device cycle it serves, how late it starts after that cycle was due,
    // and how long it runs (in blocks).
    struct Callback { double cycle, startsLate, runs; };
    struct Case
    {
        const char* name;
        std::function<Callback (int)> callback;
        bool countsXRuns;
        int fadesFrom;   // the callback whose output fades in, or -1
    };
    const auto steady = [] (int i) { return Callback { (double) i, 0.05, 0.5 }; };
    const Case cases[] {
        { "on time", steady, true, -1 },
        { "ran past its block", [&] (int i) { auto c = steady (i); c.runs = i == 3 ? 1.2 : 0.5; return c; }, true, 4 },
        { "a block left out", [&] (int i) { auto c = steady (i); c.cycle = i < 4 ? i : i + 1; return c; }, true, 4 },
        { "woken late, then a block left out",
          [&] (int i) { auto c = steady (i); c.cycle = i < 4 ? i : i + 1; c.startsLate = i == 3 ? 0.8 : 0.05; c.runs = 0.4; return c; },
          true, 4 },
        { "woken late, nothing left out", [&] (int i) { auto c = steady (i); c.startsLate = i == 3 ? 0.6 : 0.05; return c; }, true, -1 },
        { "a device clock 0.1 % slow", [&] (int i) { auto c = steady (i); c.cycle = i * 1.001; return c; }, true, -1 },
        { "late on a stand-in", [&] (int i) { auto c = steady (i); c.runs = i == 3 ? 1.2 : 0.5; return c; }, false, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LateBlockFade fade;
        fade.prepare (rate, c.countsXRuns);
        std::vector<float> out;
        const int callbacks = 400;
        for (int i = 0; i < callbacks; ++i)
        {
            const auto cb = c.callback (i);
            const auto start = (juce::int64) ((cb.cycle + cb.startsLate) * ticksPerBlock) + 1000;
            fade.callbackStarts (start, block);
            std::vector<float> ones (block, 1.0f);
            float* channels[] = { ones.data() };
            fade.apply (channels, 1, block);
            out.insert (out.end(), ones.begin(), ones.end());
            fade.callbackEnds (start + (juce::int64) (cb.runs * ticksPerBlock));
        }

        const int from = c.fadesFrom * block;
        for (int i = 0; i < (int) out.size(); ++i)
        {
            const bool inFade = c.fadesFrom >= 0 && i >= from && i < from + fadeLength;
            const float expected = inFade ? (float) (i - from) / (float) fadeLength : 1.0f;
            ASSERT_FLOAT_EQ (out[(size_t) i], expected) << "sample " << i;
        }
    }
}
