#include "BiquadCascade.h"
#include "WideLanes.h"

#include <cstdint>

// Section k of a cascade works on sample t - k while section 0 takes sample t: every lane
// then has its input from the lane before it one step earlier, and each lane goes through
// the operations Biquad::processSample does, in the same order (no fused multiply-add is
// enabled), so every value keeps its bits. The first and last count - 1 steps leave the
// lanes that have no sample yet (or no more) as they are.
// The eight-lane helpers take and return 32-byte vectors; they are always inlined into the
// function compiled for those lanes, so no call ever passes one.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace
{
template <int lanes> using CascadeTypes = FloatLanes<lanes>;

template <int lanes, int count>
struct Cascade
{
    static_assert (count >= 2 && count <= lanes);

    using F = typename CascadeTypes<lanes>::F;
    using I = typename CascadeTypes<lanes>::I;

    F b0 {}, b1 {}, b2 {}, a1 {}, a2 {}, s1 {}, s2 {};
    F y {};   // each section's last output

    // Lane 0 from fresh, every other lane from the lane before it in last.
    static KELTAV_LANES_INLINE F shiftIn (F last, F fresh) noexcept
    {
        if constexpr (lanes == 4)
            return __builtin_shufflevector (last, fresh, 4, 0, 1, 2);
        else
            return __builtin_shufflevector (last, fresh, 8, 0, 1, 2, 3, 4, 5, 6);
    }

    static KELTAV_LANES_INLINE F pick (I mask, F a, F b) noexcept
    {
        return (F) (((I) a & mask) | ((I) b & ~mask));
    }

    // One step: lane 0 takes the new input, every other lane the output of the lane before it.
    template <bool allRunning>
    KELTAV_LANES_INLINE void step (float input, const I& running) noexcept
    {
        F fresh {};
        fresh[0] = input;   // not a sum with zero, which would turn -0 into +0
        const auto x = shiftIn (y, fresh);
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
            s1 = pick (running, nextS1, s1);
            s2 = pick (running, nextS2, s2);
        }

        y = out;
    }

    // Lanes whose section has a sample at step t (0 <= t - lane < n).
    static KELTAV_LANES_INLINE I runningAt (size_t t, size_t n) noexcept
    {
        I lane;
        for (int k = 0; k < lanes; ++k)
            lane[k] = k;
        const auto step = (I {} + (int32_t) t);
        return (lane <= step) & (lane > step - (int32_t) n);
    }

    static KELTAV_LANES_INLINE void run (float* data, size_t n, Biquad* const* sections, bool snap) noexcept
    {
        Cascade c;
        for (int k = 0; k < count; ++k)
        {
            const auto& s = *sections[k];
            c.b0[k] = s.b0;
            c.b1[k] = s.b1;
            c.b2[k] = s.b2;
            c.a1[k] = s.a1;
            c.a2[k] = s.a2;
            c.s1[k] = s.s1;
            c.s2[k] = s.s2;
        }

        constexpr size_t lag = count - 1;
        const auto steps = n + lag;
        size_t t = 0;

        // Filling: the later sections wait for their first sample.
        for (; t < lag && t < steps; ++t)
        {
            c.template step<false> (t < n ? data[t] : 0.0f, runningAt (t, n));
        }

        for (; t < n; ++t)
        {
            c.template step<true> (data[t], I {});
            data[t - lag] = c.y[count - 1];
        }

        // Draining: the earlier sections are done.
        for (; t < steps; ++t)
        {
            c.template step<false> (0.0f, runningAt (t, n));
            data[t - lag] = c.y[count - 1];
        }

        for (int k = 0; k < count; ++k)
        {
            auto& s = *sections[k];
            s.s1 = c.s1[k];
            s.s2 = c.s2[k];
            if (snap)
                s.snapToZero();
        }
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
__attribute__ ((target ("avx2"))) void runWideGroup (float* data, size_t n, Biquad* const* sections, bool snap) noexcept
{
    Cascade<8, count>::run (data, n, sections, snap);
}

template <int count>
__attribute__ ((target ("avx2"))) void runNarrowGroupVex (float* data, size_t n, Biquad* const* sections, bool snap) noexcept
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
