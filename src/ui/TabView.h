#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace keltav
{
// Base of the four pages: paints one embedded background image stretched over the page,
// or black when there is none.
class TabView : public juce::Component
{
public:
    // Embedded image data and its size in bytes; null data or size 0 gives no image.
    TabView (const void* imageData, int imageSize);

    void paint (juce::Graphics&) override;

protected:
    juce::Image backgroundImage;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TabView)
};
} // namespace keltav
