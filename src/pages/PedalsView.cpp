#include "pages/PedalsView.h"
#include "processor/PluginProcessor.h"
#include "BinaryData.h"

PedalsView::PedalsView (KelTavAmpAudioProcessor& p)
    : audioProcessor (p),
      background (juce::ImageCache::getFromMemory (BinaryData::TAV_PEDALS_BG_png, BinaryData::TAV_PEDALS_BG_pngSize))
{
}

PedalsView::~PedalsView() = default;

void PedalsView::paint (juce::Graphics& g)
{
    if (! background.isValid())
    {
        g.fillAll (juce::Colours::black);
        return;
    }
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (background, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}
