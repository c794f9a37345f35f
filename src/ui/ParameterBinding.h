#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <functional>

namespace keltav
{
// Binds a control to a parameter the way JUCE's parameter attachments do (initial sync,
// gestures, skewed ranges), but without their AsyncUpdater: under host automation the
// parameter's listener runs on the audio thread, which must never post a message. The
// listener only stores the value in an atomic and raises a flag; one shared timer on the
// message thread (about 60 Hz) applies pending values. A change made on the message thread
// applies at once. Construct, use and destroy on the message thread.
class ParameterBinding : private juce::AudioProcessorParameter::Listener
{
public:
    ParameterBinding (juce::RangedAudioParameter& parameter,
                      std::function<void (float denormalisedValue)> applyToControl,
                      juce::UndoManager* undoManager = nullptr);
    ~ParameterBinding() override;

    // Brings the control to the parameter's present value.
    void sendInitialUpdate();

    // Control to parameter; a value equal to the parameter's is not sent.
    void setValueAsCompleteGesture (float denormalisedValue);

    // Sets any parameter in one gesture (begin, value, end), as a host expects from a click,
    // even when the value is unchanged. Message thread.
    static void setNormalisedAsCompleteGesture (juce::AudioProcessorParameter&, float normalisedValue);
    void beginGesture();
    void setValueAsPartOfGesture (float denormalisedValue);
    void endGesture();

    bool hasPendingValue() const noexcept { return pending.load (std::memory_order_acquire); }
    void applyPendingValue();

    // What the shared timer does on each tick; tests call it to stand in for the timer.
    static void applyAllPendingValues();

private:
    class Poller;

public:
    // While one lives, the shared timer rests and its owner calls applyAllPendingValues from
    // a tick of its own (the editor does: one wake-up of the message thread for both).
    class ExternalPoll
    {
    public:
        ExternalPoll();
        ~ExternalPoll();

    private:
        juce::SharedResourcePointer<Poller> poller;
        JUCE_DECLARE_NON_COPYABLE (ExternalPoll)
    };

private:

    void parameterValueChanged (int, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    template <typename Send> void sendIfChanged (float denormalisedValue, Send&& send);

    juce::RangedAudioParameter& parameter;
    juce::UndoManager* const undoManager;
    std::function<void (float)> applyToControl;
    std::atomic<float> lastValue { 0.0f };
    std::atomic<bool> pending { false };
    juce::SharedResourcePointer<Poller> poller;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterBinding)
};

// Writes the bound parameter's ID into a control's properties while a binding lives, and
// takes it away after, so a page's controls can be checked against the parameter layout.
class BoundParameterMark
{
public:
    BoundParameterMark (juce::Component& control, const juce::RangedAudioParameter& parameter);
    ~BoundParameterMark();

    // The ID of the parameter bound to the control; empty when none is.
    static juce::String of (const juce::Component& control);

private:
    juce::Component::SafePointer<juce::Component> control;
    juce::String parameterID;

    JUCE_DECLARE_NON_COPYABLE (BoundParameterMark)
};

class SliderParameterBinding : private juce::Slider::Listener
{
public:
    SliderParameterBinding (juce::RangedAudioParameter&, juce::Slider&, juce::UndoManager* = nullptr);
    SliderParameterBinding (juce::AudioProcessorValueTreeState&, const juce::String& parameterID, juce::Slider&);
    ~SliderParameterBinding() override;

    ParameterBinding& binding() noexcept { return bindingToParameter; }

private:
    void setValue (float newValue);
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override { bindingToParameter.beginGesture(); }
    void sliderDragEnded (juce::Slider*) override { bindingToParameter.endGesture(); }

    juce::Slider& slider;
    ParameterBinding bindingToParameter;
    BoundParameterMark mark;
    bool ignoreCallbacks = false;
};

class ButtonParameterBinding : private juce::Button::Listener
{
public:
    ButtonParameterBinding (juce::RangedAudioParameter&, juce::Button&, juce::UndoManager* = nullptr);
    ButtonParameterBinding (juce::AudioProcessorValueTreeState&, const juce::String& parameterID, juce::Button&);
    ~ButtonParameterBinding() override;

    ParameterBinding& binding() noexcept { return bindingToParameter; }

private:
    void setValue (float newValue);
    void buttonClicked (juce::Button*) override;

    juce::Button& button;
    ParameterBinding bindingToParameter;
    BoundParameterMark mark;
    bool ignoreCallbacks = false;
};

class ComboBoxParameterBinding : private juce::ComboBox::Listener
{
public:
    ComboBoxParameterBinding (juce::RangedAudioParameter&, juce::ComboBox&, juce::UndoManager* = nullptr);
    ComboBoxParameterBinding (juce::AudioProcessorValueTreeState&, const juce::String& parameterID, juce::ComboBox&);
    ~ComboBoxParameterBinding() override;

    ParameterBinding& binding() noexcept { return bindingToParameter; }

private:
    void setValue (float newValue);
    void comboBoxChanged (juce::ComboBox*) override;

    juce::ComboBox& comboBox;
    juce::RangedAudioParameter& storedParameter;
    ParameterBinding bindingToParameter;
    BoundParameterMark mark;
    bool ignoreCallbacks = false;
};
} // namespace keltav
