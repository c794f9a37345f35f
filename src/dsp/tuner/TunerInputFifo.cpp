/*
 * Producer and consumer halves of the sample queue. push copies a block into the float ring at
 * positions granted by juce::AbstractFifo, in up to two pieces around the wrap, and counts what
 * did not fit. pop drains through consume, appending each piece to the destination.
 */
#include "dsp/tuner/TunerInputFifo.h"

#include <algorithm>
#include <cstring>

TunerInputFifo::TunerInputFifo (int capacity)
    : fifo (std::max (2, capacity)),
      buffer ((size_t) std::max (2, capacity), 0.0f)
{
    reset();
}

void TunerInputFifo::reset() noexcept
{
    fifo.setTotalSize ((int) buffer.size());
}

int TunerInputFifo::push (const float* samples, int n) noexcept
{
    if (samples == nullptr || n <= 0)
        return 0;

    int start1, size1, start2, size2;
    // Grants at most the free space. With capacity 8 and 5 queued, 2 slots are free: n = 4 writes
    // 2, and the other 2 are counted as dropped.
    fifo.prepareToWrite (n, start1, size1, start2, size2);

    if (size1 > 0) std::memcpy (buffer.data() + start1, samples, (size_t) size1 * sizeof (float));
    if (size2 > 0) std::memcpy (buffer.data() + start2, samples + size1, (size_t) size2 * sizeof (float));

    const int written = size1 + size2;

    if (written > 0)
        fifo.finishedWrite (written);

    if (written < n)
    {
        // The block's tail is lost; the consumer reads across the gap unmarked.
        droppedSamples.fetch_add (n - written, std::memory_order_relaxed);
        overflowCount.fetch_add (1, std::memory_order_relaxed);
    }

    return written;
}

int TunerInputFifo::pop (float* destination, int maxCount) noexcept
{
    if (destination == nullptr || maxCount <= 0)
        return 0;

    int copied = 0;
    return consume (maxCount, [&] (const float* data, int count)
    {
        // Adding copied puts the wrapped second piece right after the first.
        std::memcpy (destination + copied, data, (size_t) count * sizeof (float));
        copied += count;
    });
}

void TunerInputFifo::clearCounters() noexcept
{
    droppedSamples.store (0, std::memory_order_relaxed);
    overflowCount.store (0, std::memory_order_relaxed);
}
