// The standalone plug-in holder: input mute, the saved plug-in state and mute setting,
// and how the recorder's limiter stays out of what is saved.

#include "StandaloneTestSupport.h"
#include "presets/EditorPresetProvider.h"

using namespace keltav::test;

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
