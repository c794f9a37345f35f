#pragma once

// Signal helpers for the rack tests: running a rack over a long stereo signal in
// blocks, and measuring echo positions, steps and LFO sweeps in the result.

#include "dsp/core/EngineParams.h"
#include "dsp/rack/RackEffects.h"
#include "BitExact.h"
#include "TestSignals.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace racktest
{

struct Stereo
{
    explicit Stereo (int length = 0) : left ((size_t) length, 0.0f), right ((size_t) length, 0.0f) {}

    int size() const { return (int) left.size(); }
    void impulse (int at, float amplitude = 1.0f) { left[(size_t) at] += amplitude; right[(size_t) at] += amplitude; }

    std::vector<float> left, right;
};

inline int samples (double ms, double fs) { return (int) std::lround (ms * fs / 1000.0); }

// The first sample at which either channel differs bit for bit; -1 when none does.
inline int firstDifferingSample (const Stereo& a, const Stereo& b)
{
    for (int i = 0; i < std::min (a.size(), b.size()); ++i)
        if (! sameBits (a.left[(size_t) i], b.left[(size_t) i]) || ! sameBits (a.right[(size_t) i], b.right[(size_t) i]))
            return i;

    return a.size() == b.size() ? -1 : std::min (a.size(), b.size());
}

// Adds a sine to both channels over [start, end).
inline void addSine (Stereo& s, int start, int end, double hz, float amplitude, double sampleRate)
{
    for (int i = start; i < end; ++i)
    {
        const auto v = keltav::test::sineSample (hz, amplitude, i, sampleRate);
        s.left[(size_t) i] += v;
        s.right[(size_t) i] += v;
    }
}

// Parameters with every rack unit off and plain, measurable delay settings.
inline EngineParams quietParams()
{
    EngineParams p;
    p.delayRackOn = p.reverbRackOn = p.chorusRackOn = false;
    p.delayRackModDepth = 0.0f;
    p.delayRackFeedback = 0.0f;
    p.delayRackMix = 1.0f;
    p.delayRackStereoMode = false;
    p.delayRackModMode = false;
    return p;
}

// Runs a rack over a signal in blocks, the way the processor drives a ringing rack: the
// hook may change the snapshot before each block, the rack is updated every block and
// processed while anything is on or still active. hostStarted lasts one block.
struct RackRunner
{
    explicit RackRunner (double sampleRate = 48000.0, int blockSize = 256)
        : spec { sampleRate, (juce::uint32) blockSize, 2 }
    {
        rack.prepare (spec);
        rack.reset();
    }

    void run (Stereo& signal, int blockSize,
              const std::function<void (int start, EngineParams&)>& hook = {})
    {
        for (int start = 0; start < signal.size(); start += blockSize)
        {
            const auto n = std::min (blockSize, signal.size() - start);

            if (hook)
                hook (start, params);

            rack.updateParameters (params, spec);
            params.hostStarted = false;

            if (params.delayRackOn || params.reverbRackOn || params.chorusRackOn || rack.isActive())
            {
                float* channels[2] = { signal.left.data() + start, signal.right.data() + start };
                juce::dsp::AudioBlock<float> block (channels, 2, (size_t) n);
                rack.process (juce::dsp::ProcessContextReplacing<float> (block), spec, params);
            }
        }
    }

    juce::dsp::ProcessSpec spec;
    EngineParams params = quietParams();
    RackEffects rack;
};

inline int peakIndex (const std::vector<float>& x, int from, int to)
{
    from = std::max (from, 0);
    to = std::min (to, (int) x.size());
    int best = from;

    for (int i = from; i < to; ++i)
        if (std::abs (x[(size_t) i]) > std::abs (x[(size_t) best]))
            best = i;

    return best;
}

inline float peakValue (const std::vector<float>& x, int from, int to)
{
    return std::abs (x[(size_t) peakIndex (x, from, to)]);
}

// Signed first moment of a window: the arrival time of a band-limited pulse.
inline double centroid (const std::vector<float>& x, int from, int to)
{
    double sum = 0.0, moment = 0.0;

    for (int i = std::max (from, 0); i < std::min (to, (int) x.size()); ++i)
    {
        sum += x[(size_t) i];
        moment += (double) i * x[(size_t) i];
    }

    return sum != 0.0 ? moment / sum : -1.0;
}

using keltav::test::rms;

// Amplitude of one frequency in a window (quadrature correlation); other content that
// completes whole cycles in the window, or lies far from it, drops out.
inline double toneLevel (const std::vector<float>& x, int from, int length, double hz, double fs)
{
    double c = 0.0, q = 0.0;

    for (int i = from; i < from + length; ++i)
    {
        const double w = juce::MathConstants<double>::twoPi * hz * i / fs;
        c += x[(size_t) i] * std::cos (w);
        q += x[(size_t) i] * std::sin (w);
    }

    return 2.0 * std::hypot (c, q) / length;
}

inline float maxStep (const std::vector<float>& x, int from, int to)
{
    float largest = 0.0f;

    for (int i = std::max (from, 1); i < std::min (to, (int) x.size()); ++i)
        largest = std::max (largest, std::abs (x[(size_t) i] - x[(size_t) i - 1]));

    return largest;
}

// First index at or after from where a and b differ.
inline int firstDifference (const std::vector<float>& a, const std::vector<float>& b, int from, float tolerance = 0.0f)
{
    for (int i = from; i < (int) std::min (a.size(), b.size()); ++i)
        if (std::abs (a[(size_t) i] - b[(size_t) i]) > tolerance)
            return i;

    return -1;
}

struct SineFit
{
    double frequency = 0.0, amplitude = 0.0, residual = 1e300;
};

// Least-squares fit of c + a sin + b cos over a frequency grid, refined around the best
// point; works with irregular sample times.
inline SineFit fitSine (const std::vector<double>& t, const std::vector<double>& v, double fMin, double fMax)
{
    auto solve = [&] (double f)
    {
        // Normal equations of the 3-parameter model.
        double m[3][4] = {};

        for (size_t k = 0; k < t.size(); ++k)
        {
            const double w = juce::MathConstants<double>::twoPi * f * t[k];
            const double basis[3] = { 1.0, std::sin (w), std::cos (w) };

            for (int r = 0; r < 3; ++r)
            {
                for (int c = 0; c < 3; ++c)
                    m[r][c] += basis[r] * basis[c];

                m[r][3] += basis[r] * v[k];
            }
        }

        for (int p = 0; p < 3; ++p)
            for (int r = p + 1; r < 3; ++r)
            {
                const double factor = m[r][p] / m[p][p];

                for (int c = p; c < 4; ++c)
                    m[r][c] -= factor * m[p][c];
            }

        double x[3];

        for (int r = 2; r >= 0; --r)
        {
            double s = m[r][3];

            for (int c = r + 1; c < 3; ++c)
                s -= m[r][c] * x[c];

            x[r] = s / m[r][r];
        }

        SineFit fit;
        fit.frequency = f;
        fit.amplitude = std::hypot (x[1], x[2]);
        fit.residual = 0.0;

        for (size_t k = 0; k < t.size(); ++k)
        {
            const double w = juce::MathConstants<double>::twoPi * f * t[k];
            const double e = v[k] - (x[0] + x[1] * std::sin (w) + x[2] * std::cos (w));
            fit.residual += e * e;
        }

        return fit;
    };

    SineFit best;
    double step = (fMax - fMin) / 400.0;

    for (double f = fMin; f <= fMax; f += step)
    {
        const auto fit = solve (f);

        if (fit.residual < best.residual)
            best = fit;
    }

    for (int round = 0; round < 3; ++round)
    {
        const double centre = best.frequency;

        for (double f = centre - step; f <= centre + step; f += step / 20.0)
        {
            const auto fit = solve (f);

            if (fit.residual < best.residual)
                best = fit;
        }

        step /= 20.0;
    }

    return best;
}

} // namespace racktest
