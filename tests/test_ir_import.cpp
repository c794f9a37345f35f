// User impulse-response import: which files a pick stands for, what one import may load,
// the order and the preferred entry, and the importer's thread, cancel and generations.

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include "pages/IrImport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
    using IR = ampcore::UserIRBank::IR;

    // Owns a fresh folder under the system temp directory and deletes it with everything inside
    // when it goes. operator[] turns a relative path, slashes allowed, into a child file without
    // creating anything.
    class TempFolder
    {
    public:
        // Named by process and at random: ctest runs each case in its own process, in
        // parallel, and two of them must never share a folder.
        TempFolder()
            : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("keltav-ir-import-" + juce::String (::getpid()) + "-"
                                         + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())))
        {
            folder.createDirectory();
        }

        ~TempFolder() { folder.deleteRecursively(); }

        juce::File operator[] (const juce::String& relative) const { return folder.getChildFile (relative); }

        juce::File folder;
    };

    // A test response: a cosine decaying with a 40-sample time constant, each channel at its own
    // frequency 0.3 x (ch + 1), so an average differs from either channel.
    juce::AudioBuffer<float> decay (int channels, int length, float scale = 0.5f)
    {
        juce::AudioBuffer<float> b (channels, length);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < length; ++i)
                b.setSample (ch, i, scale * (float) (std::exp (-i / 40.0) * std::cos (0.3 * (ch + 1) * i)));
        return b;
    }

    // Written by JUCE's own writers: 32-bit float WAV, 24-bit AIFF for ".aif"/".aiff".
    void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& data, double rate = 48000.0)
    {
        // Creating the parent lets tests name nested paths such as "sub/deeper/G.aiff" directly.
        file.getParentDirectory().createDirectory();
        // JUCE's FileOutputStream writes after any existing content, so the old file goes first.
        file.deleteFile();
        const bool aiff = file.getFileExtension().toLowerCase().startsWith (".aif");
        std::unique_ptr<juce::AudioFormat> format;
        if (aiff)
            format = std::make_unique<juce::AiffAudioFormat>();
        else
            format = std::make_unique<juce::WavAudioFormat>();

        auto stream = std::make_unique<juce::FileOutputStream> (file);
        ASSERT_TRUE (stream->openedOk()) << file.getFullPathName();
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format->createWriterFor (stream.get(), rate, (unsigned int) data.getNumChannels(), aiff ? 24 : 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        // On success the writer owns the stream, so the unique_ptr lets go of it; destroying the
        // writer when the function returns finishes the file.
        stream.release();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (data, 0, data.getNumSamples()));
    }

    void writeIr (const juce::File& file, int length = 64) { writeAudio (file, decay (1, length)); }

    void symlinkTo (const juce::File& link, const juce::String& target)
    {
        ASSERT_EQ (::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    }

    // Paths become relative to root and are sorted with letter case significant, so two lists
    // compare as strings whatever order the walk produced.
    juce::StringArray relativePaths (const juce::StringArray& paths, const juce::File& root)
    {
        juce::StringArray r;
        for (const auto& p : paths)
            r.add (juce::File (p).getRelativePathFrom (root));
        r.sort (false);
        return r;
    }

    juce::StringArray namesOf (const std::vector<IR>& irs)
    {
        juce::StringArray names;
        for (const auto& ir : irs)
            names.add (ir.name);
        return names;
    }

    // Runs a whole import job synchronously on the calling thread, with no importer or message
    // loop, and returns its result.
    keltav::IrImportResult importNow (const juce::Array<juce::File>& picked, const keltav::UserIRFileLimits& limits = {})
    {
        keltav::UserIrImportJob job;
        job.picked = picked;
        job.limits = limits;
        return keltav::loadUserIrJob (job);
    }

    // A folder with nested, hidden, dot, foreign and case-twin files.
    struct PickFixture
    {
        TempFolder tmp;

        PickFixture()
        {
            for (auto name : { "A.wav", "a.wav", "B.aiff", "C.aif", "D.WAV", ".dot.wav",
                               "sub/F.wav", "sub/deeper/G.aiff", ".hidden/H.wav" })
                writeIr (tmp[name]);
            tmp["notes.txt"].replaceWithText ("not audio");
            tmp["E.flac"].replaceWithText ("not audio either");
            symlinkTo (tmp["sub/deeper/loop"], "..");   // a loop back up
        }
    };
}

TEST (IrCandidates, PicksBecomeFilesByTheirRules)
{
    PickFixture fx;
    const auto& tmp = fx.tmp;
    const juce::StringArray rootFiles { "A.wav", "B.aiff", "C.aif", "D.WAV", "a.wav" };

    struct Case
    {
        const char* what;
        juce::Array<juce::File> picked;
        juce::StringArray expected;   // relative to the fixture, sorted
        juce::String preferred;
    };

    juce::StringArray everything (rootFiles);
    everything.addArray ({ "sub/F.wav", "sub/deeper/G.aiff" });
    everything.sort (false);

    // One picked file stands for the audio files beside it, including case twins and the
    // upper-case D.WAV. Subfolders, notes.txt, E.flac and .dot.wav are left out. The picked file
    // stays the preferred path even when it is foreign itself.
    const Case cases[] = {
        { "one file: its folder, no subfolders", { tmp["B.aiff"] }, rootFiles, tmp["B.aiff"].getFullPathName() },
        { "a folder: everything below it", { tmp.folder }, everything, {} },
        { "two files: just those", { tmp["C.aif"], tmp["A.wav"] }, { "A.wav", "C.aif" }, {} },
        { "folder and a file inside it: once each", { tmp["sub"], tmp["sub/F.wav"] }, { "sub/F.wav", "sub/deeper/G.aiff" }, {} },
        { "one foreign file still means its folder", { tmp["E.flac"] }, rootFiles, tmp["E.flac"].getFullPathName() },
        { "a dot file is left out, a file picked in a hidden folder is not", { tmp[".dot.wav"], tmp[".hidden/H.wav"] }, { ".hidden/H.wav" }, {} },
        { "nothing picked", {}, {}, {} },
    };

    for (const auto& c : cases)
    {
        const auto got = keltav::collectIrCandidates (c.picked);
        EXPECT_EQ (relativePaths (got.paths, tmp.folder).joinIntoString (" | "),
                   c.expected.joinIntoString (" | ")) << c.what;
        // A pick of a folder or of several files leaves preferredPath empty.
        EXPECT_EQ (got.preferredPath, c.preferred) << c.what;
    }
}

TEST (IrCandidates, LimitCountsFilesBeforeTheFilterAndBoundsTheWalk)
{
    TempFolder tmp;
    // create() makes empty files; 1001 zero-byte ".wav" files are enough to reach the default
    // limit of 1000 paths.
    for (int i = 0; i < 1001; ++i)
        tmp["many/" + juce::String (i).paddedLeft ('0', 4) + ".wav"].create();
    EXPECT_EQ (keltav::collectIrCandidates ({ tmp["many"] }).paths.size(), 1000);

    // Foreign files take a place too.
    for (auto name : { "few/1.wav", "few/2.wav", "few/3.wav", "few/x.txt" })
        tmp[name].create();
    // With a limit of 3 and x.txt picked first, x.txt, 1.wav and 2.wav fill the places before the
    // filter removes x.txt, so 3.wav never enters.
    const auto few = keltav::collectIrCandidates ({ tmp["few/x.txt"], tmp["few/1.wav"], tmp["few/2.wav"], tmp["few/3.wav"] }, 3);
    EXPECT_EQ (relativePaths (few.paths, tmp["few"]).joinIntoString (","), "1.wav,2.wav");

    // Two empty folders linking to each other twice over: 2^40 paths before the kernel's
    // link limit stops them, and no file to fill the list. The folder bound ends the walk.
    tmp["loop/a"].createDirectory();
    tmp["loop/b"].createDirectory();
    for (auto link : { "loop/a/b1", "loop/a/b2" })
        symlinkTo (tmp[link], "../b");
    for (auto link : { "loop/b/a1", "loop/b/a2" })
        symlinkTo (tmp[link], "../a");
    const auto looped = keltav::collectIrCandidates ({ tmp["loop"] });
    EXPECT_TRUE (looped.paths.isEmpty());
    // The same bound that caps files caps folders visited, 1000 by default.
    EXPECT_LE (looped.foldersVisited, 1000);

    // Empty folders alone end the walk too.
    for (int i = 0; i < 12; ++i)
        tmp["empty/" + juce::String (i)].createDirectory();
    // Twelve empty folders under a limit of 5: the walk stops after visiting five of them.
    EXPECT_EQ (keltav::collectIrCandidates ({ tmp["empty"] }, 5).foldersVisited, 5);
}

TEST (IrCandidates, EachRealFileEntersOnceWhateverLinksReachIt)
{
    // Four real files; links back up at several depths, across, and to a file.
    TempFolder tmp;
    for (auto name : { "top/good.wav", "top/sub/mid_good.wav", "top/sub/deep/deep_good.wav", "top/side/side_good.aiff" })
        writeIr (tmp[name]);
    symlinkTo (tmp["top/sub/deep/up"], "..");
    symlinkTo (tmp["top/sub/deep/top"], "../..");
    symlinkTo (tmp["top/sub/back"], "../sub");
    symlinkTo (tmp["top/side/over"], "../sub/deep");
    symlinkTo (tmp["top/side/alias.wav"], "../good.wav");
    symlinkTo (tmp["top/sub/deep/across"], "../../side");   // nested: side leads back into sub
    symlinkTo (tmp["top/side/into"], "../sub");

    struct Case { const char* what; juce::Array<juce::File> picked; juce::StringArray names; juce::String preferred; };
    // Picking alias.wav stands for its folder side without subfolders, so the over and into links
    // are not followed. The alias loads under the link's own name and is the preferred entry.
    const Case cases[] = {
        { "the folder", { tmp["top"] }, { "deep_good", "good", "mid_good", "side_good" }, {} },
        { "the folder by two paths", { tmp["top"], tmp["top/sub/deep/top"] }, { "deep_good", "good", "mid_good", "side_good" }, {} },
        { "a file through a link: its path stays", { tmp["top/side/alias.wav"] }, { "alias", "side_good" }, "alias" },
    };

    for (const auto& c : cases)
    {
        const auto result = importNow (c.picked);
        EXPECT_EQ (namesOf (result.irs).joinIntoString (","), c.names.joinIntoString (",")) << c.what;
        if (c.preferred.isNotEmpty())
        {
            // preferredIndex counts from 1, hence the - 1.
            EXPECT_EQ (result.irs[(size_t) result.preferredIndex - 1].name, c.preferred) << c.what;
        }
    }
}

TEST (IrCandidates, CaseTwinsBothLoadAndTheResultIsSorted)
{
    PickFixture fx;
    const auto result = importNow ({ fx.tmp["D.WAV"] });
    // Case twins A.wav and a.wav load as two entries beside B, C and D. D, the picked file, is
    // fifth in the sorted list, so preferredIndex is 5.
    EXPECT_EQ (namesOf (result.irs).joinIntoString (","), "A,a,B,C,D");
    EXPECT_EQ (result.preferredIndex, 5);
    EXPECT_EQ (result.irs[0].path, fx.tmp["A.wav"].getFullPathName());
    EXPECT_EQ (result.irs[1].path, fx.tmp["a.wav"].getFullPathName());

    const auto folder = importNow ({ fx.tmp.folder });
    EXPECT_EQ (namesOf (folder.irs).joinIntoString (","), "A,a,B,C,D,F,G");
    // A folder pick names no file, so preferredIndex falls back to 1.
    EXPECT_EQ (folder.preferredIndex, 1);
}

//==============================================================================
TEST (IrImportLimits, EachLimitDropsOnlyWhatExceedsIt)
{
    TempFolder tmp;
    // At 8000 Hz, 24000 frames last exactly 3.0 s and pass. 24001 frames are one frame over the
    // default maximum and are dropped.
    writeAudio (tmp["Exactly 3 s.wav"], decay (1, 24000), 8000.0);
    writeAudio (tmp["Too long.aiff"], decay (1, 24001), 8000.0);
    {
        const auto defaults = importNow ({ tmp["Exactly 3 s.wav"], tmp["Too long.aiff"] });
        EXPECT_EQ (namesOf (defaults.irs).joinIntoString (","), "Exactly 3 s");
    }

    writeIr (tmp["Small.wav"], 100);
    writeIr (tmp["Larger.wav"], 101);
    {
        keltav::UserIRFileLimits limits;
        limits.maxFileBytes = tmp["Small.wav"].getSize();   // exactly the limit passes
        const auto sized = importNow ({ tmp["Small.wav"], tmp["Larger.wav"] }, limits);
        EXPECT_EQ (namesOf (sized.irs).joinIntoString (","), "Small");
    }

    // The total is kept across files: a file that would pass it is dropped, a smaller
    // one after it still fits.
    juce::Array<juce::File> picked;
    const std::pair<const char*, int> totals[] = { { "T1.wav", 1000 }, { "T2.wav", 1000 }, { "T3.wav", 1000 }, { "T4.aif", 100 } };
    for (const auto& [name, length] : totals)
    {
        writeIr (tmp["total/" + juce::String (name)], length);
        picked.add (tmp["total/" + juce::String (name)]);
    }
    {
        keltav::UserIRFileLimits limits;
        // The numbers match four bytes per loaded sample: T1, T2 and T4 hold 1000 + 1000 + 100 =
        // 2100 samples, exactly 4 x 2100. T3 would take the total past that, and with room for one
        // sample less, 4 x 2099, T4 is dropped as well.
        limits.maxTotalBytes = 4 * 2100;
        EXPECT_EQ (namesOf (importNow (picked, limits).irs).joinIntoString (","), "T1,T2,T4");
        limits.maxTotalBytes = 4 * 2099;
        EXPECT_EQ (namesOf (importNow (picked, limits).irs).joinIntoString (","), "T1,T2");
    }
}

TEST (IrImportLimits, RatesNoHostRunsAtAreRefusedWithTheReason)
{
    TempFolder tmp;
    struct Case { double rate; bool loads; };
    // Rates from 8000 to 384000 Hz load, both ends included; one hertz outside either end is
    // refused.
    const Case cases[] = { { 7999.0, false }, { 8000.0, true }, { 384000.0, true }, { 384001.0, false }, { 20.0e6, false } };

    for (const auto& c : cases)
        for (const char* extension : { ".wav", ".aiff" })
        {
            // Each rate gets its own folder holding one file named IR, since importNow with one
            // file stands for its whole folder and so sees only this one.
            const auto file = tmp[juce::String ((juce::int64) c.rate) + extension].getChildFile (juce::String ("IR") + extension);
            writeAudio (file, decay (1, 64), c.rate);
            const auto loaded = keltav::loadUserIRFiles ({ file.getFullPathName() });
            EXPECT_EQ (loaded.irs.size(), c.loads ? 1u : 0u) << file.getFileName();
            if (c.loads)
                continue;
            ASSERT_EQ (loaded.refused.size(), 1) << file.getFileName();
            // refused holds one message per refused file, and this one names the sample rate.
            EXPECT_TRUE (loaded.refused[0].contains ("sample rate")) << loaded.refused[0];
            EXPECT_EQ (importNow ({ file }).irs.size(), 0u) << file.getFileName();
        }
}

TEST (IrImportLimits, The513thFileIsDropped)
{
    TempFolder tmp;
    juce::Array<juce::File> picked;
    for (int i = 0; i < 513; ++i)
    {
        // Zero-padded names make the sorted order the creation order, so the one left out is the
        // last, "IR 512".
        picked.add (tmp["IR " + juce::String (i).paddedLeft ('0', 3) + ".wav"]);
        writeIr (picked.getLast(), 8);
    }

    const auto result = importNow (picked);
    ASSERT_EQ (result.irs.size(), 512u);
    EXPECT_EQ (result.irs.back().name, "IR 511");
}

TEST (IrImportLimits, StereoIsAveragedAndSilenceDropped)
{
    TempFolder tmp;
    auto stereo = decay (2, 200);
    writeAudio (tmp["Stereo.wav"], stereo);
    juce::AudioBuffer<float> silent (2, 200);
    silent.clear();
    writeAudio (tmp["Silent.aiff"], silent);

    const auto result = importNow ({ tmp["Stereo.wav"], tmp["Silent.aiff"] });
    ASSERT_EQ (result.irs.size(), 1u);
    // The stereo pair becomes one averaged channel with length and rate unchanged; the all-zero
    // file does not load.
    const auto& ir = result.irs[0];
    ASSERT_EQ (ir.buffer.getNumChannels(), 1);
    ASSERT_EQ (ir.buffer.getNumSamples(), 200);
    EXPECT_EQ (ir.sampleRate, 48000.0);
    for (int i = 0; i < 200; ++i)
        ASSERT_FLOAT_EQ (ir.buffer.getSample (0, i), 0.5f * (stereo.getSample (0, i) + stereo.getSample (1, i))) << i;
}

namespace
{
    // A 64-bit float WAV as other programs write it: format tag 3 with an 18-byte format
    // chunk and a fact chunk, or WAVE_FORMAT_EXTENSIBLE with the float GUID.
    juce::MemoryBlock doubleWav (const std::vector<std::vector<double>>& channels, bool extensible, double rate = 48000.0)
    {
        const auto numChannels = (int) channels.size();
        // All channels are taken to be as long as the first.
        const auto frames = (int) channels[0].size();
        juce::MemoryOutputStream out;
        const int formatBytes = extensible ? 40 : 18;
        const int dataBytes = frames * numChannels * 8;
        out.write ("RIFF", 4);
        // RIFF size: 4 for "WAVE", 8 plus formatBytes for the format chunk, 12 for the fact chunk
        // and 8 plus dataBytes for the data chunk.
        out.writeInt (4 + 8 + formatBytes + 12 + 8 + dataBytes);
        out.write ("WAVEfmt ", 8);
        out.writeInt (formatBytes);
        out.writeShort ((short) (extensible ? 0xfffe : 3));
        out.writeShort ((short) numChannels);
        out.writeInt ((int) rate);
        // Byte rate and block align follow from 8 bytes per 64-bit sample.
        out.writeInt ((int) rate * numChannels * 8);
        out.writeShort ((short) (numChannels * 8));
        out.writeShort (64);
        // Extension size: 0 for the 18-byte format chunk, 22 for the 40-byte extensible one.
        out.writeShort ((short) (formatBytes - 18));
        if (extensible)
        {
            out.writeShort (64);
            out.writeInt (numChannels == 1 ? 4 : 3);
            const juce::uint8 floatGuid[16] = { 3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
            out.write (floatGuid, 16);
        }
        out.write ("fact", 4);
        out.writeInt (4);
        out.writeInt (frames);
        out.write ("data", 4);
        out.writeInt (dataBytes);
        // Frames are interleaved: each frame writes one double per channel in turn.
        for (int i = 0; i < frames; ++i)
            for (const auto& channel : channels)
                out.writeDouble (channel[(size_t) i]);
        return out.getMemoryBlock();
    }

    // A file of that size whose first bytes are the header, the rest a hole: what a long
    // recording's header says, without writing the recording.
    void writeSparse (const juce::File& file, const juce::MemoryBlock& header, juce::int64 size)
    {
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (out.write (header.getData(), header.getSize()));
        // Seeking to size - 1 and writing one byte sets the file length without writing the bytes
        // between.
        ASSERT_TRUE (out.setPosition (size - 1));
        ASSERT_TRUE (out.writeByte (0));
    }

    // A plain 44-byte WAV header whose data chunk claims dataBytes, whatever follows. tag picks
    // the sample format, 1 for integer PCM and 3 for float in these uses.
    juce::MemoryBlock wavHeader (int channels, int bits, int tag, juce::uint32 rate, juce::uint32 dataBytes)
    {
        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        out.writeInt ((int) (36u + dataBytes));
        out.write ("WAVEfmt ", 8);
        out.writeInt (16);
        out.writeShort ((short) tag);
        out.writeShort ((short) channels);
        out.writeInt ((int) rate);
        // Byte rate is rate x bytes per frame; for 24-bit stereo at 48 kHz that is 48000 x 6 =
        // 288000.
        out.writeInt ((int) (rate * (juce::uint32) (channels * bits / 8)));
        out.writeShort ((short) (channels * bits / 8));
        out.writeShort ((short) bits);
        out.write ("data", 4);
        out.writeInt ((int) dataBytes);
        return out.getMemoryBlock();
    }

    juce::MemoryBlock aiffHeader (int channels, juce::uint32 frames, double rate)
    {
        // The rate goes out as an 80-bit extended float: exponent floor(log2(rate)) biased by
        // 16383, mantissa rate x 2^(63 - exponent) with its top bit set. For 44100 Hz the exponent
        // is 15, stored as 16398.
        const int exponent = (int) std::floor (std::log2 (rate));
        juce::MemoryOutputStream out;
        // SSND body: 8 bytes of offset and block size, then 2 bytes per 16-bit sample per channel.
        const auto soundBytes = 8 + frames * (juce::uint32) channels * 2;
        out.write ("FORM", 4);
        // FORM size: 4 for "AIFF", 8 + 18 for COMM, then 8 plus soundBytes for SSND.
        out.writeIntBigEndian ((int) (4 + 8 + 18 + 8 + soundBytes));
        out.write ("AIFF", 4);
        out.write ("COMM", 4);
        out.writeIntBigEndian (18);
        out.writeShortBigEndian ((short) channels);
        out.writeIntBigEndian ((int) frames);
        out.writeShortBigEndian (16);
        out.writeShortBigEndian ((short) (16383 + exponent));
        out.writeInt64BigEndian ((juce::int64) (juce::uint64) std::ldexp (rate, 63 - exponent));
        out.write ("SSND", 4);
        out.writeIntBigEndian ((int) soundBytes);
        out.writeIntBigEndian (0);
        out.writeIntBigEndian (0);
        return out.getMemoryBlock();
    }
}

TEST (IrImportLimits, SixtyFourBitFloatFilesLoadAsTheirSamples)
{
    TempFolder tmp;
    std::vector<double> left, right;
    for (int i = 0; i < 300; ++i)
    {
        // Left and right are distinct decays, so a result can be told apart from either channel
        // and from their average.
        left.push_back (0.9 * std::exp (-i / 30.0) * std::cos (0.2 * i));
        right.push_back (-0.4 * std::exp (-i / 50.0));
    }

    struct Case { const char* name; std::vector<std::vector<double>> channels; bool extensible; };
    const Case cases[] = {
        { "mono tag 3.wav", { left }, false },
        { "stereo tag 3.wav", { left, right }, false },
        { "mono extensible.wav", { left }, true },
        { "stereo extensible.wav", { left, right }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bytes = doubleWav (c.channels, c.extensible);
        ASSERT_TRUE (tmp[c.name].replaceWithData (bytes.getData(), bytes.getSize()));

        const auto loaded = keltav::loadUserIRFiles ({ tmp[c.name].getFullPathName() });
        ASSERT_EQ (loaded.irs.size(), 1u) << loaded.refused.joinIntoString ("; ");
        const auto& ir = loaded.irs[0];
        EXPECT_EQ (ir.sampleRate, 48000.0);
        ASSERT_EQ (ir.buffer.getNumSamples(), (int) left.size());
        for (int i = 0; i < ir.buffer.getNumSamples(); ++i)
        {
            // A stereo file is expected as the average of its two channels, each rounded to float
            // first.
            const auto expected = c.channels.size() == 1 ? (float) left[(size_t) i]
                                                         : 0.5f * ((float) left[(size_t) i] + (float) right[(size_t) i]);
            ASSERT_FLOAT_EQ (ir.buffer.getSample (0, i), expected) << "sample " << i;
        }
    }

    // What no response may hold is refused as in any other format.
    for (const auto bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1.0e300 })
    {
        auto samples = left;
        samples[100] = bad;
        const auto bytes = doubleWav ({ samples }, false);
        ASSERT_TRUE (tmp["bad.wav"].replaceWithData (bytes.getData(), bytes.getSize()));
        const auto loaded = keltav::loadUserIRFiles ({ tmp["bad.wav"].getFullPathName() });
        EXPECT_TRUE (loaded.irs.empty()) << bad;
        // 1.0e300 is finite as a double but past the float range, and the expected message treats
        // it as not finite, like NaN and infinity.
        EXPECT_EQ (loaded.refused.joinIntoString (""), tmp["bad.wav"].getFullPathName() + ": holds samples that are not finite") << bad;
    }
}

TEST (IrImportLimits, EachRefusalSaysItsOneReason)
{
    TempFolder tmp;
    tmp["folder.wav"].createDirectory();
    tmp["empty.wav"].create();
    // 32000 frames at 8000 Hz are 4.0 s; 24320 frames are 3.04 s, and the message keeps that
    // second decimal rather than rounding to the limit.
    writeAudio (tmp["4 s.wav"], decay (1, 32000), 8000.0);
    writeAudio (tmp["3.04 s.aiff"], decay (1, 24320), 8000.0);
    // Ten minutes of 24-bit stereo at 48 kHz, 165 MB.
    writeSparse (tmp["10 min.wav"], wavHeader (2, 24, 1, 48000, 600u * 48000u * 6u), 44 + 600 * 48000 * 6);
    // 60 s of 16-bit stereo at 44.1 kHz: 4 bytes per frame after a 54-byte header.
    writeSparse (tmp["1 min.aiff"], aiffHeader (2, 60 * 44100, 44100.0), 54 + 60 * 44100 * 4);
    // A second of eight 64-bit channels at 384 kHz fills 24 MB: its files can hold 0.13 s.
    writeSparse (tmp["wide.wav"], wavHeader (8, 64, 3, 384000, 384000u * 64u), 44 + 384000 * 64);
    writeSparse (tmp["fast.wav"], wavHeader (1, 16, 1, 20000000, 8000000u), 44 + 8000000);
    // Not audio, 6 x 1024 x 1024 bytes long, reported as 6 MB.
    writeSparse (tmp["not audio.wav"], juce::MemoryBlock ("just some bytes", 15), 6 * 1024 * 1024);

    struct Case { const char* name; const char* reason; };
    const Case cases[] = {
        { "missing.wav", "missing" },
        { "folder.wav", "not a regular file" },
        { "empty.wav", "empty" },
        { "4 s.wav", "4.0 s long; an impulse response may last at most 3.0 s" },
        { "3.04 s.aiff", "3.04 s long; an impulse response may last at most 3.0 s" },
        { "10 min.wav", "600.0 s long; an impulse response may last at most 3.0 s" },
        { "1 min.aiff", "60.0 s long; an impulse response may last at most 3.0 s" },
        { "wide.wav", "1.0 s long; at its rate and sample size at most 0.13 s fit in the 3 MB a file may take" },
        { "fast.wav", "sample rate 20000000 Hz is outside 8000 to 384000 Hz" },
        { "not audio.wav", "6 MB, larger than the 3 MB a file may take" },
    };
    // Each file gets one reason only. 10 min.wav is far over 3 MB yet is refused for its length,
    // read from its header. not audio.wav, with no header to read, is refused for its size.
    for (const auto& c : cases)
    {
        const auto path = tmp[c.name].getFullPathName();
        const auto loaded = keltav::loadUserIRFiles ({ path });
        EXPECT_TRUE (loaded.irs.empty()) << c.name;
        EXPECT_EQ (loaded.refused.joinIntoString ("|"), path + ": " + c.reason) << c.name;
    }
}

namespace
{
    // Files a player may pick by mistake or meet damaged, each wrong in one way.
    juce::MemoryBlock mp3Bytes()
    {
        // An ID3 tag, then silent MPEG-1 layer III frames: what a renamed song starts with.
        juce::MemoryOutputStream out;
        out.write ("ID3\x04\0\0\0\0\0\0", 10);
        for (int frame = 0; frame < 20; ++frame)
        {
            out.write ("\xff\xfb\x90\x64", 4);
            // Each frame is the 4 header bytes and 413 zero bytes.
            out.writeRepeatedByte (0, 413);
        }
        return out.getMemoryBlock();
    }

    // 16-bit mono at 48 kHz whose data chunk says claimedBytes and holds heldBytes.
    juce::MemoryBlock wavHolding (juce::uint32 claimedBytes, int heldBytes, int channels = 1, int bits = 16)
    {
        juce::MemoryOutputStream out;
        out << wavHeader (channels, bits, 1, 48000, claimedBytes);
        for (int i = 0; i < heldBytes; ++i)
            out.writeByte ((char) (i * 37 + 1));
        return out.getMemoryBlock();
    }

    juce::MemoryBlock riffWave (std::initializer_list<std::pair<const char*, juce::MemoryBlock>> chunks)
    {
        juce::MemoryOutputStream out;
        // The RIFF size field stays zero; each chunk follows as tag, little-endian size and body,
        // with no pad byte.
        out.write ("RIFF\0\0\0\0WAVE", 12);
        for (const auto& [tag, body] : chunks)
        {
            out.write (tag, 4);
            out.writeInt ((int) body.getSize());
            out << body;
        }
        return out.getMemoryBlock();
    }

    // A chunk of 1000 bytes of which the file holds 20, before any format or data.
    juce::MemoryBlock cutBeforeItsFormat()
    {
        const auto whole = riffWave ({ { "LIST", juce::MemoryBlock (1000, true) } });
        // Keeps the 12-byte RIFF/WAVE start, the 8-byte LIST header and 20 of the 1000 body bytes
        // it announces.
        return juce::MemoryBlock (whole.getData(), 12 + 8 + 20);
    }

    // 16-bit mono at 48 kHz: the COMM chunk counts framesCounted, the SSND chunk says it is
    // soundChunkBytes long and framesHeld frames follow.
    juce::MemoryBlock aiffHolding (juce::uint32 framesCounted, int framesHeld, juce::uint32 soundChunkBytes)
    {
        juce::MemoryOutputStream out;
        out.write ("FORM", 4);
        // FORM size: 4 for "AIFF", 26 for the COMM chunk with its header, 8 for the SSND header,
        // then soundChunkBytes.
        out.writeIntBigEndian ((int) (4 + 26 + 8 + soundChunkBytes));
        out.write ("AIFFCOMM", 8);
        out.writeIntBigEndian (18);
        out.writeShortBigEndian (1);
        out.writeIntBigEndian ((int) framesCounted);
        out.writeShortBigEndian (16);
        out.writeShortBigEndian (16383 + 15);                                 // 48000 = 1.46 x 2^15
        out.writeInt64BigEndian ((juce::int64) (48000ull << (63 - 15)));
        out.write ("SSND", 4);
        out.writeIntBigEndian ((int) soundChunkBytes);
        // SSND offset and block size, both zero.
        out.writeIntBigEndian (0);
        out.writeIntBigEndian (0);
        for (int i = 0; i < framesHeld; ++i)
            out.writeShortBigEndian ((short) (1000 + 3 * i));
        return out.getMemoryBlock();
    }
}

// Each refused file says which of its faults stops it, in the player's words; the good
// ones beside them load. Before, all of these but the AIFF ones read "not a readable WAV
// file", and an AIFF whose header counted 20 times the frames it held loaded as a second of
// mostly silence.
TEST (IrImportLimits, HostileFilesSayWhatIsWrongWithThem)
{
    TempFolder tmp;
    writeAudio (tmp["good.wav"], decay (1, 64));
    writeAudio (tmp["good.aiff"], decay (1, 64));
    juce::MemoryBlock goodWav, goodAiff;
    ASSERT_TRUE (tmp["good.wav"].loadFileAsData (goodWav));
    ASSERT_TRUE (tmp["good.aiff"].loadFileAsData (goodAiff));

    // The first 36 bytes: the 12-byte RIFF/WAVE start and the 24-byte fmt chunk, with no data
    // chunk after them.
    const juce::MemoryBlock format16 (wavHeader (1, 16, 1, 48000, 0).getData(), 36);   // RIFF, WAVE, fmt
    const juce::String notWavOrAiff = "not a WAV or AIFF file", noFrames = "no audio frames",
                       claimsMore = "its header claims more data than the file holds";

    struct Case { const char* name; juce::MemoryBlock bytes; juce::String reason; };
    // half a frame: a 24-bit stereo frame takes 6 bytes and only 3 are held. cut short claims 60 s
    // of 16-bit mono but holds 0.1 s. The AIFF cases count more frames in COMM than SSND holds,
    // claim a longer SSND than follows, or count frames over an empty SSND.
    const Case cases[] = {
        { "song.wav", mp3Bytes(), notWavOrAiff },
        { "song.aiff", mp3Bytes(), notWavOrAiff },
        { "notes.wav", juce::MemoryBlock ("these are words, not sound", 26), notWavOrAiff },
        { "no frames.wav", wavHolding (0, 0), noFrames },
        { "half a frame.wav", wavHolding (3, 3, 2, 24), noFrames },
        { "no data chunk.wav", format16, noFrames },
        { "no frames.aiff", aiffHolding (0, 0, 8), noFrames },
        { "cut short.wav", wavHolding (60 * 48000 * 2, 4800 * 2), claimsMore },
        { "cut in its header.wav", cutBeforeItsFormat(), claimsMore },
        { "counts more frames.aiff", aiffHolding (48000, 2400, 8 + 2 * 2400), claimsMore },
        { "sound chunk cut short.aiff", aiffHolding (48000, 2400, 8 + 2 * 48000), claimsMore },
        { "frames but no sound.aiff", aiffHolding (100, 0, 8), claimsMore },
        { "no format.wav", riffWave ({ { "data", juce::MemoryBlock (64, true) } }), "a WAV file with no format header" },
        { "aiff inside.wav", goodAiff, "an AIFF file named .wav" },
        { "wav inside.aif", goodWav, "a WAV file named .aif" },
        { "good.wav", goodWav, {} },
        { "good.aiff", goodAiff, {} },
    };

    juce::StringArray expectedRefusals;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Written under "one by one" for the single-file check, then copied to "all" so one folder
        // import later meets every case together.
        const auto file = tmp[juce::String ("one by one/") + c.name];
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        ASSERT_TRUE (tmp[juce::String ("all/") + c.name].getParentDirectory().createDirectory());
        ASSERT_TRUE (file.copyFileTo (tmp[juce::String ("all/") + c.name]));

        const auto loaded = keltav::loadUserIRFiles ({ file.getFullPathName() });
        if (c.reason.isEmpty())
        {
            EXPECT_EQ (loaded.irs.size(), 1u) << loaded.refused.joinIntoString ("|");
            continue;
        }
        EXPECT_TRUE (loaded.irs.empty());
        EXPECT_EQ (loaded.refused.joinIntoString ("|"), file.getFullPathName() + ": " + c.reason);
        // The folder import reports refusals by file name rather than full path, so the expected
        // list is built that way.
        expectedRefusals.add (juce::String (c.name) + ": " + c.reason);
    }

    // As the import shows them: by file name, the good ones loaded.
    auto result = importNow ({ tmp["all"] });
    // good.wav and good.aiff both load under the name good; every other file is refused.
    EXPECT_EQ (namesOf (result.irs).joinIntoString (","), "good,good");
    // Both sides are sorted ignoring case, so the comparison does not depend on the order refusals
    // come in.
    result.refused.sort (true);
    expectedRefusals.sort (true);
    EXPECT_EQ (result.refused.joinIntoString ("\n"), expectedRefusals.joinIntoString ("\n"));
}

namespace
{
    // 8 channels of 60 M frames at 20 MHz: 3.0 s and 240 MB mono, within every limit the
    // header alone shows, but almost 2 GB to read as it claims. A few real frames follow.
    constexpr juce::uint32 liarFrames = 60000000, liarChannels = 8, liarRate = 20000000;

    juce::MemoryBlock liarWav()
    {
        juce::MemoryOutputStream out;
        out << wavHeader ((int) liarChannels, 16, 1, liarRate, liarFrames * liarChannels * 2);
        for (int i = 0; i < 4096; ++i)
            out.writeShort ((short) (i * 7));
        return out.getMemoryBlock();
    }

    juce::MemoryBlock liarAiff()
    {
        juce::MemoryOutputStream out;
        out << aiffHeader ((int) liarChannels, liarFrames, (double) liarRate);
        for (int i = 0; i < 4096; ++i)
            out.writeShortBigEndian ((short) (i * 7));
        return out.getMemoryBlock();
    }
}

TEST (IrImportLimits, AHeaderPromisingHugeAudioIsRefusedWithoutAllocatingIt)
{
    TempFolder tmp;
    // The liar and an honest file share one import: the honest one must load, the liar must not.
    for (auto [name, bytes] : { std::pair { "Liar.wav", liarWav() }, std::pair { "Liar.aiff", liarAiff() } })
    {
        ASSERT_TRUE (tmp[name].replaceWithData (bytes.getData(), bytes.getSize()));
        writeIr (tmp["Honest.wav"]);

        // ru_maxrss is the peak resident size so far, in kilobytes on Linux. It only rises if the
        // import's peak passes every earlier one; the check allows 64 MB of growth.
        rusage before {}, after {};
        getrusage (RUSAGE_SELF, &before);
        const auto result = importNow ({ tmp[name], tmp["Honest.wav"] });
        getrusage (RUSAGE_SELF, &after);

        EXPECT_EQ (namesOf (result.irs).joinIntoString (","), "Honest") << name;
        EXPECT_LT (after.ru_maxrss - before.ru_maxrss, 64 * 1024) << name << ": peak memory grew by kB";
    }
}

//==============================================================================
TEST (IrImportOrder, SortIsStableByNameThenPath)
{
    std::vector<IR> irs (4);
    // Two entries share the name a and one is A, so ties must be broken by path.
    const char* entries[][2] = { { "b", "/q/b.wav" }, { "a", "/y/a.wav" }, { "A", "/w/A.wav" }, { "a", "/x/a.wav" } };
    for (size_t i = 0; i < irs.size(); ++i)
    {
        irs[i].name = entries[i][0];
        irs[i].path = entries[i][1];
    }

    std::vector<size_t> order { 0, 1, 2, 3 };
    // All 24 orders of the four entries must sort to the same list, so the result depends only on
    // names and paths, not on input order.
    do
    {
        std::vector<IR> shuffled;
        for (auto i : order)
            shuffled.push_back (irs[i]);
        keltav::sortIrsByName (shuffled);

        juce::StringArray paths;
        for (const auto& ir : shuffled)
            paths.add (ir.path);
        ASSERT_EQ (paths.joinIntoString (","), "/w/A.wav,/x/a.wav,/y/a.wav,/q/b.wav");
    } while (std::next_permutation (order.begin(), order.end()));
}

TEST (IrImportOrder, PreferredIndexByPathThenNameElseOne)
{
    TempFolder tmp;
    std::vector<IR> irs (3);
    const char* entries[][2] = { { "A", "/x/A.wav" }, { "a", "/x/a.wav" }, { "Room", "/y/Room.aiff" } };
    for (size_t i = 0; i < irs.size(); ++i)
    {
        irs[i].name = entries[i][0];
        irs[i].path = entries[i][1];
    }

    // Lookup order: an exact path with letter case counted, else a name equal ignoring case, else
    // 1.
    const std::pair<juce::String, int> cases[] = {
        { "/x/a.wav", 2 },                    // the path, letter case and all
        { "/x/A.wav", 1 },
        { "/elsewhere/ROOM.wav", 3 },         // else the name, ignoring case
        { "/elsewhere/none.wav", 1 },
        { "", 1 },
        { "a.wav", 1 },                       // not a full path
        { tmp.folder.getFullPathName(), 1 },  // a folder
    };

    for (const auto& [path, expected] : cases)
        EXPECT_EQ (keltav::preferredIndex (irs, path), expected) << path;

    // An empty list also yields 1.
    EXPECT_EQ (keltav::preferredIndex ({}, "/x/a.wav"), 1);
}

//==============================================================================
namespace
{
    // Pumps the message loop until done() or the time runs out.
    template <typename Done>
    bool pumpUntil (Done done, int maxMs = 20000)
    {
        // The deadline uses the millisecond counter; done() is tested before each 5 ms slice of
        // the message loop.
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) maxMs;
        while (! done() && juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        // done() is asked once more so the caller learns whether the condition was met, not just
        // that time ran out.
        return done();
    }

    void pumpFor (int ms)
    {
        // A condition that never holds runs the loop for the whole time, letting late or duplicate
        // messages arrive before calls are counted.
        pumpUntil ([] { return false; }, ms);
    }

    // Shared through shared_ptr: each callback copy holds a reference, so use_count shows whether
    // the importer still keeps a callback.
    struct Received
    {
        int calls = 0;
        bool onMessageThread = false;
        keltav::IrImportResult result;
    };

    keltav::UserIrImporter::ResultCallback recordInto (std::shared_ptr<Received> r)
    {
        return [r] (keltav::IrImportResult&& result)
        {
            ++r->calls;
            // Records whether the call came on the message thread; with one call expected, this is
            // that call's thread.
            r->onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            r->result = std::move (result);
        };
    }

    struct ImportFolders
    {
        TempFolder tmp;

        ImportFolders()
        {
            // 300 files of 2000 frames make the slow import long enough for a later start, cancel
            // or destruction to land while it runs.
            for (int i = 0; i < 300; ++i)
                writeIr (tmp["slow/IR " + juce::String (i) + ".wav"], 2000);
            for (auto name : { "quick/One.wav", "quick/Two.aiff", "other/Three.wav" })
                writeIr (tmp[name]);
        }

        juce::File slow() const { return tmp["slow"]; }
        juce::File quick() const { return tmp["quick"]; }
        juce::File other() const { return tmp["other"]; }
    };
}

TEST (IrImportConcurrency, ResultArrivesOnTheMessageThreadOnce)
{
    ImportFolders folders;
    keltav::UserIrImporter importer;
    auto got = std::make_shared<Received>();

    // Picking Two.aiff stands for the quick folder, so One and Two load with Two preferred at
    // index 2.
    importer.start ({ folders.tmp["quick/Two.aiff"] }, recordInto (got));
    // isLoading is already true when start returns.
    EXPECT_TRUE (importer.isLoading());
    ASSERT_TRUE (pumpUntil ([&] { return got->calls > 0; }));
    // Pumping a little longer would deliver a second call if one were posted.
    pumpFor (50);

    EXPECT_EQ (got->calls, 1);
    EXPECT_TRUE (got->onMessageThread);
    EXPECT_FALSE (importer.isLoading());
    EXPECT_EQ (namesOf (got->result.irs).joinIntoString (","), "One,Two");
    EXPECT_EQ (got->result.preferredIndex, 2);
    EXPECT_FALSE (got->result.cancelled);
}

TEST (IrImportConcurrency, OnlyTheNewestImportIsHandedOver)
{
    ImportFolders folders;
    keltav::UserIrImporter importer;

    // Superseded while it runs.
    auto first = std::make_shared<Received>();
    auto second = std::make_shared<Received>();
    importer.start ({ folders.slow() }, recordInto (first));
    // Starting the quick import right away supersedes the slow one while it runs.
    importer.start ({ folders.quick() }, recordInto (second));
    ASSERT_TRUE (pumpUntil ([&] { return second->calls > 0; }));
    pumpFor (100);
    EXPECT_EQ (first->calls, 0);
    EXPECT_EQ (second->calls, 1);
    EXPECT_EQ (second->result.irs.size(), 2u);
    // use_count 1: only the test still holds first.
    EXPECT_EQ (first.use_count(), 1) << "the superseded callback is released";

    // Superseded after its result was already posted: the message finds a newer
    // generation and is dropped.
    auto posted = std::make_shared<Received>();
    auto newer = std::make_shared<Received>();
    importer.start ({ folders.quick() }, recordInto (posted));
    const auto postedGeneration = importer.getGeneration();
    // Sleeping without pumping lets the quick job finish and post its result. The result waits
    // undelivered when the next start changes the generation.
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    importer.start ({ folders.other() }, recordInto (newer));
    EXPECT_NE (importer.getGeneration(), postedGeneration);
    ASSERT_TRUE (pumpUntil ([&] { return newer->calls > 0; }));
    pumpFor (100);
    EXPECT_EQ (posted->calls, 0);
    EXPECT_EQ (newer->calls, 1);
    EXPECT_EQ (namesOf (newer->result.irs).joinIntoString (","), "Three");

    // Cancelled: nothing is handed over, also not a partial list.
    auto cancelled = std::make_shared<Received>();
    importer.start ({ folders.slow() }, recordInto (cancelled));
    // cancel ends loading at once: isLoading is false before any message is pumped.
    importer.cancel();
    EXPECT_FALSE (importer.isLoading());
    pumpFor (300);
    EXPECT_EQ (cancelled->calls, 0);
}

TEST (IrImportConcurrency, CallbackMayStartTheNextImportOrDeleteTheImporter)
{
    ImportFolders folders;
    auto importer = std::make_unique<keltav::UserIrImporter>();
    auto chained = std::make_shared<Received>();
    int firstCalls = 0;

    // The callback starts another import from inside the delivery of the first; importer is
    // captured by reference.
    importer->start ({ folders.quick() }, [&] (keltav::IrImportResult&&)
    {
        ++firstCalls;
        importer->start ({ folders.tmp["quick/One.wav"] }, recordInto (chained));
    });
    ASSERT_TRUE (pumpUntil ([&] { return chained->calls > 0; }));
    EXPECT_EQ (firstCalls, 1);
    EXPECT_EQ (chained->result.irs.size(), 2u);

    bool deleted = false;
    importer->start ({ folders.quick() }, [&] (keltav::IrImportResult&&)
    {
        // The importer is destroyed inside its own callback; deleted only becomes true if delivery
        // gets this far.
        importer.reset();
        deleted = true;
    });
    ASSERT_TRUE (pumpUntil ([&] { return deleted; }));
}

TEST (IrImportConcurrency, DestroyingTheImporterStopsTheJobAndDropsItsResult)
{
    ImportFolders folders;
    auto whileLoading = std::make_shared<Received>();
    auto afterPosting = std::make_shared<Received>();

    {
        keltav::UserIrImporter importer;
        importer.start ({ folders.slow() }, recordInto (whileLoading));
        // The importer is destroyed about 5 ms into the slow job, while it is loading.
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    {
        keltav::UserIrImporter importer;
        importer.start ({ folders.quick() }, recordInto (afterPosting));
        // Destroyed 500 ms in, with the quick job's result meant to be posted by then and still
        // undelivered.
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
    }

    // Pumping afterwards delivers anything left in the queue. Neither callback may run, and
    // use_count 1 shows both were released.
    pumpFor (300);
    EXPECT_EQ (whileLoading->calls, 0);
    EXPECT_EQ (afterPosting->calls, 0);
    EXPECT_EQ (whileLoading.use_count(), 1);
    EXPECT_EQ (afterPosting.use_count(), 1);
}
