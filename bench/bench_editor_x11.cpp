// Kept apart from the editor benchmark: the X11 headers' macros must not meet other names.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

// With no window manager on the display (plain xvfb-run) its atoms do not exist yet; JUCE 7
// looks them up once and then sets window properties named by atom 0, which X rejects
// fatally. Create them and let JUCE look again before a window goes on the desktop.
void makeWindowManagerAtomsForBench()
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
