#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "editor/TabView.h"

class KelTavAmpAudioProcessor;

// The "amps" page. Message thread only; the page listens to no parameter itself: the
// editor tells it when the channel, the power tubes or the bypass change.
//
// Placeholder: it shows the selected channel's amplifier face. The controls come with
// the page's own work; the editor relies only on the methods below.
class AmpView : public TabView
{
public:
    explicit AmpView (KelTavAmpAudioProcessor&);
    ~AmpView() override;

    // Rebinds the channel-dependent controls; the caller lays out and repaints afterwards.
    void attachChannel (bool secondChannel);
    // Shows the current channel's power-tube choice, then lays the page out again.
    void updatePowerTubeLabel();
    // Opens the advanced card when it is closed, closes it when it is open.
    void toggleAdvanced();

    void resized() override;

private:
    KelTavAmpAudioProcessor& audioProcessor;
    bool showingSecondChannel = false;
    bool advancedOpen = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmpView)
};
