// Cost of the amplifier shapers' oversampling per host-rate sample: the way up, the way
// down and both, at each factor, for one signal and for two side by side; and the shapers
// at the raised rate.
#include <benchmark/benchmark.h>
#include "dsp/FastShapers.h"
#include "dsp/HalfBandOversampler.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <vector>

namespace
{
    constexpr size_t block = 128;

    std::vector<float> signal (size_t n)
    {
        std::vector<float> x (n);
        for (size_t i = 0; i < n; ++i)
            x[i] = 0.5f * (float) std::sin (0.0371 * (double) i) + 0.1f * (float) std::sin (0.731 * (double) i);
        return x;
    }

    template <int factor>
    void oversampler (benchmark::State& state)
    {
        juce::ScopedNoDenormals noDenormals;
        const bool two = state.range (0) == 2;
        halfband::Oversampler<factor> o;
        auto a = signal (block), b = signal (block);
        std::vector<float> fastA (factor * block), fastB (factor * block);

        for (auto _ : state)
        {
            o.up (a.data(), two ? b.data() : nullptr, fastA.data(), two ? fastB.data() : nullptr, block);
            o.down (fastA.data(), two ? fastB.data() : nullptr, a.data(), two ? b.data() : nullptr, block);
            benchmark::DoNotOptimize (a.data());
        }
        state.counters["ns_per_sample"] = benchmark::Counter ((double) (state.iterations() * block),
                                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["ns_per_sample"] = state.counters["ns_per_sample"] * 1.0e9;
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
        state.counters["ns_per_value"] = benchmark::Counter ((double) (state.iterations() * y.size()),
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["ns_per_value"] = state.counters["ns_per_value"] * 1.0e9;
    }
}

BENCHMARK_TEMPLATE (oversampler, 2)->Arg (1)->Arg (2);
BENCHMARK_TEMPLATE (oversampler, 4)->Arg (1)->Arg (2);
BENCHMARK_TEMPLATE (oversampler, 8)->Arg (1)->Arg (2);
BENCHMARK (shaper)->Arg (0)->Arg (1);
