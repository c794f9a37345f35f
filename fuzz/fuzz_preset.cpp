// Preset files: the bytes of a ".kel" file read from disk and restored into a running
// processor, then a few blocks of a plucked-string signal through it. Nothing may crash,
// and whatever the file holds, the output stays finite and bounded.
#include "FuzzSupport.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    constexpr int numBlocks = 12;

    struct Rig
    {
        std::unique_ptr<KelTavAmpAudioProcessor> processor;
        juce::MemoryBlock baseline;
        juce::AudioBuffer<float> input { 2, blockSize * numBlocks };
        juce::File presetFile;
    };

    Rig& rig()
    {
        static Rig r;
        return r;
    }

    // A decaying plucked string around 110 Hz with some upper partials, peaking near -6 dBFS.
    void makeInput (juce::AudioBuffer<float>& b)
    {
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const double t = i / sampleRate;
            double s = 0.0;
            for (int k = 1; k <= 6; ++k)
                s += std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * k * t) * std::exp (-3.0 * k * t) / k;
            b.setSample (0, i, (float) (0.35 * s));
            b.setSample (1, i, (float) (0.35 * s));
        }
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    keltav::fuzz::initialise();
    auto& r = rig();
    r.processor = keltav::fuzz::makeProcessor (2, 2, sampleRate, blockSize);
    r.processor->getStateInformation (r.baseline);
    r.presetFile = keltav::fuzz::scratchFolder().getChildFile ("Fuzz.kel");
    makeInput (r.input);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using keltav::fuzz::check;
    auto& r = rig();
    auto& p = *r.processor;

    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    check (r.presetFile.replaceWithData (data, size), "cannot write the preset file");
    juce::MemoryBlock bytes;
    if (! r.presetFile.loadFileAsData (bytes))
        return 0;

    // Every input starts from the same state. The processor stays prepared, as in a
    // session (preparing anew costs more than the rest of a run), so a tail of the
    // previous input may still ring.
    p.setStateInformation (r.baseline.getData(), (int) r.baseline.getSize());
    p.setStateInformation (bytes.getData(), (int) bytes.getSize());

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < numBlocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, r.input, ch, b * blockSize, blockSize);

        p.processBlock (block, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                const float x = block.getSample (ch, i);
                check (std::isfinite (x), "non-finite output after a preset load");
                // The gains alone reach far past 0 dBFS (input, channel output and output
                // at +30 dB each); only a runaway crosses +100 dBFS.
                check (std::abs (x) <= 1.0e5f, "output beyond +100 dBFS after a preset load");
            }
    }
    return 0;
}
