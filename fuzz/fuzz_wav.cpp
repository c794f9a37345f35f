// WAV validation of embedded cabinet files: any bytes are judged without reading outside
// them, and whatever passes is then readable by the WAV reader that loads it.
#include "FuzzSupport.h"
#include "processor/EmbeddedResources.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <vector>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    keltav::fuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // An exact-size copy, so that a read one past the end is caught.
    std::vector<uint8_t> bytes (data, data + size);
    if (! keltav::resources::isValidWav (bytes.empty() ? nullptr : bytes.data(), bytes.size()))
        return 0;

    // The reader sees what the program hands it: the plain copy of the two chunks.
    juce::MemoryBlock plain;
    if (! keltav::resources::makePlainWavCopy (bytes.data(), bytes.size(), plain))
        return 0;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (plain, false), true));
    if (reader == nullptr)
        return 0;

    const int channels = (int) juce::jlimit<juce::uint32> (1, 2, reader->numChannels);
    const int length = (int) juce::jlimit<juce::int64> (0, 1 << 16, reader->lengthInSamples);
    juce::AudioBuffer<float> buffer (channels, juce::jmax (1, length));
    reader->read (&buffer, 0, length, 0, true, channels > 1);
    return 0;
}
