#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <vector>

// The presets folder on disk and the installation of the embedded factory presets.
namespace keltav
{
    // <application data>/kelDSP/kelTAV/Presets, or an invalid File (File()) when the
    // application-data folder is unknown: callers then install and list nothing.
    juce::File getPresetsRootFolder();

    bool createFolderIfMissing (const juce::File& folder);

    // Preset files are states of tens of KB; anything larger is neither listed nor read.
    constexpr juce::int64 maxPresetFileBytes = 16 * 1024 * 1024;

    // A file the preset list may offer: a regular file (links followed) of 1 byte to
    // maxPresetFileBytes. Empty files, FIFOs, dangling links and link loops are not.
    bool isListablePresetFile (const juce::File& file);

    struct EmbeddedPreset
    {
        juce::String resourceName;
        juce::String fileName;
        const void* data = nullptr;
        int size = 0;
    };

    struct FactoryPresetEntry
    {
        juce::String sourcePath;
        juce::String fileName;
        juce::String folder;
    };

    std::vector<EmbeddedPreset> listEmbeddedPresets (const juce::String& extension);
    bool isValidPresetData (const void* data, int size, const juce::String& rootType);
    juce::String getPresetAuthor (const juce::String& fileName);
    juce::String presetNameFromResource (const juce::String& text);
    std::vector<FactoryPresetEntry> listFactoryPresets (const juce::String& rootType);
    bool comparePresetEntries (const FactoryPresetEntry& a, const FactoryPresetEntry& b);
    bool writePresetFile (const juce::File& target, const void* data, int size, bool overwrite);

    // Gathers stray copies of factory presets into their folder. Only files whose bytes equal
    // the embedded preset are moved or removed: a user's own file of the same name stays.
    void relocatePresetFiles (const juce::File& root,
                              const std::vector<FactoryPresetEntry>& entries,
                              const std::vector<EmbeddedPreset>& embedded);

    void writeEmbeddedPresets (const juce::File& root, const juce::String& rootType,
                               const std::vector<FactoryPresetEntry>& entries);

    // The embedded preset an entry is written from, or null.
    const EmbeddedPreset* findEmbeddedPreset (const std::vector<EmbeddedPreset>& embedded,
                                              const FactoryPresetEntry& entry);
}
