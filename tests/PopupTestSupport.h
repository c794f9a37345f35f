#pragma once

// A window hosting the preset module's popups in tests: a dark parent on the desktop (so
// hover and outside clicks take the real mouse path) that holds the keyboard focus. JUCE
// closes a callout box within 200 ms while the process is not the active application, so
// the host waits for X to give its window the focus.

#include "UiTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace keltav::uitest
{
    class PopupHost : public juce::Component
    {
    public:
        explicit PopupHost (int width = 640, int height = 600)
        {
            setSize (width, height);
            setOpaque (true);
            setWantsKeyboardFocus (true);
        }

        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colour (0xff202226));
            if (decorate)
                decorate (g);
        }

        // Drawn over the background, e.g. a stand-in for the preset bar in pictures.
        std::function<void (juce::Graphics&)> decorate;

        // Puts the host in a window and waits for it to become the active application.
        bool showOnDesktop()
        {
            mouse = std::make_unique<DesktopMouse> (*this);
            toFront (true);
            grabKeyboardFocus();
            return pumpUntil ([] { return juce::Process::isForegroundProcess(); }, 2000);
        }

        DesktopMouse* getMouse() noexcept { return mouse.get(); }

        ~PopupHost() override { mouse.reset(); }

    private:
        std::unique_ptr<DesktopMouse> mouse;
    };

    // Sends a key the way JUCE does: to the component, then up its parents until one takes it.
    inline bool pressKey (juce::Component& focused, const juce::KeyPress& key)
    {
        for (auto* c = &focused; c != nullptr; c = c->getParentComponent())
            if (c->keyPressed (key))
                return true;
        return false;
    }

    inline juce::Component* findChildNamed (juce::Component& root, const juce::String& name)
    {
        if (root.getName() == name)
            return &root;
        for (auto* child : root.getChildren())
            if (auto* found = findChildNamed (*child, name))
                return found;
        return nullptr;
    }
}
