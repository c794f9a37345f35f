// Rack delay, measured through the rack host with impulses, bursts and sines.

#include <gtest/gtest.h>

#include "RackTestSignals.h"
#include "dsp/rack/RackDelay.h"

using namespace racktest;

namespace
{
constexpr double fs = 48000.0;

// After switch-on the wet fades in from the first audible echo, so a faint tone at the
// start opens it; the measured impulse follows once that tone's echo has passed.
int settleFor (double expectedSamples) { return std::max (samples (300.0, fs), (int) expectedSamples + samples (150.0, fs)); }

Stereo primedSignal (int settle, int length)
{
    Stereo signal (length);

    for (int i = 0; i < samples (50.0, fs); ++i)
        signal.left[(size_t) i] = signal.right[(size_t) i] = 1.0e-4f * (float) std::sin (0.13 * i);

    signal.impulse (settle);
    return signal;
}

// Arrival of a pulse: the first sample that reaches a fifth of the window's peak. The
// wet low-pass spreads an echo over a few samples but starts it on time.
int onset (const std::vector<float>& x, int from, int to)
{
    const auto threshold = 0.2f * peakValue (x, from, to);

    for (int i = from; i < to; ++i)
        if (std::abs (x[(size_t) i]) >= threshold)
            return i;

    return -1;
}

// Switches the delay on at sample 0 and sends the primer and one impulse at settle.
Stereo impulseThroughDelay (RackRunner& runner, int settle, int tail, int blockSize = 256)
{
    auto signal = primedSignal (settle, settle + tail);
    runner.params.delayRackOn = true;
    runner.run (signal, blockSize);
    return signal;
}

// The time ramp only moves while the unit runs, so a first switch-on after prepare glides
// from 250 ms to the set time (ducking the wet and the feedback for about 100 ms). One
// short on/off cycle settles it, as a knob left alone would have.
void settleTimeRamp (RackRunner& runner)
{
    Stereo silence (samples (140.0, fs));
    runner.run (silence, 64, [] (int start, EngineParams& p) { p.delayRackOn = start < samples (60.0, fs); });
    ASSERT_FALSE (runner.rack.isActive());
    runner.params.delayRackOn = false;
}

void addBurst (Stereo& s, int start, int length, double hz, float amplitude)
{
    for (int i = 0; i < length; ++i)
    {
        const auto v = keltav::test::sineSample (hz, amplitude, i, fs);
        s.left[(size_t) (start + i)] += v;
        s.right[(size_t) (start + i)] += v;
    }
}

} // namespace

TEST (RackDelay, EchoArrivesAtTheSetTimeAcrossTheRange)
{
    for (const double ms : { 20.0, 37.3, 120.0, 250.0, 999.9, 2000.0, 2500.0, 5.0 })
    {
        RackRunner runner (fs);
        runner.params.delayRackTime = (float) ms;
        const auto expected = juce::jlimit (20.0, 2000.0, ms) * fs / 1000.0;
        const auto settle = settleFor (expected);
        auto out = impulseThroughDelay (runner, settle, (int) expected + 2000);

        const auto first = onset (out.left, settle + 10, out.size()) - settle;
        EXPECT_NEAR (first, expected, 1.0) << ms << " ms";
        EXPECT_EQ (onset (out.right, settle + 10, out.size()) - settle, first);
    }
}

TEST (RackDelay, SyncedEchoFollowsTheTempoTable)
{
    struct Case { double bpm; int division; double expectedMs; };
    const Case cases[] = {
        { 120.0, 0, 2000.0 }, { 120.0, 1, 1500.0 }, { 120.0, 2, 1000.0 }, { 120.0, 3, 666.6665 },
        { 120.0, 4, 750.0 }, { 120.0, 5, 500.0 }, { 120.0, 6, 333.3335 }, { 120.0, 7, 375.0 },
        { 120.0, 8, 250.0 }, { 120.0, 9, 166.6665 }, { 120.0, 10, 187.5 }, { 120.0, 11, 125.0 },
        { 120.0, 12, 83.3335 }, { 120.0, 13, 62.5 },
        { 60.0, 0, 2000.0 },   // 4000 ms clamps
        { 300.0, 13, 25.0 }, { 500.0, 13, 20.0 },   // 15 ms clamps
        { 120.0, -3, 2000.0 }, { 120.0, 20, 62.5 },  // indices clamp
        { 97.0, 5, 60000.0 / 97.0 },
    };

    for (const auto& c : cases)
    {
        RackRunner runner (fs);
        runner.params.delayRackSync = true;
        runner.params.delayRackDivision = c.division;
        runner.params.hostBpm = (float) c.bpm;
        runner.params.delayRackTime = 1234.0f; // ignored while synced
        const auto expected = c.expectedMs * fs / 1000.0;
        const auto settle = settleFor (expected);
        auto out = impulseThroughDelay (runner, settle, (int) expected + 2000);

        EXPECT_NEAR (onset (out.left, settle + 10, out.size()) - settle, expected, 1.0)
            << c.bpm << " BPM, division " << c.division;
    }
}

TEST (RackDelay, MissingHostTempoKeepsTheLastValidOne)
{
    struct Case { std::vector<float> tempos; double expectedMs; };
    const Case cases[] = {
        { { 90.0f, 0.0f }, 60000.0 / 90.0 },
        { { 90.0f, std::numeric_limits<float>::quiet_NaN() }, 60000.0 / 90.0 },
        { { 90.0f, 1.0f }, 60000.0 / 90.0 },
        { { 90.0f, std::numeric_limits<float>::infinity() }, 60000.0 / 90.0 },
        { { std::numeric_limits<float>::quiet_NaN() }, 500.0 },
        { { 0.0f }, 500.0 },
        { { 90.0f, 0.0f, 150.0f }, 400.0 },
    };

    for (const auto& c : cases)
    {
        RackRunner runner (fs);
        runner.params.delayRackSync = true;
        runner.params.delayRackDivision = 5;

        // Each tempo is seen by one update; the last one stays for the whole run.
        for (const auto bpm : c.tempos)
        {
            runner.params.hostBpm = bpm;
            runner.rack.updateParameters (runner.params, runner.spec);
        }

        const auto expected = c.expectedMs * fs / 1000.0;
        const auto settle = settleFor (expected);
        auto out = impulseThroughDelay (runner, settle, (int) expected + 2000);
        EXPECT_NEAR (onset (out.left, settle + 10, out.size()) - settle, expected, 1.0)
            << "last tempo " << c.tempos.back();
    }
}

TEST (RackDelay, RepeatsComeOncePerDelayTime)
{
    for (const double ms : { 20.0, 333.3, 2000.0 })
    {
        const auto d = ms * fs / 1000.0;
        const auto settle = settleFor (d);
        RackRunner runner (fs);
        runner.params.delayRackTime = (float) ms;
        runner.params.delayRackFeedback = 0.5f;
        auto out = impulseThroughDelay (runner, settle, (int) (2.5 * d) + 500);

        const auto first = onset (out.left, settle + 10, settle + (int) (1.5 * d));
        const auto second = onset (out.left, settle + (int) (1.5 * d), settle + (int) (2.5 * d));
        EXPECT_NEAR (first - settle, d, 1.0) << ms << " ms";
        EXPECT_NEAR (second - first, d, 1.0) << ms << " ms";
    }
}

TEST (RackDelay, LoopGainFollowsTheFeedback)
{
    // Long 1 kHz bursts, measured in their steady middle where the feedback high-pass is
    // flat; small levels, where the clipper's compression is negligible.
    struct Case { float feedback; double loopGain; };
    const Case cases[] = { { 0.5f, 0.49 }, { 1.0f, 0.98 }, { 0.0f, 0.0 } };
    const auto burst = samples (60.0, fs);
    const auto window = samples (30.0, fs);

    for (const auto& c : cases)
    {
        for (const double ms : { 100.0, 333.3 })
        {
            const auto d = ms * fs / 1000.0;
            const auto settle = settleFor (d);

            RackRunner runner (fs);
            runner.params.delayRackTime = (float) ms;
            runner.params.delayRackFeedback = c.feedback;
            runner.params.delayRackOn = true;
            Stereo signal (settle + (int) (5 * d) + burst);
            addBurst (signal, 0, samples (10.0, fs), 3000.0, 3.0e-5f);
            addBurst (signal, settle, burst, 1000.0, 2.0e-4f);
            runner.run (signal, 256);

            std::vector<double> levels;

            for (int k = 1; k <= 4; ++k)
            {
                const auto start = settle + (int) std::lround (k * d) + (burst - window) / 2;
                levels.push_back (toneLevel (signal.left, start, window, 1000.0, fs));
            }

            EXPECT_NEAR (levels[0], 2.0e-4, 2.0e-6);

            for (size_t k = 1; k < levels.size(); ++k)
                EXPECT_NEAR (levels[k] / levels[0], std::pow (c.loopGain, (double) k), 0.001)
                    << c.feedback << " at " << ms << " ms, repeat " << k;
        }
    }
}

TEST (RackDelay, FeedbackAboveUnitySaturatesUnderTheWetLimiter)
{
    RackRunner runner (fs);
    runner.params.delayRackTime = 60.0f;
    runner.params.delayRackFeedback = 1.5f;
    runner.params.delayRackOn = true;

    Stereo signal (samples (4000.0, fs));
    addBurst (signal, 0, samples (10.0, fs), 1000.0, 1.0e-4f);
    addBurst (signal, samples (300.0, fs), samples (20.0, fs), 500.0, 1.5f);
    runner.run (signal, 256);

    float largest = 0.0f;

    for (int i = 0; i < signal.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (signal.left[(size_t) i]) && std::isfinite (signal.right[(size_t) i])) << i;
        largest = std::max ({ largest, std::abs (signal.left[(size_t) i]), std::abs (signal.right[(size_t) i]) });
    }

    EXPECT_LE (largest, 0.998849f + 1e-6f);
    EXPECT_GT (largest, 0.99f); // the first echo of the loud burst hits the limiter

    // Above unity the loop keeps itself going, saturated in the clipper.
    EXPECT_GT (rms (signal.left, signal.size() - samples (500.0, fs), samples (500.0, fs)), 0.3);
}

TEST (RackDelay, SwitchingOnHoldsDryThenFadesTheWetIn)
{
    // 440 Hz throughout, full wet, 50 ms: 20 ms of untouched input while the lines
    // record, 20 ms of enable fade, silence until the first echo, then the wet fade-in.
    RackRunner runner (fs);
    runner.params.delayRackTime = 50.0f;
    settleTimeRamp (runner);
    runner.params.delayRackOn = true;
    Stereo input (samples (300.0, fs));
    addSine (input, 0, input.size(), 440.0, 0.5f, fs);
    auto out = input;
    runner.run (out, 64);

    const auto hold = samples (20.0, fs);
    EXPECT_EQ (firstDifference (out.left, input.left, 0), hold);
    EXPECT_NEAR (rms (out.left, hold + 480 - 48, 96) / rms (input.left, hold + 480 - 48, 96), 0.5, 0.1);
    EXPECT_LT (rms (out.left, 2 * hold + 64, samples (50.0, fs) - (2 * hold + 64)), 1e-3);

    // First wet at 50 ms; the fade-in starts with the next block and lasts 20 ms.
    const auto fadeStart = samples (50.0, fs) + 64;
    const auto full = rms (out.left, fadeStart + hold + 200, 2000);
    EXPECT_NEAR (full, 0.5 / std::sqrt (2.0), 0.02);
    EXPECT_NEAR (rms (out.left, fadeStart + hold / 2 - 48, 96) / full, 0.5, 0.1);
}

TEST (RackDelay, FeedbackReachesFullStrength150msAfterTheHold)
{
    // A burst whose first echo is fed back at time t repeats with 0.98 x the feedback
    // enable ramp, which runs from the end of the 20 ms hold to 170 ms.
    struct Case { double echoAtMs; double expectedRatio; };
    const Case cases[] = { { 95.0, 0.98 * (97.5 - 20.0) / 150.0 }, { 190.0, 0.98 }, { 400.0, 0.98 } };

    for (const auto& c : cases)
    {
        RackRunner runner (fs);
        runner.params.delayRackTime = 20.0f;
        runner.params.delayRackFeedback = 1.0f;
        settleTimeRamp (runner);
        runner.params.delayRackOn = true;

        const auto burst = samples (5.0, fs);
        const auto start = samples (c.echoAtMs - 20.0, fs);
        Stereo signal (start + samples (100.0, fs));
        addBurst (signal, 0, samples (10.0, fs), 1000.0, 3.0e-5f);
        addBurst (signal, start, burst, 1000.0, 2.0e-3f);
        runner.run (signal, 64);

        const auto echo1 = start + samples (20.0, fs);
        const auto echo2 = start + samples (40.0, fs);
        const auto ratio = toneLevel (signal.left, echo2 + 24, 192, 1000.0, fs) / toneLevel (signal.left, echo1 + 24, 192, 1000.0, fs);
        EXPECT_NEAR (ratio, c.expectedRatio, 0.03) << "echo at " << c.echoAtMs << " ms";
    }
}

TEST (RackDelay, SwitchingOffReturnsToDryAndForgetsTheEchoes)
{
    RackRunner runner (fs);
    runner.params.delayRackTime = 500.0f;
    runner.params.delayRackFeedback = 0.5f;
    runner.params.delayRackMix = 0.5f;

    const auto offAt = samples (400.0, fs);
    const auto onAgainAt = samples (600.0, fs);
    Stereo input (samples (1500.0, fs));
    addSine (input, 0, samples (50.0, fs), 700.0, 1.0e-3f, fs);
    input.impulse (samples (350.0, fs), 0.8f);
    addSine (input, offAt - samples (100.0, fs), onAgainAt - samples (50.0, fs), 300.0, 0.3f, fs);
    auto out = input;

    bool activeWhileOff = true;
    runner.run (out, 64, [&] (int start, EngineParams& p)
    {
        p.delayRackOn = start < offAt || start >= onAgainAt;

        if (start == onAgainAt - 64)
            activeWhileOff = runner.rack.isActive();
    });

    // Still wet while the 20 ms fade runs, then exactly dry, and the unit has cleared itself.
    const auto fadeEnd = offAt + samples (20.0, fs);
    EXPECT_GT (rms (out.left, fadeEnd - 300, 200), 0.0);
    EXPECT_NE (firstDifference (out.left, input.left, fadeEnd - 300), -1);
    EXPECT_LT (firstDifference (out.left, input.left, fadeEnd - 300), fadeEnd);

    std::vector<float> dryPart (input.left.begin() + fadeEnd, input.left.begin() + onAgainAt);
    std::vector<float> outPart (out.left.begin() + fadeEnd, out.left.begin() + onAgainAt);
    EXPECT_EQ (outPart, dryPart);
    EXPECT_FALSE (activeWhileOff);

    // The impulse's echo (due at 850 ms) and its repeats never come back.
    EXPECT_LT (peakValue (out.left, onAgainAt, out.size()), 1e-6f);
}

TEST (RackDelay, TransportStartReArmsWithoutClearingTheLines)
{
    auto render = [] (bool transportStart)
    {
        RackRunner runner (fs);
        runner.params.delayRackTime = 250.0f;
        runner.params.delayRackMix = 0.5f;
        runner.params.delayRackOn = true;
        Stereo signal (samples (1300.0, fs));
        addSine (signal, 0, signal.size(), 440.0, 0.3f, fs);
        auto input = signal;
        runner.run (signal, 64, [&] (int start, EngineParams& p)
        {
            p.hostStarted = transportStart && start == samples (1000.0, fs);
        });
        return std::make_pair (input, signal);
    };

    const auto [input, restarted] = render (true);
    const auto reference = render (false).second;
    const auto at = samples (1000.0, fs);

    // 20 ms of dry input, then the old wet returns: the lines kept their contents.
    EXPECT_EQ (firstDifference (restarted.left, input.left, at), at + samples (20.0, fs));
    EXPECT_EQ (firstDifference (restarted.left, reference.left, samples (1100.0, fs), 1e-5f), -1);
}

TEST (RackDelay, StereoModeDelaysTheRightEchoBy8ms)
{
    for (const bool stereo : { false, true })
    {
        RackRunner runner (fs);
        runner.params.delayRackTime = 100.0f;
        runner.params.delayRackStereoMode = stereo;
        const auto settle = settleFor (4800.0);
        auto out = impulseThroughDelay (runner, settle, 4800 + 2000);

        const auto left = onset (out.left, settle + 10, out.size());
        const auto right = onset (out.right, settle + 10, out.size());
        EXPECT_NEAR (left - settle, 4800.0, 1.0);
        EXPECT_NEAR (right - left, stereo ? 384.0 : 0.0, 1.0) << (stereo ? "Stereo" : "Mono");
    }
}

namespace
{
struct LfoSweep
{
    SineFit left, right;
};

// Tracks the echo position of an impulse train and fits the modulation to it.
LfoSweep measureLfo (bool modMode, bool stereoMode, double seconds, double fMin, double fMax)
{
    RackRunner runner (fs);
    runner.params.delayRackTime = 25.0f;
    runner.params.delayRackModDepth = 1.0f;
    runner.params.delayRackModMode = modMode;
    runner.params.delayRackStereoMode = stereoMode;
    runner.params.delayRackOn = true;

    const auto spacing = samples (30.0, fs);
    Stereo signal (samples (seconds * 1000.0, fs));

    for (int t = 0; t + spacing < signal.size(); t += spacing)
        signal.impulse (t);

    runner.run (signal, 256);

    std::vector<double> times, left, right;
    const auto centre = samples (25.0, fs);
    const auto haas = stereoMode ? 384 : 0;

    for (int t = 20 * spacing; t + 2 * spacing < signal.size(); t += spacing)
    {
        times.push_back ((double) t / fs);
        left.push_back (centroid (signal.left, t + centre - 200, t + centre + 200) - t);
        right.push_back (centroid (signal.right, t + centre + haas - 200, t + centre + haas + 200) - t);
    }

    return { fitSine (times, left, fMin, fMax), fitSine (times, right, fMin, fMax) };
}
} // namespace

TEST (RackDelay, ModulationRunsAtTheModeRateWith2point5msDepth)
{
    struct Case { bool vibrato; double rate; double seconds; };
    const Case cases[] = { { false, 0.75, 4.0 }, { true, 0.25, 9.0 } };

    for (const auto& c : cases)
    {
        const auto sweep = measureLfo (c.vibrato, false, c.seconds, 0.1, 1.5);
        const auto fullDepth = 2.5 * fs / 1000.0;
        EXPECT_NEAR (sweep.left.frequency, c.rate, 0.01 * c.rate) << (c.vibrato ? "Vibrato" : "Chorus");
        EXPECT_NEAR (sweep.left.amplitude, fullDepth, 0.01 * fullDepth);
        EXPECT_NEAR (sweep.right.frequency, sweep.left.frequency, 1e-6);
        EXPECT_NEAR (sweep.right.amplitude, sweep.left.amplitude, 1e-3);
    }
}

TEST (RackDelay, StereoModeDetunesAndDeepensTheRightModulation)
{
    const auto sweep = measureLfo (false, true, 4.0, 0.4, 1.2);
    const auto fullDepth = 2.5 * fs / 1000.0;
    EXPECT_NEAR (sweep.left.frequency, 0.75 * 0.99, 0.003);
    EXPECT_NEAR (sweep.right.frequency, 0.75 * 1.01, 0.003);
    EXPECT_NEAR (sweep.left.amplitude, 0.96 * fullDepth, 0.02 * fullDepth);
    EXPECT_NEAR (sweep.right.amplitude, 1.04 * fullDepth, 0.02 * fullDepth);
}

TEST (RackDelay, LevelScalesDryAndWetWhileTheUnitRuns)
{
    struct Case { float db; double gain; };
    const Case cases[] = { { -12.0f, 0.251189 }, { 0.0f, 1.0 }, { 6.0f, 1.995262 }, { -100.0f, 0.0 } };

    for (const auto& c : cases)
    {
        RackRunner runner (fs);
        runner.params.delayRackLevel = c.db;
        runner.params.delayRackMix = 0.0f;
        const auto offAt = samples (400.0, fs);
        Stereo input (samples (600.0, fs));
        addSine (input, 0, input.size(), 330.0, 0.25f, fs);
        auto out = input;
        runner.run (out, 128, [&] (int start, EngineParams& p) { p.delayRackOn = start < offAt; });

        const auto from = samples (100.0, fs), to = samples (300.0, fs);
        EXPECT_NEAR (rms (out.left, from, to - from) / rms (input.left, from, to - from), c.gain, 1e-4) << c.db << " dB";
        EXPECT_NEAR (rms (out.right, from, to - from) / rms (input.right, from, to - from), c.gain, 1e-4) << c.db << " dB";

        // Switched off and cleared, the level no longer applies.
        EXPECT_EQ (firstDifference (out.left, input.left, offAt + samples (60.0, fs)), -1) << c.db << " dB";
    }
}

TEST (RackDelay, OneSampleBlocksMatchLongBlocks)
{
    const auto settle = settleFor (4800.0);
    RackRunner longBlocks (fs), singleSamples (fs);

    for (auto* runner : { &longBlocks, &singleSamples })
    {
        runner->params.delayRackTime = 100.0f;
        runner->params.delayRackFeedback = 0.6f;
        runner->params.delayRackModDepth = 0.4f;
        runner->params.delayRackStereoMode = true;
    }

    const auto a = impulseThroughDelay (longBlocks, settle, 15000, 256);
    const auto b = impulseThroughDelay (singleSamples, settle, 15000, 1);

    EXPECT_EQ (onset (b.left, settle + 10, b.size()), onset (a.left, settle + 10, a.size()));
    EXPECT_GT (peakValue (b.left, settle + 10, b.size()), 0.3f);

    // Only the start of the wet fade-in differs (block-aligned against sample-aligned).
    for (int i = settle; i < a.size(); ++i)
    {
        ASSERT_NEAR (a.left[(size_t) i], b.left[(size_t) i], 1e-3f) << i;
        ASSERT_NEAR (a.right[(size_t) i], b.right[(size_t) i], 1e-3f) << i;
    }
}

TEST (RackDelay, JumpsAndModeChangesDoNotClick)
{
    // Two low steady tones (small steps, so that a click stands out) through a ringing
    // delay and one change. The largest sample-to-sample
    // step after the change is compared with the same signal's largest step when the delay
    // keeps the old settings, or has the new ones, throughout.
    using Setting = std::function<void (EngineParams&)>;

    struct Change
    {
        const char* name;
        Setting before, after;
        double changeAtMs = 1000.0;
        double sampleRate = fs;
    };

    auto both = [] (Setting a, Setting b) -> Setting { return [a, b] (EngineParams& p) { a (p); b (p); }; };
    auto synced = [] (int division) -> Setting { return [division] (EngineParams& p) { p.delayRackSync = true; p.hostBpm = 120.0f; p.delayRackDivision = division; }; };
    auto freeTime = [] (float ms) -> Setting { return [ms] (EngineParams& p) { p.delayRackSync = false; p.delayRackTime = ms; }; };
    auto stereo = [] (bool on) -> Setting { return [on] (EngineParams& p) { p.delayRackStereoMode = on; }; };
    auto vibrato = [] (bool on) -> Setting { return [on] (EngineParams& p) { p.delayRackModMode = on; }; };

    const Change changes[] = {
        { "division 1/4 to 1/8", synced (5), synced (8) },
        { "division 1/8 to 1/4D", synced (8), synced (4) },
        { "division 1/4 to 1/16 after 0.7 s", synced (5), synced (11), 700.0 },
        { "Mono to Stereo", stereo (false), stereo (true) },
        { "Chorus to Vibrato", vibrato (false), vibrato (true) },
        // The right modulation drifts away from the left in stereo mode (1 % faster).
        { "Stereo to Mono after 33 s", stereo (true), stereo (false), 33000.0, 8000.0 },
        // Several changes in one snapshot, as a preset change brings them.
        { "division and stereo mode", both (synced (5), stereo (true)), both (synced (9), stereo (false)) },
        { "free time and modulation mode", both (freeTime (300.0f), vibrato (false)), both (freeTime (430.0f), vibrato (true)) },
    };

    for (const auto& change : changes)
    {
        const auto rate = change.sampleRate;
        const auto changeAt = samples (change.changeAtMs, rate) / 128 * 128;
        const auto length = changeAt + samples (600.0, rate);

        auto render = [&] (const Setting& first, const Setting& second)
        {
            RackRunner runner (rate);
            auto& p = runner.params;
            p.delayRackOn = true;
            p.delayRackTime = 300.0f;
            p.delayRackMix = 0.5f;
            p.delayRackFeedback = 0.6f;
            p.delayRackModDepth = 0.6f;
            first (p);

            Stereo signal (length);

            for (int i = 0; i < length; ++i)
            {
                const auto t = (double) i / rate;
                signal.left[(size_t) i] = signal.right[(size_t) i]
                    = (float) (0.3 * std::sin (juce::MathConstants<double>::twoPi * 110.0 * t)
                               + 0.2 * std::sin (juce::MathConstants<double>::twoPi * 173.0 * t));
            }

            runner.run (signal, 128, [&] (int start, EngineParams& params) { if (start >= changeAt) second (params); });
            return signal;
        };

        const auto changed = render (change.before, change.after);
        const auto stayOld = render (change.before, change.before);
        const auto stayNew = render (change.after, change.after);

        for (int channel = 0; channel < 2; ++channel)
        {
            auto pick = [channel] (const Stereo& s) -> const std::vector<float>& { return channel == 0 ? s.left : s.right; };
            const auto reference = std::max (maxStep (pick (stayOld), changeAt, length), maxStep (pick (stayNew), changeAt, length));
            const auto step = maxStep (pick (changed), changeAt, length);
            EXPECT_LT (step, 1.5f * reference) << change.name << ", channel " << channel << ": " << step << " against " << reference;
        }
    }
}

TEST (RackDelay, OneChannelBlocksRunOnlyTheLeftLine)
{
    // Driven directly: stereo blocks, then 50 ms of one-channel blocks, then stereo again.
    // The left line keeps its echo; the right one is cleared when the second channel returns.
    RackDelay delay;
    delay.prepare ({ fs, 256, 2 });
    delay.timeRamp.setTargetValue (200.0f);
    delay.mixRamp.setTargetValue (1.0f);
    delay.levelRamp.setTargetValue (1.0f);
    delay.setEnabled (true, false, false, fs);

    const auto settle = samples (300.0, fs);
    auto signal = primedSignal (settle, settle + samples (400.0, fs));
    const auto monoFrom = settle + 2560, monoTo = settle + 5120;

    for (int start = 0; start < signal.size(); start += 256)
    {
        const auto n = std::min (256, signal.size() - start);
        const size_t channels = (start >= monoFrom && start < monoTo) ? 1 : 2;
        float* data[2] = { signal.left.data() + start, signal.right.data() + start };
        juce::dsp::AudioBlock<float> block (data, channels, (size_t) n);
        delay.process (juce::dsp::ProcessContextReplacing<float> (block), fs, false, false);
    }

    const auto echo = settle + samples (200.0, fs);
    EXPECT_GT (peakValue (signal.left, echo - 10, echo + 10), 0.3f);
    EXPECT_LT (peakValue (signal.right, settle + 10, signal.size()), 1e-6f);
}

TEST (RackDelay, LowSampleRatesKeepTheWetFilterBelowNyquist)
{
    // At 11025 Hz the 7 kHz wet low-pass would sit above Nyquist.
    const double rate = 11025.0;
    RackRunner runner (rate, 256);
    runner.params.delayRackTime = 100.0f;
    runner.params.delayRackFeedback = 0.5f;
    runner.params.delayRackOn = true;

    Stereo signal (samples (1000.0, rate));

    addSine (signal, 0, signal.size(), 440.0, 0.3f, rate);

    runner.run (signal, 256);

    for (const auto v : signal.left)
        ASSERT_TRUE (std::isfinite (v) && std::abs (v) < 2.0f);

    // Full wet: the echo and its repeats at about 0.3 / (1 - 0.49) in level.
    const auto level = rms (signal.left, samples (700.0, rate), signal.size() - samples (700.0, rate)) * std::sqrt (2.0);
    EXPECT_GT (level, 0.2);
    EXPECT_LT (level, 0.7);
}

TEST (RackDelay, FastTimeKnobTurnsDuckTheWetBy4dB)
{
    // Full wet, no feedback, a steady tone; the time knob turns at 300 ms per second for
    // 600 ms (free mode glides above 140 ms/s at full strength), then rests.
    RackRunner runner (fs, 256);
    runner.params.delayRackTime = 300.0f;
    runner.params.delayRackOn = true;

    const auto turnFrom = samples (800.0, fs), turnTo = samples (1400.0, fs);
    Stereo signal (samples (2000.0, fs));
    addSine (signal, 0, signal.size(), 200.0, 0.5f, fs);
    runner.run (signal, 256, [&] (int start, EngineParams& p)
    {
        if (start >= turnFrom && start < turnTo)
            p.delayRackTime = 300.0f + 300.0f * (float) (start - turnFrom) / (float) fs;
    });

    const auto steady = peakValue (signal.left, turnFrom - samples (200.0, fs), turnFrom);
    const auto gliding = peakValue (signal.left, turnFrom + samples (200.0, fs), turnTo);
    const auto after = peakValue (signal.left, turnTo + samples (300.0, fs), signal.size());
    EXPECT_NEAR (steady, 0.5f, 0.01f);
    EXPECT_NEAR (gliding / steady, std::pow (10.0f, -0.2f), 0.02f);
    EXPECT_NEAR (after / steady, 1.0f, 0.01f);
}

// A modulated delay of 1.5 s must read between samples as finely as a short one: a bright
// input repeating every 480 samples, through the same modulation (stereo, drift on) at a
// centre of 1.5 s and at one shorter by a whole number of periods, with a crossfaded jump
// of one period in the middle, gives the same output once both lines hold the signal. A
// read position rounded to its float step (1/128 sample at 72000, 1/64 at 144000) would
// leave a jitter of about -60 dB between the two.
class RackDelayLongReads : public ::testing::TestWithParam<double>
{
};

TEST_P (RackDelayLongReads, MatchAShortDelayOverAPeriodicInput)
{
    const auto rate = GetParam();
    constexpr int period = 480;
    const auto longCentre = (int) std::lround (1.5 * rate);
    const auto shortCentre = longCentre - period * (longCentre / period - 4);
    const auto length = longCentre + samples (600.0, rate);

    std::vector<float> cycle ((size_t) period, 0.0f);
    for (int k = 1; k * rate / period < 0.3 * rate; ++k)
        for (int i = 0; i < period; ++i)
            cycle[(size_t) i] += (float) (0.3 / k * std::sin (juce::MathConstants<double>::twoPi * k * i / period + k));

    auto render = [&] (int centre)
    {
        RackDelay delay;
        delay.prepare ({ rate, 128, 2 });
        delay.timeRamp.setCurrentAndTargetValue ((float) (centre * 1000.0 / rate));
        delay.resetAll();
        delay.mixRamp.setCurrentAndTargetValue (1.0f);
        delay.feedbackRamp.setCurrentAndTargetValue (0.0f);
        delay.depthRamp.setCurrentAndTargetValue (0.8f);
        delay.setEnabled (true, false, false, rate);

        Stereo signal (length);
        for (int i = 0; i < length; ++i)
            signal.left[(size_t) i] = signal.right[(size_t) i] = cycle[(size_t) (i % period)];

        for (int start = 0; start < length; start += 128)
        {
            if (start == longCentre + samples (250.0, rate) / 128 * 128)
                delay.setTime ((float) (centre + period), RackDelay::JumpReason::modulationModeChange);

            float* data[2] = { signal.left.data() + start, signal.right.data() + start };
            juce::dsp::AudioBlock<float> block (data, 2, (size_t) std::min (128, length - start));
            delay.process (juce::dsp::ProcessContextReplacing<float> (block), rate, false, true);
        }

        return signal;
    };

    const auto far = render (longCentre);
    const auto near = render (shortCentre);
    const auto from = longCentre + samples (100.0, rate);

    for (const auto side : { &Stereo::left, &Stereo::right })
    {
        std::vector<float> difference;
        for (int i = from; i < length; ++i)
            difference.push_back ((far.*side)[(size_t) i] - (near.*side)[(size_t) i]);

        const auto level = rms (near.*side, from, length - from);
        EXPECT_GT (level, 0.2);
        EXPECT_LT (20.0 * std::log10 (rms (difference, 0, (std::ptrdiff_t) difference.size()) / level + 1e-30), -110.0)
            << rate;
        EXPECT_LT (20.0 * std::log10 (peakValue (difference, 0, (int) difference.size()) / level + 1e-30), -100.0)
            << rate;
    }
}

INSTANTIATE_TEST_SUITE_P (SampleRates, RackDelayLongReads, ::testing::Values (48000.0, 96000.0));

// The LFO and drift sines computed a block at a time and the line reads taken ahead of the
// sample loop against the same delay taking both one at a time inside its sample loop, bit
// for bit: modulation in both stereo modes, mode changes (the rate ramp moves inside
// blocks, a stereo-mode change re-aligns the right LFO), a synced time jump, one-channel
// blocks and a fast time turn; per block size (the longest block is longer than the
// delay, so its reads stay in the loop).
class RackDelayLfoSines : public ::testing::TestWithParam<int>
{
};

TEST_P (RackDelayLfoSines, EqualOneSineCallPerSample)
{
    const auto blockSize = GetParam();
    const auto length = samples (2200.0, fs);

    struct Settings
    {
        float timeMs = 180.0f, depth = 0.7f;
        bool sync = false, modMode = false, stereoMode = true;
        int channels = 2;
    };

    auto settingsAt = [] (double ms)
    {
        Settings s;
        if (ms >= 250.0) s.modMode = true;
        if (ms >= 500.0) s.stereoMode = false;
        if (ms >= 750.0) s.depth = 0.3f;
        if (ms >= 900.0) s.sync = true, s.timeMs = 250.0f;
        if (ms >= 1150.0) s.stereoMode = true, s.modMode = false;
        if (ms >= 1400.0 && ms < 1600.0) s.channels = 1;
        if (ms >= 1800.0) s.sync = false, s.timeMs = 400.0f;
        return s;
    };

    auto render = [&] (bool perSample)
    {
        RackDelay delay;
        delay.prepare ({ fs, (juce::uint32) blockSize, 2 });
        delay.resetAll();
        delay.lfoSinesPerSample = perSample;
        delay.readsInLoop = perSample;

        Stereo signal (length);
        juce::Random random (5);

        for (int i = 0; i < length; ++i)
        {
            signal.left[(size_t) i] = 0.3f * (random.nextFloat() - 0.5f) + 0.3f * (float) std::sin (0.017 * i);
            signal.right[(size_t) i] = 0.3f * (random.nextFloat() - 0.5f);
        }

        auto previous = settingsAt (0.0);
        bool wasOn = false;

        for (int start = 0; start < length; start += blockSize)
        {
            // As the rack host drives it: ramp targets every block, jumps on changes.
            const auto s = settingsAt (1000.0 * start / fs);
            const auto newDelay = (float) (s.timeMs * fs / 1000.0);
            delay.timeRamp.setTargetValue (s.timeMs);
            delay.mixRamp.setTargetValue (0.5f);
            delay.feedbackRamp.setTargetValue (0.6f);
            delay.depthRamp.setTargetValue (s.depth);
            delay.sync = s.sync;

            if (s.sync && previous.sync && s.timeMs != previous.timeMs)
            {
                delay.setTime (newDelay, RackDelay::JumpReason::timeChange);
                delay.tempoCrossfadeRemaining = (juce::int32) std::llround (0.025 * fs);
            }

            if (s.modMode != previous.modMode)
                delay.setTime (newDelay, RackDelay::JumpReason::modulationModeChange);

            if (s.stereoMode != previous.stereoMode)
                delay.setTime (newDelay, RackDelay::JumpReason::stereoModeChange);

            delay.setEnabled (true, wasOn, false, fs);
            wasOn = true;
            previous = s;

            const auto n = (size_t) std::min (blockSize, length - start);
            float* data[2] = { signal.left.data() + start, signal.right.data() + start };
            juce::dsp::AudioBlock<float> block (data, (size_t) s.channels, n);
            delay.process (juce::dsp::ProcessContextReplacing<float> (block), fs, s.modMode, s.stereoMode);
        }

        return signal;
    };

    const auto reference = render (true);
    const auto blockSines = render (false);

    EXPECT_EQ (firstDifferingSample (blockSines, reference), -1);

    // The echoes are in the output.
    EXPECT_GT (rms (reference.left, samples (400.0, fs), samples (300.0, fs)), 0.1);
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, RackDelayLfoSines, ::testing::Values (1, 37, 128, 512, 16384));
