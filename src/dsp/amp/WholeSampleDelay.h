#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

// A delay by a whole number of samples, below `capacity` (a power of two), in place: lines
// up a path with one whose oversampled shapers delay it by that count. Plain values:
// nothing allocates.
template <size_t capacity>
class WholeSampleDelay
{
public:
    static_assert ((capacity & (capacity - 1)) == 0);

    void setDelay (int samples) noexcept { delay = samples > 0 ? (size_t) samples % capacity : 0; }
    int getDelay() const noexcept { return (int) delay; }

    void reset() noexcept
    {
        ring.fill (0.0f);
        pos = 0;
    }

    // In steps short enough that what a step writes never covers what it still has to read.
    void process (float* data, size_t numSamples) noexcept
    {
        if (delay == 0)
            return;
        while (numSamples > 0)
        {
            const auto step = std::min (numSamples, capacity - delay);
            copyIn (data, pos, step);
            copyOut ((pos + capacity - delay) & mask, data, step);
            pos = (pos + step) & mask;
            data += step;
            numSamples -= step;
        }
    }

private:
    static constexpr size_t mask = capacity - 1;

    void copyIn (const float* from, size_t at, size_t count) noexcept
    {
        const auto first = std::min (count, capacity - at);
        std::copy (from, from + first, ring.begin() + (std::ptrdiff_t) at);
        std::copy (from + first, from + count, ring.begin());
    }

    void copyOut (size_t at, float* to, size_t count) const noexcept
    {
        const auto first = std::min (count, capacity - at);
        std::copy (ring.begin() + (std::ptrdiff_t) at, ring.begin() + (std::ptrdiff_t) (at + first), to);
        std::copy (ring.begin(), ring.begin() + (std::ptrdiff_t) (count - first), to + first);
    }

    std::array<float, capacity> ring {};
    size_t pos = 0, delay = 0;
};
