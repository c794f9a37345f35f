// Kept apart: the X11 headers' macros (None, Bool, Status) must not meet other code.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include "editor/XEventQueue.h"

namespace keltav::xevents
{
void handOnQueuedEvents()
{
   #if JUCE_LINUX || JUCE_BSD
    // One message at a time: the handler empties the queue.
    static bool posted = false;
    if (posted)
        return;

    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return;

    auto* x11 = juce::X11Symbols::getInstance();
    int connection = -1;
    {
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        if (x11->xEventsQueued (display, QueuedAlready) <= 0)
            return;
        connection = x11->xConnectionNumber (display);
    }

    posted = true;
    juce::MessageManager::callAsync ([connection]
    {
        posted = false;
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (connection);
    });
   #endif
}
}
