// The DI and Amp recorder of the standalone holder: take numbers and their reservation,
// refusals, the limiter around a take, file contents, equal lengths, write failures,
// device loss and the holder going away during a take.

#include "StandaloneTestSupport.h"
#include "AllocationCounter.h"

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

    void writeBytes (const juce::File& f, const char* text) { f.replaceWithText (text); }

    // Counts gestures and values of one parameter.
    struct GestureLog : juce::AudioProcessorParameter::Listener
    {
        explicit GestureLog (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
        ~GestureLog() override { param.removeListener (this); }
        void parameterValueChanged (int, float v) override { values.push_back (v); }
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
        bool setPosition (juce::int64 p) override
        {
            rewound = rewound || p < inner.getPosition();
            return inner.setPosition (p);
        }
        juce::int64 getPosition() override { return inner.getPosition(); }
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
}

TEST (StandaloneRecorder, TakeNumbers)
{
    struct Case { const char* name; std::vector<const char*> files; int expected; };
    const Case cases[] {
        { "empty folder", {}, 1 },
        { "DI of take 1 alone", { "kelTAV Rec 1 DI.wav" }, 2 },
        { "Amp of take 1 alone", { "kelTAV Rec 1 Amp.wav" }, 2 },
        { "take 1 deleted, take 2 kept", { "kelTAV Rec 2 DI.wav", "kelTAV Rec 2 Amp.wav" }, 1 },
        { "other names do not count", { "kelTAV Rec 01 DI.wav", "kelTAV Rec 1 DI.WAV.bak" }, 1 },
    };

    for (auto& c : cases)
    {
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
    a.device()->pump (10);
    b.device()->pump (20);
    a.holder->stopRecording (true, {});
    b.holder->stopRecording (true, {});
    for (auto [take, blocks] : { std::pair { 1, 10 }, std::pair { 2, 20 } })
        for (bool amp : { false, true })
            EXPECT_EQ (readWav (KelStandalonePluginHolder::recordingFile (folder, take, amp)).length,
                       blocks * a.blockSize()) << take << amp;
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
          "Couldn't open the recording file:\n" + plainFile.getFile().getChildFile ("kelTAV Rec 1 DI.wav").getFullPathName() },
    };

    for (auto& c : cases)
    {
        HolderRig rig (c.types);
        GestureLog log (rig.param ("safeMode"));
        rig.holder->shouldMuteInput = ! c.live;
        pumpMessages (20);
        EXPECT_EQ (rig.holder->startRecording (c.folder (rig)), c.expected) << c.name;
        EXPECT_FALSE (rig.holder->isRecordingRunning()) << c.name;
        EXPECT_LT (rig.param ("safeMode").getValue(), 0.5f) << c.name;
        EXPECT_FALSE (rig.processor().limiterForcedByRecorder.load()) << c.name;
        EXPECT_EQ (rig.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << c.name;
        pumpMessages (20);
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
        safeMode.setValueNotifyingHost (limiterBefore ? 1.0f : 0.0f);
        GestureLog log (safeMode);

        ASSERT_EQ (rig.start(), "");
        EXPECT_EQ (rig.holder->startRecording (rig.folder), ""); // a second start changes nothing
        EXPECT_EQ (rig.holder->getTakeNumber(), 1);
        EXPECT_GT (safeMode.getValue(), 0.5f);
        rig.device()->pump (4);
        rig.holder->stopRecording (true, {});
        EXPECT_EQ (safeMode.getValue() > 0.5f, limiterBefore);

        const std::vector<bool> pairs = limiterBefore ? std::vector<bool> {} : std::vector<bool> { true, false, true, false };
        EXPECT_EQ (log.gestures, pairs) << limiterBefore;
        const std::vector<float> values = limiterBefore ? std::vector<float> {} : std::vector<float> { 1.0f, 0.0f };
        EXPECT_EQ (log.values, values) << limiterBefore;

        ASSERT_TRUE (pumpUntil ([&] { return rig.saved.size() == 1; }));
        EXPECT_FALSE ((bool) rig.holder->recording.getValue());
    }
}

TEST (StandaloneRecorder, FilesHoldEveryChannelAndSample)
{
    HolderRig rig ([] (juce::AudioDeviceManager& dm) { return singleType (dm, "ASIO", { box ("Quad", 4, 2) }); }, false);
    auto setup = rig.holder->deviceManager.getAudioDeviceSetup();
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
    lastOut.makeCopyOf (device->lastOutput);
    rig.holder->stopRecording (true, {});

    const auto di = readWav (rig.take (1, false));
    const auto amp = readWav (rig.take (1, true));
    EXPECT_EQ (di.channels, 4);
    EXPECT_EQ (amp.channels, 2);
    EXPECT_EQ (di.bits, 24);
    EXPECT_EQ (di.sampleRate, 48000.0);
    EXPECT_EQ (di.length, 50 * block);
    EXPECT_EQ (amp.length, di.length);

    // The input read back within 24-bit resolution, each channel its own sine.
    SineInput again (0.7f, 48000.0);
    juce::AudioBuffer<float> expected (4, (int) di.length);
    for (int ch = 0; ch < 4; ++ch)
        again (ch, expected.getWritePointer (ch), (int) di.length);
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
    EXPECT_EQ (rig.saved[0], 1);
}

TEST (StandaloneRecorder, SlowDiskDropsTheSameBlocksFromBothFiles)
{
    HolderRig rig;
    rig.holder->openRecordingStream = [] (const juce::File& f) -> std::unique_ptr<juce::OutputStream>
    {
        return std::make_unique<TroubledStream> (f, -1, 15);
    };
    ASSERT_EQ (rig.start(), "");
    const int block = rig.blockSize();
    const int blocks = 2000;
    rig.device()->pump (blocks, block, SineInput (0.3f));
    const auto dropped = (int) rig.holder->getDroppedBlocks();
    rig.holder->stopRecording (true, {});

    EXPECT_GT (dropped, 0);
    const auto di = readWav (rig.take (1, false));
    const auto amp = readWav (rig.take (1, true));
    EXPECT_EQ (di.length, amp.length);
    EXPECT_EQ (di.length, (juce::int64) (blocks - dropped) * block);
}

TEST (StandaloneRecorder, WriteFailureEndsTheTakeWithAnErrorNeverSaved)
{
    struct Case { const char* name; bool ampSide; juce::int64 budget; bool stopByButton; };
    const Case cases[] {
        { "Amp disk fills during the take", true, 200000, false },
        { "DI disk fills during the take", false, 200000, false },
        { "header fails when the file closes", true, -1, true },
    };

    for (auto& c : cases)
    {
        HolderRig rig;
        rig.holder->openRecordingStream = [&c] (const juce::File& f) -> std::unique_ptr<juce::OutputStream>
        {
            const bool troubled = f.getFileName().contains ("Amp") == c.ampSide;
            return std::make_unique<TroubledStream> (f, troubled ? c.budget : -1, 0, troubled && c.stopByButton);
        };
        ASSERT_EQ (rig.start(), "") << c.name;

        if (c.stopByButton)
        {
            rig.device()->pump (20, 128, SineInput (0.3f));
            rig.holder->stopRecording (true, {});
        }
        else
        {
            for (int i = 0; i < 200 && rig.holder->isRecordingRunning(); ++i)
            {
                rig.device()->pump (20);
                pumpMessages (5);
            }
            EXPECT_FALSE (rig.holder->isRecordingRunning()) << c.name;
        }

        ASSERT_TRUE (pumpUntil ([&] { return rig.errors.size() == 1; })) << c.name;
        pumpMessages (30);
        EXPECT_EQ (rig.errors[0], KelStandalonePluginHolder::writeFailedMessage) << c.name;
        EXPECT_TRUE (rig.saved.isEmpty()) << c.name;
        EXPECT_LT (rig.param ("safeMode").getValue(), 0.5f) << c.name;
        EXPECT_FALSE ((bool) rig.holder->recording.getValue()) << c.name;
    }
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
        EXPECT_EQ (rig.errors[0], KelStandalonePluginHolder::deviceGoneMessage) << how;
        EXPECT_TRUE (rig.saved.isEmpty()) << how;
        EXPECT_FALSE ((bool) rig.holder->recording.getValue()) << how;
        EXPECT_LT (rig.param ("safeMode").getValue(), 0.5f) << how;
        EXPECT_EQ (readWav (rig.take (1, true)).length, 10 * block) << how;
    }
}

TEST (StandaloneRecorder, LongDeviceBlocksAreSplitAndNothingAllocates)
{
    HolderRig rig;
    ASSERT_EQ (rig.start(), "");
    auto* device = rig.device();
    const int block = rig.blockSize();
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
            ASSERT_EQ (rig.start(), "");
            rig.holder->onRecordingSaved = [&called] (int) { called = true; };
            rig.holder->onRecordingError = [&called] (const juce::String&) { called = true; };
            rig.device()->pump (10);
            if (foreignStopFirst)
                rig.device()->simulateStop (true); // its post is still queued
            rig.holder.reset();
            folder = rig.folder;
            EXPECT_EQ (readWav (KelStandalonePluginHolder::recordingFile (folder, 1, false)).length, 10 * 128);
            rig.folder = juce::File();
        }
        pumpMessages (100);
        EXPECT_FALSE (called) << foreignStopFirst;
        folder.deleteRecursively();
    }
}
