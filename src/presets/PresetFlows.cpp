#include "presets/PresetController.h"
#include "presets/PresetDialogs.h"
#include "presets/PresetNames.h"

// Saving and deleting through the dialogs. A flow keeps nothing between its dialogs: each
// callback carries what it needs. The dialogs answer through a weak reference, so a flow
// whose controller is gone does nothing.
namespace kelDSP::presets
{
namespace
{
    // A folder as a player reads it: under their home folder it starts with "~".
    juce::String shownFolder (const juce::File& folder)
    {
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        if (folder.isAChildOf (home))
            return "~/" + folder.getRelativePathFrom (home);
        return folder.getFullPathName();
    }

    // The reason in the system's words, then what to do about it. Without a reason the
    // advice stays the one for a name the disk would not take.
    juce::String saveFailedMessage (const keltav::FileWriteFailure& failure, const juce::File& file)
    {
        using Kind = keltav::FileWriteFailure::Kind;
        juce::String text ("Could not write the preset file.");
        if (failure.reason.isNotEmpty())
            text << "\n" << failure.reason.trim().trimCharactersAtEnd (".") << ".";
        text << "\n\n";

        const auto folder = shownFolder (file.getParentDirectory());
        switch (failure.kind)
        {
            case Kind::readOnly:
                return text + "Its folder is on a read-only disk:\n" + folder + "\nMake that disk writable, then save again.";
            case Kind::noPermission:
                return text + "This user may not write to its folder:\n" + folder + "\nAllow writing there, then save again.";
            case Kind::diskFull:
                return text + "The disk is full. Free some space on it, then save again.";
            case Kind::other:
                if (failure.reason.isNotEmpty())
                    return text + "Its folder is " + folder + "\nCheck that it can be written to, then save again.";
                break;
            case Kind::badName:
            case Kind::none:
                break;
        }
        return text + "Please try a different name.";
    }

    // Device names are reserved whatever the letter case, and also with an ending after a
    // dot ("com1.old"), which a player would not guess.
    juce::String reservedNameMessage (const PresetNameCheck& check)
    {
        juce::String text ("Some systems reserve \"" + check.deviceName + "\" as a device name, ");
        if (check.reservedStart.isEmpty())
            text << "so a preset cannot be called that.";
        else
            text << "also with an ending after a dot, so a preset name cannot start with \"" << check.reservedStart << "\".";
        return text + "\n\nPlease enter another name.";
    }
}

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
    using Outcome = PresetNameCheck::Outcome;
    const auto check = checkPresetName (text);
    switch (check.outcome)
    {
        case Outcome::empty:
            showOk (parent, "Invalid Name", "Enter a preset name to continue.", {});
            return;

        case Outcome::reserved:
            showOk (parent, "Invalid Name", reservedNameMessage (check), {});
            return;

        case Outcome::shortened:
        {
            // The cut name is too long for the bar to show whole: the player sees it here
            // before anything is written.
            juce::WeakReference<Controller> self (this);
            showConfirm (parent, "Name Too Long",
                         "Preset names can have up to " + juce::String (maxPresetNameLength)
                             + " characters.\nSave this one shortened to\n\"" + check.name + "\"?",
                         [self, name = check.name]
                         {
                             if (auto* c = self.get())
                                 c->saveUnderName (name);
                         },
                         {});
            return;
        }

        case Outcome::accepted:
            saveUnderName (check.name);
            return;
    }
}

void Controller::saveUnderName (const juce::String& name)
{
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

    showOk (parent, "Save Failed", saveFailedMessage (ok ? keltav::FileWriteFailure {} : provider.lastSaveFailure(), file), {});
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
