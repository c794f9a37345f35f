#pragma once

#include <cstddef>

#include "dsp/core/Biquad.h"

// Runs count sections one after another over a block, in place: the output and the states
// (snapped at the end) are those of one block call (Biquad::process) of each section in turn,
// bit for bit. The sections run side by side in vector lanes, each one sample behind the one
// before it, so a sample goes through the whole cascade in the time one section takes (up
// to three sections run in one pass per sample, which is as fast).
// Without snapStates the states are left as sample-by-sample processing leaves them.
void runBiquadCascade (float* data, size_t numSamples, Biquad* const* sections, size_t count,
                       bool snapStates = true) noexcept;

// The same on at most four lanes whatever the processor has, so that the tests can compare
// both widths on a machine with wide lanes.
void runBiquadCascadeNarrow (float* data, size_t numSamples, Biquad* const* sections, size_t count,
                             bool snapStates = true) noexcept;

// Precise sections, then float sections, as one cascade over a block, in place: a sample is
// widened once, goes through the precise sections in double, is rounded to float once and
// goes through the float sections. Output and states are those of runPreciseCascade over the
// precise sections followed by runBiquadCascade over the float ones, bit for bit. Both kinds
// run side by side in lanes, each section one sample behind the one before it, so the whole
// cascade costs about one section per sample (up to sixteen precise sections alone, or up to
// four followed by up to eight float ones; longer cascades run in two passes, same result).
void runPreciseBiquadCascade (float* data, size_t numSamples, PreciseBiquad* const* precise, size_t preciseCount,
                              Biquad* const* sections = nullptr, size_t count = 0, bool snapStates = true) noexcept;

// The same without the wide lanes, so that the tests can compare both paths.
void runPreciseBiquadCascadeNarrow (float* data, size_t numSamples, PreciseBiquad* const* precise,
                                    size_t preciseCount, Biquad* const* sections = nullptr, size_t count = 0,
                                    bool snapStates = true) noexcept;
