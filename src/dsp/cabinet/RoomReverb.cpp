#include "dsp/cabinet/RoomReverb.h"
#include "dsp/core/WideLanes.h"

#if defined (__SSE2__) || defined (_M_X64)
 #include <immintrin.h>

namespace
{
// Rows become columns.
KELTAV_LANES_INLINE __attribute__ ((target ("avx2"))) void transpose8 (__m256* r) noexcept
{
    const __m256 t0 = _mm256_unpacklo_ps (r[0], r[1]), t1 = _mm256_unpackhi_ps (r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps (r[2], r[3]), t3 = _mm256_unpackhi_ps (r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps (r[4], r[5]), t5 = _mm256_unpackhi_ps (r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps (r[6], r[7]), t7 = _mm256_unpackhi_ps (r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps (t0, t2, 0x44), u1 = _mm256_shuffle_ps (t0, t2, 0xEE);
    const __m256 u2 = _mm256_shuffle_ps (t1, t3, 0x44), u3 = _mm256_shuffle_ps (t1, t3, 0xEE);
    const __m256 u4 = _mm256_shuffle_ps (t4, t6, 0x44), u5 = _mm256_shuffle_ps (t4, t6, 0xEE);
    const __m256 u6 = _mm256_shuffle_ps (t5, t7, 0x44), u7 = _mm256_shuffle_ps (t5, t7, 0xEE);
    r[0] = _mm256_permute2f128_ps (u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps (u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps (u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps (u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps (u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps (u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps (u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps (u3, u7, 0x31);
}

KELTAV_LANES_INLINE __attribute__ ((target ("avx2"))) __m256 undenormalise8 (__m256 x) noexcept
{
    const __m256 tenth = _mm256_set1_ps (0.1f);
    return _mm256_sub_ps (_mm256_add_ps (x, tenth), tenth);
}

__attribute__ ((target ("avx2"))) int runEightCombsWide (float* const* ring, float* last, const float* input, float* wet,
                                                         int length, float damp, float feedbck) noexcept
{
    const __m256 dampV = _mm256_set1_ps (damp);
    const __m256 undampedV = _mm256_set1_ps (1.0f - damp);
    const __m256 feedbackV = _mm256_set1_ps (feedbck);
    __m256 state = _mm256_loadu_ps (last); // one comb a lane

    int i = 0;
    for (; i + 8 <= length; i += 8)
    {
        // Eight samples of each comb, a comb a row; their outputs summed in comb order.
        __m256 rows[8];
        __m256 sum = _mm256_loadu_ps (wet + i);
        for (int k = 0; k < 8; ++k)
        {
            rows[k] = _mm256_loadu_ps (ring[k] + i);
            sum = _mm256_add_ps (sum, rows[k]);
        }
        _mm256_storeu_ps (wet + i, sum);

        // Sample by sample, the eight combs' filters side by side.
        transpose8 (rows);
        for (int j = 0; j < 8; ++j)
        {
            state = undenormalise8 (_mm256_add_ps (_mm256_mul_ps (rows[j], undampedV), _mm256_mul_ps (state, dampV)));
            rows[j] = undenormalise8 (_mm256_add_ps (_mm256_set1_ps (input[i + j]), _mm256_mul_ps (state, feedbackV)));
        }
        transpose8 (rows);

        for (int k = 0; k < 8; ++k)
            _mm256_storeu_ps (ring[k] + i, rows[k]);
    }

    _mm256_storeu_ps (last, state);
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
#else
int RoomReverb::runCombsAhead (float* const*, float*, const float*, float*, int, float, float) noexcept
{
    return 0;
}
#endif
