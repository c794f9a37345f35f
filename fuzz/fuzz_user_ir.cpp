// User impulse-response files named by a state: the bytes are written to a file (".aif"
// when they start like an AIFF file, else ".wav") and read as a restore reads them. A
// file is either left out or yields one finite, non-silent mono response within limits.
// The same bytes are also read as the start of a file too large to read whole, whose
// header alone tells its length.
#include "FuzzSupport.h"
#include "processor/AudioFileHeader.h"
#include "processor/UserIRFiles.h"

#include <cmath>
#include <cstring>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    keltav::fuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using keltav::fuzz::check;

    const bool aiff = size >= 4 && std::memcmp (data, "FORM", 4) == 0;
    const auto file = keltav::fuzz::scratchFolder().getChildFile (aiff ? "Fuzz IR.aif" : "Fuzz IR.wav");
    check (file.replaceWithData (data, size), "cannot write the impulse-response file");

    const keltav::UserIRFileLimits limits;
    const auto loaded = keltav::loadUserIRFiles (juce::StringArray (file.getFullPathName()), limits);

    check (loaded.irs.size() == (size_t) loaded.paths.size(), "paths and responses differ in number");
    check (loaded.irs.size() <= 1, "one file gave several responses");
    check (loaded.irs.size() + (size_t) loaded.refused.size() == 1, "a file left out without a reason");

    for (const auto& ir : loaded.irs)
    {
        const int n = ir.buffer.getNumSamples();
        check (ir.buffer.getNumChannels() == 1, "a response is not mono");
        check (n > 0, "an empty response");
        check (std::isfinite (ir.sampleRate) && ir.sampleRate > 0.0, "a response without a usable rate");
        check (n / ir.sampleRate <= limits.maxSeconds, "a response longer than the limit");

        bool audible = false;
        for (int i = 0; i < n; ++i)
        {
            const float x = ir.buffer.getSample (0, i);
            check (std::isfinite (x), "a response with non-finite samples");
            audible = audible || x != 0.0f;
        }
        check (audible, "a silent response");
    }

    for (const juce::int64 fileSize : { (juce::int64) size, (juce::int64) size + 100000000 })
        if (const auto header = keltav::readAudioFileHeader (data, size, fileSize))
        {
            check (header->numChannels > 0 && header->bitsPerSample > 0, "a header without channels or sample size");
            check (std::isfinite (header->sampleRate) && header->sampleRate > 0.0, "a header without a usable rate");
            check (header->numFrames >= 0 && header->numFrames * header->bytesPerFrame() <= fileSize,
                   "a header promising more frames than the file holds");
        }
    return 0;
}
