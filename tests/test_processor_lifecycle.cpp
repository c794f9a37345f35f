// Processor lifecycle: the first timer tick, the asynchronous updater and re-preparation.

#include "ProcessorTestSupport.h"

using namespace keltav::test;

namespace
{
    struct CountingListener : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    };
}

TEST (ProcessorLifecycle, FirstTimerTickInstallsOnceAndLoadsOnlyWithoutARestoredState)
{
    struct Case
    {
        bool restoredBeforeTick;
        bool defaultLoaded;
    };
    const Case cases[] = { { false, true }, { true, false } };

    for (const auto& c : cases)
    {
        auto p = makeProcessor (2, 2, 48000.0, 512, false);
        EXPECT_TRUE (p->isTimerRunning());
        if (c.restoredBeforeTick)
            p->stateRestored.store (true);

        Probe::timerTick (*p);
        EXPECT_TRUE (p->factoryPresetsInstalled.load());
        EXPECT_EQ (p->defaultPresetLoaded.load(), c.defaultLoaded);

        // Later ticks never load anything, also once a state was restored.
        p->stateRestored.store (true);
        Probe::timerTick (*p);
        EXPECT_EQ (p->defaultPresetLoaded.load(), c.defaultLoaded);
    }
}

TEST (ProcessorLifecycle, ChangeMessagesOnlyWhenAsked)
{
    auto p = makeProcessor (2, 2, 48000.0, 512, false);
    CountingListener listener;
    p->addChangeListener (&listener);

    // The first tick installs the Default sound (parameters back at their defaults, with
    // the messages that brings): let it pass before counting.
    Probe::timerTick (*p);
    p->handleUpdateNowIfNeeded();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    // A parameter change asks for a modified check, which the updater takes.
    setParam (*p, "outputGain", -3.0f);
    EXPECT_TRUE (p->presetCheckPending.load());
    p->handleUpdateNowIfNeeded();
    EXPECT_FALSE (p->presetCheckPending.load());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    listener.count = 0;

    // Requests made before the update runs come out as one message.
    p->requestChangeNotification();
    p->requestChangeNotification();
    p->handleUpdateNowIfNeeded();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (listener.count, 1);

    // From another thread the request waits for the timer instead of posting a message.
    onAudioThread ([&] { p->requestChangeNotification(); });
    EXPECT_TRUE (p->changeNotificationPending.load());
    Probe::timerTick (*p);
    p->handleUpdateNowIfNeeded();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (listener.count, 2);

    p->removeChangeListener (&listener);
}

// A block that takes a cabinet change asks for the slots to be polled through the flag the
// timer reads, even when it runs on the message thread (an offline render): posting locks
// and writes a socket, which no block may do.
TEST (ProcessorLifecycle, BlocksNeverPostMessagesEvenOnTheMessageThread)
{
    auto p = makeProcessor (2, 2, 48000.0, 256);
    Probe::timerTick (*p);
    p->handleUpdateNowIfNeeded();
    settle (*p, 2, 20, 256);
    p->handleUpdateNowIfNeeded();

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (const char* id : { "cab1Index", "cab2Index" })
    {
        SCOPED_TRACE (id);
        setParam (*p, id, 4.0f);
        p->handleUpdateNowIfNeeded();
        ASSERT_FALSE (p->isUpdatePending());

        buffer.clear();
        p->processBlock (buffer, midi);
        EXPECT_FALSE (p->isUpdatePending());

        Probe::timerTick (*p);
        EXPECT_TRUE (p->isUpdatePending());
        p->handleUpdateNowIfNeeded();
    }
}

TEST (ProcessorLifecycle, PreparingStartsAtTheOutputGainAndSixteenFullUpdates)
{
    constexpr double fs = 48000.0;
    auto make = [] (float outputGain)
    {
        auto p = makeProcessor (2, 2, fs, 480, false);
        setParam (*p, "outputGain", outputGain);
        p->prepareToPlay (fs, 480);
        return p;
    };

    auto unity = make (0.0f);
    auto lowered = make (-6.0f);
    EXPECT_EQ (Probe::pending (*lowered).load(), 16);

    juce::AudioBuffer<float> a (2, 480), b (2, 480);
    fillSine (a, 0, 220.0, fs, 0.3f);
    fillSine (a, 1, 330.0, fs, 0.3f);
    b.makeCopyOf (a);
    juce::MidiBuffer midi;
    unity->processBlock (a, midi);
    lowered->processBlock (b, midi);

    // No fade-in: the very first samples carry the set gain.
    const double g = std::pow (10.0, -6.0 / 20.0);
    for (int i = 0; i < 480; ++i)
        if (std::abs (a.getSample (0, i)) > 1.0e-3f)
        {
            ASSERT_NEAR (b.getSample (0, i) / a.getSample (0, i), g, 1.0e-4) << i;
        }

    // Preparing again: a fresh tuner (at the reference set before) and sixteen full updates.
    lowered->setTunerReference (450.0f);
    settle (*lowered, 2, 20, 480);
    EXPECT_EQ (Probe::pending (*lowered).load(), 0);
    lowered->prepareToPlay (fs, 480);
    EXPECT_EQ (Probe::pending (*lowered).load(), 16);
    EXPECT_EQ (lowered->getTunerReference(), 450.0f);
    EXPECT_NE (Probe::fifo (*lowered), nullptr);
    EXPECT_EQ (lowered->processedSamples.load(), 0);
}
