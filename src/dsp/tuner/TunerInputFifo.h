#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <cstdint>
#include <vector>

// Lock-free single-producer (audio thread), single-consumer (tuner thread) queue of
// input samples. The producer never waits: what does not fit is dropped and counted.
// At most capacity - 1 samples are queued at a time.
class TunerInputFifo
{
public:
    explicit TunerInputFifo (int capacity);

    int getCapacity() const noexcept                { return fifo.getTotalSize(); }
    int getNumQueued() const noexcept               { return fifo.getNumReady(); }

    // Empties the queue (positions back to 0). Neither side may be running.
    void reset() noexcept;

    // Producer: appends up to n samples, drops the rest of the block. Returns the number queued.
    int push (const float* samples, int n) noexcept;

    // Consumer: copies up to maxCount of the oldest samples out and frees their slots.
    int pop (float* destination, int maxCount) noexcept;

    // Consumer: hands up to maxCount of the oldest samples to fn (in at most two pieces,
    // fn (const float* data, int count)) and frees their slots. Returns the number consumed.
    template <typename Fn>
    int consume (int maxCount, Fn&& fn) noexcept
    {
        int start1, size1, start2, size2;
        fifo.prepareToRead (maxCount, start1, size1, start2, size2);

        if (size1 > 0) fn (buffer.data() + start1, size1);
        if (size2 > 0) fn (buffer.data() + start2, size2);

        const int total = size1 + size2;

        if (total > 0)
            fifo.finishedRead (total);

        return total;
    }

    void clearCounters() noexcept;
    int64_t getDroppedSamples() const noexcept      { return droppedSamples.load (std::memory_order_relaxed); }
    int64_t getOverflowCount() const noexcept       { return overflowCount.load (std::memory_order_relaxed); }

    juce::AbstractFifo fifo;
    std::vector<float> buffer;
    std::atomic<int64_t> droppedSamples { 0 };
    std::atomic<int64_t> overflowCount { 0 };

private:
    JUCE_DECLARE_NON_COPYABLE (TunerInputFifo)
};
