/*
 * Runs its callback on each mouse press, staying transparent and out of keyboard focus.
 */
#include "ui/OverlayClickCatcher.h"

namespace keltav
{
OverlayClickCatcher::OverlayClickCatcher (std::function<void()> onClickToUse)
    : onClick (std::move (onClickToUse))
{
    setOpaque (false);
    setInterceptsMouseClicks (true, true);
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
}

void OverlayClickCatcher::mouseDown (const juce::MouseEvent&)
{
    // An empty callback makes a press do nothing.
    if (onClick)
        onClick();
}
} // namespace keltav
