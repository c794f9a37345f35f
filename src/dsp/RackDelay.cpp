#include "RackDelay.h"

#include "RackHelpers.h"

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

void RackDelay::process (const juce::dsp::ProcessContextReplacing<float>& context,
                         double fs, bool modMode, bool stereoMode)
{
    auto& block = context.getOutputBlock();
    const auto n = (int) block.getNumSamples();
    const auto numChannels = (int) std::min<size_t> (2, block.getNumChannels());

    if (n <= 0 || numChannels <= 0 || (juce::uint32) n > maximumBlockSize)
        return;

    if ((prevNumChannels == 1 && numChannels >= 2) || (prevNumChannels >= 2 && numChannels == 1))
    {
        lineRight.reset();
        feedbackHighPass[1].reset();
        haasLine.reset();
        lfoPhase[1] = lfoPhase[0];
    }

    prevNumChannels = numChannels;

    const bool holding = holdSamples > 0;

    if (stereoMode != prevStereo)
    {
        // Snapping the right phase moves the right read position at once; when the mode
        // change brings its own crossfade, the snap waits for it and the old tap keeps
        // the old phase.
        if (pendingTime && pendingReason == JumpReason::stereoModeChange)
            realignPending = true;
        else
            lfoPhase[1] = lfoPhase[0];

        prevStereo = stereoMode;
    }

    haasRamp.setTargetValue (stereoMode ? 1.0f : 0.0f);
    stereoRamp.setTargetValue (stereoMode ? 1.0f : 0.0f);
    rateRamp.setTargetValue (modMode ? 0.25f : 0.75f);

    const auto enable = rampEnds (enableRamp, n);
    const auto mix = rampEnds (mixRamp, n);
    const auto feedback = rampEnds (feedbackRamp, n);
    const auto level = rampEnds (levelRamp, n);
    const auto depth = rampEnds (depthRamp, n);
    const auto time = rampEnds (timeRamp, n);
    const auto haas = rampEnds (haasRamp, n);
    const auto wetEnable = rampEnds (wetEnableRamp, n);
    const auto stereo = rampEnds (stereoRamp, n);
    const auto wetFadeIn = rampEnds (wetFadeInRamp, n);
    const auto rate = rampEnds (rateRamp, n);
    const auto highPass = rampEnds (feedbackHpfRamp, n);

    // Fast knob turns shed feedback and modulation so that the pitch sweep stays tame.
    {
        const auto seconds = (double) n / fs;
        const auto speed = (fs > 1.0 && seconds > 1e-9) ? std::abs ((double) time.last - (double) time.first) / seconds : 0.0;
        const auto lo = sync ? 60.0 : 30.0;
        const auto hi = sync ? 240.0 : 140.0;
        glideRamp.setTargetValue ((float) juce::jlimit (0.0, 1.0, (speed - lo) / (hi - lo)));
    }
    const auto glide = rampEnds (glideRamp, n);

    updateFeedbackHighPass (highPass.last, fs);

    {
        const auto a = juce::jlimit (0.0f, 1.0f, mix.first * enable.first);
        const auto b = juce::jlimit (0.0f, 1.0f, mix.last * enable.last);
        const auto m = juce::jlimit (0.0f, 1.0f, (a + b) * 0.5f);

        if (fadingOut && m <= 1e-6f && ! enableRamp.isSmoothing())
        {
            reset();
            fadingOut = false;
        }
    }

    if (! holding && enable.first <= 1e-6f && enable.last <= 1e-6f)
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

    const auto fsf = (float) fs;
    const auto maxDelay = (float) lineLeft.getMaximumDelayInSamples();
    const auto bound = std::max (maxDelay - 5.0f, 5.0f);
    const auto glideDuckLength = samplesFor (0.03, fs);
    const auto gateCloseSteps = (int) samplesFor (0.002, fs);
    const auto glideDuckGain = std::pow (10.0f, -0.2f);
    const auto jumpDuckGain = std::pow (10.0f, -0.15f);
    const auto driftStep0 = (float) (juce::MathConstants<double>::twoPi * 0.055 / fs);
    const auto driftStep1 = (float) (juce::MathConstants<double>::twoPi * 0.083 / fs);
    const auto wetCorner = fixedCorner (wetCutoff);
    const auto narrowCorner = fixedCorner (narrowWetCutoff);

    // Everything a sample takes from the ramps. A ramp that stands still over the block
    // gives every sample the same value, so with all of them still one frame serves the
    // whole block.
    struct Frame
    {
        float g, feedbackScale;
        float stereoNow, increment[2], modDepth[2], A, delta;
        float lo, hi, rampDelay;
        float loopGain, driveLimited;
        float haasNow, haasDry, enableNow, wetFadeInNow, feedbackPrefix;
        EqualPowerGains mixGains;
    };

    const auto frameAt = [&] (int i)
    {
        Frame f;
        f.g = juce::jlimit (0.0f, 1.0f, glide.at (i, n));
        f.feedbackScale = sync ? 1.0f - 0.35f * f.g : 1.0f - 0.65f * f.g;
        const auto depthScale = sync ? 1.0f - 0.65f * f.g : 1.0f - 0.85f * f.g;
        const auto driftScale = sync ? 1.0f - 0.85f * f.g : 1.0f - f.g;

        f.stereoNow = stereo.at (i, n);
        const auto depthNow = depth.at (i, n);
        const auto s = juce::jlimit (0.0f, 1.0f, f.stereoNow);
        const auto phi = twoPi * rate.at (i, n) / fsf;
        f.increment[0] = phi * (1.0f - 0.01f * s);
        f.increment[1] = phi * (1.0f + 0.01f * s);
        const auto D = 2.5f * depthNow * fsf / 1000.0f * depthScale;
        f.modDepth[0] = D * (1.0f - 0.04f * s);
        f.modDepth[1] = D * (1.0f + 0.04f * s);
        f.A = 0.7f * s * driftScale;
        f.delta = f.stereoNow * (1.0f + depthNow) * halfPi;

        const auto widest = std::max (std::abs (f.modDepth[0]), std::abs (f.modDepth[1]));
        f.lo = widest + 4.0f + f.A;
        f.hi = bound - widest - f.A;

        if (f.hi <= f.lo)
        {
            f.lo = 4.0f;
            f.hi = bound;
            f.modDepth[0] = f.modDepth[1] = 0.0f;
        }

        f.rampDelay = juce::jlimit (f.lo, f.hi, fsf * time.at (i, n) / 1000.0f);

        const auto fb = juce::jlimit (0.0f, 1.5f, feedback.at (i, n));
        f.loopGain = 0.98f * std::min (fb, 1.0f);
        auto drive = 1.0f;

        if (fb > 1.0f)
        {
            const auto over = juce::jlimit (0.0f, 1.0f, 2.0f * (fb - 1.0f));
            f.loopGain = 0.98f + 0.0149999857f * over;
            drive = 1.0f + 2.0f * over;
        }

        f.driveLimited = std::min (drive, 1.5f);
        f.haasNow = haas.at (i, n);
        f.haasDry = 1.0f - f.haasNow;
        f.enableNow = juce::jlimit (0.0f, 1.0f, enable.at (i, n));
        f.mixGains = equalPowerGains (mix.at (i, n));
        f.wetFadeInNow = wetFadeIn.at (i, n);
        f.feedbackPrefix = wetEnable.at (i, n) * f.feedbackScale * f.wetFadeInNow;
        return f;
    };

    const auto still = [] (const RampEnds& r) { return r.first == r.last; };
    const bool framePerBlock = still (glide) && still (stereo) && still (depth) && still (rate) && still (time)
                               && still (feedback) && still (haas) && still (enable) && still (mix)
                               && still (wetFadeIn) && still (wetEnable);
    const auto blockFrame = frameAt (0);
    auto sampleFrame = blockFrame;

    for (int i = 0; i < n; ++i)
    {
        if (! framePerBlock)
            sampleFrame = frameAt (i);

        const auto& f = sampleFrame;

        float input[2], x[2];
        input[0] = channels[0][i];
        x[0] = finiteOr (input[0], 0.0f);
        input[1] = numChannels > 1 ? channels[1][i] : 0.0f;
        x[1] = numChannels > 1 ? finiteOr (input[1], x[0]) : x[0];

        const auto lo = f.lo;
        const auto hi = f.hi;
        auto d = f.rampDelay;

        if (crossfadeRemaining > 0)
            d = crossfadeTo;

        currentDelayClamped = juce::jlimit (lo, hi, currentDelay);
        targetDelay = d;

        if (pendingTime && crossfadeRemaining <= 0 && cooldownRemaining <= 0)
        {
            crossfadeTo = juce::jlimit (lo, hi, pendingDelay);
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

        const bool crossfading = crossfadeRemaining > 0;
        float newGain = 1.0f, oldGain = 0.0f, progress = 1.0f, centre;

        if (crossfading)
        {
            const auto p = juce::jlimit (0.0f, 1.0f, 1.0f - (float) crossfadeRemaining / (float) std::max (1, crossfadeLength));
            newGain = std::sin (p * halfPi);
            oldGain = std::cos (p * halfPi);
            progress = p;
            centre = juce::jlimit (lo, hi, crossfadeFrom + (crossfadeTo - crossfadeFrom) * p);
        }
        else
        {
            centre = juce::jlimit (lo, hi, d);
            currentDelay = currentDelayClamped = targetDelay = crossfadeFrom = crossfadeTo = centre;
        }

        bool glideDuck = false;

        if (! sync && f.g >= 0.2f)
        {
            glideDuckHold = glideDuckLength;
            glideDuck = true;
        }
        else if (glideDuckHold > 0)
        {
            --glideDuckHold;
            glideDuck = true;
        }

        const bool syncDuck = sync && crossfading;
        const bool timeDuck = crossfading && activeReason == JumpReason::timeChange;
        const bool narrow = sync && activeReason == JumpReason::timeChange && (crossfading || tempoCrossfadeRemaining > 0);

        if (tempoCrossfadeRemaining > 0)
            --tempoCrossfadeRemaining;

        glideDuckRamp.setTargetValue (glideDuck ? glideDuckGain : 1.0f);
        syncDuckRamp.setTargetValue (syncDuck ? jumpDuckGain : 1.0f);
        timeDuckRamp.setTargetValue (timeDuck ? jumpDuckGain : 1.0f);

        const auto ds = syncDuckRamp.getNextValue();
        const auto dt = timeDuckRamp.getNextValue();
        const auto gate = timeDuck ? feedbackGateRamp.getNextValue() : 1.0f;
        const auto dg = glideDuckRamp.getNextValue();
        const auto wetDuck = dg * ds * dt;
        const auto feedbackFactor = f.feedbackPrefix * ds * dt * gate;
        currentDelay = centre;

        driftPhase[0] += driftStep0;
        if (driftPhase[0] > twoPi)
            driftPhase[0] -= twoPi;

        driftPhase[1] += driftStep1;
        if (driftPhase[1] > twoPi)
            driftPhase[1] -= twoPi;

        const float offset[2] = { f.A * sineOf (driftPhase[0]), f.A * sineOf (driftPhase[1]) };
        const auto cutoff = narrow ? narrowCorner : wetCorner;

        // Each channel with its index known at compile time.
        const auto channelStep = [&] (auto channel)
        {
            constexpr int c = decltype (channel)::value;
            auto& line = c == 0 ? lineLeft : lineRight;

            lfoPhase[c] += f.increment[c];
            if (lfoPhase[c] > twoPi)
                lfoPhase[c] -= twoPi;

            auto lfo = sineOf (lfoPhase[c]);

            if constexpr (c == 1)
                lfo = lfo + f.stereoNow * (sineOf (lfoPhase[c] + f.delta) - lfo);

            const auto swing = offset[c] + lfo * f.modDepth[c];
            auto oldSwing = swing;

            if constexpr (c == 1)
            {
                if (realigning)
                {
                    realignPhase += f.increment[c];
                    if (realignPhase > twoPi)
                        realignPhase -= twoPi;

                    auto oldLfo = sineOf (realignPhase);
                    oldLfo = oldLfo + f.stereoNow * (sineOf (realignPhase + f.delta) - oldLfo);
                    oldSwing = offset[c] + oldLfo * f.modDepth[c];
                }
            }

            float y, yOld = 0.0f;

            if (! crossfading)
            {
                y = line.readLagrange (line.lagrangePoint (juce::jlimit (4.0f, bound, swing + centre)));
            }
            else
            {
                yOld = line.readLagrange (line.lagrangePoint (juce::jlimit (4.0f, bound, oldSwing + crossfadeFrom)));
                const auto yNew = line.readLagrange (line.lagrangePoint (juce::jlimit (4.0f, bound, swing + crossfadeTo)));
                y = yOld * oldGain + yNew * newGain;
            }

            line.advanceRead();

            auto wet = y;

            if constexpr (c == 1)
            {
                haasLine.push (y);
                wet = f.haasDry * y + f.haasNow * haasLine.readLinear (haasPoint);
                haasLine.advanceRead();
            }

            // A jump feeds back from the old tap, handing over to the crossfaded signal by
            // the end of the crossfade; switching sources at once would write a step into
            // the line that the next repeat plays as a click.
            const auto source = (crossfading && activeReason == JumpReason::timeChange) ? yOld + (y - yOld) * progress : y;
            const auto h = finiteOr (feedbackHighPass[c].processSample (source), 0.0f);
            const auto v = finiteOr (f.driveLimited * h, 0.0f);
            line.push (finiteOr (f.loopGain * softClip (v) * feedbackFactor + x[c], 0.0f));

            wet = finiteOr (wet, 0.0f);

            if (cutoff != lowPassCutoff[c])
            {
                lowPassCutoff[c] = cutoff;
                outputLowPass[c].setCutoff (sampleRate, cutoff, wetResonance);
            }

            const auto w = outputLowPass[c].processSample (wet);

            if (waitFirstWet && std::abs (w) > 1e-5f)
            {
                waitFirstWet = false;
                wetFadeInRamp.setTargetValue (1.0f);
            }

            auto o = w * f.wetFadeInNow * wetDuck;

            if (timeDuck)
            {
                if (zeroCrossArmed[c]
                    && (std::abs (w) < 1e-4f || (prevWet[c] <= 0.0f && w > 0.0f) || (prevWet[c] >= 0.0f && w < 0.0f)))
                {
                    zeroCrossArmed[c] = false;
                    zeroCrossTimeout[c] = 0;
                }

                o *= gate;
                prevWet[c] = w;
            }

            const auto magnitude = std::abs (o);
            const auto limit = magnitude > limiterThreshold ? limiterThreshold / (magnitude + 1e-12f) : 1.0f;

            if (limiterGain[c] > limit)
                limiterGain[c] = limit;
            else
                limiterGain[c] += (1.0f - limiterGain[c]) * limiterRelease;

            o *= limiterGain[c];

            const auto drySample = input[c];
            const auto mixed = f.mixGains.dry * drySample + f.mixGains.wet * o;
            channels[c][i] = drySample + f.enableNow * (mixed - drySample);
        };

        channelStep (std::integral_constant<int, 0> {});

        if (numChannels > 1)
            channelStep (std::integral_constant<int, 1> {});

        for (int c = 0; c < 2; ++c)
        {
            if (zeroCrossArmed[c] && --zeroCrossTimeout[c] <= 0)
                zeroCrossArmed[c] = false;
        }

        // Reopens once closed (the close itself takes a few milliseconds).
        if (timeDuck && ! zeroCrossArmed[0] && ! zeroCrossArmed[1] && feedbackGateRamp.getTargetValue() < 0.999f
            && ! feedbackGateRamp.isSmoothing())
        {
            feedbackGateRamp.reset (gateOpenSteps);
            feedbackGateRamp.setTargetValue (1.0f);
        }

        if (crossfading && --crossfadeRemaining <= 0)
        {
            crossfadeRemaining = 0;
            currentDelayClamped = currentDelay = crossfadeFrom = crossfadeTo;
            activeReason = JumpReason::timeChange;
            realigning = false;
        }

        if (cooldownRemaining > 0)
            --cooldownRemaining;
    }

    if (std::abs (level.first - 1.0f) > 1e-6f || std::abs (level.last - 1.0f) > 1e-6f)
    {
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
                channels[c][i] *= level.at (i, n);
    }

    if (holding)
    {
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
}
