#pragma once

#include <cstddef>

// Replaces each value by its hyperbolic tangent, four values at a time, with the arithmetic
// of the C library's tanhf on this platform (the same bits as std::tanh on float; tests
// compare every float).
void tanhInPlace (float* data, size_t numSamples) noexcept;
