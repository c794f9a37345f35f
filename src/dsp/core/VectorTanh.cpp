#include "dsp/core/VectorTanh.h"
#include "dsp/core/WideLanes.h"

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
template <int lanes>
struct Lanes : FloatLanes<lanes>
{
    using Base = FloatLanes<lanes>;
    using typename Base::F;
    using typename Base::I;
    using typename Base::U;
    using Base::allOf;
    using Base::bitsOf;
    using Base::floatsOf;
    using Base::pick;
    using Base::splat;
    using Base::toFloats;
    using Base::toInts;

    // Multiplies by 2^k by adding k to the exponent field, for results that stay normal.
    static KELTAV_LANES_INLINE F scaleByPowerOfTwo (F y, I k) noexcept
    {
        return floatsOf ((I) ((U) bitsOf (y) + ((U) k << 23)));
    }

    // Which arguments a block of lanes holds: any, all below 1 in magnitude (zero and tiny
    // ones included), or all from 1 up to the saturation at 22. The last two drop the
    // branches none of their lanes takes; every lane still gets what the full code gives it.
    enum Range { anyArguments, belowOne, oneToSaturation };

    // expm1 for arguments in [2, 44) and (-2, -2^-54], the ones tanh hands it (with belowOne
    // only the second interval, with oneToSaturation only the first).
    template <Range range>
    static KELTAV_LANES_INLINE F expm1ForTanh (F x) noexcept
    {
        const auto one = splat (1.0f);
        const auto ln2Hi = splat (0x1.62e3p-1f), ln2Lo = splat (0x1.2fefa2p-17f), invLn2 = splat (0x1.715476p+0f);
        const auto q1 = splat (-0x1.111112p-5f), q2 = splat (0x1.a01a02p-10f), q3 = splat (-0x1.4ce19ap-14f),
                   q4 = splat (0x1.0cfca8p-18f), q5 = splat (-0x1.afdb76p-23f);

        // k = round (x / ln2), but -1 just below -ln2 / 2 (no argument lies just above it) and 0
        // closer to 0.
        I k;
        if constexpr (range == oneToSaturation)
        {
            k = toInts (invLn2 * x + splat (0.5f));
        }
        else
        {
            const auto hx = bitsOf (x) & splat (0x7fffffff);
            const auto negative = bitsOf (x) < splat (0);
            const auto reduced = hx > splat (0x3eb17218);               // |x| > ln2 / 2
            const auto nearLn2 = reduced & (hx < splat (0x3f851592));   // and |x| < 1.5 ln2
            const auto kRounded = toInts (invLn2 * x + pick (negative, splat (-0.5f), splat (0.5f)));
            k = pick (nearLn2, splat (-1), pick (reduced, kRounded, splat (0)));
        }

        // With k = 0 this leaves x as it is and c = 0, as the unreduced path does.
        const auto t = toFloats (k);
        const auto hi = x - t * ln2Hi;
        const auto lo = t * ln2Lo;
        const auto r = hi - lo;
        const auto c = (hi - r) - lo;

        const auto hfx = splat (0.5f) * r;
        const auto hxs = r * hfx;
        const auto r1 = one + hxs * (q1 + hxs * (q2 + hxs * (q3 + hxs * (q4 + hxs * q5))));
        const auto t3 = splat (3.0f) - r1 * hfx;
        const auto e0 = hxs * ((r1 - t3) / (splat (6.0f) - r * t3));

        const auto e = (r * (e0 - c) - c) - hxs;
        const auto forKFar = scaleByPowerOfTwo (one - (e - r), k) - one;

        if constexpr (range == oneToSaturation)
        {
            // k from 3 to 63.
            const auto twoToMinusK = floatsOf ((splat (0x7f) - k) << 23);
            const auto forKMiddle = scaleByPowerOfTwo ((one - twoToMinusK) - (e - r), k);
            const auto forKHigh = scaleByPowerOfTwo ((r - (e + twoToMinusK)) + one, k);
            return pick (k > splat (56), forKFar, pick (k < splat (23), forKMiddle, forKHigh));
        }
        else
        {
            const auto tinyArgument = (bitsOf (x) & splat (0x7fffffff)) < splat (0x33000000);   // |x| < 2^-25: expm1 (x) = x
            const auto forK0 = r - (r * e0 - hxs);
            const auto forKMinus1 = splat (0.5f) * (r - e) - splat (0.5f);

            F result;
            if constexpr (range == belowOne)
            {
                // k from -3 to 0.
                result = forKFar;
            }
            else
            {
                const auto twoToMinusK = floatsOf ((splat (0x7f) - k) << 23);
                const auto forKMiddle = scaleByPowerOfTwo ((one - twoToMinusK) - (e - r), k);
                const auto forKHigh = scaleByPowerOfTwo ((r - (e + twoToMinusK)) + one, k);
                result = pick (k < splat (23), forKMiddle, forKHigh);
                result = pick ((k <= splat (-2)) | (k > splat (56)), forKFar, result);
            }

            result = pick (k == splat (-1), forKMinus1, result);
            result = pick (k == splat (0), forK0, result);
            return pick (tinyArgument, x, result);
        }
    }

    template <Range range>
    static KELTAV_LANES_INLINE F tanh (F x) noexcept
    {
        const auto one = splat (1.0f), two = splat (2.0f);
        const auto jx = bitsOf (x);
        const auto ix = jx & splat (0x7fffffff);
        const auto ax = floatsOf (ix);
        const auto positive = jx >= splat (0);

        if constexpr (range == belowOne)
        {
            const auto t = expm1ForTanh<belowOne> (splat (-2.0f) * ax);
            auto z = -t / (t + two);
            z = pick (positive, z, -z);

            const auto result = pick (ix < splat (0x24000000), x * (one + x), z);   // |x| < 2^-55
            return pick (ix == splat (0), x, result);
        }
        else if constexpr (range == oneToSaturation)
        {
            const auto t = expm1ForTanh<oneToSaturation> (two * ax);
            const auto z = one - two / (t + two);
            return pick (positive, z, -z);
        }
        else
        {
            const auto atLeastOne = ix >= splat (0x3f800000);
            const auto large = ix >= splat (0x41b00000);   // |x| >= 22, infinities and NaN too

            // Lanes that do not need expm1 give it 1.
            const auto argument = pick (large, one, pick (atLeastOne, two * ax, splat (-2.0f) * ax));
            const auto t = expm1ForTanh<anyArguments> (argument);
            const auto quotient = pick (atLeastOne, two, -t) / (t + two);
            auto z = pick (atLeastOne, one - quotient, quotient);
            z = pick (large, splat (1.0f - 1.0e-30f), z);
            z = pick (positive, z, -z);

            auto result = pick (ix < splat (0x24000000), x * (one + x), z);   // |x| < 2^-55
            result = pick (ix == splat (0), x, result);
            return pick (ix > splat (0x7f800000), x + x, result);   // NaN, quietened
        }
    }

    static KELTAV_LANES_INLINE F tanh (F x) noexcept
    {
        const auto ix = bitsOf (x) & splat (0x7fffffff);
        if (allOf (ix < splat (0x3f800000)))
            return tanh<belowOne> (x);
        if (allOf ((ix >= splat (0x3f800000)) & (ix < splat (0x41b00000))))
            return tanh<oneToSaturation> (x);
        return tanh<anyArguments> (x);
    }
};

template <int lanes>
KELTAV_LANES_INLINE void tanhBlocks (float* data, size_t& i, size_t numSamples) noexcept
{
    using L = Lanes<lanes>;
    for (; i + lanes <= numSamples; i += lanes)
        L::store (data + i, L::tanh (L::load (data + i)));
}

// Eight lanes where the processor has them: the same operations lane by lane, so the same bits.
KELTAV_WIDE_LANES void tanhInPlaceWide (float* data, size_t& i, size_t numSamples) noexcept
{
    tanhBlocks<8> (data, i, numSamples);
}
} // namespace

void tanhInPlace (float* data, size_t numSamples) noexcept
{
    size_t i = 0;
    if (hasWideLanes)
        tanhInPlaceWide (data, i, numSamples);
    tanhBlocks<4> (data, i, numSamples);

    if (i < numSamples)
    {
        auto v = Lanes<4>::splat (0.0f);
        const auto rest = (numSamples - i) * sizeof (float);
        std::memcpy (&v, data + i, rest);
        v = Lanes<4>::tanh (v);
        std::memcpy (data + i, &v, rest);
    }
}
