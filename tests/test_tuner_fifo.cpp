/*
 * Tests a fixed-capacity sample queue and a two-slot snapshot of tuner readings. A table of cases
 * drives the queue: each case builds a fresh queue, replays its push and pop steps with one
 * running sequence 1, 2, 3, ..., so every popped value shows which push it came from, then checks
 * the queued count and the dropped-sample and overflow counters. Further tests check that a write
 * ending at the buffer's last slot moves the write position to slot zero, that clearing the
 * counters keeps the contents while reset empties the queue, and that each publish flips the slot
 * index while read returns the newest reading.
 */
#include <gtest/gtest.h>
#include "dsp/tuner/TunerInputFifo.h"
#include "dsp/tuner/TunerSnapshot.h"

#include <numeric>
#include <string>
#include <vector>

namespace
{
    // One step on a queue: push the next `count` values of a running sequence 1, 2, 3, ...
    // (expecting `expected` of them to be queued), or pop up to `count` values expecting
    // exactly `values`.
    struct FifoStep
    {
        bool isPush;
        int count;
        int expected;
        std::vector<float> values;
    };

    FifoStep push (int count, int expected)                 { return { true, count, expected, {} }; }
    // The expected count of a pop is the length of `values`, so an empty list expects the pop to
    // return zero.
    FifoStep pop (int count, std::vector<float> values)     { return { false, count, (int) values.size(), std::move (values) }; }

    // Inclusive on both ends; when `last` is below `first` the vector is empty, as for a push of
    // zero values.
    std::vector<float> range (int first, int last)
    {
        std::vector<float> v;
        for (int i = first; i <= last; ++i)
            v.push_back ((float) i);
        return v;
    }

    struct FifoCase
    {
        std::string name;
        int capacity;
        std::vector<FifoStep> steps;
        // Checked once, after every step of the case has run.
        int queuedAfter;
        int64_t dropped;
        int64_t overflows;
    };
}

TEST (TunerInputFifo, CapacityOverflowAndWrapRules)
{
    // The cases show that a queue of capacity 8 holds only 7. In "each short push counts once", 6
    // are queued, a push of 3 takes 1 and drops 2, a push of 2 takes none and drops 2: 4 dropped
    // over 2 overflows.
    const std::vector<FifoCase> cases {
        { "holds capacity - 1 without loss", 8, { push (7, 7) }, 7, 0, 0 },
        { "overflow keeps the oldest, drops the block's tail", 8, { push (10, 7), pop (8, range (1, 7)) }, 0, 3, 1 },
        { "a full queue drops a whole block", 8, { push (7, 7), push (3, 0) }, 7, 3, 1 },
        { "each short push counts once", 8, { push (6, 6), push (3, 1), push (2, 0) }, 7, 4, 2 },
        { "wraps around the buffer end in order", 8, { push (5, 5), pop (5, range (1, 5)), push (6, 6), pop (8, range (6, 11)) }, 0, 0, 0 },
        { "free space counts across the wrap", 8, { push (6, 6), pop (4, range (1, 4)), push (6, 5), pop (8, range (5, 11)) }, 0, 1, 1 },
        { "reading continues across a dropped gap unmarked", 8, { push (9, 7), pop (3, range (1, 3)), push (2, 2), pop (8, { 4, 5, 6, 7, 10, 11 }) }, 0, 2, 1 },
        { "pop takes no more than queued", 8, { push (3, 3), pop (5, range (1, 3)), pop (5, {}) }, 0, 0, 0 },
        { "empty push changes nothing", 8, { push (0, 0) }, 0, 0, 0 },
        { "the smallest queue holds one sample", 2, { push (3, 1), pop (2, { 1 }), push (1, 1), pop (2, { 4 }) }, 0, 2, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TunerInputFifo fifo (c.capacity);
        EXPECT_EQ (fifo.getCapacity(), c.capacity);
        EXPECT_EQ (fifo.buffer.size(), (size_t) c.capacity);
        // Carried across steps, so a pop after a partial push shows the dropped values as a gap,
        // as in { 4, 5, 6, 7, 10, 11 }.
        int next = 1;

        for (const auto& step : c.steps)
        {
            if (step.isPush)
            {
                const auto values = range (next, next + step.count - 1);
                next += step.count;
                EXPECT_EQ (fifo.push (values.data(), step.count), step.expected);
            }
            else
            {
                // Filled with -1 so slots the pop does not write stay distinguishable, then cut to
                // the count it reports.
                std::vector<float> out ((size_t) step.count, -1.0f);
                const int got = fifo.pop (out.data(), step.count);
                out.resize ((size_t) std::max (got, 0));
                EXPECT_EQ (out, step.values);
            }
        }

        EXPECT_EQ (fifo.getNumQueued(), c.queuedAfter);
        EXPECT_EQ (fifo.getDroppedSamples(), c.dropped);
        EXPECT_EQ (fifo.getOverflowCount(), c.overflows);
    }
}

TEST (TunerInputFifo, PushEndingAtBufferEndWrapsWritePositionToZero)
{
    TunerInputFifo fifo (8);
    const auto first = range (1, 5);
    float sink[8];
    // Pushing 5 and popping 5 leaves the queue empty with both positions at slot 5.
    fifo.push (first.data(), 5);
    fifo.pop (sink, 5);

    const auto toEnd = range (6, 8);
    ASSERT_EQ (fifo.push (toEnd.data(), 3), 3);    // slots 5, 6, 7

    const float marker = 99.0f;
    // The marker landing in slot 0 shows the write position wrapped after slot 7.
    ASSERT_EQ (fifo.push (&marker, 1), 1);
    EXPECT_EQ (fifo.buffer[0], marker);
    EXPECT_EQ (fifo.buffer[7], 8.0f);
}

TEST (TunerInputFifo, ResetAndCounterClearing)
{
    TunerInputFifo fifo (16);
    const auto values = range (1, 20);
    // Capacity 16 holds 15, so 5 of the 20 are dropped.
    fifo.push (values.data(), 20);
    ASSERT_EQ (fifo.getDroppedSamples(), 5);

    fifo.clearCounters();
    EXPECT_EQ (fifo.getDroppedSamples(), 0);
    EXPECT_EQ (fifo.getOverflowCount(), 0);
    EXPECT_EQ (fifo.getNumQueued(), 15);   // clearing the counters keeps the contents

    fifo.reset();
    EXPECT_EQ (fifo.getNumQueued(), 0);
    // After reset all 15 usable slots are free again.
    EXPECT_EQ (fifo.push (values.data(), 15), 15);
    EXPECT_EQ (fifo.getCapacity(), 16);
}

TEST (TunerSnapshot, PublishesIntoTheOtherSlotAndReadsTheNewest)
{
    TunerSnapshot snapshot;
    const auto empty = snapshot.read();
    // Publishing writes into the slot other than the current one, so the index goes 0, 1, 0.
    EXPECT_EQ (snapshot.getIndex(), 0u);
    EXPECT_FALSE (empty.hasSignal);
    EXPECT_EQ (empty.frequencyHz, 0.0f);
    EXPECT_EQ (empty.timeSeconds, 0.0);
    EXPECT_EQ (snapshot.getPublishCount(), 0u);

    TunerReading a { true, 110.0f, 45, 1.5f, 0.9f, 0.6f, 12.5 };
    snapshot.publish (a);
    EXPECT_EQ (snapshot.getIndex(), 1u);
    auto r = snapshot.read();
    EXPECT_TRUE (r.hasSignal);
    EXPECT_EQ (r.frequencyHz, 110.0f);
    EXPECT_EQ (r.midiNote, 45);
    EXPECT_EQ (r.cents, 1.5f);
    EXPECT_EQ (r.confidence, 0.9f);
    EXPECT_EQ (r.level, 0.6f);
    EXPECT_EQ (r.timeSeconds, 12.5);

    TunerReading b { false, 0.0f, 0, 0.0f, 0.2f, 0.1f, 13.0 };
    snapshot.publish (b);
    EXPECT_EQ (snapshot.getIndex(), 0u);
    r = snapshot.read();
    EXPECT_FALSE (r.hasSignal);
    EXPECT_EQ (r.confidence, 0.2f);
    EXPECT_EQ (r.timeSeconds, 13.0);
    EXPECT_EQ (snapshot.getPublishCount(), 2u);
}
