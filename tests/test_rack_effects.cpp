// Rack host: bypass, the order-independent mapping checks and real-time safety.

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "RackTestSignals.h"

using namespace racktest;

namespace
{
constexpr double fs = 48000.0;

// Independent full-scale noise on the two channels.
Stereo stereoNoise (int length, uint32_t seed)
{
    Stereo s;
    s.left = keltav::test::noise ((size_t) length, 1.0f, 2 * seed);
    s.right = keltav::test::noise ((size_t) length, 1.0f, 2 * seed + 1);
    return s;
}

void processAll (RackRunner& runner, Stereo& s, int blockSize)
{
    for (int start = 0; start < s.size(); start += blockSize)
    {
        const auto n = std::min (blockSize, s.size() - start);
        float* channels[2] = { s.left.data() + start, s.right.data() + start };
        juce::dsp::AudioBlock<float> block (channels, 2, (size_t) n);
        runner.rack.process (juce::dsp::ProcessContextReplacing<float> (block), runner.spec, runner.params);
    }
}
} // namespace

TEST (RackEffects, AllUnitsOffPassTheBlockUnchanged)
{
    RackRunner runner (fs, 512);
    runner.rack.updateParameters (runner.params, runner.spec);

    // The first snapshot moves the chorus mix ramp from its prepared 0, which keeps the
    // rack active for that ramp's 23 ms; processed or not, every bit passes unchanged.
    const auto input = stereoNoise (4096, 1);
    auto out = input;
    processAll (runner, out, 512);
    EXPECT_EQ (out.left, input.left);
    EXPECT_EQ (out.right, input.right);
    EXPECT_FALSE (runner.rack.isActive());

    // After delay and chorus have run and been switched off, the rack goes idle again.
    auto busy = stereoNoise (samples (300.0, fs), 2);
    runner.run (busy, 512, [] (int start, EngineParams& p)
    {
        p.delayRackOn = p.chorusRackOn = start < samples (150.0, fs);
    });
    EXPECT_FALSE (runner.rack.isActive());

    auto after = input;
    processAll (runner, after, 512);
    EXPECT_EQ (after.left, input.left);
    EXPECT_EQ (after.right, input.right);
}

TEST (RackEffects, DivisionChangeCrossfadesWhileTempoChangeGlides)
{
    // 1/4 at 120 BPM (500 ms), then either 1/8 (a jump) or 240 BPM (a glide), both ending
    // at 250 ms. Impulses every 20 ms: echoes through the old tap land on the 20 ms grid,
    // echoes through the new one 10 ms off it. 30 to 45 ms after the change the jump
    // still sounds both taps (50 ms crossfade); the glide (25 ms) only the new one.
    for (const bool divisionChange : { true, false })
    {
        RackRunner runner (fs, 240);
        auto& p = runner.params;
        p.delayRackOn = true;
        p.delayRackSync = true;
        p.hostBpm = 120.0f;
        p.delayRackDivision = 5;

        const auto changeAt = samples (1200.0, fs);
        const auto grid = samples (20.0, fs);
        Stereo signal (changeAt + samples (100.0, fs));

        for (int t = 0; t < changeAt; t += grid)
            signal.impulse (t);

        runner.run (signal, 240, [&] (int start, EngineParams& params)
        {
            if (start >= changeAt)
            {
                if (divisionChange)
                    params.delayRackDivision = 8;
                else
                    params.hostBpm = 240.0f;
            }
        });

        float onGrid = 0.0f, offGrid = 0.0f;

        for (int t = changeAt + samples (30.0, fs); t < changeAt + samples (45.0, fs); ++t)
        {
            const auto phase = (t % grid + grid / 4) % grid; // on-grid echoes come out a few samples late
            auto& slot = phase < grid / 2 ? onGrid : offGrid;
            slot = std::max (slot, std::abs (signal.left[(size_t) t]));
        }

        // The jump's echoes are ducked (twice 3 dB), gated and low-passed at 4 kHz meanwhile.
        if (divisionChange)
        {
            EXPECT_GT (offGrid, 0.05f);
            EXPECT_GT (onGrid, 0.02f);
        }
        else
        {
            EXPECT_GT (offGrid, 0.2f);
            EXPECT_LT (onGrid, 1e-3f);
        }
    }
}

TEST (RackEffects, ResetForgetsTheLastHostTempo)
{
    RackRunner runner (fs, 256);
    auto& p = runner.params;
    p.delayRackSync = true;
    p.delayRackDivision = 5;
    p.hostBpm = 90.0f;
    runner.rack.updateParameters (p, runner.spec);
    runner.rack.reset();
    p.hostBpm = 0.0f;

    // The fallback is 120 BPM again: "1/4" is 500 ms.
    Stereo signal (samples (1300.0, fs));

    for (int i = 0; i < samples (50.0, fs); ++i)
        signal.left[(size_t) i] = signal.right[(size_t) i] = 1.0e-4f * (float) std::sin (0.13 * i);

    const auto at = samples (650.0, fs);
    signal.impulse (at);
    p.delayRackOn = true;
    runner.run (signal, 256);
    EXPECT_NEAR (peakIndex (signal.left, at + 10, signal.size()) - at, 24000, 3);
}

TEST (RackEffects, ProcessingNeverAllocates)
{
    using keltav::test::AllocationCounter;

    RackRunner runner (fs, 512);
    auto signal = stereoNoise (samples (3000.0, fs), 3);

    for (auto& v : signal.left)
        v *= 0.3f;

    for (auto& v : signal.right)
        v *= 0.3f;

    // Every unit on, with switch edges, jumps, mode and position changes, transport
    // starts, short blocks and one-channel blocks along the way.
    auto scenario = [&] (int start, EngineParams& p)
    {
        const auto ms = 1000.0 * start / fs;
        p.delayRackOn = ms < 2500.0;
        p.chorusRackOn = ms < 2200.0 || ms > 2600.0;
        p.reverbRackOn = ms > 100.0;
        p.delayRackSync = ms > 300.0;
        p.hostBpm = ms > 1500.0 ? 97.0f : 120.0f;
        p.delayRackDivision = ms > 700.0 ? 8 : 5;
        p.delayRackStereoMode = ms < 900.0;
        p.delayRackModMode = ms > 1100.0;
        p.delayRackFeedback = ms > 1200.0 ? 1.5f : 0.5f;
        p.chorusRackPrePost = ms > 1300.0;
        p.hostStarted = (int) ms == 1700;
        p.delayRackTime = ms > 2000.0 ? 90.0f : 400.0f;
        p.reverbRackTail = ms > 1800.0 ? 0.8f : 0.0f;
    };

    AllocationCounter::start();

    for (int start = 0, blockIndex = 0; start < signal.size(); ++blockIndex)
    {
        const auto n = std::min (blockIndex % 7 == 3 ? 1 : 512, signal.size() - start);
        const size_t channels = blockIndex % 11 == 5 ? 1 : 2;
        scenario (start, runner.params);
        runner.rack.updateParameters (runner.params, runner.spec);
        runner.params.hostStarted = false;

        if (runner.rack.isActive() || runner.params.delayRackOn || runner.params.chorusRackOn || runner.params.reverbRackOn)
        {
            float* data[2] = { signal.left.data() + start, signal.right.data() + start };
            juce::dsp::AudioBlock<float> block (data, channels, (size_t) n);
            runner.rack.process (juce::dsp::ProcessContextReplacing<float> (block), runner.spec, runner.params);
        }

        start += n;
    }

    AllocationCounter::stop();
    EXPECT_EQ (AllocationCounter::count(), 0);

    for (const auto v : signal.left)
        ASSERT_TRUE (std::isfinite (v));
}
