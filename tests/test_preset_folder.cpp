/*
 * Tests where the presets root lives, how the embedded presets are grouped into folders, how
 * resource folder names are cleaned, which bytes count as preset data, and how embedded presets
 * are written into and gathered back into a presets root on disk. Each disk test gets its own
 * folder from TempRoot, which removes the folder with everything in it when the test ends, so runs
 * never see each other's files. writeEmbeddedPresets is always given the entry list from
 * listFactoryPresets. relocatePresetFiles takes the same entries plus the raw embedded resources,
 * whose bytes it needs to tell a copy from a user's own file.
 */
#include <gtest/gtest.h>
#include "processor/PresetFolder.h"
#include "processor/EmbeddedResources.h"

#include <cstdlib>

namespace
{
// Root element tag of preset XML; every call that validates, lists or writes presets is given it.
const juce::String rootType ("KelTavAmpParameters");

// A presets root inside a fresh temporary folder.
struct TempRoot
{
    // getNonexistentChildFile picks a name not yet in use, so repeated or parallel runs get
    // separate folders. Only this folder is created; the Presets root inside it is not, so a write
    // into the root has to make it.
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("keltav-presets", "", false);
    juce::File root = dir.getChildFile ("Presets");
    TempRoot() { dir.createDirectory(); }
    ~TempRoot() { dir.deleteRecursively(); }
};

// Returns a copy of the bytes of the embedded .kel resource whose file name matches exactly, case
// included, or an empty block when none does; tests compare written files against it.
juce::MemoryBlock embeddedBytes (const juce::String& fileName)
{
    for (const auto& p : keltav::listEmbeddedPresets (".kel"))
        if (p.fileName == fileName)
            return { p.data, (size_t) p.size };
    return {};
}

// Counts only files directly in the folder that match *.kel; subfolders are not searched.
int countPresets (const juce::File& folder)
{
    return folder.getNumberOfChildFiles (juce::File::findFiles, "*.kel");
}
}

// The root is a fixed Presets path below the user application data directory, not a folder chosen
// at run time.
TEST (PresetFolder, RootLiesUnderTheApplicationDataFolder)
{
    const auto expected = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                              .getChildFile ("kelDSP/kelTAV/Presets");
    EXPECT_EQ (keltav::getPresetsRootFolder(), expected);
}

// HOME is emptied for the one call and restored straight after it, so later tests see the real
// home. With no usable home the root is the default juce::File, and writing presets to that
// default must create nothing at the path the data folder would have had.
TEST (PresetFolder, NoUsableHomeGivesNoRootAndInstallsNothing)
{
    const juce::String savedHome (std::getenv ("HOME"));
    setenv ("HOME", "", 1);
    const auto root = keltav::getPresetsRootFolder();
    setenv ("HOME", savedHome.toRawUTF8(), 1);

    EXPECT_EQ (root, juce::File());
    keltav::writeEmbeddedPresets (root, rootType, keltav::listFactoryPresets (rootType));
    EXPECT_FALSE (juce::File ("/.config/kelDSP").exists());
}

// 35 entries split 24 and 11 between the two folders. getPresetAuthor matches the file name
// ignoring case, so "ov solo 1.KEL" still finds the artist's "OV Solo 1.kel", and a factory file
// name maps to "Factory".
TEST (PresetFolder, FactoryListHas24FactoryAnd11ArtistPresets)
{
    const auto entries = keltav::listFactoryPresets (rootType);
    ASSERT_EQ (entries.size(), 35u);

    int factory = 0, artist = 0;
    for (const auto& e : entries)
    {
        factory += e.folder == "Factory" ? 1 : 0;
        artist += e.folder == "Orlan Vesk" ? 1 : 0;
    }
    EXPECT_EQ (factory, 24);
    EXPECT_EQ (artist, 11);
    EXPECT_EQ (keltav::getPresetAuthor ("ov solo 1.KEL"), "Orlan Vesk");
    EXPECT_EQ (keltav::getPresetAuthor ("Rockstar.kel"), "Factory");
}

TEST (PresetFolder, FolderNameCleaner)
{
    // Both slash kinds act as separators, blanks are trimmed and only the first non-empty segment
    // is kept; a name made only of separators cleans to an empty string.
    const struct { const char* in; const char* out; } cases[] = {
        { " Factory ", "Factory" },
        { "\\Orlan Vesk\\Sub\\", "Orlan Vesk" },
        { "//a/b", "a" },
        { "///", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (keltav::presetNameFromResource (c.in), juce::String (c.out)) << c.in;
}

// Plain XML and the binary form written by copyXmlToBinary are both accepted, and the root tag is
// compared ignoring case, as the lower-case tag in the blob shows. A foreign root, four bytes of
// other data and a null pointer with a non-zero size are all refused.
TEST (PresetFolder, ValidPresetDataAcceptsBlobsAndPlainXmlOfOurRootOnly)
{
    const juce::String plain ("<KelTavAmpParameters><PARAM id=\"inputGain\" value=\"1\"/></KelTavAmpParameters>");
    const juce::String foreign ("<OtherPlugin/>");
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("keltavampparameters"), blob);

    EXPECT_TRUE (keltav::isValidPresetData (plain.toRawUTF8(), (int) plain.getNumBytesAsUTF8(), rootType));
    EXPECT_TRUE (keltav::isValidPresetData (blob.getData(), (int) blob.getSize(), rootType));
    EXPECT_FALSE (keltav::isValidPresetData (foreign.toRawUTF8(), (int) foreign.getNumBytesAsUTF8(), rootType));
    EXPECT_FALSE (keltav::isValidPresetData ("VC2!", 4, rootType));
    EXPECT_FALSE (keltav::isValidPresetData (nullptr, 10, rootType));
}

// On an empty root every entry lands in its own folder, and a written file's bytes equal the
// embedded resource exactly.
TEST (PresetFolder, FreshInstallWritesEveryFactoryPreset)
{
    TempRoot t;
    keltav::writeEmbeddedPresets (t.root, rootType, keltav::listFactoryPresets (rootType));

    EXPECT_EQ (countPresets (t.root.getChildFile ("Factory")), 24);
    EXPECT_EQ (countPresets (t.root.getChildFile ("Orlan Vesk")), 11);

    juce::MemoryBlock written;
    ASSERT_TRUE (t.root.getChildFile ("Orlan Vesk/OV Solo 1.kel").loadFileAsData (written));
    EXPECT_EQ (written, embeddedBytes ("OV Solo 1.kel"));
}

// A second write restores an edited file and recreates a deleted one in the embedded folders,
// while a file in User that merely shares a factory file name keeps its own text.
TEST (PresetFolder, FactoryFoldersAreRewrittenOtherFoldersLeftAlone)
{
    TempRoot t;
    const auto entries = keltav::listFactoryPresets (rootType);
    keltav::writeEmbeddedPresets (t.root, rootType, entries);

    const auto edited = t.root.getChildFile ("Factory/Tight Metal.kel");
    const auto deleted = t.root.getChildFile ("Orlan Vesk/OV Hands.kel");
    const auto userOwn = t.root.getChildFile ("User/Rockstar.kel");
    edited.replaceWithText ("my edit");
    deleted.deleteFile();
    userOwn.create();
    userOwn.replaceWithText ("mine");

    keltav::writeEmbeddedPresets (t.root, rootType, entries);

    juce::MemoryBlock restored;
    edited.loadFileAsData (restored);
    EXPECT_EQ (restored, embeddedBytes ("Tight Metal.kel"));
    EXPECT_TRUE (deleted.existsAsFile());
    EXPECT_EQ (userOwn.loadFileAsString(), "mine");
}

// Stray copies of a factory preset outside its folder: copies are gathered or removed,
// a user's own file that merely shares the name is never touched.
TEST (PresetFolder, StrayCopies)
{
    // Relocation tells copies from user files by content, so the real factory bytes are needed;
    // the ASSERT stops the test if the resource lookup returned an empty block.
    const auto factoryBytes = embeddedBytes ("Rockstar.kel");
    ASSERT_GT (factoryBytes.getSize(), 0u);

    struct Case
    {
        const char* name;
        bool targetExists;
        bool rootIsCopy;     // false: the root file is the user's own, with other bytes
        bool expectRootLeft;
        bool expectOldLeft;
    };
    // In every row the copy in Old is removed and the copy in User kept; the root file is removed
    // or moved into Factory only when its bytes equal the factory preset, and otherwise stays.
    const Case cases[] = {
        { "target present: both copies removed", true, true, false, false },
        { "no target: root copy moved, other copy removed", false, true, false, false },
        { "user's own file at the root stays", true, false, true, false },
        { "user's own file at the root stays without target", false, false, true, false },
    };

    for (const auto& c : cases)
    {
        TempRoot t;
        const auto target = t.root.getChildFile ("Factory/Rockstar.kel");
        const auto atRoot = t.root.getChildFile ("Rockstar.kel");
        const auto inOld = t.root.getChildFile ("Old/Rockstar.kel");
        const auto inUser = t.root.getChildFile ("User/Rockstar.kel");

        t.root.getChildFile ("Factory").createDirectory();
        t.root.getChildFile ("Old").createDirectory();
        t.root.getChildFile ("User").createDirectory();
        if (c.targetExists)
            target.replaceWithData (factoryBytes.getData(), factoryBytes.getSize());
        if (c.rootIsCopy)
            atRoot.replaceWithData (factoryBytes.getData(), factoryBytes.getSize());
        else
            atRoot.replaceWithText ("a user's own preset");
        inOld.replaceWithData (factoryBytes.getData(), factoryBytes.getSize());
        inUser.replaceWithData (factoryBytes.getData(), factoryBytes.getSize());

        const auto entries = keltav::listFactoryPresets (rootType);
        // The raw embedded list is passed as well, so each stray file can be compared byte for
        // byte with the preset it is named after.
        keltav::relocatePresetFiles (t.root, entries, keltav::listEmbeddedPresets (".kel"));

        EXPECT_EQ (atRoot.existsAsFile(), c.expectRootLeft) << c.name;
        EXPECT_EQ (inOld.existsAsFile(), c.expectOldLeft) << c.name;
        EXPECT_TRUE (inUser.existsAsFile()) << c.name;
        if (! c.rootIsCopy)
        {
            EXPECT_EQ (atRoot.loadFileAsString(), "a user's own preset") << c.name;
        }
        // Whenever the root held a true copy, Factory ends up holding the preset, either because
        // it was there already or because the root copy was moved in.
        EXPECT_TRUE (target.existsAsFile() || ! c.rootIsCopy) << c.name;
    }
}
