// The CLEAN and CRUNCH channels, master drive, power amplifier, sag and the tone,
// depth and presence filters, measured through the whole chain with small signals
// (where every shaper is linear) or against a reference run.
#include "AmpChainTestSupport.h"

#include <functional>

#include <gtest/gtest.h>

using namespace ampchain_test;

namespace
{
constexpr double fs = 48000.0;
// An amplitude of 1e-4 keeps every shaper on its small-signal slope, so gainDb measures slopes and
// filter gains.
constexpr double small = 1.0e-4;

// CRUNCH at gain and bloom 0 keeps a small signal in the linear range of every stage.
EngineParams channel (bool crunch)
{
    auto p = quietParams();
    p.channelSwitch = crunch;
    // Only CRUNCH has its knobs zeroed; CLEAN keeps quietParams' settings.
    if (crunch)
        p.ampKnob1 = p.ampKnob2 = 0.0f;
    return p;
}

// Small-signal slope at 0 of the tube curve with drive k.
double tubeSlope (double k)
{
    // The tube curve is 0.955 (r(a(x + 0.085)) - r(0.085 a)) with r(u) = u (u² + 27) / (9u² + 27 +
    // 1e-6), so its slope at 0 is 0.955 a r'(0.085 a).
    const auto a = 1.22 * k;
    const auto v = 0.085 * a;
    const auto d = 9.0 * v * v + 27.0 + 1.0e-6;
    // This is the quotient rule, where the numerator's derivative is 3v² + 27 and the
    // denominator's is 18v. For k = 1: a = 1.22 and v ≈ 0.1037, which gives r' ≈ 0.9905 and a
    // slope ≈ 1.154.
    const auto derivative = ((3.0 * v * v + 27.0) * d - v * (v * v + 27.0) * 18.0 * v) / (d * d);
    return 0.955 * a * derivative;
}

// sech² is the derivative of tanh, and it gives the EL84 models' slopes.
double sech2 (double x)
{
    const auto c = std::cosh (x);
    return 1.0 / (c * c);
}
} // namespace

//==============================================================================
TEST (AmpChainShapers, ZeroInGivesExactlyZeroOut)
{
    for (const float k : { 0.8f, 1.0f, 1.2f, 2.3f, 3.6f })
        EXPECT_EQ (tubeShape (0.0f, k), 0.0f) << k;
    EXPECT_EQ (el84ShapeCrunch (0.0f), 0.0f);
    EXPECT_EQ (el84ShapeClean (0.0f), 0.0f);
    for (const float c : { 0.0f, 1.1f, 2.0f, 5.0f })
        EXPECT_EQ (shape6973 (0.0f, c), 0.0f) << c;
}

TEST (AmpChainShapers, StayFiniteAndOddAroundTheirBiasForHugeInputs)
{
    for (const float x : { -1.0e6f, -100.0f, 100.0f, 1.0e6f })
    {
        EXPECT_TRUE (std::isfinite (tubeShape (x, 3.6f))) << x;
        EXPECT_TRUE (std::isfinite (shape6973 (x, 1.1f))) << x;
        // Each EL84 shape is the difference of two tanh values, so its magnitude cannot exceed 2.
        EXPECT_LE (std::abs (el84ShapeCrunch (x)), 2.0f);
        EXPECT_LE (std::abs (el84ShapeClean (x)), 2.0f);
    }
}

// The power amplifier runs its models over a span's samples in blocks (poweramp::el84Shapes and
// bothShapes): each value as el84ShapeCrunch, el84ShapeClean and shape6973 give it, bit for bit,
// at every drive and in blocks of any length; and those functions are the models (tanh in
// double) within the fast tanh's error.
TEST (AmpChainShapers, ThePowerAmplifierRunsTheNamedShapesValueForValue)
{
    // The grid has about 6100 points; zero is added explicitly because the stepped grid need not
    // hit it exactly.
    std::vector<float> x;
    for (double v = -4.0; v <= 4.0; v += 0.00131)
        x.push_back ((float) v);
    x.push_back (0.0f);

    for (const bool crunch : { false, true })
        for (const float master : { 0.0f, 5.0f, 10.0f })
            for (const size_t length : { x.size(), (size_t) 37, (size_t) 1 })
            {
                SCOPED_TRACE (testing::Message() << (crunch ? "CRUNCH" : "CLEAN") << " master " << master << ", " << length);
                // For CRUNCH at master 5: k = 2.5, so the EL84 drive is 3.5 and the 6973 drive is
                // 2.875.
                const auto k = (crunch ? 5.0f : 3.0f) * master / 10.0f;
                const auto el84Drive = 1.0f + k, drive6973 = 1.0f + 0.75f * k;
                // el84 and both start as the first length grid values; tube receives the 6973
                // outputs, and scratch is work space for bothShapes.
                std::vector<float> el84 (x.begin(), x.begin() + (long) length), both = el84, tube (length), scratch (length);
                poweramp::el84Shapes (crunch, el84Drive, el84.data(), length);
                poweramp::bothShapes (crunch, el84Drive, drive6973, both.data(), tube.data(), scratch.data(), length);
                for (size_t i = 0; i < length; ++i)
                {
                    const auto expected = crunch ? el84ShapeCrunch (el84Drive * x[i]) : el84ShapeClean (el84Drive * x[i]);
                    // Exact equality is required: the block paths must match the per-sample
                    // functions bit for bit.
                    ASSERT_EQ (el84[i], expected) << x[i];
                    ASSERT_EQ (both[i], expected) << x[i];
                    ASSERT_EQ (tube[i], shape6973 (drive6973 * x[i], poweramp::tubeCharacter)) << x[i];
                }
            }

    for (const auto v : x)
    {
        const auto u = (double) v;
        // The subtracted tanh of the bias keeps 0 mapped to 0. The float constants are widened so
        // that the reference uses the same bias values as the code.
        EXPECT_NEAR (el84ShapeCrunch (v), std::tanh (2.0 * (u - (double) 0.1f)) - std::tanh (2.0 * (double) -0.1f), 2.0e-6) << v;
        EXPECT_NEAR (el84ShapeClean (v), std::tanh (0.9 * (u + (double) 0.05f)) - std::tanh (0.9 * (double) 0.05f), 2.0e-6) << v;
        for (const double c : { 0.0, 1.1, 2.0 })
        {
            // t is the scaled input, w is a rational soft clip of t, and c blends w halfway toward
            // tanh t; with c = 0 the output is 1.6 w.
            const auto t = (1.0 + 0.18 * c) * u / 1.6;
            const auto w = t / (1.0 + (0.65 + 0.25 * c) * t * t);
            EXPECT_NEAR (shape6973 (v, (float) c), 1.6 * (w + 0.5 * c * (std::tanh (t) - w)), 2.0e-6) << v << ", c " << c;
        }
    }
}

// The preamps' and the DURUDEZI's wave shapers: their spans run the shapers' own functions.
TEST (AmpChainShapers, TheWaveShapersRunTheirFunctionsValueForValue)
{
    std::vector<float> x;
    for (double v = -4.0; v <= 4.0; v += 0.00131)
        x.push_back ((float) v);
    x.push_back (0.0f);

    // Each shaper is checked twice: its span path against its own processSample exactly, then
    // processSample against a double-precision reference within the fast tanh's error.
    const auto check = [&x] (const auto& shaper, const auto& reference)
    {
        for (const size_t length : { x.size(), (size_t) 37, (size_t) 1 })
        {
            SCOPED_TRACE (length);
            std::vector<float> block (x.begin(), x.begin() + (long) length);
            shapeInPlace (shaper, block.data(), length);
            for (size_t i = 0; i < length; ++i)
                ASSERT_EQ (block[i], shaper.processSample (x[i])) << x[i];
        }
        for (const auto v : x)
            EXPECT_NEAR (shaper.processSample (v), reference ((double) v), 2.0e-6) << v;
    };

    for (const float k : { 0.8f, 1.2f })
    {
        SCOPED_TRACE (testing::Message() << "tube, k " << k);
        const auto rational = [] (double v) { return v * (v * v + 27.0) / (9.0 * v * v + 27.0 + 1.0e-6); };
        const auto a = 1.22 * (double) k;
        check (juce::dsp::WaveShaper<float, TubeShaper> { { k } },
               [&] (double v) { return 0.955 * (rational (a * (v + 0.085)) - rational (a * 0.085)); });
    }
    for (const float drive : { 1.5f, 2.0f })
    {
        SCOPED_TRACE (testing::Message() << "tanh, drive " << drive);
        check (juce::dsp::WaveShaper<float, TanhShaper> { { drive } }, [drive] (double v) { return std::tanh ((double) drive * v); });
    }
}

TEST (AmpChainChannels, SilenceAfterSignalSettlesToExactZero)
{
    for (const bool crunch : { false, true })
    {
        auto p = channel (crunch);
        // Every pedal and switch is on, with full master and sag, so that any stage that kept a
        // residual tail would show up in the output.
        p.gateThreshold = -90.0f;
        p.snapPedalOn = p.durudeziPedalOn = p.vaderPedalOn = true;
        p.vaderPedalDrive = 8.0f;
        p.ampBright = p.ampDjent = p.ampPowerAmp6L6 = true;
        p.sagAmount = 5.25f;
        p.ampMaster = 10.0f;

        Rig rig (fs, 256, p);
        auto signal = sine (110.0, 0.8, samples (2.0, fs), fs);
        std::fill (signal.begin() + (long) samples (0.3, fs), signal.end(), 0.0f);
        const auto out = rig.run (signal);
        // The input is silent from 0.3 s, so 1.2 s of silence has passed before the output must be
        // exactly zero.
        for (size_t i = samples (1.5, fs); i < out.size(); ++i)
            ASSERT_EQ (out[i], 0.0f) << (crunch ? "CRUNCH" : "CLEAN") << " sample " << i;

        // A fresh rig fed only silence must output exact zeros from its first sample.
        Rig fresh (fs, 256, p);
        const auto quiet = fresh.run (std::vector<float> (samples (0.1, fs), 0.0f));
        for (const auto y : quiet)
            ASSERT_EQ (y, 0.0f);
    }
}

//==============================================================================
TEST (AmpChainChannels, MasterDriveIsFlatUpTo5AndReaches3point6At10)
{
    // CLEAN with the "EL84" model: the small-signal gain is the master curve's slope
    // times the power amplifier's (1 + 0.3 master).
    const auto gainAt = [] (float master)
    {
        auto p = channel (false);
        p.ampMaster = master;
        // Subtracting the power amplifier's linear gain of 1 + 0.3 master leaves only the master
        // curve's contribution.
        return gainDb (p, 1000.0, small) - toDb (1.0 + 0.3 * master);
    };

    const auto atFive = gainAt (5.0f);
    EXPECT_NEAR (gainAt (0.0f), atFive, 0.01);
    EXPECT_NEAR (gainAt (2.5f), atFive, 0.01);
    // The tube drive is 1 at master 5, 2.3 at 7.5 and 3.6 at 10, so each gain change is the ratio
    // of the two slopes.
    EXPECT_NEAR (gainAt (7.5f) - atFive, toDb (tubeSlope (2.3) / tubeSlope (1.0)), 0.02);
    EXPECT_NEAR (gainAt (10.0f) - atFive, toDb (tubeSlope (3.6) / tubeSlope (1.0)), 0.02);
}

TEST (AmpChainChannels, PowerAmplifierDriveFactors)
{
    struct Case
    {
        bool crunch;
        float master;
        double k;
    };
    // These k values follow 5 master/10 for CRUNCH and 3 master/10 for CLEAN, the same scaling
    // that the shaper test uses.
    const Case cases[] = { { true, 10.0f, 5.0 }, { false, 10.0f, 3.0 }, { true, 0.0f, 0.0 }, { false, 0.0f, 0.0 },
                           { true, 5.0f, 2.5 } };

    for (const auto& c : cases)
    {
        auto el84 = channel (c.crunch);
        el84.ampMaster = c.master;
        auto model6973 = el84;
        model6973.ampPowerAmp6L6 = true;

        // "EL84" sees (1 + k) x, "6973" (1 + 0.75 k) x followed by its three filters.
        const auto el84Slope = c.crunch ? 2.0 * (1.0 + c.k) * sech2 (0.2) : 0.9 * (1.0 + c.k) * sech2 (0.045);
        // With the 6973 character of 1.1, t ≈ 1.198 u / 1.6 and both w and tanh t are ≈ t near 0,
        // so the output is ≈ 1.6 t = 1.198 u.
        const auto slope6973 = 1.198 * (1.0 + 0.75 * c.k);
        for (const double f : { 300.0, 1000.0 })
        {
            // The 6973 model adds three filters: a +2 dB low shelf at 120 Hz, a +3 dB peak at 850
            // Hz and a -1.25 dB high shelf at 4200 Hz.
            const auto filters = model::lowShelf (120.0, 0.7, 2.0, f, fs) + model::peak (850.0, 0.9, 3.0, f, fs)
                               + model::highShelf (4200.0, 0.7, -1.25, f, fs);
            // Taking the difference of the two chains cancels every stage they share, which leaves
            // the drive slopes and the 6973's filters.
            EXPECT_NEAR (gainDb (model6973, f, small) - gainDb (el84, f, small),
                         toDb (slope6973 / el84Slope) + filters, 0.02)
                << (c.crunch ? "CRUNCH" : "CLEAN") << " master " << c.master << " at " << f << " Hz";
        }
    }
}

//==============================================================================
// Each CRUNCH tone control moves two peaks: mid's second peak changes frequency at the
// switch point (5), treble's first peak is clamped to 12 dB.
TEST (AmpChainChannels, CrunchMidAndTrebleMoveTheirTwoPeaks)
{
    struct Control
    {
        const char* name;
        float EngineParams::*member;
        std::vector<float> settings;
        std::vector<double> frequencies;
        std::function<double (float, double)> expectedChangeDb;   // against the setting 5
    };

    const Control controls[] = {
        { "mid", &EngineParams::ampMid, { 0.0f, 2.5f, 4.99f, 7.5f, 10.0f }, { 400.0, 700.0, 1500.0 },
          [] (float mid, double f)
          {
              // midDb runs from -7.5 dB at 0 through 0 dB at 5 to 15 dB at 10.
              const auto midDb = mid <= 5.0f ? 1.5 * mid - 7.5 : 3.0 * (mid - 5.0);
              // The second peak jumps from 400 to 700 Hz at 5; the setting 4.99 probes just below
              // that switch.
              const auto mid2Frequency = mid < 5.0f ? 400.0 : 700.0;
              // At 0 the second peak is -4.8 dB, and at 10 it is 4 dB.
              const auto mid2Db = mid < 5.0f ? 0.96 * mid - 4.8 : 0.8 * (mid - 5.0);
              return model::peak (750.0, 0.35, midDb, f, fs) + model::peak (mid2Frequency, 0.6, mid2Db, f, fs);
          } },
        { "treble", &EngineParams::ampTreble, { 0.0f, 2.5f, 7.5f, 10.0f }, { 1000.0, 3200.0, 3500.0, 8000.0 },
          [] (float treble, double f)
          {
              // At 10 the treble gain would be 15 dB, so it is clamped to 12; at 0, -15 dB becomes
              // -12.
              const auto trebleDb = std::clamp (3.0 * (treble - 5.0), -12.0, 12.0);
              // treble2Db runs from -2 dB at 0 to 2.88 dB at 10, and it is 0 dB at 5.
              const auto treble2Db = treble <= 5.0f ? 0.4 * treble - 2.0 : 0.576 * (treble - 5.0);
              return model::peak (3500.0, 0.6, trebleDb, f, fs) + model::peak (3200.0, 0.4, treble2Db, f, fs);
          } },
    };

    for (const auto& c : controls)
    {
        const auto response = [&c] (float setting, double f)
        {
            auto p = channel (true);
            p.*(c.member) = setting;
            // Master 0 gives k = 0, the smallest power amplifier drive.
            p.ampMaster = 0.0f;
            return gainDb (p, f, small);
        };

        for (const float setting : c.settings)
            for (const double f : c.frequencies)
                EXPECT_NEAR (response (setting, f) - response (5.0f, f), c.expectedChangeDb (setting, f), 0.02)
                    << c.name << " " << setting << " at " << f << " Hz";
    }
}

TEST (AmpChainChannels, PresenceAndDepthOnBothChannels)
{
    for (const bool crunch : { false, true })
    {
        const auto response = [crunch] (float presence, float depth, double f)
        {
            auto p = channel (crunch);
            p.ampPresence = presence;
            p.ampDepth = depth;
            return gainDb (p, f, small);
        };

        // Presence gives 1.8 × presence dB at 5 kHz (9 dB at 5, 18 dB at 10). The 1630 Hz peak
        // starts only above 5, reaching 5 dB at 10.
        for (const float presence : { 5.0f, 10.0f })
            for (const double f : { 1630.0, 5000.0, 10000.0 })
                EXPECT_NEAR (response (presence, 0.0f, f) - response (0.0f, 0.0f, f),
                             model::peak (5000.0, 0.5, 1.8 * presence, f, fs)
                                 + model::peak (1630.0, 0.5, std::max (presence - 5.0, 0.0), f, fs),
                             0.02)
                    << (crunch ? "CRUNCH" : "CLEAN") << " presence " << presence << " at " << f << " Hz";

        // Depth 10 gives a 24 dB peak at 90 Hz; the response is also checked at 400 Hz, on that
        // peak's skirt.
        for (const double f : { 90.0, 400.0 })
            EXPECT_NEAR (response (0.0f, 10.0f, f) - response (0.0f, 0.0f, f), model::peak (90.0, 0.5, 24.0, f, fs), 0.02)
                << (crunch ? "CRUNCH" : "CLEAN") << " depth at " << f << " Hz";
    }
}

TEST (AmpChainChannels, ChannelOutputLevels)
{
    for (const bool crunch : { false, true })
    {
        auto p = channel (crunch);
        auto louder = p;
        (crunch ? louder.ampCh2Output : louder.ampCh1Output) = 6.0f;
        (crunch ? louder.ampCh1Output : louder.ampCh2Output) = -20.0f;   // the other channel's level is not used
        // The other channel's level is set to -20, yet the gain difference must still be 6 dB, so
        // only the active channel's level may count.
        EXPECT_NEAR (gainDb (louder, 1000.0, small) - gainDb (p, 1000.0, small), 6.0, 0.01);
    }
}

//==============================================================================
TEST (AmpChainChannels, SagFadesInAndOutOver25ms)
{
    const auto total = samples (0.5, fs);
    // Sag switches on at 15360 samples and off at 20480; both are multiples of 256, so each change
    // lands at the start of a block. The fade lasts 1200 samples.
    const size_t onAt = 256 * 60, offAt = 256 * 80;
    const auto fade = samples (0.025, fs);
    const auto input = sine (200.0, 0.5, total, fs);

    auto p = channel (false);
    p.ampPresence = p.ampDepth = 0.0f;
    Rig plain (fs, 256, p), sagging (fs, 256, p);
    auto a = input, b = input;
    plain.run (a.data(), total, 256);
    sagging.run (b.data(), onAt, 256);
    sagging.params.sagAmount = 5.25f;
    // The same rig runs the three segments, so its filter and sag state carry across each change
    // of sagAmount.
    sagging.run (b.data() + onAt, offAt - onAt, 256);
    sagging.params.sagAmount = 0.0f;
    sagging.run (b.data() + offAt, total - offAt, 256);

    // Before sag switches on, both chains must match exactly.
    for (size_t i = 0; i < onAt; ++i)
        ASSERT_EQ (a[i], b[i]);

    // Level drop of the sagging chain over one period windows.
    const auto period = samples (0.005, fs);
    const auto drop = [&] (size_t centre)
    { return 1.0 - rms (b, centre - period / 2, period) / rms (a, centre - period / 2, period); };

    // The full drop is measured one period before sag switches off, when the fade-in is long
    // finished.
    const auto full = drop (offAt - period);
    EXPECT_GT (full, 0.03);
    // Halfway through either fade, the drop must be half the full drop.
    EXPECT_NEAR (drop (onAt + fade / 2) / full, 0.5, 0.08);
    EXPECT_NEAR (drop (onAt + fade + period) / full, 1.0, 0.05);
    EXPECT_NEAR (drop (offAt + fade / 2) / full, 0.5, 0.08);
    EXPECT_NEAR (drop (offAt + fade + period) / full, 0.0, 0.02);
}

TEST (AmpChainChannels, NewSampleRateInAnUpdateRecomputesEveryFilter)
{
    for (const bool crunch : { false, true })
    {
        auto p = channel (crunch);
        p.ampBright = true;
        p.ampPowerAmp6L6 = true;

        for (const double f : { 100.0, 1000.0, 6000.0 })
        {
            // At the host rate: the spans' factors follow the rate given to prepare (a rate
            // that only an update brings changes the coefficients, not the factors).
            Rig moved (48000.0, 512, p, {}, Shapers::atHostRate);
            // This rig was prepared at 48 kHz; the new rate reaches it only through the update,
            // while the other rig is prepared at 96 kHz.
            moved.fs = 96000.0;
            Rig prepared (96000.0, 512, p, {}, Shapers::atHostRate);

            const auto total = samples (0.3, 96000.0);
            const auto in = sine (f, small, total, 96000.0);
            // The amplitude is measured over the last 0.1 s, after 0.2 s of settling, and the two
            // rigs must agree within 0.02 dB.
            const auto start = samples (0.2, 96000.0);
            const auto x = moved.run (in), y = prepared.run (in);
            EXPECT_NEAR (toDb (amplitudeAt (x, f, 96000.0, start, total - start)
                               / amplitudeAt (y, f, 96000.0, start, total - start)),
                         0.0, 0.02)
                << (crunch ? "CRUNCH" : "CLEAN") << " at " << f << " Hz";
        }
    }
}
