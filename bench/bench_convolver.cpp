// The cabinet convolution engine alone: a real transform pair, and the convolver per
// call for response lengths (to those of long cabinets at 96 kHz), partition sizes (0: the
// chosen one, with the tail stage where it pays) and call lengths. Counters: ns per sample.
#include <benchmark/benchmark.h>
#include "dsp/cabinet/PartitionedConvolver.h"
#include "dsp/core/RealFft.h"

#include <juce_core/juce_core.h>
#include <cmath>
#include <vector>

namespace
{
    void BM_RealFftPair (benchmark::State& state)
    {
        const int size = (int) state.range (0);
        RealFft fft;
        fft.prepare (size);
        std::vector<float> x ((size_t) size), y ((size_t) size), re ((size_t) size / 2), im ((size_t) size / 2);
        juce::Random random (1);
        for (auto& v : x)
            v = random.nextFloat() - 0.5f;

        for (auto _ : state)
        {
            fft.forward (x.data(), re.data(), im.data());
            fft.inverse (re.data(), im.data(), y.data());
            benchmark::DoNotOptimize (y.data());
        }
    }

    // Arguments: response length, partition size, call length.
    void BM_Convolver (benchmark::State& state)
    {
        const int length = (int) state.range (0), partition = (int) state.range (1), call = (int) state.range (2);
        std::vector<float> h ((size_t) length);
        juce::Random random (2);
        for (int i = 0; i < length; ++i)
            h[(size_t) i] = (random.nextFloat() - 0.5f) * std::exp (-4.0f * (float) i / (float) length);

        PartitionedConvolver convolver;
        convolver.load (h.data(), length, partition == 0 ? PartitionedConvolver::choosePartitionSize (length, call) : partition, 1);
        std::vector<float> x ((size_t) call);

        for (auto _ : state)
        {
            for (auto& v : x)
                v = 0.001f;
            float* channels[] = { x.data() };
            convolver.process (channels, 1, call);
            benchmark::DoNotOptimize (x.data());
        }
        state.counters["ns_per_sample"] = benchmark::Counter ((double) state.iterations() * call,
                                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["partition"] = convolver.getPartitionSize();
    }

    // What a reset costs the audio thread (a cabinet brought back from silence forgets its
    // history), for the chosen partitions at 32-sample calls, after a few seconds of input.
    void BM_ConvolverReset (benchmark::State& state)
    {
        const int length = (int) state.range (0), call = 32;
        std::vector<float> h ((size_t) length, 0.0f);
        h[0] = 1.0f;
        PartitionedConvolver convolver;
        convolver.load (h.data(), length, PartitionedConvolver::choosePartitionSize (length, call), 1);

        std::vector<float> x ((size_t) call, 0.001f);
        float* channels[] = { x.data() };
        for (int i = 0; i < 3 * 48000 / call; ++i)
            convolver.process (channels, 1, call);

        for (auto _ : state)
        {
            convolver.reset();
            benchmark::ClobberMemory();
        }
    }
}

BENCHMARK (BM_RealFftPair)->RangeMultiplier (2)->Range (32, 4096);
BENCHMARK (BM_ConvolverReset)->Arg (12000)->Arg (24000)->Arg (48000);
BENCHMARK (BM_Convolver)->ArgsProduct ({ { 2000, 5000, 12000, 24000, 48000 }, { 0, 32, 64, 128, 256, 512, 1024 }, { 32, 64, 128, 256 } });
