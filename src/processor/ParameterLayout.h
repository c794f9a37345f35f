#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in's 102 parameters in nine groups, in the order hosts list them. The two cabinet
// selectors range over 1 to max(1, numFactoryCabs); KelTavAmpAudioProcessor::createParameterLayout
// passes the embedded cabinet count.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayoutForCabCount (int numFactoryCabs);
