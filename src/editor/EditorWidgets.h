/*
 * Small editor widgets built on JUCE components. Each callback is a std::function field, and a
 * widget calls it only when it is set. The tab button paints one of two icons depending on its
 * bypass flag. It sends right-clicks or Ctrl-clicks to the bypass callback and all other clicks to
 * the plain click callback. The click catcher takes every click on itself and its children. The
 * popup only writes its rest text into the label. The look-and-feel types add nothing to
 * LookAndFeel_V4.
 */
#pragma once

// TEMPORARY stand-ins until the shared widgets land; replaced by their headers on merge.
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

class InteractiveSlider : public juce::Slider
{
public:
    std::function<void()> onAltOrDoubleClick;
};

class TabButton : public juce::Component
{
public:
    explicit TabButton (const juce::String& n) { setName (n); }
    std::function<void()> onClick, onDoubleClick, onBypassClick;
    void setImages (juce::Image off, juce::Image on) { offIcon = off; onIcon = on; repaint(); }
    void setBypassed (bool b) { bypassed = b; repaint(); }
    void setSelected (bool s) { selected = s; repaint(); }
    void paint (juce::Graphics& g) override
    {
        // A bypassed tab shows offIcon and any other tab shows onIcon; nothing is drawn while that
        // image is invalid.
        auto& icon = bypassed ? offIcon : onIcon;
        if (icon.isValid())
            g.drawImage (icon, getLocalBounds().toFloat());
    }
    void mouseDown (const juce::MouseEvent& e) override
    {
        // When no bypass callback is set, a right-click or Ctrl-click falls through to onClick
        // like any other click.
        if (onBypassClick && (e.mods.isRightButtonDown() || e.mods.isCtrlDown())) onBypassClick();
        else if (onClick) onClick();
    }
    void mouseDoubleClick (const juce::MouseEvent&) override { if (onDoubleClick) onDoubleClick(); }
private:
    bool selected = false, bypassed = false;
    juce::Image offIcon, onIcon;
};

class OverlayClickCatcher : public juce::Component
{
public:
    explicit OverlayClickCatcher (std::function<void()> f) : onClick (std::move (f))
    {
        setOpaque (false);
        // Intercepting clicks for itself and its children keeps them from reaching whatever lies
        // underneath.
        setInterceptsMouseClicks (true, true);
        setWantsKeyboardFocus (false);
        setMouseClickGrabsKeyboardFocus (false);
    }
    void mouseDown (const juce::MouseEvent&) override { if (onClick) onClick(); }
    std::function<void()> onClick;
};

class SliderValuePopup
{
public:
    SliderValuePopup (juce::Slider&, juce::Label& l, std::function<juce::String()>, bool, const juce::String& rest, double, double)
    {
        l.setText (rest, juce::dontSendNotification);
    }
    void tick (juce::uint32) {}
};

class MasterKnobLookAndFeel : public juce::LookAndFeel_V4 {};
class PresetBarLNF : public juce::LookAndFeel_V4 {};
class PresetSelectorButtonLookAndFeel : public juce::LookAndFeel_V4 {};
inline PresetSelectorButtonLookAndFeel& presetSelectorButtonLookAndFeel()
{
    // A function-local static is built on the first call and shared by every caller until static
    // destruction.
    static PresetSelectorButtonLookAndFeel l;
    return l;
}
