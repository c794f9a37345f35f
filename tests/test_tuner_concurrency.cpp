/*
 * Runs the tuner's cross-thread pieces under real threads: the input queue between one producer
 * and one consumer, the snapshot between one writer and two readers, and a running engine fed by a
 * simulated audio thread while a polling loop reads the snapshot and changes settings. Each test
 * checks only what another thread can observe: samples in order or counted as dropped, no reading
 * mixing fields of two publishes, plausible readings while settings move, and no publishing after
 * the engine is destroyed.
 */
#include <gtest/gtest.h>
#include "TunerTestRig.h"

#include <atomic>
#include <thread>

using namespace tunertest;

TEST (TunerInputFifoConcurrency, SamplesArriveInOrderOrAreCountedAsDropped)
{
    // The capacity is tiny next to 200000 samples, so the queue may overflow; the test accepts
    // that as long as every lost sample is counted.
    TunerInputFifo fifo (1024);
    constexpr int total = 200000;
    std::atomic<bool> producerDone { false };

    std::thread producer ([&]
    {
        std::vector<float> block (300);
        int next = 1;
        juce::Random random (7);

        while (next <= total)
        {
            // Block sizes are random in 1..299 and clamped so the last block ends exactly at
            // total; with next = 199950, n is at most 51.
            const int n = std::min (1 + random.nextInt (299), total - next + 1);

            // Samples carry the values 1..total, exact in float since they stay far below 2^24, so
            // any reordering or repeat shows up as a value that does not increase.
            for (int i = 0; i < n; ++i)
                block[(size_t) i] = (float) (next + i);

            fifo.push (block.data(), n);
            next += n;

            if (random.nextInt (8) == 0)
                std::this_thread::yield();
        }

        producerDone.store (true);
    });

    std::vector<float> out (700);
    float last = 0.0f;
    int64_t received = 0;
    bool ordered = true;

    for (;;)
    {
        // Done is read before the pop: if the producer had finished by then, this pop sees all its
        // pushes, so an empty pop after done means the queue is truly drained.
        const bool done = producerDone.load();
        const int got = fifo.pop (out.data(), (int) out.size());

        for (int i = 0; i < got; ++i)
        {
            // Drops only skip values, so the sequence must still rise; last starts at 0 and the
            // first value is 1.
            ordered = ordered && out[(size_t) i] > last;
            last = out[(size_t) i];
        }

        received += got;

        if (done && got == 0)
            break;
    }

    producer.join();
    EXPECT_TRUE (ordered);
    // Every sample was either received or counted as dropped, none lost silently or duplicated.
    EXPECT_EQ (received + fifo.getDroppedSamples(), total);
}

TEST (TunerSnapshotConcurrency, ReadersNeverSeeATornReading)
{
    TunerSnapshot snapshot;
    std::atomic<bool> stop { false };
    std::atomic<int> torn { 0 };
    std::atomic<int64_t> reads { 0 };

    auto reader = [&]
    {
        while (! stop.load (std::memory_order_relaxed))
        {
            const auto r = snapshot.read();
            const auto k = r.midiNote;
            // The writer derives every field from k, so a mixed read shows up as a mismatch; for k
            // = 10 that is 10 Hz, -10 cents, confidence 3, time 10 and no signal.
            const bool consistent = r.frequencyHz == (float) k && r.cents == (float) -k
                                 && r.confidence == (float) (k % 7) && r.timeSeconds == (double) k
                                 && r.hasSignal == (k % 2 == 1);

            if (! consistent)
                torn.fetch_add (1);

            reads.fetch_add (1, std::memory_order_relaxed);
        }
    };

    std::thread r1 (reader), r2 (reader);

    // Keep publishing until the readers have raced the writer for a good while.
    int k = 0;

    // Runs at least 100000 publishes and until the readers have made 100000 reads between them, so
    // slow readers still race the writer.
    while (k < 100000 || reads.load() < 100000)
    {
        ++k;
        snapshot.publish ({ k % 2 == 1, (float) k, k, (float) -k, (float) (k % 7), 0.5f, (double) k });
    }

    stop.store (true);
    r1.join();
    r2.join();

    EXPECT_EQ (torn.load(), 0);
    // With the readers stopped, a read must return the last publish.
    EXPECT_EQ (snapshot.read().midiNote, k);
}

TEST (TunerEngineConcurrency, ThreadAnalysesWhileTheViewPollsAndSettingsChange)
{
    const double rate = 44100.0;
    // Room for 0.45 s of input, 19845 samples at this rate.
    TunerInputFifo fifo ((int) std::lround (0.45 * rate));
    TunerSnapshot snapshot;
    TunerEngine engine (fifo, snapshot);
    engine.prepare (rate);
    engine.setFastMode (false);
    engine.resetAnalysis();
    engine.startThread();

    const auto tone = sine (110.0, 0.1, lengthOf (1.5, rate), rate);
    std::atomic<bool> fed { false };

    // The audio thread: pushes the tone in blocks, a little faster than real time.
    std::thread audio ([&]
    {
        for (size_t pos = 0; pos < tone.size(); pos += 512)
        {
            // A slow machine must not turn this into an overflow test.
            while (fifo.getCapacity() - 1 - fifo.getNumQueued() < 512)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));

            fifo.push (tone.data() + pos, (int) std::min ((size_t) 512, tone.size() - pos));
            // A 512-sample block spans about 11.6 ms of audio at 44.1 kHz, while this loop waits 2
            // ms per block.
            std::this_thread::sleep_for (std::chrono::microseconds (2000));
        }

        fed.store (true);
    });

    // The message thread: polls the snapshot and changes the settings meanwhile.
    int shown = 0, polls = 0;
    bool sane = true;
    double lastTime = 0.0;

    // Polling ends only once all input is pushed and at least one reading has been published.
    while (! fed.load() || snapshot.getPublishCount() == 0)
    {
        const auto r = snapshot.read();
        ++polls;
        // Cents must stay within 80 and time must never go back between polls, even while the
        // settings change under the analysis.
        sane = sane && std::abs (r.cents) <= 80.0f && r.timeSeconds >= lastTime;
        lastTime = r.timeSeconds;

        if (r.hasSignal)
        {
            ++shown;
            // 110 Hz is MIDI note 45; the reference toggles between 440 and 441 Hz, about 3.9
            // cents apart, on every poll.
            sane = sane && r.midiNote == 45 && std::abs (centsBetween (r.frequencyHz, 110.0)) < 60.0;
        }

        engine.setReferenceHz (polls % 2 == 0 ? 440.0f : 441.0f);

        if (polls % 100 == 0)
            engine.setFastMode (! engine.isFastMode());

        if (polls % 150 == 0)
            engine.resetAnalysis();   // as a second startTuner would, with the thread running

        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }

    audio.join();
    engine.signalThreadShouldExit();
    EXPECT_TRUE (engine.waitForThreadToExit (5000));

    EXPECT_TRUE (sane);
    EXPECT_GT (shown, 0);
    EXPECT_GT (snapshot.getPublishCount(), 20u);
}

TEST (TunerEngineConcurrency, DestroyingARunningEngineStopsItsThreadFirst)
{
    TunerInputFifo fifo (20000);
    TunerSnapshot snapshot;
    auto engine = std::make_unique<TunerEngine> (fifo, snapshot);
    engine->prepare (48000.0);
    engine->startThread();

    const auto tone = sine (196.0, 0.1, lengthOf (0.2, 48000.0), 48000.0);
    // 0.2 s at 48 kHz is 9600 samples, which fits the 20000-sample queue at once.
    fifo.push (tone.data(), (int) tone.size());

    while (snapshot.getPublishCount() < 3)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    // The count must then stay frozen for 20 ms, which holds only if destruction stopped the
    // thread before returning.
    engine.reset();   // the thread is still analysing here
    const auto published = snapshot.getPublishCount();
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_EQ (snapshot.getPublishCount(), published);
}
