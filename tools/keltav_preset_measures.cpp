// keltav-preset-measures: prints the measures the FactoryPresets tests judge, for every factory
// preset, to tune tools/factory_presets.txt by. Run by hand from the build folder:
//   build/tools/keltav-preset-measures
//       the measures of the excerpt renders, and each preset's loudness on the whole guitar
//       phrase (at its level and 10 dB hotter) against the set's median
//   build/tools/keltav-preset-measures --try "PRESET" id=value... [--try "PRESET" id=value...]
//       the same with the named presets changed (plain values), to try a level or a voicing
//       before it goes into the table
//   build/tools/keltav-preset-measures --write-loudness tools/factory_loudness.txt
//       writes the loudness table the tests hold the presets to; only after a deliberate
//       change of a preset's level or of the sound
#include "PresetRenders.h"

#include <cstdio>

namespace
{
using namespace presetrenders;

// The factory presets with the changes of every "--try PRESET id=value..."; false when a
// preset or a parameter is unknown.
bool applyTries (const juce::StringArray& args, std::vector<FactoryPreset>& presets)
{
    KelTavAmpAudioProcessor processor;
    FactoryPreset* preset = nullptr;
    for (int i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--try" && i + 1 < args.size())
        {
            const auto name = args[++i];
            const auto found = std::find_if (presets.begin(), presets.end(), [&name] (const FactoryPreset& f) { return f.name == name; });
            if (found == presets.end())
            {
                std::fprintf (stderr, "no preset %s\n", name.toRawUTF8());
                return false;
            }
            preset = &*found;
            continue;
        }

        const auto id = args[i].upToFirstOccurrenceOf ("=", false, false);
        auto* param = processor.parameters.getParameter (id);
        if (preset == nullptr || ! args[i].containsChar ('=') || param == nullptr)
        {
            std::fprintf (stderr, "expected --try PRESET id=value..., not %s\n", args[i].toRawUTF8());
            return false;
        }
        processor.setStateInformation (preset->data.getData(), (int) preset->data.getSize());
        const auto range = processor.parameters.getParameterRange (id);
        param->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (args[i].fromFirstOccurrenceOf ("=", false, false).getFloatValue())));
        processor.getStateInformation (preset->data);
    }
    return true;
}
}

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);
    const bool write = args.size() == 2 && args[0] == "--write-loudness";
    auto presets = factoryPresets();
    if (! write && ((args.size() > 0 && args[0] != "--try") || ! applyTries (args, presets)))
    {
        std::fprintf (stderr, "usage: %s [--try PRESET id=value...]... | --write-loudness <factory_loudness.txt>\n", argv[0]);
        return 2;
    }

    const auto measured = phraseLoudness (presets);
    if (measured.empty())
    {
        std::fprintf (stderr, "no guitar signal in %s\n", KELTAV_TEST_DATA_DIR);
        return 1;
    }

    if (write)
    {
        for (const auto& m : measured)
            if (! std::isfinite (m.atLevel) || ! std::isfinite (m.hotter))
            {
                std::fprintf (stderr, "%s plays no finite signal; nothing written\n", m.name.toRawUTF8());
                return 1;
            }
        const auto target = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]);
        if (! target.replaceWithText (loudnessTableText (measured), false, false, "\n"))
        {
            std::fprintf (stderr, "cannot write %s\n", target.getFullPathName().toRawUTF8());
            return 1;
        }
        std::printf ("%d presets written to %s\n", (int) measured.size(), target.getFullPathName().toRawUTF8());
        return 0;
    }

    const auto all = renderExcerpts (presets);
    const Rendered* reference = nullptr;
    for (const auto& r : all)
        if (r.name == "Default")
            reference = &r;
    if (reference == nullptr || reference->out.getNumSamples() == 0)
    {
        std::fprintf (stderr, "no Default preset\n");
        return 1;
    }

    std::vector<double> atLevel, hotter;
    for (const auto& m : measured)
    {
        atLevel.push_back (m.atLevel);
        hotter.push_back (m.hotter);
    }
    const double medianAtLevel = median (atLevel), medianHotter = median (hotter);
    std::printf ("phrase loudness median: %.2f LUFS at its level, %.2f LUFS %+.0f dB hotter\n",
                 medianAtLevel, medianHotter, hotterDb);

    const double referenceLoudness = loudness (reference->out);
    for (size_t i = 0; i < all.size(); ++i)
    {
        const auto& r = all[i];
        std::printf ("%-28s loudness %+5.1f  decay %5.1f  crest %5.1f  tail %6.1f  telephone %.3f  phrase %+5.2f  hotter %+5.2f\n",
                     r.name.toRawUTF8(), loudness (r.out) - referenceLoudness, chordDecayDb (r.out), crestDb (r.out),
                     tailDb (r.out), energyShare (r.out, 300.0, 3400.0),
                     measured[i].atLevel - medianAtLevel, measured[i].hotter - medianHotter);
    }
    return 0;
}
