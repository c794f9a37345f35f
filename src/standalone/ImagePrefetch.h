#pragma once

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

// Decodes the embedded pictures into JUCE's image cache on threads of their own, largest
// first, while the program builds its plug-in and window, so that the editor, built on the
// message thread, finds most of them decoded instead of decoding each in turn. It holds what it
// decoded until it is destroyed (after the editor took its own), so the cache's timeout cannot
// drop a picture in between. The destructor waits for the threads.
namespace juce::keltav_standalone
{
    class ImagePrefetch
    {
    public:
        explicit ImagePrefetch (int numThreads = 3);
        ~ImagePrefetch();

    private:
        void decode();

        std::vector<std::pair<const void*, int>> pictures;
        std::atomic<size_t> next { 0 };
        std::vector<std::thread> threads;
        CriticalSection lock;
        Array<Image> decoded;

        JUCE_DECLARE_NON_COPYABLE (ImagePrefetch)
    };
}
