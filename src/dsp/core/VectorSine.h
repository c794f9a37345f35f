#pragma once

#include <cstddef>

// out[i] = sin (x[i]) for arguments of modest size (|x| below 10^5), two at a time in
// double precision and rounded once, so that each value is the float nearest the sine. The
// C library's sinf is not always that: for about one argument in a hundred, near a midpoint
// between two floats, it gives the neighbour (tests allow that one step). So this cannot
// stand in for sinf where a caller's output must stay bit for bit.
// x and out may be the same.
void sineOf (const float* x, float* out, size_t numValues) noexcept;

// The same value for one argument, bit for bit: for a loop that takes its sines one at a
// time where another takes them a block at a time.
float sineOf (float x) noexcept;

// In place, a block at a time, or with oneAtATime through the one-value form: the
// reference a test compares the block with.
void sinesInPlace (float* values, size_t numValues, bool oneAtATime) noexcept;
