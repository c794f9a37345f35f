// The twins of a round trip and the band delay. Compiled with -ffp-contract=fast (except in the
// sanitizer builds), as AllpassSections.cpp.
#include "dsp/amp/HalfBandTwins.h"
#include "dsp/amp/AllpassStep.h"

#include <cmath>
#include <vector>

namespace halfband
{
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
} // namespace

void RoundTripTwin::setFactor (int factor, Width width) noexcept
{
    std::array<float, AllpassSections::maxSections> a {};
    int count = 0;
    for (int d = 0; d < doublingsOf (factor); ++d)
        for (const auto c : coefficientsOf (d))
            a[(size_t) count++] = (float) (d == 0 ? c : hostSectionFor (c, 1.0 / factorOf (d)));
    chain.setCoefficients (a.data(), nullptr, count, width);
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
void BandDelay::setFactor (int factor, Width width) noexcept
{
    setDelay (factor > 1 ? roundTripDelay (factor) : 0.0, width);
}

void BandDelay::setDelay (double samples, Width width) noexcept
{
    // The whole samples first, then the fraction below one: the section's delay then rises
    // towards the top of the band as the round trip's does.
    const auto whole = (int) std::floor (samples);
    const auto fraction = samples - whole;
    wholeSamples.setDelay (whole);
    const auto c = (float) ((1.0 - fraction) / (1.0 + fraction));
    section.setCoefficients (&c, nullptr, samples > 0.0 ? 1 : 0, width);
    reset();
}

void BandDelay::reset() noexcept
{
    section.reset();
    wholeSamples.reset();
}

void BandDelay::process (float* data, size_t n) noexcept
{
    if (section.numSections() == 0)
        return;
    section.process (data, nullptr, data, nullptr, n);
    wholeSamples.process (data, n);
}

//==============================================================================
namespace
{
// A doubling's sections at the span rate lie `factor >> doubling` samples apart.
constexpr int spacingOf (int factor, int doubling) noexcept
{
    return factor >> doubling;
}

// A section's terms on four lanes at a spacing (AllpassStep.h).
KELTAV_LANES_INLINE SectionTerms<F4> spacedTerms (float c, int spacing) noexcept
{
    const LaneTerms t[] = { termsFor (c, spacing, 0), termsFor (c, spacing, 1), termsFor (c, spacing, 2), termsFor (c, spacing, 3) };
    return { F4 { c, c, c, c }, F4 { t[0].minusA, t[1].minusA, t[2].minusA, t[3].minusA }, F4 { t[0].squareA, t[1].squareA, t[2].squareA, t[3].squareA },
             F4 { t[0].power, t[1].power, t[2].power, t[3].power } };
}

using History = SpanRateTwin::History;

// `count` sections of one spacing, two, four or eight, their states in registers while a run of
// the span's samples goes through them, four at a time: at two, the recursion unrolled within a
// vector; at four, each lane its own recursion a vector back; at eight, two vectors back.
template <int spacing, int count>
struct SpacedSections
{
    static_assert (spacing == 2 || spacing == 4 || spacing == 8);
    using L = FloatLanes<4>;
    SectionTerms<F4> terms[count];
    F4 xs[count][2], ys[count][2];   // the last two vectors in and out, oldest first

    KELTAV_LANES_INLINE SpacedSections (const float* c, History* in, History* out) noexcept
    {
        for (int s = 0; s < count; ++s)
        {
            terms[s] = spacedTerms (c[s], spacing);
            for (int v = 0; v < 2; ++v)
            {
                xs[s][v] = L::load (in[s].data() + 4 * v);
                ys[s][v] = L::load (out[s].data() + 4 * v);
            }
        }
    }

    // A spacing of two or four reads only the last vector back, and a section's inputs are the
    // outputs of the one before it: run keeps only the first section's.
    KELTAV_LANES_INLINE void keep (History* in, History* out) const noexcept
    {
        for (int s = 0; s < count; ++s)
            for (int v = spacing == 8 ? 0 : 1; v < 2; ++v)
            {
                L::store (in[s].data() + 4 * v, spacing == 8 || s == 0 ? xs[s][v] : ys[s - 1][v]);
                L::store (out[s].data() + 4 * v, ys[s][v]);
            }
    }

    // One vector (a spacing of two or four).
    KELTAV_LANES_INLINE F4 run (F4 x) noexcept
    {
        F4 before = xs[0][1];
        xs[0][1] = x;
        for (int s = 0; s < count; ++s)
        {
            const auto lastOut = ys[s][1];
            allpassStep<spacing> (x, before, lastOut, terms[s]);
            before = lastOut;
            ys[s][1] = x;
        }
        return x;
    }

    // Two vectors, each taking up the one two vectors back (a spacing of eight).
    KELTAV_LANES_INLINE void runPair (F4& x0, F4& x1) noexcept
    {
        for (int s = 0; s < count; ++s)
        {
            const auto in0 = x0, in1 = x1;
            allpassStep<spacing> (x0, xs[s][0], ys[s][0], terms[s]);
            allpassStep<spacing> (x1, xs[s][1], ys[s][1], terms[s]);
            xs[s][0] = in0;
            xs[s][1] = in1;
            ys[s][0] = x0;
            ys[s][1] = x1;
        }
    }
};

template <int spacing, int count>
KELTAV_LANES_INLINE void runSpacedSections (float* data, size_t m, const float* c, History* in, History* out) noexcept
{
    using L = FloatLanes<4>;
    SpacedSections<spacing, count> run (c, in, out);
    if constexpr (spacing == 8)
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

// Every doubling's sections at a factor of four or eight, one doubling after another, on four
// lanes.
template <int factor>
KELTAV_LANES_INLINE void runSpaced (float* data, size_t m, const float* a, History* lastIn, History* lastOut) noexcept
{
    constexpr int first = designs[0].sections, second = designs[1].sections;
    runSpacedSections<spacingOf (factor, 0), first> (data, m, a, lastIn, lastOut);
    runSpacedSections<spacingOf (factor, 1), second> (data, m, a + first, lastIn + first, lastOut + first);
    if constexpr (factor == 8)
        runSpacedSections<spacingOf (factor, 2), designs[2].sections> (data, m, a + first + second, lastIn + first + second,
                                                                       lastOut + first + second);
}

template <int factor>
KELTAV_FUSED_LANES void runSpacedFused (float* data, size_t m, const float* a, History* lastIn, History* lastOut) noexcept
{
    runSpaced<factor> (data, m, a, lastIn, lastOut);
}

template <int factor>
void runSpacedUnfused (float* data, size_t m, const float* a, History* lastIn, History* lastOut) noexcept
{
    runSpaced<factor> (data, m, a, lastIn, lastOut);
}

// The sections of a factor of four, skewed: while section s takes host sample i, section s + 1
// takes sample i - 1, which s gave in the pass before. Each section's recursion is short but the
// way through all of them is long; skewed, a pass holds work that does not wait for itself.
// Every section still takes its samples in order through the same step, so the bits are those
// of the sections one after another.
struct SkewedTwinOfFour
{
    static constexpr int firstCount = designs[0].sections;
    static constexpr int count = firstCount + designs[1].sections;
    SectionTerms<F4> terms[count];
    F4 lastX[count], lastY[count];
    F4 pending[count - 1];   // section s's output, waiting for section s + 1

    static constexpr int spacing (int s) noexcept { return spacingOf (4, s < firstCount ? 0 : 1); }

    KELTAV_WIDE_FUSED_LANES_INLINE SkewedTwinOfFour (const float* c, const History* in, const History* out) noexcept
    {
        for (int s = 0; s < count; ++s)
        {
            terms[s] = spacedTerms (c[s], spacing (s));
            lastX[s] = FloatLanes<4>::load (in[s].data() + 4);
            lastY[s] = FloatLanes<4>::load (out[s].data() + 4);
        }
    }

    KELTAV_WIDE_FUSED_LANES_INLINE void keep (History* in, History* out) const noexcept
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
        const auto in = x;
        allpassStep<spacing (s)> (x, lastX[s], lastY[s], terms[s]);
        lastX[s] = in;
        lastY[s] = x;
        return x;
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

// All the sections of a factor of four (skewed) or eight in one pass, compiled for the
// processors with eight lanes, whose three-operand instructions spare the copies.
template <int factor>
KELTAV_WIDE_FUSED_LANES void runTwinSectionsWide (float* data, size_t m, const float* c, History* in, History* out) noexcept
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
        constexpr int first = designs[0].sections, second = designs[1].sections;
        SpacedSections<spacingOf (factor, 0), first> one (c, in, out);
        SpacedSections<spacingOf (factor, 1), second> two (c + first, in + first, out + first);
        SpacedSections<spacingOf (factor, 2), designs[2].sections> three (c + first + second, in + first + second,
                                                                          out + first + second);
        for (size_t j = 0; j + 8 <= m; j += 8)
        {
            auto x0 = L::load (data + j), x1 = L::load (data + j + 4);
            one.runPair (x0, x1);
            x0 = two.run (x0);
            x1 = two.run (x1);
            L::store (data + j, three.run (x0));
            L::store (data + j + 4, three.run (x1));
        }
        one.keep (in, out);
        two.keep (in + first, out + first);
        three.keep (in + first + second, out + first + second);
    }
}
} // namespace

void SpanRateTwin::setFactor (int newFactor, Width width) noexcept
{
    factor = factorOf (doublingsOf (newFactor));
    wide = width == Width::best && hasWideLanes;
    sections = 0;
    for (int d = 0; d < doublingsOf (factor); ++d)
        for (const auto c : coefficientsOf (d))
            a[(size_t) sections++] = (float) c;
    reset();
}

void SpanRateTwin::reset() noexcept
{
    for (auto* state : { &lastIn, &lastOut })
        for (auto& section : *state)
            section.fill (0.0f);
}

void SpanRateTwin::process (float* data, size_t m) noexcept
{
    if (factor == 2)
    {
        // Two samples a host sample: each section's recursion two samples apart, one value at a
        // time (not fused: this function runs for any processor).
        for (int s = 0; s < sections; ++s)
        {
            const auto t = termsFor (a[(size_t) s], 2, 0);
            const SectionTerms<float> terms { t.a, t.minusA, t.squareA, t.power };
            auto& in = lastIn[(size_t) s];
            auto& out = lastOut[(size_t) s];
            for (size_t j = 0; j < m; ++j)
            {
                const auto k = j % 2;
                auto y = data[j];
                allpassStep<2> (y, in[k], out[k], terms);
                in[k] = data[j];
                out[k] = y;
                data[j] = y;
            }
        }
        return;
    }

    if (factor == 4)
        (wide ? runTwinSectionsWide<4> : (hasFusedMultiplyAdd ? runSpacedFused<4> : runSpacedUnfused<4>)) (data, m, a.data(), lastIn.data(), lastOut.data());
    else if (factor == 8)
        (wide ? runTwinSectionsWide<8> : (hasFusedMultiplyAdd ? runSpacedFused<8> : runSpacedUnfused<8>)) (data, m, a.data(), lastIn.data(), lastOut.data());
}
} // namespace halfband
