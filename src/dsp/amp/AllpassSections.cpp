// The sections over groups of four, on four lanes or eight. Compiled with -ffp-contract=fast (but
// in the sanitizer builds): the loops in functions marked to fuse their multiply-adds do so alike
// at both widths.
#include "dsp/amp/AllpassSections.h"
#include "dsp/amp/AllpassStep.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace halfband
{
namespace
{
// Runs `groups` groups of four through `sections` sections: stream samples from x0 (and x1 on
// eight lanes) to y0 (and y1); `offset` picks the stream's lanes on four. commit: the states move
// on. Section by section over all the groups: each group then waits only for the one before it in
// the same section, and the groups' own work overlaps.
template <int lanes, bool commit, int sections>
KELTAV_LANES_INLINE void runGroups (AllpassSections::Lanes& st, size_t offset, const float* x0, const float* x1,
                                    float* y0, float* y1, size_t groups) noexcept
{
    using L = FloatLanes<lanes>;
    using L4 = FloatLanes<4>;

    for (int s = 0; s < sections; ++s)
    {
        const auto k = (size_t) s;
        const SectionTerms<typename L::F> terms { L::load (st.a[k].data() + offset), L::load (st.minusA[k].data() + offset),
                                                  L::load (st.squareA[k].data() + offset), L::load (st.powers[k].data() + offset) };
        auto lastIn = L::load (st.lastIn[k].data() + offset);
        auto lastOut = L::load (st.lastOut[k].data() + offset);
        const float* from0 = s == 0 ? x0 : y0;
        const float* from1 = s == 0 ? x1 : y1;

        for (size_t g = 0; g < groups; ++g)
        {
            typename L::F x;
            if constexpr (lanes == 4)
                x = L::load (from0 + 4 * g);
            else
                x = __builtin_shufflevector (L4::load (from0 + 4 * g), L4::load (from1 + 4 * g), 0, 1, 2, 3, 4, 5, 6, 7);

            auto y = x;
            allpassStep<1> (y, lastIn, lastOut, terms);
            lastIn = x;
            lastOut = y;

            if constexpr (lanes == 4)
            {
                L::store (y0 + 4 * g, y);
            }
            else
            {
                L4::store (y0 + 4 * g, __builtin_shufflevector (y, y, 0, 1, 2, 3));
                L4::store (y1 + 4 * g, __builtin_shufflevector (y, y, 4, 5, 6, 7));
            }
        }

        if constexpr (commit)
        {
            L::store (st.lastIn[(size_t) s].data() + offset, lastIn);
            L::store (st.lastOut[(size_t) s].data() + offset, lastOut);
        }
    }
}

// Both streams side by side on eight lanes.
template <bool commit, int sections>
KELTAV_WIDE_FUSED_LANES void runGroupsWide (AllpassSections::Lanes& st, const float* x0, const float* x1,
                                            float* y0, float* y1, size_t groups) noexcept
{
    runGroups<8, commit, sections> (st, 0, x0, x1, y0, y1, groups);
}

// One stream on four lanes, compiled for the processors with eight: their three-operand
// instructions spare the copies.
template <bool commit, int sections>
KELTAV_WIDE_FUSED_LANES void runGroupsOneStream (AllpassSections::Lanes& st, const float* x0, float* y0, size_t groups) noexcept
{
    runGroups<4, commit, sections> (st, 0, x0, nullptr, y0, nullptr, groups);
}

// Each stream on four lanes of its own.
template <bool commit, int sections>
KELTAV_LANES_INLINE void runGroupsNarrow (AllpassSections::Lanes& st, int streams, const float* x0, const float* x1,
                                          float* y0, float* y1, size_t groups) noexcept
{
    runGroups<4, commit, sections> (st, 0, x0, nullptr, y0, nullptr, groups);
    if (streams == 2)
        runGroups<4, commit, sections> (st, 4, x1, nullptr, y1, nullptr, groups);
}

template <bool commit, int sections>
KELTAV_FUSED_LANES void runGroupsNarrowFused (AllpassSections::Lanes& st, int streams, const float* x0, const float* x1,
                                              float* y0, float* y1, size_t groups) noexcept
{
    runGroupsNarrow<commit, sections> (st, streams, x0, x1, y0, y1, groups);
}

template <bool commit, int sections>
void runGroupsNarrowUnfused (AllpassSections::Lanes& st, int streams, const float* x0, const float* x1, float* y0,
                             float* y1, size_t groups) noexcept
{
    runGroupsNarrow<commit, sections> (st, streams, x0, x1, y0, y1, groups);
}

template <bool commit, int sections>
void runGroupsOfCount (AllpassSections::Lanes& st, bool wide, int streams, const float* x0, const float* x1, float* y0,
                       float* y1, size_t groups) noexcept
{
    if (streams == 2 && wide)
        runGroupsWide<commit, sections> (st, x0, x1, y0, y1, groups);
    else if (streams == 1 && wide)
        runGroupsOneStream<commit, sections> (st, x0, y0, groups);
    else if (hasFusedMultiplyAdd)
        runGroupsNarrowFused<commit, sections> (st, streams, x0, x1, y0, y1, groups);
    else
        runGroupsNarrowUnfused<commit, sections> (st, streams, x0, x1, y0, y1, groups);
}

// The counts of sections that run: each design's branch, the host-rate twin of a round trip at a
// factor of two, four and eight, and the band delay's one.
using CountsInUse = std::integer_sequence<int, designs[0].branchSections(), designs[1].branchSections(),
                                          designs[2].branchSections(), sectionsOf (1), sectionsOf (2), sectionsOf (3), 1>;

template <int... counts>
constexpr bool inUse (int count, std::integer_sequence<int, counts...>) noexcept
{
    return ((count == counts) || ...);
}

template <bool commit, int... counts>
void runGroupsOf (std::integer_sequence<int, counts...>, AllpassSections::Lanes& st, int sections, bool wide, int streams,
                  const float* x0, const float* x1, float* y0, float* y1, size_t groups) noexcept
{
    // The first count that matches runs (a count two designs share is one loop).
    (void) ((sections == counts && (runGroupsOfCount<commit, counts> (st, wide, streams, x0, x1, y0, y1, groups), true)) || ...);
}

template <bool commit>
void runGroupsOf (AllpassSections::Lanes& st, int sections, bool wide, int streams, const float* x0, const float* x1,
                  float* y0, float* y1, size_t groups) noexcept
{
    runGroupsOf<commit> (CountsInUse {}, st, sections, wide, streams, x0, x1, y0, y1, groups);
}
} // namespace

void AllpassSections::setCoefficients (const float* a0, const float* a1, int count, Width width) noexcept
{
    assert (count == 0 || inUse (count, CountsInUse {}));
    sections = std::clamp (count, 0, maxSections);
    wide = width == Width::best && hasWideLanes;
    for (int s = 0; s < sections; ++s)
        for (int lane = 0; lane < 8; ++lane)
        {
            const auto terms = termsFor (lane < 4 ? a0[s] : (a1 != nullptr ? a1[s] : a0[s]), 1, lane % 4);
            lanes.a[(size_t) s][(size_t) lane] = terms.a;
            lanes.minusA[(size_t) s][(size_t) lane] = terms.minusA;
            lanes.squareA[(size_t) s][(size_t) lane] = terms.squareA;
            lanes.powers[(size_t) s][(size_t) lane] = terms.power;
        }
    reset();
}

void AllpassSections::reset() noexcept
{
    for (auto* state : { &lanes.lastIn, &lanes.lastOut })
        for (auto& section : *state)
            section.fill (0.0f);
    phase = 0;
}

void AllpassSections::process (const float* in0, const float* in1, float* out0, float* out1, size_t n) noexcept
{
    const int streams = in1 != nullptr ? 2 : 1;
    const float* ins[] = { in0, in1 };
    float* outs[] = { out0, out1 };
    size_t pos = 0;

    // A group begun in an earlier call, worked out again with what has come since.
    if (phase > 0 && n > 0)
    {
        const auto take = std::min ((size_t) (4 - phase), n);
        std::array<std::array<float, 4>, 2> group = pending, result {};
        for (int k = 0; k < streams; ++k)
            std::copy (ins[k], ins[k] + take, group[(size_t) k].begin() + phase);

        const bool whole = (size_t) phase + take == 4;
        if (whole)
            runGroupsOf<true> (lanes, sections, wide, streams, group[0].data(), group[1].data(), result[0].data(), result[1].data(), 1);
        else
            runGroupsOf<false> (lanes, sections, wide, streams, group[0].data(), group[1].data(), result[0].data(), result[1].data(), 1);

        for (int k = 0; k < streams; ++k)
            std::copy (result[(size_t) k].begin() + phase, result[(size_t) k].begin() + phase + (long) take, outs[k]);
        pending = group;
        phase = whole ? 0 : phase + (int) take;
        pos = take;
    }

    const auto groups = (n - pos) / 4;
    if (groups > 0)
    {
        runGroupsOf<true> (lanes, sections, wide, streams, in0 + pos, in1 != nullptr ? in1 + pos : nullptr, out0 + pos,
                           out1 != nullptr ? out1 + pos : nullptr, groups);
        pos += 4 * groups;
    }

    // The start of a group: its lanes so far, the states kept for when it is whole.
    if (pos < n)
    {
        const auto take = n - pos;
        std::array<std::array<float, 4>, 2> group {}, result {};
        for (int k = 0; k < streams; ++k)
            std::copy (ins[k] + pos, ins[k] + n, group[(size_t) k].begin());
        runGroupsOf<false> (lanes, sections, wide, streams, group[0].data(), group[1].data(), result[0].data(), result[1].data(), 1);
        for (int k = 0; k < streams; ++k)
            std::copy (result[(size_t) k].begin(), result[(size_t) k].begin() + (long) take, outs[k] + pos);
        pending = group;
        phase = (int) take;
    }
}
} // namespace halfband
