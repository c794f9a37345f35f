#include "processor/PluginProcessor.h"
#include "editor/PluginEditor.h"

KelTavAmpAudioProcessor::KelTavAmpAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "KelTavAmpParameters", createParameterLayout())
{
    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            parameters.addParameterListener (ranged->getParameterID(), this);

    startTimer (16);
}

KelTavAmpAudioProcessor::~KelTavAmpAudioProcessor()
{
    stopTimer();
    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            parameters.removeParameterListener (ranged->getParameterID(), this);
}

void KelTavAmpAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    preparedSampleRate = sampleRate;
    maxBlockSize = juce::jmax (1, samplesPerBlock);
}

void KelTavAmpAudioProcessor::releaseResources()
{
    preparedSampleRate = 0.0;
}

void KelTavAmpAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    if (preparedSampleRate <= 0.0)
        buffer.clear();
}

double KelTavAmpAudioProcessor::getTailLengthSeconds() const
{
    auto isOn = [this] (const char* id)
    {
        const auto* v = parameters.getRawParameterValue (id);
        return v != nullptr && v->load() > 0.5f;
    };

    double tail = 0.0;
    if (isOn ("delayRackOn"))
        tail = 2.2;
    if (isOn ("reverbRackOn"))
        tail = juce::jmax (tail, 3.0);
    if (const auto* room = parameters.getRawParameterValue ("shortRoomMix"); room != nullptr && room->load() > 0.0f)
        tail = juce::jmax (tail, 1.0);
    return tail;
}

juce::AudioProcessorEditor* KelTavAmpAudioProcessor::createEditor()
{
    return new KelTavAmpAudioProcessorEditor (*this);
}

void KelTavAmpAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void KelTavAmpAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        if (xml->hasTagName (parameters.state.getType()))
            parameters.replaceState (juce::ValueTree::fromXml (*xml));
}

bool KelTavAmpAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    const auto in = layouts.getMainInputChannelSet();
    return in == out || (in == juce::AudioChannelSet::mono() && out == juce::AudioChannelSet::stereo());
}

void KelTavAmpAudioProcessor::parameterChanged (const juce::String&, float) {}

void KelTavAmpAudioProcessor::handleAsyncUpdate() {}

void KelTavAmpAudioProcessor::timerCallback() {}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KelTavAmpAudioProcessor();
}
