#include "pages/CabView.h"
#include "processor/PluginProcessor.h"
#include "BinaryData.h"

CabView::CabView (KelTavAmpAudioProcessor& p, juce::LookAndFeel* knobLookAndFeel)
    : audioProcessor (p),
      knobLnf (knobLookAndFeel),
      background (juce::ImageCache::getFromMemory (BinaryData::CAB_BG_png, BinaryData::CAB_BG_pngSize))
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

void CabView::paint (juce::Graphics& g)
{
    if (! background.isValid())
    {
        g.fillAll (juce::Colours::black);
        return;
    }
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (background, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}
