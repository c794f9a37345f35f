// User impulse responses: reading the files a state names, finding a path among them and
// the processor's bank and selection operations.

#include "ProcessorTestSupport.h"
#include "processor/UserIRFiles.h"

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace keltav::test;

namespace
{
    class TempFolder
    {
    public:
        TempFolder()
            : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("keltav-user-ir", "", false))
        {
            folder.createDirectory();
        }

        ~TempFolder() { folder.deleteRecursively(); }

        juce::File operator[] (const juce::String& name) const { return folder.getChildFile (name); }

        juce::File folder;
    };

    // Each channel gets its own decaying tone; `shape` can replace any channel.
    juce::AudioBuffer<float> impulse (int channels, int length, double rate)
    {
        juce::AudioBuffer<float> b (channels, length);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < length; ++i)
                b.setSample (ch, i, 0.5f * (float) (std::exp (-i / (0.002 * rate))
                                                    * std::cos (0.3 * (ch + 1) * i)));
        return b;
    }

    bool write (const juce::File& file, const juce::AudioBuffer<float>& data, double rate,
                bool aiff = false, int bits = 32)
    {
        file.deleteFile();
        std::unique_ptr<juce::AudioFormat> format;
        if (aiff)
            format = std::make_unique<juce::AiffAudioFormat>();
        else
            format = std::make_unique<juce::WavAudioFormat>();

        auto stream = std::make_unique<juce::FileOutputStream> (file);
        if (! stream->openedOk())
            return false;

        std::unique_ptr<juce::AudioFormatWriter> writer (
            format->createWriterFor (stream.get(), rate, (unsigned int) data.getNumChannels(), aiff ? 24 : bits, {}, 0));
        if (writer == nullptr)
            return false;
        stream.release();
        return writer->writeFromAudioSampleBuffer (data, 0, data.getNumSamples());
    }

    bool symlinkTo (const juce::File& link, const juce::String& target)
    {
        return ::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
    }

    std::vector<ampcore::UserIRBank::IR> someIrs (const juce::StringArray& names)
    {
        std::vector<ampcore::UserIRBank::IR> irs;
        for (const auto& n : names)
        {
            ampcore::UserIRBank::IR ir;
            ir.buffer = impulse (1, 64, 48000.0);
            ir.sampleRate = 48000.0;
            ir.name = n;
            ir.path = "/irs/" + n + ".wav";
            irs.push_back (std::move (ir));
        }
        return irs;
    }
}

TEST (ProcessorUserIR, FilesAreMixedToMonoAndUnusableOnesAreLeftOut)
{
    TempFolder tmp;
    const double rate = 48000.0;

    // Usable files.
    const auto mono = impulse (1, 2000, rate);
    ASSERT_TRUE (write (tmp["Mono Room.wav"], mono, rate));
    const auto quad = impulse (4, 1500, 44100.0);
    ASSERT_TRUE (write (tmp["Quad.wav"], quad, 44100.0));
    const auto stereo = impulse (2, 1000, 96000.0);
    ASSERT_TRUE (write (tmp["Stereo.aiff"], stereo, 96000.0, true));
    ASSERT_TRUE (write (tmp["Upper.WAV"], mono, rate));
    juce::AudioBuffer<float> threeSeconds (1, 3 * 8000);
    threeSeconds.clear();
    threeSeconds.setSample (0, 0, 0.5f);
    ASSERT_TRUE (write (tmp["Exactly 3 s.aif"], threeSeconds, 8000.0, true));

    // Files that are left out.
    juce::AudioBuffer<float> cancels (2, 800);
    for (int i = 0; i < 800; ++i)
    {
        const float x = mono.getSample (0, i);
        cancels.setSample (0, i, x);
        cancels.setSample (1, i, -x);
    }
    ASSERT_TRUE (write (tmp["Cancels.wav"], cancels, rate));
    juce::AudioBuffer<float> silent (1, 500);
    silent.clear();
    ASSERT_TRUE (write (tmp["Silent.wav"], silent, rate));
    juce::AudioBuffer<float> longer (1, 3 * 8000 + 1);
    longer.clear();
    longer.setSample (0, 0, 0.5f);
    ASSERT_TRUE (write (tmp["Too Long.wav"], longer, 8000.0, false, 16));
    ASSERT_TRUE (write (tmp["Wrong Ending.txt"], mono, rate));
    ASSERT_TRUE (tmp["Not Audio.wav"].replaceWithText ("RIFF but not really"));
    ASSERT_TRUE (write (tmp["Deleted.wav"], mono, rate));
    ASSERT_TRUE (tmp["Deleted.wav"].deleteFile());
    ASSERT_TRUE (tmp["Folder.wav"].createDirectory());

    // Over the 3 MiB file limit: 800000 float samples, well under 3 s at 384 kHz... and over it.
    juce::AudioBuffer<float> big (1, 800000);
    big.clear();
    big.setSample (0, 0, 0.5f);
    ASSERT_TRUE (write (tmp["Big.wav"], big, 384000.0));
    ASSERT_GT (tmp["Big.wav"].getSize(), 3145728);

    const juce::StringArray paths {
        tmp["Cancels.wav"].getFullPathName(),
        tmp["Mono Room.wav"].getFullPathName(),
        "",
        "   ",
        tmp["Silent.wav"].getFullPathName(),
        tmp["Quad.wav"].getFullPathName(),
        tmp["Folder.wav"].getFullPathName(),
        tmp["Deleted.wav"].getFullPathName(),
        "relative/Mono Room.wav",
        tmp["Wrong Ending.txt"].getFullPathName(),
        tmp["Not Audio.wav"].getFullPathName(),
        tmp["Too Long.wav"].getFullPathName(),
        tmp["Big.wav"].getFullPathName(),
        tmp["Stereo.aiff"].getFullPathName(),
        tmp["Upper.WAV"].getFullPathName(),
        tmp["Exactly 3 s.aif"].getFullPathName(),
    };

    const auto loaded = keltav::loadUserIRFiles (paths);

    struct Expected
    {
        const char* name;
        double rate;
        int length;
    };
    const Expected expected[] = {
        { "Mono Room", rate, 2000 },
        { "Quad", 44100.0, 1500 },
        { "Stereo", 96000.0, 1000 },
        { "Upper", rate, 2000 },
        { "Exactly 3 s", 8000.0, 24000 },
    };

    ASSERT_EQ (loaded.irs.size(), std::size (expected));
    ASSERT_EQ (loaded.paths.size(), (int) std::size (expected));
    for (size_t i = 0; i < std::size (expected); ++i)
    {
        const auto& ir = loaded.irs[i];
        EXPECT_EQ (ir.name, expected[i].name);
        EXPECT_EQ (ir.sampleRate, expected[i].rate);
        EXPECT_EQ (ir.buffer.getNumChannels(), 1);
        EXPECT_EQ (ir.buffer.getNumSamples(), expected[i].length);
        EXPECT_EQ (ir.path, loaded.paths[(int) i]);
        EXPECT_EQ (juce::File (ir.path).getFileNameWithoutExtension(), expected[i].name);
    }

    // Mixes: one channel as it is; two or more channels as (first + second) / 2.
    for (int s = 0; s < 2000; ++s)
        ASSERT_EQ (loaded.irs[0].buffer.getSample (0, s), mono.getSample (0, s));
    for (int s = 0; s < 1500; ++s)
        ASSERT_NEAR (loaded.irs[1].buffer.getSample (0, s), 0.5f * (quad.getSample (0, s) + quad.getSample (1, s)), 1.0e-7f);
    for (int s = 0; s < 1000; ++s)
        ASSERT_NEAR (loaded.irs[2].buffer.getSample (0, s), 0.5f * (stereo.getSample (0, s) + stereo.getSample (1, s)), 1.0e-6f);
}

TEST (ProcessorUserIR, SpecialFilesAreSkippedWithoutWaiting)
{
    TempFolder tmp;
    const auto fifo = tmp["Pipe.wav"];
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto device = tmp["Zero.wav"];
    ASSERT_TRUE (symlinkTo (device, "/dev/zero"));
    const auto link = tmp["Link.wav"];
    ASSERT_TRUE (write (tmp["Target.wav"], impulse (1, 300, 48000.0), 48000.0));
    ASSERT_TRUE (symlinkTo (link, tmp["Target.wav"].getFullPathName()));

    // A header promising far more audio than the file holds.
    {
        juce::MemoryOutputStream header;
        const int dataBytes = 0x7ffffff0;
        header.write ("RIFF", 4);
        header.writeInt ((int) (36u + (juce::uint32) dataBytes));
        header.write ("WAVEfmt ", 8);
        header.writeInt (16);
        header.writeShort (1);
        header.writeShort (2);
        header.writeInt (2000000000);   // so that the promised length still reads as short
        header.writeInt (8000000);
        header.writeShort (4);
        header.writeShort (16);
        header.write ("data", 4);
        header.writeInt (dataBytes);
        for (int i = 0; i < 256; ++i)
            header.writeShort ((short) (i * 100));
        ASSERT_TRUE (tmp["Liar.wav"].replaceWithData (header.getData(), header.getDataSize()));
    }

    ASSERT_TRUE (symlinkTo (tmp["Null.aiff"], "/dev/null"));
    ASSERT_TRUE (symlinkTo (tmp["Memory.wav"], "/proc/self/mem"));

    const juce::StringArray paths { fifo.getFullPathName(), device.getFullPathName(),
                                    tmp["Liar.wav"].getFullPathName(), link.getFullPathName(),
                                    tmp["Null.aiff"].getFullPathName(), tmp["Memory.wav"].getFullPathName(),
                                    tmp.folder.getFullPathName() };

    std::promise<keltav::LoadedUserIRs> done;
    auto result = done.get_future();
    std::thread loader ([&] { done.set_value (keltav::loadUserIRFiles (paths)); });

    const bool finished = result.wait_for (std::chrono::seconds (10)) == std::future_status::ready;
    if (! finished)
    {
        // Release a loader stuck on the pipe so that the test can end.
        const int fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close (fd);
    }
    loader.join();
    ASSERT_TRUE (finished);

    const auto loaded = result.get();
    ASSERT_EQ (loaded.irs.size(), 1u);
    EXPECT_EQ (loaded.irs[0].name, "Link");
}

TEST (ProcessorUserIR, LimitsBoundTheNumberAndTheTotalOfOneLoad)
{
    TempFolder tmp;
    juce::StringArray paths;
    for (int i = 0; i < 6; ++i)
    {
        const auto f = tmp["IR " + juce::String (i) + ".wav"];
        ASSERT_TRUE (write (f, impulse (1, 1000, 48000.0), 48000.0));
        paths.add (f.getFullPathName());
    }

    keltav::UserIRFileLimits limits;
    limits.maxCount = 4;
    EXPECT_EQ (keltav::loadUserIRFiles (paths, limits).irs.size(), 4u);

    limits = {};
    limits.maxTotalBytes = 4 * 1000 * 3;
    const auto loaded = keltav::loadUserIRFiles (paths, limits);
    ASSERT_EQ (loaded.irs.size(), 3u);
    EXPECT_EQ (loaded.irs[2].name, "IR 2");
}

TEST (ProcessorUserIR, PathsAreFoundAsThePlatformComparesThem)
{
    const juce::StringArray loaded { "/irs/a/Room.wav", "/irs/b/Hall.wav", "/irs/b/hall.wav" };

    struct Case
    {
        const char* path;
        int position;
    };
    const Case cases[] = {
        { "/irs/a/Room.wav", 1 },
        { "  /irs/b/Hall.wav  ", 2 },
        { "/irs/b/hall.wav", juce::File::areFileNamesCaseSensitive() ? 3 : 2 },
        { "/irs/a/ROOM.wav", juce::File::areFileNamesCaseSensitive() ? 0 : 1 },
        { "/irs//a/Room.wav", 1 },
        { "/irs/a/../a/Room.wav", 1 },
        { "/irs/a/Room.wav/", 1 },
        { "", 0 },
        { "   ", 0 },
        { "Room.wav", 0 },
        { "/irs/c/Room.wav", 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (keltav::findUserIRByPath (loaded, c.path), c.position) << "'" << c.path << "'";

    EXPECT_EQ (keltav::userIRPathAt (loaded, true, 2), "/irs/b/Hall.wav");
    EXPECT_EQ (keltav::userIRPathAt (loaded, false, 2), "");
    EXPECT_EQ (keltav::userIRPathAt (loaded, true, 0), "");
    EXPECT_EQ (keltav::userIRPathAt (loaded, true, 4), "");
}

TEST (ProcessorUserIR, BankReplacementAndSelections)
{
    auto p = makeProcessor (2, 2, 48000.0, 512);
    auto& bank = Probe::bank (*p);
    EXPECT_EQ (bank.generation.load(), 0);
    EXPECT_TRUE (p->getUserIRNames().isEmpty());

    p->presetCheckPending.store (false);
    p->setUserIRBank (someIrs ({ "One", "Two", "Three" }));
    EXPECT_EQ (bank.generation.load(), 1);
    EXPECT_EQ (p->getUserIRNames(), (juce::StringArray { "One", "Two", "Three" }));
    EXPECT_EQ (p->getUserIRPaths()[1], "/irs/Two.wav");
    EXPECT_TRUE (p->presetCheckPending.load());

    struct Step
    {
        const char* action;
        int cab, index;
        int cab1After, cab2After;
    };
    const Step steps[] = {
        { "select", 1, 3, 3, 0 },
        { "select", 2, 2, 3, 2 },
        { "select", 2, 9, 3, 9 },   // stored as given, beyond the bank
        { "clear", 3, 0, 0, 9 },    // anything but 2 means cabinet 1
        { "select", 0, 1, 1, 9 },
        { "clear", 2, 0, 1, 0 },
    };

    for (const auto& s : steps)
    {
        p->presetCheckPending.store (false);
        if (juce::String (s.action) == "select")
            p->selectUserIR (s.cab, s.index);
        else
            p->clearUserIR (s.cab);
        EXPECT_EQ (p->getUserIRIndex (1), s.cab1After) << s.action << " " << s.cab;
        EXPECT_EQ (p->getUserIRIndex (2), s.cab2After) << s.action << " " << s.cab;
        EXPECT_EQ (p->getUserIRIndex (7), s.cab1After);
        EXPECT_TRUE (p->presetCheckPending.load());
    }

    // A shorter bank keeps the selected indices; every store counts.
    p->selectUserIR (2, 3);
    p->setUserIRBank (someIrs ({ "Only" }));
    EXPECT_EQ (bank.generation.load(), 2);
    EXPECT_EQ (p->getUserIRIndex (2), 3);
    EXPECT_EQ (p->getUserIRNames(), juce::StringArray { "Only" });

    // A reader keeps the list it took alive across a replacement.
    const auto held = bank.load();
    p->setUserIRBank ({});
    EXPECT_EQ (bank.generation.load(), 3);
    ASSERT_EQ (held->size(), 1u);
    EXPECT_EQ ((*held)[0].name, "Only");
    EXPECT_TRUE (p->getUserIRNames().isEmpty());

    // The slots pick the new list up when the message thread polls them.
    p->tickIdleMeters();
    Probe::asyncUpdate (*p);
}
