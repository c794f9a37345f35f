// The shapers of the stages above the host rate against the exact functions (in double),
// over the arguments the amplifier gives them and far beyond, on both lane widths.
#include "dsp/core/FastShapers.h"
#include "BitExact.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// Arguments from tiny to huge, both signs, a spread of mantissas; a length that is no
// multiple of eight, so that the tail of a block is checked too.
std::vector<float> arguments()
{
    std::vector<float> x;
    for (double m = 1.0e-12; m < 1.0e6; m *= 1.0137)
    {
        x.push_back ((float) m);
        x.push_back ((float) -m);
    }
    for (double v = -12.0; v <= 12.0; v += 0.00731)
        x.push_back ((float) v);
    x.push_back (0.0f);
    x.push_back (-0.0f);
    x.push_back (std::numeric_limits<float>::max());
    x.push_back (-std::numeric_limits<float>::max());
    x.push_back (std::numeric_limits<float>::denorm_min());
    return x;
}

double exactPowerLawClip (double x)
{
    const auto e = std::copysign (std::pow (std::abs (x), 1.08), x);
    return e * (e * e + 27.0) / (9.0 * e * e + 27.0 + 1.0e-6);
}

struct Case
{
    const char* name;
    void (*block) (float*, size_t) noexcept;
    void (*narrow) (float*, size_t) noexcept;
    double (*exact) (double);
    double tolerance;   // relative
};

// The clipper's power goes through a logarithm and an exponential: the argument of the
// exponential, rounded to float, costs a few float steps more where it is large.
const Case cases[] = {
    { "tanh", shapers::tanhInPlace, shapers::tanhInPlaceNarrow, [] (double x) { return std::tanh (x); }, 4.0e-7 },
    { "power-law clip", shapers::powerLawClipInPlace, shapers::powerLawClipInPlaceNarrow, exactPowerLawClip, 2.0e-6 },
};
} // namespace

// Within the case's tolerance of the exact value relative to it (1e-12 absolute for the
// smallest values); finite everywhere.
TEST (FastShapers, StayWithinAFewFloatStepsOfTheExactFunctions)
{
    const auto x = arguments();
    for (const auto& c : cases)
    {
        auto y = x;
        c.block (y.data(), y.size());

        double worst = 0.0;
        float worstAt = 0.0f;
        for (size_t i = 0; i < x.size(); ++i)
        {
            const auto exact = c.exact ((double) x[i]);
            ASSERT_TRUE (std::isfinite (y[i])) << c.name << " of " << x[i];
            if (c.block == shapers::tanhInPlace)
            {
                ASSERT_LE (std::abs (y[i]), 1.0f) << "tanh of " << x[i];
            }
            if (std::abs (x[i]) > 1.0e9f)
                continue;   // the clipper stops growing at 10^10, far beyond any signal
            const auto error = std::abs ((double) y[i] - exact) / std::max (std::abs (exact), 1.0e-12 / c.tolerance);
            if (error > worst)
            {
                worst = error;
                worstAt = x[i];
            }
        }
        EXPECT_LT (worst, c.tolerance) << c.name << ", worst at " << worstAt;
    }
}

TEST (FastShapers, ZeroGivesZeroAndNegatedArgumentsGiveNegatedValues)
{
    const auto x = arguments();
    for (const auto& c : cases)
    {
        auto positive = x, negative = x;
        for (auto& v : negative)
            v = -v;
        c.block (positive.data(), positive.size());
        c.block (negative.data(), negative.size());

        for (size_t i = 0; i < x.size(); ++i)
        {
            if (x[i] == 0.0f)
            {
                ASSERT_EQ (positive[i], 0.0f) << c.name;
                ASSERT_EQ (negative[i], 0.0f) << c.name;
            }
            else
            {
                ASSERT_EQ (bitsOfFloat (positive[i]), bitsOfFloat (-negative[i])) << c.name << " of " << x[i];
            }
        }
    }
}

// Eight lanes give the bits of four, and the tanh of one value alone (tanhOf, the power
// amplifier's functions) the bits of a block.
TEST (FastShapers, WideLanesGiveTheSameBitsAsNarrowOnes)
{
    const auto x = arguments();
    for (const auto& c : cases)
    {
        auto wide = x, narrow = x;
        c.block (wide.data(), wide.size());
        c.narrow (narrow.data(), narrow.size());
        for (size_t i = 0; i < x.size(); ++i)
        {
            ASSERT_EQ (bitsOfFloat (wide[i]), bitsOfFloat (narrow[i])) << c.name << " of " << x[i];
            if (c.block == shapers::tanhInPlace)
            {
                ASSERT_EQ (bitsOfFloat (shapers::tanhOf (x[i])), bitsOfFloat (wide[i])) << "tanh of " << x[i];
            }
        }
    }
}
