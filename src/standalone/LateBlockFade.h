#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>

// A callback that runs past its block's time is a dropout: the device plays silence for it
// and skips the input it could not hand over, so the guitar signal that follows starts with
// a step, which the amplifier would play as a click louder than the notes. After such a
// block the output fades in again, as after any dropout.
//
// Audio thread only; times are Time::getHighResolutionTicks(). A device that counts no
// xruns (a stand-in pumped by a test) is never taken for a late one.
namespace juce::keltav_standalone
{
class LateBlockFade
{
public:
    static constexpr double fadeSeconds = 0.005;

    void prepare (double sampleRate, bool deviceCountsXRuns) noexcept
    {
        ticksPerSample = sampleRate > 0.0 ? (double) juce::Time::getHighResolutionTicksPerSecond() / sampleRate : 0.0;
        fadeLength = juce::jmax (1, juce::roundToInt (fadeSeconds * sampleRate));
        watching = deviceCountsXRuns && ticksPerSample > 0.0;
        lastStart = lastEnd = 0;
        lastSamples = 0;
        position = fadeLength;
    }

    // The callback's start: was the last one late (it ran longer than its block lasts), or
    // did the device leave a block out (it came more than a block and a half after it)?
    void callbackStarts (juce::int64 now, int numSamples) noexcept
    {
        if (watching && lastSamples > 0)
        {
            const double block = ticksPerSample * lastSamples;
            if ((double) (lastEnd - lastStart) > block || (double) (now - lastStart) > 1.5 * block)
                position = 0;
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
    double ticksPerSample = 0.0;
    int fadeLength = 1;
    int position = 1;
    bool watching = false;
    juce::int64 lastStart = 0, lastEnd = 0;
    int lastSamples = 0;
};
} // namespace juce::keltav_standalone
