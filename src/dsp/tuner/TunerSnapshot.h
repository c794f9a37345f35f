#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// One tuner reading, as the tuner view shows it.
struct TunerReading
{
    bool hasSignal = false;     // a note is shown (locked, or held after a lock)
    float frequencyHz = 0.0f;   // estimated fundamental, 0 without signal
    int32_t midiNote = 0;       // locked note (69 = A4), 0 without signal
    float cents = 0.0f;         // deviation from the locked note, -80..80
    float confidence = 0.0f;    // 0..1
    float level = 0.0f;         // frame level, 0 (-69 dBFS and below) .. 1 (0 dBFS)
    double timeSeconds = 0.0;   // when the reading was made
};

static_assert (std::is_trivially_copyable<TunerReading>::value, "readings are copied as raw words");

// Hands readings from the tuner thread (the one writer) to any number of readers without
// a lock. The writer fills the slot that index does not name, then publishes its number.
// Each slot carries a sequence counter (odd while being written), so a reader that was
// overtaken by two publications notices it and copies again instead of getting a torn reading.
class TunerSnapshot
{
public:
    TunerSnapshot() noexcept;

    void publish (const TunerReading& reading) noexcept;   // writer only
    TunerReading read() const noexcept;                     // any thread

    uint32_t getIndex() const noexcept              { return index.load (std::memory_order_acquire); }
    uint64_t getPublishCount() const noexcept       { return publishCount.load (std::memory_order_acquire); }

private:
    static constexpr std::size_t numWords = (sizeof (TunerReading) + sizeof (uint64_t) - 1) / sizeof (uint64_t);

    struct Slot
    {
        std::atomic<uint32_t> sequence { 0 };
        std::array<std::atomic<uint64_t>, numWords> words;
    };

    std::atomic<uint32_t> index { 0 };
    std::array<Slot, 2> slots;
    std::atomic<uint64_t> publishCount { 0 };
};
