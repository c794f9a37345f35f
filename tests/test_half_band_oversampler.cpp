// The oversampler of the amplifier's shapers, measured: the band below 0.4 of the host rate
// passes up and down unchanged but for the delay it states, images of the host-rate signal
// and what would fold back into that band are held down by the designed attenuation, and
// the two signals a stage carries side by side never meet.
#include "dsp/HalfBandOversampler.h"
#include "TestSignals.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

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

template <int factor, typename Oversampler = halfband::Oversampler<factor>>
struct Run
{
    Oversampler oversampler;

    std::vector<float> up (const std::vector<float>& in)
    {
        std::vector<float> out (in.size() * factor);
        oversampler.up (in.data(), nullptr, out.data(), nullptr, in.size());
        return out;
    }

    std::vector<float> down (const std::vector<float>& in)
    {
        std::vector<float> out (in.size() / factor);
        oversampler.down (in.data(), nullptr, out.data(), nullptr, out.size());
        return out;
    }
};

template <int factor>
void checkPassband()
{
    SCOPED_TRACE (factor);
    const auto delay = halfband::Oversampler<factor>::pairDelay();
    for (const double f : { 0.005, 0.01, 0.05, 0.1, 0.2, 0.3, 0.4 })
    {
        Run<factor> run;
        const size_t n = 8192;
        const auto in = sine (f, 0.5, n, 1.0);
        const auto out = run.down (run.up (in));
        const auto c = componentAt (out, f, n / 2, n / 2);
        EXPECT_NEAR (toDb (std::abs (c) / 0.5), 0.0, 0.01) << "at " << f;

        // The delay at low frequencies is what the oversampler states; above, it grows.
        if (f <= 0.01)
        {
            auto lag = -std::arg (c / std::complex<double> (0.0, -1.0)) / (2.0 * pi * f);
            EXPECT_NEAR (lag, delay, 0.02) << "at " << f;
        }
    }
}

// Images of a host-rate sine at f lie at k - f and k + f (cycles per host-rate sample); at
// the raised rate nothing but f itself may stand above the designed attenuation.
template <int factor, typename Oversampler = halfband::Oversampler<factor>>
double worstImageDb (double f)
{
    Run<factor, Oversampler> run;
    const size_t n = 4096;
    const auto fast = run.up (sine (f, 1.0, n, 1.0));
    double worst = -1000.0;
    for (int k = 1; k < factor; ++k)
        for (const double image : { k - f, k + f })
            if (image < factor / 2.0)
                worst = std::max (worst, toDb (std::abs (componentAt (fast, image / factor, n * factor / 2, n * factor / 2))));
    return worst;
}

// A sine at the raised rate that would fold onto g (below 0.4 of the host rate) comes out
// of the way down held down by the designed attenuation.
template <int factor, typename Oversampler = halfband::Oversampler<factor>>
double worstFoldDb (double g)
{
    double worst = -1000.0;
    for (int k = 1; k < factor; ++k)
        for (const double folding : { k - g, k + g })
        {
            if (folding >= factor / 2.0)
                continue;
            Run<factor, Oversampler> run;
            const size_t n = 4096;
            const auto out = run.down (sine (folding / factor, 1.0, n * factor, 1.0));
            worst = std::max (worst, toDb (std::abs (componentAt (out, g, n / 2, n / 2))));
        }
    return worst;
}

// The linear-phase kind: every frequency of the band comes back delayed by the same whole
// number of host samples, so that a shaper after it sees the waveform a host-rate one saw.
template <typename Oversampler>
void checkPureDelay()
{
    constexpr int factor = Oversampler::factor;
    SCOPED_TRACE (factor);
    for (const double f : { 0.005, 0.05, 0.1, 0.2, 0.3, 0.35, 0.4 })
    {
        Run<factor, Oversampler> run;
        const size_t n = 8192;
        const auto in = sine (f, 0.5, n, 1.0);
        const auto out = run.down (run.up (in));
        const auto c = componentAt (out, f, n / 2, n / 2);
        EXPECT_NEAR (toDb (std::abs (c) / 0.5), 0.0, 0.01) << "at " << f;

        // Against the input's own phase there (sine starts at phase 0: -j at the start).
        const auto expected = std::polar (1.0, -2.0 * pi * f * Oversampler::latency);
        const auto turn = std::arg ((c / std::complex<double> (0.0, -1.0)) / expected);
        EXPECT_NEAR (turn, 0.0, 2.0e-3) << "at " << f;
    }
}
} // namespace

TEST (HalfBandOversampler, LinearPhaseKindDelaysTheWholeBandByItsStatedWholeSamples)
{
    checkPureDelay<halfband::LinearOversampler<4, 12>>();
    checkPureDelay<halfband::LinearOversampler<8, 12>>();

    for (const double f : { 0.01, 0.1, 0.25, 0.4 })
    {
        SCOPED_TRACE (f);
        EXPECT_LT ((worstImageDb<4, halfband::LinearOversampler<4, 12>> (f)), -68.0);
        EXPECT_LT ((worstImageDb<8, halfband::LinearOversampler<8, 12>> (f)), -66.0);
        EXPECT_LT ((worstFoldDb<4, halfband::LinearOversampler<4, 12>> (f)), -68.0);
        EXPECT_LT ((worstFoldDb<8, halfband::LinearOversampler<8, 12>> (f)), -66.0);
    }
}

TEST (HalfBandOversampler, BandBelowFourTenthsPassesUpAndDownWithTheStatedDelay)
{
    checkPassband<2>();
    checkPassband<4>();
    checkPassband<8>();
}

TEST (HalfBandOversampler, ImagesAndFoldBackStayBelowTheDesignedAttenuation)
{
    for (const double f : { 0.01, 0.1, 0.25, 0.4 })
    {
        SCOPED_TRACE (f);
        EXPECT_LT (worstImageDb<2> (f), -69.0);
        EXPECT_LT (worstImageDb<4> (f), -69.0);
        EXPECT_LT (worstImageDb<8> (f), -66.0);
        EXPECT_LT (worstFoldDb<2> (f), -69.0);
        EXPECT_LT (worstFoldDb<4> (f), -69.0);
        EXPECT_LT (worstFoldDb<8> (f), -66.0);
    }
}

// Two signals side by side give each what it gives alone, bit for bit, and a reset returns
// the stage to where a new one starts.
TEST (HalfBandOversampler, SignalsSideBySideStayApartAndResetStartsAfresh)
{
    const size_t n = 1000;
    const auto a = keltav::test::noise (n, 0.5f, 1u), b = keltav::test::noise (n, 0.5f, 2u);

    halfband::Oversampler<8> alone, together;
    std::vector<float> upAlone (8 * n), upA (8 * n), upB (8 * n), downAlone (n), downA (n), downB (n);
    alone.up (a.data(), nullptr, upAlone.data(), nullptr, n);
    together.up (a.data(), b.data(), upA.data(), upB.data(), n);
    EXPECT_EQ (upA, upAlone);

    alone.down (upAlone.data(), nullptr, downAlone.data(), nullptr, n);
    together.down (upA.data(), upB.data(), downA.data(), downB.data(), n);
    EXPECT_EQ (downA, downAlone);

    halfband::Oversampler<8> fresh;
    std::vector<float> upFresh (8 * n), upAgain (8 * n);
    together.reset();
    together.up (b.data(), nullptr, upAgain.data(), nullptr, n);
    fresh.up (b.data(), nullptr, upFresh.data(), nullptr, n);
    EXPECT_EQ (upAgain, upFresh);
}

TEST (HalfBandOversampler, SilenceAfterASignalSettlesToExactZero)
{
    juce::ScopedNoDenormals noDenormals;
    halfband::Oversampler<8> oversampler;
    auto x = keltav::test::noise (512, 1.0f);
    x.resize (512 + 48000, 0.0f);
    std::vector<float> fast (8 * x.size()), back (x.size());
    oversampler.up (x.data(), nullptr, fast.data(), nullptr, x.size());
    oversampler.down (fast.data(), nullptr, back.data(), nullptr, x.size());
    for (size_t i = x.size() - 100; i < x.size(); ++i)
        ASSERT_EQ (back[i], 0.0f);
}
