#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "editor/TabView.h"
#include "pages/CabSelector.h"

#include <memory>

class KelTavAmpAudioProcessor;

// The "cabs" page. Message thread only. The editor's timer ticks it while it is visible,
// the editor's parameter reactions refresh its EQ switch and card, and the editor's
// preset-loaded reaction runs the cabinet blend rule on `rememberedBlend` and `bothCabsOn`.
//
// Placeholder: it shows the page art; the controls come with the page's own work.
class CabView : public TabView
{
public:
    // knobLookAndFeel: the editor's knob look, for the page's knobs (not owned).
    CabView (KelTavAmpAudioProcessor&, juce::LookAndFeel* knobLookAndFeel);
    ~CabView() override;

    // Editor timer: clock in milliseconds and the processor's UNMUD meter value (0..1).
    void tick (juce::uint32 nowMs, float unmudMeter);

    void refreshEqButton();
    void refreshEqState();
    // Shows the blend that applies for the cabinets that are on.
    void updateBlendState();

    // Page areas the editor repaints after an EQ or UNMUD change.
    static juce::Rectangle<int> eqSwitchArea() noexcept { return { 344, 288, 112, 96 }; }
    static juce::Rectangle<int> eqCardArea() noexcept   { return { 16, 16, 960, 272 }; }

    // Slot 2 gives the second cabinet's selector, any other slot the first.
    CabSelector& getCabSelector (int slot) noexcept { return slot == 2 ? *cab2Selector : *cab1Selector; }

    // The editor's blend rule keeps these two between preset loads.
    float rememberedBlend = 0.5f;
    bool bothCabsOn = true;

private:
    KelTavAmpAudioProcessor& audioProcessor;
    juce::LookAndFeel* knobLnf = nullptr;
    std::unique_ptr<CabSelector> cab1Selector, cab2Selector;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CabView)
};
