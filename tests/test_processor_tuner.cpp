// Tuner controls of the processor and the block loop's feed into the tuner's queue.

#include "ProcessorTestSupport.h"
#include "dsp/tuner/TunerEngine.h"

using namespace keltav::test;

namespace
{
    constexpr double hostRate = 48000.0;

    // Pops everything queued in one call and trims the vector to the count pop reports, in case it
    // hands back fewer.
    std::vector<float> drain (TunerInputFifo& fifo)
    {
        std::vector<float> out ((size_t) fifo.getNumQueued());
        const int got = fifo.pop (out.data(), (int) out.size());
        out.resize ((size_t) got);
        return out;
    }
}

// The queue must carry channel 0 only, scaled by the input gain as the linear factor 10^(dB / 20):
// 6 dB gives 10^0.3, about 1.995, and -12 dB gives 10^-0.6, about 0.251.
TEST (ProcessorTuner, QueueHearsChannelZeroAfterTheInputGain)
{
    struct Case
    {
        float inputGainDb;
        int hostBlock;
        float factor;
    };

    const Case cases[] = {
        { 0.0f, 480, 1.0f },
        { 6.0f, 480, std::pow (10.0f, 0.3f) },
        { -12.0f, 1000, std::pow (10.0f, -0.6f) },   // split into 512 + 488
        { -30.0f, 480, std::pow (10.0f, -1.5f) },
        { -100.0f, 480, 0.0f },   // below the parameter's range: a raw value
    };

    auto p = makeProcessor (2, 2, hostRate, 512);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.inputGainDb);
        // setParam gets the value limited to -30 dB, then the raw atomic is overwritten with the
        // case's own figure, so the -100 dB row reaches the block loop below the parameter's
        // range; for that row the queue is expected to be silent within 1e-6.
        setParam (*p, "inputGain", juce::jmax (-30.0f, c.inputGainDb));
        p->parameters.getRawParameterValue ("inputGain")->store (c.inputGainDb);
        auto* fifo = Probe::fifo (*p);
        ASSERT_NE (fifo, nullptr);

        // Without a running tuner nothing is queued.
        p->tunerRunning.store (false);
        // Two blocks with the running flag off must queue nothing, so the queue is empty when the
        // checked blocks start.
        settle (*p, 2, 2, c.hostBlock);
        EXPECT_EQ (fifo->getNumQueued(), 0);

        // Running flag without a thread: the queue keeps what the block loop pushes.
        p->tunerRunning.store (true);
        // Channel 1 carries 700 Hz against channel 0's 110 Hz, so a queue fed from channel 1 or
        // from a mix of both fails the sample-by-sample comparison.
        juce::AudioBuffer<float> input (2, c.hostBlock * 3);
        fillSine (input, 0, 110.0, hostRate, 0.4f);
        fillSine (input, 1, 700.0, hostRate, 0.4f);
        juce::AudioBuffer<float> copy (input);

        juce::MidiBuffer midi;
        for (int b = 0; b < 3; ++b)
        {
            juce::AudioBuffer<float> block (2, c.hostBlock);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, copy, ch, b * c.hostBlock, c.hostBlock);
            p->processBlock (block, midi);
        }

        const auto queued = drain (*fifo);
        // Every sample fed must be queued, however the block loop splits a host block.
        ASSERT_EQ ((int) queued.size(), c.hostBlock * 3);
        for (int i = 0; i < (int) queued.size(); ++i)
            ASSERT_NEAR (queued[(size_t) i], input.getSample (0, i) * c.factor, 1.0e-6f) << i;
        p->tunerRunning.store (false);
    }
}

TEST (ProcessorTuner, QueueCapacityFollowsTheRateAndDropsWhatDoesNotFit)
{
    struct Case
    {
        double rate;
        int capacity;
    };
    // The capacity is 0.45 s of audio at each rate: 44100 × 0.45 = 19845, 48000 × 0.45 = 21600.
    const Case cases[] = { { 44100.0, 19845 }, { 48000.0, 21600 }, { 96000.0, 43200 } };

    for (const auto& c : cases)
    {
        auto p = makeProcessor (1, 1, c.rate, 512);
        EXPECT_EQ (Probe::fifoCapacity (*p), c.capacity);
        auto* fifo = Probe::fifo (*p);
        ASSERT_NE (fifo, nullptr);
        EXPECT_EQ (fifo->getCapacity(), c.capacity);

        p->tunerRunning.store (true);
        // capacity / 512 + 3 blocks overfill the queue: at 48 kHz that is 45 blocks or 23040
        // samples, of which 21599 stay queued (one short of capacity) and 1441 are counted as
        // dropped.
        const int blocks = c.capacity / 512 + 3;
        settle (*p, 1, blocks, 512);
        EXPECT_EQ (fifo->getNumQueued(), c.capacity - 1);
        EXPECT_EQ (fifo->getDroppedSamples(), (std::int64_t) blocks * 512 - (c.capacity - 1));
        EXPECT_GE (fifo->getOverflowCount(), 3);
        p->tunerRunning.store (false);
    }
}

TEST (ProcessorTuner, ReferencePitchIsClampedAndBelongsToTheEngine)
{
    auto p = makeProcessor (2, 2, hostRate, 512, false);

    // No engine before the first prepare: nothing is stored.
    p->setTunerReference (450.0f);
    // Before the first prepare there is no engine, so the 450 set here is not kept and the read
    // gives 440.
    EXPECT_EQ (p->getTunerReference(), 440.0f);

    p->prepareToPlay (hostRate, 512);
    struct Case
    {
        float set, read;
    };
    // After prepare the reference is clamped to 390–470 Hz: 500 reads 470 and 300 reads 390; the
    // NaN row must not read NaN and gives 470, the value set just before it.
    const Case cases[] = { { 500.0f, 470.0f }, { 300.0f, 390.0f }, { 445.5f, 445.5f }, { 390.0f, 390.0f },
                           { 470.0f, 470.0f }, { std::numeric_limits<float>::quiet_NaN(), 470.0f } };
    for (const auto& c : cases)
    {
        p->setTunerReference (c.set);
        EXPECT_EQ (p->getTunerReference(), c.read) << c.set;
    }

    // A new engine starts with the fast mode the view chose.
    p->setTunerFastMode (false);
    ASSERT_NE (Probe::engine (*p), nullptr);
    EXPECT_FALSE (Probe::engine (*p)->isFastMode());
    // The engine built by this prepare takes its fast mode from tunerFastMode, which
    // setTunerFastMode set to false above.
    p->prepareToPlay (hostRate, 256);
    EXPECT_FALSE (p->tunerFastMode.load());
    EXPECT_FALSE (Probe::engine (*p)->isFastMode());

    p->setTunerFastMode (true);
    EXPECT_TRUE (Probe::engine (*p)->isFastMode());

    // Releasing drops the engine, so the reference reads 440 again, while tunerFastMode keeps its
    // last value for the next engine.
    p->releaseResources();
    EXPECT_EQ (Probe::engine (*p), nullptr);
    EXPECT_EQ (p->getTunerReference(), 440.0f);
    EXPECT_TRUE (p->tunerFastMode.load());
}

TEST (ProcessorTuner, ReferencePitchSurvivesEachPrepare)
{
    // A host that changes its rate or buffer size must not retune a guitarist tuned to 442.
    auto p = makeProcessor (2, 2, hostRate, 512);
    EXPECT_EQ (p->getTunerReference(), 440.0f) << "440 Hz is the start value";

    struct Case
    {
        float set;          // what the view sets before the prepare (NaN: nothing)
        double rate;
        int block;
        float afterPrepare;
    };
    const float none = std::numeric_limits<float>::quiet_NaN();
    // Each prepare builds the engine with the value last set, clamped: the 500 row reads 470, and
    // the NaN row sets nothing and keeps 442.
    const Case cases[] = { { 442.0f, 48000.0, 256, 442.0f }, { none, 44100.0, 1024, 442.0f },
                           { 500.0f, 96000.0, 64, 470.0f }, { 391.5f, 48000.0, 512, 391.5f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz / " + juce::String (c.block));
        if (! std::isnan (c.set))
            p->setTunerReference (c.set);
        p->prepareToPlay (c.rate, c.block);
        ASSERT_NE (Probe::engine (*p), nullptr);
        EXPECT_EQ (p->getTunerReference(), c.afterPrepare);
        EXPECT_EQ (Probe::engine (*p)->getReferenceHz(), c.afterPrepare) << "the engine itself analyses against it";
    }

    // Released, there is no engine and the view reads 440; the next prepare brings the set value back.
    p->releaseResources();
    EXPECT_EQ (p->getTunerReference(), 440.0f);
    p->prepareToPlay (hostRate, 512);
    EXPECT_EQ (p->getTunerReference(), 391.5f);
}

TEST (ProcessorTuner, StartAndStopTheThread)
{
    auto p = makeProcessor (2, 2, hostRate, 512, false);

    // Without an engine no thread runs; a tuner closed again before the first prepare
    // leaves the new engine's thread alone.
    p->startTuner();
    EXPECT_FALSE (p->tunerRunning.load());
    EXPECT_TRUE (p->isTunerOpen());
    p->stopTuner();
    EXPECT_FALSE (p->isTunerOpen());

    p->prepareToPlay (hostRate, 512);
    auto* engine = Probe::engine (*p);
    ASSERT_NE (engine, nullptr);
    EXPECT_FALSE (engine->isThreadRunning());

    // Stopping a tuner that is not running leaves it stopped.
    p->stopTuner();
    EXPECT_FALSE (p->tunerRunning.load());

    p->startTuner();
    // Starting twice in a row still leaves the tuner running with its thread up.
    p->startTuner();
    EXPECT_TRUE (p->tunerRunning.load());
    EXPECT_TRUE (engine->isThreadRunning());

    p->stopTuner();
    EXPECT_FALSE (p->tunerRunning.load());
    EXPECT_FALSE (engine->isThreadRunning());

    // Opened again after a stop.
    p->startTuner();
    EXPECT_TRUE (engine->isThreadRunning());
    p->stopTuner();
}

TEST (ProcessorTuner, PrepareWhileRunningKeepsTheTunerRunningOnTheNewEngine)
{
    auto p = makeProcessor (2, 2, hostRate, 512);
    p->setTunerReference (430.0f);
    p->startTuner();
    ASSERT_TRUE (p->tunerRunning.load());

    // Preparing again at 44.1 kHz while running moves the tuner onto the new engine with its
    // thread running, keeps the 430 Hz reference and sizes the queue at 19845, 0.45 s at the new
    // rate.
    p->prepareToPlay (44100.0, 256);
    auto* engine = Probe::engine (*p);
    ASSERT_NE (engine, nullptr);
    EXPECT_TRUE (p->tunerRunning.load());
    EXPECT_TRUE (engine->isThreadRunning());
    EXPECT_EQ (p->getTunerReference(), 430.0f);
    EXPECT_EQ (Probe::fifoCapacity (*p), 19845);

    // Release ends the thread before the engine goes; the tuner stays open, and the next
    // prepare (the device back, here at another rate) runs the new engine's thread.
    p->releaseResources();
    EXPECT_FALSE (p->tunerRunning.load());
    EXPECT_EQ (Probe::engine (*p), nullptr);
    EXPECT_EQ (Probe::fifo (*p), nullptr);
    EXPECT_TRUE (p->isTunerOpen());

    p->prepareToPlay (96000.0, 512);
    ASSERT_NE (Probe::engine (*p), nullptr);
    EXPECT_TRUE (p->tunerRunning.load());
    EXPECT_TRUE (Probe::engine (*p)->isThreadRunning());

    // Stopping closes the tuner, so the release and prepare below must not start the thread again.
    p->stopTuner();
    EXPECT_FALSE (Probe::engine (*p)->isThreadRunning());
    p->releaseResources();
    p->prepareToPlay (hostRate, 512);
    EXPECT_FALSE (p->tunerRunning.load()) << "a closed tuner stays closed";
    EXPECT_FALSE (Probe::engine (*p)->isThreadRunning());
}

TEST (ProcessorTuner, EngineReadsTheNoteTheBlockLoopFeeds)
{
    auto p = makeProcessor (1, 1, hostRate, 480);
    auto* engine = Probe::engine (*p);
    ASSERT_NE (engine, nullptr);

    // The analysis runs here, synchronously, on what the block loop queued.
    p->tunerRunning.store (true);
    juce::MidiBuffer midi;
    // phase carries the sample position across blocks, so the 110 Hz sine runs unbroken through
    // all 60 blocks: 28800 samples, 0.6 s.
    int phase = 0;
    for (int b = 0; b < 60; ++b)
    {
        juce::AudioBuffer<float> block (1, 480);
        fillSine (block, 0, 110.0, hostRate, 0.3f, phase);
        phase += 480;
        p->processBlock (block, midi);
        engine->processQueuedInput();
    }
    p->tunerRunning.store (false);

    const auto reading = p->tunerSnapshot.read();
    EXPECT_TRUE (reading.hasSignal);
    EXPECT_NEAR (reading.frequencyHz, 110.0f, 0.5f);
    // 110 Hz is A2, MIDI note 45 when A4 at 440 Hz is note 69.
    EXPECT_EQ (reading.midiNote, 45);
}

//==============================================================================
TEST (ProcessorTunerConcurrency, AudioFeedsWhileTheViewOpensAndClosesTheTuner)
{
    // An audio thread feeds an 82.41 Hz sine while this thread opens and closes the tuner twenty
    // times, changing mute, reference and fast mode and reading the snapshot and meters in
    // between.
    auto p = makeProcessor (2, 2, hostRate, 256);
    std::atomic<bool> stop { false };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        int phase = 0;
        while (! stop.load())
        {
            fillSine (block, 0, 82.41, hostRate, 0.3f, phase);
            fillSine (block, 1, 82.41, hostRate, 0.3f, phase);
            phase += 256;
            p->processBlock (block, midi);
        }
    });

    for (int i = 0; i < 20; ++i)
    {
        p->startTuner();
        p->tunerMute.store ((i & 1) != 0);
        p->setTunerReference (430.0f + (float) i);
        p->setTunerFastMode ((i & 2) != 0);
        (void) p->tunerSnapshot.read();
        juce::Thread::sleep (2);
        p->stopTuner();
        (void) p->inputMeter.load();
        p->tickIdleMeters();
    }

    stop.store (true);
    audio.join();
    // Each round ends on stopTuner, so once the audio thread is joined the running flag must be
    // off.
    EXPECT_FALSE (p->tunerRunning.load());
}

TEST (ProcessorTunerConcurrency, RepreparingWithTheTunerRunningEndsEachOldThread)
{
    auto p = makeProcessor (1, 2, hostRate, 256);
    p->startTuner();

    // Each round re-prepares from a host thread at 44.1 or 48 kHz, with blocks from 128 up to 576
    // samples, while this thread keeps reading; after each join the new engine must be running its
    // own thread.
    for (int i = 0; i < 8; ++i)
    {
        // A host thread re-prepares while the view keeps reading.
        std::thread host ([&] { p->prepareToPlay (i % 2 == 0 ? 44100.0 : 48000.0, 128 + 64 * i); });
        for (int r = 0; r < 50; ++r)
        {
            (void) p->getTunerReference();
            (void) p->tunerSnapshot.read();
        }
        host.join();
        ASSERT_NE (Probe::engine (*p), nullptr);
        EXPECT_TRUE (Probe::engine (*p)->isThreadRunning());
    }

    // The tuner is stopped and resources released before p goes out of scope.
    p->stopTuner();
    p->releaseResources();
}
