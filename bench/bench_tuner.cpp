// Cost of the tuner's analysis thread per second of input.
#include <benchmark/benchmark.h>
#include "dsp/tuner/TunerEngine.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <pthread.h>
#include <thread>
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

namespace
{
    // The tuner open on a steady 110 Hz sine: the analysis thread runs for real while this
    // thread hands it 512-sample blocks at the audio's pace, as a 48 kHz device would. The
    // figure is the analysis thread's CPU time (user and system, wake-ups included) in ms per
    // second; the wall time is fixed, so the benchmark's own time says nothing.
    void tunerOpenOnASteadyTone (benchmark::State& state)
    {
        const double rate = 48000.0;
        const bool fastMode = state.range (0) != 0;
        const int block = 512;
        const double seconds = 10.0;

        TunerInputFifo fifo ((int) std::lround (0.45 * rate));
        TunerSnapshot snapshot;
        TunerEngine engine (fifo, snapshot);
        engine.prepare (rate);
        engine.setFastMode (fastMode);

        std::vector<float> tone ((size_t) rate);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = (float) (0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * (double) i / rate));

        const auto threadCpuSeconds = [&engine]
        {
            clockid_t clock;
            timespec t {};
            if (pthread_getcpuclockid ((pthread_t) engine.getThreadId(), &clock) != 0 || clock_gettime (clock, &t) != 0)
                return 0.0;
            return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
        };

        double msPerSecond = 0.0;

        for (auto _ : state)
        {
            engine.startThread();
            while (engine.getThreadId() == nullptr)
                std::this_thread::yield();

            const auto period = std::chrono::duration<double> (block / rate);
            const auto start = std::chrono::steady_clock::now();
            const double cpuBefore = threadCpuSeconds();
            size_t pos = 0;

            for (int n = 0; n < (int) (seconds * rate / block); ++n)
            {
                std::this_thread::sleep_until (start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (period * (n + 1)));
                int left = block;
                while (left > 0)
                {
                    const int count = std::min (left, (int) (tone.size() - pos));
                    fifo.push (tone.data() + pos, count);
                    pos = (pos + (size_t) count) % tone.size();
                    left -= count;
                }
            }

            msPerSecond = 1000.0 * (threadCpuSeconds() - cpuBefore) / seconds;
            engine.stopThread (-1);
        }

        const auto reading = snapshot.read();
        state.counters["analysisThreadMsPerSecond"] = msPerSecond;
        state.counters["shownCents"] = reading.hasSignal ? reading.cents : 99.0f;
    }
}

BENCHMARK (tunerOpenOnASteadyTone)->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kMillisecond);

BENCHMARK_CAPTURE (tunerSecond, normal, false, true)->Arg (44100)->Arg (48000)->Arg (96000)->Arg (192000)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (tunerSecond, fast, true, true)->Arg (44100)->Arg (48000)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (tunerSecond, normalPlainLoop, false, false)->Arg (44100)->Arg (48000)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (tunerSecond, fastPlainLoop, true, false)->Arg (48000)->Unit (benchmark::kMillisecond);
