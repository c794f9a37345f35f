#pragma once

#include "dsp/amp/HalfBandDesign.h"

#include <array>
#include <cstddef>

namespace halfband
{
// Which lanes run the sections: eight where the processor has them, as the product runs, or four
// whatever it has (the tests hold the two to the same bits).
enum class Width { best, four };

// First-order allpass sections y = (a x + x') - a y' in series, over one stream or two side by
// side (each with its own coefficients). Four consecutive samples are worked out at once: the
// recursion unrolled over them, so that the lanes of a vector carry them (two streams fill eight
// lanes). The groups of four sit at fixed places in the stream whatever the lengths of the calls
// (a call that ends inside a group works it out again when the group is whole), so a stream gives
// the same bits however it is cut into blocks, and four and eight lanes do the same operations.
//
// The counts of sections it runs are those the designs give (a doubling's branch, the host-rate
// twin of a round trip at each factor) and one, the band delay's: each has its loop.
class AllpassSections
{
public:
    static constexpr int maxSections = sectionsOf ((int) designs.size());

    // `count` sections per stream, a0 for the first stream, a1 (or a0) for the second.
    void setCoefficients (const float* a0, const float* a1, int count, Width width = Width::best) noexcept;
    void reset() noexcept;

    // n samples of each stream in, n out; in place allowed. in1 null: one stream.
    void process (const float* in0, const float* in1, float* out0, float* out1, size_t n) noexcept;

    int numSections() const noexcept { return sections; }
    // Samples of the current group already handed out: none at a group's start.
    int groupPhase() const noexcept { return phase; }

    struct Lanes
    {
        // Per section, both streams' four lanes: the coefficient, the terms of the unrolled
        // recursion (AllpassStep.h), and the state (the last input and output, in lane 3 of each
        // stream).
        alignas (32) std::array<std::array<float, 8>, maxSections> a {}, minusA {}, squareA {}, powers {}, lastIn {}, lastOut {};
    };

    // For loops that run the sections fused with other work, whole groups only.
    Lanes& laneState() noexcept { return lanes; }

    // The loops of this count of sections over whole groups, on the lanes it was set for: one
    // that moves the states on, and one that leaves them (a group not yet whole).
    using Loop = void (*) (Lanes&, const float* x0, const float* x1, float* y0, float* y1, size_t groups) noexcept;
    struct Loops
    {
        Loop commit = nullptr, peek = nullptr;
    };

private:
    Lanes lanes;
    std::array<Loops, 2> loops {};   // for one stream, for two
    int sections = 0;
    int phase = 0;   // samples of the current group already handed out
    std::array<std::array<float, 4>, 2> pending {};
};
} // namespace halfband
