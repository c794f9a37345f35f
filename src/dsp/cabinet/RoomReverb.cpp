#include "dsp/cabinet/RoomReverb.h"
#include "dsp/core/WideLanes.h"

namespace
{
// The eight combs side by side, one a lane; only AVX2's eight lanes hold them all.
KELTAV_WIDE_LANES int runEightCombsWide (float* const* ring, float* last, const float* input, float* wet, int length,
                                         float damp, float feedbck) noexcept
{
    using L = EightLanes;
    using F = L::F;
    const F dampV = L::splat (damp);
    const F undampedV = L::splat (1.0f - damp);
    const F feedbackV = L::splat (feedbck);
    const F tenth = L::splat (0.1f);
    F state = L::load (last); // one comb a lane

    int i = 0;
    for (; i + 8 <= length; i += 8)
    {
        // Eight samples of each comb, a comb a row; their outputs summed in comb order.
        F rows[8];
        F sum = L::load (wet + i);
        for (int k = 0; k < 8; ++k)
        {
            rows[k] = L::load (ring[k] + i);
            sum = sum + rows[k];
        }
        L::store (wet + i, sum);

        // Sample by sample, the eight combs' filters side by side (tiny values vanish in the
        // rounding of the added tenth, as the scalar loop's undenormalise does).
        L::transpose (rows);
        for (int j = 0; j < 8; ++j)
        {
            state = ((rows[j] * undampedV + state * dampV) + tenth) - tenth;
            rows[j] = ((L::splat (input[i + j]) + state * feedbackV) + tenth) - tenth;
        }
        L::transpose (rows);

        for (int k = 0; k < 8; ++k)
            L::store (ring[k] + i, rows[k]);
    }

    L::store (last, state);
    return i;
}
} // namespace

int RoomReverb::runCombsAhead (float* const* ring, float* last, const float* input, float* wet, int length, float damp,
                               float feedbck) noexcept
{
    static_assert (numCombs == 8, "a comb a lane");
    if (! hasWideLanes)
        return 0;
    return runEightCombsWide (ring, last, input, wet, length, damp, feedbck);
}
