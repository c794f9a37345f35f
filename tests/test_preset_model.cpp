// The preset list model: listing and ordering a presets folder, id names, loading with
// fallbacks and stepping, all against a recording stand-in for the storage; and the name
// sanitiser of the save flow.

#include "presets/PresetController.h"
#include "presets/PresetDialogs.h"
#include "presets/PresetFolderListing.h"
#include "presets/PresetNames.h"
#include "processor/PresetFolder.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using kelDSP::presets::Controller;
using kelDSP::presets::PresetEntry;
using kelDSP::presets::PresetNameCheck;
using kelDSP::presets::checkPresetName;
using kelDSP::presets::sanitisePresetName;

namespace
{
    // A scratch presets root that is created on construction and deleted with everything in it on
    // destruction; add writes a one-character file at a relative path, creating its parent folder
    // first.
    class TempRoot
    {
    public:
        // Under the per-process HOME: parallel test processes share /tmp.
        TempRoot()
            : folder (juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                          .getNonexistentChildFile ("keltav-preset-model", "", false))
        {
            folder.createDirectory();
        }

        ~TempRoot() { folder.deleteRecursively(); }

        void add (const juce::String& relativePath) const
        {
            auto f = folder.getChildFile (relativePath);
            f.getParentDirectory().createDirectory();
            f.replaceWithText ("x");
        }

        juce::File folder;
    };

    // Storage stand-in: files are real (so the controller's existence checks run), loads
    // succeed unless the id is listed as failing; every call is recorded.
    class RecordingProvider : public kelDSP::presets::Provider
    {
    public:
        explicit RecordingProvider (juce::File rootFolder) : root (std::move (rootFolder)) {}

        juce::File getPresetsRootFolder() override { return root; }

        // An id with a folder maps to <root>/<id>.kel and a bare name to <root>/User/<name>.kel.
        // Each lookup is logged as file:<id>, so the logs show every id the controller checked on
        // disk, even when no load followed.
        juce::File getPresetFile (const juce::String& id) override
        {
            calls.add ("file:" + id);
            return id.containsChar ('/') ? root.getChildFile (id + ".kel") : root.getChildFile ("User/" + id + ".kel");
        }

        // Logs load:<id> and fails only for ids in failing; the set compares exactly, so an id
        // that differs only in case still loads.
        bool loadPreset (const juce::String& id) override
        {
            calls.add ("load:" + id);
            return ! failing.count (id);
        }

        // Saving and deleting both report failure.
        bool savePreset (const juce::String&, bool) override { return false; }
        bool deletePreset (const juce::String&) override { return false; }
        // A bare name, or an id under Factory/ in any case, counts as factory.
        bool isFactoryPreset (const juce::String& id) override
        {
            return ! id.containsChar ('/') || id.startsWithIgnoreCase ("Factory/");
        }

        juce::File root;
        // One log in call order: file: and load: from this class, before: and loaded: from the
        // rig's callbacks, so their interleaving can be checked.
        juce::StringArray calls;
        // Ids whose loads are refused; each case sets it before the call under test.
        std::set<juce::String> failing;
    };

    // Collects ids in list order so a whole listing can be compared as one joined string.
    juce::StringArray idsOf (const std::vector<PresetEntry>& entries)
    {
        juce::StringArray ids;
        for (const auto& e : entries)
            ids.add (e.id);
        return ids;
    }

    // Members are built in declaration order: the folder first, the provider from it, then the
    // controller, which is made only after the files exist so its first scan sees them. The
    // callbacks add before: and loaded: to the provider's log, between the provider's own entries.
    struct ModelRig
    {
        explicit ModelRig (const juce::StringArray& files)
        {
            for (const auto& f : files)
                root.add (f);
            controller = std::make_unique<Controller> (provider, parent, Controller::Style(), Controller::Options());
            Controller::Callbacks cb;
            cb.onBeforeLoad = [this] (const juce::String& id) { provider.calls.add ("before:" + id); };
            cb.onLoaded = [this] (const juce::String& id) { provider.calls.add ("loaded:" + id); };
            controller->setCallbacks (cb);
        }

        TempRoot root;
        RecordingProvider provider { root.folder };
        juce::Component parent;
        std::unique_ptr<Controller> controller;
    };
}

// Factory comes first and User last; other folders sort ignoring case, and names in natural number
// order (1, 2, 10). Files without the extension, where Mine.KEL shows it is matched ignoring case,
// files at the root, files in nested subfolders and folders with no preset are all left out.
TEST (PresetModel, ListsFoldersInOrderAndSkipsWhatIsNoPreset)
{
    ModelRig rig ({ "zeta/x.kel", "Alpha/Lead 10.kel", "Alpha/lead 2.kel", "Alpha/Lead 1.kel",
                    "User/Mine.KEL", "Factory/Default.kel", "Factory/Clean.kel",
                    "Alpha/notes.txt", "Stray.kel", "Alpha/Sub/Deep.kel", "Empty/readme.txt" });
    rig.root.folder.getChildFile ("Hollow").createDirectory();

    EXPECT_EQ (idsOf (rig.controller->getPresetList()).joinIntoString ("|"),
               "Factory/Clean|Factory/Default|Alpha/Lead 1|Alpha/lead 2|Alpha/Lead 10|zeta/x|User/Mine");

    juce::StringArray folderNames;
    for (const auto& [folder, entries] : rig.controller->getFolders())
        folderNames.add (folder);
    EXPECT_EQ (folderNames.joinIntoString ("|"), "Alpha|Factory|User|zeta");   // case-sensitive keys, empty ones dropped
    EXPECT_TRUE (rig.controller->getRootEntries().empty());

    const auto& list = rig.controller->getPresetList();
    EXPECT_TRUE (list.front().isFactory);
    EXPECT_FALSE (list.back().isFactory);
    EXPECT_EQ (list.back().name, "Mine");
    EXPECT_EQ (rig.controller->getCurrentId(), "Factory/Default");   // listed, so kept
}

// Whether the root is missing or exists but is empty, the list holds only the built-in
// Factory/Default entry, there are no folders, and the shown text is its bare name.
TEST (PresetModel, MissingOrEmptyRootGivesTheDefaultEntry)
{
    for (const bool exists : { false, true })
    {
        TempRoot root;
        RecordingProvider provider (exists ? root.folder : root.folder.getChildFile ("nowhere"));
        juce::Component parent;
        Controller c (provider, parent, {}, {});

        ASSERT_EQ (c.getPresetList().size(), 1u) << exists;
        EXPECT_EQ (c.getPresetList()[0].id, "Factory/Default");
        EXPECT_EQ (c.getPresetList()[0].name, "Default");
        EXPECT_TRUE (c.getPresetList()[0].isFactory);
        EXPECT_TRUE (c.getFolders().empty());
        EXPECT_EQ (c.getShownText(), "Default");
    }
}

// splitPresetId takes the folder up to the first separator and the name after the last, so "A/B/C"
// gives A and C, and separators of more than one character work. It fails with no separator, an
// empty separator, or an empty folder or name.
TEST (PresetModel, SplitsIdsAndNamesThem)
{
    struct Case { const char* id; const char* sep; bool ok; const char* folder; const char* name; };
    const Case cases[] = {
        { "Factory/Default", "/", true, "Factory", "Default" },
        { "A/B/C", "/", true, "A", "C" },
        { "ab::cd", "::", true, "ab", "cd" },
        { "/x", "/", false, "", "" },
        { "x/", "/", false, "", "" },
        { "x", "/", false, "", "" },
        { "x/y", "", false, "", "" },
    };
    for (const auto& c : cases)
    {
        juce::String folder, name;
        EXPECT_EQ (Controller::splitPresetId (c.id, c.sep, folder, name), c.ok) << c.id;
        if (c.ok)
        {
            EXPECT_EQ (folder, c.folder) << c.id;
            EXPECT_EQ (name, c.name) << c.id;
        }
    }

    // displayNameFor prefixes the folder and a separator mark only when another folder holds a
    // name equal to it ignoring case (Clean and clean); unique names show bare, and folderLabelFor
    // gives User for a bare name.
    ModelRig rig ({ "Factory/Clean.kel", "User/clean.kel", "User/Lead 1.kel", "X/Orphan.kel" });
    auto& c = *rig.controller;
    EXPECT_EQ (c.presetBaseName ("A/B/C"), "C");
    EXPECT_EQ (c.presetBaseName ("Plain"), "Plain");
    EXPECT_EQ (c.displayNameFor ("Factory/Clean"), juce::String (juce::CharPointer_UTF8 ("Factory \xe2\x80\xa2 Clean")));
    EXPECT_EQ (c.displayNameFor ("User/clean"), juce::String (juce::CharPointer_UTF8 ("User \xe2\x80\xa2 clean")));
    EXPECT_EQ (c.displayNameFor ("User/Lead 1"), "Lead 1");
    EXPECT_EQ (c.displayNameFor ("X/Orphan"), "Orphan");
    EXPECT_EQ (c.folderLabelFor ("Orphan"), "User");
    EXPECT_EQ (c.folderLabelFor ("X/Orphan"), "X");

    // The id is trimmed before it is stored, and a modified preset shows " *" after its text.
    c.setCurrentPreset ("  Factory/Clean ", true);
    EXPECT_EQ (c.getCurrentId(), "Factory/Clean");
    EXPECT_EQ (c.getShownText(), juce::String (juce::CharPointer_UTF8 ("Factory \xe2\x80\xa2 Clean *")));
}

// rescanAndSelect keeps an id that matches a listed one ignoring case, exactly as typed, and
// clears the modified flag. When the file is gone, rescanPresets switches the id to
// Factory/Default but keeps the flag; rescanAndSelect on an unlisted id switches as well and
// clears it. Neither calls the provider at all.
TEST (PresetModel, RescanKeepsOrReplacesTheCurrentPreset)
{
    ModelRig rig ({ "Factory/Default.kel", "User/Lead.kel" });
    auto& c = *rig.controller;

    c.setCurrentPreset ("user/LEAD", true);
    c.rescanAndSelect();
    EXPECT_EQ (c.getCurrentId(), "user/LEAD");   // differs only in case: kept as it is
    EXPECT_FALSE (c.isModified());

    c.setCurrentPreset ("User/Lead", true);
    rig.root.folder.getChildFile ("User/Lead.kel").deleteFile();
    c.rescanPresets();
    EXPECT_EQ (c.getCurrentId(), "Factory/Default");
    EXPECT_TRUE (c.isModified());   // a plain rescan touches only the id
    c.setCurrentPreset ("Gone/Away", true);
    c.rescanAndSelect();
    EXPECT_EQ (c.getCurrentId(), "Factory/Default");
    EXPECT_FALSE (c.isModified());
    EXPECT_TRUE (rig.provider.calls.isEmpty());   // nothing was loaded
}

// Traced chain: the request is trimmed and its file checked first, and a missing file skips
// before/load. After a failure come Factory/Default, then the bare name "Default", which here maps
// to the missing User/Default.kel, then every listed preset in list order, even ones tried
// already, stopping at the first that loads. The Factory/Default step is skipped when the request
// equals it ignoring case, and a blank request calls nothing.
TEST (PresetModel, LoadFallsBackAlongTheChain)
{
    struct Case
    {
        const char* name;
        const char* request;
        std::set<juce::String> failing;
        const char* expectedCalls;
        const char* expectedCurrent;
    };
    const Case cases[] = {
        { "direct, trimmed", "  User/A ", {},
          "file:User/A|before:User/A|load:User/A|loaded:User/A", "User/A" },
        { "missing file, then Factory/Default", "User/Gone", {},
          "file:User/Gone|file:Factory/Default|before:Factory/Default|load:Factory/Default|loaded:Factory/Default",
          "Factory/Default" },
        { "refused loads walk on to the list", "User/A", { "User/A", "Factory/Default" },
          "file:User/A|before:User/A|load:User/A|file:Factory/Default|before:Factory/Default|load:Factory/Default"
          "|file:Default|file:Factory/Default|before:Factory/Default|load:Factory/Default"
          "|file:User/A|before:User/A|load:User/A|file:User/B|before:User/B|load:User/B|loaded:User/B",
          "User/B" },
        { "the default is not tried again by name", "factory/default", {},
          "file:factory/default|file:Default"
          "|file:Factory/Default|before:Factory/Default|load:Factory/Default|loaded:Factory/Default",
          "Factory/Default" },
        { "all fail: nothing changes", "User/A", { "User/A", "User/B", "Factory/Default" },
          "file:User/A|before:User/A|load:User/A|file:Factory/Default|before:Factory/Default|load:Factory/Default"
          "|file:Default|file:Factory/Default|before:Factory/Default|load:Factory/Default"
          "|file:User/A|before:User/A|load:User/A|file:User/B|before:User/B|load:User/B",
          "User/Start" },
        { "blank id", "   ", {}, "", "User/Start" },
    };

    for (const auto& c : cases)
    {
        ModelRig rig ({ "Factory/Default.kel", "User/A.kel", "User/B.kel" });
        rig.controller->setCurrentPreset ("User/Start", true);
        rig.provider.failing = c.failing;
        rig.provider.calls.clear();

        rig.controller->loadPresetByPath (c.request);
        EXPECT_EQ (rig.provider.calls.joinIntoString ("|"), c.expectedCalls) << c.name;
        EXPECT_EQ (rig.controller->getCurrentId(), c.expectedCurrent) << c.name;
        // The modified flag is cleared only when some load succeeded; when every try fails, the
        // current id and the flag both stay as they were.
        EXPECT_EQ (rig.controller->isModified(), juce::String (c.expectedCurrent) == "User/Start") << c.name;
    }
}

// Stepping follows list order and wraps at both ends; the current id is found ignoring case. An
// unlisted id is treated as if it were the first entry: next gives the second, previous the last.
TEST (PresetModel, SteppingWrapsAround)
{
    struct Case { const char* current; bool next; const char* loaded; };
    const Case cases[] = {
        { "Factory/Default", false, "User/B" },   // first, previous: the last
        { "User/B", true, "Factory/Default" },    // last, next: the first
        { "user/a", true, "User/B" },             // matched ignoring case
        { "Gone/Away", true, "User/A" },          // not listed: next is the second
        { "Gone/Away", false, "User/B" },         // ... and previous the last
    };

    for (const auto& c : cases)
    {
        ModelRig rig ({ "Factory/Default.kel", "User/A.kel", "User/B.kel" });
        rig.controller->setCurrentPreset (c.current, false);
        rig.provider.calls.clear();

        c.next ? rig.controller->nextPreset() : rig.controller->previousPreset();
        // Checks that the step really loaded the preset, not only that it changed the id.
        EXPECT_TRUE (rig.provider.calls.contains (juce::String ("load:") + c.loaded)) << c.current << " " << c.next;
        EXPECT_EQ (rig.controller->getCurrentId(), c.loaded) << c.current << " " << c.next;
    }
}

// Only regular files a load could read are listed. An empty file, files over maxPresetFileBytes, a
// FIFO, dangling and looping symlinks and a directory with the extension are dropped; a file of
// exactly the limit and a symlink to a good file are kept.
TEST (PresetModel, OnlyFilesALoadCouldReadAreListed)
{
    ModelRig rig ({ "User/Good.kel" });
    const auto user = rig.root.folder.getChildFile ("User");
    const auto link = [&user] (const char* name, const char* target)
    {
        return ::symlink (target, user.getChildFile (name).getFullPathName().toRawUTF8()) == 0;
    };
    const auto sized = [&user] (const char* name, juce::int64 size)
    {
        juce::FileOutputStream out (user.getChildFile (name));
        // Seeking to size - 1 and writing one byte gives a file of exactly that size without
        // writing the rest.
        return out.openedOk() && out.setPosition (size - 1) && out.writeByte ('x');
    };

    ASSERT_TRUE (user.getChildFile ("Empty.kel").create());
    ASSERT_TRUE (sized ("Huge.kel", 20 * 1024 * 1024));
    ASSERT_TRUE (sized ("At The Limit.kel", keltav::maxPresetFileBytes));
    ASSERT_TRUE (sized ("Over The Limit.kel", keltav::maxPresetFileBytes + 1));
    ASSERT_EQ (::mkfifo (user.getChildFile ("Pipe.kel").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (link ("Dangling.kel", "nowhere.kel"));
    ASSERT_TRUE (link ("Loop.kel", "Loop.kel"));
    ASSERT_TRUE (link ("Linked.kel", "Good.kel"));
    ASSERT_TRUE (user.getChildFile ("Folder.kel").createDirectory());

    rig.controller->rescanPresets();
    EXPECT_EQ (idsOf (rig.controller->getPresetList()).joinIntoString ("|"), "User/At The Limit|User/Good|User/Linked");
}

// A scan deletes only hidden files that start with a dot, end in ".saving" and are old; a
// one-second-old one is kept, other names are never touched, and none of them is listed.
TEST (PresetModel, AScanRemovesOnlyStaleSaveTemporaries)
{
    struct Case { const char* name; double ageSeconds; bool removed; };
    const Case cases[] = {
        { ".Lead.kel.saving", 3600.0, true },    // left by a save killed before its rename
        { ".Lead.kel2.saving", 3600.0, true },
        { ".Clean.kel.saving", 1.0, false },     // may be a save in progress elsewhere
        { ".Lead.kel.keep", 3600.0, false },     // not a save's temporary
        { "Lead.kel.saving", 3600.0, false },
    };

    ModelRig rig ({ "User/Lead.kel" });
    const auto user = rig.root.folder.getChildFile ("User");
    const auto now = juce::Time::getCurrentTime();
    for (const auto& c : cases)
    {
        const auto f = user.getChildFile (c.name);
        ASSERT_TRUE (f.replaceWithText ("half a preset"));
        // Back-dates each file's modification time so the test needs no waiting.
        ASSERT_TRUE (f.setLastModificationTime (now - juce::RelativeTime::seconds (c.ageSeconds)));
    }

    rig.controller->rescanPresets();
    for (const auto& c : cases)
        EXPECT_EQ (user.getChildFile (c.name).exists(), ! c.removed) << c.name;
    EXPECT_EQ (idsOf (rig.controller->getPresetList()).joinIntoString ("|"), "User/Lead");
}

// A picked preset is tried alone: if its file is missing or its load is refused, the call returns
// false, the current id and modified flag stay, and a "Load Failed" dialog names the preset by its
// base name. The arrows stop once at a broken preset and skip past it on the next press, until the
// current preset changes by other means.
TEST (PresetModel, APickedPresetThatFailsChangesNothingAndSaysSo)
{
    ModelRig rig ({ "Factory/Default.kel", "User/A.kel", "User/B.kel", "User/C.kel" });
    auto& c = *rig.controller;
    rig.provider.failing = { "User/B" };

    const auto expectUnchangedWithMessage = [&] (const char* current, const char* failedName, const char* what)
    {
        EXPECT_EQ (c.getCurrentId(), current) << what;
        EXPECT_TRUE (c.isModified()) << what;
        // The shown text stays the old preset's base name with " *", because the flag is
        // untouched.
        EXPECT_EQ (c.getShownText(), juce::String (current).fromLastOccurrenceOf ("/", false, false) + " *") << what;

        auto* layer = kelDSP::presets::findOpenDialog (rig.parent);
        ASSERT_NE (layer, nullptr) << what;
        auto* ok = dynamic_cast<kelDSP::presets::KelOK*> (layer->getDialog());
        ASSERT_NE (ok, nullptr) << what;
        EXPECT_EQ (ok->getTitle(), "Load Failed") << what;
        EXPECT_TRUE (ok->getMessage().startsWith ("Could not load the preset \"" + juce::String (failedName) + "\"."))
            << what << ": " << ok->getMessage();
        // Closing the dialog here lets the next check find only a dialog opened since.
        layer->close();
    };

    // Picked from the list: tried alone, no fallback to another sound.
    c.setCurrentPreset ("User/A", true);
    rig.provider.calls.clear();
    EXPECT_FALSE (c.loadPickedPreset ("User/B"));
    EXPECT_EQ (rig.provider.calls.joinIntoString ("|"), "file:User/B|before:User/B|load:User/B");
    expectUnchangedWithMessage ("User/A", "B", "refused");

    rig.provider.calls.clear();
    EXPECT_FALSE (c.loadPickedPreset ("User/Gone"));
    EXPECT_EQ (rig.provider.calls.joinIntoString ("|"), "file:User/Gone");
    expectUnchangedWithMessage ("User/A", "Gone", "missing");

    // The arrows: the broken preset stops them once, the next press goes past it, both ways.
    c.nextPreset();
    expectUnchangedWithMessage ("User/A", "B", "next");
    // The second press skips the broken User/B, so C loads and no dialog opens.
    c.nextPreset();
    EXPECT_EQ (c.getCurrentId(), "User/C");
    EXPECT_EQ (kelDSP::presets::findOpenDialog (rig.parent), nullptr);

    c.setCurrentPreset ("User/C", true);
    c.previousPreset();
    expectUnchangedWithMessage ("User/C", "B", "previous");
    c.previousPreset();
    EXPECT_EQ (c.getCurrentId(), "User/A");

    // A preset loaded since by other means: the arrows go on from it again.
    c.setCurrentPreset ("User/A", true);
    c.nextPreset();
    expectUnchangedWithMessage ("User/A", "B", "next again");
    // After setCurrentPreset the next arrow stops at User/B again, so setting the preset clears
    // what was skipped; from Factory/Default the step reaches User/A.
    c.setCurrentPreset ("Factory/Default", true);
    c.nextPreset();
    EXPECT_EQ (c.getCurrentId(), "User/A");

    // The fallback chain of the flows and the start-up stays as it was.
    rig.provider.calls.clear();
    // loadPresetByPath still uses the full fallback chain: User/B is refused, Factory/Default
    // loads, and no dialog is shown.
    c.loadPresetByPath ("User/B");
    EXPECT_EQ (c.getCurrentId(), "Factory/Default");
    EXPECT_EQ (kelDSP::presets::findOpenDialog (rig.parent), nullptr);
}

TEST (PresetModel, OptionsCanClassifyAndFindOtherExtensions)
{
    TempRoot root;
    root.add ("Mine/One.preset");
    root.add ("Mine/Two.kel");
    RecordingProvider provider (root.folder);
    juce::Component parent;

    Controller::Options options;
    // The extension is matched ignoring case, so ".PRESET" finds One.preset but not Two.kel, and
    // isFactory overrides the provider's own classification.
    options.extension = ".PRESET";
    options.isFactory = [] (const juce::String&) { return true; };
    Controller c (provider, parent, {}, options);

    ASSERT_EQ (c.getPresetList().size(), 1u);
    EXPECT_EQ (c.getPresetList()[0].id, "Mine/One");
    EXPECT_TRUE (c.getPresetList()[0].isFactory);

    // Listed ids always use "/": with another separator none splits, and the root entries
    // list factory ids first, then the others by lower-cased id.
    TempRoot other;
    for (const auto* f : { "User/b.kel", "User/A.kel", "Factory/Default.kel", "Factory/Clean.kel" })
        other.add (f);
    RecordingProvider otherProvider (other.folder);
    Controller::Options colons;
    colons.separator = "::";
    // With "::" as separator no listed id splits, so there are no folders, all four entries are
    // root entries, and display names are the full ids.
    Controller d (otherProvider, parent, {}, colons);
    EXPECT_TRUE (d.getFolders().empty());
    EXPECT_EQ (idsOf (d.getPresetList()).joinIntoString ("|"), "Factory/Clean|Factory/Default|User/A|User/b");
    EXPECT_EQ (d.getRootEntries().size(), 4u);
    EXPECT_EQ (d.displayNameFor ("User/A"), "User/A");
}

// PresetFolderListing remembers each folder and reads again only those whose listing may have
// changed; foldersReadLastTime names the folders the last call read, with "/" for the root.
TEST (PresetModel, AReadingReadsAgainOnlyTheFoldersThatChanged)
{
    TempRoot root;
    for (const auto* f : { "Factory/Default.kel", "Alpha/A1.kel", "Alpha/A2.kel", "Beta/B1.kel", "User/U1.kel" })
        root.add (f);
    const auto dir = [&root] (const char* name) { return root.folder.getChildFile (name); };

    kelDSP::presets::PresetFolderListing listing;
    const auto ids = [&]
    {
        auto list = listing.list (root.folder, ".kel");
        // Sorted here because the test checks which ids are listed, not the order the listing
        // returns them in.
        std::sort (list.begin(), list.end());
        juce::StringArray joined;
        for (const auto& id : list)
            joined.add (id);
        return joined.joinIntoString ("|");
    };
    EXPECT_EQ (ids(), "Alpha/A1|Alpha/A2|Beta/B1|Factory/Default|User/U1");
    EXPECT_EQ (listing.foldersReadLastTime().size(), 5);   // the root and its four folders

    // A folder read while its times were younger than the coarsest file system's is read
    // again: let the folders age past that once, so that the next reading trusts them.
    juce::Thread::sleep (2300);
    EXPECT_EQ (ids(), "Alpha/A1|Alpha/A2|Beta/B1|Factory/Default|User/U1");

    struct Step
    {
        const char* what;
        std::function<void()> change;
        const char* ids;
        juce::StringArray read, notRead;   // "/" is the root's own listing
    };
    // A young temporary in Beta makes Beta be read again at the next listing too, for as long as
    // it is there. A renamed folder causes the root and the new name to be read, and rewriting a
    // file in place changes no name, so no folder is read.
    const Step steps[] = {
        { "nothing changed", [] {}, "Alpha/A1|Alpha/A2|Beta/B1|Factory/Default|User/U1", {}, { "/", "Alpha", "Beta", "Factory", "User" } },
        { "another instance saves into User (a temporary renamed over the name)",
          [&] { dir ("User").getChildFile (".U2.kel.saving").replaceWithText ("x");
                dir ("User").getChildFile (".U2.kel.saving").moveFileTo (dir ("User").getChildFile ("U2.kel")); },
          "Alpha/A1|Alpha/A2|Beta/B1|Factory/Default|User/U1|User/U2", { "User" }, { "/", "Alpha", "Beta", "Factory" } },
        { "a preset deleted by the file manager", [&] { dir ("Alpha").getChildFile ("A2.kel").deleteFile(); },
          "Alpha/A1|Beta/B1|Factory/Default|User/U1|User/U2", { "Alpha" }, { "/", "Beta", "Factory" } },
        { "a save in progress elsewhere leaves its young temporary",
          [&] { dir ("Beta").getChildFile (".B2.kel.saving").replaceWithText ("x"); },
          "Alpha/A1|Beta/B1|Factory/Default|User/U1|User/U2", { "Beta" }, { "/", "Factory" } },
        { "a new folder; the one with the temporary is read again while it is there",
          [&] { root.add ("Gamma/G1.kel"); },
          "Alpha/A1|Beta/B1|Factory/Default|Gamma/G1|User/U1|User/U2", { "/", "Gamma", "Beta" }, { "Factory" } },
        { "a folder renamed", [&] { dir ("Beta").moveFileTo (dir ("Delta")); },
          "Alpha/A1|Delta/B1|Factory/Default|Gamma/G1|User/U1|User/U2", { "/", "Delta" }, { "Factory", "Beta" } },
        { "a preset rewritten in place: no name changed, so its folder is not read",
          [&] { dir ("Factory").getChildFile ("Default.kel").appendText ("y"); },
          "Alpha/A1|Delta/B1|Factory/Default|Gamma/G1|User/U1|User/U2", {}, { "Factory" } },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.change();
        EXPECT_EQ (ids(), step.ids);
        const auto& read = listing.foldersReadLastTime();
        for (const auto& name : step.read)
            EXPECT_TRUE (read.contains (name)) << name << " not read; read: " << read.joinIntoString (", ");
        for (const auto& name : step.notRead)
            EXPECT_FALSE (read.contains (name)) << name << " read again";
    }
}

//==============================================================================
TEST (PresetNameSanitiser, CleansNamesAsFileNamesAndSaysWhyOneWasRefusedOrShortened)
{
    using Outcome = PresetNameCheck::Outcome;
    // Worked rules: blanks are trimmed and one ".kel" ending is removed ignoring case. Runs of
    // characters illegal in file names, control characters and Unicode blanks become one space,
    // and trailing dots and blanks go. An empty result is empty, and a device name alone or before
    // a dot is reserved. The 64-character limit applies after cleaning: "x  " + 63 x collapses to
    // 65 characters and is cut to "x " + 62 x.
    constexpr auto ok = Outcome::accepted, cut = Outcome::shortened, none = Outcome::empty, reserved = Outcome::reserved;
    const juce::String seventy = juce::String::repeatedString ("abcdefghij", 7);
    // 63 letters then a blank: the cut at 64 ends on the blank, which is then trimmed; with a dot
    // there the dot stays, so trailing dots are removed only before the cut.
    const juce::String cutOnBlank = juce::String::repeatedString ("a", 63) + " bcd";
    const juce::String cutOnDot = juce::String::repeatedString ("a", 63) + ".bcd";
    const juce::String full = juce::String::repeatedString ("x", 64);

    struct Case { juce::String in, out; Outcome outcome; };
    const Case cases[] = {
        { "  Clean Lead.kel  ", "Clean Lead", ok },
        { "Two:\tWords", "Two Words", ok },
        { "Two: :\t\t*Words", "Two Words", ok },
        { "a/b\\c*d?e\"f<g>h|i", "a b c d e f g h i", ok },
        { "My.Preset", "My.Preset", ok },
        { "Lead.KEL.kel", "Lead.KEL", ok },
        { "Ctrl\x01\x1f" "Char", "Ctrl Char", ok },
        { "Lead...", "Lead", ok },
        { "Lead . . .", "Lead", ok },
        { "....", "", none },
        { "", "", none },
        { "   \t ", "", none },
        { " .kel", "", none },
        { "/:*?", "", none },
        { "aux", "", reserved },
        { "com1.old", "", reserved },
        { "NUL .txt", "", reserved },
        { "lpt9", "", reserved },
        { "CON", "", reserved },
        { "con.kel", "", reserved },
        { "COM10", "COM10", ok },
        { "Auxiliary", "Auxiliary", ok },
        { ".con", ".con", ok },
        { juce::String (juce::CharPointer_UTF8 ("Clean\xc2\xa0Lead")), "Clean Lead", ok },   // no-break space
        { juce::String (juce::CharPointer_UTF8 ("\xe3\x80\x80Lead\xe2\x80\x83")), "Lead", ok },   // ideographic, em space
        { juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xc3\x91")), juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xc3\x91")), ok },
        // The limit counts the cleaned name: blanks, a ".kel" ending and trailing dots are
        // gone before it is measured.
        { full, full, ok },
        { "  " + full + ".kel  ", full, ok },
        { full + "...", full, ok },
        { "x  " + full.substring (1), "x " + full.substring (2), cut },
        { seventy, seventy.substring (0, 64), cut },
        { juce::String::repeatedString (seventy, 5).substring (0, 300), seventy.substring (0, 64), cut },
        { cutOnBlank, juce::String::repeatedString ("a", 63), cut },
        { cutOnDot, juce::String::repeatedString ("a", 63) + ".", cut },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("[" + c.in + "]");
        const auto check = checkPresetName (c.in);
        EXPECT_EQ (check.name, c.out);
        EXPECT_EQ (check.outcome, c.outcome);
        // sanitisePresetName returns the same name as the check, so a reserved name also comes
        // back empty.
        EXPECT_EQ (sanitisePresetName (c.in), c.out);
    }
}

TEST (PresetNameSanitiser, AReservedNameIsReportedAsTyped)
{
    // The device name, and the cleaned start up to the dot that makes a longer name reserved.
    struct Case { const char* in; const char* device; const char* start; };
    // The device name keeps the case it was typed in. The start runs up to and including the dot
    // after it, after cleaning: the colon in "Lpt3:.a.b" becomes a blank, and "prn.kel.kel" loses
    // one ending first. It is empty when only a ".kel" ending followed the device name.
    const Case cases[] = {
        { "CON", "CON", "" },
        { " aux.kel ", "aux", "" },
        { "com1.old", "com1", "com1." },
        { "NUL .txt", "NUL", "NUL ." },
        { "Lpt3:.a.b", "Lpt3", "Lpt3 ." },
        { "prn.kel.kel", "prn", "prn." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.in);
        const auto check = checkPresetName (c.in);
        EXPECT_EQ (check.outcome, PresetNameCheck::Outcome::reserved);
        EXPECT_EQ (check.deviceName, c.device);
        EXPECT_EQ (check.reservedStart, c.start);
    }
}
