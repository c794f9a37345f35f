#pragma once

// Input that waits in Xlib's own queue. An X round trip (a pointer query for a hover check,
// a window-state query) reads whatever events arrived while it waited for its answer into
// that queue; JUCE 7's event loop waits on the X socket, which is then empty, so a click read
// that way waits for the next event that arrives there: with the pointer held still, for as
// long as nothing else happens. Message thread; nothing happens on other platforms.
namespace keltav::xevents
{
    // Hands events waiting in Xlib's queue to JUCE's X handler, by a message of their own
    // (they may open, close or delete windows). Cheap when none wait: no round trip.
    void handOnQueuedEvents();
}
