// The oversampler of the amplifier's shapers, measured: the band below 0.4 of the host rate
// passes up and down at full level with the delay it states, images of the host-rate signal
// and what would fold back into that band are held down by the designed attenuation, nothing
// comes out before what went in, the twins of a round trip line up with it, a stream gives the
// same bits however it is cut into blocks, and eight lanes give the bits of four.
#include "dsp/amp/HalfBandOversampler.h"
#include "dsp/amp/HalfBandTwins.h"
#include "dsp/core/WideLanes.h"
#include "TestSignals.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

using keltav::test::noise;
using keltav::test::sine;
using keltav::test::toDb;

namespace
{
constexpr double pi = 3.14159265358979323846;

// Amplitude and phase of the component at frequency f (cycles per sample) over x[from, from + count),
// by correlation with a Hann window.
std::complex<double> componentAt (const std::vector<float>& x, double f, size_t from, size_t count)
{
    std::complex<double> sum;
    double weight = 0.0;
    for (size_t i = 0; i < count; ++i)
    {
        const auto w = 0.5 - 0.5 * std::cos (2.0 * pi * (double) i / (double) count);
        sum += w * (double) x[from + i] * std::polar (1.0, -2.0 * pi * f * (double) (from + i));
        weight += w;
    }
    return 2.0 * sum / weight;
}

struct RoundTrip
{
    explicit RoundTrip (int f) : factor (f) { oversampler.setFactor (f); }

    std::vector<float> up (const std::vector<float>& in, size_t block = 256)
    {
        std::vector<float> out (in.size() * (size_t) factor);
        for (size_t pos = 0; pos < in.size(); pos += block)
        {
            const auto n = std::min (block, in.size() - pos);
            oversampler.up (0, in.data() + pos, out.data() + pos * (size_t) factor, n);
        }
        return out;
    }

    std::vector<float> down (const std::vector<float>& in, size_t block = 256)
    {
        std::vector<float> out (in.size() / (size_t) factor);
        for (size_t pos = 0; pos < out.size(); pos += block)
        {
            const auto n = std::min (block, out.size() - pos);
            oversampler.down (0, in.data() + pos * (size_t) factor, out.data() + pos, n);
        }
        return out;
    }

    int factor;
    halfband::Oversampler oversampler;
};

// Images of a host-rate sine at f lie at k - f and k + f (cycles per host-rate sample).
double worstImageDb (int factor, double f)
{
    RoundTrip run (factor);
    const size_t n = 4096;
    const auto fast = run.up (sine (f, 1.0, n, 1.0));
    double worst = -1000.0;
    for (int k = 1; k < factor; ++k)
        for (const double image : { k - f, k + f })
            if (image < factor / 2.0)
                worst = std::max (worst, toDb (std::abs (componentAt (fast, image / factor, n * (size_t) factor / 2,
                                                                      n * (size_t) factor / 2))));
    return worst;
}

// A sine at the raised rate that would fold onto g comes out of the way down held down.
double worstFoldDb (int factor, double g)
{
    double worst = -1000.0;
    for (int k = 1; k < factor; ++k)
        for (const double folding : { k - g, k + g })
        {
            if (folding >= factor / 2.0)
                continue;
            RoundTrip run (factor);
            const size_t n = 4096;
            const auto out = run.down (sine (folding / factor, 1.0, n * (size_t) factor, 1.0));
            worst = std::max (worst, toDb (std::abs (componentAt (out, g, n / 2, n / 2))));
        }
    return worst;
}
} // namespace

TEST (HalfBandOversampler, BandBelowFourTenthsPassesUpAndDownWithTheStatedDelay)
{
    for (const int factor : { 2, 4, 8 })
        for (const double f : { 0.002, 0.01, 0.05, 0.1, 0.2, 0.3, 0.4 })
        {
            SCOPED_TRACE (testing::Message() << "factor " << factor << " at " << f);
            RoundTrip run (factor);
            const size_t n = 16384;
            const auto out = run.down (run.up (sine (f, 0.5, n, 1.0)));
            const auto c = componentAt (out, f, n / 2, n / 2);
            EXPECT_NEAR (toDb (std::abs (c) / 0.5), 0.0, 0.01);

            // The delay at low frequencies is what the oversampler states; above, it grows.
            if (f <= 0.01)
            {
                const auto lag = -std::arg (c / std::complex<double> (0.0, -1.0)) / (2.0 * pi * f);
                EXPECT_NEAR (lag, halfband::roundTripDelay (factor), 0.02);
            }
        }

    // Factor one is the host rate itself.
    RoundTrip one (1);
    const auto x = sine (0.01, 0.5, 1000, 1.0);
    EXPECT_EQ (one.down (one.up (x)), x);
    EXPECT_EQ (halfband::roundTripDelay (1), 0.0);
}

TEST (HalfBandOversampler, ImagesAndFoldBackStayBelowTheDesignedAttenuation)
{
    // The steep first doubling holds both below 70 dB from 0.6 of the host rate (what lands
    // up to 0.4); the wide ones 42 dB (second) and 52 dB (third) over their stop bands, which
    // lie where a shaper's harmonics are weak.
    for (const double f : { 0.01, 0.05, 0.1, 0.2, 0.3, 0.4 })
        for (const int factor : { 2, 4, 8 })
        {
            SCOPED_TRACE (testing::Message() << "factor " << factor << " at " << f);
            const auto limit = factor == 2 ? -69.0 : -42.0;
            EXPECT_LT (worstImageDb (factor, f), limit);
            EXPECT_LT (worstFoldDb (factor, f), limit);
        }
}

// Minimum phase: a click comes out of an up and a down at once, nothing of it ahead of its
// time, most of its energy within four samples after the stated delay and 94 % within sixteen
// (the top of the band, delayed more, comes last).
TEST (HalfBandOversampler, AClickComesOutWithoutRingingAhead)
{
    for (const int factor : { 2, 4, 8 })
    {
        SCOPED_TRACE (factor);
        RoundTrip run (factor);
        std::vector<float> click (512, 0.0f);
        click[100] = 1.0f;
        const auto out = run.down (run.up (click), 37);

        double total = 0.0, upToDelay = 0.0, soon = 0.0;
        const auto delay = halfband::roundTripDelay (factor);
        for (size_t i = 0; i < out.size(); ++i)
        {
            const auto e = (double) out[i] * out[i];
            total += e;
            if ((double) i <= 100.0 + delay + 4.0)
                upToDelay += e;
            if ((double) i <= 100.0 + delay + 16.0)
                soon += e;
            if (i < 100)
            {
                ASSERT_EQ (out[i], 0.0f) << "sample " << i;
            }
        }
        EXPECT_GT (upToDelay, 0.8 * total);
        EXPECT_GT (soon, 0.94 * total);
    }
}

// A path that skips the shapers runs the twin: over the band up to 0.3 of the host rate it
// gives what an up and a down give, so that a crossfade between the two does not comb; the
// band delay gives their delay up to 0.1 of the rate, to 2 degrees.
TEST (HalfBandOversampler, TheTwinLinesUpWithARoundTrip)
{
    for (const int factor : { 1, 2, 4, 8 })
        for (const double f : { 0.002, 0.02, 0.1, 0.2, 0.3 })
        {
            SCOPED_TRACE (testing::Message() << "factor " << factor << " at " << f);
            RoundTrip run (factor);
            halfband::RoundTripTwin twin;
            twin.setFactor (factor);
            const size_t n = 16384;
            const auto in = sine (f, 0.5, n, 1.0);
            const auto through = run.down (run.up (in));
            auto twinned = in;
            twin.process (twinned.data(), twinned.size());

            const auto a = componentAt (through, f, n / 2, n / 2), b = componentAt (twinned, f, n / 2, n / 2);
            // In phase to 1.2 degrees up to 0.1 of the rate (where a note lies) and a mix of half
            // each within 0.1 dB of either alone; above, to 29 degrees and 0.3 dB (the top
            // octave, where the twin's sections for the wide doublings part from them).
            const bool band = f <= 0.1;
            EXPECT_NEAR (toDb (std::abs (0.5 * (a + b)) / std::abs (a)), 0.0, band ? 0.1 : 0.3);
            EXPECT_NEAR (std::abs (std::arg (a / b)), 0.0, band ? 0.02 : 0.5);

            // A path heard alone needs only the round trip's delay where a note lies.
            halfband::BandDelay delay;
            delay.setFactor (factor);
            auto delayed = in;
            delay.process (delayed.data(), delayed.size());
            const auto c = componentAt (delayed, f, n / 2, n / 2);
            EXPECT_NEAR (std::abs (c) / std::abs (a), 1.0, 1.0e-3);
            if (band)
            {
                EXPECT_NEAR (std::abs (std::arg (a / c)), 0.0, 0.035);
            }
        }
}

// Two signals never meet, a stream gives the same bits in blocks of any length, and a reset
// starts afresh; silence after a signal settles to exact zero.
TEST (HalfBandOversampler, BlocksOfAnyLengthGiveTheSameBitsAndSignalsStayApart)
{
    const auto x = noise (3000, 0.5f, 7), other = noise (3000, 0.5f, 8);
    for (const int factor : { 2, 4, 8 })
    {
        SCOPED_TRACE (factor);
        RoundTrip whole (factor);
        const auto reference = whole.down (whole.up (x, 3000), 3000);

        for (const size_t block : { (size_t) 1, (size_t) 3, (size_t) 37, (size_t) 128 })
        {
            halfband::Oversampler both;
            both.setFactor (factor);
            std::vector<float> fast (x.size() * (size_t) factor), fastOther (fast.size()), back (x.size()), backOther (x.size());
            for (size_t pos = 0; pos < x.size(); pos += block)
            {
                const auto n = std::min (block, x.size() - pos);
                const auto at = pos * (size_t) factor;
                both.up (0, x.data() + pos, fast.data() + at, n);
                both.up (1, other.data() + pos, fastOther.data() + at, n);
                both.down (1, fastOther.data() + at, backOther.data() + pos, n);
                both.down (0, fast.data() + at, back.data() + pos, n);
            }
            EXPECT_EQ (back, reference) << "blocks of " << block;

            both.reset();
            std::vector<float> again (x.size());
            both.up (0, x.data(), fast.data(), x.size());
            both.down (0, fast.data(), again.data(), x.size());
            EXPECT_EQ (again, reference);
        }

        std::vector<float> tail (x);
        tail.resize (x.size() + 20000, 0.0f);
        const auto out = whole.down (whole.up (tail));
        EXPECT_EQ (out.back(), 0.0f);
    }
}

// The paths that line up with a span keep their states between calls: a stream through the
// band delay or the span-rate twin gives the same bits in blocks of any length (the band delay
// in blocks shorter than its whole samples too, the twin in whole host samples).
TEST (HalfBandOversampler, TheDelaysGiveTheSameBitsInBlocksOfAnyLength)
{
    const auto x = noise (3000, 0.5f, 9);
    // The stream at `scale` samples a host sample, through `path` in calls of `length`.
    const auto inBlocks = [&x] (auto&& path, size_t scale, size_t length)
    {
        std::vector<float> y;
        for (const auto v : x)
            for (size_t k = 0; k < scale; ++k)
                y.push_back (k == 0 ? v : -0.5f * v);
        for (size_t pos = 0; pos < y.size(); pos += length)
            path.process (y.data() + pos, std::min (length, y.size() - pos));
        return y;
    };
    const auto made = [] (auto path, int factor)
    {
        path.setFactor (factor);
        return path;
    };

    for (const int factor : { 2, 4, 8 })
    {
        const auto f = (size_t) factor;
        const auto delayed = inBlocks (made (halfband::BandDelay {}, factor), 1, x.size());
        const auto twinned = inBlocks (made (halfband::SpanRateTwin {}, factor), f, f * x.size());
        for (const size_t block : { (size_t) 1, (size_t) 3, (size_t) 37, (size_t) 128 })
        {
            SCOPED_TRACE (testing::Message() << "factor " << factor << ", blocks of " << block);
            EXPECT_EQ (inBlocks (made (halfband::BandDelay {}, factor), 1, block), delayed);
            EXPECT_EQ (inBlocks (made (halfband::SpanRateTwin {}, factor), f, f * block), twinned);
        }
    }
}

namespace
{
// What each way through the oversampling gives for one lane width: a stream in blocks whose
// lengths change (a whole block of groups, a group begun in an earlier call, a few samples).
struct WaysThrough
{
    std::vector<float> up, roundTrip, upOther, downOther, spanTwin, hostTwin, bandDelay;
};

WaysThrough runEveryWay (int factor, halfband::Width width)
{
    const size_t n = 1500;
    const auto f = (size_t) factor;
    const auto x = noise (n, 0.5f, 21), other = noise (n, 0.5f, 22), fastNoise = noise (f * n, 0.5f, 23);
    const size_t lengths[] = { 128, 1, 3, 37, 2, 61, 4, 9, 256 };

    halfband::Oversampler oversampler;
    oversampler.setFactor (factor, width);
    halfband::SpanRateTwin spanTwin;
    spanTwin.setFactor (factor, width);
    halfband::RoundTripTwin hostTwin;
    hostTwin.setFactor (factor, width);
    halfband::BandDelay bandDelay;
    bandDelay.setFactor (factor, width);

    WaysThrough w { std::vector<float> (f * n), std::vector<float> (n), std::vector<float> (f * n), std::vector<float> (n),
                    fastNoise, x, x };
    size_t k = 0;
    for (size_t pos = 0; pos < n; ++k)
    {
        const auto length = std::min (lengths[k % std::size (lengths)], n - pos);
        const auto at = f * pos;
        oversampler.up (0, x.data() + pos, w.up.data() + at, length);
        oversampler.down (0, w.up.data() + at, w.roundTrip.data() + pos, length);
        oversampler.up (1, other.data() + pos, w.upOther.data() + at, length);
        oversampler.down (1, fastNoise.data() + at, w.downOther.data() + pos, length);
        spanTwin.process (w.spanTwin.data() + at, f * length);
        hostTwin.process (w.hostTwin.data() + pos, length);
        bandDelay.process (w.bandDelay.data() + pos, length);
        pos += length;
    }
    return w;
}

// The first sample where two runs part, or -1.
long firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        if (std::memcmp (&a[i], &b[i], sizeof (float)) != 0)
            return (long) i;
    return a.size() == b.size() ? -1 : (long) std::min (a.size(), b.size());
}
} // namespace

// Eight lanes (the fused passes through every doubling, two branches or two signals side by
// side) give the bits of four at every factor, every way through: up and down for both signals,
// the round trip, the span-rate and host-rate twins and the band delay.
TEST (HalfBandOversampler, EightLanesGiveTheBitsOfFour)
{
    if (! hasWideLanes)
        GTEST_SKIP() << "this processor runs four lanes only";

    for (const int factor : { 1, 2, 4, 8 })
    {
        SCOPED_TRACE (testing::Message() << "factor " << factor);
        const auto eight = runEveryWay (factor, halfband::Width::best), four = runEveryWay (factor, halfband::Width::four);
        EXPECT_EQ (firstDifference (eight.up, four.up), -1) << "up";
        EXPECT_EQ (firstDifference (eight.roundTrip, four.roundTrip), -1) << "round trip";
        EXPECT_EQ (firstDifference (eight.upOther, four.upOther), -1) << "up, the other signal";
        EXPECT_EQ (firstDifference (eight.downOther, four.downOther), -1) << "down, the other signal";
        EXPECT_EQ (firstDifference (eight.spanTwin, four.spanTwin), -1) << "span-rate twin";
        EXPECT_EQ (firstDifference (eight.hostTwin, four.hostTwin), -1) << "host-rate twin";
        EXPECT_EQ (firstDifference (eight.bandDelay, four.bandDelay), -1) << "band delay";
    }
}

// The span-rate twin stands in for a span's band going down to the host rate and straight back
// up: over the band up to 0.4 of the host rate it gives the phase of that round trip and its
// level but for the half-bands' ripple, far closer than anything heard (measured: within 0.0005
// dB, the ripple of the wide doublings, and a few millionths of a degree).
TEST (HalfBandOversampler, TheSpanRateTwinAnswersADownAndUpOverTheBand)
{
    for (const int factor : { 2, 4, 8 })
        for (const double f : { 0.002, 0.02, 0.1, 0.2, 0.3, 0.4 })
        {
            SCOPED_TRACE (testing::Message() << "factor " << factor << " at " << f);
            const auto span = (double) factor;
            const size_t n = 8192;
            const auto x = sine (f / span, 0.5, n * (size_t) factor, 1.0);
            RoundTrip run (factor);
            const auto through = run.up (run.down (x));
            auto twinned = x;
            halfband::SpanRateTwin twin;
            twin.setFactor (factor);
            twin.process (twinned.data(), twinned.size());

            const auto from = twinned.size() / 2;
            const auto a = componentAt (through, f / span, from, from), b = componentAt (twinned, f / span, from, from);
            EXPECT_NEAR (toDb (std::abs (a) / std::abs (b)), 0.0, 0.001);
            EXPECT_NEAR (std::arg (a / b) * 180.0 / pi, 0.0, 0.003);
        }
}
