#pragma once

// Signals and measures shared by every test, one meaning per name: a range is always
// (from, count), amplitudes are linear, levels are in dB.

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace keltav::test
{
//==============================================================================
// Signals.

// Sample `index` of a sine that starts at phase zero, computed in double precision.
inline float sineSample (double frequency, double amplitude, double index, double fs)
{
    return (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * frequency * index / fs));
}

// `numSamples` of a sine that starts at phase zero.
inline std::vector<float> sine (double frequency, double amplitude, size_t numSamples, double fs)
{
    std::vector<float> s (numSamples);
    for (size_t i = 0; i < numSamples; ++i)
        s[i] = sineSample (frequency, amplitude, (double) i, fs);
    return s;
}

// Writes a sine into one channel of b over [offset, offset + count) (to the end when count is
// negative), continuing a sine whose sample 0 was `startIndex` samples earlier.
inline void fillSine (juce::AudioBuffer<float>& b, int channel, double frequency, double fs, float amplitude,
                      int startIndex = 0, int offset = 0, int count = -1)
{
    if (count < 0)
        count = b.getNumSamples() - offset;
    for (int i = 0; i < count; ++i)
        b.setSample (channel, offset + i, sineSample (frequency, amplitude, startIndex + i, fs));
}

// White noise in [-amplitude, amplitude) from a linear congruential generator: the same seed
// gives the same signal on every machine and library version.
inline std::vector<float> noise (size_t numSamples, float amplitude, uint32_t seed = 12345u)
{
    std::vector<float> x (numSamples);
    for (auto& v : x)
    {
        seed = seed * 1664525u + 1013904223u;
        v = amplitude * ((float) (seed >> 8) / 8388608.0f - 1.0f);
    }
    return x;
}

//==============================================================================
// Measures.

// RMS of x[from, from + count), the range clamped to the signal; 0 when it is empty.
inline double rms (const std::vector<float>& x, std::ptrdiff_t from, std::ptrdiff_t count)
{
    const auto begin = std::max<std::ptrdiff_t> (from, 0);
    const auto end = std::min<std::ptrdiff_t> (from + count, (std::ptrdiff_t) x.size());
    double sum = 0.0;
    for (auto i = begin; i < end; ++i)
        sum += (double) x[(size_t) i] * x[(size_t) i];
    return end > begin ? std::sqrt (sum / (double) (end - begin)) : 0.0;
}

// RMS of the first n samples.
inline double rms (const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) x[i] * x[i];
    return n > 0 ? std::sqrt (sum / n) : 0.0;
}

// Largest magnitude of the first n samples.
inline float peak (const float* x, size_t n)
{
    float m = 0.0f;
    for (size_t i = 0; i < n; ++i)
        m = std::max (m, std::abs (x[i]));
    return m;
}

// Largest magnitude in x[from, from + count), the range clamped to the signal.
inline float peak (const std::vector<float>& x, std::ptrdiff_t from, std::ptrdiff_t count)
{
    const auto begin = std::clamp<std::ptrdiff_t> (from, 0, (std::ptrdiff_t) x.size());
    const auto end = std::clamp<std::ptrdiff_t> (from + count, begin, (std::ptrdiff_t) x.size());
    return peak (x.data() + begin, (size_t) (end - begin));
}

// Decibels of an amplitude ratio; ratios at or below 1e-30 read as -600 dB.
inline double toDb (double ratio) { return 20.0 * std::log10 (std::max (ratio, 1e-30)); }

// Decibels of a power (mean square) ratio; ratios at or below 1e-60 read as -600 dB.
inline double powerToDb (double ratio) { return 10.0 * std::log10 (std::max (ratio, 1e-60)); }

// RMS error of actual[0, n) against expected[0, n), relative to the RMS of expected, in dB.
inline double relativeErrorDb (const float* actual, const double* expected, size_t n)
{
    double err = 0.0, level = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double d = actual[i] - expected[i];
        err += d * d;
        level += expected[i] * expected[i];
    }
    return toDb (std::sqrt (err / std::max (level, 1e-30)));
}

inline bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (ch, i)))
                return false;
    return true;
}
} // namespace keltav::test
