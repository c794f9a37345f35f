#include "RackDelay.h"

#include "RackHelpers.h"
#include "VectorSine.h"
#include "WideLanes.h"

using namespace rackdsp;

namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;
constexpr float halfPi = juce::MathConstants<float>::halfPi;
constexpr float secondDriftStart = 1.16238928f;
constexpr float wetCutoff = 7000.0f;
constexpr float narrowWetCutoff = 4000.0f;
constexpr float feedbackHighPassHz = 60.0f;
constexpr float wetResonance = 0.707f;

juce::int32 samplesFor (double seconds, double fs)
{
    return (juce::int32) std::max ((long long) 1, std::llround (seconds * fs));
}

void setRamp (juce::SmoothedValue<float>& ramp, double fs, double seconds, float value)
{
    ramp.reset (fs, seconds);
    ramp.setCurrentAndTargetValue (value);
}
} // namespace

RackDelay::RackDelay() = default;

float RackDelay::fixedCorner (float hz) const
{
    // A corner at or above Nyquist makes the filter unstable at low sample rates.
    return std::min (hz, (float) (0.45 * sampleRate));
}

void RackDelay::prepare (const juce::dsp::ProcessSpec& spec)
{
    const auto fs = spec.sampleRate;
    sampleRate = fs;
    maximumBlockSize = spec.maximumBlockSize;
    timeRamp.reset (fs, 0.025);

    for (auto* line : { &lineLeft, &lineRight })
        line->setMaximumDelayInSamples ((int) (fs * 5.5));

    const auto highPass = juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass (fs, feedbackHighPassHz, 0.707f);

    for (auto& filter : feedbackHighPass)
    {
        filter.setCoefficients (highPass);
        filter.reset();
    }

    for (int c = 0; c < 2; ++c)
    {
        outputLowPass[c].reset();
        lowPassCutoff[c] = fixedCorner (wetCutoff);
        outputLowPass[c].setCutoff (fs, lowPassCutoff[c], wetResonance);
    }

    haasLine.setMaximumDelayInSamples ((int) (fs * 0.01));
    lineLeft.reset();
    lineRight.reset();
    haasLine.reset();

    setRamp (timeRamp, fs, 0.025, 250.0f);
    setRamp (enableRamp, fs, 0.020, 0.0f);
    setRamp (mixRamp, fs, 0.023, 0.0f);
    setRamp (feedbackRamp, fs, 0.023, 0.0f);
    setRamp (levelRamp, fs, 0.023, 1.0f);
    setRamp (depthRamp, fs, 0.023, 0.0f);
    setRamp (wetFadeInRamp, fs, 0.020, 1.0f);
    setRamp (glideDuckRamp, fs, 0.010, 1.0f);
    setRamp (syncDuckRamp, fs, 0.012, 1.0f);
    setRamp (timeDuckRamp, fs, 0.008, 1.0f);
    setRamp (feedbackGateRamp, fs, 0.010, 1.0f);
    setRamp (stereoRamp, fs, 0.023, 0.0f);
    setRamp (rateRamp, fs, 0.023, 0.75f);
    setRamp (glideRamp, fs, 0.080, 0.0f);
    setRamp (haasRamp, fs, 0.023, 0.0f);
    setRamp (wetEnableRamp, fs, 0.150, 0.0f);
    setRamp (feedbackHpfRamp, fs, 0.023, feedbackHighPassHz);

    hpfSampleRate = fs;
    hpfFrequency = feedbackHighPassHz;
    limiterThreshold = std::pow (10.0f, -0.0005f);
    limiterRelease = (float) (1.0 - std::exp (-1.0 / (0.2 * fs)));
    limiterGain[0] = limiterGain[1] = 1.0f;

    on = fadingOut = waitFirstWet = false;
    holdSamples = 0;
    prevNumChannels = 0;

    setDelayFields ((float) (fs * 250.0 / 1000.0));
    crossfadeLength = samplesFor (0.05, fs);
    cooldownLength = samplesFor (0.006, fs);
    clearJumpState();

    const auto haasMax = haasLine.getMaximumDelayInSamples();
    haasPoint = haasLine.linearPoint ((float) juce::jlimit (0, haasMax, (int) std::lround (fs * 0.008)));

    dryBuffer.setSize (2, (int) spec.maximumBlockSize, false, false, false);
    dryBuffer.clear();
    readDelays.assign (std::max<size_t> (1, (size_t) spec.maximumBlockSize), 0.0);
    lfoSines.assign (5 * std::max<size_t> (1, (size_t) spec.maximumBlockSize), 0.0f);
    readTaps.assign (std::max<size_t> (1, (size_t) spec.maximumBlockSize), 0.0f);
    feedbackScratch.assign (2 * std::max<size_t> (1, (size_t) spec.maximumBlockSize), 0.0f);
    prevStereo = false;
    lfoPhase[0] = lfoPhase[1] = 0.0f;
    driftPhase[0] = 0.0f;
    driftPhase[1] = secondDriftStart;
}

void RackDelay::setDelayFields (float samples)
{
    currentDelay = currentDelayClamped = targetDelay = samples;
    crossfadeFrom = crossfadeTo = pendingDelay = samples;
}

void RackDelay::clearJumpState()
{
    crossfadeRemaining = 0;
    cooldownRemaining = 0;
    pendingTime = false;
    pendingReason = JumpReason::timeChange;
    activeReason = JumpReason::timeChange;
    tempoCrossfadeRemaining = 0;
    glideDuckHold = 0;
    realignPending = realigning = false;

    for (int c = 0; c < 2; ++c)
    {
        zeroCrossArmed[c] = false;
        zeroCrossTimeout[c] = 0;
        prevWet[c] = 0.0f;
    }
}

void RackDelay::reset()
{
    lineLeft.reset();
    lineRight.reset();
    haasLine.reset();

    for (int c = 0; c < 2; ++c)
    {
        feedbackHighPass[c].reset();
        outputLowPass[c].reset();
        lowPassCutoff[c] = fixedCorner (wetCutoff);
        outputLowPass[c].setCutoff (sampleRate, lowPassCutoff[c], wetResonance);
    }

    lfoPhase[0] = lfoPhase[1] = 0.0f;
    driftPhase[0] = 0.0f;
    driftPhase[1] = secondDriftStart;
    limiterGain[0] = limiterGain[1] = 1.0f;
    snapRamp (glideRamp, 0.0f);
    fadingOut = false;

    const auto target = timeRamp.getTargetValue();
    const auto timeMs = target > 1.0f ? target : 250.0f;
    setDelayFields ((float) (sampleRate * timeMs / 1000.0));

    snapRamp (glideDuckRamp, 1.0f);
    snapRamp (syncDuckRamp, 1.0f);
    snapRamp (timeDuckRamp, 1.0f);
    snapRamp (feedbackGateRamp, 1.0f);
    clearJumpState();
    waitFirstWet = false;
    snapRamp (wetFadeInRamp, 1.0f);
}

void RackDelay::resetAll()
{
    reset();

    const auto target = timeRamp.getTargetValue();
    snapRamp (timeRamp, target > 1.0f ? target : 250.0f);

    const auto fs = std::max (sampleRate, 1.0);
    crossfadeLength = samplesFor (0.05, fs);
    cooldownLength = samplesFor (0.006, fs);
    prevStereo = false;
    on = false;
    holdSamples = 0;
    prevNumChannels = 0;
    snapRamp (feedbackHpfRamp, feedbackHighPassHz);
    hpfSampleRate = 0.0;
    hpfFrequency = -1.0f;
    dryBuffer.clear();
}

void RackDelay::setTime (float samples, JumpReason reason)
{
    if (! isFiniteValue (samples))
        return;

    if (! (pendingTime && std::abs (pendingDelay - samples) < 0.5f))
    {
        pendingDelay = samples;
        pendingTime = true;
    }

    pendingReason = reason;
}

void RackDelay::setEnabled (bool shouldBeOn, bool wasOn, bool transportStarted, double fs)
{
    const auto holdLength = samplesFor (0.02, fs);

    if (! shouldBeOn && wasOn)
        fadingOut = true;

    on = shouldBeOn;

    if (shouldBeOn && ! wasOn)
    {
        fadingOut = false;
        reset();
        holdSamples = holdLength;
        snapRamp (enableRamp, 0.0f);
        snapRamp (wetEnableRamp, 0.0f);
        snapRamp (wetFadeInRamp, 0.0f);
        waitFirstWet = true;
    }

    if (shouldBeOn && transportStarted)
    {
        // Re-arm without clearing: the lines keep what they hold.
        fadingOut = false;
        waitFirstWet = true;
        holdSamples = std::max (holdSamples, holdLength);
        snapRamp (enableRamp, 0.0f);
        snapRamp (wetEnableRamp, 0.0f);
        snapRamp (wetFadeInRamp, 0.0f);
    }

    if (! shouldBeOn)
    {
        holdSamples = 0;
        enableRamp.setTargetValue (0.0f);
    }
    else if (holdSamples <= 0)
    {
        enableRamp.setTargetValue (1.0f);
    }

    wetEnableRamp.setTargetValue ((shouldBeOn && ! fadingOut && holdSamples <= 0) ? 1.0f : 0.0f);
}

bool RackDelay::isActive() const
{
    return fadingOut || holdSamples > 0 || enableRamp.isSmoothing() || enableRamp.getTargetValue() > 0.0001f;
}

void RackDelay::updateFeedbackHighPass (float frequency, double fs)
{
    const auto f = juce::jlimit (20.0f, 20000.0f, frequency);

    if (fs == hpfSampleRate && std::abs (f - hpfFrequency) <= 0.01f)
        return;

    const auto corner = std::min ((double) f, 0.45 * fs);
    const auto n = std::tan (juce::MathConstants<double>::pi * corner / fs);
    const auto n2 = n * n;
    const auto c = 1.0 / (1.0 + 1.41442716 * n + n2);

    for (auto& filter : feedbackHighPass)
    {
        filter.b0 = (float) c;
        filter.b1 = (float) (-2.0 * c);
        filter.b2 = (float) c;
        filter.a1 = (float) (2.0 * c * (n2 - 1.0));
        filter.a2 = (float) (c * (1.0 - 1.41442716 * n + n2));
    }

    hpfSampleRate = fs;
    hpfFrequency = f;
}

// The ramps' values at both ends of the block.
struct RackDelay::BlockRamps
{
    RampEnds enable, mix, feedback, level, depth, time, haas, wetEnable, stereo, wetFadeIn, rate, highPass, glide;
};

// The LFO rates of one sample: the frame's, and the block of sines ahead of the sample loop.
struct RackDelay::LfoRates
{
    float step[2];           // phase increment per sample, per channel
    float rightPhaseOffset;  // how far the right LFO leads in stereo

    // Stereo spreads the two LFOs a little in rate and leads the right one.
    static LfoRates of (float stereoNow, float depthNow, float rateNow, float fsf) noexcept
    {
        LfoRates rates;
        const auto width = juce::jlimit (0.0f, 1.0f, stereoNow);
        const auto lfoStep = twoPi * rateNow / fsf;
        rates.step[0] = lfoStep * (1.0f - 0.01f * width);
        rates.step[1] = lfoStep * (1.0f + 0.01f * width);
        rates.rightPhaseOffset = stereoNow * (1.0f + depthNow) * halfPi;
        return rates;
    }

    static LfoRates at (const BlockRamps& ramps, int i, int n, float fsf) noexcept
    {
        return of (ramps.stereo.at (i, n), ramps.depth.at (i, n), ramps.rate.at (i, n), fsf);
    }
};

// Everything a sample takes from the ramps. A ramp that stands still over the block gives
// every sample the same value, so with all of them still one frame serves the whole block.
struct RackDelay::Frame
{
    float glideAmount;       // 0 at rest, 1 for a fast knob turn
    float feedbackScale;     // feedback left over while gliding
    float stereoNow;
    float lfoStep[2];        // LFO phase increment per sample, per channel
    float modDepth[2];       // LFO swing in samples, per channel
    float driftDepth;        // swing of the slow drift in samples
    float rightPhaseOffset;  // how far the right LFO leads in stereo
    float lowestDelay, highestDelay;
    float rampDelay;         // delay the time ramp asks for, in samples
    float loopGain, driveLimited;
    float haasNow, haasDry, enableNow, wetFadeInNow, feedbackPrefix;
    EqualPowerGains mixGains;
};

// What one sample of the jump and duck machinery hands to both channels.
struct RackDelay::SampleState
{
    bool crossfading;
    float newTapGain, oldTapGain, crossfadeProgress, centre;
    bool timeDucking, narrow;
    float wetDuck, feedbackFactor, gate;
    float driftOffset[2];
    float cutoff;
    float readBound;
    const float* driftSine[2];  // this sample's drift sines, or null: one sine call in the loop
    const float* lfoSine[2];    // this sample's LFO sines, or null: one sine call in the loop
    const float* offsetSine;    // the right LFO's led sine, with lfoSine[1]
};

// Runs of sines for a block of the general path; null where the loop takes each sine itself.
struct RackDelay::BlockSines
{
    const float* drift[2] = { nullptr, nullptr };
    const float* lfo[2] = { nullptr, nullptr };
    const float* offset = nullptr;
};

void RackDelay::process (const juce::dsp::ProcessContextReplacing<float>& context,
                         double fs, bool modMode, bool stereoMode)
{
    auto& block = context.getOutputBlock();
    const auto n = (int) block.getNumSamples();
    const auto numChannels = (int) std::min<size_t> (2, block.getNumChannels());

    if (n <= 0 || numChannels <= 0 || (juce::uint32) n > maximumBlockSize)
        return;

    followChannelLayout (numChannels);

    const bool holding = holdSamples > 0;

    followStereoMode (stereoMode);
    const auto ramps = advanceRamps (n, fs, modMode, stereoMode);
    updateFeedbackHighPass (ramps.highPass.last, fs);
    finishFadeOut (ramps);

    if (! holding && ramps.enable.first <= 1e-6f && ramps.enable.last <= 1e-6f)
    {
        limiterGain[0] = limiterGain[1] = 1.0f;
        return;
    }

    const juce::ScopedNoDenormals noDenormals;

    float* channels[2] = { block.getChannelPointer (0),
                           numChannels > 1 ? block.getChannelPointer (1) : nullptr };

    // The dry input comes back over the output while holding.
    if (holding)
        for (int c = 0; c < numChannels; ++c)
            dryBuffer.copyFrom (c, 0, channels[c], n);

    processSamples (ramps, channels, numChannels, n, fs);
    applyLevel (ramps.level, channels, numChannels, n);

    if (holding)
        restoreDryWhileHolding (channels, numChannels, n);
}

void RackDelay::followChannelLayout (int numChannels)
{
    // Going from mono to stereo or back, the right side starts clean and in step with
    // the left instead of playing what it held from before.
    if ((prevNumChannels == 1 && numChannels >= 2) || (prevNumChannels >= 2 && numChannels == 1))
    {
        lineRight.reset();
        feedbackHighPass[1].reset();
        haasLine.reset();
        lfoPhase[1] = lfoPhase[0];
    }

    prevNumChannels = numChannels;
}

void RackDelay::followStereoMode (bool stereoMode)
{
    if (stereoMode == prevStereo)
        return;

    // Snapping the right phase moves the right read position at once; when the mode
    // change brings its own crossfade, the snap waits for it and the old tap keeps
    // the old phase.
    if (pendingTime && pendingReason == JumpReason::stereoModeChange)
        realignPending = true;
    else
        lfoPhase[1] = lfoPhase[0];

    prevStereo = stereoMode;
}

RackDelay::BlockRamps RackDelay::advanceRamps (int n, double fs, bool modMode, bool stereoMode)
{
    haasRamp.setTargetValue (stereoMode ? 1.0f : 0.0f);
    stereoRamp.setTargetValue (stereoMode ? 1.0f : 0.0f);
    rateRamp.setTargetValue (modMode ? 0.25f : 0.75f);

    BlockRamps ramps;
    ramps.enable = rampEnds (enableRamp, n);
    ramps.mix = rampEnds (mixRamp, n);
    ramps.feedback = rampEnds (feedbackRamp, n);
    ramps.level = rampEnds (levelRamp, n);
    ramps.depth = rampEnds (depthRamp, n);
    ramps.time = rampEnds (timeRamp, n);
    ramps.haas = rampEnds (haasRamp, n);
    ramps.wetEnable = rampEnds (wetEnableRamp, n);
    ramps.stereo = rampEnds (stereoRamp, n);
    ramps.wetFadeIn = rampEnds (wetFadeInRamp, n);
    ramps.rate = rampEnds (rateRamp, n);
    ramps.highPass = rampEnds (feedbackHpfRamp, n);

    // Fast knob turns shed feedback and modulation so that the pitch sweep stays tame.
    const auto seconds = (double) n / fs;
    const auto msPerSecond = (fs > 1.0 && seconds > 1e-9)
                                 ? std::abs ((double) ramps.time.last - (double) ramps.time.first) / seconds
                                 : 0.0;
    const auto calmSpeed = sync ? 60.0 : 30.0;
    const auto fullGlideSpeed = sync ? 240.0 : 140.0;
    glideRamp.setTargetValue ((float) juce::jlimit (0.0, 1.0, (msPerSecond - calmSpeed) / (fullGlideSpeed - calmSpeed)));
    ramps.glide = rampEnds (glideRamp, n);
    return ramps;
}

void RackDelay::finishFadeOut (const BlockRamps& ramps)
{
    // Once switched off and faded out, the lines are cleared so that switching on again
    // starts from silence.
    const auto mixAtStart = juce::jlimit (0.0f, 1.0f, ramps.mix.first * ramps.enable.first);
    const auto mixAtEnd = juce::jlimit (0.0f, 1.0f, ramps.mix.last * ramps.enable.last);
    const auto meanMix = juce::jlimit (0.0f, 1.0f, (mixAtStart + mixAtEnd) * 0.5f);

    if (fadingOut && meanMix <= 1e-6f && ! enableRamp.isSmoothing())
    {
        reset();
        fadingOut = false;
    }
}

RackDelay::Frame RackDelay::frameAt (const BlockRamps& ramps, int i, int n, float fsf, float readBound,
                                     const EqualPowerGains* stillMix) const
{
    Frame f;
    f.glideAmount = juce::jlimit (0.0f, 1.0f, ramps.glide.at (i, n));
    f.feedbackScale = sync ? 1.0f - 0.35f * f.glideAmount : 1.0f - 0.65f * f.glideAmount;
    const auto depthScale = sync ? 1.0f - 0.65f * f.glideAmount : 1.0f - 0.85f * f.glideAmount;
    const auto driftScale = sync ? 1.0f - 0.85f * f.glideAmount : 1.0f - f.glideAmount;

    // Stereo spreads the two LFOs a little in rate and depth and leads the right one.
    f.stereoNow = ramps.stereo.at (i, n);
    const auto depthNow = ramps.depth.at (i, n);
    const auto width = juce::jlimit (0.0f, 1.0f, f.stereoNow);
    const auto rates = LfoRates::of (f.stereoNow, depthNow, ramps.rate.at (i, n), fsf);
    f.lfoStep[0] = rates.step[0];
    f.lfoStep[1] = rates.step[1];
    const auto modDepthSamples = 2.5f * depthNow * fsf / 1000.0f * depthScale;
    f.modDepth[0] = modDepthSamples * (1.0f - 0.04f * width);
    f.modDepth[1] = modDepthSamples * (1.0f + 0.04f * width);
    f.driftDepth = 0.7f * width * driftScale;
    f.rightPhaseOffset = rates.rightPhaseOffset;

    // The swing must stay inside the line; when it can't, the delay goes unmodulated.
    const auto widest = std::max (std::abs (f.modDepth[0]), std::abs (f.modDepth[1]));
    f.lowestDelay = widest + 4.0f + f.driftDepth;
    f.highestDelay = readBound - widest - f.driftDepth;

    if (f.highestDelay <= f.lowestDelay)
    {
        f.lowestDelay = 4.0f;
        f.highestDelay = readBound;
        f.modDepth[0] = f.modDepth[1] = 0.0f;
    }

    f.rampDelay = juce::jlimit (f.lowestDelay, f.highestDelay, fsf * ramps.time.at (i, n) / 1000.0f);

    // Feedback above 1 keeps the loop just under unity and drives the soft clipper instead.
    const auto feedbackNow = juce::jlimit (0.0f, 1.5f, ramps.feedback.at (i, n));
    f.loopGain = 0.98f * std::min (feedbackNow, 1.0f);
    auto drive = 1.0f;

    if (feedbackNow > 1.0f)
    {
        const auto over = juce::jlimit (0.0f, 1.0f, 2.0f * (feedbackNow - 1.0f));
        f.loopGain = 0.98f + 0.0149999857f * over;
        drive = 1.0f + 2.0f * over;
    }

    f.driveLimited = std::min (drive, 1.5f);
    f.haasNow = ramps.haas.at (i, n);
    f.haasDry = 1.0f - f.haasNow;
    f.enableNow = juce::jlimit (0.0f, 1.0f, ramps.enable.at (i, n));
    f.mixGains = stillMix != nullptr ? *stillMix : equalPowerGains (ramps.mix.at (i, n));
    f.wetFadeInNow = ramps.wetFadeIn.at (i, n);
    f.feedbackPrefix = ramps.wetEnable.at (i, n) * f.feedbackScale * f.wetFadeInNow;
    return f;
}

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

namespace
{
// The loop's write of each sample from its high-passed read, as the sample loop forms it,
// lane by lane (softClip's check for a non-finite input is left out: the drive's result is
// finite by then).
template <int lanes>
KELTAV_LANES_INLINE void saturateFeedbackLanes (float* highPassed, const float* cleanInputs, float driveLimited,
                                                float loopGain, float feedbackFactor, int& i, int n) noexcept
{
    using L = FloatLanes<lanes>;
    for (; i + lanes <= n; i += lanes)
    {
        const auto driven = L::finiteOrZero (L::splat (driveLimited) * L::load (highPassed + i));
        const auto x2 = driven * driven;
        const auto y = driven * (x2 + L::splat (27.0f)) / (L::splat (9.0f) * x2 + L::splat (27.0f));
        const auto clipped = y / (L::splat (1.0f) + L::splat (0.35f) * L::magnitude (y));
        L::store (highPassed + i,
                  L::finiteOrZero (L::splat (loopGain) * clipped * L::splat (feedbackFactor) + L::load (cleanInputs + i)));
    }
}

KELTAV_WIDE_LANES void saturateFeedbackWide (float* highPassed, const float* cleanInputs, float driveLimited,
                                             float loopGain, float feedbackFactor, int& i, int n) noexcept
{
    saturateFeedbackLanes<8> (highPassed, cleanInputs, driveLimited, loopGain, feedbackFactor, i, n);
}

void saturateFeedback (float* highPassed, const float* cleanInputs, float driveLimited, float loopGain,
                       float feedbackFactor, int n) noexcept
{
    int i = 0;
    if (hasWideLanes)
        saturateFeedbackWide (highPassed, cleanInputs, driveLimited, loopGain, feedbackFactor, i, n);
    saturateFeedbackLanes<4> (highPassed, cleanInputs, driveLimited, loopGain, feedbackFactor, i, n);

    for (; i < n; ++i)
    {
        const auto driven = finiteOr (driveLimited * highPassed[i], 0.0f);
        const auto x2 = driven * driven;
        const auto y = driven * (x2 + 27.0f) / (9.0f * x2 + 27.0f);
        const auto clipped = y / (1.0f + 0.35f * std::abs (y));
        highPassed[i] = finiteOr (loopGain * clipped * feedbackFactor + cleanInputs[i], 0.0f);
    }
}
} // namespace

bool RackDelay::isSteady (const Frame& f) const
{
    const auto atRest = [] (const juce::SmoothedValue<float>& ramp)
    { return ! ramp.isSmoothing() && ramp.getTargetValue() == 1.0f; };

    return crossfadeRemaining <= 0 && ! pendingTime && tempoCrossfadeRemaining <= 0 && glideDuckHold <= 0
           && (sync || f.glideAmount < 0.2f) && ! zeroCrossArmed[0] && ! zeroCrossArmed[1] && atRest (glideDuckRamp)
           && atRest (syncDuckRamp) && atRest (timeDuckRamp);
}

void RackDelay::processSteady (const Frame& f, float* const* channels, int numChannels, int n, float readBound,
                               float driftStepLeft, float driftStepRight, float wetCorner)
{
    // Where the per-sample machinery lands at the first sample and stays: one tap on the
    // ramp's delay, no duck, the gate open, the wide wet filter.
    const auto centre = juce::jlimit (f.lowestDelay, f.highestDelay, f.rampDelay);
    currentDelay = currentDelayClamped = targetDelay = crossfadeFrom = crossfadeTo = centre;

    const auto syncDuck = syncDuckRamp.getTargetValue();
    const auto timeDuck = timeDuckRamp.getTargetValue();
    const auto glideDuck = glideDuckRamp.getTargetValue();
    const auto wetDuck = glideDuck * syncDuck * timeDuck;
    const auto feedbackFactor = f.feedbackPrefix * syncDuck * timeDuck * 1.0f;

    for (int c = 0; c < numChannels; ++c)
    {
        if (wetCorner != lowPassCutoff[c])
        {
            lowPassCutoff[c] = wetCorner;
            outputLowPass[c].setCutoff (sampleRate, wetCorner, wetResonance);
        }
    }

    // The right channel first: it reads the left input as its fallback.
    if (numChannels > 1)
    {
        processChannelSteady<1> (f, centre, readBound, driftStepRight, wetDuck, feedbackFactor, channels[0],
                                 channels[1], n);
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            driftPhase[1] += driftStepRight;
            if (driftPhase[1] > twoPi)
                driftPhase[1] -= twoPi;
        }
    }

    processChannelSteady<0> (f, centre, readBound, driftStepLeft, wetDuck, feedbackFactor, nullptr, channels[0], n);

    if (cooldownRemaining > 0)
        cooldownRemaining = std::max (cooldownRemaining - n, 0);
}

template <int c>
void RackDelay::processChannelSteady (const Frame& f, float centre, float readBound, float driftStep, float wetDuck,
                                      float feedbackFactor, const float* left, float* samples, int n)
{
    auto& line = c == 0 ? lineLeft : lineRight;

    // Locals throughout: stores to the samples could alias members and force reloads.
    const auto lfoStep = f.lfoStep[c];
    const auto modDepth = f.modDepth[c];
    const auto driftDepth = f.driftDepth;
    const auto stereoNow = f.stereoNow;
    const auto phaseOffset = f.rightPhaseOffset;
    const auto haasDry = f.haasDry;
    const auto haasNow = f.haasNow;
    const auto driveLimited = f.driveLimited;
    const auto loopGain = f.loopGain;
    const auto wetFadeInNow = f.wetFadeInNow;
    const auto mixDry = f.mixGains.dry;
    const auto mixWet = f.mixGains.wet;
    const auto enableNow = f.enableNow;
    const auto threshold = limiterThreshold;
    const auto release = limiterRelease;

    // A swing of zero (either sign) leaves the read at the centre, which is at least 4
    // samples, so the sines behind it can be skipped without changing a bit.
    const bool modulated = modDepth != 0.0f;
    const bool drifting = driftDepth != 0.0f;
    const bool widened = stereoNow != 0.0f;

    // The read positions first: the phases, their sines a block at a time, then the swing,
    // summed with the centre in double (a float position of a long delay is too coarse).
    auto* delays = readDelays.data();
    const auto bound = (double) readBound;
    auto* driftSines = lfoSines.data();
    auto* lfoSinesHere = driftSines + maximumBlockSize;
    auto* offsetSines = lfoSinesHere + maximumBlockSize;
    auto phase = lfoPhase[c];
    auto drift = driftPhase[c];

    for (int i = 0; i < n; ++i)
    {
        drift += driftStep;
        if (drift > twoPi)
            drift -= twoPi;

        driftSines[i] = drift;

        phase += lfoStep;
        if (phase > twoPi)
            phase -= twoPi;

        lfoSinesHere[i] = phase;

        if constexpr (c == 1)
            offsetSines[i] = phase + phaseOffset;
    }

    if (drifting)
        sinesInPlace (driftSines, (size_t) n, lfoSinesPerSample);

    if (modulated)
    {
        sinesInPlace (lfoSinesHere, (size_t) n, lfoSinesPerSample);

        if (c == 1 && widened)
            sinesInPlace (offsetSines, (size_t) n, lfoSinesPerSample);
    }

    for (int i = 0; i < n; ++i)
    {
        const auto driftOffset = drifting ? driftDepth * driftSines[i] : 0.0f;
        auto lfo = 0.0f;

        if (modulated)
        {
            lfo = lfoSinesHere[i];

            if constexpr (c == 1)
                if (widened)
                    lfo = lfo + stereoNow * (offsetSines[i] - lfo);
        }

        const auto swing = driftOffset + lfo * modDepth;
        delays[i] = juce::jlimit (4.0, bound, (double) swing + (double) centre);
    }

    lfoPhase[c] = phase;
    driftPhase[c] = drift;

    // A read at least n + 1 samples back never reaches what this block writes, so when
    // every read is that far back they are all taken first, apart from the serial filters
    // and gain of the loop below (the line reads and writes one step apart each sample).
    auto shortest = bound;
    for (int i = 0; i < n; ++i)
        shortest = std::min (shortest, delays[i]);

    auto* taps = readTaps.data();
    const bool readAhead = ! readsInLoop && shortest >= (double) (n + 1);

    if (readAhead)
    {
        for (int i = 0; i < n; ++i)
        {
            taps[i] = line.readLagrange (line.lagrangePoint (delays[i]));
            line.advanceRead();
        }
    }

    auto gain = limiterGain[c];
    auto highPass = feedbackHighPass[c];
    auto lowPass = outputLowPass[c];
    auto waiting = waitFirstWet;

    // The wet path after the line, the same in both loops: its low-pass, the wait for the
    // first echo, the fade-in and ducking, the limiter and the mix.
    const auto finishWet = [&] (int i, float drySample, float wet) noexcept
    {
        wet = finiteOr (wet, 0.0f);
        const auto filteredWet = lowPass.processSample (wet);

        if (waiting && std::abs (filteredWet) > 1e-5f)
        {
            waiting = false;
            waitFirstWet = false;
            wetFadeInRamp.setTargetValue (1.0f);
        }

        auto out = filteredWet * wetFadeInNow * wetDuck;

        const auto magnitude = std::abs (out);
        const auto limit = magnitude > threshold ? threshold / (magnitude + 1e-12f) : 1.0f;

        if (gain > limit)
            gain = limit;
        else
            gain += (1.0f - gain) * release;

        out *= gain;

        const auto mixed = mixDry * drySample + mixWet * out;
        samples[i] = drySample + enableNow * (mixed - drySample);
    };

    if (readAhead)
    {
        // No read of this block reaches its writes, so the writes wait for the end of the
        // block: the serial loop keeps only the filters and the limiter, and the feedback's
        // saturation (two divisions a sample) runs in vector lanes after it.
        auto* cleanInputs = feedbackScratch.data();
        auto* feedback = cleanInputs + maximumBlockSize;

        for (int i = 0; i < n; ++i)
        {
            if constexpr (c == 0)
                cleanInputs[i] = finiteOr (samples[i], 0.0f);
            else
                cleanInputs[i] = finiteOr (samples[i], finiteOr (left[i], 0.0f));
        }

        for (int i = 0; i < n; ++i)
        {
            const auto drySample = samples[i];
            const auto tapped = taps[i];
            auto wet = tapped;

            if constexpr (c == 1)
            {
                haasLine.push (tapped);
                wet = haasDry * tapped + haasNow * haasLine.readLinear (haasPoint);
                haasLine.advanceRead();
            }

            feedback[i] = finiteOr ((float) highPass.processSample (tapped), 0.0f);

            finishWet (i, drySample, wet);
        }

        saturateFeedback (feedback, cleanInputs, driveLimited, loopGain, feedbackFactor, n);

        for (int i = 0; i < n; ++i)
            line.push (feedback[i]);
    }
    else for (int i = 0; i < n; ++i)
    {
        const auto drySample = samples[i];
        float cleanInput;

        if constexpr (c == 0)
            cleanInput = finiteOr (drySample, 0.0f);
        else
            cleanInput = finiteOr (drySample, finiteOr (left[i], 0.0f));

        float tapped;

        if (readAhead)
        {
            tapped = taps[i];
        }
        else
        {
            tapped = line.readLagrange (line.lagrangePoint (delays[i]));
            line.advanceRead();
        }

        auto wet = tapped;

        if constexpr (c == 1)
        {
            haasLine.push (tapped);
            wet = haasDry * tapped + haasNow * haasLine.readLinear (haasPoint);
            haasLine.advanceRead();
        }

        const auto highPassed = finiteOr ((float) highPass.processSample (tapped), 0.0f);
        const auto driven = finiteOr (driveLimited * highPassed, 0.0f);
        line.push (finiteOr (loopGain * softClip (driven) * feedbackFactor + cleanInput, 0.0f));

        finishWet (i, drySample, wet);
    }

    limiterGain[c] = gain;
    feedbackHighPass[c].s1 = highPass.s1;
    feedbackHighPass[c].s2 = highPass.s2;
    outputLowPass[c].s1 = lowPass.s1;
    outputLowPass[c].s2 = lowPass.s2;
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

void RackDelay::applyLevel (const RampEnds& level, float* const* channels, int numChannels, int n)
{
    if (std::abs (level.first - 1.0f) > 1e-6f || std::abs (level.last - 1.0f) > 1e-6f)
    {
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
                channels[c][i] *= level.at (i, n);
    }
}

void RackDelay::restoreDryWhileHolding (float* const* channels, int numChannels, int n)
{
    // While holding, the lines record but the player hears the dry signal; the wet fades
    // in once the hold ends.
    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::copy (channels[c], dryBuffer.getReadPointer (c), n);

    holdSamples = std::max (holdSamples - n, 0);

    if (holdSamples == 0 && on)
    {
        enableRamp.setTargetValue (1.0f);

        if (! fadingOut)
            wetEnableRamp.setTargetValue (1.0f);
    }
}
