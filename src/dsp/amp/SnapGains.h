#pragma once

#include <cstddef>

// The SNAP pedal's gains on a block: where the envelope e (+ 1e-9) lies above the threshold,
// the sample takes ((e + 1e-9) / threshold)^(-5/6) (inverse is 1 / threshold); then the
// makeup and output gains, in that order. The power is the float nearest it.
void snapGains (const float* envelope, float* y, size_t n, float threshold, float inverse, float makeup,
                float output) noexcept;
