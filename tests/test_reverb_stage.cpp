// The rack's reverb stage measured through its output: pass-through, pre-delay timing
// and moves, wet filter corners, fault recovery, switching and transport holds.
#include <gtest/gtest.h>
#include "AllocationCounter.h"
#include "ReverbTestHelpers.h"
#include "dsp/rack/RackHelpers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

using namespace reverbtest;

namespace
{
constexpr double fs = 48000.0;
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

struct Settings
{
    float preDelayMs = 22.0f, decay = 0.5f, highPassHz = 100.0f, lowPassHz = 8000.0f, tail = 0.0f, mix = 1.0f;
};

std::unique_ptr<RackReverbStage> makeStage (const Settings& s, double rate = fs, int blockSize = 256, double settleSeconds = 0.5)
{
    auto stage = std::make_unique<RackReverbStage>();
    prepareStage (*stage, rate, blockSize, s.preDelayMs, s.decay, s.highPassHz, s.lowPassHz, s.tail, s.mix, settleSeconds);
    return stage;
}

Stereo stereoNoise (int numSamples, float amplitude)
{
    Stereo s (numSamples);
    s.left = noise (numSamples, amplitude, 11u);
    s.right = noise (numSamples, amplitude, 12u);
    return s;
}

Stereo stereoSine (int numSamples, double frequency, double rate, float amplitude)
{
    Stereo s (numSamples);
    s.left = s.right = sine (frequency, amplitude, (size_t) numSamples, rate);
    return s;
}

// Steady-state wet level of a sine through a stage with the given settings.
double wetSineLevel (const Settings& settings, double frequency, double rate = fs)
{
    auto stage = makeStage (settings, rate, 256, 0.2);
    const int n = (int) rate / 2;
    Stereo s = stereoSine (n, frequency, rate, 0.1f);
    runStage (*stage, s, 256, rate);
    return rms (s.left, n / 2, n / 2);
}

int firstAbove (const std::vector<float>& x, float threshold, int from = 0)
{
    for (int i = from; i < (int) x.size(); ++i)
        if (std::abs (x[(size_t) i]) > threshold)
            return i;
    return -1;
}

// Nothing of an earlier signal may come out: silence in gives exact zeros on both channels.
void expectSilentOutput (RackReverbStage& stage, int numSamples, double rate = fs)
{
    Stereo silence (numSamples);
    runStage (stage, silence, 256, rate);
    EXPECT_EQ (peak (silence.left, 0, silence.size()), 0.0f);
    EXPECT_EQ (peak (silence.right, 0, silence.size()), 0.0f);
}
} // namespace

//==============================================================================
TEST (RackReverbStage, EngineBlocksFollowTheDecayAndTailCurves)
{
    struct Case
    {
        float decayKnob, tailKnob;
        float decay, minSeconds, ceiling, loop2Send, loop2Level; // decay engine
        float tailSeconds, tailCeiling;                           // tail engine
        float tailEngineSeconds;    // the tail counts from the decay's label time
    };
    // The decay engine's time map is scaled so that the whole reverb's T30 follows the Decay
    // label (0.665 of it at 0.91 s, 0.986 at 6.1 s), the taper below Decay 0.1 included.
    const Case cases[] = {
        // Very short ambience: the taper gives D ~ 0.0109 and w ~ 0.0031; label 0.58 s.
        { 0.05f, 0.0f, 0.0109f, 0.1396f, 0.9f, 0.0f, 0.0f, 1.2f, 0.84f, 1.39f },
        { 0.1f, 0.5f, 0.1f, 0.0665f, 0.9f, 0.28f, 0.52f, 3.02f, 0.89f, 3.925f },
        { 0.7f, 1.0f, 0.7f, 0.0986f, 0.9f, 0.28f, 0.52f, 6.0f, 0.94f, 12.08f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "decay " << c.decayKnob << " tail " << c.tailKnob);
        Settings s;
        s.decay = c.decayKnob;
        s.tail = c.tailKnob;
        auto stage = makeStage (s);

        const auto& d = stage->getDecayParams();
        EXPECT_NEAR (d.decay, c.decay, 0.0002f);
        EXPECT_NEAR (d.decayMinSeconds, c.minSeconds, 0.0001f);
        EXPECT_NEAR (d.feedbackCeiling, c.ceiling, 0.0002f);
        EXPECT_NEAR (d.loop2Send, c.loop2Send, 0.0001f);
        EXPECT_NEAR (d.loop2Level, c.loop2Level, 0.0001f);

        const auto& t = stage->getTailParams();
        EXPECT_NEAR (rackdsp::tailSeconds (c.tailKnob), c.tailSeconds, 0.005f);
        EXPECT_NEAR (RackReverb::decaySeconds (t.decay, t.decayMinSeconds, t.decayMidSeconds, t.decayMaxSeconds), c.tailEngineSeconds, 0.01f);
        EXPECT_NEAR (t.feedbackCeiling, c.tailCeiling, 0.0001f);
    }

    // Tail 1 drives the tail engine's decay to its top.
    Settings full;
    full.tail = 1.0f;
    EXPECT_FLOAT_EQ (makeStage (full)->getTailParams().decay, 1.0f);
}

TEST (RackReverbStage, MixZeroPassesTheInputExactly)
{
    Settings s;
    s.mix = 0.0f;
    s.tail = 1.0f;
    auto stage = makeStage (s);
    const Stereo in = stereoNoise (48000, 0.9f);
    Stereo out = in;
    runStage (*stage, out, 256, fs);
    EXPECT_EQ (out.left, in.left);
    EXPECT_EQ (out.right, in.right);
}

TEST (RackReverbStage, SilenceAfterResetIsExactlyZero)
{
    Settings s;
    s.decay = 1.0f;
    s.tail = 1.0f;
    auto stage = makeStage (s);
    Stereo loud = stereoNoise (48000, 0.9f);
    runStage (*stage, loud, 256, fs);

    stage->reset();
    stage->setTail (1.0f);
    expectSilentOutput (*stage, 96000);
}

// A reset leaves the pre-delay line as it is: what it held reads as zero until written
// again. Through every read of the line (eight samples at a time, one by one, and crossfading
// to a moved tap) a used and reset stage must play bit for bit as a fresh one.
TEST (RackReverbStage, AUsedAndResetStagePlaysAsAFreshOne)
{
    struct Case
    {
        float preDelayMs;
        int blockSize;
        float movedToMs;   // where the pre-delay moves right after the reset (-1: it stays)
    };
    const Case cases[] = { { 22.0f, 256, -1.0f }, { 150.0f, 5, -1.0f }, { 200.0f, 64, 40.0f }, { 0.0f, 64, 120.0f } };

    Stereo probe (24000);
    probe.left = noise (24000, 0.5f, 21u);
    probe.right = noise (24000, 0.5f, 22u);
    const auto firstDifference = [] (const std::vector<float>& a, const std::vector<float>& b)
    {
        const auto at = std::mismatch (a.begin(), a.end(), b.begin());
        return at.first == a.end() ? -1L : (long) (at.first - a.begin());
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.preDelayMs << " ms in blocks of " << c.blockSize << ", moved to " << c.movedToMs);
        Settings s;
        s.preDelayMs = c.preDelayMs;
        s.decay = 0.8f;
        // Both reset: only what the used one played may tell them apart.
        auto fresh = makeStage (s, fs, c.blockSize);
        auto used = makeStage (s, fs, c.blockSize);
        Stereo loud = stereoNoise (96000, 0.9f);
        runStage (*used, loud, c.blockSize, fs);
        fresh->reset();
        used->reset();

        Stereo expected = probe, played = probe;
        for (auto* stage : { fresh.get(), used.get() })
            if (c.movedToMs >= 0.0f)
                stage->setParameters (c.movedToMs, s.decay, s.highPassHz, s.lowPassHz);
        runStage (*fresh, expected, c.blockSize, fs);
        runStage (*used, played, c.blockSize, fs);
        EXPECT_EQ (firstDifference (played.left, expected.left), -1);
        EXPECT_EQ (firstDifference (played.right, expected.right), -1);
    }
}

TEST (RackReverbStage, IdenticalStagesGiveBitIdenticalOutput)
{
    Settings s;
    s.tail = 0.6f;
    auto a = makeStage (s);
    auto b = makeStage (s);
    Stereo sa = stereoNoise (72000, 0.5f);
    Stereo sb = sa;

    for (auto* stage : { a.get(), b.get() })
    {
        auto& signal = stage == a.get() ? sa : sb;
        runStage (*stage, signal, 256, fs, 0, 24000);
        stage->setParameters (90.0f, 0.9f, 300.0f, 5000.0f);
        stage->setTail (0.2f);
        runStage (*stage, signal, 256, fs, 24000, 72000);
    }
    EXPECT_EQ (sa.left, sb.left);
    EXPECT_EQ (sa.right, sb.right);
}

TEST (RackReverbStage, ATailLengthensTheRingOut)
{
    // Level 2..3 s after a short burst.
    const auto lateLevel = [] (float tail)
    {
        Settings s;
        s.decay = 0.3f;
        s.tail = tail;
        auto stage = makeStage (s);
        Stereo x (48000 * 3);
        const auto burst = noise (2400, 0.5f);
        std::copy (burst.begin(), burst.end(), x.left.begin());
        std::copy (burst.begin(), burst.end(), x.right.begin());
        runStage (*stage, x, 256, fs);
        return toDb (rms (x.left, 96000, 48000));
    };

    const double none = lateLevel (0.0f);
    const double some = lateLevel (0.5f);
    const double full = lateLevel (1.0f);
    // Half a tail adds its engine about 16 dB down; a full one rings far longer.
    EXPECT_GE (some, none - 0.1);
    EXPECT_GT (full, none + 6.0);
    EXPECT_GT (full, some + 3.0);
}

//==============================================================================
TEST (RackReverbStage, PreDelayMeasuredByImpulse)
{
    // Wet impulse response of a stage with the given pre-delay.
    const auto response = [] (float preDelayMs, double rate)
    {
        Settings s;
        s.preDelayMs = preDelayMs;
        s.decay = 0.3f;
        auto stage = makeStage (s, rate);
        Stereo x ((int) (rate * 0.3));
        x.left[0] = x.right[0] = 1.0f;
        runStage (*stage, x, 256, rate);
        return x.left;
    };

    for (const double rate : { 48000.0, 44100.0 })
    {
        const auto reference = response (0.0f, rate);
        const int onset = firstAbove (reference, peak (reference, 0, (std::ptrdiff_t) reference.size()) * 1.0e-3f);
        ASSERT_GT (onset, 0);

        for (const float ms : { 5.0f, 22.0f, 150.0f, 200.0f })
        {
            SCOPED_TRACE (testing::Message() << ms << " ms at " << rate);
            const auto delayed = response (ms, rate);
            const double expected = ms * rate / 1000.0;

            // Nothing before the delayed onset; the lag of the best match of the first
            // 20 ms, refined by a parabola through the correlation peak, is the pre-delay.
            EXPECT_GE (firstAbove (delayed, peak (delayed, 0, (std::ptrdiff_t) delayed.size()) * 1.0e-3f), onset + (int) expected - 2);
            const int span = (int) (rate * 0.02);
            const auto correlation = [&] (int lag)
            {
                double sum = 0.0;
                for (int i = onset; i < onset + span; ++i)
                    sum += (double) reference[(size_t) i] * delayed[(size_t) (i + lag)];
                return sum;
            };
            int best = (int) expected - 3;
            for (int lag = best; lag <= (int) expected + 3; ++lag)
                if (correlation (lag) > correlation (best))
                    best = lag;
            const double c0 = correlation (best - 1), c1 = correlation (best), c2 = correlation (best + 1);
            const double measured = best + 0.5 * (c0 - c2) / (c0 - 2.0 * c1 + c2);
            EXPECT_NEAR (measured, expected, 0.25);
        }
    }
}

TEST (RackReverbStage, PreDelayMovesWithoutPitchSweep)
{
    // A 1 kHz tone; the pre-delay goes from 22 to 150 ms while it plays. A moving read
    // would shift the tone by tens of percent; crossfaded taps keep it at 1 kHz.
    Settings s;
    s.decay = 0.0f; // short ambience: the wet signal follows its input closely
    auto stage = makeStage (s);
    const int n = 48000 * 2;
    Stereo x = stereoSine (n, 1000.0, fs, 0.2f);
    runStage (*stage, x, 256, fs, 0, 24000);
    stage->setParameters (150.0f, 0.0f, 100.0f, 8000.0f);
    runStage (*stage, x, 256, fs, 24000, n);

    // Share of the spectrum within +-100 Hz of the tone, Hann-windowed 2048-point frames.
    constexpr int order = 11, window = 1 << order;
    juce::dsp::FFT fft (order);
    juce::dsp::WindowingFunction<float> hann (window, juce::dsp::WindowingFunction<float>::hann, false);
    std::vector<float> frame (2 * window);
    const double binHz = fs / window;
    for (int start = 24000; start + window <= 48000; start += 512)
    {
        std::fill (frame.begin(), frame.end(), 0.0f);
        std::copy (x.left.begin() + start, x.left.begin() + start + window, frame.begin());
        hann.multiplyWithWindowingTable (frame.data(), window);
        fft.performFrequencyOnlyForwardTransform (frame.data());

        double near = 0.0, all = 0.0;
        for (int bin = 1; bin < window / 2; ++bin)
        {
            const double e = (double) frame[(size_t) bin] * frame[(size_t) bin];
            all += e;
            if (std::abs (bin * binHz - 1000.0) <= 100.0)
                near += e;
        }
        ASSERT_GT (all, 1.0e-6) << start;
        EXPECT_GT (near / all, 0.95) << "window at " << start;
    }

    // Afterwards the wet onset sits 150 ms after an impulse.
    stage->reset();
    Stereo impulse (9600);
    impulse.left[0] = impulse.right[0] = 1.0f;
    runStage (*stage, impulse, 256, fs);
    Settings quick;
    quick.preDelayMs = 0.0f;
    quick.decay = 0.0f;
    auto reference = makeStage (quick);
    Stereo refImpulse (9600);
    refImpulse.left[0] = refImpulse.right[0] = 1.0f;
    runStage (*reference, refImpulse, 256, fs);
    EXPECT_EQ (firstAbove (impulse.left, 1.0e-4f) - firstAbove (refImpulse.left, 1.0e-4f), 7200);
}

//==============================================================================
TEST (RackReverbStage, WetFilterCornersFollowTheDecay)
{
    struct Case
    {
        const char* name;
        Settings filtered, open;
        double frequency, expectedDb, toleranceDb;
    };
    const auto with = [] (float decay, float hp, float lp)
    {
        Settings s;
        s.decay = decay;
        s.highPassHz = hp;
        s.lowPassHz = lp;
        return s;
    };
    const Case cases[] = {
        // Full decay lowers a 500 Hz high-pass to 330 Hz: -3 dB there.
        { "high-pass 500 Hz at full decay", with (1.0f, 500.0f, 20000.0f), with (1.0f, 20.0f, 20000.0f), 330.0, -3.01, 0.3 },
        // ... and raises an 8 kHz low-pass to 9.8 kHz.
        { "low-pass 8 kHz at full decay", with (1.0f, 20.0f, 8000.0f), with (1.0f, 20.0f, 20000.0f), 9800.0, -3.01, 0.3 },
        // Without decay the corners stay where they are set.
        { "high-pass 500 Hz without decay", with (0.0f, 500.0f, 20000.0f), with (0.0f, 20.0f, 20000.0f), 500.0, -3.01, 0.3 },
        // A low-pass below the high-pass is lifted to 20 Hz above it: a narrow band at 2 kHz, not silence.
        { "low-pass below the high-pass", with (0.0f, 2000.0f, 100.0f), with (0.0f, 20.0f, 20000.0f), 2010.0, -6.0, 1.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const double measured = toDb (wetSineLevel (c.filtered, c.frequency) / wetSineLevel (c.open, c.frequency));
        EXPECT_NEAR (measured, c.expectedDb, c.toleranceDb);
    }
}

TEST (RackReverbStage, WetFiltersStayBelowNyquistAtLowRates)
{
    // A 20 kHz low-pass lies above Nyquist below 40 kHz; the corner is held under it,
    // so the wet path still passes its band like a low-pass at a valid corner does.
    for (const double rate : { 22050.0, 32000.0, 40000.0 })
    {
        SCOPED_TRACE (rate);
        Settings wide, valid;
        wide.decay = valid.decay = 0.0f;
        wide.lowPassHz = 20000.0f;
        valid.lowPassHz = (float) (rate * 0.4);
        const double a = wetSineLevel (wide, rate / 20.0, rate);
        const double b = wetSineLevel (valid, rate / 20.0, rate);
        ASSERT_TRUE (std::isfinite (a));
        EXPECT_GT (a, 1.0e-3);
        EXPECT_NEAR (toDb (a / b), 0.0, 0.5);
        auto stage = makeStage (wide, rate);
        EXPECT_LT (stage->getLowPassCutoff(), rate * 0.5);
    }
}

//==============================================================================
TEST (RackReverbStage, EngineFaultMutesFor900MsAndFadesBackOver120Ms)
{
    // Stage A's decay engine fails once; stage B has its engines reset at the same
    // moment instead, so both engines run the same from there and B shows the
    // unmuted signal that A should return to.
    Settings s;
    s.preDelayMs = 0.0f;
    auto a = makeStage (s);
    auto b = makeStage (s);
    EngineFaults faults;
    a->setEngineOutputHook (&faults);
    const int n = 48000 * 2;
    const int faultBlock = 24064; // a block boundary
    Stereo xa = stereoNoise (n, 0.3f);
    Stereo xb = xa;

    runStage (*a, xa, 256, fs, 0, faultBlock);
    runStage (*b, xb, 256, fs, 0, faultBlock);
    faults.failNextBlock (RackReverbStage::Engine::decay);
    runStage (*a, xa, 256, fs, faultBlock, faultBlock + 256);
    runStage (*b, xb, 256, fs, faultBlock, faultBlock + 256);
    b->reset();
    runStage (*a, xa, 256, fs, faultBlock + 256, n);
    runStage (*b, xb, 256, fs, faultBlock + 256, n);

    for (int i = 0; i < n; ++i)
        ASSERT_TRUE (std::isfinite (xa.left[(size_t) i])) << i;

    // Muted once the wet filters have rung out (50 ms); the dry share at full mix leaves
    // only a residue near -147 dB.
    EXPECT_LT (peak (xa.left, faultBlock + 2400, 43000 - 2400), 1.0e-5f);
    const int back = firstAbove (xa.left, 1.0e-5f, faultBlock + 2400);
    const double muteMs = (back - faultBlock) * 1000.0 / fs;
    EXPECT_GE (muteMs, 900.0);
    EXPECT_LE (muteMs, 900.0 + 2 * 256 * 1000.0 / fs);

    // Then A follows B scaled by a 120 ms linear fade.
    const auto ratioAt = [&] (double msAfter)
    {
        const int start = back + (int) (msAfter * fs / 1000.0);
        return rms (xa.left, start - 120, 240) / rms (xb.left, start - 120, 240);
    };
    EXPECT_NEAR (ratioAt (30.0), 0.25, 0.05);
    EXPECT_NEAR (ratioAt (60.0), 0.5, 0.05);
    EXPECT_NEAR (ratioAt (90.0), 0.75, 0.05);
    EXPECT_NEAR (ratioAt (150.0), 1.0, 0.02);
    EXPECT_NEAR (ratioAt (400.0), 1.0, 0.01);
}

TEST (RackReverbStage, TailEngineFaultLeavesTheDecayEngineSounding)
{
    Settings s;
    s.preDelayMs = 0.0f;
    s.tail = 1.0f;
    EngineFaults faults;
    auto stage = makeStage (s);
    stage->setEngineOutputHook (&faults);
    const int n = 48000 * 2;
    Stereo x = stereoNoise (n, 0.3f);
    runStage (*stage, x, 256, fs, 0, 24064);
    faults.failNextBlock (RackReverbStage::Engine::tail);
    runStage (*stage, x, 256, fs, 24064, n);

    for (int i = 0; i < n; ++i)
        ASSERT_TRUE (std::isfinite (x.left[(size_t) i]) && std::isfinite (x.right[(size_t) i])) << i;
    // Before, during and after the tail engine's recovery the wet signal keeps sounding.
    EXPECT_GT (rms (x.left, 12000, 4800), 0.01);
    EXPECT_GT (rms (x.left, 36000, 4800), 0.01);
    EXPECT_GT (rms (x.left, 84000, 4800), 0.01);
}

//==============================================================================
TEST (RackReverbStage, SwitchOffTurnsDryIn30MsAndClearsTheStage)
{
    Settings s;
    s.decay = 1.0f;
    s.tail = 1.0f;
    s.mix = 0.7f;

    for (const double rate : { 48000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        auto stage = makeStage (s, rate);
        Stereo x = stereoNoise ((int) rate, 0.5f);
        runStage (*stage, x, 256, rate);

        stage->setEnabled (false, true, false, rate);
        const int n = (int) rate;
        const Stereo in = stereoNoise (n, 0.5f);
        Stereo out = in;
        int blocksReleased = 0, blocksActive = 0;
        for (int start = 0; start < n && stage->isActive(); start += 256)
        {
            blocksReleased += stage->isReleased() ? 1 : 0;
            runStage (*stage, out, 256, rate, start, std::min (start + 256, n));
            ++blocksActive;
        }

        // Dry from the first block that starts after the 30 ms fade has ended.
        int lastDifferent = -1;
        for (int i = 0; i < n; ++i)
            if (out.left[(size_t) i] != in.left[(size_t) i] || out.right[(size_t) i] != in.right[(size_t) i])
                lastDifferent = i;
        const double blockMs = 256 * 1000.0 / rate;
        const double dryAfterMs = (lastDifferent + 1) * 1000.0 / rate;
        EXPECT_GE (dryAfterMs, 25.0);
        EXPECT_LE (dryAfterMs, 30.0 + blockMs);

        // Released while the decay engine fades (120 ms); then the engines' lines are
        // cleared a slice per block (about 0.1 s) before the stage turns inactive.
        const double releasedMs = blocksReleased * blockMs;
        EXPECT_GE (releasedMs, 120.0);
        EXPECT_LE (releasedMs, 120.0 + 2 * blockMs);
        EXPECT_GT (blocksActive, blocksReleased + 4);
        EXPECT_LE (blocksActive * blockMs, 250.0);
        EXPECT_FALSE (stage->isActive());

        // Nothing of the old tail is left when it is switched on again.
        stage->setEnabled (true, false, false, rate);
        expectSilentOutput (*stage, n / 2, rate);
    }
}

TEST (RackReverbStage, SwitchOnWhileClearingStartsFromSilence)
{
    Settings s;
    s.decay = 1.0f;
    s.tail = 1.0f;
    auto stage = makeStage (s);
    Stereo x = stereoNoise (48000, 0.5f);
    runStage (*stage, x, 256, fs);

    stage->setEnabled (false, true, false, fs);
    Stereo y = stereoNoise (48000, 0.5f);
    int start = 0;
    for (; stage->isReleased(); start += 256)
        runStage (*stage, y, 256, fs, start, start + 256);
    runStage (*stage, y, 256, fs, start, start + 256); // one slice of the clearing
    ASSERT_TRUE (stage->isActive());

    stage->setEnabled (true, false, false, fs);
    expectSilentOutput (*stage, 48000);
}

TEST (RackReverbStage, SwitchOffAsARecoveryEndsStillClearsTheStage)
{
    // The decay engine's recovery ends while the stage fades out: it must stay faded
    // out, so that the stage can clear itself.
    Settings s;
    EngineFaults faults;
    auto stage = makeStage (s);
    stage->setEngineOutputHook (&faults);
    Stereo x = stereoNoise (48000 * 2, 0.3f);
    runStage (*stage, x, 256, fs, 0, 256);
    faults.failNextBlock (RackReverbStage::Engine::decay);
    runStage (*stage, x, 256, fs, 256, 512);

    // The recovery (900 ms) ends 10 ms after this switch-off, inside the 30 ms fade.
    const int switchOff = 43200;
    runStage (*stage, x, 256, fs, 512, switchOff);
    stage->setEnabled (false, true, false, fs);
    int start = switchOff;
    for (; start < x.size() && stage->isActive(); start += 256)
        runStage (*stage, x, 256, fs, start, std::min (start + 256, x.size()));

    EXPECT_FALSE (stage->isActive());
    EXPECT_LE ((start - switchOff) * 1000.0 / fs, 300.0);
}

TEST (RackReverbStage, TransportStartHoldsTheBlockDryFor10Ms)
{
    for (const int blockSize : { 64, 256 })
    {
        SCOPED_TRACE (blockSize);
        Settings s;
        s.mix = 0.5f;
        auto stage = makeStage (s, fs, blockSize);
        Stereo warm = stereoNoise (24000, 0.4f);
        runStage (*stage, warm, blockSize, fs);

        stage->setEnabled (true, true, true, fs);
        const Stereo in = stereoNoise (9600, 0.4f);
        Stereo out = in;
        runStage (*stage, out, blockSize, fs);

        int firstDifferent = -1;
        for (int i = 0; i < out.size() && firstDifferent < 0; ++i)
            if (out.left[(size_t) i] != in.left[(size_t) i])
                firstDifferent = i;

        // 480 samples of hold, rounded up to whole blocks.
        const int expected = (480 + blockSize - 1) / blockSize * blockSize;
        EXPECT_EQ (firstDifferent, expected);

        // The wet share then opens over about 23 ms.
        const auto wetShare = [&] (int from)
        {
            double d = 0.0;
            for (int i = from; i < from + 240; ++i)
                d += std::pow (out.left[(size_t) i] - in.left[(size_t) i], 2.0);
            return std::sqrt (d / 240);
        };
        EXPECT_LT (wetShare (expected), 0.5 * wetShare (expected + 1440));
    }
}

//==============================================================================
TEST (RackReverbStage, NoNanInfinityOrDenormalAcrossRatesWithKnobsAtTheirExtremes)
{
    // Each run moves every knob to its other end half-way through.
    const Settings extremes[] = {
        { 0.0f, 0.0f, 20.0f, 100.0f, 0.0f, 1.0f },
        { 200.0f, 1.0f, 20000.0f, 20000.0f, 1.0f, 1.0f },
    };

    for (const double rate : { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        for (const auto& s : extremes)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, decay " << s.decay << " hp " << s.highPassHz);
            auto stage = makeStage (s, rate, 512, 0.02);
            const int n = (int) (rate * 0.08);
            Stereo x = stereoNoise (n, 4.0f);
            for (int i = 0; i < n; i += 997)
            {
                x.left[(size_t) i] = notANumber;
                x.right[(size_t) i] = i % 2 ? 1.0e30f : -std::numeric_limits<float>::infinity();
            }
            runStage (*stage, x, 512, rate, 0, n / 2);
            stage->setParameters (200.0f - s.preDelayMs, 1.0f - s.decay, 20020.0f - s.highPassHz, 20100.0f - s.lowPassHz);
            stage->setTail (1.0f - s.tail);
            stage->setMix (1.0f - s.mix);
            runStage (*stage, x, 512, rate, n / 2, n);

            for (int i = 0; i < n; ++i)
            {
                for (const float v : { x.left[(size_t) i], x.right[(size_t) i] })
                {
                    ASSERT_TRUE (std::isfinite (v)) << i;
                    ASSERT_FALSE (isDenormal (v)) << i;
                }
            }
        }
    }
}

TEST (RackReverbStage, NothingAllocatesAfterPrepare)
{
    Settings s;
    s.tail = 0.5f;
    EngineFaults faults;
    auto stage = makeStage (s);
    stage->setEngineOutputHook (&faults);
    Stereo x = stereoNoise (48000, 0.5f);

    keltav::test::AllocationCounter::Scope counter;
    runStage (*stage, x, 256, fs, 0, 4800);
    stage->setParameters (180.0f, 0.05f, 900.0f, 3000.0f);
    stage->setTail (1.0f);
    stage->setMix (0.3f);
    runStage (*stage, x, 256, fs, 4800, 9600);
    faults.failNextBlock (RackReverbStage::Engine::decay);
    faults.failNextBlock (RackReverbStage::Engine::tail);
    runStage (*stage, x, 256, fs, 9600, 14400);
    stage->setEnabled (true, true, true, fs);
    runStage (*stage, x, 256, fs, 14400, 19200);
    stage->reset();
    stage->setEnabled (false, true, false, fs);
    for (int start = 19200; start < 48000 && stage->isActive(); start += 256)
        runStage (*stage, x, 256, fs, start, std::min (start + 256, 48000));
    EXPECT_EQ (counter.count(), 0);
    EXPECT_FALSE (stage->isActive());
}
