#include "VectorTanh.h"

#include <cstdint>
#include <cstring>

// The arithmetic below is the single-precision tanh and expm1 of Sun's freely distributable
// maths library, which the GNU C library's tanhf computes:
//
//   Copyright (C) 1993 by Sun Microsystems, Inc. All rights reserved.
//   Developed at SunPro, a Sun Microsystems, Inc. business.
//   Permission to use, copy, modify, and distribute this software is freely granted,
//   provided that this notice is preserved.
//
// Every branch is computed for four lanes at once and each lane picks its own, so each lane
// goes through exactly the operations the scalar code does for it: the same result, bit for
// bit, at a fraction of the cost of one call per sample.
namespace
{
using F4 = float __attribute__ ((vector_size (16)));
using I4 = int32_t __attribute__ ((vector_size (16)));
using U4 = uint32_t __attribute__ ((vector_size (16)));

inline I4 bitsOf (F4 v) noexcept { return (I4) v; }
inline F4 floatsOf (I4 v) noexcept { return (F4) v; }
inline F4 pick (I4 mask, F4 a, F4 b) noexcept { return floatsOf ((bitsOf (a) & mask) | (bitsOf (b) & ~mask)); }
inline I4 pick (I4 mask, I4 a, I4 b) noexcept { return (a & mask) | (b & ~mask); }
inline F4 splat (float v) noexcept { return F4 { v, v, v, v }; }
inline I4 splat (int32_t v) noexcept { return I4 { v, v, v, v }; }

// Multiplies by 2^k by adding k to the exponent field, for results that stay normal.
inline F4 scaleByPowerOfTwo (F4 y, I4 k) noexcept
{
    return floatsOf ((I4) ((U4) bitsOf (y) + ((U4) k << 23)));
}

// expm1 for arguments in [2, 44) and (-2, -2^-54], the ones tanh hands it.
inline F4 expm1ForTanh (F4 x) noexcept
{
    const auto one = splat (1.0f);
    const auto ln2Hi = splat (0x1.62e3p-1f), ln2Lo = splat (0x1.2fefa2p-17f), invLn2 = splat (0x1.715476p+0f);
    const auto q1 = splat (-0x1.111112p-5f), q2 = splat (0x1.a01a02p-10f), q3 = splat (-0x1.4ce19ap-14f),
               q4 = splat (0x1.0cfca8p-18f), q5 = splat (-0x1.afdb76p-23f);

    const auto hx = bitsOf (x) & splat (0x7fffffff);
    const auto negative = bitsOf (x) < splat (0);
    const auto reduced = hx > splat (0x3eb17218);               // |x| > ln2 / 2
    const auto nearLn2 = reduced & (hx < splat (0x3f851592));   // and |x| < 1.5 ln2
    const auto tinyArgument = hx < splat (0x33000000);          // |x| < 2^-25: expm1 (x) = x

    // k = round (x / ln2), but -1 just below -ln2 / 2 (no argument lies just above it) and 0
    // closer to 0.
    const auto kRounded = __builtin_convertvector (invLn2 * x + pick (negative, splat (-0.5f), splat (0.5f)), I4);
    const auto k = pick (nearLn2, splat (-1), pick (reduced, kRounded, splat (0)));

    // With k = 0 this leaves x as it is and c = 0, as the unreduced path does.
    const auto t = __builtin_convertvector (k, F4);
    const auto hi = x - t * ln2Hi;
    const auto lo = t * ln2Lo;
    const auto r = hi - lo;
    const auto c = (hi - r) - lo;

    const auto hfx = splat (0.5f) * r;
    const auto hxs = r * hfx;
    const auto r1 = one + hxs * (q1 + hxs * (q2 + hxs * (q3 + hxs * (q4 + hxs * q5))));
    const auto t3 = splat (3.0f) - r1 * hfx;
    const auto e0 = hxs * ((r1 - t3) / (splat (6.0f) - r * t3));

    const auto forK0 = r - (r * e0 - hxs);

    const auto e = (r * (e0 - c) - c) - hxs;
    const auto forKMinus1 = splat (0.5f) * (r - e) - splat (0.5f);

    const auto forKFar = scaleByPowerOfTwo (one - (e - r), k) - one;
    const auto twoToMinusK = floatsOf ((splat (0x7f) - k) << 23);
    const auto forKMiddle = scaleByPowerOfTwo ((one - twoToMinusK) - (e - r), k);
    const auto forKHigh = scaleByPowerOfTwo ((r - (e + twoToMinusK)) + one, k);

    auto result = pick (k < splat (23), forKMiddle, forKHigh);
    result = pick ((k <= splat (-2)) | (k > splat (56)), forKFar, result);
    result = pick (k == splat (-1), forKMinus1, result);
    result = pick (k == splat (0), forK0, result);
    return pick (tinyArgument, x, result);
}

inline F4 tanh4 (F4 x) noexcept
{
    const auto one = splat (1.0f), two = splat (2.0f);
    const auto jx = bitsOf (x);
    const auto ix = jx & splat (0x7fffffff);
    const auto ax = floatsOf (ix);
    const auto positive = jx >= splat (0);

    const auto atLeastOne = ix >= splat (0x3f800000);
    const auto large = ix >= splat (0x41b00000);   // |x| >= 22, infinities and NaN too

    // Lanes that do not need expm1 give it 1.
    const auto argument = pick (large, one, pick (atLeastOne, two * ax, splat (-2.0f) * ax));
    const auto t = expm1ForTanh (argument);
    const auto quotient = pick (atLeastOne, two, -t) / (t + two);
    auto z = pick (atLeastOne, one - quotient, quotient);
    z = pick (large, splat (1.0f - 1.0e-30f), z);
    z = pick (positive, z, -z);


    auto result = pick (ix < splat (0x24000000), x * (one + x), z);   // |x| < 2^-55
    result = pick (ix == splat (0), x, result);
    return pick (ix > splat (0x7f800000), x + x, result);   // NaN, quietened
}
} // namespace

void tanhInPlace (float* data, size_t numSamples) noexcept
{
    size_t i = 0;
    for (; i + 4 <= numSamples; i += 4)
    {
        F4 v;
        std::memcpy (&v, data + i, sizeof (v));
        v = tanh4 (v);
        std::memcpy (data + i, &v, sizeof (v));
    }

    if (i < numSamples)
    {
        F4 v = splat (0.0f);
        const auto rest = (numSamples - i) * sizeof (float);
        std::memcpy (&v, data + i, rest);
        v = tanh4 (v);
        std::memcpy (data + i, &v, rest);
    }
}
