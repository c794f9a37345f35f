// Cost of the whole processor (processBlock as a host calls it, without the host setting
// flush-to-zero) on the guitar DI recording, at 44.1, 48 and 96 kHz with host blocks of
// 32, 128 and 2048 (prepared at the host size) and 128 fed to a processor prepared at
// 2048; mono (one chain) and stereo (two chains); with the default settings, with
// everything on, and the amplifier path alone (each channel), the amplifier's shapers
// oversampled as the plug-in runs them; these also with the shapers at the host rate (the
// processor's setAmpOversampling (false)), at 48 kHz / 128.
//
// Counters, all from the thread's CPU time per block, less the clock's own share:
//   rtf        CPU time / audio time over the whole run
//   p999       99.9th-percentile block time as a fraction of the block period
//   max        the slowest block as a fraction of the block period
//   clock_ns   what an empty timed interval reads (the clock's own share, taken off)
//   x2         96 kHz rows: rtf over that of the same row at 48 kHz, run interleaved
//   max_after_change, max_blocks_after: the kind of change (see change(); -1 none) that
//              came last before the slowest block, and how many blocks before it
//   max_preset, max_other: the slowest block of the stretches that follow a preset change
//              (its fade-out, the new state taken at the silent sample, its fade-in), and
//              of all the other blocks
// KELTAV_BENCH_TRACE=1 also prints each row's blocks after each kind of change.
// Every 200 blocks (at 48 kHz; at other rates after the same stretch of audio, so that a
// 96 kHz row and its 48 kHz twin hear the same changes at the same moments) the run also
// changes something, so that the percentiles include blocks that start ramps and run a
// full parameter update (output gain, amplifier gain), a rack update (delay time), an
// equaliser change, a cabinet crossfade (new impulse response, loaded on a second core
// where two are allowed: see MessageThread) and a preset change (a whole state restored,
// both cabinets crossfading).
//
// Processor/SilenceAfterNoise: everything on, stereo, 48 kHz / 128. Cost per block of
// signal, then of the last ten seconds of a minute of silence that follows loud noise
// (tails decaying towards denormals); silence_over_signal must stay at or below 1.
//
// The clock: the thread's CPU-time clock is a system call; in a virtual machine an empty
// interval on it reads about 1.2 us, 0.35 % of a 96 kHz / 32 period and several percent
// of the processor's own cost at 32-sample blocks. That share (the median of many empty
// intervals) is taken off every block; what a system call costs the work after it stays
// in (about 5 % more than the monotonic clock shows at 96 kHz / 32, within 1 % at 128 and
// above). KELTAV_BENCH_CLOCK=monotonic times with the monotonic clock instead (read
// without entering the kernel, about 30 ns), for an idle machine only: wall time counts
// preemption, and on a loaded machine long blocks are preempted in all three runs.
//
// tools/bench.sh builds this and prints the table.
#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

namespace
{
    enum class Setting { defaults, everything, ampOnly, ampOnlyCrunch };

    struct Config
    {
        Setting setting;
        int channels;       // 1: mono in and out; 2: stereo in and out, two chains
        double rate;
        int hostBlock;
        int preparedBlock;
        bool oversampled = true;
    };

    clockid_t chooseClock() noexcept
    {
        const char* choice = std::getenv ("KELTAV_BENCH_CLOCK");
        return choice != nullptr && std::strcmp (choice, "monotonic") == 0 ? CLOCK_MONOTONIC : CLOCK_THREAD_CPUTIME_ID;
    }

    const clockid_t blockClock = chooseClock();

    double blockSeconds() noexcept
    {
        timespec t {};
        clock_gettime (blockClock, &t);
        return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
    }

    // The silence benchmark compares long sums of blocks with each other, run once.
    double cpuSeconds() noexcept
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
    }

    // The clock's own share of a timed interval: the median of many empty ones.
    double emptyIntervalSeconds()
    {
        std::vector<double> v (2001);
        for (auto& e : v)
        {
            const double t0 = blockSeconds();
            e = blockSeconds() - t0;
        }
        std::nth_element (v.begin(), v.begin() + (long) v.size() / 2, v.end());
        return v[v.size() / 2];
    }

    void initialiseJuce()
    {
        static auto* juceInit = new juce::ScopedJuceInitialiser_GUI();
        juce::ignoreUnused (juceInit);
    }

    // The guitar DI recording (mono), or a plucked-string stand-in when it is missing.
    const juce::AudioBuffer<float>& guitar()
    {
        static const juce::AudioBuffer<float> signal = []
        {
            juce::AudioBuffer<float> b;
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            std::unique_ptr<juce::AudioFormatReader> reader (
                formats.createReaderFor (juce::File (juce::String (KELTAV_TEST_DATA_DIR) + "/guitar_di.wav")));
            if (reader != nullptr && reader->lengthInSamples > 0)
            {
                b.setSize (1, (int) reader->lengthInSamples);
                reader->read (&b, 0, b.getNumSamples(), 0, true, false);
                return b;
            }

            // Karplus-Strong plucks on the open strings, one every half second.
            const double fs = 48000.0;
            const double notes[] = { 82.41, 110.0, 146.83, 196.0, 246.94, 329.63 };
            b.setSize (1, (int) (6 * fs));
            b.clear();
            juce::Random random (3);
            for (int k = 0; k < 12; ++k)
            {
                const int period = (int) std::round (fs / notes[k % 6]);
                std::vector<float> line ((size_t) period);
                for (auto& v : line)
                    v = 0.5f * (random.nextFloat() * 2.0f - 1.0f);
                const int start = (int) (k * 0.5 * fs);
                for (int i = 0, j = 0; start + i < b.getNumSamples(); ++i, j = (j + 1) % period)
                {
                    const auto next = line[(size_t) ((j + 1) % period)];
                    b.addSample (0, start + i, line[(size_t) j]);
                    line[(size_t) j] = 0.498f * (line[(size_t) j] + next);
                }
            }
            return b;
        }();
        return signal;
    }

    void set (KelTavAmpAudioProcessor& p, const char* id, float plainValue)
    {
        if (auto* param = p.parameters.getParameter (id))
            param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
    }

    void applySetting (KelTavAmpAudioProcessor& p, Setting s)
    {
        if (s == Setting::everything)
        {
            for (const char* id : { "snapPedalOn", "durudeziPedalOn", "vaderPedalOn", "cab1On", "cab2On", "unmudOn",
                                    "delayRackOn", "chorusRackOn", "reverbRackOn", "safeMode" })
                set (p, id, 1.0f);
            set (p, "cabEqBypass", 0.0f);
            set (p, "cabBlend", 0.5f);
            set (p, "shortRoomMix", 0.3f);
            set (p, "eq250", -3.0f);
            set (p, "eq2k", 2.0f);
            set (p, "reverbRackMix", 0.3f);
            set (p, "gateThreshold", -60.0f);
        }
        else if (s == Setting::ampOnly || s == Setting::ampOnlyCrunch)
        {
            set (p, "channelSwitch", s == Setting::ampOnlyCrunch ? 1.0f : 0.0f);
            for (const char* id : { "snapPedalOn", "durudeziPedalOn", "vaderPedalOn", "cab1On", "cab2On", "unmudOn",
                                    "delayRackOn", "chorusRackOn", "reverbRackOn", "safeMode" })
                set (p, id, 0.0f);
            set (p, "cabEqBypass", 1.0f);
            set (p, "shortRoomMix", 0.0f);
            set (p, "gateThreshold", -60.0f);
        }
    }

    std::unique_ptr<KelTavAmpAudioProcessor> makeProcessor (const Config& c)
    {
        initialiseJuce();
        auto p = std::make_unique<KelTavAmpAudioProcessor>();
        const auto set = c.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        KelTavAmpAudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        p->setBusesLayout (layout);
        p->setRateAndBufferSizeDetails (c.rate, c.preparedBlock);
        applySetting (*p, c.setting);
        p->setAmpOversampling (c.oversampled);
        p->prepareToPlay (c.rate, c.preparedBlock);
        p->handleUpdateNowIfNeeded();
        return p;
    }

    // Feeds the recording, looped, block by block.
    class Feeder
    {
    public:
        Feeder (int channels, int blockSize) : buffer (channels, blockSize) {}

        juce::AudioBuffer<float>& next (float gain = 1.0f)
        {
            const auto& g = guitar();
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const float x = gain * g.getSample (0, position);
                position = (position + 1) % g.getNumSamples();
                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    buffer.setSample (ch, i, ch == 0 ? x : -0.9f * x);
            }
            return buffer;
        }

        juce::AudioBuffer<float> buffer;
        int position = 0;
    };

    // Where the cabinet loads run: beside the blocks, as a host's message thread runs them.
    // A load writes a few hundred kilobytes (the new response's spectra, an engine's history
    // where it grows); run on the blocks' own core it pushed their working set out of that
    // core's cache, and the block after the change paid for it (at 96 kHz / 32 about 15 %
    // after the loads that grow an engine, against 8 % after the others). With two cores
    // allowed (taskset -c N,M) the blocks run on the first and the loads on the second, the
    // blocks' thread spinning until the load is in (so the change lands before the same
    // block in every repetition); with one core the load runs between two blocks on it.
    class MessageThread
    {
    public:
        static MessageThread& instance()
        {
            static MessageThread thread;
            return thread;
        }

        // Runs work there (here with one core) and returns when it is done.
        void run (const std::function<void()>& work)
        {
            if (! worker.joinable())
            {
                work();
                return;
            }

            {
                const std::lock_guard<std::mutex> lock (mutex);
                job = &work;
            }
            wake.notify_one();
            while (job.load (std::memory_order_acquire) != nullptr) {}
        }

        // What the message thread does after a change: the poll that loads cabinets.
        void poll (KelTavAmpAudioProcessor& p)
        {
            run ([&p] { p.handleUpdateNowIfNeeded(); });
        }

        ~MessageThread()
        {
            if (! worker.joinable())
                return;
            {
                const std::lock_guard<std::mutex> lock (mutex);
                stopping = true;
            }
            wake.notify_one();
            worker.join();
        }

    private:
        MessageThread()
        {
            cpu_set_t allowed;
            CPU_ZERO (&allowed);
            if (sched_getaffinity (0, sizeof (allowed), &allowed) != 0 || CPU_COUNT (&allowed) < 2)
                return;

            int cpus[2] = { -1, -1 };
            for (int cpu = 0, found = 0; cpu < CPU_SETSIZE && found < 2; ++cpu)
                if (CPU_ISSET (cpu, &allowed))
                    cpus[found++] = cpu;

            pin (pthread_self(), cpus[0]);
            worker = std::thread ([this, cpu = cpus[1]]
            {
                pin (pthread_self(), cpu);
                std::unique_lock<std::mutex> lock (mutex);
                for (;;)
                {
                    wake.wait (lock, [this] { return stopping || job.load() != nullptr; });
                    if (stopping)
                        return;
                    (*job.load())();
                    job.store (nullptr, std::memory_order_release);
                }
            });
        }

        static void pin (pthread_t thread, int cpu)
        {
            cpu_set_t one;
            CPU_ZERO (&one);
            CPU_SET (cpu, &one);
            pthread_setaffinity_np (thread, sizeof (one), &one);
        }

        std::thread worker;
        std::mutex mutex;
        std::condition_variable wake;
        std::atomic<const std::function<void()>*> job { nullptr };
        bool stopping = false;
    };

    // The two states a preset change alternates between: the row's own setting, and the same
    // with other cabinets in both slots and other values for the amplifier, the equaliser, the
    // delay and the output. No effect is switched and the cabinets cost about what the
    // row's own do (cabinet 2 for 7, and 4 among those the cabinet change steps through),
    // so that the row keeps what it plays.
    struct PresetPair
    {
        explicit PresetPair (KelTavAmpAudioProcessor& p)
        {
            p.getStateInformation (own);
            set (p, "cab1Index", 4.0f);
            set (p, "cab2Index", 2.0f);
            set (p, "ampCh1Vol1", 6.0f);
            set (p, "outputGain", -1.0f);
            set (p, "eq250", 1.5f);
            set (p, "eq2k", -2.0f);
            set (p, "delayRackTime", 300.0f);
            set (p, "reverbRackMix", 0.25f);
            p.getStateInformation (other);
            p.setStateInformation (own.getData(), (int) own.getSize());
            p.handleUpdateNowIfNeeded();
        }

        juce::MemoryBlock own, other;
    };

    // One of the changes a user or the host makes while playing; the cabinet change loads
    // the impulse response on the message thread (not timed), and the blocks after it
    // crossfade. A preset change restores a whole state as a host's message thread does,
    // on the loads' core (not timed): every parameter group updates, ramps start all over
    // the processor, and both cabinets load and crossfade.
    constexpr int numChangeKinds = 6;

    void change (KelTavAmpAudioProcessor& p, const PresetPair& presets, int n)
    {
        const bool odd = (n / numChangeKinds) % 2 != 0;
        switch (n % numChangeKinds)
        {
            case 0: set (p, "outputGain", odd ? 0.0f : -2.0f); break;
            case 1: set (p, "ampCh1Vol1", odd ? 5.0f : 7.0f); break;
            case 2: set (p, "delayRackTime", odd ? 250.0f : 380.0f); break;
            case 3: set (p, "eq1k", odd ? 0.0f : 4.0f); break;
            case 4:
                set (p, "cab1Index", (float) (1 + (n / numChangeKinds) % 7));
                MessageThread::instance().poll (p);
                break;
            default:
            {
                // Off JUCE's message thread (this one), a restore asks for the poll through
                // a flag that the processor's timer turns into the update triggered here.
                const auto& state = odd ? presets.own : presets.other;
                MessageThread::instance().run ([&p, &state]
                {
                    p.setStateInformation (state.getData(), (int) state.getSize());
                    p.triggerAsyncUpdate();
                    p.handleUpdateNowIfNeeded();
                });
                break;
            }
        }
    }

    double percentile (std::vector<double> v, double q)
    {
        if (v.empty())
            return 0.0;
        const auto k = (size_t) std::min<double> ((double) v.size() - 1.0, std::ceil (q * (double) v.size()) - 1.0);
        std::nth_element (v.begin(), v.begin() + (long) k, v.end());
        return v[k];
    }

    // A change costs for a stretch of audio (ramps, crossfades, glides): counted in blocks, a
    // 96 kHz row would change twice as often per second as its twin and pay that twice over.
    int blocksBetweenChanges (const Config& c)
    {
        return (int) std::lround (200.0 * c.rate / 48000.0);
    }

    constexpr int presetChangeKind = numChangeKinds - 1;

    // The kind of change that came last before block k (-1: none yet).
    int kindBefore (size_t k, size_t interval)
    {
        return k < interval ? -1 : (int) ((k / interval - 1) % numChangeKinds);
    }

    // KELTAV_BENCH_TRACE: what the blocks after each kind of change cost (the median over the
    // run's changes of that kind, in microseconds), beside the median block, and the three
    // blocks after the change whose medians are the highest (a preset change takes its new
    // state 20 ms after it). The slowest block names one block; this shows where a change's
    // cost lands and how long it lasts.
    void printBlocksAfterChanges (const std::vector<double>& best, size_t interval, double period)
    {
        std::printf ("median block %.1f us, period %.1f us; blocks after a change:\n", 1.0e6 * percentile (best, 0.5), 1.0e6 * period);
        for (int kind = 0; kind < numChangeKinds; ++kind)
        {
            std::printf ("  kind %d:", kind);
            std::vector<std::pair<double, size_t>> medians;
            for (size_t after = 0; after < interval; ++after)
            {
                std::vector<double> v;
                for (size_t start = interval * (size_t) (kind + 1); start + after < best.size(); start += interval * numChangeKinds)
                    v.push_back (best[start + after]);
                if (v.empty())
                    break;
                medians.emplace_back (percentile (v, 0.5), after);
                if (after < 20)
                    std::printf (" %.1f", 1.0e6 * medians.back().first);
            }
            const auto shown = std::min<size_t> (3, medians.size());
            std::partial_sort (medians.begin(), medians.begin() + (long) shown, medians.end(), std::greater<>());
            std::printf ("; highest");
            for (size_t i = 0; i < shown; ++i)
                std::printf (" +%zu: %.1f", medians[i].second, 1.0e6 * medians[i].first);
            std::printf ("\n");
        }
    }

    constexpr int repetitions = 5;

    // At least 1000 blocks and 10 s of audio.
    int blocksFor (const Config& c)
    {
        return std::max (1000, (int) (10.0 * c.rate / c.hostBlock));
    }

    // One run on a fresh processor: a second to settle the first full updates and ramps,
    // then numBlocks timed blocks with a change every blocksBetweenChanges. Each block's time
    // replaces its entry in best (if given) when faster; returns the run's total.
    double timedRun (const Config& c, int numBlocks, double clockCost, std::vector<double>* best = nullptr)
    {
        auto p = makeProcessor (c);
        const PresetPair presets (*p);
        Feeder feed (c.channels, c.hostBlock);
        juce::MidiBuffer midi;

        for (int i = 0; i < (int) c.rate / c.hostBlock + 1; ++i)
            p->processBlock (feed.next(), midi);

        const int interval = blocksBetweenChanges (c);
        double total = 0.0;
        for (int k = 0; k < numBlocks; ++k)
        {
            auto& buffer = feed.next();
            const double t0 = blockSeconds();
            p->processBlock (buffer, midi);
            const double elapsed = std::max (0.0, blockSeconds() - t0 - clockCost);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));

            total += elapsed;
            if (best != nullptr)
                (*best)[(size_t) k] = std::min ((*best)[(size_t) k], elapsed);

            if ((k + 1) % interval == 0)
                change (*p, presets, (k + 1) / interval - 1);
        }
        return total;
    }

    // The same run (fresh processor, same input, same changes) several times: a shared
    // machine interrupts at random, so each block's own cost is its fastest repetition,
    // and the real-time factor that of the fastest whole run. Five, not three: a virtual
    // machine here interrupts 1 to 7 % of the blocks at 96 kHz / 32 by 15-20 us, at a
    // different point of the processing in each repetition; over 30000 blocks some block
    // then met an interruption in all three repetitions in about half of the runs, and
    // read as the slowest (11-16 %). What the processing itself costs is in every one.
    //
    // A 96 kHz row also runs its 48 kHz twin before each repetition and reports x2, the
    // ratio of the two fastest runs. Both then see the same phases of a shared host, whose
    // speed drifts by tens of percent over minutes; the twin rows of the table run half a
    // minute apart.
    void processorRun (benchmark::State& state, Config c, int numBlocks)
    {
        MessageThread::instance();   // pins the blocks' thread before anything is timed
        const double period = c.hostBlock / c.rate;
        std::vector<double> best ((size_t) numBlocks, 1.0e9);
        double bestTotal = 1.0e9;
        const double clockCost = emptyIntervalSeconds();

        const bool paired = c.rate == 96000.0;
        Config half = c;
        half.rate = 48000.0;
        const int halfBlocks = blocksFor (half);
        double halfBestTotal = 1.0e9;

        for (auto _ : state)
        {
            for (int rep = 0; rep < repetitions; ++rep)
            {
                if (paired)
                    halfBestTotal = std::min (halfBestTotal, timedRun (half, halfBlocks, clockCost));

                bestTotal = std::min (bestTotal, timedRun (c, numBlocks, clockCost, &best));
            }
            state.SetIterationTime (bestTotal);
        }

        const auto slowest = (size_t) (std::max_element (best.begin(), best.end()) - best.begin());
        const auto interval = (size_t) blocksBetweenChanges (c);
        if (std::getenv ("KELTAV_BENCH_TRACE") != nullptr)
            printBlocksAfterChanges (best, interval, period);

        const double rtf = bestTotal / (period * numBlocks);
        state.counters["rtf"] = rtf;
        state.counters["p999"] = percentile (best, 0.999) / period;
        state.counters["max"] = best[slowest] / period;
        state.counters["max_after_change"] = kindBefore (slowest, interval);
        state.counters["max_blocks_after"] = (int) (slowest % interval);

        double slowestPreset = 0.0, slowestOther = 0.0;
        for (size_t k = 0; k < best.size(); ++k)
        {
            auto& slowestHere = kindBefore (k, interval) == presetChangeKind ? slowestPreset : slowestOther;
            slowestHere = std::max (slowestHere, best[k]);
        }
        state.counters["max_preset"] = slowestPreset / period;
        state.counters["max_other"] = slowestOther / period;
        state.counters["clock_ns"] = 1.0e9 * clockCost;

        if (paired)
            state.counters["x2"] = rtf / (halfBestTotal / ((half.hostBlock / half.rate) * halfBlocks));
    }

    void silenceAfterNoise (benchmark::State& state)
    {
        const Config c { Setting::everything, 2, 48000.0, 128, 128 };
        auto p = makeProcessor (c);
        Feeder feed (c.channels, c.hostBlock);
        juce::MidiBuffer midi;
        const int blocksPerSecond = (int) (c.rate / c.hostBlock);

        auto timeBlocks = [&] (int count, auto&& fill)
        {
            double total = 0.0;
            for (int i = 0; i < count; ++i)
            {
                auto& b = fill();
                const double t0 = cpuSeconds();
                p->processBlock (b, midi);
                total += cpuSeconds() - t0;
            }
            return total / count;
        };

        juce::Random random (9);
        auto signal = [&]() -> juce::AudioBuffer<float>& { return feed.next(); };
        auto noise = [&]() -> juce::AudioBuffer<float>&
        {
            for (int ch = 0; ch < feed.buffer.getNumChannels(); ++ch)
                for (int i = 0; i < feed.buffer.getNumSamples(); ++i)
                    feed.buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
            return feed.buffer;
        };
        auto silence = [&]() -> juce::AudioBuffer<float>&
        {
            feed.buffer.clear();
            return feed.buffer;
        };

        for (auto _ : state)
        {
            timeBlocks (blocksPerSecond, signal);
            const double signalCost = timeBlocks (10 * blocksPerSecond, signal);
            timeBlocks (2 * blocksPerSecond, noise);
            timeBlocks (50 * blocksPerSecond, silence);
            const double silenceCost = timeBlocks (10 * blocksPerSecond, silence);

            const double period = c.hostBlock / c.rate;
            state.counters["signal_rtf"] = signalCost / period;
            state.counters["silence_rtf"] = silenceCost / period;
            state.counters["silence_over_signal"] = silenceCost / signalCost;
        }
    }

    const char* settingName (Setting s)
    {
        return s == Setting::defaults ? "default" : s == Setting::everything ? "everything"
             : s == Setting::ampOnly ? "ampOnly" : "ampOnlyCrunch";
    }

    void registerAll()
    {
        struct Blocks { int host, prepared; const char* name; };
        const Blocks blockSizes[] = { { 32, 32, "32" }, { 128, 128, "128" }, { 2048, 2048, "2048" }, { 128, 2048, "128of2048" } };

        for (auto setting : { Setting::defaults, Setting::everything })
            for (int channels : { 1, 2 })
                for (double rate : { 44100.0, 48000.0, 96000.0 })
                    for (const auto& b : blockSizes)
                    {
                        const Config c { setting, channels, rate, b.host, b.prepared };
                        const auto name = juce::String ("Processor/") + settingName (setting) + "/"
                                        + (channels == 1 ? "mono" : "stereo") + "/" + juce::String ((int) rate)
                                        + "/" + b.name;
                        benchmark::RegisterBenchmark (name.toRawUTF8(), processorRun, c, blocksFor (c))
                            ->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
                    }

        for (auto setting : { Setting::ampOnly, Setting::ampOnlyCrunch })
        {
            const Config amp { setting, 1, 48000.0, 128, 128 };
            const auto name = juce::String ("Processor/") + settingName (setting) + "/mono/48000/128";
            benchmark::RegisterBenchmark (name.toRawUTF8(), processorRun, amp, blocksFor (amp))
                ->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
        }

        for (auto setting : { Setting::defaults, Setting::ampOnly, Setting::ampOnlyCrunch, Setting::everything })
        {
            const int channels = setting == Setting::everything ? 2 : 1;
            const Config c { setting, channels, 48000.0, 128, 128, false };
            const auto name = juce::String ("Processor/") + settingName (setting) + "HostRate/"
                            + (channels == 1 ? "mono" : "stereo") + "/48000/128";
            benchmark::RegisterBenchmark (name.toRawUTF8(), processorRun, c, blocksFor (c))
                ->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
        }

        benchmark::RegisterBenchmark ("Processor/SilenceAfterNoise/everything/stereo/48000/128", silenceAfterNoise)
            ->Iterations (1)->Unit (benchmark::kMillisecond);
    }

    const bool registered = (registerAll(), true);
}
