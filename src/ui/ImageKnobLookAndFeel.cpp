/*
 * Draws a rotary slider as one stored image rotated about the slider's centre. The placement
 * chosen at construction decides the rectangle the image fills. An invalid image draws nothing.
 */
#include "ui/ImageKnobLookAndFeel.h"

namespace keltav
{
ImageKnobLookAndFeel::ImageKnobLookAndFeel (juce::Image knobImage, Placement where)
    : image (std::move (knobImage)), placement (where)
{
}

void ImageKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                             float rotaryStartAngle, float rotaryEndAngle, juce::Slider&)
{
    if (! image.isValid())
        return;

    const auto centreX = (float) x + (float) width * 0.5f;
    const auto centreY = (float) y + (float) height * 0.5f;
    // The angle is interpolated linearly, so sliderPos 0.5 gives the midpoint of the start and end
    // angles.
    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);

    auto area = juce::Rectangle<float> ((float) x, (float) y, (float) width, (float) height);
    if (placement == Placement::wholePixelSquare)
    {
        const auto size = (float) juce::jmin (width, height);
        // Truncating snaps the corner to a whole pixel, while the rotation keeps the exact centre.
        // For a 61 by 40 slider at 0,0, the square is 40 px at (10, 0).
        area = { (float) (int) (centreX - size * 0.5f), (float) (int) (centreY - size * 0.5f), size, size };
    }

    // Restored on return, so the rotation and resampling quality do not leak into later drawing.
    juce::Graphics::ScopedSaveState state (g);
    g.addTransform (juce::AffineTransform::rotation (angle, centreX, centreY));
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (image, area, juce::RectanglePlacement::stretchToFit);
}
} // namespace keltav
