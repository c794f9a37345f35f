#pragma once

#include <juce_core/juce_core.h>
#include "processor/SafeFileAccess.h"

namespace kelDSP::presets
{
    // Storage behind the preset module. The controller knows presets only as text ids
    // ("Folder/Name") and asks this interface for everything on disk. Message thread only.
    class Provider
    {
    public:
        virtual ~Provider() = default;

        // An empty path or a missing folder means there are no presets.
        virtual juce::File getPresetsRootFolder() = 0;
        // The file an id is stored in; File() when the id names nothing in the folder.
        virtual juce::File getPresetFile (const juce::String& id) = 0;
        virtual bool loadPreset (const juce::String& id) = 0;
        // Replaces an existing file only when overwrite is true.
        virtual bool savePreset (const juce::String& id, bool overwrite) = 0;
        // Why the last savePreset that gave false failed; Kind::none when it is not known.
        virtual keltav::FileWriteFailure lastSaveFailure() const { return {}; }
        virtual bool deletePreset (const juce::String& id) = 0;
        virtual bool isFactoryPreset (const juce::String& id) = 0;
    };
}
