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

namespace steps
{
// The lane moves of the unrolled recursion, in each group of four (an eight-lane vector holds two
// groups side by side, two streams): the inputs before the group shifted in, a value shifted on
// within the group (zeros behind it), and the outputs before the group that each lane takes.
template <int spacing, typename V>
KELTAV_LANES_INLINE V shiftedIn (const V& x, const V& before) noexcept
{
    if constexpr (sizeof (V) == sizeof (float))
        return before;
    else if constexpr (sizeof (V) == sizeof (F4) && spacing == 1)
        return __builtin_shufflevector (x, before, 7, 0, 1, 2);
    else if constexpr (sizeof (V) == sizeof (F4) && spacing == 2)
        return __builtin_shufflevector (x, before, 6, 7, 0, 1);
    else
    {
        static_assert (spacing == 1, "eight lanes carry two groups of consecutive samples");
        return __builtin_shufflevector (x, before, 11, 0, 1, 2, 15, 4, 5, 6);
    }
}

template <int by, typename V>
KELTAV_LANES_INLINE V shiftedOn (const V& v) noexcept
{
    const V zero {};
    if constexpr (sizeof (V) == sizeof (F4) && by == 1)
        return __builtin_shufflevector (v, zero, 4, 0, 1, 2);
    else if constexpr (sizeof (V) == sizeof (F4) && by == 2)
        return __builtin_shufflevector (v, zero, 4, 4, 0, 1);
    else if constexpr (sizeof (V) == sizeof (F8) && by == 1)
        return __builtin_shufflevector (v, zero, 11, 0, 1, 2, 15, 4, 5, 6);   // in this form one instruction
    else
    {
        static_assert (sizeof (V) == sizeof (F8) && by == 2, "a shift within a group of four");
        return __builtin_shufflevector (zero, v, 0, 1, 8, 9, 4, 5, 12, 13);
    }
}

template <int spacing, typename V>
KELTAV_LANES_INLINE V lastOfGroup (const V& before) noexcept
{
    if constexpr (sizeof (V) == sizeof (float))
        return before;
    else if constexpr (sizeof (V) == sizeof (F4) && spacing == 1)
        return __builtin_shufflevector (before, before, 3, 3, 3, 3);
    else if constexpr (sizeof (V) == sizeof (F4) && spacing == 2)
        return __builtin_shufflevector (before, before, 2, 3, 2, 3);
    else
    {
        static_assert (spacing == 1, "eight lanes carry two groups of consecutive samples");
        return __builtin_shufflevector (before, before, 3, 3, 3, 3, 7, 7, 7, 7);
    }
}

template <typename V>
constexpr int groupLanes = sizeof (V) == sizeof (float) ? 1 : 4;
} // namespace steps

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
    constexpr int lanes = steps::groupLanes<V>;
    if constexpr (spacing >= 4)
    {
        x = t.a * (x - lastOut) + lastIn;
    }
    else
    {
        auto w = t.a * x + steps::shiftedIn<spacing> (x, lastIn);
        if constexpr (spacing < lanes)
            w = w + t.minusA * steps::shiftedOn<spacing> (w);
        if constexpr (2 * spacing < lanes)
            w = w + t.squareA * steps::shiftedOn<2 * spacing> (w);
        x = w + t.powers * steps::lastOfGroup<spacing> (lastOut);
    }
}
} // namespace halfband
