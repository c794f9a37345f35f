#pragma once

#include <cmath>
#include <limits>

// How long a unit goes on sounding after its input stops, in seconds: until its output has
// fallen 60 dB. Infinite where a loop holds the sound up.

// A loop that passes its signal round with this gain, once per round of this length: the
// first round, then as many as it takes to fall 60 dB.
inline double loopRingOutSeconds (double gain, double roundSeconds) noexcept
{
    if (! (gain < 1.0))
        return std::numeric_limits<double>::infinity();
    const double rounds = gain > 0.0 ? 3.0 / -std::log10 (gain) : 0.0;
    return (rounds + 1.0) * roundSeconds;
}

// Two units one after the other: the slower decay sets the pace, and two equal ones last about
// 1.4 to 1.5 times as long as one (their decays convolve), as the root of the summed squares does.
inline double ringOutInSeries (double first, double second) noexcept
{
    return std::hypot (first, second);
}
