#pragma once

// What the rack delay's three source files share: RackDelay.cpp (setting up, the block and
// its ramps), RackDelaySamples.cpp (the sample loop, with its jumps, ducks and drift) and
// RackDelaySteady.cpp (a block where nothing moves, in runs of samples). For them only.

#include "dsp/rack/RackDelay.h"
#include "dsp/rack/RackHelpers.h"

namespace rackdelay
{
inline constexpr float twoPi = juce::MathConstants<float>::twoPi;
inline constexpr float halfPi = juce::MathConstants<float>::halfPi;
inline constexpr float secondDriftStart = 1.16238928f;
inline constexpr float wetCutoff = 7000.0f;
inline constexpr float narrowWetCutoff = 4000.0f;
inline constexpr float feedbackHighPassHz = 60.0f;
inline constexpr float wetResonance = 0.707f;

inline juce::int32 samplesFor (double seconds, double fs)
{
    return (juce::int32) std::max ((long long) 1, std::llround (seconds * fs));
}
} // namespace rackdelay

// The ramps' values at both ends of the block.
struct RackDelay::BlockRamps
{
    rackdsp::RampEnds enable, mix, feedback, level, depth, time, haas, wetEnable, stereo, wetFadeIn, rate, highPass, glide;
};

// The LFO rates of one sample: the frame's, and the block of sines ahead of the sample loop.
struct RackDelay::LfoRates
{
    float step[2];           // phase increment per sample, per channel
    float rightPhaseOffset;  // how far the right LFO leads in stereo

    // Stereo spreads the two LFOs a little in rate and leads the right one.
    static LfoRates of (float stereoNow, float depthNow, float rateNow, float fsf) noexcept
    {
        LfoRates rates;
        const auto width = juce::jlimit (0.0f, 1.0f, stereoNow);
        const auto lfoStep = rackdelay::twoPi * rateNow / fsf;
        rates.step[0] = lfoStep * (1.0f - 0.01f * width);
        rates.step[1] = lfoStep * (1.0f + 0.01f * width);
        rates.rightPhaseOffset = stereoNow * (1.0f + depthNow) * rackdelay::halfPi;
        return rates;
    }

    static LfoRates at (const BlockRamps& ramps, int i, int n, float fsf) noexcept
    {
        return of (ramps.stereo.at (i, n), ramps.depth.at (i, n), ramps.rate.at (i, n), fsf);
    }
};

// Everything a sample takes from the ramps. A ramp that stands still over the block gives
// every sample the same value, so with all of them still one frame serves the whole block.
struct RackDelay::Frame
{
    float glideAmount;       // 0 at rest, 1 for a fast knob turn
    float feedbackScale;     // feedback left over while gliding
    float stereoNow;
    float lfoStep[2];        // LFO phase increment per sample, per channel
    float modDepth[2];       // LFO swing in samples, per channel
    float driftDepth;        // swing of the slow drift in samples
    float rightPhaseOffset;  // how far the right LFO leads in stereo
    float lowestDelay, highestDelay;
    float rampDelay;         // delay the time ramp asks for, in samples
    float loopGain, driveLimited;
    float haasNow, haasDry, enableNow, wetFadeInNow, feedbackPrefix;
    rackdsp::EqualPowerGains mixGains;
};

// What one sample of the jump and duck machinery hands to both channels.
struct RackDelay::SampleState
{
    bool crossfading;
    float newTapGain, oldTapGain, crossfadeProgress, centre;
    bool timeDucking, narrow;
    float wetDuck, feedbackFactor, gate;
    float driftOffset[2];
    float cutoff;
    float readBound;
    const float* driftSine[2];  // this sample's drift sines, or null: one sine call in the loop
    const float* lfoSine[2];    // this sample's LFO sines, or null: one sine call in the loop
    const float* offsetSine;    // the right LFO's led sine, with lfoSine[1]
};

// Runs of sines for a block of the general path; null where the loop takes each sine itself.
struct RackDelay::BlockSines
{
    const float* drift[2] = { nullptr, nullptr };
    const float* lfo[2] = { nullptr, nullptr };
    const float* offset = nullptr;
};
