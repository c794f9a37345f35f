#pragma once

#include <juce_graphics/juce_graphics.h>

#include <thread>
#include <vector>

// Decodes the embedded pictures into JUCE's image cache on threads of their own while the
// program opens its audio device, so that the editor, built next on the message thread, finds
// them decoded instead of decoding each in turn. It holds what it decoded until it is
// destroyed (after the editor took its own), so the cache's timeout cannot drop a picture in
// between. The destructor waits for the threads.
namespace juce::keltav_standalone
{
    class ImagePrefetch
    {
    public:
        explicit ImagePrefetch (int numThreads = 2);
        ~ImagePrefetch();

    private:
        void decode (int first, int step);

        std::vector<std::thread> threads;
        CriticalSection lock;
        Array<Image> decoded;

        JUCE_DECLARE_NON_COPYABLE (ImagePrefetch)
    };
}
