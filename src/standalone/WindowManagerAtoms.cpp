// Kept apart: the X11 headers' macros (None, Bool, Status) must not meet other code.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace juce::keltav_standalone
{
    // On a display without a window manager nothing has created the window-manager atoms;
    // JUCE 7 looks them up once, only if they exist, and then reads and sets window
    // properties named by atom 0, which X answers with a fatal error. Create them and let
    // JUCE look again, so the program also opens its window on a bare X server.
    void makeWindowManagerAtoms()
    {
       #if JUCE_LINUX || JUCE_BSD
        auto* windowSystem = XWindowSystem::getInstance();
        auto* display = windowSystem->getDisplay();
        if (display == nullptr || windowSystem->getAtoms().state != None)
            return;

        using Atoms = XWindowSystemUtilities::Atoms;
        for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                            "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
            Atoms::getCreating (display, name);

        const_cast<Atoms&> (windowSystem->getAtoms()) = Atoms (display);
       #endif
    }
}
