#pragma once

// Measures shared by every test, one meaning per name: a range is always (from, count).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace keltav::test
{
// RMS of x[from, from + count), the range clamped to the signal; 0 when it is empty.
inline double rms (const std::vector<float>& x, std::ptrdiff_t from, std::ptrdiff_t count)
{
    const auto begin = std::max<std::ptrdiff_t> (from, 0);
    const auto end = std::min<std::ptrdiff_t> (from + count, (std::ptrdiff_t) x.size());
    double sum = 0.0;
    for (auto i = begin; i < end; ++i)
        sum += (double) x[(size_t) i] * x[(size_t) i];
    return end > begin ? std::sqrt (sum / (double) (end - begin)) : 0.0;
}

// RMS of the first n samples.
inline double rms (const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) x[i] * x[i];
    return n > 0 ? std::sqrt (sum / n) : 0.0;
}

// Decibels of an amplitude ratio; ratios at or below 1e-30 read as -600 dB.
inline double toDb (double ratio) { return 20.0 * std::log10 (std::max (ratio, 1e-30)); }
} // namespace keltav::test
