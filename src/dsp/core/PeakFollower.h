#pragma once

#include <juce_dsp/juce_dsp.h>
#include <cmath>

// One channel of juce::dsp::BallisticsFilter<float> in peak mode, with its exact arithmetic
// (constants, comparison and update), but inline, so that a per-sample loop keeps it in
// registers instead of calling into the library for every sample.
class PeakFollower
{
public:
    PeakFollower() noexcept
    {
        setAttackTime (attackMs);
        setReleaseTime (releaseMs);
    }

    void prepare (double sampleRate) noexcept
    {
        expFactor = -2.0 * juce::MathConstants<double>::pi * 1000.0 / sampleRate;
        setAttackTime (attackMs);
        setReleaseTime (releaseMs);
        reset();
    }

    void reset() noexcept { state = 0.0f; }

    void setAttackTime (float ms) noexcept
    {
        attackMs = ms;
        attack = constantFor (ms);
    }

    void setReleaseTime (float ms) noexcept
    {
        releaseMs = ms;
        release = constantFor (ms);
    }

    float processSample (float x) noexcept
    {
        const auto input = std::abs (x);
        const auto cte = input > state ? attack : release;
        state = input + cte * (state - input);
        return state;
    }

private:
    float constantFor (float ms) const noexcept
    {
        return ms < 1.0e-3f ? 0.0f : static_cast<float> (std::exp (expFactor / ms));
    }

    double expFactor = -0.142;   // the JUCE filter's value before prepare
    float attackMs = 1.0f, releaseMs = 100.0f;
    float attack = 0.0f, release = 0.0f;
    float state = 0.0f;
};
