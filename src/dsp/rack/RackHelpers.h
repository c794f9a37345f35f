#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

// Small building blocks shared by the rack units (delay, chorus, reverb stage).
namespace rackdsp
{

// Ramp values at the first and last sample of a block; the samples in between are
// interpolated linearly, so a ramp costs two reads per block instead of one per sample.
struct RampEnds
{
    float first = 0.0f;
    float last = 0.0f;

    // Value at sample i of an n-sample block.
    float at (int i, int n) const noexcept
    {
        if (n <= 1)
            return first;

        return first + (last - first) * (float) i / (float) (n - 1);
    }
};

inline RampEnds rampEnds (juce::SmoothedValue<float>& ramp, int numSamples) noexcept
{
    RampEnds ends;

    if (numSamples <= 0)
    {
        ends.first = ends.last = ramp.getCurrentValue();
        return ends;
    }

    ends.first = ramp.getNextValue();
    ends.last = ends.first;

    if (numSamples >= 2)
    {
        if (numSamples > 2)
            ramp.skip (numSamples - 2);

        ends.last = ramp.getNextValue();
    }

    return ends;
}

struct EqualPowerGains
{
    float dry = 1.0f;
    float wet = 0.0f;
};

inline EqualPowerGains equalPowerGains (float x) noexcept
{
    const auto theta = juce::jlimit (0.0f, 1.0f, x) * juce::MathConstants<float>::halfPi;
    return { std::cos (theta), std::sin (theta) };
}

template <typename T>
inline bool isFiniteValue (T x) noexcept
{
    return std::isfinite (x);
}

template <typename T>
inline T finiteOr (T x, T fallback) noexcept
{
    return isFiniteValue (x) ? x : fallback;
}

// Rational tanh approximation followed by a gentle compression, so that repeats
// above unity saturate smoothly instead of growing.
inline float softClip (float x) noexcept
{
    if (! isFiniteValue (x))
        return 0.0f;

    const auto x2 = x * x;
    const auto y = x * (x2 + 27.0f) / (9.0f * x2 + 27.0f);
    return y / (1.0f + 0.35f * std::abs (y));
}

inline float lerp (float a, float b, float t) noexcept
{
    return a + (b - a) * t;
}

// v within lo..hi; NaN gives hi.
inline float clampf (float v, float lo, float hi) noexcept { return v < lo ? lo : (hi < v ? hi : v); }

// Beats per delay-division index ("1/1" ... "1/32"); triplets are kept at six decimals.
inline double tempoDivisionBeats (int index) noexcept
{
    static constexpr double beats[14] = { 4.0, 3.0, 2.0, 1.333333, 1.5, 1.0, 0.666667,
                                          0.75, 0.5, 0.333333, 0.375, 0.25, 0.166667, 0.125 };
    return beats[juce::jlimit (0, 13, index)];
}

inline float tailSeconds (float x) noexcept
{
    return 1.2f + 4.8f * std::pow (juce::jlimit (0.0f, 1.0f, x), 1.4f);
}

inline float tailLevelCurve (float x) noexcept
{
    return 0.88f * std::pow (juce::jlimit (0.0f, 1.0f, x), 1.1f);
}

inline float tailSendCurve (float x) noexcept
{
    return std::pow (juce::jlimit (0.0f, 1.0f, x), 0.95f);
}

inline float shortDecayWeight (float x) noexcept
{
    if (x < 0.1f)
        return std::pow (std::max (x, 0.0f) / 0.1f, 2.6f);

    return 1.0f;
}

inline float reverbDecayTaper (float x) noexcept
{
    auto d = juce::jlimit (0.0f, 1.0f, x);

    if (d <= 0.1f)
        d = 0.1f * std::pow (std::max (d / 0.1f, 0.0f), 3.2f);

    return d;
}

// Sets a ramp to a value at once: current and target, not ramping.
inline void snapRamp (juce::SmoothedValue<float>& ramp, float value) noexcept
{
    ramp.setCurrentAndTargetValue (value);
}

// Flush-to-zero and denormals-are-zero for a scope; the previous mode comes back on exit.
using ScopedFlushDenormals = juce::ScopedNoDenormals;

} // namespace rackdsp
