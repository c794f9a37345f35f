#include "RackReverb.h"

float logSkewNormalise (float, float, float, float) { return 0.0f; }
float onePoleCoefficient (float, double) { return 0.5f; }

ReverbDelayLine::~ReverbDelayLine() { delete[] buffer; }
void ReverbDelayLine::allocate (int) {}
void ReverbDelayLine::clear() noexcept {}
void ReverbAllpass::setDelay (float samples) noexcept { delaySamples = samples; }
void ReverbAllpass::setGain (float g) noexcept { gain = g; }

RackReverb::RackReverb() {}
void RackReverb::prepare (double newSampleRate) { sampleRate = newSampleRate; }
void RackReverb::setParameters (const RackReverbParams& newParams) { params = newParams; }
void RackReverb::reset() noexcept {}
void RackReverb::processStereo (float*, float*, int) noexcept {}
void RackReverb::processMono (float*, int) noexcept {}
float RackReverb::readDelay (const ReverbDelayLine&, float) noexcept { return 0.0f; }
float RackReverb::allpass (ReverbAllpass&, float x, float) noexcept { return x; }
float RackReverb::modulatedAllpass (ReverbAllpass&, float x, float, float) noexcept { return x; }
float RackReverb::dcBlock (FilterState&, float x) noexcept { return x; }
float RackReverb::spreadFactor (int, float) const noexcept { return 1.0f; }
int RackReverb::quantiseSeed (float) noexcept { return 0; }
void RackReverb::allocateDelays() {}
void RackReverb::reseed() noexcept {}
void RackReverb::updateParameters() noexcept {}
