#pragma once

#include "dsp/amp/AllpassSections.h"

#include <array>
#include <cstddef>

// Raises the amplifier's shapers to two, four or eight times the host rate and back, so that
// the harmonics a shaper makes above half the host rate no longer fold back as tones that are
// not in the note. Each doubling is a half-band filter of the designs in HalfBandDesign.h, its two
// branches of allpass sections running side by side (AllpassSections).
namespace halfband
{
// One doubling for one signal, with separate states for the way up and the way down.
struct DoublingStage
{
    AllpassSections upBranches, downBranches;

    // Doubling d's design (0, 1 or 2).
    void setDesign (int doubling, Width width) noexcept;
    void reset() noexcept;

    // m samples in, 2 m out.
    void up (const float* in, float* out, size_t m) noexcept;
    // 2 m samples in, m out.
    void down (const float* in, float* out, size_t m) noexcept;
};

// Up to two signals from the host rate to `factor` times it (1, 2, 4 or 8, set while audio is
// stopped) and back; each signal and direction keeps its own states. On eight lanes a block's
// whole groups of four go up or down through all the doublings in one pass (a doubling's two
// branches side by side in one vector, the samples interleaved in registers): the same operations
// in the same order as the doublings one after another, which the rest of a block and four lanes
// run.
class Oversampler
{
public:
    Oversampler() noexcept;

    void setFactor (int newFactor, Width width = Width::best) noexcept;
    int getFactor() const noexcept { return factor; }
    void reset() noexcept;
    // One signal's states only: it comes back from silence.
    void resetSignal (int signal) noexcept;

    // n host-rate samples of the signal in, factor n out. Factor one copies.
    void up (int signal, const float* in, float* out, size_t n) noexcept;
    // factor n samples in, n out.
    void down (int signal, const float* in, float* out, size_t n) noexcept;

private:
    static constexpr size_t chunk = 64;   // host-rate samples per pass through the stages

    using Stages = std::array<DoublingStage, designs.size()>;

    void run (bool down, int signal, const float* in, float* out, size_t n) noexcept;
    // Whether a signal's doublings can take whole groups in one pass: eight lanes, and every
    // stage of that way at the start of a group.
    bool fusable (const Stages& signal, bool down) const noexcept;
    void upByStages (Stages& signal, const float* in, float* out, size_t n) noexcept;
    void downByStages (Stages& signal, const float* in, float* out, size_t n) noexcept;

    int factor = 1;
    bool wide = false;
    std::array<bool, 2> cleared { true, true };   // per signal: no run since its last reset
    std::array<Stages, 2> stages;                  // per signal: the first, second and third doubling
};
} // namespace halfband
