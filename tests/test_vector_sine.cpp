// The block sine against the sine in double precision rounded to float (the float nearest
// the true sine), over the arguments the reverb's modulation hands it and far beyond, in
// place and with an odd block length; and within one step of the C library's sinf.
#include "dsp/core/VectorSine.h"
#include "BitExact.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
float librarySine (float x)
{
    static float (*volatile f) (float) = [] (float v) { return std::sin (v); };
    return f (x);
}

// Both signs of: 0, every 211th float up to 16 (the modulation's arguments lie in -1..8), and
// every 997th from there up to 10^5.
std::vector<float> inputs()
{
    std::vector<float> x;
    for (const uint32_t sign : { 0u, 0x80000000u })
    {
        x.push_back (floatFromBits (sign));
        for (uint32_t u = 1; u < bitsOfFloat (16.0f); u += 211)
            x.push_back (floatFromBits (u | sign));
        for (uint32_t u = bitsOfFloat (16.0f); u < bitsOfFloat (1.0e5f); u += 997)
            x.push_back (floatFromBits (u | sign));
    }
    return x;
}
} // namespace

TEST (VectorSine, GivesTheFloatNearestTheSine)
{
    auto x = inputs();
    if (x.size() % 2 != 0)
        x.pop_back();

    std::vector<float> y (x.size());
    sineOf (x.data(), y.data(), x.size());

    int mismatches = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const float nearest = (float) std::sin ((double) x[i]);
        if (y[i] != nearest && mismatches++ < 5) // either zero for a zero
            ADD_FAILURE() << "sin (" << x[i] << ") = " << y[i] << ", nearest float " << nearest;

        const float library = librarySine (x[i]);
        const auto steps = std::abs ((int64_t) bitsOfFloat (std::abs (y[i])) - (int64_t) bitsOfFloat (std::abs (library)));
        if (steps > 1 && mismatches++ < 5)
            ADD_FAILURE() << "sin (" << x[i] << ") = " << y[i] << ", sinf " << library;
    }
    EXPECT_EQ (mismatches, 0);
}

TEST (VectorSine, OddBlocksInPlaceAndOneValueGiveTheSameValues)
{
    const float x[] = { 0.3f, -1.7f, 6.2f, 7.9f, -0.001f };
    float whole[5];
    sineOf (x, whole, 5);

    // The one-value form against the widest lanes and the tail.
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ (bitsOfFloat (sineOf (x[i])), bitsOfFloat (whole[i])) << x[i];

    for (size_t count = 1; count <= 5; ++count)
    {
        SCOPED_TRACE (count);
        float out[5] {}, inPlace[5] {};
        std::copy (x, x + count, inPlace);
        sineOf (x, out, count);
        sineOf (inPlace, inPlace, count);
        for (size_t i = 0; i < count; ++i)
        {
            EXPECT_EQ (bitsOfFloat (out[i]), bitsOfFloat (whole[i]));
            EXPECT_EQ (bitsOfFloat (inPlace[i]), bitsOfFloat (whole[i]));
        }
    }
}

TEST (VectorSine, SlowSweepAcrossEveryQuadrantMatchesOneValueAtATime)
{
    // Blocks whose lanes share a quadrant's parity take one kernel, those that straddle a
    // quadrant's edge take both: a slow sweep over two turns meets both kinds at every edge.
    std::vector<float> x;
    for (float phase = -0.01f; phase < 12.6f; phase += 0.00123f)
        x.push_back (phase);

    std::vector<float> y (x.size());
    sineOf (x.data(), y.data(), x.size());
    int mismatches = 0;
    for (size_t i = 0; i < x.size(); ++i)
        if (bitsOfFloat (y[i]) != bitsOfFloat (sineOf (x[i])) && mismatches++ < 5)
            ADD_FAILURE() << "sin (" << x[i] << ") = " << y[i] << ", one at a time " << sineOf (x[i]);
    EXPECT_EQ (mismatches, 0);
}
