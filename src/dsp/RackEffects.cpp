#include "RackEffects.h"

#include "RackHelpers.h"

// Placeholder bodies: the units are filled in step by step; until then the rack passes
// its block through unchanged and never reports itself active.

RackEffects::RackEffects() = default;

void RackEffects::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    maximumBlockSize = spec.maximumBlockSize;
    lastBpm = 120.0;
    prevDivision = 0;
    prevSync = false;
}

void RackEffects::reset()
{
    lastBpm = 120.0;
}

void RackEffects::updateParameters (const EngineParams& params, const juce::dsp::ProcessSpec&)
{
    prevDelayOn = params.delayRackOn;
    prevReverbOn = params.reverbRackOn;
    prevChorusOn = params.chorusRackOn;
    prevModMode = params.delayRackModMode;
    prevStereoMode = params.delayRackStereoMode;
    prevDivision = params.delayRackDivision;
    prevSync = params.delayRackSync;
}

bool RackEffects::isActive() const
{
    return false;
}

void RackEffects::process (const juce::dsp::ProcessContextReplacing<float>&,
                           const juce::dsp::ProcessSpec&,
                           const EngineParams&)
{
}
