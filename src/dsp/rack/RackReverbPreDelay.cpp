#include "dsp/rack/RackReverbStage.h"
#include "dsp/rack/RackHelpers.h"
#include "dsp/core/WideLanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

using namespace rackdsp;

namespace
{
// The slot below which the pre-delay line holds nothing written since the last reset, when
// `written` samples have been written since: the line is written from its top down, so only
// a read that wraps round its end can land there, and reads as zero (-1: none).
inline int staleTopAfter (int written, int size) noexcept
{
    return written < size ? size - 1 - written : -1;
}

// Third-order Lagrange read of a tap (the stage's LagrangeTap, private to it).
template <typename Tap>
inline float lagrangeRead (const Tap& t, const float* samples, int position, int size, int staleTop) noexcept
{
    auto index1 = position + t.delayInt;
    auto index2 = index1 + 1;
    auto index3 = index2 + 1;
    auto index4 = index3 + 1;
    auto value = [samples, staleTop] (int index) { return index > staleTop ? samples[index] : 0.0f; };
    if (index4 >= size)
    {
        index1 %= size;
        index2 %= size;
        index3 %= size;
        index4 %= size;
        return value (index1) * t.c1 + t.delayFrac * (value (index2) * t.c2 + value (index3) * t.c3 + value (index4) * t.c4);
    }
    return samples[index1] * t.c1 + t.delayFrac * (samples[index2] * t.c2 + samples[index3] * t.c3 + samples[index4] * t.c4);
}

// The tap's reads for samples 0..n-1 of a block whose samples the line already holds, at
// positions `position`, position - 1, ... (wrapping to the end), each replacing its sample
// in `send` where it is finite.
template <typename Tap>
inline void readPreDelayScalar (const Tap& t, const float* line, int position, int size, int staleTop, float* send,
                                int from, int to) noexcept
{
    for (int i = from; i < to; ++i)
    {
        int p = position - i;
        if (p < 0)
            p += size;
        send[i] = finiteOr (lagrangeRead (t, line, p, size, staleTop), send[i]);
    }
}

// The block's samples into the line at `position`, position - 1, ... (wrapping to the end),
// each made finite (or 0) in `send` too, eight at a time where they do not wrap. Returns
// the position after the last.
KELTAV_WIDE_LANES int writePreDelayWide (float* line, int position, int size, float* send, int n) noexcept
{
    using L = EightLanes;

    int i = 0;
    while (i < n)
    {
        if (i + 8 <= n && position >= 7)
        {
            const auto sample = L::finiteOrZero (L::load (send + i));
            L::store (send + i, sample);
            L::store (line + position - 7, L::reversed (sample));
            position = position > 7 ? position - 8 : size - 1;
            i += 8;
            continue;
        }

        send[i] = finiteOr (send[i], 0.0f);
        line[position] = send[i];
        position = position > 0 ? position - 1 : size - 1;
        ++i;
    }
    return position;
}

// The same, eight samples at a time where their reads run straight through the line: the
// positions fall by one a sample, so each of the four values is one load in reverse order.
template <typename Tap>
KELTAV_WIDE_LANES void readPreDelayWide (const Tap& t, const float* line, int position, int size, int staleTop, float* send,
                                         int n) noexcept
{
    using L = EightLanes;
    using F = L::F;
    const F c1 = L::splat (t.c1), c2 = L::splat (t.c2), c3 = L::splat (t.c3), c4 = L::splat (t.c4);
    const F frac = L::splat (t.delayFrac);

    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        // Position of the group's last sample, the lowest of the eight.
        int lowest = position - i - 7;
        if (position - i < 0)
            lowest += size;
        const int base = lowest + t.delayInt;
        if (lowest < 0 || base + 10 >= size)
        {
            readPreDelayScalar (t, line, position, size, staleTop, send, i, i + 8);
            continue;
        }

        const F v1 = L::reversed (L::load (line + base));
        const F v2 = L::reversed (L::load (line + base + 1));
        const F v3 = L::reversed (L::load (line + base + 2));
        const F v4 = L::reversed (L::load (line + base + 3));
        const F x = v1 * c1 + frac * ((v2 * c2 + v3 * c3) + v4 * c4);
        // finiteOr: NaN and the infinities fall back to the sample.
        L::store (send + i, L::pick (L::finite (x), x, L::load (send + i)));
    }
    readPreDelayScalar (t, line, position, size, staleTop, send, i, n);
}
} // namespace

//==============================================================================
void RackReverbStage::LagrangeTap::setDelay (float newDelay, float upperLimit) noexcept
{
    const float delay = juce::jlimit (0.0f, upperLimit, newDelay);
    delayInt = static_cast<int> (std::floor (delay));
    delayFrac = delay - (float) delayInt;
    if (delayInt >= 1)
    {
        delayFrac++;
        delayInt--;
    }

    const auto d1 = delayFrac - 1.f;
    const auto d2 = delayFrac - 2.f;
    const auto d3 = delayFrac - 3.f;
    c1 = -d1 * d2 * d3 / 6.f;
    c2 = d2 * d3 * 0.5f;
    c3 = -d1 * d3 * 0.5f;
    c4 = d1 * d2 / 6.f;
}

float RackReverbStage::LagrangeTap::read (const float* samples, int position, int size, int staleTop) const noexcept
{
    return lagrangeRead (*this, samples, position, size, staleTop);
}

void RackReverbStage::startPreDelayCrossfade (float maxTapDelay) noexcept
{
    // A new pre-delay starts a crossfade to the idle tap, once the last one and its
    // cool-down are over; small moves are ignored.
    if (preDelayCrossfadeRemaining > 0 || preDelayCooldownRemaining > 0)
        return;

    const float target = clampf (preDelayTarget, 0.0f, maxTapDelay);
    const float sounding = tapAActive ? tapADelay : tapBDelay;

    if (std::abs (target - sounding) > 4.0f)
    {
        (tapAActive ? tapBDelay : tapADelay) = target;
        preDelayCrossfadeRemaining = preDelayCrossfadeLength;
        preDelayCooldownRemaining = preDelayCooldownLength;
    }
}

void RackReverbStage::processPreDelay (int n, float maxTapDelay) noexcept
{
    // Two fixed taps, crossfaded, never a moving read: a moving read would sweep the pitch.
    const int stageChannels = (int) numChannels;
    const float delayA = clampf (tapADelay, 1.0f, maxTapDelay);
    const float delayB = clampf (tapBDelay, 1.0f, maxTapDelay);
    const bool readA = tapADelay > 0.5f;
    const bool readB = tapBDelay > 0.5f;
    const float upperLimit = (float) (preDelaySize - 1);
    LagrangeTap lagrangeA, lagrangeB;
    if (readA)
        lagrangeA.setDelay (delayA, upperLimit);
    if (readB)
        lagrangeB.setDelay (delayB, upperLimit);

    auto* const* sends = sendBuffer.getArrayOfWritePointers();
    auto* const* lines = preDelayBuffer.getArrayOfWritePointers();

    if (preDelayCrossfadeRemaining <= 0)
    {
        // No crossfade in this block: one tap, a channel at a time.
        const bool read = tapAActive ? readA : readB;
        const LagrangeTap& tap = tapAActive ? lagrangeA : lagrangeB;
        int position = preDelayPosition;

        // Where no read of the block reaches a later sample's write, the block is written
        // first and read after, in vector lanes.
        if (read && hasWideLanes && tap.delayInt + n + 3 < preDelaySize)
        {
            for (int c = 0; c < stageChannels; ++c)
            {
                auto* send = sends[c];
                float* line = lines[c];
                position = writePreDelayWide (line, preDelayPosition, preDelaySize, send, n);
                readPreDelayWide (tap, line, preDelayPosition, preDelaySize, staleTopAfter (preDelayWritten + n, preDelaySize),
                                  send, n);
            }
            preDelayPosition = position;
            countPreDelayWrites (n);
            return;
        }
        for (int c = 0; c < stageChannels; ++c)
        {
            auto* send = sends[c];
            float* line = lines[c];
            position = preDelayPosition;
            for (int i = 0; i < n; ++i)
            {
                const float sample = finiteOr (send[i], 0.0f);
                line[position] = sample;
                const int staleTop = staleTopAfter (preDelayWritten + i + 1, preDelaySize);
                send[i] = read ? finiteOr (tap.read (line, position, preDelaySize, staleTop), sample) : sample;
                position = position > 0 ? position - 1 : preDelaySize - 1;
            }
        }
        preDelayPosition = position; // process() runs at least one channel
        countPreDelayWrites (n);
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        const bool crossfading = preDelayCrossfadeRemaining > 0;
        float soundingGain = 1.0f, otherGain = 0.0f;

        if (crossfading)
        {
            const float progress = clampf (1.0f - (float) preDelayCrossfadeRemaining / (float) preDelayCrossfadeLength, 0.0f, 1.0f);
            soundingGain = std::cos (progress * juce::MathConstants<float>::halfPi);
            otherGain = std::sin (progress * juce::MathConstants<float>::halfPi);
        }

        for (int c = 0; c < stageChannels; ++c)
        {
            auto* send = sends[c];
            const float sample = finiteOr (send[i], 0.0f);

            // Written before the reads, so the interpolation never touches an unwritten slot.
            float* line = lines[c];
            line[preDelayPosition] = sample;
            const int staleTop = staleTopAfter (preDelayWritten + 1, preDelaySize);
            const auto tap = [&] (bool a)
            {
                if (a)
                    return readA ? finiteOr (lagrangeA.read (line, preDelayPosition, preDelaySize, staleTop), sample) : sample;
                return readB ? finiteOr (lagrangeB.read (line, preDelayPosition, preDelaySize, staleTop), sample) : sample;
            };

            const float soundingTap = tap (tapAActive);
            const float delayed = crossfading ? soundingGain * soundingTap + otherGain * tap (! tapAActive) : soundingTap;
            send[i] = finiteOr (delayed, sample);
        }
        preDelayPosition = preDelayPosition > 0 ? preDelayPosition - 1 : preDelaySize - 1;
        countPreDelayWrites (1);

        if (crossfading && --preDelayCrossfadeRemaining <= 0)
        {
            preDelayCrossfadeRemaining = 0;
            tapAActive = ! tapAActive;
        }
    }
}
