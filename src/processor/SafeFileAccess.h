#pragma once

#include <juce_core/juce_core.h>

// Reading and replacing files that come from outside the program (preset files, impulse
// responses, rendered output) without hanging on a FIFO, reading what a size check did not
// see, or destroying the old file when a write fails. Any thread; no shared state.
namespace keltav
{
    // A regular file after following links, of 1 to maxBytes bytes: what a list may offer.
    // Folders, FIFOs, devices, dangling links and link loops are not.
    bool isRegularFileWithin (const juce::File& file, juce::int64 maxBytes);

    // Reads a regular file of 1 to maxBytes bytes whole. Opening never blocks (a FIFO would
    // wait for a writer) and the type and size are checked on the opened descriptor, so
    // nothing can be swapped in between the check and the read.
    bool readRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data);

    // Writes beside the target under a hidden temporary name (see isSavingFile) and renames
    // over it only once every byte is on disk: a failed write (disk full, no permission)
    // leaves the old file as it was.
    bool replaceFileSafely (const juce::File& target, const juce::MemoryBlock& data);

    // The temporary name replaceFileSafely writes under: "." + name + ".saving" (with a
    // number before ".saving" when that is taken).
    bool isSavingFile (const juce::File& file);

    // A process killed between the write and the rename leaves its temporary behind.
    // Removes those in folder (not below it) last written more than olderThan ago: a
    // younger one may be a save in progress in another process. Returns how many went.
    int removeStaleSavingFiles (const juce::File& folder, juce::RelativeTime olderThan = juce::RelativeTime::minutes (1.0));
}
