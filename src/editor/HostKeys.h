#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Keys the editor does not use, handed on to the host. In a host's window on X11 the
// plug-in's own window holds the keyboard once it has the focus, and JUCE 7 gives the host
// no key back: its VST3 wrapper leaves IPlugView::onKeyDown to the SDK's default (which
// answers "not handled" to a host that asks, but no host asks for keys that went to the
// plug-in's window), and its X11 peer drops a key that no component used. So the editor
// sends such a key to the host's top-level window itself, as the X server would have
// delivered it there. Message thread only; nothing happens on other platforms.
namespace keltav::hostkeys
{
    // Whether Super (the Windows key) is held: JUCE 7 on X11 does not report it.
    bool isSuperDown();

    // Sends the key, pressed and released, to the top-level window that holds the editor's
    // window, with Super when superDown; true when it was sent. False when that window is one
    // of this program's own (the standalone's window, a test's) or there is no X display.
    bool handToHost (juce::Component& editor, const juce::KeyPress& key, bool superDown);
}
