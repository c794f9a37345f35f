#include "processor/PluginProcessor.h"

// Temporary: the full layout replaces this.
juce::AudioProcessorValueTreeState::ParameterLayout KelTavAmpAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "delayRackOn", 0 }, "ECO Delay Power", false));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "reverbRackOn", 0 }, "WLV Reverb Power", false));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "shortRoomMix", 0 }, "Room Mix", 0.0f, 1.0f, 0.0f));
    return layout;
}
