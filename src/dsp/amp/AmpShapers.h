#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cstddef>

// The amplifier's shaping functions, one value each, and beside the power amplifier's the block
// forms its span runs: the same arithmetic, with the spans' fast tanh (FastShapers.h), value for
// value (tests hold each block form to its function).

// Tube-like rational shaper; the offset terms make tubeShape (0, k) exactly 0.
// Inline, so that the loops over a block vectorise and the value at zero folds away.
inline float tubeShape (float x, float k) noexcept
{
    const auto rational = [] (float v) { return v * (v * v + 27.0f) / (9.0f * v * v + 27.0f + 1.0e-6f); };

    const auto a = 1.22f * k;
    const auto z = a * (x + 0.085f);
    const auto z0 = 0.085f * a;
    return 0.955f * (rational (z) - rational (z0));
}

// The preamps' and the DURUDEZI's wave shapers hold one of these as their function. A span
// runs it on its block (shapeInPlace): the tube shape value by value, the tanh as the gain and
// then the spans' fast tanh over the block, value for value what the function gives.
struct TubeShaper
{
    float k;
    float operator() (float x) const noexcept { return tubeShape (x, k); }
};

struct TanhShaper
{
    float drive;
    float operator() (float x) const noexcept;   // the spans' fast tanh of drive x
};

void shapeInPlace (const juce::dsp::WaveShaper<float, TubeShaper>& shaper, float* x, size_t m) noexcept;
void shapeInPlace (const juce::dsp::WaveShaper<float, TanhShaper>& shaper, float* x, size_t m) noexcept;

// The power amplifier's "EL84": tanh (2 (x - 0.1)) - tanh (-0.2) on CRUNCH, tanh (0.9 (x + 0.05))
// - tanh (0.045) on CLEAN; and its "6973", c held to [0, 2]: u = (1 + 0.18 c) x / 1.6,
// w = u / (1 + (0.65 + 0.25 c) u^2), 1.6 (w + 0.5 c (tanh (u) - w)). Each gives exactly 0 for 0.
float el84ShapeCrunch (float x) noexcept;
float el84ShapeClean (float x) noexcept;
float shape6973 (float x, float c) noexcept;

namespace poweramp
{
// The 6973's c in the power amplifier.
inline constexpr float tubeCharacter = 1.1f;

// m samples of the power span in place: each x becomes el84ShapeCrunch (or el84ShapeClean) of
// drive x.
void el84Shapes (bool crunch, float drive, float* x, size_t m) noexcept;

// Both models of the same m samples: x as el84Shapes leaves it, and `tube` shape6973 of
// drive6973 x with c = tubeCharacter. `scratch` takes m values.
void bothShapes (bool crunch, float el84Drive, float drive6973, float* x, float* tube, float* scratch, size_t m) noexcept;
} // namespace poweramp
