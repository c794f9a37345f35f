#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "editor/TabView.h"

class KelTavAmpAudioProcessor;

// The "sfx" rack page. Message thread only; the editor calls the methods below from its
// parameter reactions, its layout and its timer.
//
// Placeholder: it shows the rack art; the controls come with the page's own work.
class SFXView : public TabView
{
public:
    explicit SFXView (KelTavAmpAudioProcessor&);
    ~SFXView() override;

    // Brings the Time knob in line with "delayRackSync" and the time or division.
    void updateDelayTimeDisplay();
    // Applies the mono-layout rule to the delay's stereo switch.
    void updateStereoModeState();
    // Ticks the knob value overlays (editor timer, while the page is visible).
    void tickKnobOverlays (juce::uint32 nowMs);
    // Shows a changed "chorusRackPrePost" (host automation).
    void repaintPrePostButton();

    void resized() override;

private:
    KelTavAmpAudioProcessor& audioProcessor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SFXView)
};
