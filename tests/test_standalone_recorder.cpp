// The DI and Amp recorder of the standalone holder: take numbers and their reservation,
// refusals, the limiter around a take, file contents, equal lengths, write failures, a
// program killed mid-take, device loss and the holder going away during a take.

#include "StandaloneTestSupport.h"
#include "dsp/amp/AmpChain.h"
#include "AllocationCounter.h"

#include <cstdlib>
#include <thread>

using namespace keltav::test;

namespace
{
    TestDeviceSpec box (const juce::String& name, int ins, int outs)
    {
        auto s = deviceSpec (name, ins, outs, { 128, 256 });
        s.sampleRates = { 48000.0 };
        return s;
    }

    // The contents do not matter here; take numbering only looks at which file names exist.
    void writeBytes (const juce::File& f, const char* text) { f.replaceWithText (text); }

    // Counts gestures and values of one parameter.
    struct GestureLog : juce::AudioProcessorParameter::Listener
    {
        // Registers itself on construction and removes itself on destruction, so it must not
        // outlive the parameter.
        explicit GestureLog (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
        ~GestureLog() override { param.removeListener (this); }
        // Records every normalised value change, in order.
        void parameterValueChanged (int, float v) override { values.push_back (v); }
        // true records a gesture begin, and false records a gesture end.
        void parameterGestureChanged (int, bool starting) override { gestures.push_back (starting); }

        juce::AudioProcessorParameter& param;
        std::vector<float> values;
        std::vector<bool> gestures;
    };

    // A stream that stops taking bytes after a budget, as a full disk does; or that is slow.
    struct TroubledStream : juce::OutputStream
    {
        // budget: bytes accepted (-1: all); failOnRewrite: the header rewrite at close fails.
        TroubledStream (const juce::File& f, juce::int64 budgetBytes, int delayMs, bool failOnRewrite = false)
            : inner (f), budget (budgetBytes), delay (delayMs), failRewrite (failOnRewrite) {}

        void flush() override { inner.flush(); }
        // Any seek backwards marks the stream as rewound. Once that has happened, with failRewrite
        // set, every later write fails, as when the header rewrite at close hits a failing disk.
        bool setPosition (juce::int64 p) override
        {
            rewound = rewound || p < inner.getPosition();
            return inner.setPosition (p);
        }
        juce::int64 getPosition() override { return inner.getPosition(); }
        // The delay is spent before each write whatever its size. A write that would take the
        // accepted total past the budget is refused whole, and only accepted bytes count. For
        // example, with a budget of 10, writes of 6 and then 6 give true and then false.
        bool write (const void* data, size_t n) override
        {
            if (delay > 0)
                juce::Thread::sleep (delay);
            if ((budget >= 0 && written + (juce::int64) n > budget) || (failRewrite && rewound))
                return false;
            written += (juce::int64) n;
            return inner.write (data, n);
        }

        juce::FileOutputStream inner;
        juce::int64 budget, written = 0;
        int delay;
        bool failRewrite, rewound = false;
    };

    // What a WAV file's header claims and what its data chunk holds on disk, in frames; read
    // here by walking the chunks, apart from the recorder's own reading.
    struct OnDisk
    {
        juce::int64 headerFrames = -1, diskFrames = -1;
        size_t dataOffset = 0;
        juce::uint32 frameBytes = 0;
    };

    OnDisk onDisk (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        // A file shorter than the 12-byte RIFF/WAVE header yields the defaults: -1 frames and
        // offset 0.
        if (! file.loadFileAsData (bytes) || bytes.getSize() < 12)
            return {};
        const auto* d = static_cast<const juce::uint8*> (bytes.getData());
        const auto total = bytes.getSize();
        // Assembles an n-byte little-endian value from the last byte down. For example, the bytes
        // 0x10, 0x00 give 16.
        const auto le = [d] (size_t at, int n) { juce::uint32 v = 0; for (int i = n; --i >= 0;) v = (v << 8) | d[at + (size_t) i]; return v; };
        juce::uint32 frameBytes = 0;
        // Chunks begin after the 12-byte RIFF header. Each chunk has a 4-byte id and a 4-byte
        // size, then its body.
        for (size_t pos = 12; pos + 8 <= total;)
        {
            const auto size = le (pos + 4, 4);
            if (std::memcmp (d + pos, "fmt ", 4) == 0)
                frameBytes = le (pos + 20, 2);
            if (std::memcmp (d + pos, "data", 4) == 0 && frameBytes > 0)
                return { size / frameBytes, (juce::int64) (total - pos - 8) / frameBytes, pos + 8, frameBytes };
            // Odd-sized chunks are followed by one pad byte, so the next chunk starts on an even
            // offset.
            pos += 8 + size + (size & 1);
        }
        return {};
    }

    // The killed-mid-take test uses this variable both to start the child test and to tell it
    // which folder to record into.
    constexpr const char* killedTakeFolderVariable = "KELTAV_KILLED_TAKE_FOLDER";
}

TEST (StandaloneRecorder, TakeNumbers)
{
    struct Case { const char* name; std::vector<const char*> files; int expected; };
    // The next number is the lowest n for which neither take file of n exists, matched by exact
    // name. So a lone DI or Amp file of take 1 still blocks 1, a deleted take 1 is reused, and
    // "01" or ".bak" names don't count.
    const Case cases[] {
        { "empty folder", {}, 1 },
        { "DI of take 1 alone", { "kelTAV Rec 1 DI.wav" }, 2 },
        { "Amp of take 1 alone", { "kelTAV Rec 1 Amp.wav" }, 2 },
        { "take 1 deleted, take 2 kept", { "kelTAV Rec 2 DI.wav", "kelTAV Rec 2 Amp.wav" }, 1 },
        { "other names do not count", { "kelTAV Rec 01 DI.wav", "kelTAV Rec 1 DI.WAV.bak" }, 1 },
    };

    for (auto& c : cases)
    {
        // TemporaryFile only supplies a fresh path; a directory is created there and removed below
        // with its contents.
        juce::TemporaryFile tmp;
        const auto folder = tmp.getFile();
        ASSERT_TRUE (folder.createDirectory().wasOk());
        for (auto* name : c.files)
            writeBytes (folder.getChildFile (name), "x");
        EXPECT_EQ (KelStandalonePluginHolder::findNextRecordingNumber (folder), c.expected) << c.name;
        folder.deleteRecursively();
    }
}

TEST (StandaloneRecorder, ATakeNeverWritesIntoFilesOfAnotherInstance)
{
    juce::TemporaryFile tmp;
    const auto folder = tmp.getFile();
    ASSERT_TRUE (folder.createDirectory().wasOk());

    // Another instance took the Amp name of take 1 between our look and our create.
    const auto theirs = KelStandalonePluginHolder::recordingFile (folder, 1, true);
    writeBytes (theirs, "their bytes");
    juce::String error;
    // A name already taken gives false with an empty error, meaning "try another number" rather
    // than a failure. The DI file is not created either, so a reservation claims both names or
    // neither.
    EXPECT_FALSE (KelStandalonePluginHolder::reserveTakeFiles (folder, 1, error));
    EXPECT_EQ (error, "");
    EXPECT_FALSE (KelStandalonePluginHolder::recordingFile (folder, 1, false).exists());
    EXPECT_EQ (theirs.loadFileAsString(), "their bytes");
    theirs.deleteFile();

    // Two holders recording into one folder get two numbers and two clean pairs.
    HolderRig a, b;
    a.folder = b.folder = folder;
    ASSERT_EQ (a.start(), "");
    ASSERT_EQ (b.start(), "");
    EXPECT_EQ (a.holder->getTakeNumber(), 1);
    EXPECT_EQ (b.holder->getTakeNumber(), 2);
    // Different block counts give the two takes different lengths, so a file written into the
    // wrong take would show.
    a.device()->pump (10);
    b.device()->pump (20);
    a.holder->stopRecording (true, {});
    b.holder->stopRecording (true, {});
    for (auto [take, blocks] : { std::pair { 1, 10 }, std::pair { 2, 20 } })
        for (bool amp : { false, true })
            EXPECT_EQ (readWav (KelStandalonePluginHolder::recordingFile (folder, take, amp)).length,
                       blocks * a.blockSize()) << take << amp;
    // Both rigs are pointed away from the shared folder before it is removed here.
    a.folder = b.folder = juce::File();
    folder.deleteRecursively();
}

TEST (StandaloneRecorder, RefusalsLeaveNothingBehind)
{
    juce::TemporaryFile plainFile;
    writeBytes (plainFile.getFile(), "a file");

    struct Case
    {
        const char* name;
        std::function<juce::Array<TestAudioDeviceType*> (juce::AudioDeviceManager&)> types;
        std::function<juce::File (HolderRig&)> folder;
        bool live;
        juce::String expected;
    };
    // Most cases record into the rig's own folder; the others substitute a folder that cannot be
    // used.
    const auto defaultFolder = [] (HolderRig& r) { return r.folder; };
    const Case cases[] {
        { "muted", {}, defaultFolder, false, "Input is muted. Switch to LIVE before recording." },
        { "no folder", {}, [] (HolderRig&) { return juce::File(); }, true, "Choose a recordings folder first." },
        { "folder under a file", {}, [&] (HolderRig&) { return plainFile.getFile().getChildFile ("takes"); }, true,
          "Couldn't create the recordings folder." },
        { "no device",
          [] (juce::AudioDeviceManager& dm) { return singleType (dm, "Windows Audio (Exclusive Mode)", {}, true); },
          defaultFolder, true, "No active audio device is available." },
        { "no input channel",
          [] (juce::AudioDeviceManager& dm) { return singleType (dm, "ASIO", { box ("Outputs only", 0, 2) }); },
          defaultFolder, true, "No usable input channel is active." },
        { "folder is a file", {}, [&] (HolderRig&) { return plainFile.getFile(); }, true,
          "Couldn't open the recording file:\n" + plainFile.getFile().getChildFile ("kelTAV Rec 1 DI.wav").getFullPathName()
              + "\nNot a directory." },
    };

    for (auto& c : cases)
    {
        HolderRig rig (c.types);
        GestureLog log (rig.param ("safeMode"));
        // `live` is the opposite of muted, so only the "muted" case has the input muted.
        rig.holder->shouldMuteInput = ! c.live;
        pumpMessages (20);
        EXPECT_EQ (rig.holder->startRecording (c.folder (rig)), c.expected) << c.name;
        EXPECT_FALSE (rig.holder->isRecordingRunning()) << c.name;
        // A refused start must leave the limiter parameter off and the recorder's forcing flag
        // unset.
        EXPECT_LT (rig.param ("safeMode").getValue(), 0.5f) << c.name;
        EXPECT_FALSE (rig.processor().limiterForcedByRecorder.load()) << c.name;
        // Nothing may be created in the rig's folder, not even reserved take files.
        EXPECT_EQ (rig.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << c.name;
        pumpMessages (20);
        // Messages are pumped first so that any queued change to the recording Value would already
        // have landed.
        EXPECT_FALSE ((bool) rig.holder->recording.getValue()) << c.name;
    }
    EXPECT_EQ (plainFile.getFile().loadFileAsString(), "a file");
}

TEST (StandaloneRecorder, LimiterHeldOnForTheTakeInGesturesOfItsOwn)
{
    for (bool limiterBefore : { false, true })
    {
        HolderRig rig;
        pumpMessages (60);
        auto& safeMode = rig.param ("safeMode");
        // The parameter is set before the log is attached, so the log sees only the recorder's own
        // changes.
        safeMode.setValueNotifyingHost (limiterBefore ? 1.0f : 0.0f);
        GestureLog log (safeMode);

        ASSERT_EQ (rig.start(), "");
        // A start while a take runs returns no error and leaves the take number at 1.
        EXPECT_EQ (rig.holder->startRecording (rig.folder), ""); // a second start changes nothing
        EXPECT_EQ (rig.holder->getTakeNumber(), 1);
        EXPECT_GT (safeMode.getValue(), 0.5f);
        rig.device()->pump (4);
        rig.holder->stopRecording (true, {});
        // After the take, the limiter is back to what it was before the take.
        EXPECT_EQ (safeMode.getValue() > 0.5f, limiterBefore);

        // With the limiter off beforehand, the recorder makes one begin/set/end gesture to turn it
        // on at start and one to turn it off at stop, so values 1 then 0. With it already on, the
        // recorder touches nothing.
        const std::vector<bool> pairs = limiterBefore ? std::vector<bool> {} : std::vector<bool> { true, false, true, false };
        EXPECT_EQ (log.gestures, pairs) << limiterBefore;
        const std::vector<float> values = limiterBefore ? std::vector<float> {} : std::vector<float> { 1.0f, 0.0f };
        EXPECT_EQ (log.values, values) << limiterBefore;

        // The saved callback arrives through the message loop, so it is waited for.
        ASSERT_TRUE (pumpUntil ([&] { return rig.saved.size() == 1; }));
        EXPECT_FALSE ((bool) rig.holder->recording.getValue());
    }
}

TEST (StandaloneRecorder, FilesHoldEveryChannelAndSample)
{
    HolderRig rig ([] (juce::AudioDeviceManager& dm) { return singleType (dm, "ASIO", { box ("Quad", 4, 2) }); }, false);
    auto setup = rig.holder->deviceManager.getAudioDeviceSetup();
    // All four inputs and both outputs are turned on explicitly, so the DI file should have four
    // channels.
    setup.inputChannels.setRange (0, 4, true);
    setup.outputChannels.setRange (0, 2, true);
    setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
    ASSERT_EQ (rig.holder->deviceManager.setAudioDeviceSetup (setup, true), "");

    ASSERT_EQ (rig.start(), "");
    EXPECT_TRUE ((bool) (pumpUntil ([&] { return (bool) rig.holder->recording.getValue(); })));
    auto* device = rig.device();
    const int block = rig.blockSize();
    SineInput sine (0.7f, 48000.0);
    juce::AudioBuffer<float> lastOut;
    device->pump (50, block, std::ref (sine));
    // A copy of the last block the device played, to compare with the end of the Amp file.
    lastOut.makeCopyOf (device->lastOutput);
    rig.holder->stopRecording (true, {});

    const auto di = readWav (rig.take (1, false));
    const auto amp = readWav (rig.take (1, true));
    EXPECT_EQ (di.channels, 4);
    EXPECT_EQ (amp.channels, 2);
    // Takes are written at 24 bits, so samples read back within 2^-23, one step at full scale ±1.
    EXPECT_EQ (di.bits, 24);
    EXPECT_EQ (di.sampleRate, 48000.0);
    EXPECT_EQ (di.length, 50 * block);
    EXPECT_EQ (amp.length, di.length);

    // The input read back within 24-bit resolution, each channel its own sine, waiting as
    // long as the amplifier delays (silence before it: the take starts with the device).
    const auto latency = rig.processor().getLatencySamples();
    ASSERT_LT (latency, (int) di.length);
    // A fresh SineInput starts at the same phase as the one fed to the device, so it recreates the
    // input exactly.
    SineInput again (0.7f, 48000.0);
    juce::AudioBuffer<float> expected (4, (int) di.length);
    expected.clear();
    for (int ch = 0; ch < 4; ++ch)
        again (ch, expected.getWritePointer (ch, latency), (int) di.length - latency);
    float worst = 0.0f;
    for (int ch = 0; ch < 4; ++ch)
        for (int i = 0; i < (int) di.length; ++i)
            worst = std::max (worst, std::abs (di.samples.getSample (ch, i) - expected.getSample (ch, i)));
    EXPECT_LE (worst, std::ldexp (1.0f, -23));

    // The Amp file ends with what the device played last, and holds signal.
    float ampWorst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < block; ++i)
            ampWorst = std::max (ampWorst, std::abs (amp.samples.getSample (ch, (int) amp.length - block + i) - lastOut.getSample (ch, i)));
    EXPECT_LE (ampWorst, std::ldexp (1.0f, -23));
    EXPECT_GT (peakOf (amp.samples), 0.01f);

    ASSERT_TRUE (pumpUntil ([&] { return rig.saved.size() == 1; }));
    // The saved callback reports the number of the take it saved, here 1.
    EXPECT_EQ (rig.saved[0], 1);
}

// A click lands at the same frame of the DI and the Amp take, with the amplifier's shapers
// oversampled (the DI tap waits their latency) or not (no wait).
TEST (StandaloneRecorder, DiAndAmpTakesStaySampleAligned)
{
    for (const bool oversample : { false, true })
    {
        SCOPED_TRACE (oversample ? "oversampled" : "not oversampled");
        HolderRig rig ([] (juce::AudioDeviceManager& dm) { return singleType (dm, "ASIO", { box ("Duo", 2, 2) }); }, false);
        // The cast is needed to reach setAmpOversampling, which the generic processor pointer does
        // not offer.
        auto* processor = dynamic_cast<KelTavAmpAudioProcessor*> (rig.holder->processor.get());
        ASSERT_NE (processor, nullptr);
        // Taken by the processor's next prepare: the device starts again.
        processor->setAmpOversampling (oversample);
        // Closing and restarting the device makes the processor prepare again, which takes up the
        // new oversampling setting and latency.
        rig.holder->deviceManager.closeAudioDevice();
        rig.holder->deviceManager.restartLastAudioDevice();
        ASSERT_NE (rig.device(), nullptr);
        EXPECT_EQ (processor->getLatencySamples(), oversample ? AmpChain::oversampledLatency (processor->getSampleRate()) : 0);
        // setValueNotifyingHost takes normalised values, so each plain value is first converted
        // through its own parameter's range.
        for (const auto& [id, value] : { std::pair { "gateThreshold", 0.0f }, std::pair { "tabBypassCab", 1.0f },
                                         std::pair { "tabBypassSfx", 1.0f }, std::pair { "channelSwitch", 1.0f } })
            processor->parameters.getParameter (id)->setValueNotifyingHost (
                processor->parameters.getParameter (id)->convertTo0to1 (value));

        ASSERT_EQ (rig.start(), "");
        EXPECT_TRUE ((bool) (pumpUntil ([&] { return (bool) rig.holder->recording.getValue(); })));
        const int block = rig.blockSize();
        // With a block of 128 the click lands at frame 40 * 128 + 17 = 5137, in the middle of a
        // block.
        const int clickAt = 40 * block + 17;   // after the prepare's fades
        int position[2] {};
        rig.device()->pump (60, block, [&] (int channel, float* data, int samples)
        {
            // Each channel counts its own frames, with the channel index held to 0..1. Every
            // sample is 0 except one of 0.02 at clickAt.
            auto& pos = position[juce::jlimit (0, 1, channel)];
            for (int i = 0; i < samples; ++i, ++pos)
                data[i] = pos == clickAt ? 0.02f : 0.0f;
        });
        rig.holder->stopRecording (true, {});

        const auto di = readWav (rig.take (1, false));
        const auto amp = readWav (rig.take (1, true));
        ASSERT_EQ (di.length, amp.length);
        // The click in the DI take, delayed by the latency the processor reports.
        const auto at = clickAt + processor->getLatencySamples();
        for (int i = 0; i < (int) di.length; ++i)
            ASSERT_NEAR (di.samples.getSample (0, i), i == at ? 0.02f : 0.0f, std::ldexp (1.0f, -23)) << "DI frame " << i;

        // The amplifier's answer starts at the same frame: before it only the oversampling's
        // ringing (a few percent of the energy), at it more than all that came earlier.
        double before = 0.0, total = 0.0;
        float earlier = 0.0f;
        for (int i = 0; i < (int) amp.length; ++i)
        {
            const auto x = amp.samples.getSample (0, i);
            total += (double) x * x;
            before += i < at ? (double) x * x : 0.0;
            // `earlier` leaves out the 4 frames just before `at`, so ringing right at the onset is
            // not counted against it.
            if (i + 4 < at)
                earlier = std::max (earlier, std::abs (x));
        }
        EXPECT_LT (before, 0.05 * total);
        // The Amp sample at the click's frame must be more than four times the largest sample well
        // before it.
        EXPECT_GT (std::abs (amp.samples.getSample (0, at)), 4.0f * earlier);
    }
}

TEST (StandaloneRecorder, SlowDiskDropsTheSameBlocksFromBothFiles)
{
    HolderRig rig;
    rig.holder->openRecordingStream = [] (const juce::File& f) -> std::unique_ptr<juce::OutputStream>
    {
        // No byte budget, so nothing is refused, but each write waits 15 ms.
        return std::make_unique<TroubledStream> (f, -1, 15);
    };
    ASSERT_EQ (rig.start(), "");
    const int block = rig.blockSize();
    // 2000 blocks are pumped as fast as possible, so the slowed writer falls behind and blocks are
    // dropped.
    const int blocks = 2000;
    rig.device()->pump (blocks, block, SineInput (0.3f));
    const auto dropped = (int) rig.holder->getDroppedBlocks();
    rig.holder->stopRecording (true, {});

    EXPECT_GT (dropped, 0);
    const auto di = readWav (rig.take (1, false));
    const auto amp = readWav (rig.take (1, true));
    EXPECT_EQ (di.length, amp.length);
    // Each file holds exactly the blocks not dropped, so the same blocks are missing from both.
    EXPECT_EQ (di.length, (juce::int64) (blocks - dropped) * block);

    // Saved, yet not "successfully": the player learns how much is missing.
    ASSERT_TRUE (pumpUntil ([&] { return rig.errors.size() == 1; }));
    EXPECT_TRUE (rig.saved.isEmpty());
    EXPECT_EQ (rig.errors[0], "Rec 1 DI + Amp were saved, but the disk could not keep up: "
                                  + juce::String ((double) (dropped * block) / rig.device()->getCurrentSampleRate(), 1)
                                  + " seconds are missing from both.");
}

TEST (StandaloneRecorder, WriteFailureEndsTheTakeWithAnErrorNeverSaved)
{
    // budget: bytes the troubled file takes (-1: all); a failed take keeps what both files
    // hold, alike, and says so; one that kept nothing leaves no files.
    struct Case { const char* name; bool ampSide; juce::int64 budget; bool stopByButton; bool keepsAudio; };
    const Case cases[] {
        { "Amp disk fills during the take", true, 200000, false, true },
        { "DI disk fills during the take", false, 200000, false, true },
        { "header fails when the file closes", true, -1, true, true },
        { "Amp disk full from the start", true, 0, false, false },
    };

    for (auto& c : cases)
    {
        HolderRig rig;
        rig.holder->openRecordingStream = [&c] (const juce::File& f) -> std::unique_ptr<juce::OutputStream>
        {
            // The stream for the side named by ampSide is the troubled one; the other takes
            // everything.
            const bool troubled = f.getFileName().contains ("Amp") == c.ampSide;
            // Only the STOP case fails its header rewrite, and it has no byte budget.
            return std::make_unique<TroubledStream> (f, troubled ? c.budget : -1, 0, troubled && c.stopByButton);
        };
        ASSERT_EQ (rig.start(), "") << c.name;
        const auto rate = rig.device()->getCurrentSampleRate();

        if (c.stopByButton)
        {
            // 20 blocks of 128 are pumped, then STOP closes the files, where the troubled header
            // rewrite fails.
            rig.device()->pump (20, 128, SineInput (0.3f));
            rig.holder->stopRecording (true, {});
        }
        else
        {
            // The take is left to end itself once the budget runs out, for at most 400 rounds of
            // 20 blocks.
            for (int i = 0; i < 400 && rig.holder->isRecordingRunning(); ++i)
            {
                rig.device()->pump (20);
                pumpMessages (5);
            }
            EXPECT_FALSE (rig.holder->isRecordingRunning()) << c.name;
        }

        ASSERT_TRUE (pumpUntil ([&] { return rig.errors.size() == 1; })) << c.name;
        pumpMessages (30);
        EXPECT_TRUE (rig.saved.isEmpty()) << c.name;
        EXPECT_LT (rig.param ("safeMode").getValue(), 0.5f) << c.name;
        EXPECT_FALSE ((bool) rig.holder->recording.getValue()) << c.name;

        const auto& message = rig.errors[0];
        EXPECT_TRUE (message.startsWith (KelStandalonePluginHolder::writeFailedMessage)) << c.name << ": " << message;
        if (! c.keepsAudio)
        {
            // With a budget of 0, nothing reached disk, so neither file may remain.
            EXPECT_TRUE (message.endsWith ("\nNothing of Rec 1 could be kept.")) << message;
            EXPECT_FALSE (rig.take (1, false).exists()) << c.name;
            EXPECT_FALSE (rig.take (1, true).exists()) << c.name;
            continue;
        }

        // Both headers count what is on disk, both files end at one frame, and the alert
        // says how much of the take is there.
        const auto di = onDisk (rig.take (1, false));
        const auto amp = onDisk (rig.take (1, true));
        EXPECT_GT (di.headerFrames, 0) << c.name;
        EXPECT_EQ (di.headerFrames, di.diskFrames) << c.name;
        EXPECT_EQ (amp.headerFrames, amp.diskFrames) << c.name;
        EXPECT_EQ (di.headerFrames, amp.headerFrames) << c.name;
        EXPECT_EQ (readWav (rig.take (1, false)).length, di.headerFrames) << c.name;
        // The kept length in the message is the header frames over the rate, to one decimal.
        const auto kept = "\nRec 1 DI + Amp keep the first " + juce::String ((double) di.headerFrames / rate, 1) + " seconds.";
        EXPECT_TRUE (message.endsWith (kept)) << c.name << ": " << message;
        if (c.budget > 0)
        {
            // Every kept frame had to fit in the troubled file's budget. That is 6 bytes a stereo
            // Amp frame when the Amp side failed, and 3 bytes a mono DI frame otherwise, since the
            // Amp file is cut to the DI's frames.
            EXPECT_LE (amp.diskFrames * (c.ampSide ? 6 : 3), c.budget) << c.name;
        }
    }
}

TEST (StandaloneRecorder, FinishedTakeFilesMatchTheirHeaders)
{
    // Take files as a crash, a full disk or a failed header rewrite leaves them; each pair is
    // cut to the frames both hold on disk, and both headers say so.
    struct Case
    {
        const char* name;
        int diFrames, ampFrames;   // frames written
        int ampCut;                // bytes then cut from the end of the Amp file; -1: all
        int diCut;
        bool diHeaderZero;         // the DI header still claims no frames
        bool rf64;                 // both files in the 64-bit form of takes over 4 GB
        juce::int64 expected;
    };
    // Examples: cutting 600 bytes from the stereo 24-bit Amp file removes 100 frames, leaving 900.
    // Cutting 2 bytes from 1001 mono frames leaves 1000 whole frames. The expected count is the
    // smaller of the two files' whole frames.
    const Case cases[] {
        { "already alike", 1000, 1000, 0, 0, false, false, 1000 },
        { "header claims more than the disk holds", 1000, 1000, 600, 0, false, false, 900 },
        { "half a frame at the end", 1001, 1001, 0, 2, false, false, 1000 },
        { "header behind the disk (a kill)", 1000, 1000, 0, 0, true, false, 1000 },
        { "DI longer, odd data padded", 1500, 999, 0, 0, false, false, 999 },
        { "Amp without a header", 1000, 0, -1, 0, false, false, 0 },
        { "64-bit headers claim more", 1000, 1000, 600, 0, false, true, 900 },
    };

    const auto writeWav = [] (const juce::File& f, int channels, int frames)
    {
        f.deleteFile();
        // The buffer has at least one frame, so a 0-frame case still gets a valid buffer; only
        // `frames` frames are written.
        juce::AudioBuffer<float> b (channels, juce::jmax (1, frames));
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (ch, i, 0.25f * (float) std::sin (0.05 * i + ch));
        std::unique_ptr<juce::AudioFormatWriter> w (juce::WavAudioFormat().createWriterFor (
            new juce::FileOutputStream (f), 48000.0, (unsigned) channels, 24, {}, 0));
        w->writeFromAudioSampleBuffer (b, 0, frames);
    };
    const auto cut = [] (const juce::File& f, int bytes)
    {
        juce::FileOutputStream out (f);
        // FileOutputStream opens positioned at the end of the file. A negative count truncates to
        // empty; otherwise `bytes` are removed from the end.
        out.setPosition (bytes < 0 ? 0 : f.getSize() - bytes);
        out.truncate();
    };
    // The padding chunk the toolkit reserves becomes the 64-bit size chunk.
    const auto toRf64 = [] (const juce::File& f)
    {
        // The layout is read before any bytes change, since the data offset and frame size come
        // from the original header.
        const auto layout = onDisk (f);
        juce::FileOutputStream out (f);
        out.setPosition (0);
        out.write ("RF64", 4);
        // -1 stored as the 32-bit RIFF size, which the RF64 form uses to say "see ds64".
        out.writeInt (-1);
        out.setPosition (12);
        out.write ("ds64", 4);
        // Offset 20 is just past the id and size of the chunk at offset 12. There go the 64-bit
        // RIFF size, then the 64-bit data size.
        out.setPosition (20);
        out.writeInt64 (f.getSize() - 8);
        out.writeInt64 (layout.headerFrames * (juce::int64) layout.frameBytes);
        out.setPosition ((juce::int64) layout.dataOffset - 4);
        // The data chunk's own 32-bit size is likewise set to -1, so only ds64 holds the real
        // length.
        out.writeInt (-1);
    };

    juce::TemporaryFile tmp;
    const auto folder = tmp.getFile();
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto di = folder.getChildFile ("di.wav"), amp = folder.getChildFile ("amp.wav");
    for (auto& c : cases)
    {
        writeWav (di, 1, c.diFrames);
        writeWav (amp, 2, c.ampFrames);
        if (c.rf64)
        {
            toRf64 (di);
            toRf64 (amp);
            ASSERT_EQ (readWav (amp).length, c.ampFrames) << "the 64-bit form reads as written";
        }
        cut (di, c.diCut);
        cut (amp, c.ampCut);
        if (c.diHeaderZero)
        {
            juce::FileOutputStream out (di);
            // The DI data chunk's size is set to 0, leaving samples on disk that the header does
            // not count.
            out.setPosition ((juce::int64) onDisk (di).dataOffset - 4);
            out.writeInt (0);
        }

        // finishTakeFiles returns the frame count both files are cut to.
        EXPECT_EQ (juce::keltav_standalone::finishTakeFiles (di, amp), c.expected) << c.name;
        for (auto* file : { &di, &amp })
        {
            // An Amp file cut to nothing has no header left to check.
            if (file == &amp && c.ampCut < 0)
                continue;
            EXPECT_EQ (readWav (*file).length, c.expected) << c.name;
            EXPECT_EQ (onDisk (*file).diskFrames, c.expected) << c.name;
        }
        // The audio kept is the audio written.
        if (c.expected > 0)
        {
            // The last kept DI sample still follows the generator's formula, so the cut came off
            // the end and not the start.
            EXPECT_NEAR (readWav (di).samples.getSample (0, (int) c.expected - 1),
                         0.25f * (float) std::sin (0.05 * (double) (c.expected - 1)), 1.0e-6f) << c.name;
        }
    }
    folder.deleteRecursively();
}

// Run by the next test in a process of its own, which it kills.
TEST (StandaloneRecorder, DISABLED_RecordsUntilKilled)
{
    const auto path = juce::SystemStats::getEnvironmentVariable (killedTakeFolderVariable, {});
    // Skips in a normal run; it only records when the folder variable is set.
    if (path.isEmpty())
        GTEST_SKIP() << "started by StandaloneRecorder.KilledMidTakeLeavesTwoReadableFiles";

    // This process never gets to remove its own HOME: the parent does.
    juce::File (path).getChildFile ("home.txt").replaceWithText (juce::SystemStats::getEnvironmentVariable ("HOME", {}));
    HolderRig rig ([] (juce::AudioDeviceManager& dm) { return juce::keltav_standalone::addTestDeviceTypes (dm, true); });
    rig.folder = juce::File (path);
    ASSERT_EQ (rig.start(), "");
    // The condition is never true, so the child records for up to 60 s unless it is killed first.
    pumpUntil ([] { return false; }, 60000);
    rig.folder = juce::File();
}

TEST (StandaloneRecorder, KilledMidTakeLeavesTwoReadableFiles)
{
    juce::TemporaryFile tmp;
    const auto folder = tmp.getFile();
    ASSERT_TRUE (folder.createDirectory().wasOk());

    // The child keeps this process's X server rather than starting one of its own.
    const auto* shared = std::getenv ("KELTAV_TEST_SHARED_DISPLAY");
    // The prior value is copied, because setenv may invalidate the pointer getenv returned.
    const std::string sharedBefore = shared != nullptr ? shared : "";
    setenv ("KELTAV_TEST_SHARED_DISPLAY", "1", 1);
    setenv (killedTakeFolderVariable, folder.getFullPathName().toRawUTF8(), 1);
    juce::ChildProcess child;
    // The child reruns this executable with only the disabled test selected. Stream flags 0 means
    // its output is not captured here.
    const bool started = child.start (juce::StringArray {
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
        "--gtest_also_run_disabled_tests", "--gtest_filter=StandaloneRecorder.DISABLED_RecordsUntilKilled" }, 0);
    // The child copied the environment when it started, so both variables are put back at once.
    unsetenv (killedTakeFolderVariable);
    if (shared == nullptr)
        unsetenv ("KELTAV_TEST_SHARED_DISPLAY");
    else
        setenv ("KELTAV_TEST_SHARED_DISPLAY", sharedBefore.c_str(), 1);
    ASSERT_TRUE (started);

    // Killed once the DI file holds about three seconds (the stand-in runs at 44.1 kHz).
    const auto diFile = KelStandalonePluginHolder::recordingFile (folder, 1, false);
    const auto ampFile = KelStandalonePluginHolder::recordingFile (folder, 1, true);
    const auto end = juce::Time::getMillisecondCounter() + 60000;
    // At 3 bytes a mono 24-bit frame, 3 * 44100 * 3 bytes is about three seconds of DI audio.
    while (diFile.getSize() < 3 * 44100 * 3 && juce::Time::getMillisecondCounter() < end && child.isRunning())
        juce::Thread::sleep (50);
    ASSERT_TRUE (child.isRunning()) << "the recording child ended by itself";
    // JUCE's ChildProcess::kill ends the child abruptly, so no file is closed or finished.
    ASSERT_TRUE (child.kill());
    child.waitForProcessToFinish (10000);
    // home.txt names the HOME directory the child used, which this process removes.
    juce::File (folder.getChildFile ("home.txt").loadFileAsString()).deleteRecursively();

    const auto di = readWav (diFile), amp = readWav (ampFile);
    const auto diDisk = onDisk (diFile), ampDisk = onDisk (ampFile);
    std::printf ("[ killed take ] DI: %lld frames in the header, %lld on disk; Amp: %lld, %lld\n",
                 (long long) diDisk.headerFrames, (long long) diDisk.diskFrames,
                 (long long) ampDisk.headerFrames, (long long) ampDisk.diskFrames);
    EXPECT_EQ (di.channels, 1);
    EXPECT_EQ (amp.channels, 2);
    ASSERT_GT (di.sampleRate, 0.0);
    // Everything but the last second plays: the header lags the disk by less than that.
    for (auto [name, file, disk] : { std::tuple { "DI", &di, diDisk }, std::tuple { "Amp", &amp, ampDisk } })
    {
        // The reader must report exactly what the header claims.
        EXPECT_EQ (file->length, disk.headerFrames) << name;
        EXPECT_GT (disk.headerFrames, (juce::int64) di.sampleRate) << name;
        // The header counts more than a second and lags the disk by no more than a second's
        // frames, so the header is updated while the take runs.
        EXPECT_LE (disk.diskFrames - disk.headerFrames, (juce::int64) di.sampleRate) << name;
    }
    // What plays is the stand-in's sine at 0.1.
    EXPECT_NEAR (peakOf (di.samples), 0.1f, 0.01f);
    EXPECT_GT (peakOf (amp.samples), 0.001f);
    folder.deleteRecursively();
}

TEST (StandaloneRecorder, LostDeviceEndsTheTakeWithTheDeviceMessage)
{
    enum How { foreignThreadStop, unplugged, silentDevice };
    for (auto how : { foreignThreadStop, unplugged, silentDevice })
    {
        HolderRig rig;
        ASSERT_EQ (rig.start(), "");
        const int block = rig.blockSize();
        rig.device()->pump (10);

        if (how == foreignThreadStop)
            rig.device()->simulateStop (true);
        else if (how == unplugged)
            rig.types[0]->removeDevice (rig.device()->getName());
        // silentDevice: the callbacks simply stop coming, as with a dead ALSA device.

        ASSERT_TRUE (pumpUntil ([&] { return rig.errors.size() == 1; }, 6000)) << how;
        pumpMessages (30);
        // The alert says what happened, then that the take was kept, its files and length.
        const auto seconds = juce::String ((double) (10 * block) / rig.device()->getCurrentSampleRate(), 1);
        EXPECT_EQ (rig.errors[0], juce::String (KelStandalonePluginHolder::deviceGoneMessage)
                                      + "\nThe take was kept: Rec 1 DI + Amp, " + seconds + " seconds.") << how;
        EXPECT_TRUE (rig.saved.isEmpty()) << how;
        EXPECT_FALSE ((bool) rig.holder->recording.getValue()) << how;
        EXPECT_LT (rig.param ("safeMode").getValue(), 0.5f) << how;
        // Both files keep exactly the ten blocks heard before the loss.
        EXPECT_EQ (readWav (rig.take (1, true)).length, 10 * block) << how;
        EXPECT_EQ (readWav (rig.take (1, false)).length, 10 * block) << how;
    }
}

// A take whose files are taken away while it runs (the recordings folder deleted, a file
// removed) ends within the watch's look, or at STOP, and is written again from what the
// program still holds: whole, both files alike, where the alert says. Where no folder can
// take it, the alert says it was lost and why.
TEST (StandaloneRecorder, FilesRemovedDuringATakeAreWrittenAgainWhereThePlayerIsTold)
{
    enum Removal { wholeFolder, diFileOnly, folderBecomesAFile, nowhereToGo };
    struct Case { const char* name; Removal removal; bool stopByButton; };
    const Case cases[] {
        { "folder deleted, the watch notices", wholeFolder, false },
        { "folder deleted, STOP first", wholeFolder, true },
        { "DI file deleted", diFileOnly, false },
        { "folder replaced by a file", folderBecomesAFile, false },
        { "no folder anywhere", nowhereToGo, true },
    };

    const auto home = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HolderRig rig;
        ASSERT_EQ (rig.start(), "");
        const int block = rig.blockSize();
        const auto rate = rig.device()->getCurrentSampleRate();
        SineInput sine (0.3f);
        // The same SineInput is used throughout, so the sine continues across the removal.
        rig.device()->pump (10, block, std::ref (sine));

        const auto fallback = KelStandalonePluginHolder::defaultRecordingsFolder();
        // Only a name is reserved. It becomes a file, standing in as HOME, only in the
        // nowhere-to-go case.
        const auto homeFile = juce::File::createTempFile ("not-a-home");
        if (c.removal == diFileOnly)
            ASSERT_TRUE (rig.take (1, false).deleteFile());
        else
            ASSERT_TRUE (rig.folder.deleteRecursively());
        // A file at the folder's path means the folder cannot be made again there.
        if (c.removal == folderBecomesAFile || c.removal == nowhereToGo)
            rig.folder.replaceWithText ("in the way");
        if (c.removal == nowhereToGo)
        {
            // Every folder the take could go to lies under a file.
            homeFile.replaceWithText ("in the way");
            // Pointing HOME at a file puts the default recordings folder under a file as well, so
            // no folder is left to fall back to.
            setenv ("HOME", homeFile.getFullPathName().toRawUTF8(), 1);
        }
        // Ten more blocks give the take 20 blocks in all, which the files must hold.
        rig.device()->pump (10, block, std::ref (sine));

        if (c.stopByButton)
            rig.holder->stopRecording (true, {});
        const bool told = pumpUntil ([&] { return rig.errors.size() == 1; }, 3000);
        // HOME is restored before anything is asserted, so a failure cannot leave it pointing at
        // the file.
        setenv ("HOME", home.toRawUTF8(), 1);
        homeFile.deleteFile();
        ASSERT_TRUE (told);
        pumpMessages (30);
        EXPECT_TRUE (rig.saved.isEmpty());
        EXPECT_FALSE (rig.holder->isRecordingRunning());
        EXPECT_LT (rig.param ("safeMode").getValue(), 0.5f);

        const auto& message = rig.errors[0];
        const auto why = juce::String (c.removal == diFileOnly ? KelStandalonePluginHolder::filesGoneMessage
                                                                : KelStandalonePluginHolder::folderGoneMessage);
        EXPECT_TRUE (message.startsWith (why + "\n")) << message;
        if (c.removal == nowhereToGo)
        {
            EXPECT_TRUE (message.fromFirstOccurrenceOf ("\n", false, false)
                             .startsWith ("Rec 1 couldn't be kept: the folder couldn't be made again (")) << message;
            rig.folder.deleteFile();
            continue;
        }

        // Where the alert says, under the number it names: everything written, whole, alike.
        const auto where = c.removal == folderBecomesAFile ? fallback : rig.folder;
        // In the fallback folder the take number is read from the alert itself, since that folder
        // may hold other takes.
        const int n = c.removal == folderBecomesAFile ? message.fromFirstOccurrenceOf ("Rec ", false, false).getIntValue() : 1;
        const auto di = KelStandalonePluginHolder::recordingFile (where, n, false);
        const auto amp = KelStandalonePluginHolder::recordingFile (where, n, true);
        const auto seconds = juce::String ((double) (20 * block) / rate, 1);
        // The alert's wording depends on where the take went: the folder made again, the file
        // written again, or the fallback folder.
        const auto place = c.removal == wholeFolder ? ", in the recordings folder, made again:\n"
                         : c.removal == diFileOnly ? ", written again into:\n" : ", in:\n";
        EXPECT_TRUE (message.endsWith ("The take was kept: Rec " + juce::String (n) + " DI + Amp, " + seconds + " seconds"
                                       + place + where.getFullPathName())) << message;
        // Why it is not in the player's folder.
        EXPECT_EQ (message.contains ("\nThe folder couldn't be made again ("), c.removal == folderBecomesAFile) << message;

        for (const auto& file : { di, amp })
        {
            const auto disk = onDisk (file);
            EXPECT_EQ (disk.headerFrames, 20 * block) << file.getFullPathName();
            EXPECT_EQ (disk.diskFrames, disk.headerFrames) << file.getFullPathName();
        }
        const auto diWav = readWav (di);
        EXPECT_EQ (diWav.length, 20 * block);
        EXPECT_EQ (readWav (amp).length, 20 * block);
        EXPECT_NEAR (peakOf (diWav.samples), 0.3f, 0.01f);
        // Takes written into the shared fallback folder, and the blocking file, are removed here.
        if (c.removal == folderBecomesAFile)
        {
            di.deleteFile();
            amp.deleteFile();
            rig.folder.deleteFile();
        }
    }
}

TEST (StandaloneRecorder, LongDeviceBlocksAreSplitAndNothingAllocates)
{
    HolderRig rig;
    ASSERT_EQ (rig.start(), "");
    auto* device = rig.device();
    const int block = rig.blockSize();
    // With a block of 128, a long block is 3 * 128 + 17 = 401 frames, so it splits into three full
    // blocks plus a remainder.
    const int longBlock = 3 * block + 17;
    SineInput sine (0.4f);
    device->pump (2, longBlock, std::ref (sine)); // the stand-in's own buffers grow here

    std::int64_t allocations = -1;
    {
        AllocationCounter::Scope counting;
        device->pump (20, longBlock, std::ref (sine));
        device->pump (20, block, std::ref (sine));
        allocations = counting.count();
    }
    EXPECT_EQ (allocations, 0);

    rig.holder->stopRecording (true, {});
    const auto di = readWav (rig.take (1, false));
    // Two warm-up and twenty counted long blocks, plus twenty normal blocks: every frame pumped is
    // in the file.
    EXPECT_EQ (di.length, 22 * longBlock + 20 * block);
    EXPECT_EQ (readWav (rig.take (1, true)).length, di.length);
}

TEST (StandaloneRecorder, HolderDestroyedDuringATakeGetsNoPost)
{
    for (bool foreignStopFirst : { false, true })
    {
        bool called = false;
        juce::File folder;
        {
            HolderRig rig;
            // The callbacks are set after the start succeeded; if either ran, `called` would
            // become true.
            ASSERT_EQ (rig.start(), "");
            rig.holder->onRecordingSaved = [&called] (int) { called = true; };
            rig.holder->onRecordingError = [&called] (const juce::String&) { called = true; };
            rig.device()->pump (10);
            if (foreignStopFirst)
                rig.device()->simulateStop (true); // its post is still queued
            // The holder is destroyed before any message is pumped, so every post it queued
            // arrives after it is gone.
            rig.holder.reset();
            folder = rig.folder;
            // The DI file is already readable with all 10 blocks of 128 frames, because the take
            // was finished as the holder was destroyed.
            EXPECT_EQ (readWav (KelStandalonePluginHolder::recordingFile (folder, 1, false)).length, 10 * 128);
            rig.folder = juce::File();
        }
        // Any queued posts run here; none may reach the callbacks.
        pumpMessages (100);
        EXPECT_FALSE (called) << foreignStopFirst;
        folder.deleteRecursively();
    }
}
