// The editor on a display of twice the pixel density: its own drawing (knobs, text, page
// art) must use the extra pixels, not be a 1x picture stretched. Judged by edge contrast in
// a few regions of a 2x snapshot against the 1x snapshot scaled up to the same size.
#include "UiTestSupport.h"

#include "editor/PluginEditor.h"

#include <cmath>

namespace
{
    using namespace keltav::uitest;

    // Mean absolute brightness step between neighbouring pixels, over a logical area given
    // in pixels of an image at that scale. Sharp edges are steep; stretched ones are ramps.
    float edgeContrast (const juce::Image& image, juce::Rectangle<int> logical, float scale)
    {
        const auto area = (logical.toFloat() * scale).toNearestInt().getIntersection (image.getBounds().reduced (1));
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        const auto lum = [&data] (int x, int y) {
            const auto c = data.getPixelColour (x, y);
            return ((float) c.getRed() + (float) c.getGreen() + (float) c.getBlue()) / 3.0f;
        };
        double sum = 0.0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                sum += std::abs (lum (x + 1, y) - lum (x, y)) + std::abs (lum (x, y + 1) - lum (x, y));
        return (float) (sum / juce::jmax (1, area.getWidth() * area.getHeight()));
    }

    juce::Image scaledUp (const juce::Image& image, int factor)
    {
        juce::Image out (juce::Image::ARGB, image.getWidth() * factor, image.getHeight() * factor, true);
        juce::Graphics g (out);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (image, out.getBounds().toFloat());
        return out.convertedToFormat (juce::Image::ARGB);
    }
}

TEST (EditorScale, TwiceThePixelDensityIsSharperThanAStretchedPicture)
{
    auto p = makeUiProcessor();
    KelTavAmpAudioProcessorEditor editor (*p);
    pumpMessages (50);

    for (int tab = 0; tab < 4; ++tab)
    {
        editor.selectTab (tab);
        const auto one = snapshot (editor, 1.0f);
        const auto two = snapshot (editor, 2.0f);
        ASSERT_EQ (two.image.getWidth(), 2 * one.image.getWidth());
        const auto stretched = scaledUp (one.image, 2);
        if (tab == 1)
        {
            writePng (one, "editor-scale-1x");
            writePng (two, "editor-scale-2x");
            writePng (stretched, "editor-scale-1x-stretched");
        }

        struct Region { const char* name; juce::Rectangle<int> area; };
        const Region regions[] = {
            { "input knob", { 80, 40, 72, 72 } },
            { "output knob", { 848, 40, 72, 72 } },
            { "knob captions", { 72, 112, 184, 22 } },
            { "page tabs", { 336, 40, 320, 32 } },
            { "page", { 16, 160, 960, 540 } },
        };
        for (const auto& r : regions)
        {
            const float sharp = edgeContrast (two.image, r.area, 2.0f);
            const float soft = edgeContrast (stretched, r.area, 2.0f);
            EXPECT_GT (sharp, 1.15f * soft) << "tab " << tab << ", " << r.name << ": 2x " << sharp << " vs stretched 1x " << soft;
        }
    }
}
