#pragma once

#include <juce_core/juce_core.h>
#include <vector>

namespace kelDSP::presets
{
    // The preset files one folder level below a presets folder, read from disk again only
    // where the disk changed. Message thread only.
    //
    // Adding, removing or renaming a file changes its folder's stamp (device, inode,
    // modification and change times), whoever does it: this program, another instance or
    // the player's file manager. A folder whose stamp is as last read keeps its list; the
    // root's stamp tells whether folders came or went. Two things make a stamp untrusted, so
    // that its folder is read again next time: a time within two seconds of the reading (a
    // file system with coarse times could give a change made just after the reading the same
    // times), and a save's temporary too young to be removed yet (it goes once it is old).
    // A file rewritten in place under the same name changes no folder: the list may then
    // offer a file that has become unreadable, and a load of it fails as usual.
    class PresetFolderListing
    {
    public:
        // The ids ("Folder/Name") of the listable preset files with that extension (case
        // ignored) in the root's direct sub-folders, in the order the file system gives
        // folders and files. Save temporaries left by killed saves are removed on the way.
        std::vector<juce::String> list (const juce::File& root, const juce::String& extension);

        // The folders the last call read from disk, by name; the root's own reading is "/".
        const juce::StringArray& foldersReadLastTime() const noexcept { return foldersRead; }

    private:
        struct Stamp
        {
            juce::int64 device = 0, inode = 0, modifiedNs = 0, changedNs = 0;
            bool valid = false;

            bool operator== (const Stamp& other) const noexcept;
            bool isRecent (juce::int64 nowNs) const noexcept;
        };

        struct Folder
        {
            juce::File file;
            juce::String name;       // trimmed, as ids carry it
            Stamp stamp;
            bool trusted = false;
            std::vector<juce::String> ids;
        };

        static Stamp stampOf (const juce::File& folder);
        static juce::int64 nowNs();
        void readFolder (Folder& folder, const juce::String& extension, juce::int64 now) const;

        juce::File root;
        juce::String extension;
        Stamp rootStamp;
        bool rootTrusted = false;
        std::vector<Folder> folders;
        juce::StringArray foldersRead;
    };
}
