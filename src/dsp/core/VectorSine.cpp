#include "dsp/core/VectorSine.h"
#include "dsp/core/WideLanes.h"

#include <cstdint>

namespace
{
template <int lanes>
struct Lanes : DoubleLanes<lanes>
{
    using Base = DoubleLanes<lanes>;
    using typename Base::D;
    using typename Base::L;
    using Base::pick;
    using Base::splat;
    using Base::toDoubles;
    using Base::toInts;
    using Base::widen;

    // sin and cos on [-pi/4, pi/4] by their Taylor series, far enough that the truncation
    // (below 1e-17) stays under the rounding of the double arithmetic.
    static KELTAV_LANES_INLINE D sinKernel (D r) noexcept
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

    static KELTAV_LANES_INLINE D cosKernel (D r) noexcept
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

    static KELTAV_LANES_INLINE D sine (D x) noexcept
    {
        // x - n pi/2 in two steps: pi/2 to 33 bits, so n times it is exact, then the rest.
        const auto pio2Hi = splat (1.57079632673412561417e+00);
        const auto pio2Lo = splat (6.07710050650619224932e-11);
        const auto twoOverPi = splat (6.36619772367581382433e-01);

        const auto n = toInts (x * twoOverPi + pick ((L) (x < splat (0.0)), splat (-0.5), splat (0.5)));
        const auto nd = toDoubles (n);
        const auto r = (x - nd * pio2Hi) - nd * pio2Lo;

        const auto oddN = (n & 1) != 0;
        const auto upperHalf = widen ((n & 2) != 0);
        // A slow sweep's neighbours mostly share a quadrant's parity: then one kernel
        // serves every lane, and the other, whose lanes pick would drop, is not taken.
        int odd;   // a bit a lane, from the mask's signs in one instruction
        if constexpr (sizeof (oddN) == 16)
            odd = lanetypes::signBits<lanes> (oddN);
        else
            odd = lanetypes::signBits<lanes> (widen (oddN));
        const bool anyOdd = odd != 0, allOdd = odd == (1 << lanes) - 1;
        const auto v = ! anyOdd ? sinKernel (r) : allOdd ? cosKernel (r) : pick (widen (oddN), cosKernel (r), sinKernel (r));
        return pick (upperHalf, -v, v);
    }
};

template <int lanes>
KELTAV_LANES_INLINE void sineBlocks (const float* x, float* out, size_t& i, size_t numValues) noexcept
{
    using S = Lanes<lanes>;
    for (; i + lanes <= numValues; i += lanes)
    {
        typename S::D v;
        for (int k = 0; k < lanes; ++k)
            v[k] = (double) x[i + (size_t) k];
        const auto s = S::sine (v);
        for (int k = 0; k < lanes; ++k)
            out[i + (size_t) k] = (float) s[k];
    }
}

// The kernels' products and sums fuse where the processor can, at every width and in the
// one-value form alike, so that a value comes out the same whichever path takes it; fused or
// not, the double result lies far closer to the sine than a float step.
// Four lanes where the processor has them: the same operations lane by lane, so the same bits.
KELTAV_WIDE_FUSED_LANES void sineWide (const float* x, float* out, size_t& i, size_t numValues) noexcept
{
    sineBlocks<4> (x, out, i, numValues);
}

KELTAV_FUSED_LANES void sineNarrowFused (const float* x, float* out, size_t& i, size_t numValues) noexcept
{
    sineBlocks<2> (x, out, i, numValues);
}

void sineNarrowUnfused (const float* x, float* out, size_t& i, size_t numValues) noexcept
{
    sineBlocks<2> (x, out, i, numValues);
}

KELTAV_LANES_INLINE float sineOfOne (float x) noexcept
{
    return (float) Lanes<2>::sine (Lanes<2>::D { (double) x, 0.0 })[0];
}

KELTAV_FUSED_LANES float sineOfOneFused (float x) noexcept
{
    return sineOfOne (x);
}

float sineOfOneUnfused (float x) noexcept
{
    return sineOfOne (x);
}
} // namespace

void sineOf (const float* x, float* out, size_t numValues) noexcept
{
    size_t i = 0;
    if (hasWideLanes)
        sineWide (x, out, i, numValues);
    if (hasFusedMultiplyAdd)
        sineNarrowFused (x, out, i, numValues);
    else
        sineNarrowUnfused (x, out, i, numValues);

    if (i < numValues)
        out[i] = sineOf (x[i]);
}

float sineOf (float x) noexcept
{
    return hasFusedMultiplyAdd ? sineOfOneFused (x) : sineOfOneUnfused (x);
}

void sinesInPlace (float* values, size_t numValues, bool oneAtATime) noexcept
{
    if (! oneAtATime)
    {
        sineOf (values, values, numValues);
        return;
    }

    for (size_t i = 0; i < numValues; ++i)
        values[i] = sineOf (values[i]);
}
