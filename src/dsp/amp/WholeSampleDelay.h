#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

// A delay by a whole number of samples, below `capacity`, in place: lines up a path with one
// whose oversampled shapers delay it by that count. Plain values: nothing allocates.
template <size_t capacity>
class WholeSampleDelay
{
public:
    void setDelay (int samples) noexcept { delay = samples > 0 ? (size_t) samples % capacity : 0; }
    int getDelay() const noexcept { return (int) delay; }

    void reset() noexcept { held.fill (0.0f); }

    // The block moves on by the delay, the samples held from the calls before in front, its own
    // last ones held back.
    void process (float* data, size_t n) noexcept
    {
        const auto d = std::min (delay, capacity - 1);   // as setDelay keeps it, said for the compiler
        if (d == 0)
            return;
        std::array<float, capacity> last;
        if (n >= d)
        {
            std::copy (data + n - d, data + n, last.begin());
            std::copy_backward (data, data + n - d, data + n);
            std::copy (held.begin(), held.begin() + (std::ptrdiff_t) d, data);
            std::copy (last.begin(), last.begin() + (std::ptrdiff_t) d, held.begin());
        }
        else
        {
            std::copy (data, data + n, last.begin());
            std::copy (held.begin(), held.begin() + (std::ptrdiff_t) n, data);
            std::copy (held.begin() + (std::ptrdiff_t) n, held.begin() + (std::ptrdiff_t) d, held.begin());
            std::copy (last.begin(), last.begin() + (std::ptrdiff_t) n, held.begin() + (std::ptrdiff_t) (d - n));
        }
    }

private:
    std::array<float, capacity> held {};
    size_t delay = 0;
};
