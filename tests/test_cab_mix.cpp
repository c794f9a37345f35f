// The chain's cabinet section: the two cabinet paths and their blend and bypass, the
// polarity ramp, the cabinet delay, the short room and the post voicing. Each step is
// run on its own with a known input, so that what it does to that input is measured
// directly; one test goes through the whole chain to check the wiring.
#include "AllocationCounter.h"
#include "AmpChainTestSupport.h"
#include "CabTestSupport.h"

#include <gtest/gtest.h>
#include <cstring>

struct AmpChainCabinetProbe
{
    using Block = juce::dsp::AudioBlock<float>;
    static void cabinets (AmpChain& c, Block& b, const EngineParams& p) { c.processCabinets (b, p); }
    static void room (AmpChain& c, Block& b, const EngineParams& p)     { c.processShortRoom (b, p); }
    static void voicing (AmpChain& c, Block& b)                          { c.processPostVoicing (b); }
};

namespace
{
using Probe = AmpChainCabinetProbe;
enum class Step { cabinets, room, voicing, wholeChain };

EngineParams cabParams()
{
    auto p = ampchain_test::quietParams();
    p.cab1On = true;
    p.cab2On = true;
    p.cabBlend = 0.0f;
    p.cab1Index = 1;
    p.cab2Index = 7;
    return p;
}

// A prepared chain with its cabinets loaded, as the processor leaves it after prepareToPlay.
struct CabRig
{
    CabRig (EngineParams initial, double rate = 48000.0, int maxBlock = 256)
        : fs (rate), params (initial), chain (cabtest::factoryCabs())
    {
        chain.prepare ({ fs, (juce::uint32) maxBlock, 1 });
        chain.setCabIrIndices (params.cab1Index, params.cab2Index);
        chain.loadCabIrs (params.cab1Index, params.cab2Index);
        chain.updateParameters (params, fs);
    }

    // Runs one step (or the whole chain) over the signal in blocks, updating first.
    void run (float* data, size_t numSamples, Step step, size_t blockSize = 64)
    {
        for (size_t pos = 0; pos < numSamples; pos += blockSize)
        {
            const auto n = std::min (blockSize, numSamples - pos);
            float* channels[] = { data + pos };
            juce::dsp::AudioBlock<float> block (channels, 1, n);
            chain.updateParameters (params, fs);
            switch (step)
            {
                case Step::cabinets:   Probe::cabinets (chain, block, params); break;
                case Step::room:       Probe::room (chain, block, params); break;
                case Step::voicing:    Probe::voicing (chain, block); break;
                case Step::wholeChain: chain.process (juce::dsp::ProcessContextReplacing<float> (block), params); break;
            }
        }
    }

    std::vector<float> run (std::vector<float> signal, Step step, size_t blockSize = 64)
    {
        run (signal.data(), signal.size(), step, blockSize);
        return signal;
    }

    double fs;
    EngineParams params;
    AmpChain chain;
};

using keltav::test::noise;

// Error of `actual` against `expected` over [from, end), relative to the expected level.
double errorDb (const std::vector<float>& actual, const std::vector<double>& expected, size_t from)
{
    return keltav::test::relativeErrorDb (actual.data() + from, expected.data() + from, actual.size() - from);
}

std::vector<double> combine (double a, const std::vector<float>& x, double b = 0.0, const std::vector<float>& y = {})
{
    std::vector<double> out (x.size());
    for (size_t i = 0; i < x.size(); ++i)
        out[i] = a * x[i] + (y.empty() ? 0.0 : b * y[i]);
    return out;
}

// Past the slots' 50 ms fade-in and every 23 ms ramp.
constexpr size_t settled = 6000;
} // namespace

TEST (AmpChainCabinet, BlendAndBypassTable)
{
    const auto x = noise (12000, 0.5f, 1u);
    const auto render = [&x] (auto change)
    {
        auto p = cabParams();
        change (p);
        CabRig rig (p);
        return rig.run (x, Step::cabinets);
    };

    const auto cab1 = render ([] (EngineParams& p) { p.cab2On = false; p.cabBlend = 0.0f; });
    const auto cab2 = render ([] (EngineParams& p) { p.cab1On = false; p.cabBlend = 1.0f; });
    ASSERT_GT (errorDb (cab2, combine (1.0, cab1), settled), -10.0);   // the two cabinets differ

    const double bypass = std::pow (10.0, -0.55);
    struct Case { const char* name; bool on1, on2; float blend; bool bypass; float vol1; std::vector<double> expected; };
    const Case cases[] = {
        { "both, blend 0.5: half each",          true,  true,  0.5f,  false, 0.0f,    combine (0.5, cab1, 0.5, cab2) },
        { "both, blend 0: cab 1 alone",          true,  true,  0.0f,  false, 0.0f,    combine (1.0, cab1) },
        { "both, blend 1: cab 2 alone",          true,  true,  1.0f,  false, 0.0f,    combine (1.0, cab2) },
        { "both, blend 0.25",                    true,  true,  0.25f, false, 0.0f,    combine (0.75, cab1, 0.25, cab2) },
        { "cab 1 alone, blend 0.7: full level",  true,  false, 0.7f,  false, 0.0f,    combine (1.0, cab1) },
        { "cab 1 alone, blend 1: half level",    true,  false, 1.0f,  false, 0.0f,    combine (0.5, cab1) },
        { "cab 2 alone, blend 0: half level",    false, true,  0.0f,  false, 0.0f,    combine (0.5, cab2) },
        { "none: amplifier passes",              false, false, 0.5f,  false, 0.0f,    combine (1.0, x) },
        { "bypass: amplifier at -11 dB",         true,  true,  0.5f,  true,  0.0f,    combine (bypass, x) },
        { "bypass, cabinets off",                false, false, 0.5f,  true,  0.0f,    combine (bypass, x) },
        { "cab 1 at -6 dB",                      true,  false, 0.0f,  false, -6.0f,   combine (std::pow (10.0, -0.3), cab1) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto out = render ([&c] (EngineParams& p)
        {
            p.cab1On = c.on1;
            p.cab2On = c.on2;
            p.cabBlend = c.blend;
            p.cabBypass = c.bypass;
            p.cab1Vol = c.vol1;
        });
        EXPECT_LT (errorDb (out, c.expected, settled), -100.0);
    }

    // At -100 dB the cabinet contributes nothing at all.
    const auto silenced = render ([] (EngineParams& p) { p.cab2On = false; p.cab1Vol = -100.0f; });
    EXPECT_EQ (ampchain_test::peak (silenced, settled, silenced.size() - settled), 0.0);
}

TEST (AmpChainCabinet, BypassFadesWithin23msAndSwitchingCabinetsRamps)
{
    const auto x = noise (14000, 0.5f, 2u);
    auto p = cabParams();
    p.cab2On = false;
    CabRig plain (p), switched (p);
    const auto ramp = (size_t) (0.023 * 48000.0);
    const size_t at = 6400;   // block aligned

    auto a = x, b = x;
    plain.run (a.data(), a.size(), Step::cabinets);
    switched.run (b.data(), at, Step::cabinets);
    switched.params.cabBypass = true;
    switched.run (b.data() + at, b.size() - at, Step::cabinets);

    // Bypass: the cabinets fade out while the result falls by 11 dB, both over 23 ms.
    const double bypass = std::pow (10.0, -0.55);
    for (size_t i = 0; i < at; ++i)
        ASSERT_EQ (a[i], b[i]);
    for (size_t i = at; i < at + ramp; ++i)
    {
        const double k = (double) (i - at + 1) / ramp;
        const double expected = ((1.0 - k) * a[i] + k * x[i]) * (1.0 + k * (bypass - 1.0));
        ASSERT_NEAR (b[i], expected, 1e-5) << i - at;
    }
    std::vector<double> tail (x.size(), 0.0);
    for (size_t i = at + ramp; i < x.size(); ++i)
        tail[i] = bypass * x[i];
    for (size_t i = 0; i < at + ramp; ++i)
        b[i] = 0.0f;
    EXPECT_LT (errorDb (b, tail, at + ramp), -100.0);
}

TEST (AmpChainCabinet, PolarityFlipRampsThroughZeroOver23ms)
{
    const auto x = noise (12000, 0.5f, 3u);
    auto p = cabParams();
    p.cab2On = false;
    CabRig plain (p), flipped (p);
    const size_t at = 6400;
    const auto ramp = (size_t) (0.023 * 48000.0);

    auto a = x, b = x;
    plain.run (a.data(), a.size(), Step::cabinets);
    flipped.run (b.data(), at, Step::cabinets);
    flipped.params.cab1PhaseFlip = true;
    flipped.run (b.data() + at, b.size() - at, Step::cabinets);

    for (size_t i = 0; i < at; ++i)
        ASSERT_EQ (a[i], b[i]);
    double worst = 0.0;
    for (size_t i = at; i < x.size(); ++i)
    {
        const double k = std::min (1.0, (double) (i - at + 1) / ramp);
        worst = std::max (worst, std::abs (b[i] - (1.0 - 2.0 * k) * a[i]));
    }
    EXPECT_LT (worst, 1e-5);
    // Halfway it passes through silence rather than jumping.
    EXPECT_LT (ampchain_test::peak (b, at + ramp / 2 - 4, 8), 0.01 * ampchain_test::peak (a, at + ramp / 2 - 4, 8) + 1e-6);

    // Flipped from the start, it ramps in the same way from +1 to -1 and stays there.
    p.cab1PhaseFlip = true;
    CabRig fromStart (p);
    const auto c = fromStart.run (x, Step::cabinets);
    EXPECT_LT (errorDb (c, combine (-1.0, a), settled), -100.0);
}

TEST (AmpChainCabinet, CabinetDelayMeasuredWithAnImpulse)
{
    const size_t at = 9600, length = 14400;
    std::vector<float> impulse (length, 0.0f);
    impulse[at] = 0.5f;

    const auto render = [&impulse] (double fs, float delayMs)
    {
        auto p = cabParams();
        p.cab2On = false;
        p.cab1Delay = delayMs;
        CabRig rig (p, fs);
        return rig.run (impulse, Step::cabinets);
    };
    const auto onset = [at] (const std::vector<float>& s)
    {
        for (size_t i = 0; i < s.size(); ++i)
            if (std::abs (s[i]) > 1e-7f)
                return (int) i - (int) at;
        return -1;
    };

    const auto direct = render (48000.0, 0.0f);
    ASSERT_EQ (onset (direct), 0);

    struct Case { float ms; int samples; };
    for (const auto& c : { Case { 0.5f, 24 }, Case { 1.0f, 48 }, Case { 2.0f, 96 }, Case { 3.0f, 96 }, Case { -1.0f, 0 } })
    {
        SCOPED_TRACE (c.ms);
        const auto delayed = render (48000.0, c.ms);
        EXPECT_EQ (onset (delayed), c.samples);
        double worst = 0.0;
        for (size_t i = (size_t) c.samples; i < length; ++i)
            worst = std::max (worst, (double) std::abs (delayed[i] - direct[i - (size_t) c.samples]));
        EXPECT_LT (worst, 1e-7);
    }

    // A fractional delay (1 ms at 44.1 kHz, 44.1 samples) interpolates linearly.
    const auto direct44 = render (44100.0, 0.0f), delayed44 = render (44100.0, 1.0f);
    EXPECT_EQ (onset (delayed44), 44);
    double worst = 0.0;
    for (size_t i = 45; i < length; ++i)
        worst = std::max (worst, std::abs (delayed44[i] - (0.9 * direct44[i - 44] + 0.1 * direct44[i - 45])));
    EXPECT_LT (worst, 1e-5);
}

TEST (AmpChainCabinet, ShortRoomDoesNotRunAtMixZero)
{
    // Loud noise, then silence; then the mix opens. A room that ran during the noise
    // still rings when it opens; one that did not run has nothing to give.
    const size_t noiseLength = 14400, quiet = 9600, open = 9600;
    auto signal = noise (noiseLength, 0.9f, 4u);
    signal.resize (noiseLength + quiet + open, 0.0f);

    const auto render = [&signal] (float mixDuringNoise)
    {
        auto p = cabParams();
        p.shortRoomMix = mixDuringNoise;
        CabRig rig (p);
        auto s = signal;
        rig.run (s.data(), noiseLength, Step::room);
        rig.params.shortRoomMix = 0.0f;
        rig.run (s.data() + noiseLength, quiet, Step::room);
        rig.params.shortRoomMix = 1.0f;
        rig.run (s.data() + noiseLength + quiet, open, Step::room);
        return s;
    };

    const auto closed = render (0.0f);
    for (size_t i = 0; i < noiseLength + quiet; ++i)
        ASSERT_EQ (closed[i], signal[i]);
    EXPECT_EQ (ampchain_test::peak (closed, noiseLength + quiet, open), 0.0);

    const auto barely = render (1.0e-3f);
    EXPECT_GT (ampchain_test::peak (barely, noiseLength + quiet, open), 1e-3);
}

TEST (AmpChainCabinet, PostVoicingGainsAtTheirCentres)
{
    using namespace ampchain_test;
    const auto voicing = [] (double f, double fs, double peak2150Db)
    {
        return model::peak (105.0, 2.0, 6.0, f, fs) + model::peak (625.0, 1.1, 1.0, f, fs)
             + model::peak (1500.0, 0.707, 2.5, f, fs) + model::peak (2150.0, 0.5, peak2150Db, f, fs)
             + model::peak (4440.0, 4.0, -2.0, f, fs) + model::highShelf (9000.0, 0.7, 10.0, f, fs)
             + model::highPass (25.0, 0.707, f, fs) + model::lowPass (std::min (0.49 * fs, 17000.0), 0.707, f, fs);
    };

    struct Case { double fs; double f; bool crunch; };
    const Case cases[] = {
        { 48000.0, 105.0, false }, { 48000.0, 625.0, false }, { 48000.0, 1500.0, false },
        { 48000.0, 2150.0, false }, { 48000.0, 2150.0, true }, { 48000.0, 4440.0, false },
        { 48000.0, 9000.0, false }, { 48000.0, 25.0, false }, { 48000.0, 17000.0, false },
        { 32000.0, 15680.0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.f << " Hz at " << c.fs << (c.crunch ? " CRUNCH" : " CLEAN"));
        auto p = cabParams();
        p.channelSwitch = c.crunch;
        CabRig rig (p, c.fs);
        if (c.crunch)
        {
            // The channel switch (and with it the 2150 Hz retune) happens in the whole chain.
            std::vector<float> warmUp ((size_t) (0.1 * c.fs), 0.0f);
            rig.run (warmUp, Step::wholeChain);
        }

        const auto total = samples (0.4, c.fs), start = samples (0.3, c.fs);
        const auto out = rig.run (sine (c.f, 0.1, total, c.fs), Step::voicing);
        const auto measured = toDb (amplitudeAt (out, c.f, c.fs, start, total - start) / 0.1);
        EXPECT_NEAR (measured, voicing (c.f, c.fs, c.crunch ? 4.0 : 3.0), 0.05);
    }
}

TEST (AmpChainCabinet, WholeChainPlaysCabinetsOnlyOnceLoaded)
{
    const auto x = noise (12000, 0.05f, 5u);
    auto p = cabParams();
    p.cab2On = false;

    // Not loaded: with cabinet 1 on alone, the chain is silent.
    {
        ampchain_test::Rig unloaded (48000.0, 256, p, cabtest::factoryCabs());
        const auto out = unloaded.run (x, 64);
        EXPECT_EQ (ampchain_test::peak (out, 0, out.size()), 0.0);
    }

    // Loaded: the cabinet is heard, and the bypass gives the cabinet-free chain at -11 dB.
    CabRig loaded (p);
    const auto withCab = loaded.run (x, Step::wholeChain);
    auto off = p;
    off.cab1On = false;
    CabRig none (off);
    const auto withoutCab = none.run (x, Step::wholeChain);
    auto bypassed = p;
    bypassed.cabBypass = true;
    CabRig bypass (bypassed);
    const auto withBypass = bypass.run (x, Step::wholeChain);

    EXPECT_GT (ampchain_test::rms (withCab, settled, x.size() - settled), 0.0);
    EXPECT_GT (errorDb (withCab, combine (1.0, withoutCab), settled), -20.0);
    // The post voicing's single-precision biquads (a 25 Hz high-pass among them) round
    // differently at the two levels, which limits the match to about -70 dB.
    EXPECT_LT (errorDb (withBypass, combine (std::pow (10.0, -0.55), withoutCab), settled), -60.0);
}

TEST (AmpChainCabinet, ProcessDoesNotAllocateThroughChangesAndRamps)
{
    auto p = cabParams();
    p.shortRoomMix = 0.3f;
    p.cabBlend = 0.4f;
    CabRig rig (p);
    auto x = noise (48000, 0.1f, 6u);

    std::int64_t allocations = 0;
    for (size_t pos = 0; pos + 128 <= x.size(); pos += 128)
    {
        if (pos == 9600)
        {
            rig.params.cab1PhaseFlip = true;
            rig.params.cab2Delay = 1.5f;
            rig.params.cabBypass = true;
            rig.params.shortRoomMix = 0.8f;
            rig.chain.setCabIrIndices (3, 4);
            rig.chain.pollCabSlots();      // message thread: loads, then the audio thread crossfades
        }
        if (pos == 19200)
        {
            rig.params.cabBypass = false;
            rig.chain.setCabIrIndices (5, 6);
            rig.chain.pollCabSlots();
        }

        keltav::test::AllocationCounter::Scope scope;
        rig.run (x.data() + pos, 128, Step::wholeChain, 128);
        allocations += scope.count();
    }
    EXPECT_EQ (allocations, 0);
}

namespace
{
// Largest sample-to-sample step over [from, to).
double largestStep (const std::vector<float>& y, size_t from, size_t to)
{
    double step = 0.0;
    for (size_t i = std::max<size_t> (from, 1); i < to; ++i)
        step = std::max (step, (double) std::abs (y[i] - y[i - 1]));
    return step;
}
} // namespace

TEST (AmpChainCabinet, SilentCabinetSkippedWithoutChangingTheResult)
{
    struct Case { const char* name; bool on1, on2; float blend; bool bypass; };
    const Case cases[] = {
        { "blend 0 silences cab 2",           true,  true,  0.0f, false },
        { "blend 1 silences cab 1",           true,  true,  1.0f, false },
        { "blend between plays both",         true,  true,  0.3f, false },
        { "cab 1 off, blend 0 plays cab 2",   false, true,  0.0f, false },
        { "cab 2 off, blend 1 plays cab 1",   true,  false, 1.0f, false },
        { "bypassed at blend 0",              true,  true,  0.0f, true  },
    };
    const auto x = noise (12000, 0.5f, 7u);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = cabParams();
        p.cab1On = c.on1;
        p.cab2On = c.on2;
        p.cabBlend = c.blend;
        p.cabBypass = c.bypass;
        CabRig skipping (p), convolvingBoth (p);
        convolvingBoth.chain.setSkipsSilentCabinet (false);

        const auto a = skipping.run (x, Step::wholeChain);
        const auto b = convolvingBoth.run (x, Step::wholeChain);
        ASSERT_EQ (a.size(), b.size());
        EXPECT_EQ (std::memcmp (a.data(), b.data(), a.size() * sizeof (float)), 0);
    }
}

TEST (AmpChainCabinet, SkippedCabinetComesBackWithoutAClick)
{
    // Cab 2 plays at blend 0.5, falls silent (blend to 0, or its switch off) and is not
    // convolved for a while, then comes back; judged against both cabinets convolved all
    // along.
    struct Case { const char* name; bool bySwitch; };
    const Case cases[] = { { "blend 0.5, 0, then a ramp from 0 to 0.5", false }, { "switched off and on again", true } };
    // A low tone: its cabinet answer moves slowly from sample to sample, so a click stands out.
    const auto x = keltav::test::sine (110.0, 0.5, 24000, 48000.0);
    const size_t silenced = 4800, at = 9600;       // block aligned, after the start-up fades
    const auto ramp = (size_t) (0.023 * 48000.0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = cabParams();
        p.cab2Index = 4;
        p.cabBlend = 0.5f;
        CabRig skipping (p), convolvingBoth (p);
        convolvingBoth.chain.setSkipsSilentCabinet (false);

        auto a = x, b = x;
        const auto setBack = [&c] (EngineParams& q, bool playing)
        {
            if (c.bySwitch)
                q.cab2On = playing;
            else
                q.cabBlend = playing ? 0.5f : 0.0f;
        };
        skipping.run (a.data(), silenced, Step::cabinets);
        convolvingBoth.run (b.data(), silenced, Step::cabinets);
        for (auto* rig : { &skipping, &convolvingBoth })
            setBack (rig->params, false);
        skipping.run (a.data() + silenced, at - silenced, Step::cabinets);
        convolvingBoth.run (b.data() + silenced, at - silenced, Step::cabinets);
        for (auto* rig : { &skipping, &convolvingBoth })
            setBack (rig->params, true);

        std::int64_t allocations = 0;
        {
            keltav::test::AllocationCounter::Scope scope;
            skipping.run (a.data() + at, a.size() - at, Step::cabinets);
            allocations = scope.count();
        }
        convolvingBoth.run (b.data() + at, b.size() - at, Step::cabinets);
        EXPECT_EQ (allocations, 0);

        // No step on the way out or back larger than the steady tone's own.
        const double steady = std::max (largestStep (b, silenced - 2400, silenced), largestStep (b, at + 8000, b.size()));
        EXPECT_LE (largestStep (a, silenced, at + 4 * ramp), 1.02 * steady);
        EXPECT_LE (largestStep (a, silenced, at + 4 * ramp), 1.02 * largestStep (b, silenced, at + 4 * ramp));

        // During the return it differs from the convolved-all-along result only by the
        // answer to the input it did not hear (about -26 dB for the blend), weighted by the
        // ramp; once the response has heard enough, not audibly at all.
        std::vector<double> reference (b.begin(), b.end());
        std::vector<float> during (a.begin(), a.begin() + (long) (at + 4 * ramp));
        EXPECT_LT (errorDb (during, reference, at), -20.0);
        EXPECT_LT (errorDb (a, reference, at + 8000), -100.0);
    }
}

TEST (AmpChainCabinet, SilentCabinetTakesTheLatestSelectionAndPlaysItWhenBack)
{
    // Cab 2 is chosen twice while the blend leaves it silent; back in, it plays exactly as
    // if the last choice had been loaded from the start.
    const auto x = noise (19200, 0.5f, 8u);
    const size_t firstChange = 4800, secondChange = 7168, at = 9600;
    auto p = cabParams();
    p.cab2Index = 4;
    CabRig changed (p);
    p.cab2Index = 6;
    CabRig direct (p);

    auto a = x, b = x;
    changed.run (a.data(), firstChange, Step::cabinets);
    changed.chain.setCabIrIndices (1, 5);
    changed.chain.pollCabSlots();
    changed.run (a.data() + firstChange, secondChange - firstChange, Step::cabinets);
    changed.chain.setCabIrIndices (1, 6);
    changed.chain.pollCabSlots();
    changed.run (a.data() + secondChange, at - secondChange, Step::cabinets);
    direct.run (b.data(), at, Step::cabinets);

    changed.params.cabBlend = direct.params.cabBlend = 0.5f;
    changed.run (a.data() + at, a.size() - at, Step::cabinets);
    direct.run (b.data() + at, b.size() - at, Step::cabinets);
    EXPECT_EQ (std::memcmp (a.data(), b.data(), a.size() * sizeof (float)), 0);
}
