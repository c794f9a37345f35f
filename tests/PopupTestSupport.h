#pragma once

// A window hosting the preset module's popups in tests: a dark parent on the desktop, so
// hover and outside clicks take the real mouse path. JUCE closes a callout box within
// 200 ms while the process is not the active application, so the host keeps the process
// counted as active.

#include "UiTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace keltav::uitest
{
    void ignoreErrorsOfVanishedWindows();
    void markApplicationActive (juce::Component& window);
    void makeWindowManagerAtoms();   // UiTestSupportX11.cpp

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

        // Puts the host in a window (once) and has JUCE count the process as the active
        // application, without taking the focus from other test processes on the display.
        bool showOnDesktop()
        {
            ignoreErrorsOfVanishedWindows();
            if (! isOnDesktop())
            {
                makeWindowManagerAtoms();
                setTopLeftPosition (40, 40);
                addToDesktop (0);
                setVisible (true);
                pumpMessages (30);
            }
            markApplicationActive (*this);
            return getPeer() != nullptr && juce::Process::isForegroundProcess();
        }

        // The real mouse path, for tests that hover or click. It moves the display's one
        // pointer, so only those tests ask for it.
        DesktopMouse& mouse()
        {
            showOnDesktop();
            if (desktopMouse == nullptr)
                desktopMouse = std::make_unique<DesktopMouse> (*this);
            return *desktopMouse;
        }

        // Runs the message loop; the process stays the active application meanwhile even if
        // another test process takes the focus from a box that grabbed it.
        void pumpWhileActive (int milliseconds)
        {
            const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
            while (juce::Time::getMillisecondCounter() < end)
            {
                markApplicationActive (*this);
                pumpMessages (5);
            }
            markApplicationActive (*this);
        }

        ~PopupHost() override
        {
            desktopMouse.reset();
            if (isOnDesktop())
                removeFromDesktop();
        }

    private:
        std::unique_ptr<DesktopMouse> desktopMouse;
    };

    // A busy page for a popup to cover: bright words in rows over the whole area and a
    // pink band, as the pages' labels and art are behind a menu.
    inline void drawPageText (juce::Graphics& g, juce::Rectangle<int> area)
    {
        g.setColour (juce::Colour (0xffd368ac));
        g.fillRect (area.withHeight (12).withCentre (area.getCentre()));
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (22.0f, juce::Font::bold));
        for (int y = area.getY(); y < area.getBottom(); y += 26)
            g.drawText ("CLEAN VOL 1 GATE DELAY ROOM CLEAN VOL 1 GATE DELAY ROOM",
                        area.withY (y).withHeight (26), juce::Justification::centredLeft, false);
    }

    // The largest channel difference inside a popup between a snapshot with page text
    // behind it and one without: what shows through. The rounded corners are left out.
    inline int showThrough (PopupHost& host, juce::Component& popup, float scale)
    {
        const auto area = host.getLocalArea (&popup, popup.getLocalBounds()).reduced (14);
        const auto plain = std::move (host.decorate);
        host.decorate = [&host] (juce::Graphics& g) { drawPageText (g, host.getLocalBounds()); };
        host.repaint();
        const auto busy = snapshot (host, scale);
        host.decorate = plain;
        host.repaint();
        const auto quiet = snapshot (host, scale);
        return maxRegionDifference (busy, quiet, area);
    }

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
