// keltav-preset-measures: prints the measures the FactoryPresets tests judge, for every factory
// preset, to tune tools/factory_presets.txt by. Run by hand from the build folder:
//   build/tools/keltav-preset-measures
#include "PresetRenders.h"

#include <cstdio>

int main()
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    using namespace presetrenders;

    const auto& all = renders();
    const Rendered* reference = nullptr;
    for (const auto& r : all)
        if (r.name == "Default")
            reference = &r;

    if (reference == nullptr || reference->out.getNumSamples() == 0)
    {
        std::fprintf (stderr, "no Default preset or no guitar signal in %s\n", KELTAV_TEST_DATA_DIR);
        return 1;
    }

    const double referenceLoudness = loudness (reference->out);
    for (const auto& r : all)
        std::printf ("%-28s loudness %+5.1f  decay %5.1f  crest %5.1f  tail %6.1f  telephone %.3f\n",
                     r.name.toRawUTF8(), loudness (r.out) - referenceLoudness, chordDecayDb (r.out), crestDb (r.out),
                     tailDb (r.out), energyShare (r.out, 300.0, 3400.0));
    return 0;
}
