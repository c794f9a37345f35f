// The editor's own message-thread cost per second: 62 timer ticks, each followed by the
// repaint it asked for on the software renderer, idle and with the meters moving, on each
// page and with the tuner open (stepped with each tick; "moving" also plays it a note). Needs an X display (xvfb-run); without one the repaints
// are left out and the label says so.
#include <benchmark/benchmark.h>
#include "editor/PluginEditor.h"
#include "pages/TunerComponent.h"
#include "processor/PluginProcessor.h"
#include "RepaintCounter.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <unistd.h>

using namespace keltav;

namespace keltav::uitest
{
    void makeWindowManagerAtoms();   // tests/UiTestSupportX11.cpp
}

namespace juce
{
    // JUCE's own step of the message loop (juce_linux_Messaging.cpp): with false it sleeps
    // until something arrives, as the program's loop does. runDispatchLoopUntil instead
    // polls, sleeping 1 ms between empty looks, which would cost more than everything measured.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

struct KelTavAmpAudioProcessorEditorProbe
{
    static void tick (KelTavAmpAudioProcessorEditor& e) { e.timerCallback(); }
    // Neither the editor's timer nor its window's vertical blank tick it any more.
    static void tickByHand (KelTavAmpAudioProcessorEditor& e)
    {
        e.stopTimer();
        e.vblankTicks.reset();
    }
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
            if (std::getenv ("DISPLAY") != nullptr)
            {
                keltav::uitest::makeWindowManagerAtoms();
                editor->setTopLeftPosition (40, 40);
                editor->addToDesktop (0);
                editor->setVisible (true);
            }
            KelTavAmpAudioProcessorEditorProbe::tickByHand (*editor);   // ticks are driven by the benchmark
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

//==============================================================================
// The editor left alone as the standalone program shows it: in a window of its own (under
// openbox when it is installed, so that minimising is real), with its own timers, the message
// loop dispatching and a stand-in audio thread processing 512-sample blocks at 48 kHz: silence
// (no input), or a string that swells and fades so the meters move. One iteration is one
// second. Besides the message thread's CPU (the CPU column) it reports per second: JUCE's
// timer thread's CPU (timer_ms) and wake-ups (timer_wakes), the message thread's wake-ups
// (main_wakes), and the area and number of rectangles the editor asked to repaint.
namespace
{
    struct ThreadCounts
    {
        double cpuMs = 0.0;
        double switches = 0.0;
    };

    juce::String readTaskFile (int tid, const char* name)
    {
        return juce::File ("/proc/self/task/" + juce::String (tid) + "/" + name).loadFileAsString();
    }

    ThreadCounts readThread (int tid)
    {
        ThreadCounts c;
        if (tid <= 0)
            return c;
        c.cpuMs = readTaskFile (tid, "schedstat").upToFirstOccurrenceOf (" ", false, false).getDoubleValue() / 1.0e6;
        for (const auto& line : juce::StringArray::fromLines (readTaskFile (tid, "status")))
            if (line.contains ("ctxt_switches"))
                c.switches += line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue();
        return c;
    }

    int findThread (const juce::String& name)
    {
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
            if (readTaskFile (entry.getFile().getFileName().getIntValue(), "comm").trim() == name)
                return entry.getFile().getFileName().getIntValue();
        return 0;
    }

    bool startWindowManager (juce::ChildProcess& wm)
    {
        if (! wm.start ("openbox", 0))
            return false;
        for (int i = 0; i < 200; ++i)
        {
            juce::ChildProcess probe;
            if (probe.start ("xprop -root _NET_SUPPORTING_WM_CHECK") && probe.readAllProcessOutput().contains ("window id"))
                return true;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        }
        return false;
    }

    struct WindowRig
    {
        juce::ScopedJuceInitialiser_GUI gui;
        juce::ChildProcess windowManager;
        bool managed = false;
        KelTavAmpAudioProcessor processor;
        std::unique_ptr<juce::DocumentWindow> window;
        juce::Component host;
        keltav::uitest::RepaintCounter* repaints = nullptr;
        std::unique_ptr<KelTavAmpAudioProcessorEditor> editor;
        std::atomic<bool> audioRuns { true };
        std::atomic<bool> moving { false };
        std::thread audio;

        // Without the editor the window is empty: what JUCE itself costs.
        explicit WindowRig (bool withEditor)
        {
            keltav::uitest::makeWindowManagerAtoms();
            managed = startWindowManager (windowManager);
            processor.setRateAndBufferSizeDetails (48000.0, 512);
            processor.prepareToPlay (48000.0, 512);
            host.setSize (992, 720);
            if (withEditor)
            {
                editor = std::make_unique<KelTavAmpAudioProcessorEditor> (processor);
                host.addAndMakeVisible (*editor);
            }
            else
            {
                processor.stopTimer();
            }
            repaints = &keltav::uitest::RepaintCounter::attach (host);

            window = std::make_unique<juce::DocumentWindow> ("kelTAV bench", juce::Colours::black,
                                                             juce::DocumentWindow::minimiseButton, false);
            window->setUsingNativeTitleBar (true);
            window->setContentNonOwned (&host, true);
            window->setTopLeftPosition (40, 40);
            window->addToDesktop();
            window->setVisible (true);
            audio = std::thread ([this] { playBlocks(); });
            settle (1500);
        }

        ~WindowRig()
        {
            audioRuns = false;
            audio.join();
            window->clearContentComponent();
            window.reset();
            host.removeAllChildren();
            editor.reset();
            processor.releaseResources();
            if (windowManager.isRunning())
                windowManager.kill();
        }

        // Blocks at their real pace; the meters follow what is played.
        void playBlocks()
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            const auto period = std::chrono::microseconds (512 * 1000000 / 48000);
            auto next = std::chrono::steady_clock::now();
            double phase = 0.0, t = 0.0;
            while (audioRuns)
            {
                buffer.clear();
                if (moving)
                    for (int i = 0; i < 512; ++i, t += 1.0 / 48000.0)
                    {
                        const float swell = 0.5f + 0.45f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 0.7 * t);
                        buffer.setSample (0, i, swell * (float) std::sin (phase));
                        phase += 2.0 * juce::MathConstants<double>::pi * 110.0 / 48000.0;
                    }
                processor.processBlock (buffer, midi);
                next += period;
                std::this_thread::sleep_until (next);
            }
        }

        void settle (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

        // The message loop as the program runs it, for about `ms`.
        void run (int ms)
        {
            const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
            while (juce::Time::getMillisecondCounterHiRes() < end)
                juce::dispatchNextMessageOnSystemQueue (false);
        }
    };

    // range(0): 0 shown with the meters still, 1 shown with them moving, 2 hidden by its host
    // (the editor's parent made invisible), 3 the window minimised; 4 and 5 the same window
    // empty, shown and minimised: JUCE's own share.
    void editorAtRest (benchmark::State& state)
    {
        if (std::getenv ("DISPLAY") == nullptr)
        {
            state.SkipWithError ("needs an X display (xvfb-run)");
            return;
        }
        const int mode = (int) state.range (0);
        WindowRig rig (mode < 4);
        if ((mode == 3 || mode == 5) && ! rig.managed)
        {
            state.SkipWithError ("minimising needs openbox");
            return;
        }
        rig.moving = mode == 1;
        if (mode == 2)
            rig.host.setVisible (false);
        if (mode == 3 || mode == 5)
            rig.window->setMinimised (true);
        rig.settle (1500);

        const int mainTid = (int) ::gettid();
        const int timerTid = findThread ("JUCE Timer");
        const auto main0 = readThread (mainTid), timer0 = readThread (timerTid);
        const auto wall0 = juce::Time::getMillisecondCounterHiRes();
        rig.repaints->reset();

        for (auto _ : state)
            rig.run (1000);

        const double seconds = (juce::Time::getMillisecondCounterHiRes() - wall0) / 1000.0;
        const auto main1 = readThread (mainTid), timer1 = readThread (timerTid);
        state.counters["timer_ms"] = (timer1.cpuMs - timer0.cpuMs) / seconds;
        state.counters["timer_wakes"] = (timer1.switches - timer0.switches) / seconds;
        state.counters["main_wakes"] = (main1.switches - main0.switches) / seconds;
        state.counters["repaint_kpx"] = (double) rig.repaints->getArea() / 1000.0 / seconds;
        state.counters["repaint_rects"] = rig.repaints->getRequests().size() / seconds;

        static const char* names[] = { "shown, meters still", "shown, meters moving", "hidden by its host", "minimised",
                                       "empty window, shown", "empty window, minimised" };
        state.SetLabel (std::string (names[mode]) + (rig.managed ? "" : " (no window manager)"));
    }
}

BENCHMARK (editorAtRest)->DenseRange (0, 5)->Unit (benchmark::kMillisecond)->Iterations (10);
