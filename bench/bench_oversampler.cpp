// Cost of the amplifier shapers' oversampling per host-rate sample: an up and a down at each
// factor, for one signal and for two; the host-rate twin of a round trip, the span-rate twin
// and the band delay; and the shapers at the raised rate.
#include <benchmark/benchmark.h>
#include "dsp/core/FastShapers.h"
#include "dsp/amp/HalfBandOversampler.h"
#include "dsp/amp/HalfBandTwins.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <type_traits>
#include <vector>

namespace
{
    constexpr size_t block = 128;

    // The time per sample in nanoseconds: the rate of `count` billionths, inverted. (A counter
    // scaled after it is made loses its flags and shows the bare count.)
    benchmark::Counter nanosecondsEach (double count)
    {
        return benchmark::Counter (count * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    std::vector<float> signal (size_t n)
    {
        std::vector<float> x (n);
        for (size_t i = 0; i < n; ++i)
            x[i] = 0.5f * (float) std::sin (0.0371 * (double) i) + 0.1f * (float) std::sin (0.731 * (double) i);
        return x;
    }

    void oversampler (benchmark::State& state)
    {
        juce::ScopedNoDenormals noDenormals;
        const auto factor = (size_t) state.range (0);
        const bool two = state.range (1) == 2;
        halfband::Oversampler o;
        o.setFactor ((int) factor);
        auto a = signal (block), b = signal (block);
        std::vector<float> fastA (factor * block), fastB (factor * block);

        for (auto _ : state)
        {
            o.up (0, a.data(), fastA.data(), block);
            o.down (0, fastA.data(), a.data(), block);
            if (two)
            {
                o.up (1, b.data(), fastB.data(), block);
                o.down (1, fastB.data(), b.data(), block);
            }
            benchmark::DoNotOptimize (a.data());
        }
        state.counters["ns_per_sample"] = nanosecondsEach ((double) (state.iterations() * block));
    }

    void twin (benchmark::State& state)
    {
        juce::ScopedNoDenormals noDenormals;
        halfband::RoundTripTwin t;
        t.setFactor ((int) state.range (0));
        auto a = signal (block);
        for (auto _ : state)
        {
            t.process (a.data(), block);
            benchmark::DoNotOptimize (a.data());
        }
        state.counters["ns_per_sample"] = nanosecondsEach ((double) (state.iterations() * block));
    }

    // The paths that line up with a span: the twin at the span's rate (its samples per host
    // sample counted) and the band delay of a path heard alone.
    template <typename Path>
    void aligned (benchmark::State& state)
    {
        juce::ScopedNoDenormals noDenormals;
        Path path;
        const auto factor = (size_t) state.range (0);
        path.setFactor ((int) factor);
        const auto scale = std::is_same_v<Path, halfband::SpanRateTwin> ? factor : 1;
        auto a = signal (scale * block);
        for (auto _ : state)
        {
            path.process (a.data(), a.size());
            benchmark::DoNotOptimize (a.data());
        }
        state.counters["ns_per_sample"] = nanosecondsEach ((double) (state.iterations() * block));
    }

    void shaper (benchmark::State& state)
    {
        auto x = signal (8 * block);
        for (auto& v : x)
            v *= 4.0f;
        auto y = x;
        for (auto _ : state)
        {
            y = x;
            if (state.range (0) == 0)
                shapers::tanhInPlace (y.data(), y.size());
            else
                shapers::powerLawClipInPlace (y.data(), y.size());
            benchmark::DoNotOptimize (y.data());
        }
        state.counters["ns_per_value"] = nanosecondsEach ((double) (state.iterations() * y.size()));
    }
}

BENCHMARK (oversampler)->Args ({ 2, 1 })->Args ({ 4, 1 })->Args ({ 8, 1 })->Args ({ 8, 2 });
BENCHMARK (twin)->Arg (2)->Arg (4)->Arg (8);
BENCHMARK_TEMPLATE (aligned, halfband::SpanRateTwin)->Arg (4)->Arg (8);
BENCHMARK_TEMPLATE (aligned, halfband::BandDelay)->Arg (4)->Arg (8);
BENCHMARK (shaper)->Arg (0)->Arg (1);
