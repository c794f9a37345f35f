// Outside WAV files reach JUCE's reader as a plain copy of their format and data chunks.

#include <gtest/gtest.h>
#include "processor/EmbeddedResources.h"
#include "processor/UserIRFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
// A chunk is written as a 4-byte id, a 32-bit little-endian size and the payload, plus one zero
// pad byte for odd sizes that the size field leaves out; a 9-byte payload takes 8 + 9 + 1 = 18
// bytes.
void chunk (juce::MemoryOutputStream& out, const char* id, const void* data, int size)
{
    out.write (id, 4);
    out.writeInt (size);
    out.write (data, (size_t) size);
    if (size % 2 != 0)
        out.writeByte (0);
}

// 16-bit mono 48 kHz with the given samples, and any extra chunks before the data.
juce::MemoryBlock wavFile (const std::vector<short>& samples, const std::function<void (juce::MemoryOutputStream&)>& extra)
{
    juce::MemoryOutputStream body;
    body.write ("WAVE", 4);
    juce::MemoryOutputStream fmt;
    // The fmt payload is format tag 1, 1 channel, 48000 Hz, 96000 bytes a second (48000 times 2),
    // block align 2 and 16 bits: 16 bytes in all.
    fmt.writeShort (1); fmt.writeShort (1); fmt.writeInt (48000); fmt.writeInt (96000);
    fmt.writeShort (2); fmt.writeShort (16);
    chunk (body, "fmt ", fmt.getData(), (int) fmt.getDataSize());
    // Extra chunks go between fmt and data, where a reader has to skip them to find the samples.
    if (extra)
        extra (body);
    chunk (body, "data", samples.data(), (int) (samples.size() * sizeof (short)));

    juce::MemoryOutputStream file;
    file.write ("RIFF", 4);
    // The RIFF size counts everything after the size field, starting with "WAVE".
    file.writeInt ((int) body.getDataSize());
    file.write (body.getData(), body.getDataSize());
    return file.getMemoryBlock();
}
}

TEST (PlainWavCopy, KeepsFormatAndDataOnly)
{
    const std::vector<short> samples { 1000, -2000, 3000, -4000, 5000 };
    // Metadata JUCE would parse as text, ending inside a multi-byte UTF-8 sequence.
    const char ixml[] = { '<', 'B', 'W', 'F', 'X', 'M', 'L', '>', (char) 0xE2, (char) 0x82 };
    const auto file = wavFile (samples, [&] (juce::MemoryOutputStream& out)
    {
        chunk (out, "iXML", ixml, sizeof (ixml));
        // axml takes 9 bytes, an odd size, so chunk pads it, and the copy must walk past that pad
        // byte correctly.
        chunk (out, "axml", ixml, sizeof (ixml) - 1);   // odd size: padded
    });

    juce::MemoryBlock plain;
    ASSERT_TRUE (keltav::resources::makePlainWavCopy (file.getData(), file.getSize(), plain));
    EXPECT_TRUE (keltav::resources::isValidWav (plain.getData(), plain.getSize()));
    // The copy must pass isValidWav and hold no iXML id anywhere in its bytes.
    EXPECT_EQ (plain.toString().indexOf ("iXML"), -1);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::MemoryInputStream (plain, false), true));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, (juce::int64) samples.size());
    juce::AudioBuffer<float> b (1, (int) samples.size());
    reader->read (&b, 0, b.getNumSamples(), 0, true, false);
    // JUCE scales 16-bit samples by 1/32768, so 1000 should read back as about 0.0305.
    for (size_t i = 0; i < samples.size(); ++i)
        EXPECT_FLOAT_EQ (b.getSample (0, (int) i), samples[i] / 32768.0f);
}

TEST (PlainWavCopy, RefusesWhatIsNotAWaveFile)
{
    const auto good = wavFile ({ 1, 2, 3 }, {});
    juce::MemoryBlock plain;

    // The cut-down cases are: 12 bytes, which is the RIFF header and WAVE only; 12 + 8 + 16 bytes,
    // which ends right after the fmt chunk; and a RIFX id in place of RIFF.
    const struct { const char* name; juce::MemoryBlock bytes; } cases[] = {
        { "empty", {} },
        { "header only", { good.getData(), 12 } },
        { "no data chunk", { good.getData(), 12 + 8 + 16 } },
        { "not RIFF", { "RIFX\0\0\0\0WAVEfmt ", 16 } },
    };
    for (const auto& c : cases)
        EXPECT_FALSE (keltav::resources::makePlainWavCopy (c.bytes.getData(), c.bytes.getSize(), plain)) << c.name;

    // A data chunk cut short by the end of the file: its header promises more than there is.
    EXPECT_FALSE (keltav::resources::makePlainWavCopy (good.getData(), good.getSize() - 2, plain));
}

TEST (PlainWavCopy, UserFilesWithMetadataStillLoad)
{
    // getNonexistentChildFile gives a fresh directory, so an earlier run's leftovers cannot meet
    // this one.
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("keltav-plainwav", "", false);
    dir.createDirectory();
    const char ixml[] = { '<', 'x', '>', (char) 0xF0, (char) 0x9F };
    const auto bytes = wavFile ({ 0, 12000, -12000, 6000, 0, 0 }, [&] (juce::MemoryOutputStream& out)
    {
        chunk (out, "iXML", ixml, sizeof (ixml));
    });
    const auto file = dir.getChildFile ("Tagged.wav");
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    // The tagged file loads through the user IR path as a single IR of 6 samples, and sample 1
    // reads 12000/32768, about 0.366.
    const auto loaded = keltav::loadUserIRFiles ({ file.getFullPathName() });
    ASSERT_EQ (loaded.irs.size(), 1u);
    EXPECT_EQ (loaded.irs[0].buffer.getNumSamples(), 6);
    EXPECT_NEAR (loaded.irs[0].buffer.getSample (0, 1), 12000 / 32768.0f, 1e-6);
    dir.deleteRecursively();
}
