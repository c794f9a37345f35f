// The sections over groups of four, on four lanes or eight. Compiled with -ffp-contract=fast (except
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

// The loops a count of sections runs, each over whole groups: both streams side by side on eight
// lanes; one stream on four lanes, compiled for the processors with eight (their three-operand
// instructions spare the copies); and each stream on four lanes of its own, fused or not.
template <bool commit, int sections>
KELTAV_WIDE_FUSED_LANES void runGroupsWide (AllpassSections::Lanes& st, const float* x0, const float* x1, float* y0,
                                            float* y1, size_t groups) noexcept
{
    runGroups<8, commit, sections> (st, 0, x0, x1, y0, y1, groups);
}

template <bool commit, int sections>
KELTAV_WIDE_FUSED_LANES void runGroupsOneStream (AllpassSections::Lanes& st, const float* x0, const float*, float* y0,
                                                 float*, size_t groups) noexcept
{
    runGroups<4, commit, sections> (st, 0, x0, nullptr, y0, nullptr, groups);
}

template <bool commit, int sections, int streams>
KELTAV_LANES_INLINE void runGroupsNarrow (AllpassSections::Lanes& st, const float* x0, const float* x1, float* y0,
                                          float* y1, size_t groups) noexcept
{
    runGroups<4, commit, sections> (st, 0, x0, nullptr, y0, nullptr, groups);
    if constexpr (streams == 2)
        runGroups<4, commit, sections> (st, 4, x1, nullptr, y1, nullptr, groups);
}

template <bool commit, int sections, int streams>
KELTAV_FUSED_LANES void runGroupsNarrowFused (AllpassSections::Lanes& st, const float* x0, const float* x1, float* y0,
                                              float* y1, size_t groups) noexcept
{
    runGroupsNarrow<commit, sections, streams> (st, x0, x1, y0, y1, groups);
}

template <bool commit, int sections, int streams>
void runGroupsNarrowUnfused (AllpassSections::Lanes& st, const float* x0, const float* x1, float* y0, float* y1,
                             size_t groups) noexcept
{
    runGroupsNarrow<commit, sections, streams> (st, x0, x1, y0, y1, groups);
}

// A count's loops for one stream or two, on the lanes asked for.
template <int sections>
std::array<AllpassSections::Loops, 2> loopsOfCount (bool wide) noexcept
{
    using Loops = AllpassSections::Loops;
    if (wide)
        return { Loops { runGroupsOneStream<true, sections>, runGroupsOneStream<false, sections> },
                 Loops { runGroupsWide<true, sections>, runGroupsWide<false, sections> } };
    if (hasFusedMultiplyAdd)
        return { Loops { runGroupsNarrowFused<true, sections, 1>, runGroupsNarrowFused<false, sections, 1> },
                 Loops { runGroupsNarrowFused<true, sections, 2>, runGroupsNarrowFused<false, sections, 2> } };
    return { Loops { runGroupsNarrowUnfused<true, sections, 1>, runGroupsNarrowUnfused<false, sections, 1> },
             Loops { runGroupsNarrowUnfused<true, sections, 2>, runGroupsNarrowUnfused<false, sections, 2> } };
}

// The counts of sections that run: each design's branch, the host-rate twin of a round trip at a
// factor of two, four and eight, and the band delay's one.
using CountsInUse = std::integer_sequence<int, designs[0].branchSections(), designs[1].branchSections(),
                                          designs[2].branchSections(), sectionsOf (1), sectionsOf (2), sectionsOf (3), 1>;

// The loops of a count in use (the first that matches: a count two designs share is one loop),
// or none.
template <int... counts>
std::array<AllpassSections::Loops, 2> loopsFor (int count, bool wide, std::integer_sequence<int, counts...>) noexcept
{
    std::array<AllpassSections::Loops, 2> loops {};
    (void) ((count == counts && (loops = loopsOfCount<counts> (wide), true)) || ...);
    return loops;
}
} // namespace

void AllpassSections::setCoefficients (const float* a0, const float* a1, int count, Width width) noexcept
{
    sections = std::clamp (count, 0, maxSections);
    loops = loopsFor (sections, width == Width::best && hasWideLanes, CountsInUse {});
    assert (sections == 0 || loops[0].commit != nullptr);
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
    if (sections == 0)
    {
        for (int k = 0; k < streams; ++k)
            if (outs[k] != ins[k])
                std::copy (ins[k], ins[k] + n, outs[k]);
        return;
    }

    const auto& run = loops[(size_t) streams - 1];
    size_t pos = 0;

    // A group begun in an earlier call, worked out again with what has come since.
    if (phase > 0 && n > 0)
    {
        const auto take = std::min ((size_t) (4 - phase), n);
        std::array<std::array<float, 4>, 2> group = pending, result {};
        for (int k = 0; k < streams; ++k)
            std::copy (ins[k], ins[k] + take, group[(size_t) k].begin() + phase);

        const bool whole = (size_t) phase + take == 4;
        (whole ? run.commit : run.peek) (lanes, group[0].data(), group[1].data(), result[0].data(), result[1].data(), 1);

        for (int k = 0; k < streams; ++k)
            std::copy (result[(size_t) k].begin() + phase, result[(size_t) k].begin() + phase + (long) take, outs[k]);
        pending = group;
        phase = whole ? 0 : phase + (int) take;
        pos = take;
    }

    const auto groups = (n - pos) / 4;
    if (groups > 0)
    {
        run.commit (lanes, in0 + pos, in1 != nullptr ? in1 + pos : nullptr, out0 + pos, out1 != nullptr ? out1 + pos : nullptr,
                    groups);
        pos += 4 * groups;
    }

    // The start of a group: its lanes so far, the states kept for when it is whole.
    if (pos < n)
    {
        const auto take = n - pos;
        std::array<std::array<float, 4>, 2> group {}, result {};
        for (int k = 0; k < streams; ++k)
            std::copy (ins[k] + pos, ins[k] + n, group[(size_t) k].begin());
        run.peek (lanes, group[0].data(), group[1].data(), result[0].data(), result[1].data(), 1);
        for (int k = 0; k < streams; ++k)
            std::copy (result[(size_t) k].begin(), result[(size_t) k].begin() + (long) take, outs[k] + pos);
        pending = group;
        phase = (int) take;
    }
}
} // namespace halfband
