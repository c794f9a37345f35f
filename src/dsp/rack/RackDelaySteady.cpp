// The rack delay's steady path: a block where no ramp moves, no jump or crossfade runs and
// the feedback is clean, in runs of samples (the lines read and written by the run, the
// feedback's shaping in vector lanes).
#include "dsp/rack/RackDelayFrame.h"
#include "dsp/core/VectorSine.h"
#include "dsp/core/WideLanes.h"

using namespace rackdsp;
using namespace rackdelay;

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
