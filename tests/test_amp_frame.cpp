// The amplifier chain's frame: start fade, channel switch, amplifier bypass, the pedal
// and mode crossfades, and block-size independence.
#include "AmpChainTestSupport.h"

#include <gtest/gtest.h>

using namespace ampchain_test;

namespace
{
EngineParams bypassedAmp()
{
    auto p = quietParams();
    p.tabBypassAmp = true;
    return p;
}

// Runs `rig` on `signal` from `from` to `to` (sample indices, block aligned).
void runSpan (Rig& rig, std::vector<float>& signal, size_t from, size_t to, size_t blockSize = 64)
{
    rig.run (signal.data() + from, to - from, blockSize);
}

// A 1 kHz sine through a chain with the amplifier bypassed whose channel switch takes the
// given values at the given samples (`out`), and through an unswitched twin (`ref`).
struct SwitchRun
{
    std::vector<float> ref, out;
};

SwitchRun runChannelSwitches (double fs, size_t total, std::initializer_list<std::pair<size_t, bool>> flips)
{
    const auto input = sine (1000.0, 0.5, total, fs);
    Rig reference (fs, 512, bypassedAmp());
    Rig switching (fs, 512, bypassedAmp());
    SwitchRun run { input, input };
    runSpan (reference, run.ref, 0, total);
    size_t at = 0;
    for (const auto& [flipAt, channelSwitch] : flips)
    {
        runSpan (switching, run.out, at, flipAt);
        switching.params.channelSwitch = channelSwitch;
        at = flipAt;
    }
    runSpan (switching, run.out, at, total);
    return run;
}

// Crossfade weight of `mixed` between `from` (weight 0) and `to` (weight 1), per sample.
double weightAt (const std::vector<float>& mixed, const std::vector<float>& from, const std::vector<float>& to,
                 size_t i)
{
    return ((double) mixed[i] - from[i]) / ((double) to[i] - from[i]);
}

// Checks that `mixed` moves linearly from `to` to `from` over `rampLength` samples
// starting at `start` and equals `from` bit for bit afterwards.
void expectLinearCrossfade (const std::vector<float>& mixed, const std::vector<float>& from,
                            const std::vector<float>& to, size_t start, size_t rampLength, double tolerance)
{
    double largestDifference = 0.0;
    for (size_t i = start; i < start + rampLength; ++i)
        largestDifference = std::max (largestDifference, std::abs ((double) to[i] - from[i]));

    int checked = 0;
    for (size_t i = start; i < start + rampLength; ++i)
    {
        if (std::abs ((double) to[i] - from[i]) < 0.2 * largestDifference)
            continue;
        const auto expected = 1.0 - (double) (i - start + 1) / (double) rampLength;
        ASSERT_NEAR (weightAt (mixed, from, to, i), expected, tolerance) << "sample " << i - start;
        ++checked;
    }
    EXPECT_GT (checked, (int) rampLength / 4);

    for (size_t i = start + rampLength; i < mixed.size(); ++i)
        ASSERT_EQ (mixed[i], from[i]) << "sample " << i - start;
}
} // namespace

TEST (AmpChainFrame, FirstPrepareFadesInOver23msAndALaterPrepareDoesNot)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        const auto total = samples (0.1, fs);
        const auto input = sine (1000.0, 0.5, total, fs);

        Rig fresh (fs, 256, bypassedAmp());
        const auto faded = fresh.run (input);

        Rig settled (fs, 256, bypassedAmp());
        settled.run (input);
        settled.prepareAgain();
        const auto steady = settled.run (input);

        const auto fadeEnd = (size_t) std::floor (0.023 * fs);
        const auto steadyPeak = peak (steady, samples (0.05, fs), samples (0.02, fs));

        EXPECT_GT (peak (steady, 0, samples (0.002, fs)), 0.95 * steadyPeak) << fs;
        EXPECT_LT (peak (faded, 0, samples (0.002, fs)), 0.05 * steadyPeak) << fs;

        for (size_t i = 0; i < total; ++i)
        {
            if (std::abs (steady[i]) < 0.1)
                continue;
            const auto ratio = (double) faded[i] / steady[i];
            if (i + samples (0.001, fs) < fadeEnd)
            {
                ASSERT_LT (ratio, 0.99) << fs << " sample " << i;
            }
            // Within 0.03 dB: the 40 Hz input high-pass still settles from the start.
            if (i > fadeEnd + samples (0.001, fs))
            {
                ASSERT_NEAR (ratio, 1.0, 3.0e-3) << fs << " sample " << i;
            }
        }
    }
}

TEST (AmpChainFrame, ChannelSwitchFadesOutSwitchesAndFadesIn)
{
    const double fs = 48000.0;
    const auto total = samples (0.4, fs);
    const size_t switchAt = 64 * 100;
    const auto rampLength = (size_t) std::floor (0.03 * fs);
    const auto [ref, out] = runChannelSwitches (fs, total, { { switchAt, true } });

    for (size_t i = 0; i < switchAt; ++i)
        ASSERT_EQ (out[i], ref[i]);

    // Fade-out: the CLEAN input gain still applies, so the ratio is the fade itself.
    for (size_t i = switchAt; i + 1 < switchAt + rampLength; ++i)
    {
        if (std::abs (ref[i]) < 0.1)
            continue;
        const auto expected = 1.0 - (double) (i - switchAt + 1) / (double) rampLength;
        ASSERT_NEAR ((double) out[i] / ref[i], expected, 1.0e-4) << i - switchAt;
    }

    // Silence from the end of the ramp to the end of that 64-sample block, where the switch happens.
    const auto switchBlockEnd = ((switchAt + rampLength) / 64 + 1) * 64;
    for (size_t i = switchAt + rampLength - 1; i < switchBlockEnd; ++i)
        ASSERT_EQ (out[i], 0.0f) << i - switchAt;
    EXPECT_NE (out[switchBlockEnd + 10], 0.0f);

    // Faded in over 30 ms at the CRUNCH input level, 3 dB lower.
    const auto fadeInMid = switchBlockEnd + rampLength / 2;
    EXPECT_LT (rms (out, fadeInMid - 64, 128) / rms (ref, fadeInMid - 64, 128), 0.5);
    const auto settledAt = switchBlockEnd + rampLength + samples (0.005, fs);
    EXPECT_NEAR (toDb (rms (out, settledAt, samples (0.05, fs)) / rms (ref, settledAt, samples (0.05, fs))),
                 -3.0, 0.02);
}

TEST (AmpChainFrame, FlippingBackDuringTheFadeOutCancelsTheSwitch)
{
    const double fs = 48000.0;
    const auto total = samples (0.3, fs);
    const size_t switchAt = 64 * 100;
    const size_t backAt = switchAt + 64 * 8;   // about 10.7 ms into the fade-out
    const auto [ref, out] = runChannelSwitches (fs, total, { { switchAt, true }, { backAt, false } });

    const auto lowest = 1.0 - 512.0 / std::floor (0.03 * fs);
    double minimum = 1.0;
    for (size_t i = switchAt; i < total; ++i)
        if (std::abs (ref[i]) > 0.1)
            minimum = std::min (minimum, (double) out[i] / ref[i]);
    EXPECT_NEAR (minimum, lowest, 2.0e-3);

    // Back at full CLEAN level (no 3 dB drop) 30 ms after the flip back.
    const auto settledAt = backAt + samples (0.031, fs);
    for (size_t i = settledAt; i < total; ++i)
        ASSERT_EQ (out[i], ref[i]);
}

TEST (AmpChainFrame, AmplifierBypassCrossfadesOver23ms)
{
    for (const double fs : { 44100.0, 96000.0 })
    {
        const auto total = samples (0.3, fs);
        const size_t toggleAt = 64 * (size_t) (0.15 * fs / 64);
        const auto input = sine (440.0, 0.1, total, fs);

        Rig ampOn (fs, 512);
        auto bypassParams = quietParams();
        bypassParams.tabBypassAmp = true;
        Rig bypassed (fs, 512, bypassParams);
        Rig toggled (fs, 512);

        auto wet = input, dry = input, mixed = input;
        runSpan (ampOn, wet, 0, total);
        runSpan (bypassed, dry, 0, total);
        runSpan (toggled, mixed, 0, toggleAt);
        toggled.params.tabBypassAmp = true;
        runSpan (toggled, mixed, toggleAt, total);

        for (size_t i = 0; i < toggleAt; ++i)
            ASSERT_EQ (mixed[i], wet[i]);

        expectLinearCrossfade (mixed, dry, wet, toggleAt, (size_t) std::floor (0.023 * fs), 1.0e-3);
    }
}

// At the host rate a pedal's switch crossfades linearly over 23 ms and an off pedal is skipped:
// the output is then the off chain's, bit for bit. Oversampled, as the processor runs it, the
// fade reaches the output through the later pedals' and the bypass's twins, and the pedals'
// own lines hand over to the one delay that stands for the three at rest off (processPedals):
// there the output is the on path's up to the switch, the off path's at the fade's end, and stays
// with it once the twins have rung out.
TEST (AmpChainFrame, EachPedalCrossfadesOver23msAndIsSkippedWhenOff)
{
    struct Case
    {
        const char* name;
        bool EngineParams::*onFlag;
    };
    const Case cases[] = { { "RIZUVUD", &EngineParams::snapPedalOn },
                           { "DURUDEZI", &EngineParams::durudeziPedalOn },
                           { "VADER", &EngineParams::vaderPedalOn } };

    const double fs = 48000.0;
    const auto total = samples (0.3, fs);
    const size_t toggleAt = 64 * 150;
    const auto fade = (size_t) std::floor (0.023 * fs);
    const auto input = sine (440.0, 0.3, total, fs);

    for (const auto shapers : { Shapers::atHostRate, Shapers::oversampled })
        for (const auto& c : cases)
        {
            auto onParams = bypassedAmp();
            onParams.*c.onFlag = true;
            onParams.vaderPedalDrive = 6.0f;

            Rig on (fs, 512, onParams, {}, shapers);
            Rig off (fs, 512, bypassedAmp(), {}, shapers);
            Rig toggled (fs, 512, onParams, {}, shapers);

            auto wet = input, dry = input, mixed = input;
            runSpan (on, wet, 0, total);
            runSpan (off, dry, 0, total);
            runSpan (toggled, mixed, 0, toggleAt);
            toggled.params.*c.onFlag = false;
            runSpan (toggled, mixed, toggleAt, total);

            SCOPED_TRACE (testing::Message() << c.name << (shapers == Shapers::oversampled ? ", oversampled" : ", at the host rate"));
            if (shapers == Shapers::atHostRate)
            {
                expectLinearCrossfade (mixed, dry, wet, toggleAt, fade, 1.0e-3);
                continue;
            }

            for (size_t i = 0; i < toggleAt; ++i)
                ASSERT_EQ (mixed[i], wet[i]);
            double largestDifference = 0.0;
            for (size_t i = toggleAt; i < total; ++i)
                largestDifference = std::max (largestDifference, std::abs ((double) wet[i] - dry[i]));
            for (size_t i = toggleAt + fade; i < toggleAt + fade + 64; ++i)
            {
                if (std::abs ((double) wet[i] - dry[i]) > 0.2 * largestDifference)
                {
                    ASSERT_NEAR (weightAt (mixed, dry, wet, i), 0.0, 1.0e-3) << "sample " << i - toggleAt;
                }
            }
            for (size_t i = toggleAt + fade + 192; i < total; ++i)
                ASSERT_NEAR (mixed[i], dry[i], 1.0e-6) << "sample " << i - toggleAt;
        }
}

namespace
{
// Noise through a chain whose amplifier is bypassed and whose pedal `onFlag` flips at
// `toggleAt` (from off, or from on), and through one whose pedals stay off.
SwitchRun runPedalFlip (bool EngineParams::*onFlag, bool onFirst, size_t toggleAt, size_t total)
{
    const double fs = 48000.0;
    std::vector<float> input (total);
    juce::Random random (62);
    for (auto& x : input)
        x = 0.2f * (random.nextFloat() - 0.5f);

    auto first = bypassedAmp();
    first.*onFlag = onFirst;
    Rig off (fs, 512, bypassedAmp());
    Rig toggled (fs, 512, first);
    SwitchRun run { input, input };
    runSpan (off, run.ref, 0, total);
    runSpan (toggled, run.out, 0, toggleAt);
    toggled.params.*onFlag = ! onFirst;
    runSpan (toggled, run.out, toggleAt, total);
    return run;
}
} // namespace

// Oversampled, a pedal at rest off runs only its span's delay and a fade its twin: as a pedal
// comes in, the output leaves the off pedal's without a jump, even where the two part (noise
// has the top of the band, where they differ by tens of degrees).
TEST (AmpChainFrame, APedalComingInLeavesTheOffPathWithoutAJump)
{
    const double fs = 48000.0;
    const auto total = samples (0.1, fs);
    const size_t toggleAt = 64 * 40;

    for (const auto onFlag : { &EngineParams::snapPedalOn, &EngineParams::durudeziPedalOn, &EngineParams::vaderPedalOn })
    {
        const auto [dry, mixed] = runPedalFlip (onFlag, false, toggleAt, total);
        for (size_t i = 0; i < toggleAt; ++i)
            ASSERT_EQ (mixed[i], dry[i]);
        // Over the fade's first ten samples (its weight below 1 %) the output stays with the off path.
        float step = 0.0f;
        for (size_t i = toggleAt; i < toggleAt + 10; ++i)
            step = std::max (step, std::abs (mixed[i] - dry[i]));
        // Going straight to the twin steps by 7e-5 to 5e-3 here.
        EXPECT_LT (step, 2.0e-5f);
    }
}

// Going out, the pedals hand back to the one delay that stands for the three at rest off (it
// parts from them at the top of the band): the fade ends on it, taken up where it would be had
// it run all along, so that once the rest of the chain has rung out the output is that of a
// chain whose pedals were never on.
TEST (AmpChainFrame, APedalGoingOutEndsOnTheOffPathWithoutAJump)
{
    const double fs = 48000.0;
    const auto total = samples (0.15, fs);
    const size_t toggleAt = 64 * 40;   // the pedal has come in fully by then
    const auto fadeEnd = toggleAt + (size_t) std::floor (0.023 * fs);

    for (const auto onFlag : { &EngineParams::snapPedalOn, &EngineParams::durudeziPedalOn, &EngineParams::vaderPedalOn })
    {
        const auto [dry, mixed] = runPedalFlip (onFlag, true, toggleAt, total);
        // The bypassed amplifier's twins ring on for a hundred samples after the fade.
        float after = 0.0f;
        for (size_t i = fadeEnd + 128; i < total; ++i)
            after = std::max (after, std::abs (mixed[i] - dry[i]));
        EXPECT_LT (after, 1.0e-6f);
    }
}

TEST (AmpChainFrame, VaderModeCrossfadesOver30msAndAFlipBackSettlesAtOnce)
{
    const double fs = 48000.0;
    const auto total = samples (0.3, fs);
    const size_t flipAt = 64 * 150;
    const auto rampLength = (size_t) std::floor (0.03 * fs);
    const auto input = sine (300.0, 0.2, total, fs);

    auto urei = bypassedAmp();
    urei.vaderPedalOn = true;
    urei.vaderPedalDrive = 0.0f;   // "KEL" at drive 0 is a plain filter: its restart settles at once
    auto kel = urei;
    kel.vaderPedalType = true;

    Rig ureiRig (fs, 512, urei), kelRig (fs, 512, kel), flipped (fs, 512, urei), flippedBack (fs, 512, urei);
    auto a = input, b = input, c = input, d = input;
    runSpan (ureiRig, a, 0, total);
    runSpan (kelRig, b, 0, total);
    runSpan (flipped, c, 0, flipAt);
    flipped.params.vaderPedalType = true;
    runSpan (flipped, c, flipAt, total);

    // The mode weight follows a 30 ms line (after the restarted filters' first millisecond; the
    // twins that line the pedal up with the spans delay it by a few samples, a small fraction
    // of the line's tolerance).
    for (size_t i = flipAt + samples (0.002, fs); i < flipAt + rampLength; ++i)
    {
        if (std::abs ((double) b[i] - a[i]) < 0.02)
            continue;
        const auto expected = (double) (i - flipAt + 1) / (double) rampLength;
        ASSERT_NEAR (weightAt (c, a, b, i), expected, 0.02) << i - flipAt;
    }
    for (size_t i = flipAt + rampLength + 64; i < total; ++i)
        ASSERT_NEAR (c[i], b[i], 1.0e-5);

    // Flipped back at a weight of about 0.3: straight back to "UREI", no new crossfade (once
    // the twins after the pedal have rung out what they held of the mix).
    const size_t backAt = flipAt + 64 * 7;
    runSpan (flippedBack, d, 0, flipAt);
    flippedBack.params.vaderPedalType = true;
    runSpan (flippedBack, d, flipAt, backAt);
    flippedBack.params.vaderPedalType = false;
    runSpan (flippedBack, d, backAt, total);
    for (size_t i = backAt + 192; i < total; ++i)
        ASSERT_NEAR (d[i], a[i], 1.0e-6) << i - backAt;
}

TEST (AmpChainFrame, BlockSizeDoesNotChangeTheResultWhileNoRampRuns)
{
    const double fs = 48000.0;
    const auto warmUp = samples (0.1, fs) / 512 * 512;   // every start ramp has ended
    const auto total = warmUp + samples (0.15, fs);
    const auto input = sine (220.0, 0.3, total, fs);

    for (const bool crunch : { false, true })
    {
        auto p = quietParams();
        p.channelSwitch = crunch;
        p.gateThreshold = -70.0f;
        p.snapPedalOn = p.durudeziPedalOn = p.vaderPedalOn = true;
        p.vaderPedalType = true;
        p.vaderPedalDrive = 7.0f;
        p.ampBright = p.ampDjent = p.ampPowerAmp6L6 = true;
        p.sagAmount = 5.25f;
        p.ampMaster = 8.0f;

        Rig whole (fs, 512, p);
        auto expected = input;
        runSpan (whole, expected, 0, total, 512);

        for (const size_t blockSize : { (size_t) 64, (size_t) 100, (size_t) 1 })
        {
            Rig split (fs, 512, p);
            auto got = input;
            runSpan (split, got, 0, warmUp, 512);
            runSpan (split, got, warmUp, total, blockSize);
            for (size_t i = warmUp; i < total; ++i)
                ASSERT_NEAR (got[i], expected[i], 1.0e-6) << "block " << blockSize << " sample " << i;
        }
    }
}

TEST (AmpChainFrame, ToneRampsAdvanceIn64SampleStepsWithinLargeBlocks)
{
    const double fs = 48000.0;
    const auto total = samples (0.2, fs);
    const size_t changeAt = 512 * 10;
    const auto input = sine (120.0, 0.05, total, fs);

    auto p = quietParams();
    p.ampBass = 0.0f;
    Rig large (fs, 512, p), small (fs, 512, p), smaller (fs, 512, p);
    auto x = input, y = input, w = input;
    for (auto* rig : { &large, &small, &smaller })
        rig->params.ampBass = 0.0f;
    runSpan (large, x, 0, changeAt, 512);
    runSpan (small, y, 0, changeAt, 512);
    runSpan (smaller, w, 0, changeAt, 512);
    for (auto* rig : { &large, &small, &smaller })
        rig->params.ampBass = 10.0f;

    // The block in which the change arrives runs whole with one tone value; from the next
    // block on a large block is cut into 64-sample steps, exactly as 64-sample blocks run.
    runSpan (large, x, changeAt, total, 512);
    runSpan (small, y, changeAt, changeAt + 512, 512);
    runSpan (small, y, changeAt + 512, total, 64);
    for (size_t i = 0; i < total; ++i)
        ASSERT_EQ (x[i], y[i]) << i;

    // A block of 64 samples is never split further: 32-sample blocks step differently.
    runSpan (smaller, w, changeAt, changeAt + 512, 512);
    runSpan (smaller, w, changeAt + 512, total, 32);
    double difference = 0.0;
    for (size_t i = changeAt + 512; i < changeAt + 1024; ++i)
        difference = std::max (difference, std::abs ((double) w[i] - y[i]));
    EXPECT_GT (difference, 1.0e-4);
}

TEST (AmpChainFrame, EmptyBlocksAndBlocksLongerThanPreparedAreSafe)
{
    const double fs = 48000.0;
    const auto input = sine (500.0, 0.3, 4096, fs);

    Rig reference (fs, 4096);
    const auto expected = reference.run (input, 256);

    Rig rig (fs, 256);
    auto out = input;
    float* channels[] = { out.data() };
    juce::dsp::AudioBlock<float> empty (channels, 1, 0);
    rig.chain->process (juce::dsp::ProcessContextReplacing<float> (empty), rig.params);
    juce::dsp::AudioBlock<float> all (channels, 1, out.size());
    rig.chain->process (juce::dsp::ProcessContextReplacing<float> (all), rig.params);

    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR (out[i], expected[i], 1.0e-6) << i;
}
