#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

// A late callback is a dropout: the device plays silence (or the block before) for it and
// skips the input it could not hand over, so the guitar signal that follows starts with a
// step, which the amplifier would play as a click louder than the notes. After such a block
// the output fades in again, as after any dropout.
//
// A block was left out when a callback comes most of a block or more after the device's cycle
// was due: the cycles keep time, so their due times are the earliest the callbacks ever
// start. One that ran longer than its block lasts is late whatever comes next.
//
// Audio thread only; times are Time::getHighResolutionTicks(). A device that counts no
// xruns (a stand-in pumped by a test) is never taken for a late one.
namespace juce::keltav_standalone
{
class LateBlockFade
{
public:
    static constexpr double fadeSeconds = 0.01;

    void prepare (double sampleRate, bool deviceCountsXRuns) noexcept
    {
        ticksPerSample = sampleRate > 0.0 ? (double) juce::Time::getHighResolutionTicksPerSecond() / sampleRate : 0.0;
        fadeLength = juce::jmax (1, juce::roundToInt (fadeSeconds * sampleRate));
        watching = deviceCountsXRuns && ticksPerSample > 0.0;
        lastStart = lastEnd = 0;
        lastSamples = 0;
        position = fadeLength;
    }

    void callbackStarts (juce::int64 now, int numSamples) noexcept
    {
        if (watching && lastSamples > 0)
        {
            const double block = ticksPerSample * lastSamples;
            double late = (double) now - due;
            if (late < 0.0)
            {
                due = (double) now; // a start earlier than expected: the cycle was due then
                late = 0.0;
            }
            // Blocks left out: a start three quarters of a block late or more is one cycle on.
            const auto left = std::floor (late / block + 0.25);
            if (left >= 1.0 || (double) (lastEnd - lastStart) > block)
                position = 0;

            // The next cycle is due a block on; a start that came late by less than a block
            // moves that on a little, so the due times follow a device whose clock runs slow.
            due += (left + 1.0) * block + (left < 1.0 ? late * dueFollow : 0.0);
        }
        else
        {
            due = (double) now + ticksPerSample * numSamples;
        }
        lastStart = now;
        lastSamples = numSamples;
    }

    void callbackEnds (juce::int64 now) noexcept { lastEnd = now; }

    bool isFading() const noexcept { return position < fadeLength; }

    // The next numSamples of the output, in place.
    void apply (float* const* channels, int numChannels, int numSamples) noexcept
    {
        if (! isFading())
            return;

        const int n = std::min (numSamples, fadeLength - position);
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < n; ++i)
                channels[ch][i] *= (float) (position + i) / (float) fadeLength;
        position += n;
    }

private:
    static constexpr double dueFollow = 0.01;

    double ticksPerSample = 0.0;
    int fadeLength = 1;
    int position = 1;
    bool watching = false;
    juce::int64 lastStart = 0, lastEnd = 0;
    int lastSamples = 0;
    double due = 0.0;
};
} // namespace juce::keltav_standalone
