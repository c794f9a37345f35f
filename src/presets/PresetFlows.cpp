#include "presets/PresetController.h"
#include "presets/PresetDialogs.h"
#include "presets/PresetNames.h"

// Saving and deleting through the dialogs. A flow keeps nothing between its dialogs: each
// callback carries what it needs. The dialogs answer through a weak reference, so a flow
// whose controller is gone does nothing.
namespace kelDSP::presets
{
void Controller::savePresetFlow()
{
    juce::String defaultName ("My Preset");
    juce::String folder, name;
    if (! isFactory (currentId) && splitPresetId (currentId, options.separator, folder, name)
        && folder.equalsIgnoreCase ("User"))
        defaultName = name;

    juce::WeakReference<Controller> self (this);
    showNamePrompt (parent, "Save Preset", "Enter a name for the new preset", defaultName,
                    [self] (const juce::String& text)
                    {
                        if (auto* c = self.get())
                            c->confirmSaveName (text);
                    },
                    {});
}

void Controller::confirmSaveName (const juce::String& text)
{
    const auto name = sanitisePresetName (text);
    if (name.isEmpty())
    {
        showOk (parent, "Invalid Name", "Enter a preset name to continue.", {});
        return;
    }

    const auto id = "User/" + name;
    const auto file = provider.getPresetFile (id);
    if (file.getFullPathName().isNotEmpty() && file.existsAsFile())
    {
        juce::WeakReference<Controller> self (this);
        showConfirm (parent, "Overwrite Preset?",
                     "A preset called \"" + name + "\" already exists. Overwrite it?",
                     [self, id, file]
                     {
                         if (auto* c = self.get())
                             c->writePreset (id, file, true);
                     },
                     {});
        return;
    }

    writePreset (id, file, false);
}

void Controller::writePreset (const juce::String& id, const juce::File& file, bool overwrite)
{
    const bool ok = provider.savePreset (id, overwrite);
    // A reported success counts only with a non-empty file on disk.
    if (ok && file.getFullPathName().isNotEmpty() && file.existsAsFile() && file.getSize() > 0)
    {
        rescanAndSelect();
        loadPresetByPath (id);
        return;
    }

    showOk (parent, "Save Failed", "Could not write the preset file.\n\nPlease try a different name.", {});
}

void Controller::deletePresetFlow()
{
    const auto id = currentId;
    if (id.isEmpty())
        return;

    if (isFactory (id))
    {
        showConfirm (parent, "Delete Preset", "Factory presets cannot be deleted.", {}, {});
        return;
    }

    juce::WeakReference<Controller> self (this);
    showConfirm (parent, "Delete Preset?",
                 "Are you sure you want to permanently delete\n\"" + displayNameFor (id) + "\"?",
                 [self, id]
                 {
                     if (auto* c = self.get())
                         c->confirmDeletePreset (id);
                 },
                 {});
}

void Controller::confirmDeletePreset (const juce::String& id)
{
    if (provider.deletePreset (id))
    {
        rescanAndSelect();
        loadPresetByPath ("Factory/Default");
        return;
    }

    showOk (parent, "Delete Failed", "Could not delete the preset file.\n\nPlease check file permissions.", {});
}
}
