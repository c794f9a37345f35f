#include "pages/SFXView.h"
#include "processor/PluginProcessor.h"
#include "BinaryData.h"

SFXView::SFXView (KelTavAmpAudioProcessor& p)
    : TabView (BinaryData::TAV_RACK_BG_png, BinaryData::TAV_RACK_BG_pngSize),
      audioProcessor (p)
{
    updateDelayTimeDisplay();
    updateStereoModeState();
}

SFXView::~SFXView() = default;

void SFXView::updateDelayTimeDisplay() {}

void SFXView::updateStereoModeState() {}

void SFXView::tickKnobOverlays (juce::uint32) {}

void SFXView::repaintPrePostButton() {}

void SFXView::resized() {}
