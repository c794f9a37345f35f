#pragma once

// Whether the processor has eight float lanes (AVX2), for the block functions that use them
// where it does. Read while the program loads, so that the audio thread never meets the
// guard of a function-local static; before that it reads false and the narrow lanes run.
inline const bool hasWideLanes = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}();

// For the lane helpers of the block functions: always inlined into the function compiled for
// their width, so no call ever passes a wide vector.
#define KELTAV_LANES_INLINE inline __attribute__ ((always_inline))
