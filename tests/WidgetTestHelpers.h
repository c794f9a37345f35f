#pragma once

// Small helpers for the shared-widget tests: a settable animation clock, synthetic mouse
// events and snapshots with region probes.

#include "editor/AnimationRegistries.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace widgettest
{
    // Replaces the animation registries' clock for the life of the object.
    struct ScopedTestClock
    {
        explicit ScopedTestClock (juce::uint32 startMs = 100000) : now (std::make_shared<juce::uint32> (startMs))
        {
            auto shared = now;
            keltav::animation::setClock ([shared] { return *shared; });
        }

        ~ScopedTestClock() { keltav::animation::setClock ({}); }

        juce::int32 ms() const          { return (juce::int32) *now; }
        void advance (int deltaMs)       { *now += (juce::uint32) deltaMs; }
        void set (juce::uint32 value)    { *now = value; }

        std::shared_ptr<juce::uint32> now;
    };

    // A mouse event on c at pos; downPos is where the button went down.
    inline juce::MouseEvent mouse (juce::Component& c, juce::Point<float> pos, juce::ModifierKeys mods,
                                   int clicks = 1, bool draggedSinceDown = false,
                                   juce::Point<float> downPos = {})
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &c, &c, now, downPos, now, clicks, draggedSinceDown);
    }

    inline juce::ModifierKeys leftButton (int extra = 0)
    {
        return juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | extra);
    }

    // The component painted into an ARGB image at a scale (transparent where it draws nothing).
    inline juce::Image snapshot (juce::Component& c, float scale = 1.0f)
    {
        return c.createComponentSnapshot (c.getLocalBounds(), true, scale);
    }

    struct RegionStats
    {
        double alpha = 0, red = 0, green = 0, blue = 0;   // means, 0 .. 255
    };

    // Mean channels of a rectangle given in component coordinates of an image snapshotted at scale.
    inline RegionStats region (const juce::Image& image, juce::Rectangle<int> area, float scale = 1.0f)
    {
        const auto r = (area.toFloat() * scale).toNearestInt().getIntersection (image.getBounds());
        RegionStats s;
        if (r.isEmpty())
            return s;

        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
            {
                const auto c = data.getPixelColour (x, y);
                s.alpha += c.getAlpha();
                s.red += c.getRed();
                s.green += c.getGreen();
                s.blue += c.getBlue();
            }

        const auto n = (double) r.getWidth() * r.getHeight();
        s.alpha /= n; s.red /= n; s.green /= n; s.blue /= n;
        return s;
    }
}

