#pragma once

// Tests that put a window on the X display (keyboard focus, hosted editors) need a window
// manager. JUCE reads the window manager's atoms once, when it opens the display: without a
// window manager at that moment they are missing and the first window ends the process with
// an X error. So this runs before main: under a bare xvfb-run it starts openbox, which is
// left to end with the display.

#include <juce_core/juce_core.h>
#include <cstdlib>
#include <dlfcn.h>

namespace keltav::test
{
    inline bool windowManagerRunning()
    {
        juce::ChildProcess xprop;
        if (! xprop.start ("xprop -root _NET_SUPPORTING_WM_CHECK", juce::ChildProcess::wantStdOut))
            return false;
        return xprop.readAllProcessOutput().contains ("window id");
    }

    inline bool startWindowManagerIfNeeded()
    {
        if (std::getenv ("DISPLAY") == nullptr)
            return false;
        if (windowManagerRunning())
            return true;

        static juce::ChildProcess openbox;   // left running on purpose: it ends with the display
        if (! openbox.start ("openbox", 0))
            return false;
        for (int i = 0; i < 100; ++i)
        {
            if (windowManagerRunning())
                return true;
            juce::Thread::sleep (30);
        }
        return false;
    }

    // JUCE loads the X libraries itself and unloads them at shutdown; once unmapped, the
    // caches Xlib keeps for an open window look like leaks to LeakSanitizer. Keeping the
    // libraries mapped for the life of the process leaves them reachable.
    inline bool pinXLibraries()
    {
        bool all = true;
        for (const char* name : { "libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXinerama.so.1",
                                  "libXrender.so.1", "libXrandr.so.2" })
            all = dlopen (name, RTLD_LAZY | RTLD_NODELETE) != nullptr && all;
        return all;
    }

    inline const bool xLibrariesPinned = pinXLibraries();

    // Whether a window manager ran before JUCE opened the display.
    inline const bool windowManagerAtStart = startWindowManagerIfNeeded();
}
