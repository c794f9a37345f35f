// Input stage, noise gate and the three pedals of the amplifier chain, measured with
// the amplifier bypassed so that the output is the front end's own.
#include "AmpChainTestSupport.h"
#include "dsp/amp/SnapGains.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ampchain_test;

namespace
{
constexpr double fs = 48000.0;

EngineParams frontEnd()
{
    auto p = quietParams();
    p.tabBypassAmp = true;
    return p;
}

double sineAmplitudeForMeanSquareDb (double db)
{
    return std::sqrt (2.0 * std::pow (10.0, db / 10.0));
}

// Output over input level of a 1 kHz sine in a window, after the signal changed.
double windowRatio (const std::vector<float>& out, const std::vector<float>& in, size_t centre, size_t halfWidth)
{
    return rms (out, centre - halfWidth, 2 * halfWidth) / rms (in, centre - halfWidth, 2 * halfWidth);
}

// Runs a 1 kHz sine of the first level for `first` seconds and then of the second
// level for `second` seconds through the front end; returns input and output.
std::pair<std::vector<float>, std::vector<float>> levelStep (const EngineParams& p, double firstAmplitude,
                                                             double first, double secondAmplitude, double second)
{
    const auto n1 = samples (first, fs);
    const auto n2 = samples (second, fs);
    std::vector<float> in (n1 + n2);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = (float) ((i < n1 ? firstAmplitude : secondAmplitude) * std::sin (2.0 * pi * 1000.0 * (double) i / fs));
    Rig rig (fs, 256, p);
    return { in, rig.run (in) };
}
} // namespace

//==============================================================================
TEST (AmpChainInput, CrunchTakesTheInput3dBLower)
{
    auto clean = frontEnd();
    auto crunch = clean;
    crunch.channelSwitch = true;
    EXPECT_NEAR (gainDb (crunch, 1000.0) - gainDb (clean, 1000.0), -3.0, 0.01);
}

TEST (AmpChainInput, HighPassSwitchSelects180HzOr40Hz)
{
    for (const bool on : { false, true })
    {
        auto p = frontEnd();
        p.ampHPF = on;
        const double corner = on ? 180.0 : 40.0;
        for (const double f : { corner / 2, corner, corner * 4 })
            EXPECT_NEAR (gainDb (p, f, 0.1, fs, 0.5), model::highPass (corner, 0.707, f, fs), 0.02)
                << "switch " << on << " at " << f << " Hz";
    }
}

TEST (AmpChainInput, SettingsOfUnusedPartsChangeNoSample)
{
    struct Case
    {
        const char* name;
        void (*change) (EngineParams&);
    };
    const Case cases[] = {
        { "Input Hi-pass frequency", [] (EngineParams& p) { p.hpfInputNew = 1000.0f; } },
        { "RIZUVUD knobs while off", [] (EngineParams& p) { p.snapPedalSensitivity = 10.0f; p.snapPedalSnap = 100.0f; p.snapPedalOutput = 16.0f; } },
        { "DURUDEZI knobs while off", [] (EngineParams& p) { p.durudeziPedalDrive = 10.0f; p.durudeziPedalTone = 0.0f; p.durudeziPedalBite = 10.0f; p.durudeziPedalLevel = 12.0f; } },
        { "VADER knobs while off", [] (EngineParams& p) { p.vaderPedalDrive = 10.0f; p.vaderPedalType = true; p.vaderPedalLevel = 12.0f; } },
    };

    auto base = quietParams();
    base.channelSwitch = true;
    base.ampMaster = 7.0f;
    const auto input = sine (330.0, 0.2, samples (0.2, fs), fs);
    Rig reference (fs, 256, base);
    const auto expected = reference.run (input);

    for (const auto& c : cases)
    {
        auto p = base;
        c.change (p);
        Rig rig (fs, 256, p);
        const auto got = rig.run (input);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ (got[i], expected[i]) << c.name << " sample " << i;
    }
}

//==============================================================================
TEST (AmpChainGate, OpensAndClosesAtTheMappedLevels)
{
    struct Case
    {
        float threshold;
        double openDb, closeDb;   // mean-square levels
    };
    const Case cases[] = { { -40.0f, -60.0, -66.0 }, { -60.0f, -40.0, -46.0 }, { -80.0f, -20.0, -26.0 },
                           { -100.0f, 0.0, -6.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "threshold " << c.threshold);
        auto p = frontEnd();
        p.gateThreshold = c.threshold;
        const auto end = samples (0.6, fs) - samples (0.05, fs);
        const auto width = samples (0.02, fs);

        // From closed (after silence): opens just above the open level only.
        auto [in1, out1] = levelStep (p, 0.0, 0.3, sineAmplitudeForMeanSquareDb (c.openDb + 1.5), 0.3);
        EXPECT_GT (windowRatio (out1, in1, end, width), 0.99);
        auto [in2, out2] = levelStep (p, 0.0, 0.3, sineAmplitudeForMeanSquareDb (c.openDb - 1.5), 0.3);
        EXPECT_LT (windowRatio (out2, in2, end, width), 0.01);

        // From open: stays open just above the close level, closes just below it.
        const auto loud = sineAmplitudeForMeanSquareDb (c.openDb + 6.0);
        auto [in3, out3] = levelStep (p, loud, 0.3, sineAmplitudeForMeanSquareDb (c.closeDb + 1.5), 0.3);
        EXPECT_GT (windowRatio (out3, in3, end, width), 0.99);
        auto [in4, out4] = levelStep (p, loud, 0.3, sineAmplitudeForMeanSquareDb (c.closeDb - 1.5), 0.5);
        EXPECT_LT (windowRatio (out4, in4, samples (0.75, fs), width), 0.01);
    }
}

TEST (AmpChainGate, NeverClosesFromMinus6AndIsOffFromMinus0point05)
{
    const auto quiet = 1.0e-6;   // about -123 dB mean square
    struct Case
    {
        float threshold;
        bool closes;
    };
    const Case cases[] = { { -10.0f, true }, { -6.0f, false }, { -3.0f, false }, { -0.06f, false },
                           { -0.05f, false }, { 0.0f, false } };

    for (const auto& c : cases)
    {
        auto p = frontEnd();
        p.gateThreshold = c.threshold;
        auto [in, out] = levelStep (p, 0.3, 0.2, quiet, 0.5);
        const auto ratio = windowRatio (out, in, samples (0.65, fs), samples (0.02, fs));
        if (c.closes)
            EXPECT_LT (ratio, 0.01) << c.threshold;
        else
            EXPECT_NEAR (ratio, 1.0, 1.0e-3) << c.threshold;
    }

    // Off means skipped: -0.05 and 0 give the same samples as each other.
    auto off1 = frontEnd(), off2 = frontEnd();
    off1.gateThreshold = -0.05f;
    auto [inA, outA] = levelStep (off1, 0.3, 0.2, quiet, 0.2);
    auto [inB, outB] = levelStep (off2, 0.3, 0.2, quiet, 0.2);
    EXPECT_EQ (outA, outB);
}

TEST (AmpChainGate, HoldsFor20msThenReleasesWithTheChannelsTimeConstant)
{
    for (const bool crunch : { false, true })
    {
        SCOPED_TRACE (crunch ? "CRUNCH" : "CLEAN");
        auto p = frontEnd();
        p.channelSwitch = crunch;
        p.gateThreshold = -60.0f;   // closes below -46 dB mean square

        const auto loud = sineAmplitudeForMeanSquareDb (-30.0);
        const auto soft = sineAmplitudeForMeanSquareDb (-80.0);
        auto [in, out] = levelStep (p, loud, 0.3, soft, 0.5);

        // Where the gate's 10 ms mean-square detector falls below the close level.
        const auto inputGain = crunch ? std::pow (10.0, -3.0 / 20.0) : 1.0;
        const auto c = std::exp (-1.0 / (0.01 * fs));
        const auto closePower = std::pow (10.0, -46.0 / 10.0);
        double envelope = 0.0;
        size_t crossing = 0;
        for (size_t i = 0; i < in.size(); ++i)
        {
            const auto x = in[i] * inputGain;
            envelope = (1.0 - c) * x * x + c * envelope;
            if (i > samples (0.3, fs) && envelope < closePower)
            {
                crossing = i;
                break;
            }
        }
        ASSERT_GT (crossing, 0u);

        const auto holdEnd = crossing + samples (0.02, fs);
        const auto tau = crunch ? 0.025 : 0.05;
        const auto half = samples (0.0005, fs);
        const auto gateGain = [&, &o = out, &n = in] (size_t at) { return windowRatio (o, n, at, half) / inputGain; };
        EXPECT_GT (gateGain (holdEnd - samples (0.002, fs)), 0.995);
        EXPECT_NEAR (gateGain (holdEnd + samples (tau, fs)), std::exp (-1.0), 0.02);
        EXPECT_NEAR (gateGain (holdEnd + samples (2 * tau, fs)), std::exp (-2.0), 0.01);
    }
}

//==============================================================================
TEST (AmpChainSnapPedal, ThresholdAndMakeupFollowSensitivityAndSnap)
{
    struct Case
    {
        float sensitivity, snap;
        double inputDb, expectedGainDb;
    };
    // Threshold -10 - 3 sensitivity (6 dB lower at snap 100), ratio 6:1,
    // makeup 3 + 0.9 sensitivity, output -2 dB; the gain is read before the final tanh.
    const Case cases[] = {
        { 5.0f, 50.0f, -35.0, 5.5 },   { 5.0f, 50.0f, -13.0, -4.5 }, { 5.0f, 50.0f, -19.0, 0.5 },
        { 5.0f, 0.0f, -13.0, -4.5 },   { 5.0f, 100.0f, -41.0, 5.5 }, { 5.0f, 100.0f, -19.0, -4.5 },
        { 0.0f, 50.0f, -20.0, 1.0 },   { 10.0f, 100.0f, -56.0, 10.0 }, { 10.0f, 100.0f, -34.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        auto p = frontEnd();
        p.snapPedalOn = true;
        p.snapPedalSensitivity = c.sensitivity;
        p.snapPedalSnap = c.snap;

        // A square wave keeps the peak detector at the signal's level all the time.
        const auto amplitude = std::pow (10.0, c.inputDb / 20.0);
        const auto total = samples (0.8, fs);
        std::vector<float> in (total);
        for (size_t i = 0; i < total; ++i)
            in[i] = (float) ((i % 6) < 3 ? amplitude : -amplitude);
        // At the host rate: the gain is read by undoing the pedal's tanh, which only the
        // shaper run at the host rate allows.
        Rig rig (fs, 256, p, {}, Shapers::atHostRate);
        auto out = rig.run (in);
        for (auto& y : out)
            y = std::atanh (y) / 1.8f;

        const auto start = samples (0.6, fs);
        const auto gain = toDb (amplitudeAt (out, 8000.0, fs, start, total - start)
                                / amplitudeAt (in, 8000.0, fs, start, total - start));
        auto threshold = -10.0 - 3.0 * c.sensitivity;
        if (c.snap > 50.0f)
            threshold -= 6.0 * (c.snap - 50.0) / 50.0;
        // Above the threshold the input high-pass's droop on the square wave costs a little.
        const auto tolerance = c.inputDb < threshold - 6.0 ? 0.02 : 0.1;
        EXPECT_NEAR (gain, c.expectedGainDb, tolerance)
            << "sensitivity " << c.sensitivity << " snap " << c.snap << " input " << c.inputDb;
    }
}

TEST (AmpChainSnapPedal, SilenceGivesExactZeros)
{
    for (const bool ampOn : { false, true })
    {
        auto p = quietParams();
        p.tabBypassAmp = ! ampOn;
        p.snapPedalOn = true;
        p.snapPedalSensitivity = 10.0f;
        Rig rig (fs, 256, p);
        const auto out = rig.run (std::vector<float> (samples (0.2, fs), 0.0f));
        for (const auto y : out)
            ASSERT_EQ (y, 0.0f);
    }
}

// Above the threshold a sample takes the compressor's power of the envelope over the threshold,
// (e / threshold)^(-5/6), which must be the float nearest the power as a long-double reference
// takes it, for ratios from just above one to ten thousand; below, a sample keeps its value. The
// block is no whole number of vectors: its last values run on the narrower lanes.
TEST (AmpChainSnapPedal, GainIsTheFloatNearestItsPower)
{
    const float threshold = 0.0316f, inverse = 1.0f / threshold;
    std::vector<float> envelope;
    for (double r = 0.25; r < 1.0e4; r *= 1.0029)
        envelope.push_back ((float) (r * threshold));
    envelope.push_back (0.0f);
    std::vector<float> y (envelope.size(), 1.0f);
    ASSERT_NE (y.size() % 8, 0u);
    snapGains (envelope.data(), y.data(), y.size(), threshold, inverse, 1.0f, 1.0f);

    for (size_t i = 0; i < y.size(); ++i)
    {
        const auto sum = envelope[i] + 1.0e-9f;
        if (! (sum > threshold))
        {
            ASSERT_EQ (y[i], 1.0f) << "below the threshold at " << envelope[i];
            continue;
        }
        const auto exact = std::pow ((long double) (sum * inverse), (long double) -0.8333333f);
        const auto nearest = (float) exact;
        if (y[i] == nearest)
            continue;
        // Only a power within a hair of the middle between two floats may round either way.
        const auto middle = 0.5L * ((long double) y[i] + (long double) nearest);
        ASSERT_LT (std::abs (exact - middle) / exact, 1.0e-12L)
            << "ratio " << (double) (sum * inverse) << ": " << y[i] << " for " << nearest;
    }
}

//==============================================================================
TEST (AmpChainDurudeziPedal, ToneAndBiteShapeTheResponse)
{
    auto p = frontEnd();
    p.durudeziPedalOn = true;
    p.durudeziPedalDrive = 0.0f;   // small signals stay in the shaper's linear range

    const auto response = [&] (float tone, float bite, double f)
    {
        auto q = p;
        q.durudeziPedalTone = tone;
        q.durudeziPedalBite = bite;
        return gainDb (q, f, 1.0e-3);
    };

    // Tone 0 is a 400 Hz low-pass with Q 0.7, tone 10 one at 4000 Hz with Q 1.2.
    for (const double f : { 200.0, 400.0, 1000.0, 4000.0 })
        EXPECT_NEAR (response (0.0f, 5.0f, f) - response (10.0f, 5.0f, f),
                     model::lowPass (400.0, 0.7, f, fs) - model::lowPass (4000.0, 1.2, f, fs), 0.05)
            << f << " Hz";

    // Bite 10 lifts 2300 Hz by 12 dB against bite 0, which leaves it flat.
    for (const double f : { 1000.0, 2300.0, 5000.0 })
        EXPECT_NEAR (response (10.0f, 10.0f, f) - response (10.0f, 0.0f, f), model::peak (2300.0, 0.7, 12.0, f, fs),
                     0.05)
            << f << " Hz";
}

//==============================================================================
TEST (AmpChainVaderPedal, UreiSmallSignalGainFollowsItsDriveLaw)
{
    // Small-signal gain of "UREI" is g = (1 + 12 a) m.
    struct Case
    {
        float drive;
        double g;
    };
    const Case cases[] = { { 0.0f, 1.0 }, { 2.0f, 1.0 + 12.0 * 0.5 * (0.2 / 0.45) }, { 4.5f, 13.0 }, { 10.0f, 32.322 } };

    auto off = frontEnd();
    const auto dryDb = gainDb (off, 1000.0, 1.0e-4);
    for (const auto& c : cases)
    {
        auto p = frontEnd();
        p.vaderPedalOn = true;
        p.vaderPedalDrive = c.drive;
        const auto expected = toDb (c.g) - 5.0 + model::highPass (15.0, 1.0, 1000.0, fs)
                            + model::peak (45.0, 0.1, 5.0, 1000.0, fs);
        EXPECT_NEAR (gainDb (p, 1000.0, 1.0e-4) - dryDb, expected, 0.02) << "drive " << c.drive;
    }
}

TEST (AmpChainVaderPedal, KelAtDriveZeroPassesTheFilteredSignal)
{
    auto off = frontEnd();
    auto p = frontEnd();
    p.vaderPedalOn = true;
    p.vaderPedalType = true;
    p.vaderPedalDrive = 0.0f;

    for (const double f : { 200.0, 1500.0, 5000.0 })
    {
        const auto expected = 0.5 + model::peak (1500.0, 0.707, 2.0, f, fs) + model::peak (5000.0, 0.707, 2.0, f, fs);
        EXPECT_NEAR (gainDb (p, f, 0.1) - gainDb (off, f, 0.1), expected, 0.02) << f << " Hz";
    }
}

TEST (AmpChainVaderPedal, LevelAndNonFiniteDrive)
{
    auto p = frontEnd();
    p.vaderPedalOn = true;
    auto louder = p;
    louder.vaderPedalLevel = 6.0f;
    EXPECT_NEAR (gainDb (louder, 1000.0, 1.0e-4) - gainDb (p, 1000.0, 1.0e-4), 6.0, 0.01);

    auto nan = p;
    nan.vaderPedalDrive = std::numeric_limits<float>::quiet_NaN();
    const auto input = sine (700.0, 0.3, samples (0.1, fs), fs);
    Rig a (fs, 256, p), b (fs, 256, nan);
    EXPECT_EQ (a.run (input), b.run (input));
}
