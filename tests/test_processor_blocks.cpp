// Block loop: allocation-free processing, splitting, buses, routing, output gain,
// safe-mode fade, tuner mute, the UNMUD meter, and a preset change while a note sounds.

#include "AllocationCounter.h"
#include "ProcessorTestSupport.h"
#include "dsp/core/EngineParams.h"
#include "dsp/amp/UnmudProcessor.h"

using namespace keltav::test;

namespace
{
    constexpr double hostRate = 48000.0;

    struct Layout
    {
        const char* name;
        int ins, outs;
    };

    const Layout layouts[] = { { "mono", 1, 1 }, { "stereo", 2, 2 }, { "mono in, stereo out", 1, 2 } };

    // Feeds `input` (one host block per `blockSize` samples) and returns the output.
    juce::AudioBuffer<float> run (KelTavAmpAudioProcessor& p, const juce::AudioBuffer<float>& input, int blockSize)
    {
        const int channels = input.getNumChannels();
        const int total = input.getNumSamples();
        juce::AudioBuffer<float> out (channels, total);
        juce::MidiBuffer midi;

        for (int pos = 0; pos < total; pos += blockSize)
        {
            const int len = std::min (blockSize, total - pos);
            juce::AudioBuffer<float> block (channels, len);
            for (int ch = 0; ch < channels; ++ch)
                block.copyFrom (ch, 0, input, ch, pos, len);
            p.processBlock (block, midi);
            for (int ch = 0; ch < channels; ++ch)
                out.copyFrom (ch, pos, block, ch, 0, len);
        }
        return out;
    }

    juce::AudioBuffer<float> sines (std::initializer_list<double> freqs, int length, float amp = 0.3f)
    {
        juce::AudioBuffer<float> b ((int) freqs.size(), length);
        int ch = 0;
        for (auto f : freqs)
        {
            if (f > 0.0)
                fillSine (b, ch, f, hostRate, amp);
            else
                b.clear (ch, 0, length);
            ++ch;
        }
        return b;
    }

    std::vector<ampcore::UserIRBank::IR> userIrs()
    {
        std::vector<ampcore::UserIRBank::IR> irs;
        for (int k = 0; k < 2; ++k)
        {
            ampcore::UserIRBank::IR ir;
            ir.buffer.setSize (1, 2000 + 1000 * k);
            for (int i = 0; i < ir.buffer.getNumSamples(); ++i)
                ir.buffer.setSample (0, i, (float) std::exp (-i / 200.0) * (i % 7 == 0 ? 1.0f : -0.3f));
            ir.sampleRate = k == 0 ? 48000.0 : 44100.0;
            ir.name = "IR " + juce::String (k + 1);
            ir.path = "/irs/" + ir.name + ".wav";
            irs.push_back (std::move (ir));
        }
        return irs;
    }

    bool channelsEqual (const juce::AudioBuffer<float>& a, int chA, const juce::AudioBuffer<float>& b, int chB)
    {
        return std::memcmp (a.getReadPointer (chA), b.getReadPointer (chB), sizeof (float) * (size_t) a.getNumSamples()) == 0;
    }
}

//==============================================================================
TEST (ProcessorBlocks, PreparedProcessingNeverAllocates)
{
    using keltav::test::AllocationCounter;

    struct Settings
    {
        const char* name;
        std::vector<std::pair<const char*, float>> values;
        bool tuner;
    };

    const Settings settings[] = {
        { "defaults", {}, false },
        { "everything on",
          { { "cabEqBypass", 0.0f }, { "eq1k", 6.0f }, { "eq8k", -4.0f }, { "cabEqHPF", 120.0f },
            { "unmudOn", 1.0f }, { "safeMode", 1.0f }, { "inputGain", 3.0f }, { "outputGain", 6.0f },
            { "delayRackOn", 1.0f }, { "delayRackSync", 1.0f }, { "reverbRackOn", 1.0f }, { "chorusRackOn", 1.0f },
            { "snapPedalOn", 1.0f }, { "durudeziPedalOn", 1.0f }, { "vaderPedalOn", 1.0f },
            { "shortRoomMix", 0.5f }, { "cabBlend", 0.5f }, { "gateThreshold", -60.0f } },
          true },
    };

    const int blockSizes[] = { 0, 1, 31, 512, 1000 };

    for (const auto& layout : layouts)
        for (const auto& s : settings)
        {
            SCOPED_TRACE (juce::String (layout.name) + ", " + s.name);

            auto p = makeProcessor (layout.ins, layout.outs, hostRate, 512);
            for (const auto& [id, v] : s.values)
                setParam (*p, id, v);

            TestPlayHead head;
            head.playing = true;
            head.bpm = 100.0;
            p->setPlayHead (&head);

            if (s.tuner)
            {
                p->startTuner();
                p->tunerMute.store (true);
            }

            const int channels = juce::jmax (layout.ins, layout.outs);
            int phase = 0;

            for (int blockSize : blockSizes)
            {
                SCOPED_TRACE ("block " + juce::String (blockSize));
                juce::AudioBuffer<float> block (channels, blockSize);

                auto process = [&] (int blocks)
                {
                    std::int64_t allocations = -1;
                    onAudioThread ([&]
                    {
                        juce::MidiBuffer midi;
                        AllocationCounter::start();
                        for (int i = 0; i < blocks; ++i)
                        {
                            for (int ch = 0; ch < channels; ++ch)
                                fillSine (block, ch, 110.0 * (ch + 1), hostRate, 0.5f, phase);
                            phase += blockSize;
                            p->processBlock (block, midi);
                        }
                        AllocationCounter::stop();
                        allocations = AllocationCounter::count();
                    });
                    return allocations;
                };

                // Blocks right after a prepare or a restore run full updates.
                if (blockSize == blockSizes[0])
                    EXPECT_EQ (Probe::pending (*p).load(), 16);
                else
                    p->markRestoredStateDirty();
                EXPECT_EQ (process (20), 0);

                // Changes between blocks, as the editor or a host makes them.
                setParam (*p, "eq1k", (float) (blockSize % 7) - 3.0f);
                setParam (*p, "outputGain", blockSize > 100 ? -6.0f : 3.0f);
                setParam (*p, "delayRackTime", 300.0f + (float) blockSize / 10.0f);
                setParam (*p, "cab1Index", (float) (2 + blockSize % 5));
                setParam (*p, "channelSwitch", (blockSize & 1) ? 1.0f : 0.0f);
                setParam (*p, "ampCh2Bass", 7.0f);
                head.bpm = 100.0 + blockSize / 10.0;
                EXPECT_EQ (process (20), 0);

                // The message thread loads what the slots were asked for; the audio thread
                // then switches over to it.
                Probe::asyncUpdate (*p);
                EXPECT_EQ (process (20), 0);

                // A user impulse response on cabinet 2.
                p->setUserIRBank (userIrs());
                p->selectUserIR (2, 1 + blockSize % 2);
                Probe::asyncUpdate (*p);
                EXPECT_EQ (process (20), 0);
                p->clearUserIR (2);
                Probe::asyncUpdate (*p);
                EXPECT_EQ (process (10), 0);
            }

            p->stopTuner();
            p->setPlayHead (nullptr);
        }
}

//==============================================================================
TEST (ProcessorBlocks, LongHostBlocksRunAsPreparedChunks)
{
    // With the equaliser's ramps moving, the output depends on where chunks start: a
    // 1000-sample block at a prepared 512 must equal a 512 block followed by a 488 block.
    auto makeSettled = []
    {
        auto p = makeProcessor (2, 2, hostRate, 512);
        setParam (*p, "cabEqBypass", 0.0f);
        settle (*p, 2, 30);
        setParam (*p, "eq1k", 12.0f);
        setParam (*p, "cabEqLPF", 3000.0f);
        return p;
    };

    auto a = makeSettled();
    auto b = makeSettled();
    const auto input = sines ({ 997.0, 1499.0 }, 1000);

    const auto whole = run (*a, input, 1000);
    juce::AudioBuffer<float> split (2, 1000);
    {
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> first (2, 512), second (2, 488);
        for (int ch = 0; ch < 2; ++ch)
        {
            first.copyFrom (ch, 0, input, ch, 0, 512);
            second.copyFrom (ch, 0, input, ch, 512, 488);
        }
        b->processBlock (first, midi);
        b->processBlock (second, midi);
        for (int ch = 0; ch < 2; ++ch)
        {
            split.copyFrom (ch, 0, first, ch, 0, 512);
            split.copyFrom (ch, 512, second, ch, 0, 488);
        }
    }

    EXPECT_TRUE (channelsEqual (whole, 0, split, 0));
    EXPECT_TRUE (channelsEqual (whole, 1, split, 1));
    EXPECT_EQ (a->processedSamples.load() - b->processedSamples.load(), 0);
}

TEST (ProcessorBlocks, BlocksWithoutChannelsOrBeforePreparationAreHarmless)
{
    juce::MidiBuffer midi;

    {
        auto p = makeProcessor (2, 2, hostRate, 512, false);
        auto input = sines ({ 440.0, 440.0 }, 256);
        p->processBlock (input, midi);
        EXPECT_EQ (peak (input.getReadPointer (0), 256), 0.0f);
        EXPECT_EQ (peak (input.getReadPointer (1), 256), 0.0f);
    }

    {
        auto p = makeProcessor (2, 2, hostRate, 512);
        for (int n : { 0, 100, 512, 1500 })
        {
            juce::AudioBuffer<float> none (0, n);
            p->processBlock (none, midi);
        }
        EXPECT_EQ (p->processedSamples.load(), 0);

        p->releaseResources();
        auto input = sines ({ 440.0, 440.0 }, 256);
        p->processBlock (input, midi);
        EXPECT_EQ (peak (input.getReadPointer (0), 256), 0.0f);
    }
}

//==============================================================================
TEST (ProcessorBlocks, BusLayoutRules)
{
    using CS = juce::AudioChannelSet;
    struct Case
    {
        CS in, out;
        bool supported;
    };

    const Case cases[] = {
        { CS::mono(), CS::mono(), true },
        { CS::stereo(), CS::stereo(), true },
        { CS::mono(), CS::stereo(), true },
        { CS::stereo(), CS::mono(), false },
        { CS::disabled(), CS::stereo(), false },
        { CS::disabled(), CS::mono(), false },
        { CS::create5point1(), CS::create5point1(), false },
        { CS::mono(), CS::createLCR(), false },
    };

    KelTavAmpAudioProcessor p;
    for (const auto& c : cases)
    {
        KelTavAmpAudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.supported)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

//==============================================================================
TEST (ProcessorBlocks, RoutingByLayoutAndMonoStereoMode)
{
    constexpr int length = 9600;
    constexpr int blockSize = 480;

    auto render = [] (int ins, int outs, float stMode, const juce::AudioBuffer<float>& input)
    {
        auto p = makeProcessor (ins, outs, hostRate, blockSize);
        setParam (*p, "monoStereoMode", stMode);
        settle (*p, juce::jmax (ins, outs), 20, blockSize);

        juce::AudioBuffer<float> in (juce::jmax (ins, outs), length);
        in.clear();
        for (int ch = 0; ch < input.getNumChannels(); ++ch)
            in.copyFrom (ch, 0, input, ch, 0, length);
        return run (*p, in, blockSize);
    };

    const auto x = sines ({ 220.0 }, length);
    const auto xy = sines ({ 220.0, 330.0 }, length);
    const auto xz = sines ({ 220.0, 550.0 }, length);
    const auto x0 = sines ({ 220.0, 0.0 }, length);
    const auto xx = sines ({ 220.0, 220.0 }, length);
    const auto halfHalf = sines ({ 220.0, 220.0 }, length, 0.15f);

    // MO: two chains, each channel on its own.
    {
        const auto outXY = render (2, 2, 0.0f, xy);
        const auto outXZ = render (2, 2, 0.0f, xz);
        EXPECT_GT (rms (outXY.getReadPointer (0), length), 1.0e-4);
        EXPECT_TRUE (channelsEqual (outXY, 0, outXZ, 0));
        EXPECT_FALSE (channelsEqual (outXY, 1, outXZ, 1));

        const auto outX0 = render (2, 2, 0.0f, x0);
        EXPECT_EQ (peak (outX0.getReadPointer (1), length), 0.0f);
        EXPECT_TRUE (channelsEqual (outX0, 0, outXY, 0));

        const auto outXX = render (2, 2, 0.0f, xx);
        EXPECT_TRUE (channelsEqual (outXX, 0, outXX, 1));
    }

    // ST: one chain fed (left + right) / 2, the same on both outputs.
    {
        const auto outX0 = render (2, 2, 1.0f, x0);
        const auto outHalf = render (2, 2, 1.0f, halfHalf);
        EXPECT_GT (rms (outX0.getReadPointer (1), length), 1.0e-4);
        EXPECT_TRUE (channelsEqual (outX0, 0, outX0, 1));
        EXPECT_TRUE (channelsEqual (outX0, 0, outHalf, 0));
        EXPECT_TRUE (channelsEqual (outX0, 1, outHalf, 1));
    }

    // Mono input: one chain on both outputs at the mono output gain, as the mono layout.
    {
        const auto monoStereo = render (1, 2, 0.0f, x);
        const auto monoMono = render (1, 1, 0.0f, x);
        EXPECT_GT (rms (monoStereo.getReadPointer (0), length), 1.0e-4);
        EXPECT_TRUE (channelsEqual (monoStereo, 0, monoStereo, 1));
        EXPECT_TRUE (channelsEqual (monoStereo, 0, monoMono, 0));

        // The mode only matters with two inputs.
        const auto monoStereoSt = render (1, 2, 1.0f, x);
        EXPECT_TRUE (channelsEqual (monoStereo, 0, monoStereoSt, 0));
    }
}

TEST (ProcessorBlocks, OutputGainRampsOver23Milliseconds)
{
    constexpr int length = 4800;
    const auto input = sines ({ 220.0, 330.0 }, length);

    auto reference = makeProcessor (2, 2, hostRate, 480);
    auto lowered = makeProcessor (2, 2, hostRate, 480);
    settle (*reference, 2, 20, 480);
    settle (*lowered, 2, 20, 480);
    setParam (*lowered, "outputGain", -12.0f);

    const auto a = run (*reference, input, 480);
    const auto b = run (*lowered, input, 480);

    const double g = std::pow (10.0, -12.0 / 20.0);
    const int rampLength = (int) std::floor (0.023 * hostRate);   // 1104
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < length; ++i)
        {
            const float ref = a.getSample (ch, i);
            if (std::abs (ref) < 1.0e-3f)
                continue;
            const double ratio = b.getSample (ch, i) / ref;
            const double expected = i + 1 >= rampLength ? g : 1.0 + (g - 1.0) * (i + 1) / rampLength;
            ASSERT_NEAR (ratio, expected, 2.0e-4) << "channel " << ch << ", sample " << i;
        }
    }
}

//==============================================================================
TEST (ProcessorBlocks, SafeModeLimitsAfterItsFadeAndReleasesItsGains)
{
    constexpr int blockSize = 480;
    const float clip = std::pow (10.0f, -0.0015f);   // -0.03 dB
    const int fade = (int) std::floor (0.023 * hostRate);

    auto p = makeProcessor (2, 2, hostRate, blockSize);
    setParam (*p, "outputGain", 30.0f);
    setParam (*p, "inputGain", 20.0f);
    settle (*p, 2, 20, blockSize);

    const auto loud = sines ({ 220.0, 330.0 }, 9600, 0.9f);
    const auto unlimited = run (*p, loud, blockSize);
    ASSERT_GT (peak (unlimited.getReadPointer (0), 9600), 1.5f);

    setParam (*p, "safeMode", 1.0f);
    const auto limited = run (*p, loud, blockSize);
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_GT (peak (limited.getReadPointer (ch), fade - 1), clip);
        EXPECT_LE (peak (limited.getReadPointer (ch) + fade, 9600 - fade), clip * (1.0f + 1e-6f));   // the hard clip itself, within float rounding
    }

    setParam (*p, "safeMode", 0.0f);
    run (*p, loud, blockSize);
    for (float g : Probe::limiterGains (*p))
        EXPECT_EQ (g, 1.0f);
}

TEST (ProcessorBlocks, TunerMuteFadesToExactSilence)
{
    constexpr int blockSize = 480;
    constexpr int length = 4800;
    const int fade = (int) std::floor (0.03 * hostRate);   // 1440

    auto p = makeProcessor (2, 2, hostRate, blockSize);
    settle (*p, 2, 20, blockSize);
    const auto input = sines ({ 220.0, 330.0 }, length);

    // MUTE without a running tuner changes nothing.
    p->tunerMute.store (true);
    const auto unmuted = run (*p, input, blockSize);
    EXPECT_GT (rms (unmuted.getReadPointer (0) + length - 960, 960), 1.0e-3);
    const float outputMeterBefore = p->outputMeter.load();
    const float inputMeterBefore = p->inputMeter.load();

    p->startTuner();
    ASSERT_TRUE (p->tunerRunning.load());
    const auto muted = run (*p, input, blockSize);
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_GT (peak (muted.getReadPointer (ch) + fade - 200, 199), 0.0f);
        EXPECT_EQ (peak (muted.getReadPointer (ch) + fade - 1, length - fade + 1), 0.0f);
    }
    EXPECT_NEAR (p->inputMeter.load(), inputMeterBefore, 0.01f);
    EXPECT_LT (p->outputMeter.load(), outputMeterBefore - 0.05f);

    // A device restart while the tuner is open: muted from the first sample after it.
    p->releaseResources();
    p->prepareToPlay (hostRate, blockSize);
    const auto restarted = run (*p, input, blockSize);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (peak (restarted.getReadPointer (ch), length), 0.0f);

    p->stopTuner();
    const auto after = run (*p, input, blockSize);
    EXPECT_GT (rms (after.getReadPointer (0) + length - 960, 960), 1.0e-3);
}

TEST (ProcessorBlocks, CabinetDelaysAreClampedEveryChunk)
{
    auto p = makeProcessor (2, 2, hostRate, 512);
    settle (*p, 2);

    struct Case
    {
        float raw, expected;
    };
    const Case cases[] = { { 3.0f, 2.0f }, { -1.0f, 0.0f }, { 1.25f, 1.25f } };

    for (const auto& c : cases)
    {
        p->parameters.getRawParameterValue ("cab1Delay")->store (c.raw);
        p->parameters.getRawParameterValue ("cab2Delay")->store (c.raw);
        settle (*p, 2, 1);
        EXPECT_FLOAT_EQ (Probe::params (*p).cab1Delay, c.expected);
        EXPECT_FLOAT_EQ (Probe::params (*p).cab2Delay, c.expected);
    }
}

TEST (ProcessorBlocks, UnmudMeterMapsTheCutAndFollowsItsBallistics)
{
    auto p = makeProcessor (2, 2, hostRate, 480);

    struct Case
    {
        float cutLeftDb, cutRightDb;
        bool on, twoChains;
        float settledMeter;
    };

    // The meter converges on (min(12, d) - 0.5) * 0.45 / 5.5 + 0.55 for a cut of d dB above 0.5.
    const Case cases[] = {
        { -3.0f, -1000.0f, true, false, 0.754545f },
        { -6.0f, -1000.0f, true, false, 1.0f },
        { -12.0f, -1000.0f, true, false, 1.0f },
        { -0.4f, -1000.0f, true, false, 0.0f },
        { -1000.0f, -1000.0f, true, false, 0.0f },
        { std::numeric_limits<float>::quiet_NaN(), -1000.0f, true, false, 0.0f },
        { -3.0f, -1000.0f, false, false, 0.0f },
        { -1.0f, -6.0f, true, true, 1.0f },
        { -1.0f, -6.0f, true, false, 0.59090909f },
    };

    for (const auto& c : cases)
    {
        Probe::unmudL (*p).meterDb = c.cutLeftDb;
        Probe::unmudR (*p).meterDb = c.cutRightDb;
        for (int i = 0; i < 400; ++i)
            Probe::updateUnmudMeter (*p, c.on, c.twoChains, 480);
        EXPECT_NEAR (p->unmudMeter.load(), c.settledMeter, 1.0e-4) << c.cutLeftDb << " / " << c.cutRightDb;
    }

    // Attack 8 ms, release 90 ms, per block of n samples.
    Probe::unmudL (*p).meterDb = -1000.0f;
    for (int i = 0; i < 400; ++i)
        Probe::updateUnmudMeter (*p, true, false, 480);
    Probe::unmudL (*p).meterDb = -6.0f;
    Probe::updateUnmudMeter (*p, true, false, 480);
    EXPECT_NEAR (p->unmudMeter.load(), 1.0 - std::exp (-0.01 / 0.008), 1.0e-5);
    Probe::unmudL (*p).meterDb = -1000.0f;
    const float before = Probe::unmudMeterState (*p);
    Probe::updateUnmudMeter (*p, true, false, 480);
    EXPECT_NEAR (Probe::unmudMeterState (*p), before * std::exp (-0.01 / 0.09), 1.0e-5);
}

//==============================================================================
// A preset change while a note sounds: the old sound fades out, the new state is taken while
// the output is silent, the new sound fades in. Judged against each preset played alone with
// the same input: what the output is a copy of, millisecond by millisecond, and its envelope.

// Its own namespace: the test files compile in batches, where file-local names must differ.
namespace presetchange
{
using namespace keltav::test;

constexpr double fs = 48000.0;
constexpr int window = 48;                 // one measure per millisecond
constexpr int changeMs = 1024;             // the first change: a whole number of every block size
constexpr int playedMs = changeMs + 400;
constexpr int messageTickMs = 16;          // the message thread polls the cabinets this often

struct Setting
{
    const char* id;
    float value;
};

// The sounds as differences from the defaults (a CLEAN amplifier, cabinets 1 and 7, no rack).
const std::vector<Setting> cleanSound { { "ampCh1Vol1", 6.0f }, { "ampCh1Bass", 6.0f } };
const std::vector<Setting> highGainSound { { "channelSwitch", 1.0f }, { "ampCh2Gain", 8.0f }, { "ampCh2Bass", 5.5f },
                                           { "ampCh2Treble", 6.5f }, { "ampCh2Presence", 6.0f }, { "vaderPedalOn", 1.0f },
                                           { "cab1Index", 13.0f }, { "cab2Index", 6.0f }, { "outputGain", -4.0f } };
const std::vector<Setting> delaySound { { "delayRackOn", 1.0f }, { "delayRackTime", 150.0f },
                                        { "delayRackFeedback", 0.35f }, { "delayRackMix", 0.4f },
                                        { "cab1Index", 11.0f }, { "cab2Index", 9.0f } };
const std::vector<Setting> drySound {};
// Everything that holds sound on (the rack's three units, the short room, UNMUD), in two sets
// of settings.
const std::vector<Setting> longTailSound { { "delayRackOn", 1.0f }, { "delayRackTime", 400.0f },
                                           { "delayRackFeedback", 0.7f }, { "delayRackMix", 0.5f },
                                           { "reverbRackOn", 1.0f }, { "reverbRackDecay", 0.9f },
                                           { "reverbRackTail", 0.8f }, { "reverbRackMix", 0.5f },
                                           { "chorusRackOn", 1.0f }, { "shortRoomMix", 0.5f }, { "unmudOn", 1.0f } };
const std::vector<Setting> otherTailSound { { "delayRackOn", 1.0f }, { "delayRackTime", 250.0f },
                                            { "delayRackFeedback", 0.6f }, { "reverbRackOn", 1.0f },
                                            { "reverbRackDecay", 0.5f }, { "chorusRackOn", 1.0f },
                                            { "shortRoomMix", 0.3f }, { "unmudOn", 1.0f },
                                            { "cab1Index", 11.0f }, { "cab2Index", 9.0f } };

juce::MemoryBlock stateOf (const std::vector<Setting>& settings)
{
    KelTavAmpAudioProcessor p;
    for (const auto& s : settings)
        setParam (p, s.id, s.value);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}

// A held A string (110 Hz and four overtones), the same in every render.
float inputSample (int64_t i)
{
    const double t = (double) i / fs;
    const double amplitudes[] = { 0.12, 0.07, 0.05, 0.03, 0.02 };
    double x = 0.0;
    for (int k = 0; k < 5; ++k)
        x += amplitudes[k] * std::sin (juce::MathConstants<double>::twoPi * 110.0 * (k + 1) * t + 0.3 * k);
    return (float) x;
}

struct Change
{
    int atMs;
    const juce::MemoryBlock* state;
};

// Plays `start` (restored before prepare, as a host opens a session) with mono in and stereo
// out, restores each change between two blocks, and returns the left output. The message
// thread's timer polls the cabinet slots every 16 ms of audio.
std::vector<float> render (const juce::MemoryBlock& start, std::vector<Change> changes, int blockSize,
                           float (*input) (int64_t) = inputSample)
{
    auto p = std::make_unique<KelTavAmpAudioProcessor>();
    KelTavAmpAudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p->setBusesLayout (layout));
    p->setStateInformation (start.getData(), (int) start.getSize());
    p->setRateAndBufferSizeDetails (fs, blockSize);
    p->prepareToPlay (fs, blockSize);

    const int64_t total = (int64_t) playedMs * window, tick = (int64_t) messageTickMs * window;
    std::vector<float> out ((size_t) total);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    int64_t nextTick = tick;
    size_t nextChange = 0;

    for (int64_t pos = 0; pos < total; pos += blockSize)
    {
        if (nextChange < changes.size() && pos >= (int64_t) changes[nextChange].atMs * window)
        {
            const auto& state = *changes[nextChange++].state;
            p->setStateInformation (state.getData(), (int) state.getSize());
        }
        if (pos >= nextTick)
        {
            p->tickIdleMeters();
            nextTick += tick;
        }

        const int n = (int) std::min<int64_t> (blockSize, total - pos);
        block.setSize (2, n, false, false, true);
        block.clear();
        for (int i = 0; i < n; ++i)
            block.setSample (0, i, input (pos + i));
        p->processBlock (block, midi);
        for (int i = 0; i < n; ++i)
            out[(size_t) (pos + i)] = block.getSample (0, i);
    }
    return out;
}

// One value per millisecond: the peak of the 10 ms around it (longer than a period of the
// note, so that a steady sound has a steady envelope).
std::vector<float> envelope (const std::vector<float>& x)
{
    constexpr int span = 10 * window;
    std::vector<float> e (x.size() / window);
    for (size_t ms = 0; ms < e.size(); ++ms)
        e[ms] = peak (x, (std::ptrdiff_t) (ms * window + window / 2 - span / 2), span);
    return e;
}

float maxOf (const std::vector<float>& e, int fromMs, int toMs)
{
    float m = 0.0f;
    for (int ms = std::max (fromMs, 0); ms < std::min (toMs, (int) e.size()); ++ms)
        m = std::max (m, e[(size_t) ms]);
    return m;
}

// How far one millisecond of the output is a copy of a reference render under a gain that
// may ramp (least squares on the reference and on the reference times time): the gain in
// the millisecond's middle, and what is left over relative to the reference's own level.
struct Likeness
{
    double gain = 0.0, residualDb = 0.0;
};

Likeness likeness (const std::vector<float>& out, const std::vector<float>& reference, int ms)
{
    double rr = 0.0, rt = 0.0, tt = 0.0, xr = 0.0, xt = 0.0;
    for (int i = 0; i < window; ++i)
    {
        const auto k = (size_t) (ms * window + i);
        const double r = reference[k], t = (i - window / 2) * r, x = out[k];
        rr += r * r;
        rt += r * t;
        tt += t * t;
        xr += x * r;
        xt += x * t;
    }

    Likeness l;
    const double det = rr * tt - rt * rt;
    if (rr <= 0.0 || det <= 1.0e-12 * rr * tt)
        return l;

    const double a = (xr * tt - xt * rt) / det, b = (xt * rr - xr * rt) / det;
    double residual = 0.0;
    for (int i = 0; i < window; ++i)
    {
        const auto k = (size_t) (ms * window + i);
        residual += juce::square (out[k] - (a + b * (i - window / 2)) * reference[k]);
    }
    l.gain = a;
    l.residualDb = powerToDb (residual / rr);
    return l;
}

// A change as a player hears it, from the renders of both sounds alone and of the change.
struct Heard
{
    double peakOverDb = 0.0;        // the envelope after the change over the louder sound's
    double notOldSoundDb = -600.0;  // the first 19 ms: the worst millisecond's part that is not the old sound
    bool oldSoundOnlyFalls = true;  // and its gain never rises
    int levelBackMs = 0;            // the envelope is the new sound's (within 1 dB) from here on
    int newSoundMs = 0;             // the output is the new sound itself (within 1 dB, 20 dB clean)
};

Heard hear (const std::vector<float>& oldAlone, const std::vector<float>& newAlone, const std::vector<float>& changed,
            int atMs)
{
    const auto envOld = envelope (oldAlone), envNew = envelope (newAlone), env = envelope (changed);
    Heard h;
    const float louder = std::max (maxOf (envOld, atMs - 300, atMs), maxOf (envNew, atMs, atMs + 300));
    h.peakOverDb = toDb (maxOf (env, atMs, atMs + 300) / louder);

    double lastGain = 1.0;
    for (int ms = atMs; ms < atMs + 19; ++ms)
    {
        const auto l = likeness (changed, oldAlone, ms);
        h.notOldSoundDb = std::max (h.notOldSoundDb, l.residualDb);
        h.oldSoundOnlyFalls = h.oldSoundOnlyFalls && l.gain <= lastGain + 1.0e-3 && l.gain >= 0.0;
        lastGain = l.gain;
    }

    for (int ms = (int) env.size() - 6; ms >= atMs; --ms)
        if (std::abs (toDb (env[(size_t) ms] / envNew[(size_t) ms])) > 1.0)
        {
            h.levelBackMs = ms + 1 - atMs;
            break;
        }

    for (int ms = (int) env.size() - 1; ms >= atMs; --ms)
        if (const auto l = likeness (changed, newAlone, ms); std::abs (toDb (l.gain)) > 1.0 || l.residualDb > -20.0)
        {
            h.newSoundMs = ms + 1 - atMs;
            break;
        }
    return h;
}

struct Pair
{
    const char* name;
    const std::vector<Setting>* from;
    const std::vector<Setting>* to;
};

TEST (PresetChange, OldSoundFadesOutThenTheNewOneFadesIn)
{
    const Pair pairs[] = {
        { "clean to high gain", &cleanSound, &highGainSound },
        { "high gain to clean", &highGainSound, &cleanSound },
        { "delay to dry", &delaySound, &drySound },
    };

    for (const auto& pair : pairs)
        for (const int blockSize : { 32, 128, 512 })
        {
            SCOPED_TRACE (juce::String (pair.name) + ", blocks of " + juce::String (blockSize));
            const auto a = stateOf (*pair.from), b = stateOf (*pair.to);
            const auto h = hear (render (a, {}, blockSize), render (b, {}, blockSize),
                                 render (a, { { changeMs, &b } }, blockSize), changeMs);
            // The figures go into the suite's XML report.
            RecordProperty ((juce::String (pair.name) + " @" + juce::String (blockSize)).toStdString(),
                            juce::String::formatted ("peak over louder %+.2f dB, not old sound %.1f dB, level back %d ms, "
                                                     "new sound %d ms", h.peakOverDb, h.notOldSoundDb, h.levelBackMs,
                                                     h.newSoundMs).toStdString());

            // The 20 ms fade-out is the old sound alone, going down; nothing is louder than the
            // louder of the two; 25 ms later the new sound is there at its level (the envelope's
            // 10 ms window sees it a few ms early or late).
            EXPECT_LT (h.notOldSoundDb, -60.0);
            EXPECT_TRUE (h.oldSoundOnlyFalls);
            EXPECT_LT (h.peakOverDb, 0.5);
            EXPECT_LE (h.levelBackMs, 20 + 25 + 3);
            EXPECT_LE (h.newSoundMs, 20 + 25 + 20) << "the new sound's own filters settle after its fade-in";
        }
}

TEST (PresetChange, NothingOfTheOldSoundIsHeardAfterTheChange)
{
    // The note stops 200 ms before the change and starts again 100 ms after it: at the change
    // only the old sound's tails play (the echoes, both reverbs, the short room), and the new
    // preset keeps every unit that holds sound on. Once the fade-out reaches its silent sample,
    // nothing may be heard until the note comes back: not even one sample of those tails.
    constexpr int stopMs = changeMs - 200, againMs = changeMs + 100;
    const auto gappedNote = [] (int64_t i) { return i >= stopMs * window && i < againMs * window ? 0.0f : inputSample (i); };
    const auto a = stateOf (longTailSound), b = stateOf (otherTailSound);
    const int64_t silentSample = (int64_t) changeMs * window + (int64_t) std::floor (0.02 * fs) - 1;

    // Blocks of 32 end the fade-out with a block; in blocks of 128 it ends inside one.
    for (const int blockSize : { 32, 128 })
    {
        SCOPED_TRACE (blockSize);
        const auto out = render (a, { { changeMs, &b } }, blockSize, gappedNote);
        const auto tailBefore = peak (out, (changeMs - 10) * window, 10 * window);
        EXPECT_GT (tailBefore, 1.0e-3f) << "the old sound still rings at the change";
        EXPECT_EQ (peak (out, (std::ptrdiff_t) silentSample, (std::ptrdiff_t) (againMs * window - silentSample)), 0.0f);
        EXPECT_GT (peak (out, againMs * window, 50 * window), 1.0e-3f) << "the new sound plays the note";
        RecordProperty ("tail before the change @" + std::to_string (blockSize), std::to_string (tailBefore));
    }
}

TEST (PresetChange, TheSameSoundAgainChangesNothing)
{
    // A reload of the preset that plays, as a host restores the state it has: no dip at all.
    for (const int blockSize : { 32, 512 })
    {
        SCOPED_TRACE (blockSize);
        const auto state = stateOf (highGainSound);
        const auto alone = render (state, {}, blockSize);
        const auto again = render (state, { { changeMs, &state } }, blockSize);
        for (int ms = changeMs; ms < changeMs + 100; ++ms)
            ASSERT_LT (likeness (again, alone, ms).residualDb, -80.0) << ms << " ms";
    }
}

TEST (PresetChange, AnotherChangeDuringTheFadeInFadesOutFromWhereItIs)
{
    // Stepping through presets quickly: the second change arrives 30 ms after the first,
    // while the new sound fades in. Nothing is louder than the louder sound, and the last
    // one plays at its level within a fade-out and a fade-in.
    const auto a = stateOf (delaySound), b = stateOf (highGainSound), c = stateOf (cleanSound);
    for (const int blockSize : { 32, 512 })
    {
        SCOPED_TRACE (blockSize);
        const auto aAlone = render (a, {}, blockSize), bAlone = render (b, {}, blockSize), cAlone = render (c, {}, blockSize);
        const auto changed = render (a, { { changeMs, &b }, { changeMs + 30, &c } }, blockSize);

        const auto env = envelope (changed);
        const float louder = std::max ({ maxOf (envelope (aAlone), changeMs - 300, changeMs),
                                         maxOf (envelope (bAlone), changeMs, changeMs + 300),
                                         maxOf (envelope (cAlone), changeMs, changeMs + 300) });
        EXPECT_LT (toDb (maxOf (env, changeMs, changeMs + 300) / louder), 0.5);
        EXPECT_LE (hear (bAlone, cAlone, changed, changeMs + 30).levelBackMs, 20 + 25 + 3);
    }
}
} // namespace presetchange
