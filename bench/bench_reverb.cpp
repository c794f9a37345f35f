// Cost of the rack reverb per audio second: one engine's kernels, and the whole stage
// (two engines, pre-delay taps, wet filters and mix) with still and moving settings.
#include <benchmark/benchmark.h>
#include "dsp/rack/RackReverbStage.h"

#include <vector>

namespace
{
    constexpr int blockSize = 256;

    std::vector<float> makeNoise (size_t n)
    {
        std::vector<float> x (n);
        uint32_t seed = 1u;
        for (auto& v : x)
        {
            seed = seed * 1664525u + 1013904223u;
            v = 0.3f * ((float) (seed >> 8) / 8388608.0f - 1.0f);
        }
        return x;
    }

    void engineSecond (benchmark::State& state, bool stereo)
    {
        const double rate = (double) state.range (0);
        RackReverb engine;
        engine.prepare (rate);
        engine.setParameters (RackReverbParams());
        const auto source = makeNoise ((size_t) rate);
        auto left = source, right = source;

        for (auto _ : state)
        {
            for (size_t start = 0; start + blockSize <= left.size(); start += blockSize)
            {
                if (stereo)
                    engine.processStereo (left.data() + start, right.data() + start, blockSize);
                else
                    engine.processMono (left.data() + start, blockSize);
            }
            benchmark::ClobberMemory();
        }
    }

    void stageSecond (benchmark::State& state, bool moving)
    {
        const double rate = (double) state.range (0);
        RackReverbStage stage;
        stage.prepare ({ rate, (juce::uint32) blockSize, 2 });
        stage.reset();
        stage.setTail (0.5f);
        stage.setParameters (22.0f, 0.5f, 100.0f, 8000.0f);
        stage.setMix (0.3f);
        stage.setEnabled (true, false, false, rate);
        const auto source = makeNoise ((size_t) rate);
        auto left = source, right = source;
        int flips = 0;

        for (auto _ : state)
        {
            for (size_t start = 0; start + blockSize <= left.size(); start += blockSize)
            {
                // Moving corners and pre-delay every 100 ms: sub-block filtering and tap crossfades.
                if (moving && start % (size_t) (rate / 10) < blockSize)
                {
                    const bool up = (++flips & 1) != 0;
                    stage.setParameters (up ? 120.0f : 22.0f, 0.5f, up ? 400.0f : 100.0f, up ? 3000.0f : 8000.0f);
                }
                float* channels[] = { left.data() + start, right.data() + start };
                juce::dsp::AudioBlock<float> block (channels, 2, blockSize);
                stage.process (juce::dsp::ProcessContextReplacing<float> (block), rate);
            }
            benchmark::ClobberMemory();
        }
    }
}

// Each iteration is one audio second: 10 ms per iteration is 1 % of a core.
BENCHMARK_CAPTURE (engineSecond, stereo, true)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (engineSecond, mono, false)->Arg (48000)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (stageSecond, still, false)->Arg (48000)->Arg (96000)->Arg (192000)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (stageSecond, moving, true)->Arg (48000)->Unit (benchmark::kMillisecond);

namespace
{
    // A full reset clears both engines' lines at once (why switch-off clears them in slices).
    void stageReset (benchmark::State& state)
    {
        const double rate = (double) state.range (0);
        RackReverbStage stage;
        stage.prepare ({ rate, (juce::uint32) blockSize, 2 });
        std::vector<float> evict (64 * 1024 * 1024);
        for (auto _ : state)
        {
            // Out of the caches, as after a long stretch of other processing.
            state.PauseTiming();
            for (size_t i = 0; i < evict.size(); i += 16)
                evict[i] += 1.0f;
            state.ResumeTiming();
            stage.reset();
        }
    }
}
BENCHMARK (stageReset)->Arg (48000)->Arg (192000)->Unit (benchmark::kMicrosecond);
