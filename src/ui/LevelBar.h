#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace keltav
{
// One of the top bar's two level bars (8 x 88). It is opaque and paints the editor's artwork
// behind it itself, so a level change repaints the bar's own pixels (and a margin of artwork
// around them) and nothing of the editor under it; and it asks for a repaint only when the
// fill it would draw differs from the one on screen, so a steady level costs no drawing.
//
// Message thread only. The level comes through readLevel (the processor's meter atomic,
// written by the audio thread); paint reads it again, so what shows is never older than the
// paint.
class LevelBar : public juce::Component
{
public:
    // The artwork behind the whole parent at a pixel scale.
    using BackgroundSource = std::function<juce::Image (float scale)>;

    LevelBar (std::function<float()> readLevel, BackgroundSource background);

    // Pixels of artwork around the bar itself: give the component the bar's area expanded by it.
    static constexpr int margin = 1;

    // Asks for a repaint when the level read now fills a different number of rows than the
    // last paint drew.
    void refresh();

    void paint (juce::Graphics&) override;

    // Height of the white part of a bar of that height.
    static int fillFor (int barHeight, float level);
    // The bar itself: the groove, and the white part rising from the bottom.
    static void drawLevelBar (juce::Graphics&, juce::Rectangle<int>, float level);

private:
    juce::Rectangle<int> barInParent() const;

    std::function<float()> readLevel;
    BackgroundSource background;
    int shownFill = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelBar)
};
} // namespace keltav
