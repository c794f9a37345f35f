/*
 * Implements one reverb engine's delay-line storage, its set-up and reset paths, and the block
 * entry that either runs the chunked kernel or takes a cheaper way. Each line keeps a power-of-two
 * store plus a spare of the same size. prepare sizes the lines through setUp and allocateDelays.
 * Each of the three resets (taking the spares, clearing what was written, or clearing gradually)
 * leaves clearing work that beginBlock finishes before the kernel reads the lines. A block runs
 * the kernel only when the lines exist and it is not silence into untouched lines; otherwise only
 * the dry share or the ramps and positions advance. Each chunk of up to chunkSize samples then
 * runs fillRamps, modulationPass, inputPass, loopPass, an output pass, and a per-sample dry/wet
 * mix.
 */
#include "dsp/rack/RackReverb.h"
#include "dsp/rack/RackReverbKernel.h"
#include "dsp/core/VectorTanh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

using namespace reverbkernel;

//==============================================================================
ReverbDelayLine::~ReverbDelayLine()
{
    delete[] buffer;
    delete[] spare;
}

void ReverbDelayLine::allocate (int newLength)
{
    // The single-argument form keeps every sample: reach equals the length.
    allocate (newLength, newLength);
}

void ReverbDelayLine::allocate (int newLength, int reach)
{
    // The store is the smallest power of two at or above reach, so `mask` can wrap positions. For
    // example, a reach of 11048 gives a storage of 16384 and a mask of 16383.
    newLength = std::max (newLength, 1);
    reach = std::clamp (reach, 1, newLength);
    int32_t newStorage = 1;
    while (newStorage < reach)
        newStorage *= 2;

    // Memory is reallocated only when a store is missing or its size changes; a prepare that keeps
    // the size reuses both stores and only clears them.
    if (buffer == nullptr || spare == nullptr || newStorage != storage)
    {
        delete[] buffer;
        delete[] spare;
        buffer = new (std::nothrow) float[(size_t) newStorage];
        spare = new (std::nothrow) float[(size_t) newStorage];
        // If either allocation fails, both stores are freed, and the line ends with length 0 and
        // storage 0. allocateDelays then sees the null buffer and marks the engine unallocated.
        if (buffer == nullptr || spare == nullptr)
        {
            delete[] buffer;
            delete[] spare;
            buffer = spare = nullptr;
        }
        storage = buffer != nullptr ? newStorage : 0;
    }

    length = buffer != nullptr ? newLength : 0;
    mask = (uint32_t) std::max (storage - 1, 0);
    clear();
    // The spare is zeroed here as well, so the first reset may take it straight away.
    if (spare != nullptr)
        std::fill (spare, spare + storage, 0.0f);
}

void ReverbDelayLine::clear() noexcept
{
    // Passing the storage as the written count zeroes the whole store, because usedSlots caps the
    // count at storage.
    clearWritten (storage);
}

void ReverbDelayLine::clearWritten (int written) noexcept
{
    // This relies on writes since the last reset having started at slot 0 with offset 0. For
    // example, 300 writes into a store of 4096 leave only slots 0 to 299 to zero. Rewinding
    // writeIndex and offset here keeps that true for the next reset.
    if (buffer != nullptr)
        std::fill (buffer, buffer + usedSlots (written, storage), 0.0f);
    writeIndex = 0;
    offset = 0;
}

void ReverbDelayLine::takeSpare() noexcept
{
    // The store just played becomes the spare, still dirty. It must be cleared (see
    // RackReverb::clearSpares) before another takeSpare may use it.
    std::swap (buffer, spare);
    writeIndex = 0;
    offset = 0;
}

void ReverbAllpass::setDelay (float samples) noexcept
{
    delaySamples = std::max (samples, 1.0f);
}

void ReverbAllpass::setGain (float g) noexcept
{
    gain = clampf (g, -0.999f, 0.999f);
}

//==============================================================================
RackReverb::RackReverb()
{
    // The lines are sized and cleared by prepare; until then the engine passes its dry share.
    params = RackReverbParams();
    setUp (44100.0, false);
    setParameters (RackReverbParams());
}

void RackReverb::prepare (double newSampleRate)
{
    setUp (newSampleRate, true);
}

void RackReverb::setUp (double newSampleRate, bool withLines)
{
    // Every prepare starts the ramps where a newly constructed engine has them: at the
    // default block's values for 44.1 kHz. From the last session's values instead, the
    // first 20 ms would glide differently after each prepare, and the glide of the
    // modulation rate would move the sweep phase for good, so that the sound would
    // depend on what was played before.
    const auto block = params;
    params = RackReverbParams();
    sampleRate = 44100.0;
    reseed();
    updateParameters();
    // Settles every ramp at the default block's 44.1 kHz targets. Restoring the caller's block
    // afterwards makes the final updateParameters glide from there to it.
    for (auto* ramp : ramps())
        snapRamp (*ramp, ramp->getTargetValue());
    params = block;

    // A non-finite rate falls back to 44.1 kHz, and any rate below 1 is raised to 1.
    sampleRate = std::isfinite (newSampleRate) ? std::max (newSampleRate, 1.0) : 44100.0;

    for (auto* ramp : ramps())
        ramp->reset (sampleRate, 0.02);
    rampsSettled[0] = rampsSettled[1] = false;

    // Without lines (the constructor's call), `allocated` stays false, and beginBlock passes only
    // the dry share.
    if (withLines)
        allocateDelays(); // leaves every line and spare cleared
    untouched = true;
    writtenSinceReset = 0;
    spareClearLine = -1;
    reseed();
    pendingClearLine = -1;
    resetStates();
    updateParameters();
}

void RackReverb::allocateDelays()
{
    const float fs = (float) sampleRate;
    // Nominal length in samples plus a guard, with a floor. For example, at 48 kHz, 0.26 s gives
    // 12480 + 16 = 12496.
    const auto lengthFor = [fs] (float seconds, int guard, int minimum)
    {
        return std::max ((int) std::ceil (fs * seconds) + guard, minimum);
    };

    // The loop lines are long, but are read at most the longest loop delay or tap back,
    // at this rate or at 44.1 kHz (where the delay ramps start after a prepare): only that
    // much of them is stored.
    const float rampRate = std::max (fs, 44100.0f);
    // Reach in samples at the higher of the two rates, plus 8. For example, 230 ms at 48 kHz gives
    // 11040 + 8 = 11048.
    const auto reachFor = [rampRate] (float ms) { return (int) std::ceil (rampRate * ms * 0.001f) + 8; };

    preDelayLine.allocate (lengthFor (0.26f, 16, 0));
    earlyLine.allocate (lengthFor (0.1f, 16, 0));
    inputAllpass1.allocate (lengthFor (0.03f, 24, 16));
    inputAllpass2.allocate (lengthFor (0.03f, 24, 16));
    inputAllpass3.allocate (lengthFor (0.03f, 24, 16));
    earlyAllpass.allocate (lengthFor (0.018f, 24, 16));
    // Nominally 10.5 s long, but the store holds only as much as the longest loop delay or tap
    // reads back.
    mainLoopLine.allocate (lengthFor (10.5f, 16, 0), reachFor (std::max ({ maxLoopDelayMs, maxTapMs, maxCrossTapMs })));
    secondLoopLine.allocate (lengthFor (12.5f, 16, 0), reachFor (maxLoop2DelayMs));
    loopAllpass1.allocate (lengthFor (0.188f, 24, 16));
    loopAllpass2.allocate (lengthFor (0.228f, 24, 16));
    loopAllpass3.allocate (lengthFor (0.268f, 24, 16));
    outputAllpass1.allocate (lengthFor (0.024f, 24, 16));
    outputAllpass2.allocate (lengthFor (0.012f, 24, 16));
    outputAllpass3.allocate (lengthFor (0.024f, 24, 16));
    loop2Allpass1.allocate (lengthFor (0.14f, 24, 16));
    loop2Allpass2.allocate (lengthFor (0.18f, 24, 16));

    // One failed line leaves the whole engine unallocated, so processing falls back to
    // processWithoutLines.
    allocated = true;
    for (const auto* line : lines())
        allocated = allocated && line->buffer != nullptr;
}

std::array<RackReverb::Ramp*, RackReverb::numRamps> RackReverb::ramps() noexcept
{
    // The order must match RampId, because scratch.ramp is indexed by those ids (rampDry, rampWet
    // and so on).
    return { &dryLevel, &wetLevel, &highFeedback, &lowFeedback, &dampingBase, &preDelay, &width,
             &earlyTrim, &inputDiffusion, &loopDiffusion, &modRate, &modDepth, &lowCrossover,
             &inputBrightness, &toneBalance, &stereoSpread, &earlyLevel, &crossSideLevel,
             &crossSideFeed, &sideDamping, &outputDamping, &presence, &inputGain, &decayShape,
             &loop2Send, &loop2Level, &loop2Feedback, &loopDelay, &tap1, &tap2, &tap3, &tap4,
             &earlyTap1, &earlyTap2, &earlyTap3, &earlyTap4, &earlyTap5, &crossTapA, &crossTapB,
             &crossTapC, &crossTapD, &loop2Delay, &loop2Tap1, &loop2Tap2 };
}

std::array<ReverbDelayLine*, 16> RackReverb::lines() noexcept
{
    // This order is the order in which the gradual and spare clearings walk the lines.
    return { &preDelayLine, &earlyLine, &inputAllpass1, &inputAllpass2, &inputAllpass3, &earlyAllpass,
             &mainLoopLine, &secondLoopLine, &loopAllpass1, &loopAllpass2, &loopAllpass3,
             &outputAllpass1, &outputAllpass2, &outputAllpass3, &loop2Allpass1, &loop2Allpass2 };
}
void RackReverb::reset() noexcept
{
    // Every line is clear beyond what it was written since the last reset; a gradual reset
    // still under way leaves the whole store to clear.
    const int written = pendingClearLine >= 0 ? std::numeric_limits<int>::max() : writtenSinceReset;

    // Swapping in the clear spares costs the same for any line length; spareWritten records how
    // much of each let-go store clearSpares must zero. While the spares are still being cleared,
    // or without lines, the stores are cleared in place, at a cost that grows with `written`.
    if (spareClearLine < 0 && allocated)
    {
        for (auto* line : lines())
            line->takeSpare();
        spareWritten = written;
        spareClearLine = spareClearOffset = 0;
    }
    else
    {
        for (auto* line : lines())
            line->clearWritten (written);
    }

    writtenSinceReset = 0;
    pendingClearLine = -1;
    untouched = true;
    resetStates();
}

void RackReverb::clearSpares (int maxFloats) noexcept
{
    const auto all = lines();

    // Spends at most maxFloats zeroed floats per call and resumes at spareClearLine and
    // spareClearOffset next time. For example, with spareWritten 300 each line needs 300 floats,
    // so a budget of 1000 covers three lines and 100 floats of the fourth.
    while (spareClearLine >= 0 && spareClearLine < (int) all.size() && maxFloats > 0)
    {
        auto* line = all[(size_t) spareClearLine];
        // A line without a spare has end 0 and is passed over at once.
        const int end = line->spare != nullptr ? ReverbDelayLine::usedSlots (spareWritten, line->storage) : 0;
        const int count = std::min (maxFloats, end - spareClearOffset);
        if (count > 0)
            std::fill (line->spare + spareClearOffset, line->spare + spareClearOffset + count, 0.0f);
        spareClearOffset += std::max (count, 0);
        maxFloats -= std::max (count, 0);

        if (spareClearOffset >= end)
        {
            ++spareClearLine;
            spareClearOffset = 0;
        }
    }

    // -1 marks the spares clear, so sparesAreClear() turns true and the next reset may take them
    // again.
    if (spareClearLine >= (int) all.size())
        spareClearLine = -1;
}

void RackReverb::beginGradualReset() noexcept
{
    // Nothing is cleared yet. The write positions rewind so that later writes start at slot 0
    // again, matching the assumption that clearWritten relies on.
    for (auto* line : lines())
    {
        line->writeIndex = 0;
        line->offset = 0;
    }

    writtenSinceReset = 0;
    pendingClearLine = 0;
    pendingClearOffset = 0;
    untouched = true;
    resetStates();
}

bool RackReverb::continueGradualReset (int maxFloats) noexcept
{
    const auto all = lines();

    while (pendingClearLine >= 0 && pendingClearLine < (int) all.size() && maxFloats > 0)
    {
        auto* line = all[(size_t) pendingClearLine];
        // Unlike the spares, the whole store is cleared, since the extent of the earlier writes is
        // no longer tracked.
        const int count = line->buffer != nullptr ? std::min (maxFloats, line->storage - pendingClearOffset) : 0;
        if (count > 0)
            std::fill (line->buffer + pendingClearOffset, line->buffer + pendingClearOffset + count, 0.0f);
        pendingClearOffset += count;
        maxFloats -= count;

        if (line->buffer == nullptr || pendingClearOffset >= line->storage)
        {
            ++pendingClearLine;
            pendingClearOffset = 0;
        }
    }

    if (pendingClearLine >= (int) all.size())
        pendingClearLine = -1;

    return pendingClearLine < 0;
}

void RackReverb::resetStates() noexcept
{
    inputDc = {};
    mainDc = {};
    loop2Dc = {};
    inputLowpassState = mainDampingState = mainLowBandState = loop2LowpassState = 0.0f;
    sideLowpassState = outputLowpassLeft = outputLowpassRight = presenceLowpassLeft = presenceLowpassRight = 0.0f;

    lfo1Phase = 0.0f;
    lfo2Phase = 0.23f;
    drift = driftTarget = 0.0f;
    driftCounter = 0;
    // The drift period is 0.11 s of samples with a floor of 64. For example, at 48 kHz that is
    // 5280.
    driftPeriod = (int32_t) std::max (64L, std::lround (sampleRate * 0.11));

    // The delay and tap ramps snap to their current targets, so reads after a reset start at their
    // settings instead of gliding from old positions.
    snapRamp (loopDelay, loopDelaySamples);
    Ramp* tapRamps[4] = { &tap1, &tap2, &tap3, &tap4 };
    for (int i = 0; i < 4; ++i)
        snapRamp (*tapRamps[i], tapSamples[i]);
    Ramp* earlyRamps[5] = { &earlyTap1, &earlyTap2, &earlyTap3, &earlyTap4, &earlyTap5 };
    for (int i = 0; i < 5; ++i)
        snapRamp (*earlyRamps[i], earlyTapSamples[i]);
    snapRamp (crossTapA, crossTapSamples[0]);
    snapRamp (crossTapB, crossTapSamples[1]);
    snapRamp (crossTapC, crossTapSamples[2]);
    snapRamp (crossTapD, crossTapSamples[3]);
    snapRamp (loop2Delay, loop2DelaySamples);
    snapRamp (loop2Tap1, loop2Tap1Samples);
    snapRamp (loop2Tap2, loop2Tap2Samples);
}
//==============================================================================
bool RackReverb::beginBlock (float* left, float* right, int numSamples) noexcept
{
    // A pending gradual reset is finished in full, because the kernel must not read stale samples.
    if (pendingClearLine >= 0)
        continueGradualReset (std::numeric_limits<int>::max());
    if (spareClearLine >= 0)
        clearSpares (numSamples * spareFloatsPerSample);

    if (! allocated)
    {
        for (float* x : { left, right })
            if (x != nullptr)
                processWithoutLines (x, numSamples);
        return false;
    }

    // Silent input into lines that are all zero can only give a zero wet signal, so the kernel is
    // skipped.
    if (untouched && isSilent (left, numSamples) && (right == nullptr || isSilent (right, numSamples)))
    {
        passSilence (left, right, numSamples);
        return false;
    }
    untouched = false;
    // Counts this block into writtenSinceReset, which a later reset uses to bound its clearing.
    countWrites (writtenSinceReset, numSamples);
    return true;
}

void RackReverb::processStereo (float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0 || left == nullptr || right == nullptr)
        return;

    juce::ScopedNoDenormals noDenormals;
    if (! beginBlock (left, right, numSamples))
        return;

    // Chunks run to at most chunkSize samples. For example, a 150-sample block runs as 64, 64 and
    // 22.
    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int k = std::min (chunkSize, numSamples - start);
        float* l = left + start;
        float* r = right + start;

        fillRamps (k, true);
        // The engine is fed the mid (average) of the two inputs; the mono path below feeds its
        // input unscaled.
        for (int i = 0; i < k; ++i)
            scratch.input[i] = (l[i] + r[i]) * 0.5f;

        modulationPass (k);
        inputPass<true> (k);
        loopPass<true> (k);
        stereoOutputPass (k);

        sanitiseAll (scratch.outLeft, k);
        sanitiseAll (scratch.outRight, k);
        tanhInPlace (scratch.outLeft, (size_t) k);
        tanhInPlace (scratch.outRight, (size_t) k);

        const float* dry = scratch.ramp[rampDry];
        const float* wet = scratch.ramp[rampWet];
        for (int i = 0; i < k; ++i)
        {
            // Dry and wet gains come per sample from the ramp scratch, so level changes glide
            // inside the chunk.
            l[i] = wet[i] * scratch.outLeft[i] + dry[i] * l[i];
            r[i] = dry[i] * r[i] + wet[i] * scratch.outRight[i];
        }
    }
}

void RackReverb::processMono (float* data, int numSamples) noexcept
{
    if (numSamples <= 0 || data == nullptr)
        return;

    juce::ScopedNoDenormals noDenormals;
    if (! beginBlock (data, nullptr, numSamples))
        return;

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int k = std::min (chunkSize, numSamples - start);
        float* x = data + start;

        // The stereo-only ramps stay where they are; the diffusion ramps step here too,
        // so that their changes also reach a mono engine.
        fillRamps (k, false);
        std::copy (x, x + k, scratch.input);

        modulationPass (k);
        inputPass<false> (k);
        loopPass<false> (k);
        monoOutputPass (k);

        sanitiseAll (scratch.outLeft, k);
        tanhInPlace (scratch.outLeft, (size_t) k);

        const float* dry = scratch.ramp[rampDry];
        const float* wet = scratch.ramp[rampWet];
        for (int i = 0; i < k; ++i)
            x[i] = wet[i] * scratch.outLeft[i] + dry[i] * x[i];
    }
}

bool RackReverb::isSilent (const float* data, int numSamples) noexcept
{
    // Either zero counts; anything else, NaN included, is signal.
    bool silent = true;
    for (int i = 0; i < numSamples; ++i)
        silent = silent && data[i] == 0.0f;
    return silent;
}

void RackReverb::passSilence (float* left, float* right, int numSamples) noexcept
{
    // Zeros through zeroed lines and states give zeros: only what moves regardless moves
    // on, exactly as the kernel would move it (the ramps, the modulation phases and the
    // write positions, which the read interpolation depends on). The lines the mono kernel
    // leaves alone stay where they are.
    const bool stereo = right != nullptr;

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int k = std::min (chunkSize, numSamples - start);
        fillRamps (k, stereo);
        // Moves the modulation phases without computing their values, as the kernel would over
        // these samples.
        advanceModulation<false> (k);

        const float* dry = scratch.ramp[rampDry];
        const float* wet = scratch.ramp[rampWet];
        for (float* x : { left, right })
            if (x != nullptr)
                mixSilence (x + start, wet, dry, k);
    }

    for (auto* line : lines())
    {
        // The mono kernel leaves the output allpasses alone, so their positions stay put here as
        // well.
        if (! stereo && (line == &outputAllpass1 || line == &outputAllpass2 || line == &outputAllpass3))
            continue;
        if (numSamples < line->length)
        {
            // A block shorter than the line (every line at any block size the stage runs):
            // no division.
            line->writeIndex += numSamples;
            // Because the block is shorter than the line and writeIndex starts below length, at
            // most one wrap can occur.
            if (line->writeIndex >= line->length)
            {
                line->writeIndex -= line->length;
                line->offset += (uint32_t) line->length;
            }
            continue;
        }
        // Whole passes are folded into the offset. For example, length 1000, writeIndex 600 and a
        // block of 2500 give writeIndex 100 and an offset 3000 further on. The offset is unsigned,
        // so it wraps modulo 2^32, which the power-of-two mask divides evenly.
        line->writeIndex += numSamples % line->length;
        if (line->writeIndex >= line->length)
        {
            line->writeIndex -= line->length;
            line->offset += (uint32_t) line->length;
        }
        line->offset += (uint32_t) line->length * (uint32_t) (numSamples / line->length);
    }
}

void RackReverb::processWithoutLines (float* data, int numSamples) noexcept
{
    // Without its lines the engine has no wet signal; only the dry share passes.
    const float dry = clampf (params.dryLevel, 0.0f, 1.0f);
    for (int n = 0; n < numSamples; ++n)
        data[n] *= dry;
}
