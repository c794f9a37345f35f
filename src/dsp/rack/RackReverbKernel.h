#pragma once

// The sample arithmetic the rack reverb's source files share (sanitising, one-pole and
// allpass steps, the line cursor of a pass); not part of the engine's interface.

#include "dsp/rack/RackReverb.h"
#include "dsp/core/WideLanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace reverbkernel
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

// A line's write position and store held in locals for one pass; the position goes back
// to the line at the end. Position plus offset counts the writes round the store (a wrap
// moves the offset on by what it takes off the position), so within the pass the cursor
// keeps only that count: a write is one store and one step, with no wrap to check.
struct LineCursor
{
    explicit LineCursor (ReverbDelayLine& l) noexcept
        : line (l), buffer (l.buffer), mask (l.mask), slot ((uint32_t) l.writeIndex + l.offset)
    {
    }

    ~LineCursor()
    {
        // The writes of the pass, moved on from the line's position as advancePosition would.
        int32_t position = line.writeIndex;
        uint32_t written = slot - ((uint32_t) line.writeIndex + line.offset);
        const auto length = (uint32_t) line.length;
        if (written >= length - (uint32_t) position)
        {
            written -= length - (uint32_t) position;
            position = 0;
            written %= length; // whole trips round the line leave the position where it was
        }
        line.writeIndex = position + (int32_t) written;
        line.offset = slot - (uint32_t) line.writeIndex;
    }

    LineCursor (const LineCursor&) = delete;
    LineCursor& operator= (const LineCursor&) = delete;

    // readLine at the planned position of sample i.
    float read (const ReverbReadPlan& plan, int i) const noexcept
    {
        const auto planned = (uint32_t) plan.slot[i];
        const float a = buffer[planned];
        const float b = buffer[(planned + 1) & mask];
        return a + (b - a) * plan.frac[i];
    }

    // The sample roundedDelay (at least 1) behind the write position.
    float readWhole (int roundedDelay) const noexcept
    {
        return buffer[(slot - (uint32_t) roundedDelay) & mask];
    }

    void write (float x) noexcept
    {
        buffer[slot & mask] = x;
        ++slot;
    }

    ReverbDelayLine& line;
    float* const buffer;
    const uint32_t mask;
    uint32_t slot; // store slot of the write position, before the mask
};

// Sample i of plan p: taken before the serial loop where it could be, else read now.
template <typename Scratch>
inline float plannedRead (const Scratch& scratch, const LineCursor& line, int p, int i) noexcept
{
    return i < scratch.gatheredCount[p] ? scratch.gathered[p][i] : sanitise (line.read (scratch.plan[p], i));
}

// For a lambda that must be inlined where it is called.
#define KELTAV_ALWAYS_INLINE __attribute__ ((always_inline))

// plannedRead where `taken` (std::true_type) tells that the sample's read was taken ahead.
template <typename Scratch, typename Taken>
inline float takenRead (const Scratch& scratch, const LineCursor& line, int p, int i, Taken) noexcept
{
    if constexpr (Taken::value)
        return scratch.gathered[p][i];
    else
        return plannedRead (scratch, line, p, i);
}

// Runs step (i, taken) over a pass's samples, first with taken std::true_type over the
// leading takenAll samples, whose every read was taken ahead, so that their loop checks
// none; the rest with std::false_type.
template <typename Step>
KELTAV_LANES_INLINE void runTakenFirst (int takenAll, int numSamples, const Step& step) noexcept
{
    int i = 0;
    for (; i < takenAll; ++i)
        step (i, std::true_type {});
    for (; i < numSamples; ++i)
        step (i, std::false_type {});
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

// sanitise, flush and onePoleStep four lanes at a time, bit for bit.
using KernelLanes = FloatLanes<4>;

KELTAV_LANES_INLINE KernelLanes::F sanitiseLanes (KernelLanes::F x) noexcept
{
    return KernelLanes::boundedOrZero (x, -8.0f, 8.0f);
}

KELTAV_LANES_INLINE KernelLanes::F flushLanes (KernelLanes::F x) noexcept
{
    const auto tenth = KernelLanes::splat (0.1f);
    return (x + tenth) - tenth;
}

KELTAV_LANES_INLINE KernelLanes::F onePoleLanes (KernelLanes::F& state, KernelLanes::F input, KernelLanes::F coefficient) noexcept
{
    state = state + (sanitiseLanes (input) - state) * coefficient;
    state = flushLanes (sanitiseLanes (state));
    return state;
}

// sanitise over an array, four lanes at a time.
inline void sanitiseAll (float* x, int n) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
        KernelLanes::store (x + i, sanitiseLanes (KernelLanes::load (x + i)));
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
} // namespace reverbkernel
