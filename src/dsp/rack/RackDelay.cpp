/*
 * Runs the rack delay one block at a time. prepare sizes the lines, filters, ramps and per-block
 * scratch from the process spec, and it must run before process, which relies on that scratch and
 * on maximumBlockSize. reset returns the sound state to rest, and resetAll also returns the switch
 * state. setTime queues a crossfaded jump, and setEnabled runs the hold, fade-in and fade-out
 * switching. process checks the block, follows channel and stereo changes, reads every ramp's
 * block ends, updates the feedback high-pass and clears the lines once a fade-out ends. It then
 * hands the samples to processSamples and applies the level and the hold's dry copy.
 */
#include "dsp/rack/RackDelay.h"
#include "dsp/rack/RackDelayFrame.h"
#include "dsp/core/RingOut.h"

using namespace rackdsp;
using namespace rackdelay;

namespace
{
// reset sets the ramp's length for this rate; setting current and target together makes it start
// at the value without gliding.
void setRamp (juce::SmoothedValue<float>& ramp, double fs, double seconds, float value)
{
    ramp.reset (fs, seconds);
    ramp.setCurrentAndTargetValue (value);
}
} // namespace

RackDelay::RackDelay() = default;

// Example: at 8 kHz the 7000 Hz wet corner becomes 3600 Hz, while at 44.1 kHz the limit is 19845
// Hz and it passes unchanged.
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

    // 5.5 s of history per line, e.g. 242550 samples at 44.1 kHz.
    for (auto* line : { &lineLeft, &lineRight })
        line->setMaximumDelayInSamples ((int) (fs * 5.5));

    // hpfSampleRate and hpfFrequency are set below to this rate and 60 Hz, so
    // updateFeedbackHighPass keeps these coefficients until the frequency or rate moves.
    const auto highPass = juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass (fs, feedbackHighPassHz, 0.707f);

    for (auto& filter : feedbackHighPass)
    {
        filter.setCoefficients (highPass);
        filter.reset();
    }

    // lowPassCutoff records the corner last set, so the sample loop calls setCutoff only when the
    // corner changes.
    for (int c = 0; c < 2; ++c)
    {
        outputLowPass[c].reset();
        lowPassCutoff[c] = fixedCorner (wetCutoff);
        outputLowPass[c].setCutoff (fs, lowPassCutoff[c], wetResonance);
    }

    // 10 ms of room for the fixed Haas offset of haasSeconds.
    haasLine.setMaximumDelayInSamples ((int) (fs * 0.01));
    lineLeft.reset();
    lineRight.reset();
    haasLine.reset();

    // Each ramp gets its own glide time and is snapped to its rest value: the switch and wet gates
    // closed, the ducks and feedback gate open at 1, and the rate at its chorus value.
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
    // The threshold is about 0.99885, roughly 0.01 dB under full scale. The release is a one-pole
    // step for a 200 ms time constant, about 0.000104 per sample at 48 kHz.
    limiterThreshold = std::pow (10.0f, -0.0005f);
    limiterRelease = (float) (1.0 - std::exp (-1.0 / (0.2 * fs)));
    limiterGain[0] = limiterGain[1] = 1.0f;

    on = fadingOut = waitFirstWet = false;
    holdSamples = 0;
    prevNumChannels = 0;

    // 250 ms at 48 kHz gives 12000 samples in every delay field.
    setDelayFields ((float) (fs * 250.0 / 1000.0));
    // samplesFor rounds and keeps each length at least 1 sample, so the crossfade's division by
    // crossfadeLength never sees zero.
    crossfadeLength = samplesFor (0.05, fs);
    cooldownLength = samplesFor (0.006, fs);
    clearJumpState();

    const auto haasMax = haasLine.getMaximumDelayInSamples();
    // At 44.1 kHz the offset rounds to 353 samples, inside the 441-sample line.
    haasPoint = haasLine.linearPoint ((float) juce::jlimit (0, haasMax, (int) std::lround (fs * haasSeconds)));

    // Scratch is sized to the largest block here, so processing never allocates. lfoSines holds
    // five runs and feedbackScratch two, each at least one sample even for a zero block size.
    dryBuffer.setSize (2, (int) spec.maximumBlockSize, false, false, false);
    dryBuffer.clear();
    readDelays.assign (std::max<size_t> (1, (size_t) spec.maximumBlockSize), 0.0);
    lfoSines.assign (5 * std::max<size_t> (1, (size_t) spec.maximumBlockSize), 0.0f);
    readTaps.assign (std::max<size_t> (1, (size_t) spec.maximumBlockSize), 0.0f);
    feedbackScratch.assign (2 * std::max<size_t> (1, (size_t) spec.maximumBlockSize), 0.0f);
    prevStereo = false;
    lfoPhase[0] = lfoPhase[1] = 0.0f;
    driftPhase[0] = 0.0f;
    // The right drift starts away from the left, so the two sides do not drift in step.
    driftPhase[1] = secondDriftStart;
}

// Puts every delay field on one value, so no glide or crossfade starts from a stale position.
void RackDelay::setDelayFields (float samples)
{
    currentDelay = currentDelayClamped = targetDelay = samples;
    crossfadeFrom = crossfadeTo = pendingDelay = samples;
}

// Drops any queued or running jump, the ducks' hold and the zero-cross gate state. It also zeroes
// the host-written tempoCrossfadeRemaining.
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

// Leaves the switch state (on, holdSamples, enableRamp) and the host ramps alone.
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
    // A time target of 1 ms or less falls back to 250 ms.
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

// fs is kept at least 1 before the lengths are recomputed. hpfFrequency of -1 makes the next
// updateFeedbackHighPass recompute the coefficients whatever the rate.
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

// Non-finite delays are ignored. The reason is always taken from the newest call.
void RackDelay::setTime (float samples, JumpReason reason)
{
    if (! isFiniteValue (samples))
        return;

    // A request within half a sample of the one already queued keeps the queued value. Example:
    // 11025 queued and 11025.3 asked keeps 11025.
    if (! (pendingTime && std::abs (pendingDelay - samples) < 0.5f))
    {
        pendingDelay = samples;
        pendingTime = true;
    }

    pendingReason = reason;
}

// wasOn is the caller's previous state, not the member. Switching off starts a fade-out, switching
// on clears the sound and holds 20 ms with every gate shut, and a transport start while on re-arms
// the hold without clearing.
void RackDelay::setEnabled (bool shouldBeOn, bool wasOn, bool transportStarted, double fs)
{
    // 20 ms, e.g. 882 samples at 44.1 kHz.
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

    // The wet feed opens only when on, not fading and with the hold over. Otherwise
    // restoreDryWhileHolding opens it when the hold runs out.
    wetEnableRamp.setTargetValue ((shouldBeOn && ! fadingOut && holdSamples <= 0) ? 1.0f : 0.0f);
}

// Stays true until the enable ramp has settled at zero with no hold or fade pending.
bool RackDelay::isActive() const
{
    return fadingOut || holdSamples > 0 || enableRamp.isSmoothing() || enableRamp.getTargetValue() > 0.0001f;
}

// Builds a second-order high-pass from a tangent-prewarped bilinear transform and gives both
// channels the same coefficients. It skips the rebuild for the same rate and a frequency within
// 0.01 Hz. Example: 60 Hz at 48 kHz gives n ≈ 0.003927.
void RackDelay::updateFeedbackHighPass (float frequency, double fs)
{
    const auto f = juce::jlimit (20.0f, 20000.0f, frequency);

    if (fs == hpfSampleRate && std::abs (f - hpfFrequency) <= 0.01f)
        return;

    // The same 0.45 fs ceiling as fixedCorner keeps the tangent finite.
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

void RackDelay::process (const juce::dsp::ProcessContextReplacing<float>& context,
                         double fs, bool modMode, bool stereoMode)
{
    auto& block = context.getOutputBlock();
    const auto n = (int) block.getNumSamples();
    const auto numChannels = (int) std::min<size_t> (2, block.getNumChannels());

    // An empty block, no channels or a block larger than prepared leaves the buffer untouched.
    // Only the first two channels are processed.
    if (n <= 0 || numChannels <= 0 || (juce::uint32) n > maximumBlockSize)
        return;

    followChannelLayout (numChannels);

    // Taken before processing, because restoreDryWhileHolding counts holdSamples down; the dry
    // copy and the restore must agree on this block.
    const bool holding = holdSamples > 0;

    followStereoMode (stereoMode);
    // The ramps advance even in blocks that then return early, so they keep moving while the
    // effect is silent.
    const auto ramps = advanceRamps (n, fs, modMode, stereoMode);
    updateFeedbackHighPass (ramps.highPass.last, fs);
    finishFadeOut (ramps);

    // Fully off: the buffer keeps the dry input, and the limiter returns to unity for the next
    // switch-on.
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
    // The level scales the whole mixed output, and the dry restore below then overwrites it while
    // holding.
    applyLevel (ramps.level, channels, numChannels, n);

    if (holding)
        restoreDryWhileHolding (channels, numChannels, n);
}

// The first block, with prevNumChannels at 0, never triggers the reset.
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

    // Recorded in both branches, so the re-alignment fires once per mode change.
    prevStereo = stereoMode;
}

// The mode targets are set before the ramps are read. The glide target is set from this block's
// time-ramp speed before the glide ramp itself is read.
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
    // Example: time moving 1 ms over 512 samples at 48 kHz is 93.75 ms/s. Unsynced, the glide
    // target is then (93.75 - 30) / 110 ≈ 0.58, and at 140 ms/s or more it reaches 1.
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
    // The switch-scaled mix is averaged over both block ends, so the lines are cleared only once
    // the wet has faded at both ends.
    const auto meanMix = juce::jlimit (0.0f, 1.0f, (mixAtStart + mixAtEnd) * 0.5f);

    if (fadingOut && meanMix <= 1e-6f && ! enableRamp.isSmoothing())
    {
        reset();
        fadingOut = false;
    }
}

// Examples: 0.5 gives gain 0.49 and drive 1. At 1.25 over is 0.5, giving gain about 0.9875 and
// drive capped at 1.5; the cap is reached from 1.125 up.
RackDelay::FeedbackLaw RackDelay::feedbackLaw (float feedback) noexcept
{
    // Feedback above 1 keeps the loop just under unity and drives the soft clipper instead.
    const auto f = juce::jlimit (0.0f, 1.5f, feedback);
    if (f <= 1.0f)
        return { 0.98f * f, 1.0f };

    const auto over = juce::jlimit (0.0f, 1.0f, 2.0f * (f - 1.0f));
    return { 0.98f + 0.0149999857f * over, std::min (1.0f + 2.0f * over, 1.5f) };
}

double RackDelay::ringOutSeconds (float timeMs, float feedback, float depth, bool stereo) noexcept
{
    // Small repeats pass the soft clipper at its slope of 1 and the high-pass at most at 1:
    // each round keeps the loop gain times the drive, and at 1 or more the repeats never die.
    // A round is the delay plus the widest swing of the modulation; the right wet signal
    // comes out the Haas offset later.
    const auto law = feedbackLaw (feedback);
    // Example: full depth adds 2.5 × 1.04 = 2.6 ms to each round.
    const double swingMs = modulationMs * juce::jlimit (0.0f, 1.0f, depth) * (1.0f + stereoDepthSpread);
    return loopRingOutSeconds ((double) law.loopGain * law.drive, (std::max (0.0f, timeMs) + swingMs) / 1000.0)
         + (stereo ? haasSeconds : 0.0);
}

// At full glide unsynced, feedback is scaled to 0.35, the LFO depth to 0.15 and the drift to 0.
// Synced, the scales are 0.65, 0.35 and 0.15.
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
    // Example: full depth at 48 kHz swings 120 samples, and full stereo width makes that 115.2
    // left and 124.8 right.
    const auto modDepthSamples = modulationMs * depthNow * fsf / 1000.0f * depthScale;
    f.modDepth[0] = modDepthSamples * (1.0f - stereoDepthSpread * width);
    f.modDepth[1] = modDepthSamples * (1.0f + stereoDepthSpread * width);
    f.driftDepth = 0.7f * width * driftScale;
    f.rightPhaseOffset = rates.rightPhaseOffset;

    // The swing must stay inside the line; when it can't, the delay goes unmodulated.
    const auto widest = std::max (std::abs (f.modDepth[0]), std::abs (f.modDepth[1]));
    // The floor keeps every read at least 4 samples back, the same lower limit the read clamps to.
    f.lowestDelay = widest + 4.0f + f.driftDepth;
    f.highestDelay = readBound - widest - f.driftDepth;

    if (f.highestDelay <= f.lowestDelay)
    {
        f.lowestDelay = 4.0f;
        f.highestDelay = readBound;
        f.modDepth[0] = f.modDepth[1] = 0.0f;
    }

    // The time ramp in ms becomes samples inside the range the swing leaves.
    f.rampDelay = juce::jlimit (f.lowestDelay, f.highestDelay, fsf * ramps.time.at (i, n) / 1000.0f);

    const auto law = feedbackLaw (ramps.feedback.at (i, n));
    f.loopGain = law.loopGain;
    f.driveLimited = law.drive;
    f.haasNow = ramps.haas.at (i, n);
    f.haasDry = 1.0f - f.haasNow;
    f.enableNow = juce::jlimit (0.0f, 1.0f, ramps.enable.at (i, n));
    // With a still mix ramp the caller's precomputed gains replace a per-sample equal-power call.
    f.mixGains = stillMix != nullptr ? *stillMix : equalPowerGains (ramps.mix.at (i, n));
    f.wetFadeInNow = ramps.wetFadeIn.at (i, n);
    // The loop's feed is shut while the wet gate or fade-in is closed, and thinned while gliding.
    f.feedbackPrefix = ramps.wetEnable.at (i, n) * f.feedbackScale * f.wetFadeInNow;
    return f;
}

void RackDelay::applyLevel (const RampEnds& level, float* const* channels, int numChannels, int n)
{
    // Skipped when the level is 1 at both ends within 1e-6.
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

    // Counts down by the block and stops at zero.
    holdSamples = std::max (holdSamples - n, 0);

    // The hold has run out while switched on: the switch opens, and the wet opens as well unless a
    // fade-out has begun.
    if (holdSamples == 0 && on)
    {
        enableRamp.setTargetValue (1.0f);

        if (! fadingOut)
            wetEnableRamp.setTargetValue (1.0f);
    }
}
