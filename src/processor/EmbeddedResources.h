#pragma once

#include <juce_core/juce_core.h>
#include "dsp/cabinet/CabIrSlot.h"
#include <cstddef>
#include <vector>

// Lookups into the embedded resource table, and the factory cabinet list built on it.
namespace keltav::resources
{
    // Data of the resource with that name (compared by hash), or null with size 0.
    const char* getNamedResource (const char* resourceName, int& dataSizeInBytes) noexcept;

    // Source file name of the resource, or null; safe for a null name.
    const char* getNamedResourceOriginalFilename (const char* resourceName) noexcept;

    int getNumResources() noexcept;
    const char* getResourceName (int index) noexcept;

    // Structural check of a RIFF/WAVE file: PCM or float, 1-2 channels, sane rate and depth.
    bool isValidWav (const void* data, size_t size) noexcept;

    int parseFactoryCabNumber (const juce::String& sourceFileName);

    // A copy of a RIFF/WAVE file holding only its first format and data chunks. Files from
    // outside are read through this: JUCE 7.0.5's WAV reader overreads some metadata
    // chunks (axml, iXML) that are not whole UTF-8. False when either chunk is missing.
    bool makePlainWavCopy (const void* data, size_t size, juce::MemoryBlock& copy);
}

namespace keltav
{
    struct FactoryCab
    {
        const void* data = nullptr;
        size_t size = 0;
        juce::String displayName;
        int number = 2147483647;
    };

    // Built once on first use, sorted by number then by display name (natural order).
    const std::vector<FactoryCab>& getFactoryCabs();

    // The factory cabinet list as the cabinet slots take it: they reach it only through
    // this seam, so that the signal-processing code needs nothing of the processor's.
    FactoryCabSource factoryCabSource();
}
