#pragma once

// Instrument-like signals and a synchronous driver for the tuner tests.
#include "dsp/tuner/TunerEngine.h"
#include "TestSignals.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace tunertest
{
    inline double midiToHz (double note, double reference = 440.0)
    {
        return reference * std::pow (2.0, (note - 69.0) / 12.0);
    }

    inline double centsBetween (double f, double reference)
    {
        return 1200.0 * std::log2 (f / reference);
    }

    using keltav::test::sine;

    // Samples in `seconds` at `rate`, rounded down.
    inline size_t lengthOf (double seconds, double rate) { return (size_t) (seconds * rate); }

    // Band-limited sawtooth (every harmonic below 0.45 x rate and 20 kHz, amplitude 1/h).
    inline std::vector<float> sawtooth (double hz, double rate, double seconds, double peak)
    {
        std::vector<float> out (lengthOf (seconds, rate), 0.0f);
        const int harmonics = std::max (1, (int) (std::min (0.45 * rate, 20000.0) / hz));
        std::vector<double> acc (out.size(), 0.0);

        for (int h = 1; h <= harmonics; ++h)
        {
            const double w = 2.0 * juce::MathConstants<double>::pi * hz * h / rate;
            const double c = 2.0 * std::cos (w);
            double s1 = 0.0, s2 = -std::sin (w);   // sin recursion from n = -1

            for (size_t i = 0; i < out.size(); ++i)
            {
                const double s0 = c * s1 - s2;
                s2 = s1;
                s1 = s0;
                acc[i] += s0 / h;
            }
        }

        for (size_t i = 0; i < out.size(); ++i)
            out[i] = (float) (acc[i] * peak * 0.55);

        return out;
    }

    // A plucked string: a noise burst circulating through a delay line with a damping
    // averager and an all-pass fractional delay, so the pitch is exact and the tone decays.
    inline std::vector<float> pluckedString (double hz, double rate, double seconds, double peak, unsigned seed = 1)
    {
        const double period = rate / hz - 0.5;          // the averager delays by half a sample
        int length = (int) std::floor (period - 0.1);
        double fraction = period - length;               // 0.1 .. 1.1 keeps the all-pass well behaved
        const double c = (1.0 - fraction) / (1.0 + fraction);

        std::vector<double> line ((size_t) length);
        juce::Random random ((juce::int64) seed);

        for (auto& v : line)
            v = random.nextDouble() * 2.0 - 1.0;

        std::vector<float> out (lengthOf (seconds, rate));
        size_t pos = 0;
        double previous = 0.0, apIn = 0.0, apOut = 0.0, maxAbs = 1.0e-9;
        std::vector<double> raw (out.size());

        for (size_t i = 0; i < out.size(); ++i)
        {
            const double current = line[pos];
            const double averaged = 0.4985 * (current + previous);
            previous = current;
            const double y = c * averaged + apIn - c * apOut;
            apIn = averaged;
            apOut = y;
            line[pos] = y;
            pos = (pos + 1) % line.size();
            raw[i] = current;
            maxAbs = std::max (maxAbs, std::abs (current));
        }

        for (size_t i = 0; i < out.size(); ++i)
            out[i] = (float) (raw[i] / maxAbs * peak);

        return out;
    }

    // The plain Karplus-Strong string: a line of `period` samples of noise, each sample
    // replaced by the scaled sum of itself and the next as it passes (a period of
    // period - 0.5 samples), normalised to the peak.
    inline std::vector<float> karplusStrong (int period, double rate, double seconds, double peak, unsigned seed,
                                             float loop = 0.498f)
    {
        std::vector<float> line ((size_t) period);
        juce::Random random ((juce::int64) seed);

        for (auto& v : line)
            v = random.nextFloat() * 2.0f - 1.0f;

        std::vector<float> out (lengthOf (seconds, rate));
        float maxAbs = 1.0e-9f;

        for (size_t i = 0, j = 0; i < out.size(); ++i, j = (j + 1) % line.size())
        {
            out[i] = line[j];
            maxAbs = std::max (maxAbs, std::abs (out[i]));
            line[j] = loop * (line[j] + line[(j + 1) % line.size()]);
        }

        for (auto& v : out)
            v = (float) (v / maxAbs * peak);

        return out;
    }

    // Feeds a signal through a real queue into an engine, one hop at a time, and collects
    // every reading that the engine publishes.
    struct Rig
    {
        explicit Rig (double rate, bool fast = false)
            : fifo ((int) std::lround (0.45 * rate)), engine (fifo, snapshot)
        {
            engine.prepare (rate);
            engine.setFastMode (fast);
        }

        std::vector<TunerReading> feed (const std::vector<float>& signal)
        {
            std::vector<TunerReading> readings;
            const int chunk = engine.getHopSize() * engine.getDecimationFactor();

            for (size_t pos = 0; pos < signal.size(); pos += (size_t) chunk)
            {
                const int n = (int) std::min ((size_t) chunk, signal.size() - pos);
                fifo.push (signal.data() + pos, n);
                const auto before = snapshot.getPublishCount();
                const int frames = engine.processQueuedInput();

                if (frames > 0 && snapshot.getPublishCount() > before)
                    readings.push_back (snapshot.read());
            }

            return readings;
        }

        TunerInputFifo fifo;
        TunerSnapshot snapshot;
        TunerEngine engine;
    };
}
