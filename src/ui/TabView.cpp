/*
 * Decodes the page background once, at construction, through JUCE's image cache and paints it
 * stretched over the whole page; when the data is missing or does not decode, the page is filled
 * black.
 */
#include "ui/TabView.h"

namespace keltav
{
TabView::TabView (const void* imageData, int imageSize)
{
    if (imageData != nullptr && imageSize > 0)
        backgroundImage = juce::ImageCache::getFromMemory (imageData, imageSize);
}

void TabView::paint (juce::Graphics& g)
{
    if (! backgroundImage.isValid())
    {
        g.fillAll (juce::Colours::black);
        return;
    }

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (backgroundImage, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}
} // namespace keltav
