// Readers of outside bytes, beyond the fuzz targets: cases the fuzzers found, kept as
// fixed regression tests.
#include "ProcessorTestSupport.h"
#include "processor/PresetFolder.h"
#include "processor/UserIRFiles.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace
{
    // A mono 32-bit float WAV file holding the given samples.
    juce::MemoryBlock floatWav (const std::vector<float>& samples, int rate = 48000)
    {
        juce::MemoryOutputStream out;
        const auto dataBytes = (juce::uint32) (samples.size() * 4);
        out.write ("RIFF", 4);
        out.writeInt ((int) (4 + 8 + 16 + 8 + dataBytes));
        out.write ("WAVEfmt ", 8);
        out.writeInt (16);
        out.writeShort (3);          // IEEE float
        out.writeShort (1);
        out.writeInt (rate);
        out.writeInt (rate * 4);
        out.writeShort (4);
        out.writeShort (32);
        out.write ("data", 4);
        out.writeInt ((int) dataBytes);
        for (auto x : samples)
            out.writeFloat (x);
        return out.getMemoryBlock();
    }

    std::vector<float> decay (int n)
    {
        std::vector<float> x ((size_t) n);
        for (int i = 0; i < n; ++i)
            x[(size_t) i] = std::exp (-0.05f * (float) i) * (i % 2 == 0 ? 1.0f : -0.5f);
        return x;
    }
}

TEST (UserIRFilesRobustness, FilesWithNonFiniteSamplesAreLeftOutAndTheRestCloseUp)
{
    const juce::TemporaryFile folderHolder;
    const auto folder = folderHolder.getFile();
    ASSERT_TRUE (folder.createDirectory());

    auto withNaN = decay (256);
    withNaN[100] = std::numeric_limits<float>::quiet_NaN();
    auto withInf = decay (256);
    withInf[3] = std::numeric_limits<float>::infinity();
    auto withMinusInf = decay (256);
    withMinusInf[255] = -std::numeric_limits<float>::infinity();

    struct Case { const char* name; std::vector<float> samples; };
    const Case cases[] = { { "nan.wav", withNaN }, { "good.wav", decay (256) },
                           { "inf.wav", withInf }, { "minus-inf.wav", withMinusInf } };

    juce::StringArray paths;
    for (const auto& c : cases)
    {
        const auto file = folder.getChildFile (c.name);
        const auto bytes = floatWav (c.samples);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        paths.add (file.getFullPathName());
    }

    const auto loaded = keltav::loadUserIRFiles (paths);
    ASSERT_EQ (loaded.irs.size(), 1u);
    EXPECT_EQ (loaded.paths, juce::StringArray (folder.getChildFile ("good.wav").getFullPathName()));
    const auto& b = loaded.irs[0].buffer;
    ASSERT_EQ (b.getNumSamples(), 256);
    for (int i = 0; i < b.getNumSamples(); ++i)
        ASSERT_TRUE (std::isfinite (b.getSample (0, i))) << i;
    EXPECT_NEAR (b.getSample (0, 0), 1.0f, 1e-6f);

    folder.deleteRecursively();
}

namespace
{
    // A big-endian AIFF file header and sample data as given.
    juce::MemoryBlock aiff (int channels, int frames, int bits, const juce::MemoryBlock& sampleData)
    {
        juce::MemoryOutputStream comm, out;
        comm.writeShortBigEndian ((short) channels);
        comm.writeIntBigEndian (frames);
        comm.writeShortBigEndian ((short) bits);
        const unsigned char rate48k[10] = { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 };
        comm.write (rate48k, 10);

        const auto ssndBytes = 8 + (int) sampleData.getSize();
        out.write ("FORM", 4);
        out.writeIntBigEndian (4 + 8 + (int) comm.getDataSize() + 8 + ssndBytes);
        out.write ("AIFFCOMM", 8);
        out.writeIntBigEndian ((int) comm.getDataSize());
        out << comm.getMemoryBlock();
        out.write ("SSND", 4);
        out.writeIntBigEndian (ssndBytes);
        out.writeIntBigEndian (0);
        out.writeIntBigEndian (0);
        out << sampleData;
        return out.getMemoryBlock();
    }

    juce::MemoryBlock noise (size_t bytes)
    {
        juce::MemoryBlock m (bytes);
        juce::Random r (7);
        for (size_t i = 0; i < bytes; ++i)
            m[i] = (char) r.nextInt (256);
        return m;
    }
}

// Headers JUCE's AIFF reader cannot decode: a depth far beyond its read buffer (it loops
// for ever), a depth under one byte (it divides by zero), a frame of thousands of
// channels. Each is left out, at once, and a sound file beside them still loads.
TEST (UserIRFilesRobustness, AiffHeadersTheReaderCannotDecodeAreLeftOut)
{
    const juce::TemporaryFile folderHolder;
    const auto folder = folderHolder.getFile();
    ASSERT_TRUE (folder.createDirectory());

    struct Case { const char* name; int channels, frames, bits; size_t dataBytes; };
    const Case cases[] = {
        { "huge-depth.aif",     2, 32, 65290, 200 },
        { "four-bit.aif",       1, 64, 4,     64 },
        { "many-channels.aif",  3000, 2, 16,  12000 },
        { "good.aif",           1, 64, 16,    128 },
    };

    juce::StringArray paths;
    for (const auto& c : cases)
    {
        const auto file = folder.getChildFile (c.name);
        const auto bytes = aiff (c.channels, c.frames, c.bits, noise (c.dataBytes));
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        paths.add (file.getFullPathName());
    }

    const auto loaded = keltav::loadUserIRFiles (paths);
    EXPECT_EQ (loaded.paths, juce::StringArray (folder.getChildFile ("good.aif").getFullPathName()));
    folder.deleteRecursively();
}

// PARAM values that read as NaN or infinity: the parameters take their defaults, the
// next saved state is plain numbers, and the audio stays finite. An exponent too long for
// an int (found by fuzz_preset: JUCE's parser overflowed on it) reads as infinite.
TEST (StateRestoreRobustness, NonFiniteParameterValuesRestoreAsDefaults)
{
    auto p = keltav::test::makeProcessor (2, 2, 48000.0, 256);
    const char* ids[] = { "inputGain", "outputGain", "cab1Delay", "delayRackMix", "unmudThresh", "eq1k", "reverbRackMix" };
    const char* values[] = { "nan", "inf", "-inf", "NaN", "nan", "-1e666666666666630", "1e+0099999999999" };

    for (const char* id : ids)
        keltav::test::setParam (*p, id, p->parameters.getParameterRange (id).getRange().getStart());

    juce::XmlElement root ("KelTavAmpParameters");
    for (size_t i = 0; i < std::size (ids); ++i)
    {
        auto* e = root.createNewChildElement ("PARAM");
        e->setAttribute ("id", ids[i]);
        e->setAttribute ("value", values[i]);
    }
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (root, blob);
    p->setStateInformation (blob.getData(), (int) blob.getSize());

    for (const char* id : ids)
    {
        auto* param = p->parameters.getParameter (id);
        EXPECT_EQ (keltav::test::rawParam (*p, id), param->convertFrom0to1 (param->getDefaultValue())) << id;
    }

    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (saved.getData()) + 8, (int) saved.getSize() - 8);
    EXPECT_FALSE (text.containsIgnoreCase ("nan")) << text;
    EXPECT_FALSE (text.containsIgnoreCase ("inf\"")) << text;

    juce::AudioBuffer<float> b (2, 256);
    juce::MidiBuffer midi;
    for (int block = 0; block < 20; ++block)
    {
        keltav::test::fillSine (b, 0, 220.0, 48000.0, 0.5f, block * 256);
        keltav::test::fillSine (b, 1, 220.0, 48000.0, 0.5f, block * 256);
        p->processBlock (b, midi);
        ASSERT_TRUE (keltav::test::allFinite (b)) << block;
    }
}

// Text that is not valid UTF-8 (found by fuzz_state: JUCE's parser stepped over a 0xFF
// lead byte and the terminating zero behind it) is refused as XML that does not parse,
// whether the bad byte ends the text or sits inside an otherwise complete document.
TEST (StateRestoreRobustness, TextThatIsNotUtf8IsRefused)
{
    auto p = keltav::test::makeProcessor (2, 2, 48000.0, 256, false);
    keltav::test::setParam (*p, "inputGain", 2.0f);

    const juce::String head ("<KelTavAmpParameters><PARAM id=\"inputGain\" value=\"7\"/><PARAM id=\"outputGain\" value=\"");
    const std::string endsInBadByte = head.toStdString() + "\xff";
    const std::string badByteInside = head.toStdString() + "1\xf0\"/></KelTavAmpParameters>";

    for (const auto& text : { endsInBadByte, badByteInside })
    {
        juce::MemoryOutputStream blob;
        blob.write ("VC2!", 4);
        blob.writeInt ((int) text.size());
        blob.write (text.data(), text.size());
        p->setStateInformation (blob.getData(), (int) blob.getDataSize());
        EXPECT_EQ (keltav::test::rawParam (*p, "inputGain"), 2.0f);

        EXPECT_FALSE (keltav::isValidPresetData (blob.getData(), (int) blob.getDataSize(), "KelTavAmpParameters"));
        EXPECT_FALSE (keltav::isValidPresetData (text.data(), (int) text.size(), "KelTavAmpParameters"));
    }
}

// AIFF text chunks (markers, comments) whose text is not UTF-8, before and after the
// sound: the file still loads, with the same samples as without them.
TEST (UserIRFilesRobustness, AiffTextChunksAreNotParsed)
{
    const juce::TemporaryFile folderHolder;
    const auto folder = folderHolder.getFile();
    ASSERT_TRUE (folder.createDirectory());

    juce::MemoryOutputStream samples;
    for (int i = 0; i < 64; ++i)
        samples.writeShortBigEndian ((short) (i % 2 == 0 ? 12000 - 150 * i : -6000));
    const auto plain = aiff (1, 64, 16, samples.getMemoryBlock());

    // MARK: one marker whose name (a Pascal string) ends in a UTF-8 lead byte; COMT: one
    // comment whose text does too.
    juce::MemoryOutputStream mark, comt;
    mark.writeShortBigEndian (1);
    mark.writeShortBigEndian (1);
    mark.writeIntBigEndian (0);
    mark.writeByte (3);
    mark.write ("ab\xff", 3);
    comt.writeShortBigEndian (1);
    comt.writeIntBigEndian (0);
    comt.writeShortBigEndian (0);
    comt.writeShortBigEndian (3);
    comt.write ("cd\xf0", 3);
    comt.writeByte (0);

    auto chunk = [] (const char* id, const juce::MemoryBlock& body)
    {
        juce::MemoryOutputStream c;
        c.write (id, 4);
        c.writeIntBigEndian ((int) body.getSize());
        c << body;
        if (body.getSize() % 2 != 0)
            c.writeByte (0);
        return c.getMemoryBlock();
    };

    // FORM header, then MARK, the original chunks, COMT.
    juce::MemoryOutputStream withText;
    const auto body = juce::MemoryBlock (static_cast<const char*> (plain.getData()) + 12, plain.getSize() - 12);
    const auto markChunk = chunk ("MARK", mark.getMemoryBlock());
    const auto comtChunk = chunk ("COMT", comt.getMemoryBlock());
    withText.write ("FORM", 4);
    withText.writeIntBigEndian ((int) (4 + markChunk.getSize() + body.getSize() + comtChunk.getSize()));
    withText.write ("AIFF", 4);
    withText << markChunk << body << comtChunk;

    const auto plainFile = folder.getChildFile ("plain.aif");
    const auto textFile = folder.getChildFile ("text.aif");
    ASSERT_TRUE (plainFile.replaceWithData (plain.getData(), plain.getSize()));
    ASSERT_TRUE (textFile.replaceWithData (withText.getData(), withText.getDataSize()));

    const auto loaded = keltav::loadUserIRFiles ({ plainFile.getFullPathName(), textFile.getFullPathName() });
    ASSERT_EQ (loaded.irs.size(), 2u);
    const auto& a = loaded.irs[0].buffer;
    const auto& b = loaded.irs[1].buffer;
    ASSERT_EQ (a.getNumSamples(), 64);
    ASSERT_EQ (b.getNumSamples(), 64);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ (a.getSample (0, i), b.getSample (0, i)) << i;

    folder.deleteRecursively();
}

// A damaged state naming one parameter twice (found by fuzz_state: an element carrying two
// id attributes, the second of which names a parameter that has its own element): what it
// restores is what its next save brings back.
TEST (StateRestoreRobustness, AParameterNamedTwiceRestoresAsItSaves)
{
    auto p = keltav::test::makeProcessor (2, 2, 48000.0, 256, false);
    const std::string text = "<KelTavAmpParameters><PARAM id=\"ampCh1Vol1\" value=\"5.0\"/>"
                             "<PARAM id=\"outputGain\" value=\"-4.0\"/>"
                             "<PARAM id=\"delayRackStereoMode\" id=\"ampCh1Vol1\" value=\"1.0\"/></KelTavAmpParameters>";
    juce::MemoryOutputStream blob;
    blob.write ("VC2!", 4);
    blob.writeInt ((int) text.size() + 1);
    blob.write (text.data(), text.size());
    blob.writeByte (0);
    p->setStateInformation (blob.getData(), (int) blob.getDataSize());

    std::vector<float> restored;
    for (auto* param : p->getParameters())
        restored.push_back (param->getValue());

    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    p->setStateInformation (saved.getData(), (int) saved.getSize());

    auto& params = p->getParameters();
    for (int i = 0; i < params.size(); ++i)
        EXPECT_EQ (params[i]->getValue(), restored[(size_t) i]) << params[i]->getName (40);
    EXPECT_EQ (keltav::test::rawParam (*p, "outputGain"), -4.0f);
}
