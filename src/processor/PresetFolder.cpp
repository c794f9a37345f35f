/*
 * Finds the presets folder under application data and installs the factory presets embedded in the
 * binary into it. listEmbeddedPresets gathers embedded resources by file extension.
 * listFactoryPresets keeps those whose XML root matches the expected tag, gives each a folder
 * (from its resource path, else its author, else "Factory"), then sorts and de-duplicates them.
 * writeEmbeddedPresets first lets relocatePresetFiles gather byte-identical stray copies into
 * their folders, then writes each entry. findEmbeddedPreset maps each entry back to its bytes.
 */
#include "processor/PresetFolder.h"
#include "processor/EmbeddedResources.h"
#include "processor/SafeFileAccess.h"
#include "processor/StateFormat.h"

#include <algorithm>

namespace keltav
{
juce::File getPresetsRootFolder()
{
    const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    const auto path = appData.getFullPathName();

    // Without a usable home (e.g. HOME empty resolves to "/.config") install nothing rather
    // than writing at the top of the file system.
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path)
        || appData.isRoot() || appData.getParentDirectory().isRoot())
        return {};

    return appData.getChildFile ("kelDSP").getChildFile ("kelTAV").getChildFile ("Presets");
}

// Returns true only when the path is a directory on return. It returns false for the invalid
// File() and when a regular file already occupies the path.
bool createFolderIfMissing (const juce::File& folder)
{
    if (folder == juce::File())
        return false;
    if (folder.isDirectory())
        return true;
    if (folder.existsAsFile())
        return false;
    return folder.createDirectory().wasOk();
}

bool isListablePresetFile (const juce::File& file)
{
    return isRegularFileWithin (file, maxPresetFileBytes);
}

std::vector<EmbeddedPreset> listEmbeddedPresets (const juce::String& extension)
{
    std::vector<EmbeddedPreset> list;

    // A resource is skipped when it has no original filename, does not end in the extension (case
    // is ignored, so ".KEL" also passes), or has no data.
    for (int i = 0; i < resources::getNumResources(); ++i)
    {
        const auto* name = resources::getResourceName (i);
        const auto* original = resources::getNamedResourceOriginalFilename (name);
        if (original == nullptr)
            continue;

        const auto fileName = juce::String::fromUTF8 (original);
        if (! fileName.endsWithIgnoreCase (extension))
            continue;

        int size = 0;
        const auto* data = resources::getNamedResource (name, size);
        if (data == nullptr || size <= 0)
            continue;

        list.push_back ({ juce::String::fromUTF8 (name), fileName, data, size });
    }

    // The second argument makes the comparison case-insensitive, and natural order puts "OV Solo
    // 2.kel" before "OV Solo 10.kel".
    std::sort (list.begin(), list.end(), [] (const EmbeddedPreset& a, const EmbeddedPreset& b)
    {
        return a.fileName.compareNatural (b.fileName, false) < 0;
    });
    return list;
}

bool isValidPresetData (const void* data, int size, const juce::String& rootType)
{
    if (data == nullptr || size <= 0)
        return false;

    // Tries the binary state format first, then plain XML text. The root tag must match rootType,
    // ignoring case, so state saved under a different root type is rejected.
    auto xml = xmlFromStateBlob (data, size);
    if (xml == nullptr)
        xml = xmlFromText (data, size);

    return xml != nullptr && xml->getTagName().equalsIgnoreCase (rootType);
}

juce::String getPresetAuthor (const juce::String& fileName)
{
    static const char* const orlanVesk[] = {
        "OV Bethel Riff.kel", "OV Bethel.kel", "OV Cristaline Clean.kel", "OV Crunch.kel",
        "OV Hands.kel", "OV HiGain Amb Vib.kel", "OV HiGain.kel", "OV Open chords.kel",
        "OV Solo 1.kel", "OV Solo 2.kel", "OV Solo 80s.kel"
    };

    // The match ignores case but covers the whole file name, so any name outside the list gets
    // "Factory".
    for (const auto* name : orlanVesk)
        if (fileName.equalsIgnoreCase (name))
            return "Orlan Vesk";
    return "Factory";
}

// Keeps only the first path component. For example "\Solo\Leads\" becomes "/Solo/Leads/", then
// "Solo/Leads" once the outer slashes are stripped, and the slash at index 4 cuts it to "Solo".
juce::String presetNameFromResource (const juce::String& text)
{
    auto s = text.replaceCharacter ('\\', '/').trim();
    while (s.startsWithChar ('/'))
        s = s.substring (1);
    while (s.endsWithChar ('/'))
        s = s.dropLastCharacters (1);

    const auto slash = s.indexOfChar ('/');
    if (slash >= 0)
        s = s.substring (0, slash).trim();
    return s;
}

bool comparePresetEntries (const FactoryPresetEntry& a, const FactoryPresetEntry& b)
{
    // Orders by folder, then file name, both lower-cased and in natural order. Entries that differ
    // only in case end up adjacent, which the std::unique pass after sorting relies on.
    const auto byFolder = a.folder.toLowerCase().compareNatural (b.folder.toLowerCase());
    if (byFolder != 0)
        return byFolder < 0;
    return a.fileName.toLowerCase().compareNatural (b.fileName.toLowerCase()) < 0;
}

std::vector<FactoryPresetEntry> listFactoryPresets (const juce::String& rootType)
{
    std::vector<FactoryPresetEntry> entries;

    for (const auto& preset : listEmbeddedPresets (".kel"))
    {
        if (! isValidPresetData (preset.data, preset.size, rootType))
            continue;

        FactoryPresetEntry e;
        // For "Leads/OV Solo 1.kel" this gives fileName "OV Solo 1.kel" with the last slash at 5,
        // so the folder is "Leads". With no slash, or only a leading one (index 0), the folder
        // comes from the author instead.
        e.sourcePath = preset.fileName.replaceCharacter ('\\', '/').trim();
        e.fileName = e.sourcePath.fromLastOccurrenceOf ("/", false, false).trim();
        if (e.fileName.isEmpty())
            continue;

        const auto lastSlash = e.sourcePath.lastIndexOfChar ('/');
        if (lastSlash >= 1)
            e.folder = presetNameFromResource (e.sourcePath.substring (0, lastSlash));
        if (e.folder.isEmpty())
            e.folder = presetNameFromResource (getPresetAuthor (e.fileName));
        if (e.folder.isEmpty())
            e.folder = "Factory";

        entries.push_back (e);
    }

    std::sort (entries.begin(), entries.end(), comparePresetEntries);
    // Of each folder-and-name pair that is equal ignoring case, only the first after sorting
    // survives.
    entries.erase (std::unique (entries.begin(), entries.end(),
                                [] (const FactoryPresetEntry& a, const FactoryPresetEntry& b)
                                {
                                    return a.folder.equalsIgnoreCase (b.folder)
                                        && a.fileName.equalsIgnoreCase (b.fileName);
                                }),
                   entries.end());
    return entries;
}

// An existing file kept because overwrite is false counts as success, not failure.
bool writePresetFile (const juce::File& target, const void* data, int size, bool overwrite)
{
    if (! overwrite && target.existsAsFile())
        return true;
    if (data == nullptr || size <= 0)
        return false;
    return target.replaceWithData (data, (size_t) size);
}

const EmbeddedPreset* findEmbeddedPreset (const std::vector<EmbeddedPreset>& embedded,
                                          const FactoryPresetEntry& entry)
{
    // The full source path is tried first, so two folders holding the same file name each resolve
    // to their own bytes. The bare file name is only a fallback.
    for (const auto& p : embedded)
        if (p.fileName.equalsIgnoreCase (entry.sourcePath))
            return &p;
    for (const auto& p : embedded)
        if (p.fileName.equalsIgnoreCase (entry.fileName))
            return &p;
    return nullptr;
}

namespace
{
    bool fileHoldsExactly (const juce::File& file, const EmbeddedPreset& preset)
    {
        // Comparing sizes first avoids reading a file whose length already rules out a match.
        if (file.getSize() != (juce::int64) preset.size)
            return false;

        juce::MemoryBlock contents;
        return file.loadFileAsData (contents)
            && contents.getSize() == (size_t) preset.size
            && std::memcmp (contents.getData(), preset.data, (size_t) preset.size) == 0;
    }
}

void relocatePresetFiles (const juce::File& root,
                          const std::vector<FactoryPresetEntry>& entries,
                          const std::vector<EmbeddedPreset>& embedded)
{
    if (! createFolderIfMissing (root))
        return;

    // The folder list is taken once, before the loop. Folders created for later entries are
    // therefore never searched for strays.
    const auto folders = root.findChildFiles (juce::File::findDirectories, false, "*");

    for (const auto& entry : entries)
    {
        if (entry.fileName.isEmpty() || entry.folder.isEmpty())
            continue;

        const auto* preset = findEmbeddedPreset (embedded, entry);
        if (preset == nullptr)
            continue;

        const auto targetDir = root.getChildFile (entry.folder);
        const auto target = targetDir.getChildFile (entry.fileName);
        if (! createFolderIfMissing (targetDir))
            continue;

        juce::Array<juce::File> candidates;
        // Candidates are a loose copy at the root and a same-named file in any other top-level
        // folder. The entry's own folder and "User" are excluded.
        if (root.getChildFile (entry.fileName).existsAsFile())
            candidates.add (root.getChildFile (entry.fileName));

        for (const auto& folder : folders)
        {
            const auto name = folder.getFileName().trim();
            if (name.equalsIgnoreCase (entry.folder) || name.equalsIgnoreCase ("User"))
                continue;
            const auto candidate = folder.getChildFile (entry.fileName);
            if (candidate.existsAsFile())
                candidates.add (candidate);
        }

        for (const auto& candidate : candidates)
        {
            // A file that is not a copy of the factory preset belongs to the user: leave it.
            if (! candidate.existsAsFile() || ! fileHoldsExactly (candidate, *preset))
                continue;

            // Once the target exists, further identical copies are only deleted. A failed delete
            // stops work on this entry and moves on to the next.
            if (target.existsAsFile())
            {
                if (! candidate.deleteFile())
                    break;
                continue;
            }

            if (! createFolderIfMissing (target.getParentDirectory()))
                break;

            // If the move fails, the fallback is copy then delete. Any failure leaves the
            // remaining candidates for this entry untouched.
            if (! candidate.moveFileTo (target))
            {
                if (! candidate.copyFileTo (target) || ! candidate.deleteFile())
                    break;
            }
        }
    }
}

void writeEmbeddedPresets (const juce::File& root, const juce::String& rootType,
                           const std::vector<FactoryPresetEntry>& entries)
{
    if (! createFolderIfMissing (root))
        return;

    const auto embedded = listEmbeddedPresets (".kel");
    // Relocation runs before writing, so identical strays are moved into place rather than left
    // beside a freshly written copy.
    relocatePresetFiles (root, entries, embedded);

    for (const auto& entry : entries)
    {
        if (entry.fileName.isEmpty() || entry.folder.isEmpty())
            continue;

        const auto* preset = findEmbeddedPreset (embedded, entry);
        if (preset == nullptr || ! isValidPresetData (preset->data, preset->size, rootType))
            continue;

        const auto dir = root.getChildFile (entry.folder);
        if (! createFolderIfMissing (dir))
            continue;

        // Only these two folders are rewritten from the embedded bytes every time. In any other
        // folder, an existing file of that name is kept.
        const bool overwrite = entry.folder.equalsIgnoreCase ("Factory")
                            || entry.folder.equalsIgnoreCase ("Orlan Vesk");
        writePresetFile (dir.getChildFile (entry.fileName), preset->data, preset->size, overwrite);
    }
}
}
