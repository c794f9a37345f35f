#pragma once

#include <array>
#include <cstddef>
#include <vector>

// Raises the amplifier's shapers to two, four or eight times the host rate and back, so that
// the harmonics a shaper makes above half the host rate no longer fold back as tones that are
// not in the note.
//
// Each doubling is a polyphase half-band filter: two branches of first-order allpass sections
// in z^-2 with elliptic coefficients. Such a filter is minimum phase: it delays the band by
// about two host samples for the first doubling and a fraction of one for each further one,
// and nothing comes out of it before what went in (a linear-phase filter as steep delays by
// ten or more and rings ahead of a pick attack, which a drive after it amplifies).
//
// The first doubling passes up to 0.4 of the host rate and stops from 0.6, 70 dB down (what
// a shaper makes between half and 0.6 of the host rate folds into the top of the band, which
// the post voicing's low-pass closes); the second stops from 1.55 of the host rate and the
// third from 3.55, where nothing the shaper makes is strong.
//
// Going up and coming straight back down gives, at the host rate, the first doubling's two
// branches in series (an allpass) and the further doublings' own such allpasses, which
// delay the band by a fraction of a host sample: RoundTripTwin runs that response at the
// host rate, so that a path that skips a shaper (a pedal that is off, a crossfade's dry side,
// the bypassed amplifier) lines up with one that goes through it.
namespace halfband
{
// The allpass coefficients of an elliptic half-band filter with `count` sections whose
// transition band is `transition` wide (a fraction of the rate it runs at), ascending: the
// even ones form the branch without delay, the odd ones the delayed branch.
std::vector<double> designCoefficients (int count, double transition);

// First-order allpass sections y = (a x + x') - a y' in series, over one stream or two side
// by side (each with its own coefficients). Four consecutive samples are worked out at once:
// the recursion unrolled over them, so that the lanes of a vector carry them (two streams fill
// eight lanes). The groups of four sit at fixed places in the stream whatever the lengths of
// the calls (a call that ends inside a group works it out again when the group is whole), so a
// stream gives the same bits however it is cut into blocks, and four and eight lanes do the
// same operations.
class AllpassSections
{
public:
    static constexpr int maxSections = 8;

    // `count` sections per stream, a0 for the first stream, a1 (or a0) for the second.
    void setCoefficients (const float* a0, const float* a1, int count) noexcept;
    void reset() noexcept;

    // n samples of each stream in, n out; in place allowed. in1 null: one stream.
    void process (const float* in0, const float* in1, float* out0, float* out1, size_t n) noexcept;

    int numSections() const noexcept { return sections; }
    // Samples of the current group already handed out: none at a group's start.
    int groupPhase() const noexcept { return phase; }

    struct Lanes
    {
        // Per section, both streams' four lanes: the coefficient, its powers for the unrolled
        // recursion, and the state (the last input and output, in lane 3 of each stream).
        alignas (32) std::array<std::array<float, 8>, maxSections> a {}, minusA {}, squareA {}, powers {}, lastIn {}, lastOut {};
    };

    // For loops that run the sections fused with other work, whole groups only.
    Lanes& laneState() noexcept { return lanes; }

private:
    Lanes lanes;
    int sections = 0;
    int phase = 0;   // samples of the current group already handed out
    std::array<std::array<float, 4>, 2> pending {};
};

// One doubling for one signal, with separate states for the way up and the way down.
struct DoublingStage
{
    AllpassSections upBranches, downBranches;

    void setCoefficients (const std::vector<double>& coefficients) noexcept;
    void reset() noexcept;

    // m samples in, 2 m out.
    void up (const float* in, float* out, size_t m) noexcept;
    // 2 m samples in, m out.
    void down (const float* in, float* out, size_t m) noexcept;

    // The delay at low frequencies of an up and a down, in samples of the stage's lower rate.
    double roundTripDelay() const noexcept;

    std::vector<double> design;
};

// Up to two signals from the host rate to `factor` times it (1, 2, 4 or 8, set while audio is
// stopped) and back; each signal and direction keeps its own states.
class Oversampler
{
public:
    static constexpr int maxFactor = 8;

    Oversampler() noexcept;

    void setFactor (int newFactor) noexcept;
    int getFactor() const noexcept { return factor; }
    void reset() noexcept;
    // One signal's states only: it comes back from silence.
    void resetSignal (int signal) noexcept;

    // n host-rate samples of the signal in, factor n out. Factor one copies.
    void up (int signal, const float* in, float* out, size_t n) noexcept;
    // factor n samples in, n out.
    void down (int signal, const float* in, float* out, size_t n) noexcept;

    // Delay at low frequencies of an up and a down at this factor, in host samples.
    static double roundTripDelay (int factor) noexcept;

private:
    static constexpr size_t chunk = 64;   // host-rate samples per pass through the stages

    int doublings() const noexcept { return factor == 8 ? 3 : (factor == 4 ? 2 : 1); }
    void run (bool down, int signal, const float* in, float* out, size_t n) noexcept;
    // Whether a signal's doublings can take whole groups in one pass (eight lanes, the designs'
    // section counts, every stage of that way at the start of a group).
    bool fusable (const std::array<DoublingStage, 3>& signal, bool down) const noexcept;
    void upByStages (std::array<DoublingStage, 3>& signal, const float* in, float* out, size_t n) noexcept;
    void downByStages (std::array<DoublingStage, 3>& signal, const float* in, float* out, size_t n) noexcept;

    int factor = 1;
    std::array<bool, 2> cleared { true, true };   // per signal: no run since its last reset
    std::array<std::array<DoublingStage, 3>, 2> stages;   // per signal: the first, second and third doubling
};

// The host-rate answer of an up and a down with nothing between them, at one factor: the first
// doubling's branches in series, exactly, and each further doubling's branches as host-rate
// sections of the same delay at low frequencies (they differ from it by hundredths of a sample
// in the band). Runs a dry path so that it lines up with one through a span.
class RoundTripTwin
{
public:
    void setFactor (int factor) noexcept;
    void reset() noexcept;
    void process (float* data, size_t n) noexcept;
    bool isIdentity() const noexcept { return chain.numSections() == 0; }

private:
    AllpassSections chain;
};

// Only the delay of a round trip at one factor where a note lies: whole host samples and one
// first-order section for the rest (in phase with the twin to 0.9 degrees at 4 kHz at 48 kHz,
// 7.4 at 8 kHz). Runs a path that is heard alone, a pedal that is off, for a sixth of the twin's
// work; a crossfade that mixes the path with a span's output runs the twin.
class BandDelay
{
public:
    void setFactor (int factor) noexcept;
    void reset() noexcept;
    void process (float* data, size_t n) noexcept;

private:
    AllpassSections section;
    // The whole samples: the last `wholeSamples` outputs of the section, held for the next call.
    static constexpr size_t maxWhole = 32;
    size_t wholeSamples = 0;
    std::array<float, maxWhole> held {};
};

// The same response run inside a span, on its samples: each doubling's sections at its own
// rate's delay (the first's one host sample, the second's half of one, the third's a quarter),
// so that over the host band it gives what a round trip through the span's half-bands gives,
// while the span's samples above that band pass at full level. Lines up a span's signal with a
// part of it that went down to the host rate and back up.
class SpanRateTwin
{
public:
    void setFactor (int factor) noexcept;
    void reset() noexcept;
    // m samples of the span, m a whole number of host samples.
    void process (float* data, size_t m) noexcept;

private:
    int factor = 1, sections = 0;
    std::array<float, AllpassSections::maxSections> a {};
    std::array<int, AllpassSections::maxSections> spacing {};
    std::array<std::array<float, 8>, AllpassSections::maxSections> lastIn {}, lastOut {};
};
} // namespace halfband
