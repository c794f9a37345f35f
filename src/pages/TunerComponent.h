#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

class KelTavAmpAudioProcessor;

// The tuner overlay. It never sees the processor: the editor hands it the reading source
// and the close, reference, fast-mode and mute callbacks. Message thread only; the reading
// comes from the tuner thread through readTunerSnapshot, which takes no lock.
//
// Placeholder: a card with the title, the MUTE button and the note; the full view comes
// with its own work.
class TunerComponent : public juce::Component,
                       private juce::Timer,
                       private juce::Button::Listener
{
public:
    struct Reading
    {
        float frequency = 0.0f;
        float cents = 0.0f;
        juce::String noteName;
        float confidence = 0.0f;   // 0..1, as the engine judged it
        float level = 0.0f;        // input level 0..1
        bool hasSignal = false;
        int midiNote = 0;
        double timestamp = 0.0;
    };

    TunerComponent (std::function<Reading()> readingSource, std::function<void()> closeCallback);
    ~TunerComponent() override;

    void setFastModeCallbacks (std::function<bool()> getter, std::function<void (bool)> setter);

    std::function<float()> getReference;
    std::function<void (float)> setReference;
    std::function<void (bool)> onMuteChanged;

    // The owner sets its state without notification and reads it on closing.
    juce::TextButton muteToggle { "MUTE" };

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void timerCallback() override;
    void buttonClicked (juce::Button*) override;

    std::function<Reading()> getReading;
    std::function<void()> onClose;
    std::function<bool()> getFastMode;
    std::function<void (bool)> setFastMode;
    bool fastMode = true;
    Reading current;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TunerComponent)
};

// The newest reading of the processor's tuner, with its note name (for example "A4").
TunerComponent::Reading readTunerSnapshot (KelTavAmpAudioProcessor&);
