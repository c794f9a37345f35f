#pragma once

#include <juce_dsp/juce_dsp.h>

#include "dsp/core/EngineParams.h"
#include "dsp/rack/RackChorus.h"
#include "dsp/rack/RackDelay.h"
#include "dsp/rack/RackReverbStage.h"

// The stereo effects rack at the end of the signal path: delay, chorus ("Pre"),
// reverb stage, chorus ("Post"). Turns each parameter snapshot into ramp targets,
// switch edges and time jumps for the three units and runs whichever is active.
class RackEffects
{
public:
    RackEffects();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void reset();

    // Only the sample rate of the process set-up is used.
    void updateParameters (const EngineParams& params, const juce::dsp::ProcessSpec& spec);

    // Any unit switched on or still fading, holding or ringing out.
    bool isActive() const;

    // Seconds the rack goes on sounding after its input stops, for a snapshot of the settings
    // (a synced delay at its host tempo, 120 without one); infinite where the delay's
    // feedback holds its repeats up. Any thread.
    static double ringOutSeconds (const EngineParams& params) noexcept;

    void process (const juce::dsp::ProcessContextReplacing<float>& context,
                  const juce::dsp::ProcessSpec& spec,
                  const EngineParams& params);

private:
    // The delay time in ms the settings ask for at a tempo.
    static double delayMilliseconds (const EngineParams& params, double bpm) noexcept;

    double sampleRate = 0.0;
    juce::uint32 maximumBlockSize = 0;
    bool prevDelayOn = false;
    bool prevReverbOn = false;
    bool prevChorusOn = false;
    bool prevModMode = false;
    bool prevStereoMode = false;
    juce::int32 prevDivision = 0;
    bool prevSync = false;
    double lastBpm = 120.0;
    RackDelay delay;
    RackReverbStage reverbStage;
    RackChorus chorus;

    JUCE_LEAK_DETECTOR (RackEffects)
};
