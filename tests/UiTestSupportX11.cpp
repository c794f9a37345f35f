// Kept apart from the rest of the test support: the X11 headers' macros (None, Bool,
// Status) must not meet GoogleTest's names.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
#endif

namespace keltav::uitest
{
   #if JUCE_LINUX || JUCE_BSD
    namespace
    {
        // JUCE loads libX11 itself and unloads it at shutdown; the caches libX11 keeps for a
        // window (input method, locale) then lose their last reference and LeakSanitizer
        // reports them. Pinned for the life of the test process, they stay reachable.
        [[maybe_unused]] void* const pinnedX11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NODELETE);
    }
   #endif

    // With no window manager on the display (plain xvfb-run) nothing has created the
    // window-manager atoms yet; JUCE 7 looks them up only if they exist, once, and then sets
    // window properties named by atom 0, which X rejects fatally. Create them and let JUCE
    // look again.
    void makeWindowManagerAtoms()
    {
       #if JUCE_LINUX || JUCE_BSD
        auto* windowSystem = juce::XWindowSystem::getInstance();
        auto* display = windowSystem->getDisplay();
        if (display == nullptr || windowSystem->getAtoms().protocols != None)
            return;

        using Atoms = juce::XWindowSystemUtilities::Atoms;
        for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                            "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
            Atoms::getCreating (display, name);

        const_cast<Atoms&> (windowSystem->getAtoms()) = Atoms (display);
       #endif
    }
}

namespace keltav::uitest
{
    // JUCE marks its mouse buttons stale whenever something asks X for the pointer's real
    // buttons (a paint that checks for a press, say), and its next motion event then takes
    // the real buttons, all released on a test's display, over the ones a test holds. A
    // motion event without buttons, handed to JUCE before a press, settles that while
    // nothing is held yet.
    void settleStaleMouseButtons (juce::Component& window, juce::Point<int> screenPosition)
    {
       #if JUCE_LINUX || JUCE_BSD
        auto* peer = window.getPeer();
        if (peer == nullptr)
            return;

        const auto scale = peer->getPlatformScaleFactor();
        const auto local = peer->globalToLocal (screenPosition.toFloat()) * (float) scale;
        XEvent event {};
        event.xmotion.type = MotionNotify;
        event.xmotion.display = juce::XWindowSystem::getInstance()->getDisplay();
        event.xmotion.window = (::Window) peer->getNativeHandle();
        event.xmotion.x = juce::roundToInt (local.x);
        event.xmotion.y = juce::roundToInt (local.y);
        event.xmotion.x_root = juce::roundToInt ((float) screenPosition.x * (float) scale);
        event.xmotion.y_root = juce::roundToInt ((float) screenPosition.y * (float) scale);
        event.xmotion.same_screen = True;
        juce::XWindowSystem::getInstance()->handleWindowMessage (reinterpret_cast<juce::LinuxComponentPeer*> (peer), event);
       #else
        juce::ignoreUnused (window, screenPosition);
       #endif
    }
}

namespace keltav::uitest
{
    bool leaveClickInXlibsQueue (juce::Component& window, juce::Point<int> position)
    {
       #if JUCE_LINUX || JUCE_BSD
        auto* display = juce::XWindowSystem::getInstance()->getDisplay();
        auto* peer = window.getPeer();
        if (display == nullptr || peer == nullptr)
            return false;

        auto* x11 = juce::X11Symbols::getInstance();
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        const auto scale = peer->getPlatformScaleFactor();
        const auto screen = peer->localToGlobal (position.toFloat()) * (float) scale;
        const auto handle = (::Window) peer->getNativeHandle();
        for (const auto type : { ButtonPress, ButtonRelease })
        {
            XEvent event {};
            event.xbutton.type = type;
            event.xbutton.display = display;
            event.xbutton.window = handle;
            event.xbutton.root = x11->xDefaultRootWindow (display);
            event.xbutton.time = CurrentTime;
            event.xbutton.x = juce::roundToInt ((float) position.x * (float) scale);
            event.xbutton.y = juce::roundToInt ((float) position.y * (float) scale);
            event.xbutton.x_root = juce::roundToInt (screen.x);
            event.xbutton.y_root = juce::roundToInt (screen.y);
            event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
            event.xbutton.button = Button1;
            event.xbutton.same_screen = True;
            x11->xSendEvent (display, handle, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
        }
        // The server answers the round trip after it delivered both events: Xlib reads them
        // with the answer.
        x11->xSync (display, False);
        return x11->xEventsQueued (display, QueuedAlready) >= 2;
       #else
        juce::ignoreUnused (window, position);
        return false;
       #endif
    }
}
