#pragma once

#include <cstdint>
#include <cstdlib>

// Whether the processor has eight float lanes (AVX2), for the block functions that use them
// where it does. Read while the program loads, so that the audio thread never meets the
// guard of a function-local static; before that it reads false and the narrow lanes run.
// KELTAV_NARROW_LANES=1 in the environment keeps to four lanes, so that a machine with AVX2
// can check that both widths give the same bits.
inline const bool hasWideLanes = []
{
    if (const char* narrow = std::getenv ("KELTAV_NARROW_LANES"); narrow != nullptr && narrow[0] == '1')
        return false;
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}();

// For the lane helpers of the block functions: always inlined into the function compiled for
// their width, so no call ever passes a wide vector.
#define KELTAV_LANES_INLINE inline __attribute__ ((always_inline))

// Four or eight float lanes as the compiler's generic vectors, with the integers of the same
// width for masks and bit patterns: the same source gives the SSE code and, inlined into a
// function compiled for AVX2, the eight-lane code. Loads and stores need no alignment.
template <int lanes> struct FloatLanes;

// The eight-lane helpers take and return 32-byte vectors; they are always inlined into the
// function compiled for those lanes, so no call ever passes one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
namespace lanetypes
{
typedef float F4 __attribute__ ((vector_size (16)));
typedef int32_t I4 __attribute__ ((vector_size (16)));
typedef uint32_t U4 __attribute__ ((vector_size (16)));
typedef float F8 __attribute__ ((vector_size (32)));
typedef int32_t I8 __attribute__ ((vector_size (32)));
typedef uint32_t U8 __attribute__ ((vector_size (32)));

template <typename FloatVector, typename IntVector, typename UnsignedVector>
struct Types
{
    using F = FloatVector;
    using I = IntVector;
    using U = UnsignedVector;

    static KELTAV_LANES_INLINE F load (const float* p) noexcept
    {
        F v;
        __builtin_memcpy (&v, p, sizeof v);
        return v;
    }

    static KELTAV_LANES_INLINE void store (float* p, F v) noexcept { __builtin_memcpy (p, &v, sizeof v); }
};
} // namespace lanetypes

template <> struct FloatLanes<4> : lanetypes::Types<lanetypes::F4, lanetypes::I4, lanetypes::U4> {};
template <> struct FloatLanes<8> : lanetypes::Types<lanetypes::F8, lanetypes::I8, lanetypes::U8> {};
#pragma GCC diagnostic pop
