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
