#include "dsp/core/FastShapers.h"
#include "dsp/core/WideLanes.h"

#include <cstdint>
#include <cstring>

namespace
{
template <int lanes>
struct Lanes : FloatLanes<lanes>
{
    using Base = FloatLanes<lanes>;
    using typename Base::F;
    using typename Base::I;
    using typename Base::U;
    using Base::bitsOf;
    using Base::floatsOf;
    using Base::magnitude;
    using Base::pick;
    using Base::splat;
    using Base::toFloats;
    using Base::toInts;
    using Base::withSignOf;

    // |x|^0.08 for x in [1e-30, 1e10]: x = m 2^e with m in [sqrt 1/2, sqrt 2), log2 m from a
    // polynomial fitted to it (within 4e-6, which the power of 0.08 shrinks to 2e-7), then
    // 2^y = 2^k 2^f with |f| <= 1/2 and 2^f from a fitted polynomial (within 1e-7).
    static KELTAV_LANES_INLINE F powerOf008 (F x) noexcept
    {
        const auto bits = bitsOf (x);
        auto e = ((bits >> 23) & splat (0xff)) - splat (127);
        auto m = floatsOf ((bits & splat (0x007fffff)) | splat (0x3f800000));
        const auto high = m > splat (1.41421356f);
        m = pick (high, m * splat (0.5f), m);
        e = e - high;   // a true lane is -1

        const auto u = m - splat (1.0f);
        auto l = splat (-2.0685812422e-01f);
        l = l * u + splat (3.1840711838e-01f);
        l = l * u + splat (-3.6641325938e-01f);
        l = l * u + splat (4.7979388416e-01f);
        l = l * u + splat (-7.2120846756e-01f);
        l = l * u + splat (1.4427017998e+00f);
        const auto y = splat (0.08f) * (toFloats (e) + u * l);

        const auto k = toInts (y + pick (y < splat (0.0f), splat (-0.5f), splat (0.5f)));
        const auto f = y - toFloats (k);
        auto p = splat (1.5469731977e-04f);
        p = p * f + splat (1.3400432165e-03f);
        p = p * f + splat (9.6180256030e-03f);
        p = p * f + splat (5.5503272142e-02f);
        p = p * f + splat (2.4022651214e-01f);
        p = p * f + splat (6.9314720671e-01f);
        p = p * f + splat (1.0f);
        return floatsOf ((I) ((U) bitsOf (p) + ((U) k << 23)));
    }

    // x P(x^2) / Q(x^2), fitted to tanh on [0, 9] for the least relative error (within
    // 3.4e-7), with the argument held to +-9, where tanh is 1 within 3e-8.
    static KELTAV_LANES_INLINE F tanh (F x) noexcept
    {
        const auto limited = pick (x > splat (9.0f), splat (9.0f), pick (x < splat (-9.0f), splat (-9.0f), x));
        const auto x2 = limited * limited;
        auto p = splat (1.841620882e-11f);
        p = p * x2 + splat (-1.285540064e-08f);
        p = p * x2 + splat (9.296628998e-06f);
        p = p * x2 + splat (2.924334857e-03f);
        p = p * x2 + splat (1.292271171e-01f);
        p = p * x2 + splat (9.999999780e-01f);
        auto q = splat (2.285710489e-04f);
        q = q * x2 + splat (2.377826182e-02f);
        q = q * x2 + splat (4.625601014e-01f);
        q = q * x2 + splat (1.0f);
        const auto y = limited * p / q;
        return pick (y > splat (1.0f), splat (1.0f), pick (y < splat (-1.0f), splat (-1.0f), y));
    }

    // |x|^1.08 = |x| |x|^0.08; zero stays zero.
    static KELTAV_LANES_INLINE F powerLawClip (F x) noexcept
    {
        const auto ax = magnitude (x);
        // Beyond 10^10 the cube of the result would overflow; the shape is e / 9 there.
        const auto limited = pick (ax < splat (1.0e10f), ax, splat (1.0e10f));
        const auto inRange = limited > splat (1.0e-30f);
        const auto power = limited * powerOf008 (pick (inRange, limited, splat (1.0f)));
        const auto e = withSignOf (pick (inRange, power, splat (0.0f)), x);
        const auto e2 = e * e;
        return e * (e2 + splat (27.0f)) / ((splat (9.0f) * e2 + splat (27.0f)) + splat (1.0e-6f));
    }
};

enum class Shape { tanh, powerLawClip };

template <int lanes, Shape shape>
KELTAV_LANES_INLINE typename Lanes<lanes>::F apply (typename Lanes<lanes>::F v) noexcept
{
    if constexpr (shape == Shape::tanh)
        return Lanes<lanes>::tanh (v);
    else
        return Lanes<lanes>::powerLawClip (v);
}

template <int lanes, Shape shape>
KELTAV_LANES_INLINE void applyBlocks (float* data, size_t& i, size_t numValues) noexcept
{
    using L = Lanes<lanes>;
    for (; i + lanes <= numValues; i += lanes)
        L::store (data + i, apply<lanes, shape> (L::load (data + i)));
}

// Eight lanes where the processor has them: the same operations lane by lane, so the same bits.
template <Shape shape>
KELTAV_WIDE_FUSED_LANES void applyWide (float* data, size_t& i, size_t numValues) noexcept
{
    applyBlocks<8, shape> (data, i, numValues);
}

// What eight lanes leave, four at a time, the last few in a vector of their own.
template <Shape shape>
KELTAV_LANES_INLINE void applyNarrow (float* data, size_t i, size_t numValues) noexcept
{
    applyBlocks<4, shape> (data, i, numValues);

    if (i < numValues)
    {
        auto v = Lanes<4>::splat (0.0f);
        const auto rest = (numValues - i) * sizeof (float);
        std::memcpy (&v, data + i, rest);
        v = apply<4, shape> (v);
        std::memcpy (data + i, &v, rest);
    }
}

// The multiply-adds fuse wherever the processor can, at both widths, so that a value comes
// out the same whichever lanes a block's length gives it.
template <Shape shape>
KELTAV_FUSED_LANES void applyNarrowFused (float* data, size_t i, size_t numValues) noexcept
{
    applyNarrow<shape> (data, i, numValues);
}

template <Shape shape>
void applyNarrowUnfused (float* data, size_t i, size_t numValues) noexcept
{
    applyNarrow<shape> (data, i, numValues);
}

template <Shape shape>
void applyInPlace (float* data, size_t numValues, bool wide) noexcept
{
    size_t i = 0;
    if (wide)
        applyWide<shape> (data, i, numValues);
    if (hasFusedMultiplyAdd)
        applyNarrowFused<shape> (data, i, numValues);
    else
        applyNarrowUnfused<shape> (data, i, numValues);
}
} // namespace

namespace shapers
{
void tanhInPlace (float* data, size_t numValues) noexcept
{
    applyInPlace<Shape::tanh> (data, numValues, hasWideLanes);
}

float tanhOf (float x) noexcept
{
    tanhInPlace (&x, 1);
    return x;
}

void powerLawClipInPlace (float* data, size_t numValues) noexcept
{
    applyInPlace<Shape::powerLawClip> (data, numValues, hasWideLanes);
}

void tanhInPlaceNarrow (float* data, size_t numValues) noexcept
{
    applyInPlace<Shape::tanh> (data, numValues, false);
}

void powerLawClipInPlaceNarrow (float* data, size_t numValues) noexcept
{
    applyInPlace<Shape::powerLawClip> (data, numValues, false);
}
} // namespace shapers
