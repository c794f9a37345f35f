#include "dsp/CabResponse.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <algorithm>
#include <cmath>

namespace
{
    // The first channel; an empty source becomes a unit impulse.
    juce::AudioBuffer<float> firstChannel (const juce::AudioBuffer<float>& source)
    {
        const int length = source.getNumChannels() > 0 ? source.getNumSamples() : 0;
        juce::AudioBuffer<float> result (1, std::max (length, 1));

        if (length == 0)
            result.setSample (0, 0, 1.0f);
        else
            result.copyFrom (0, 0, source, 0, 0, length);

        return result;
    }

    // Leading and trailing samples below -80 dB go; nothing above it leaves one silent sample.
    juce::AudioBuffer<float> trimmed (const juce::AudioBuffer<float>& buffer)
    {
        const auto threshold = juce::Decibels::decibelsToGain (-80.0f);
        const float* samples = buffer.getReadPointer (0);
        const int length = buffer.getNumSamples();
        const auto audible = [threshold] (float s) { return std::abs (s) >= threshold; };

        const auto first = std::find_if (samples, samples + length, audible) - samples;
        if (first == length)
        {
            juce::AudioBuffer<float> silent (1, 1);
            silent.clear();
            return silent;
        }

        const auto quietEnd = std::find_if (std::make_reverse_iterator (samples + length),
                                            std::make_reverse_iterator (samples), audible)
                              - std::make_reverse_iterator (samples + length);
        const int newLength = std::max (1, length - (int) (first + quietEnd));

        juce::AudioBuffer<float> result (1, newLength);
        result.copyFrom (0, 0, buffer, 0, (int) first, newLength);
        return result;
    }

    juce::AudioBuffer<float> resampled (const juce::AudioBuffer<float>& buffer, double sourceRate, double processRate)
    {
        if (sourceRate == processRate)
            return buffer;

        const auto ratio = sourceRate / processRate;
        juce::AudioBuffer<float> original (buffer);
        juce::MemoryAudioSource memory (original, false);
        juce::ResamplingAudioSource resampler (&memory, false, buffer.getNumChannels());

        const auto finalLength = juce::roundToInt (std::max (1.0, buffer.getNumSamples() / ratio));
        resampler.setResamplingRatio (ratio);
        resampler.prepareToPlay (finalLength, sourceRate);

        juce::AudioBuffer<float> result (buffer.getNumChannels(), finalLength);
        resampler.getNextAudioBlock ({ &result, 0, result.getNumSamples() });
        return result;
    }

    // Energy summed in single precision, in order; an almost silent response keeps its level.
    void normalise (juce::AudioBuffer<float>& buffer)
    {
        float* samples = buffer.getWritePointer (0);
        const int length = buffer.getNumSamples();

        float energy = 0.0f;
        for (int i = 0; i < length; ++i)
            energy = energy + samples[i] * samples[i];

        const float gain = energy < 1e-8f ? 1.0f : 0.125f / std::sqrt (energy);
        for (int i = 0; i < length; ++i)
            samples[i] *= gain;
    }
} // namespace

bool cabresponse::decode (const void* data, size_t size, juce::AudioBuffer<float>& buffer, double& sampleRate)
{
    buffer.setSize (0, 0);
    sampleRate = 0.0;

    if (data == nullptr || size == 0)
        return false;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (
        formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (data, size, false)));

    if (reader == nullptr || reader->lengthInSamples < 0 || reader->lengthInSamples > std::numeric_limits<int>::max()
        || ! (reader->sampleRate > 0.0))
        return false;

    const int channels = juce::jlimit (1, 2, (int) reader->numChannels);
    buffer.setSize (channels, (int) reader->lengthInSamples);
    if (! reader->read (buffer.getArrayOfWritePointers(), channels, 0, buffer.getNumSamples()))
    {
        buffer.setSize (0, 0);
        return false;
    }

    sampleRate = reader->sampleRate;
    return true;
}

std::vector<float> cabresponse::prepare (const juce::AudioBuffer<float>& source, double sourceRate, double processRate)
{
    // A response without a rate of its own is taken to be at the processing rate.
    const double rate = sourceRate > 0.0 && std::isfinite (sourceRate) ? sourceRate : processRate;

    // Normalised at its own rate, so that its passband gain is fixed by the response and
    // not by the processing rate: resampling to n times the rate gives n times the taps at
    // the same amplitude, so the resampled taps are scaled by 1/n to keep that gain.
    auto response = trimmed (firstChannel (source));
    normalise (response);
    if (rate != processRate)
    {
        response = resampled (response, rate, processRate);
        response.applyGain ((float) (rate / processRate));
    }

    const float* samples = response.getReadPointer (0);
    return std::vector<float> (samples, samples + response.getNumSamples());
}
