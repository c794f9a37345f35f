// The low-mid dynamic cut, measured with tones: the cut at 120 Hz is read from the
// output/input ratio of a 120 Hz component, the band level from the cut it causes.
#include <gtest/gtest.h>
#include "dsp/amp/UnmudProcessor.h"

#include <cmath>
#include <complex>
#include <vector>

namespace
{
    struct Partial
    {
        double frequency, amplitude;
    };

    std::vector<float> makeTones (std::initializer_list<Partial> partials, int numSamples, double fs)
    {
        std::vector<float> x ((size_t) numSamples);
        for (int i = 0; i < numSamples; ++i)
        {
            double v = 0.0;
            for (const auto& p : partials)
                v += p.amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * p.frequency * i / fs);
            x[(size_t) i] = (float) v;
        }
        return x;
    }

    UnmudProcessor& configure (UnmudProcessor& unit, double fs, float threshold)
    {
        unit.prepare (fs);
        // What the plug-in writes with the unit switched on.
        unit.thresholdIn = threshold;
        unit.rangeIn = 12.0f;
        unit.amountIn = 1.0f;
        unit.linkIn = 0.0f;
        return unit;
    }

    void runBlocks (UnmudProcessor& unit, std::vector<float>& x, int blockSize, int from = 0, int to = -1)
    {
        if (to < 0)
            to = (int) x.size();
        for (int start = from; start < to; start += blockSize)
        {
            float* channels[] = { x.data() + start };
            unit.process (channels, 1, std::min (blockSize, to - start));
        }
    }

    // Complex amplitude of one frequency over a window; an integer number of periods of
    // every tone in the signal keeps the others out.
    std::complex<double> componentAt (const std::vector<float>& x, double frequency, double fs, int from, int count)
    {
        std::complex<double> sum;
        for (int i = from; i < from + count; ++i)
            sum += (double) x[(size_t) i] * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * frequency * i / fs);
        return sum;
    }

    double changeDb (const std::vector<float>& in, const std::vector<float>& out, double frequency, double fs, int from, int count)
    {
        return 20.0 * std::log10 (std::abs (componentAt (out, frequency, fs, from, count))
                                  / std::abs (componentAt (in, frequency, fs, from, count)));
    }

    // Cut at 120 Hz, in dB, for a steady 1 kHz tone (whose band level barely ripples)
    // carrying a 120 Hz probe, measured over the second of two seconds. The probe stays
    // well above the float filter's own noise near 120 Hz, which blurs a -60 dB probe.
    double probeCut (double fs, float threshold)
    {
        UnmudProcessor unit;
        configure (unit, fs, threshold);
        const auto in = makeTones ({ { 1000.0, 1.0 }, { 120.0, 0.03 } }, (int) (2 * fs), fs);
        auto out = in;
        runBlocks (unit, out, 64);
        return -changeDb (in, out, 120.0, fs, (int) fs, (int) fs);
    }
}

TEST (UnmudProcessor, CutsLoudLowMidsAndLeavesTheUpperMids)
{
    struct Case
    {
        double fs;
        int blockSize;
    };

    for (const auto c : { Case { 44100.0, 64 }, Case { 48000.0, 1 }, Case { 48000.0, 512 }, Case { 96000.0, 37 } })
    {
        SCOPED_TRACE (testing::Message() << c.fs << " Hz, blocks of " << c.blockSize);
        const int n = (int) c.fs; // one second; measured over its second half
        const int from = n / 2, count = n / 2;

        // Both tones at -6 dBFS; the threshold sits well below the 120 Hz band level.
        for (const double f : { 120.0, 1000.0 })
        {
            UnmudProcessor unit;
            configure (unit, c.fs, -18.0f);
            const auto in = makeTones ({ { f, 0.5 } }, n, c.fs);
            auto out = in;
            runBlocks (unit, out, c.blockSize);

            if (f == 120.0)
            {
                EXPECT_NEAR (changeDb (in, out, f, c.fs, from, count), -6.0, 0.05);
                EXPECT_FLOAT_EQ (unit.meterDb, -6.0f);
            }
            else
            {
                EXPECT_LT (std::abs (changeDb (in, out, f, c.fs, from, count)), 0.1);
            }

            // The result does not depend on how the host slices its blocks.
            UnmudProcessor reference;
            configure (reference, c.fs, -18.0f);
            auto refOut = in;
            runBlocks (reference, refOut, 64);
            float largestDifference = 0.0f;
            for (size_t i = 0; i < out.size(); ++i)
                largestDifference = std::max (largestDifference, std::abs (out[i] - refOut[i]));
            EXPECT_LT (largestDifference, 1.0e-6f);
        }
    }
}

TEST (UnmudProcessor, SoftKneeFourToOneAndSixDecibelLimit)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (testing::Message() << fs << " Hz");

        // Above the knee the cut grows by 0.75 dB per dB of level over the threshold...
        const double cutAt20 = probeCut (fs, -20.0f);
        const double cutAt18 = probeCut (fs, -18.0f);
        EXPECT_NEAR ((cutAt20 - cutAt18) / 2.0, 0.75, 0.03);

        // ...which tells the band level of the test tone.
        const double bandLevel = -20.0 + cutAt20 / 0.75;
        ASSERT_GT (bandLevel, -20.0 + 2.0); // the calibration point lay above the knee

        // Knee of 4 dB: 0.75 (over + 2)^2 / 8, so 0.375 dB right at the threshold.
        struct KneePoint
        {
            double over, cut;
        };
        for (const auto k : { KneePoint { -2.0, 0.0 }, KneePoint { -1.0, 0.09375 }, KneePoint { 0.0, 0.375 },
                              KneePoint { 1.0, 0.84375 }, KneePoint { 2.0, 1.5 } })
            EXPECT_NEAR (probeCut (fs, (float) (bandLevel - k.over)), k.cut, 0.04) << k.over << " dB over";

        // 10 dB over asks for 7.5 dB and gets 6.
        EXPECT_NEAR (probeCut (fs, (float) (bandLevel - 10.0)), 6.0, 0.02);
    }
}

TEST (UnmudProcessor, ThresholdParameterIsClamped)
{
    struct Case
    {
        float parameter, threshold;
    };

    const auto inf = std::numeric_limits<float>::infinity();
    for (const auto c : { Case { -30.0f, -24.0f }, Case { 3.0f, 0.0f }, Case { -24.0f, -24.0f }, Case { -12.5f, -12.5f },
                          Case { 0.0f, 0.0f }, Case { std::nanf (""), -6.0f }, Case { inf, -6.0f }, Case { -inf, -6.0f } })
        EXPECT_EQ (UnmudProcessor::clampThreshold (c.parameter), c.threshold) << c.parameter;

    // -30 therefore cuts exactly as -24 does.
    const double fs = 48000.0;
    const auto in = makeTones ({ { 1000.0, 0.3 }, { 120.0, 0.05 } }, 24000, fs);
    auto atMinus30 = in, atMinus24 = in;
    UnmudProcessor a, b;
    configure (a, fs, UnmudProcessor::clampThreshold (-30.0f));
    configure (b, fs, -24.0f);
    runBlocks (a, atMinus30, 64);
    runBlocks (b, atMinus24, 64);
    EXPECT_EQ (atMinus30, atMinus24);
    EXPECT_NE (atMinus30, in);
}

TEST (UnmudProcessor, MeterAndOnsetOfACut)
{
    const double fs = 48000.0;
    const int quiet = 48000, loud = 9600;
    auto in = makeTones ({ { 120.0, 0.001 } }, quiet + loud, fs); // -60 dBFS, far below the threshold
    const auto loudPart = makeTones ({ { 120.0, 0.5 } }, loud, fs);
    std::copy (loudPart.begin(), loudPart.end(), in.begin() + quiet);

    UnmudProcessor unit;
    configure (unit, fs, -18.0f);
    EXPECT_EQ (unit.meterDb, -1000.0f);

    auto out = in;
    runBlocks (unit, out, 64, 0, quiet);
    EXPECT_EQ (unit.meterDb, -1000.0f);
    EXPECT_TRUE (unit.isActive()); // switched on, it keeps measuring
    EXPECT_TRUE (std::equal (in.begin(), in.begin() + quiet, out.begin())); // and nothing is cut

    runBlocks (unit, out, 64, quiet, quiet + loud);
    int firstCut = -1;
    for (int i = quiet; i < quiet + loud && firstCut < 0; ++i)
        if (out[(size_t) i] != in[(size_t) i])
            firstCut = i - quiet;
    // The band envelope (12 ms attack) reaches the foot of the knee after a few ms.
    EXPECT_GT (firstCut, 0);
    EXPECT_LT (firstCut, (int) (0.01 * fs));
    EXPECT_FLOAT_EQ (unit.meterDb, -6.0f);
    EXPECT_NEAR (changeDb (in, out, 120.0, fs, quiet + loud / 2, loud / 2), -6.0, 0.05);
}

TEST (UnmudProcessor, SwitchedOffTheCutFadesOutWithinARamp)
{
    const double fs = 48000.0;
    const int blockSize = 64;
    const int rampSamples = (int) std::floor (0.023 * fs);
    const int settle = 48000, tail = 9600;
    const auto in = makeTones ({ { 120.0, 0.5 } }, settle + tail, fs);
    auto out = in;

    UnmudProcessor unit;
    configure (unit, fs, -18.0f);
    runBlocks (unit, out, blockSize, 0, settle);
    ASSERT_FLOAT_EQ (unit.meterDb, -6.0f);

    unit.amountIn = 0.0f; // what the plug-in writes when the switch goes off
    int inactiveFrom = -1;
    for (int start = settle; start < settle + tail; start += blockSize)
    {
        if (! unit.isActive())
        {
            if (inactiveFrom < 0)
                inactiveFrom = start - settle;
            continue; // the owner stops calling it, so the input passes as it is
        }
        float* channels[] = { out.data() + start };
        unit.process (channels, 1, blockSize);
    }

    // The ramp, then the few ms the cut filter needs to ring out.
    EXPECT_GE (inactiveFrom, rampSamples);
    EXPECT_LE (inactiveFrom, rampSamples + (int) (0.025 * fs));

    // No step: the output never moves faster than the tone itself (plus a little for the cut change).
    float steepestIn = 0.0f, steepestOut = 0.0f;
    for (int i = settle; i < settle + tail; ++i)
    {
        steepestIn = std::max (steepestIn, std::abs (in[(size_t) i] - in[(size_t) i - 1]));
        steepestOut = std::max (steepestOut, std::abs (out[(size_t) i] - out[(size_t) i - 1]));
    }
    EXPECT_LT (steepestOut, steepestIn * 1.02f);

    // The amount ramps the 12 dB range down, so the 6 dB limit holds for the first half of
    // the ramp; the cut then falls to nothing: about 3 dB at three quarters.
    const int period = 400; // one 120 Hz period at 48 kHz
    const double early = changeDb (in, out, 120.0, fs, settle + rampSamples / 4 - period / 2, period);
    const double late = changeDb (in, out, 120.0, fs, settle + rampSamples * 3 / 4 - period / 2, period);
    const double after = changeDb (in, out, 120.0, fs, settle + rampSamples + 3 * period, period);
    EXPECT_NEAR (early, -6.0, 0.1);
    EXPECT_NEAR (late, -3.0, 1.0);
    EXPECT_NEAR (after, 0.0, 0.01);

    // Once the owner stops calling it, the unit also reports nothing cut.
    float* channels[] = { out.data() };
    unit.process (channels, 1, blockSize);
    EXPECT_EQ (unit.meterDb, -1000.0f);
    EXPECT_FALSE (unit.isActive());
}

TEST (UnmudProcessor, SilenceStaysExactlySilent)
{
    const double fs = 48000.0;
    UnmudProcessor unit;
    configure (unit, fs, -24.0f);

    std::vector<float> silence (48000, 0.0f);
    runBlocks (unit, silence, 128);
    EXPECT_TRUE (std::all_of (silence.begin(), silence.end(), [] (float v) { return v == 0.0f; }));
    EXPECT_EQ (unit.meterDb, -1000.0f);

    // After a loud passage the filters ring out to exact zeros, never into denormals.
    auto loud = makeTones ({ { 120.0, 1.0 } }, 24000, fs);
    runBlocks (unit, loud, 128);
    std::vector<float> after (3 * 48000, 0.0f);
    runBlocks (unit, after, 128);
    EXPECT_TRUE (std::all_of (after.end() - 48000, after.end(), [] (float v) { return v == 0.0f; }));
}

TEST (UnmudProcessor, ServesOnlyItsOwnChannelAndOddRates)
{
    const double fs = 48000.0;
    UnmudProcessor unit;
    configure (unit, fs, -18.0f);

    const auto tone = makeTones ({ { 120.0, 0.5 } }, 9600, fs);
    auto left = tone, right = tone;
    juce::AudioBuffer<float> buffer (2, (int) tone.size());
    buffer.copyFrom (0, 0, tone.data(), (int) tone.size());
    buffer.copyFrom (1, 0, tone.data(), (int) tone.size());
    unit.process (buffer);

    bool leftChanged = false, rightSame = true;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        leftChanged = leftChanged || buffer.getSample (0, i) != tone[(size_t) i];
        rightSame = rightSame && buffer.getSample (1, i) == tone[(size_t) i];
    }
    EXPECT_TRUE (leftChanged);
    EXPECT_TRUE (rightSame);

    // A rate of zero or below is taken as 1 Hz and still gives a finite output.
    for (const double rate : { 0.0, -44100.0 })
    {
        UnmudProcessor odd;
        configure (odd, rate, -24.0f);
        auto x = tone;
        runBlocks (odd, x, 64);
        EXPECT_TRUE (std::all_of (x.begin(), x.end(), [] (float v) { return std::isfinite (v); })) << rate;
    }
}
