// The recorder under a running audio thread: takes started and stopped, the input muted
// and the holder destroyed while device callbacks keep coming. Meant for the thread and
// address sanitizers as much as for its own checks.

#include "StandaloneTestSupport.h"

#include <thread>

using namespace keltav::test;

TEST (StandaloneRecorderConcurrency, TakesStartAndStopWhileTheDeviceRuns)
{
    HolderRig rig;
    rig.holder->shouldMuteInput = false;
    pumpMessages (20);
    auto* device = rig.device();
    const int block = rig.blockSize();

    std::atomic<bool> run { true };
    std::thread audio ([&]
    {
        SineInput sine (0.5f);
        for (int i = 0; run.load(); ++i)
        {
            // Now and then a block longer than the device announced.
            device->pump (1, i % 9 == 0 ? 2 * block + 5 : block, std::ref (sine));
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    constexpr int takes = 30;
    for (int i = 0; i < takes; ++i)
    {
        ASSERT_EQ (rig.holder->startRecording (rig.folder), "") << i;
        pumpMessages (5 + i % 7);
        rig.holder->shouldMuteInput = (i % 3 == 0);
        pumpMessages (3);
        rig.holder->stopRecording (true, {});
        rig.holder->shouldMuteInput = false;
        pumpMessages (2);
    }

    // A device stop from a foreign thread while the audio thread is still pumping.
    ASSERT_EQ (rig.holder->startRecording (rig.folder), "");
    pumpMessages (20);
    device->simulateStop (true);
    EXPECT_TRUE (pumpUntil ([&] { return rig.errors.size() == 1; }));

    run = false;
    audio.join();

    EXPECT_TRUE (pumpUntil ([&] { return rig.saved.size() == takes; }));
    ASSERT_EQ (rig.errors.size(), 1);
    EXPECT_TRUE (rig.errors[0].startsWith (juce::String (KelStandalonePluginHolder::deviceGoneMessage)
                                           + "\nThe take was kept: Rec " + juce::String (takes + 1) + " DI + Amp, "))
        << rig.errors[0];
    // A short take may see no callback at all (a slow, instrumented build); every take's
    // two files have one length.
    juce::int64 recorded = 0;
    for (int n = 1; n <= takes + 1; ++n)
    {
        const auto di = readWav (rig.take (n, false));
        const auto amp = readWav (rig.take (n, true));
        EXPECT_EQ (di.channels, 1) << n;
        EXPECT_EQ (amp.channels, 2) << n;
        EXPECT_EQ (di.length, amp.length) << n;
        recorded += di.length;
    }
    EXPECT_GT (recorded, 0);
    EXPECT_LT (rig.param ("safeMode").getValue(), 0.5f);
}

TEST (StandaloneRecorderConcurrency, HolderDestroyedWhileTheDeviceRuns)
{
    bool called = false;
    juce::File folder;
    {
        HolderRig rig;
        rig.device()->runInRealTime (true);
        ASSERT_EQ (rig.start(), "");
        folder = rig.folder;
        rig.folder = juce::File(); // kept for reading after the rig is gone
        rig.holder->onRecordingSaved = [&called] (int) { called = true; };
        rig.holder->onRecordingError = [&called] (const juce::String&) { called = true; };
        pumpMessages (200);
        rig.holder.reset();
    }
    pumpMessages (50);
    EXPECT_FALSE (called);

    const auto di = readWav (KelStandalonePluginHolder::recordingFile (folder, 1, false));
    const auto amp = readWav (KelStandalonePluginHolder::recordingFile (folder, 1, true));
    EXPECT_GT (di.length, 0);
    EXPECT_EQ (di.length, amp.length);
    EXPECT_GT (peakOf (di.samples), 0.05f); // the stand-in's own sine
    folder.deleteRecursively();
}
