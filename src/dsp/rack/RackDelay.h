#pragma once

#include <juce_dsp/juce_dsp.h>

#include "dsp/core/InlineDsp.h"

namespace rackdsp
{
struct RampEnds;
struct EqualPowerGains;
} // namespace rackdsp

// Stereo modulated delay of the effects rack (20 ms to 2 s). Knob moves glide through
// the time ramp; jumps (synced division changes, mode changes) crossfade between two
// read taps; switching on records the input before the wet fades in, and switching
// off fades out before the lines are cleared.
//
// The host writes the targets of the time, mix, feedback, level and depth ramps, the
// sync flag and the tempo window directly, between blocks.
class RackDelay
{
public:
    RackDelay();

    void prepare (const juce::dsp::ProcessSpec& spec);

    // Clears the sound state (lines, filters, modulation, limiter, crossfade and gate).
    void reset();

    // reset() plus the switch state.
    void resetAll();

    // What a jump follows: a stereo-mode jump re-aligns the right LFO, and only a time
    // change ducks and narrows while it crossfades.
    enum class JumpReason { timeChange, modulationModeChange, stereoModeChange };

    // Queues a crossfaded jump to a delay in samples.
    void setTime (float samples, JumpReason reason);

    void setEnabled (bool on, bool wasOn, bool transportStarted, double sampleRate);

    // modMode: false "Chorus", true "Vibrato"; stereoMode: false "Mono", true "Stereo".
    void process (const juce::dsp::ProcessContextReplacing<float>& context,
                  double sampleRate, bool modMode, bool stereoMode);

    bool isActive() const;

    // The feedback knob (0..1.5) as the loop runs it: the gain of each round and the drive
    // into its soft clipper.
    struct FeedbackLaw
    {
        float loopGain, drive;
    };
    static FeedbackLaw feedbackLaw (float feedback) noexcept;

    // Seconds the repeats go on after the input stops, for a time, feedback, modulation
    // depth (0..1) and stereo mode; infinite where the feedback holds them up.
    static double ringOutSeconds (float timeMs, float feedback, float depth, bool stereo) noexcept;

    //==============================================================================
    // Written by the host.
    juce::SmoothedValue<float> timeRamp;     // ms
    juce::SmoothedValue<float> mixRamp;      // 0..1
    juce::SmoothedValue<float> feedbackRamp; // 0..1.5
    juce::SmoothedValue<float> levelRamp;    // linear gain
    juce::SmoothedValue<float> depthRamp;    // 0..1
    bool sync = false;
    juce::int32 tempoCrossfadeRemaining = 0;

    // Read by the host: the delay in samples that the time ramp asks for now.
    float targetDelay = 0.0f;

    // For tests: every LFO sine from its own call inside the sample loop, the
    // reference that the sines computed a block at a time must equal bit for bit.
    bool lfoSinesPerSample = false;

    // For tests: every read of the steady path taken in its sample loop, the reference
    // for the reads taken ahead of it.
    bool readsInLoop = false;

private:
    static constexpr float modulationMs = 2.5f;        // LFO swing at full depth
    static constexpr float stereoDepthSpread = 0.04f;  // the right LFO swings this much wider
    static constexpr double haasSeconds = 0.008;       // right wet offset in stereo mode

    // Both read as juce::dsp::DelayLine does: the main lines with the Lagrange formula,
    // the Haas line linearly at its fixed delay.
    using Line = inlinedsp::DelayLine;

    void clearJumpState();
    void setDelayFields (float samples);
    void updateFeedbackHighPass (float frequency, double fs);
    float fixedCorner (float hz) const;

    // The stages of one block, in the order process() runs them.
    struct BlockRamps;
    struct LfoRates;
    struct Frame;
    struct SampleState;
    struct BlockSines;

    void followChannelLayout (int numChannels);
    void followStereoMode (bool stereoMode);
    BlockRamps advanceRamps (int numSamples, double fs, bool modMode, bool stereoMode);
    void finishFadeOut (const BlockRamps& ramps);
    // stillMix: the mix gains when the mix ramp stands still over the block (else null).
    Frame frameAt (const BlockRamps& ramps, int index, int numSamples, float fs, float readBound,
                   const rackdsp::EqualPowerGains* stillMix = nullptr) const;
    void processSamples (const BlockRamps& ramps, float* const* channels, int numChannels, int numSamples, double fs);
    // The LFO and drift sines of a block of the general path, from the phases as the sample
    // loop will advance them.
    BlockSines computeBlockSines (const BlockRamps& ramps, const Frame& blockFrame, bool framePerBlock,
                                  int numChannels, int numSamples, float fs, float driftStepLeft,
                                  float driftStepRight);
    void applyLevel (const rackdsp::RampEnds& level, float* const* channels, int numChannels, int numSamples);
    void restoreDryWhileHolding (float* const* channels, int numChannels, int numSamples);

    // The stages of one sample inside processSamples().
    void followDelayTarget (const Frame& frame);
    void startPendingJump (const Frame& frame, double fs, int gateCloseSteps);
    void placeReadTaps (const Frame& frame, SampleState& state);
    void updateDucks (const Frame& frame, SampleState& state, juce::int32 glideDuckLength, float glideDuckGain,
                      float jumpDuckGain);
    void advanceDrift (const Frame& frame, SampleState& state, float stepLeft, float stepRight);
    template <int channel>
    void processChannelSample (const Frame& frame, const SampleState& state, float drySample, float cleanInput,
                               float& output);
    void finishJumpSample (const SampleState& state);

    // A block without jumps, ducks or ramps in motion: each channel runs through the whole
    // block on its own, with the same arithmetic per sample as the general path.
    bool isSteady (const Frame& frame) const;
    void processSteady (const Frame& frame, float* const* channels, int numChannels, int numSamples,
                        float readBound, float driftStepLeft, float driftStepRight, float wetCorner);
    template <int channel>
    void processChannelSteady (const Frame& frame, float centre, float readBound, float driftStep, float wetDuck,
                               float feedbackFactor, const float* left, float* samples, int numSamples);

    juce::uint32 maximumBlockSize = 0;
    Line lineLeft, lineRight;
    PreciseBiquad feedbackHighPass[2];   // 60 Hz in the loop: float would recirculate its rounding noise
    Line haasLine;
    Line::Point haasPoint;
    inlinedsp::TptLowPass outputLowPass[2];
    float lowPassCutoff[2] = { 0.0f, 0.0f };
    juce::AudioBuffer<float> dryBuffer;
    std::vector<double> readDelays; // per block: where the steady path reads, in samples
    std::vector<float> lfoSines;    // per block: five runs of LFO and drift sines
    std::vector<float> readTaps;    // per block: the steady path's reads, taken ahead where they can be
    std::vector<float> feedbackScratch; // per block: the steady path's clean inputs and loop writes
    float lfoPhase[2] = { 0.0f, 0.0f };
    float realignPhase = 0.0f;      // right LFO phase before a stereo-mode re-alignment
    bool realignPending = false;    // re-align the right LFO when the mode crossfade starts
    bool realigning = false;        // the old tap of that crossfade reads with realignPhase
    float driftPhase[2] = { 0.0f, 1.16238928f };

    juce::SmoothedValue<float> enableRamp;
    juce::SmoothedValue<float> wetFadeInRamp;
    juce::SmoothedValue<float> glideDuckRamp;
    juce::SmoothedValue<float> syncDuckRamp;
    juce::SmoothedValue<float> timeDuckRamp;
    juce::SmoothedValue<float> feedbackGateRamp;
    juce::SmoothedValue<float> stereoRamp;
    juce::SmoothedValue<float> rateRamp;
    juce::SmoothedValue<float> glideRamp;

    bool prevStereo = false;
    juce::int32 prevNumChannels = 0;
    bool on = false;
    juce::int32 holdSamples = 0;
    bool fadingOut = false;
    bool waitFirstWet = false;
    float currentDelay = 0.0f;
    float currentDelayClamped = 0.0f;
    float crossfadeFrom = 0.0f;
    float crossfadeTo = 0.0f;
    juce::int32 crossfadeLength = 1;
    juce::int32 crossfadeRemaining = 0;
    juce::int32 cooldownRemaining = 0;
    juce::int32 cooldownLength = 1;
    bool pendingTime = false;
    float pendingDelay = 0.0f;
    JumpReason pendingReason = JumpReason::timeChange;
    JumpReason activeReason = JumpReason::timeChange;
    juce::int32 glideDuckHold = 0;
    juce::int32 gateOpenSteps = 1;
    bool zeroCrossArmed[2] = { false, false };
    juce::int32 zeroCrossTimeout[2] = { 0, 0 };
    float prevWet[2] = { 0.0f, 0.0f };
    double sampleRate = 44100.0;

    juce::SmoothedValue<float> haasRamp;
    juce::SmoothedValue<float> wetEnableRamp;
    juce::SmoothedValue<float> feedbackHpfRamp;
    double hpfSampleRate = 0.0;
    float hpfFrequency = -1.0f;
    float limiterThreshold = 0.99884868f;
    float limiterRelease = 0.0f;
    float limiterGain[2] = { 1.0f, 1.0f };

    JUCE_LEAK_DETECTOR (RackDelay)
};
