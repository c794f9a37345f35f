#include "dsp/cabinet/CabResponse.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <algorithm>
#include <cmath>

namespace
{
    // The first channel with its leading and trailing samples below -80 dB cut off, in one
    // copy; nothing above the threshold leaves one silent sample, an empty source a unit
    // impulse. A load may run on the audio thread's core between two of its blocks: every
    // copy it saves is cache the audio thread keeps.
    std::vector<float> trimmedFirstChannel (const juce::AudioBuffer<float>& source)
    {
        const int length = source.getNumChannels() > 0 ? source.getNumSamples() : 0;
        if (length == 0)
            return { 1.0f };

        const auto threshold = juce::Decibels::decibelsToGain (-80.0f);
        const float* samples = source.getReadPointer (0);
        const auto audible = [threshold] (float s) { return std::abs (s) >= threshold; };

        const auto first = std::find_if (samples, samples + length, audible);
        if (first == samples + length)
            return { 0.0f };

        const auto last = std::find_if (std::make_reverse_iterator (samples + length),
                                        std::make_reverse_iterator (samples), audible).base();
        return std::vector<float> (first, last);
    }

    std::vector<float> resampled (std::vector<float>& samples, double sourceRate, double processRate)
    {
        const auto ratio = sourceRate / processRate;
        float* in[] = { samples.data() };
        juce::AudioBuffer<float> input (in, 1, (int) samples.size());
        juce::MemoryAudioSource memory (input, false);
        juce::ResamplingAudioSource resampler (&memory, false, 1);

        const auto finalLength = juce::roundToInt (std::max (1.0, (double) samples.size() / ratio));
        resampler.setResamplingRatio (ratio);
        resampler.prepareToPlay (finalLength, sourceRate);

        // The resampler writes straight into the result.
        std::vector<float> result ((size_t) finalLength);
        float* out[] = { result.data() };
        juce::AudioBuffer<float> output (out, 1, finalLength);
        resampler.getNextAudioBlock ({ &output, 0, finalLength });
        return result;
    }

    // Energy summed in single precision, in order; an almost silent response keeps its level.
    void normalise (std::vector<float>& samples)
    {
        float energy = 0.0f;
        for (const float s : samples)
            energy = energy + s * s;

        const float gain = energy < 1e-8f ? 1.0f : 0.125f / std::sqrt (energy);
        for (auto& s : samples)
            s *= gain;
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
    auto response = trimmedFirstChannel (source);
    normalise (response);
    if (rate == processRate)
        return response;

    auto result = resampled (response, rate, processRate);
    juce::FloatVectorOperations::multiply (result.data(), (float) (rate / processRate), (int) result.size());
    return result;
}
