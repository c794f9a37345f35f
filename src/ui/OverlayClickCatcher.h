#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace keltav
{
// A transparent, full-size component that the editor puts behind the open tuner view: any
// click on it, with any button, runs onClick (the editor closes the tuner). It never takes
// keyboard focus, so the editor's shortcuts keep working. The editor names it
// KelTavAmpAudioProcessorEditor::OverlayClickCatcher.
class OverlayClickCatcher : public juce::Component
{
public:
    explicit OverlayClickCatcher (std::function<void()> onClickToUse);

    void mouseDown (const juce::MouseEvent&) override;

    std::function<void()> onClick;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OverlayClickCatcher)
};
} // namespace keltav
