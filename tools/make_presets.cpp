// Builds the factory preset files (assets/presets/<folder>/<name>.kel) from their source table:
//
//     keltav-make-presets <tools/factory_presets.txt> <assets/presets>
//
// The table lists, per preset, a "[folder/name]" line and then one "parameterID = value" line per
// parameter that differs from its default (plain values, as the parameter shows them; switches
// 0 or 1, choices by item index). "#" starts a comment. Every preset is set up on a processor's
// parameter tree, from its defaults, so an unknown ID, a value outside the parameter's range or off its
// step, a value equal to the default, or a preset the program does not embed, stops the tool
// with an error and nothing is written.
//
// A written file is a state blob holding the whole parameter tree and an impulse-response element
// without user impulse responses; no interface properties, no preset document. "Default" is the
// sound of a fresh instance: every parameter at its default, written as the program's first
// start writes Factory/Default.kel, so it takes no settings in the table.
#include "processor/PluginProcessor.h"
#include "processor/PresetFolder.h"
#include "processor/StateFormat.h"

#include <cstdio>
#include <map>
#include <vector>

namespace
{
struct Setting
{
    juce::String id, text;
    int line = 0;
};

struct Preset
{
    juce::String folder, name;
    int line = 0;
    std::vector<Setting> settings;
};

int errors = 0;

void error (const juce::String& where, const juce::String& message)
{
    std::fprintf (stderr, "%s: %s\n", where.toRawUTF8(), message.toRawUTF8());
    ++errors;
}

std::vector<Preset> readTable (const juce::File& file)
{
    std::vector<Preset> presets;
    juce::StringArray lines;
    file.readLines (lines);

    for (int i = 0; i < lines.size(); ++i)
    {
        const auto where = file.getFileName() + ":" + juce::String (i + 1);
        const auto line = lines[i].upToFirstOccurrenceOf ("#", false, false).trim();
        if (line.isEmpty())
            continue;

        if (line.startsWithChar ('[') && line.endsWithChar (']'))
        {
            const auto path = line.substring (1, line.length() - 1).trim();
            Preset p;
            p.folder = path.upToFirstOccurrenceOf ("/", false, false).trim();
            p.name = path.fromFirstOccurrenceOf ("/", false, false).trim();
            p.line = i + 1;
            if (p.folder.isEmpty() || p.name.isEmpty() || p.name.containsChar ('/'))
                error (where, "a preset is named [folder/name]");
            presets.push_back (p);
            continue;
        }

        if (! line.containsChar ('=') || presets.empty())
        {
            error (where, "expected [folder/name] or parameterID = value");
            continue;
        }

        presets.back().settings.push_back ({ line.upToFirstOccurrenceOf ("=", false, false).trim(),
                                             line.fromFirstOccurrenceOf ("=", false, false).trim(), i + 1 });
    }
    return presets;
}

// Sets one parameter of the processor; every way the value could be wrong is an error.
void apply (KelTavAmpAudioProcessor& processor, const Setting& s, const juce::String& where)
{
    auto* param = processor.parameters.getParameter (s.id);
    if (param == nullptr)
    {
        error (where, "no parameter " + s.id);
        return;
    }

    if (s.text.isEmpty() || ! s.text.containsOnly ("0123456789.-+eE"))
    {
        error (where, s.id + ": \"" + s.text + "\" is no number");
        return;
    }

    const auto range = processor.parameters.getParameterRange (s.id);
    const auto value = s.text.getFloatValue();
    if (value < range.start || value > range.end)
    {
        error (where, s.id + " = " + s.text + " lies outside " + juce::String (range.start) + " to " + juce::String (range.end));
        return;
    }

    const auto snapped = range.snapToLegalValue (value);
    if (std::abs (snapped - value) > 1.0e-4f * (range.end - range.start))
    {
        error (where, s.id + " = " + s.text + " is not a value of the parameter (nearest " + juce::String (snapped) + ")");
        return;
    }

    // The table lists only what a preset changes.
    if (std::abs (snapped - range.convertFrom0to1 (param->getDefaultValue())) <= 1.0e-6f * (range.end - range.start))
    {
        error (where, s.id + " = " + s.text + " is its default");
        return;
    }

    param->setValueNotifyingHost (range.convertTo0to1 (snapped));
}

juce::MemoryBlock build (KelTavAmpAudioProcessor& processor, const Preset& preset, const juce::String& tableName)
{
    // Every preset starts from the defaults.
    for (auto* param : processor.getParameters())
        param->setValueNotifyingHost (param->getDefaultValue());

    std::map<juce::String, int> seen;
    const bool isDefault = preset.folder == "Factory" && preset.name == "Default";

    for (const auto& s : preset.settings)
    {
        const auto where = tableName + ":" + juce::String (s.line);
        if (seen.count (s.id) != 0)
            error (where, s.id + " is set twice in " + preset.name + " (line " + juce::String (seen[s.id]) + ")");
        seen[s.id] = s.line;
        apply (processor, s, where);
        if (isDefault)
            error (where, "Default is every parameter at its default, as the first start writes it: it takes no " + s.id);
    }

    if (isDefault)
        return keltav::defaultPresetData (processor.parameters);

    juce::MemoryBlock blob;
    auto tree = processor.parameters.copyState();
    keltav::stripUiStateProperties (tree);
    auto xml = tree.createXml();
    if (xml == nullptr)
    {
        error (tableName, "no XML for " + preset.name);
        return blob;
    }

    keltav::writeUserIRState (*xml, keltav::userIRStateTag, {}, false, 0, false, 0);

    juce::AudioProcessor::copyXmlToBinary (*xml, blob);
    return blob;
}
}

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s <factory_presets.txt> <presets folder>\n", argv[0]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI init;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto tableFile = cwd.getChildFile (argv[1]);
    const auto outFolder = cwd.getChildFile (argv[2]);
    const auto tableName = tableFile.getFileName();

    if (! tableFile.existsAsFile())
    {
        std::fprintf (stderr, "cannot read %s\n", argv[1]);
        return 1;
    }

    const auto presets = readTable (tableFile);

    // The table and the program's embedded presets name the same files, each in its folder.
    juce::StringArray embedded;
    for (const auto& e : keltav::listEmbeddedPresets (".kel"))
        embedded.add (e.fileName);

    juce::StringArray listed;
    for (const auto& p : presets)
    {
        const auto where = tableName + ":" + juce::String (p.line);
        const auto fileName = p.name + ".kel";
        if (listed.contains (fileName))
            error (where, p.name + " is listed twice");
        listed.add (fileName);
        if (! embedded.contains (fileName))
            error (where, fileName + " is no embedded preset");
        else if (keltav::getPresetAuthor (fileName) != p.folder)
            error (where, p.name + " belongs in " + keltav::getPresetAuthor (fileName));
    }
    for (const auto& name : embedded)
        if (! listed.contains (name))
            error (tableName, name + " is missing from the table");

    KelTavAmpAudioProcessor processor;
    std::vector<juce::MemoryBlock> blobs;
    for (const auto& p : presets)
        blobs.push_back (build (processor, p, tableName));

    if (errors > 0)
    {
        std::fprintf (stderr, "%d error(s); nothing written\n", errors);
        return 1;
    }

    for (size_t i = 0; i < presets.size(); ++i)
    {
        const auto dir = outFolder.getChildFile (presets[i].folder);
        const auto target = dir.getChildFile (presets[i].name + ".kel");
        if (! dir.createDirectory() || ! target.replaceWithData (blobs[i].getData(), blobs[i].getSize()))
        {
            std::fprintf (stderr, "cannot write %s\n", target.getFullPathName().toRawUTF8());
            return 1;
        }
    }

    std::printf ("%d presets written to %s\n", (int) presets.size(), outFolder.getFullPathName().toRawUTF8());
    return 0;
}
