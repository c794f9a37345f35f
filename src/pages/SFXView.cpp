#include "pages/SFXView.h"
#include "processor/PluginProcessor.h"
#include "BinaryData.h"

SFXView::SFXView (KelTavAmpAudioProcessor& p)
    : audioProcessor (p),
      background (juce::ImageCache::getFromMemory (BinaryData::TAV_RACK_BG_png, BinaryData::TAV_RACK_BG_pngSize))
{
    updateDelayTimeDisplay();
    updateStereoModeState();
}

SFXView::~SFXView() = default;

void SFXView::updateDelayTimeDisplay() {}

void SFXView::updateStereoModeState() {}

void SFXView::tickKnobOverlays (juce::uint32) {}

void SFXView::repaintPrePostButton() {}

void SFXView::paint (juce::Graphics& g)
{
    if (! background.isValid())
    {
        g.fillAll (juce::Colours::black);
        return;
    }
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (background, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}

void SFXView::resized() {}
