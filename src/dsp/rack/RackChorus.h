#pragma once

#include <juce_dsp/juce_dsp.h>

#include "dsp/core/InlineDsp.h"
#include "dsp/rack/RackChorusVoice.h"

// Stereo chorus of the effects rack: one fully wet voice per channel with slightly
// different rate, depth, centre delay and feedback, a gentle top shelf on the wet, a
// short micro-delayed copy on the right wet for width, and an equal-power mix. It runs
// before ("Pre") or after ("Post") the reverb stage; moving it fades it out, clears it
// and lets it refill before it fades back in.
class RackChorus
{
public:
    RackChorus();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void reset();

    void setParameters (float rateHz, float depth, float mix);
    void setEnabled (bool shouldBeOn);

    // false "Pre" (before the reverb stage), true "Post".
    void setPosition (bool shouldBePost);

    // Makes a requested position switch once the fade-out has ended; the host calls it at
    // the start of every rack block, whether or not the chorus runs.
    void applyPendingPosition();

    // Mutes the unit while the voices fill, then fades it in (switch-on, transport start).
    void startFade();

    void process (const juce::dsp::ProcessContextReplacing<float>& context);

    bool isActive() const;
    bool isPost() const noexcept { return post; }

    // Seconds the voices' repeats go on after the input stops, at a depth (0..1).
    static double ringOutSeconds (float depth) noexcept;

    // For tests: the voices' sweep sines one call per sample, the reference that the
    // sines computed a block at a time must equal bit for bit.
    void setSweepSinesPerSample (bool perSample) noexcept
    {
        voiceLeft.sweepSinesPerSample = voiceRight.sweepSinesPerSample = perSample;
    }

    // Switched off: the unit resets itself once it has faded out. Set and cleared by the host.
    bool released = false;

private:
    struct VoiceDepths
    {
        float left, right;
    };
    static VoiceDepths voiceDepths (float depth) noexcept;
    void configureVoices (float rateHz, float depth);
    void setPositionNow (bool shouldBePost);

    juce::uint32 maximumBlockSize = 0;
    double sampleRate = 44100.0;
    juce::AudioBuffer<float> dryBuffer;
    juce::AudioBuffer<float> wetBuffer;
    Biquad wetShelf[2];
    RackChorusVoice voiceLeft;
    RackChorusVoice voiceRight;
    inlinedsp::DelayLine microDelay;
    inlinedsp::DelayLine::Point microPoint;
    juce::SmoothedValue<float> rateRamp;
    juce::SmoothedValue<float> depthRamp;
    juce::SmoothedValue<float> mixRamp;
    juce::SmoothedValue<float> enableRamp;
    juce::SmoothedValue<float> positionFadeRamp;
    juce::int32 switchHoldSamples = 0;
    bool switchHolding = false;
    juce::SmoothedValue<float> spreadRamp;
    static constexpr float centreDelayMs = 25.0f;
    static constexpr float rightCentreOffsetMs = 0.9f;
    static constexpr float voiceFeedback = 0.25f;
    static constexpr float rightFeedbackScale = 1.2f;
    static constexpr double microDelaySeconds = 0.00045;
    float mixValue = 0.5f;
    bool post = false;
    bool positionPending = false;
    bool requestedPost = false;
    bool positionKnown = false;
    bool enabled = false;
    bool starting = false;
    juce::int32 startHoldSamples = 0;

    JUCE_LEAK_DETECTOR (RackChorus)
};
