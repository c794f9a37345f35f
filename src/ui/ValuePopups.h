#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "ui/Fade.h"
#include <functional>
#include <memory>

// Knobs show their value only while the user works them. Both classes below wrap the
// slider's own callbacks (the slider's previous callback runs first), are advanced by the
// owner's timer through tick (now) with the millisecond clock of the animation registries,
// and do nothing once their slider or label is gone. Message thread only.
//
// Replacing a popup through its owning pointer builds the new one while the old one is still
// installed. So a popup puts the slider's callbacks back only while the slider still holds
// its own wrappers; otherwise its wrappers, still held further down the chain, just pass
// through to the callbacks they wrapped.

namespace keltav
{
// Shows a slider's value in a separate label while it is dragged, holds it, then fades it
// out; optionally the label rests with a fixed text (the knob's name) that fades back in.
class SliderValuePopup
{
public:
    enum State { hidden = 0, resting, fadingIn, shown, holding, fadingOut, restFadingIn };

    // Set the slider's own onValueChange, onDragStart and onDragEnd before this: callbacks
    // assigned afterwards replace the popup's wrappers.
    SliderValuePopup (juce::Slider& slider, juce::Label& label, std::function<juce::String()> formatter,
                      bool hasRestText, const juce::String& restText, double holdSeconds, double fadeSeconds);
    ~SliderValuePopup();

    // One step of the fades; now is the millisecond clock.
    void tick (juce::int32 now);

    // Starts showing the value (the drag-start wrapper runs it).
    void show();

    int getState() const noexcept        { return state; }
    bool isDragging() const noexcept     { return dragging; }
    int getHoldMs() const noexcept       { return holdMs; }
    int getFadeMs() const noexcept       { return fadeMs; }

private:
    struct Link;
    struct Wrapper;

    void valueChanged();
    void dragEnded();
    juce::String valueText() const;

    juce::Component::SafePointer<juce::Slider> slider;
    juce::Component::SafePointer<juce::Label> label;
    std::function<juce::String()> formatter;
    bool hasRestText;
    juce::String restText;
    int holdMs;
    int fadeMs;
    int fadeInMs = 50;
    juce::Colour textColour { juce::Colours::white };
    juce::Font font;
    std::shared_ptr<Link> link;   // saved callbacks, shared with the wrappers
    int state = hidden;
    juce::int32 stateStartMs = 0;   // of the hold
    Fade alpha;
    bool dragging = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SliderValuePopup)
};

// A dark disc with the value text that the sfx page lays over each knob: shown while the
// mouse is down on the knob and for a while after. Ignores the mouse itself.
class rackKnobValueOverlay : public juce::Component
{
public:
    enum State { hidden = 0, fadingIn, shown, holding, fadingOut };

    rackKnobValueOverlay (juce::Slider& knob, std::function<juce::String()> formatter,
                      int holdMs, int fadeInMs, int fadeOutMs);
    ~rackKnobValueOverlay() override;

    void tick (juce::int32 now);

    // Runs on a mouse press on the knob.
    void showValue (const juce::MouseEvent&);

    void paint (juce::Graphics&) override;

    int getState() const noexcept               { return state; }
    const juce::String& getText() const noexcept { return text; }

    // The owner may replace it after construction.
    juce::Font font;

    // Listens to the knob's own mouse presses (added to the knob, not its children).
    class KnobListener : public juce::MouseListener
    {
    public:
        explicit KnobListener (rackKnobValueOverlay& o) : overlay (&o) {}
        void mouseDown (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;

    private:
        juce::Component::SafePointer<rackKnobValueOverlay> overlay;
    };

    KnobListener& getKnobListener() noexcept { return listener; }

private:
    struct Link;
    struct Wrapper;

    void valueChanged();
    void knobReleased (const juce::MouseEvent&);

    juce::Component::SafePointer<juce::Slider> knob;
    std::function<juce::String()> formatter;
    juce::String text;
    std::shared_ptr<Link> link;
    int state = hidden;
    juce::int32 stateStartMs = 0;   // of the hold
    Fade alpha;
    int holdMs, fadeInMs, fadeOutMs;
    KnobListener listener { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (rackKnobValueOverlay)
};
} // namespace keltav
