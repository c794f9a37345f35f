#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <vector>

// Turns a stored impulse response into the one a cabinet slot convolves with: the first
// channel, leading and trailing samples below -80 dB cut off, resampled to the processing
// rate and scaled to an energy of 1/64, exactly as JUCE's dsp::Convolution prepares a
// response loaded with Stereo::no, Trim::yes and Normalise::yes (same readers, same
// resampler, same single-precision arithmetic), so that a slot sounds as it did on it.
// Allocates: loading thread only.
namespace CabResponse
{
    // Reads a response held in memory in any of the basic audio formats (at most two
    // channels). False (and an empty buffer) when it cannot be read or has no sample rate.
    bool decode (const void* data, size_t size, juce::AudioBuffer<float>& buffer, double& sampleRate);

    // The response as played at processRate. Never empty: a response without any sample
    // above the threshold becomes one silent sample, an empty one a unit impulse.
    std::vector<float> prepare (const juce::AudioBuffer<float>& source, double sourceRate, double processRate);
}
