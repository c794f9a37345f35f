// The editor's own message-thread cost per second: 62 timer ticks, each followed by the
// repaint it asked for on the software renderer, idle and with the meters moving, on each
// page and with the tuner open (stepped with each tick; "moving" also plays it a note). Needs an X display (xvfb-run); without one the repaints
// are left out and the label says so.
#include <benchmark/benchmark.h>
#include "editor/PluginEditor.h"
#include "pages/TunerComponent.h"
#include "processor/PluginProcessor.h"

#include <cmath>
#include <cstdlib>

namespace keltav::uitest
{
    void makeWindowManagerAtoms();   // tests/UiTestSupportX11.cpp
}

struct KelTavAmpAudioProcessorEditorProbe
{
    static void tick (KelTavAmpAudioProcessorEditor& e) { e.timerCallback(); }
};

struct TunerComponentProbe
{
    // The benchmark steps the view itself, once per editor tick.
    static void stopTimer (TunerComponent& t) { t.stopTimer(); }
};

namespace
{
    struct EditorRig
    {
        juce::ScopedJuceInitialiser_GUI gui;
        KelTavAmpAudioProcessor processor;
        std::unique_ptr<KelTavAmpAudioProcessorEditor> editor;
        TunerComponent* tuner = nullptr;
        int ticks = 0;

        EditorRig()
        {
            processor.setRateAndBufferSizeDetails (48000.0, 512);
            processor.prepareToPlay (48000.0, 512);
            editor = std::make_unique<KelTavAmpAudioProcessorEditor> (processor);
            editor->stopTimer();   // ticks are driven by the benchmark
            if (std::getenv ("DISPLAY") != nullptr)
            {
                keltav::uitest::makeWindowManagerAtoms();
                editor->setTopLeftPosition (40, 40);
                editor->addToDesktop (0);
                editor->setVisible (true);
            }
            settle();
        }
        ~EditorRig()
        {
            if (editor->isOnDesktop())
                editor->removeFromDesktop();
            editor.reset();
            processor.releaseResources();
        }

        void settle()
        {
            for (int i = 0; i < 20; ++i)
                oneTick (0.0f);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        }

        void openTuner()
        {
            editor->toggleTuner();
            for (auto* child : editor->getChildren())
                if (auto* t = dynamic_cast<TunerComponent*> (child))
                    tuner = t;
            if (tuner != nullptr)
                TunerComponentProbe::stopTimer (*tuner);
        }

        void closeTuner()
        {
            tuner = nullptr;
            editor->toggleTuner();
        }

        // With `playing`, the tuner hears a string that wavers around A2 by up to 12 cents
        // (no audio runs, so this thread is the readings' only writer).
        void oneTick (float level, bool playing = false)
        {
            processor.inputMeter.store (level, std::memory_order_relaxed);
            processor.outputMeter.store (0.8f * level, std::memory_order_relaxed);
            if (tuner != nullptr)
            {
                const double now = tuner->clock();
                if (playing)
                {
                    TunerReading r;
                    r.hasSignal = true;
                    r.midiNote = 45;
                    r.cents = 12.0f * (float) std::sin (0.05 * ticks);
                    r.frequencyHz = 110.0f * std::exp2 (r.cents / 1200.0f);
                    r.confidence = 0.9f;
                    r.level = 0.5f;
                    r.timeSeconds = now;
                    processor.tunerSnapshot.publish (r);
                }
                tuner->advance (now);
            }
            ++ticks;
            KelTavAmpAudioProcessorEditorProbe::tick (*editor);
            if (auto* peer = editor->getPeer())
            {
                // The X window paints through shared memory and holds the next paint until
                // the server reports the last one done: serve that report first.
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
                peer->performAnyPendingRepaintsNow();
            }
        }
    };

    // page 0..3, or 4: the amps page with the tuner open. range(1): meters moving.
    void editorSecond (benchmark::State& state)
    {
        EditorRig rig;
        const int page = (int) state.range (0);
        const bool moving = state.range (1) != 0;
        rig.editor->selectTab (page == 4 ? 1 : page);
        if (page == 4)
            rig.openTuner();
        rig.settle();

        int n = 0;
        for (auto _ : state)
            for (int i = 0; i < 62; ++i, ++n)
                rig.oneTick (moving ? 0.5f + 0.45f * (float) std::sin (0.37 * n) : 0.0f, moving);

        static const char* names[] = { "pedals", "amps", "cabs", "sfx", "amps+tuner" };
        const juce::String label = juce::String (names[page]) + (moving ? ", meters moving" : ", idle")
                                   + (rig.editor->getPeer() == nullptr ? " (no display: no repaints)" : "");
        state.SetLabel (label.toStdString());
        if (page == 4)
            rig.closeTuner();
    }
}

namespace
{
    // The amps page with the tuner open on a steady 110 Hz tone: the readings waver by the
    // few tenths of a cent a real steady tone shows, and the meters stand still.
    void editorTunerOnASteadyTone (benchmark::State& state)
    {
        EditorRig rig;
        rig.editor->selectTab (1);
        rig.openTuner();
        rig.settle();

        int n = 0;
        for (auto _ : state)
            for (int i = 0; i < 62; ++i, ++n)
            {
                TunerReading r;
                r.hasSignal = true;
                r.midiNote = 45;
                r.cents = 0.4f * (float) std::sin (1.3 * n);
                r.frequencyHz = 110.0f * std::exp2 (r.cents / 1200.0f);
                r.confidence = 0.95f;
                r.level = 0.5f;
                r.timeSeconds = rig.tuner != nullptr ? rig.tuner->clock() : 0.0;
                rig.processor.tunerSnapshot.publish (r);
                rig.oneTick (0.3f);
            }

        state.SetLabel (rig.editor->getPeer() == nullptr ? "no display: no repaints" : "");
        rig.closeTuner();
    }
}

BENCHMARK (editorTunerOnASteadyTone)->Unit (benchmark::kMillisecond)->Iterations (5);

// One iteration is one second of editor upkeep: read the CPU column (10 ms = 1 % of the
// message thread); wall time includes the waits for the X server.
BENCHMARK (editorSecond)->ArgsProduct ({ { 0, 1, 2, 3, 4 }, { 0, 1 } })->Unit (benchmark::kMillisecond)->Iterations (5);
