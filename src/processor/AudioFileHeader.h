#pragma once

#include <juce_core/juce_core.h>
#include <optional>

// What the header of a WAV or AIFF file from outside says, read without trusting it, and
// the one sample format of such files that JUCE 7.0.5's WAV reader refuses (64-bit float).
// Any thread; no shared state.
namespace keltav
{
    struct AudioFileHeader
    {
        double sampleRate = 0.0;
        int numChannels = 0;
        int bitsPerSample = 0;
        juce::int64 numFrames = 0;   // the whole frames the file holds, not more than its header says

        juce::int64 bytesPerFrame() const noexcept { return (juce::int64) numChannels * ((bitsPerSample + 7) / 8); }
        double seconds() const noexcept { return sampleRate > 0.0 ? (double) numFrames / sampleRate : 0.0; }
    };

    // The header of a RIFF/WAVE or AIFF/AIFF-C file from its first bytes (start, which may
    // end anywhere after the header) and the size of the whole file. Nothing when those
    // bytes hold no such header, or one that cannot describe samples: no channels, rate or
    // sample size, no sample chunk among them, or a compressed format.
    std::optional<AudioFileHeader> readAudioFileHeader (const void* start, size_t startSize, juce::int64 fileSize);

    // A WAV file of only a format and a data chunk (resources::makePlainWavCopy) holding
    // 64-bit float samples becomes the same samples as 32-bit floats, which JUCE's reader
    // takes; NaN and infinite samples stay what they are for the caller to refuse, and a
    // value beyond the float range becomes infinite. A part frame at the end is dropped.
    enum class DoubleWav
    {
        notDouble,   // another format: the copy is left as it is
        narrowed,    // the copy now holds 32-bit floats
        refused      // a header that cannot be right: the copy is emptied, problem says why
    };
    DoubleWav narrowDoubleWav (juce::MemoryBlock& plainWav, juce::String& problem);
}
