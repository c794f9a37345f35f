/*
 * Parameter changes reach a control through ParameterBinding's listener: on the message thread the
 * value is applied at once, on any other thread it is stored with a flag that the shared Poller
 * applies later, from its 60 Hz timer or from an ExternalPoll owner's tick through
 * applyAllPendingValues. Control changes go back through the same binding, which skips values
 * equal to the parameter's and opens an undo transaction only when something is sent or a drag
 * begins. The slider, button and combo box wrappers each hold one binding and one
 * BoundParameterMark. Each brings its control to the parameter's value before it starts listening.
 * While it applies a parameter value, each sets ignoreCallbacks so the control's notification is
 * not sent back.
 */
#include "ui/ParameterBinding.h"

#include <algorithm>
#include <vector>

namespace keltav
{
// One timer for every binding alive; created with the first, gone with the last. It rests
// while an ExternalPoll lives (an editor that polls from its own tick).
// The list is touched on the message thread only. A value applied to a control may make a
// page rebind (a channel switch swaps knobs to other parameters), so bindings can come and
// go while the list is walked: removals then leave a hole that is swept afterwards.
class ParameterBinding::Poller : private juce::Timer
{
public:
    // The first SharedResourcePointer to the Poller creates it, so the timer starts as soon as a
    // binding or ExternalPoll needs it.
    Poller() { startTimerHz (60); }
    ~Poller() override { stopTimer(); }

    // ExternalPoll passes +1 or -1; the timer runs only while the count is zero, e.g. two live
    // polls give 2 and it stays stopped until both have gone.
    void setExternalPolls (int change)
    {
        externalPolls += change;
        if (externalPolls > 0)
            stopTimer();
        else if (! isTimerRunning())
            startTimerHz (60);
    }

    void add (ParameterBinding* b) { bindings.push_back (b); }

    // A pointer not in the list returns quietly; during a walk the slot is nulled instead of
    // erased so the loop's indices stay valid.
    void remove (ParameterBinding* b)
    {
        auto it = std::find (bindings.begin(), bindings.end(), b);
        if (it == bindings.end())
            return;
        if (walking)
            *it = nullptr;
        else
            bindings.erase (it);
    }

    void applyAll()
    {
        // A reentrant call, such as a control's reaction reaching applyAllPendingValues, returns
        // at once, so only one walk runs at a time.
        if (walking)
            return;
        // A control's reaction may drop the last binding; stay alive until the walk ends.
        juce::SharedResourcePointer<Poller> keepAlive;
        walking = true;
        // Indexing and re-reading size() each step means bindings added during the walk are
        // visited in the same pass.
        for (size_t i = 0; i < bindings.size(); ++i)
            if (auto* b = bindings[i])
                b->applyPendingValue();
        walking = false;
        // Sweeps out the holes that removals left during the walk.
        bindings.erase (std::remove (bindings.begin(), bindings.end(), nullptr), bindings.end());
    }

private:
    void timerCallback() override { applyAll(); }

    std::vector<ParameterBinding*> bindings;
    bool walking = false;
    int externalPolls = 0;
};

ParameterBinding::ExternalPoll::ExternalPoll()
{
    // The poller member is built before this body runs, so the count lands on the same shared
    // instance the bindings use.
    JUCE_ASSERT_MESSAGE_THREAD
    poller->setExternalPolls (1);
}

ParameterBinding::ExternalPoll::~ExternalPoll()
{
    poller->setExternalPolls (-1);
}

ParameterBinding::ParameterBinding (juce::RangedAudioParameter& p,
                                    std::function<void (float)> apply,
                                    juce::UndoManager* um)
    : parameter (p), undoManager (um), applyToControl (std::move (apply))
{
    // Nothing reaches the control from here until sendInitialUpdate or the parameter's first
    // change.
    JUCE_ASSERT_MESSAGE_THREAD
    poller->add (this);
    parameter.addListener (this);
}

ParameterBinding::~ParameterBinding()
{
    // Stops listening before leaving the list, so no new flag is raised for a binding that is
    // going away.
    parameter.removeListener (this);
    poller->remove (this);
}

void ParameterBinding::sendInitialUpdate()
{
    // Goes through the listener path with the current normalised value, so on the message thread
    // applyToControl runs at once.
    parameterValueChanged ({}, parameter.getValue());
}

template <typename Send>
void ParameterBinding::sendIfChanged (float denormalisedValue, Send&& send)
{
    // Compared in normalised form: a control sitting at the parameter's present value sends
    // nothing and opens no undo transaction.
    const auto normalised = parameter.convertTo0to1 (denormalisedValue);
    if (parameter.getValue() != normalised)
        send (normalised);
}

void ParameterBinding::setValueAsCompleteGesture (float denormalisedValue)
{
    sendIfChanged (denormalisedValue, [this] (float v)
    {
        // The transaction opens only when a value is actually sent, so a click that changes
        // nothing leaves the undo history as it was.
        if (undoManager != nullptr)
            undoManager->beginNewTransaction();
        setNormalisedAsCompleteGesture (parameter, v);
    });
}

void ParameterBinding::setNormalisedAsCompleteGesture (juce::AudioProcessorParameter& p, float normalisedValue)
{
    // Begin and end around the single value make the host see one gesture.
    p.beginChangeGesture();
    p.setValueNotifyingHost (normalisedValue);
    p.endChangeGesture();
}

void ParameterBinding::beginGesture()
{
    // Called when a slider drag starts: one undo transaction covers the whole drag, and the
    // gesture begins even if no value follows.
    if (undoManager != nullptr)
        undoManager->beginNewTransaction();
    parameter.beginChangeGesture();
}

void ParameterBinding::setValueAsPartOfGesture (float denormalisedValue)
{
    // Sends only the value; the gesture's bounds come from beginGesture and endGesture.
    sendIfChanged (denormalisedValue, [this] (float v) { parameter.setValueNotifyingHost (v); });
}

void ParameterBinding::endGesture()
{
    parameter.endChangeGesture();
}

// Any thread. Off the message thread this only touches two atomics.
void ParameterBinding::parameterValueChanged (int, float newValue)
{
    // Stored on every thread before the flag, so a later applyPendingValue reads a value no older
    // than the flag it sees.
    lastValue.store (newValue, std::memory_order_relaxed);

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        // Clears a flag raised earlier by another thread, since this newer value is being applied
        // now.
        pending.store (false, std::memory_order_relaxed);
        if (applyToControl != nullptr)
            applyToControl (parameter.convertFrom0to1 (newValue));
        return;
    }

    // Release pairs with the acquire reads of the flag; several changes before one tick collapse
    // into the latest stored value.
    pending.store (true, std::memory_order_release);
}

void ParameterBinding::applyPendingValue()
{
    // Clearing and testing in one exchange means each raised flag leads to exactly one apply.
    if (! pending.exchange (false, std::memory_order_acquire))
        return;
    if (applyToControl != nullptr)
        applyToControl (parameter.convertFrom0to1 (lastValue.load (std::memory_order_relaxed)));
}

void ParameterBinding::applyAllPendingValues()
{
    JUCE_ASSERT_MESSAGE_THREAD
    juce::SharedResourcePointer<Poller> shared;
    shared->applyAll();
}

//==============================================================================
namespace
{
    juce::RangedAudioParameter& parameterOf (juce::AudioProcessorValueTreeState& state, const juce::String& id)
    {
        auto* p = state.getParameter (id);
        jassert (p != nullptr);   // callers check the ID first
        return *p;
    }
}

SliderParameterBinding::SliderParameterBinding (juce::RangedAudioParameter& param, juce::Slider& s, juce::UndoManager* um)
    : slider (s), bindingToParameter (param, [this] (float f) { setValue (f); }, um), mark (s, param)
{
    // Text entry and display use the parameter's own text conversion, so the slider's text matches
    // the parameter's getText and getValueForText.
    slider.valueFromTextFunction = [&param] (const juce::String& text) { return (double) param.convertFrom0to1 (param.getValueForText (text)); };
    slider.textFromValueFunction = [&param] (double value) { return param.getText (param.convertTo0to1 ((float) value), 0); };
    // Double-click returns to the parameter's default, converted from normalised to the slider's
    // value scale.
    slider.setDoubleClickReturnValue (true, param.convertFrom0to1 (param.getDefaultValue()));

    // The slider keeps the parameter's own mapping (skew or custom functions), whatever
    // range start and end the slider is later given.
    const auto range = param.getNormalisableRange();
    auto from0to1 = [r = range] (double start, double end, double v) mutable
    {
        r.start = (float) start;
        r.end = (float) end;
        return (double) r.convertFrom0to1 ((float) v);
    };
    auto to0to1 = [r = range] (double start, double end, double v) mutable
    {
        r.start = (float) start;
        r.end = (float) end;
        return (double) r.convertTo0to1 ((float) v);
    };
    auto snap = [r = range] (double start, double end, double v) mutable
    {
        r.start = (float) start;
        r.end = (float) end;
        return (double) r.snapToLegalValue ((float) v);
    };

    juce::NormalisableRange<double> sliderRange { (double) range.start, (double) range.end,
                                                  std::move (from0to1), std::move (to0to1), std::move (snap) };
    // Interval and skew settings are copied from the parameter's range, since this constructor
    // call is given only the bounds and the three conversion functions.
    sliderRange.interval = range.interval;
    sliderRange.skew = range.skew;
    sliderRange.symmetricSkew = range.symmetricSkew;
    slider.setNormalisableRange (sliderRange);

    // The listener is attached only after the initial sync, so bringing the slider to the
    // parameter's value sends nothing back.
    bindingToParameter.sendInitialUpdate();
    slider.valueChanged();
    slider.addListener (this);
}

SliderParameterBinding::SliderParameterBinding (juce::AudioProcessorValueTreeState& state, const juce::String& id, juce::Slider& s)
    : SliderParameterBinding (parameterOf (state, id), s, state.undoManager)
{
}

SliderParameterBinding::~SliderParameterBinding()
{
    slider.removeListener (this);
}

void SliderParameterBinding::setValue (float newValue)
{
    // The synchronous notification from setValue arrives while the guard is set, so
    // sliderValueChanged does not echo the parameter's value to the host.
    const juce::ScopedValueSetter<bool> svs (ignoreCallbacks, true);
    slider.setValue (newValue, juce::sendNotificationSync);
}

void SliderParameterBinding::sliderValueChanged (juce::Slider*)
{
    if (! ignoreCallbacks)
        bindingToParameter.setValueAsPartOfGesture ((float) slider.getValue());
}

//==============================================================================
namespace
{
    const juce::Identifier boundParameterProperty { "boundParameterID" };
}

BoundParameterMark::BoundParameterMark (juce::Component& c, const juce::RangedAudioParameter& parameter)
    : control (&c), parameterID (parameter.getParameterID())
{
    // A later mark on the same control overwrites this ID; the destructor then leaves the newer
    // one in place.
    c.getProperties().set (boundParameterProperty, parameterID);
}

BoundParameterMark::~BoundParameterMark()
{
    // A newer binding of the same control may have written its own ID meanwhile.
    if (control != nullptr && of (*control) == parameterID)
        control->getProperties().remove (boundParameterProperty);
}

juce::String BoundParameterMark::of (const juce::Component& c)
{
    return c.getProperties()[boundParameterProperty].toString();
}

//==============================================================================
ButtonParameterBinding::ButtonParameterBinding (juce::RangedAudioParameter& param, juce::Button& b, juce::UndoManager* um)
    : button (b), bindingToParameter (param, [this] (float f) { setValue (f); }, um), mark (b, param)
{
    // Toggle state comes from the parameter before the listener is attached, so the initial sync
    // sends no click.
    bindingToParameter.sendInitialUpdate();
    button.addListener (this);
}

ButtonParameterBinding::ButtonParameterBinding (juce::AudioProcessorValueTreeState& state, const juce::String& id, juce::Button& b)
    : ButtonParameterBinding (parameterOf (state, id), b, state.undoManager)
{
}

ButtonParameterBinding::~ButtonParameterBinding()
{
    button.removeListener (this);
}

void ButtonParameterBinding::setValue (float newValue)
{
    const juce::ScopedValueSetter<bool> svs (ignoreCallbacks, true);
    // Any denormalised value at or above 0.5 turns the button on, e.g. 0.4 turns it off.
    button.setToggleState (newValue >= 0.5f, juce::sendNotificationSync);
}

void ButtonParameterBinding::buttonClicked (juce::Button*)
{
    // Sends 1 or 0 as one complete gesture; a state equal to the parameter's sends nothing.
    if (! ignoreCallbacks)
        bindingToParameter.setValueAsCompleteGesture (button.getToggleState() ? 1.0f : 0.0f);
}

//==============================================================================
ComboBoxParameterBinding::ComboBoxParameterBinding (juce::RangedAudioParameter& param, juce::ComboBox& c, juce::UndoManager* um)
    : comboBox (c), storedParameter (param), bindingToParameter (param, [this] (float f) { setValue (f); }, um),
      mark (c, param)
{
    bindingToParameter.sendInitialUpdate();
    comboBox.addListener (this);
}

ComboBoxParameterBinding::ComboBoxParameterBinding (juce::AudioProcessorValueTreeState& state, const juce::String& id, juce::ComboBox& c)
    : ComboBoxParameterBinding (parameterOf (state, id), c, state.undoManager)
{
}

ComboBoxParameterBinding::~ComboBoxParameterBinding()
{
    comboBox.removeListener (this);
}

void ComboBoxParameterBinding::setValue (float newValue)
{
    // Spreads normalised 0 to 1 over the item indices: with 5 items, normalised 0.5 gives
    // round(0.5 × 4) = 2.
    const auto index = juce::roundToInt (storedParameter.convertTo0to1 (newValue) * (float) (comboBox.getNumItems() - 1));
    // The right item is already selected, so no notification is sent.
    if (index == comboBox.getSelectedItemIndex())
        return;

    const juce::ScopedValueSetter<bool> svs (ignoreCallbacks, true);
    comboBox.setSelectedItemIndex (index, juce::sendNotificationSync);
}

void ComboBoxParameterBinding::comboBoxChanged (juce::ComboBox*)
{
    if (ignoreCallbacks)
        return;

    const auto numItems = comboBox.getNumItems();
    const auto selected = (float) comboBox.getSelectedItemIndex();
    // Inverse of setValue: index 2 of 5 items gives 2 / 4 = 0.5; a box with one item or none sends
    // 0.
    const auto normalised = numItems > 1 ? selected / (float) (numItems - 1) : 0.0f;
    bindingToParameter.setValueAsCompleteGesture (storedParameter.convertFrom0to1 (normalised));
}
} // namespace keltav
