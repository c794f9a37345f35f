#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace keltav
{
// One page tab of the top bar: an icon that shows whether the page is bypassed, a hover
// overlay faded by the hover registry, and three click callbacks. The editor draws the
// selected-tab marker itself. Message thread only.
class TabButton : public juce::Component
{
public:
    // The page word ("pedals", "amps", "cabs", "sfx") becomes the component name; it is
    // not drawn.
    explicit TabButton (const juce::String& name);

    void setImages (juce::Image offIcon, juce::Image onIcon);
    void setBypassed (bool shouldBeBypassed);
    void setSelected (bool shouldBeSelected);
    bool isBypassed() const noexcept { return bypassed; }

    std::function<void()> onClick;
    std::function<void()> onDoubleClick;
    std::function<void()> onBypassClick;   // right button or Ctrl; plain onClick when empty

    void paint (juce::Graphics&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

private:
    bool selected = false;
    bool bypassed = false;
    juce::Image offIcon;   // shown while bypassed
    juce::Image onIcon;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TabButton)
};
} // namespace keltav
