/*
 * Runs a rack of three effects on a block in place: a delay, then a chorus placed before or after
 * the reverb stage. prepare and reset set up and clear the units, and updateParameters turns each
 * parameter snapshot into ramp targets and switch edges. The prev fields hold the last snapshot's
 * switches, mode, division and sync, so updateParameters must see every snapshot before process to
 * catch on and off edges. ringOutSeconds estimates how long the enabled units keep sounding,
 * chained in series.
 */
#include "dsp/rack/RackEffects.h"

#include "dsp/rack/RackHelpers.h"
#include "dsp/core/RingOut.h"

using namespace rackdsp;

RackEffects::RackEffects() = default;

void RackEffects::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    maximumBlockSize = spec.maximumBlockSize;
    delay.prepare (spec);
    reverbStage.prepare (spec);
    chorus.prepare (spec);
    // 120 BPM is the fallback tempo until a synced delay sees a valid host tempo.
    lastBpm = 120.0;

    // Prepare leaves every unit switched off and cleared, so the edges are taken as after
    // construction: a unit that is on goes through its switch-on again, as in a fresh rack.
    prevDelayOn = prevReverbOn = prevChorusOn = false;
    prevModMode = prevStereoMode = false;
    prevDivision = 0;
    prevSync = false;
}

void RackEffects::reset()
{
    delay.resetAll();
    reverbStage.reset();
    reverbStage.tailRamp.setCurrentAndTargetValue (0.0f);
    chorus.reset();
    // The prev edge fields are left alone here, so a unit that stays on is not switched on again
    // after a reset.
    lastBpm = 120.0;
}

void RackEffects::updateParameters (const EngineParams& params, const juce::dsp::ProcessSpec& spec)
{
    const auto fs = spec.sampleRate;

    reverbStage.setTail (juce::jlimit (0.0f, 1.0f, params.reverbRackTail));
    reverbStage.setParameters (juce::jlimit (0.0f, 200.0f, params.reverbRackPredelay),
                               juce::jlimit (0.0f, 1.0f, params.reverbRackDecay),
                               juce::jlimit (20.0f, 20000.0f, params.reverbRackHpf),
                               juce::jlimit (100.0f, 20000.0f, params.reverbRackLpf));

    chorus.setParameters (params.chorusRackRate, params.chorusRackDepth, params.chorusRackMix);

    // A synced delay keeps the last valid host tempo while the host gives none.
    const auto host = (double) params.hostBpm;
    // Example: with the host tempo at 0 or NaN, a last tempo of 96 is kept; if no tempo above 1
    // was ever seen, 120 is used.
    if (params.delayRackSync)
        lastBpm = isFiniteValue (host) && host > 1.0 ? host : (lastBpm > 1.0 ? lastBpm : 120.0);

    const double timeMs = delayMilliseconds (params, lastBpm);
    delay.timeRamp.setTargetValue ((float) timeMs);

    delay.mixRamp.setTargetValue (juce::jlimit (0.0f, 1.0f, params.delayRackMix));
    delay.feedbackRamp.setTargetValue (juce::jlimit (0.0f, 1.5f, params.delayRackFeedback));
    // Level is in decibels, and -100 or below is silence: -6 dB gives about 0.501 linear gain.
    delay.levelRamp.setTargetValue (params.delayRackLevel > -100.0f ? std::pow (10.0f, params.delayRackLevel / 20.0f) : 0.0f);
    delay.depthRamp.setTargetValue (juce::jlimit (0.0f, 1.0f, params.delayRackModDepth));
    delay.sync = params.delayRackSync;

    if (params.delayRackOn)
    {
        // A division change is a jump, crossfaded between taps; tempo drift only glides.
        // A mode change crossfades towards the time the ramp is heading for: with the
        // delay of this instant, a time set in the same snapshot (a preset change) would
        // snap in once the crossfade ends.
        const auto newDelay = (float) (timeMs * fs / 1000.0);

        if (params.delayRackSync && prevSync && params.delayRackDivision != prevDivision)
        {
            delay.setTime (newDelay, RackDelay::JumpReason::timeChange);
            // A 25 ms tempo crossfade, at least one sample: 1200 samples at 48 kHz.
            delay.tempoCrossfadeRemaining = (juce::int32) std::max (1LL, std::llround (0.025 * fs));
        }

        if (params.delayRackModMode != prevModMode)
            delay.setTime (newDelay, RackDelay::JumpReason::modulationModeChange);

        if (params.delayRackStereoMode != prevStereoMode)
            delay.setTime (newDelay, RackDelay::JumpReason::stereoModeChange);
    }

    // The previous switch state is passed in so setEnabled can tell an edge from a held state; it
    // still holds the last snapshot because the prev fields are only updated at the end.
    delay.setEnabled (params.delayRackOn, prevDelayOn, params.hostStarted, fs);

    chorus.setEnabled (params.chorusRackOn);
    chorus.setPosition (params.chorusRackPrePost);

    reverbStage.mixRamp.setTargetValue (juce::jlimit (0.0f, 1.0f, params.reverbRackMix));
    reverbStage.setEnabled (params.reverbRackOn, prevReverbOn, params.hostStarted, fs);

    // Turning off marks the chorus released. Turning on, or staying on while the host is started
    // with an audible mix, clears that and starts its fade.
    if (! params.chorusRackOn && prevChorusOn)
    {
        chorus.released = true;
    }
    else if (params.chorusRackOn && ! prevChorusOn)
    {
        chorus.released = false;
        chorus.startFade();
    }
    else if (params.chorusRackOn && params.hostStarted && params.chorusRackMix > 0.0001f)
    {
        chorus.released = false;
        chorus.startFade();
    }

    // Recorded last so that the comparisons above and the next call both see the previous
    // snapshot.
    prevDelayOn = params.delayRackOn;
    prevReverbOn = params.reverbRackOn;
    prevChorusOn = params.chorusRackOn;
    prevModMode = params.delayRackModMode;
    prevStereoMode = params.delayRackStereoMode;
    prevDivision = params.delayRackDivision;
    prevSync = params.delayRackSync;
}

double RackEffects::delayMilliseconds (const EngineParams& params, double bpm) noexcept
{
    // 60000 / bpm is one beat in milliseconds, 500 at 120 BPM. The result is clamped to 20–2000
    // ms, so a long division at a slow tempo stops at 2000.
    const double timeMs = params.delayRackSync ? 60000.0 / bpm * tempoDivisionBeats (params.delayRackDivision)
                                               : (double) params.delayRackTime;
    return juce::jlimit (20.0, 2000.0, timeMs);
}

double RackEffects::ringOutSeconds (const EngineParams& params) noexcept
{
    // The units one after the other: delay, chorus, reverb (the chorus's place does not
    // change how long the three ring).
    const auto host = (double) params.hostBpm;
    // Unlike updateParameters, this does not keep the last tempo: it falls back straight to 120.
    const double bpm = isFiniteValue (host) && host > 1.0 ? host : 120.0;

    double ring = 0.0;
    if (params.delayRackOn)
        ring = RackDelay::ringOutSeconds ((float) delayMilliseconds (params, bpm), params.delayRackFeedback,
                                          params.delayRackModDepth, params.delayRackStereoMode);
    if (params.chorusRackOn)
        ring = ringOutInSeries (ring, RackChorus::ringOutSeconds (params.chorusRackDepth));
    if (params.reverbRackOn)
        ring = ringOutInSeries (ring, RackReverbStage::ringOutSeconds (params.reverbRackPredelay, params.reverbRackDecay,
                                                                       params.reverbRackTail));
    return ring;
}

bool RackEffects::isActive() const
{
    return delay.isActive() || reverbStage.isActive() || chorus.isActive();
}

void RackEffects::process (const juce::dsp::ProcessContextReplacing<float>& context,
                           const juce::dsp::ProcessSpec& spec,
                           const EngineParams& params)
{
    // Applied before isPost is read, so a pending position change takes effect from the start of
    // this block.
    chorus.applyPendingPosition();

    // Read once, so within a block the chorus runs in exactly one of its two places.
    const bool chorusActive = chorus.isActive();
    const bool chorusPost = chorus.isPost();

    if (delay.isActive())
        delay.process (context, spec.sampleRate, params.delayRackModMode, params.delayRackStereoMode);

    if (chorusActive && ! chorusPost)
        chorus.process (context);

    if (reverbStage.isActive())
        reverbStage.process (context, spec.sampleRate);

    if (chorusActive && chorusPost)
        chorus.process (context);
}
