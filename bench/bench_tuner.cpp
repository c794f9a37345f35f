// Cost of the tuner's analysis thread per second of input.
#include <benchmark/benchmark.h>
#include "dsp/TunerEngine.h"

#include <cmath>
#include <vector>

namespace
{
    // A guitar-like test tone: a decaying sawtooth-ish sum of harmonics at 110 Hz.
    std::vector<float> makeTone (double rate, double seconds)
    {
        std::vector<float> tone ((size_t) (rate * seconds));

        for (size_t i = 0; i < tone.size(); ++i)
        {
            const double t = (double) i / rate;
            double v = 0.0;

            for (int h = 1; h <= 12; ++h)
                v += std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * h * t) / h;

            tone[i] = (float) (0.1 * v * std::exp (-0.5 * t));
        }

        return tone;
    }

    // Runs one audio second through a prepared engine (queue to published readings) per
    // iteration, so the reported time is the tuner's cost per audio second (10 ms = 1 % of a core).
    void tunerSecond (benchmark::State& state, bool fastMode, bool transform)
    {
        const double rate = (double) state.range (0);
        TunerInputFifo fifo ((int) std::lround (0.45 * rate));
        TunerSnapshot snapshot;
        TunerEngine engine (fifo, snapshot);
        engine.prepare (rate);
        engine.setFastMode (fastMode);
        engine.setTransformDifference (transform);

        const auto tone = makeTone (rate, 1.0);
        const int chunk = 4096;

        for (auto _ : state)
        {
            for (size_t pos = 0; pos < tone.size(); pos += (size_t) chunk)
            {
                fifo.push (tone.data() + pos, (int) std::min ((size_t) chunk, tone.size() - pos));
                engine.processQueuedInput();
            }

            benchmark::DoNotOptimize (snapshot.read());
        }

        // Audio seconds analysed per second of CPU: the inverse of the share of one core.
        state.counters["realtimeFactor"] = benchmark::Counter ((double) state.iterations(),
                                                               benchmark::Counter::kIsRate);
    }
}

BENCHMARK_CAPTURE (tunerSecond, normal, false, true)->Arg (44100)->Arg (48000)->Arg (96000)->Arg (192000)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (tunerSecond, fast, true, true)->Arg (44100)->Arg (48000)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (tunerSecond, normalPlainLoop, false, false)->Arg (44100)->Arg (48000)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (tunerSecond, fastPlainLoop, true, false)->Arg (48000)->Unit (benchmark::kMillisecond);
