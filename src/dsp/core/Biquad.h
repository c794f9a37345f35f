#pragma once

#include <juce_dsp/juce_dsp.h>
#include <algorithm>
#include <array>
#include <cstddef>

// A second-order section that computes exactly what juce::dsp::IIR::Filter computes with
// second-order coefficients: transposed direct form II, the same operations in the same
// order, coefficients divided by a0 in float in the same way. A chain of them can therefore
// run in one pass per sample (which lets the processor overlap the sections' feedback loops)
// without changing a single bit of the output. Plain values: nothing allocates, ever.
template <typename Value>
struct SecondOrderSection
{
    Value b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    Value s1 = 0, s2 = 0;

    // Values as (b0, b1, b2, a0, a1, a2); a zero a0 leaves every coefficient zero, as the
    // JUCE coefficients object does.
    void setCoefficients (const std::array<float, 6>& v) noexcept
    {
        const auto a0Inv = v[3] != 0.0f ? 1.0f / v[3] : 0.0f;
        b0 = v[0] * a0Inv;
        b1 = v[1] * a0Inv;
        b2 = v[2] * a0Inv;
        a1 = v[4] * a0Inv;
        a2 = v[5] * a0Inv;
    }

    // Values designed in double (see BelowNyquistCoefficients::Precise), divided in double.
    void setCoefficients (const std::array<double, 6>& v) noexcept
    {
        const auto a0Inv = v[3] != 0.0 ? 1.0 / v[3] : 0.0;
        b0 = (Value) (v[0] * a0Inv);
        b1 = (Value) (v[1] * a0Inv);
        b2 = (Value) (v[2] * a0Inv);
        a1 = (Value) (v[4] * a0Inv);
        a2 = (Value) (v[5] * a0Inv);
    }

    void reset() noexcept { s1 = s2 = 0; }

    Value processSample (Value x) noexcept
    {
        const auto y = (x * b0) + s1;
        s1 = (x * b1) - (y * a1) + s2;
        s2 = (x * b2) - (y * a2);
        return y;
    }

    // The JUCE filter's block processing ends with this (sample-by-sample processing does
    // not): a state within 1e-8 of zero becomes zero. Call it once after each block that
    // stands for one block call of the filter.
    void snapToZero() noexcept
    {
        juce::dsp::util::snapToZero (s1);
        juce::dsp::util::snapToZero (s2);
    }
};

struct Biquad : SecondOrderSection<float>
{
    // One block call of the JUCE filter.
    void process (float* data, size_t numSamples) noexcept
    {
        auto f = *this;   // a local copy: the states stay in registers although data may alias them
        for (size_t i = 0; i < numSamples; ++i)
            data[i] = f.processSample (data[i]);
        f.snapToZero();
        s1 = f.s1;
        s2 = f.s2;
    }
};

// A section whose corner sits at a small fraction of the rate (below about a hundredth) has
// poles so close to the unit circle that float states turn rounding into noise 60 to 100 dB
// below the signal, and any change upstream, however small, then draws a different run of
// that noise. This one keeps its states and arithmetic in double; given the float section's
// own values, the filter is the same one, only computed closely. Below about a ten-thousandth
// of the rate (a few tens of hertz at 384 kHz, or oversampled) a float design itself puts a
// pole on or outside the unit circle: such sections take a design in double.
struct PreciseBiquad : SecondOrderSection<double>
{
};

// Sections one after another over a block, in place: each sample goes through all of them
// in double and is rounded to float once. With snapStates, states are snapped at the end as
// block calls of the float sections would.
template <size_t count>
inline void runPreciseCascade (std::array<PreciseBiquad, count>& sections, float* data, size_t numSamples,
                               bool snapStates = true) noexcept
{
    auto local = sections;   // the states stay in registers although data may alias them
    for (size_t i = 0; i < numSamples; ++i)
    {
        auto x = (double) data[i];
        for (auto& section : local)
            x = section.processSample (x);
        data[i] = (float) x;
    }

    for (size_t k = 0; k < count; ++k)
    {
        if (snapStates)
            local[k].snapToZero();
        sections[k].s1 = local[k].s1;
        sections[k].s2 = local[k].s2;
    }
}

// The designs of juce::dsp::IIR::ArrayCoefficients, with the corner kept below Nyquist. JUCE's
// designs hold only there: above it the sine of the design angle turns negative and the poles
// leave the unit circle. Hosts run as low as 8 kHz, where fixed corners of several kilohertz lie
// beyond it. The bound is a safety net, not a voicing: 0.49 of the rate, above every corner a
// unit bounds on purpose (0.45 of the rate in the equaliser, delay, chorus and UNMUD, 0.49 for
// the voicing low-pass), so every corner that was valid keeps its exact value.
struct BelowNyquistCoefficients
{
    using Values = std::array<float, 6>;
    using Designs = juce::dsp::IIR::ArrayCoefficients<float>;

    static float corner (float hz, double fs) noexcept { return std::min (hz, (float) (0.49 * fs)); }

    static Values makeLowPass (double fs, float hz, float q) { return Designs::makeLowPass (fs, corner (hz, fs), q); }
    static Values makeHighPass (double fs, float hz, float q) { return Designs::makeHighPass (fs, corner (hz, fs), q); }

    static Values makePeakFilter (double fs, float hz, float q, float gain)
    {
        return Designs::makePeakFilter (fs, corner (hz, fs), q, gain);
    }

    static Values makeLowShelf (double fs, float hz, float q, float gain)
    {
        return Designs::makeLowShelf (fs, corner (hz, fs), q, gain);
    }

    static Values makeHighShelf (double fs, float hz, float q, float gain)
    {
        return Designs::makeHighShelf (fs, corner (hz, fs), q, gain);
    }

    // The same designs computed in double, for PreciseBiquad sections with low corners.
    struct Precise
    {
        using Values = std::array<double, 6>;
        using Designs = juce::dsp::IIR::ArrayCoefficients<double>;

        static double corner (double hz, double fs) noexcept { return std::min (hz, 0.49 * fs); }

        static Values makeHighPass (double fs, double hz, double q) { return Designs::makeHighPass (fs, corner (hz, fs), q); }

        static Values makePeakFilter (double fs, double hz, double q, double gain)
        {
            return Designs::makePeakFilter (fs, corner (hz, fs), q, gain);
        }
    };
};
