#include "dsp/amp/HalfBandOversampler.h"
#include "dsp/core/WideLanes.h"

#include <algorithm>
#include <cmath>

namespace halfband
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// The theta-function sums of the elliptic design for section c of a filter of the given order.
double thetaNumerator (double q, int order, int c)
{
    double sum = 0.0, term = 0.0;
    int sign = 1;
    for (int i = 0; i == 0 || std::abs (term) > 1.0e-100; ++i, sign = -sign)
    {
        term = std::pow (q, i * (i + 1)) * std::sin ((2 * i + 1) * c * pi / order) * sign;
        sum += term;
    }
    return sum;
}

double thetaDenominator (double q, int order, int c)
{
    double sum = 0.0, term = 0.0;
    int sign = -1;
    for (int i = 1; i == 1 || std::abs (term) > 1.0e-100; ++i, sign = -sign)
    {
        term = std::pow (q, i * i) * std::cos (2 * i * c * pi / order) * sign;
        sum += term;
    }
    return sum;
}
} // namespace

std::vector<double> designCoefficients (int count, double transition)
{
    // The selectivity from the transition band, then the nome of the elliptic functions.
    auto k = std::tan ((1.0 - 2.0 * transition) * pi / 4.0);
    k *= k;
    const auto root = std::pow (1.0 - k * k, 0.25);
    const auto e = 0.5 * (1.0 - root) / (1.0 + root);
    const auto e4 = e * e * e * e;
    const auto q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));

    const int order = 2 * count + 1;
    std::vector<double> a ((size_t) count);
    for (int i = 0; i < count; ++i)
    {
        const auto w = thetaNumerator (q, order, i + 1) * std::pow (q, 0.25) / (thetaDenominator (q, order, i + 1) + 0.5);
        const auto w2 = w * w;
        const auto x = std::sqrt ((1.0 - w2 * k) * (1.0 - w2 / k)) / (1.0 + w2);
        a[(size_t) i] = (1.0 - x) / (1.0 + x);
    }
    return a;
}

namespace
{
// The three doublings: the first steep (transition from 0.4 to 0.6 of the host rate, 70 dB),
// the others wide, where a shaper's own harmonics are weak: the second from 0.45 to 1.55 of the
// host rate (42 dB at the edge, far more towards twice the rate, where the strong low
// harmonics would fold), the third from 0.45 to 3.55 (52 dB).
const auto firstDesign = designCoefficients (4, 0.1);
const auto secondDesign = designCoefficients (2, 0.1375);
const auto thirdDesign = designCoefficients (2, 0.194);

// Delay at low frequencies of sections (a + z^-1) / (1 + a z^-1) in series.
double sectionsDelay (const std::vector<double>& a) noexcept
{
    double sum = 0.0;
    for (const auto c : a)
        sum += (1.0 - c) / (1.0 + c);
    return sum;
}
} // namespace

//==============================================================================
// The groups of four: for a section with coefficient a, the input x and its previous sample
// x' give u = a x + x', and the output y = u - a y' unrolled over the group is
//   w = u + (-a) (u shifted by one lane), w += a^2 (w shifted by two lanes),
//   y = w + (-a, a^2, -a^3, a^4) y'   (y' the last output before the group).
// Lane j depends only on lanes 0 to j, so a group cut short still gives its first lanes right.
#pragma GCC diagnostic ignored "-Wpsabi"
namespace
{
template <int lanes>
using LanesOf = FloatLanes<lanes>;

template <int lanes>
KELTAV_LANES_INLINE typename LanesOf<lanes>::F shiftOne (typename LanesOf<lanes>::F v) noexcept
{
    const typename LanesOf<lanes>::F zero {};
    if constexpr (lanes == 4)
        return __builtin_shufflevector (v, zero, 4, 0, 1, 2);
    else
        return __builtin_shufflevector (v, zero, 11, 0, 1, 2, 15, 4, 5, 6);   // in this form one instruction
}

template <int lanes>
KELTAV_LANES_INLINE typename LanesOf<lanes>::F shiftTwo (typename LanesOf<lanes>::F v) noexcept
{
    const typename LanesOf<lanes>::F zero {};
    if constexpr (lanes == 4)
        return __builtin_shufflevector (v, zero, 4, 4, 0, 1);
    else
        return __builtin_shufflevector (zero, v, 0, 1, 8, 9, 4, 5, 12, 13);
}

// Lane 3 of each group of four over the whole group.
template <int lanes>
KELTAV_LANES_INLINE typename LanesOf<lanes>::F lastOfGroup (typename LanesOf<lanes>::F v) noexcept
{
    if constexpr (lanes == 4)
        return __builtin_shufflevector (v, v, 3, 3, 3, 3);
    else
        return __builtin_shufflevector (v, v, 3, 3, 3, 3, 7, 7, 7, 7);
}

// The previous group's lane 3, then this group's lanes 0 to 2.
template <int lanes>
KELTAV_LANES_INLINE typename LanesOf<lanes>::F shiftIn (typename LanesOf<lanes>::F v, typename LanesOf<lanes>::F previous) noexcept
{
    if constexpr (lanes == 4)
        return __builtin_shufflevector (v, previous, 7, 0, 1, 2);
    else
        return __builtin_shufflevector (v, previous, 11, 0, 1, 2, 15, 4, 5, 6);
}

// Runs `groups` groups of four through the sections: stream samples from x0 (and x1 on eight
// lanes) to y0 (and y1); `offset` picks the stream's lanes on four. commit: the states move on.
template <int lanes, bool commit, int sections>
KELTAV_LANES_INLINE void runGroups (AllpassSections::Lanes& st, size_t offset, const float* x0, const float* x1,
                                    float* y0, float* y1, size_t groups) noexcept
{
    using L = LanesOf<lanes>;
    using F = typename L::F;
    using L4 = LanesOf<4>;

    // Section by section over all the groups: each group then waits only for the one before
    // it in the same section, and the groups' own work overlaps.
    for (int s = 0; s < sections; ++s)
    {
        const auto a = L::load (st.a[(size_t) s].data() + offset);
        const auto minusA = L::load (st.minusA[(size_t) s].data() + offset);
        const auto squareA = L::load (st.squareA[(size_t) s].data() + offset);
        const auto powers = L::load (st.powers[(size_t) s].data() + offset);
        auto lastIn = L::load (st.lastIn[(size_t) s].data() + offset);
        auto lastOut = L::load (st.lastOut[(size_t) s].data() + offset);
        const float* from0 = s == 0 ? x0 : y0;
        const float* from1 = s == 0 ? x1 : y1;

        for (size_t g = 0; g < groups; ++g)
        {
            F x;
            if constexpr (lanes == 4)
                x = L::load (from0 + 4 * g);
            else
                x = __builtin_shufflevector (L4::load (from0 + 4 * g), L4::load (from1 + 4 * g), 0, 1, 2, 3, 4, 5, 6, 7);

            const auto u = a * x + shiftIn<lanes> (x, lastIn);
            auto w = u + minusA * shiftOne<lanes> (u);
            w = w + squareA * shiftTwo<lanes> (w);
            const auto y = w + powers * lastOfGroup<lanes> (lastOut);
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
void runGroupsFixed (AllpassSections::Lanes& st, int streams, const float* x0, const float* x1, float* y0, float* y1,
                     size_t groups) noexcept
{
    if (streams == 2 && hasWideLanes)
        runGroupsWide<commit, sections> (st, x0, x1, y0, y1, groups);
    else if (streams == 1 && hasWideLanes)
        runGroupsOneStream<commit, sections> (st, x0, y0, groups);
    else if (hasFusedMultiplyAdd)
        runGroupsNarrowFused<commit, sections> (st, streams, x0, x1, y0, y1, groups);
    else
        runGroupsNarrowUnfused<commit, sections> (st, streams, x0, x1, y0, y1, groups);
}

template <bool commit>
void runGroupsOf (AllpassSections::Lanes& st, int sections, int streams, const float* x0, const float* x1, float* y0,
                  float* y1, size_t groups) noexcept
{
    switch (sections)
    {
        case 1: runGroupsFixed<commit, 1> (st, streams, x0, x1, y0, y1, groups); break;
        case 2: runGroupsFixed<commit, 2> (st, streams, x0, x1, y0, y1, groups); break;
        case 3: runGroupsFixed<commit, 3> (st, streams, x0, x1, y0, y1, groups); break;
        case 4: runGroupsFixed<commit, 4> (st, streams, x0, x1, y0, y1, groups); break;
        case 5: runGroupsFixed<commit, 5> (st, streams, x0, x1, y0, y1, groups); break;
        case 6: runGroupsFixed<commit, 6> (st, streams, x0, x1, y0, y1, groups); break;
        case 7: runGroupsFixed<commit, 7> (st, streams, x0, x1, y0, y1, groups); break;
        case 8: runGroupsFixed<commit, 8> (st, streams, x0, x1, y0, y1, groups); break;
        default: break;
    }
}
} // namespace

void AllpassSections::setCoefficients (const float* a0, const float* a1, int count) noexcept
{
    sections = std::clamp (count, 0, maxSections);
    for (int s = 0; s < sections; ++s)
        for (int lane = 0; lane < 8; ++lane)
        {
            const auto c = lane < 4 ? a0[s] : (a1 != nullptr ? a1[s] : a0[s]);
            const auto cc = c * c;
            const float power[] = { -c, cc, -(cc * c), cc * cc };
            lanes.a[(size_t) s][(size_t) lane] = c;
            lanes.minusA[(size_t) s][(size_t) lane] = -c;
            lanes.squareA[(size_t) s][(size_t) lane] = cc;
            lanes.powers[(size_t) s][(size_t) lane] = power[lane % 4];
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
            runGroupsOf<true> (lanes, sections, streams, group[0].data(), group[1].data(), result[0].data(), result[1].data(), 1);
        else
            runGroupsOf<false> (lanes, sections, streams, group[0].data(), group[1].data(), result[0].data(), result[1].data(), 1);

        for (int k = 0; k < streams; ++k)
            std::copy (result[(size_t) k].begin() + phase, result[(size_t) k].begin() + phase + (long) take, outs[k]);
        pending = group;
        phase = whole ? 0 : phase + (int) take;
        pos = take;
    }

    const auto groups = (n - pos) / 4;
    if (groups > 0)
    {
        runGroupsOf<true> (lanes, sections, streams, in0 + pos, in1 != nullptr ? in1 + pos : nullptr, out0 + pos,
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
        runGroupsOf<false> (lanes, sections, streams, group[0].data(), group[1].data(), result[0].data(), result[1].data(), 1);
        for (int k = 0; k < streams; ++k)
            std::copy (result[(size_t) k].begin(), result[(size_t) k].begin() + (long) take, outs[k] + pos);
        pending = group;
        phase = (int) take;
    }
}

//==============================================================================
void DoublingStage::setCoefficients (const std::vector<double>& coefficients) noexcept
{
    design = coefficients;
    std::array<float, AllpassSections::maxSections> even {}, odd {};
    const auto perBranch = (int) coefficients.size() / 2;
    for (int k = 0; k < perBranch; ++k)
    {
        even[(size_t) k] = (float) coefficients[(size_t) (2 * k)];
        odd[(size_t) k] = (float) coefficients[(size_t) (2 * k + 1)];
    }
    upBranches.setCoefficients (even.data(), odd.data(), perBranch);
    downBranches.setCoefficients (even.data(), odd.data(), perBranch);
}

void DoublingStage::reset() noexcept
{
    upBranches.reset();
    downBranches.reset();
}

void DoublingStage::up (const float* in, float* out, size_t m) noexcept
{
    // The branch without delay gives the even samples, the delayed branch the odd ones.
    using L = FloatLanes<4>;
    constexpr size_t step = 128;
    float even[step], odd[step];
    for (size_t start = 0; start < m; start += step)
    {
        const auto k = std::min (step, m - start);
        upBranches.process (in + start, in + start, even, odd, k);
        auto* o = out + 2 * start;
        size_t i = 0;
        for (; i + 4 <= k; i += 4)
        {
            const auto e = L::load (even + i), d = L::load (odd + i);
            L::store (o + 2 * i, __builtin_shufflevector (e, d, 0, 4, 1, 5));
            L::store (o + 2 * i + 4, __builtin_shufflevector (e, d, 2, 6, 3, 7));
        }
        for (; i < k; ++i)
        {
            o[2 * i] = even[i];
            o[2 * i + 1] = odd[i];
        }
    }
}

void DoublingStage::down (const float* in, float* out, size_t m) noexcept
{
    // The later sample of each pair goes through the branch without delay, the earlier one
    // through the delayed branch; the output is their mean.
    using L = FloatLanes<4>;
    constexpr size_t step = 128;
    float later[step], earlier[step];
    const L::F half { 0.5f, 0.5f, 0.5f, 0.5f };
    for (size_t start = 0; start < m; start += step)
    {
        const auto k = std::min (step, m - start);
        const auto* x = in + 2 * start;
        size_t i = 0;
        for (; i + 4 <= k; i += 4)
        {
            const auto a = L::load (x + 2 * i), b = L::load (x + 2 * i + 4);
            L::store (earlier + i, __builtin_shufflevector (a, b, 0, 2, 4, 6));
            L::store (later + i, __builtin_shufflevector (a, b, 1, 3, 5, 7));
        }
        for (; i < k; ++i)
        {
            earlier[i] = x[2 * i];
            later[i] = x[2 * i + 1];
        }
        downBranches.process (later, earlier, later, earlier, k);
        i = 0;
        for (; i + 4 <= k; i += 4)
            L::store (out + start + i, half * (L::load (later + i) + L::load (earlier + i)));
        for (; i < k; ++i)
            out[start + i] = 0.5f * (later[i] + earlier[i]);
    }
}

double DoublingStage::roundTripDelay() const noexcept
{
    // Up and straight down gives the two branches in series at the lower rate.
    return sectionsDelay (design);
}

//==============================================================================
Oversampler::Oversampler() noexcept
{
    for (auto& signal : stages)
    {
        signal[0].setCoefficients (firstDesign);
        signal[1].setCoefficients (secondDesign);
        signal[2].setCoefficients (thirdDesign);
    }
}

void Oversampler::setFactor (int newFactor) noexcept
{
    factor = newFactor >= 8 ? 8 : (newFactor >= 4 ? 4 : (newFactor >= 2 ? 2 : 1));
    cleared = { false, false };
    reset();
}

void Oversampler::reset() noexcept
{
    resetSignal (0);
    resetSignal (1);
}

void Oversampler::resetSignal (int signal) noexcept
{
    // A signal that has not run since its last reset is clear already: a path at rest resets
    // its span every block.
    auto& clear = cleared[(size_t) signal];
    if (clear)
        return;
    clear = true;
    for (auto& stage : stages[(size_t) signal])
        stage.reset();
}

namespace
{
// The doublings fused, on eight lanes: a group of four host samples goes up through every
// doubling, or a group's samples at the top rate come down through them, in registers. Each
// stage's groups are worked out as runGroups does them, in the same order, so the bits are
// those of the stages run one after another; only the passes through memory between them go.
template <int sections>
struct StageLanes
{
    using F = FloatLanes<8>::F;
    F a[sections], minusA[sections], squareA[sections], powers[sections], lastIn[sections], lastOut[sections];

    static KELTAV_WIDE_FUSED_LANES_INLINE StageLanes from (const AllpassSections::Lanes& st) noexcept
    {
        StageLanes r;
        for (int s = 0; s < sections; ++s)
        {
            r.a[s] = EightLanes::load (st.a[(size_t) s].data());
            r.minusA[s] = EightLanes::load (st.minusA[(size_t) s].data());
            r.squareA[s] = EightLanes::load (st.squareA[(size_t) s].data());
            r.powers[s] = EightLanes::load (st.powers[(size_t) s].data());
            r.lastIn[s] = EightLanes::load (st.lastIn[(size_t) s].data());
            r.lastOut[s] = EightLanes::load (st.lastOut[(size_t) s].data());
        }
        return r;
    }

    KELTAV_WIDE_FUSED_LANES_INLINE void keep (AllpassSections::Lanes& st) const noexcept
    {
        for (int s = 0; s < sections; ++s)
        {
            EightLanes::store (st.lastIn[(size_t) s].data(), lastIn[s]);
            EightLanes::store (st.lastOut[(size_t) s].data(), lastOut[s]);
        }
    }

    // One group of both branches (lanes 0 to 3 and 4 to 7) through section s.
    KELTAV_WIDE_FUSED_LANES_INLINE F section (int s, F x) noexcept
    {
        // The shifts of shiftIn, shiftOne, shiftTwo and lastOfGroup written out: clang will not
        // pass eight lanes to a helper compiled without AVX, even one that is always inlined.
        const F zero {};
        const auto u = a[s] * x + __builtin_shufflevector (x, lastIn[s], 11, 0, 1, 2, 15, 4, 5, 6);
        auto w = u + minusA[s] * __builtin_shufflevector (u, zero, 11, 0, 1, 2, 15, 4, 5, 6);
        w = w + squareA[s] * __builtin_shufflevector (zero, w, 0, 1, 8, 9, 4, 5, 12, 13);
        const auto y = w + powers[s] * __builtin_shufflevector (lastOut[s], lastOut[s], 3, 3, 3, 3, 7, 7, 7, 7);
        lastIn[s] = x;
        lastOut[s] = y;
        return y;
    }

    // The same through all the sections.
    KELTAV_WIDE_FUSED_LANES_INLINE F run (F x) noexcept
    {
        for (int s = 0; s < sections; ++s)
            x = section (s, x);
        return x;
    }
};

// The first doubling's two sections a branch, the later ones' one.
struct FusedStages
{
    StageLanes<2> first;
    StageLanes<1> second, third;

    template <int stage>
    KELTAV_WIDE_FUSED_LANES_INLINE FloatLanes<8>::F run (FloatLanes<8>::F x) noexcept
    {
        if constexpr (stage == 0)
            return first.run (x);
        else if constexpr (stage == 1)
            return second.run (x);
        else
            return third.run (x);
    }
};

AllpassSections::Lanes& lanesOf (DoublingStage& stage, bool down) noexcept
{
    return down ? stage.downBranches.laneState() : stage.upBranches.laneState();
}

KELTAV_WIDE_FUSED_LANES_INLINE FusedStages fusedStages (std::array<DoublingStage, 3>& s, bool down) noexcept
{
    return { StageLanes<2>::from (lanesOf (s[0], down)), StageLanes<1>::from (lanesOf (s[1], down)),
             StageLanes<1>::from (lanesOf (s[2], down)) };
}

template <int doublings>
KELTAV_WIDE_FUSED_LANES_INLINE void keepStages (const FusedStages& st, std::array<DoublingStage, 3>& s, bool down) noexcept
{
    st.first.keep (lanesOf (s[0], down));
    if constexpr (doublings > 1)
        st.second.keep (lanesOf (s[1], down));
    if constexpr (doublings > 2)
        st.third.keep (lanesOf (s[2], down));
}

// A doubling's branches on the way up take four samples in both halves and give, in lanes 0 to
// 3 and 4 to 7, the even and the odd samples at the rate above. Interleaved, they are the
// output; for the next doubling the first four or the last four of them are wanted in both
// halves, which one lane move takes straight from the branches' lanes.
KELTAV_WIDE_FUSED_LANES_INLINE FloatLanes<8>::F interleavedBranches (FloatLanes<8>::F y) noexcept
{
    return __builtin_shufflevector (y, y, 0, 4, 1, 5, 2, 6, 3, 7);
}

KELTAV_WIDE_FUSED_LANES_INLINE FloatLanes<8>::F earlierTwice (FloatLanes<8>::F y) noexcept
{
    return __builtin_shufflevector (y, y, 0, 4, 1, 5, 0, 4, 1, 5);
}

KELTAV_WIDE_FUSED_LANES_INLINE FloatLanes<8>::F laterTwice (FloatLanes<8>::F y) noexcept
{
    return __builtin_shufflevector (y, y, 2, 6, 3, 7, 2, 6, 3, 7);
}

// On the way down: eight samples as two groups of four (each interleaved pairs) through the
// stage's branches, out four at the rate below.
template <int stage>
KELTAV_WIDE_FUSED_LANES_INLINE FloatLanes<4>::F downThrough (FusedStages& st, FloatLanes<8>::F pairs) noexcept
{
    const auto y = st.run<stage> (__builtin_shufflevector (pairs, pairs, 1, 3, 5, 7, 0, 2, 4, 6));
    const FloatLanes<4>::F halfOf { 0.5f, 0.5f, 0.5f, 0.5f };
    return halfOf * (__builtin_shufflevector (y, y, 0, 1, 2, 3) + __builtin_shufflevector (y, y, 4, 5, 6, 7));
}

// The doublings run skewed: while a group goes through the first, the group before it goes
// through the second and the one before that through the third. A stage's recursion is short
// but the way through its sections is long; skewed, each pass of the loop holds work that does
// not wait for itself. Every stage still takes its groups in order, so the bits are the same.
// Between the stages a group's samples stay in the branches' lanes, not yet interleaved.
struct UpSecond { FloatLanes<8>::F low, high; };

KELTAV_WIDE_FUSED_LANES_INLINE FloatLanes<8>::F upFirst (FusedStages& st, const float* in) noexcept
{
    return st.run<0> (EightLanes::loadFourTwice (in));
}

KELTAV_WIDE_FUSED_LANES_INLINE UpSecond upSecond (FusedStages& st, FloatLanes<8>::F one) noexcept
{
    const auto low = st.run<1> (earlierTwice (one));
    return { low, st.run<1> (laterTwice (one)) };
}

KELTAV_WIDE_FUSED_LANES_INLINE void storeSecond (UpSecond two, float* to) noexcept
{
    EightLanes::store (to, interleavedBranches (two.low));
    EightLanes::store (to + 8, interleavedBranches (two.high));
}

KELTAV_WIDE_FUSED_LANES_INLINE void upThird (FusedStages& st, UpSecond two, float* to) noexcept
{
    EightLanes::store (to, interleavedBranches (st.run<2> (earlierTwice (two.low))));
    EightLanes::store (to + 8, interleavedBranches (st.run<2> (laterTwice (two.low))));
    EightLanes::store (to + 16, interleavedBranches (st.run<2> (earlierTwice (two.high))));
    EightLanes::store (to + 24, interleavedBranches (st.run<2> (laterTwice (two.high))));
}

// The first doubling's sections one at a time, for the skewed loops of a factor of four.
KELTAV_WIDE_FUSED_LANES_INLINE FloatLanes<8>::F upFirstHalf (FusedStages& st, const float* in) noexcept
{
    return st.first.section (0, EightLanes::loadFourTwice (in));
}

KELTAV_WIDE_FUSED_LANES_INLINE FloatLanes<8>::F downFirstHalf (FusedStages& st, FloatLanes<8>::F pairs) noexcept
{
    return st.first.section (0, __builtin_shufflevector (pairs, pairs, 1, 3, 5, 7, 0, 2, 4, 6));
}

KELTAV_WIDE_FUSED_LANES_INLINE void downSecondHalf (FusedStages& st, FloatLanes<8>::F half, float* to) noexcept
{
    const auto y = st.first.section (1, half);
    const FloatLanes<4>::F halfOf { 0.5f, 0.5f, 0.5f, 0.5f };
    FloatLanes<4>::store (to, halfOf * (__builtin_shufflevector (y, y, 0, 1, 2, 3) + __builtin_shufflevector (y, y, 4, 5, 6, 7)));
}

// Three steps over a run of groups, skewed: the first takes group g while the second takes
// g - 1 and the third g - 2. Each step still takes its groups in order, so the bits are those
// of the steps run one after another.
template <typename Pipe>
KELTAV_WIDE_FUSED_LANES_INLINE void runSkewed (Pipe&& pipe, size_t groups) noexcept
{
    if (groups == 0)
        return;
    if (groups == 1)
    {
        pipe.third (pipe.second (pipe.first (0)), 0);
        return;
    }
    auto two = pipe.second (pipe.first (0));
    auto one = pipe.first (1);
    for (size_t g = 2; g < groups; ++g)
    {
        const auto nextOne = pipe.first (g);
        const auto nextTwo = pipe.second (one);
        pipe.third (two, g - 2);
        one = nextOne;
        two = nextTwo;
    }
    const auto lastTwo = pipe.second (one);
    pipe.third (two, groups - 2);
    pipe.third (lastTwo, groups - 1);
}

// Four times the rate: the first doubling's two sections, then the second doubling.
struct UpOfFour
{
    FusedStages& st;
    const float* in;
    float* out;
    KELTAV_WIDE_FUSED_LANES_INLINE FloatLanes<8>::F first (size_t g) noexcept { return upFirstHalf (st, in + 4 * g); }
    KELTAV_WIDE_FUSED_LANES_INLINE FloatLanes<8>::F second (FloatLanes<8>::F half) noexcept { return st.first.section (1, half); }
    KELTAV_WIDE_FUSED_LANES_INLINE void third (FloatLanes<8>::F one, size_t g) noexcept { storeSecond (upSecond (st, one), out + 16 * g); }
};

// Eight times: a doubling a step.
struct UpOfEight
{
    FusedStages& st;
    const float* in;
    float* out;
    KELTAV_WIDE_FUSED_LANES_INLINE FloatLanes<8>::F first (size_t g) noexcept { return upFirst (st, in + 4 * g); }
    KELTAV_WIDE_FUSED_LANES_INLINE UpSecond second (FloatLanes<8>::F one) noexcept { return upSecond (st, one); }
    KELTAV_WIDE_FUSED_LANES_INLINE void third (UpSecond two, size_t g) noexcept { upThird (st, two, out + 32 * g); }
};

template <int doublings>
KELTAV_WIDE_FUSED_LANES void upFused (std::array<DoublingStage, 3>& s, const float* in, float* out, size_t groups) noexcept
{
    auto st = fusedStages (s, false);
    constexpr size_t outStep = (size_t) 4 << doublings;

    if constexpr (doublings == 1)
    {
        for (size_t g = 0; g < groups; ++g)
            EightLanes::store (out + outStep * g, interleavedBranches (upFirst (st, in + 4 * g)));
    }
    else if constexpr (doublings == 2)
    {
        runSkewed (UpOfFour { st, in, out }, groups);
    }
    else
    {
        runSkewed (UpOfEight { st, in, out }, groups);
    }
    keepStages<doublings> (st, s, false);
}

// Two runs of a doubling above the first on the way down, sixteen samples of its rate in as two
// sets of interleaved pairs, their eight outputs side by side: each lane the mean of its two
// branches, as downThrough makes it, with the halves gathered for both runs at once.
template <int stage>
KELTAV_WIDE_FUSED_LANES_INLINE FloatLanes<8>::F downTwice (FusedStages& st, FloatLanes<8>::F first, FloatLanes<8>::F second) noexcept
{
    const auto a = st.run<stage> (__builtin_shufflevector (first, first, 1, 3, 5, 7, 0, 2, 4, 6));
    const auto b = st.run<stage> (__builtin_shufflevector (second, second, 1, 3, 5, 7, 0, 2, 4, 6));
    const auto lows = __builtin_shufflevector (a, b, 0, 1, 2, 3, 8, 9, 10, 11);
    const auto highs = __builtin_shufflevector (a, b, 4, 5, 6, 7, 12, 13, 14, 15);
    const FloatLanes<8>::F halfOf { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f };
    return halfOf * (lows + highs);
}

// The second doubling's share of a group coming down from four times the rate, or the third's
// from eight (two such halves).
template <int stage>
KELTAV_WIDE_FUSED_LANES_INLINE FloatLanes<8>::F downTop (FusedStages& st, const float* in) noexcept
{
    return downTwice<stage> (st, EightLanes::load (in), EightLanes::load (in + 8));
}

struct DownHalves { FloatLanes<8>::F first, second; };

KELTAV_WIDE_FUSED_LANES_INLINE DownHalves downTopOfEight (FusedStages& st, const float* in) noexcept
{
    const auto first = downTop<2> (st, in);
    return { first, downTop<2> (st, in + 16) };
}

KELTAV_WIDE_FUSED_LANES_INLINE FloatLanes<8>::F downMiddle (FusedStages& st, DownHalves h) noexcept
{
    return downTwice<1> (st, h.first, h.second);
}

KELTAV_WIDE_FUSED_LANES_INLINE void downBottom (FusedStages& st, FloatLanes<8>::F pairs, float* to) noexcept
{
    FloatLanes<4>::store (to, downThrough<0> (st, pairs));
}

// Four times the rate: the second doubling, then the first doubling's two sections.
struct DownOfFour
{
    FusedStages& st;
    const float* in;
    float* out;
    KELTAV_WIDE_FUSED_LANES_INLINE FloatLanes<8>::F first (size_t g) noexcept { return downTop<1> (st, in + 16 * g); }
    KELTAV_WIDE_FUSED_LANES_INLINE FloatLanes<8>::F second (FloatLanes<8>::F pairs) noexcept { return downFirstHalf (st, pairs); }
    KELTAV_WIDE_FUSED_LANES_INLINE void third (FloatLanes<8>::F half, size_t g) noexcept { downSecondHalf (st, half, out + 4 * g); }
};

// Eight times: a doubling a step.
struct DownOfEight
{
    FusedStages& st;
    const float* in;
    float* out;
    KELTAV_WIDE_FUSED_LANES_INLINE DownHalves first (size_t g) noexcept { return downTopOfEight (st, in + 32 * g); }
    KELTAV_WIDE_FUSED_LANES_INLINE FloatLanes<8>::F second (DownHalves h) noexcept { return downMiddle (st, h); }
    KELTAV_WIDE_FUSED_LANES_INLINE void third (FloatLanes<8>::F two, size_t g) noexcept { downBottom (st, two, out + 4 * g); }
};

// Skewed as upFused: the last doubling takes group g while the ones before it finish the
// groups before.
template <int doublings>
KELTAV_WIDE_FUSED_LANES void downFused (std::array<DoublingStage, 3>& s, const float* in, float* out, size_t groups) noexcept
{
    auto st = fusedStages (s, true);
    constexpr size_t inStep = (size_t) 4 << doublings;

    if constexpr (doublings == 1)
    {
        for (size_t g = 0; g < groups; ++g)
            FloatLanes<4>::store (out + 4 * g, downThrough<0> (st, EightLanes::load (in + inStep * g)));
    }
    else if constexpr (doublings == 2)
    {
        runSkewed (DownOfFour { st, in, out }, groups);
    }
    else
    {
        runSkewed (DownOfEight { st, in, out }, groups);
    }
    keepStages<doublings> (st, s, true);
}

// `groups` whole groups of host samples (in for up, out for down) through the factor's doublings.
void runFused (bool down, int factor, std::array<DoublingStage, 3>& s, const float* in, float* out, size_t groups) noexcept
{
    const auto run = down ? (factor == 2 ? downFused<1> : (factor == 4 ? downFused<2> : downFused<3>))
                          : (factor == 2 ? upFused<1> : (factor == 4 ? upFused<2> : upFused<3>));
    run (s, in, out, groups);
}
} // namespace

bool Oversampler::fusable (const std::array<DoublingStage, 3>& signal, bool down) const noexcept
{
    if (! hasWideLanes)
        return false;
    for (int d = 0; d < doublings(); ++d)
    {
        const auto& branches = down ? signal[(size_t) d].downBranches : signal[(size_t) d].upBranches;
        if (branches.numSections() != (d == 0 ? 2 : 1) || branches.groupPhase() != 0)
            return false;
    }
    return true;
}

void Oversampler::up (int signal, const float* in, float* out, size_t n) noexcept
{
    run (false, signal, in, out, n);
}

void Oversampler::down (int signal, const float* in, float* out, size_t n) noexcept
{
    run (true, signal, in, out, n);
}

void Oversampler::run (bool down, int signal, const float* in, float* out, size_t n) noexcept
{
    if (factor == 1)
    {
        if (out != in)
            std::copy (in, in + n, out);
        return;
    }

    cleared[(size_t) signal] = false;
    auto& s = stages[(size_t) signal];
    const auto f = (size_t) factor;
    // Where host sample i lies in the input and in the output.
    const auto inAt = [down, f] (size_t i) { return down ? f * i : i; };
    const auto outAt = [down, f] (size_t i) { return down ? i : f * i; };
    const auto byStages = [&] (size_t from, size_t count)
    {
        if (down)
            downByStages (s, in + inAt (from), out + outAt (from), count);
        else
            upByStages (s, in + inAt (from), out + outAt (from), count);
    };

    // Stage by stage up to the start of a group; whole groups through all the doublings at
    // once; what is left stage by stage.
    const auto& first = down ? s[0].downBranches : s[0].upBranches;
    const auto head = std::min (n, (size_t) (4 - first.groupPhase()) % 4);
    byStages (0, head);
    auto done = head;
    if (const auto groups = (n - head) / 4; groups > 0 && fusable (s, down))
    {
        runFused (down, factor, s, in + inAt (head), out + outAt (head), groups);
        done += 4 * groups;
    }
    byStages (done, n - done);
}

void Oversampler::upByStages (std::array<DoublingStage, 3>& s, const float* in, float* out, size_t n) noexcept
{
    // Through the doublings in turn, each at twice the rate of the one before.
    const auto doublings = this->doublings();
    float twice[2 * chunk], four[4 * chunk];
    float* const between[] = { twice, four };
    for (size_t start = 0; start < n; start += chunk)
    {
        const auto k = std::min (chunk, n - start);
        const float* from = in + start;
        for (int d = 0; d < doublings; ++d)
        {
            auto* to = d == doublings - 1 ? out + (size_t) factor * start : between[d];
            s[(size_t) d].up (from, to, k << d);
            from = to;
        }
    }
}

void Oversampler::downByStages (std::array<DoublingStage, 3>& s, const float* in, float* out, size_t n) noexcept
{
    // The same doublings the other way, the last first.
    const auto doublings = this->doublings();
    float twice[2 * chunk], four[4 * chunk];
    float* const between[] = { twice, four };
    for (size_t start = 0; start < n; start += chunk)
    {
        const auto k = std::min (chunk, n - start);
        const float* from = in + (size_t) factor * start;
        for (int d = doublings - 1; d >= 0; --d)
        {
            auto* to = d == 0 ? out + start : between[d - 1];
            s[(size_t) d].down (from, to, k << d);
            from = to;
        }
    }
}

double Oversampler::roundTripDelay (int factor) noexcept
{
    double delay = 0.0;
    if (factor >= 2)
        delay += sectionsDelay (firstDesign);
    if (factor >= 4)
        delay += sectionsDelay (secondDesign) / 2.0;
    if (factor >= 8)
        delay += sectionsDelay (thirdDesign) / 4.0;
    return delay;
}

//==============================================================================
namespace
{
// A section of a later doubling, (c + z^-1) / (1 + c z^-1) at `scale` host samples per sample,
// as a host-rate section (b + z^-1) / (1 + b z^-1) of the same delay at low frequencies, where
// a note's energy lies: d = (1 - c) / (1 + c) scale host samples, b = (1 - d) / (1 + d). Above,
// the two part by a few degrees at 0.1 of the host rate and 16 at 0.3.
double hostSectionFor (double c, double scale)
{
    const auto d = (1.0 - c) / (1.0 + c) * scale;
    return (1.0 - d) / (1.0 + d);
}

std::vector<double> twinSections (const std::vector<double>& design, double scale)
{
    std::vector<double> fitted;
    for (const auto c : design)
        fitted.push_back (hostSectionFor (c, scale));
    return fitted;
}

const auto secondTwin = twinSections (secondDesign, 0.5);
const auto thirdTwin = twinSections (thirdDesign, 0.25);
} // namespace

void RoundTripTwin::setFactor (int factor) noexcept
{
    std::array<float, AllpassSections::maxSections> a {};
    int count = 0;
    if (factor >= 2)
        for (const auto c : firstDesign)
            a[(size_t) count++] = (float) c;

    const auto addScaled = [&] (const std::vector<double>& fitted)
    {
        for (const auto b : fitted)
            a[(size_t) count++] = (float) b;
    };
    if (factor >= 4)
        addScaled (secondTwin);
    if (factor >= 8)
        addScaled (thirdTwin);

    chain.setCoefficients (a.data(), nullptr, count);
}

void RoundTripTwin::reset() noexcept
{
    chain.reset();
}

void RoundTripTwin::process (float* data, size_t n) noexcept
{
    if (chain.numSections() > 0)
        chain.process (data, nullptr, data, nullptr, n);
}

//==============================================================================
void BandDelay::setFactor (int factor) noexcept
{
    // The whole samples first, then the fraction below one: the section's delay then rises
    // towards the top of the band as the round trip's does.
    const auto delay = factor > 1 ? Oversampler::roundTripDelay (factor) : 0.0;
    const auto samples = (int) std::floor (delay);
    const auto fraction = delay - samples;
    wholeSamples = std::min ((size_t) samples, maxWhole);
    const auto a = (float) ((1.0 - fraction) / (1.0 + fraction));
    section.setCoefficients (&a, nullptr, delay > 0.0 ? 1 : 0);
    reset();
}

void BandDelay::reset() noexcept
{
    section.reset();
    held.fill (0.0f);
}

void BandDelay::process (float* data, size_t n) noexcept
{
    if (section.numSections() == 0)
        return;
    section.process (data, nullptr, data, nullptr, n);

    // In place: the block moves on by the whole samples, the held ones in front, its own last
    // ones held back.
    const auto d = wholeSamples;
    if (d == 0)
        return;
    std::array<float, maxWhole> last;
    if (n >= d)
    {
        std::copy (data + n - d, data + n, last.begin());
        std::copy_backward (data, data + n - d, data + n);
        std::copy (held.begin(), held.begin() + (long) d, data);
        std::copy (last.begin(), last.begin() + (long) d, held.begin());
    }
    else
    {
        std::copy (data, data + n, last.begin());
        std::copy (held.begin(), held.begin() + (long) n, data);
        std::copy (held.begin() + (long) n, held.begin() + (long) d, held.begin());
        std::copy (last.begin(), last.begin() + (long) n, held.begin() + (long) (d - n));
    }
}

//==============================================================================
void SpanRateTwin::setFactor (int newFactor) noexcept
{
    factor = newFactor >= 8 ? 8 : (newFactor >= 4 ? 4 : (newFactor >= 2 ? 2 : 1));
    sections = 0;
    const auto add = [this] (const std::vector<double>& design, int delay)
    {
        for (const auto c : design)
        {
            a[(size_t) sections] = (float) c;
            spacing[(size_t) sections++] = delay;
        }
    };
    if (factor >= 2)
        add (firstDesign, factor);
    if (factor >= 4)
        add (secondDesign, factor / 2);
    if (factor >= 8)
        add (thirdDesign, factor / 4);
    reset();
}

void SpanRateTwin::reset() noexcept
{
    for (auto* state : { &lastIn, &lastOut })
        for (auto& section : *state)
            section.fill (0.0f);
}

namespace
{
using F4 = FloatLanes<4>::F;

// One vector of a section whose last input and output vectors are lastIn and lastOut. A
// spacing of four or eight: each lane its own recursion, the difference first (one
// multiply-add, the other work on the adders). A spacing of two: the recursion unrolled within
// the vector, as in the groups of AllpassSections.
template <int delay>
KELTAV_LANES_INLINE F4 spacedStep (F4 x, F4 lastIn, F4 lastOut, F4 c, F4 minusC, F4 powers) noexcept
{
    if constexpr (delay >= 4)
    {
        (void) minusC;
        (void) powers;
        return c * (x - lastOut) + lastIn;
    }
    else
    {
        const F4 zero {};
        const auto u = c * x + __builtin_shufflevector (x, lastIn, 6, 7, 0, 1);
        const auto w = u + minusC * __builtin_shufflevector (u, zero, 4, 4, 0, 1);
        return w + powers * __builtin_shufflevector (lastOut, lastOut, 2, 3, 2, 3);
    }
}

// One section y = c (x - y') + x' whose x' and y' lie `delay` samples back, over the span's
// samples four at a time. A delay of four or eight: each lane its own recursion, `delay / 4`
// vectors back. A delay of two or one: within a vector the recursion unrolled, as in the
// groups of AllpassSections. in and out keep the last eight inputs and outputs.
template <int delay>
KELTAV_LANES_INLINE void runSpacedSection (float* data, size_t m, float c, std::array<float, 8>& in, std::array<float, 8>& out) noexcept
{
    using L = FloatLanes<4>;
    const F4 cc { c, c, c, c };
    const F4 zero {};
    if constexpr (delay >= 4)
    {
        constexpr int back = delay / 4;   // vectors
        F4 xs[2] = { L::load (in.data()), L::load (in.data() + 4) }, ys[2] = { L::load (out.data()), L::load (out.data() + 4) };
        int slot = 0;   // which of the kept vectors lies `back` vectors before this one
        for (size_t j = 0; j + 4 <= m; j += 4)
        {
            const auto x = L::load (data + j);
            const auto pick = back == 2 ? slot : 1;
            const auto y = spacedStep<delay> (x, xs[pick], ys[pick], cc, cc, cc);
            if constexpr (back == 2)
            {
                xs[slot] = x;
                ys[slot] = y;
                slot ^= 1;
            }
            else
            {
                xs[0] = xs[1];
                ys[0] = ys[1];
                xs[1] = x;
                ys[1] = y;
            }
            L::store (data + j, y);
        }
        if constexpr (back == 2)
        {
            // Oldest first.
            L::store (in.data(), xs[slot]);
            L::store (in.data() + 4, xs[slot ^ 1]);
            L::store (out.data(), ys[slot]);
            L::store (out.data() + 4, ys[slot ^ 1]);
        }
        else
        {
            L::store (in.data(), xs[0]);
            L::store (in.data() + 4, xs[1]);
            L::store (out.data(), ys[0]);
            L::store (out.data() + 4, ys[1]);
        }
    }
    else
    {
        const auto minusC = -cc;
        const auto square = cc * cc;
        F4 lastX = L::load (in.data() + 4), lastY = L::load (out.data() + 4);
        for (size_t j = 0; j + 4 <= m; j += 4)
        {
            const auto x = L::load (data + j);
            F4 y;
            if constexpr (delay == 2)
            {
                y = spacedStep<2> (x, lastX, lastY, cc, minusC, F4 { -c, -c, c * c, c * c });
            }
            else
            {
                const auto u = cc * x + __builtin_shufflevector (x, lastX, 7, 0, 1, 2);
                auto w = u + minusC * __builtin_shufflevector (u, zero, 4, 0, 1, 2);
                w = w + square * __builtin_shufflevector (w, zero, 4, 4, 0, 1);
                const F4 powers { -c, c * c, -(c * c * c), (c * c) * (c * c) };
                y = w + powers * __builtin_shufflevector (lastY, lastY, 3, 3, 3, 3);
            }
            lastX = x;
            lastY = y;
            L::store (data + j, y);
        }
        L::store (in.data() + 4, lastX);
        L::store (out.data() + 4, lastY);
    }
}

// `count` sections of one spacing, two, four or eight, their states in registers while a run
// of the span's samples goes through them: the same operations, in the same order, as
// runSpacedSection section by section.
template <int delay, int count>
struct SpacedSections
{
    static_assert (delay == 2 || delay == 4 || delay == 8);
    using L = FloatLanes<4>;
    F4 cc[count], minusC[count], powers[count], xs[count][2], ys[count][2];

    KELTAV_LANES_INLINE SpacedSections (const float* c, std::array<float, 8>* in, std::array<float, 8>* out) noexcept
    {
        for (int s = 0; s < count; ++s)
        {
            cc[s] = F4 { c[s], c[s], c[s], c[s] };
            minusC[s] = -cc[s];
            powers[s] = F4 { -c[s], -c[s], c[s] * c[s], c[s] * c[s] };
            for (int v = 0; v < 2; ++v)
            {
                xs[s][v] = L::load (in[s].data() + 4 * v);   // oldest first
                ys[s][v] = L::load (out[s].data() + 4 * v);
            }
        }
    }

    // A spacing of two or four reads only the last vector back, and a section's inputs are the
    // outputs of the one before it: run keeps only the first section's.
    KELTAV_LANES_INLINE void keep (std::array<float, 8>* in, std::array<float, 8>* out) const noexcept
    {
        for (int s = 0; s < count; ++s)
            for (int v = delay == 8 ? 0 : 1; v < 2; ++v)
            {
                L::store (in[s].data() + 4 * v, delay == 8 || s == 0 ? xs[s][v] : ys[s - 1][v]);
                L::store (out[s].data() + 4 * v, ys[s][v]);
            }
    }

    // One vector (a spacing of two or four).
    KELTAV_LANES_INLINE F4 run (F4 x) noexcept
    {
        F4 lastIn = xs[0][1];
        for (int s = 0; s < count; ++s)
        {
            const auto y = spacedStep<delay> (x, lastIn, ys[s][1], cc[s], minusC[s], powers[s]);
            if (s == 0)
                xs[0][1] = x;
            lastIn = ys[s][1];
            ys[s][1] = y;
            x = y;
        }
        return x;
    }

    // Two vectors, each taking up the one two vectors back (a spacing of eight).
    KELTAV_LANES_INLINE void runPair (F4& x0, F4& x1) noexcept
    {
        for (int s = 0; s < count; ++s)
        {
            const auto y0 = spacedStep<delay> (x0, xs[s][0], ys[s][0], cc[s], minusC[s], powers[s]);
            const auto y1 = spacedStep<delay> (x1, xs[s][1], ys[s][1], cc[s], minusC[s], powers[s]);
            xs[s][0] = x0;
            xs[s][1] = x1;
            ys[s][0] = y0;
            ys[s][1] = y1;
            x0 = y0;
            x1 = y1;
        }
    }
};

template <int delay, int count>
KELTAV_LANES_INLINE void runSpacedSections (float* data, size_t m, const float* c, std::array<float, 8>* in, std::array<float, 8>* out) noexcept
{
    using L = FloatLanes<4>;
    SpacedSections<delay, count> run (c, in, out);
    if constexpr (delay == 8)
    {
        // m holds whole host samples, eight span samples each.
        for (size_t j = 0; j + 8 <= m; j += 8)
        {
            auto x0 = L::load (data + j), x1 = L::load (data + j + 4);
            run.runPair (x0, x1);
            L::store (data + j, x0);
            L::store (data + j + 4, x1);
        }
    }
    else
    {
        for (size_t j = 0; j + 4 <= m; j += 4)
            L::store (data + j, run.run (L::load (data + j)));
    }
    run.keep (in, out);
}

// The six sections of a factor of four, skewed: while section s takes host sample i, section
// s + 1 takes sample i - 1, which s gave in the pass before. Each section's recursion is short
// but the way through all six is long; skewed, a pass holds six pieces of work that do not wait
// for one another. Every section takes its samples in order through spacedStep, as
// runSpacedSections does, so the bits are the same.
struct SkewedTwinOfFour
{
    static constexpr int count = 6;   // four at a spacing of four, two at two
    F4 cc[count], minusC[count], powers[count], lastX[count], lastY[count];
    F4 pending[count - 1];            // section s's output, waiting for section s + 1

    KELTAV_WIDE_FUSED_LANES_INLINE SkewedTwinOfFour (const float* c, const std::array<float, 8>* in,
                                                     const std::array<float, 8>* out) noexcept
    {
        for (int s = 0; s < count; ++s)
        {
            cc[s] = F4 { c[s], c[s], c[s], c[s] };
            minusC[s] = -cc[s];
            powers[s] = F4 { -c[s], -c[s], c[s] * c[s], c[s] * c[s] };
            lastX[s] = FloatLanes<4>::load (in[s].data() + 4);
            lastY[s] = FloatLanes<4>::load (out[s].data() + 4);
        }
    }

    KELTAV_WIDE_FUSED_LANES_INLINE void keep (std::array<float, 8>* in, std::array<float, 8>* out) const noexcept
    {
        for (int s = 0; s < count; ++s)
        {
            FloatLanes<4>::store (in[s].data() + 4, lastX[s]);
            FloatLanes<4>::store (out[s].data() + 4, lastY[s]);
        }
    }

    template <int s>
    KELTAV_WIDE_FUSED_LANES_INLINE F4 section (F4 x) noexcept
    {
        const auto y = spacedStep<s < 4 ? 4 : 2> (x, lastX[s], lastY[s], cc[s], minusC[s], powers[s]);
        lastX[s] = x;
        lastY[s] = y;
        return y;
    }

    // Pass i: section s on host sample i - s, the last section first so that each takes what
    // the one before it gave in the pass before. guarded: some sections have no sample yet or
    // any more (the first and last passes of a call).
    template <bool guarded, int s = count - 1>
    KELTAV_WIDE_FUSED_LANES_INLINE void pass (float* data, size_t i, size_t n) noexcept
    {
        const bool runs = ! guarded || (i >= (size_t) s && i - (size_t) s < n);
        if (runs)
        {
            const auto x = s == 0 ? FloatLanes<4>::load (data + 4 * i) : pending[s > 0 ? s - 1 : 0];
            const auto y = section<s> (x);
            if constexpr (s == count - 1)
                FloatLanes<4>::store (data + 4 * (i - (size_t) s), y);
            else
                pending[s] = y;
        }
        if constexpr (s > 0)
            pass<guarded, s - 1> (data, i, n);
    }
};

// All the sections of a factor of four (the first doubling's four at a spacing of four, the
// second's two at two) or eight (four at eight, two at four, two at two) in one pass, compiled
// for the processors with eight lanes, whose three-operand instructions spare the copies.
template <int factor>
KELTAV_WIDE_FUSED_LANES void runTwinSectionsWide (float* data, size_t m, const float* c, std::array<float, 8>* in,
                                            std::array<float, 8>* out) noexcept
{
    using L = FloatLanes<4>;
    if constexpr (factor == 4)
    {
        SkewedTwinOfFour twin (c, in, out);
        const auto n = m / 4;
        constexpr size_t depth = SkewedTwinOfFour::count - 1;
        size_t i = 0;
        for (; i < depth && i < n; ++i)
            twin.pass<true> (data, i, n);
        for (; i < n; ++i)
            twin.pass<false> (data, i, n);
        for (; i < n + depth; ++i)
            twin.pass<true> (data, i, n);
        twin.keep (in, out);
    }
    else
    {
        SpacedSections<8, 4> first (c, in, out);
        SpacedSections<4, 2> second (c + 4, in + 4, out + 4);
        SpacedSections<2, 2> third (c + 6, in + 6, out + 6);
        for (size_t j = 0; j + 8 <= m; j += 8)
        {
            auto x0 = L::load (data + j), x1 = L::load (data + j + 4);
            first.runPair (x0, x1);
            x0 = second.run (x0);
            x1 = second.run (x1);
            L::store (data + j, third.run (x0));
            L::store (data + j + 4, third.run (x1));
        }
        first.keep (in, out);
        second.keep (in + 4, out + 4);
        third.keep (in + 6, out + 6);
    }
}
// The sections one spacing at a time, on four lanes.
KELTAV_LANES_INLINE void runSpaced (float* data, size_t m, int sections, const float* a, const int* spacing,
                                    std::array<float, 8>* lastIn, std::array<float, 8>* lastOut) noexcept
{
    for (int s = 0; s < sections; ++s)
    {
        auto& in = lastIn[s];
        auto& out = lastOut[s];

        // A doubling's sections go in one pass.
        int run = 1;
        while (s + run < sections && spacing[s + run] == spacing[s])
            ++run;
        const auto* c = a + s;
        if (spacing[s] >= 2 && (run == 4 || run == 2))
        {
            if (spacing[s] == 8)
                run == 4 ? runSpacedSections<8, 4> (data, m, c, &in, &out) : runSpacedSections<8, 2> (data, m, c, &in, &out);
            else if (spacing[s] == 4)
                run == 4 ? runSpacedSections<4, 4> (data, m, c, &in, &out) : runSpacedSections<4, 2> (data, m, c, &in, &out);
            else
                run == 4 ? runSpacedSections<2, 4> (data, m, c, &in, &out) : runSpacedSections<2, 2> (data, m, c, &in, &out);
            s += run - 1;
            continue;
        }

        switch (spacing[s])
        {
            case 8: runSpacedSection<8> (data, m, a[s], in, out); break;
            case 4: runSpacedSection<4> (data, m, a[s], in, out); break;
            case 2: runSpacedSection<2> (data, m, a[s], in, out); break;
            default: runSpacedSection<1> (data, m, a[s], in, out); break;
        }
    }
}

KELTAV_FUSED_LANES void runSpacedFused (float* data, size_t m, int sections, const float* a, const int* spacing,
                                        std::array<float, 8>* lastIn, std::array<float, 8>* lastOut) noexcept
{
    runSpaced (data, m, sections, a, spacing, lastIn, lastOut);
}

void runSpacedUnfused (float* data, size_t m, int sections, const float* a, const int* spacing,
                       std::array<float, 8>* lastIn, std::array<float, 8>* lastOut) noexcept
{
    runSpaced (data, m, sections, a, spacing, lastIn, lastOut);
}
} // namespace

void SpanRateTwin::process (float* data, size_t m) noexcept
{
    if (factor < 4)
    {
        // Two samples a host sample: each section's recursion two samples apart, one by one.
        for (int s = 0; s < sections; ++s)
        {
            const auto c = a[(size_t) s];
            auto& in = lastIn[(size_t) s];
            auto& out = lastOut[(size_t) s];
            const auto d = (size_t) spacing[(size_t) s];
            for (size_t j = 0; j < m; ++j)
            {
                const auto k = j % d;
                const auto y = (c * data[j] + in[k]) - c * out[k];
                in[k] = data[j];
                out[k] = y;
                data[j] = y;
            }
        }
        return;
    }

    if (hasWideLanes && sections == (factor == 4 ? 6 : 8))
    {
        if (factor == 4)
            runTwinSectionsWide<4> (data, m, a.data(), lastIn.data(), lastOut.data());
        else
            runTwinSectionsWide<8> (data, m, a.data(), lastIn.data(), lastOut.data());
        return;
    }

    if (hasFusedMultiplyAdd)
        runSpacedFused (data, m, sections, a.data(), spacing.data(), lastIn.data(), lastOut.data());
    else
        runSpacedUnfused (data, m, sections, a.data(), spacing.data(), lastIn.data(), lastOut.data());
}
} // namespace halfband
