// Opening the preset list in a player's folder of 5,000 user presets: the message thread's
// time from the display button's click until the list has been painted, for the first
// opening of a freshly opened editor and for the openings after it. Also the editor's own
// start with that folder. Times are the message thread's CPU time (the wall clock is
// printed beside it). Needs an X display (xvfb-run) for the painting; without one it is
// left out and the label says so.
#include <benchmark/benchmark.h>
#include "editor/PluginEditor.h"
#include "presets/PresetController.h"
#include "processor/PluginProcessor.h"
#include "processor/PresetFolder.h"

#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>

namespace keltav::uitest
{
    void makeWindowManagerAtoms();   // tests/UiTestSupportX11.cpp
}

namespace
{

    double threadSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
    }

    // A HOME of its own holding that many user presets, made once per process and count
    // and removed at exit.
    void useHomeWith (int userPresets)
    {
        struct Homes
        {
            ~Homes()
            {
                for (auto& [count, folder] : folders)
                    folder.deleteRecursively();
            }
            std::map<int, juce::File> folders;
        };
        static Homes homes;

        auto& home = homes.folders[userPresets];
        const bool made = home != juce::File();
        if (! made)
            home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getNonexistentChildFile ("keltav-bench-presets", "", false);
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        if (made)
            return;

        // One real preset's bytes under many names, as a player's saves are.
        juce::MemoryBlock state;
        KelTavAmpAudioProcessor().getStateInformation (state);
        const auto user = keltav::getPresetsRootFolder().getChildFile ("User");
        user.createDirectory();
        for (int i = 0; i < userPresets; ++i)
            user.getChildFile ("Take " + juce::String (i + 1) + (i % 3 == 0 ? " Lead" : " Rhythm") + ".kel")
                .replaceWithData (state.getData(), state.getSize());

        // As in a folder filled over months: nothing in it changed a moment ago.
        juce::Thread::sleep (3000);
    }

    struct ListRig
    {
        juce::ScopedJuceInitialiser_GUI gui;
        std::unique_ptr<KelTavAmpAudioProcessor> processor;
        std::unique_ptr<KelTavAmpAudioProcessorEditor> editor;
        double startSeconds = 0.0;

        explicit ListRig (int userPresets)
        {
            useHomeWith (userPresets);
            const auto before = threadSeconds();
            processor = std::make_unique<KelTavAmpAudioProcessor>();
            editor = std::make_unique<KelTavAmpAudioProcessorEditor> (*processor);
            if (std::getenv ("DISPLAY") != nullptr)
            {
                keltav::uitest::makeWindowManagerAtoms();
                editor->setTopLeftPosition (40, 40);
                editor->addToDesktop (0);
                editor->setVisible (true);
            }
            // The processor's first tick writes the factory presets; the editor's next
            // tick reads the list again.
            processor->runTimerTick();
            editor->timerCallback();
            paint();
            startSeconds = threadSeconds() - before;
        }

        ~ListRig()
        {
            close();
            if (editor->isOnDesktop())
                editor->removeFromDesktop();
            editor.reset();
            processor.reset();
        }

        kelDSP::presets::Controller& controller() { return *editor->getPresetController(); }
        bool hasDisplay() const { return editor->getPeer() != nullptr; }

        void paint()
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            for (auto* window : { (juce::Component*) editor.get(), (juce::Component*) controller().getOpenPresetPopupBox() })
                if (window != nullptr)
                    if (auto* peer = window->getPeer())
                        peer->performAnyPendingRepaintsNow();
        }

        // The click on the display button, and every message it posts, up to the first
        // paint of the list. Returns the message thread's CPU seconds.
        double open (double& wallSeconds)
        {
            const auto wallBefore = juce::Time::getMillisecondCounterHiRes();
            const auto before = threadSeconds();
            controller().togglePresetPopup();
            paint();
            const auto spent = threadSeconds() - before;
            wallSeconds = 1.0e-3 * (juce::Time::getMillisecondCounterHiRes() - wallBefore);
            return spent;
        }

        void close()
        {
            // As a click outside does: the display button's own close would hold the next
            // opening back for its reopen guard.
            if (auto* box = controller().getOpenPresetPopupBox())
            {
                box->dismiss();
                for (int i = 0; i < 100 && controller().getOpenPresetPopupBox() != nullptr; ++i)
                    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
            }
        }
    };

    struct Totals
    {
        double cpu = 0.0, wall = 0.0, editorStart = 0.0;
        int openings = 0;
    };

    // One opening, its message-thread time the iteration's time.
    void timeOpening (benchmark::State& state, ListRig& rig, Totals& totals)
    {
        double wall = 0.0;
        const auto cpu = rig.open (wall);
        if (rig.controller().getOpenPresetPopupBox() == nullptr)
            state.SkipWithError ("the list did not open");
        state.SetIterationTime (cpu);
        totals.cpu += cpu;
        totals.wall += wall;
        ++totals.openings;
    }

    void report (benchmark::State& state, const Totals& totals, bool display)
    {
        const auto n = juce::jmax (1, totals.openings);
        state.counters["cpu_ms"] = 1000.0 * totals.cpu / n;
        state.counters["wall_ms"] = 1000.0 * totals.wall / n;
        if (totals.editorStart > 0.0)
            state.counters["editor_start_ms"] = 1000.0 * totals.editorStart / n;
        state.SetLabel ((juce::String (state.range (0)) + " user presets"
                         + (display ? "" : " (no display: not painted)")).toStdString());
    }

    // A fresh editor each time (as a player opening the plug-in window), then the list.
    void presetListFirstOpening (benchmark::State& state)
    {
        Totals totals;
        bool display = false;
        for (auto _ : state)
        {
            ListRig rig ((int) state.range (0));
            display = rig.hasDisplay();
            totals.editorStart += rig.startSeconds;
            timeOpening (state, rig, totals);
        }
        report (state, totals, display);
    }

    // The same editor opening and closing the list again and again.
    void presetListLaterOpenings (benchmark::State& state)
    {
        ListRig rig ((int) state.range (0));
        double wall = 0.0;
        rig.open (wall);
        rig.close();

        Totals totals;
        for (auto _ : state)
        {
            timeOpening (state, rig, totals);
            state.PauseTiming();
            rig.close();
            state.ResumeTiming();
        }
        report (state, totals, rig.hasDisplay());
    }
}

BENCHMARK (presetListFirstOpening)->Arg (0)->Arg (5000)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (presetListLaterOpenings)->Arg (0)->Arg (5000)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (10);
