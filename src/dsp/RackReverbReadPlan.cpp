#include "RackReverb.h"
#include "RackReverbKernel.h"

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

#if defined (__SSE2__) || defined (_M_X64)
// planReads' four-lane arithmetic on eight lanes (the plan holds a whole chunk, so the
// lanes past numSamples still land inside it).
__attribute__ ((target ("avx2"))) void planReadsWide (const ReverbDelayLine& line, const float* delays, float fixedDelay,
                                                      int numSamples, int32_t position, uint32_t offset,
                                                      ReverbReadPlan& plan) noexcept
{
    const int32_t length = line.length;
    const __m256i lengthV = _mm256_set1_epi32 (length);
    const __m256i lastV = _mm256_set1_epi32 (length - 1);
    const __m256i maskV = _mm256_set1_epi32 ((int32_t) line.mask);
    const __m256i offsetV = _mm256_set1_epi32 ((int32_t) offset);
    const __m256i eight = _mm256_set1_epi32 (8);
    const __m256 lengthFV = _mm256_set1_ps ((float) length);
    const __m256 maxDelayV = _mm256_set1_ps ((float) (length - 3));
    const __m256 oneV = _mm256_set1_ps (1.0f);
    const __m256 zeroV = _mm256_setzero_ps();
    const __m256 fixedV = _mm256_set1_ps (fixedDelay);
    __m256i pos = _mm256_add_epi32 (_mm256_set1_epi32 (position), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7));

    for (int i = 0; i < numSamples; i += 8)
    {
        const __m256i wrappedLength = _mm256_and_si256 (_mm256_cmpgt_epi32 (pos, lastV), lengthV);
        const __m256i p = _mm256_sub_epi32 (pos, wrappedLength);
        __m256i base = _mm256_add_epi32 (offsetV, wrappedLength);

        const __m256 raw = delays != nullptr ? _mm256_loadu_ps (delays + i) : fixedV;
        const __m256 atLeastOne = _mm256_cmp_ps (raw, oneV, _CMP_GE_OS);
        const __m256 d = _mm256_or_ps (_mm256_and_ps (atLeastOne, _mm256_min_ps (maxDelayV, raw)), _mm256_andnot_ps (atLeastOne, oneV));

        __m256 r = _mm256_sub_ps (_mm256_cvtepi32_ps (p), d);
        const __m256 negative = _mm256_cmp_ps (r, zeroV, _CMP_LT_OS);
        r = _mm256_add_ps (r, _mm256_and_ps (negative, lengthFV));
        base = _mm256_sub_epi32 (base, _mm256_and_si256 (_mm256_castps_si256 (negative), lengthV));
        const __m256 over = _mm256_cmp_ps (r, lengthFV, _CMP_GE_OS);
        r = _mm256_sub_ps (r, _mm256_and_ps (over, lengthFV));
        base = _mm256_add_epi32 (base, _mm256_and_si256 (_mm256_castps_si256 (over), lengthV));

        const __m256i index = _mm256_cvttps_epi32 (r);
        _mm256_storeu_ps (plan.frac + i, _mm256_sub_ps (r, _mm256_cvtepi32_ps (index)));
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (plan.slot + i), _mm256_and_si256 (_mm256_add_epi32 (index, base), maskV));
        pos = _mm256_add_epi32 (pos, eight);
    }
}
#endif

// Plans the reads of `line` for numSamples samples, at delays[i] (or fixedDelay when
// delays is null) behind the write position that sample i has, `ahead` samples past the
// line's current one. The position arithmetic is readLine's, lane by lane.
void planReads (const ReverbDelayLine& line, const float* delays, float fixedDelay, int numSamples, int ahead,
                ReverbReadPlan& plan) noexcept
{
    const int32_t length = line.length;
    const float lengthF = (float) length;
    const float maxDelay = (float) (length - 3);
    int32_t position = line.writeIndex;
    uint32_t offset = line.offset;
    for (int a = 0; a < ahead; ++a)
        advancePosition (position, offset, length);

#if defined (__SSE2__) || defined (_M_X64)
    if (hasWideLanes && length > numSamples + 8)
    {
        planReadsWide (line, delays, fixedDelay, numSamples, position, offset, plan);
        return;
    }

    // Four samples at a time while the positions wrap at most once (lanes past numSamples
    // are computed and left unused).
    if (length > numSamples + 4)
    {
        const __m128i lengthV = _mm_set1_epi32 (length);
        const __m128i lastV = _mm_set1_epi32 (length - 1);
        const __m128i maskV = _mm_set1_epi32 ((int32_t) line.mask);
        const __m128i offsetV = _mm_set1_epi32 ((int32_t) offset);
        const __m128i four = _mm_set1_epi32 (4);
        const __m128 lengthFV = _mm_set1_ps (lengthF);
        const __m128 maxDelayV = _mm_set1_ps (maxDelay);
        const __m128 oneV = _mm_set1_ps (1.0f);
        const __m128 zeroV = _mm_setzero_ps();
        const __m128 fixedV = _mm_set1_ps (fixedDelay);
        __m128i pos = _mm_add_epi32 (_mm_set1_epi32 (position), _mm_setr_epi32 (0, 1, 2, 3));

        for (int i = 0; i < numSamples; i += 4)
        {
            const __m128i wrappedLength = _mm_and_si128 (_mm_cmpgt_epi32 (pos, lastV), lengthV);
            const __m128i p = _mm_sub_epi32 (pos, wrappedLength);
            __m128i base = _mm_add_epi32 (offsetV, wrappedLength);

            const __m128 raw = delays != nullptr ? _mm_loadu_ps (delays + i) : fixedV;
            const __m128 atLeastOne = _mm_cmpge_ps (raw, oneV);
            const __m128 d = _mm_or_ps (_mm_and_ps (atLeastOne, _mm_min_ps (maxDelayV, raw)), _mm_andnot_ps (atLeastOne, oneV));

            __m128 r = _mm_sub_ps (_mm_cvtepi32_ps (p), d);
            const __m128 negative = _mm_cmplt_ps (r, zeroV);
            r = _mm_add_ps (r, _mm_and_ps (negative, lengthFV));
            base = _mm_sub_epi32 (base, _mm_and_si128 (_mm_castps_si128 (negative), lengthV));
            const __m128 over = _mm_cmpge_ps (r, lengthFV);
            r = _mm_sub_ps (r, _mm_and_ps (over, lengthFV));
            base = _mm_add_epi32 (base, _mm_and_si128 (_mm_castps_si128 (over), lengthV));

            const __m128i index = _mm_cvttps_epi32 (r);
            _mm_storeu_ps (plan.frac + i, _mm_sub_ps (r, _mm_cvtepi32_ps (index)));
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (plan.slot + i), _mm_and_si128 (_mm_add_epi32 (index, base), maskV));
            pos = _mm_add_epi32 (pos, four);
        }
        return;
    }
#endif

    for (int i = 0; i < numSamples; ++i)
    {
        const float d = boundedDelay (delays != nullptr ? delays[i] : fixedDelay, maxDelay);
        float r = (float) position - d;
        uint32_t base = offset;
        if (r < 0.0f)
        {
            r += lengthF;
            base -= (uint32_t) length;
        }
        if (r >= lengthF)
        {
            r -= lengthF;
            base += (uint32_t) length;
        }
        const int index = (int) r;
        plan.frac[i] = r - (float) index;
        plan.slot[i] = (int32_t) (((uint32_t) index + base) & line.mask);
        advancePosition (position, offset, length);
    }
}

#if defined (__SSE2__) || defined (_M_X64)
// The planned reads of `line`, interpolated and sanitised as the serial loop takes them, for
// the leading samples whose reads follow one another slot by slot (a delay at rest, or one
// that moves by less than a sample) and reach no slot that the pass has written by then (one
// write a sample from the line's current position; a read `ahead` of its sample's write sees
// that write too). Returns how many samples that is. Loads whole runs of the store: no
// gathers, which cost more than the serial loop's own loads.
__attribute__ ((target ("avx2"))) int gatherReadsWide (const ReverbDelayLine& line, const ReverbReadPlan& plan, int numSamples,
                                                       int ahead, float* out) noexcept
{
    const uint32_t first = (uint32_t) plan.slot[0] & line.mask;
    const int rounded = (numSamples + 7) & ~7;
    if (first + (uint32_t) rounded + 1 > (uint32_t) line.storage)
        return 0; // the run wraps round the store

    const float* run = line.buffer + first;
    const __m256i maskV = _mm256_set1_epi32 ((int32_t) line.mask);
    const __m256i firstWrite = _mm256_set1_epi32 ((int32_t) (((uint32_t) line.writeIndex + line.offset) & line.mask));
    const __m256i oneI = _mm256_set1_epi32 (1);
    const __m256i eight = _mm256_set1_epi32 (8);
    const __m256 limit = _mm256_set1_ps (8.0f);
    const __m256 negativeLimit = _mm256_set1_ps (-8.0f);
    const __m256i lanes = _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7);
    __m256i expected = _mm256_add_epi32 (_mm256_set1_epi32 ((int32_t) first), lanes);
    // Writes made before each lane's read.
    __m256i written = _mm256_add_epi32 (_mm256_set1_epi32 (ahead), lanes);

    for (int i = 0; i < numSamples; i += 8)
    {
        const __m256i slot = _mm256_and_si256 (_mm256_loadu_si256 (reinterpret_cast<const __m256i*> (plan.slot + i)), maskV);
        const __m256i next = _mm256_add_epi32 (slot, oneI);

        // Slots written in this pass lie the fewest steps past the first write.
        const __m256i sinceSlot = _mm256_and_si256 (_mm256_sub_epi32 (slot, firstWrite), maskV);
        const __m256i sinceNext = _mm256_and_si256 (_mm256_sub_epi32 (next, firstWrite), maskV);
        const __m256i stale = _mm256_or_si256 (_mm256_cmpgt_epi32 (written, sinceSlot), _mm256_cmpgt_epi32 (written, sinceNext));
        const __m256i inRun = _mm256_andnot_si256 (stale, _mm256_cmpeq_epi32 (slot, expected));
        const int outside = ~_mm256_movemask_ps (_mm256_castsi256_ps (inRun)) & 0xFF;

        const __m256 a = _mm256_loadu_ps (run + i);
        const __m256 b = _mm256_loadu_ps (run + i + 1);
        const __m256 x = _mm256_add_ps (a, _mm256_mul_ps (_mm256_sub_ps (b, a), _mm256_loadu_ps (plan.frac + i)));
        // sanitise: within the limits unchanged, beyond them clamped, NaN to zero.
        const __m256 clamped = _mm256_min_ps (_mm256_max_ps (x, negativeLimit), limit);
        _mm256_storeu_ps (out + i, _mm256_and_ps (clamped, _mm256_cmp_ps (x, x, _CMP_ORD_Q)));

        if (outside != 0)
            return std::min (numSamples, i + __builtin_ctz ((unsigned) outside));
        expected = _mm256_add_epi32 (expected, eight);
        written = _mm256_add_epi32 (written, eight);
    }
    return numSamples;
}

// planReads and gatherReadsWide in one for a delay that holds over the chunk and reaches
// none of the pass's writes, where the chunk's positions do not wrap round the line and
// its reads run straight through the store: every lane then has the same base, and only
// the arithmetic that reaches the values is left. Returns false (having stored nothing
// that counts) where any of that does not hold; the caller then plans as usual.
__attribute__ ((target ("avx2"))) bool gatherHeldWide (const ReverbDelayLine& line, float delaySamples, int numSamples,
                                                       int ahead, float* out) noexcept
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

    const float* run = line.buffer + first;
    const __m256 dV = _mm256_set1_ps (d);
    const __m256 eightF = _mm256_set1_ps (8.0f);
    const __m256 limit = _mm256_set1_ps (8.0f);
    const __m256 negativeLimit = _mm256_set1_ps (-8.0f);
    const __m256i eight = _mm256_set1_epi32 (8);
    const __m256i lanes = _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7);
    // Each lane should read a step past the one before.
    __m256i expected = _mm256_add_epi32 (_mm256_set1_epi32 (firstIndex), lanes);
    // Positions below 2^24 convert to float exactly, so they step in float lanes too.
    __m256 p = _mm256_cvtepi32_ps (_mm256_add_epi32 (_mm256_set1_epi32 (position), lanes));

    for (int i = 0; i < numSamples; i += 8)
    {
        const __m256 r = _mm256_sub_ps (p, dV);
        const __m256i index = _mm256_cvttps_epi32 (r);
        const __m256 frac = _mm256_sub_ps (r, _mm256_cvtepi32_ps (index));

        // Lanes past numSamples do not count.
        const int valid = numSamples - i >= 8 ? 0xFF : (1 << (numSamples - i)) - 1;
        const int inRun = _mm256_movemask_ps (_mm256_castsi256_ps (_mm256_cmpeq_epi32 (index, expected)));
        if ((inRun & valid) != valid)
            return false;

        const __m256 a = _mm256_loadu_ps (run + i);
        const __m256 b = _mm256_loadu_ps (run + i + 1);
        const __m256 x = _mm256_add_ps (a, _mm256_mul_ps (_mm256_sub_ps (b, a), frac));
        const __m256 clamped = _mm256_min_ps (_mm256_max_ps (x, negativeLimit), limit);
        _mm256_storeu_ps (out + i, _mm256_and_ps (clamped, _mm256_cmp_ps (x, x, _CMP_ORD_Q)));

        p = _mm256_add_ps (p, eightF);
        expected = _mm256_add_epi32 (expected, eight);
    }
    return true;
}
#endif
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
#if defined (__SSE2__) || defined (_M_X64)
    if (delays == nullptr && hasWideLanes && gatherAhead && line.length < (1 << 24)
        && gatherHeldWide (line, fixedDelay, numSamples, ahead, scratch.gathered[index]))
    {
        scratch.gatheredCount[index] = numSamples; // the plan stays unread
        return;
    }
#endif
    planReads (line, delays, fixedDelay, numSamples, ahead, plan);
    scratch.gatheredCount[index] = 0;
#if defined (__SSE2__) || defined (_M_X64)
    if (hasWideLanes && gatherAhead)
        scratch.gatheredCount[index] = gatherReadsWide (line, plan, numSamples, ahead, scratch.gathered[index]);
#endif
}
