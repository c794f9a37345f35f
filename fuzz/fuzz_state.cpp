// Host state blobs: whatever bytes a host hands to setStateInformation, the restore
// either takes them or ignores them, and a state saved afterwards brings back the same
// parameter values, impulse-response bank and preset; from the second save on the saved
// bytes no longer change (a session saved and reopened any number of times does not drift).
#include "FuzzSupport.h"

#include <limits>
#include <vector>

namespace
{
    // One processor for the whole run (constructing one costs far more than a restore);
    // every input starts from the same restored state, so a failing input fails alone.
    struct Rig
    {
        std::unique_ptr<KelTavAmpAudioProcessor> processor;
        juce::MemoryBlock baseline;
    };

    Rig& rig()
    {
        static Rig r;
        return r;
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    keltav::fuzz::initialise();
    auto& r = rig();
    r.processor = keltav::fuzz::makeProcessor (2, 2, 48000.0, 0);
    r.processor->getStateInformation (r.baseline);
    return 0;
}

namespace
{
    struct Snapshot
    {
        std::vector<float> values;
        juce::StringArray irPaths;
        juce::String preset;
        bool operator== (const Snapshot& o) const { return values == o.values && irPaths == o.irPaths && preset == o.preset; }
    };

    Snapshot snapshot (KelTavAmpAudioProcessor& p)
    {
        Snapshot s;
        for (auto* param : p.getParameters())
            s.values.push_back (param->getValue());
        s.irPaths = p.getUserIRPaths();
        s.preset = p.getCurrentPresetPath();
        return s;
    }

    juce::MemoryBlock save (KelTavAmpAudioProcessor& p)
    {
        juce::MemoryBlock m;
        p.getStateInformation (m);
        keltav::fuzz::check (m.getSize() > 0, "an empty state was saved");
        return m;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using keltav::fuzz::check;

    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    auto& r = rig();
    auto& p = *r.processor;
    p.setStateInformation (r.baseline.getData(), (int) r.baseline.getSize());
    p.setStateInformation (data, (int) size);
    const auto restored = snapshot (p);

    const auto first = save (p);
    p.setStateInformation (first.getData(), (int) first.getSize());
    check (snapshot (p) == restored, "a saved state does not bring back what was restored");

    const auto second = save (p);
    p.setStateInformation (second.getData(), (int) second.getSize());
    check (save (p) == second, "a saved state changes on every save and restore");
    return 0;
}
