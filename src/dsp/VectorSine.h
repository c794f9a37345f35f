#pragma once

#include <cstddef>

// out[i] = sin (x[i]) for arguments of modest size (|x| below 10^5), two at a time in
// double precision and rounded once, so that each value is the float nearest the sine: what
// the C library's sinf returns for these arguments (tests compare them float by float).
// x and out may be the same.
void sineOf (const float* x, float* out, size_t numValues) noexcept;
