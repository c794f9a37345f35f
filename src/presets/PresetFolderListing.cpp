#include "presets/PresetFolderListing.h"
#include "processor/PresetFolder.h"
#include "processor/SafeFileAccess.h"

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <sys/stat.h>
#endif

namespace kelDSP::presets
{
namespace
{
    constexpr juce::int64 nsPerSecond = 1000000000;
    // Longer than the coarsest file times in use (two seconds on FAT).
    constexpr juce::int64 untrustedAgeNs = 2 * nsPerSecond + nsPerSecond / 10;
}

bool PresetFolderListing::Stamp::operator== (const Stamp& other) const noexcept
{
    return valid && other.valid && device == other.device && inode == other.inode
        && modifiedNs == other.modifiedNs && changedNs == other.changedNs;
}

bool PresetFolderListing::Stamp::isRecent (juce::int64 now) const noexcept
{
    return now - juce::jmax (modifiedNs, changedNs) < untrustedAgeNs;
}

PresetFolderListing::Stamp PresetFolderListing::stampOf (const juce::File& folder)
{
    Stamp s;
   #if JUCE_LINUX || JUCE_BSD
    struct stat info {};
    if (::stat (folder.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode))
        s = { (juce::int64) info.st_dev, (juce::int64) info.st_ino,
              (juce::int64) info.st_mtim.tv_sec * nsPerSecond + info.st_mtim.tv_nsec,
              (juce::int64) info.st_ctim.tv_sec * nsPerSecond + info.st_ctim.tv_nsec, true };
   #elif JUCE_MAC
    struct stat info {};
    if (::stat (folder.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode))
        s = { (juce::int64) info.st_dev, (juce::int64) info.st_ino,
              (juce::int64) info.st_mtimespec.tv_sec * nsPerSecond + info.st_mtimespec.tv_nsec,
              (juce::int64) info.st_ctimespec.tv_sec * nsPerSecond + info.st_ctimespec.tv_nsec, true };
   #else
    if (folder.isDirectory())
        s = { 0, 0, folder.getLastModificationTime().toMilliseconds() * 1000000,
              folder.getCreationTime().toMilliseconds() * 1000000, true };
   #endif
    return s;
}

juce::int64 PresetFolderListing::nowNs()
{
    // The clock the file system stamps with.
    return juce::Time::getCurrentTime().toMilliseconds() * 1000000;
}

void PresetFolderListing::readFolder (Folder& folder, const juce::String& ext, juce::int64 now) const
{
    // A save killed before its rename leaves a hidden temporary: the reading clears it.
    keltav::removeStaleSavingFiles (folder.file);

    // Taken before the files are read: a change while they are shows as a new stamp next time.
    folder.stamp = stampOf (folder.file);
    folder.ids.clear();

    bool youngTemporary = false;
    for (const auto& entry : juce::RangedDirectoryIterator (folder.file, false, "*", juce::File::findFiles))
    {
        const auto& file = entry.getFile();
        if (keltav::isSavingFile (file))
            youngTemporary = true;
        // Only what a load could read: no empty or oversized files, FIFOs or broken links.
        else if (file.getFileExtension().equalsIgnoreCase (ext) && keltav::isListablePresetFile (file))
            folder.ids.push_back (folder.name + "/" + file.getFileNameWithoutExtension());
    }

    folder.trusted = folder.stamp.valid && ! folder.stamp.isRecent (now) && ! youngTemporary;
}

std::vector<juce::String> PresetFolderListing::list (const juce::File& newRoot, const juce::String& ext)
{
    foldersRead.clearQuick();
    const auto now = nowNs();

    if (newRoot != root || ext != extension)
    {
        root = newRoot;
        extension = ext;
        rootTrusted = false;
        folders.clear();
    }

    const auto stamp = stampOf (root);
    if (! (rootTrusted && stamp == rootStamp))
    {
        foldersRead.add ("/");
        rootStamp = stamp;
        rootTrusted = stamp.valid && ! stamp.isRecent (now);

        // The folders in the order the file system gives them; those seen before keep
        // their lists until their own stamps say otherwise.
        std::vector<Folder> found;
        for (const auto& dir : root.findChildFiles (juce::File::findDirectories, false, "*"))
        {
            const auto name = dir.getFileName().trim();
            if (name.isEmpty())
                continue;

            Folder f { dir, name, {}, false, {} };
            for (auto& old : folders)
                if (old.file == dir && old.name == name)
                    f = std::move (old);
            found.push_back (std::move (f));
        }
        folders = std::move (found);
    }

    std::vector<juce::String> ids;
    for (auto& folder : folders)
    {
        if (! (folder.trusted && stampOf (folder.file) == folder.stamp))
        {
            foldersRead.add (folder.name);
            readFolder (folder, extension, now);
        }
        ids.insert (ids.end(), folder.ids.begin(), folder.ids.end());
    }
    return ids;
}
}
