/*
 * Draws a page tab as a stretched icon picked by the bypass flag, topped by a white rounded
 * overlay whose strength follows the hover level that the hover registry keeps. The setters store
 * a field and repaint, and paint reads those fields on the next pass. A press with the right
 * button or Ctrl goes to onBypassClick when that is set; any other press goes to onClick.
 * Double-clicks go to onDoubleClick.
 */
#include "ui/TabButton.h"
#include "ui/AnimationRegistries.h"

namespace keltav
{
TabButton::TabButton (const juce::String& name)
    : juce::Component (name)
{
    // Registered here so that paint can ask the registry for this component's hover level.
    registerHoverFade (*this, false);
}

void TabButton::setImages (juce::Image newOffIcon, juce::Image newOnIcon)
{
    offIcon = std::move (newOffIcon);
    onIcon = std::move (newOnIcon);
    repaint();
}

void TabButton::setBypassed (bool shouldBeBypassed)
{
    bypassed = shouldBeBypassed;
    repaint();
}

void TabButton::setSelected (bool shouldBeSelected)
{
    selected = shouldBeSelected;
    repaint();
}

void TabButton::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    // Bypassed shows offIcon and otherwise onIcon; an invalid image draws nothing, so only the
    // overlay can appear.
    const auto& icon = bypassed ? offIcon : onIcon;

    if (icon.isValid())
    {
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (icon, bounds, juce::RectanglePlacement::stretchToFit);
    }

    const float hover = getHoverLevel (*this, isMouseOverOrDragging (true));
    if (hover > 0.0f && isEnabled())
    {
        // The overlay alpha is 0.15 times the hover level, clamped to 0..1: a level of 1 gives
        // 0.15 white and a level of 0.5 gives 0.075.
        g.setColour (juce::Colours::white.withAlpha (juce::jlimit (0.0f, 1.0f, 0.15f * hover)));
        g.fillRoundedRectangle (bounds, 3.0f);
    }
}

// The level itself moves in the registry's tick; the repaints only start the fade.
void TabButton::mouseEnter (const juce::MouseEvent&) { repaint(); }
void TabButton::mouseExit (const juce::MouseEvent&)  { repaint(); }

void TabButton::mouseDown (const juce::MouseEvent& e)
{
    // A right-button or Ctrl press with no onBypassClick set falls through to onClick.
    if (onBypassClick && (e.mods.isRightButtonDown() || e.mods.isCtrlDown()))
        onBypassClick();
    else if (onClick)
        onClick();
}

void TabButton::mouseUp (const juce::MouseEvent&) {}

void TabButton::mouseDoubleClick (const juce::MouseEvent&)
{
    if (onDoubleClick)
        onDoubleClick();
}
} // namespace keltav
