#pragma once

// The factory presets rendered as a guitarist plays them, and the measures that judge the
// renders. Shared by the FactoryPresets tests and the keltav-preset-measures tool. Every
// preset plays the same excerpt of the guitar test signal (three strummed open chords, then
// silence) through a real processor, and the whole signal at its level and 10 dB hotter for
// the loudness the presets are levelled by.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>
#include "processor/PluginProcessor.h"
#include "processor/PresetFolder.h"
#include "TestSignals.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <thread>
#include <vector>

namespace presetrenders
{
using keltav::test::allFinite;
using keltav::test::powerToDb;
using keltav::test::toDb;

inline constexpr double fs = 48000.0;
inline constexpr int blockSize = 512;

// The excerpt of tests/data/guitar_di.wav: three chords strummed at 5.0, 5.8 and 6.6 s, each
// ringing about 0.78 s, cut (with a short fade) just before the next phrase.
inline constexpr double excerptStart = 4.95, excerptLength = 2.5, tailLength = 1.25, preRoll = 0.2;
inline constexpr double chordOnsets[] = { 5.0, 5.8, 6.6 };

inline const juce::String rootType ("KelTavAmpParameters");

struct FactoryPreset
{
    juce::String folder, name;
    juce::MemoryBlock data;
};

inline const std::vector<FactoryPreset>& factoryPresets()
{
    static const std::vector<FactoryPreset> list = []
    {
        std::vector<FactoryPreset> presets;
        for (const auto& e : keltav::listEmbeddedPresets (".kel"))
            presets.push_back ({ keltav::getPresetAuthor (e.fileName),
                                 e.fileName.upToLastOccurrenceOf (".", false, false),
                                 juce::MemoryBlock (e.data, (size_t) e.size) });
        return presets;
    }();
    return list;
}

// The whole of tests/data/guitar_di.wav (about 9 s: a riff, palm-muted chugs, strummed
// chords, a held note); empty when it cannot be read at the renders' rate.
inline juce::AudioBuffer<float> phrase()
{
    juce::WavAudioFormat wav;
    const auto file = juce::File (KELTAV_TEST_DATA_DIR).getChildFile ("guitar_di.wav");
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr || reader->sampleRate != fs || reader->lengthInSamples <= 0)
        return {};

    juce::AudioBuffer<float> x (1, (int) reader->lengthInSamples);
    reader->read (&x, 0, x.getNumSamples(), 0, true, false);
    return x;
}

inline juce::AudioBuffer<float> excerpt()
{
    const auto whole = phrase();
    const int from = (int) (excerptStart * fs), playing = (int) (excerptLength * fs);
    if (whole.getNumSamples() < from + playing)
        return {};

    juce::AudioBuffer<float> x (1, playing + (int) (tailLength * fs));
    x.clear();
    x.copyFrom (0, 0, whole, 0, from, playing);
    const int fade = (int) (0.02 * fs);
    x.applyGainRamp (0, playing - fade, fade, 1.0f, 0.0f);
    return x;
}

inline juce::AudioProcessor::BusesLayout monoInStereoOut()
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    return layout;
}

struct Rendered
{
    juce::String name;
    std::map<juce::String, float> restored;   // plain parameter values right after the restore
    juce::String presetPath;                  // the current preset the restore leaves
    juce::AudioBuffer<float> out;             // the excerpt and its tail, both output channels
};

// Restores the preset as the preset module does and plays the input through it, mono in and
// stereo out as a guitarist plays. A processor that played another preset before is prepared
// again, as a host does before it starts. Lined up, the output is taken from the processor's
// latency on, as a host that compensates it records it.
inline void restoreAndPlay (KelTavAmpAudioProcessor& p, const FactoryPreset& preset,
                            const juce::AudioBuffer<float>& input, Rendered& result, bool linedUp = false)
{
    p.setStateInformation (preset.data.getData(), (int) preset.data.getSize());
    for (auto* param : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            result.restored[ranged->getParameterID()] = ranged->convertFrom0to1 (ranged->getValue());
    result.presetPath = p.getCurrentPresetPath();

    p.prepareToPlay (fs, blockSize);

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    const int pre = (int) (preRoll * fs);
    const int latency = linedUp ? p.getLatencySamples() : 0;
    const int length = input.getNumSamples(), total = length + latency;
    result.out.setSize (2, length);

    // Silence first: the cabinets fade in and the ramps settle before the guitar starts.
    for (int pos = -pre; pos < total; pos += blockSize)
    {
        const int n = std::min (blockSize, total - pos);
        block.setSize (2, n, false, false, true);
        block.clear();
        for (int i = 0; i < n; ++i)
            if (pos + i >= 0 && pos + i < length)
                block.setSample (0, i, input.getSample (0, pos + i));
        p.processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                if (const int at = pos + i - latency; at >= 0)
                    result.out.setSample (ch, at, block.getSample (ch, i));
    }
}

// Plays every factory preset: play (processor, index) for each. A few processors, made here
// on the message thread, share the presets; each restores and plays its presets on a thread
// of its own, as a host that loads presets from its own threads would.
template <typename Play>
void playEveryPreset (size_t count, Play&& play)
{
    const auto workers = std::clamp<size_t> (std::thread::hardware_concurrency(), 1, 8);
    std::vector<std::unique_ptr<KelTavAmpAudioProcessor>> processors;
    for (size_t w = 0; w < workers; ++w)
    {
        processors.push_back (std::make_unique<KelTavAmpAudioProcessor>());
        processors.back()->setBusesLayout (monoInStereoOut());
        processors.back()->setRateAndBufferSizeDetails (fs, blockSize);
    }

    std::vector<std::thread> threads;
    for (size_t w = 0; w < workers; ++w)
        threads.emplace_back ([&, w]
        {
            for (size_t i = w; i < count; i += workers)
                play (*processors[w], i);
        });
    for (auto& t : threads)
        t.join();
}

inline std::vector<Rendered> renderExcerpts (const std::vector<FactoryPreset>& presets)
{
    const auto input = excerpt();
    std::vector<Rendered> result (presets.size());
    for (size_t i = 0; i < presets.size(); ++i)
        result[i].name = presets[i].name;
    if (input.getNumSamples() > 0)
        playEveryPreset (presets.size(), [&] (KelTavAmpAudioProcessor& p, size_t i) { restoreAndPlay (p, presets[i], input, result[i]); });
    return result;
}

// Every preset rendered once for the whole suite.
inline const std::vector<Rendered>& renders()
{
    static const std::vector<Rendered> all = renderExcerpts (factoryPresets());
    return all;
}


//==============================================================================
// Measures. Mean square over both channels of samples [from, to).
inline double meanSquare (const juce::AudioBuffer<float>& b, int from, int to)
{
    from = std::max (0, from);
    to = std::min (b.getNumSamples(), to);
    double sum = 0.0;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = from; i < to; ++i)
            sum += (double) b.getSample (ch, i) * b.getSample (ch, i);
    return to > from ? sum / ((double) (to - from) * b.getNumChannels()) : 0.0;
}

inline int at (double seconds) { return (int) std::lround (seconds * fs); }
inline int playingEnd() { return at (excerptLength); }

// Integrated loudness (LUFS) of the first length samples, by default the excerpt's playing
// part: the listening-level weighting (a head shelf and a low cut), 400 ms blocks overlapping
// by three quarters, the absolute and the relative gate.
inline double loudness (const juce::AudioBuffer<float>& b, int length = playingEnd())
{
    struct Biquad
    {
        double b0, b1, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        double operator() (double x)
        {
            const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1; x1 = x; y2 = y1; y1 = y;
            return y;
        }
    };

    const int n = std::min (length, b.getNumSamples());
    std::vector<double> weighted ((size_t) n, 0.0);
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
    {
        const double pi = juce::MathConstants<double>::pi;
        double k = std::tan (pi * 1681.974450955533 / fs), q = 0.7071752369554196;
        const double vh = std::pow (10.0, 3.999843853973347 / 20.0), vb = std::pow (vh, 0.4996667741545416);
        double a0 = 1.0 + k / q + k * k;
        Biquad shelf { (vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                       2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
        k = std::tan (pi * 38.13547087602444 / fs);
        q = 0.5003270373238773;
        a0 = 1.0 + k / q + k * k;
        Biquad lowCut { 1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };

        for (int i = 0; i < n; ++i)
        {
            const double v = lowCut (shelf (b.getSample (ch, i)));
            weighted[(size_t) i] += v * v;
        }
    }

    const int len = at (0.4), hop = len / 4;
    std::vector<double> blocks;
    for (int s = 0; s + len <= n; s += hop)
    {
        double sum = 0.0;
        for (int i = s; i < s + len; ++i)
            sum += weighted[(size_t) i];
        blocks.push_back (sum / len);
    }

    auto gatedMean = [&] (double thresholdLufs)
    {
        double sum = 0.0;
        int count = 0;
        for (auto m : blocks)
            if (-0.691 + powerToDb (m) > thresholdLufs)
            {
                sum += m;
                ++count;
            }
        return count > 0 ? sum / count : 0.0;
    };
    const double relative = -0.691 + powerToDb (gatedMean (-70.0)) - 10.0;
    return -0.691 + powerToDb (gatedMean (relative));
}

// The phrase also plays 10 dB above its level, as a hotter pickup or a harder hand sends it:
// the drive of every preset changes, and its loudness against the others with it.
inline constexpr double hotterDb = 10.0;

struct PhraseLoudness
{
    juce::String folder, name;
    double atLevel = 0.0, hotter = 0.0;   // LUFS
};

// The loudness the factory presets are levelled by: every preset on the whole phrase, at its
// level and hotter. Each render is measured and let go at once.
inline std::vector<PhraseLoudness> phraseLoudness (const std::vector<FactoryPreset>& presets = factoryPresets())
{
    std::vector<PhraseLoudness> result (presets.size());
    for (size_t i = 0; i < presets.size(); ++i)
        result[i] = { presets[i].folder, presets[i].name };

    const auto input = phrase();
    if (input.getNumSamples() == 0)
        return {};
    auto hot = input;
    hot.applyGain (juce::Decibels::decibelsToGain ((float) hotterDb));

    playEveryPreset (presets.size(), [&] (KelTavAmpAudioProcessor& p, size_t i)
    {
        Rendered r;
        restoreAndPlay (p, presets[i], input, r, true);
        result[i].atLevel = allFinite (r.out) ? loudness (r.out, r.out.getNumSamples()) : std::nan ("");
        restoreAndPlay (p, presets[i], hot, r, true);
        result[i].hotter = allFinite (r.out) ? loudness (r.out, r.out.getNumSamples()) : std::nan ("");
    });
    return result;
}

inline double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]));
}

// The stored loudness table (tools/factory_loudness.txt): a line per preset, its loudness at
// the phrase's level and hotter, then "folder/name"; "#" lines are comments.
inline juce::String loudnessTableText (const std::vector<PhraseLoudness>& measured)
{
    juce::String text ("# Integrated loudness (LUFS, gated) of each factory preset on the whole guitar test phrase\n"
                       "# (tests/data/guitar_di.wav), mono in and stereo out at 48 kHz, at the phrase's level and\n"
                       "# 10 dB hotter. The FactoryPresetLoudness test holds every preset to it within 0.5 dB. Written by\n"
                       "#     build/tools/keltav-preset-measures --write-loudness tools/factory_loudness.txt\n"
                       "# only after a deliberate change of a preset's level or of the sound; the commit says why.\n"
                       "# level  hotter  preset\n");
    for (const auto& m : measured)
        text << juce::String::formatted ("%6.2f  %6.2f  ", m.atLevel, m.hotter) << m.folder << "/" << m.name << "\n";
    return text;
}

inline std::vector<PhraseLoudness> readLoudnessTable (const juce::File& file)
{
    std::vector<PhraseLoudness> table;
    juce::StringArray lines;
    file.readLines (lines);
    for (const auto& line : lines)
    {
        if (line.trim().isEmpty() || line.startsWithChar ('#'))
            continue;
        auto tokens = juce::StringArray::fromTokens (line.trim(), " ", "");
        tokens.removeEmptyStrings();
        if (tokens.size() < 3)
            continue;
        const auto path = tokens.joinIntoString (" ", 2);
        table.push_back ({ path.upToFirstOccurrenceOf ("/", false, false), path.fromFirstOccurrenceOf ("/", false, false),
                           tokens[0].getDoubleValue(), tokens[1].getDoubleValue() });
    }
    return table;
}

// How far each chord falls from its attack to just before the hand lets go, averaged: a clean
// amplifier passes the strings' decay, a compressing one holds the level up.
inline double chordDecayDb (const juce::AudioBuffer<float>& b)
{
    double sum = 0.0;
    for (auto onset : chordOnsets)
    {
        const double t = onset - excerptStart;
        sum += powerToDb (meanSquare (b, at (t + 0.02), at (t + 0.12))) - powerToDb (meanSquare (b, at (t + 0.60), at (t + 0.70)));
    }
    return sum / (double) std::size (chordOnsets);
}

// Peak against RMS over the playing part.
inline double crestDb (const juce::AudioBuffer<float>& b)
{
    float peak = 0.0f;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < playingEnd(); ++i)
            peak = std::max (peak, std::abs (b.getSample (ch, i)));
    return toDb (peak) - powerToDb (meanSquare (b, 0, playingEnd()));
}

// Level of the half second after the playing stops, against the playing part.
inline double tailDb (const juce::AudioBuffer<float>& b, double from = 0.05, double length = 0.5)
{
    const int start = playingEnd() + at (from);
    return powerToDb (meanSquare (b, start, start + at (length))) - powerToDb (meanSquare (b, 0, playingEnd()));
}

// Share of the whole render's energy between two frequencies (Hann-windowed spectra, summed).
inline double energyShare (const juce::AudioBuffer<float>& b, double lowHz, double highHz)
{
    constexpr int order = 11, size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> frame ((size_t) size * 2);
    double inside = 0.0, total = 0.0;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int s = 0; s + size <= b.getNumSamples(); s += size)
        {
            std::fill (frame.begin(), frame.end(), 0.0f);
            for (int i = 0; i < size; ++i)
                frame[(size_t) i] = b.getSample (ch, s + i)
                                  * (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / size));
            fft.performFrequencyOnlyForwardTransform (frame.data(), true);
            for (int k = 1; k <= size / 2; ++k)
            {
                const double e = (double) frame[(size_t) k] * frame[(size_t) k], f = k * fs / size;
                total += e;
                if (f >= lowHz && f <= highHz)
                    inside += e;
            }
        }
    return total > 0.0 ? inside / total : 0.0;
}
} // namespace presetrenders
