// The vector layer's lane moves and lane-wise operations against what each means for one lane
// at a time, at four lanes and (where the processor has AVX2) at eight, bit for bit.
#include "dsp/core/WideLanes.h"
#include "BitExact.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// Values a lane move must carry unchanged, with the ones a lane-wise operation treats apart:
// both zeros (+0 meets -0 in the first lane of two vectors at either width), infinities, NaN
// with a payload, the largest and the smallest floats.
std::vector<float> laneValues()
{
    const auto infinity = std::numeric_limits<float>::infinity(), largest = std::numeric_limits<float>::max();
    // The fixed values fill the first vectors: at four lanes a = in[0..3] and b = in[4..7], at
    // eight a = in[0..7] and b = in[8..15]. Index 4 and index 8 both hold -0, so lane 0 pairs +0
    // with -0 at either width.
    std::vector<float> v { 0.0f, -0.0f, infinity, -infinity, -0.0f, floatFromBits (0x7fc01234u), largest, -largest,
                           -0.0f, floatFromBits (0xffa00001u), std::numeric_limits<float>::denorm_min(), -1.0e-40f };
    // The remaining 52 values are sin(1.7k + 0.3) scaled by 2^(k % 9), so signs and exponents vary
    // lane to lane and magnitudes reach 256. The loop stops at exactly 64, enough for the
    // eight-by-eight transpose.
    for (int k = 0; (int) v.size() < 64; ++k)
        v.push_back ((float) std::sin (1.7 * k + 0.3) * (float) (1 << (k % 9)));
    return v;
}

// Each operation as the lanes do it (run) and as one lane at a time means it (reference):
// 64 values in, up to 64 out, the rows of a vector `lanes` values long.
struct Interleave
{
    template <typename L>
    static KELTAV_LANES_INLINE void run (const float* in, float* out) noexcept
    {
        const auto a = L::load (in), b = L::load (in + L::count);
        L::store (out, L::interleavedLow (a, b));
        L::store (out + L::count, L::interleavedHigh (a, b));
    }

    static void reference (int lanes, const float* in, float* out)
    {
        // Lane k of a is paired with lane k of b. At eight lanes the first vector must hold a0 b0
        // a1 b1 a2 b2 a3 b3, so interleavedLow works across the whole width, not within each
        // four-lane half.
        for (int k = 0; k < lanes; ++k)
        {
            out[2 * k] = in[k];
            out[2 * k + 1] = in[lanes + k];
        }
    }
};

struct Deinterleave
{
    template <typename L>
    static KELTAV_LANES_INLINE void run (const float* in, float* out) noexcept
    {
        const auto a = L::load (in), b = L::load (in + L::count);
        L::store (out, L::evensOf (a, b));
        L::store (out + L::count, L::oddsOf (a, b));
    }

    // This undoes Interleave: even positions of a followed by b go to the first vector, odd
    // positions to the second. At four lanes, in 0..7 gives out 0 2 4 6 1 3 5 7.
    static void reference (int lanes, const float* in, float* out)
    {
        for (int k = 0; k < lanes; ++k)
        {
            out[k] = in[2 * k];
            out[lanes + k] = in[2 * k + 1];
        }
    }
};

struct ReverseSwapShift
{
    template <typename L>
    static KELTAV_LANES_INLINE void run (const float* in, float* out) noexcept
    {
        const auto a = L::load (in), b = L::load (in + L::count);
        L::store (out, L::reversed (a));
        L::store (out + L::count, L::pairsSwapped (a));
        L::store (out + 2 * L::count, L::shiftedUp (a, b));
    }

    // k ^ 1 swaps neighbours, 0 with 1 and 2 with 3. shiftedUp moves a up one lane and feeds b's
    // lane 0 into the gap, so at four lanes the third row is in[4], in[0], in[1], in[2].
    static void reference (int lanes, const float* in, float* out)
    {
        for (int k = 0; k < lanes; ++k)
        {
            out[k] = in[lanes - 1 - k];
            out[lanes + k] = in[k ^ 1];
            out[2 * lanes + k] = k == 0 ? in[lanes] : in[k - 1];
        }
    }
};

// Four rows of four: at eight lanes the low halves form one block and the high halves another.
struct TransposeHalves
{
    template <typename L>
    static KELTAV_LANES_INLINE void run (const float* in, float* out) noexcept
    {
        auto a = L::load (in), b = L::load (in + L::count), c = L::load (in + 2 * L::count), d = L::load (in + 3 * L::count);
        L::transposeHalves (a, b, c, d);
        L::store (out, a);
        L::store (out + L::count, b);
        L::store (out + 2 * L::count, c);
        L::store (out + 3 * L::count, d);
    }

    // Each half is its own 4 by 4 block, transposed alone. At eight lanes out[14] (row 1, half 1,
    // column 2) takes in[2 * 8 + 4 + 1] = in[21]; at four lanes only 16 values are written.
    static void reference (int lanes, const float* in, float* out)
    {
        for (int half = 0; half < lanes / 4; ++half)
            for (int row = 0; row < 4; ++row)
                for (int column = 0; column < 4; ++column)
                    out[row * lanes + 4 * half + column] = in[column * lanes + 4 * half + row];
    }
};

struct LaneWise
{
    template <typename L>
    static KELTAV_LANES_INLINE void run (const float* in, float* out) noexcept
    {
        const auto a = L::load (in), b = L::load (in + L::count);
        // On ties and on NaN, a < b and a > b are both false, so lesserOf and greaterOf must both
        // return b. Since lane 0 pairs +0 with -0, both rows must start with -0.
        L::store (out, L::lesserOf (a, b));
        L::store (out + L::count, L::greaterOf (a, b));
        L::store (out + 2 * L::count, L::magnitude (a));
        L::store (out + 3 * L::count, L::withSignOf (L::magnitude (a), b));
        // Infinities and NaN must become +0, while every finite value, subnormals included, passes
        // unchanged, as the reference's test against the largest float requires.
        L::store (out + 4 * L::count, L::finiteOrZero (a));
        L::store (out + 5 * L::count, L::pick (a < b, a, b));
        L::store (out + 6 * L::count, L::splat (in[1]));
        // Lane k of counting(-3) must hold k - 3, matching the reference's k - 3 + bits, so one
        // row checks both counting and laneBits.
        L::store (out + 7 * L::count, L::toFloats (L::counting (-3) + L::splat (L::laneBits (a < b))));
    }

    static void reference (int lanes, const float* in, float* out)
    {
        // Bit k records lane k's a < b. If only lanes 0 and 2 compare true, bits is 5 and row 7
        // starts 2, 3, 4, 5.
        int bits = 0;
        for (int k = 0; k < lanes; ++k)
            bits |= (in[k] < in[lanes + k] ? 1 : 0) << k;

        for (int k = 0; k < lanes; ++k)
        {
            const float a = in[k], b = in[lanes + k];
            out[k] = a < b ? a : b;
            out[lanes + k] = a > b ? a : b;
            out[2 * lanes + k] = std::abs (a);
            // copysign takes b's sign bit even when b is NaN or a zero, so withSignOf is held to
            // the sign bit rather than to b < 0.
            out[3 * lanes + k] = std::copysign (std::abs (a), b);
            out[4 * lanes + k] = std::abs (a) <= std::numeric_limits<float>::max() ? a : 0.0f;
            out[5 * lanes + k] = a < b ? a : b;
            out[6 * lanes + k] = in[1];
            out[7 * lanes + k] = (float) (k - 3 + bits);
        }
    }
};

// Each operation gets one instantiation per width, so a Case can hold both as plain function
// pointers. The test calls runWide only after checking hasWideLanes.
template <typename Op>
void runNarrow (const float* in, float* out)
{
    Op::template run<FloatLanes<4>> (in, out);
}

template <typename Op>
KELTAV_WIDE_LANES void runWide (const float* in, float* out)
{
    Op::template run<FloatLanes<8>> (in, out);
}

// One row of the first test: a name for failure messages, the two lane runs, and the one-lane
// reference, which takes the width first.
struct Case
{
    const char* name;
    void (*narrow) (const float*, float*);
    void (*wide) (const float*, float*);
    void (*reference) (int, const float*, float*);
};

template <typename Op>
Case caseOf (const char* name)
{
    return { name, runNarrow<Op>, runWide<Op>, Op::reference };
}

// Eight rows of eight, transposed whole.
KELTAV_WIDE_LANES void transposeEight (const float* in, float* out)
{
    using L = EightLanes;
    // rows holds all 64 values and is transposed in place, so afterwards lane k of rows[r] holds
    // in[8k + r].
    L::F rows[8];
    for (int r = 0; r < 8; ++r)
        rows[r] = L::load (in + 8 * r);
    L::transpose (rows);
    for (int r = 0; r < 8; ++r)
        L::store (out + 8 * r, rows[r]);
}

// EightLanes' operations on a = in[0..7] and b = in[8..15] (c = in[32..39], whole numbers
// apart), a row of eight each; the lane bits of a < b in bits.
KELTAV_WIDE_LANES void runEightLanes (const float* in, float* out, int& bits)
{
    using L = EightLanes;
    // c is read from generated values of varied size, for the float-to-int-to-float round trip in
    // row 2.
    const auto a = L::load (in), b = L::load (in + 8), c = L::load (in + 32);
    L::store (out, L::splat (in[1]));
    // Lane k gets -3 + k + 5 = k + 2, so 2 through 9.
    L::store (out + 8, L::toFloats (L::counting (-3) + L::splat (5)));
    L::store (out + 16, L::toFloats (L::toInts (c)));
    // The test expects the float whose bit pattern is 1 for a finite lane and 0 otherwise, so
    // floatsOf must reinterpret bits rather than convert values.
    L::store (out + 24, L::floatsOf (L::finite (a) & L::splat (1)));
    L::store (out + 32, L::finiteOrZero (b));
    L::store (out + 40, L::boundedOrZero (a, -8.0f, 8.0f));
    L::store (out + 48, L::boundedOrZero (b, -0.5f, 0.25f));
    L::store (out + 56, L::pick (a < b, a, b));
    L::store (out + 64, L::reversed (a));
    bits = L::laneBits (a < b);
}

// max then min, the bound second, NaN to +0: what boundedOrZero means for one lane.
float boundedOrZeroOf (float x, float lo, float hi)
{
    // Without this check NaN would fail x > lo and come out as lo rather than +0.
    if (std::isnan (x))
        return 0.0f;
    // With lo -8 and hi 8, +inf gives 8 and -inf gives -8, while -0 stays -0 because -0 > -8.
    const float raised = x > lo ? x : lo;
    return raised < hi ? raised : hi;
}

struct Halves
{
    template <typename L>
    static KELTAV_LANES_INLINE void run (const float* in, float* out) noexcept
    {
        // Loading from in + 8 assumes eight lanes, so Halves has no reference and runs only
        // through runWide.
        const auto a = L::load (in), b = L::load (in + 8);
        L::store (out, L::lowHalves (a, b));
        L::store (out + 8, L::highHalves (a, b));
        L::store (out + 16, L::splatHalves (in[3], in[12]));
        // lowHalf and highHalf yield four-lane vectors, hence the FloatLanes<4> stores.
        FloatLanes<4>::store (out + 24, L::lowHalf (b));
        FloatLanes<4>::store (out + 28, L::highHalf (a));
    }
};
} // namespace

TEST (WideLanes, LaneMovesAndLaneWiseOperationsKeepEveryBit)
{
    const auto in = laneValues();
    const Case cases[] = { caseOf<Interleave> ("interleave"), caseOf<Deinterleave> ("deinterleave"),
                           caseOf<ReverseSwapShift> ("reverse, swap, shift"), caseOf<TransposeHalves> ("transpose halves"),
                           caseOf<LaneWise> ("lane-wise") };

    for (const auto& c : cases)
    {
        for (const int lanes : { 4, 8 })
        {
            // Without wide lanes only the four-lane run is checked.
            if (lanes == 8 && ! hasWideLanes)
                continue;

            // Both buffers start at 1.0, so slots an operation leaves unwritten compare equal, for
            // example everything past 3 * lanes for ReverseSwapShift.
            std::vector<float> got (64, 1.0f), expected (64, 1.0f);
            (lanes == 4 ? c.narrow : c.wide) (in.data(), got.data());
            c.reference (lanes, in.data(), expected.data());
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_TRUE (sameBits (got[i], expected[i])) << c.name << " at " << lanes << " lanes, value " << i << ": "
                                                             << got[i] << " for " << expected[i];
        }
    }
}

TEST (WideLanes, EightLaneRowsAndHalvesLandWhereTheyBelong)
{
    if (! hasWideLanes)
        GTEST_SKIP() << "no eight lanes here";

    const auto in = laneValues();
    std::vector<float> got (64), expected (64);
    transposeEight (in.data(), got.data());
    // Row r, lane k of the result must be input row k, lane r.
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k)
            expected[(size_t) (8 * r + k)] = in[(size_t) (8 * k + r)];
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_TRUE (sameBits (got[i], expected[i])) << "transpose, value " << i;

    // got is reused; Halves writes only its first 32 slots, and only those are checked.
    runWide<Halves> (in.data(), got.data());
    const float halves[32] = { in[0], in[1], in[2], in[3], in[8], in[9], in[10], in[11],
                               in[4], in[5], in[6], in[7], in[12], in[13], in[14], in[15],
                               in[3], in[3], in[3], in[3], in[12], in[12], in[12], in[12],
                               in[8], in[9], in[10], in[11], in[4], in[5], in[6], in[7] };
    for (size_t i = 0; i < 32; ++i)
        ASSERT_TRUE (sameBits (got[i], halves[i])) << "halves, value " << i;
}

// Double lanes: the cascades' shifts between lanes and groups, the rounding to float and the
// mask test the post-cabinet equaliser uses.
TEST (WideLanes, DoubleLanesShiftRoundAndTestAsOneLaneAtATime)
{
    using D4 = DoubleLanes<4>;
    // shiftedUp puts b's lane 0 first and a's lanes 0..2 after it. shiftedUpAfter puts a's last
    // lane first and b's lanes 0..2 after it.
    const D4::D a { 1.0, -0.0, 3.0e300, 1.0 / 3.0 }, b { 5.0, 6.0, 7.0, -8.5 };
    const auto up = D4::shiftedUp (a, b), after = D4::shiftedUpAfter (a, b);
    const double upExpected[] = { 5.0, 1.0, -0.0, 3.0e300 }, afterExpected[] = { 1.0 / 3.0, 5.0, 6.0, 7.0 };
    // 3.0e300 is beyond the float range, so rounding must give +infinity, and -0.0 must keep its
    // sign.
    const auto rounded = D4::toFloats (a);
    const float roundedExpected[] = { 1.0f, -0.0f, std::numeric_limits<float>::infinity(), (float) (1.0 / 3.0) };
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_TRUE (sameDoubleBits (up[k], upExpected[k])) << k;
        EXPECT_TRUE (sameDoubleBits (after[k], afterExpected[k])) << k;
        EXPECT_TRUE (sameBits (rounded[k], roundedExpected[k])) << k;
    }

    using D2 = DoubleLanes<2>;
    const D2::D x { -2.0, std::numeric_limits<double>::quiet_NaN() };
    // magnitude(x) is {2, NaN}. This check holds through lane 0; in the next, 2 > 2 and NaN > 2
    // are both false.
    EXPECT_TRUE (D2::anyOf (D2::magnitude (x) > D2::splat (1.0)));
    EXPECT_FALSE (D2::anyOf (D2::magnitude (x) > D2::splat (2.0)));
    // Lane 0's 2 <= 2 is true and negates to false, so only the NaN lane makes anyOf true.
    EXPECT_TRUE (D2::anyOf (~(D2::magnitude (x) <= D2::splat (2.0))));   // NaN is not at or below

    using D8 = DoubleLanes<8>;
    D8::D lanes8 {};
    for (int k = 0; k < 8; ++k)
        lanes8[k] = k == 6 ? -1.0 : 1.0;
    // Only lane 6 is negative, so anyOf must look past the low lanes. The next check is false
    // because -1 < -1 is false.
    EXPECT_TRUE (D8::anyOf (lanes8 < D8::splat (0.0)));
    EXPECT_FALSE (D8::anyOf (lanes8 < D8::splat (-1.0)));
}

TEST (WideLanes, EightLanesForWideFunctionsMeanWhatOneLaneDoes)
{
    if (! hasWideLanes)
        GTEST_SKIP() << "no eight lanes here";

    const auto in = laneValues();
    // Nine rows of eight fill all 72 slots.
    std::vector<float> got (72, 1.0f), expected (72);
    int bits = 0, expectedBits = 0;
    runEightLanes (in.data(), got.data(), bits);
    for (int k = 0; k < 8; ++k)
    {
        const float a = in[(size_t) k], b = in[(size_t) (8 + k)], c = in[(size_t) (32 + k)];
        const auto at = [&] (int row) -> float& { return expected[(size_t) (8 * row + k)]; };
        at (0) = in[1];
        at (1) = (float) (k + 2);
        // A C++ cast truncates toward zero, so toInts is held to truncation: -2.7 must give -2.
        at (2) = (float) (int) c;
        // NaN fails the < test and infinity equals the bound, so both expect 0 bits.
        at (3) = floatFromBits (std::abs (a) < std::numeric_limits<float>::infinity() ? 1u : 0u);
        at (4) = std::abs (b) <= std::numeric_limits<float>::max() ? b : 0.0f;
        at (5) = boundedOrZeroOf (a, -8.0f, 8.0f);
        at (6) = boundedOrZeroOf (b, -0.5f, 0.25f);
        at (7) = a < b ? a : b;
        at (8) = in[(size_t) (7 - k)];
        expectedBits |= (a < b ? 1 : 0) << k;
    }
    EXPECT_EQ (bits, expectedBits);
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_TRUE (sameBits (got[i], expected[i])) << "row " << i / 8 << ", lane " << i % 8 << ": " << got[i] << " for "
                                                     << expected[i];
}

// The four-lane helpers the reverb's sanitising and stereo lanes use.
TEST (WideLanes, FourLaneBoundsAndLaneMovesMeanWhatOneLaneDoes)
{
    using L = FloatLanes<4>;
    const auto in = laneValues();
    // Rows 0..3 cover in[0..15], every fixed value, so boundedOrZero meets zeros, infinities, both
    // NaNs and the largest floats; +inf must give 8.
    for (size_t row = 0; row < 4; ++row)
    {
        const auto v = L::load (in.data() + 4 * row);
        const auto bounded = L::boundedOrZero (v, -8.0f, 8.0f);
        // laneOf<1> must copy lane 1 to all four lanes, while firstLane returns lane 0 as a
        // scalar.
        const auto second = L::laneOf<1> (v);
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_TRUE (sameBits (bounded[k], boundedOrZeroOf (v[k], -8.0f, 8.0f))) << "row " << row << ", lane " << k;
            EXPECT_TRUE (sameBits (second[k], in[4 * row + 1])) << "row " << row << ", lane " << k;
        }
        EXPECT_TRUE (sameBits (L::firstLane (v), in[4 * row])) << "row " << row;
    }
}
