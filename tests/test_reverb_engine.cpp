// One reverb engine on its own: its decay mapping, the seeded tap spread, and its
// output measured on impulses, noise and sines through the stereo and mono kernels.
#include <gtest/gtest.h>
#include "BitExact.h"
#include "ReverbTestHelpers.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

using namespace reverbtest;

namespace
{
constexpr double fs = 48000.0;

// An engine at 48 kHz whose ramps have settled on the given block and whose lines are empty.
std::unique_ptr<RackReverb> settledEngine (const RackReverbParams& p, double rate = fs)
{
    auto engine = std::make_unique<RackReverb>();
    engine->prepare (rate);
    engine->setParameters (p);
    Stereo silence ((int) (rate * 0.05));
    engine->processStereo (silence.left.data(), silence.right.data(), silence.size());
    engine->reset();
    return engine;
}

void runStereo (RackReverb& engine, Stereo& s, int blockSize = 256)
{
    for (int start = 0; start < s.size(); start += blockSize)
        engine.processStereo (s.left.data() + start, s.right.data() + start, std::min (blockSize, s.size() - start));
}

void runMono (RackReverb& engine, std::vector<float>& x, int blockSize = 256)
{
    for (int start = 0; start < (int) x.size(); start += blockSize)
        engine.processMono (x.data() + start, std::min (blockSize, (int) x.size() - start));
}

Stereo noiseBurst (int numSamples, int burstLength, float amplitude)
{
    Stereo s (numSamples);
    const auto l = noise (burstLength, amplitude, 1u);
    const auto r = noise (burstLength, amplitude, 2u);
    std::copy (l.begin(), l.end(), s.left.begin());
    std::copy (r.begin(), r.end(), s.right.begin());
    return s;
}
} // namespace

//==============================================================================
TEST (RackReverbEngine, DecayCurveAndTimePassThroughTheirFixedPointsAndRiseSteadily)
{
    struct Case { float decay, curve, seconds; };
    const Case cases[] = { { 0.0f, 0.0f, 0.1f }, { 0.5f, 0.5f, 3.0f }, { 0.68f, 0.519f, 4.89f }, { 1.0f, 1.0f, 10.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.decay);
        EXPECT_NEAR (RackReverb::decayCurve (c.decay), c.curve, 0.0006f);
        EXPECT_NEAR (RackReverb::decaySeconds (c.decay, 0.1f, 3.0f, 10.0f), c.seconds, 0.006f);
    }

    // The curve rises monotonically between its fixed points.
    float previous = -1.0f;
    for (int i = 0; i <= 100; ++i)
    {
        const float d = RackReverb::decayCurve ((float) i / 100.0f);
        EXPECT_GT (d, previous);
        previous = d;
    }
}

TEST (RackReverbEngine, LogSkewNormaliseMapsMinMidMaxAndInvertsTheDecayTime)
{
    struct Case { float value, min, mid, max, expected; };
    const Case cases[] = {
        { 4.6f, 1.2f, 4.6f, 6.0f, 0.5f },
        { 1.2f, 1.2f, 4.6f, 6.0f, 0.0f },
        { 0.5f, 1.2f, 4.6f, 6.0f, 0.0f },
        { 6.0f, 1.2f, 4.6f, 6.0f, 1.0f },
        { 60.0f, 1.2f, 4.6f, 6.0f, 1.0f },
        { 3.0f, 0.1f, 3.0f, 10.0f, 0.5f },
        // A max not above min + 0.05 is raised to it: min = max = 1 spans 1..1.05.
        { 1.0f, 1.0f, 1.0f, 1.0f, 0.0f },
        { 1.05f, 1.0f, 1.0f, 1.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.value << " in " << c.min << ".." << c.mid << ".." << c.max);
        EXPECT_NEAR (logSkewNormalise (c.value, c.min, c.mid, c.max), c.expected, 1.0e-5f);
    }

    const float inside = logSkewNormalise (1.025f, 1.0f, 1.0f, 1.0f);
    EXPECT_GT (inside, 0.0f);
    EXPECT_LT (inside, 1.0f);

    // The engine's decay time is its inverse.
    struct Range { float min, mid, max; };
    for (const auto& r : { Range { 0.1f, 3.0f, 10.0f }, Range { 1.2f, 4.6f, 6.0f }, Range { 0.005f, 4.0f, 10.0f } })
        for (float x = 0.0f; x <= 1.0f; x += 0.05f)
        {
            const float seconds = RackReverb::decaySeconds (x, r.min, r.mid, r.max);
            EXPECT_NEAR (logSkewNormalise (seconds, r.min, r.mid, r.max), x, 2.0e-4f) << r.min << " " << x;
        }
}

TEST (RackReverbEngine, SpreadFactorsStayInTheirBandsAndSignsAreUnit)
{
    const float depths[13] = { 0.05f, 0.05f, 0.06f, 0.06f, 0.09f, 0.09f, 0.09f, 0.09f, 0.09f, 0.08f, 0.08f, 0.045f, 0.045f };
    RackReverb engine;
    RackReverbParams p;
    int positiveSigns = 0, negativeSigns = 0;

    for (int q = 0; q <= 1023; ++q)
    {
        p.seed = (float) q / 1023.0f;
        engine.setParameters (p);

        for (int i = 0; i < 13; ++i)
        {
            EXPECT_GE (engine.getSpread (i), 1.0f - depths[i]) << "seed " << q << " spread " << i;
            EXPECT_LE (engine.getSpread (i), 1.0f + depths[i]) << "seed " << q << " spread " << i;
        }
        for (int i = 0; i < 4; ++i)
        {
            const float s = engine.getSign (i);
            EXPECT_TRUE (s == 1.0f || s == -1.0f);
            (s > 0.0f ? positiveSigns : negativeSigns)++;
        }
    }

    // The hash is not degenerate: both signs occur about equally often.
    EXPECT_GT (positiveSigns, 1500);
    EXPECT_GT (negativeSigns, 1500);

    const float f = engine.spreadFactor (4609, 0.05f);
    EXPECT_GE (f, 0.95f);
    EXPECT_LE (f, 1.05f);
}

TEST (RackReverbEngine, OnlyAWholeSeedStepReseeds)
{
    RackReverb engine;
    RackReverbParams p;
    p.seed = 0.5f; // 511.5 rounds to 512
    engine.setParameters (p);
    float before[13];
    for (int i = 0; i < 13; ++i)
        before[i] = engine.getSpread (i);

    p.seed = 0.5001f; // still 512
    engine.setParameters (p);
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ (engine.getSpread (i), before[i]);

    p.seed = 513.0f / 1023.0f;
    engine.setParameters (p);
    for (int i = 0; i < 13; ++i)
        EXPECT_NE (engine.getSpread (i), before[i]) << i;
}

TEST (RackReverbEngine, DelayReadsStayWithinTheLine)
{
    ReverbDelayLine line;
    line.allocate (32);
    for (int i = 1; i <= 40; ++i) // wraps once: the line holds 9..40
    {
        line.buffer[line.writeIndex] = (float) i;
        line.writeIndex = (line.writeIndex + 1) % line.length;
    }

    struct Case { float delay, expected; };
    const Case cases[] = {
        { -5.0f, 40.0f },  // below 1 reads the sample just written
        { 0.3f, 40.0f },
        { 1.0f, 40.0f },
        { 2.5f, 38.5f },   // linear between two and three samples back
        { 29.0f, 12.0f },  // the longest read: length - 3
        { 1000.0f, 12.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (RackReverb::readDelay (line, c.delay), c.expected) << c.delay;
}

//==============================================================================
TEST (RackReverbEngine, DryOnlyReproducesTheInputExactly)
{
    RackReverbParams p;
    p.wetLevel = 0.0f;
    p.dryLevel = 1.0f;

    Stereo in (24000);
    in.left = noise (24000, 0.8f, 7u);
    in.right = noise (24000, 0.8f, 8u);
    in.left[100] = 1.0f;
    in.right[5000] = -1.0f;

    auto stereo = settledEngine (p);
    Stereo out = in;
    runStereo (*stereo, out);
    EXPECT_EQ (out.left, in.left);
    EXPECT_EQ (out.right, in.right);

    auto mono = settledEngine (p);
    auto x = in.left;
    runMono (*mono, x);
    EXPECT_EQ (x, in.left);
}

TEST (RackReverbEngine, SilenceAfterResetIsExactlyZero)
{
    RackReverbParams p;
    p.dryLevel = 0.3f;
    auto engine = settledEngine (p);

    Stereo s = noiseBurst (48000, 48000, 0.7f);
    runStereo (*engine, s);
    std::vector<float> m = noise (24000, 0.7f);
    runMono (*engine, m);

    engine->reset();
    Stereo silence (96000);
    runStereo (*engine, silence);
    std::vector<float> monoSilence (24000, 0.0f);
    runMono (*engine, monoSilence);

    for (int i = 0; i < silence.size(); ++i)
    {
        ASSERT_EQ (silence.left[(size_t) i], 0.0f) << i;
        ASSERT_EQ (silence.right[(size_t) i], 0.0f) << i;
    }
    for (float v : monoSilence)
        ASSERT_EQ (v, 0.0f);
}

// A reset lets go of the lines it played and takes clear spares, which processing clears in
// turn over the next blocks; a reset before that is done clears what the lines were written
// since the last one instead. Each way the engine must then play bit for bit as a fresh one.
TEST (RackReverbEngine, AUsedAndResetEnginePlaysAsAFreshOne)
{
    RackReverbParams p;
    p.decay = 0.9f;
    p.dryLevel = 0.2f;

    Stereo probe (24000);
    probe.left = noise (24000, 0.5f, 31u);
    probe.right = noise (24000, 0.5f, 32u);
    auto fresh = settledEngine (p);
    Stereo expected = probe;
    runStereo (*fresh, expected, 64);

    const auto loud = [] (int numSamples) { return noiseBurst (numSamples, numSamples, 0.7f); };
    const auto playLoud = [&] (RackReverb& e, int numSamples, int blockSize = 256)
    {
        auto s = loud (numSamples);
        runStereo (e, s, blockSize);
    };
    struct Case
    {
        const char* what;
        std::function<void (RackReverb&)> before;   // what the engine plays and does before the reset
        bool sparesClear;                           // whether the reset takes the spares
    };
    const Case cases[] = {
        { "after every line was written round", [&] (RackReverb& e) { playLoud (e, 96000); }, true },
        // Long enough to be read back past the slack of the smaller stores (slots beyond the
        // reads' reach are written again before they are read), short of what the spares
        // take to clear.
        { "again before the spares are clear", [&] (RackReverb& e)
          {
              playLoud (e, 96000);
              e.reset();
              playLoud (e, 896, 64);
          }, false },
        { "while a gradual reset is under way", [&] (RackReverb& e)
          {
              playLoud (e, 96000);
              e.beginGradualReset();
              e.continueGradualReset (5000);
          }, true },
        { "after the spares were cleared again", [&] (RackReverb& e) { playLoud (e, 96000); }, true },
    };

    // One engine through every case in turn: each leaves the spares as the next finds them.
    auto used = settledEngine (p);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.before (*used);
        EXPECT_EQ (used->sparesAreClear(), c.sparesClear);
        used->reset();
        Stereo s = probe;
        runStereo (*used, s, 64);
        const auto firstDifference = [] (const std::vector<float>& a, const std::vector<float>& b)
        {
            const auto at = std::mismatch (a.begin(), a.end(), b.begin());
            return at.first == a.end() ? -1L : (long) (at.first - a.begin());
        };
        EXPECT_EQ (firstDifference (s.left, expected.left), -1);
        EXPECT_EQ (firstDifference (s.right, expected.right), -1);
    }
}

TEST (RackReverbEngine, WidthSetsTheSideShareOfTheOutputChannels)
{
    // Side-to-mid energy of the output channels; a quiet input keeps the final tanh linear.
    const auto sideToMid = [] (float width, Stereo& out)
    {
        RackReverbParams p;
        p.width = width;
        auto engine = settledEngine (p);
        out = noiseBurst (48000, 2400, 0.05f);
        runStereo (*engine, out);

        double mid = 0.0, side = 0.0;
        for (int i = 0; i < out.size(); ++i)
        {
            const double m = 0.5 * (out.left[(size_t) i] + out.right[(size_t) i]);
            const double s = 0.5 * (out.left[(size_t) i] - out.right[(size_t) i]);
            mid += m * m;
            side += s * s;
        }
        return side / mid;
    };

    Stereo zero, one, two;
    const double r0 = sideToMid (0.0f, zero);
    const double r1 = sideToMid (1.0f, one);
    const double r2 = sideToMid (2.0f, two);

    // Width 0: both channels carry the mid signal alone.
    EXPECT_EQ (zero.left, zero.right);
    EXPECT_EQ (r0, 0.0);

    // Width 1 keeps M' +- S' (a real stereo image); width 2 doubles the side amplitude.
    EXPECT_GT (r1, 0.05);
    EXPECT_NEAR (r2 / r1, 4.0, 0.4);
}

TEST (RackReverbEngine, ANanBlockLeavesTheFollowingBlocksFinite)
{
    RackReverbParams p;
    for (const bool mono : { false, true })
    {
        SCOPED_TRACE (mono ? "mono" : "stereo");
        auto engine = settledEngine (p);
        Stereo s = noiseBurst (48000, 48000, 0.5f);
        for (int i = 12000; i < 12256; ++i)
            s.left[(size_t) i] = s.right[(size_t) i] = std::numeric_limits<float>::quiet_NaN();
        s.left[12300] = std::numeric_limits<float>::infinity();

        if (mono)
            runMono (*engine, s.left);
        else
            runStereo (*engine, s);

        // The NaN block itself carries the dry term (0 x NaN); everything after is finite.
        for (int i = 12256; i < s.size(); ++i)
        {
            if (i == 12300)
                continue;
            ASSERT_TRUE (std::isfinite (s.left[(size_t) i])) << i;
            if (! mono)
            {
                ASSERT_TRUE (std::isfinite (s.right[(size_t) i])) << i;
            }
        }
        EXPECT_GT (rms (s.left, 36000, 12000), 1.0e-3);
    }
}

TEST (RackReverbEngine, PreDelayOfAtMostOneSampleReadsTheCurrentInput)
{
    const auto render = [] (float preDelaySamples)
    {
        RackReverbParams p;
        p.preDelayMs = preDelaySamples * 1000.0f / (float) fs;
        auto engine = settledEngine (p);
        Stereo s = noiseBurst (9600, 480, 0.5f);
        runStereo (*engine, s);
        return s;
    };

    const Stereo none = render (0.0f);
    const Stereo half = render (0.5f);
    const Stereo one = render (1.0f);
    const Stereo two = render (2.0f);
    EXPECT_EQ (half.left, none.left);
    EXPECT_EQ (one.left, none.left);
    EXPECT_EQ (one.right, none.right);
    EXPECT_NE (two.left, none.left);
}

TEST (RackReverbEngine, EnginesWithTheSameInputGiveBitIdenticalOutput)
{
    RackReverbParams p;
    p.decay = 0.9f;
    auto a = settledEngine (p);
    auto b = settledEngine (p);

    Stereo sa = noiseBurst (96000, 20000, 0.6f);
    Stereo sb = sa;
    // A parameter change and a mono stretch half-way through.
    for (int start = 0; start < sa.size(); start += 512)
    {
        const int n = std::min (512, sa.size() - start);
        if (start == 48128)
        {
            p.decay = 0.3f;
            p.seed = 0.2f;
            a->setParameters (p);
            b->setParameters (p);
        }
        if (start >= 60000 && start < 70000)
        {
            a->processMono (sa.left.data() + start, n);
            b->processMono (sb.left.data() + start, n);
        }
        else
        {
            a->processStereo (sa.left.data() + start, sa.right.data() + start, n);
            b->processStereo (sb.left.data() + start, sb.right.data() + start, n);
        }
    }
    EXPECT_EQ (sa.left, sb.left);
    EXPECT_EQ (sa.right, sb.right);
    EXPECT_GT (rms (sa.left, 80000, 16000), 1.0e-4);
}

TEST (RackReverbEngine, ReadsTakenAheadOfTheLoopGiveTheSameOutputAsReadsInIt)
{
    // Reads taken before a pass must match those taken in its loop, also where a short line
    // or a short tap reads what the same pass has just written.
    const auto shortLines = [] (RackReverbParams& p)
    {
        p.inputAllpass1Ms = p.inputAllpass2Ms = p.inputAllpass3Ms = 0.05f;
        p.earlyTap1Ms = p.earlyTap2Ms = 0.1f;
        p.earlyTap3Ms = 0.6f;
        p.tap1Ms = 1.0f;
        p.tap2Ms = 1.3f;
        p.crossTapMsA = p.crossTapMsB = 0.5f;
        p.loopAllpass1Ms = 0.5f;
        p.loopAllpass2Ms = 0.9f;
        p.outputAllpass1Ms = p.outputAllpass2Ms = 0.1f;
        p.outputAllpass3Ms = 0.7f;
        p.inputDiffusion = 0.0f;
        p.modDepth = 1.0f;
    };
    const auto longAndDeep = [] (RackReverbParams& p)
    {
        p.decay = 1.0f;
        p.modDepth = 1.0f;
        p.modRate = 1.0f;
        p.preDelayMs = 120.0f;
    };
    struct Case { const char* name; double rate; int blockSize; void (*setUp) (RackReverbParams&); };
    const Case cases[] = {
        { "default", 48000.0, 256, [] (RackReverbParams&) {} },
        { "short lines", 44100.0, 37, shortLines },
        { "short lines, low rate", 22050.0, 64, shortLines },
        { "long and deep", 96000.0, 32, longAndDeep },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RackReverbParams p;
        c.setUp (p);
        auto ahead = settledEngine (p, c.rate);
        auto inLoop = settledEngine (p, c.rate);
        inLoop->setGatherAhead (false);

        Stereo sa = noiseBurst ((int) c.rate, (int) (c.rate / 4), 0.8f);
        Stereo sb = sa;
        const int changeAt = sa.size() / 3, monoFrom = sa.size() / 2, monoTo = sa.size() * 2 / 3;
        for (int start = 0; start < sa.size(); start += c.blockSize)
        {
            const int n = std::min (c.blockSize, sa.size() - start);
            if (start <= changeAt && changeAt < start + n)
            {
                // Every delay ramps: the read positions move within the passes.
                p.loopDelayMs *= 1.3f;
                p.tap3Ms *= 0.7f;
                p.earlyTap4Ms *= 0.5f;
                p.crossTapMsB *= 1.4f;
                p.loop2DelayMs *= 0.8f;
                p.inputDiffusion = 1.0f - p.inputDiffusion;
                ahead->setParameters (p);
                inLoop->setParameters (p);
            }
            if (start >= monoFrom && start < monoTo)
            {
                ahead->processMono (sa.left.data() + start, n);
                inLoop->processMono (sb.left.data() + start, n);
            }
            else
            {
                ahead->processStereo (sa.left.data() + start, sa.right.data() + start, n);
                inLoop->processStereo (sb.left.data() + start, sb.right.data() + start, n);
            }
        }

        int differing = 0;
        for (int i = 0; i < sa.size(); ++i)
            differing += ! sameBits (sa.left[(size_t) i], sb.left[(size_t) i]) || ! sameBits (sa.right[(size_t) i], sb.right[(size_t) i]);
        EXPECT_EQ (differing, 0);
        EXPECT_GT (rms (sa.left, sa.size() * 3 / 4, sa.size() / 8), 1.0e-5);
    }
}

TEST (RackReverbEngine, PrepareAtANewRateLeavesNoOldAudio)
{
    RackReverbParams p;
    p.decay = 1.0f;
    auto engine = settledEngine (p);
    Stereo s = noiseBurst (48000, 48000, 0.8f);
    runStereo (*engine, s);

    engine->prepare (96000.0);
    engine->setParameters (p);
    Stereo silence (96000);
    runStereo (*engine, silence);
    for (int i = 0; i < silence.size(); ++i)
        ASSERT_TRUE (silence.left[(size_t) i] == 0.0f && silence.right[(size_t) i] == 0.0f) << i;
}

TEST (RackReverbEngine, ALongerDecayRingsLonger)
{
    // Time for the impulse response's 10 ms envelope to fall 40 dB below its peak.
    const auto ringTime = [] (float decay)
    {
        RackReverbParams p;
        p.decay = decay;
        auto engine = settledEngine (p);
        Stereo s (48000 * 12);
        s.left[0] = s.right[0] = 0.5f;
        runStereo (*engine, s, 1024);

        const int frame = 480;
        double peak = 0.0;
        std::vector<double> env;
        for (int start = 0; start + frame <= s.size(); start += frame)
        {
            env.push_back (rms (s.left, start, frame));
            peak = std::max (peak, env.back());
        }
        int last = 0;
        for (int i = 0; i < (int) env.size(); ++i)
            if (env[(size_t) i] > peak * 0.01)
                last = i;
        return (last + 1) * frame / fs;
    };

    const double shortRing = ringTime (0.0f);
    const double midRing = ringTime (0.5f);
    const double longRing = ringTime (1.0f);
    EXPECT_LT (shortRing, midRing);
    EXPECT_LT (midRing, longRing);
    EXPECT_LT (shortRing, 1.5);
    EXPECT_GT (longRing, 3.0);
}

TEST (RackReverbEngine, ExtremeParameterBlocksStayFiniteAndBounded)
{
    for (const float value : { 0.0f, -1.0e6f, 1.0e6f, 1.0f, -1.0f })
    {
        SCOPED_TRACE (value);
        RackReverbParams p;
        auto* fields = reinterpret_cast<float*> (&p);
        for (int i = 0; i < 78; ++i)
            fields[i] = value;
        p.dryLevel = 0.0f;

        auto engine = settledEngine (p);
        Stereo s = noiseBurst (24000, 24000, 4.0f);
        runStereo (*engine, s);
        std::vector<float> m = noise (12000, 4.0f);
        runMono (*engine, m);

        for (int i = 0; i < s.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (s.left[(size_t) i]) && std::abs (s.left[(size_t) i]) <= 1.0f) << i;
            ASSERT_TRUE (std::isfinite (s.right[(size_t) i]) && std::abs (s.right[(size_t) i]) <= 1.0f) << i;
        }
        for (float v : m)
            ASSERT_TRUE (std::isfinite (v) && std::abs (v) <= 1.0f);
    }
}

TEST (RackReverbEngine, SilenceBeforeTheFirstSoundLeavesTheEngineWhereRunningItWould)
{
    // Zeros into a freshly reset engine skip the kernel. Its twin gets one NaN sample first,
    // which the kernel reads as zero but which counts as sound, so it runs the kernel through
    // the same silence. From the first sound on, both must give the same bits: the skipped
    // stretch moved the ramps, the modulation and the write positions as the kernel does,
    // through a parameter change and, in the longest case, past a wrap of the main loop.
    struct Case { double rate; bool stereo; int blockSize; int silentSamples; };
    const Case cases[] = { { 48000.0, true, 256, 48000 * 11 }, { 44100.0, false, 100, 30000 },
                           { 96000.0, true, 37, 20000 }, { 48000.0, false, 2048, 70000 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << (c.stereo ? "stereo" : "mono") << ", blocks of "
                                         << c.blockSize << ", " << c.silentSamples << " silent samples");
        RackReverbParams p;
        p.decay = 0.8f;
        auto skipped = settledEngine (p, c.rate);
        auto run = settledEngine (p, c.rate);

        const int length = c.silentSamples + (int) c.rate;
        Stereo a (length);
        const auto l = noise ((int) c.rate / 4, 0.5f, 7u);
        const auto r = noise ((int) c.rate / 4, 0.5f, 8u);
        std::copy (l.begin(), l.end(), a.left.begin() + c.silentSamples);
        std::copy (r.begin(), r.end(), a.right.begin() + c.silentSamples);
        Stereo b = a;
        b.left[3] = b.right[3] = std::numeric_limits<float>::quiet_NaN();

        for (int start = 0; start < length; start += c.blockSize)
        {
            const int n = std::min (c.blockSize, length - start);
            if (start <= c.silentSamples / 2 && c.silentSamples / 2 < start + n)
            {
                p.modRate = 0.9f;
                p.decay = 0.6f;
                skipped->setParameters (p);
                run->setParameters (p);
            }
            for (auto* engine : { skipped.get(), run.get() })
            {
                auto& s = engine == skipped.get() ? a : b;
                if (c.stereo)
                    engine->processStereo (s.left.data() + start, s.right.data() + start, n);
                else
                    engine->processMono (s.left.data() + start, n);
            }
        }

        const auto sameFromTheSound = [&c] (const std::vector<float>& x, const std::vector<float>& y)
        { return std::equal (x.begin() + c.silentSamples, x.end(), y.begin() + c.silentSamples, sameBits); };
        EXPECT_TRUE (sameFromTheSound (a.left, b.left));
        EXPECT_TRUE (sameFromTheSound (a.right, b.right));
        EXPECT_GT (rms (a.left, c.silentSamples + (int) c.rate / 2, (int) c.rate / 4), 1.0e-4);
    }
}
