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
    const juce::dsp::ProcessSpec mono { fs, spec.maximumBlockSize, 1 };

    maximumBlockSize = spec.maximumBlockSize;
    timeRamp.reset (fs, 0.025);

    for (auto* line : { &lineLeft, &lineRight })
    {
        line->setMaximumDelayInSamples ((int) (fs * 5.5));
        line->prepare (mono);
    }

    for (auto& filter : feedbackHighPass)
    {
        filter.coefficients = juce::dsp::IIR::Coefficients<float>::makeHighPass (fs, feedbackHighPassHz, 0.707f);
        filter.reset();
    }

    for (int c = 0; c < 2; ++c)
    {
        auto& filter = outputLowPass[c];
        filter.prepare (mono);
        filter.reset();
        filter.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        lowPassCutoff[c] = fixedCorner (wetCutoff);
        filter.setCutoffFrequency (lowPassCutoff[c]);
        filter.setResonance (0.707f);
    }

    haasLine.setMaximumDelayInSamples ((int) (fs * 0.01));
    haasLine.prepare (mono);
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
    haasLine.setDelay ((float) juce::jlimit (0, haasMax, (int) std::lround (fs * 0.008)));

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
    pendingReason = 0;
    activeReason = 0;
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
        if (feedbackHighPass[c].coefficients != nullptr)
            feedbackHighPass[c].reset();

        outputLowPass[c].reset();
        lowPassCutoff[c] = fixedCorner (wetCutoff);
        outputLowPass[c].setCutoffFrequency (lowPassCutoff[c]);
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

void RackDelay::setTime (float samples, juce::int32 reason)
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
        if (filter.coefficients == nullptr || filter.coefficients->coefficients.size() != 5)
            continue;

        auto* raw = filter.coefficients->getRawCoefficients();
        raw[0] = (float) c;
        raw[1] = (float) (-2.0 * c);
        raw[2] = (float) c;
        raw[3] = (float) (2.0 * c * (n2 - 1.0));
        raw[4] = (float) (c * (1.0 - 1.41442716 * n + n2));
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

        if (feedbackHighPass[1].coefficients != nullptr)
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
        if (pendingTime && pendingReason == 2)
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

    for (int c = 0; c < numChannels; ++c)
        dryBuffer.copyFrom (c, 0, block.getChannelPointer ((size_t) c), n);

    if (numChannels == 1)
        dryBuffer.clear (1, 0, n);

    float* channels[2] = { block.getChannelPointer (0),
                           numChannels > 1 ? block.getChannelPointer (1) : nullptr };
    const float* dry[2] = { dryBuffer.getReadPointer (0), dryBuffer.getReadPointer (1) };
    MainLine* lines[2] = { &lineLeft, &lineRight };

    const auto fsf = (float) fs;
    const auto maxDelay = (float) lineLeft.getMaximumDelayInSamples();
    const auto bound = std::max (maxDelay - 5.0f, 5.0f);
    const auto glideDuckLength = samplesFor (0.03, fs);
    const auto gateCloseSteps = (int) samplesFor (0.002, fs);
    const auto glideDuckGain = std::pow (10.0f, -0.2f);
    const auto jumpDuckGain = std::pow (10.0f, -0.15f);
    const auto driftStep0 = (float) (juce::MathConstants<double>::twoPi * 0.055 / fs);
    const auto driftStep1 = (float) (juce::MathConstants<double>::twoPi * 0.083 / fs);

    for (int i = 0; i < n; ++i)
    {
        float x[2];
        x[0] = finiteOr (channels[0][i], 0.0f);
        x[1] = numChannels > 1 ? finiteOr (channels[1][i], x[0]) : x[0];

        const auto g = juce::jlimit (0.0f, 1.0f, glide.at (i, n));
        const auto feedbackScale = sync ? 1.0f - 0.35f * g : 1.0f - 0.65f * g;
        const auto depthScale = sync ? 1.0f - 0.65f * g : 1.0f - 0.85f * g;
        const auto driftScale = sync ? 1.0f - 0.85f * g : 1.0f - g;

        const auto stereoNow = stereo.at (i, n);
        const auto depthNow = depth.at (i, n);
        const auto s = juce::jlimit (0.0f, 1.0f, stereoNow);
        const auto phi = twoPi * rate.at (i, n) / fsf;
        const float increment[2] = { phi * (1.0f - 0.01f * s), phi * (1.0f + 0.01f * s) };
        const auto D = 2.5f * depthNow * fsf / 1000.0f * depthScale;
        float modDepth[2] = { D * (1.0f - 0.04f * s), D * (1.0f + 0.04f * s) };
        const auto A = 0.7f * s * driftScale;
        const auto delta = stereoNow * (1.0f + depthNow) * halfPi;

        const auto widest = std::max (std::abs (modDepth[0]), std::abs (modDepth[1]));
        auto lo = widest + 4.0f + A;
        auto hi = bound - widest - A;

        if (hi <= lo)
        {
            lo = 4.0f;
            hi = bound;
            modDepth[0] = modDepth[1] = 0.0f;
        }

        auto d = juce::jlimit (lo, hi, fsf * time.at (i, n) / 1000.0f);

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

            if (activeReason == 0)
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

        if (! sync && g >= 0.2f)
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
        const bool timeDuck = crossfading && activeReason == 0;
        const bool narrow = sync && activeReason == 0 && (crossfading || tempoCrossfadeRemaining > 0);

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
        const auto feedbackFactor = wetEnable.at (i, n) * feedbackScale * wetFadeIn.at (i, n) * ds * dt * gate;
        currentDelay = centre;

        driftPhase[0] += driftStep0;
        if (driftPhase[0] > twoPi)
            driftPhase[0] -= twoPi;

        driftPhase[1] += driftStep1;
        if (driftPhase[1] > twoPi)
            driftPhase[1] -= twoPi;

        const float offset[2] = { A * sineOf (driftPhase[0]), A * sineOf (driftPhase[1]) };

        const auto f = juce::jlimit (0.0f, 1.5f, feedback.at (i, n));
        auto loopGain = 0.98f * std::min (f, 1.0f);
        auto drive = 1.0f;

        if (f > 1.0f)
        {
            const auto over = juce::jlimit (0.0f, 1.0f, 2.0f * (f - 1.0f));
            loopGain = 0.98f + 0.0149999857f * over;
            drive = 1.0f + 2.0f * over;
        }

        const auto haasNow = haas.at (i, n);
        const auto enableNow = juce::jlimit (0.0f, 1.0f, enable.at (i, n));
        const auto mixGains = equalPowerGains (mix.at (i, n));
        const auto wetFadeInNow = wetFadeIn.at (i, n);

        for (int c = 0; c < numChannels; ++c)
        {
            auto& line = *lines[c];

            lfoPhase[c] += increment[c];
            if (lfoPhase[c] > twoPi)
                lfoPhase[c] -= twoPi;

            auto lfo = sineOf (lfoPhase[c]);

            if (c == 1)
                lfo = lfo + stereoNow * (sineOf (lfoPhase[c] + delta) - lfo);

            const auto swing = offset[c] + lfo * modDepth[c];
            auto oldSwing = swing;

            if (c == 1 && realigning)
            {
                realignPhase += increment[c];
                if (realignPhase > twoPi)
                    realignPhase -= twoPi;

                auto oldLfo = sineOf (realignPhase);
                oldLfo = oldLfo + stereoNow * (sineOf (realignPhase + delta) - oldLfo);
                oldSwing = offset[c] + oldLfo * modDepth[c];
            }

            float y, yOld = 0.0f;

            if (! crossfading)
            {
                y = line.popSample (0, juce::jlimit (4.0f, bound, swing + centre), true);
            }
            else
            {
                yOld = line.popSample (0, juce::jlimit (4.0f, bound, oldSwing + crossfadeFrom), false);
                const auto yNew = line.popSample (0, juce::jlimit (4.0f, bound, swing + crossfadeTo), true);
                y = yOld * oldGain + yNew * newGain;
            }

            auto wet = y;

            if (c == 1)
            {
                haasLine.pushSample (0, y);
                wet = (1.0f - haasNow) * y + haasNow * haasLine.popSample (0);
            }

            // A jump feeds back from the old tap, handing over to the crossfaded signal by
            // the end of the crossfade; switching sources at once would write a step into
            // the line that the next repeat plays as a click.
            const auto source = (crossfading && activeReason == 0) ? yOld + (y - yOld) * progress : y;
            const auto h = finiteOr (feedbackHighPass[c].processSample (source), 0.0f);
            const auto v = finiteOr (std::min (drive, 1.5f) * h, 0.0f);
            line.pushSample (0, finiteOr (loopGain * softClip (v) * feedbackFactor + x[c], 0.0f));

            wet = finiteOr (wet, 0.0f);

            const auto cutoff = fixedCorner (narrow ? narrowWetCutoff : wetCutoff);

            if (cutoff != lowPassCutoff[c])
            {
                lowPassCutoff[c] = cutoff;
                outputLowPass[c].setCutoffFrequency (cutoff);
            }

            const auto w = outputLowPass[c].processSample (0, wet);

            if (waitFirstWet && std::abs (w) > 1e-5f)
            {
                waitFirstWet = false;
                wetFadeInRamp.setTargetValue (1.0f);
            }

            auto o = w * wetFadeInNow * wetDuck;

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

            const auto drySample = dry[c][i];
            const auto mixed = mixGains.dry * drySample + mixGains.wet * o;
            channels[c][i] = drySample + enableNow * (mixed - drySample);
        }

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
            activeReason = 0;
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
            juce::FloatVectorOperations::copy (channels[c], dry[c], n);

        holdSamples = std::max (holdSamples - n, 0);

        if (holdSamples == 0 && on)
        {
            enableRamp.setTargetValue (1.0f);

            if (! fadingOut)
                wetEnableRamp.setTargetValue (1.0f);
        }
    }
}
