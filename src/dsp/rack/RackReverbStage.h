#pragma once

#include "dsp/rack/RackReverb.h"
#include <juce_dsp/juce_dsp.h>
#include <cstdint>
#include <vector>

namespace rackdsp
{
struct RampEnds;
} // namespace rackdsp

// Reverb unit of the effects rack: a "decay" engine and a long "tail" engine on one
// pre-delayed send, wet filters that follow the decay, an equal-power dry/wet mix
// and recovery from engine faults.
class RackReverbStage
{
public:
    RackReverbStage();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void reset();

    // preDelayMs 0..200, decay 0..1 (tapered here), corners in Hz.
    void setParameters (float preDelayMs, float decay, float highPassHz, float lowPassHz);
    // Tail amount 0..1.
    void setTail (float t);
    // Dry/wet mix target 0..1 (the host may also set mixRamp's target directly).
    void setMix (float mix);
    // Switch edges and transport starts.
    void setEnabled (bool on, bool wasOn, bool transportStarted, double fs);

    void process (const juce::dsp::ProcessContextReplacing<float>& context, double fs);

    bool isActive() const noexcept;

    // Seconds the reverb goes on sounding after its input stops, for the pre-delay, Decay
    // and Tail knobs as setParameters and setTail take them.
    static double ringOutSeconds (float preDelayMs, float decay, float tail) noexcept;

    static void applyDecayEngineProfile (RackReverbParams& p) noexcept;

    // The two reverb engines, and a seam for tests: a hook that sees each engine's output
    // block before it is checked, so a test can spoil it as a failing engine would and
    // exercise the recovery path. The product sets none. Audio thread; must not allocate.
    enum class Engine { decay, tail };
    struct EngineOutputHook
    {
        virtual ~EngineOutputHook() = default;
        virtual void engineRan (Engine engine, juce::AudioBuffer<float>& output, int numSamples) noexcept = 0;
    };
    void setEngineOutputHook (EngineOutputHook* hook) noexcept { engineOutputHook = hook; }

    // Read-only views for diagnostics and tests.
    const RackReverbParams& getDecayParams() const noexcept { return decayParams; }
    const RackReverbParams& getTailParams() const noexcept { return tailParams; }
    float getLowPassCutoff() const noexcept { return currentLowPassHz; }
    bool isReleased() const noexcept { return released; }

    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    // The rack host writes these directly: the mix target, and the tail ramps on reset.
    Ramp mixRamp;
    Ramp tailRamp;
    Ramp tailSendRamp;
    Ramp tailLevelRamp;

private:
    // A read of the pre-delay line with the arithmetic of juce::dsp::DelayLine's third-order
    // Lagrange interpolation, for a delay that holds over a block.
    struct LagrangeTap
    {
        void setDelay (float newDelay, float upperLimit) noexcept;
        // Slots up to staleTop read as zero (see preDelayWritten).
        float read (const float* samples, int position, int size, int staleTop) const noexcept;

        int delayInt = 0;
        float delayFrac = 0.0f, c1 = 0.0f, c2 = 0.0f, c3 = 0.0f, c4 = 0.0f;
    };

    // One channel of juce::dsp::StateVariableTPTFilter's arithmetic.
    struct WetFilter
    {
        void setCutoff (float frequencyHz, double sampleRate) noexcept;
        template <bool highPass> float step (float x, float& ls1, float& ls2) const noexcept;
        void store (float ls1, float ls2) noexcept;
        void reset() noexcept { s1 = s2 = 0.0f; }

        float g = 0.0f, h = 0.0f, R2 = 0.0f, s1 = 0.0f, s2 = 0.0f;
    };

    // Per-sample values of the block's ramps, shared by the channels.
    enum BlockValue { valueSendGain, valueDecayGain, valueTailSend, valueTailGain, valueTailLevel,
                      valueEnable, valueWetGain, valueDryGain, valueMix, valueGate, numBlockValues };
    float* blockValues (BlockValue v) noexcept { return blockValueStore.data() + (size_t) v * maximumBlockSize; }

    // For a tapered decay: the seconds its Decay label shows, the seconds the tail engine's
    // time is counted from, and that time at a Tail amount.
    static float decayLabelSeconds (float decayNow) noexcept;
    static float tailDelaySeconds (float decayNow) noexcept;
    static float tailEngineSeconds (float decayNow, float tailNow) noexcept;
    void applyTailEngineProfile (RackReverbParams& p) noexcept;
    void resetAllButEngines();
    void setWetFilterCutoffs (float highPassHz, float lowPassHz) noexcept;
    void applyWetFilterCorners (float decay, float highPassHz, float lowPassHz) noexcept;
    void filterWet (int start, int length) noexcept;
    static void runEngine (RackReverb& engine, juce::AudioBuffer<float>& buffer, int n) noexcept;
    void beginEngineRecovery (RackReverb& engine, Ramp& gainRamp, float* lastGood, int32_t& remaining) noexcept;

    // The stages of one block, in the order process() runs them.
    struct BlockRamps;
    bool continueClearingEngines (int numSamples) noexcept;
    void advanceRecoveryCounters (int numSamples) noexcept;
    BlockRamps advanceRamps (int numSamples) noexcept;
    bool clearAfterSwitchOff();
    void writeSend (const juce::dsp::AudioBlock<float>& block, const BlockRamps& ramps, int numSamples) noexcept;
    void startPreDelayCrossfade (float maxTapDelay) noexcept;
    void processPreDelay (int numSamples, float maxTapDelay) noexcept;
    void countPreDelayWrites (int count) noexcept { preDelayWritten = std::min (preDelaySize, preDelayWritten + count); }
    void updateEngineParameters (float decay, const rackdsp::RampEnds& tail) noexcept;
    void processEngines (const BlockRamps& ramps, int numSamples) noexcept;
    void sumWet (const rackdsp::RampEnds& tailLevel, int numSamples) noexcept;
    void filterWetFollowingDecay (const BlockRamps& ramps, float decay, int numSamples) noexcept;
    void mixIntoOutput (const juce::dsp::AudioBlock<float>& block, const BlockRamps& ramps, int numSamples) noexcept;

    uint32_t maximumBlockSize = 0;
    uint32_t numChannels = 0;
    juce::AudioBuffer<float> sendBuffer, dryBuffer, tailBuffer;
    std::vector<float> blockValueStore;

    // The pre-delay line: both taps read it (written before the reads, as push and pop did).
    juce::AudioBuffer<float> preDelayBuffer;
    int preDelaySize = 4;      // the line's length; its longest delay is one less
    int preDelayPosition = 0;  // where this sample is written, moving backwards
    int preDelayWritten = 4;   // samples written since the last reset, up to the line's length
    RackReverb decayEngine, tailEngine;
    RackReverbParams decayParams, tailParams;

    WetFilter wetHighPass[2], wetLowPass[2];

    Ramp enableRamp, inputRamp, gateRamp, highPassRamp, lowPassRamp, preDelayRamp;

    float preDelayMsValue = 22.0f;
    float preDelayTarget = 0.0f;
    int32_t preDelayCrossfadeLength = 1;
    int32_t preDelayCrossfadeRemaining = 0;
    int32_t preDelayCooldownLength = 1;
    int32_t preDelayCooldownRemaining = 0;
    bool tapAActive = true;
    float tapADelay = 0.0f, tapBDelay = 0.0f;

    Ramp decayRamp, decayGainRamp, tailGainRamp;
    float lastGoodDecay[2] {};
    float lastGoodTail[2] {};
    int32_t recoveryLength = 1;
    int32_t decayRecoveryRemaining = 0, tailRecoveryRemaining = 0;
    int32_t holdSamples = 0;
    bool released = false;
    bool clearingEngines = false;

    double preparedSampleRate = 44100.0;
    EngineOutputHook* engineOutputHook = nullptr;
    float currentHighPassHz = 100.0f, currentLowPassHz = 8000.0f;
};
