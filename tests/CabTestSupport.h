#pragma once

// Helpers shared by the cabinet tests: the factory cabinets handed over as the processor
// does it, an independent reference of what a slot must play (trimmed, normalised
// response convolved directly), and a small rig that feeds a slot block by block.

#include <juce_audio_formats/juce_audio_formats.h>
#include "dsp/cabinet/CabIrSlot.h"
#include "processor/EmbeddedResources.h"
#include "TestSignals.h"
#include <cmath>
#include <vector>

namespace cabtest
{

inline FactoryCabSource factoryCabs()
{
    return keltav::factoryCabSource();
}

struct Response
{
    std::vector<double> samples;
    double sampleRate = 0.0;
};

inline Response decodeFactoryCab (int index)
{
    const auto& cab = keltav::getFactoryCabs()[(size_t) index - 1];
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (cab.data, cab.size, false), true));
    Response r;
    if (reader == nullptr)
        return r;
    juce::AudioBuffer<float> buffer (1, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, false);
    r.sampleRate = reader->sampleRate;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        r.samples.push_back (buffer.getSample (0, i));
    return r;
}

// What a slot is expected to convolve with: leading and trailing samples below -80 dB cut
// off, then scaled to an energy of 1/64.
inline std::vector<double> normalised (const std::vector<double>& ir)
{
    const double threshold = std::pow (10.0, -4.0);
    size_t begin = 0, end = ir.size();
    while (begin < end && std::abs ((float) ir[begin]) < (float) threshold) ++begin;
    while (end > begin && std::abs ((float) ir[end - 1]) < (float) threshold) --end;
    std::vector<double> out (ir.begin() + (long) begin, ir.begin() + (long) end);
    // The engine sums the energy in single precision; for a response whose energy sits in its
    // first samples ahead of a long quiet tail that sum is off by about 1e-5, so do the same.
    float singleEnergy = 0.0f;
    for (auto v : out) singleEnergy += (float) v * (float) v;
    const double energy = singleEnergy;
    const double gain = energy < 1e-8 ? 1.0 : 0.125 / std::sqrt (energy);
    for (auto& v : out) v *= gain;
    return out;
}

inline ampcore::UserIRBank::IR makeUserIr (const std::vector<double>& samples, double sampleRate, const juce::String& name)
{
    ampcore::UserIRBank::IR ir;
    ir.buffer.setSize (1, (int) samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        ir.buffer.setSample (0, (int) i, (float) samples[i]);
    ir.sampleRate = sampleRate;
    ir.name = name;
    ir.path = "/irs/" + name + ".wav";
    return ir;
}

// Decaying noise with a quiet lead-in and tail that trimming must remove.
inline std::vector<double> syntheticIr (int length, int seed)
{
    juce::Random random (seed);
    std::vector<double> ir;
    for (int i = 0; i < 17; ++i) ir.push_back (5e-5);
    for (int i = 0; i < length; ++i)
        ir.push_back ((random.nextDouble() * 2.0 - 1.0) * std::exp (-4.0 * i / length));
    for (int i = 0; i < 23; ++i) ir.push_back (-2e-5);
    return ir;
}

using keltav::test::toDb;

// Feeds a slot block by block and keeps every input and output sample.
struct SlotRig
{
    SlotRig (double sampleRate, int maxBlock, int blockSize, int seed = 1, FactoryCabSource cabs = factoryCabs(),
             std::shared_ptr<CabResponseShare> share = {})
        : fs (sampleRate), block (blockSize), random (seed), slot (cabs, std::move (share))
    {
        slot.prepare ({ fs, (juce::uint32) maxBlock, 1 });
    }

    enum class Signal { noise, dc, silence };

    void run (int numSamples, Signal signal = Signal::noise)
    {
        std::vector<float> buffer ((size_t) block);
        for (int done = 0; done < numSamples;)
        {
            const int n = std::min (block, numSamples - done);
            for (int i = 0; i < n; ++i)
            {
                buffer[(size_t) i] = signal == Signal::noise ? random.nextFloat() * 2.0f - 1.0f
                                   : signal == Signal::dc    ? 1.0f : 0.0f;
                input.push_back (buffer[(size_t) i]);
            }
            float* channels[] = { buffer.data() };
            juce::dsp::AudioBlock<float> audio (channels, 1, (size_t) n);
            slot.process (juce::dsp::ProcessContextReplacing<float> (audio));
            output.insert (output.end(), buffer.begin(), buffer.begin() + n);
            done += n;
        }
    }

    int position() const { return (int) input.size(); }

    // Direct convolution of the input from `start` on with `ir`, for outputs [from, to).
    std::vector<double> reference (const std::vector<double>& ir, int start, int from, int to) const
    {
        std::vector<double> y;
        for (int k = from; k < to; ++k)
        {
            double sum = 0.0;
            const int taps = std::min ((int) ir.size(), k - start + 1);
            for (int j = 0; j < taps; ++j)
                sum += ir[(size_t) j] * input[(size_t) (k - j)];
            y.push_back (sum);
        }
        return y;
    }

    // Error of the output over [from, to) against the reference, relative to its level, in dB.
    double errorDb (const std::vector<double>& ir, int start, int from, int to) const
    {
        const auto ref = reference (ir, start, from, to);
        return keltav::test::relativeErrorDb (output.data() + from, ref.data(), ref.size());
    }

    double fs;
    int block;
    juce::Random random;
    CabIrSlot slot;
    std::vector<float> input, output;
};

} // namespace cabtest
