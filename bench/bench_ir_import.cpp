// One user impulse-response import of a folder of 600 small files, as a cabinet selector
// runs it: wall time from start to the result on the message thread, the longest gap
// between the callbacks of a 1 ms timer on the message thread meanwhile (how long the
// interface could freeze), the time a cancel blocks the message thread, and the
// process's peak memory. 600 files are more than one import keeps (512).
#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "pages/IrImport.h"

#include <sys/resource.h>

namespace
{
    juce::File makeFolderOf600()
    {
        auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("keltav-bench-irs", "", false);
        folder.createDirectory();

        juce::WavAudioFormat wav;
        juce::AiffAudioFormat aiff;
        juce::AudioBuffer<float> ir (2, 4800);   // 100 ms stereo at 48 kHz
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < ir.getNumSamples(); ++i)
                ir.setSample (ch, i, 0.5f * (float) (std::exp (-i / 300.0) * std::cos (0.2 * (ch + 1) * i)));

        for (int i = 0; i < 600; ++i)
        {
            const bool useAiff = i % 3 == 0;
            juce::AudioFormat& format = useAiff ? static_cast<juce::AudioFormat&> (aiff) : wav;
            const auto file = folder.getChildFile ("Cab " + juce::String (i).paddedLeft ('0', 3)
                                                   + (useAiff ? ".aiff" : ".wav"));
            auto stream = std::make_unique<juce::FileOutputStream> (file);
            std::unique_ptr<juce::AudioFormatWriter> writer (
                format.createWriterFor (stream.get(), 48000.0, 2, 24, {}, 0));
            if (writer == nullptr)
                continue;
            stream.release();
            writer->writeFromAudioSampleBuffer (ir, 0, ir.getNumSamples());
        }
        return folder;
    }

    struct GapTimer : juce::Timer
    {
        double last = 0, longest = 0;

        void restart()
        {
            last = juce::Time::getMillisecondCounterHiRes();
            longest = 0;
            startTimer (1);
        }

        void timerCallback() override
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            longest = std::max (longest, now - last);
            last = now;
        }
    };

    double peakMegabytes()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (double) usage.ru_maxrss / 1024.0;
    }

    void pump (double ms)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
        while (juce::Time::getMillisecondCounterHiRes() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    void importFolderOf600 (benchmark::State& state)
    {
        juce::ScopedJuceInitialiser_GUI gui;
        const auto folder = makeFolderOf600();
        const double memoryBefore = peakMegabytes();

        GapTimer timer;
        timer.restart();
        pump (1000);   // about as long as all the imports below, for comparison
        const double idleGap = timer.longest;

        keltav::UserIrImporter importer;
        double longestGap = 0, longestStart = 0;
        size_t loaded = 0;

        for (auto _ : state)
        {
            bool done = false;
            timer.restart();

            const auto t0 = juce::Time::getMillisecondCounterHiRes();
            importer.start ({ folder }, [&] (keltav::IrImportResult&& result)
            {
                loaded = result.irs.size();
                done = true;
            });
            longestStart = std::max (longestStart, juce::Time::getMillisecondCounterHiRes() - t0);

            while (! done)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

            longestGap = std::max (longestGap, timer.longest);
        }

        // Cancelling mid-import blocks the message thread until the worker has finished
        // its current file.
        double longestCancel = 0;
        for (int i = 0; i < 5; ++i)
        {
            importer.start ({ folder }, [] (keltav::IrImportResult&&) {});
            pump (10.0 + 5.0 * i);
            const auto t0 = juce::Time::getMillisecondCounterHiRes();
            importer.cancel();
            longestCancel = std::max (longestCancel, juce::Time::getMillisecondCounterHiRes() - t0);
        }

        timer.stopTimer();
        folder.deleteRecursively();

        state.counters["cancelMs"] = longestCancel;

        state.counters["files"] = (double) loaded;
        state.counters["longestGapMs"] = longestGap;
        state.counters["idleGapMs"] = idleGap;
        state.counters["startMs"] = longestStart;
        state.counters["peakMB"] = peakMegabytes();
        state.counters["peakBeforeMB"] = memoryBefore;
    }
}

BENCHMARK (importFolderOf600)->Iterations (20)->UseRealTime()->Unit (benchmark::kMillisecond);
