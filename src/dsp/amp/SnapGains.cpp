// The SNAP pedal's gain computer. Its power is a double series whose multiply-adds fuse where
// the processor can (the file is compiled with -ffp-contract=fast, its lanes in fused
// functions at both widths), so that a value comes out the same whichever path takes it.
#include "dsp/amp/SnapGains.h"
#include "dsp/core/WideLanes.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace
{
// r^p for r > 0 in four double lanes, within about 1e-15 of it relative: r = 2^k m with m within
// sqrt 2 of 1, ln m from the series of atanh ((m - 1) / (m + 1)); then e^(p ln r) as
// 2^n e^f with |f| <= ln 2 / 2, e^f from its series. Rounded to float it is the nearest float
// (the C library's powf misses it for about one value in two thousand); the same operations
// at every width, fused alike, so every width gives the same bits.
using DL = DoubleLanes<4>;
typedef uint64_t U __attribute__ ((vector_size (sizeof (DL::D))));

// Every lane v, as a constant the compiler keeps (a splat through the lane helpers is built
// anew in the loop).
constexpr DL::D all (double v) noexcept { return DL::D { v, v, v, v }; }
constexpr U bitsAll (uint64_t v) noexcept { return U { v, v, v, v }; }

KELTAV_LANES_INLINE DL::D powerOf (DL::D r, DL::D p) noexcept
{
    using D = DL::D;
    using L = DL::L;

    const auto bits = (U) r;
    auto m = (D) ((bits & bitsAll (0x000fffffffffffff)) | bitsAll (0x3ff0000000000000));
    // The exponent field as a double: under 2^52's bits, then 2^52 taken off.
    auto k = (D) ((bits >> 52) | bitsAll (0x4330000000000000)) - all (4503599627370496.0 + 1023.0);
    const auto high = (L) (m > all (1.4142135623730951));
    m = DL::pick (high, m * all (0.5), m);
    k = DL::pick (high, k + all (1.0), k);

    const auto t = (m - all (1.0)) / (m + all (1.0));
    const auto t2 = t * t;
    auto series = all (1.0 / 17.0);
    series = series * t2 + all (1.0 / 15.0);
    series = series * t2 + all (1.0 / 13.0);
    series = series * t2 + all (1.0 / 11.0);
    series = series * t2 + all (1.0 / 9.0);
    series = series * t2 + all (1.0 / 7.0);
    series = series * t2 + all (1.0 / 5.0);
    series = series * t2 + all (1.0 / 3.0);
    series = series * t2 + all (1.0);
    const auto logR = k * all (0.69314718055994530942) + all (2.0) * t * series;

    const auto z = p * logR;
    constexpr double roundingShift = 6755399441055744.0;   // 1.5 2^52: adding it rounds to a whole number
    const auto shifted = z * all (1.4426950408889634074) + all (roundingShift);
    const auto n = shifted - all (roundingShift);
    const auto f = (z - n * all (0.693147180369123816490)) - n * all (1.90821492927058770002e-10);
    auto e = all (1.0 / 479001600.0);   // 1 / 12!
    e = e * f + all (1.0 / 39916800.0);
    e = e * f + all (1.0 / 3628800.0);
    e = e * f + all (1.0 / 362880.0);
    e = e * f + all (1.0 / 40320.0);
    e = e * f + all (1.0 / 5040.0);
    e = e * f + all (1.0 / 720.0);
    e = e * f + all (1.0 / 120.0);
    e = e * f + all (1.0 / 24.0);
    e = e * f + all (1.0 / 6.0);
    e = e * f + all (0.5);
    e = e * f + all (1.0);
    e = e * f + all (1.0);
    // 2^n in the exponent field: n sits in the low bits of the shifted sum.
    const auto whole = ((U) shifted - bitsAll (0x4338000000000000)) << 52;
    return (D) ((U) e + whole);
}

// The SNAP pedal's gains for four envelope values: e + 1e-9 above the threshold gives
// ((e + 1e-9) / threshold)^(-5/6) on the sample, else it stays; then the makeup and output
// gains, in that order.
KELTAV_LANES_INLINE void snapGainLanes (const float* envelope, float* y, float threshold, float inverse, float makeup,
                                        float output) noexcept
{
    using L = FloatLanes<4>;
    const auto sum = L::load (envelope) + L::splat (1.0e-9f);
    const auto above = sum > L::splat (threshold);
    auto v = L::load (y);
    // Below the threshold, as between notes and in their tails, no lane takes the power.
    if (L::anyOf (above))
    {
        const auto ratio = DL::toFloats (powerOf (__builtin_convertvector (sum * L::splat (inverse), DL::D), all (-0.8333333f)));
        v = L::pick (above, v * ratio, v);
    }
    L::store (y, v * L::splat (makeup) * L::splat (output));
}

KELTAV_WIDE_FUSED_LANES void snapGainsWide (const float* envelope, float* y, size_t n, float threshold, float inverse,
                                      float makeup, float output) noexcept
{
    for (size_t i = 0; i + 4 <= n; i += 4)
        snapGainLanes (envelope + i, y + i, threshold, inverse, makeup, output);
}

// From group `from` on: the whole groups, then the last few through the same lanes, the rest
// of them silent (below any threshold).
KELTAV_LANES_INLINE void snapGainsNarrow (const float* envelope, float* y, size_t from, size_t n, float threshold,
                                          float inverse, float makeup, float output) noexcept
{
    const auto whole = n / 4 * 4;
    for (size_t i = from; i < whole; i += 4)
        snapGainLanes (envelope + i, y + i, threshold, inverse, makeup, output);

    if (whole < n)
    {
        std::array<float, 4> e {}, v {};
        std::copy (envelope + whole, envelope + n, e.begin());
        std::copy (y + whole, y + n, v.begin());
        snapGainLanes (e.data(), v.data(), threshold, inverse, makeup, output);
        std::copy (v.begin(), v.begin() + (long) (n - whole), y + whole);
    }
}

KELTAV_FUSED_LANES void snapGainsNarrowFused (const float* envelope, float* y, size_t from, size_t n, float threshold,
                                              float inverse, float makeup, float output) noexcept
{
    snapGainsNarrow (envelope, y, from, n, threshold, inverse, makeup, output);
}

void snapGainsNarrowUnfused (const float* envelope, float* y, size_t from, size_t n, float threshold, float inverse,
                             float makeup, float output) noexcept
{
    snapGainsNarrow (envelope, y, from, n, threshold, inverse, makeup, output);
}
} // namespace

void snapGains (const float* envelope, float* y, size_t n, float threshold, float inverse, float makeup,
                float output) noexcept
{
    size_t from = 0;
    if (hasWideLanes)
    {
        from = n / 4 * 4;
        snapGainsWide (envelope, y, from, threshold, inverse, makeup, output);
    }
    if (hasFusedMultiplyAdd)
        snapGainsNarrowFused (envelope, y, from, n, threshold, inverse, makeup, output);
    else
        snapGainsNarrowUnfused (envelope, y, from, n, threshold, inverse, makeup, output);
}
