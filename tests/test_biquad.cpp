// The plain second-order section against juce::dsp::IIR::Filter, which it replaces: the
// same output bit for bit, sample by sample and in blocks (where the filter snaps tiny
// states to zero after each block).
#include "dsp/core/Biquad.h"
#include "dsp/core/BiquadCascade.h"

#include <gtest/gtest.h>

#include "BitExact.h"
#include "TestSignals.h"

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace
{
using Coeffs = juce::dsp::IIR::ArrayCoefficients<float>;

std::vector<std::array<float, 6>> coefficientSets (double fs)
{
    return { Coeffs::makeHighPass (fs, 40.0f, 0.707f),      Coeffs::makeLowPass (fs, 15000.0f, 0.7f),
             Coeffs::makePeakFilter (fs, 90.0f, 0.5f, 10.0f), Coeffs::makePeakFilter (fs, 2400.0f, 3.0f, 0.63f),
             Coeffs::makeLowShelf (fs, 150.0f, 0.7f, 0.1f),   Coeffs::makeHighShelf (fs, 9000.0f, 0.7f, 3.2f),
             Coeffs::makeHighPass (fs, 15.0f, 1.0f),          Coeffs::makeLowPass (fs, 0.49 * fs, 0.707f),
             { 2.0f, -1.0f, 0.5f, 2.0f, 0.3f, -0.2f },     // a0 other than 1
             { 1.0f, 0.5f, 0.25f, 0.0f, 0.1f, 0.2f } };    // a0 of zero: every coefficient zero
}

// Noise, a loud burst, then silence long enough for the states to reach the snapping range.
std::vector<float> testSignal (size_t length, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> x (length, 0.0f);
    for (size_t i = 0; i < length / 4; ++i)
        x[i] = noise (rng) * (i % 97 == 0 ? 40.0f : 0.5f);
    return x;
}

// Float sections one after another over a block: as block calls when snapping, else sample
// by sample (which leaves the states unsnapped).
void runOneAfterAnother (std::vector<Biquad>& sections, float* data, size_t n, bool snap)
{
    for (auto& section : sections)
    {
        if (snap)
            section.process (data, n);
        else
            for (size_t i = 0; i < n; ++i)
                data[i] = section.processSample (data[i]);
    }
}

// Sections whose states differ in any bit between the two runs.
template <typename Section>
size_t differingStates (const std::vector<Section>& expected, const std::vector<Section>& actual)
{
    size_t differing = 0;
    for (size_t k = 0; k < expected.size(); ++k)
    {
        if constexpr (std::is_same_v<Section, PreciseBiquad>)
            differing += sameDoubleBits (expected[k].s1, actual[k].s1) && sameDoubleBits (expected[k].s2, actual[k].s2) ? 0 : 1;
        else
            differing += sameBits (expected[k].s1, actual[k].s1) && sameBits (expected[k].s2, actual[k].s2) ? 0 : 1;
    }
    return differing;
}

juce::dsp::IIR::Filter<float> juceFilter (const std::array<float, 6>& values)
{
    juce::dsp::IIR::Filter<float> f;
    f.coefficients = new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
    *f.coefficients = values;
    f.reset();
    return f;
}
} // namespace

TEST (Biquad, BlocksMatchTheJuceFilterBitForBit)
{
    juce::ScopedNoDenormals noDenormals;
    int snappedToSilence = 0;

    for (const double fs : { 44100.0, 48000.0, 96000.0 })
        for (const auto& values : coefficientSets (fs))
            for (const size_t blockSize : { (size_t) 1, (size_t) 7, (size_t) 32, (size_t) 128, (size_t) 1000 })
            {
                auto reference = juceFilter (values);
                Biquad section;
                section.setCoefficients (values);

                auto expected = testSignal (60000, (unsigned) blockSize);
                auto actual = expected;

                for (size_t start = 0; start < expected.size(); start += blockSize)
                {
                    const auto n = std::min (blockSize, expected.size() - start);
                    float* channel = expected.data() + start;
                    juce::dsp::AudioBlock<float> view (&channel, 1, n);
                    reference.process (juce::dsp::ProcessContextReplacing<float> (view));
                    section.process (actual.data() + start, n);
                }

                size_t mismatches = 0;
                for (size_t i = 0; i < expected.size(); ++i)
                    mismatches += sameBits (expected[i], actual[i]) ? 0 : 1;
                EXPECT_EQ (mismatches, 0u) << "rate " << fs << " block " << blockSize;
                snappedToSilence += actual.back() == 0.0f ? 1 : 0;
            }

    // Most runs decay far enough for the snapping to give exact silence: the comparison
    // covered it.
    EXPECT_GT (snappedToSilence, 60);
}

TEST (Biquad, SamplesMatchTheJuceFilterBitForBit)
{
    // Sample by sample the filter never snaps, so the tail decays towards zero slowly.
    for (const auto& values : coefficientSets (48000.0))
    {
        auto reference = juceFilter (values);
        Biquad section;
        section.setCoefficients (values);

        const auto x = testSignal (20000, 7);
        size_t mismatches = 0;
        for (const auto v : x)
            mismatches += sameBits (reference.processSample (v), section.processSample (v)) ? 0 : 1;
        EXPECT_EQ (mismatches, 0u);
    }
}

TEST (Biquad, ResetClearsTheStates)
{
    Biquad section;
    section.setCoefficients (Coeffs::makePeakFilter (48000.0, 1000.0f, 1.0f, 4.0f));
    for (int i = 0; i < 100; ++i)
        section.processSample (i % 3 == 0 ? 1.0f : -0.5f);
    section.reset();

    Biquad fresh;
    fresh.setCoefficients (Coeffs::makePeakFilter (48000.0, 1000.0f, 1.0f, 4.0f));
    for (int i = 0; i < 100; ++i)
    {
        const auto v = std::sin (0.1f * (float) i);
        EXPECT_TRUE (sameBits (section.processSample (v), fresh.processSample (v))) << i;
    }
}

// A cascade run side by side in lanes against the same sections run one after another (as
// block calls, or sample by sample without the snapping): every output and every state the
// same, for cascades shorter than, as long as and longer than the lanes, and blocks shorter
// than the cascade. The signal's silent stretch makes signed zeros, which must keep their sign.
TEST (BiquadCascade, MatchesSectionsRunOneAfterAnotherBitForBit)
{
    juce::ScopedNoDenormals noDenormals;
    const auto sets = coefficientSets (48000.0);

    using Runner = void (*) (float*, size_t, Biquad* const*, size_t, bool) noexcept;
    for (const auto& [name, runner] : { std::pair<const char*, Runner> { "chosen", runBiquadCascade },
                                        std::pair<const char*, Runner> { "narrow", runBiquadCascadeNarrow } })
        for (const bool snap : { true, false })
            for (size_t count = 1; count <= 11; ++count)
                for (const size_t blockSize : { (size_t) 1, (size_t) 3, (size_t) 5, (size_t) 8, (size_t) 9, (size_t) 32, (size_t) 1000 })
                {
                    std::vector<Biquad> expectedSections (count), actualSections (count);
                    std::vector<Biquad*> pointers;
                    for (size_t k = 0; k < count; ++k)
                    {
                        // Not the zero-a0 set (the last): it silences everything after it.
                        const auto& values = sets[(k * 3 + count) % (sets.size() - 1)];
                        expectedSections[k].setCoefficients (values);
                        actualSections[k].setCoefficients (values);
                        pointers.push_back (&actualSections[k]);
                    }

                    auto expected = testSignal (12000, (unsigned) (count * 31 + blockSize));
                    auto actual = expected;

                    for (size_t start = 0; start < expected.size(); start += blockSize)
                    {
                        const auto n = std::min (blockSize, expected.size() - start);
                        runOneAfterAnother (expectedSections, expected.data() + start, n, snap);
                        runner (actual.data() + start, n, pointers.data(), count, snap);
                    }

                    size_t mismatches = 0;
                    for (size_t i = 0; i < expected.size(); ++i)
                        mismatches += sameBits (expected[i], actual[i]) ? 0 : 1;
                    const auto stateMismatches = differingStates (expectedSections, actualSections);
                    const auto where = std::string (name) + (snap ? " snapped" : " unsnapped") + " sections "
                                     + std::to_string (count) + " block " + std::to_string (blockSize);
                    EXPECT_EQ (mismatches, 0u) << where;
                    EXPECT_EQ (stateMismatches, 0u) << where;
                }
}

// Precise sections then float sections, as one lane cascade, against the same sections run
// one after another (each sample through the precise ones in double, rounded once, then the
// float block calls), for every shape the lanes take and the longer ones that run in two passes.
TEST (PreciseBiquadCascade, MatchesSectionsRunOneAfterAnotherBitForBit)
{
    juce::ScopedNoDenormals noDenormals;
    const auto sets = coefficientSets (48000.0);

    std::vector<std::pair<size_t, size_t>> shapes;   // (precise, float) sections
    for (size_t precise = 1; precise <= 17; ++precise)
        shapes.emplace_back (precise, 0);
    for (size_t precise = 1; precise <= 5; ++precise)
        for (size_t count = 1; count <= 8; ++count)
            shapes.emplace_back (precise, count);
    shapes.emplace_back (3, 11);
    shapes.emplace_back (10, 3);

    using Runner = void (*) (float*, size_t, PreciseBiquad* const*, size_t, Biquad* const*, size_t, bool) noexcept;
    for (const auto& [name, runner] : { std::pair<const char*, Runner> { "chosen", runPreciseBiquadCascade },
                                        std::pair<const char*, Runner> { "narrow", runPreciseBiquadCascadeNarrow } })
        for (const bool snap : { true, false })
            for (const auto& [preciseCount, count] : shapes)
                for (const size_t blockSize : { (size_t) 1, (size_t) 7, (size_t) 32, (size_t) 128 })
                {
                    // Not the zero-a0 set (the last): it silences everything after it.
                    const auto offset = preciseCount + count;   // lambdas cannot capture structured bindings in C++17
                    const auto values = [&sets, offset] (size_t k) { return sets[(k * 3 + offset) % (sets.size() - 1)]; };
                    std::vector<PreciseBiquad> expectedPrecise (preciseCount), actualPrecise (preciseCount);
                    std::vector<Biquad> expectedSections (count), actualSections (count);
                    std::vector<PreciseBiquad*> precisePointers;
                    std::vector<Biquad*> pointers;
                    for (size_t k = 0; k < preciseCount; ++k)
                    {
                        expectedPrecise[k].setCoefficients (values (k));
                        actualPrecise[k].setCoefficients (values (k));
                        precisePointers.push_back (&actualPrecise[k]);
                    }
                    for (size_t k = 0; k < count; ++k)
                    {
                        expectedSections[k].setCoefficients (values (preciseCount + k));
                        actualSections[k].setCoefficients (values (preciseCount + k));
                        pointers.push_back (&actualSections[k]);
                    }

                    auto expected = testSignal (12000, (unsigned) (preciseCount * 131 + count * 31 + blockSize));
                    auto actual = expected;

                    for (size_t start = 0; start < expected.size(); start += blockSize)
                    {
                        const auto n = std::min (blockSize, expected.size() - start);
                        for (size_t i = start; i < start + n; ++i)
                        {
                            auto x = (double) expected[i];
                            for (auto& section : expectedPrecise)
                                x = section.processSample (x);
                            expected[i] = (float) x;
                        }
                        for (auto& section : expectedPrecise)
                            if (snap)
                                section.snapToZero();
                        runOneAfterAnother (expectedSections, expected.data() + start, n, snap);
                        runner (actual.data() + start, n, precisePointers.data(), preciseCount, pointers.data(), count, snap);
                    }

                    size_t mismatches = 0;
                    for (size_t i = 0; i < expected.size(); ++i)
                        mismatches += sameBits (expected[i], actual[i]) ? 0 : 1;
                    const auto stateMismatches = differingStates (expectedPrecise, actualPrecise)
                                               + differingStates (expectedSections, actualSections);
                    const auto where = std::string (name) + (snap ? " snapped" : " unsnapped") + " precise "
                                     + std::to_string (preciseCount) + " float " + std::to_string (count) + " block "
                                     + std::to_string (blockSize);
                    EXPECT_EQ (mismatches, 0u) << where;
                    EXPECT_EQ (stateMismatches, 0u) << where;
                }
}

// The post-voicing's 105 Hz peak and 25 Hz high-pass against the same two filters (the same
// float coefficients) computed in extended precision. In float, corners this low draw rounding
// noise tens of dB above the float floor; in double they must stay at the floor.
TEST (PreciseBiquad, FollowsTheExactFilterWhereFloatSectionsDrawNoise)
{
    for (const double fs : { 48000.0, 96000.0 })
    {
        const auto peakValues = Coeffs::makePeakFilter (fs, 105.0f, 2.0f, 2.0f);
        const auto highPassValues = Coeffs::makeHighPass (fs, 25.0f, 0.707f);

        // A loud low string over noise, the kind of signal the cabinets hand on.
        auto x = keltav::test::noise ((size_t) (2 * fs), 0.3f, 7u);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += keltav::test::sineSample (82.4, 0.5, (double) i, fs);

        std::vector<long double> exact (x.begin(), x.end());
        for (const auto& values : { peakValues, highPassValues })
        {
            Biquad f;
            f.setCoefficients (values);
            const long double b0 = f.b0, b1 = f.b1, b2 = f.b2, a1 = f.a1, a2 = f.a2;
            long double s1 = 0, s2 = 0;
            for (auto& v : exact)
            {
                const auto y = v * b0 + s1;
                s1 = v * b1 - y * a1 + s2;
                s2 = v * b2 - y * a2;
                v = y;
            }
        }

        auto inFloat = x, inDouble = x;
        Biquad peak, highPass;
        peak.setCoefficients (peakValues);
        highPass.setCoefficients (highPassValues);
        std::array<PreciseBiquad, 2> pair;
        pair[0].setCoefficients (peakValues);
        pair[1].setCoefficients (highPassValues);
        for (size_t start = 0; start < x.size(); start += 128)
        {
            peak.process (inFloat.data() + start, 128);
            highPass.process (inFloat.data() + start, 128);
            runPreciseCascade (pair, inDouble.data() + start, 128);
        }

        const auto worstDb = [&] (const std::vector<float>& y)
        {
            long double worst = 0;
            for (size_t i = 0; i < y.size(); ++i)
                worst = std::max (worst, std::abs ((long double) y[i] - exact[i]));
            return keltav::test::toDb ((double) worst);
        };
        const auto where = "rate " + std::to_string ((int) fs);
        EXPECT_GT (worstDb (inFloat), -100.0) << where;    // the noise the pair exists to avoid
        EXPECT_LT (worstDb (inDouble), -135.0) << where;
        RecordProperty ("floatDb" + std::to_string ((int) fs), std::to_string (worstDb (inFloat)));
        RecordProperty ("doubleDb" + std::to_string ((int) fs), std::to_string (worstDb (inDouble)));
    }
}
