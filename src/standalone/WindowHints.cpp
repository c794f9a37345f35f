// Kept apart: the X11 headers' macros (None, Bool, Status) must not meet other code.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace juce::keltav_standalone
{
    // JUCE 7 gives a window that is not resizable a minimum and maximum size when it moves
    // or resizes it, but replaces them at once with its position hint (XSetWMNormalHints
    // sets the whole property), and it gives them in logical pixels: a window manager saw
    // no fixed size, and under a display scale a wrong one. This states the size the window
    // should have, in the display's pixels, as its minimum and maximum, with the position JUCE
    // asked for.
    void declareFixedWindowSize (ComponentPeer& peer, Rectangle<int> size)
    {
       #if JUCE_LINUX || JUCE_BSD
        // The display JUCE's X window system opened. The peer's native handle is its X window id,
        // and 0 means the peer has no window yet.
        auto* display = XWindowSystem::getInstance()->getDisplay();
        const auto window = (::Window) (pointer_sized_uint) peer.getNativeHandle();
        if (display == nullptr || window == 0)
            return;

        // Keeps the peer's current top-left, swaps in the wanted size and converts to the
        // display's pixels. Under a scale of 2, a size of 400 × 300 becomes 800 × 600.
        const auto physical = Desktop::getInstance().getDisplays().logicalToPhysical (
            peer.getBounds().withSize (size.getWidth(), size.getHeight()));
        // An empty result would declare a zero-sized fixed window, so nothing is sent.
        if (physical.isEmpty())
            return;

        // JUCE's X lock is held for the rest of the function, so other threads' Xlib calls cannot
        // interleave with the hint update.
        XWindowSystemUtilities::ScopedXLock xLock;
        auto* x11 = X11Symbols::getInstance();
        if (auto* hints = x11->xAllocSizeHints())
        {
            // Equal minimum and maximum tell the manager the size cannot change. The position is
            // sent again because this call replaces the whole property.
            hints->flags = USPosition | USSize | PMinSize | PMaxSize;
            hints->x = physical.getX();
            hints->y = physical.getY();
            hints->width = hints->min_width = hints->max_width = physical.getWidth();
            hints->height = hints->min_height = hints->max_height = physical.getHeight();
            x11->xSetWMNormalHints (display, window, hints);
            // Xlib allocated the hints, so Xlib frees them.
            x11->xFree (hints);
        }
       #else
        ignoreUnused (peer, size);
       #endif
    }

   #if JUCE_LINUX || JUCE_BSD
    namespace
    {
        // The window's _NET_FRAME_EXTENTS (left, right, top, bottom), if the manager set it.
        std::optional<BorderSize<int>> frameExtentsOf (::Display* display, ::Window window, Atom extents)
        {
            auto* x11 = X11Symbols::getInstance();
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            std::optional<BorderSize<int>> result;
            // Asks for exactly four 32-bit cardinals without deleting the property. Xlib hands
            // format-32 data back as an array of C longs, hence the unsigned long reads below.
            if (x11->xGetWindowProperty (display, window, extents, 0, 4, False, XA_CARDINAL, &type, &format, &items,
                                         &after, &data) == Success
                && data != nullptr && format == 32 && items == 4)
            {
                const auto* v = reinterpret_cast<const unsigned long*> (data);
                // The property is ordered left, right, top, bottom, and BorderSize takes top,
                // left, bottom, right. Extents 2, 2, 30, 2 give top 30, with left, bottom and
                // right 2.
                result = BorderSize<int> ((int) v[2], (int) v[0], (int) v[3], (int) v[1]);
            }
            // Xlib may return data even when the checks above fail, so it is freed whatever the
            // outcome.
            if (data != nullptr)
                x11->xFree (data);
            return result;
        }

        bool managerSupports (::Display* display, ::Window root, Atom wanted)
        {
            auto* x11 = X11Symbols::getInstance();
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            bool found = false;
            const auto supported = XWindowSystemUtilities::Atoms::getCreating (display, "_NET_SUPPORTED");
            // Reads up to 4096 atoms from the root window's _NET_SUPPORTED list. An absent
            // property leaves found false.
            if (x11->xGetWindowProperty (display, root, supported, 0, 4096, False, XA_ATOM, &type, &format, &items,
                                         &after, &data) == Success
                && data != nullptr && format == 32)
            {
                const auto* atoms = reinterpret_cast<const Atom*> (data);
                found = std::find (atoms, atoms + items, wanted) != atoms + items;
            }
            if (data != nullptr)
                x11->xFree (data);
            return found;
        }
    }
   #endif

    std::optional<BorderSize<int>> requestFrameExtents (ComponentPeer& peer, int timeoutMs)
    {
       #if JUCE_LINUX || JUCE_BSD
        auto* display = XWindowSystem::getInstance()->getDisplay();
        const auto window = (::Window) (pointer_sized_uint) peer.getNativeHandle();
        if (display == nullptr || window == 0)
            return {};

        // The atom is fetched under its own short lock; getCreating makes it if no client has yet.
        const auto extents = [display]
        {
            XWindowSystemUtilities::ScopedXLock xLock;
            return XWindowSystemUtilities::Atoms::getCreating (display, "_NET_FRAME_EXTENTS");
        }();
        {
            XWindowSystemUtilities::ScopedXLock xLock;
            auto* x11 = X11Symbols::getInstance();
            // A manager that already framed the window has set the property, so no request or wait
            // is needed.
            if (auto known = frameExtentsOf (display, window, extents))
                return known;

            // Without a manager, or one that does not answer this, nothing would come.
            const auto root = x11->xRootWindow (display, x11->xDefaultScreen (display));
            const auto request = XWindowSystemUtilities::Atoms::getCreating (display, "_NET_REQUEST_FRAME_EXTENTS");
            if (! managerSupports (display, root, request))
                return {};

            // Client messages for the manager go to the root window with the substructure redirect
            // and notify masks, so the manager handles them rather than the window.
            XClientMessageEvent message {};
            message.type = ClientMessage;
            message.display = display;
            message.window = window;
            message.message_type = request;
            message.format = 32;
            x11->xSendEvent (display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, (XEvent*) &message);
            // Flushed so the request reaches the server before polling starts.
            x11->xFlush (display);
        }

        // The manager answers within a round trip or two; the lock is not held in between.
        const auto deadline = Time::getMillisecondCounter() + (uint32) jmax (0, timeoutMs);
        // Polls about once a millisecond. Each read is a round trip to the server, so the answer
        // shows up without handling events. A negative timeout counts as zero, which still gives
        // one read after the request.
        for (;;)
        {
            {
                XWindowSystemUtilities::ScopedXLock xLock;
                if (auto answer = frameExtentsOf (display, window, extents))
                    return answer;
            }
            if (Time::getMillisecondCounter() >= deadline)
                return {};
            Thread::sleep (1);
        }
       #else
        ignoreUnused (peer, timeoutMs);
        return {};
       #endif
    }

    // Gives the current virtual desktop's work area in the root window's pixels, with no
    // conversion to logical pixels.
    std::optional<Rectangle<int>> readWorkArea()
    {
       #if JUCE_LINUX || JUCE_BSD
        auto* display = XWindowSystem::getInstance()->getDisplay();
        if (display == nullptr)
            return {};

        XWindowSystemUtilities::ScopedXLock xLock;
        auto* x11 = X11Symbols::getInstance();
        const auto root = x11->xRootWindow (display, x11->xDefaultScreen (display));
        const auto cardinals = [&] (const char* name, long count)
        {
            std::vector<long> values;
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            // getIfExists does not create the atom. If it was never interned, no manager has set
            // the property, and the list comes back empty.
            const auto atom = XWindowSystemUtilities::Atoms::getIfExists (display, name);
            if (atom != None
                && x11->xGetWindowProperty (display, root, atom, 0, count, False, XA_CARDINAL, &type, &format, &items,
                                            &after, &data) == Success
                && data != nullptr && format == 32)
            {
                // Format-32 data arrives as C longs, one per value.
                const auto* v = reinterpret_cast<const long*> (data);
                values.assign (v, v + items);
            }
            if (data != nullptr)
                x11->xFree (data);
            return values;
        };

        // One rectangle per virtual desktop; the current one's counts.
        const auto areas = cardinals ("_NET_WORKAREA", 4 * 64);
        const auto current = cardinals ("_NET_CURRENT_DESKTOP", 1);
        // A negative desktop number is taken as 0.
        auto index = current.empty() ? 0 : (size_t) jmax (0L, current[0]);
        // An index past the listed rectangles falls back to the first. With 3 desktops there are
        // 12 values; current desktop 5 would need 24, so index 0 is used.
        if (4 * index + 4 > areas.size())
            index = 0;
        if (areas.size() < 4)
            return {};
        // Each rectangle is x, y, width, height.
        const Rectangle<int> area ((int) areas[4 * index], (int) areas[4 * index + 1],
                                   (int) areas[4 * index + 2], (int) areas[4 * index + 3]);
        if (area.isEmpty())
            return {};
        return area;
       #else
        return {};
       #endif
    }

    void makeTransientFor (ComponentPeer& dialog, ComponentPeer& owner)
    {
       #if JUCE_LINUX || JUCE_BSD
        auto* display = XWindowSystem::getInstance()->getDisplay();
        const auto window = (::Window) (pointer_sized_uint) dialog.getNativeHandle();
        const auto ownerWindow = (::Window) (pointer_sized_uint) owner.getNativeHandle();
        if (display == nullptr || window == 0 || ownerWindow == 0)
            return;

        XWindowSystemUtilities::ScopedXLock xLock;
        auto* x11 = X11Symbols::getInstance();
        // WM_TRANSIENT_FOR holds the owner's window id as one 32-bit item, replacing any earlier
        // value.
        x11->xChangeProperty (display, window, XA_WM_TRANSIENT_FOR, XA_WINDOW, 32, PropModeReplace,
                              reinterpret_cast<const unsigned char*> (&ownerWindow), 1);

        const auto typeAtom = XWindowSystemUtilities::Atoms::getCreating (display, "_NET_WM_WINDOW_TYPE");
        const auto dialogType = XWindowSystemUtilities::Atoms::getCreating (display, "_NET_WM_WINDOW_TYPE_DIALOG");
        // The dialog window type replaces any type list the window had.
        x11->xChangeProperty (display, window, typeAtom, XA_ATOM, 32, PropModeReplace,
                              reinterpret_cast<const unsigned char*> (&dialogType), 1);
        // Flushed so both properties reach the server now rather than at the next queue flush.
        x11->xFlush (display);
       #else
        ignoreUnused (dialog, owner);
       #endif
    }

    void flushWindowSystem()
    {
       #if JUCE_LINUX || JUCE_BSD
        // Sends any queued X requests to the server without waiting for replies; a missing display
        // makes this a no-op.
        if (auto* display = XWindowSystem::getInstance()->getDisplay())
        {
            XWindowSystemUtilities::ScopedXLock xLock;
            X11Symbols::getInstance()->xFlush (display);
        }
       #endif
    }

    // Openbox, for one, puts a window of fixed size into full screen all the same.
    void leaveWindowManagerStates (ComponentPeer& peer)
    {
       #if JUCE_LINUX || JUCE_BSD
        auto* display = XWindowSystem::getInstance()->getDisplay();
        const auto window = (::Window) (pointer_sized_uint) peer.getNativeHandle();
        if (display == nullptr || window == 0)
            return;

        XWindowSystemUtilities::ScopedXLock xLock;
        auto* x11 = X11Symbols::getInstance();
        // getCreating interns each state atom if it does not exist yet.
        const auto atom = [display] (const char* name) { return XWindowSystemUtilities::Atoms::getCreating (display, name); };
        const auto root = x11->xRootWindow (display, x11->xDefaultScreen (display));
        // Two messages are sent: one removes full screen, the other removes both maximised states
        // at once.
        for (const auto* pair : { "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_MAXIMIZED_HORZ" })
        {
            XClientMessageEvent message {};
            message.type = ClientMessage;
            message.display = display;
            message.window = window;
            message.message_type = atom ("_NET_WM_STATE");
            message.format = 32;
            message.data.l[0] = 0;   // remove
            message.data.l[1] = (long) atom (pair);
            // A _NET_WM_STATE message can change two states together. The second slot is 0 for
            // full screen alone, and the vertical maximised atom alongside the horizontal one.
            message.data.l[2] = std::strcmp (pair, "_NET_WM_STATE_FULLSCREEN") == 0 ? 0 : (long) atom ("_NET_WM_STATE_MAXIMIZED_VERT");
            message.data.l[3] = 1;   // a normal application
            // Sent to the root window so the manager applies it to the window named in the
            // message.
            x11->xSendEvent (display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, (XEvent*) &message);
        }
        // One flush sends both messages.
        x11->xFlush (display);
       #else
        ignoreUnused (peer);
       #endif
    }
}
