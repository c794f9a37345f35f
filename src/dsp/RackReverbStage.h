#pragma once

#include "RackReverb.h"
#include <juce_dsp/juce_dsp.h>
#include <cstdint>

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

    static void applyDecayEngineProfile (RackReverbParams& p) noexcept;

    // Makes the next block of one engine come out non-finite, as a failing engine's
    // would, so that the recovery path can be exercised.
    enum class Engine { decay, tail };
    void simulateEngineFault (Engine engine) noexcept { (engine == Engine::decay ? pendingDecayFault : pendingTailFault) = true; }

    // Read-only views for diagnostics and tests.
    const RackReverbParams& getDecayParams() const noexcept { return decayParams; }
    const RackReverbParams& getTailParams() const noexcept { return tailParams; }
    float getPreDelayMs() const noexcept { return preDelayMsValue; }
    float getHighPassCutoff() const noexcept { return currentHighPassHz; }
    float getLowPassCutoff() const noexcept { return currentLowPassHz; }
    bool isReleased() const noexcept { return released; }

    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    // The rack host writes these directly: the mix target, and the tail ramps on reset.
    Ramp mixRamp;
    Ramp tailRamp;
    Ramp tailSendRamp;
    Ramp tailLevelRamp;

private:
    using PreDelayLine = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd>;

    void applyTailEngineProfile (RackReverbParams& p) noexcept;
    void resetAllButEngines();
    void setWetFilterCutoffs (float highPassHz, float lowPassHz) noexcept;
    void applyWetFilterCorners (float decay, float highPassHz, float lowPassHz) noexcept;
    void filterWet (int start, int length) noexcept;
    static void runEngine (RackReverb& engine, juce::AudioBuffer<float>& buffer, int n) noexcept;
    void beginEngineRecovery (RackReverb& engine, Ramp& gainRamp, float* lastGood, int32_t& remaining) noexcept;

    uint32_t maximumBlockSize = 0;
    uint32_t numChannels = 0;
    juce::AudioBuffer<float> sendBuffer, dryBuffer, tailBuffer;
    PreDelayLine preDelayA, preDelayB;
    RackReverb decayEngine, tailEngine;
    RackReverbParams decayParams, tailParams;

    juce::dsp::StateVariableTPTFilter<float> wetHighPass[2], wetLowPass[2];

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
    bool pendingDecayFault = false, pendingTailFault = false;
    float currentHighPassHz = 100.0f, currentLowPassHz = 8000.0f;
};
