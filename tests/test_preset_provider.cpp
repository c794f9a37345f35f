// The editor's preset provider on a real processor, in the temporary HOME the test main
// sets: ids to files, saving, loading with the cabinet re-selection, deleting.

#include "ProcessorTestSupport.h"
#include "UserIRTestSupport.h"
#include "presets/EditorPresetProvider.h"
#include "presets/PresetController.h"
#include "presets/PresetNames.h"
#include "processor/PresetFolder.h"
#include "processor/StateFormat.h"
#include "processor/UserIRFiles.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sys/resource.h>
#include <unistd.h>

using namespace keltav::test;
using keltav::EditorPresetProvider;

namespace
{
    class FakeCabinetPage : public keltav::PresetCabinetPage
    {
    public:
        // Slot 2 uses the second entry; any other slot uses the first.
        bool isUserSelected (int slot) const override { return user[slot == 2 ? 1 : 0]; }
        int getCurrentIndex (int slot) const override { return index[slot == 2 ? 1 : 0]; }

        // Each re-selection is logged as "slot:user|factory:index", with ":fallback" added when
        // asked. Tests then compare both order and arguments.
        void selectCabFromPreset (int slot, bool useUser, int i, bool fallBack) override
        {
            calls.add (juce::String (slot) + (useUser ? ":user:" : ":factory:") + juce::String (i)
                       + (fallBack ? ":fallback" : ""));
        }

        bool user[2] { false, false };
        // Both slots start on factory index 1.
        int index[2] { 1, 1 };
        juce::StringArray calls;
    };

    // Counts gesture starts on a parameter and ignores value changes and gesture ends.
    struct GestureStarts : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int, bool starting) override { starts += starting ? 1 : 0; }
        int starts = 0;
    };

    // The whole file as bytes. For a missing file the block stays empty.
    juce::MemoryBlock bytesOf (const juce::File& f)
    {
        juce::MemoryBlock b;
        f.loadFileAsData (b);
        return b;
    }

    class PresetProviderTest : public ::testing::Test
    {
    protected:
        // The presets folder is deleted and made again, so each test starts with an empty folder.
        // The provider gets the page through a lambda that reads withPage on every call, so a test
        // can take the page away partway through.
        void SetUp() override
        {
            root = keltav::getPresetsRootFolder();
            ASSERT_NE (root, juce::File());
            root.deleteRecursively();
            ASSERT_TRUE (root.createDirectory());
            processor = makeProcessor (2, 2);
            provider = std::make_unique<EditorPresetProvider> (*processor, [this] { return withPage ? &page : nullptr; });
        }

        void TearDown() override
        {
            // The provider goes before the processor it was built with.
            provider.reset();
            processor.reset();
            root.deleteRecursively();
        }

        // A preset file holding the processor's full state after `change`.
        void writeState (const juce::File& file, const std::function<void()>& change = {})
        {
            if (change)
                change();
            juce::MemoryBlock state;
            processor->getStateInformation (state);
            file.getParentDirectory().createDirectory();
            ASSERT_TRUE (file.replaceWithData (state.getData(), state.getSize()));
        }

        // Reads a stored preset back as XML. The result is null when the bytes are not in the
        // binary XML form.
        std::unique_ptr<juce::XmlElement> savedXml (const juce::String& relativePath)
        {
            const auto bytes = bytesOf (root.getChildFile (relativePath));
            return juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
        }

        juce::File root;
        std::unique_ptr<KelTavAmpAudioProcessor> processor;
        std::unique_ptr<EditorPresetProvider> provider;
        FakeCabinetPage page;
        bool withPage = true;
    };
}

TEST_F (PresetProviderTest, MapsIdsToFilesInsideTheFolder)
{
    // The id is trimmed, and a backslash is read as '/'. A bare name maps into User/. An id with
    // one folder and one name maps into that folder. Every other form, including empty, ".", "..",
    // absolute paths, a leading '~', an empty part and a third level, gives File().
    const struct { const char* id; const char* relative; } cases[] = {
        { "Factory/Default", "Factory/Default.kel" },
        { "  Factory\\Default  ", "Factory/Default.kel" },
        { "Crunch", "User/Crunch.kel" },
        { " My Lead ", "User/My Lead.kel" },
        { "Orlan Vesk/Glass", "Orlan Vesk/Glass.kel" },
        { "User/.hidden", "User/.hidden.kel" },
        { "User/~Lead", "User/~Lead.kel" },   // a name, not a home folder
        // Nothing outside the folder, nothing at another depth: File().
        { "", nullptr }, { "   ", nullptr }, { "..", nullptr }, { "../x", nullptr }, { "..\\..\\x", nullptr },
        { "User/..", nullptr }, { "User/.", nullptr }, { "./x", nullptr }, { "User/../x", nullptr },
        { "A/B/C", nullptr }, { "User//x", nullptr }, { "User/", nullptr }, { "/x", nullptr },
        { "/etc/passwd", nullptr }, { "~/x", nullptr }, { "~", nullptr }, { "~x/y", nullptr }, { "~Lead", nullptr },
    };

    for (const auto& c : cases)
    {
        const auto file = provider->getPresetFile (c.id);
        if (c.relative == nullptr)
            EXPECT_EQ (file, juce::File()) << "[" << c.id << "] gave " << file.getFullPathName();
        else
            EXPECT_EQ (file, root.getChildFile (c.relative)) << "[" << c.id << "]";
    }
}

TEST_F (PresetProviderTest, TellsFactoryPresetsApart)
{
    // The folder check ignores case and accepts a backslash. Bare names are factory. Any other
    // folder, including "Factory2", is not, and blank ids are not factory.
    const struct { const char* id; bool factory; } cases[] = {
        { "Factory/Default", true }, { "FACTORY/Default", true }, { "factory\\x", true },
        { "Orlan Vesk/Glass", true }, { "orlan vesk/Glass", true }, { "Crunch", true },
        { "User/Crunch", false }, { "Other/Crunch", false }, { "Factory2/x", false },
        { "", false }, { "   ", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (provider->isFactoryPreset (c.id), c.factory) << "[" << c.id << "]";

    // A bare name maps into User/ but counts as factory: it cannot be deleted.
    writeState (root.getChildFile ("User/Crunch.kel"));
    EXPECT_FALSE (provider->deletePreset ("Crunch"));
    EXPECT_TRUE (root.getChildFile ("User/Crunch.kel").existsAsFile());
    EXPECT_TRUE (provider->deletePreset ("User/Crunch"));
    EXPECT_FALSE (root.getChildFile ("User/Crunch.kel").exists());
    // A second delete of a file already gone fails.
    EXPECT_FALSE (provider->deletePreset ("User/Crunch"));
}

TEST_F (PresetProviderTest, IdsFromOutsideCannotReachOtherFiles)
{
    // One file just outside the presets folder and one two levels deep inside it. Both must
    // survive every id below.
    const auto victim = root.getParentDirectory().getChildFile ("victim.kel");
    const auto deepVictim = root.getChildFile ("User/Sub/deep.kel");
    writeState (victim);
    writeState (deepVictim);
    const auto victimBytes = bytesOf (victim);

    // Parent-folder escapes in both separators, an absolute path without its extension, a
    // three-level id, and a path that climbs out through "..".
    const juce::String ids[] = { "../victim", "..\\victim", victim.getFullPathName().dropLastCharacters (4),
                                 "User/Sub/deep", "Presets/../../victim" };
    for (const auto& id : ids)
    {
        EXPECT_FALSE (provider->loadPreset (id)) << id;
        EXPECT_FALSE (provider->deletePreset (id)) << id;
    }
    EXPECT_EQ (bytesOf (victim), victimBytes);
    EXPECT_TRUE (deepVictim.existsAsFile());

    // The same through a crafted session state that names the file as current preset.
    auto xml = processor->parameters.copyState().createXml();
    keltav::writePresetDocument (*xml, "../victim", false, {});
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (*xml, state);
    ASSERT_TRUE (processor->restoreState (state.getData(), (int) state.getSize()));
    ASSERT_EQ (processor->getCurrentPresetPath(), "../victim");
    EXPECT_FALSE (provider->deletePreset (processor->getCurrentPresetPath()));
    EXPECT_TRUE (victim.existsAsFile());
    victim.deleteFile();
}

TEST_F (PresetProviderTest, ResolvesNamesIgnoringCase)
{
    writeState (root.getChildFile ("Factory/Default.kel"));
    // The file name is written in a different case, and its state carries inputGain 3.
    writeState (root.getChildFile ("User/X.KEL"), [this] { setParam (*processor, "inputGain", 3.0f); });
    writeState (root.getChildFile (" Foo /a.kel"));
    writeState (root.getChildFile ("User/Clean.kel"));

    EXPECT_EQ (provider->getPresetFile ("User/X"), root.getChildFile ("User/X.KEL"));
    EXPECT_EQ (provider->getPresetFile ("user/x"), root.getChildFile ("User/X.KEL"));
    // A folder on disk whose name has spaces around it is found from the trimmed id.
    EXPECT_EQ (provider->getPresetFile ("Foo/a"), root.getChildFile (" Foo /a.kel"));
    // A name with no file yet maps to a new ".kel" path.
    EXPECT_EQ (provider->getPresetFile ("User/New"), root.getChildFile ("User/New.kel"));   // to be created

    // What the list shows, loads.
    setParam (*processor, "inputGain", 0.0f);
    juce::Component parent;
    kelDSP::presets::Controller controller (*provider, parent, {}, {});
    // Loading by the listed id reads the upper-case file, so inputGain returns to 3.
    controller.loadPresetByPath ("User/X");
    EXPECT_EQ (controller.getCurrentId(), "User/X");
    EXPECT_EQ (processor->getCurrentPresetPath(), "User/X");
    EXPECT_NEAR (rawParam (*processor, "inputGain"), 3.0f, 1e-4f);
    controller.loadPresetByPath ("Foo/a");
    EXPECT_EQ (controller.getCurrentId(), "Foo/a");

    // "clean" beside "Clean" is the same preset: overwriting asks first and keeps one file.
    const auto before = bytesOf (root.getChildFile ("User/Clean.kel"));
    setParam (*processor, "inputGain", 6.0f);
    // "clean" matches the existing "Clean.kel", so a save without overwrite is refused and the
    // bytes stay.
    EXPECT_FALSE (provider->savePreset ("User/clean", false));
    EXPECT_EQ (bytesOf (root.getChildFile ("User/Clean.kel")), before);
    // With overwrite, the existing file gets the new state. No lower-case file appears, and User
    // still holds just X.KEL and Clean.kel.
    EXPECT_TRUE (provider->savePreset ("User/clean", true));
    EXPECT_NE (bytesOf (root.getChildFile ("User/Clean.kel")), before);
    EXPECT_FALSE (root.getChildFile ("User").findChildFiles (juce::File::findFiles, false, "clean.kel")
                      .contains (root.getChildFile ("User/clean.kel")));
    EXPECT_EQ (root.getChildFile ("User").getNumberOfChildFiles (juce::File::findFiles), 2);
}

TEST_F (PresetProviderTest, SavesTheStateWithoutInterfaceSettings)
{
    auto& live = processor->parameters.state;
    // The live state gets interface properties, two panel-visibility PARAM children, two old
    // impulse-response elements and an extra child. Only some of them should reach the file.
    live.setProperty ("uiLastTab", 2, nullptr);
    live.setProperty ("uiShortcutsEnabled", true, nullptr);
    for (const auto* id : { "advancedPanelVisible", "PedalsPanelVisible" })
    {
        juce::ValueTree panel ("PARAM");
        panel.setProperty ("id", id, nullptr).setProperty ("value", 1.0f, nullptr);
        live.appendChild (panel, nullptr);
    }
    for (int i = 0; i < 2; ++i)
        live.appendChild (juce::ValueTree (keltav::userIRStateTag).setProperty ("schemaVersion", 7, nullptr), nullptr);
    live.appendChild (juce::ValueTree ("Extra").setProperty ("kept", "yes", nullptr), nullptr);

    // With no cabinet page, the impulse-response element is written from the processor alone.
    withPage = false;
    ASSERT_TRUE (provider->savePreset ("User/Plain", false));
    EXPECT_EQ (processor->getCurrentPresetPath(), "User/Plain");

    const auto bytes = bytesOf (root.getChildFile ("User/Plain.kel"));
    ASSERT_GT (bytes.getSize(), 8u);
    // The file starts with the header that JUCE's binary XML form writes.
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes.getData(), 4), "VC2!");

    auto xml = savedXml ("User/Plain.kel");
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "KelTavAmpParameters");
    EXPECT_FALSE (xml->hasAttribute ("uiLastTab"));
    EXPECT_FALSE (xml->hasAttribute ("uiShortcutsEnabled"));
    EXPECT_NE (xml->getChildByName ("Extra"), nullptr);

    // Every real parameter is kept, the two panel entries are dropped (matched ignoring case), and
    // the two old impulse-response elements become one.
    int params = 0, irElements = 0;
    for (auto* child : xml->getChildIterator())
    {
        const auto id = child->getStringAttribute ("id");
        EXPECT_FALSE (id.equalsIgnoreCase ("advancedPanelVisible") || id.equalsIgnoreCase ("pedalsPanelVisible")) << id;
        params += child->hasTagName ("PARAM") ? 1 : 0;
        irElements += child->getTagName().equalsIgnoreCase (keltav::userIRStateTag) ? 1 : 0;
    }
    EXPECT_EQ (params, processor->getParameters().size());
    EXPECT_EQ (irElements, 1);

    // The one impulse-response element comes last, at schema version 1. With no page and no bank
    // it has both indexes at 0, no path and no listed files.
    auto* ir = xml->getChildElement (xml->getNumChildElements() - 1);
    ASSERT_TRUE (ir->hasTagName (keltav::userIRStateTag));
    EXPECT_EQ (ir->getIntAttribute ("schemaVersion"), 1);
    EXPECT_EQ (ir->getIntAttribute ("cab1UserIndex", -1), 0);
    EXPECT_EQ (ir->getIntAttribute ("cab2UserIndex", -1), 0);
    EXPECT_EQ (ir->getStringAttribute ("cab1UserPath", "x"), "");
    EXPECT_EQ (ir->getNumChildElements(), 0);
}

TEST_F (PresetProviderTest, SavesTheCabinetPageSelection)
{
    const auto wav = root.getChildFile ("irs/One.wav");
    wav.getParentDirectory().createDirectory();
    ASSERT_TRUE (writeImpulse (wav));
    processor->setUserIRBank (keltav::loadUserIRFiles ({ wav.getFullPathName() }).irs);

    // Slot 1 is on factory cabinet 4. Slot 2 is on user index 3, which a bank of one file does not
    // have.
    page.user[0] = false; page.index[0] = 4;
    page.user[1] = true;  page.index[1] = 3;   // beyond the bank: index kept, no path
    ASSERT_TRUE (provider->savePreset ("User/Page", false));

    auto xml = savedXml ("User/Page.kel");
    ASSERT_NE (xml, nullptr);
    auto* ir = xml->getChildByName (keltav::userIRStateTag);
    ASSERT_NE (ir, nullptr);
    // A factory slot stores user index 0. The user slot keeps index 3 but no path, since the bank
    // has no such entry.
    EXPECT_FALSE (ir->getBoolAttribute ("cab1UseUser"));
    EXPECT_EQ (ir->getIntAttribute ("cab1UserIndex"), 0);
    EXPECT_TRUE (ir->getBoolAttribute ("cab2UseUser"));
    EXPECT_EQ (ir->getIntAttribute ("cab2UserIndex"), 3);
    EXPECT_EQ (ir->getStringAttribute ("cab2UserPath"), "");
    // The bank's one file is listed as a child with its full path.
    ASSERT_EQ (ir->getNumChildElements(), 1);
    EXPECT_EQ (ir->getChildElement (0)->getStringAttribute ("path"), wav.getFullPathName());
}

TEST_F (PresetProviderTest, OverwritesOnlyWhenAsked)
{
    const auto file = root.getChildFile ("User/Lead.kel");
    // Large padding makes the first file bigger than the later overwrite. A smaller second file
    // shows the file was replaced, not written over in place.
    processor->parameters.state.appendChild (
        juce::ValueTree ("Padding").setProperty ("text", juce::String::repeatedString ("pad", 2000), nullptr), nullptr);
    ASSERT_TRUE (provider->savePreset ("User/Lead", false));
    const auto first = bytesOf (file);

    processor->parameters.state.removeChild (processor->parameters.state.getChildWithName ("Padding"), nullptr);
    setParam (*processor, "outputGain", -3.0f);
    processor->setCurrentPreset ("User/Other");

    // Without overwrite, the existing file and the current path both stay.
    EXPECT_FALSE (provider->savePreset ("User/Lead", false));
    EXPECT_EQ (bytesOf (file), first);
    EXPECT_EQ (processor->getCurrentPresetPath(), "User/Other");

    EXPECT_TRUE (provider->savePreset ("User/Lead", true));
    const auto second = bytesOf (file);
    EXPECT_LT (second.getSize(), first.getSize());
    auto xml = juce::AudioProcessor::getXmlFromBinary (second.getData(), (int) second.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getChildByName ("Padding"), nullptr);
    EXPECT_EQ (processor->getCurrentPresetPath(), "User/Lead");
    // One visible file remains, so no temporary file is left beside it.
    EXPECT_EQ (root.getChildFile ("User").getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, "*"), 1);
}

TEST_F (PresetProviderTest, FailedWriteKeepsTheOldFile)
{
    const auto folder = root.getChildFile ("User");
    const auto file = folder.getChildFile ("Keep.kel");
    ASSERT_TRUE (provider->savePreset ("User/Keep", false));
    const auto old = bytesOf (file);
    setParam (*processor, "outputGain", -6.0f);
    processor->setCurrentPreset ("User/Elsewhere");

    // A write that runs out of room part-way (as on a full disk): the file-size limit
    // makes the write fail for any user, root included.
    {
        // With a 1024-byte file-size limit, a write past it fails with EFBIG. Ignoring SIGXFSZ
        // keeps that from ending the process. The limit and the handler are restored before
        // anything is checked.
        const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        rlimit saved {};
        ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        small.rlim_cur = 1024;
        ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);
        const bool ok = provider->savePreset ("User/Keep", true);
        setrlimit (RLIMIT_FSIZE, &saved);
        std::signal (SIGXFSZ, previousHandler);

        EXPECT_FALSE (ok);
        EXPECT_EQ (bytesOf (file), old);
        // The system's own words, as the write that went past the limit heard them.
        EXPECT_EQ (provider->lastSaveFailure().reason, juce::String (std::strerror (EFBIG)));
        EXPECT_EQ (provider->lastSaveFailure().kind, keltav::FileWriteFailure::Kind::other);
    }

    // A folder the user may not write to.
    if (geteuid() != 0)
    {
        // Root ignores folder permissions, so this check runs only for other users. The folder is
        // made writable again before the checks, so teardown can delete it.
        ASSERT_TRUE (folder.setReadOnly (true, false));
        EXPECT_FALSE (provider->savePreset ("User/Keep", true));
        folder.setReadOnly (false, false);
        EXPECT_EQ (bytesOf (file), old);
        EXPECT_EQ (provider->lastSaveFailure().kind, keltav::FileWriteFailure::Kind::noPermission);
    }

    // Failed saves leave the current path and the single file as they were.
    EXPECT_EQ (processor->getCurrentPresetPath(), "User/Elsewhere");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*"), 1);   // no temporary left over
}

namespace
{
    // Where a read-only file system is mounted for the test's second process (see below).
    constexpr const char* readOnlyHomeVariable = "KELTAV_READ_ONLY_HOME";
    // Set to "folder" or "home", naming which prepare step ran.
    constexpr const char* readOnlyCaseVariable = "KELTAV_READ_ONLY_CASE";
}

// A save into a folder on a read-only file system: in a presets folder that exists, and in
// a HOME where none exists yet. Root writes through permissions, so the file system has to
// be read-only itself: the test runs again as a second process in a user and mount
// namespace of its own, where a read-only tmpfs is the HOME.
TEST_F (PresetProviderTest, ASaveOnAReadOnlyFileSystemSaysSoAndWritesNothing)
{
    // The parent copies this text into the mount, so the second process can check that the old
    // preset is unchanged.
    const juce::String keptBytes ("the preset as it was");
    if (const char* readOnlyHome = std::getenv (readOnlyHomeVariable))
    {
        // The second process: HOME is the read-only mount now.
        setenv ("HOME", readOnlyHome, 1);
        const auto readOnlyRoot = keltav::getPresetsRootFolder();
        const bool folderCase = juce::String (std::getenv (readOnlyCaseVariable)) == "folder";
        // The folder case writes over the existing Keep. The home case tries a new preset where no
        // folder exists.
        const auto id = folderCase ? juce::String ("User/Keep") : juce::String ("User/New");
        const auto file = readOnlyRoot.getChildFile (id + ".kel");
        processor->setCurrentPreset ("User/Elsewhere");

        EXPECT_FALSE (provider->savePreset (id, true));
        EXPECT_EQ (provider->lastSaveFailure().kind, keltav::FileWriteFailure::Kind::readOnly);
        EXPECT_EQ (provider->lastSaveFailure().reason, juce::String (std::strerror (EROFS)));
        EXPECT_EQ (processor->getCurrentPresetPath(), "User/Elsewhere");
        if (folderCase)
        {
            EXPECT_EQ (file.loadFileAsString(), keptBytes);
            EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "*"), 1);
        }
        else
        {
            // In the home case the presets folder must not have been created.
            EXPECT_FALSE (readOnlyRoot.exists());
        }
        return;
    }

    // A trial run of unshare with a user and a mount namespace. If it fails to start, takes over
    // 10 s or exits non-zero, the test is skipped.
    if (juce::ChildProcess probe; ! probe.start ("unshare -rm true") || ! probe.waitForProcessToFinish (10000)
                                  || probe.getExitCode() != 0)
        GTEST_SKIP() << "no user and mount namespaces here to mount a read-only file system in";

    // The mount point and the kept file sit beside the presets folder, not inside it.
    const auto mountPoint = root.getSiblingFile ("read-only-home");
    const auto kept = root.getSiblingFile ("kept.kel");
    ASSERT_TRUE (mountPoint.createDirectory());
    ASSERT_TRUE (kept.replaceWithText (keptBytes));
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    // The presets folder relative to home, so the script can build the same layout inside the
    // mount.
    const auto presets = keltav::getPresetsRootFolder().getRelativePathFrom (juce::File::getSpecialLocation (juce::File::userHomeDirectory));

    struct Case { const char* name; const char* prepare; };
    // In the scripts, $1 is the mount point, $2 the kept file, $3 the presets path and $4 this
    // executable. The folder case fills a 1 MB tmpfs and then remounts it read-only. The home case
    // mounts it read-only and empty.
    const Case cases[] = {
        // The presets folder exists with a preset in it, then the file system turns read-only.
        { "folder", "mount -t tmpfs -o size=1m tmpfs \"$1\" && mkdir -p \"$1/$3/User\" && cp \"$2\" \"$1/$3/User/Keep.kel\""
                    " && mount -o remount,ro \"$1\"" },
        // An empty HOME that cannot take the presets folder.
        { "home", "mount -t tmpfs -o ro,size=1m tmpfs \"$1\"" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // After the prepare step, exec runs this same test binary with the two variables set,
        // filtered to just this test.
        const juce::String script = juce::String (c.prepare) + " && exec env " + readOnlyHomeVariable + "=\"$1\" "
                                    + readOnlyCaseVariable + "=" + c.name + " KELTAV_TEST_SHARED_DISPLAY=1 \"$4\""
                                    + " --gtest_filter=PresetProviderTest.ASaveOnAReadOnlyFileSystemSaysSoAndWritesNothing";
        juce::ChildProcess child;
        // The "sh" after the script becomes $0, so the four paths land in $1 to $4.
        ASSERT_TRUE (child.start (juce::StringArray { "unshare", "-rm", "sh", "-c", script, "sh",
                                                      mountPoint.getFullPathName(), kept.getFullPathName(), presets, self }));
        const auto output = child.readAllProcessOutput();
        ASSERT_TRUE (child.waitForProcessToFinish (60000));
        // Both the exit code and the passed line are needed. A skipped or unmatched run can exit 0
        // without reporting one passed test.
        EXPECT_EQ (child.getExitCode(), 0u) << output;
        EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
    }

    mountPoint.deleteRecursively();
    kept.deleteFile();
}

TEST_F (PresetProviderTest, RefusedFilesAreFailedLoads)
{
    const auto folder = root.getChildFile ("User");
    folder.createDirectory();
    // Five refused inputs: an empty file, plain text, binary XML with a foreign root tag, a file
    // one byte past maxPresetFileBytes, and a preset with no file.
    folder.getChildFile ("Empty.kel").create();
    folder.getChildFile ("Text.kel").replaceWithText ("not a preset");
    juce::MemoryBlock foreign;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SomethingElse"), foreign);
    folder.getChildFile ("Foreign.kel").replaceWithData (foreign.getData(), foreign.getSize());
    {
        juce::FileOutputStream big (folder.getChildFile ("Huge.kel"));
        ASSERT_TRUE (big.openedOk());
        // Seeking to the limit and writing one byte makes the file exactly one byte over.
        ASSERT_TRUE (big.setPosition (EditorPresetProvider::maxPresetFileBytes));
        big.writeByte (0);
    }
    writeState (root.getChildFile ("Factory/Default.kel"), [this] { setParam (*processor, "inputGain", -4.0f); });

    setParam (*processor, "inputGain", 5.0f);
    processor->setCurrentPreset ("User/Start");
    int applied = 0;
    provider->onApplied = [&applied] { ++applied; };

    for (const auto* id : { "User/Empty", "User/Text", "User/Foreign", "User/Huge", "User/Missing" })
    {
        // A refused load changes neither the current path nor inputGain.
        EXPECT_FALSE (provider->loadPreset (id)) << id;
        EXPECT_EQ (processor->getCurrentPresetPath(), "User/Start") << id;
        EXPECT_NEAR (rawParam (*processor, "inputGain"), 5.0f, 1e-4f) << id;
    }
    // No refused load ran the applied callback or re-selected a cabinet.
    EXPECT_EQ (applied, 0);
    EXPECT_TRUE (page.calls.isEmpty());

    // The controller then walks on to the default.
    juce::Component parent;
    kelDSP::presets::Controller controller (*provider, parent, {}, {});
    // When the named preset is refused, the controller loads Factory/Default instead. Its
    // inputGain of -4 applies, and the callback runs once.
    controller.loadPresetByPath ("User/Foreign");
    EXPECT_EQ (controller.getCurrentId(), "Factory/Default");
    EXPECT_EQ (processor->getCurrentPresetPath(), "Factory/Default");
    EXPECT_NEAR (rawParam (*processor, "inputGain"), -4.0f, 1e-4f);
    EXPECT_EQ (applied, 1);
}

TEST_F (PresetProviderTest, LoadKeepsTheEditorsInterfaceSettings)
{
    // The interface properties are present or absent in the live state and in the file, in all
    // four combinations.
    const struct { bool liveHasTab; bool fileHasTab; } cases[] = { { true, true }, { true, false }, { false, true }, { false, false } };

    for (const auto& c : cases)
    {
        auto& live = processor->parameters.state;
        const auto file = root.getChildFile ("User/Ui.kel");
        writeState (file, [&]
        {
            live.removeProperty ("uiLastTab", nullptr);
            live.removeProperty ("uiShortcutsEnabled", nullptr);
            if (c.fileHasTab)
            {
                live.setProperty ("uiLastTab", 1, nullptr);
                live.setProperty ("uiShortcutsEnabled", false, nullptr);
            }
        });

        live.removeProperty ("uiLastTab", nullptr);
        live.removeProperty ("uiShortcutsEnabled", nullptr);
        if (c.liveHasTab)
        {
            live.setProperty ("uiLastTab", 3, nullptr);
            live.setProperty ("uiShortcutsEnabled", true, nullptr);
        }

        Probe::dirty (*processor, Probe::eq).store (false);
        ASSERT_TRUE (provider->loadPreset ("User/Ui"));

        const auto& after = processor->parameters.state;
        // After a load, the interface properties are exactly what the live state had before it,
        // whatever the file held.
        EXPECT_EQ (after.hasProperty ("uiLastTab"), c.liveHasTab) << c.liveHasTab << c.fileHasTab;
        EXPECT_EQ (after.hasProperty ("uiShortcutsEnabled"), c.liveHasTab) << c.liveHasTab << c.fileHasTab;
        if (c.liveHasTab)
        {
            EXPECT_EQ ((int) after.getProperty ("uiLastTab"), 3);
            EXPECT_TRUE ((bool) after.getProperty ("uiShortcutsEnabled"));
        }
        // The load sets the probe's eq dirty flag, sets the path and leaves the preset unmodified.
        EXPECT_TRUE (Probe::dirty (*processor, Probe::eq).load());
        EXPECT_EQ (processor->getCurrentPresetPath(), "User/Ui");
        EXPECT_FALSE (processor->presetModified.load());
        file.deleteFile();
    }
}

TEST_F (PresetProviderTest, ReselectsCabinetsFromWhatTheRestoreResolved)
{
    const auto wav = root.getChildFile ("irs/Room.wav");
    wav.getParentDirectory().createDirectory();
    ASSERT_TRUE (writeImpulse (wav));

    // Saved with slot 1 on the user file and slot 2 on factory cabinet 5.
    processor->setUserIRBank (keltav::loadUserIRFiles ({ wav.getFullPathName() }).irs);
    // The preset is saved with slot 1 on user index 1, cab1Index at 3 and cab2Index at 5, without
    // the page.
    processor->selectUserIR (1, 1);
    setParam (*processor, "cab1Index", 3.0f);
    setParam (*processor, "cab2Index", 5.0f);
    withPage = false;
    ASSERT_TRUE (provider->savePreset ("User/WithIR", false));
    withPage = true;

    auto* cab1 = processor->parameters.getParameter ("cab1Index");
    GestureStarts gestures;
    cab1->addListener (&gestures);

    // The file is there: one bank install (one read) and the page follows the restore.
    processor->clearUserIR (1);
    const auto generation = Probe::bank (*processor).generation.load();
    ASSERT_TRUE (provider->loadPreset ("User/WithIR"));
    EXPECT_EQ (Probe::bank (*processor).generation.load(), generation + 1);
    EXPECT_EQ (page.calls.joinIntoString ("|"), "1:user:1|2:factory:5");
    EXPECT_EQ (processor->getUserIRIndex (1), 1);
    // Re-selecting through the page starts no parameter gesture on cab1Index.
    EXPECT_EQ (gestures.starts, 0);

    // The file is gone: factory cabinet 1, index 1; one gesture only when the index moved.
    ASSERT_TRUE (wav.deleteFile());
    // With the file gone, slot 1 falls back to factory cabinet 1. From index 3 the parameter moves
    // and one gesture starts. From index 1 nothing moves and no gesture starts.
    const struct { float indexBefore; int gestures; } cases[] = { { 3.0f, 1 }, { 1.0f, 0 } };
    for (const auto& c : cases)
    {
        setParam (*processor, "cab1Index", c.indexBefore);
        page.calls.clear();
        gestures.starts = 0;

        ASSERT_TRUE (provider->loadPreset ("User/WithIR"));
        EXPECT_EQ (page.calls.joinIntoString ("|"), "1:factory:1:fallback|2:factory:5") << c.indexBefore;
        EXPECT_EQ (processor->getUserIRIndex (1), 0);
        EXPECT_NEAR (rawParam (*processor, "cab1Index"), 1.0f, 1e-6f);
        EXPECT_EQ (gestures.starts, c.gestures) << c.indexBefore;
    }

    // No cabinet page: the same restore, nothing to re-select.
    withPage = false;
    page.calls.clear();
    ASSERT_TRUE (provider->loadPreset ("User/WithIR"));
    EXPECT_TRUE (page.calls.isEmpty());
    cab1->removeListener (&gestures);
}

//==============================================================================
// A short scripted session for a person to read: presets saved, listed, loaded and
// deleted through a real processor in the test's HOME.
TEST_F (PresetProviderTest, ScriptedSession)
{
    Probe::installFactoryPresets (*processor);
    juce::Component parent;
    kelDSP::presets::Controller controller (*provider, parent, {}, {});
    std::ostringstream log;

    // Logs each folder under the presets folder with its file count. For User it also logs each
    // file's name and size.
    const auto tree = [&]
    {
        for (const auto& folder : root.findChildFiles (juce::File::findDirectories, false, "*"))
        {
            auto files = folder.findChildFiles (juce::File::findFiles, false, "*");
            files.sort();
            log << "  " << folder.getFileName() << "/ (" << files.size() << ")";
            if (folder.getFileName() == "User")
                for (const auto& f : files)
                    log << " " << f.getFileName() << " [" << f.getSize() << " B]";
            log << "\n";
        }
    };
    // Sets the gain, cleans the typed name, and saves into User without overwrite. When the save
    // is refused, the log says whether a file by that name already exists. A successful save is
    // rescanned and loaded.
    const auto save = [&] (const juce::String& typed, float gain)
    {
        setParam (*processor, "inputGain", gain);
        const auto name = kelDSP::presets::sanitisePresetName (typed);
        const bool ok = name.isNotEmpty() && provider->savePreset ("User/" + name, false);
        const auto exists = name.isNotEmpty() && ! ok && provider->getPresetFile ("User/" + name).existsAsFile();
        log << "save \"" << typed << "\" -> " << (name.isEmpty() ? "(invalid name)" : "User/" + name) << ": "
            << (ok ? "ok" : exists ? "exists as " + provider->getPresetFile ("User/" + name).getFileName() + ", not overwritten" : "refused") << "\n";
        if (ok)
        {
            controller.rescanAndSelect();
            controller.loadPresetByPath ("User/" + name);
        }
    };

    log << "root " << root.getFullPathName() << "\n";
    // Typed names with spaces and an extension, with a colon, with a dot, and one that differs
    // from the first only in case.
    save ("  Clean Lead.kel ", 2.0f);
    save ("Crunch: Rhythm", -1.5f);
    save ("com1.old", 0.0f);
    save ("clean lead", 9.0f);
    controller.rescanAndSelect();
    log << "tree:\n";
    tree();
    // Logs the list size, the first id and the last two ids.
    log << "list (" << controller.getPresetList().size() << "): first " << controller.getPresetList().front().id
        << ", last two " << controller.getPresetList()[controller.getPresetList().size() - 2].id
        << ", " << controller.getPresetList().back().id << "\n";

    setParam (*processor, "inputGain", 0.0f);
    // Loads by an id written all in lower case.
    controller.loadPresetByPath ("user/clean lead");
    log << "load user/clean lead -> current " << processor->getCurrentPresetPath()
        << ", shown \"" << controller.getShownText() << "\", inputGain " << rawParam (*processor, "inputGain") << "\n";
    controller.nextPreset();
    log << "next -> " << controller.getCurrentId() << ", inputGain " << rawParam (*processor, "inputGain") << "\n";

    // A factory preset is refused; a user preset is deleted.
    log << "delete Factory/Default: " << (provider->deletePreset ("Factory/Default") ? "deleted" : "refused") << "\n";
    log << "delete User/Clean Lead: " << (provider->deletePreset ("User/Clean Lead") ? "deleted" : "refused") << "\n";
    controller.rescanAndSelect();
    // After the delete, the rescan and the load return to Factory/Default, which the checks below
    // confirm.
    controller.loadPresetByPath ("Factory/Default");
    log << "after delete -> current " << processor->getCurrentPresetPath() << ", list " << controller.getPresetList().size() << "\ntree:\n";
    tree();

    std::cout << log.str();
    EXPECT_EQ (processor->getCurrentPresetPath(), "Factory/Default");
    EXPECT_FALSE (root.getChildFile ("User/Clean Lead.kel").exists());
    EXPECT_TRUE (root.getChildFile ("User/Crunch Rhythm.kel").existsAsFile());
}
