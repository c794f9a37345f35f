#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <vector>

// Turns a stored impulse response into the one a cabinet slot convolves with: the first
// channel, leading and trailing samples below -80 dB cut off, scaled to an energy of 1/64
// at its own rate, then resampled to the processing rate keeping its passband gain, so a
// cabinet plays at the same level at every rate. At its own rate the result is exactly
// what JUCE's dsp::Convolution prepares with Stereo::no, Trim::yes and Normalise::yes
// (same readers, same resampler, same single-precision arithmetic); resampled, it differs
// from that only by a constant gain (JUCE normalises after resampling).
// Allocates: loading thread only.
namespace cabresponse
{
    // Reads a response held in memory in any of the basic audio formats (at most two
    // channels). False (and an empty buffer) when it cannot be read or has no sample rate.
    bool decode (const void* data, size_t size, juce::AudioBuffer<float>& buffer, double& sampleRate);

    // The response as played at processRate. Never empty: a response without any sample
    // above the threshold becomes one silent sample, an empty one a unit impulse.
    std::vector<float> prepare (const juce::AudioBuffer<float>& source, double sourceRate, double processRate);
} // namespace cabresponse
