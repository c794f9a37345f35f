// Cost of the effects rack per audio second, one unit at a time (delay, chorus, reverb) and
// all three, stereo at 48 kHz in blocks of 128: the rack's share of the everything-on row,
// measured apart from the amplifier.
#include <benchmark/benchmark.h>
#include "dsp/rack/RackEffects.h"

#include <vector>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 128;

    enum class Units { delay, chorus, reverb, all };

    std::vector<float> makeNoise (size_t n)
    {
        std::vector<float> x (n);
        uint32_t seed = 7u;
        for (auto& v : x)
        {
            seed = seed * 1664525u + 1013904223u;
            v = 0.3f * ((float) (seed >> 8) / 8388608.0f - 1.0f);
        }
        return x;
    }

    void rackSecond (benchmark::State& state, Units units)
    {
        const juce::dsp::ProcessSpec spec { rate, (juce::uint32) blockSize, 2 };
        RackEffects rack;
        rack.prepare (spec);

        EngineParams params;
        params.delayRackOn = units == Units::delay || units == Units::all;
        params.chorusRackOn = units == Units::chorus || units == Units::all;
        params.reverbRackOn = units == Units::reverb || units == Units::all;
        params.reverbRackMix = 0.3f;

        const auto source = makeNoise ((size_t) rate);
        std::vector<float> left (source.size()), right (source.size());

        // A second to take the switch-on ramps and fades out of the figure.
        for (int pass = 0; pass < 2; ++pass)
        {
            left = source;
            right = source;
            for (size_t start = 0; start + blockSize <= left.size(); start += blockSize)
            {
                float* channels[] = { left.data() + start, right.data() + start };
                juce::dsp::AudioBlock<float> block (channels, 2, blockSize);
                rack.updateParameters (params, spec);
                rack.process (juce::dsp::ProcessContextReplacing<float> (block), spec, params);
            }
        }

        for (auto _ : state)
        {
            state.PauseTiming();
            left = source;
            right = source;
            state.ResumeTiming();
            for (size_t start = 0; start + blockSize <= left.size(); start += blockSize)
            {
                float* channels[] = { left.data() + start, right.data() + start };
                juce::dsp::AudioBlock<float> block (channels, 2, blockSize);
                rack.updateParameters (params, spec);
                rack.process (juce::dsp::ProcessContextReplacing<float> (block), spec, params);
            }
            benchmark::ClobberMemory();
        }
    }
}

// Each iteration is one audio second: 10 ms per iteration is 1 % of a core.
BENCHMARK_CAPTURE (rackSecond, delay, Units::delay)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (rackSecond, chorus, Units::chorus)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (rackSecond, reverb, Units::reverb)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (rackSecond, all, Units::all)->Unit (benchmark::kMillisecond);
