#include "RackReverb.h"
#include "VectorSine.h"
#include "VectorTanh.h"
#include "WideLanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#if defined (__SSE2__) || defined (_M_X64)
 #include <immintrin.h>
#endif

namespace
{
constexpr float sqrtHalf = 0.70710677f;
constexpr float twoPi = 6.2831855f;

inline float lerp (float a, float b, float t) noexcept { return a + (b - a) * t; }
inline float clampf (float v, float lo, float hi) noexcept { return v < lo ? lo : (hi < v ? hi : v); }

// Non-finite becomes 0, everything else stays within +-8. Runs dozens of times per
// sample: values inside the range (and so finite) leave after one comparison.
inline float sanitise (float x) noexcept
{
    if (std::abs (x) <= 8.0f)
        return x;
    if (! std::isfinite (x))
        return 0.0f;
    return clampf (x, -8.0f, 8.0f);
}

// Tiny magnitudes vanish in the rounding of the addition.
inline float flush (float x) noexcept
{
    return (x + 0.1f) - 0.1f;
}

inline uint32_t lowbias32 (uint32_t h) noexcept
{
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

inline float unitFromHash (uint32_t h) noexcept
{
    return (float) (h & 0xFFFFFFu) * (1.0f / 16777216.0f);
}

inline float loopSaturate (float v) noexcept
{
    if (std::abs (v) <= 1.5f)
        return v;
    if (! std::isfinite (v))
        return 0.0f;
    v = clampf (v, -6.0f, 6.0f);
    const float a = std::abs (v);
    if (a <= 1.5f)
        return v;
    const float shaped = 1.5f + (a - 1.5f) / (1.0f + 0.35f * (a - 1.5f));
    return v < 0.0f ? -shaped : shaped;
}

// A read delay below 1 (or NaN) reads 1 sample back, and none reads further than maxDelay.
inline float boundedDelay (float delaySamples, float maxDelay) noexcept
{
    return delaySamples >= 1.0f ? std::min (delaySamples, maxDelay) : 1.0f;
}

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

// The kernel's wet and dry mix of a silent chunk: a plain loop over separate arrays, so
// that it runs in vector lanes.
inline void mixSilence (float* __restrict x, const float* __restrict wet, const float* __restrict dry, int k) noexcept
{
    for (int i = 0; i < k; ++i)
        x[i] = wet[i] * 0.0f + dry[i] * x[i];
}

inline bool sameBits (float a, float b) noexcept { return std::memcmp (&a, &b, sizeof (float)) == 0; }

inline float msToSamples (float ms, float fs) noexcept { return ms * 0.001f * fs; }

// After a reset the spares are cleared at this many floats per sample processed: about
// 1.5 MB of lines at 96 kHz in under 20 ms, 24 kB a block of 32.
constexpr int spareFloatsPerSample = 192;

// Counts the samples written since a reset up to a bound no block can overflow: beyond it
// every store has long been written round.
inline void countWrites (int& written, int numSamples) noexcept
{
    constexpr int writtenCap = 1 << 30;
    if (written < writtenCap)
        written += numSamples;
}

// Longest reads of the loop lines.
constexpr float maxLoopDelayMs = 500.0f;
constexpr float maxTapMs = 350.0f;
constexpr float maxCrossTapMs = 220.0f;
constexpr float maxLoop2DelayMs = 480.0f;

inline void advancePosition (int32_t& position, uint32_t& offset, int32_t length) noexcept
{
    if (++position >= length)
    {
        position = 0;
        offset += (uint32_t) length;
    }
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

// A line's write position and store held in locals for one pass; the position goes back
// to the line at the end.
struct LineCursor
{
    explicit LineCursor (ReverbDelayLine& l) noexcept
        : line (l), buffer (l.buffer), mask (l.mask), offset (l.offset), length (l.length), writeIndex (l.writeIndex)
    {
    }

    ~LineCursor()
    {
        line.writeIndex = writeIndex;
        line.offset = offset;
    }

    LineCursor (const LineCursor&) = delete;
    LineCursor& operator= (const LineCursor&) = delete;

    // readLine at the planned position of sample i.
    float read (const ReverbReadPlan& plan, int i) const noexcept
    {
        const auto slot = (uint32_t) plan.slot[i];
        const float a = buffer[slot];
        const float b = buffer[(slot + 1) & mask];
        return a + (b - a) * plan.frac[i];
    }

    // The sample roundedDelay (at least 1) behind the write position.
    float readWhole (int roundedDelay) const noexcept
    {
        int index = writeIndex - roundedDelay;
        uint32_t base = offset;
        if (index < 0)
        {
            index += length;
            base -= (uint32_t) length;
        }
        return buffer[((uint32_t) index + base) & mask];
    }

    void write (float x) noexcept
    {
        buffer[((uint32_t) writeIndex + offset) & mask] = x;
        advancePosition (writeIndex, offset, length);
    }

    ReverbDelayLine& line;
    float* const buffer;
    const uint32_t mask;
    uint32_t offset;
    const int32_t length;
    int32_t writeIndex;
};

// Sample i of plan p: taken before the serial loop where it could be, else read now.
template <typename Scratch>
inline float plannedRead (const Scratch& scratch, const LineCursor& line, int p, int i) noexcept
{
    return i < scratch.gatheredCount[p] ? scratch.gathered[p][i] : sanitise (line.read (scratch.plan[p], i));
}

// Allpass step on its sanitised read d and an input x already within sanitise's range
// (finite, at most 8 either way), which sanitise would return unchanged.
inline float allpassStepInRange (LineCursor& ap, float d, float x, float g) noexcept
{
    const float y = sanitise (d - g * x);
    ap.write (sanitise (y * g + x));
    return y;
}

// Allpass step on its sanitised read d, every value kept within sanitise's range.
inline float allpassStep (LineCursor& ap, float d, float x, float g) noexcept
{
    return allpassStepInRange (ap, d, sanitise (x), g);
}

// An allpass gain scaled, kept below unity.
inline float scaledGain (float gain, float scale) noexcept
{
    return clampf (gain * scale, -0.999f, 0.999f);
}

// Read delay of a modulated allpass: never under one sample.
inline float modulatedDelay (float offsetValue, float depthSamples, float delay) noexcept
{
    return std::max (offsetValue * depthSamples + delay, 1.0f);
}

// std::round for values of at least 1.
inline int roundPositive (float x) noexcept
{
    const int n = (int) x;
    return x - (float) n >= 0.5f ? n + 1 : n;
}

// Filter states are held in locals for one pass: checked for finiteness once on entry,
// then only ever assigned sanitised values.
inline float finiteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }

// The step for an input already within sanitise's range. Its result is too: flush
// moves no value in that range out of it.
inline float onePoleStepInRange (float& state, float input, float coefficient) noexcept
{
    state += (input - state) * coefficient;
    state = flush (sanitise (state));
    return state;
}

inline float onePoleStep (float& state, float input, float coefficient) noexcept
{
    return onePoleStepInRange (state, sanitise (input), coefficient);
}

#if defined (__SSE2__) || defined (_M_X64)
// sanitise, flush and onePoleStep lane by lane, bit for bit.
inline __m128 sanitiseLanes (__m128 x) noexcept
{
    const __m128 clamped = _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-8.0f)), _mm_set1_ps (8.0f));
    return _mm_and_ps (clamped, _mm_cmpord_ps (x, x));
}

inline __m128 flushLanes (__m128 x) noexcept
{
    const __m128 tenth = _mm_set1_ps (0.1f);
    return _mm_sub_ps (_mm_add_ps (x, tenth), tenth);
}

inline __m128 onePoleLanes (__m128& state, __m128 input, __m128 coefficient) noexcept
{
    state = _mm_add_ps (state, _mm_mul_ps (_mm_sub_ps (sanitiseLanes (input), state), coefficient));
    state = flushLanes (sanitiseLanes (state));
    return state;
}
#endif

// sanitise over an array, four lanes at a time where there are lanes.
inline void sanitiseAll (float* x, int n) noexcept
{
    int i = 0;
#if defined (__SSE2__) || defined (_M_X64)
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps (x + i, sanitiseLanes (_mm_loadu_ps (x + i)));
#endif
    for (; i < n; ++i)
        x[i] = sanitise (x[i]);
}

// For an input already within sanitise's range.
inline float dcBlockStepInRange (float& x1, float& y1, float x) noexcept
{
    const float y = sanitise (x - x1 + 0.9997f * y1);
    x1 = x;
    y1 = flush (y);
    return y;
}

inline float dcBlockStep (float& x1, float& y1, float x) noexcept
{
    return dcBlockStepInRange (x1, y1, sanitise (x));
}
} // namespace

//==============================================================================
float logSkewNormalise (float value, float min, float mid, float max)
{
    const float lo = std::max (min, 0.025f);
    const float hi = std::max (max, lo + 0.05f);
    const float m = clampf (mid, lo + 0.01f, hi - 0.01f);
    const float v = clampf (value, lo, hi);

    if (hi / lo <= 1.0001f)
        return 0.0f;

    const float range = std::log (hi / lo);
    const float c = clampf (std::log (m / lo) / range, 0.01f, 0.99f);
    float k = std::log (c) / std::log (0.5f);
    if (! std::isfinite (k) || k < 0.05f)
        k = 1.0f;

    const float a = clampf (std::log (v / lo) / range, 0.0f, 1.0f);
    return clampf (std::pow (a, 1.0f / k), 0.0f, 1.0f);
}

float onePoleCoefficient (float freqHz, double sampleRate)
{
    const float f = clampf (freqHz, 20.0f, 20000.0f);
    const float fs = (float) std::max (sampleRate, 1.0);
    const float c = 1.0f - std::exp (-twoPi * f / fs);
    return clampf (c, 0.001f, 0.999f);
}

//==============================================================================
ReverbDelayLine::~ReverbDelayLine()
{
    delete[] buffer;
    delete[] spare;
}

void ReverbDelayLine::allocate (int newLength)
{
    allocate (newLength, newLength);
}

void ReverbDelayLine::allocate (int newLength, int reach)
{
    newLength = std::max (newLength, 1);
    reach = std::clamp (reach, 1, newLength);
    int32_t newStorage = 1;
    while (newStorage < reach)
        newStorage *= 2;

    if (buffer == nullptr || spare == nullptr || newStorage != storage)
    {
        delete[] buffer;
        delete[] spare;
        buffer = new (std::nothrow) float[(size_t) newStorage];
        spare = new (std::nothrow) float[(size_t) newStorage];
        if (buffer == nullptr || spare == nullptr)
        {
            delete[] buffer;
            delete[] spare;
            buffer = spare = nullptr;
        }
        storage = buffer != nullptr ? newStorage : 0;
    }

    length = buffer != nullptr ? newLength : 0;
    mask = (uint32_t) std::max (storage - 1, 0);
    clear();
    if (spare != nullptr)
        std::fill (spare, spare + storage, 0.0f);
}

void ReverbDelayLine::clear() noexcept
{
    clearWritten (storage);
}

void ReverbDelayLine::clearWritten (int written) noexcept
{
    if (buffer != nullptr)
        std::fill (buffer, buffer + usedSlots (written, storage), 0.0f);
    writeIndex = 0;
    offset = 0;
}

void ReverbDelayLine::takeSpare() noexcept
{
    std::swap (buffer, spare);
    writeIndex = 0;
    offset = 0;
}

void ReverbAllpass::setDelay (float samples) noexcept
{
    delaySamples = std::max (samples, 1.0f);
}

void ReverbAllpass::setGain (float g) noexcept
{
    gain = clampf (g, -0.999f, 0.999f);
}

//==============================================================================
RackReverb::RackReverb()
{
    // The lines are sized and cleared by prepare; until then the engine passes its dry share.
    params = RackReverbParams();
    setUp (44100.0, false);
    setParameters (RackReverbParams());
}

void RackReverb::prepare (double newSampleRate)
{
    setUp (newSampleRate, true);
}

void RackReverb::setUp (double newSampleRate, bool withLines)
{
    // Every prepare starts the ramps where a newly constructed engine has them: at the
    // default block's values for 44.1 kHz. From the last session's values instead, the
    // first 20 ms would glide differently after each prepare, and the glide of the
    // modulation rate would move the sweep phase for good, so that the sound would
    // depend on what was played before.
    const auto block = params;
    params = RackReverbParams();
    sampleRate = 44100.0;
    reseed();
    updateParameters();
    for (auto* ramp : ramps())
        snapRamp (*ramp, ramp->getTargetValue());
    params = block;

    sampleRate = std::isfinite (newSampleRate) ? std::max (newSampleRate, 1.0) : 44100.0;

    for (auto* ramp : ramps())
        ramp->reset (sampleRate, 0.02);
    rampsSettled[0] = rampsSettled[1] = false;

    if (withLines)
        allocateDelays(); // leaves every line and spare cleared
    untouched = true;
    writtenSinceReset = 0;
    spareClearLine = -1;
    reseed();
    pendingClearLine = -1;
    resetStates();
    updateParameters();
}

void RackReverb::allocateDelays()
{
    const float fs = (float) sampleRate;
    const auto lengthFor = [fs] (float seconds, int guard, int minimum)
    {
        return std::max ((int) std::ceil (fs * seconds) + guard, minimum);
    };

    // The loop lines are long, but are read at most the longest loop delay or tap back,
    // at this rate or at 44.1 kHz (where the delay ramps start after a prepare): only that
    // much of them is stored.
    const float rampRate = std::max (fs, 44100.0f);
    const auto reachFor = [rampRate] (float ms) { return (int) std::ceil (rampRate * ms * 0.001f) + 8; };

    preDelayLine.allocate (lengthFor (0.26f, 16, 0));
    earlyLine.allocate (lengthFor (0.1f, 16, 0));
    inputAllpass1.allocate (lengthFor (0.03f, 24, 16));
    inputAllpass2.allocate (lengthFor (0.03f, 24, 16));
    inputAllpass3.allocate (lengthFor (0.03f, 24, 16));
    earlyAllpass.allocate (lengthFor (0.018f, 24, 16));
    mainLoopLine.allocate (lengthFor (10.5f, 16, 0), reachFor (std::max ({ maxLoopDelayMs, maxTapMs, maxCrossTapMs })));
    secondLoopLine.allocate (lengthFor (12.5f, 16, 0), reachFor (maxLoop2DelayMs));
    loopAllpass1.allocate (lengthFor (0.188f, 24, 16));
    loopAllpass2.allocate (lengthFor (0.228f, 24, 16));
    loopAllpass3.allocate (lengthFor (0.268f, 24, 16));
    outputAllpass1.allocate (lengthFor (0.024f, 24, 16));
    outputAllpass2.allocate (lengthFor (0.012f, 24, 16));
    outputAllpass3.allocate (lengthFor (0.024f, 24, 16));
    loop2Allpass1.allocate (lengthFor (0.14f, 24, 16));
    loop2Allpass2.allocate (lengthFor (0.18f, 24, 16));

    allocated = true;
    for (const auto* line : lines())
        allocated = allocated && line->buffer != nullptr;
}

std::array<RackReverb::Ramp*, RackReverb::numRamps> RackReverb::ramps() noexcept
{
    return { &dryLevel, &wetLevel, &highFeedback, &lowFeedback, &dampingBase, &preDelay, &width,
             &earlyTrim, &inputDiffusion, &loopDiffusion, &modRate, &modDepth, &lowCrossover,
             &inputBrightness, &toneBalance, &stereoSpread, &earlyLevel, &crossSideLevel,
             &crossSideFeed, &sideDamping, &outputDamping, &presence, &inputGain, &decayShape,
             &loop2Send, &loop2Level, &loop2Feedback, &loopDelay, &tap1, &tap2, &tap3, &tap4,
             &earlyTap1, &earlyTap2, &earlyTap3, &earlyTap4, &earlyTap5, &crossTapA, &crossTapB,
             &crossTapC, &crossTapD, &loop2Delay, &loop2Tap1, &loop2Tap2 };
}

std::array<ReverbDelayLine*, 16> RackReverb::lines() noexcept
{
    return { &preDelayLine, &earlyLine, &inputAllpass1, &inputAllpass2, &inputAllpass3, &earlyAllpass,
             &mainLoopLine, &secondLoopLine, &loopAllpass1, &loopAllpass2, &loopAllpass3,
             &outputAllpass1, &outputAllpass2, &outputAllpass3, &loop2Allpass1, &loop2Allpass2 };
}

int RackReverb::quantiseSeed (float seed) noexcept
{
    const float scaled = clampf (seed, 0.0f, 1.0f) * 1023.0f;
    const long q = std::lrint (std::isfinite (scaled) ? scaled : 1023.0f);
    return (int) std::clamp (q, 0L, 1023L);
}

float RackReverb::spreadFactor (int index, float depth) const noexcept
{
    const auto h = lowbias32 ((uint32_t) (index + quantiseSeed (params.seed)));
    return 1.0f + depth * (2.0f * unitFromHash (h) - 1.0f);
}

void RackReverb::reseed() noexcept
{
    for (int i = 0; i < 2; ++i)
        spread[i] = spreadFactor (4609 + i, 0.05f);
    for (int i = 2; i < 4; ++i)
        spread[i] = spreadFactor (4609 + i, 0.06f);
    for (int i = 4; i < 9; ++i)
        spread[i] = spreadFactor (4609 + i, 0.09f);
    for (int i = 9; i < 11; ++i)
        spread[i] = spreadFactor (4609 + i, 0.08f);
    for (int i = 11; i < 13; ++i)
        spread[i] = spreadFactor (4609 + i, 0.045f);
    for (int i = 0; i < 4; ++i)
        sign[i] = spreadFactor (4625 + i, 1.0f) >= 1.0f ? 1.0f : -1.0f;
}

void RackReverb::setParameters (const RackReverbParams& newParams)
{
    const int oldSeed = quantiseSeed (params.seed);

    // Non-finite fields would poison every derived value: they fall back to the defaults.
    static const RackReverbParams defaults;
    constexpr int numFields = (int) (sizeof (RackReverbParams) / sizeof (float));
    RackReverbParams checked = newParams;
    auto* fields = reinterpret_cast<float*> (&checked);
    const auto* fallback = reinterpret_cast<const float*> (&defaults);
    for (int i = 0; i < numFields; ++i)
        if (! std::isfinite (fields[i]))
            fields[i] = fallback[i];

    // The stage sends both blocks every audio block, mostly unchanged: the same block
    // derives the same values (and ramp targets), so the derivation is skipped.
    if (std::memcmp (&checked, &params, sizeof (RackReverbParams)) == 0)
        return;
    params = checked;

    if (quantiseSeed (params.seed) != oldSeed)
        reseed();

    updateParameters();
}

float RackReverb::decayCurve (float decayN) noexcept
{
    const auto n = [] (float g) { return -3.0f / std::log10 (g); };
    const float g = clampf (0.7f + 0.28f * decayN, 1.0e-4f, 0.9999f);
    const float n07 = n (0.7f);
    const float span = n (0.98f) - n07;
    const float t = clampf ((n (g) - n07) / span, 0.0f, 1.0f);
    const float m = clampf ((n (0.84f) - n07) / span, 1.0e-4f, 0.9999f);
    if (t <= m)
        return 0.5f * std::pow (t / m, 0.82f);
    return 0.5f + 0.5f * std::pow ((t - m) / (1.0f - m), 1.2f);
}

float RackReverb::decaySeconds (float decayN, float minSeconds, float midSeconds, float maxSeconds) noexcept
{
    const float lo = std::max (minSeconds, 0.025f);
    const float hi = std::max (maxSeconds, lo + 0.05f);
    const float mid = clampf (midSeconds, lo + 0.01f, hi - 0.01f);
    const float r = hi / lo;
    if (r <= 1.0001f)
        return lo;
    const float c = clampf (std::log (mid / lo) / std::log (r), 0.01f, 0.99f);
    float k = std::log (c) / std::log (0.5f);
    if (! std::isfinite (k) || k < 0.05f)
        k = 1.0f;
    return lo * std::pow (r, std::pow (decayN, k));
}

void RackReverb::updateParameters() noexcept
{
    const float fs = (float) sampleRate;
    const auto& p = params;

    // The decay knob through its curve.
    const float decayN = clampf (p.decay, 0.0f, 1.0f);
    const float curvedDecay = decayCurve (decayN);

    const float modDepthScaled = clampf (p.modDepth, 0.0f, 1.0f) * 0.65f;
    const float spreadAmount = clampf (p.stereoSpread, 0.0f, 1.0f);

    updateRampedValues();
    updateMainLoop (fs, decayN, curvedDecay);
    updateSecondLoop (fs, decayN, curvedDecay, modDepthScaled);
    updateDiffusers (fs, modDepthScaled, spreadAmount);
    updateEarlyAndCrossTaps (fs, spreadAmount);
    updateFilterCorners (curvedDecay);
}

void RackReverb::updateRampedValues() noexcept
{
    const auto& p = params;

    // Values the engine only ramps to.
    setRamp (dryLevel, clampf (p.dryLevel, 0.0f, 1.0f));
    setRamp (wetLevel, clampf (p.wetLevel, 0.0f, 1.0f));
    setRamp (width, clampf (p.width, 0.0f, 2.0f));
    setRamp (earlyTrim, clampf (p.earlyTrim, 0.0f, 1.0f));
    setRamp (inputDiffusion, clampf (p.inputDiffusion, 0.0f, 1.0f));
    setRamp (loopDiffusion, clampf (p.loopDiffusion, 0.0f, 1.0f));
    setRamp (modRate, clampf (p.modRate, 0.0f, 1.0f));
    setRamp (modDepth, clampf (p.modDepth, 0.0f, 1.0f) * 0.65f);
    setRamp (lowCrossover, clampf (p.lowCrossover, 0.0f, 1.0f));
    setRamp (inputBrightness, clampf (p.inputBrightness, 0.0f, 1.0f));
    setRamp (toneBalance, clampf (p.toneBalance, 0.0f, 1.0f));
    setRamp (stereoSpread, clampf (p.stereoSpread, 0.0f, 1.0f));
    setRamp (presence, clampf (p.presence, 0.0f, 1.0f));
    setRamp (inputGain, clampf (p.inputGain, 0.5f, 2.0f));
}

void RackReverb::updateMainLoop (float fs, float decayN, float curvedDecay) noexcept
{
    const auto& p = params;

    // Loop length and the decay-dependent shape.
    loopDelaySamples = msToSamples (clampf (p.loopDelayMs, 20.0f, maxLoopDelayMs), fs);
    setRamp (loopDelay, loopDelaySamples);
    setRamp (decayShape, std::pow (curvedDecay, 1.1f));

    // The time the loop should take to fall by 60 dB.
    const float decayTime = decaySeconds (decayN, p.decayMinSeconds, p.decayMidSeconds, p.decayMaxSeconds);

    // Loop gains of the high and low band, for the time one trip round the loop takes:
    // the delay and the three loop allpasses (an allpass delays by its length on average).
    // From the delay alone the loop rang three to four times longer than decayTime.
    const float loopAllpassSeconds = 0.001f * (clampf (p.loopAllpass1Ms, 0.5f, 180.0f) + clampf (p.loopAllpass2Ms, 0.5f, 220.0f)
                                               + clampf (p.loopAllpass3Ms, 0.5f, 260.0f));
    const float loopTripSeconds = std::max (loopDelaySamples / fs + loopAllpassSeconds, 0.001f);
    const float lowBandScale = clampf (1.0f + std::pow (decayN, 0.65f) * (clampf (p.lowDecayScale, 0.25f, 4.0f) - 1.0f), 0.25f, 4.0f);
    const float highLoopGain = std::pow (10.0f, -3.0f * loopTripSeconds / std::max (0.05f, decayTime * lerp (1.0f, 1.1f, curvedDecay)
                                                                      * lerp (0.96f, 1.08f, clampf (1.0f - p.damping, 0.0f, 1.0f))));
    const float lowLoopGain = std::pow (10.0f, -3.0f * loopTripSeconds / std::max (0.05f, lowBandScale * decayTime * lerp (1.02f, 1.14f, curvedDecay)));

    // Feedback held between the floor and ceilings that keep the loop stable.
    const float floorValue = clampf (p.feedbackFloor, 0.0f, 0.95f);
    float highCeiling = clampf (p.feedbackCeiling, floorValue + 0.01f, 0.968f) - 0.01f * p.damping;
    highCeiling = clampf (highCeiling, floorValue + 0.01f, 0.968f);
    const float lowCeiling = clampf (highCeiling + 0.006f * curvedDecay, highCeiling, 0.974f);
    setRamp (highFeedback, clampf (highLoopGain, floorValue, highCeiling));
    setRamp (lowFeedback, clampf (lowLoopGain, floorValue, lowCeiling));

    // Damping and pre-delay.
    setRamp (dampingBase, lerp (0.97f, 0.25f, clampf (p.damping, 0.0f, 1.0f)));
    setRamp (preDelay, msToSamples (clampf (p.preDelayMs, 0.0f, 250.0f), fs));
}

void RackReverb::updateSecondLoop (float fs, float decayN, float curvedDecay, float modDepthScaled) noexcept
{
    const auto& p = params;

    // The second loop, which thickens the decay.
    const float loop2Amount = lerp (0.7f, 1.0f, decayN);
    setRamp (loop2Send, clampf (clampf (p.loop2Send, 0.0f, 1.0f) * loop2Amount * lerp (0.9f, 1.0f, curvedDecay), 0.0f, 1.0f));
    setRamp (loop2Level, clampf (lerp (0.92f, 1.0f, curvedDecay) * clampf (p.loop2Level, 0.0f, 1.0f) * loop2Amount, 0.0f, 1.0f));
    const float loop2Length = msToSamples (clampf (p.loop2DelayMs, 60.0f, maxLoop2DelayMs), fs);
    loop2DelaySamples = loop2Length;
    loop2Tap1Samples = 0.62f * loop2Length;
    loop2Tap2Samples = 0.84f * loop2Length;
    setRamp (loop2Delay, loop2DelaySamples);
    setRamp (loop2Tap1, loop2Tap1Samples);
    setRamp (loop2Tap2, loop2Tap2Samples);
    const float loop2Spread = clampf (p.loop2Diffusion, 0.0f, 1.0f);
    // As the main loop: the trip includes the two allpasses.
    const float loop2Seconds = loop2Length / fs + 0.001f * (lerp (38.0f, 66.0f, loop2Spread) + lerp (57.0f, 92.0f, loop2Spread));
    setRamp (loop2Feedback, clampf (std::pow (10.0f, -3.0f * std::max (loop2Seconds, 0.001f)
                                                        / clampf (p.loop2DecaySeconds, 0.4f, 20.0f)), 0.1f, 0.8f));
    loop2Allpass1.setDelay (msToSamples (lerp (38.0f, 66.0f, loop2Spread), fs));
    loop2Allpass1.setGain (lerp (0.48f, 0.78f, loop2Spread));
    loop2Allpass2.setDelay (msToSamples (lerp (57.0f, 92.0f, loop2Spread), fs));
    loop2Allpass2.setGain (lerp (0.42f, 0.73f, loop2Spread));
    loop2Allpass1Scale = lerp (0.9f, 1.08f, loop2Spread);
    loop2Allpass2Scale = lerp (0.88f, 1.06f, loop2Spread);
    loop2ModSamples = msToSamples (lerp (0.02f, 0.10f, modDepthScaled), fs);
    loop2LowpassCoef = clampf (lerp (0.08f, 0.28f, clampf (p.loop2Damping, 0.0f, 1.0f)) * lerp (1.0f, 1.18f, curvedDecay), 0.03f, 0.45f);
}

void RackReverb::updateDiffusers (float fs, float modDepthScaled, float spreadAmount) noexcept
{
    const auto& p = params;

    // Input filter and allpasses.
    inputFilterCoef = clampf (p.inputFilter, 0.22f, 0.995f);
    const auto setAllpass = [fs] (ReverbAllpass& ap, float ms, float msLo, float msHi, float g, float gLimit)
    {
        ap.setDelay (msToSamples (clampf (ms, msLo, msHi), fs));
        ap.setGain (clampf (g, -gLimit, gLimit));
    };
    setAllpass (inputAllpass1, p.inputAllpass1Ms, 0.05f, 30.0f, p.inputAllpass1Gain, 0.95f);
    setAllpass (inputAllpass2, p.inputAllpass2Ms, 0.05f, 30.0f, p.inputAllpass2Gain, 0.95f);
    setAllpass (inputAllpass3, p.inputAllpass3Ms, 0.05f, 30.0f, p.inputAllpass3Gain, 0.95f);

    // Early decorrelation allpass.
    const float diffusionAmount = clampf (p.inputDiffusion, 0.0f, 1.0f);
    earlyAllpass.setDelay (msToSamples (lerp (1.3f, 5.2f, diffusionAmount), fs));
    earlyAllpass.setGain (lerp (0.2f, 0.62f, diffusionAmount));
    earlyModSamples = msToSamples (lerp (0.1f, 0.58f, modDepthScaled), fs);

    // Main-loop output taps.
    const float tapMs[4] = { p.tap1Ms, p.tap2Ms, p.tap3Ms, p.tap4Ms };
    Ramp* tapRamps[4] = { &tap1, &tap2, &tap3, &tap4 };
    for (int i = 0; i < 4; ++i)
    {
        tapSamples[i] = msToSamples (clampf (spread[i] * tapMs[i], 1.0f, maxTapMs), fs);
        setRamp (*tapRamps[i], tapSamples[i]);
    }

    // Loop allpasses and modulation depths.
    setAllpass (loopAllpass1, p.loopAllpass1Ms, 0.5f, 180.0f, p.loopAllpass1Gain, 0.95f);
    setAllpass (loopAllpass2, p.loopAllpass2Ms, 0.5f, 220.0f, p.loopAllpass2Gain, 0.95f);
    setAllpass (loopAllpass3, p.loopAllpass3Ms, 0.5f, 260.0f, p.loopAllpass3Gain, 0.95f);
    loopMod1Samples = msToSamples (lerp (0.2f, 1.3f, modDepthScaled) * p.loopMod1Scale, fs);
    loopMod3Samples = msToSamples (lerp (0.28f, 1.55f, modDepthScaled) * p.loopMod3Scale, fs);
    outputModSamples = msToSamples (lerp (0.05f, 0.25f, modDepthScaled), fs);

    // Output (side) allpasses.
    setAllpass (outputAllpass1, p.outputAllpass1Ms, 0.1f, 24.0f, p.outputAllpass1Gain, 0.95f);
    setAllpass (outputAllpass2, p.outputAllpass2Ms, 0.1f, 12.0f, p.outputAllpass2Gain, 0.9f);
    setAllpass (outputAllpass3, p.outputAllpass3Ms, 0.1f, 20.0f, p.outputAllpass3Gain, 0.9f);
    outputAllpass1Scale = lerp (0.95f, 1.08f, spreadAmount);
    outputAllpass2Scale = lerp (0.92f, 1.10f, spreadAmount);
}

void RackReverb::updateEarlyAndCrossTaps (float fs, float spreadAmount) noexcept
{
    const auto& p = params;

    // Early reflections.
    const float earlyMs[5] = { p.earlyTap1Ms, p.earlyTap2Ms, p.earlyTap3Ms, p.earlyTap4Ms, p.earlyTap5Ms };
    const float earlyGains[5] = { p.earlyTap1Gain, p.earlyTap2Gain, p.earlyTap3Gain, p.earlyTap4Gain, p.earlyTap5Gain };
    Ramp* earlyRamps[5] = { &earlyTap1, &earlyTap2, &earlyTap3, &earlyTap4, &earlyTap5 };
    for (int i = 0; i < 5; ++i)
    {
        earlyTapSamples[i] = msToSamples (clampf (spread[4 + i] * earlyMs[i], 0.1f, 40.0f), fs);
        setRamp (*earlyRamps[i], earlyTapSamples[i]);
        earlyTapGains[i] = clampf (earlyGains[i], 0.0f, 1.0f);
    }
    setRamp (earlyLevel, clampf (lerp (-0.02f, 0.08f, spreadAmount) + p.earlyLevel, 0.0f, 1.0f));
    earlyTap4Cross = clampf (p.earlyTap4Cross, -1.0f, 1.0f);

    // Cross taps.
    crossTapSamples[0] = msToSamples (clampf (p.crossTapMsA * spread[9], 0.5f, maxCrossTapMs), fs);
    crossTapSamples[1] = msToSamples (clampf (p.crossTapMsB * spread[10], 0.5f, maxCrossTapMs), fs);
    crossTapSamples[2] = msToSamples (clampf ((0.63f * p.crossTapMsA + 5.5f) * spread[11], 0.5f, maxCrossTapMs), fs);
    crossTapSamples[3] = msToSamples (clampf ((0.57f * p.crossTapMsB + 7.1f) * spread[12], 0.5f, maxCrossTapMs), fs);
    setRamp (crossTapA, crossTapSamples[0]);
    setRamp (crossTapB, crossTapSamples[1]);
    setRamp (crossTapC, crossTapSamples[2]);
    setRamp (crossTapD, crossTapSamples[3]);

    // Cross mix, kept below 0.95 together.
    crossMix1 = clampf (p.crossMix1, 0.0f, 0.9f);
    crossMix2 = clampf (p.crossMix2, 0.0f, 0.9f);
    const float mixSum = crossMix1 + crossMix2;
    if (mixSum > 0.95f)
    {
        crossMix1 *= 0.95f / mixSum;
        crossMix2 *= 0.95f / mixSum;
    }
    crossSign = clampf (p.crossSign, -1.0f, 1.0f);

    // Side and output shaping.
    setRamp (crossSideLevel, clampf (lerp (-0.04f, 0.12f, spreadAmount) + p.crossSideLevel, 0.0f, 1.0f));
    setRamp (crossSideFeed, clampf (p.crossSideFeed, -1.0f, 1.0f));
    setRamp (sideDamping, clampf (lerp (0.02f, 0.10f, spreadAmount) + p.sideDamping, 0.0f, 1.0f));
    setRamp (outputDamping, clampf (lerp (0.0f, 0.08f, spreadAmount) + p.outputDamping, 0.0f, 1.0f));
}

void RackReverb::updateFilterCorners (float curvedDecay) noexcept
{
    const auto& p = params;

    // Filter corners: darker with the tone balance and damping, brighter with long decays.
    const float toneDarkening = (1.0f - clampf (p.toneBalance, 0.0f, 1.0f)) * 0.45f;
    const float decayBrightening = std::pow (curvedDecay, 1.2f);
    const float sideCorner = clampf (9800.0f - (0.55f * sideDamping.getTargetValue() + toneDarkening) * 8700.0f + 1200.0f * decayBrightening, 20.0f, 20000.0f);
    const float outputCorner = clampf (14500.0f - (0.55f * outputDamping.getTargetValue() + toneDarkening) * 12800.0f + 2200.0f * decayBrightening, 20.0f, 20000.0f);
    sideLowpassCoef = onePoleCoefficient (sideCorner, sampleRate);
    outputLowpassCoef = onePoleCoefficient (outputCorner, sampleRate);
    presenceCoef = onePoleCoefficient (2500.0f + 3000.0f * clampf (p.presence, 0.0f, 1.0f), sampleRate);
}

void RackReverb::reset() noexcept
{
    // Every line is clear beyond what it was written since the last reset; a gradual reset
    // still under way leaves the whole store to clear.
    const int written = pendingClearLine >= 0 ? std::numeric_limits<int>::max() : writtenSinceReset;

    if (spareClearLine < 0 && allocated)
    {
        for (auto* line : lines())
            line->takeSpare();
        spareWritten = written;
        spareClearLine = spareClearOffset = 0;
    }
    else
    {
        for (auto* line : lines())
            line->clearWritten (written);
    }

    writtenSinceReset = 0;
    pendingClearLine = -1;
    untouched = true;
    resetStates();
}

void RackReverb::clearSpares (int maxFloats) noexcept
{
    const auto all = lines();

    while (spareClearLine >= 0 && spareClearLine < (int) all.size() && maxFloats > 0)
    {
        auto* line = all[(size_t) spareClearLine];
        const int end = line->spare != nullptr ? ReverbDelayLine::usedSlots (spareWritten, line->storage) : 0;
        const int count = std::min (maxFloats, end - spareClearOffset);
        if (count > 0)
            std::fill (line->spare + spareClearOffset, line->spare + spareClearOffset + count, 0.0f);
        spareClearOffset += std::max (count, 0);
        maxFloats -= std::max (count, 0);

        if (spareClearOffset >= end)
        {
            ++spareClearLine;
            spareClearOffset = 0;
        }
    }

    if (spareClearLine >= (int) all.size())
        spareClearLine = -1;
}

void RackReverb::beginGradualReset() noexcept
{
    for (auto* line : lines())
    {
        line->writeIndex = 0;
        line->offset = 0;
    }

    writtenSinceReset = 0;
    pendingClearLine = 0;
    pendingClearOffset = 0;
    untouched = true;
    resetStates();
}

bool RackReverb::continueGradualReset (int maxFloats) noexcept
{
    const auto all = lines();

    while (pendingClearLine >= 0 && pendingClearLine < (int) all.size() && maxFloats > 0)
    {
        auto* line = all[(size_t) pendingClearLine];
        const int count = line->buffer != nullptr ? std::min (maxFloats, line->storage - pendingClearOffset) : 0;
        if (count > 0)
            std::fill (line->buffer + pendingClearOffset, line->buffer + pendingClearOffset + count, 0.0f);
        pendingClearOffset += count;
        maxFloats -= count;

        if (line->buffer == nullptr || pendingClearOffset >= line->storage)
        {
            ++pendingClearLine;
            pendingClearOffset = 0;
        }
    }

    if (pendingClearLine >= (int) all.size())
        pendingClearLine = -1;

    return pendingClearLine < 0;
}

void RackReverb::resetStates() noexcept
{
    inputDc = {};
    mainDc = {};
    loop2Dc = {};
    inputLowpassState = mainDampingState = mainLowBandState = loop2LowpassState = 0.0f;
    sideLowpassState = outputLowpassLeft = outputLowpassRight = presenceLowpassLeft = presenceLowpassRight = 0.0f;

    lfo1Phase = 0.0f;
    lfo2Phase = 0.23f;
    drift = driftTarget = 0.0f;
    driftCounter = 0;
    driftPeriod = (int32_t) std::max (64L, std::lround (sampleRate * 0.11));

    snapRamp (loopDelay, loopDelaySamples);
    Ramp* tapRamps[4] = { &tap1, &tap2, &tap3, &tap4 };
    for (int i = 0; i < 4; ++i)
        snapRamp (*tapRamps[i], tapSamples[i]);
    Ramp* earlyRamps[5] = { &earlyTap1, &earlyTap2, &earlyTap3, &earlyTap4, &earlyTap5 };
    for (int i = 0; i < 5; ++i)
        snapRamp (*earlyRamps[i], earlyTapSamples[i]);
    snapRamp (crossTapA, crossTapSamples[0]);
    snapRamp (crossTapB, crossTapSamples[1]);
    snapRamp (crossTapC, crossTapSamples[2]);
    snapRamp (crossTapD, crossTapSamples[3]);
    snapRamp (loop2Delay, loop2DelaySamples);
    snapRamp (loop2Tap1, loop2Tap1Samples);
    snapRamp (loop2Tap2, loop2Tap2Samples);
}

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

//==============================================================================
void RackReverb::fillRamps (int numSamples, bool stereo) noexcept
{
    // Every ramp at rest with a whole chunk of its values in place: nothing to write.
    if (rampsSettled[stereo ? 1 : 0] && numSamples <= chunkSize)
        return;

    bool settled = true;
    const auto all = ramps();
    for (int r = 0; r < numRamps; ++r)
    {
        // The mono kernel leaves the stereo-only ramps where they are.
        if (! stereo && (r == rampWidth || r == rampStereoSpread || r == rampCrossSideLevel || r == rampCrossSideFeed
                         || r == rampSideDamping || r == rampTap2 || r == rampTap4 || r == rampEarlyTap3))
            continue;

        auto& ramp = *all[(size_t) r];
        float* values = scratch.ramp[r];
        if (ramp.isSmoothing())
        {
            for (int i = 0; i < numSamples; ++i)
                values[i] = ramp.getNextValue();
            heldCount[r] = 0;
        }
        else if (heldCount[r] < numSamples || ! sameBits (heldValue[r], ramp.getTargetValue()))
        {
            // A ramp at rest is written once; the next chunks find its values in place.
            heldValue[r] = ramp.getTargetValue();
            heldCount[r] = std::max (heldCount[r], numSamples);
            std::fill (values, values + heldCount[r], heldValue[r]);
        }
        settled = settled && heldCount[r] >= chunkSize;
    }
    rampsSettled[stereo ? 1 : 0] = settled;
}

void RackReverb::modulationPass (int numSamples) noexcept
{
    advanceModulation<true> (numSamples);

    const auto k = (size_t) numSamples;
    sineOf (scratch.lfo2, scratch.lfo2, k);
    for (int i = 0; i < numSamples; ++i)
        scratch.lfo3[i] = scratch.lfo1[i] + 0.37f * scratch.lfo2[i] + 0.31f;
    sineOf (scratch.lfo1, scratch.lfo1, k);
    sineOf (scratch.lfo3, scratch.lfo3, k);
}

template <bool withValues>
void RackReverb::advanceModulation (int numSamples) noexcept
{
    const float* rate = scratch.ramp[rampModRate];
    const float fs = (float) sampleRate;
    const auto q = (uint32_t) quantiseSeed (params.seed);
    const auto wrap = [] (float& phase)
    {
        while (phase >= 1.0f)
            phase -= 1.0f;
        while (phase < 0.0f)
            phase += 1.0f;
    };

    // The phase steps first, four at a time; only the accumulation is serial.
    float* step1 = scratch.temp[0];
    float* step2 = scratch.temp[1];
    for (int i = 0; i < numSamples; ++i)
    {
        step1[i] = lerp (0.07f, 0.85f, rate[i]) / fs;
        step2[i] = lerp (0.11f, 1.21f, rate[i]) / fs;
    }

    // The states in locals: as members, each step would wait for the last one's store
    // (the stores to the scratch arrays could alias them).
    float phase1 = lfo1Phase, phase2 = lfo2Phase, driftNow = drift, target = driftTarget;
    int32_t counter = driftCounter;
    const int32_t period = driftPeriod;

    for (int i = 0; i < numSamples; ++i)
    {
        if (++counter >= period)
        {
            counter = 0;
            const auto r = (uint32_t) std::lrint (phase1 * 65535.0f);
            const auto h = lowbias32 ((q << 16) ^ r ^ 0x91F3u);
            target = 2.0f * unitFromHash (h) - 1.0f;
        }
        driftNow += (target - driftNow) * 0.00025f;

        phase1 += step1[i];
        phase2 += step2[i];
        wrap (phase1);
        wrap (phase2);

        // The sines' arguments: modulationPass takes the sines for the whole chunk at once.
        // A silent engine needs only the states.
        if (withValues)
        {
            scratch.lfo1[i] = twoPi * phase1;
            scratch.lfo2[i] = twoPi * phase2 + 0.65f * driftNow;
            scratch.drift[i] = driftNow;
        }
    }

    lfo1Phase = phase1;
    lfo2Phase = phase2;
    drift = driftNow;
    driftTarget = target;
    driftCounter = counter;
}

template <bool stereo>
void RackReverb::inputPass (int numSamples) noexcept
{
    const int k = numSamples;
    const float* inGain = scratch.ramp[rampInputGain];
    const float* pre = scratch.ramp[rampPreDelay];
    const float* bright = scratch.ramp[rampInputBrightness];
    const float* inDiff = scratch.ramp[rampInputDiffusion];
    const float* trim = scratch.ramp[rampEarlyTrim];
    const float* early = scratch.ramp[rampEarlyLevel];
    const float* sp = scratch.ramp[rampStereoSpread];

    // Everything the serial loop needs that does not depend on the signal.
    float* lowpassCoef = scratch.temp[0];
    float* gain1 = scratch.temp[1];
    float* gain2 = scratch.temp[2];
    float* gain3 = scratch.temp[3];
    float* earlyDelay = scratch.temp[4];
    float* trimScale = scratch.temp[5];
    float* weightLeft2 = scratch.temp[6];
    float* weightRight2 = scratch.temp[7];
    float* midScale = scratch.temp[8];
    float* sideScale = scratch.temp[9];
    {
        const float filterCoef = inputFilterCoef;
        const float ga = inputAllpass1.gain, gb = inputAllpass2.gain, gc = inputAllpass3.gain;
        const float modSamples = earlyModSamples, earlyApDelay = earlyAllpass.delaySamples;
        const float g1 = earlyTapGains[0], g2 = earlyTapGains[1];
        const float* lfo3 = scratch.lfo3;
        for (int i = 0; i < k; ++i)
        {
            lowpassCoef[i] = clampf (lerp (0.7f, 1.16f, bright[i]) * filterCoef, 0.2f, 0.995f);
            gain1[i] = scaledGain (ga, lerp (0.82f, 1.05f, inDiff[i]));
            gain2[i] = scaledGain (gb, lerp (0.86f, 1.08f, inDiff[i]));
            gain3[i] = scaledGain (gc, lerp (0.78f, 1.12f, inDiff[i]));
            earlyDelay[i] = modulatedDelay (lfo3[i], modSamples, earlyApDelay);
            trimScale[i] = lerp (1.18f, 0.78f, trim[i]);
        }
        if constexpr (stereo)
        {
            for (int i = 0; i < k; ++i)
            {
                const float w = 0.11f + 0.25f * sp[i];
                weightLeft2[i] = 0.1f * w + g2;
                weightRight2[i] = g1 - 0.1f * w;
                midScale[i] = lerp (0.72f, 0.44f, trim[i]) * early[i] * 0.5f;
                sideScale[i] = lerp (0.9f, 0.62f, trim[i]) * early[i] * 0.5f;
            }
        }
    }

    // Early taps read after the sample's own write.
    const auto take = [this] (const LineCursor& line, int p, int i) { return plannedRead (scratch, line, p, i); };
    planAndGatherRamp (earlyLine, rampEarlyTap1, k, 1, 0);
    planAndGatherRamp (earlyLine, rampEarlyTap2, k, 1, 1);
    planAndGatherRamp (earlyLine, rampEarlyTap4, k, 1, 3);
    planAndGatherRamp (earlyLine, rampEarlyTap5, k, 1, 4);
    if constexpr (stereo)
        planAndGatherRamp (earlyLine, rampEarlyTap3, k, 1, 2);
    planAndGather (inputAllpass1, nullptr, inputAllpass1.delaySamples, k, 0, 5);
    planAndGather (inputAllpass2, nullptr, inputAllpass2.delaySamples, k, 0, 6);
    planAndGather (inputAllpass3, nullptr, inputAllpass3.delaySamples, k, 0, 7);
    planAndGather (earlyAllpass, earlyDelay, 0.0f, k, 0, 8);

    LineCursor earlyCursor (earlyLine), preCursor (preDelayLine);
    LineCursor ap1 (inputAllpass1), ap2 (inputAllpass2), ap3 (inputAllpass3), earlyAp (earlyAllpass);
    float dcX = finiteOrZero (inputDc.x1), dcY = finiteOrZero (inputDc.y1);
    float lowpass = finiteOrZero (inputLowpassState);
    const float g1 = earlyTapGains[0], g2 = earlyTapGains[1], g3 = earlyTapGains[2], g4 = earlyTapGains[3], g5 = earlyTapGains[4];
    const float cross4 = earlyTap4Cross * sign[0];
    const float earlyApGain = earlyAllpass.gain;
    const float preMax = (float) (preDelayLine.length - 3);

    for (int i = 0; i < k; ++i)
    {
        // Input: DC block, pre-delay, brightness filter, three diffusing allpasses.
        float x = dcBlockStep (dcX, dcY, scratch.input[i]) * inGain[i];
        earlyCursor.write (x);
        preCursor.write (x);

        if (pre[i] > 0.5f)
            x = preCursor.readWhole (roundPositive (clampf (pre[i], 1.0f, preMax)));

        x = onePoleStep (lowpass, x, lowpassCoef[i]);
        x = allpassStepInRange (ap1, take (ap1, 5, i), x, gain1[i]);
        x = allpassStepInRange (ap2, take (ap2, 6, i), x, gain2[i]);
        scratch.xin[i] = allpassStepInRange (ap3, take (ap3, 7, i), x, gain3[i]);

        // Early reflections from the undelayed input, decorrelated by one allpass.
        const float e1 = take (earlyCursor, 0, i);
        const float e2 = take (earlyCursor, 1, i);
        const float e4 = take (earlyCursor, 3, i);
        const float e5 = take (earlyCursor, 4, i);

        if constexpr (stereo)
        {
            const float e3 = take (earlyCursor, 2, i);
            const float t = trimScale[i];
            float erL = (weightLeft2[i] * e2 + g1 * e1 + 0.6f * g3 * e3 + g4 * e4 + g5 * e5) * t;
            float erR = (weightRight2[i] * e2 + g3 * e3 - cross4 * g4 * e4 + 0.42f * g2 * e1 + 0.85f * g5 * e5) * t;
            const float ey = allpassStepInRange (earlyAp, take (earlyAp, 8, i), sanitise (0.5f * (erL - erR)), earlyApGain);
            erL += 0.4f * ey;
            erR -= 0.4f * ey;
            scratch.earlyMid[i] = midScale[i] * (erL + erR);
            scratch.earlySide[i] = sideScale[i] * (erL - erR);
        }
        else
        {
            juce::ignoreUnused (g1, g2, g3, g5, cross4);
            const float er = (0.35f * e2 + 0.55f * e1 + g4 * e4 + 0.12f * e5) * trimScale[i];
            const float ey = allpassStepInRange (earlyAp, take (earlyAp, 8, i), sanitise (er), earlyApGain);
            scratch.earlyMid[i] = early[i] * ey;
        }
    }

    inputDc.x1 = dcX;
    inputDc.y1 = dcY;
    inputLowpassState = lowpass;
}

template <bool stereo>
void RackReverb::loopPass (int numSamples) noexcept
{
    const int k = numSamples;
    const float* hiFb = scratch.ramp[rampHighFeedback];
    const float* loFb = scratch.ramp[rampLowFeedback];
    const float* l2Send = scratch.ramp[rampLoop2Send];
    const float* l2Feedback = scratch.ramp[rampLoop2Feedback];
    const float* lfo1 = scratch.lfo1;
    const float* lfo2 = scratch.lfo2;
    const float* driftValues = scratch.drift;

    float* kMix = scratch.temp[0];
    float* keepAL = scratch.temp[1];
    float* dampCoef = scratch.temp[2];
    float* lowCoef = scratch.temp[3];
    float* gain2 = scratch.temp[4];
    float* gain3 = scratch.temp[5];
    float* delay1 = scratch.temp[6];
    float* delay3 = scratch.temp[7];
    float* delay4 = scratch.temp[8];
    float* delay5 = scratch.temp[9];
    {
        const float* depth = scratch.ramp[rampModDepth];
        const float* lpDiff = scratch.ramp[rampLoopDiffusion];
        const float* xover = scratch.ramp[rampLowCrossover];
        const float* tone = scratch.ramp[rampToneBalance];
        const float* shape = scratch.ramp[rampDecayShape];
        const float* dampBase = scratch.ramp[rampDampingBase];
        const float ga = loopAllpass2.gain, gb = loopAllpass3.gain;
        const float d1 = loopAllpass1.delaySamples, d3 = loopAllpass3.delaySamples;
        const float d4 = loop2Allpass1.delaySamples, d5 = loop2Allpass2.delaySamples;
        const float mod1 = loopMod1Samples, mod3 = loopMod3Samples, loop2Mod = loop2ModSamples;
        for (int i = 0; i < k; ++i)
        {
            const float kv = lerp (0.08f, 0.0f, shape[i]);
            kMix[i] = kv;
            keepAL[i] = 1.0f - kv;
            dampCoef[i] = clampf (lerp (1.12f, 0.86f, tone[i]) * dampBase[i] * lerp (1.0f, 1.16f, shape[i]), 0.08f, 0.995f);
            lowCoef[i] = clampf (lerp (0.01f, 0.22f, xover[i]), 0.001f, 0.995f);
            gain2[i] = scaledGain (ga, lerp (0.86f, 1.10f, lpDiff[i]));
            gain3[i] = scaledGain (gb, lerp (0.84f, 1.12f, lpDiff[i]));
            delay1[i] = modulatedDelay ((lfo1[i] + 0.18f * driftValues[i]) * depth[i], mod1, d1);
            delay3[i] = std::max ((0.63f * lfo2[i] - 0.11f * driftValues[i]) * depth[i] * mod3 + d3, 1.0f);
            delay4[i] = std::max (0.17f * lfo1[i] * loop2Mod + d4, 1.0f);
            delay5[i] = std::max (0.11f * lfo2[i] * 0.75f * loop2Mod + d5, 1.0f);
        }
    }

    // Main-loop and second-loop reads before the sample's write; the second loop's
    // output taps after it.
    const auto take = [this] (const LineCursor& line, int p, int i) { return plannedRead (scratch, line, p, i); };
    planAndGatherRamp (mainLoopLine, rampLoopDelay, k, 0, 0);
    planAndGatherRamp (mainLoopLine, rampCrossTapA, k, 0, 1);
    planAndGatherRamp (mainLoopLine, rampCrossTapB, k, 0, 2);
    planAndGatherRamp (mainLoopLine, rampCrossTapC, k, 0, 3);
    planAndGatherRamp (mainLoopLine, rampCrossTapD, k, 0, 4);
    planAndGatherRamp (mainLoopLine, rampTap1, k, 0, 5);
    planAndGatherRamp (mainLoopLine, rampTap3, k, 0, 7);
    if constexpr (stereo)
    {
        planAndGatherRamp (mainLoopLine, rampTap2, k, 0, 6);
        planAndGatherRamp (mainLoopLine, rampTap4, k, 0, 8);
    }
    planAndGather (loopAllpass1, delay1, 0.0f, k, 0, 9);
    planAndGather (loopAllpass2, nullptr, loopAllpass2.delaySamples, k, 0, 10);
    planAndGather (loopAllpass3, delay3, 0.0f, k, 0, 11);
    planAndGatherRamp (secondLoopLine, rampLoop2Delay, k, 0, 12);
    planAndGather (loop2Allpass1, delay4, 0.0f, k, 0, 13);
    planAndGather (loop2Allpass2, delay5, 0.0f, k, 0, 14);
    planAndGatherRamp (secondLoopLine, rampLoop2Tap1, k, 1, 15);
    planAndGatherRamp (secondLoopLine, rampLoop2Tap2, k, 1, 16);

    // Reads the output mix needs: those taken ahead stay where they are, the serial loop
    // completes the rest from the first sample any of them lacks.
    auto& reads = scratch.gathered;
    const float* aTap1 = reads[5];
    const float* aTap2 = reads[6];
    const float* aTap3 = reads[7];
    const float* aTap4 = reads[8];
    const float* crossA = reads[1];
    const float* crossB = reads[2];
    const float* crossC = reads[3];
    const float* crossD = reads[4];
    const float* bTap1 = reads[15];
    const float* bTap2 = reads[16];
    int completeFrom = k;
    for (const int p : { 1, 2, 3, 4, 5, 7, 15, 16 })
        completeFrom = std::min (completeFrom, scratch.gatheredCount[p]);
    if constexpr (stereo)
        completeFrom = std::min ({ completeFrom, scratch.gatheredCount[6], scratch.gatheredCount[8] });
    const float signedCross = crossSign * sign[1];

    {
        LineCursor main (mainLoopLine), second (secondLoopLine);
        LineCursor ap1 (loopAllpass1), ap2 (loopAllpass2), ap3 (loopAllpass3), ap4 (loop2Allpass1), ap5 (loop2Allpass2);
        float damping = finiteOrZero (mainDampingState), lowBand = finiteOrZero (mainLowBandState);
        float loop2Lowpass = finiteOrZero (loop2LowpassState);
        float mainX = finiteOrZero (mainDc.x1), mainY = finiteOrZero (mainDc.y1);
        float loop2X = finiteOrZero (loop2Dc.x1), loop2Y = finiteOrZero (loop2Dc.y1);

        const float sign2 = sign[2];
        const float g1 = loopAllpass1.gain;
        const float g4 = scaledGain (loop2Allpass1.gain, loop2Allpass1Scale);
        const float g5 = scaledGain (loop2Allpass2.gain, loop2Allpass2Scale);
        const float loop2Coef = loop2LowpassCoef;

        for (int i = 0; i < k; ++i)
        {
            const float aL = take (main, 0, i);
            const float mA = take (main, 1, i);
            const float mB = take (main, 2, i);
            const float mC = take (main, 3, i);
            const float mD = take (main, 4, i);
            const float mBSigned = signedCross * mB;
            const float pB = sqrtHalf * (mC + sign2 * mD);

            if (i >= completeFrom)
            {
                reads[1][i] = mA;
                reads[2][i] = mB;
                reads[3][i] = mC;
                reads[4][i] = mD;
                reads[5][i] = take (main, 5, i);
                reads[7][i] = take (main, 7, i);
                if constexpr (stereo)
                {
                    reads[6][i] = take (main, 6, i);
                    reads[8][i] = take (main, 8, i);
                }
            }

            // Main loop: damping, low band, saturation, three allpasses, DC block.
            const float u = keepAL[i] * aL + kMix[i] * sqrtHalf * (0.7f * sqrtHalf * (mA + mBSigned) + 0.3f * pB);
            const float s1 = onePoleStep (damping, u, dampCoef[i]);
            const float s2 = onePoleStepInRange (lowBand, s1, lowCoef[i]);
            const float fb = hiFb[i] * (s1 - s2) + loFb[i] * s2;

            float v = loopSaturate (scratch.xin[i] + loopSaturate (fb));
            // loopSaturate's values, the steps' and the reads lie within sanitise's range.
            v = allpassStepInRange (ap1, take (ap1, 9, i), v, g1);
            v = allpassStepInRange (ap2, take (ap2, 10, i), v, gain2[i]);
            v = allpassStepInRange (ap3, take (ap3, 11, i), v, gain3[i]);

            const float mainWrite = dcBlockStepInRange (mainX, mainY, loopSaturate (v));
            main.write (mainWrite);

            // Second loop.
            const float b = take (second, 12, i);
            const float s3 = onePoleStepInRange (loop2Lowpass, b, loop2Coef);
            float w = loopSaturate (s3 * l2Feedback[i] + mainWrite * l2Send[i]);
            w = allpassStepInRange (ap4, take (ap4, 13, i), w, g4);
            w = allpassStepInRange (ap5, take (ap5, 14, i), w, g5);
            second.write (dcBlockStepInRange (loop2X, loop2Y, loopSaturate (w)));

            if (i >= completeFrom)
            {
                reads[15][i] = take (second, 15, i);
                reads[16][i] = take (second, 16, i);
            }
        }

        mainDampingState = damping;
        mainLowBandState = lowBand;
        loop2LowpassState = loop2Lowpass;
        mainDc.x1 = mainX;
        mainDc.y1 = mainY;
        loop2Dc.x1 = loop2X;
        loop2Dc.y1 = loop2Y;
    }

    // Mid and side of the taps.
    const float* l2Level = scratch.ramp[rampLoop2Level];
    const float mix1 = crossMix1, mix2 = crossMix2, sign2 = sign[2];
    if constexpr (stereo)
    {
        const float* sp = scratch.ramp[rampStereoSpread];
        const float* xSideLevel = scratch.ramp[rampCrossSideLevel];
        const float sign0 = sign[0], sign3 = sign[3];
        for (int i = 0; i < k; ++i)
        {
            const float mA = crossA[i], mBSigned = signedCross * crossB[i], mC = crossC[i], mD = crossD[i];
            const float a1 = aTap1[i], a2 = aTap2[i], a3 = aTap3[i], a4 = aTap4[i];
            const float b1 = bTap1[i], b2 = bTap2[i];
            const float pA = sqrtHalf * (mix1 * mA + mix2 * mBSigned);
            const float qA = sqrtHalf * (mix1 * mA - mix2 * mBSigned);
            const float pB = sqrtHalf * (mC + sign2 * mD);
            const float qB = sqrtHalf * (mC - sign2 * mD);
            scratch.mid[i] = 0.33941123f * (a1 + a2) + 0.16263457f * (a3 + a4) + 0.17f * pA + 0.12f * pB
                           + scratch.earlyMid[i]
                           + l2Level[i] * (0.62f * b1 + 0.38f * b2);
            scratch.side[i] = 0.36769551f * (a1 - a2) + 0.15556349f * (a3 - a4) + xSideLevel[i] * (0.5f * qA + 0.34f * qB)
                            + (0.1f + 0.14f * sp[i]) * sign0 * qB
                            + scratch.earlySide[i]
                            + 0.15f * l2Level[i] * (b1 - sign3 * b2);
            scratch.pA[i] = pA;
            scratch.qA[i] = qA;
        }
    }
    else
    {
        for (int i = 0; i < k; ++i)
        {
            const float mA = crossA[i], mBSigned = signedCross * crossB[i], mC = crossC[i], mD = crossD[i];
            const float pA = sqrtHalf * (mix1 * mA + mix2 * mBSigned);
            const float pB = sqrtHalf * (mC + sign2 * mD);
            scratch.mid[i] = 0.21f * aTap3[i] + 0.56f * aTap1[i] + 0.15f * pA + 0.1f * pB + scratch.earlyMid[i]
                           + l2Level[i] * (0.62f * bTap1[i] + 0.38f * bTap2[i]);
        }
    }
}

void RackReverb::stereoOutputPass (int numSamples) noexcept
{
    const int k = numSamples;
    const float* wd = scratch.ramp[rampWidth];
    const float* sp = scratch.ramp[rampStereoSpread];
    const float* sideDamp = scratch.ramp[rampSideDamping];
    const float* outDamp = scratch.ramp[rampOutputDamping];

    float* delay3 = scratch.temp[0];
    float* keepSide = scratch.temp[1];
    float* sideCross = scratch.temp[2];
    float* midOut = scratch.temp[3];
    float* widthSame = scratch.temp[4];
    float* widthOther = scratch.temp[5];
    float* keepOut = scratch.temp[6];
    float* presAmount = scratch.temp[7];
    float* sideOut = scratch.temp[8];
    {
        const float* depth = scratch.ramp[rampModDepth];
        const float* xSideFeed = scratch.ramp[rampCrossSideFeed];
        const float* pres = scratch.ramp[rampPresence];
        const float modSamples = outputModSamples, d3 = outputAllpass3.delaySamples;
        // Three loops with few arrays each, which the compiler puts in vector lanes (one
        // loop over all of them it left scalar).
        for (int i = 0; i < k; ++i)
        {
            delay3[i] = modulatedDelay (0.22f * depth[i] * scratch.lfo3[i], modSamples, d3);
            keepSide[i] = 1.0f - sideDamp[i];
            keepOut[i] = 1.0f - outDamp[i];
            presAmount[i] = 0.18f * pres[i];
        }
        for (int i = 0; i < k; ++i)
        {
            const float c = (0.35f + 0.65f * wd[i] * 0.5f) * xSideFeed[i];
            sideCross[i] = 0.05f * c * scratch.qA[i];
            midOut[i] = scratch.mid[i] + 0.018f * c * scratch.pA[i];
        }
        int first = 0;
#if defined (__SSE2__) || defined (_M_X64)
        // clampf as max then min with the bound first: the same result for every input, NaN included.
        for (; first + 4 <= k; first += 4)
        {
            const __m128 wc = _mm_min_ps (_mm_set1_ps (2.0f), _mm_max_ps (_mm_setzero_ps(), _mm_loadu_ps (wd + first)));
            _mm_storeu_ps (widthSame + first, _mm_mul_ps (_mm_add_ps (_mm_set1_ps (1.0f), wc), _mm_set1_ps (0.5f)));
            _mm_storeu_ps (widthOther + first, _mm_mul_ps (_mm_sub_ps (_mm_set1_ps (1.0f), wc), _mm_set1_ps (0.5f)));
        }
#endif
        for (int i = first; i < k; ++i)
        {
            const float wc = clampf (wd[i], 0.0f, 2.0f);
            widthSame[i] = (1.0f + wc) * 0.5f;
            widthOther[i] = (1.0f - wc) * 0.5f;
        }
    }

    const auto take = [this] (const LineCursor& line, int p, int i) { return plannedRead (scratch, line, p, i); };
    planAndGather (outputAllpass1, nullptr, outputAllpass1.delaySamples, k, 0, 0);
    planAndGather (outputAllpass3, delay3, 0.0f, k, 0, 1);
    planAndGather (outputAllpass2, nullptr, outputAllpass2.delaySamples, k, 0, 2);

    // Side diffusion and damping.
    {
        LineCursor ap1 (outputAllpass1), ap2 (outputAllpass2), ap3 (outputAllpass3);
        float sideLowpass = finiteOrZero (sideLowpassState);
        const float g1 = scaledGain (outputAllpass1.gain, outputAllpass1Scale);
        const float g2 = scaledGain (outputAllpass2.gain, outputAllpass2Scale);
        const float g3 = outputAllpass3.gain;
        const float sideCoef = sideLowpassCoef;

        for (int i = 0; i < k; ++i)
        {
            const float y1 = allpassStep (ap1, take (ap1, 0, i), scratch.side[i], g1);
            const float z = allpassStepInRange (ap3, take (ap3, 1, i), y1, g3);
            const float y2 = allpassStep (ap2, take (ap2, 2, i), 0.74f * y1 + 0.26f * z, g2);
            const float spreadSide = y1 + sp[i] * ((0.32f * y2 + 0.68f * y1) - y1);
            const float dampedSide = onePoleStep (sideLowpass, spreadSide, sideCoef);
            sideOut[i] = keepSide[i] * spreadSide + sideDamp[i] * dampedSide + sideCross[i];
        }

        sideLowpassState = sideLowpass;
    }

    // Width, output damping and presence.
    float outLeft = finiteOrZero (outputLowpassLeft), outRight = finiteOrZero (outputLowpassRight);
    float presLeft = finiteOrZero (presenceLowpassLeft), presRight = finiteOrZero (presenceLowpassRight);
    const float outCoef = outputLowpassCoef, presCoef = presenceCoef;

#if defined (__SSE2__) || defined (_M_X64)
    // Left and right side by side in lanes 0 and 1 (2 and 3 repeat them), with the
    // operations of the loop below in the same order per lane.
    {
        const __m128 negateRight = _mm_castsi128_ps (_mm_setr_epi32 (0, (int) 0x80000000u, 0, (int) 0x80000000u));
        const __m128 outCoefV = _mm_set1_ps (outCoef), presCoefV = _mm_set1_ps (presCoef);
        __m128 outState = _mm_setr_ps (outLeft, outRight, outLeft, outRight);
        __m128 presState = _mm_setr_ps (presLeft, presRight, presLeft, presRight);

        for (int i = 0; i < k; ++i)
        {
            // left = mid + side, right = mid - side (adding the negated side is the same).
            const __m128 leftRight = _mm_add_ps (_mm_set1_ps (midOut[i]), _mm_xor_ps (_mm_set1_ps (sideOut[i]), negateRight));
            const __m128 bothLeft = _mm_shuffle_ps (leftRight, leftRight, _MM_SHUFFLE (0, 0, 0, 0));
            const __m128 bothRight = _mm_shuffle_ps (leftRight, leftRight, _MM_SHUFFLE (1, 1, 1, 1));
            const __m128 same = _mm_set1_ps (widthSame[i]), other = _mm_set1_ps (widthOther[i]);
            const __m128 wide = _mm_add_ps (_mm_mul_ps (_mm_unpacklo_ps (same, other), bothLeft),
                                            _mm_mul_ps (_mm_unpacklo_ps (other, same), bothRight));

            const __m128 low = onePoleLanes (outState, wide, outCoefV);
            const __m128 damped = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (keepOut[i]), wide), _mm_mul_ps (_mm_set1_ps (outDamp[i]), low));
            const __m128 presenceLow = onePoleLanes (presState, damped, presCoefV);
            const __m128 out = _mm_add_ps (damped, _mm_mul_ps (_mm_set1_ps (presAmount[i]), _mm_sub_ps (damped, presenceLow)));
            scratch.outLeft[i] = _mm_cvtss_f32 (out);
            scratch.outRight[i] = _mm_cvtss_f32 (_mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1)));
        }

        outLeft = _mm_cvtss_f32 (outState);
        outRight = _mm_cvtss_f32 (_mm_shuffle_ps (outState, outState, _MM_SHUFFLE (1, 1, 1, 1)));
        presLeft = _mm_cvtss_f32 (presState);
        presRight = _mm_cvtss_f32 (_mm_shuffle_ps (presState, presState, _MM_SHUFFLE (1, 1, 1, 1)));
    }
#else
    for (int i = 0; i < k; ++i)
    {
        const float left = midOut[i] + sideOut[i];
        const float right = midOut[i] - sideOut[i];
        const float wideLeft = widthSame[i] * left + widthOther[i] * right;
        const float wideRight = widthOther[i] * left + widthSame[i] * right;

        const float lowLeft = onePoleStep (outLeft, wideLeft, outCoef);
        const float lowRight = onePoleStep (outRight, wideRight, outCoef);
        const float dampedLeft = keepOut[i] * wideLeft + outDamp[i] * lowLeft;
        const float dampedRight = keepOut[i] * wideRight + outDamp[i] * lowRight;

        const float presenceLowLeft = onePoleStep (presLeft, dampedLeft, presCoef);
        const float presenceLowRight = onePoleStep (presRight, dampedRight, presCoef);
        scratch.outLeft[i] = dampedLeft + presAmount[i] * (dampedLeft - presenceLowLeft);
        scratch.outRight[i] = dampedRight + presAmount[i] * (dampedRight - presenceLowRight);
    }
#endif

    outputLowpassLeft = outLeft;
    outputLowpassRight = outRight;
    presenceLowpassLeft = presLeft;
    presenceLowpassRight = presRight;
}

void RackReverb::monoOutputPass (int numSamples) noexcept
{
    const float* outDamp = scratch.ramp[rampOutputDamping];
    const float* pres = scratch.ramp[rampPresence];
    float outLowpass = finiteOrZero (outputLowpassLeft), presLowpass = finiteOrZero (presenceLowpassLeft);
    const float outCoef = outputLowpassCoef, presCoef = presenceCoef;

    for (int i = 0; i < numSamples; ++i)
    {
        const float mid = scratch.mid[i];
        const float lowMid = onePoleStep (outLowpass, mid, outCoef);
        const float dampedMid = (1.0f - outDamp[i]) * mid + outDamp[i] * lowMid;
        const float presenceLowMid = onePoleStep (presLowpass, dampedMid, presCoef);
        scratch.outLeft[i] = dampedMid + 0.18f * pres[i] * (dampedMid - presenceLowMid);
    }

    outputLowpassLeft = outLowpass;
    presenceLowpassLeft = presLowpass;
}

//==============================================================================
void RackReverb::processStereo (float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0 || left == nullptr || right == nullptr)
        return;

    juce::ScopedNoDenormals noDenormals;

    if (pendingClearLine >= 0)
        continueGradualReset (std::numeric_limits<int>::max());
    if (spareClearLine >= 0)
        clearSpares (numSamples * spareFloatsPerSample);

    if (! allocated)
    {
        processWithoutLines (left, numSamples);
        processWithoutLines (right, numSamples);
        return;
    }

    if (untouched && isSilent (left, numSamples) && isSilent (right, numSamples))
    {
        passSilence (left, right, numSamples);
        return;
    }
    untouched = false;
    countWrites (writtenSinceReset, numSamples);

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int k = std::min (chunkSize, numSamples - start);
        float* l = left + start;
        float* r = right + start;

        fillRamps (k, true);
        for (int i = 0; i < k; ++i)
            scratch.input[i] = (l[i] + r[i]) * 0.5f;

        modulationPass (k);
        inputPass<true> (k);
        loopPass<true> (k);
        stereoOutputPass (k);

        sanitiseAll (scratch.outLeft, k);
        sanitiseAll (scratch.outRight, k);
        tanhInPlace (scratch.outLeft, (size_t) k);
        tanhInPlace (scratch.outRight, (size_t) k);

        const float* dry = scratch.ramp[rampDry];
        const float* wet = scratch.ramp[rampWet];
        for (int i = 0; i < k; ++i)
        {
            l[i] = wet[i] * scratch.outLeft[i] + dry[i] * l[i];
            r[i] = dry[i] * r[i] + wet[i] * scratch.outRight[i];
        }
    }
}

void RackReverb::processMono (float* data, int numSamples) noexcept
{
    if (numSamples <= 0 || data == nullptr)
        return;

    juce::ScopedNoDenormals noDenormals;

    if (pendingClearLine >= 0)
        continueGradualReset (std::numeric_limits<int>::max());
    if (spareClearLine >= 0)
        clearSpares (numSamples * spareFloatsPerSample);

    if (! allocated)
    {
        processWithoutLines (data, numSamples);
        return;
    }

    if (untouched && isSilent (data, numSamples))
    {
        passSilence (data, nullptr, numSamples);
        return;
    }
    untouched = false;
    countWrites (writtenSinceReset, numSamples);

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int k = std::min (chunkSize, numSamples - start);
        float* x = data + start;

        // The stereo-only ramps stay where they are; the diffusion ramps step here too,
        // so that their changes also reach a mono engine.
        fillRamps (k, false);
        std::copy (x, x + k, scratch.input);

        modulationPass (k);
        inputPass<false> (k);
        loopPass<false> (k);
        monoOutputPass (k);

        sanitiseAll (scratch.outLeft, k);
        tanhInPlace (scratch.outLeft, (size_t) k);

        const float* dry = scratch.ramp[rampDry];
        const float* wet = scratch.ramp[rampWet];
        for (int i = 0; i < k; ++i)
            x[i] = wet[i] * scratch.outLeft[i] + dry[i] * x[i];
    }
}

bool RackReverb::isSilent (const float* data, int numSamples) noexcept
{
    // Either zero counts; anything else, NaN included, is signal.
    bool silent = true;
    for (int i = 0; i < numSamples; ++i)
        silent = silent && data[i] == 0.0f;
    return silent;
}

void RackReverb::passSilence (float* left, float* right, int numSamples) noexcept
{
    // Zeros through zeroed lines and states give zeros: only what moves regardless moves
    // on, exactly as the kernel would move it (the ramps, the modulation phases and the
    // write positions, which the read interpolation depends on). The lines the mono kernel
    // leaves alone stay where they are.
    const bool stereo = right != nullptr;

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int k = std::min (chunkSize, numSamples - start);
        fillRamps (k, stereo);
        advanceModulation<false> (k);

        const float* dry = scratch.ramp[rampDry];
        const float* wet = scratch.ramp[rampWet];
        for (float* x : { left, right })
            if (x != nullptr)
                mixSilence (x + start, wet, dry, k);
    }

    for (auto* line : lines())
    {
        if (! stereo && (line == &outputAllpass1 || line == &outputAllpass2 || line == &outputAllpass3))
            continue;
        if (numSamples < line->length)
        {
            // A block shorter than the line (every line at any block size the stage runs):
            // no division.
            line->writeIndex += numSamples;
            if (line->writeIndex >= line->length)
            {
                line->writeIndex -= line->length;
                line->offset += (uint32_t) line->length;
            }
            continue;
        }
        line->writeIndex += numSamples % line->length;
        if (line->writeIndex >= line->length)
        {
            line->writeIndex -= line->length;
            line->offset += (uint32_t) line->length;
        }
        line->offset += (uint32_t) line->length * (uint32_t) (numSamples / line->length);
    }
}

void RackReverb::processWithoutLines (float* data, int numSamples) noexcept
{
    // Without its lines the engine has no wet signal; only the dry share passes.
    const float dry = clampf (params.dryLevel, 0.0f, 1.0f);
    for (int n = 0; n < numSamples; ++n)
        data[n] *= dry;
}
