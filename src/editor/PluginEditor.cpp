#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

KelTavAmpAudioProcessorEditor::KelTavAmpAudioProcessorEditor (KelTavAmpAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    processor.addChangeListener (this);
    setSize (992, 720);
}

KelTavAmpAudioProcessorEditor::~KelTavAmpAudioProcessorEditor()
{
    processor.removeChangeListener (this);
}

void KelTavAmpAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xFF383838));
    g.setColour (juce::Colours::white);
    g.setFont (28.0f);
    g.drawText ("kelTAV", getLocalBounds(), juce::Justification::centred);
}

void KelTavAmpAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    repaint();
}
