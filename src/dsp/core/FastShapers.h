#pragma once

#include <cstddef>

// The amplifier's shaping functions for the stages that run above the host rate, a block at
// a time in four lanes, or eight where the processor has them. Those stages evaluate
// several values per host-rate sample, so these trade the C library's last bit for speed:
// tanh lies within 4e-7 of the exact value relative to it, the clipper within 2e-6 (tests
// hold them to it), far below anything audible, and every lane width gives the same bits
// (no fused multiply-add).
// Zero gives exactly zero and each function is exactly odd, so silence stays silence.
namespace shapers
{
// tanh (x); beyond +-9 the value stays that of +-9, 1 within 3e-8.
void tanhInPlace (float* data, size_t numValues) noexcept;
// The same tanh of one value, as a block gives it.
float tanhOf (float x) noexcept;

// The CRUNCH preamplifier's power-law clipper: e = sign (x) |x|^1.08, then
// e (e^2 + 27) / (9 e^2 + 27 + 1e-6).
void powerLawClipInPlace (float* data, size_t numValues) noexcept;

// The same on four lanes whatever the processor has, for the tests that compare widths.
void tanhInPlaceNarrow (float* data, size_t numValues) noexcept;
void powerLawClipInPlaceNarrow (float* data, size_t numValues) noexcept;
} // namespace shapers
