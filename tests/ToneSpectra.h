#pragma once

// Steady sines played through a factory preset (cabinets and racks bypassed, so the
// amplifier's own spectrum reaches the output), and the measures of their spectra: the
// level of each harmonic and the strongest component that is no harmonic of the note (what
// the shapers' harmonics above half the rate fold back as). Shared by the amplifier's
// spectrum tests and the keltav-tone-spectra tool.

#include <juce_dsp/juce_dsp.h>
#include "processor/PluginProcessor.h"
#include "processor/PresetFolder.h"
#include "TestSignals.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tonespectra
{
using keltav::test::powerToDb;

// A -12 dBFS sine, as a guitar's pickup gives a firmly picked note.
inline constexpr float toneAmplitude = 0.25118864f;

// Time for the preset's ramps, the gate and the envelopes to settle before the window.
inline constexpr double settleSeconds = 0.5;

// Four-term Blackman-Harris: side lobes 92 dB down, the main lobe four bins each side.
inline constexpr int lobeBins = 4;

// Bins within this distance of a harmonic belong to it; a component counts as
// non-harmonic only when its whole lobe lies outside (so that no harmonic's leakage, -92 dB
// and less there, is taken for one).
inline constexpr int harmonicBins = 8;

struct Spectrum
{
    double fs = 0.0;
    int size = 0;
    std::vector<double> power;   // per bin up to half the rate; a sine's lobe sums to its mean square

    double binOf (double frequency) const { return frequency * size / fs; }
    double frequencyOf (double bin) const { return bin * fs / size; }

    // Mean square of the component at `frequency`: its lobe summed (no scalloping loss).
    double componentPower (double frequency) const
    {
        const auto centre = binOf (frequency);
        const auto from = std::max (0, (int) std::ceil (centre - lobeBins - 1));
        const auto to = std::min ((int) power.size() - 1, (int) std::floor (centre + lobeBins + 1));
        double sum = 0.0;
        for (int k = from; k <= to; ++k)
            sum += power[(size_t) k];
        return sum;
    }
};

// The power spectrum of x[0, n), n a power of two, windowed.
inline Spectrum spectrumOf (const float* x, int n, double fs)
{
    const auto order = (int) std::lround (std::log2 ((double) n));
    jassert ((1 << order) == n);

    juce::dsp::FFT fft (order);
    std::vector<float> frame ((size_t) n * 2, 0.0f);
    double windowPower = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const auto t = juce::MathConstants<double>::twoPi * i / n;
        const auto w = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2 * t) - 0.01168 * std::cos (3 * t);
        frame[(size_t) i] = (float) (x[i] * w);
        windowPower += w * w;
    }
    fft.performRealOnlyForwardTransform (frame.data(), true);

    Spectrum s;
    s.fs = fs;
    s.size = n;
    s.power.resize ((size_t) n / 2 + 1);
    for (int k = 0; k <= n / 2; ++k)
    {
        const double re = frame[(size_t) (2 * k)], im = frame[(size_t) (2 * k + 1)];
        s.power[(size_t) k] = 2.0 * (re * re + im * im) / ((double) n * windowPower);
    }
    return s;
}

// Whether bin k lies within `harmonicBins` of a multiple of f0 (DC included).
inline bool nearHarmonic (const Spectrum& s, int k, double f0)
{
    const auto spacing = s.binOf (f0);
    const auto nearest = std::round (k / spacing) * spacing;
    return std::abs (k - nearest) <= harmonicBins;
}

struct ToneMeasures
{
    double fundamentalDb = 0.0;         // mean square of the fundamental, dB (0 dB: a full-scale sine's)
    double nonHarmonicPeakDb = 0.0;     // the strongest non-harmonic component against the fundamental
    double nonHarmonicPeakHz = 0.0;
    double nonHarmonicPowerDb = 0.0;    // all non-harmonic power against the whole output's
};

inline ToneMeasures measureTone (const Spectrum& s, double f0)
{
    ToneMeasures m;
    const auto fundamental = s.componentPower (f0);
    m.fundamentalDb = powerToDb (2.0 * fundamental);

    double total = 0.0, outside = 0.0, strongest = 0.0;
    const auto last = (int) s.power.size() - 1;
    for (int k = 0; k <= last; ++k)
    {
        total += s.power[(size_t) k];
        if (nearHarmonic (s, k, f0))
            continue;
        outside += s.power[(size_t) k];

        // A local maximum whose lobe is clear of every harmonic's zone.
        if (k < lobeBins || k > last - lobeBins || s.power[(size_t) k] < s.power[(size_t) k - 1]
            || s.power[(size_t) k] < s.power[(size_t) k + 1]
            || nearHarmonic (s, k - lobeBins, f0) || nearHarmonic (s, k + lobeBins, f0))
            continue;
        double lobe = 0.0;
        for (int j = k - lobeBins; j <= k + lobeBins; ++j)
            lobe += s.power[(size_t) j];
        if (lobe > strongest)
        {
            strongest = lobe;
            m.nonHarmonicPeakHz = s.frequencyOf (k);
        }
    }
    m.nonHarmonicPeakDb = powerToDb (strongest / std::max (fundamental, 1.0e-30));
    m.nonHarmonicPowerDb = powerToDb (outside / std::max (total, 1.0e-30));
    return m;
}

// Levels (dB, as fundamentalDb) of the harmonics of f0 up to `highestHz`, the fundamental first.
inline std::vector<double> harmonicLevels (const Spectrum& s, double f0, double highestHz)
{
    std::vector<double> levels;
    for (int h = 1; h * f0 <= highestHz; ++h)
        levels.push_back (powerToDb (2.0 * s.componentPower (h * f0)));
    return levels;
}

//==============================================================================
inline const juce::MemoryBlock* findFactoryPreset (const juce::String& name)
{
    static const auto presets = []
    {
        std::vector<std::pair<juce::String, juce::MemoryBlock>> list;
        for (const auto& e : keltav::listEmbeddedPresets (".kel"))
            list.emplace_back (e.fileName.upToLastOccurrenceOf (".", false, false),
                               juce::MemoryBlock (e.data, (size_t) e.size));
        return list;
    }();
    for (const auto& [presetName, data] : presets)
        if (presetName == name)
            return &data;
    return nullptr;
}

inline void setPlain (KelTavAmpAudioProcessor& p, const char* id, float plainValue)
{
    if (auto* param = p.parameters.getParameter (id))
        param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

// `windowSize` samples of a -12 dBFS sine at f0 through the preset, mono in and out, cabinets
// and racks bypassed, taken after the settling time, with the amplifier's shapers
// oversampled or not. Empty when the preset is missing.
inline std::vector<float> renderTone (const juce::String& presetName, double f0, double fs, int windowSize,
                                      const juce::StringPairArray& overrides = {}, int blockSize = 256,
                                      bool oversample = false)
{
    const auto* preset = findFactoryPreset (presetName);
    if (preset == nullptr)
        return {};

    KelTavAmpAudioProcessor p;
    KelTavAmpAudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::mono());
    p.setBusesLayout (layout);
    p.setRateAndBufferSizeDetails (fs, blockSize);
    p.setStateInformation (preset->getData(), (int) preset->getSize());
    setPlain (p, "tabBypassCab", 1.0f);
    setPlain (p, "tabBypassSfx", 1.0f);
    for (const auto& id : overrides.getAllKeys())
        setPlain (p, id.toRawUTF8(), overrides[id].getFloatValue());
    p.setAmpOversampling (oversample);
    p.prepareToPlay (fs, blockSize);

    const auto settle = (int) std::lround (settleSeconds * fs);
    const auto total = settle + windowSize;
    std::vector<float> out ((size_t) windowSize);
    juce::AudioBuffer<float> block (1, blockSize);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < total; pos += blockSize)
    {
        const auto n = std::min (blockSize, total - pos);
        block.setSize (1, n, false, false, true);
        for (int i = 0; i < n; ++i)
            block.setSample (0, i, keltav::test::sineSample (f0, toneAmplitude, pos + i, fs));
        p.processBlock (block, midi);
        for (int i = 0; i < n; ++i)
            if (pos + i >= settle)
                out[(size_t) (pos + i - settle)] = block.getSample (0, i);
    }
    p.releaseResources();
    return out;
}

inline Spectrum toneSpectrum (const juce::String& presetName, double f0, double fs, int windowSize,
                               const juce::StringPairArray& overrides = {}, bool oversample = false)
{
    const auto out = renderTone (presetName, f0, fs, windowSize, overrides, 256, oversample);
    if (out.empty())
        return {};
    return spectrumOf (out.data(), windowSize, fs);
}

//==============================================================================
// The low notes whose harmonic levels tests/data/amp_harmonics.txt keeps: the highest-gain
// preset, the default, a clean one and one through each drive pedal.
inline constexpr double harmonicsUpTo = 10000.0;
inline constexpr int harmonicWindow = 1 << 15;

struct HarmonicCase
{
    juce::String preset;
    double note, rate;

    juce::String key() const { return preset.replaceCharacter (' ', '_') + "/" + juce::String (note, 2) + "/" + juce::String ((int) rate); }
};

inline std::vector<HarmonicCase> harmonicCases()
{
    std::vector<HarmonicCase> cases;
    for (const double rate : { 44100.0, 48000.0 })
        for (const auto* preset : { "OV Solo 80s", "Default", "The Warmest Clean", "Boosted ZodIvaDi 800",
                                    "Bout To Explode", "Tight Metal", "Spanky Funky" })
            for (const double note : { 82.41, 110.0 })
                cases.push_back ({ preset, note, rate });
    return cases;
}
} // namespace tonespectra
