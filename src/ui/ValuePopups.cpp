/*
 * Implements two value displays that hook into a slider by swapping its callbacks for wrappers.
 * Each owner keeps a shared Link holding a back pointer and the callbacks it displaced. The
 * wrappers hold that Link as well, so they can outlive the owner; once owner is null, they only
 * call the saved callbacks. SliderValuePopup is driven by the slider's drag start, value change
 * and drag end, while rackKnobValueOverlay is driven by a mouse listener on the knob plus value
 * changes. Both step through the shared fade-in, hold and fade-out in tickShowHoldFade, called
 * from the owner's timer with the animation clock.
 */
#include "ui/ValuePopups.h"
#include "ui/AnimationRegistries.h"
#include "ui/Typefaces.h"
#include "ui/Palette.h"

namespace keltav
{
namespace
{
    juce::int32 clockNow() { return keltav::animation::nowMs(); }

    // now − start in 32-bit arithmetic, so a wrap of the counter gives the right difference.
    juce::int32 elapsed (juce::int32 now, juce::int32 start)
    {
        // Subtracting as unsigned also avoids signed overflow: a start of 2147483640 and a wrapped
        // now of -2147483646 give 10.
        return (juce::int32) ((juce::uint32) now - (juce::uint32) start);
    }

    // One tick of a fade-in on the component's alpha; true once it has arrived (at 1).
    bool fadeInStep (Fade& alpha, juce::Component& c, juce::int32 now)
    {
        alpha.tick (now);
        c.setAlpha (alpha.getValue());
        // Anything from 0.999 up counts as arrived, and the alpha is then set to exactly 1.
        if (alpha.getValue() < 0.999f)
            return false;

        c.setAlpha (1.0f);
        return true;
    }

    // The fade-in, hold and fade-out both pop-ups go through, on the component's alpha. True
    // on the tick the fade-out ends: what follows is the pop-up's own.
    template <typename Popup>
    bool tickShowHoldFade (int& state, Fade& alpha, juce::int32 holdStartMs, int holdMs, int fadeOutMs,
                           juce::Component& c, juce::int32 now)
    {
        // The state shown, and each state owned by the pop-up itself, falls to default: shown
        // waits for the drag end or mouse release to set holding.
        switch (state)
        {
            case Popup::fadingIn:
                if (fadeInStep (alpha, c, now))
                    state = Popup::shown;
                break;

            case Popup::holding:
                if (elapsed (now, holdStartMs) >= holdMs)
                {
                    state = Popup::fadingOut;
                    // The fade-out begins on the first tick that sees the hold expired, so the
                    // hold can last up to one timer period longer than holdMs.
                    alpha.start (1.0f, 0.0f, now, fadeOutMs);
                }
                break;

            case Popup::fadingOut:
                alpha.tick (now);
                c.setAlpha (alpha.getValue());
                // An alpha at or below 0.001 counts as gone; the caller then hides the pop-up or
                // brings back its rest text.
                return alpha.getValue() <= 0.001f;

            default:
                break;
        }
        return false;
    }

    // Puts saved back only while the callback is still this owner's own wrapper.
    template <typename WrapperType, typename LinkType>
    void restoreIfOwn (std::function<void()>& callback, const std::shared_ptr<LinkType>& link,
                       const std::function<void()>& saved)
    {
        // If the callback has been reassigned since, target returns null or a wrapper of another
        // Link, and the callback is left as it is.
        if (auto* w = callback.template target<WrapperType>(); w != nullptr && w->link == link)
            callback = saved;
    }
}

//==============================================================================
struct SliderValuePopup::Link
{
    SliderValuePopup* owner = nullptr;   // null once the popup is gone: wrappers pass through
    // The callbacks the slider held before the wrappers went in; each wrapper calls its saved
    // callback before the popup.
    std::function<void()> savedOnValueChange, savedOnDragStart, savedOnDragEnd;
};

struct SliderValuePopup::Wrapper
{
    enum Kind { valueChange, dragStart, dragEnd };

    std::shared_ptr<Link> link;
    Kind kind;

    void operator()() const
    {
        // The saved callback may replace the slider's callback and so destroy this wrapper.
        const auto keep = link;

        const auto& saved = kind == valueChange ? keep->savedOnValueChange
                          : kind == dragStart   ? keep->savedOnDragStart
                                                : keep->savedOnDragEnd;
        if (saved)
            saved();

        // owner is read only after saved() has run, so a popup destroyed inside that callback is
        // seen as null here.
        if (auto* popup = keep->owner)
        {
            switch (kind)
            {
                case valueChange: popup->valueChanged(); break;
                case dragStart:   popup->show();         break;
                case dragEnd:     popup->dragEnded();    break;
            }
        }
    }
};

// Saves the slider's current three callbacks in the Link and installs wrappers in their place. The
// label starts either showing restText at full alpha (resting) or empty, transparent and hidden
// (hidden).
SliderValuePopup::SliderValuePopup (juce::Slider& s, juce::Label& l, std::function<juce::String()> f,
                                    bool withRestText, const juce::String& rest, double holdSeconds, double fadeSeconds)
    : slider (&s), label (&l), formatter (std::move (f)), hasRestText (withRestText), restText (rest),
      holdMs (juce::jmax (0, juce::roundToInt (holdSeconds * 1000.0))),
      fadeMs (juce::roundToInt (fadeSeconds * 1000.0)),
      font (mediumFont (18.0f)),
      link (std::make_shared<Link>())
{
    // holdSeconds 1.2 with fadeSeconds 0 gives holdMs 1200 and fadeMs 150; a negative hold becomes
    // 0.
    if (fadeMs < 1)
        fadeMs = 150;

    // The label takes no mouse clicks, so it does not take presses away from whatever lies under
    // it.
    l.setInterceptsMouseClicks (false, false);
    l.setFont (font);
    l.setColour (juce::Label::textColourId, textColour);

    if (hasRestText)
    {
        l.setVisible (true);
        l.setAlpha (1.0f);
        l.setText (restText, juce::dontSendNotification);
        state = resting;
    }
    else
    {
        l.setText ({}, juce::dontSendNotification);
        l.setAlpha (0.0f);
        l.setVisible (false);
        state = hidden;
    }

    link->owner = this;
    link->savedOnValueChange = s.onValueChange;
    link->savedOnDragStart = s.onDragStart;
    link->savedOnDragEnd = s.onDragEnd;

    s.onValueChange = Wrapper { link, Wrapper::valueChange };
    s.onDragStart = Wrapper { link, Wrapper::dragStart };
    s.onDragEnd = Wrapper { link, Wrapper::dragEnd };
}

SliderValuePopup::~SliderValuePopup()
{
    // A slider that is already deleted needs nothing put back; clearing owner below turns any
    // surviving wrappers into plain pass-throughs.
    if (auto* s = slider.getComponent())
    {
        restoreIfOwn<Wrapper> (s->onValueChange, link, link->savedOnValueChange);
        restoreIfOwn<Wrapper> (s->onDragStart, link, link->savedOnDragStart);
        restoreIfOwn<Wrapper> (s->onDragEnd, link, link->savedOnDragEnd);
    }

    link->owner = nullptr;
}

juce::String SliderValuePopup::valueText() const
{
    return formatter ? formatter() : juce::String();
}

void SliderValuePopup::show()
{
    auto* l = label.getComponent();
    if (l == nullptr)
        return;

    // dragging gates valueChanged and dragEnded, so value changes made outside a drag leave the
    // label alone.
    dragging = true;
    l->setVisible (true);
    l->setText (valueText(), juce::dontSendNotification);
    const auto now = clockNow();

    if (hasRestText)
    {
        // The resting text is simply replaced: no fade.
        l->setAlpha (1.0f);
        state = shown;
    }
    else
    {
        l->setAlpha (0.0f);
        state = fadingIn;
        // The fade-in always uses the fixed fadeInMs of 50; the fade-out and the rest fade-in use
        // fadeMs.
        alpha.start (0.0f, 1.0f, now, fadeInMs);
    }
}

void SliderValuePopup::valueChanged()
{
    if (auto* l = label.getComponent(); l != nullptr && dragging)
        l->setText (valueText(), juce::dontSendNotification);
}

void SliderValuePopup::dragEnded()
{
    // A drag end with no earlier show leaves dragging false, so the state is not touched.
    if (label != nullptr && dragging)
    {
        state = holding;
        // tick switches to fadingOut once holdMs have passed since this moment.
        stateStartMs = clockNow();
    }
}

void SliderValuePopup::tick (juce::int32 now)
{
    auto* l = label.getComponent();
    if (l == nullptr)
        return;

    if (tickShowHoldFade<SliderValuePopup> (state, alpha, stateStartMs, holdMs, fadeMs, *l, now))
    {
        // dragging is cleared only here, not at drag end, so the label keeps following value
        // changes through the hold and the fade.
        dragging = false;
        if (hasRestText)
        {
            l->setVisible (true);
            l->setText (restText, juce::dontSendNotification);
            l->setAlpha (0.0f);
            state = restFadingIn;
            // The rest text fades back in over fadeMs; the else-if below completes that fade on
            // later ticks.
            alpha.start (0.0f, 1.0f, now, fadeMs);
        }
        else
        {
            l->setAlpha (0.0f);
            l->setVisible (false);
            l->setText ({}, juce::dontSendNotification);
            state = hidden;
        }
    }
    else if (state == restFadingIn && fadeInStep (alpha, *l, now))
    {
        state = resting;
    }
}

//==============================================================================
struct rackKnobValueOverlay::Link
{
    rackKnobValueOverlay* owner = nullptr;
    std::function<void()> savedOnValueChange;
};

struct rackKnobValueOverlay::Wrapper
{
    std::shared_ptr<Link> link;

    void operator()() const
    {
        const auto keep = link;

        if (keep->savedOnValueChange)
            keep->savedOnValueChange();

        if (auto* overlay = keep->owner)
            overlay->valueChanged();
    }
};

// Starts hidden and transparent, follows the knob's mouse through the member listener and wraps
// only onValueChange; the hold and fade times are used as given, without clamping.
rackKnobValueOverlay::rackKnobValueOverlay (juce::Slider& k, std::function<juce::String()> f,
                                    int hold, int fadeIn, int fadeOut)
    : font (mediumFont (18.0f)), knob (&k), formatter (std::move (f)), link (std::make_shared<Link>()),
      holdMs (hold), fadeInMs (fadeIn), fadeOutMs (fadeOut)
{
    setOpaque (false);
    setInterceptsMouseClicks (false, false);
    setVisible (false);
    setAlpha (0.0f);

    k.addMouseListener (&listener, false);

    link->owner = this;
    link->savedOnValueChange = k.onValueChange;
    k.onValueChange = Wrapper { link };
}

rackKnobValueOverlay::~rackKnobValueOverlay()
{
    if (auto* k = knob.getComponent())
    {
        k->removeMouseListener (&listener);
        restoreIfOwn<Wrapper> (k->onValueChange, link, link->savedOnValueChange);
    }

    link->owner = nullptr;
}

void rackKnobValueOverlay::valueChanged()
{
    // The text refreshes only while the overlay is visible; showValue recomputes it on the next
    // press.
    if (isVisible())
    {
        text = formatter ? formatter() : juce::String();
        repaint();
    }
}

void rackKnobValueOverlay::showValue (const juce::MouseEvent& e)
{
    // Events whose eventComponent is anything other than the knob are ignored.
    if (knob == nullptr || e.eventComponent != knob.getComponent())
        return;

    text = formatter ? formatter() : juce::String();
    setVisible (true);

    // Still on screen (fading in, shown, holding or fading out): full alpha at once.
    if (state != hidden)
    {
        setAlpha (1.0f);
        state = shown;
    }
    else
    {
        setAlpha (0.0f);
        state = fadingIn;
        // A fade-in starts only from hidden, over fadeInMs.
        alpha.start (0.0f, 1.0f, clockNow(), fadeInMs);
    }

    repaint();
}

void rackKnobValueOverlay::knobReleased (const juce::MouseEvent& e)
{
    // A release while hidden does nothing, so the overlay cannot enter holding without having been
    // shown.
    if (knob == nullptr || e.eventComponent != knob.getComponent() || ! isVisible())
        return;

    state = holding;
    stateStartMs = clockNow();
}

void rackKnobValueOverlay::tick (juce::int32 now)
{
    // Drives the overlay component's own alpha; fadeOutMs sets the length of the fade after the
    // hold.
    if (tickShowHoldFade<rackKnobValueOverlay> (state, alpha, stateStartMs, holdMs, fadeOutMs, *this, now))
    {
        setAlpha (0.0f);
        setVisible (false);
        state = hidden;
    }
}

void rackKnobValueOverlay::paint (juce::Graphics& g)
{
    if (text.isEmpty())
        return;

    // The disc is the bounds inset by 4 px on each side and never goes negative: a 60 by 60
    // overlay gets a 52 by 52 disc at (4, 4).
    const auto disc = juce::Rectangle<float> (4.0f, 4.0f,
                                              juce::jmax (0.0f, (float) getWidth() - 8.0f),
                                              juce::jmax (0.0f, (float) getHeight() - 8.0f));
    g.setColour (Palette::valueDisc());
    g.fillEllipse (disc);

    g.setColour (juce::Colours::white);
    g.setFont (font);
    // Long values ("20000hz") are squeezed to the knob's face, not the whole disc.
    g.drawFittedText (text, disc.reduced (disc.getWidth() * 0.14f, 0.0f).toNearestInt(), juce::Justification::centred, 1);
}

void rackKnobValueOverlay::KnobListener::mouseDown (const juce::MouseEvent& e)
{
    // Through the SafePointer, a listener that outlives its overlay does nothing.
    if (auto* o = overlay.getComponent())
        o->showValue (e);
}

void rackKnobValueOverlay::KnobListener::mouseUp (const juce::MouseEvent& e)
{
    if (auto* o = overlay.getComponent())
        o->knobReleased (e);
}
} // namespace keltav
