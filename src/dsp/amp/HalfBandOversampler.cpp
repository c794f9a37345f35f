// The oversampler: its doublings stage by stage, and on eight lanes fused into one pass. Compiled
// with -ffp-contract=fast (except in the sanitizer builds), as AllpassSections.cpp.
#include "dsp/amp/HalfBandOversampler.h"
#include "dsp/amp/AllpassStep.h"

#include <algorithm>

namespace halfband
{
//==============================================================================
void DoublingStage::setDesign (int doubling, Width width) noexcept
{
    const auto& coefficients = coefficientsOf (doubling);
    std::array<float, AllpassSections::maxSections> even {}, odd {};
    const auto perBranch = designs[(size_t) doubling].branchSections();
    for (int k = 0; k < perBranch; ++k)
    {
        even[(size_t) k] = (float) coefficients[(size_t) (2 * k)];
        odd[(size_t) k] = (float) coefficients[(size_t) (2 * k + 1)];
    }
    upBranches.setCoefficients (even.data(), odd.data(), perBranch, width);
    downBranches.setCoefficients (even.data(), odd.data(), perBranch, width);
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
            L::store (o + 2 * i, L::interleavedLow (e, d));
            L::store (o + 2 * i + 4, L::interleavedHigh (e, d));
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
    const auto half = L::splat (0.5f);
    for (size_t start = 0; start < m; start += step)
    {
        const auto k = std::min (step, m - start);
        const auto* x = in + 2 * start;
        size_t i = 0;
        for (; i + 4 <= k; i += 4)
        {
            const auto a = L::load (x + 2 * i), b = L::load (x + 2 * i + 4);
            L::store (earlier + i, L::evensOf (a, b));
            L::store (later + i, L::oddsOf (a, b));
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

//==============================================================================
namespace
{
using FusedBranches = FloatLanes<8>::F;

// A doubling's sections on eight lanes, both branches side by side (lanes 0 to 3 the branch
// without delay, 4 to 7 the delayed one), their terms and states in registers while a run of
// groups goes through: each group as AllpassSections works it out, so the same bits.
template <int sections>
struct StageLanes
{
    using F = FusedBranches;
    SectionTerms<F> terms[sections];
    F lastIn[sections], lastOut[sections];

    static KELTAV_WIDE_FUSED_LANES_INLINE StageLanes from (const AllpassSections::Lanes& st) noexcept
    {
        StageLanes r;
        for (size_t s = 0; s < (size_t) sections; ++s)
        {
            r.terms[s] = { EightLanes::load (st.a[s].data()), EightLanes::load (st.minusA[s].data()),
                           EightLanes::load (st.squareA[s].data()), EightLanes::load (st.powers[s].data()) };
            r.lastIn[s] = EightLanes::load (st.lastIn[s].data());
            r.lastOut[s] = EightLanes::load (st.lastOut[s].data());
        }
        return r;
    }

    KELTAV_WIDE_FUSED_LANES_INLINE void keep (AllpassSections::Lanes& st) const noexcept
    {
        for (size_t s = 0; s < (size_t) sections; ++s)
        {
            EightLanes::store (st.lastIn[s].data(), lastIn[s]);
            EightLanes::store (st.lastOut[s].data(), lastOut[s]);
        }
    }

    // One group of both branches through sections [from, to).
    template <int from = 0, int to = sections>
    KELTAV_WIDE_FUSED_LANES_INLINE F run (F x) noexcept
    {
        for (int s = from; s < to; ++s)
        {
            const auto in = x;
            allpassStep<1> (x, lastIn[s], lastOut[s], terms[s]);
            lastIn[s] = in;
            lastOut[s] = x;
        }
        return x;
    }
};

// Every doubling's branches, their section counts the designs'.
struct FusedStages
{
    StageLanes<designs[0].branchSections()> first;
    StageLanes<designs[1].branchSections()> second;
    StageLanes<designs[2].branchSections()> third;

    template <int stage>
    KELTAV_WIDE_FUSED_LANES_INLINE FusedBranches run (FusedBranches x) noexcept
    {
        if constexpr (stage == 0)
            return first.run (x);
        else if constexpr (stage == 1)
            return second.run (x);
        else
            return third.run (x);
    }

    // The first doubling's sections in two steps, for the skewed passes at four times the rate.
    static constexpr int firstHalf = (designs[0].branchSections() + 1) / 2;
    KELTAV_WIDE_FUSED_LANES_INLINE FusedBranches firstEarly (FusedBranches x) noexcept { return first.run<0, firstHalf> (x); }
    KELTAV_WIDE_FUSED_LANES_INLINE FusedBranches firstLate (FusedBranches x) noexcept
    {
        return first.run<firstHalf, designs[0].branchSections()> (x);
    }
};

AllpassSections::Lanes& lanesOf (DoublingStage& stage, bool down) noexcept
{
    return down ? stage.downBranches.laneState() : stage.upBranches.laneState();
}

KELTAV_WIDE_FUSED_LANES_INLINE FusedStages fusedStages (std::array<DoublingStage, 3>& s, bool down) noexcept
{
    return { decltype (FusedStages::first)::from (lanesOf (s[0], down)), decltype (FusedStages::second)::from (lanesOf (s[1], down)),
             decltype (FusedStages::third)::from (lanesOf (s[2], down)) };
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
KELTAV_WIDE_FUSED_LANES_INLINE FusedBranches interleavedBranches (FusedBranches y) noexcept
{
    return __builtin_shufflevector (y, y, 0, 4, 1, 5, 2, 6, 3, 7);
}

KELTAV_WIDE_FUSED_LANES_INLINE FusedBranches earlierTwice (FusedBranches y) noexcept
{
    return __builtin_shufflevector (y, y, 0, 4, 1, 5, 0, 4, 1, 5);
}

KELTAV_WIDE_FUSED_LANES_INLINE FusedBranches laterTwice (FusedBranches y) noexcept
{
    return __builtin_shufflevector (y, y, 2, 6, 3, 7, 2, 6, 3, 7);
}

// On the way down, eight samples (four interleaved pairs) go to the branches: the later sample of
// each pair to the branch without delay (lanes 0 to 3), the earlier one to the delayed branch.
KELTAV_WIDE_FUSED_LANES_INLINE FusedBranches pairsToBranches (FusedBranches pairs) noexcept
{
    return __builtin_shufflevector (pairs, pairs, 1, 3, 5, 7, 0, 2, 4, 6);
}

// The mean of the two branches: four samples at the rate below.
KELTAV_WIDE_FUSED_LANES_INLINE FloatLanes<4>::F meanOfBranches (FusedBranches y) noexcept
{
    const FloatLanes<4>::F halfOf { 0.5f, 0.5f, 0.5f, 0.5f };
    return halfOf * (__builtin_shufflevector (y, y, 0, 1, 2, 3) + __builtin_shufflevector (y, y, 4, 5, 6, 7));
}

// The doublings run skewed: while a group goes through the first, the group before it goes
// through the second and the one before that through the third. A stage's recursion is short
// but the way through its sections is long; skewed, each pass of the loop holds work that does
// not wait for itself. Every stage still takes its groups in order, so the bits are the same.
// Between the stages a group's samples stay in the branches' lanes, not yet interleaved.
struct UpSecond { FusedBranches low, high; };

KELTAV_WIDE_FUSED_LANES_INLINE FusedBranches upFirst (FusedStages& st, const float* in) noexcept
{
    return st.run<0> (EightLanes::loadFourTwice (in));
}

KELTAV_WIDE_FUSED_LANES_INLINE UpSecond upSecond (FusedStages& st, FusedBranches one) noexcept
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

// Four times the rate: the first doubling's sections in two steps, then the second doubling.
struct UpOfFour
{
    FusedStages& st;
    const float* in;
    float* out;
    KELTAV_WIDE_FUSED_LANES_INLINE FusedBranches first (size_t g) noexcept { return st.firstEarly (EightLanes::loadFourTwice (in + 4 * g)); }
    KELTAV_WIDE_FUSED_LANES_INLINE FusedBranches second (FusedBranches half) noexcept { return st.firstLate (half); }
    KELTAV_WIDE_FUSED_LANES_INLINE void third (FusedBranches one, size_t g) noexcept { storeSecond (upSecond (st, one), out + 16 * g); }
};

// Eight times: a doubling a step.
struct UpOfEight
{
    FusedStages& st;
    const float* in;
    float* out;
    KELTAV_WIDE_FUSED_LANES_INLINE FusedBranches first (size_t g) noexcept { return upFirst (st, in + 4 * g); }
    KELTAV_WIDE_FUSED_LANES_INLINE UpSecond second (FusedBranches one) noexcept { return upSecond (st, one); }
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
// branches, as meanOfBranches makes it, with the halves gathered for both runs at once.
template <int stage>
KELTAV_WIDE_FUSED_LANES_INLINE FusedBranches downTwice (FusedStages& st, FusedBranches first, FusedBranches second) noexcept
{
    const auto a = st.run<stage> (pairsToBranches (first));
    const auto b = st.run<stage> (pairsToBranches (second));
    const auto lows = __builtin_shufflevector (a, b, 0, 1, 2, 3, 8, 9, 10, 11);
    const auto highs = __builtin_shufflevector (a, b, 4, 5, 6, 7, 12, 13, 14, 15);
    const FusedBranches halfOf { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f };
    return halfOf * (lows + highs);
}

// The second doubling's share of a group coming down from four times the rate, or the third's
// from eight (two such halves).
template <int stage>
KELTAV_WIDE_FUSED_LANES_INLINE FusedBranches downTop (FusedStages& st, const float* in) noexcept
{
    return downTwice<stage> (st, EightLanes::load (in), EightLanes::load (in + 8));
}

struct DownHalves { FusedBranches first, second; };

KELTAV_WIDE_FUSED_LANES_INLINE DownHalves downTopOfEight (FusedStages& st, const float* in) noexcept
{
    const auto first = downTop<2> (st, in);
    return { first, downTop<2> (st, in + 16) };
}

KELTAV_WIDE_FUSED_LANES_INLINE FusedBranches downMiddle (FusedStages& st, DownHalves h) noexcept
{
    return downTwice<1> (st, h.first, h.second);
}

KELTAV_WIDE_FUSED_LANES_INLINE void downBottom (FusedStages& st, FusedBranches pairs, float* to) noexcept
{
    FloatLanes<4>::store (to, meanOfBranches (st.run<0> (pairsToBranches (pairs))));
}

// Four times the rate: the second doubling, then the first doubling's sections in two steps.
struct DownOfFour
{
    FusedStages& st;
    const float* in;
    float* out;
    KELTAV_WIDE_FUSED_LANES_INLINE FusedBranches first (size_t g) noexcept { return downTop<1> (st, in + 16 * g); }
    KELTAV_WIDE_FUSED_LANES_INLINE FusedBranches second (FusedBranches pairs) noexcept { return st.firstEarly (pairsToBranches (pairs)); }
    KELTAV_WIDE_FUSED_LANES_INLINE void third (FusedBranches half, size_t g) noexcept
    {
        FloatLanes<4>::store (out + 4 * g, meanOfBranches (st.firstLate (half)));
    }
};

// Eight times: a doubling a step.
struct DownOfEight
{
    FusedStages& st;
    const float* in;
    float* out;
    KELTAV_WIDE_FUSED_LANES_INLINE DownHalves first (size_t g) noexcept { return downTopOfEight (st, in + 32 * g); }
    KELTAV_WIDE_FUSED_LANES_INLINE FusedBranches second (DownHalves h) noexcept { return downMiddle (st, h); }
    KELTAV_WIDE_FUSED_LANES_INLINE void third (FusedBranches two, size_t g) noexcept { downBottom (st, two, out + 4 * g); }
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
            downBottom (st, EightLanes::load (in + inStep * g), out + 4 * g);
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

//==============================================================================
Oversampler::Oversampler() noexcept
{
    setFactor (1);
}

void Oversampler::setFactor (int newFactor, Width width) noexcept
{
    factor = factorOf (doublingsOf (newFactor));
    wide = width == Width::best && hasWideLanes;
    for (auto& signal : stages)
        for (int d = 0; d < (int) signal.size(); ++d)
            signal[(size_t) d].setDesign (d, width);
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

bool Oversampler::fusable (const Stages& signal, bool down) const noexcept
{
    if (! wide)
        return false;
    for (int d = 0; d < doublingsOf (factor); ++d)
    {
        const auto& branches = down ? signal[(size_t) d].downBranches : signal[(size_t) d].upBranches;
        if (branches.groupPhase() != 0)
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

void Oversampler::upByStages (Stages& s, const float* in, float* out, size_t n) noexcept
{
    // Through the doublings in turn, each at twice the rate of the one before.
    const auto doublings = doublingsOf (factor);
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

void Oversampler::downByStages (Stages& s, const float* in, float* out, size_t n) noexcept
{
    // The same doublings the other way, the last first.
    const auto doublings = doublingsOf (factor);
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
} // namespace halfband
