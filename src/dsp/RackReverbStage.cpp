/*
 * Records the block size and channel count from the spec, clamps the pre-delay and mix settings
 * into range, and reports activity through the released flag that reset clears.
 */
#include "RackReverbStage.h"

RackReverbStage::RackReverbStage() {}
void RackReverbStage::prepare (const juce::dsp::ProcessSpec& spec)
{
    maximumBlockSize = spec.maximumBlockSize;
    numChannels = spec.numChannels;
}
void RackReverbStage::reset() { released = false; }
// Only the pre-delay is kept, clamped to 0..200 ms, so 250 becomes 200 and -5 becomes 0.
void RackReverbStage::setParameters (float preDelayMs, float, float, float) { preDelayMsValue = juce::jlimit (0.0f, 200.0f, preDelayMs); }
void RackReverbStage::setTail (float) {}
// The mix target is clamped to 0..1 first, so 1.5 ramps toward 1.
void RackReverbStage::setMix (float mix) { mixRamp.setTargetValue (juce::jlimit (0.0f, 1.0f, mix)); }
void RackReverbStage::setEnabled (bool, bool, bool, double) {}
void RackReverbStage::process (const juce::dsp::ProcessContextReplacing<float>&, double) {}
bool RackReverbStage::isActive() const noexcept { return released; }
void RackReverbStage::applyDecayEngineProfile (RackReverbParams&) noexcept {}
void RackReverbStage::applyTailEngineProfile (RackReverbParams&) noexcept {}
void RackReverbStage::setWetFilterCutoffs (float, float, double) noexcept {}
void RackReverbStage::filterWet (int, int, int) noexcept {}
void RackReverbStage::beginEngineRecovery (RackReverb&, Ramp&, float*, int32_t&) noexcept {}
