#include "standalone/ImagePrefetch.h"

#include "processor/EmbeddedResources.h"

namespace juce::keltav_standalone
{
    ImagePrefetch::ImagePrefetch (int numThreads)
    {
        for (int i = 0; i < numThreads; ++i)
            threads.emplace_back ([this, i, numThreads] { decode (i, numThreads); });
    }

    ImagePrefetch::~ImagePrefetch()
    {
        for (auto& t : threads)
            t.join();
    }

    void ImagePrefetch::decode (int first, int step)
    {
        // The cache is keyed by the data's address, which is where the editor reads it too.
        for (int i = first; i < keltav::resources::getNumResources(); i += step)
        {
            const String name (keltav::resources::getResourceName (i));
            if (! name.endsWith ("_png"))
                continue;
            int size = 0;
            if (const auto* data = keltav::resources::getNamedResource (name.toRawUTF8(), size); data != nullptr && size > 0)
            {
                auto image = ImageCache::getFromMemory (data, size);
                const ScopedLock sl (lock);
                decoded.add (image);
            }
        }
    }
}
