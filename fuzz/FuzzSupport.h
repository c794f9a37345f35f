#pragma once

// Shared set-up of the fuzz targets: one JUCE message manager and a private HOME per
// process, a scratch folder for files the targets write, a processor factory and a
// check that reports and aborts (libFuzzer then keeps the input as a crash).

#include "processor/PluginProcessor.h"

#include <memory>

namespace keltav::fuzz
{
    // Call first in LLVMFuzzerInitialize.
    void initialise();

    // Empty per-process folder, removed at exit.
    juce::File scratchFolder();

    // A processor with the given bus widths, prepared at fs with blocks of blockSize
    // unless blockSize is 0.
    std::unique_ptr<KelTavAmpAudioProcessor> makeProcessor (int ins, int outs, double fs, int blockSize);

    [[noreturn]] void fail (const char* what);

    inline void check (bool condition, const char* what)
    {
        if (! condition)
            fail (what);
    }
}
