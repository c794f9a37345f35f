/*
 * Computes the power amplifier's EL84 and 6973 curves, both value by value and in place over
 * blocks, plus block forms of the preamp wave shapers. Each block form splits a shape into a
 * per-sample argument, one fast tanh over the whole block, and a per-sample finish, reusing the
 * same helpers the single-value functions use. The EL84 curves subtract their own tanh at zero, so
 * silence stays zero.
 */
#include "dsp/amp/AmpShapers.h"
#include "dsp/amp/AmpChainDetail.h"
#include "dsp/core/FastShapers.h"

using namespace ampchaindetail;

namespace
{
// Each shape in the steps a block takes them: an argument, the tanh over the whole block, and what
// follows it. Each EL84 subtracts the tanh of its own argument at zero, so that silence stays
// exactly zero.
inline float el84Argument (bool crunch, float x) noexcept
{
    return crunch ? 2.0f * (x - 0.1f) : 0.9f * (x + 0.05f);
}

inline float el84AtZero (bool crunch) noexcept
{
    return shapers::tanhOf (el84Argument (crunch, 0.0f));
}

inline float argument6973 (float x, float c) noexcept
{
    return (1.0f + 0.18f * c) * x / 1.6f;
}

inline float after6973 (float u, float tanhU, float c) noexcept
{
    // With c = 0 and u = 1, w = 1/1.65 ≈ 0.606 and the result is 1.6 · 0.606 ≈ 0.97; a larger c
    // blends w toward tanh(u).
    const auto w = u / (1.0f + (0.65f + 0.25f * c) * u * u);
    return 1.6f * (w + 0.5f * c * (tanhU - w));
}
} // namespace

float el84ShapeCrunch (float x) noexcept
{
    return shapers::tanhOf (el84Argument (true, x)) - el84AtZero (true);
}

float el84ShapeClean (float x) noexcept
{
    return shapers::tanhOf (el84Argument (false, x)) - el84AtZero (false);
}

float shape6973 (float x, float c) noexcept
{
    // bothShapes skips this clamp because tubeCharacter, 1.1, already lies in [0, 2].
    c = c < 0.0f ? 0.0f : (c > 2.0f ? 2.0f : c);
    const auto u = argument6973 (x, c);
    return after6973 (u, shapers::tanhOf (u), c);
}

namespace poweramp
{
void el84Shapes (bool crunch, float drive, float* x, size_t m) noexcept
{
    const auto atZero = el84AtZero (crunch);
    eachValue (m, [=] (size_t j) { x[j] = el84Argument (crunch, drive * x[j]); });
    shapers::tanhInPlace (x, m);
    eachValue (m, [=] (size_t j) { x[j] -= atZero; });
}

void bothShapes (bool crunch, float el84Drive, float drive6973, float* x, float* tube, float* scratch, size_t m) noexcept
{
    constexpr auto c = tubeCharacter;
    const auto atZero = el84AtZero (crunch);
    // tanhU uses scratch, so scratch must hold m floats; tube keeps u because after6973 needs both
    // u and tanh(u).
    auto* tanhU = scratch;
    eachValue (m, [=] (size_t j)
    {
        // The input is read once, before x is overwritten, so both models shape the same sample.
        const auto in = x[j];
        tube[j] = argument6973 (drive6973 * in, c);
        tanhU[j] = tube[j];
        x[j] = el84Argument (crunch, el84Drive * in);
    });

    shapers::tanhInPlace (x, m);
    shapers::tanhInPlace (tanhU, m);

    eachValue (m, [=] (size_t j)
    {
        x[j] = x[j] - atZero;
        tube[j] = after6973 (tube[j], tanhU[j], c);
    });
}
} // namespace poweramp

float TanhShaper::operator() (float x) const noexcept
{
    return shapers::tanhOf (drive * x);
}

void shapeInPlace (const juce::dsp::WaveShaper<float, TubeShaper>& shaper, float* x, size_t m) noexcept
{
    eachValue (m, [x, &shaper] (size_t j) { x[j] = shaper.processSample (x[j]); });
}

void shapeInPlace (const juce::dsp::WaveShaper<float, TanhShaper>& shaper, float* x, size_t m) noexcept
{
    // The gain goes on first, then the block tanh, giving what TanhShaper returns for each value.
    const auto drive = shaper.functionToUse.drive;
    eachValue (m, [x, drive] (size_t j) { x[j] *= drive; });
    shapers::tanhInPlace (x, m);
}
