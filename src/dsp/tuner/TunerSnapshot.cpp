/*
 * Passes tuner readings from one writer thread to any number of reader threads without a lock,
 * using two slots and a per-slot sequence counter. Each reading is copied as raw bytes into 64-bit
 * atomic words, and back out again. publish() fills the slot that index does not name, marking it
 * odd while it writes and even when done, and only then points index at it. read() copies
 * whichever slot index names, and retries while that slot is odd or its sequence changed during
 * the copy.
 */
#include "dsp/tuner/TunerSnapshot.h"

#include <cstring>

namespace
{
    template <size_t N>
    void toWords (const TunerReading& reading, std::array<uint64_t, N>& words) noexcept
    {
        // numWords rounds up, so the last word can have bytes past the reading. Zeroing first
        // keeps those bytes defined; for example, a 36-byte reading takes 5 words and leaves 4
        // zero bytes.
        words.fill (0);
        std::memcpy (words.data(), &reading, sizeof (TunerReading));
    }
} // namespace

TunerSnapshot::TunerSnapshot() noexcept
{
    // Both slots start out holding a default TunerReading with even sequences, so a read() before
    // any publish() returns hasSignal false at once.
    std::array<uint64_t, numWords> zero;
    toWords (TunerReading {}, zero);

    for (auto& slot : slots)
        for (size_t i = 0; i < numWords; ++i)
            slot.words[i].store (zero[i], std::memory_order_relaxed);
}

void TunerSnapshot::publish (const TunerReading& reading) noexcept
{
    std::array<uint64_t, numWords> words;
    toWords (reading, words);

    // index is only ever 0 or 1, so this picks the other slot: with index 0 the writer fills slot
    // 1 while readers are sent to slot 0.
    const auto target = 1u - index.load (std::memory_order_relaxed);
    auto& slot = slots[target];

    // Odd sequence: the slot is being rewritten.
    const auto sequence = slot.sequence.load (std::memory_order_relaxed);
    slot.sequence.store (sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);

    for (size_t i = 0; i < numWords; ++i)
        slot.words[i].store (words[i], std::memory_order_relaxed);

    slot.sequence.store (sequence + 2, std::memory_order_release);
    // index moves only after the sequence is even again, so a reader sent to the new slot finds it
    // complete.
    index.store (target, std::memory_order_release);
    publishCount.fetch_add (1, std::memory_order_release);
}

TunerReading TunerSnapshot::read() const noexcept
{
    std::array<uint64_t, numWords> words;

    for (;;)
    {
        const auto& slot = slots[index.load (std::memory_order_acquire) & 1u];
        const auto before = slot.sequence.load (std::memory_order_acquire);

        // An odd count means the writer is inside this slot, so the reader loads index again and
        // retries.
        if ((before & 1u) != 0)
            continue;

        for (size_t i = 0; i < numWords; ++i)
            words[i] = slot.words[i].load (std::memory_order_relaxed);

        std::atomic_thread_fence (std::memory_order_acquire);

        // An unchanged even count means no rewrite overlapped the copy; one that did would show 5
        // or 6 in place of 4.
        if (slot.sequence.load (std::memory_order_relaxed) == before)
            break;
    }

    TunerReading reading;
    std::memcpy (static_cast<void*> (&reading), words.data(), sizeof (TunerReading));
    return reading;
}
