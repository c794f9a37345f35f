// The message thread's work after a knob turn: the check whether the state still matches
// its preset, and the cabinet poll it shares an update with. Against a preset recorded in
// this session (the clean tree is known, values are compared) and against one restored
// from a saved state while it differed (only the written texts can tell).
#include <benchmark/benchmark.h>
#include "processor/PluginProcessor.h"

namespace
{
    void presetCheck (benchmark::State& state)
    {
        static auto* juceInit = new juce::ScopedJuceInitialiser_GUI();
        juce::ignoreUnused (juceInit);

        KelTavAmpAudioProcessor p;
        auto* bass = p.parameters.getParameter ("ampCh1Bass");
        p.setCurrentPreset ("User/Bench");

        if (state.range (0) == 1)
        {
            bass->setValueNotifyingHost (0.8f);
            juce::MemoryBlock saved;
            p.getStateInformation (saved);
            p.setStateInformation (saved.getData(), (int) saved.getSize());
        }
        p.handleUpdateNowIfNeeded();

        int n = 0;
        for (auto _ : state)
        {
            bass->setValueNotifyingHost ((++n % 2) == 0 ? 0.3f : 0.6f);
            p.handleUpdateNowIfNeeded();
        }
        state.SetLabel (state.range (0) == 0 ? "clean tree known" : "snapshot text only");
    }
}

BENCHMARK (presetCheck)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
