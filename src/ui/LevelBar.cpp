#include "ui/LevelBar.h"
#include "ui/Palette.h"

namespace keltav
{
LevelBar::LevelBar (std::function<float()> readLevelToUse, BackgroundSource backgroundToUse)
    : readLevel (std::move (readLevelToUse)), background (std::move (backgroundToUse))
{
    setOpaque (true);
    // Clicks fall through to the editor, as they did before the bars were components.
    setInterceptsMouseClicks (false, false);
}

juce::Rectangle<int> LevelBar::barInParent() const
{
    return getBoundsInParent().reduced (margin);
}

void LevelBar::refresh()
{
    if (fillFor (barInParent().getHeight(), readLevel()) != shownFill)
        repaint();
}

void LevelBar::paint (juce::Graphics& g)
{
    // Drawn in the parent's coordinates with the calls the editor used when it drew the bars
    // itself: the artwork and the rounded ends come out in the same pixels. (An edge that lies
    // on the clip's own edge would lose a little of its last column: hence the margin.)
    g.setOrigin (-getPosition());
    const auto area = barInParent();

    const float scale = juce::jmax (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const auto art = background != nullptr ? background (scale) : juce::Image();
    if (art.isValid())
    {
        const auto whole = getParentComponent() != nullptr ? getParentComponent()->getLocalBounds().toFloat()
                                                           : art.getBounds().toFloat() / scale;
        g.drawImage (art, whole);
    }
    else
    {
        g.fillAll (juce::Colours::black);
    }

    const float level = readLevel();
    shownFill = fillFor (area.getHeight(), level);
    drawLevelBar (g, area, level);
}

int LevelBar::fillFor (int barHeight, float level)
{
    const int n = juce::roundToInt ((float) barHeight * juce::jlimit (0.0f, 1.0f, level));
    return juce::jmin (barHeight, n);
}

void LevelBar::drawLevelBar (juce::Graphics& g, juce::Rectangle<int> r, float level)
{
    g.setColour (Palette::sliderTrack());
    g.fillRoundedRectangle (r.toFloat(), 3.0f);
    const int filled = fillFor (r.getHeight(), level);
    if (filled < r.getHeight())
    {
        // On the artwork's dark recess the flat groove all but vanishes at silence: its shape
        // gets a shade under the top and a faint rim. Only the empty part is touched, so the
        // lit pixels stay those of the plain bar.
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (r.withTrimmedBottom (filled));
        const auto groove = r.toFloat();
        g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.3f), 0.0f, groove.getY(),
                                                 juce::Colours::transparentBlack, 0.0f, groove.getY() + 12.0f, false));
        g.fillRoundedRectangle (groove, 3.0f);
        g.setColour (juce::Colours::white.withAlpha (0.08f));
        g.drawRoundedRectangle (groove.reduced (0.5f), 2.5f, 1.0f);
    }
    if (filled > 0)
    {
        g.setColour (juce::Colours::white);
        g.fillRoundedRectangle (juce::Rectangle<int> (r.getX(), r.getBottom() - filled, r.getWidth(), filled).toFloat(), 3.0f);
    }
}
} // namespace keltav
