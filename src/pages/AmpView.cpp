#include "pages/AmpView.h"
#include "processor/PluginProcessor.h"
#include "BinaryData.h"

AmpView::AmpView (KelTavAmpAudioProcessor& p)
    : audioProcessor (p),
      channel1Face (juce::ImageCache::getFromMemory (BinaryData::TAV_AMP_SUPR_BG_png, BinaryData::TAV_AMP_SUPR_BG_pngSize)),
      channel2Face (juce::ImageCache::getFromMemory (BinaryData::TAV_AMP_MARS_BG_png, BinaryData::TAV_AMP_MARS_BG_pngSize))
{
    attachChannel (KelTavAmpAudioProcessor::readBool (audioProcessor.parameters.getRawParameterValue ("channelSwitch")));
    updatePowerTubeLabel();
}

AmpView::~AmpView() = default;

void AmpView::attachChannel (bool secondChannel)
{
    showingSecondChannel = secondChannel;
}

void AmpView::updatePowerTubeLabel()
{
    resized();
}

void AmpView::toggleAdvanced()
{
    advancedOpen = ! advancedOpen;
    repaint();
}

void AmpView::paint (juce::Graphics& g)
{
    const auto& face = showingSecondChannel ? channel2Face : channel1Face;
    if (! face.isValid())
    {
        g.fillAll (juce::Colours::black);
        return;
    }
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (face, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}

void AmpView::resized() {}
