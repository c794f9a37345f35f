#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/core/Biquad.h"

// Single-channel versions of juce::dsp building blocks for per-sample loops (Biquad.h has
// the IIR filter's). Each
// computes exactly what its JUCE counterpart computes (same operations in the same order,
// same positions and wrap-around), so swapping one in leaves the output bit for bit as it
// was; what goes is the per-call bookkeeping (vector lookups, a modulo per step, calls
// that cannot be inlined).
namespace inlinedsp
{

// juce::dsp::DelayLine for one channel: push writes and steps back, a read with a delay
// interpolates linearly or with the third-order Lagrange formula, advanceRead steps back.
class DelayLine
{
public:
    // Where a read lands: whole samples and fraction, as DelayLine::setDelay computes them.
    struct Point
    {
        int whole = 0;
        float frac = 0.0f;
    };

    // Allocates; clears the line.
    void setMaximumDelayInSamples (int maxDelayInSamples)
    {
        totalSize = std::max (4, maxDelayInSamples + 1);
        buffer.assign ((size_t) totalSize, 0.0f);
        writePos = readPos = 0;
        readLimit = totalSize;
    }

    int getMaximumDelayInSamples() const noexcept { return totalSize - 1; }

    // Costs the same however long the line: what was pushed before is not cleared but read
    // as zero until it has been written again (a reset at a preset change would otherwise
    // clear megabytes in one block). Writing starts at the top, so until it has come round
    // to slot 0 the slots not yet written are those from 0 to writePos. Meanwhile every read
    // takes the branch that wraps its indices (readLimit 0), which also knows them; once the
    // line has been written round, a read costs what it always did.
    void reset() noexcept
    {
        writePos = readPos = totalSize - 1;
        readLimit = 0;
    }

    void push (float sample) noexcept
    {
        buffer[(size_t) writePos] = sample;

        if (writePos == 0)
        {
            writePos = totalSize;
            readLimit = totalSize;   // written round
        }

        --writePos;
    }

    void advanceRead() noexcept { readPos = stepBack (readPos); }

    Point linearPoint (float delayInSamples) const noexcept
    {
        // Never below zero once limited, so truncating is flooring.
        const auto delay = juce::jlimit (0.0f, (float) getMaximumDelayInSamples(), delayInSamples);
        const auto whole = static_cast<int> (delay);
        return { whole, delay - (float) whole };
    }

    Point lagrangePoint (float delayInSamples) const noexcept
    {
        auto p = linearPoint (delayInSamples);

        if (p.whole >= 1)
        {
            p.frac++;
            p.whole--;
        }

        return p;
    }

    // The same split of a delay formed in double, with the fraction rounded once.
    Point linearPoint (double delayInSamples) const noexcept
    {
        const auto delay = juce::jlimit (0.0, (double) getMaximumDelayInSamples(), delayInSamples);
        const auto whole = static_cast<int> (delay);
        return { whole, static_cast<float> (delay - (double) whole) };
    }

    // The same split of a delay summed in double: a long delay's float has too coarse a
    // fraction (steps of 1/128 sample at 72000 samples). The fraction is rounded once, in [1, 2).
    Point lagrangePoint (double delayInSamples) const noexcept
    {
        const auto delay = juce::jlimit (0.0, (double) getMaximumDelayInSamples(), delayInSamples);
        const auto whole = std::max (static_cast<int> (delay) - 1, 0);
        return { whole, static_cast<float> (delay - (double) whole) };
    }

    float readLinear (Point p) const noexcept
    {
        auto index1 = readPos + p.whole;
        auto index2 = index1 + 1;

        if (index2 >= readLimit && ! inWritten (index1, index2))
        {
            index1 = wrap (index1);
            index2 = wrap (index2);

            if (readLimit == 0)
                return linear (p.frac, slot (index1), slot (index2));
        }

        return linear (p.frac, buffer[(size_t) index1], buffer[(size_t) index2]);
    }

    float readLagrange (Point p) const noexcept
    {
        auto index1 = readPos + p.whole;
        auto index2 = index1 + 1;
        auto index3 = index2 + 1;
        auto index4 = index3 + 1;

        if (index4 >= readLimit && ! inWritten (index1, index4))
        {
            index1 = wrap (index1);
            index2 = wrap (index2);
            index3 = wrap (index3);
            index4 = wrap (index4);

            if (readLimit == 0)
                return lagrange (p.frac, slot (index1), slot (index2), slot (index3), slot (index4));
        }

        return lagrange (p.frac, buffer[(size_t) index1], buffer[(size_t) index2], buffer[(size_t) index3],
                         buffer[(size_t) index4]);
    }

private:
    static float linear (float frac, float value1, float value2) noexcept
    {
        return value1 + frac * (value2 - value1);
    }

    static float lagrange (float delayFrac, float value1, float value2, float value3, float value4) noexcept
    {
        const auto d1 = delayFrac - 1.f;
        const auto d2 = delayFrac - 2.f;
        const auto d3 = delayFrac - 3.f;

        const auto c1 = -d1 * d2 * d3 / 6.f;
        const auto c2 = d2 * d3 * 0.5f;
        const auto c3 = -d1 * d3 * 0.5f;
        const auto c4 = d1 * d2 / 6.f;

        return value1 * c1 + delayFrac * (value2 * c2 + value3 * c3 + value4 * c4);
    }

    int stepBack (int pos) const noexcept { return (pos == 0 ? totalSize : pos) - 1; }

    // What a cleared line would hold at index before it has been written round: zero in the
    // slots not yet written. What they still hold is not even loaded: it has long left the
    // cache.
    float slot (int index) const noexcept { return index > writePos ? buffer[(size_t) index] : 0.0f; }

    // Before the line has been written round: whether first..last need no wrap and lie in
    // the slots written since the reset, where the wrapping branch would read the same.
    bool inWritten (int first, int last) const noexcept
    {
        return readLimit == 0 && first > writePos && last < totalSize;
    }

    // index % totalSize for the indices a read forms (below three times the size).
    int wrap (int index) const noexcept
    {
        if (index >= totalSize)
            index -= totalSize;

        if (index >= totalSize)
            index -= totalSize;

        return index;
    }

    std::vector<float> buffer = std::vector<float> (4, 0.0f);
    int totalSize = 4;
    int writePos = 0, readPos = 0;
    int readLimit = 4;   // a read reaching this index takes the wrapping branch
};

// The low-pass output of juce::dsp::StateVariableTPTFilter.
struct TptLowPass
{
    float g = 0.0f, h = 0.0f, R2 = 0.0f;
    float s1 = 0.0f, s2 = 0.0f;

    void setCutoff (double sampleRate, float cutoffFrequency, float resonance) noexcept
    {
        g  = static_cast<float> (std::tan (juce::MathConstants<double>::pi * cutoffFrequency / sampleRate));
        R2 = static_cast<float> (1.0 / resonance);
        h  = static_cast<float> (1.0 / (1.0 + R2 * g + g * g));
    }

    void reset() noexcept { s1 = s2 = 0.0f; }

    float processSample (float inputValue) noexcept
    {
        const auto yHP = h * (inputValue - s1 * (g + R2) - s2);

        const auto yBP = yHP * g + s1;
        s1 = yHP * g + yBP;

        const auto yLP = yBP * g + s2;
        s2 = yBP * g + yLP;

        return yLP;
    }
};

} // namespace inlinedsp
