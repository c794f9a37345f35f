#include "presets/EditorPresetProvider.h"

#include "processor/EmbeddedResources.h"
#include "processor/PluginProcessor.h"
#include "processor/PresetFolder.h"
#include "processor/SafeFileAccess.h"
#include "ui/ParameterBinding.h"
#include "processor/StateFormat.h"

#include <cmath>

using namespace keltav;

namespace keltav
{
namespace
{
    const juce::String presetExtension { ".kel" };

    // One part of an id: a single file or folder name, never empty, never a relative step.
    bool isPlainPart (const juce::String& part)
    {
        const auto t = part.trim();
        return t.isNotEmpty() && t != "." && t != ".." && ! part.containsChar ('/') && ! part.containsChar ('\\');
    }

    // getChildFile takes a name starting with "~" for a home folder; a plain name is
    // appended as it is (a preset may be called "~Lead").
    juce::File childOf (const juce::File& folder, const juce::String& name)
    {
        return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + name);
    }

    juce::Array<juce::File> sortedChildren (const juce::File& folder, int whatToFind)
    {
        auto children = folder.findChildFiles (whatToFind, false, "*");
        children.sort();
        return children;
    }

    // File names on Linux are case-sensitive, the presets folder is not meant to be: an
    // exact match wins, else the first child whose name matches ignoring case (folders
    // also by trimmed name, as the list shows them).
    juce::File resolveFolder (const juce::File& root, const juce::String& folder)
    {
        const auto exact = childOf (root, folder);
        if (exact.isDirectory())
            return exact;

        for (const auto& child : sortedChildren (root, juce::File::findDirectories))
            if (child.getFileName().trim().equalsIgnoreCase (folder.trim()))
                return child;
        return exact;
    }

    juce::File resolveFile (const juce::File& folder, const juce::String& fileName)
    {
        const auto exact = childOf (folder, fileName);
        if (exact.existsAsFile() || ! folder.isDirectory())
            return exact;

        for (const auto& child : sortedChildren (folder, juce::File::findFiles))
            if (child.getFileName().equalsIgnoreCase (fileName))
                return child;
        return exact;
    }

    struct UiSettings
    {
        struct Property
        {
            juce::Identifier name;
            bool present = false;
            juce::var value;
        };

        explicit UiSettings (const juce::ValueTree& tree)
        {
            for (auto& p : properties)
            {
                p.present = tree.hasProperty (p.name);
                p.value = tree.getProperty (p.name);
            }
        }

        void putBack (juce::ValueTree& tree) const
        {
            for (const auto& p : properties)
            {
                if (p.present)
                    tree.setProperty (p.name, p.value, nullptr);
                else if (tree.hasProperty (p.name))
                    tree.removeProperty (p.name, nullptr);
            }
        }

        Property properties[2] { { "uiLastTab", false, {} }, { "uiShortcutsEnabled", false, {} } };
    };

    juce::String indexParameterId (int slot) { return slot == 2 ? paramIds::cab2Index : paramIds::cab1Index; }

    float plainIndex (KelTavAmpAudioProcessor& p, int slot)
    {
        const auto* raw = p.parameters.getRawParameterValue (indexParameterId (slot));
        return raw != nullptr ? raw->load() : 1.0f;
    }

    int factoryIndex (KelTavAmpAudioProcessor& p, int slot)
    {
        const auto value = plainIndex (p, slot);
        const auto count = juce::jmax (1, (int) keltav::getFactoryCabs().size());
        if (! std::isfinite (value) || value < 1.0f)
            return 1;
        return juce::jlimit (1, count, (int) std::lround (value));
    }
}

EditorPresetProvider::EditorPresetProvider (KelTavAmpAudioProcessor& p, CabinetPageGetter cabinetPageGetter)
    : processor (p), getCabinetPage (std::move (cabinetPageGetter))
{
}

PresetCabinetPage* EditorPresetProvider::cabinetPage() const
{
    return getCabinetPage ? getCabinetPage() : nullptr;
}

juce::File EditorPresetProvider::getPresetsRootFolder()
{
    return keltav::getPresetsRootFolder();
}

juce::File EditorPresetProvider::getPresetFile (const juce::String& id)
{
    const auto root = getPresetsRootFolder();
    if (root.getFullPathName().isEmpty())
        return {};

    const auto t = id.trim().replaceCharacter ('\\', '/');
    juce::String folder { "User" }, name { t };
    if (const auto slash = t.indexOfChar ('/'); slash >= 0)
    {
        folder = t.substring (0, slash);
        name = t.substring (slash + 1);
    }

    // An id restored from a session could otherwise name any ".kel" file on disk.
    if (t.startsWithChar ('~') || juce::File::isAbsolutePath (t) || ! isPlainPart (folder) || ! isPlainPart (name))
        return {};

    const auto file = resolveFile (resolveFolder (root, folder), name + presetExtension);
    if (file.getParentDirectory().getParentDirectory() != root)
        return {};
    return file;
}

bool EditorPresetProvider::isFactoryPreset (const juce::String& id)
{
    const auto t = id.trim().replaceCharacter ('\\', '/');
    if (t.isEmpty())
        return false;
    if (! t.containsChar ('/'))
        return true;
    return t.startsWithIgnoreCase ("Factory/") || t.startsWithIgnoreCase ("Orlan Vesk/");
}

bool EditorPresetProvider::deletePreset (const juce::String& id)
{
    if (isFactoryPreset (id))
        return false;

    const auto file = getPresetFile (id);
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return false;
    return file.deleteFile();
}

//==============================================================================
bool EditorPresetProvider::savePreset (const juce::String& id, bool overwrite)
{
    saveFailure = {};
    const auto file = getPresetFile (id);
    if (file.getFullPathName().isEmpty())
    {
        saveFailure.kind = FileWriteFailure::Kind::badName;
        return false;
    }

    const auto folder = file.getParentDirectory();
    if (! folder.isDirectory())
        if (const auto made = folder.createDirectory(); made.failed())
        {
            saveFailure = writeFailureFromMessage (made.getErrorMessage());
            return false;
        }

    if (file.existsAsFile() && ! overwrite)
        return false;

    auto state = processor.copyStateForSaving(); // without the recorder's limiter
    stripUiStateProperties (state);
    for (int i = state.getNumChildren(); --i >= 0;)
    {
        const auto paramId = state.getChild (i).getProperty ("id").toString();
        if (paramId.equalsIgnoreCase ("advancedPanelVisible") || paramId.equalsIgnoreCase ("pedalsPanelVisible"))
            state.removeChild (i, nullptr);
    }

    auto xml = state.createXml();
    if (xml == nullptr)
        return false;

    // The cabinet page shows the selection; without one the processor's own selection is
    // saved (the same one its state writer uses), so a user cabinet is never dropped.
    bool useUser[2] {};
    int index[2] {};
    for (int slot = 1; slot <= 2; ++slot)
    {
        if (auto* page = cabinetPage())
        {
            useUser[slot - 1] = page->isUserSelected (slot);
            index[slot - 1] = juce::jmax (1, page->getCurrentIndex (slot));
        }
        else
        {
            index[slot - 1] = processor.getUserIRIndex (slot);
            useUser[slot - 1] = index[slot - 1] > 0;
        }
    }
    writeUserIRState (*xml, userIRStateTag, processor.getUserIRPaths(), useUser[0], index[0], useUser[1], index[1]);

    juce::MemoryBlock data;
    juce::AudioProcessor::copyXmlToBinary (*xml, data);

    if (data.isEmpty() || ! replaceFileSafely (file, data, &saveFailure) || ! file.existsAsFile() || file.getSize() < 1)
        return false;

    processor.setCurrentPreset (id);
    return true;
}

//==============================================================================
bool EditorPresetProvider::loadPreset (const juce::String& id)
{
    const auto file = getPresetFile (id);
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return false;

    // Never waits on a FIFO put in the file's place since the list was read.
    juce::MemoryBlock bytes;
    if (! readRegularFile (file, maxPresetFileBytes, bytes))
        return false;

    const UiSettings ui (processor.parameters.state);

    UserIRState ir;
    if (auto xml = xmlFromStateBlob (bytes.getData(), (int) bytes.getSize()))
        if (xml->getTagName().equalsIgnoreCase (processor.parameters.state.getType().toString()))
            ir = readUserIRState (*xml, { userIRStateTag });

    const float indexBefore[2] { plainIndex (processor, 1), plainIndex (processor, 2) };

    // A file the processor refuses (unreadable or foreign) changed nothing: a failed load.
    if (! processor.restoreState (bytes.getData(), (int) bytes.getSize()))
        return false;

    ui.putBack (processor.parameters.state);

    const bool wantedUser[2] { ir.found && ir.useUser[0], ir.found && ir.useUser[1] };
    syncCabinetsAfterLoad (wantedUser, indexBefore);

    if (onApplied)
        onApplied();

    processor.setCurrentPreset (id);
    processor.markEqDirty();
    return true;
}

// The restore has already read the user impulse responses and resolved both slots; the
// cabinet page follows what it chose instead of reading the files a second time.
void EditorPresetProvider::syncCabinetsAfterLoad (const bool wantedUser[2], const float indexBefore[2])
{
    auto* page = cabinetPage();

    for (int slot = 1; slot <= 2; ++slot)
    {
        if (const auto userIndex = processor.getUserIRIndex (slot); userIndex > 0)
        {
            if (page != nullptr)
                page->selectCabFromPreset (slot, true, userIndex, false);
            continue;
        }

        if (! wantedUser[slot - 1])
        {
            if (page != nullptr)
                page->selectCabFromPreset (slot, false, factoryIndex (processor, slot), false);
            continue;
        }

        // The wanted file is gone, unreadable or silent: factory cabinet 1. The restore
        // already put the index at 1; a host sees the move as one gesture.
        if (page != nullptr)
            page->selectCabFromPreset (slot, false, 1, true);

        auto* param = processor.parameters.getParameter (indexParameterId (slot));
        if (param == nullptr)
            continue;

        const auto one = param->convertTo0to1 (1.0f);
        const bool wasOne = std::lround (indexBefore[slot - 1]) == 1;
        const bool isOne = std::lround (plainIndex (processor, slot)) == 1;
        if (! wasOne || ! isOne)
            ParameterBinding::setNormalisedAsCompleteGesture (*param, one);
    }
}

void applyCabinetBlendAfterLoad (juce::AudioProcessorValueTreeState& tree, float& rememberedBlend, bool& bothCabsOn)
{
    auto* blend = tree.getParameter (paramIds::cabBlend);
    if (blend == nullptr)
        return;
    const bool a = KelTavAmpAudioProcessor::readBool (tree.getRawParameterValue (paramIds::cab1On));
    const bool b = KelTavAmpAudioProcessor::readBool (tree.getRawParameterValue (paramIds::cab2On));
    const bool both = a && b;

    rememberedBlend = blend->getValue();
    if (! both)
    {
        if (a)
            blend->setValueNotifyingHost (0.0f);
        else if (b)
            blend->setValueNotifyingHost (1.0f);
    }
    bothCabsOn = both;
}
}
