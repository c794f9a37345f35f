#include "dsp/rack/RackReverb.h"
#include "dsp/rack/RackReverbKernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

using namespace reverbkernel;

namespace
{
// Linear read delaySamples behind the write position: the position arithmetic runs in
// the line's own modulus, so the store's size never shows in the result.
inline float readLine (const ReverbDelayLine& line, float delaySamples) noexcept
{
    const int length = line.length;
    const float d = boundedDelay (delaySamples, (float) (length - 3));
    float r = (float) line.writeIndex - d;
    uint32_t base = line.offset;
    if (r < 0.0f)
    {
        r += (float) length;
        base -= (uint32_t) length;
    }
    if (r >= (float) length)
    {
        r -= (float) length;
        base += (uint32_t) length;
    }
    const int i = (int) r;
    const float f = r - (float) i;
    const uint32_t slot = ((uint32_t) i + base) & line.mask;
    const float a = line.buffer[slot];
    const float b = line.buffer[(slot + 1) & line.mask];
    return a + (b - a) * f;
}

// How a chunk's reads are planned. A line is a ring of `length` positions; each write moves
// the write position on by one, back to 0 at `length`, and every such wrap moves `offset`
// (the store slot of position 0) on by a length, so that a position and the offset of its
// trip round the ring name one store slot: (position + offset) & mask. A read `delay`
// behind its sample's write position lies at r = position - delay, in the ring's modulus:
// a negative r is brought back by a length, and the trip it belongs to is the one before
// (its base one length less); an r past the end the other way. The whole part of r names
// the earlier of the two samples the read interpolates, its fraction the weight of the
// later one.
//
// Every lane does that arithmetic for one sample, in readLine's order, so the plan holds
// readLine's reads bit for bit at any width. Lines are at least 16 samples long, more than
// the lanes, so a step of `lanes` samples wraps a lane's position at most once.
// Positions past the last back to the ring's start, on the next trip.
template <typename I, typename U>
KELTAV_LANES_INLINE void wrapPositions (I& pos, U& base, I last, I length) noexcept
{
    const I wrapped = (pos > last) & length;
    pos -= wrapped;
    base += (U) wrapped;
}

template <int lanes>
KELTAV_LANES_INLINE void planReadsLanes (const ReverbDelayLine& line, const float* delays, float fixedDelay, int numSamples,
                                         int32_t position, uint32_t offset, ReverbReadPlan& plan) noexcept
{
    using L = FloatLanes<lanes>;
    using F = typename L::F;
    using I = typename L::I;
    using U = typename L::U;

    const int32_t length = line.length;
    const I lengthI = L::splat (length), lastI = L::splat (length - 1);
    const U mask = (U) L::splat ((int32_t) line.mask);
    const F lengthF = L::splat ((float) length), maxDelay = L::splat ((float) (length - 3)), one = L::splat (1.0f);
    const F fixed = L::splat (fixedDelay);

    // Each lane's write position and the base of its trip, wrapped as the line wraps them.
    I pos = L::counting (position);
    U base = (U) L::splat ((int32_t) offset);
    wrapPositions (pos, base, lastI, lengthI);

    // The plan holds a whole chunk, so lanes past numSamples still land inside it (unused).
    for (int i = 0; i < numSamples; i += lanes)
    {
        // boundedDelay: below 1 (or NaN) one sample back, and never past the line's end.
        const F raw = delays != nullptr ? L::load (delays + i) : fixed;
        const F d = L::pick (raw >= one, L::lesserOf (maxDelay, raw), one);

        F r = L::toFloats (pos) - d;
        const I before = r < L::splat (0.0f); // behind the ring's start: the trip before
        r = L::pick (before, r + lengthF, r);
        U readBase = base - (U) (before & lengthI);
        const I past = r >= lengthF;
        r = L::pick (past, r - lengthF, r);
        readBase += (U) (past & lengthI);

        const I index = L::toInts (r);
        L::store (plan.frac + i, r - L::toFloats (index));
        L::storeInts (plan.slot + i, (I) (((U) index + readBase) & mask));

        pos += L::splat ((int32_t) lanes);
        wrapPositions (pos, base, lastI, lengthI);
    }
}

KELTAV_WIDE_LANES void planReadsWide (const ReverbDelayLine& line, const float* delays, float fixedDelay, int numSamples,
                                      int32_t position, uint32_t offset, ReverbReadPlan& plan) noexcept
{
    planReadsLanes<8> (line, delays, fixedDelay, numSamples, position, offset, plan);
}

// Plans the reads of `line` for numSamples samples, at delays[i] (or fixedDelay when
// delays is null) behind the write position that sample i has, `ahead` samples past the
// line's current one.
void planReads (const ReverbDelayLine& line, const float* delays, float fixedDelay, int numSamples, int ahead,
                ReverbReadPlan& plan) noexcept
{
    int32_t position = line.writeIndex;
    uint32_t offset = line.offset;
    for (int a = 0; a < ahead; ++a)
        advancePosition (position, offset, line.length);

    if (hasWideLanes)
        planReadsWide (line, delays, fixedDelay, numSamples, position, offset, plan);
    else
        planReadsLanes<4> (line, delays, fixedDelay, numSamples, position, offset, plan);
}

// The planned reads of `line`, interpolated and sanitised as the serial loop takes them, for
// the leading samples whose reads follow one another slot by slot (a delay at rest, or one
// that moves by less than a sample) and reach no slot that the pass has written by then (one
// write a sample from the line's current position; a read `ahead` of its sample's write sees
// that write too). Returns how many samples that is. Loads whole runs of the store: no
// gathers, which cost more than the serial loop's own loads.
KELTAV_WIDE_LANES int gatherReadsWide (const ReverbDelayLine& line, const ReverbReadPlan& plan, int numSamples, int ahead,
                                       float* out) noexcept
{
    using L = EightLanes;
    using F = L::F;
    using I = L::I;

    const uint32_t first = (uint32_t) plan.slot[0] & line.mask;
    const int rounded = (numSamples + 7) & ~7;
    if (first + (uint32_t) rounded + 1 > (uint32_t) line.storage)
        return 0; // the run wraps round the store

    const float* run = line.buffer + first;
    const I mask = L::splat ((int32_t) line.mask);
    const I firstWrite = L::splat ((int32_t) (((uint32_t) line.writeIndex + line.offset) & line.mask));
    I expected = L::counting ((int32_t) first);
    // Writes made before each lane's read.
    I written = L::counting (ahead);

    for (int i = 0; i < numSamples; i += 8)
    {
        const I slot = L::loadInts (plan.slot + i) & mask;

        // Slots written in this pass lie the fewest steps past the first write; the slot
        // after each read's first follows it.
        const I sinceSlot = (slot - firstWrite) & mask;
        const I sinceNext = (slot + (L::splat (1) - firstWrite)) & mask;
        const I stale = (written > sinceSlot) | (written > sinceNext);
        const I inRun = ~stale & (slot == expected);
        const int outside = ~L::laneBits (inRun) & 0xFF;

        const F a = L::load (run + i);
        const F b = L::load (run + i + 1);
        // sanitise: within the limits unchanged, beyond them clamped, NaN to zero.
        L::store (out + i, L::boundedOrZero (a + (b - a) * L::load (plan.frac + i), -8.0f, 8.0f));

        if (outside != 0)
            return std::min (numSamples, i + __builtin_ctz ((unsigned) outside));
        expected += L::splat (8);
        written += L::splat (8);
    }
    return numSamples;
}

// planReads and gatherReadsWide in one for a delay that holds over the chunk and reaches
// none of the pass's writes, where the chunk's positions do not wrap round the line and
// its reads run straight through the store: every lane then has the same base, and only
// the arithmetic that reaches the values is left. Returns false (having stored nothing
// that counts) where any of that does not hold; the caller then plans as usual.
KELTAV_WIDE_LANES bool gatherHeldWide (const ReverbDelayLine& line, float delaySamples, int numSamples, int ahead,
                                       float* out) noexcept
{
    const int32_t length = line.length;
    const float d = boundedDelay (delaySamples, (float) (length - 3));
    // Reads at least two samples clear of the pass's writes (a read `ahead` sees one more),
    // and no further back than the store holds.
    if (! (d >= (float) (numSamples + ahead + 3) && d + 3.0f <= (float) line.storage))
        return false;

    int32_t position = line.writeIndex;
    uint32_t offset = line.offset;
    for (int a = 0; a < ahead; ++a)
        advancePosition (position, offset, length);
    const int rounded = (numSamples + 7) & ~7;
    if (position + numSamples > length || (float) position - d < 0.0f)
        return false; // the positions wrap, or the first reads lie before the line's start

    // Index of the earlier sample the first lane reads, and its slot.
    const int32_t firstIndex = (int32_t) ((float) position - d);
    const uint32_t first = ((uint32_t) firstIndex + offset) & line.mask;
    if (first + (uint32_t) rounded + 1 > (uint32_t) line.storage)
        return false; // the run wraps round the store

    using L = EightLanes;
    using F = L::F;
    using I = L::I;

    const float* run = line.buffer + first;
    const F dV = L::splat (d);
    // Each lane should read a step past the one before.
    I expected = L::counting (firstIndex);
    // Positions below 2^24 convert to float exactly, so they step in float lanes too.
    F p = L::toFloats (L::counting (position));

    for (int i = 0; i < numSamples; i += 8)
    {
        const F r = p - dV;
        const I index = L::toInts (r);
        const F frac = r - L::toFloats (index);

        // Lanes past numSamples do not count.
        const int valid = numSamples - i >= 8 ? 0xFF : (1 << (numSamples - i)) - 1;
        const int inRun = L::laneBits (index == expected);
        if ((inRun & valid) != valid)
            return false;

        const F a = L::load (run + i);
        const F b = L::load (run + i + 1);
        L::store (out + i, L::boundedOrZero (a + (b - a) * frac, -8.0f, 8.0f));

        p += L::splat (8.0f);
        expected += L::splat (8);
    }
    return true;
}
} // namespace

//==============================================================================
float RackReverb::readDelay (const ReverbDelayLine& line, float delaySamples) noexcept
{
    return readLine (line, delaySamples);
}

//==============================================================================
void RackReverb::planAndGatherRamp (const ReverbDelayLine& line, int ramp, int numSamples, int ahead, int index) noexcept
{
    // A ramp at rest over the chunk reads as the one delay it holds.
    if (heldCount[ramp] >= numSamples)
        planAndGather (line, nullptr, scratch.ramp[ramp][0], numSamples, ahead, index);
    else
        planAndGather (line, scratch.ramp[ramp], 0.0f, numSamples, ahead, index);
}

void RackReverb::planAndGather (const ReverbDelayLine& line, const float* delays, float fixedDelay, int numSamples, int ahead,
                                int index) noexcept
{
    auto& plan = scratch.plan[index];
    if (delays == nullptr && hasWideLanes && gatherAhead && line.length < (1 << 24)
        && gatherHeldWide (line, fixedDelay, numSamples, ahead, scratch.gathered[index]))
    {
        scratch.gatheredCount[index] = numSamples; // the plan stays unread
        return;
    }
    planReads (line, delays, fixedDelay, numSamples, ahead, plan);
    scratch.gatheredCount[index] = 0;
    if (hasWideLanes && gatherAhead)
        scratch.gatheredCount[index] = gatherReadsWide (line, plan, numSamples, ahead, scratch.gathered[index]);
}
