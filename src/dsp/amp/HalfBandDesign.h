#pragma once

#include <array>
#include <cstddef>
#include <vector>

// The half-band filters of the amplifier's oversampling: what they are, not how they run.
//
// Each doubling of the rate is a polyphase half-band filter: two branches of first-order
// allpass sections in z^-2 with elliptic coefficients. Such a filter is minimum phase: it delays
// the band by about two host samples for the first doubling and a fraction of one for each
// further one, and nothing comes out of it before what went in (a linear-phase filter as steep
// delays by ten or more and rings ahead of a pick attack, which a drive after it amplifies).
namespace halfband
{
// A doubling's design: its allpass sections (both branches together; the branch without delay
// takes the even ones, the delayed branch the odd ones) and its transition band, a fraction of
// the rate it runs at, centred on a quarter of it.
struct Design
{
    int sections;
    double transition;

    constexpr int branchSections() const noexcept { return sections / 2; }
};

// The three doublings. The first is steep: it passes up to 0.4 of the host rate and stops from
// 0.6, 70 dB down (what a shaper makes between half and 0.6 of the host rate folds into the top
// of the band, which the post voicing's low-pass closes). The others are wide, where a shaper's
// own harmonics are weak: the second from 0.45 to 1.55 of the host rate (42 dB at the edge, far
// more towards twice the rate, where the strong low harmonics would fold), the third from 0.45
// to 3.55 (52 dB). The counts are what the fast paths are built from: a design whose count they
// cannot take stops the build there.
inline constexpr std::array<Design, 3> designs { { { 4, 0.1 }, { 2, 0.1375 }, { 2, 0.194 } } };
inline constexpr int maxFactor = 1 << designs.size();

static_assert (designs[0].sections % 2 == 0 && designs[1].sections % 2 == 0 && designs[2].sections % 2 == 0,
               "a half-band design splits its sections evenly between its two branches");

// How many doublings a factor of 1, 2, 4 or 8 takes, and the factor of a count.
constexpr int doublingsOf (int factor) noexcept { return factor >= 8 ? 3 : (factor >= 4 ? 2 : (factor >= 2 ? 1 : 0)); }
constexpr int factorOf (int doublings) noexcept { return 1 << doublings; }

// Sections in series of the first `doublings` designs (the host-rate twin of a round trip runs
// them all).
constexpr int sectionsOf (int doublings) noexcept
{
    int count = 0;
    for (int d = 0; d < doublings; ++d)
        count += designs[(std::size_t) d].sections;
    return count;
}

// The allpass coefficients of an elliptic half-band filter with `count` sections whose transition
// band is `transition` wide, ascending (see the .cpp for the method).
std::vector<double> designCoefficients (int count, double transition);

// The coefficients of doubling d (0, 1 or 2), designed once when the program loads.
const std::vector<double>& coefficientsOf (int doubling) noexcept;

// Delay at low frequencies of sections (a + z^-1) / (1 + a z^-1) in series, in their samples.
double sectionsDelay (const std::vector<double>& coefficients) noexcept;

// Delay at low frequencies of going up to `factor` times the host rate and straight back down,
// in host samples: each doubling's two branches in series, at its lower rate (1.8 host samples at
// a factor of two, 2.2 at four, 2.5 at eight).
double roundTripDelay (int factor) noexcept;
} // namespace halfband
