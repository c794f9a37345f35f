// Cost of the processor's four cabinet slots (two chains x two cabinets) with 128-sample
// host blocks, for a host that prepared 128 and one that prepared 2048, at 48 and 96 kHz.
// One iteration is one block through all four slots, 2.667 ms of audio at 48 kHz: 26.7 us
// per iteration is 1 % of a core there.
#include <benchmark/benchmark.h>
#include "dsp/cabinet/CabIrSlot.h"
#include "processor/EmbeddedResources.h"

#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
    constexpr int hostBlock = 128;

    // The longest response a factory cabinet may carry: 22050 frames at 48 kHz.
    ampcore::UserIRBank::List longResponse()
    {
        ampcore::UserIRBank::IR ir;
        ir.buffer.setSize (1, 22050);
        juce::Random random (1);
        for (int i = 0; i < 22050; ++i)
            ir.buffer.setSample (0, i, (random.nextFloat() * 2.0f - 1.0f) * std::exp (-4.0f * (float) i / 22050.0f));
        ir.sampleRate = 48000.0;
        ir.name = "long";
        ampcore::UserIRBank::List list;
        list.push_back (std::move (ir));
        return list;
    }

    void runFourSlots (benchmark::State& state, bool longIr)
    {
        const auto preparedBlock = (juce::uint32) state.range (0);
        const auto sampleRate = (double) state.range (1);

        ampcore::UserIRBank bank;
        if (longIr)
            bank.store (longResponse());

        std::array<std::unique_ptr<CabIrSlot>, 4> slots;
        const int factoryIndices[] = { 1, 7, 1, 7 };
        for (size_t i = 0; i < slots.size(); ++i)
        {
            slots[i] = std::make_unique<CabIrSlot> (keltav::factoryCabSource());
            slots[i]->setUserIrBank (&bank);
            slots[i]->prepare ({ sampleRate, preparedBlock, 1 });
            if (longIr)
                slots[i]->selectUserIr (1);
            slots[i]->loadInitial (factoryIndices[i]);
        }

        juce::AudioBuffer<float> buffer (1, hostBlock);
        juce::Random random (2);
        std::vector<float> input ((size_t) hostBlock);
        for (auto& v : input)
            v = 0.1f * (random.nextFloat() * 2.0f - 1.0f);

        const juce::ScopedNoDenormals noDenormals;
        for (auto _ : state)
        {
            for (auto& slot : slots)
            {
                buffer.copyFrom (0, 0, input.data(), hostBlock);
                juce::dsp::AudioBlock<float> block (buffer);
                slot->process (juce::dsp::ProcessContextReplacing<float> (block));
            }
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
    }

    void BM_FourCabSlotsFactory (benchmark::State& state) { runFourSlots (state, false); }
    void BM_FourCabSlotsLongResponse (benchmark::State& state) { runFourSlots (state, true); }
}

BENCHMARK (BM_FourCabSlotsFactory)->ArgsProduct ({ { 128, 2048 }, { 48000, 96000 } })->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_FourCabSlotsLongResponse)->ArgsProduct ({ { 128, 2048 }, { 48000, 96000 } })->Unit (benchmark::kMicrosecond);
