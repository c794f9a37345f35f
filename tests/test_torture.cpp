// Torture table of the whole processor: sample rates x host block sizes x bus layouts.
// In every cell a second thread automates every parameter at random every 32 samples of
// audio, the message thread loads presets and states, reads the state and switches the
// tuner while the audio runs, and the processor goes through prepare/release cycles.
// Nothing may produce NaN, infinity or a denormal, the output stays bounded (see
// outputBound), the audio
// thread never allocates, and a block after releaseResources comes out silent.
//
// Each run of the suite takes a seeded selection of the table (the seed is printed;
// KELTAV_TORTURE_SEED replays one). The whole table:
//   build/tests/keltav_tests --gtest_also_run_disabled_tests --gtest_filter='ProcessorTorture.*'

#include <juce_audio_formats/juce_audio_formats.h>
#include "AllocationCounter.h"
#include "ProcessorTestSupport.h"
#include "processor/PresetFolder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

using namespace keltav::test;

namespace
{
    enum class Bus { monoMono, stereoStereo, monoStereo };

    struct Cell
    {
        double rate;
        int hostBlock;      // 0: blocks of 0 samples between blocks of 31
        int preparedBlock;
        Bus bus;
    };

    const char* busName (Bus b)
    {
        return b == Bus::monoMono ? "mono/mono" : b == Bus::stereoStereo ? "stereo/stereo" : "mono in/stereo out";
    }

    juce::String describe (const Cell& c)
    {
        return juce::String (c.rate) + " Hz, host block " + juce::String (c.hostBlock) + " (prepared "
             + juce::String (c.preparedBlock) + "), " + busName (c.bus);
    }

    std::vector<Cell> wholeTable()
    {
        // A host prepares the block size it then uses, except in the last column, which
        // sends blocks longer than it announced.
        struct Blocks { int host, prepared; };
        const Blocks blocks[] = { { 0, 64 }, { 1, 1 }, { 31, 64 }, { 64, 64 }, { 128, 128 }, { 1024, 1024 }, { 1500, 512 } };
        // Every rate a host may ask for, from 8 kHz to 384 kHz.
        const double rates[] = { 8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0,
                                 192000.0, 384000.0 };

        std::vector<Cell> table;
        for (auto rate : rates)
            for (const auto& b : blocks)
                for (auto bus : { Bus::monoMono, Bus::stereoStereo, Bus::monoStereo })
                    table.push_back ({ rate, b.host, b.prepared, bus });
        return table;
    }

    // The guitar DI recording, looped; a few sections of it are replaced by full-scale
    // noise, by silence (the denormal trap after loud input) and by a hot copy.
    class Input
    {
    public:
        Input()
        {
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            const juce::File file (juce::String (KELTAV_TEST_DATA_DIR) + "/guitar_di.wav");
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
            if (reader != nullptr && reader->lengthInSamples > 0)
            {
                di.setSize (1, (int) reader->lengthInSamples);
                reader->read (&di, 0, di.getNumSamples(), 0, true, false);
            }
            else
            {
                di.setSize (1, 48000);
                for (int i = 0; i < di.getNumSamples(); ++i)
                    di.setSample (0, i, 0.4f * std::exp (-3.0f * (float) (i % 24000) / 24000.0f)
                                          * (float) std::sin (0.0144 * i));
            }
        }

        // Sample i of a run of `total` samples.
        float at (juce::int64 i, juce::int64 total, juce::Random& noise) const
        {
            const double phase = (double) i / (double) std::max<juce::int64> (total, 1);
            const float x = di.getSample (0, (int) (i % di.getNumSamples()));
            if (phase > 0.35 && phase < 0.45)
                return noise.nextFloat() * 2.0f - 1.0f;
            if (phase >= 0.45 && phase < 0.7)
                return 0.0f;
            if (phase >= 0.85)
                return juce::jlimit (-1.0f, 1.0f, 4.0f * x);
            return x;
        }

    private:
        juce::AudioBuffer<float> di;
    };

    const Input& input()
    {
        static const Input in;
        return in;
    }

    const std::vector<keltav::EmbeddedPreset>& factoryPresets()
    {
        static const auto presets = keltav::listEmbeddedPresets (".kel");
        return presets;
    }

    struct Outcome
    {
        juce::int64 blocks = 0, nonFinite = 0, denormals = 0, allocations = 0;
        juce::int64 loudAfterRelease = 0, stateActions = 0, automationRounds = 0;
        juce::int64 outOfBounds[2] {};
        float peak[2] {};
    };

    // The level controls around the amplifier's saturation. The first cycle of a cell
    // keeps them at or below their defaults ("tame"): the output then stays far below
    // +12 dBFS whatever else is set (the whole table peaks near -10 dBFS). The second lets
    // them roam their whole ranges ("hot"): +30 dB output, +30 dB channel output, +10 dB
    // cabinet, +12 dB equaliser and delay level can together make +94 dB legitimately, so
    // there only a runaway (an unstable filter, a feedback loop past unity) crosses +100 dBFS.
    const char* const levelControls[] = { "inputGain", "outputGain", "ampCh1Output", "ampCh2Output",
                                           "snapPedalOutput", "durudeziPedalLevel", "vaderPedalLevel",
                                           "delayRackLevel", "cab1Vol", "cab2Vol", "eq60", "eq125", "eq250",
                                           "eq500", "eq1k", "eq2k", "eq4k", "eq8k" };
    constexpr float outputBound[2] = { 4.0f, 1.0e5f };

    struct RunOptions
    {
        int cycles = 2;
        double secondsPerCycle = 0.25;
        int maxBlocksPerCycle = 6000;
        int minStateActions = 4;
    };

    Outcome runCell (const Cell& cell, juce::uint32 seed, const RunOptions& options = {})
    {
        Outcome out;
        const int ins = cell.bus == Bus::stereoStereo ? 2 : 1;
        const int outs = cell.bus == Bus::monoMono ? 1 : 2;
        const int channels = std::max (ins, outs);

        auto p = makeProcessor (ins, outs, cell.rate, cell.preparedBlock, false);
        auto& params = p->getParameters();

        // Upper limit of the random normalised value of each parameter in a tame cycle.
        std::vector<float> tameLimit;
        for (auto* param : params)
        {
            float limit = 1.0f;
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
                for (const char* id : levelControls)
                    if (ranged->getParameterID() == id)
                        limit = ranged->getDefaultValue();
            tameLimit.push_back (limit);
        }
        juce::Random control ((juce::int64) seed);
        juce::MemoryBlock savedState;

        for (int cycle = 0; cycle < options.cycles; ++cycle)
        {
            const int hot = cycle % 2;
            p->setRateAndBufferSizeDetails (cell.rate, cell.preparedBlock);
            p->prepareToPlay (cell.rate, cell.preparedBlock);

            const auto total = (juce::int64) (options.secondsPerCycle * cell.rate);
            std::atomic<juce::int64> audioPosition { 0 };
            std::atomic<int> stateActions { 0 };
            std::atomic<bool> audioDone { false };
            // The audio starts once the automation has: on a loaded machine a short cycle
            // could otherwise end before the automation thread first ran.
            std::atomic<bool> automationStarted { false };

            // The audio thread: runs until the audio is through and the message thread
            // has done its share of loads.
            std::thread audio ([&]
            {
                while (! automationStarted.load())
                    std::this_thread::yield();
                juce::Random noise ((juce::int64) seed * 31 + cycle);
                juce::AudioBuffer<float> buffer (channels, std::max ({ cell.hostBlock, 31, 1 }));
                juce::MidiBuffer midi;
                juce::int64 pos = 0;
                int blocks = 0;

                while ((pos < total || stateActions.load() < options.minStateActions) && blocks < options.maxBlocksPerCycle * 4)
                {
                    int n = cell.hostBlock;
                    if (n == 0)
                        n = blocks % 2 == 0 ? 0 : 31;

                    buffer.setSize (channels, n, false, false, true);
                    for (int i = 0; i < n; ++i)
                    {
                        const float x = input().at (pos + i, total, noise);
                        for (int ch = 0; ch < channels; ++ch)
                            buffer.setSample (ch, i, ch == 1 ? -0.8f * x : x);
                    }

                    keltav::test::AllocationCounter::start();
                    p->processBlock (buffer, midi);
                    keltav::test::AllocationCounter::stop();
                    out.allocations += keltav::test::AllocationCounter::count();

                    for (int ch = 0; ch < channels; ++ch)
                        for (int i = 0; i < n; ++i)
                        {
                            const float y = buffer.getSample (ch, i);
                            if (! std::isfinite (y))
                                ++out.nonFinite;
                            else if (std::fpclassify (y) == FP_SUBNORMAL)
                                ++out.denormals;
                            else if (std::abs (y) > outputBound[hot])
                                ++out.outOfBounds[hot];
                            if (std::isfinite (y))
                                out.peak[hot] = std::max (out.peak[hot], std::abs (y));
                        }

                    pos += n;
                    ++blocks;
                    ++out.blocks;
                    audioPosition.store (pos);

                    // Past the block budget (one-sample blocks at high rates), the rest
                    // of the run only waits for the message thread.
                    if (blocks >= options.maxBlocksPerCycle && pos < total)
                        pos = total;
                }
                audioDone.store (true);
            });

            // Host automation from a second thread: every parameter at a random value
            // every 32 samples of audio.
            std::thread automation ([&]
            {
                juce::Random random ((juce::int64) seed * 7 + cycle);
                juce::int64 next = 0;
                while (! audioDone.load())
                {
                    if (audioPosition.load() < next)
                    {
                        std::this_thread::yield();
                        continue;
                    }
                    for (int i = 0; i < params.size(); ++i)
                        params[i]->setValueNotifyingHost (random.nextFloat() * (hot ? 1.0f : tameLimit[(size_t) i]));
                    ++out.automationRounds;
                    automationStarted.store (true);
                    next = audioPosition.load() + 32;
                }
            });

            // The message thread: presets, states, state reads and the tuner, with the
            // processor's timer and updater (cabinet loads) running in between.
            while (! audioDone.load())
            {
                switch (control.nextInt (6))
                {
                    case 0:
                    case 1:
                    {
                        const auto& presets = factoryPresets();
                        if (! presets.empty())
                        {
                            const auto& preset = presets[(size_t) control.nextInt ((int) presets.size())];
                            p->setStateInformation (preset.data, preset.size);
                        }
                        break;
                    }
                    case 2:
                        p->getStateInformation (savedState);
                        break;
                    case 3:
                        if (savedState.getSize() > 0)
                            p->setStateInformation (savedState.getData(), (int) savedState.getSize());
                        break;
                    case 4:
                        if (control.nextBool())
                            p->startTuner();
                        else
                            p->stopTuner();
                        break;
                    default:
                        p->tunerMute.store (control.nextBool());
                        break;
                }
                stateActions.fetch_add (1);
                ++out.stateActions;
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            }

            audio.join();
            automation.join();
            p->stopTuner();
            p->releaseResources();

            // A host that calls on after releasing gets silence.
            juce::AudioBuffer<float> after (channels, 64);
            juce::MidiBuffer midi;
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < 64; ++i)
                    after.setSample (ch, i, 0.5f);
            p->processBlock (after, midi);
            for (int ch = 0; ch < channels; ++ch)
                if (after.getMagnitude (ch, 0, 64) != 0.0f)
                    ++out.loudAfterRelease;
        }

        return out;
    }

    void expectClean (const Cell& cell, juce::uint32 seed, const Outcome& o)
    {
        SCOPED_TRACE (describe (cell) + ", seed " + juce::String (seed));
        EXPECT_GT (o.blocks, 0);
        EXPECT_GT (o.automationRounds, 0);
        EXPECT_EQ (o.nonFinite, 0);
        EXPECT_EQ (o.denormals, 0);
        EXPECT_EQ (o.outOfBounds[0], 0) << "tame peak " << o.peak[0];
        EXPECT_EQ (o.outOfBounds[1], 0) << "hot peak " << o.peak[1];
        EXPECT_EQ (o.allocations, 0);
        EXPECT_EQ (o.loudAfterRelease, 0);
    }

    juce::uint32 runSeed()
    {
        if (const char* s = std::getenv ("KELTAV_TORTURE_SEED"))
            return (juce::uint32) std::strtoul (s, nullptr, 10);
        return std::random_device{}();
    }
}

// A different selection of cells on every run: the seed in the output replays it.
TEST (ProcessorTorture, SeededSelectionOfTheTable)
{
    const auto seed = runSeed();
    std::cout << "[ torture  ] KELTAV_TORTURE_SEED=" << seed << std::endl;
    RecordProperty ("seed", std::to_string (seed));

    auto table = wholeTable();
    std::mt19937 shuffle (seed);
    std::shuffle (table.begin(), table.end(), shuffle);

    for (size_t i = 0; i < 5; ++i)
        expectClean (table[i], seed + (juce::uint32) i, runCell (table[i], seed + (juce::uint32) i));
}

TEST (ProcessorTorture, DISABLED_WholeTable)
{
    const auto seed = runSeed();
    std::cout << "[ torture  ] KELTAV_TORTURE_SEED=" << seed << std::endl;
    const auto table = wholeTable();
    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto o = runCell (table[i], seed + (juce::uint32) i);
        std::cout << "[ torture  ] " << describe (table[i]) << ": " << o.blocks << " blocks, " << o.automationRounds
                  << " automation rounds, " << o.stateActions << " loads, peak " << o.peak[0] << " tame, " << o.peak[1] << " hot" << std::endl;
        expectClean (table[i], seed + (juce::uint32) i, o);
    }
}

// The same traffic, one short cell, for the ThreadSanitizer stage.
TEST (ProcessorTortureConcurrency, AutomationStateLoadsAndTunerAgainstTheAudioThread)
{
    const Cell cell { 48000.0, 64, 64, Bus::stereoStereo };
    RunOptions options;
    options.cycles = 1;
    options.secondsPerCycle = 0.1;
    expectClean (cell, 1, runCell (cell, 1, options));
}
