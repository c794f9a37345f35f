#pragma once

// Shared helpers for the processor tests: a friend probe into the processor's private
// state, parameter writes by ID, layouts, a settable play head and a gain measure.

#include "processor/PluginProcessor.h"
#include "TestSignals.h"

struct EngineParams;

#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

struct KelTavAmpAudioProcessorProbe
{
    using P = KelTavAmpAudioProcessor;

    enum Group { general, ampHpf, tone, presenceDepth, cab, eq, rackGroup, numGroups };

    static std::atomic<bool>& dirty (P& p, Group g)
    {
        switch (g)
        {
            case general:       return p.dirtyGeneral;
            case ampHpf:        return p.dirtyAmpHpf;
            case tone:          return p.dirtyTone;
            case presenceDepth: return p.dirtyPresenceDepth;
            case cab:           return p.dirtyCab;
            case eq:            return p.dirtyEq;
            default:            return p.dirtyRack;
        }
    }

    static void clearDirty (P& p)
    {
        for (int g = 0; g < numGroups; ++g)
            dirty (p, (Group) g).store (false);
    }

    static std::atomic<int>& pending (P& p)                 { return p.pendingFullUpdates; }
    static EngineParams& params (P& p);     // these three in ProcessorTestSupport.cpp, the
    static UnmudProcessor& unmudL (P& p);   // one test file that sees the processor's engine
    static UnmudProcessor& unmudR (P& p);
    static std::vector<float>& limiterGains (P& p)          { return p.limiterGains; }
    static float limiterRelease (P& p)                      { return p.limiterRelease; }
    static TunerInputFifo* fifo (P& p)                      { return p.tunerFifo.get(); }
    static TunerEngine* engine (P& p)                       { return p.tunerEngine.get(); }
    static int fifoCapacity (P& p)                          { return p.tunerFifoCapacity; }
    static int maxBlockSize (P& p)                          { return p.maxBlockSize; }
    static float hostTempo (P& p)                           { return p.hostTempo; }
    static float unmudMeterState (P& p)                     { return p.unmudMeterState.load(); }
    static std::atomic<float>& inputPeak (P& p)             { return p.inputPeak; }
    static std::atomic<float>& outputPeak (P& p)            { return p.outputPeak; }
    static bool asyncUpdateWanted (P& p)                    { return p.asyncUpdateWanted.load(); }
    static ampcore::UserIRBank& bank (P& p)                 { return p.userIRBank; }

    static void timerTick (P& p)                            { p.timerCallback(); }
    static void installFactoryPresets (P& p)                { p.installFactoryPresets(); }
    static bool loadDefaultPreset (P& p)                    { return p.loadDefaultPreset(); }
    static void asyncUpdate (P& p)                          { p.handleAsyncUpdate(); }
    static void updateEngineParams (P& p)                   { p.updateEngineParams(); }
    static void updateUnmudMeter (P& p, bool on, bool two, int n) { p.updateUnmudMeter (on, two, n); }

    static void processPostEq (P& p, juce::AudioBuffer<float>& b, int n, int c) { p.processPostEq (b, n, c); }
    static void processSafeLimiter (P& p, int c, juce::AudioBuffer<float>& b, int n) { p.processSafeLimiter (c, b, n); }
    static void pushTunerSamples (P& p, const float* s, int n) { p.pushTunerSamples (s, n); }
    static void setBypassFadeReady (P& p, bool ready)       { p.postEqBypassFadeReady = ready; }
};

namespace keltav::test
{
    using Probe = KelTavAmpAudioProcessorProbe;

    inline void setParam (KelTavAmpAudioProcessor& p, const char* id, float plainValue)
    {
        auto* param = p.parameters.getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
    }

    inline void resetToDefaults (KelTavAmpAudioProcessor& p)
    {
        for (auto* param : p.getParameters())
            param->setValueNotifyingHost (param->getDefaultValue());
    }

    // Every unit on (the three pedals, the channel's extras, both cabinets with room and
    // equaliser, UNMUD, delay, chorus, reverb and the limiter), each set to be heard.
    inline void switchEverythingOn (KelTavAmpAudioProcessor& p)
    {
        for (auto id : { "snapPedalOn", "durudeziPedalOn", "vaderPedalOn", "vaderPedalType", "ampCh1SagOn",
                         "ampCh1Bright", "ampCh1Djent", "ampCh1PowerAmp6L6", "delayRackOn", "reverbRackOn",
                         "chorusRackOn", "unmudOn", "safeMode", "cab2PhaseFlip" })
            setParam (p, id, 1.0f);

        setParam (p, "cabEqBypass", 0.0f);
        setParam (p, "gateThreshold", -60.0f);
        setParam (p, "shortRoomMix", 0.3f);
        setParam (p, "cab1Delay", 0.7f);
        setParam (p, "cabBlend", 0.4f);
        setParam (p, "eq250", 3.0f);
        setParam (p, "eq4k", -4.0f);
        setParam (p, "delayRackTime", 60.0f);   // echoes inside the compared stretch
        setParam (p, "reverbRackTail", 0.5f);
        setParam (p, "unmudThresh", -18.0f);
        setParam (p, "outputGain", -3.0f);
    }

    inline float rawParam (KelTavAmpAudioProcessor& p, const char* id)
    {
        auto* v = p.parameters.getRawParameterValue (id);
        return v != nullptr ? v->load() : std::nanf ("");
    }

    // A processor with the given channel counts, prepared (rate and block size known to
    // the base class too, as a host leaves them).
    inline std::unique_ptr<KelTavAmpAudioProcessor> makeProcessor (int ins, int outs, double fs = 48000.0,
                                                                   int blockSize = 512, bool prepare = true)
    {
        auto p = std::make_unique<KelTavAmpAudioProcessor>();
        KelTavAmpAudioProcessor::BusesLayout layout;
        layout.inputBuses.add (ins == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        layout.outputBuses.add (outs == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        EXPECT_TRUE (p->setBusesLayout (layout));
        p->setRateAndBufferSizeDetails (fs, blockSize);
        if (prepare)
            p->prepareToPlay (fs, blockSize);
        return p;
    }

    // Runs a number of host blocks so that the pending full updates after a prepare are used up.
    inline void settle (KelTavAmpAudioProcessor& p, int channels, int blocks = 20, int blockSize = 64)
    {
        juce::AudioBuffer<float> b (channels, blockSize);
        juce::MidiBuffer midi;
        for (int i = 0; i < blocks; ++i)
        {
            b.clear();
            p.processBlock (b, midi);
        }
    }

    // Gain in dB of a sine of the given frequency through fn (which processes a one-channel
    // buffer in place), measured on the second half of a long run.
    inline double measureGainDb (const std::function<void (juce::AudioBuffer<float>&)>& fn,
                                 double freq, double fs, int length = 24000)
    {
        juce::AudioBuffer<float> b (1, length);
        fillSine (b, 0, freq, fs, 0.25f);
        juce::AudioBuffer<float> in (b);
        fn (b);
        const int half = length / 2;
        return toDb (rms (b.getReadPointer (0) + half, length - half) / rms (in.getReadPointer (0) + half, length - half));
    }

    class TestPlayHead : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override
        {
            if (! hasPosition)
                return {};
            PositionInfo info;
            info.setIsPlaying (playing);
            if (bpm > 0.0)
                info.setBpm (bpm);
            return info;
        }

        bool hasPosition = true;
        bool playing = false;
        double bpm = 0.0;   // 0: the position carries no tempo
    };

    // Runs fn on a thread of its own, as a host's audio thread would.
    inline void onAudioThread (const std::function<void()>& fn)
    {
        std::thread t (fn);
        t.join();
    }
}
