// The saved state: framing, round trips, the user impulse-response selection, the
// preset document with its modified flag, failure handling and stored fixtures.

#include "ProcessorTestSupport.h"
#include "processor/PresetFolder.h"
#include "processor/StateFormat.h"
#include "processor/UserIRFiles.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

using keltav::test::Probe;
using keltav::test::rawParam;
using keltav::test::setParam;

namespace
{
// Asks the temp directory for a child name that is not yet on disk, so each call gets a new, empty
// folder; with the name taken, a number is appended without brackets.
juce::File freshFolder (const juce::String& name)
{
    auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, "", false);
    dir.createDirectory();
    return dir;
}

// A fresh HOME for one test, so its presets folder starts empty; the previous one comes back
// at the end of the scope.
struct ScopedHome
{
    // The third argument 1 overwrites any existing HOME. Both members are initialised before this
    // body runs, so the old value is captured before HOME points at the new folder.
    ScopedHome() { setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1); }
    ~ScopedHome()
    {
        // HOME goes back first, then the folder and every preset written under it are deleted, so
        // no test sees another's files.
        setenv ("HOME", saved.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    const juce::String saved { std::getenv ("HOME") };
    const juce::File folder = freshFolder ("keltav-home");
};

// A user impulse response on disk: a short decaying tone, so it is not silent.
juce::File writeIr (const juce::File& dir, const juce::String& fileName, float freq = 300.0f)
{
    // Builds 2000 mono samples at 48 kHz: a sine at freq under an envelope of 0.5·exp(-i/300),
    // which is about 0.18 at i = 300 and about 0.0006 at the last sample, so the file is clearly
    // not silent.
    auto file = dir.getChildFile (fileName);
    juce::AudioBuffer<float> b (1, 2000);
    for (int i = 0; i < b.getNumSamples(); ++i)
        b.setSample (0, i, 0.5f * std::exp (-i / 300.0f) * std::sin (juce::MathConstants<float>::twoPi * freq * i / 48000.0f));

    juce::WavAudioFormat wav;
    // Writes 24-bit mono at 48000 Hz. The file is complete only once the writer is destroyed when
    // this function returns, which happens before any caller reads it.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
    return file;
}

// Turns files into full paths and runs them through the same loader the processor uses, keeping
// only the loaded responses, so a test can hand the processor a bank as it would be built from
// disk.
std::vector<ampcore::UserIRBank::IR> bankOf (const juce::Array<juce::File>& files)
{
    juce::StringArray paths;
    for (auto& f : files)
        paths.add (f.getFullPathName());
    return keltav::loadUserIRFiles (paths).irs;
}

// Wraps getStateInformation so a saved state can be written as one expression and compared byte
// for byte.
juce::MemoryBlock saveState (KelTavAmpAudioProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation (b);
    return b;
}

// Parses a framed blob back into XML. It yields null when the blob cannot be read, which is why
// callers assert non-null before they dereference it.
std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& blob)
{
    return juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
}

// Counts only direct children whose tag matches exactly, so a duplicated element written by two
// saves would show up as 2.
int countChildren (const juce::XmlElement& root, const char* tag)
{
    int n = 0;
    for (auto* c : root.getChildIterator())
        n += c->getTagName() == tag ? 1 : 0;
    return n;
}

// Runs the message-thread duties the asynchronous updater would run.
void settleMessages (KelTavAmpAudioProcessor& p)
{
    // The modified flag and other deferred work are computed in this update, so tests call it
    // directly after each change instead of running a message loop.
    Probe::asyncUpdate (p);
}

// Counts change broadcasts, so a test can check that a message is sent only when the modified flag
// flips.
struct ChangeCounter : juce::ChangeListener
{
    int count = 0;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
};

// Values away from the defaults for a spread of parameter kinds.
const struct { const char* id; float value; } someChanges[] = {
    { "inputGain", 4.5f }, { "gateThreshold", -62.3f }, { "channelSwitch", 1.0f },
    { "ampCh2Gain", 8.25f }, { "ampCh1Treble", 2.0f }, { "delayRackTime", 733.0f },
    { "delayRackDivision", 9.0f }, { "cab2Index", 12.0f }, { "eq1k", -4.5f },
    { "cabEqHPF", 95.0f }, { "reverbRackOn", 1.0f }, { "monoStereoMode", 1.0f },
    { "snapPedalOn", 1.0f }, { "unmudThresh", -12.0f },
};
}

// Checks the byte layout of a saved state: a four-byte marker, a 32-bit length, the XML text, and
// a trailing zero byte.
TEST (State, BlobFraming)
{
    KelTavAmpAudioProcessor p;
    const auto blob = saveState (p);
    const auto* bytes = static_cast<const uint8_t*> (blob.getData());

    // At least 10 bytes are needed: 8 header bytes and the trailing zero leave at least one byte
    // of text.
    ASSERT_GT (blob.getSize(), 9u);
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    // Bytes 4–7 are read little-endian, lowest byte first. For example, E8 03 00 00 gives 1000.
    const uint32_t count = (uint32_t) bytes[4] | ((uint32_t) bytes[5] << 8) | ((uint32_t) bytes[6] << 16) | ((uint32_t) bytes[7] << 24);
    // The length excludes the 8 header bytes and the final zero. A 1009-byte blob must therefore
    // store 1000.
    EXPECT_EQ (count, blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    // Reads exactly the counted bytes after the header, so the text check below sees only what the
    // length field claims.
    const juce::String text (juce::CharPointer_UTF8 ((const char*) bytes + 8), (size_t) count);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <KelTavAmpParameters"));

    auto xml = xmlOf (blob);
    ASSERT_NE (xml, nullptr);
    // Only direct PARAM children are counted. The expected figure is the processor's number of
    // parameters.
    EXPECT_EQ (countChildren (*xml, "PARAM"), 102);
    EXPECT_EQ (xml->getStringAttribute ("tunerFastModeSession"), "1");
    auto* doc = xml->getChildByName ("kelTAVPresetDocument");
    ASSERT_NE (doc, nullptr);
    // A freshly built processor already carries a preset document naming the factory default, and
    // a valid clean snapshot to compare against.
    EXPECT_EQ (doc->getStringAttribute ("currentPresetPath"), "Factory/Default");
    EXPECT_EQ (doc->getStringAttribute ("cleanSnapshotValid"), "1");
    auto* ir = xml->getChildByName ("kelTAVUserIRState");
    ASSERT_NE (ir, nullptr);
    EXPECT_EQ (ir->getStringAttribute ("schemaVersion"), "1");
    EXPECT_EQ (ir->getStringAttribute ("cab1UseUser"), "0");
}

TEST (State, RoundTripKeepsParametersSelectionTunerModeAndPresetDocument)
{
    const auto dir = freshFolder ("keltav-state-irs");
    const auto a = writeIr (dir, "Room A.wav", 200.0f);
    const auto b = writeIr (dir, "Room B.wav", 500.0f);

    KelTavAmpAudioProcessor source;
    for (const auto& c : someChanges)
        setParam (source, c.id, c.value);
    // The bank is loaded from real files. Selection indices are 1-based, since 0 means the factory
    // response.
    source.setUserIRBank (bankOf ({ a, b }));
    // Cabinet 1 takes the second file and cabinet 2 the first, so a restore that swapped or reset
    // them would be caught.
    source.selectUserIR (1, 2);
    source.selectUserIR (2, 1);
    // The fresh state stores the tuner fast mode as "1", so false is the value that has to be
    // carried across.
    source.setTunerFastMode (false);
    source.setCurrentPreset ("User/My Sound");
    // setCurrentPreset recorded inputGain at 4.5 (from someChanges) as clean. Moving it to 5.5
    // makes the state differ from that snapshot.
    setParam (source, "inputGain", 5.5f);   // the saved preset is now modified
    // The modified flag is only recomputed in the deferred update, so it must run before the
    // assertion.
    settleMessages (source);
    ASSERT_TRUE (source.presetModified.load());

    const auto blob = saveState (source);

    KelTavAmpAudioProcessor restored;
    ASSERT_TRUE (restored.restoreState (blob.getData(), (int) blob.getSize()));
    settleMessages (restored);

    // Every parameter of the source is compared by its raw value, and the id is streamed so a
    // failure names the parameter.
    for (auto* param : source.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        ASSERT_NE (ranged, nullptr);
        const auto id = ranged->getParameterID();
        EXPECT_FLOAT_EQ (rawParam (restored, id.toRawUTF8()), rawParam (source, id.toRawUTF8())) << id;
    }
    EXPECT_EQ (restored.getUserIRPaths(), source.getUserIRPaths());
    EXPECT_EQ (restored.getUserIRIndex (1), 2);
    EXPECT_EQ (restored.getUserIRIndex (2), 1);
    EXPECT_FALSE (restored.tunerFastMode.load());
    EXPECT_EQ (restored.getCurrentPresetPath(), "User/My Sound");
    EXPECT_TRUE (restored.presetModified.load()) << "the clean snapshot travels with the state";

    // Back to the saved preset's value: clean again.
    setParam (restored, "inputGain", 4.5f);
    // 4.5 equals the value in the snapshot that came with the blob, so the recomputed flag clears.
    settleMessages (restored);
    EXPECT_FALSE (restored.presetModified.load());

    // Removes the temporary impulse-response files.
    dir.deleteRecursively();
}

TEST (State, ReopenedUnchangedSessionIsNotModifiedAndTreeStaysClean)
{
    KelTavAmpAudioProcessor source;
    setParam (source, "ampCh1Bass", 7.0f);
    source.setCurrentPreset ("Factory/Rockstar");
    // The state is saved straight after the preset is recorded, so it equals its own snapshot and
    // should reopen unmodified.
    const auto blob = saveState (source);

    KelTavAmpAudioProcessor reopened;
    ASSERT_TRUE (reopened.restoreState (blob.getData(), (int) blob.getSize()));
    settleMessages (reopened);

    EXPECT_FALSE (reopened.presetModified.load());
    EXPECT_EQ (reopened.getCurrentPresetPath(), "Factory/Rockstar");
    // The restore takes the document, the selection element and the tuner attribute out of the
    // live tree. They exist only in the written blob.
    EXPECT_FALSE (reopened.parameters.state.getChildWithName ("kelTAVPresetDocument").isValid());
    EXPECT_FALSE (reopened.parameters.state.getChildWithName ("kelTAVUserIRState").isValid());
    EXPECT_FALSE (reopened.parameters.state.hasProperty ("tunerFastModeSession"));

    // Saving twice after a restore gives one of each element.
    saveState (reopened);
    // The first save is discarded. If saving left elements behind in the tree, this second save
    // would carry two of each, so a count of 1 shows each save writes them fresh.
    auto xml = xmlOf (saveState (reopened));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (countChildren (*xml, "kelTAVPresetDocument"), 1);
    EXPECT_EQ (countChildren (*xml, "kelTAVUserIRState"), 1);
}

TEST (State, UnknownParamEntriesSurviveAndMissingOnesTakeDefaults)
{
    KelTavAmpAudioProcessor p;
    // outputGain is moved before the restore. The blob has no entry for it, and the test expects
    // the restore to bring it back to 0.
    setParam (p, "outputGain", 6.0f);

    // The root tag matches the processor's own, but there is no preset document or selection
    // element, and there are entries for ids the processor does not define.
    juce::XmlElement root ("KelTavAmpParameters");
    for (const auto* id : { "tolveOn", "powerAmp6L6" })
    {
        auto* e = root.createNewChildElement ("PARAM");
        e->setAttribute ("id", id);
        e->setAttribute ("value", 1.0);
    }
    auto* known = root.createNewChildElement ("PARAM");
    known->setAttribute ("id", "ampCh1Bass");
    known->setAttribute ("value", 3.0);
    juce::MemoryBlock preset;
    // Frames the XML into the same blob layout a save produces.
    juce::AudioProcessor::copyXmlToBinary (root, preset);

    ASSERT_TRUE (p.restoreState (preset.getData(), (int) preset.getSize()));
    EXPECT_FLOAT_EQ (rawParam (p, "ampCh1Bass"), 3.0f);
    EXPECT_FLOAT_EQ (rawParam (p, "outputGain"), 0.0f);
    // With no document in the blob, the preset path falls back to the factory default.
    EXPECT_EQ (p.getCurrentPresetPath(), "Factory/Default");

    // The unknown PARAM entries must stay in the tree and be written again by the next save.
    auto xml = xmlOf (saveState (p));
    ASSERT_NE (xml, nullptr);
    juce::StringArray ids;
    for (auto* c : xml->getChildWithTagNameIterator ("PARAM"))
        ids.add (c->getStringAttribute ("id"));
    EXPECT_TRUE (ids.contains ("tolveOn"));
    EXPECT_TRUE (ids.contains ("powerAmp6L6"));
}

// Unreadable or foreign blobs change nothing and report failure.
TEST (State, InvalidBlobsChangeNothingAndFail)
{
    juce::MemoryBlock foreign;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SomeOtherPlugin"), foreign);
    // A correct marker with a length of zero, followed by text the length does not cover.
    const char magicOnly[] = { 'V', 'C', '2', '!', 0, 0, 0, 0, '<', 'a', '/', '>' };
    // The length claims 6 bytes, but those bytes are not well-formed XML.
    const char badXml[] = { 'V', 'C', '2', '!', 6, 0, 0, 0, '<', '<', '>', '!', 'x', 0, 0 };

    // The cases cover an empty blob, a header alone, a zero length, malformed XML, text without
    // the marker, and well-formed XML under another root tag.
    const struct { const char* name; juce::MemoryBlock blob; } cases[] = {
        { "empty", {} },
        { "eight bytes", { "VC2!\x01\0\0\0", 8 } },
        { "magic with zero count", { magicOnly, sizeof (magicOnly) } },
        { "garbage xml", { badXml, sizeof (badXml) } },
        { "plain text", { "hello world, not a state", 24 } },
        { "foreign root", foreign },
    };

    for (const auto& c : cases)
    {
        // Each case starts from a new processor with a non-default knob and preset path, so any
        // change made by a failed restore would be visible.
        KelTavAmpAudioProcessor p;
        setParam (p, "ampCh1Mid", 9.0f);
        p.setCurrentPreset ("User/Keep Me");
        const auto before = saveState (p);

        EXPECT_FALSE (p.restoreState (c.blob.getData(), (int) c.blob.getSize())) << c.name;
        // stateRestored is raised even though the blob was rejected.
        EXPECT_TRUE (p.stateRestored.load()) << c.name;
        EXPECT_FLOAT_EQ (rawParam (p, "ampCh1Mid"), 9.0f) << c.name;
        EXPECT_EQ (p.getCurrentPresetPath(), "User/Keep Me") << c.name;
        // Comparing whole saves shows that nothing else changed either, including state that has
        // no getter.
        EXPECT_EQ (saveState (p), before) << c.name;
    }
}

// How a stored cabinet selection resolves against the files that could be read.
TEST (State, UserImpulseResponseSelectionResolution)
{
    const auto dir = freshFolder ("keltav-state-resolve");
    const auto one = writeIr (dir, "One.wav", 200.0f);
    const auto two = writeIr (dir, "Two.wav", 400.0f);
    // This path is never written, so it stands for a file that has been deleted since the state
    // was saved.
    const auto gone = dir.getChildFile ("Gone.wav");

    struct Case
    {
        const char* name;
        juce::StringArray irPaths;
        juce::String cab1Path;
        int cab1Index;
        int expectedUserIndex;   // 0: factory response, cab1Index parameter reset to 1
        int expectedBankSize;
    };
    // The expected results of the five cases. A stored path wins over the stored index (Two gives
    // 2 even with index 1). An empty path falls back to the index: 2 is in range, but 3 is past a
    // bank of 2 and gives 0. A stored path to a missing file gives 0 even though index 2 would
    // name Two. Gone is skipped, so Two moves to slot 1 and the path finds it there rather than at
    // the stored 2.
    const Case cases[] = {
        { "by path", { one.getFullPathName(), two.getFullPathName() }, two.getFullPathName(), 1, 2, 2 },
        { "empty path, index in range", { one.getFullPathName(), two.getFullPathName() }, "", 2, 2, 2 },
        { "empty path, index past the bank", { one.getFullPathName(), two.getFullPathName() }, "", 3, 0, 2 },
        { "selected file deleted", { one.getFullPathName(), gone.getFullPathName(), two.getFullPathName() },
          gone.getFullPathName(), 2, 0, 2 },
        { "stored path resolves after a skipped file", { gone.getFullPathName(), two.getFullPathName() },
          two.getFullPathName(), 2, 1, 1 },
    };

    for (const auto& c : cases)
    {
        KelTavAmpAudioProcessor p;
        // cab1Index starts at 5, so a reset to 1 on the factory fallback can be told apart from a
        // kept value.
        setParam (p, "cab1Index", 5.0f);
        auto base = xmlOf (saveState (p));
        ASSERT_NE (base, nullptr);

        // Writes the selection element: cabinet 1 is on with the case's paths and index, and
        // cabinet 2 is written as unused, so its index must read 0 afterwards.
        keltav::writeUserIRState (*base, keltav::userIRStateTag, c.irPaths, true, c.cab1Index, false, 0);
        // Overwrites the stored path after writing. An empty string makes the restore fall back to
        // the index.
        base->getChildByName (keltav::userIRStateTag)->setAttribute ("cab1UserPath", c.cab1Path);
        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (*base, blob);

        ASSERT_TRUE (p.restoreState (blob.getData(), (int) blob.getSize())) << c.name;
        EXPECT_EQ (p.getUserIRIndex (1), c.expectedUserIndex) << c.name;
        EXPECT_EQ (p.getUserIRPaths().size(), c.expectedBankSize) << c.name;
        // A resolved user response keeps cab1Index at 5. Falling back to the factory response sets
        // it to 1.
        EXPECT_FLOAT_EQ (rawParam (p, "cab1Index"), c.expectedUserIndex == 0 ? 1.0f : 5.0f) << c.name;
        EXPECT_EQ (p.getUserIRIndex (2), 0) << c.name;
    }
    dir.deleteRecursively();
}

TEST (State, ModifiedFlagFollowsParametersNotInterfaceSettings)
{
    KelTavAmpAudioProcessor p;
    ChangeCounter changes;
    p.addChangeListener (&changes);
    // Recording the preset on a fresh processor gives a clean state, yet it still sends a change
    // message.
    p.setCurrentPreset ("Factory/Default");
    settleMessages (p);
    // Change broadcasts are queued. This delivers them now, so the counter reflects them before
    // the checks.
    p.dispatchPendingMessages();
    const int afterSet = changes.count;
    EXPECT_GE (afterSet, 1) << "recording a preset broadcasts";
    EXPECT_FALSE (p.presetModified.load());

    // Interface properties are written straight into the tree without moving any parameter, so a
    // check has to be requested by hand. These properties must not make the preset dirty.
    p.parameters.state.setProperty ("uiLastTab", 3, nullptr);
    p.parameters.state.setProperty ("uiShortcutsEnabled", false, nullptr);
    p.requestPresetModifiedCheck();
    settleMessages (p);
    p.dispatchPendingMessages();
    EXPECT_FALSE (p.presetModified.load());
    EXPECT_EQ (changes.count, afterSet) << "no flip, no message";

    // The first parameter that differs flips the flag, and that flip sends exactly one message.
    setParam (p, "ampCh1Bass", 8.0f);
    settleMessages (p);
    p.dispatchPendingMessages();
    EXPECT_TRUE (p.presetModified.load());
    EXPECT_EQ (changes.count, afterSet + 1);

    setParam (p, "ampCh1Treble", 8.0f);   // still modified: no new message
    settleMessages (p);
    p.dispatchPendingMessages();
    EXPECT_EQ (changes.count, afterSet + 1);

    // 5.0 is the value both knobs had when the preset was recorded. Once both are back, the flag
    // flips to clean and sends the second message.
    setParam (p, "ampCh1Bass", 5.0f);
    setParam (p, "ampCh1Treble", 5.0f);
    settleMessages (p);
    p.dispatchPendingMessages();
    EXPECT_FALSE (p.presetModified.load());
    EXPECT_EQ (changes.count, afterSet + 2);

    p.removeChangeListener (&changes);
}

// The flag compares the state's values with the clean tree where it can; it must always
// say what comparing the written texts says, including after a restore (the snapshot known
// only as text) and when the tree's shape or the selection changes.
TEST (State, ModifiedFlagAgreesWithTheWrittenTexts)
{
    const auto dir = freshFolder ("keltav-state-flag");
    const auto ir = writeIr (dir, "Room.wav");

    KelTavAmpAudioProcessor p, other;
    // A continuous parameter is used so that a step of 1e-6 in normalised units is kept rather
    // than snapped to a step.
    auto* gain = p.parameters.getParameter ("ampCh2Gain");   // continuous
    ASSERT_NE (gain, nullptr);
    const float gainThen = gain->getValue();
    juce::String snapshot;

    // After a restore, the snapshot is only known from the blob's document, so the reference text
    // is taken from there.
    const auto restoreFrom = [&] (const juce::MemoryBlock& blob)
    {
        ASSERT_TRUE (p.restoreState (blob.getData(), (int) blob.getSize()));
        snapshot = keltav::readPresetDocument (*xmlOf (blob)).snapshot;
    };
    // Makes a blob from the second processor, with the preset recorded at the given bass. Treble
    // is optionally moved afterwards so the saved state is marked modified. The second processor
    // keeps its values between calls.
    const auto savedWith = [&] (float bass, bool modifiedAfterwards)
    {
        setParam (other, "ampCh1Bass", bass);
        other.setCurrentPreset ("User/Other");
        if (modifiedAfterwards)
            setParam (other, "ampCh1Treble", 9.0f);
        return saveState (other);
    };

    // The steps run in order on one processor, each starting from the previous step's state. The
    // table expects parameter values and extra PARAM entries to count, while a selection element
    // sitting in the tree does not. The current impulse-response choice counts, compared against
    // the snapshot taken by the last clean step or the last restore.
    const struct Step
    {
        const char* name;
        std::function<void()> act;
        // The flag expected after this step's action.
        bool modified;
    } steps[] = {
        { "clean",                     [&] { p.setCurrentPreset ("User/A"); snapshot = p.makeComparableStateText(); }, false },
        { "a knob turned",             [&] { setParam (p, "ampCh1Bass", 8.0f); }, true },
        { "a second knob",             [&] { setParam (p, "ampCh1Mid", 2.0f); }, true },
        { "both back",                 [&] { setParam (p, "ampCh1Bass", 5.0f); setParam (p, "ampCh1Mid", 5.0f); }, false },
        { "a hair away",               [&] { gain->setValueNotifyingHost (gainThen + 1.0e-6f); }, true },
        { "exactly back",              [&] { gain->setValueNotifyingHost (gainThen); }, false },
        { "an unknown entry added",    [&] { p.parameters.state.appendChild (juce::ValueTree ("PARAM").setProperty ("id", "old", nullptr), nullptr); }, true },
        { "and removed",               [&] { p.parameters.state.removeChild (p.parameters.state.getNumChildren() - 1, nullptr); }, false },
        { "a selection element in the tree", [&] { p.parameters.state.appendChild (juce::ValueTree (keltav::userIRStateTag).setProperty ("x", 0, nullptr), nullptr); }, false },
        { "that element changed",      [&] { p.parameters.state.getChildWithName (keltav::userIRStateTag).setProperty ("x", 1, nullptr); }, false },
        { "then a knob turned",        [&] { setParam (p, "ampCh1Bass", 6.0f); }, true },
        { "the knob and element back", [&] { setParam (p, "ampCh1Bass", 5.0f); p.parameters.state.removeChild (p.parameters.state.getNumChildren() - 1, nullptr); }, false },
        { "an impulse response chosen", [&] { p.setUserIRBank (bankOf ({ ir })); p.selectUserIR (1, 1); }, true },
        { "a new clean state",         [&] { p.setCurrentPreset ("User/B"); snapshot = p.makeComparableStateText(); }, false },
        { "its cabinet cleared",       [&] { p.clearUserIR (1); }, true },
        { "restored, saved clean",     [&] { restoreFrom (savedWith (7.0f, false)); }, false },
        { "then a knob turned",        [&] { setParam (p, "ampCh1Bass", 3.0f); }, true },
        { "and back",                  [&] { setParam (p, "ampCh1Bass", 7.0f); }, false },
        { "restored, saved modified",  [&] { restoreFrom (savedWith (6.0f, true)); }, true },
        { "back to its preset",        [&] { setParam (p, "ampCh1Treble", 5.0f); }, false },
        { "a knob once more",          [&] { setParam (p, "ampCh1Treble", 4.0f); }, true },
    };

    for (const auto& step : steps)
    {
        step.act();
        p.requestPresetModifiedCheck();   // the tree edits change no parameter
        settleMessages (p);
        // The reference text is compared whole, so any shortcut the processor takes when comparing
        // must give the same answer.
        EXPECT_EQ (p.presetModified.load(), p.makeComparableStateText() != snapshot) << step.name;
        // The second check pins the table's expected result, so flag and text cannot agree on a
        // wrong answer.
        EXPECT_EQ (p.presetModified.load(), step.modified) << step.name;
    }

    dir.deleteRecursively();
}

TEST (State, PresetFileWithoutDocumentBecomesCleanDefault)
{
    KelTavAmpAudioProcessor p;
    // This path must be replaced, because the file carries no document.
    p.setCurrentPreset ("User/Something");

    juce::XmlElement root ("KelTavAmpParameters");
    auto* e = root.createNewChildElement ("PARAM");
    e->setAttribute ("id", "outputGain");
    e->setAttribute ("value", -3.0);
    juce::MemoryBlock preset;
    juce::AudioProcessor::copyXmlToBinary (root, preset);

    ASSERT_TRUE (p.restoreState (preset.getData(), (int) preset.getSize()));
    // Runs the deferred update so that the modified flag is recomputed after the restore.
    settleMessages (p);
    EXPECT_EQ (p.getCurrentPresetPath(), "Factory/Default");
    EXPECT_FALSE (p.presetModified.load());
    // The value in the file is applied even without a document.
    EXPECT_FLOAT_EQ (rawParam (p, "outputGain"), -3.0f);
}

// The first timer tick installs the factory presets and loads the default preset unless
// a state was restored before it. Default.kel holds the parameter defaults either way: a
// host that restored a session before the tick must not turn it into the factory Default.
TEST (State, FirstTickInstallsPresetsAndLoadsDefaultUnlessRestored)
{
    // Covers one pass without a prior restore and one where a host restores a session before the
    // first tick.
    for (const bool restoreFirst : { false, true })
    {
        // Each pass gets its own empty HOME, so the presets are installed anew every time.
        const ScopedHome home;
        {
            // The inner scope destroys the processor before ScopedHome deletes the folder it
            // writes into.
            KelTavAmpAudioProcessor p;
            if (restoreFirst)
            {
                KelTavAmpAudioProcessor other;
                setParam (other, "ampCh1Master", 2.5f);
                const auto blob = saveState (other);
                // Goes through the host entry point, as a session reopen would.
                p.setStateInformation (blob.getData(), (int) blob.getSize());
            }
            // A parameter moved after the default file is written must be undone by the load.
            const auto beforeTick = saveState (p);
            // Runs the first timer tick, which installs the presets and, without an earlier
            // restore, loads the default preset.
            Probe::timerTick (p);

            const auto root = home.folder.getChildFile (".config/kelDSP/kelTAV/Presets");
            // Counts the preset files written into each folder.
            EXPECT_EQ (root.getChildFile ("Factory").getNumberOfChildFiles (juce::File::findFiles, "*.kel"), 24);
            EXPECT_EQ (root.getChildFile ("Orlan Vesk").getNumberOfChildFiles (juce::File::findFiles, "*.kel"), 11);

            juce::MemoryBlock written;
            ASSERT_TRUE (root.getChildFile ("Factory/Default.kel").loadFileAsData (written));
            auto writtenXml = xmlOf (written);
            ASSERT_NE (writtenXml, nullptr);
            // The file holds the parameter default of 5.0 for ampCh1Master, even in the pass where
            // the live state is 2.5.
            EXPECT_NEAR (writtenXml->getChildByAttribute ("id", "ampCh1Master")->getDoubleAttribute ("value"), 5.0, 1e-6);

            // The player's "Default" is the one the program ships, byte for byte.
            const auto embedded = keltav::listEmbeddedPresets (".kel");
            const auto shipped = std::find_if (embedded.begin(), embedded.end(),
                                               [] (const auto& e) { return e.fileName == "Default.kel"; });
            ASSERT_NE (shipped, embedded.end());
            EXPECT_TRUE (written == juce::MemoryBlock (shipped->data, (size_t) shipped->size))
                << "rebuild assets/presets with keltav-make-presets";
            // A restored session keeps its 2.5. Otherwise the default load gives 5.0.
            EXPECT_FLOAT_EQ (rawParam (p, "ampCh1Master"), restoreFirst ? 2.5f : 5.0f);

            // Second tick: nothing more happens.
            setParam (p, "ampCh1Master", 9.0f);
            // A second tick must neither reinstall nor reload, so the 9.0 stays.
            Probe::timerTick (p);
            EXPECT_FLOAT_EQ (rawParam (p, "ampCh1Master"), 9.0f);
            juce::ignoreUnused (beforeTick);
        }
    }
}

TEST (State, DefaultPresetLoadReplacesTheConstructedState)
{
    const ScopedHome home;
    {
        // A previous session left its own Default.kel; this processor's first tick
        // rewrites it with the parameter defaults and loads exactly that, so an edit made
        // before the tick neither reaches the file nor survives the load.
        const auto file = home.folder.getChildFile (".config/kelDSP/kelTAV/Presets/Factory/Default.kel");
        {
            // A processor with bass at 9 writes its state as Default.kel, standing in for a file
            // left by an earlier session.
            KelTavAmpAudioProcessor previous;
            setParam (previous, "ampCh2Bass", 9.0f);
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            const auto previousSound = saveState (previous);
            ASSERT_TRUE (file.replaceWithData (previousSound.getData(), previousSound.getSize()));
        }

        KelTavAmpAudioProcessor p;
        // The constructed value, read before the edit, is what the tick should bring back.
        const float defaultBass = rawParam (p, "ampCh2Bass");
        setParam (p, "ampCh2Bass", 1.5f);
        Probe::timerTick (p);
        EXPECT_FLOAT_EQ (rawParam (p, "ampCh2Bass"), defaultBass);
        // Loading the default preset on the tick does not count as a restored state.
        EXPECT_FALSE (p.stateRestored.load());

        juce::MemoryBlock written;
        ASSERT_TRUE (file.loadFileAsData (written));
        auto xml = xmlOf (written);
        ASSERT_NE (xml, nullptr);
        // The old file was overwritten with the default bass, not the earlier session's 9 or the
        // 1.5 edit.
        EXPECT_NEAR (xml->getChildByAttribute ("id", "ampCh2Bass")->getDoubleAttribute ("value"), defaultBass, 1e-6);
    }
}

// A DAW reopening a session restores its state before the first tick: the factory Default
// on disk keeps the defaults (it used to take the session's sound, e.g. outputGain -18).
TEST (State, RestoredSessionDoesNotRewriteTheFactoryDefault)
{
    const ScopedHome home;
    {
        KelTavAmpAudioProcessor session;
        const float defaultOutput = rawParam (session, "outputGain");
        setParam (session, "outputGain", -18.0f);
        setParam (session, "reverbRackOn", 1.0f);
        const auto blob = saveState (session);

        KelTavAmpAudioProcessor p;
        // The state is restored before the first tick, as a host does when it reopens a session.
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        Probe::timerTick (p);

        juce::MemoryBlock written;
        const auto file = home.folder.getChildFile (".config/kelDSP/kelTAV/Presets/Factory/Default.kel");
        ASSERT_TRUE (file.loadFileAsData (written));
        auto xml = xmlOf (written);
        ASSERT_NE (xml, nullptr);
        // Every parameter's entry in the written file must equal its default in plain units: the
        // normalised default converted back through the parameter's range.
        for (auto* param : p.getParameters())
        {
            const auto id = dynamic_cast<juce::RangedAudioParameter*> (param)->getParameterID();
            auto* entry = xml->getChildByAttribute ("id", id);
            ASSERT_NE (entry, nullptr) << id;
            auto* ranged = p.parameters.getParameter (id);
            EXPECT_NEAR (entry->getDoubleAttribute ("value"), ranged->convertFrom0to1 (ranged->getDefaultValue()), 1e-6) << id;
        }
        EXPECT_NEAR (xml->getChildByAttribute ("id", "outputGain")->getDoubleAttribute ("value"), defaultOutput, 1e-6);

        // The session keeps its own sound.
        EXPECT_FLOAT_EQ (rawParam (p, "outputGain"), -18.0f);
        // The restored session's own values survive the tick.
        EXPECT_FLOAT_EQ (rawParam (p, "reverbRackOn"), 1.0f);
    }
}

// Two processes start at once (two standalone windows, a host with plug-ins in separate
// processes): the other one rewrites Default.kel between this one's write and its load.
// This processor must still load the sound it wrote, not the other one's.
TEST (State, DefaultPresetLoadIgnoresAnotherProcessRewritingTheFile)
{
    const ScopedHome home;
    {
        KelTavAmpAudioProcessor other;
        setParam (other, "ampCh2Bass", 9.0f);
        juce::MemoryBlock otherSound;
        // This is the sound another process would write into Default.kel.
        other.getStateInformation (otherSound);

        KelTavAmpAudioProcessor p;
        const float defaultBass = rawParam (p, "ampCh2Bass");
        setParam (p, "ampCh2Bass", 1.5f);
        // Installs the files only, without loading. The just-written data is then the load's
        // source.
        Probe::installFactoryPresets (p);

        const auto file = home.folder.getChildFile (".config/kelDSP/kelTAV/Presets/Factory/Default.kel");
        ASSERT_TRUE (file.existsAsFile());
        // The file is overwritten between the install and the load, as a second process would do.
        ASSERT_TRUE (file.replaceWithData (otherSound.getData(), otherSound.getSize()));

        setParam (p, "ampCh2Bass", 4.0f);   // the load must put back what was written
        // The first load uses the data this processor wrote, not the file now on disk, so bass
        // returns to the default rather than 4.0 or 9.0.
        EXPECT_TRUE (Probe::loadDefaultPreset (p));
        EXPECT_FLOAT_EQ (rawParam (p, "ampCh2Bass"), defaultBass);

        // Without a fresh write (a later call), the file on disk is what a load reads.
        EXPECT_TRUE (Probe::loadDefaultPreset (p));
        // A second load has no fresh write to use, so it reads the file and picks up the other
        // sound's 9.0.
        EXPECT_FLOAT_EQ (rawParam (p, "ampCh2Bass"), 9.0f);
    }
}

// A Default.kel read back from disk (nothing freshly written to load instead) is a file from
// outside like any state: a NaN value takes the default, a repeated attribute its first value.
TEST (State, DefaultPresetFromDiskIsCheckedLikeARestoredState)
{
    const ScopedHome home;
    {
        KelTavAmpAudioProcessor p;
        // outputGain is set to the bottom of its range so that the NaN fallback to its default can
        // be seen.
        setParam (p, "outputGain", p.parameters.getParameterRange ("outputGain").getRange().getStart());

        const juce::String text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <KelTavAmpParameters>"
                                 "<PARAM id=\"outputGain\" value=\"nan\"/>"
                                 "<PARAM id=\"ampCh1Depth\" value=\"7.5\" value=\"-12.0\"/></KelTavAmpParameters>");
        // Frames the blob by hand. The length counts the text plus its terminating zero, and the
        // zero is written too.
        juce::MemoryOutputStream blob;
        blob.write ("VC2!", 4);
        blob.writeInt ((int) text.getNumBytesAsUTF8() + 1);
        blob.write (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);

        const auto file = home.folder.getChildFile (".config/kelDSP/kelTAV/Presets/Factory/Default.kel");
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithData (blob.getData(), blob.getDataSize()));

        // This processor installed nothing, so the load reads the file from disk and checks it as
        // it would a restored state.
        ASSERT_TRUE (Probe::loadDefaultPreset (p));
        auto* gain = p.parameters.getParameter ("outputGain");
        // Exact equality: NaN must become the default itself, not a nearby value.
        EXPECT_EQ (rawParam (p, "outputGain"), gain->convertFrom0to1 (gain->getDefaultValue()));
        // Of the repeated attribute, the first value is used.
        EXPECT_FLOAT_EQ (rawParam (p, "ampCh1Depth"), 7.5f);
    }
}

// Stored states and presets are a contract with every user's disk: these files were
// written by this code once and must keep loading.
TEST (State, StoredFixturesKeepLoading)
{
    // Fixtures live in the test data folder, which comes from a build definition.
    const auto dir = juce::File (KELTAV_TEST_DATA_DIR).getChildFile ("state");

    // With this variable set, the fixtures are written again before they are read. Otherwise only
    // the files already stored are loaded.
    if (std::getenv ("KELTAV_WRITE_STATE_FIXTURES") != nullptr)
    {
        dir.createDirectory();
        KelTavAmpAudioProcessor p;
        for (const auto& c : someChanges)
            setParam (p, c.id, c.value);
        p.setTunerFastMode (false);
        p.setCurrentPreset ("User/Fixture Sound");
        // outputGain is moved after the preset is recorded, so the stored session is modified.
        setParam (p, "outputGain", -2.0f);
        // An interface property that only the session file should carry.
        p.parameters.state.setProperty ("uiLastTab", 2, nullptr);
        const auto session = saveState (p);
        dir.getChildFile ("session-1.2.0.bin").replaceWithData (session.getData(), session.getSize());

        // A preset file as the preset module writes it: no interface settings, no document.
        auto tree = p.parameters.copyState();
        // Interface properties are stripped, and the selection element is written with no paths
        // and both cabinets unused.
        keltav::stripUiStateProperties (tree);
        auto xml = tree.createXml();
        keltav::writeUserIRState (*xml, keltav::userIRStateTag, {}, false, 0, false, 0);
        juce::MemoryBlock preset;
        juce::AudioProcessor::copyXmlToBinary (*xml, preset);
        dir.getChildFile ("preset-1.2.0.kel").replaceWithData (preset.getData(), preset.getSize());
    }

    juce::MemoryBlock session, preset;
    ASSERT_TRUE (dir.getChildFile ("session-1.2.0.bin").loadFileAsData (session));
    ASSERT_TRUE (dir.getChildFile ("preset-1.2.0.kel").loadFileAsData (preset));

    // Both files must restore the same parameter values, within 1e-4.
    for (const auto* blob : { &session, &preset })
    {
        KelTavAmpAudioProcessor p;
        ASSERT_TRUE (p.restoreState (blob->getData(), (int) blob->getSize()));
        for (const auto& c : someChanges)
            EXPECT_NEAR (rawParam (p, c.id), c.value, 1e-4) << c.id;
        EXPECT_FLOAT_EQ (rawParam (p, "outputGain"), -2.0f);
    }

    // Only the session carries the document, tuner mode and interface property, so only it is
    // checked for them.
    KelTavAmpAudioProcessor p;
    ASSERT_TRUE (p.restoreState (session.getData(), (int) session.getSize()));
    settleMessages (p);
    EXPECT_EQ (p.getCurrentPresetPath(), "User/Fixture Sound");
    // Modified because outputGain was moved after the preset was recorded.
    EXPECT_TRUE (p.presetModified.load());
    EXPECT_FALSE (p.tunerFastMode.load());
    EXPECT_EQ ((int) p.parameters.state.getProperty ("uiLastTab"), 2);
}

// Ill-formed XML with a repeated attribute restores to one value that a save brings back.
TEST (State, RepeatedAttributeRestoresOneValueThatSurvivesASave)
{
    const juce::String text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <KelTavAmpParameters>"
                             "<PARAM id=\"ampCh1Depth\" value=\"7.5\" value=\"-12.0\"/></KelTavAmpParameters>");
    // The same hand framing: marker, then length including the terminator, then the text and its
    // zero.
    juce::MemoryOutputStream blob;
    blob.write ("VC2!", 4);
    blob.writeInt ((int) text.getNumBytesAsUTF8() + 1);
    blob.write (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);

    KelTavAmpAudioProcessor p;
    ASSERT_TRUE (p.restoreState (blob.getData(), (int) blob.getDataSize()));
    // Of the two values, the first is used.
    EXPECT_FLOAT_EQ (rawParam (p, "ampCh1Depth"), 7.5f);

    const auto saved = saveState (p);
    // Saving writes a single value, so a second restore gives the same 7.5.
    ASSERT_TRUE (p.restoreState (saved.getData(), (int) saved.getSize()));
    EXPECT_FLOAT_EQ (rawParam (p, "ampCh1Depth"), 7.5f);
}
