// Kept apart: the X11 headers' macros (None, Bool, Status) must not meet other code.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/HostKeys.h"

namespace keltav::hostkeys
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
    using juce::X11Symbols;
    using juce::XWindowSystem;
    namespace xutil = juce::XWindowSystemUtilities;

    // The modifier bit (Mod1 .. Mod5) the keyboard map gives to either key, 0 when none.
    unsigned int modifierMaskOf (::Display* display, KeySym left, KeySym right)
    {
        auto* x11 = X11Symbols::getInstance();
        unsigned int mask = 0;
        if (auto* map = x11->xGetModifierMapping (display))
        {
            for (int modifier = 0; modifier < 8 && mask == 0; ++modifier)
                for (int k = 0; k < map->max_keypermod; ++k)
                {
                    const auto code = map->modifiermap[modifier * map->max_keypermod + k];
                    const auto sym = code != 0 ? x11->xkbKeycodeToKeysym (display, code, 0, 0) : NoSymbol;
                    if (sym == left || sym == right)
                    {
                        mask = 1u << modifier;
                        break;
                    }
                }
            x11->xFreeModifiermap (map);
        }
        return mask;
    }

    // The modifier keys held now, as the X server has them.
    unsigned int heldModifiers (::Display* display)
    {
        auto* x11 = X11Symbols::getInstance();
        ::Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int mask = 0;
        x11->xQueryPointer (display, x11->xDefaultRootWindow (display), &root, &child, &rootX, &rootY, &x, &y, &mask);
        return mask & (ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask);
    }

    // JUCE's key code back to the X key symbol it came from.
    KeySym keySymOf (const juce::KeyPress& key)
    {
        constexpr int extended = 0x10000000;   // JUCE's flag for keys of the 0xff00 page
        const auto code = key.getKeyCode();
        if ((code & extended) != 0)
            return (KeySym) (0xff00 | (code & 0xff));
        if (code == juce::KeyPress::backspaceKey || code == juce::KeyPress::tabKey
            || code == juce::KeyPress::returnKey || code == juce::KeyPress::escapeKey)
            return (KeySym) (0xff00 | code);
        if (code > 0 && code < 0x100)
            return (KeySym) code;
        return code > 0 ? (KeySym) (0x01000000 | code) : NoSymbol;   // Unicode key symbols
    }

    bool hasProperty (::Display* display, ::Window window, Atom property)
    {
        const xutil::GetXProperty read (display, window, property, 0, 1, false, AnyPropertyType);
        return read.success && read.actualType != None;
    }

    // The top-level window that holds this one: the highest the window manager manages
    // (it carries WM_STATE), else the highest below the root.
    ::Window topLevelOf (::Display* display, ::Window window)
    {
        auto* x11 = X11Symbols::getInstance();
        const auto wmState = xutil::Atoms::getIfExists (display, "WM_STATE");
        ::Window managed = 0;
        for (int depth = 0; depth < 64 && window != 0; ++depth)
        {
            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (x11->xQueryTree (display, window, &root, &parent, &children, &count) == 0)
                return 0;
            if (children != nullptr)
                x11->xFree (children);
            if (wmState != None && hasProperty (display, window, wmState))
                managed = window;
            if (parent == 0 || parent == root)
                return managed != 0 ? managed : window;
            window = parent;
        }
        return managed;
    }

    bool isOneOfOurs (::Window window)
    {
        for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
            if (auto* peer = juce::ComponentPeer::getPeer (i))
                if ((::Window) (juce::pointer_sized_uint) peer->getNativeHandle() == window)
                    return true;
        return false;
    }
}

bool isSuperDown()
{
    // JUCE's own record of the keys down follows the events in order, so it still has Super
    // down while the key pressed with it is handled; the server's state may be later than
    // that. A desktop that keeps Super's own press to itself leaves only the server's state.
    constexpr int extended = 0x10000000;   // JUCE's flag for keys of the 0xff00 page
    for (const auto sym : { XK_Super_L, XK_Super_R })
        if (juce::KeyPress::isKeyCurrentlyDown ((int) (sym & 0xff) | extended))
            return true;

    auto* display = XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return false;
    xutil::ScopedXLock xLock;
    const auto superMask = modifierMaskOf (display, XK_Super_L, XK_Super_R);
    return superMask != 0 && (heldModifiers (display) & superMask) != 0;
}

bool handToHost (juce::Component& editor, const juce::KeyPress& key, bool superDown)
{
    auto* display = XWindowSystem::getInstance()->getDisplay();
    auto* peer = editor.getPeer();
    if (display == nullptr || peer == nullptr)
        return false;

    xutil::ScopedXLock xLock;
    auto* x11 = X11Symbols::getInstance();
    const auto target = topLevelOf (display, (::Window) (juce::pointer_sized_uint) peer->getNativeHandle());
    const auto sym = keySymOf (key);
    const auto keyCode = sym != NoSymbol ? x11->xKeysymToKeycode (display, sym) : 0;
    if (target == 0 || isOneOfOurs (target) || keyCode == 0)
        return false;

    // The modifiers as held, with those that came with the key (released already, they count).
    auto state = heldModifiers (display);
    if (superDown)
        state |= modifierMaskOf (display, XK_Super_L, XK_Super_R);

    // A host that handed the key back to the plug-in's window would otherwise bounce it to and
    // fro; a person's key repeats 25 or 30 times a second at most.
    static ::Window lastTarget = 0;
    static int lastKeyCode = 0;
    static juce::uint32 lastMs = 0;
    const auto now = juce::Time::getMillisecondCounter();
    if (target == lastTarget && keyCode == lastKeyCode && now - lastMs < 10)
        return true;
    lastTarget = target;
    lastKeyCode = keyCode;
    lastMs = now;
    const auto mods = key.getModifiers();
    if (mods.isShiftDown())
        state |= ShiftMask;
    if (mods.isCtrlDown())
        state |= ControlMask;
    if (mods.isAltDown())
        state |= modifierMaskOf (display, XK_Alt_L, XK_Alt_R);

    constexpr int keyPressEvent = 2;   // X's KeyPress: JUCE's header removes that macro
    for (const auto type : { keyPressEvent, KeyRelease })
    {
        XKeyEvent event {};
        event.type = type;
        event.display = display;
        event.window = target;
        event.root = x11->xDefaultRootWindow (display);
        event.subwindow = None;
        event.time = CurrentTime;
        event.x = event.y = event.x_root = event.y_root = 1;
        event.state = state;
        event.keycode = (unsigned int) keyCode;
        event.same_screen = True;
        x11->xSendEvent (display, target, False, type == keyPressEvent ? KeyPressMask : KeyReleaseMask, (XEvent*) &event);
    }
    x11->xFlush (display);
    return true;
}
#else
bool isSuperDown() { return false; }
bool handToHost (juce::Component&, const juce::KeyPress&, bool) { return false; }
#endif
} // namespace keltav::hostkeys
