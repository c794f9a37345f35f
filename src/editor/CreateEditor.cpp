#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

// Defined here, in the interface's top layer, so that the processor compiles and links
// without any interface code.
juce::AudioProcessorEditor* KelTavAmpAudioProcessor::createEditor()
{
    return new KelTavAmpAudioProcessorEditor (*this);
}
