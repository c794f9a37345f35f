// The block tanh against the C library's, over the whole float range: every sign, exponent
// and a spread of mantissas, dense runs where its branches meet, specials, the tail of a
// block that is not a multiple of four, and the denormal-flushing mode the audio thread uses.
#include "dsp/core/VectorTanh.h"
#include "BitExact.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// Every 997th bit pattern, plus dense runs around the boundaries of the branches
// (2^-55, 2^-26, ln2 / 4, 1.5 ln2 / 2, 1, 22 and the infinities).
std::vector<float> inputs()
{
    std::vector<float> x;
    for (uint64_t u = 0; u < (1ull << 32); u += 997)
        x.push_back (floatFromBits ((uint32_t) u));

    for (const float centre : { 0x1p-55f, 0x1p-26f, 0.1732868f, 0.5198603f, 1.0f, 9.3f, 22.0f,
                                std::numeric_limits<float>::max() })
        for (const uint32_t sign : { 0u, 0x80000000u })
            for (int d = -20000; d <= 20000; ++d)
                x.push_back (floatFromBits ((bitsOfFloat (centre) + (uint32_t) d) | sign));

    for (const float special : { 0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min() })
        x.push_back (special);
    return x;
}

// The library function at run time (a constant argument would be folded by the compiler).
float libraryTanh (float x)
{
    static float (*volatile f) (float) = [] (float v) { return std::tanh (v); };
    return f (x);
}

struct Mismatches
{
    size_t count = 0;
    float firstInput = 0.0f;
};

Mismatches compare (const std::vector<float>& x, size_t blockSize, bool exact)
{
    auto y = x;
    for (size_t start = 0; start < y.size(); start += blockSize)
        tanhInPlace (y.data() + start, std::min (blockSize, y.size() - start));

    Mismatches m;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const auto expected = libraryTanh (x[i]);
        bool same = bitsOfFloat (expected) == bitsOfFloat (y[i]) || (std::isnan (expected) && std::isnan (y[i]));
        if (! exact && ! same)   // another library: within one step of it
            same = std::abs ((int64_t) bitsOfFloat (expected) - (int64_t) bitsOfFloat (y[i])) <= 1;
        if (! same && m.count++ == 0)
            m.firstInput = x[i];
    }
    return m;
}

// The C library whose tanhf this reproduces; a newer one may round a few values differently.
#if defined(__GLIBC__) && __GLIBC__ == 2 && __GLIBC_MINOR__ < 41
constexpr bool exactLibrary = true;
#else
constexpr bool exactLibrary = false;
#endif
} // namespace

TEST (VectorTanh, MatchesTheLibraryOverTheWholeRange)
{
    const auto x = inputs();
    for (const size_t blockSize : { (size_t) 1, (size_t) 3, (size_t) 7, (size_t) 128 })
    {
        const auto m = compare (x, blockSize, exactLibrary);
        EXPECT_EQ (m.count, 0u) << "block " << blockSize << ", first at " << m.firstInput;
    }
}

TEST (VectorTanh, MatchesTheLibraryWhileDenormalsAreFlushed)
{
    juce::ScopedNoDenormals noDenormals;
    const auto m = compare (inputs(), 128, exactLibrary);
    EXPECT_EQ (m.count, 0u) << "first at " << m.firstInput;
}

TEST (VectorTanh, StaysWithinTwoStepsOfTheTrueValue)
{
    // Independent of any library: the double-precision tanh rounded to float.
    const auto x = inputs();
    auto y = x;
    tanhInPlace (y.data(), y.size());

    int64_t worst = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        if (std::isnan (x[i]))
        {
            EXPECT_TRUE (std::isnan (y[i]));
            continue;
        }
        const auto truth = (float) std::tanh ((double) x[i]);
        worst = std::max (worst, std::abs ((int64_t) (int32_t) bitsOfFloat (truth) - (int64_t) (int32_t) bitsOfFloat (y[i])));
    }
    EXPECT_LE (worst, 2);
}
