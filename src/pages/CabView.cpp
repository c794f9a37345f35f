#include "pages/CabView.h"
#include "processor/PluginProcessor.h"
#include "BinaryData.h"

CabView::CabView (KelTavAmpAudioProcessor& p, juce::LookAndFeel* knobLookAndFeel)
    : TabView (BinaryData::CAB_BG_png, BinaryData::CAB_BG_pngSize),
      audioProcessor (p),
      knobLnf (knobLookAndFeel)
{
    rememberedBlend = KelTavAmpAudioProcessor::readFloat (audioProcessor.parameters.getRawParameterValue ("cabBlend"), 0.5f);
    refreshEqButton();
    refreshEqState();
    updateBlendState();
}

CabView::~CabView() = default;

void CabView::tick (juce::uint32, float) {}

void CabView::refreshEqButton() {}

void CabView::refreshEqState()
{
    repaint (eqCardArea());
}

void CabView::updateBlendState() {}
