#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class KelTavAmpAudioProcessor;

class KelTavAmpAudioProcessorEditor : public juce::AudioProcessorEditor,
                                      public juce::ChangeListener
{
public:
    explicit KelTavAmpAudioProcessorEditor (KelTavAmpAudioProcessor&);
    ~KelTavAmpAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

private:
    KelTavAmpAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelTavAmpAudioProcessorEditor)
};
