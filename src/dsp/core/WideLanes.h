#pragma once

// The engine's one vector layer. Hot loops are written once over FloatLanes<4|8> (and
// DoubleLanes<2|4|8>), the compiler's generic vectors, which GCC and clang both compile: four
// lanes run everywhere, eight inside functions marked KELTAV_WIDE_LANES where the processor
// has AVX2 (hasWideLanes). Every operation here works lane by lane in the scalar code's order,
// or only moves values between lanes, so every width gives the same bits: the build keeps a
// product and a sum two roundings, except in the functions marked to fuse them (below), which
// fuse them at both widths. This header is the only place that names a processor's
// instructions or asks the processor what it has.

#if ! defined(__x86_64__)
 #error "The vector lanes are written for x86-64: SSE2 on every such processor, AVX2 where it has it"
#endif

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>

#include <immintrin.h>

inline bool environmentSays (const char* name) noexcept
{
    const char* value = std::getenv (name);
    return value != nullptr && value[0] == '1';
}

// Whether the processor fuses a multiply and an add into one rounding (FMA), for the
// functions marked KELTAV_FUSED_LANES or KELTAV_WIDE_FUSED_LANES, which take it where it has
// it. Read while the program loads, as hasWideLanes. KELTAV_NO_FMA=1 in the environment runs
// as a processor without it (and so without AVX2) does.
inline const bool hasFusedMultiplyAdd = []
{
    if (environmentSays ("KELTAV_NO_FMA"))
        return false;
    __builtin_cpu_init();
    return __builtin_cpu_supports ("fma") != 0;
}();

// Whether the processor has eight float lanes (AVX2, and FMA, which every processor with AVX2
// has), for the block functions that use them where it does. Read while the program loads, so
// that the audio thread never meets the guard of a function-local static; before that it reads
// false and the narrow lanes run. KELTAV_NARROW_LANES=1 in the environment keeps to four
// lanes, so that a machine with AVX2 can check that both widths give the same bits.
inline const bool hasWideLanes = []
{
    if (environmentSays ("KELTAV_NARROW_LANES") || ! hasFusedMultiplyAdd)
        return false;
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}();

// Marks the function that runs a loop at eight lanes. It takes and returns no vector (clang
// rejects a 32-byte vector passed between functions compiled for different processors, even
// where the call is inlined): it calls a lane template with pointers and counts.
#define KELTAV_WIDE_LANES __attribute__ ((target ("avx2")))

// For the eight-lane helpers that name AVX2's instructions: inlined only into a
// KELTAV_WIDE_LANES function (or another such helper), never into a lane template compiled for
// any processor.
#define KELTAV_WIDE_LANES_INLINE inline __attribute__ ((always_inline, target ("avx2")))

// The same for the functions whose multiply-adds fuse: a file that uses these is compiled with
// -ffp-contract=fast, so that inside them each a * b + c is one instruction, one rounding, at
// every width alike; everywhere else the build keeps them apart. KELTAV_FUSED_LANES marks a
// four-lane function, run only where hasFusedMultiplyAdd.
#define KELTAV_WIDE_FUSED_LANES __attribute__ ((target ("avx2,fma")))
#define KELTAV_WIDE_FUSED_LANES_INLINE inline __attribute__ ((always_inline, target ("avx2,fma")))
#define KELTAV_FUSED_LANES __attribute__ ((target ("fma")))

// For the lane templates and helpers: always inlined into the function that runs them, so the
// eight-lane code is compiled only inside a KELTAV_WIDE_LANES function and no call ever passes
// a wide vector.
#define KELTAV_LANES_INLINE inline __attribute__ ((always_inline))

// Eight-lane helpers take and return 32-byte vectors in code compiled without AVX, which GCC and
// clang warn about: such a call would pass them otherwise than a function compiled with AVX
// expects. Lane helpers are always inlined and never called across that line, so the warning
// stays off in every file that includes the layer.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace lanetypes
{
typedef float F2 __attribute__ ((vector_size (8)));
typedef int32_t I2 __attribute__ ((vector_size (8)));
typedef float F4 __attribute__ ((vector_size (16)));
typedef int32_t I4 __attribute__ ((vector_size (16)));
typedef uint32_t U4 __attribute__ ((vector_size (16)));
typedef float F8 __attribute__ ((vector_size (32)));
typedef int32_t I8 __attribute__ ((vector_size (32)));
typedef uint32_t U8 __attribute__ ((vector_size (32)));
typedef double D2 __attribute__ ((vector_size (16)));
typedef int64_t L2 __attribute__ ((vector_size (16)));
typedef double D4 __attribute__ ((vector_size (32)));
typedef int64_t L4 __attribute__ ((vector_size (32)));
typedef double D8 __attribute__ ((vector_size (64)));
typedef int64_t L8 __attribute__ ((vector_size (64)));

template <typename V>
KELTAV_LANES_INLINE V loadFrom (const void* p) noexcept
{
    V v;
    __builtin_memcpy (&v, p, sizeof v);
    return v;
}

template <typename V>
KELTAV_LANES_INLINE void storeTo (void* p, V v) noexcept
{
    __builtin_memcpy (p, &v, sizeof v);
}

// a where the mask's lane is all ones, b where it is zero.
template <typename M, typename V>
KELTAV_LANES_INLINE V select (M mask, V a, V b) noexcept
{
    return (V) (((M) a & mask) | ((M) b & ~mask));
}

template <typename V, size_t... k>
KELTAV_LANES_INLINE auto lowHalfOf (V v, std::index_sequence<k...>) noexcept
{
    return __builtin_shufflevector (v, v, k...);
}

template <typename V, size_t... k>
KELTAV_LANES_INLINE auto highHalfOf (V v, std::index_sequence<k...>) noexcept
{
    return __builtin_shufflevector (v, v, (k + sizeof... (k))...);
}

// Every lane v, exactly (a sum with a zero vector would turn -0 into +0).
template <typename V, typename Value, size_t... k>
KELTAV_LANES_INLINE V broadcast (Value v, std::index_sequence<k...>) noexcept
{
    return V { ((void) k, v)... };
}

template <typename V, typename Value, size_t... k>
KELTAV_LANES_INLINE V countingFrom (Value first, std::index_sequence<k...>) noexcept
{
    return V { (Value) (first + (Value) k)... };
}

// One bit per lane (its sign, that is the lane of a mask), lane 0 in the lowest bit.
template <int lanes, typename M>
KELTAV_LANES_INLINE int signBits (M mask) noexcept
{
    constexpr auto laneBytes = sizeof (M) / lanes;
    if constexpr (sizeof (M) == 16 && laneBytes == 4)
        return _mm_movemask_ps ((__m128) mask);
    else if constexpr (sizeof (M) == 16 && laneBytes == 8)
        return _mm_movemask_pd ((__m128d) mask);
    else
        return signBits<lanes / 2> (lowHalfOf (mask, std::make_index_sequence<lanes / 2> {}))
               | (signBits<lanes / 2> (highHalfOf (mask, std::make_index_sequence<lanes / 2> {})) << (lanes / 2));
}

// Lane 0 from fresh's lane 0, every other lane from the lane below it in v.
template <int lanes, typename V>
KELTAV_LANES_INLINE V shiftedUp (V v, V fresh) noexcept
{
    if constexpr (lanes == 2)
        return __builtin_shufflevector (v, fresh, 2, 0);
    else if constexpr (lanes == 4)
        return __builtin_shufflevector (v, fresh, 4, 0, 1, 2);
    else
        return __builtin_shufflevector (v, fresh, 8, 0, 1, 2, 3, 4, 5, 6);
}

// The lanes of before and v as one run, one lane on: lane 0 from before's last lane.
template <int lanes, typename V>
KELTAV_LANES_INLINE V shiftedUpAfter (V before, V v) noexcept
{
    if constexpr (lanes == 2)
        return __builtin_shufflevector (before, v, 1, 2);
    else if constexpr (lanes == 4)
        return __builtin_shufflevector (before, v, 3, 4, 5, 6);
    else
        return __builtin_shufflevector (before, v, 7, 8, 9, 10, 11, 12, 13, 14);
}

template <int lanes, typename Float, typename Int, typename Unsigned>
struct FloatOps
{
    using F = Float;
    using I = Int;
    using U = Unsigned;
    static constexpr int count = lanes;

    // Loads and stores need no alignment.
    static KELTAV_LANES_INLINE F load (const float* p) noexcept { return loadFrom<F> (p); }
    static KELTAV_LANES_INLINE void store (float* p, F v) noexcept { storeTo (p, v); }
    static KELTAV_LANES_INLINE I loadInts (const int32_t* p) noexcept { return loadFrom<I> (p); }
    static KELTAV_LANES_INLINE void storeInts (int32_t* p, I v) noexcept { storeTo (p, v); }

    static KELTAV_LANES_INLINE F splat (float v) noexcept { return broadcast<F> (v, std::make_index_sequence<lanes> {}); }
    static KELTAV_LANES_INLINE I splat (int32_t v) noexcept { return broadcast<I> (v, std::make_index_sequence<lanes> {}); }
    // first, first + 1, ... in the lanes.
    static KELTAV_LANES_INLINE I counting (int32_t first) noexcept
    {
        return countingFrom<I> (first, std::make_index_sequence<lanes> {});
    }

    static KELTAV_LANES_INLINE I bitsOf (F v) noexcept { return (I) v; }
    static KELTAV_LANES_INLINE F floatsOf (I v) noexcept { return (F) v; }
    // Truncated towards zero, as a cast of each lane does; and back.
    static KELTAV_LANES_INLINE I toInts (F v) noexcept { return __builtin_convertvector (v, I); }
    static KELTAV_LANES_INLINE F toFloats (I v) noexcept { return __builtin_convertvector (v, F); }

    // a where the mask (a comparison's result) is true, else b.
    static KELTAV_LANES_INLINE F pick (I mask, F a, F b) noexcept { return select (mask, a, b); }
    static KELTAV_LANES_INLINE I pick (I mask, I a, I b) noexcept { return select (mask, a, b); }
    // a < b ? a : b and a > b ? a : b: b where either is NaN, as the processor's min and max
    // (which GCC does not find in the comparison at four lanes).
    static KELTAV_LANES_INLINE F lesserOf (F a, F b) noexcept
    {
        if constexpr (lanes == 4)
            return (F) _mm_min_ps ((__m128) a, (__m128) b);
        else
            return a < b ? a : b;
    }

    static KELTAV_LANES_INLINE F greaterOf (F a, F b) noexcept
    {
        if constexpr (lanes == 4)
            return (F) _mm_max_ps ((__m128) a, (__m128) b);
        else
            return a > b ? a : b;
    }

    static KELTAV_LANES_INLINE F magnitude (F x) noexcept { return floatsOf (bitsOf (x) & splat (0x7fffffff)); }
    // m (whose sign is clear) with the sign of x.
    static KELTAV_LANES_INLINE F withSignOf (F m, F x) noexcept
    {
        return floatsOf (bitsOf (m) | (bitsOf (x) & splat ((int32_t) 0x80000000)));
    }
    // Lanes whose magnitude is no more than the largest float (NaN is not).
    static KELTAV_LANES_INLINE I finite (F x) noexcept { return magnitude (x) <= splat (std::numeric_limits<float>::max()); }
    static KELTAV_LANES_INLINE F finiteOrZero (F x) noexcept { return floatsOf (bitsOf (x) & finite (x)); }

    // Lane k's sign in bit k; whether every lane of a mask is true, or any.
    static KELTAV_LANES_INLINE int laneBits (I mask) noexcept { return signBits<lanes> (mask); }
    static KELTAV_LANES_INLINE bool allOf (I mask) noexcept { return laneBits (mask) == (1 << lanes) - 1; }
    static KELTAV_LANES_INLINE bool anyOf (I mask) noexcept { return laneBits (mask) != 0; }

    // The lanes in the opposite order.
    static KELTAV_LANES_INLINE F reversed (F v) noexcept
    {
        if constexpr (lanes == 4)
            return __builtin_shufflevector (v, v, 3, 2, 1, 0);
        else
            return __builtin_shufflevector (v, v, 7, 6, 5, 4, 3, 2, 1, 0);
    }

    static KELTAV_LANES_INLINE F shiftedUp (F v, F fresh) noexcept { return lanetypes::shiftedUp<lanes> (v, fresh); }

    // Lane k of the result is value k of the interleaved run a0 b0 a1 b1 ..., from the low or
    // the high half of the lanes.
    static KELTAV_LANES_INLINE F interleavedLow (F a, F b) noexcept
    {
        if constexpr (lanes == 4)
            return __builtin_shufflevector (a, b, 0, 4, 1, 5);
        else
            return __builtin_shufflevector (a, b, 0, 8, 1, 9, 2, 10, 3, 11);
    }

    static KELTAV_LANES_INLINE F interleavedHigh (F a, F b) noexcept
    {
        if constexpr (lanes == 4)
            return __builtin_shufflevector (a, b, 2, 6, 3, 7);
        else
            return __builtin_shufflevector (a, b, 4, 12, 5, 13, 6, 14, 7, 15);
    }

    // The even and the odd values of the run a then b. At eight lanes in two steps, a shuffle
    // within the halves and one across them, which AVX2 does in two instructions.
    static KELTAV_LANES_INLINE F evensOf (F a, F b) noexcept
    {
        if constexpr (lanes == 4)
            return __builtin_shufflevector (a, b, 0, 2, 4, 6);
        else
            return acrossHalves (__builtin_shufflevector (a, b, 0, 2, 8, 10, 4, 6, 12, 14));
    }

    static KELTAV_LANES_INLINE F oddsOf (F a, F b) noexcept
    {
        if constexpr (lanes == 4)
            return __builtin_shufflevector (a, b, 1, 3, 5, 7);
        else
            return acrossHalves (__builtin_shufflevector (a, b, 1, 3, 9, 11, 5, 7, 13, 15));
    }

    // Each pair of neighbouring lanes swapped.
    static KELTAV_LANES_INLINE F pairsSwapped (F v) noexcept
    {
        if constexpr (lanes == 4)
            return __builtin_shufflevector (v, v, 1, 0, 3, 2);
        else
            return __builtin_shufflevector (v, v, 1, 0, 3, 2, 5, 4, 7, 6);
    }

    // Four rows of four transposed: at eight lanes, the rows' low halves and their high halves
    // each on their own (what AVX2's in-half shuffles do).
    static KELTAV_LANES_INLINE void transposeHalves (F& a, F& b, F& c, F& d) noexcept
    {
        if constexpr (lanes == 4)
        {
            const F t0 = __builtin_shufflevector (a, b, 0, 4, 1, 5), t1 = __builtin_shufflevector (c, d, 0, 4, 1, 5);
            const F t2 = __builtin_shufflevector (a, b, 2, 6, 3, 7), t3 = __builtin_shufflevector (c, d, 2, 6, 3, 7);
            a = __builtin_shufflevector (t0, t1, 0, 1, 4, 5);
            b = __builtin_shufflevector (t0, t1, 2, 3, 6, 7);
            c = __builtin_shufflevector (t2, t3, 0, 1, 4, 5);
            d = __builtin_shufflevector (t2, t3, 2, 3, 6, 7);
        }
        else
        {
            const F t0 = __builtin_shufflevector (a, b, 0, 8, 1, 9, 4, 12, 5, 13);
            const F t1 = __builtin_shufflevector (c, d, 0, 8, 1, 9, 4, 12, 5, 13);
            const F t2 = __builtin_shufflevector (a, b, 2, 10, 3, 11, 6, 14, 7, 15);
            const F t3 = __builtin_shufflevector (c, d, 2, 10, 3, 11, 6, 14, 7, 15);
            a = __builtin_shufflevector (t0, t1, 0, 1, 8, 9, 4, 5, 12, 13);
            b = __builtin_shufflevector (t0, t1, 2, 3, 10, 11, 6, 7, 14, 15);
            c = __builtin_shufflevector (t2, t3, 0, 1, 8, 9, 4, 5, 12, 13);
            d = __builtin_shufflevector (t2, t3, 2, 3, 10, 11, 6, 7, 14, 15);
        }
    }

private:
    // Lanes 0 1 4 5 2 3 6 7 of v.
    static KELTAV_LANES_INLINE F acrossHalves (F v) noexcept { return __builtin_shufflevector (v, v, 0, 1, 4, 5, 2, 3, 6, 7); }
};
} // namespace lanetypes

// Four or eight float lanes, with the integers of the same width for masks and bit patterns.
template <int lanes> struct FloatLanes;

template <> struct FloatLanes<4> : lanetypes::FloatOps<4, lanetypes::F4, lanetypes::I4, lanetypes::U4>
{
    // Each lane clamped to lo..hi as the processor's max then min (the bound second), NaN to 0.
    static KELTAV_LANES_INLINE F boundedOrZero (F x, float lo, float hi) noexcept
    {
        const __m128 clamped = _mm_min_ps (_mm_max_ps ((__m128) x, _mm_set1_ps (lo)), _mm_set1_ps (hi));
        return (F) _mm_and_ps (clamped, _mm_cmpord_ps ((__m128) x, (__m128) x));
    }

    // Lane k of v in every lane.
    template <int k>
    static KELTAV_LANES_INLINE F laneOf (F v) noexcept
    {
        return (F) _mm_shuffle_ps ((__m128) v, (__m128) v, _MM_SHUFFLE (k, k, k, k));
    }

    static KELTAV_LANES_INLINE float firstLane (F v) noexcept { return _mm_cvtss_f32 ((__m128) v); }
};

template <> struct FloatLanes<8> : lanetypes::FloatOps<8, lanetypes::F8, lanetypes::I8, lanetypes::U8>
{
    using Half = lanetypes::F4;

    static KELTAV_LANES_INLINE Half lowHalf (F v) noexcept { return __builtin_shufflevector (v, v, 0, 1, 2, 3); }
    static KELTAV_LANES_INLINE Half highHalf (F v) noexcept { return __builtin_shufflevector (v, v, 4, 5, 6, 7); }
    // a's low half, then b's; a's high half, then b's.
    static KELTAV_LANES_INLINE F lowHalves (F a, F b) noexcept { return __builtin_shufflevector (a, b, 0, 1, 2, 3, 8, 9, 10, 11); }
    static KELTAV_LANES_INLINE F highHalves (F a, F b) noexcept { return __builtin_shufflevector (a, b, 4, 5, 6, 7, 12, 13, 14, 15); }
    // low in the four low lanes, high in the four high ones.
    static KELTAV_LANES_INLINE F splatHalves (float low, float high) noexcept
    {
        return F { low, low, low, low, high, high, high, high };
    }
};

// FloatLanes<8> for code written in a KELTAV_WIDE_LANES function itself, each operation the
// AVX2 instruction that does it. FloatLanes<8>'s own helpers are compiled for any processor
// before they are inlined, so GCC builds their eight-lane values in pieces (a splat as eight
// inserts), and clang refuses them a wide vector from such a function; these are compiled
// for AVX2 and may be called only from it.
struct EightLanes
{
    using F = FloatLanes<8>::F;
    using I = FloatLanes<8>::I;
    static constexpr int count = 8;

    // Loads and stores need no alignment.
    static KELTAV_WIDE_LANES_INLINE F load (const float* p) noexcept { return (F) _mm256_loadu_ps (p); }
    static KELTAV_WIDE_LANES_INLINE void store (float* p, F v) noexcept { _mm256_storeu_ps (p, (__m256) v); }
    // Four values in both halves, straight from memory (no lane move).
    static KELTAV_WIDE_LANES_INLINE F loadFourTwice (const float* p) noexcept
    {
        return (F) _mm256_broadcast_ps (reinterpret_cast<const __m128*> (p));
    }
    static KELTAV_WIDE_LANES_INLINE I loadInts (const int32_t* p) noexcept
    {
        return (I) _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (p));
    }

    static KELTAV_WIDE_LANES_INLINE F splat (float v) noexcept { return (F) _mm256_set1_ps (v); }
    static KELTAV_WIDE_LANES_INLINE I splat (int32_t v) noexcept { return (I) _mm256_set1_epi32 (v); }
    // first, first + 1, ... in the lanes.
    static KELTAV_WIDE_LANES_INLINE I counting (int32_t first) noexcept
    {
        return (I) _mm256_add_epi32 (_mm256_set1_epi32 (first), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7));
    }

    static KELTAV_WIDE_LANES_INLINE I bitsOf (F v) noexcept { return (I) v; }
    static KELTAV_WIDE_LANES_INLINE F floatsOf (I v) noexcept { return (F) v; }
    // Truncated towards zero; and back.
    static KELTAV_WIDE_LANES_INLINE I toInts (F v) noexcept { return (I) _mm256_cvttps_epi32 ((__m256) v); }
    static KELTAV_WIDE_LANES_INLINE F toFloats (I v) noexcept { return (F) _mm256_cvtepi32_ps ((__m256i) v); }

    // Lanes whose magnitude is below infinity (NaN is not).
    static KELTAV_WIDE_LANES_INLINE I finite (F x) noexcept
    {
        const __m256 magnitude = _mm256_and_ps ((__m256) x, _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff)));
        return (I) _mm256_cmp_ps (magnitude, _mm256_set1_ps (std::numeric_limits<float>::infinity()), _CMP_LT_OQ);
    }

    static KELTAV_WIDE_LANES_INLINE F finiteOrZero (F x) noexcept { return (F) _mm256_and_ps ((__m256) x, (__m256) finite (x)); }

    // Eight rows of eight transposed: pairs unpacked, then quads shuffled within the halves,
    // then the halves swapped across (24 instructions).
    static KELTAV_WIDE_LANES_INLINE void transpose (F (&rows)[8]) noexcept
    {
        __m256 r[8];
        for (int k = 0; k < 8; ++k)
            r[k] = (__m256) rows[k];
        const __m256 t0 = _mm256_unpacklo_ps (r[0], r[1]), t1 = _mm256_unpackhi_ps (r[0], r[1]);
        const __m256 t2 = _mm256_unpacklo_ps (r[2], r[3]), t3 = _mm256_unpackhi_ps (r[2], r[3]);
        const __m256 t4 = _mm256_unpacklo_ps (r[4], r[5]), t5 = _mm256_unpackhi_ps (r[4], r[5]);
        const __m256 t6 = _mm256_unpacklo_ps (r[6], r[7]), t7 = _mm256_unpackhi_ps (r[6], r[7]);
        const __m256 u0 = _mm256_shuffle_ps (t0, t2, 0x44), u1 = _mm256_shuffle_ps (t0, t2, 0xEE);
        const __m256 u2 = _mm256_shuffle_ps (t1, t3, 0x44), u3 = _mm256_shuffle_ps (t1, t3, 0xEE);
        const __m256 u4 = _mm256_shuffle_ps (t4, t6, 0x44), u5 = _mm256_shuffle_ps (t4, t6, 0xEE);
        const __m256 u6 = _mm256_shuffle_ps (t5, t7, 0x44), u7 = _mm256_shuffle_ps (t5, t7, 0xEE);
        rows[0] = (F) _mm256_permute2f128_ps (u0, u4, 0x20);
        rows[1] = (F) _mm256_permute2f128_ps (u1, u5, 0x20);
        rows[2] = (F) _mm256_permute2f128_ps (u2, u6, 0x20);
        rows[3] = (F) _mm256_permute2f128_ps (u3, u7, 0x20);
        rows[4] = (F) _mm256_permute2f128_ps (u0, u4, 0x31);
        rows[5] = (F) _mm256_permute2f128_ps (u1, u5, 0x31);
        rows[6] = (F) _mm256_permute2f128_ps (u2, u6, 0x31);
        rows[7] = (F) _mm256_permute2f128_ps (u3, u7, 0x31);
    }

    // As FloatLanes<4>::boundedOrZero.
    static KELTAV_WIDE_LANES_INLINE F boundedOrZero (F x, float lo, float hi) noexcept
    {
        const __m256 clamped = _mm256_min_ps (_mm256_max_ps ((__m256) x, _mm256_set1_ps (lo)), _mm256_set1_ps (hi));
        return (F) _mm256_and_ps (clamped, _mm256_cmp_ps ((__m256) x, (__m256) x, _CMP_ORD_Q));
    }

    static KELTAV_WIDE_LANES_INLINE int laneBits (I mask) noexcept { return _mm256_movemask_ps ((__m256) mask); }

    // a where the mask's lane has its sign set (a comparison's result), else b.
    static KELTAV_WIDE_LANES_INLINE F pick (I mask, F a, F b) noexcept
    {
        return (F) _mm256_blendv_ps ((__m256) b, (__m256) a, (__m256) mask);
    }

    static KELTAV_WIDE_LANES_INLINE F reversed (F v) noexcept
    {
        return (F) _mm256_permutevar8x32_ps ((__m256) v, _mm256_setr_epi32 (7, 6, 5, 4, 3, 2, 1, 0));
    }
};

namespace lanetypes
{
template <int lanes, typename Double, typename Long, typename Int, typename Float>
struct DoubleOps
{
    using D = Double;
    using L = Long;    // masks and bit patterns
    using N = Int;     // 32-bit integers, one a lane
    using F = Float;   // floats, one a lane
    static constexpr int count = lanes;

    static KELTAV_LANES_INLINE D load (const double* p) noexcept { return loadFrom<D> (p); }
    static KELTAV_LANES_INLINE void store (double* p, D v) noexcept { storeTo (p, v); }

    static KELTAV_LANES_INLINE D splat (double v) noexcept { return broadcast<D> (v, std::make_index_sequence<lanes> {}); }
    static KELTAV_LANES_INLINE L splat (int64_t v) noexcept { return broadcast<L> (v, std::make_index_sequence<lanes> {}); }
    static KELTAV_LANES_INLINE L counting (int64_t first) noexcept
    {
        return countingFrom<L> (first, std::make_index_sequence<lanes> {});
    }

    static KELTAV_LANES_INLINE D pick (L mask, D a, D b) noexcept { return select (mask, a, b); }
    // A lane mask from a 32-bit one, by sign extension.
    static KELTAV_LANES_INLINE L widen (N mask) noexcept { return __builtin_convertvector (mask, L); }
    // Truncated towards zero; and back.
    static KELTAV_LANES_INLINE N toInts (D v) noexcept { return __builtin_convertvector (v, N); }
    static KELTAV_LANES_INLINE D toDoubles (N v) noexcept { return __builtin_convertvector (v, D); }
    // Each lane rounded to the nearest float.
    static KELTAV_LANES_INLINE F toFloats (D v) noexcept { return __builtin_convertvector (v, F); }

    static KELTAV_LANES_INLINE D magnitude (D x) noexcept { return (D) ((L) x & splat ((int64_t) 0x7fffffffffffffffLL)); }
    static KELTAV_LANES_INLINE bool anyOf (L mask) noexcept { return signBits<lanes> (mask) != 0; }

    // The lanes that are zero, infinite or NaN. On two lanes through the double comparisons:
    // SSE2 has no 64-bit integer ones, and GCC works a mask it treats as one lane by lane in
    // general registers.
    static KELTAV_LANES_INLINE L zeroOrNotFinite (D x) noexcept
    {
        const auto size = magnitude (x);
        const auto largest = splat (std::numeric_limits<double>::max());
        if constexpr (lanes == 2)
            return (L) _mm_or_pd (_mm_cmpeq_pd ((__m128d) size, _mm_setzero_pd()), _mm_cmpnle_pd ((__m128d) size, (__m128d) largest));
        else
            return (size == splat (0.0)) | ~(size <= largest);
    }

    static KELTAV_LANES_INLINE D shiftedUp (D v, D fresh) noexcept { return lanetypes::shiftedUp<lanes> (v, fresh); }
    static KELTAV_LANES_INLINE D shiftedUpAfter (D before, D v) noexcept { return lanetypes::shiftedUpAfter<lanes> (before, v); }
};
} // namespace lanetypes

// Two, four or eight double lanes. Four and eight are generic at any width: on a processor
// without AVX2 the compiler splits them into pairs.
template <int lanes> struct DoubleLanes;
template <> struct DoubleLanes<2> : lanetypes::DoubleOps<2, lanetypes::D2, lanetypes::L2, lanetypes::I2, lanetypes::F2> {};
template <> struct DoubleLanes<4> : lanetypes::DoubleOps<4, lanetypes::D4, lanetypes::L4, lanetypes::I4, lanetypes::F4> {};
template <> struct DoubleLanes<8> : lanetypes::DoubleOps<8, lanetypes::D8, lanetypes::L8, lanetypes::I8, lanetypes::F8> {};
