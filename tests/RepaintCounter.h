#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace keltav::uitest
{
    // Records what the components inside a host component ask to repaint. JUCE hands every
    // repaint request that rises through a component to that component's cached image; this
    // one notes the area and paints the host's children as JUCE would have. The host owns it
    // (setCachedComponentImage): attach returns a reference that lives as long as the host
    // keeps it.
    class RepaintCounter : public juce::CachedComponentImage
    {
    public:
        static RepaintCounter& attach (juce::Component& host)
        {
            auto* counter = new RepaintCounter (host);
            host.setCachedComponentImage (counter);
            return *counter;
        }

        void reset()
        {
            requests.clear();
            area = 0;
        }

        // Every request since the last reset, in the host's coordinates.
        const juce::Array<juce::Rectangle<int>>& getRequests() const noexcept { return requests; }
        // Their areas added up (a region asked for twice counts twice).
        juce::int64 getArea() const noexcept { return area; }

        void paint (juce::Graphics& g) override
        {
            for (auto* child : host.getChildren())
            {
                if (! child->isVisible())
                    continue;
                juce::Graphics::ScopedSaveState state (g);
                if (g.reduceClipRegion (child->getBounds()))
                {
                    g.setOrigin (child->getPosition());
                    child->paintEntireComponent (g, false);
                }
            }
        }

        bool invalidateAll() override { return invalidate (host.getLocalBounds()); }

        bool invalidate (const juce::Rectangle<int>& r) override
        {
            requests.add (r);
            area += (juce::int64) r.getWidth() * r.getHeight();
            return true;
        }

        void releaseResources() override {}

    private:
        explicit RepaintCounter (juce::Component& h) : host (h) {}

        juce::Component& host;
        juce::Array<juce::Rectangle<int>> requests;
        juce::int64 area = 0;
    };
}
