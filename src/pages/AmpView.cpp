#include "pages/AmpView.h"
#include "processor/PluginProcessor.h"
#include "BinaryData.h"

AmpView::AmpView (KelTavAmpAudioProcessor& p)
    : TabView (BinaryData::TAV_AMP_SUPR_BG_png, BinaryData::TAV_AMP_SUPR_BG_pngSize),
      audioProcessor (p)
{
    attachChannel (KelTavAmpAudioProcessor::readBool (audioProcessor.parameters.getRawParameterValue ("channelSwitch")));
    updatePowerTubeLabel();
}

AmpView::~AmpView() = default;

void AmpView::attachChannel (bool secondChannel)
{
    // Each channel has its own amplifier face.
    showingSecondChannel = secondChannel;
    backgroundImage = secondChannel
        ? juce::ImageCache::getFromMemory (BinaryData::TAV_AMP_MARS_BG_png, BinaryData::TAV_AMP_MARS_BG_pngSize)
        : juce::ImageCache::getFromMemory (BinaryData::TAV_AMP_SUPR_BG_png, BinaryData::TAV_AMP_SUPR_BG_pngSize);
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

void AmpView::resized() {}
