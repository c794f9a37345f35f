#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "editor/TabView.h"

class KelTavAmpAudioProcessor;

// The "pedals" page. Message thread only; the editor repaints it when the VADER type
// changes, the page listens to no parameter itself.
//
// Placeholder: it shows the pedal board art; the controls come with the page's own work.
class PedalsView : public TabView
{
public:
    explicit PedalsView (KelTavAmpAudioProcessor&);
    ~PedalsView() override;


private:
    KelTavAmpAudioProcessor& audioProcessor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PedalsView)
};
