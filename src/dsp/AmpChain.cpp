/*
 * Frame of the chain: the constructor marks each cached filter value stale, prepare and
 * updateParameters record the sample rate, and a helper loads six biquad coefficients into a JUCE
 * filter.
 */
#include "AmpChain.h"

void setFilterCoefficients (juce::dsp::IIR::Filter<float>& filter, const std::array<float, 6>& values)
{
    // Allocates only for a filter that has no coefficient object yet; later calls overwrite that
    // object in place.
    if (filter.coefficients == nullptr)
        filter.coefficients = new juce::dsp::IIR::Coefficients<float>();

    *filter.coefficients = values;
}

AmpChain::AmpChain()
{
    // staleValue, 1.0e9, lies far outside every dB or Hz value cached here.
    cachedDrivingValues.fill (staleValue);
}

AmpChain::~AmpChain() = default;

void AmpChain::prepare (const juce::dsp::ProcessSpec& newSpec)
{
    spec = newSpec;
    sampleRate = spec.sampleRate;
}

void AmpChain::reset() {}

void AmpChain::updateParameters (const EngineParams&, double newSampleRate)
{
    sampleRate = newSampleRate;
}

void AmpChain::process (const juce::dsp::ProcessContextReplacing<float>&, const EngineParams&)
{
    juce::ScopedNoDenormals noDenormals;
}
