#include "standalone/ImagePrefetch.h"

#include "processor/EmbeddedResources.h"

#include <algorithm>

namespace juce::keltav_standalone
{
    ImagePrefetch::ImagePrefetch (int numThreads)
    {
        // Largest first: the big page backgrounds take most of the time, and started first
        // they end together instead of one thread finishing a large picture alone.
        for (int i = 0; i < keltav::resources::getNumResources(); ++i)
        {
            const String name (keltav::resources::getResourceName (i));
            int size = 0;
            const void* data = name.endsWith ("_png") ? keltav::resources::getNamedResource (name.toRawUTF8(), size) : nullptr;
            if (data != nullptr && size > 0)
                pictures.push_back ({ data, size });
        }
        std::sort (pictures.begin(), pictures.end(), [] (const auto& a, const auto& b) { return a.second > b.second; });

        for (int i = 0; i < numThreads; ++i)
            threads.emplace_back ([this] { decode(); });
    }

    ImagePrefetch::~ImagePrefetch()
    {
        for (auto& t : threads)
            t.join();
    }

    void ImagePrefetch::decode()
    {
        // The cache is keyed by the data's address, which is where the editor reads it too.
        for (auto i = next.fetch_add (1); i < pictures.size(); i = next.fetch_add (1))
        {
            auto image = ImageCache::getFromMemory (pictures[i].first, pictures[i].second);
            const ScopedLock sl (lock);
            decoded.add (image);
        }
    }
}
