#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <vector>

#include "dsp/cabinet/UserIRBank.h"

namespace keltav
{
    // The rates a host may run at. An audio file at any other rate is refused: resampling
    // a response from 20 MHz takes seconds and gives nothing that can be heard.
    constexpr double lowestSampleRate = 8000.0;
    constexpr double highestSampleRate = 384000.0;
    bool isUsableSampleRate (double rate) noexcept;
    // "sample rate 20000000 Hz is outside 8000 to 384000 Hz", or empty for a usable rate.
    juce::String sampleRateProblem (double rate);

    // What a state restore may read for the impulse-response files it names: the same
    // per-file bounds as the editor's import, and the same totals per call.
    struct UserIRFileLimits
    {
        juce::int64 maxFileBytes = 3145728;       // 3 MiB
        double maxSeconds = 3.0;
        int maxCount = 512;
        juce::int64 maxTotalBytes = 268435456;    // 4 bytes per mono sample, 256 MiB
    };

    struct LoadedUserIRs
    {
        std::vector<ampcore::UserIRBank::IR> irs;
        juce::StringArray paths;   // normalised full path of each entry, in the same order
        juce::StringArray refused; // "path: reason" for each path skipped, for a tool to print
    };

    // Reads each named file mixed to mono. Skipped without a message: empty or relative
    // paths, anything that is not a regular file with a ".wav", ".aif" or ".aiff" ending
    // (folders, devices, FIFOs), files over the limits or at a rate no host runs at,
    // unreadable and silent ones. The entries after a skipped file close up.
    LoadedUserIRs loadUserIRFiles (const juce::StringArray& paths, const UserIRFileLimits& limits = {});

    // JUCE 7.0.5's AIFF reader turns the text of MARK and COMT chunks into strings and can
    // read past the end of text that is not UTF-8 (WAV files reach the reader as a plain
    // copy of their format and data chunks instead). An impulse response needs no such
    // chunk: every chunk of a FORM file but COMM, SSND and FVER is renamed "JUNK", which
    // the reader skips. Other bytes are left as they are.
    void hideAudioFileMetadata (juce::MemoryBlock& bytes) noexcept;

    // 1-based position of path among the loaded paths after normalising it as a full path,
    // compared as the platform compares file names; 0 when empty or not found.
    int findUserIRByPath (const juce::StringArray& loadedPaths, const juce::String& path);

    // Entry index - 1 when use is set and the index is in range, else an empty string.
    juce::String userIRPathAt (const juce::StringArray& paths, bool use, int index);
}
