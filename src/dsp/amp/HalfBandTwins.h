#pragma once

#include "dsp/amp/AllpassSections.h"
#include "dsp/amp/WholeSampleDelay.h"

#include <array>
#include <cstddef>

// What lines a path up with one through a span of oversampled shapers, where the path does not
// go up and down itself. Going up and coming straight back down gives, at the host rate, the
// first doubling's two branches in series (an allpass) and the further doublings' own such
// allpasses, which delay the band by a fraction of a host sample. Which path takes which is in
// docs/architecture.md ("The amplifier's oversampling").
namespace halfband
{
// The host-rate answer of an up and a down with nothing between them, at one factor: the first
// doubling's branches in series, exactly, and each further doubling's branches as host-rate
// sections of the same delay at low frequencies (they differ from it by hundredths of a sample
// in the band). Runs a dry path so that it lines up with one through a span.
class RoundTripTwin
{
public:
    void setFactor (int factor, Width width = Width::best) noexcept;
    void reset() noexcept;
    void process (float* data, size_t n) noexcept;

private:
    AllpassSections chain;
};

// A delay below 32 samples where a note lies: whole samples and one first-order section for the
// fraction below one. At a factor, the round trip's (in phase with the twin to 0.9 degrees at
// 4 kHz at 48 kHz, 7.4 at 8 kHz): it runs a path that is heard alone, a pedal that is off, for a
// sixth of the twin's work; a crossfade that mixes the path with a span's output runs the twin.
class BandDelay
{
public:
    void setFactor (int factor, Width width = Width::best) noexcept;
    void setDelay (double samples, Width width = Width::best) noexcept;
    void reset() noexcept;
    void process (float* data, size_t n) noexcept;

private:
    AllpassSections section;
    WholeSampleDelay<32> wholeSamples;
};

// The same response run inside a span, on its samples: each doubling's sections at its own
// rate's delay (the first's one host sample, the second's half of one, the third's a quarter),
// so that over the host band it gives what a round trip through the span's half-bands gives,
// while the span's samples above that band pass at full level. Lines up a span's signal with a
// part of it that went down to the host rate and back up.
class SpanRateTwin
{
public:
    void setFactor (int factor, Width width = Width::best) noexcept;
    void reset() noexcept;
    // m samples of the span, m a whole number of host samples.
    void process (float* data, size_t m) noexcept;

    // Each section's last eight inputs and outputs.
    using History = std::array<float, 8>;

private:
    int factor = 1, sections = 0;
    bool wide = false;
    std::array<float, AllpassSections::maxSections> a {};
    std::array<History, AllpassSections::maxSections> lastIn {}, lastOut {};
};
} // namespace halfband
