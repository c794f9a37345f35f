#pragma once

// Tests that put a window on the X display (keyboard focus, hosted editors) need a window
// manager. JUCE reads the window manager's atoms once, when it opens the display: without a
// window manager at that moment they are missing and the first window ends the process with
// an X error. So this runs before main: under a bare xvfb-run it starts openbox, which is
// left to end with the display.

#include <juce_core/juce_core.h>
#include <cstdlib>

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

        auto* openbox = new juce::ChildProcess();   // left running on purpose
        if (! openbox->start ("openbox", 0))
            return false;
        for (int i = 0; i < 100; ++i)
        {
            if (windowManagerRunning())
                return true;
            juce::Thread::sleep (30);
        }
        return false;
    }

    // Whether a window manager ran before JUCE opened the display.
    inline const bool windowManagerAtStart = startWindowManagerIfNeeded();
}
