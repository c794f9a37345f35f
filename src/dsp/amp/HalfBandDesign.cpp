#include "dsp/amp/HalfBandDesign.h"

#include <cmath>

namespace halfband
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// The theta-function sums of the elliptic approximation for critical frequency c of a filter
// of the given order.
double thetaNumerator (double q, int order, int c)
{
    double sum = 0.0, term = 0.0;
    int sign = 1;
    for (int i = 0; i == 0 || std::abs (term) > 1.0e-100; ++i, sign = -sign)
    {
        term = std::pow (q, i * (i + 1)) * std::sin ((2 * i + 1) * c * pi / order) * sign;
        sum += term;
    }
    return sum;
}

double thetaDenominator (double q, int order, int c)
{
    double sum = 0.0, term = 0.0;
    int sign = -1;
    for (int i = 1; i == 1 || std::abs (term) > 1.0e-100; ++i, sign = -sign)
    {
        term = std::pow (q, i * i) * std::cos (2 * i * c * pi / order) * sign;
        sum += term;
    }
    return sum;
}
} // namespace

// The odd-order elliptic half-band filter as two allpass branches in z^-2, after R. A. Valenzuela
// and A. G. Constantinides, "Digital signal processing schemes for efficient interpolation and
// decimation", IEE Proceedings G 130 (6), 1983: the analogue elliptic prototype of order
// 2 count + 1 is taken from the elliptic approximation as A. Antoniou gives it ("Digital Filters:
// Analysis, Design, and Applications", McGraw-Hill), its selectivity k from the transition band
// through the bilinear transform, its nome q from the series in k' = sqrt (1 - k^2), and its
// critical frequencies w from the theta-function sums; each w gives one section's coefficient.
std::vector<double> designCoefficients (int count, double transition)
{
    // The selectivity from the transition band, then the nome of the elliptic functions.
    auto k = std::tan ((1.0 - 2.0 * transition) * pi / 4.0);
    k *= k;
    const auto root = std::pow (1.0 - k * k, 0.25);
    const auto e = 0.5 * (1.0 - root) / (1.0 + root);
    const auto e4 = e * e * e * e;
    const auto q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));

    const int order = 2 * count + 1;
    std::vector<double> a ((size_t) count);
    for (int i = 0; i < count; ++i)
    {
        const auto w = thetaNumerator (q, order, i + 1) * std::pow (q, 0.25) / (thetaDenominator (q, order, i + 1) + 0.5);
        const auto w2 = w * w;
        const auto x = std::sqrt ((1.0 - w2 * k) * (1.0 - w2 / k)) / (1.0 + w2);
        a[(size_t) i] = (1.0 - x) / (1.0 + x);
    }
    return a;
}

namespace
{
// Designed while the program loads: the audio thread reads them (a twin set at a channel switch)
// and must never meet the guard of a function-local static.
const std::array<std::vector<double>, designs.size()> designed { designCoefficients (designs[0].sections, designs[0].transition),
                                                                 designCoefficients (designs[1].sections, designs[1].transition),
                                                                 designCoefficients (designs[2].sections, designs[2].transition) };
} // namespace

const std::vector<double>& coefficientsOf (int doubling) noexcept
{
    return designed[(size_t) doubling];
}

double sectionsDelay (const std::vector<double>& coefficients) noexcept
{
    double sum = 0.0;
    for (const auto c : coefficients)
        sum += (1.0 - c) / (1.0 + c);
    return sum;
}

double roundTripDelay (int factor) noexcept
{
    // Up and straight down gives a doubling's two branches in series at its lower rate: the
    // second's in halves of a host sample, the third's in quarters.
    double delay = 0.0;
    for (int d = 0; d < doublingsOf (factor); ++d)
        delay += sectionsDelay (designed[(size_t) d]) / (double) factorOf (d);
    return delay;
}
} // namespace halfband
