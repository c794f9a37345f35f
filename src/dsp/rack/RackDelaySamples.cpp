// The rack delay's sample loop: the general path, where a ramp moves, the time jumps or the
// taps crossfade, one sample at a time.
#include "dsp/rack/RackDelayFrame.h"
#include "dsp/core/VectorSine.h"

using namespace rackdsp;
using namespace rackdelay;

void RackDelay::processSamples (const BlockRamps& ramps, float* const* channels, int numChannels, int n, double fs)
{
    const auto fsf = (float) fs;
    const auto maxDelay = (float) lineLeft.getMaximumDelayInSamples();
    const auto readBound = std::max (maxDelay - 5.0f, 5.0f);
    const auto glideDuckLength = samplesFor (0.03, fs);
    const auto gateCloseSteps = (int) samplesFor (0.002, fs);
    const auto glideDuckGain = std::pow (10.0f, -0.2f);
    const auto jumpDuckGain = std::pow (10.0f, -0.15f);
    const auto driftStepLeft = (float) (juce::MathConstants<double>::twoPi * 0.055 / fs);
    const auto driftStepRight = (float) (juce::MathConstants<double>::twoPi * 0.083 / fs);
    const auto wetCorner = fixedCorner (wetCutoff);
    const auto narrowCorner = fixedCorner (narrowWetCutoff);

    const auto still = [] (const RampEnds& r) { return r.first == r.last; };
    const bool framePerBlock = still (ramps.glide) && still (ramps.stereo) && still (ramps.depth) && still (ramps.rate)
                               && still (ramps.time) && still (ramps.feedback) && still (ramps.haas)
                               && still (ramps.enable) && still (ramps.mix) && still (ramps.wetFadeIn)
                               && still (ramps.wetEnable);
    const auto blockFrame = frameAt (ramps, 0, n, fsf, readBound);

    if (framePerBlock && isSteady (blockFrame))
    {
        processSteady (blockFrame, channels, numChannels, n, readBound, driftStepLeft, driftStepRight, wetCorner);
        return;
    }

    auto sampleFrame = blockFrame;

    // Every sample of a still ramp has the first sample's value: its gains need one sine and
    // cosine per block, not per sample.
    const auto* stillMix = still (ramps.mix) ? &blockFrame.mixGains : nullptr;
    const auto sines = computeBlockSines (ramps, blockFrame, framePerBlock, numChannels, n, fsf, driftStepLeft,
                                          driftStepRight);

    for (int i = 0; i < n; ++i)
    {
        if (! framePerBlock)
            sampleFrame = frameAt (ramps, i, n, fsf, readBound, stillMix);

        const auto& f = sampleFrame;

        float input[2], cleanInput[2];
        input[0] = channels[0][i];
        cleanInput[0] = finiteOr (input[0], 0.0f);
        input[1] = numChannels > 1 ? channels[1][i] : 0.0f;
        cleanInput[1] = numChannels > 1 ? finiteOr (input[1], cleanInput[0]) : cleanInput[0];

        SampleState state;
        state.readBound = readBound;

        for (int c = 0; c < 2; ++c)
        {
            state.driftSine[c] = sines.drift[c] != nullptr ? sines.drift[c] + i : nullptr;
            state.lfoSine[c] = sines.lfo[c] != nullptr ? sines.lfo[c] + i : nullptr;
        }

        state.offsetSine = sines.offset != nullptr ? sines.offset + i : nullptr;
        followDelayTarget (f);
        startPendingJump (f, fs, gateCloseSteps);
        placeReadTaps (f, state);
        updateDucks (f, state, glideDuckLength, glideDuckGain, jumpDuckGain);
        advanceDrift (f, state, driftStepLeft, driftStepRight);
        state.cutoff = state.narrow ? narrowCorner : wetCorner;

        processChannelSample<0> (f, state, input[0], cleanInput[0], channels[0][i]);

        if (numChannels > 1)
            processChannelSample<1> (f, state, input[1], cleanInput[1], channels[1][i]);

        finishJumpSample (state);
    }
}

RackDelay::BlockSines RackDelay::computeBlockSines (const BlockRamps& ramps, const Frame& blockFrame,
                                                   bool framePerBlock, int numChannels, int n, float fsf,
                                                   float driftStepLeft, float driftStepRight)
{
    BlockSines sines;

    if (lfoSinesPerSample)
        return sines;

    // The phases advance here exactly as the sample loop advances the members, which stay
    // where they are until it does.
    const auto stride = (size_t) maximumBlockSize;
    float* runs[5];

    for (size_t r = 0; r < 5; ++r)
        runs[r] = lfoSines.data() + r * stride;

    const float driftSteps[2] = { driftStepLeft, driftStepRight };

    for (int c = 0; c < 2; ++c)
    {
        auto drift = driftPhase[c];

        for (int i = 0; i < n; ++i)
        {
            drift += driftSteps[c];
            if (drift > twoPi)
                drift -= twoPi;

            runs[c][i] = drift;
        }

        sinesInPlace (runs[c], (size_t) n, lfoSinesPerSample);
        sines.drift[c] = runs[c];
    }

    // A stereo-mode re-alignment moves the right phase at a sample the loop decides, so the
    // right LFO takes its sines one at a time in a block that may hold one.
    const bool right = numChannels > 1 && ! realignPending && ! realigning;
    auto phaseLeft = lfoPhase[0];
    auto phaseRight = lfoPhase[1];
    auto rates = LfoRates { { blockFrame.lfoStep[0], blockFrame.lfoStep[1] }, blockFrame.rightPhaseOffset };

    for (int i = 0; i < n; ++i)
    {
        if (! framePerBlock)
            rates = LfoRates::at (ramps, i, n, fsf);

        phaseLeft += rates.step[0];
        if (phaseLeft > twoPi)
            phaseLeft -= twoPi;

        runs[2][i] = phaseLeft;

        if (right)
        {
            phaseRight += rates.step[1];
            if (phaseRight > twoPi)
                phaseRight -= twoPi;

            runs[3][i] = phaseRight;
            runs[4][i] = phaseRight + rates.rightPhaseOffset;
        }
    }

    sinesInPlace (runs[2], (size_t) n, lfoSinesPerSample);
    sines.lfo[0] = runs[2];

    if (right)
    {
        sinesInPlace (runs[3], (size_t) n, lfoSinesPerSample);
        sinesInPlace (runs[4], (size_t) n, lfoSinesPerSample);
        sines.lfo[1] = runs[3];
        sines.offset = runs[4];
    }

    return sines;
}

void RackDelay::followDelayTarget (const Frame& f)
{
    // During a crossfade the new tap holds still; the ramp takes over once it ends.
    auto delay = f.rampDelay;

    if (crossfadeRemaining > 0)
        delay = crossfadeTo;

    currentDelayClamped = juce::jlimit (f.lowestDelay, f.highestDelay, currentDelay);
    targetDelay = delay;
}

void RackDelay::startPendingJump (const Frame& f, double fs, int gateCloseSteps)
{
    // A queued jump waits for the last crossfade and its cooldown, then crossfades from
    // where the delay is now to the new delay.
    if (! (pendingTime && crossfadeRemaining <= 0 && cooldownRemaining <= 0))
        return;

    crossfadeTo = juce::jlimit (f.lowestDelay, f.highestDelay, pendingDelay);
    crossfadeFrom = currentDelayClamped;
    activeReason = pendingReason;
    pendingTime = false;
    crossfadeLength = crossfadeRemaining = samplesFor (0.05, fs);
    cooldownRemaining = std::max (cooldownLength, crossfadeLength + cooldownLength);

    if (realignPending)
    {
        realignPhase = lfoPhase[1];
        lfoPhase[1] = lfoPhase[0];
        realigning = true;
        realignPending = false;
    }

    if (activeReason == JumpReason::timeChange)
    {
        // The gate closes over a few milliseconds: a closing step would click
        // in the wet at once and in the next repeat through the feedback.
        snapRamp (feedbackGateRamp, feedbackGateRamp.getCurrentValue());
        feedbackGateRamp.reset (gateCloseSteps);
        feedbackGateRamp.setTargetValue (0.0f);
        gateOpenSteps = (juce::int32) std::floor (fs * (sync ? 0.016 : 0.010));

        for (int c = 0; c < 2; ++c)
        {
            zeroCrossArmed[c] = true;
            zeroCrossTimeout[c] = samplesFor (sync ? 0.018 : 0.010, fs);
            prevWet[c] = 0.0f;
        }
    }
    else
    {
        snapRamp (feedbackGateRamp, 1.0f);
    }
}

void RackDelay::placeReadTaps (const Frame& f, SampleState& state)
{
    // Equal-power crossfade from the old tap to the new one; without a jump one tap
    // follows the ramp.
    state.crossfading = crossfadeRemaining > 0;
    state.newTapGain = 1.0f;
    state.oldTapGain = 0.0f;
    state.crossfadeProgress = 1.0f;

    if (state.crossfading)
    {
        const auto p = juce::jlimit (0.0f, 1.0f, 1.0f - (float) crossfadeRemaining / (float) std::max (1, crossfadeLength));
        state.newTapGain = std::sin (p * halfPi);
        state.oldTapGain = std::cos (p * halfPi);
        state.crossfadeProgress = p;
        state.centre = juce::jlimit (f.lowestDelay, f.highestDelay, crossfadeFrom + (crossfadeTo - crossfadeFrom) * p);
    }
    else
    {
        state.centre = juce::jlimit (f.lowestDelay, f.highestDelay, targetDelay);
        currentDelay = currentDelayClamped = targetDelay = crossfadeFrom = crossfadeTo = state.centre;
    }

    currentDelay = state.centre;
}

void RackDelay::updateDucks (const Frame& f, SampleState& state, juce::int32 glideDuckLength, float glideDuckGain,
                             float jumpDuckGain)
{
    // A fast glide, a synced jump and a time jump each lower the wet a little while they
    // last; a time jump also gates the feedback and narrows the wet filter when synced.
    bool glideDucking = false;

    if (! sync && f.glideAmount >= 0.2f)
    {
        glideDuckHold = glideDuckLength;
        glideDucking = true;
    }
    else if (glideDuckHold > 0)
    {
        --glideDuckHold;
        glideDucking = true;
    }

    const bool syncDucking = sync && state.crossfading;
    state.timeDucking = state.crossfading && activeReason == JumpReason::timeChange;
    state.narrow = sync && activeReason == JumpReason::timeChange && (state.crossfading || tempoCrossfadeRemaining > 0);

    if (tempoCrossfadeRemaining > 0)
        --tempoCrossfadeRemaining;

    glideDuckRamp.setTargetValue (glideDucking ? glideDuckGain : 1.0f);
    syncDuckRamp.setTargetValue (syncDucking ? jumpDuckGain : 1.0f);
    timeDuckRamp.setTargetValue (state.timeDucking ? jumpDuckGain : 1.0f);

    const auto syncDuck = syncDuckRamp.getNextValue();
    const auto timeDuck = timeDuckRamp.getNextValue();
    state.gate = state.timeDucking ? feedbackGateRamp.getNextValue() : 1.0f;
    const auto glideDuck = glideDuckRamp.getNextValue();
    state.wetDuck = glideDuck * syncDuck * timeDuck;
    state.feedbackFactor = f.feedbackPrefix * syncDuck * timeDuck * state.gate;
}

void RackDelay::advanceDrift (const Frame& f, SampleState& state, float stepLeft, float stepRight)
{
    // Two slow sines at unrelated rates move the delay a little, so repeats never sit
    // exactly on top of each other.
    driftPhase[0] += stepLeft;
    if (driftPhase[0] > twoPi)
        driftPhase[0] -= twoPi;

    driftPhase[1] += stepRight;
    if (driftPhase[1] > twoPi)
        driftPhase[1] -= twoPi;

    for (int c = 0; c < 2; ++c)
        state.driftOffset[c] = f.driftDepth * (state.driftSine[c] != nullptr ? *state.driftSine[c] : sineOf (driftPhase[c]));
}

template <int c>
void RackDelay::processChannelSample (const Frame& f, const SampleState& state, float drySample, float cleanInput,
                                      float& output)
{
    auto& line = c == 0 ? lineLeft : lineRight;

    lfoPhase[c] += f.lfoStep[c];
    if (lfoPhase[c] > twoPi)
        lfoPhase[c] -= twoPi;

    const bool fromBlock = state.lfoSine[c] != nullptr;
    auto lfo = fromBlock ? *state.lfoSine[c] : sineOf (lfoPhase[c]);

    if constexpr (c == 1)
        lfo = lfo + f.stereoNow * ((fromBlock ? *state.offsetSine : sineOf (lfoPhase[c] + f.rightPhaseOffset)) - lfo);

    const auto swing = state.driftOffset[c] + lfo * f.modDepth[c];
    auto oldSwing = swing;

    if constexpr (c == 1)
    {
        if (realigning)
        {
            realignPhase += f.lfoStep[c];
            if (realignPhase > twoPi)
                realignPhase -= twoPi;

            auto oldLfo = sineOf (realignPhase);
            oldLfo = oldLfo + f.stereoNow * (sineOf (realignPhase + f.rightPhaseOffset) - oldLfo);
            oldSwing = state.driftOffset[c] + oldLfo * f.modDepth[c];
        }
    }

    // Read positions in double: a float of tens of thousands of samples would round the
    // swing to 1/256 sample or coarser, a jitter heard on bright repeats.
    const auto readAt = [&line, bound = (double) state.readBound] (float swingNow, float centreNow)
    { return line.readLagrange (line.lagrangePoint (juce::jlimit (4.0, bound, (double) swingNow + (double) centreNow))); };

    float tapped, oldTapped = 0.0f;

    if (! state.crossfading)
    {
        tapped = readAt (swing, state.centre);
    }
    else
    {
        oldTapped = readAt (oldSwing, crossfadeFrom);
        const auto newTapped = readAt (swing, crossfadeTo);
        tapped = oldTapped * state.oldTapGain + newTapped * state.newTapGain;
    }

    line.advanceRead();

    auto wet = tapped;

    if constexpr (c == 1)
    {
        haasLine.push (tapped);
        wet = f.haasDry * tapped + f.haasNow * haasLine.readLinear (haasPoint);
        haasLine.advanceRead();
    }

    // A jump feeds back from the old tap, handing over to the crossfaded signal by
    // the end of the crossfade; switching sources at once would write a step into
    // the line that the next repeat plays as a click.
    const auto source = (state.crossfading && activeReason == JumpReason::timeChange)
                            ? oldTapped + (tapped - oldTapped) * state.crossfadeProgress
                            : tapped;
    const auto highPassed = finiteOr ((float) feedbackHighPass[c].processSample (source), 0.0f);
    const auto driven = finiteOr (f.driveLimited * highPassed, 0.0f);
    line.push (finiteOr (f.loopGain * softClip (driven) * state.feedbackFactor + cleanInput, 0.0f));

    wet = finiteOr (wet, 0.0f);

    if (state.cutoff != lowPassCutoff[c])
    {
        lowPassCutoff[c] = state.cutoff;
        outputLowPass[c].setCutoff (sampleRate, state.cutoff, wetResonance);
    }

    const auto filteredWet = outputLowPass[c].processSample (wet);

    if (waitFirstWet && std::abs (filteredWet) > 1e-5f)
    {
        waitFirstWet = false;
        wetFadeInRamp.setTargetValue (1.0f);
    }

    auto out = filteredWet * f.wetFadeInNow * state.wetDuck;

    if (state.timeDucking)
    {
        // The gate may reopen once the wet has crossed zero on both sides.
        if (zeroCrossArmed[c]
            && (std::abs (filteredWet) < 1e-4f || (prevWet[c] <= 0.0f && filteredWet > 0.0f)
                || (prevWet[c] >= 0.0f && filteredWet < 0.0f)))
        {
            zeroCrossArmed[c] = false;
            zeroCrossTimeout[c] = 0;
        }

        out *= state.gate;
        prevWet[c] = filteredWet;
    }

    // A peak limiter just under full scale with a 200 ms release.
    const auto magnitude = std::abs (out);
    const auto limit = magnitude > limiterThreshold ? limiterThreshold / (magnitude + 1e-12f) : 1.0f;

    if (limiterGain[c] > limit)
        limiterGain[c] = limit;
    else
        limiterGain[c] += (1.0f - limiterGain[c]) * limiterRelease;

    out *= limiterGain[c];

    const auto mixed = f.mixGains.dry * drySample + f.mixGains.wet * out;
    output = drySample + f.enableNow * (mixed - drySample);
}

void RackDelay::finishJumpSample (const SampleState& state)
{
    for (int c = 0; c < 2; ++c)
    {
        if (zeroCrossArmed[c] && --zeroCrossTimeout[c] <= 0)
            zeroCrossArmed[c] = false;
    }

    // Reopens once closed (the close itself takes a few milliseconds).
    if (state.timeDucking && ! zeroCrossArmed[0] && ! zeroCrossArmed[1] && feedbackGateRamp.getTargetValue() < 0.999f
        && ! feedbackGateRamp.isSmoothing())
    {
        feedbackGateRamp.reset (gateOpenSteps);
        feedbackGateRamp.setTargetValue (1.0f);
    }

    if (state.crossfading && --crossfadeRemaining <= 0)
    {
        crossfadeRemaining = 0;
        currentDelayClamped = currentDelay = crossfadeFrom = crossfadeTo;
        activeReason = JumpReason::timeChange;
        realigning = false;
    }

    if (cooldownRemaining > 0)
        --cooldownRemaining;
}
