#pragma once

#include <juce_core/juce_core.h>
#include <optional>

// What the header of a WAV or AIFF file from outside says, read without trusting it; what is
// wrong with the structure of one that cannot be an impulse response, in a player's words;
// and the one sample format of such files that JUCE 7.0.5's WAV reader refuses (64-bit float).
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

    // What a player is told when a whole file's bytes cannot hold an impulse response of
    // the kind its name says, judged on its structure before any reader sees it:
    //  - "not a WAV or AIFF file" (an MP3 renamed ".wav", a text file; RF64 is named);
    //  - "an AIFF file named .wav" and the like when the bytes are the other format;
    //  - "a WAV file with no format header" (or AIFF): nothing says how to read the samples;
    //  - "no audio frames": no sample data, or less than one frame of it;
    //  - "its header claims more data than the file holds": a chunk, or the frames the
    //    AIFF header counts, run past the end of the file (a file cut short, a lying header).
    // Empty when none of these applies; a reader may still refuse the file for another reason.
    // extension: the file name's, with its dot (".wav", ".aif", ".aiff"), in any case.
    juce::String audioFileStructureProblem (const void* data, size_t size, const juce::String& extension);
    inline constexpr const char* headerClaimsMoreText = "its header claims more data than the file holds";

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
