#include "processor/PluginProcessor.h"
#include "processor/PresetFolder.h"
#include "processor/StateFormat.h"
#include "processor/UserIRFiles.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace paramIds = keltav::paramIds;

// The saved state, the preset document with its modified flag, the factory preset
// installation and the default-preset load.

namespace
{
    // Bank position a stored cabinet selection resolves to: by path first, then by the
    // stored index when no path was stored; 0 when it cannot be resolved.
    int resolveUserIR (const keltav::UserIRState& ir, int cab, const juce::StringArray& loadedPaths)
    {
        const auto byPath = keltav::findUserIRByPath (loadedPaths, ir.userPath[cab]);
        if (byPath > 0)
            return byPath;

        const auto index = ir.userIndex[cab];
        if (ir.userPath[cab].trim().isEmpty() && index >= 1 && index <= loadedPaths.size())
            return index;
        return 0;
    }

    // JUCE reads a number's exponent into an int without a bound, so the exponent of a
    // damaged value such as "1e99999999999" overflows it (undefined behaviour). Such a value
    // is read here instead: with an exponent of ten digits or more it is zero or infinite.
    std::optional<double> valueWithOverlongExponent (const juce::var& value)
    {
        if (! value.isString())
            return std::nullopt;

        const auto text = value.toString();
        const int e = text.indexOfAnyOf ("eE");
        if (e < 0)
            return std::nullopt;

        const auto exponent = text.substring (e + 1);
        const auto digits = exponent.trimCharactersAtStart ("+-").trimCharactersAtStart ("0")
                                    .initialSectionContainingOnly ("0123456789");
        if (digits.length() < 10)
            return std::nullopt;

        const double mantissa = text.substring (0, e).getDoubleValue();
        if (mantissa == 0.0 || exponent.startsWithChar ('-'))
            return std::copysign (0.0, mantissa);
        return std::copysign (std::numeric_limits<double>::infinity(), mantissa);
    }

    // A PARAM value that reads as NaN would reach the parameter unclamped (and the audio
    // thread through its raw value); such a value restores as the parameter's default.
    // A second PARAM child for the same parameter (a damaged file) is dropped: the state
    // would otherwise restore one value and save another.
    void replaceNonFiniteValues (juce::AudioProcessorValueTreeState& state, juce::ValueTree& tree)
    {
        juce::StringArray seen;
        for (int i = 0; i < tree.getNumChildren();)
        {
            const auto id = tree.getChild (i).getProperty ("id").toString();
            if (state.getParameter (id) != nullptr && seen.contains (id))
            {
                tree.removeChild (i, nullptr);
                continue;
            }
            seen.add (id);
            ++i;
        }

        for (auto child : tree)
        {
            if (! child.hasProperty ("value"))
                continue;

            // Stored as a number, so that the parameter tree does not read the text again.
            if (const auto read = valueWithOverlongExponent (child.getProperty ("value")))
                child.setProperty ("value", *read, nullptr);

            auto* param = state.getParameter (child.getProperty ("id").toString());
            if (param == nullptr || std::isfinite ((double) child.getProperty ("value")))
                continue;

            child.setProperty ("value", param->convertFrom0to1 (param->getDefaultValue()), nullptr);
        }
    }

    // The parameter tree of a parsed state or preset, with nothing in it that the tree
    // must not hold or that could reach the audio thread unchecked.
    juce::ValueTree parameterTreeFrom (juce::XmlElement& xml, juce::AudioProcessorValueTreeState& state)
    {
        keltav::stripNonTreeContent (xml);
        keltav::keepFirstOfRepeatedAttributes (xml);
        auto tree = juce::ValueTree::fromXml (xml);
        replaceNonFiniteValues (state, tree);
        return tree;
    }

    // The same double writes the same text, without formatting it.
    bool sameDouble (const juce::var& x, const juce::var& y)
    {
        if (! x.isDouble() || ! y.isDouble())
            return false;
        const double dx = x, dy = y;
        return std::memcmp (&dx, &dy, sizeof (double)) == 0;
    }

    // The tree to compare later states with by values: none when it holds a child that the
    // selection element replaces when written, as its text is not the tree's.
    juce::ValueTree cleanTreeFor (const juce::ValueTree& tree)
    {
        for (const auto& child : tree)
            if (child.getType().toString().equalsIgnoreCase (keltav::userIRStateTag))
                return {};
        return tree;
    }

    // Whether two trees write the same XML text (JUCE writes each property as its
    // toString(), in order, and the children in order). Nothing when their shapes differ
    // or a value is binary: then only the written texts can tell.
    std::optional<bool> writeTheSameXml (const juce::ValueTree& a, const juce::ValueTree& b)
    {
        if (a.getType() != b.getType() || a.getNumProperties() != b.getNumProperties()
            || a.getNumChildren() != b.getNumChildren())
            return std::nullopt;

        for (int i = 0; i < a.getNumProperties(); ++i)
        {
            const auto name = a.getPropertyName (i);
            if (name != b.getPropertyName (i))
                return std::nullopt;

            const auto& x = a.getProperty (name);
            const auto& y = b.getProperty (name);
            if (x.isBinaryData() || y.isBinaryData())
                return std::nullopt;

            // Everything written before this property was the same, so the texts differ here.
            if (! sameDouble (x, y) && x.toString() != y.toString())
                return false;
        }

        for (int i = 0; i < a.getNumChildren(); ++i)
            if (const auto same = writeTheSameXml (a.getChild (i), b.getChild (i)); same != true)
                return same;

        return true;
    }
}

void KelTavAmpAudioProcessor::writeUserIRStateFor (juce::XmlElement& root) const
{
    const auto cab1 = getUserIRIndex (1);
    const auto cab2 = getUserIRIndex (2);
    keltav::writeUserIRState (root, keltav::userIRStateTag, getUserIRPaths(), cab1 > 0, cab1, cab2 > 0, cab2);
}

juce::ValueTree KelTavAmpAudioProcessor::copyStateForSaving()
{
    auto tree = parameters.copyState();
    if (limiterForcedByRecorder.load())
        if (auto param = tree.getChildWithProperty ("id", paramIds::safeMode); param.isValid())
            param.setProperty ("value", 0.0f, nullptr);
    return tree;
}

void KelTavAmpAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto xml = copyStateForSaving().createXml();
    if (xml == nullptr)
        return;

    writeUserIRStateFor (*xml);

    juce::String path, snapshot;
    bool valid = false;
    {
        const juce::ScopedLock sl (presetLock);
        path = currentPresetPath;
        snapshot = cleanSnapshot;
        valid = cleanSnapshotValid;
    }
    keltav::writePresetDocument (*xml, path, valid, snapshot);
    xml->setAttribute (keltav::tunerFastModeAttribute, tunerFastMode.load() ? 1 : 0);

    copyXmlToBinary (*xml, destData);
}

void KelTavAmpAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreState (data, sizeInBytes);
}

bool KelTavAmpAudioProcessor::restoreState (const void* data, int sizeInBytes)
{
    stateRestored.store (true);

    const auto finish = [this] (bool ok)
    {
        markRestoredStateDirty();
        requestPresetModifiedCheck();
        return ok;
    };

    auto xml = keltav::xmlFromStateBlob (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return finish (false);

    const auto document = keltav::readPresetDocument (*xml);
    const auto ir = keltav::readUserIRState (*xml, { keltav::userIRStateTag });
    const bool hasFastMode = xml->hasAttribute (keltav::tunerFastModeAttribute);
    const bool fastMode = xml->getIntAttribute (keltav::tunerFastModeAttribute) != 0;

    // The document, the selection and the tuner flag are not parameter-tree content:
    // kept in the tree they would be saved again stale and make a reopened session look
    // modified.
    auto tree = parameterTreeFrom (*xml, parameters);

    const auto loaded = keltav::loadUserIRFiles (ir.paths);

    int positions[2] = {};
    for (int cab = 0; cab < 2; ++cab)
    {
        const bool wantsUser = ir.found && ir.useUser[cab];
        positions[cab] = wantsUser ? resolveUserIR (ir, cab, loaded.paths) : 0;
        if (wantsUser && positions[cab] == 0)
            keltav::resetCabIndexInState (parameters, tree, cab == 0 ? paramIds::cab1Index : paramIds::cab2Index);
    }

    // Before the state is replaced: a block that sees any new value sees the change coming.
    if (changesSound (tree, loaded.paths, positions[0], positions[1]))
        noteStateChange();

    parameters.replaceState (tree);
    setUserIRBank (loaded.irs);

    for (int cab = 0; cab < 2; ++cab)
    {
        if (positions[cab] > 0)
            selectUserIR (cab + 1, positions[cab]);
        else
            clearUserIR (cab + 1);
    }

    if (hasFastMode)
        setTunerFastMode (fastMode);

    if (document.valid && document.snapshot.isNotEmpty())
    {
        const juce::ScopedLock sl (presetLock);
        currentPresetPath = document.path.isNotEmpty() ? document.path : juce::String (keltav::defaultPresetPath);
        cleanSnapshot = document.snapshot;
        cleanSnapshotValid = true;
        cleanTree = {};
        cleanSelection = {};
        ++cleanGeneration;
    }
    else
    {
        setCurrentPreset (document.path);
    }

    return finish (true);
}

//==============================================================================
juce::ValueTree KelTavAmpAudioProcessor::makeComparableTree()
{
    auto tree = copyStateForSaving();
    keltav::stripUiStateProperties (tree);
    return tree;
}

juce::String KelTavAmpAudioProcessor::makeSelectionText() const
{
    juce::XmlElement holder ("selection");
    writeUserIRStateFor (holder);
    return holder.toString();
}

juce::String KelTavAmpAudioProcessor::comparableTextOf (const juce::ValueTree& tree) const
{
    auto xml = tree.createXml();
    if (xml == nullptr)
        return {};

    writeUserIRStateFor (*xml);

    // Line feeds only and trimmed: a snapshot stored inside the XML comes back that way
    // (the parser folds CR LF), and an unchanged state must compare equal to it.
    juce::XmlElement::TextFormat format;
    format.newLineChars = "\n";
    return xml->toString (format).trim();
}

juce::String KelTavAmpAudioProcessor::makeComparableStateText()
{
    return comparableTextOf (makeComparableTree());
}

void KelTavAmpAudioProcessor::setCurrentPreset (const juce::String& presetPath)
{
    auto path = presetPath.trim();
    if (path.isEmpty())
        path = keltav::defaultPresetPath;

    const auto tree = makeComparableTree();
    const auto selection = makeSelectionText();
    const auto text = comparableTextOf (tree);
    {
        const juce::ScopedLock sl (presetLock);
        currentPresetPath = path;
        cleanSnapshot = text;
        cleanSnapshotValid = text.isNotEmpty();
        cleanTree = cleanTreeFor (tree);
        cleanSelection = selection;
        ++cleanGeneration;
    }
    presetModified.store (false);
    requestChangeNotification();
}

juce::String KelTavAmpAudioProcessor::getCurrentPresetPath() const
{
    const juce::ScopedLock sl (presetLock);
    return currentPresetPath;
}

void KelTavAmpAudioProcessor::updatePresetModifiedFlag()
{
    juce::String snapshot, selectionThen;
    juce::ValueTree treeThen;
    bool valid = false;
    int generation = 0;
    {
        const juce::ScopedLock sl (presetLock);
        snapshot = cleanSnapshot;
        valid = cleanSnapshotValid;
        treeThen = cleanTree;
        selectionThen = cleanSelection;
        generation = cleanGeneration;
    }

    bool modified = false;
    if (valid)
    {
        const auto tree = makeComparableTree();
        const auto selection = makeSelectionText();

        // The selection is written after the tree: when it differs, the full texts decide.
        // A selection element in this tree (dropped when written) sits where the clean tree
        // has another child, so the comparison stops there without a verdict.
        std::optional<bool> same;
        if (treeThen.isValid() && selection == selectionThen)
            same = writeTheSameXml (tree, treeThen);

        if (! same.has_value())
        {
            same = comparableTextOf (tree) == snapshot;

            // Equal to the snapshot: the next checks can compare with this tree.
            const juce::ScopedLock sl (presetLock);
            if (*same && generation == cleanGeneration)
            {
                cleanTree = cleanTreeFor (tree);
                cleanSelection = selection;
            }
        }
        modified = ! *same;
    }

    if (presetModified.exchange (modified) != modified)
        changeNotificationPending.store (true);
}

//==============================================================================
void KelTavAmpAudioProcessor::installFactoryPresets()
{
    const auto root = keltav::getPresetsRootFolder();
    if (root == juce::File())
        return;

    const auto type = parameters.state.getType().toString();
    keltav::writeEmbeddedPresets (root, type, keltav::listFactoryPresets (type));

    // Default.kel is the sound of a fresh instance: every parameter at its default, the same
    // bytes as the shipped preset. The current state may already be a restored session or an
    // edit, which must not become the factory Default on disk.
    auto blob = keltav::defaultPresetData (parameters);
    const auto factory = root.getChildFile ("Factory");
    if (blob.getSize() > 0 && keltav::createFolderIfMissing (factory)
        && factory.getChildFile ("Default.kel").replaceWithData (blob.getData(), blob.getSize()))
        writtenDefaultPreset = std::move (blob);
}

bool KelTavAmpAudioProcessor::loadDefaultPreset()
{
    const auto root = keltav::getPresetsRootFolder();
    if (root == juce::File())
        return false;

    juce::MemoryBlock bytes;
    bytes.swapWith (writtenDefaultPreset);

    if (bytes.isEmpty())
    {
        const auto file = root.getChildFile ("Factory").getChildFile ("Default.kel");
        if (! file.existsAsFile() || ! file.loadFileAsData (bytes) || bytes.getSize() == 0)
            return false;
    }

    auto xml = keltav::xmlFromStateBlob (bytes.getData(), (int) bytes.getSize());
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return false;

    auto tree = parameterTreeFrom (*xml, parameters);
    if (changesSound (tree, getUserIRPaths(), getUserIRIndex (1), getUserIRIndex (2)))
        noteStateChange();

    parameters.replaceState (tree);
    markRestoredStateDirty();
    requestAsyncUpdate();
    return true;
}
