/*
 * Reduces each argument by the nearest multiple of pi/2 to [-pi/4, pi/4] and evaluates a sine or
 * cosine polynomial there, choosing and negating by quadrant, with the two lanes of a double
 * vector handled side by side. Both kernels run for every pair and per-lane bit masks choose
 * between them, so no lane branches.
 */
#include "VectorSine.h"

#include <cstdint>
#include <cstring>

namespace
{
using D2 = double __attribute__ ((vector_size (16)));
using L2 = int64_t __attribute__ ((vector_size (16)));

inline D2 splat (double v) noexcept { return D2 { v, v }; }
inline L2 splat (int64_t v) noexcept { return L2 { v, v }; }
// Bitwise lane select: a vector comparison yields all ones in its true lanes, so those lanes take
// a and the rest take b.
inline D2 pick (L2 mask, D2 a, D2 b) noexcept { return (D2) (((L2) a & mask) | ((L2) b & ~mask)); }

// sin and cos on [-pi/4, pi/4] by their Taylor series, far enough that the truncation
// (below 1e-17) stays under the rounding of the double arithmetic.
inline D2 sinKernel (D2 r) noexcept
{
    const auto z = r * r;
    auto p = splat (-1.0 / 1307674368000.0);                  // -1/15!
    p = p * z + splat (1.0 / 6227020800.0);                   // 1/13!
    p = p * z - splat (1.0 / 39916800.0);
    p = p * z + splat (1.0 / 362880.0);
    p = p * z - splat (1.0 / 5040.0);
    p = p * z + splat (1.0 / 120.0);
    p = p * z - splat (1.0 / 6.0);
    return r + r * z * p;
}

inline D2 cosKernel (D2 r) noexcept
{
    const auto z = r * r;
    auto p = splat (1.0 / 20922789888000.0);                  // 1/16!
    p = p * z - splat (1.0 / 87178291200.0);                  // 1/14!
    p = p * z + splat (1.0 / 479001600.0);
    p = p * z - splat (1.0 / 3628800.0);
    p = p * z + splat (1.0 / 40320.0);
    p = p * z - splat (1.0 / 720.0);
    p = p * z + splat (1.0 / 24.0);
    p = p * z - splat (0.5);
    return splat (1.0) + z * p;
}

inline D2 sine2 (D2 x) noexcept
{
    // x - n pi/2 in two steps: pi/2 to 33 bits, so n times it is exact, then the rest.
    const auto pio2Hi = splat (1.57079632673412561417e+00);
    const auto pio2Lo = splat (6.07710050650619224932e-11);
    const auto twoOverPi = splat (6.36619772367581382433e-01);

    // Adding plus or minus 0.5 before the truncating conversion rounds x * 2/pi to the nearest n,
    // halves away from zero: for x = 2, 1.273 + 0.5 truncates to n = 1, and r = 2 - pi/2, about
    // 0.429.
    const auto n = __builtin_convertvector (x * twoOverPi + pick ((L2) (x < splat (0.0)), splat (-0.5), splat (0.5)), L2);
    const auto nd = __builtin_convertvector (n, D2);
    const auto r = (x - nd * pio2Hi) - nd * pio2Lo;

    // Two's-complement AND keeps this in 0 to 3 for negative n too: n = -1 gives quadrant 3.
    const auto quadrant = n & splat ((int64_t) 3);
    const auto odd = (quadrant & splat ((int64_t) 1)) != splat ((int64_t) 0);
    const auto upperHalf = (quadrant & splat ((int64_t) 2)) != splat ((int64_t) 0);
    // Odd quadrants take the cosine kernel: for x = 2, cos 0.429 is about 0.909, which is sin 2;
    // quadrants 2 and 3 are then negated.
    const auto v = pick (odd, cosKernel (r), sinKernel (r));
    return pick (upperHalf, -v, v);
}
} // namespace

void sineOf (const float* x, float* out, size_t numValues) noexcept
{
    size_t i = 0;
    for (; i + 2 <= numValues; i += 2)
    {
        const D2 v { (double) x[i], (double) x[i + 1] };
        const auto s = sine2 (v);
        out[i] = (float) s[0];
        out[i + 1] = (float) s[1];
    }

    // An odd last value shares a vector with a zero, whose result is dropped.
    if (i < numValues)
        out[i] = (float) sine2 (D2 { (double) x[i], 0.0 })[0];
}
