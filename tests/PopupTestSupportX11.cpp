// Kept apart from the rest of the popup test support: the X11 headers' macros must not
// meet GoogleTest's names.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace keltav::uitest
{
   #if JUCE_LINUX || JUCE_BSD
    namespace
    {
        XErrorHandler previousHandler = nullptr;

        int ignoreBadWindow (::Display* display, XErrorEvent* event)
        {
            if (event != nullptr && event->error_code == BadWindow)
                return 0;
            return previousHandler != nullptr ? previousHandler (display, event) : 0;
        }
    }
   #endif

    // JUCE installs its forgiving X error handler only in applications, so in a test process
    // an X error ends the process. Test processes share one display under ctest, and taking
    // the keyboard focus makes JUCE look at the window that had it, which another process
    // may be closing at that moment: that one error is let through.
    void ignoreErrorsOfVanishedWindows()
    {
       #if JUCE_LINUX || JUCE_BSD
        static const bool installed = []
        {
            juce::XWindowSystem::getInstance();   // loads the X symbols before they are used
            previousHandler = juce::X11Symbols::getInstance()->xSetErrorHandler (ignoreBadWindow);
            return true;
        }();
        juce::ignoreUnused (installed);
       #endif
    }
}

namespace keltav::uitest
{
    // What X tells JUCE when a window of the process gets the focus, without taking it from
    // anyone: JUCE then counts the process as the active application, so its callout boxes
    // stay open. Taking the real focus would fight other test processes on the display.
    void markApplicationActive (juce::Component& window)
    {
       #if JUCE_LINUX || JUCE_BSD
        auto* peer = window.getPeer();
        if (peer == nullptr)
            return;

        XEvent event {};
        event.xfocus.type = FocusIn;
        event.xfocus.display = juce::XWindowSystem::getInstance()->getDisplay();
        event.xfocus.window = (::Window) peer->getNativeHandle();
        event.xfocus.mode = NotifyNormal;
        event.xfocus.detail = NotifyNonlinear;
        // LinuxComponentPeer derives from ComponentPeer first: the same address.
        juce::XWindowSystem::getInstance()->handleWindowMessage (reinterpret_cast<juce::LinuxComponentPeer*> (peer), event);
       #else
        juce::ignoreUnused (window);
       #endif
    }
}
