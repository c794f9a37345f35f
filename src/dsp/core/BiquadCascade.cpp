#include "dsp/core/BiquadCascade.h"
#include "dsp/core/WideLanes.h"

#include <array>
#include <cstdint>
#include <utility>

// Section k of a cascade works on sample t - k while section 0 takes sample t: every lane
// then has its input from the lane before it one step earlier, and each lane goes through
// the operations Biquad::processSample does, in the same order (no fused multiply-add is
// enabled), so every value keeps its bits. The first and last count - 1 steps leave the
// lanes that have no sample yet (or no more) as they are.

namespace
{
// Lanes whose section has a sample at step t (0 <= t - first - lane < n): float lanes count
// in 32-bit integers, double lanes in 64-bit ones.
template <typename Lanes, typename Value>
KELTAV_LANES_INLINE auto runningLanes (size_t t, size_t n, int first) noexcept
{
    const auto lane = Lanes::counting ((Value) first);
    const auto step = Lanes::splat ((Value) t);
    return (lane <= step) & (lane > step - (Value) n);
}

// One step of the sections in a vector's lanes, each on its own input x: every lane does
// Biquad::processSample's operations in its order; lanes not running keep their states.
template <typename Lanes, bool allRunning, typename V, typename M>
KELTAV_LANES_INLINE V sectionStep (V x, V b0, V b1, V b2, V a1, V a2, V& s1, V& s2, const M& running) noexcept
{
    const auto out = (x * b0) + s1;
    const auto nextS1 = (x * b1) - (out * a1) + s2;
    const auto nextS2 = (x * b2) - (out * a2);

    if constexpr (allRunning)
    {
        s1 = nextS1;
        s2 = nextS2;
    }
    else
    {
        s1 = Lanes::pick (running, nextS1, s1);
        s2 = Lanes::pick (running, nextS2, s2);
    }
    return out;
}

// Section s's coefficients and states into one lane of the vectors, and its states back.
template <typename V, typename Section>
KELTAV_LANES_INLINE void loadLane (V& b0, V& b1, V& b2, V& a1, V& a2, V& s1, V& s2, int lane, const Section& s) noexcept
{
    b0[lane] = s.b0;
    b1[lane] = s.b1;
    b2[lane] = s.b2;
    a1[lane] = s.a1;
    a2[lane] = s.a2;
    s1[lane] = s.s1;
    s2[lane] = s.s2;
}

template <typename V, typename Section>
KELTAV_LANES_INLINE void storeLane (const V& s1, const V& s2, int lane, Section& s, bool snap) noexcept
{
    s.s1 = s1[lane];
    s.s2 = s2[lane];
    if (snap)
        s.snapToZero();
}

// Steps a cascade whose last section lags the first by lag samples over a block, in place:
// filling (the later sections wait for their first sample), the body, draining (the earlier
// sections are done). c has stepAt<allRunning> (t, n, input) and output().
template <size_t lag, typename Cascade>
KELTAV_LANES_INLINE void runSteps (Cascade& c, float* data, size_t n) noexcept
{
    const auto steps = n + lag;
    size_t t = 0;

    for (; t < lag && t < steps; ++t)
        c.template stepAt<false> (t, n, t < n ? data[t] : 0.0f);

    for (; t < n; ++t)
    {
        c.template stepAt<true> (t, n, data[t]);
        data[t - lag] = c.output();
    }

    for (; t < steps; ++t)
    {
        c.template stepAt<false> (t, n, 0.0f);
        data[t - lag] = c.output();
    }
}

template <int lanes, int count>
struct Cascade
{
    static_assert (count >= 2 && count <= lanes);

    using L = FloatLanes<lanes>;
    using F = typename L::F;
    using I = typename L::I;

    F b0 {}, b1 {}, b2 {}, a1 {}, a2 {}, s1 {}, s2 {};
    F y {};   // each section's last output

    // One step: lane 0 takes the new input, every other lane the output of the lane before it.
    template <bool allRunning>
    KELTAV_LANES_INLINE void step (float input, const I& running) noexcept
    {
        F fresh {};
        fresh[0] = input;   // not a sum with zero, which would turn -0 into +0
        y = sectionStep<L, allRunning> (L::shiftedUp (y, fresh), b0, b1, b2, a1, a2, s1, s2, running);
    }

    template <bool allRunning>
    KELTAV_LANES_INLINE void stepAt (size_t t, size_t n, float input) noexcept
    {
        if constexpr (allRunning)
            step<true> (input, I {});
        else
            step<false> (input, runningLanes<L, int32_t> (t, n, 0));
    }

    KELTAV_LANES_INLINE float output() const noexcept { return y[count - 1]; }

    static KELTAV_LANES_INLINE void run (float* data, size_t n, Biquad* const* sections, bool snap) noexcept
    {
        Cascade c;
        for (int k = 0; k < count; ++k)
            loadLane (c.b0, c.b1, c.b2, c.a1, c.a2, c.s1, c.s2, k, *sections[k]);

        runSteps<count - 1> (c, data, n);

        for (int k = 0; k < count; ++k)
            storeLane (c.s1, c.s2, k, *sections[k], snap);
    }
};

using Group = void (*) (float*, size_t, Biquad* const*, bool) noexcept;

template <int lanes, int count>
void runGroup (float* data, size_t n, Biquad* const* sections, bool snap) noexcept
{
    Cascade<lanes, count>::run (data, n, sections, snap);
}

// Up to three sections the lanes gain nothing (one section's own feedback loop sets the pace
// either way): they run in one pass per sample.
template <int count>
void runInOnePass (float* data, size_t n, Biquad* const* sections, bool snap) noexcept
{
    Biquad local[count];   // copies: the states stay in registers
    for (int k = 0; k < count; ++k)
        local[k] = *sections[k];

    for (size_t i = 0; i < n; ++i)
    {
        auto x = data[i];
        for (int k = 0; k < count; ++k)
            x = local[k].processSample (x);
        data[i] = x;
    }

    for (int k = 0; k < count; ++k)
    {
        if (snap)
            local[k].snapToZero();
        sections[k]->s1 = local[k].s1;
        sections[k]->s2 = local[k].s2;
    }
}

void runNarrowGroups (float* data, size_t n, Biquad* const* sections, size_t count, bool snap) noexcept
{
    static constexpr Group groups[] = { runInOnePass<1>, runInOnePass<2>, runInOnePass<3>, runGroup<4, 4> };

    for (size_t first = 0; first < count; first += 4)
    {
        const auto size = count - first < 4 ? count - first : 4;
        groups[size - 1] (data, n, sections + first, snap);
    }
}

template <int count>
KELTAV_WIDE_LANES void runWideGroup (float* data, size_t n, Biquad* const* sections, bool snap) noexcept
{
    Cascade<8, count>::run (data, n, sections, snap);
}

template <int count>
KELTAV_WIDE_LANES void runNarrowGroupVex (float* data, size_t n, Biquad* const* sections, bool snap) noexcept
{
    Cascade<4, count>::run (data, n, sections, snap);
}

void runWideGroups (float* data, size_t n, Biquad* const* sections, size_t count, bool snap) noexcept
{
    static constexpr Group groups[] = { runInOnePass<1>,      runInOnePass<2>, runInOnePass<3>,
                                        runNarrowGroupVex<4>, runWideGroup<5>, runWideGroup<6>,
                                        runWideGroup<7>,      runWideGroup<8> };

    for (size_t first = 0; first < count; first += 8)
    {
        const auto size = count - first < 8 ? count - first : 8;
        groups[size - 1] (data, n, sections + first, snap);
    }
}
} // namespace

void runBiquadCascade (float* data, size_t numSamples, Biquad* const* sections, size_t count, bool snapStates) noexcept
{
    if (hasWideLanes)
        runWideGroups (data, numSamples, sections, count, snapStates);
    else
        runNarrowGroups (data, numSamples, sections, count, snapStates);
}

void runBiquadCascadeNarrow (float* data, size_t numSamples, Biquad* const* sections, size_t count, bool snapStates) noexcept
{
    runNarrowGroups (data, numSamples, sections, count, snapStates);
}

// Precise sections in double lanes ahead of float sections in float lanes, all advancing
// together: precise section k works on sample t - k, float section j on sample t - count - j,
// and the first float lane takes the last precise lane's output of the step before, rounded
// to float. The two kinds don't wait for each other within a step, so the cost per sample is
// about one section's. Every value goes through the scalar code's operations in its order.
namespace
{
template <int preciseCount, int count>
struct MixedCascade
{
    static_assert (preciseCount >= 1 && preciseCount <= 8 && count >= 0 && count <= 8);
    static_assert (count == 0 || preciseCount <= 4);

    using Doubles = DoubleLanes<preciseCount <= 4 ? 4 : 8>;
    using Floats = FloatLanes<count <= 4 ? 4 : 8>;
    using D = typename Doubles::D;
    using L = typename Doubles::L;
    using F = typename Floats::F;
    using I = typename Floats::I;

    D b0 {}, b1 {}, b2 {}, a1 {}, a2 {}, s1 {}, s2 {}, y {};
    F fb0 {}, fb1 {}, fb2 {}, fa1 {}, fa2 {}, fs1 {}, fs2 {}, fy {};

    template <bool allRunning>
    KELTAV_LANES_INLINE void step (float input, const L& running, const I& floatRunning) noexcept
    {
        if constexpr (count > 0)
        {
            F fresh {};
            fresh[0] = (float) y[preciseCount - 1];   // before y moves on: the step before's output
            fy = sectionStep<Floats, allRunning> (Floats::shiftedUp (fy, fresh), fb0, fb1, fb2, fa1, fa2, fs1, fs2,
                                                  floatRunning);
        }

        D fresh {};
        fresh[0] = (double) input;   // not a sum with zero, which would turn -0 into +0
        y = sectionStep<Doubles, allRunning> (Doubles::shiftedUp (y, fresh), b0, b1, b2, a1, a2, s1, s2, running);
    }

    KELTAV_LANES_INLINE float output() const noexcept
    {
        if constexpr (count > 0)
            return fy[count - 1];
        else
            return (float) y[preciseCount - 1];
    }

    template <bool allRunning>
    KELTAV_LANES_INLINE void stepAt (size_t t, size_t n, float input) noexcept
    {
        if constexpr (allRunning)
            step<true> (input, L {}, I {});
        else
            step<false> (input, runningLanes<Doubles, int64_t> (t, n, 0),
                         runningLanes<Floats, int32_t> (t, n, preciseCount));
    }

    static KELTAV_LANES_INLINE void run (float* data, size_t n, PreciseBiquad* const* precise,
                                         Biquad* const* sections, bool snap) noexcept
    {
        MixedCascade c;
        for (int k = 0; k < preciseCount; ++k)
            loadLane (c.b0, c.b1, c.b2, c.a1, c.a2, c.s1, c.s2, k, *precise[k]);
        for (int k = 0; k < count; ++k)
            loadLane (c.fb0, c.fb1, c.fb2, c.fa1, c.fa2, c.fs1, c.fs2, k, *sections[k]);

        runSteps<preciseCount + count - 1> (c, data, n);

        for (int k = 0; k < preciseCount; ++k)
            storeLane (c.s1, c.s2, k, *precise[k], snap);
        for (int k = 0; k < count; ++k)
            storeLane (c.fs1, c.fs2, k, *sections[k], snap);
    }
};

// Nine to sixteen precise sections alone, in groups of four lanes (three or four vectors, the
// fewest that hold them): section k works on sample t - k as in MixedCascade, and the first
// lane of each group takes the last lane of the group before it, still in double.
template <int preciseCount>
struct PreciseGroups
{
    static_assert (preciseCount >= 9 && preciseCount <= 16);
    static constexpr int groups = (preciseCount + 3) / 4;
    using Doubles = DoubleLanes<4>;
    using D4 = Doubles::D;

    D4 b0[groups] {}, b1[groups] {}, b2[groups] {}, a1[groups] {}, a2[groups] {}, s1[groups] {}, s2[groups] {},
        y[groups] {};

    template <bool allRunning>
    KELTAV_LANES_INLINE void stepAt (size_t t, size_t n, float input) noexcept
    {
        D4 fresh {};
        fresh[0] = (double) input;   // not a sum with zero, which would turn -0 into +0
        D4 x[groups];
        x[0] = Doubles::shiftedUp (y[0], fresh);
#pragma GCC unroll 4
        for (int g = 1; g < groups; ++g)
            x[g] = Doubles::shiftedUpAfter (y[g - 1], y[g]);

#pragma GCC unroll 4
        for (int g = 0; g < groups; ++g)
        {
            Doubles::L running {};
            if constexpr (! allRunning)
                running = runningLanes<Doubles, int64_t> (t, n, 4 * g);
            y[g] = sectionStep<Doubles, allRunning> (x[g], b0[g], b1[g], b2[g], a1[g], a2[g], s1[g], s2[g], running);
        }
    }

    KELTAV_LANES_INLINE float output() const noexcept
    {
        return (float) y[(preciseCount - 1) / 4][(preciseCount - 1) % 4];
    }

    static KELTAV_LANES_INLINE void run (float* data, size_t n, PreciseBiquad* const* precise, bool snap) noexcept
    {
        PreciseGroups c;
        for (int k = 0; k < preciseCount; ++k)
        {
            const int g = k / 4;
            loadLane (c.b0[g], c.b1[g], c.b2[g], c.a1[g], c.a2[g], c.s1[g], c.s2[g], k % 4, *precise[k]);
        }

        runSteps<preciseCount - 1> (c, data, n);

        for (int k = 0; k < preciseCount; ++k)
            storeLane (c.s1[k / 4], c.s2[k / 4], k % 4, *precise[k], snap);
    }
};

// Up to three precise sections alone gain nothing from lanes: one pass per sample.
template <int preciseCount>
KELTAV_LANES_INLINE void runPreciseInOnePass (float* data, size_t n, PreciseBiquad* const* precise, bool snap) noexcept
{
    PreciseBiquad local[preciseCount];   // copies: the states stay in registers
    for (int k = 0; k < preciseCount; ++k)
        local[k] = *precise[k];

    for (size_t i = 0; i < n; ++i)
    {
        auto x = (double) data[i];
        for (int k = 0; k < preciseCount; ++k)
            x = local[k].processSample (x);
        data[i] = (float) x;
    }

    for (int k = 0; k < preciseCount; ++k)
    {
        if (snap)
            local[k].snapToZero();
        precise[k]->s1 = local[k].s1;
        precise[k]->s2 = local[k].s2;
    }
}

// Any number of precise sections, one pass per sample (cascades longer than the lanes).
void runPreciseSerially (float* data, size_t n, PreciseBiquad* const* precise, size_t preciseCount, bool snap) noexcept
{
    for (size_t i = 0; i < n; ++i)
    {
        auto x = (double) data[i];
        for (size_t k = 0; k < preciseCount; ++k)
            x = precise[k]->processSample (x);
        data[i] = (float) x;
    }

    if (snap)
        for (size_t k = 0; k < preciseCount; ++k)
            precise[k]->snapToZero();
}

template <int preciseCount, int count>
KELTAV_LANES_INLINE void runMixed (float* data, size_t n, PreciseBiquad* const* precise, Biquad* const* sections,
                                   bool snap) noexcept
{
    if constexpr (count == 0 && preciseCount <= 3)
        runPreciseInOnePass<preciseCount> (data, n, precise, snap);
    else if constexpr (count == 0 && preciseCount > 8)
        PreciseGroups<preciseCount>::run (data, n, precise, snap);
    else
        MixedCascade<preciseCount, count>::run (data, n, precise, sections, snap);
}

using MixedGroup = void (*) (float*, size_t, PreciseBiquad* const*, Biquad* const*, bool) noexcept;

struct WidePath
{
    template <int preciseCount, int count>
    KELTAV_WIDE_LANES static void run (float* data, size_t n, PreciseBiquad* const* precise,
                                       Biquad* const* sections, bool snap) noexcept
    {
        runMixed<preciseCount, count> (data, n, precise, sections, snap);
    }

    static void runFloat (float* data, size_t n, Biquad* const* sections, size_t count, bool snap) noexcept
    {
        runWideGroups (data, n, sections, count, snap);
    }
};

struct NarrowPath
{
    template <int preciseCount, int count>
    static void run (float* data, size_t n, PreciseBiquad* const* precise, Biquad* const* sections, bool snap) noexcept
    {
        runMixed<preciseCount, count> (data, n, precise, sections, snap);
    }

    static void runFloat (float* data, size_t n, Biquad* const* sections, size_t count, bool snap) noexcept
    {
        runNarrowGroups (data, n, sections, count, snap);
    }
};

template <typename Path, int preciseCount, int... count>
constexpr std::array<MixedGroup, sizeof... (count)> mixedRow (std::integer_sequence<int, count...>) noexcept
{
    return { &Path::template run<preciseCount, count>... };
}

template <typename Path, int... beyondFour>
constexpr std::array<MixedGroup, sizeof... (beyondFour)> mixedColumn (std::integer_sequence<int, beyondFour...>) noexcept
{
    return { &Path::template run<beyondFour + 5, 0>... };
}

template <typename Path>
void runPreciseGroups (float* data, size_t n, PreciseBiquad* const* precise, size_t preciseCount,
                       Biquad* const* sections, size_t count, bool snap) noexcept
{
    // [precise sections - 1][float sections]: up to four precise ones ahead of up to eight.
    static constexpr auto floats = std::make_integer_sequence<int, 9> {};
    static constexpr std::array<std::array<MixedGroup, 9>, 4> mixed { mixedRow<Path, 1> (floats), mixedRow<Path, 2> (floats),
                                                                      mixedRow<Path, 3> (floats), mixedRow<Path, 4> (floats) };
    // Five to sixteen precise sections alone.
    static constexpr auto alone = mixedColumn<Path> (std::make_integer_sequence<int, 12> {});

    if (preciseCount >= 1 && preciseCount <= 4 && count <= 8)
    {
        mixed[preciseCount - 1][count] (data, n, precise, sections, snap);
        return;
    }

    // Longer cascades: the precise part, then the float part (rounded in between either way).
    if (preciseCount >= 1 && preciseCount <= 4)
        mixed[preciseCount - 1][0] (data, n, precise, nullptr, snap);
    else if (preciseCount >= 5 && preciseCount <= 16)
        alone[preciseCount - 5] (data, n, precise, nullptr, snap);
    else if (preciseCount > 16)
        runPreciseSerially (data, n, precise, preciseCount, snap);

    if (count > 0)
        Path::runFloat (data, n, sections, count, snap);
}
} // namespace

void runPreciseBiquadCascade (float* data, size_t numSamples, PreciseBiquad* const* precise, size_t preciseCount,
                              Biquad* const* sections, size_t count, bool snapStates) noexcept
{
    if (hasWideLanes)
        runPreciseGroups<WidePath> (data, numSamples, precise, preciseCount, sections, count, snapStates);
    else
        runPreciseGroups<NarrowPath> (data, numSamples, precise, preciseCount, sections, count, snapStates);
}

void runPreciseBiquadCascadeNarrow (float* data, size_t numSamples, PreciseBiquad* const* precise,
                                    size_t preciseCount, Biquad* const* sections, size_t count,
                                    bool snapStates) noexcept
{
    runPreciseGroups<NarrowPath> (data, numSamples, precise, preciseCount, sections, count, snapStates);
}
