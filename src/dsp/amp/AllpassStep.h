#pragma once

// The one first-order allpass step of the half-band filters and their twins, for the files that
// run them in lanes (AllpassSections.cpp, HalfBandOversampler.cpp, HalfBandTwins.cpp; all three
// fuse their multiply-adds where the processor can).

#include "dsp/core/WideLanes.h"

namespace halfband
{
using F4 = FloatLanes<4>::F;
using F8 = FloatLanes<8>::F;

// What one section needs in a vector's lanes: its coefficient a, and for the recursion unrolled
// within a group of four, -a, a^2 and the powers of -a by which each lane takes the outputs
// before the group (termsFor).
template <typename V>
struct SectionTerms
{
    V a, minusA, squareA, powers;
};

// The terms for lane `lane` of a group of four at `spacing` (or of one value: lane 0).
struct LaneTerms
{
    float a, minusA, squareA, power;
};

inline LaneTerms termsFor (float c, int spacing, int lane) noexcept
{
    const auto cc = c * c;
    const float powers[] = { -c, cc, -(cc * c), cc * cc };   // (-a)^1 to (-a)^4
    return { c, -c, cc, powers[lane / spacing] };
}

// The lane moves of the unrolled recursion, for a group of four (an eight-lane vector holds two
// groups side by side, two streams) or one value: the inputs before the group shifted in, a
// value shifted on within the group (zeros behind it), and the outputs before the group that
// each lane takes.
template <typename V>
struct GroupMoves;

template <>
struct GroupMoves<float>
{
    static constexpr int groupLanes = 1;
    template <int spacing>
    static KELTAV_LANES_INLINE float shiftedIn (const float&, const float& before) noexcept { return before; }
    template <int spacing>
    static KELTAV_LANES_INLINE float lastOfGroup (const float& before) noexcept { return before; }
};

template <>
struct GroupMoves<F4>
{
    static constexpr int groupLanes = 4;
    template <int spacing>
    static KELTAV_LANES_INLINE F4 shiftedIn (const F4& x, const F4& before) noexcept
    {
        return spacing == 1 ? __builtin_shufflevector (x, before, 7, 0, 1, 2) : __builtin_shufflevector (x, before, 6, 7, 0, 1);
    }
    template <int by>
    static KELTAV_LANES_INLINE F4 shiftedOn (const F4& v) noexcept
    {
        return by == 1 ? __builtin_shufflevector (v, F4 {}, 4, 0, 1, 2) : __builtin_shufflevector (v, F4 {}, 4, 4, 0, 1);
    }
    template <int spacing>
    static KELTAV_LANES_INLINE F4 lastOfGroup (const F4& before) noexcept
    {
        return spacing == 1 ? __builtin_shufflevector (before, before, 3, 3, 3, 3) : __builtin_shufflevector (before, before, 2, 3, 2, 3);
    }
};

// Two groups of consecutive samples side by side: a spacing of one only.
template <>
struct GroupMoves<F8>
{
    static constexpr int groupLanes = 4;
    template <int spacing>
    static KELTAV_LANES_INLINE F8 shiftedIn (const F8& x, const F8& before) noexcept
    {
        static_assert (spacing == 1);
        return __builtin_shufflevector (x, before, 11, 0, 1, 2, 15, 4, 5, 6);
    }
    // The shift by one in this form is one instruction.
    template <int by>
    static KELTAV_LANES_INLINE F8 shiftedOn (const F8& v) noexcept
    {
        return by == 1 ? __builtin_shufflevector (v, F8 {}, 11, 0, 1, 2, 15, 4, 5, 6) : __builtin_shufflevector (F8 {}, v, 0, 1, 8, 9, 4, 5, 12, 13);
    }
    template <int spacing>
    static KELTAV_LANES_INLINE F8 lastOfGroup (const F8& before) noexcept
    {
        static_assert (spacing == 1);
        return __builtin_shufflevector (before, before, 3, 3, 3, 3, 7, 7, 7, 7);
    }
};

// One first-order allpass section, (a + z^-d) / (1 + a z^-d), that is y = a x + x' - a y' with x'
// and y' the input and output `spacing` (d) samples back, over a vector of a stream's samples: x
// in, y out. lastIn and lastOut are the vector of inputs and outputs that came before x: the one
// just before it, or, where each lane is its own recursion, the one `spacing` samples before.
//
// - Within a group of four consecutive samples (spacing one or two; a doubling's branch, the
//   host-rate twin, the span-rate twin's sections that lie two apart) the products go first,
//   u = a x + x', and the recursion y = u - a y' is unrolled over the group: w = u - a (u one
//   spacing on), w += a^2 (w two spacings on), y = w + the outputs before the group times the
//   powers of -a. Lane j depends only on lanes 0 to j, so a group cut short gives its first
//   lanes right.
// - On one value (the span-rate twin at twice the rate) nothing is unrolled: (a x + x') - a y'.
// - Where the samples lie a whole vector or more apart (the span-rate twin's sections at four and
//   eight times the rate) each lane is its own recursion, and the difference goes first,
//   a (x - y') + x': one multiply-add and one subtraction, which the adders take.
// It takes its vectors by reference: inlined into a function compiled for eight lanes, it passes
// no eight-lane vector by value across the line clang refuses.
template <int spacing, typename V>
KELTAV_LANES_INLINE void allpassStep (V& x, const V& lastIn, const V& lastOut, const SectionTerms<V>& t) noexcept
{
    using Moves = GroupMoves<V>;
    if constexpr (spacing >= 4)
    {
        x = t.a * (x - lastOut) + lastIn;
    }
    else
    {
        auto w = t.a * x + Moves::template shiftedIn<spacing> (x, lastIn);
        if constexpr (spacing < Moves::groupLanes)
            w = w + t.minusA * Moves::template shiftedOn<spacing> (w);
        if constexpr (2 * spacing < Moves::groupLanes)
            w = w + t.squareA * Moves::template shiftedOn<2 * spacing> (w);
        x = w + t.powers * Moves::template lastOfGroup<spacing> (lastOut);
    }
}
} // namespace halfband
