// Kept apart: the X11 headers' macros (None, Bool, Status) must not meet other code.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace juce::keltav_standalone
{
    // JUCE 7 gives a window that is not resizable a minimum and maximum size when it moves
    // or resizes it, but replaces them at once with its position hint (XSetWMNormalHints
    // sets the whole property), and it gives them in logical pixels: a window manager saw
    // no fixed size, and under a display scale a wrong one. This states the size the window
    // has, in the display's pixels, as its minimum and maximum, with the position JUCE asked for.
    void declareFixedWindowSize (ComponentPeer& peer)
    {
       #if JUCE_LINUX || JUCE_BSD
        auto* display = XWindowSystem::getInstance()->getDisplay();
        const auto window = (::Window) (pointer_sized_uint) peer.getNativeHandle();
        if (display == nullptr || window == 0)
            return;

        const auto physical = Desktop::getInstance().getDisplays().logicalToPhysical (peer.getBounds());
        if (physical.isEmpty())
            return;

        XWindowSystemUtilities::ScopedXLock xLock;
        auto* x11 = X11Symbols::getInstance();
        if (auto* hints = x11->xAllocSizeHints())
        {
            hints->flags = USPosition | USSize | PMinSize | PMaxSize;
            hints->x = physical.getX();
            hints->y = physical.getY();
            hints->width = hints->min_width = hints->max_width = physical.getWidth();
            hints->height = hints->min_height = hints->max_height = physical.getHeight();
            x11->xSetWMNormalHints (display, window, hints);
            x11->xFree (hints);
        }
       #else
        ignoreUnused (peer);
       #endif
    }
}
