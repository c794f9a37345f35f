#pragma once

// Small helpers shared by the AmpChain source files; not part of the chain's interface.

#include <juce_dsp/juce_dsp.h>
#include <array>

#include "dsp/core/Biquad.h"
#include "dsp/core/BiquadCascade.h"
#include "dsp/core/WideLanes.h"

namespace ampchaindetail
{
using Coeffs = BelowNyquistCoefficients;
using Block = juce::dsp::AudioBlock<float>;

// Second-order pass-through: keeps every filter at order 2, so later in-place
// assignments never change the order (which would make the next process call allocate).
constexpr std::array<float, 6> passThrough { 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f };

inline float dbToGain (float db) noexcept
{
    return juce::Decibels::decibelsToGain (db);
}

inline Block scratchBlock (juce::AudioBuffer<float>& buffer, size_t numSamples) noexcept
{
    return Block (buffer).getSubBlock (0, numSamples);
}

inline void copyInto (juce::AudioBuffer<float>& buffer, const Block& block) noexcept
{
    juce::FloatVectorOperations::copy (buffer.getWritePointer (0), block.getChannelPointer (0),
                                       (int) block.getNumSamples());
}

inline void setFilterCoefficients (Biquad& section, const std::array<float, 6>& values) noexcept
{
    section.setCoefficients (values);
}

// One block call of a JUCE filter, as the section reproduces it.
inline void run (Biquad& section, Block& block) noexcept
{
    section.process (block.getChannelPointer (0), block.getNumSamples());
}

// Consecutive block calls of JUCE filters, run side by side in lanes (BiquadCascade.h).
template <typename... Sections>
inline void runCascade (float* data, size_t numSamples, Sections&... sections) noexcept
{
    Biquad* const targets[] = { &sections... };
    runBiquadCascade (data, numSamples, targets, sizeof... (Sections));
}

// The same for sections running sample by sample: their states are not snapped.
template <typename... Sections>
inline void runCascadeUnsnapped (float* data, size_t numSamples, Sections&... sections) noexcept
{
    Biquad* const targets[] = { &sections... };
    runBiquadCascade (data, numSamples, targets, sizeof... (Sections), false);
}

// Hands back the states of a local copy that ran one block, snapped as the block call would.
inline void keepSnapped (Biquad& section, Biquad local) noexcept
{
    local.snapToZero();
    section.s1 = local.s1;
    section.s2 = local.s2;
}

// The value a smoother gives each sample, handed to body (index, value). A smoother at rest
// gives its target every time, so the loop then runs with a constant and can vectorise.
template <typename Body>
inline void forEachSmoothed (juce::SmoothedValue<float>& smoother, size_t numSamples, Body&& body) noexcept
{
    if (smoother.isSmoothing())
    {
        for (size_t i = 0; i < numSamples; ++i)
            body (i, smoother.getNextValue());
    }
    else
    {
        const auto value = smoother.getTargetValue();
        for (size_t i = 0; i < numSamples; ++i)
            body (i, value);
    }
}

// What juce::dsp::Gain does to one channel (sample times its next gain), with the constant
// gain of a gain at rest taken once.
inline void applyGain (juce::dsp::Gain<float>& gain, float* data, size_t numSamples) noexcept
{
    if (gain.isSmoothing())
    {
        for (size_t i = 0; i < numSamples; ++i)
            data[i] = gain.processSample (data[i]);
    }
    else
    {
        const auto g = gain.getGainLinear();
        for (size_t i = 0; i < numSamples; ++i)
            data[i] = data[i] * g;
    }
}

inline void run (juce::dsp::Gain<float>& gain, Block& block) noexcept
{
    applyGain (gain, block.getChannelPointer (0), block.getNumSamples());
}

template <typename FilterType>
inline void run (FilterType& processor, Block& block) noexcept
{
    processor.process (juce::dsp::ProcessContextReplacing<float> (block));
}

inline void setupSmoother (juce::SmoothedValue<float>& smoother, double fs, double seconds, float value) noexcept
{
    smoother.reset (fs, seconds);
    smoother.setCurrentAndTargetValue (value);
}

// A loop over m values whose body keeps no state from one value to the next, compiled for
// eight lanes where the processor has them: the same operations for each value (no fused
// multiply-add), so the same bits.
template <typename Body>
KELTAV_WIDE_LANES void eachWide (size_t m, Body& body) noexcept
{
    for (size_t j = 0; j < m; ++j)
        body (j);
}

template <typename Body>
inline void eachValue (size_t m, Body&& body) noexcept
{
    if (hasWideLanes)
    {
        eachWide (m, body);
        return;
    }
    for (size_t j = 0; j < m; ++j)
        body (j);
}

// The value a smoother yields for a whole block: its next value, then the rest skipped.
inline float blockValue (juce::SmoothedValue<float>& smoother, size_t numSamples) noexcept
{
    const auto value = smoother.getNextValue();
    if (numSamples > 1)
        smoother.skip ((int) numSamples - 1);
    return value;
}
} // namespace ampchaindetail
