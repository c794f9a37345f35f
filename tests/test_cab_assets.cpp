// Measures every embedded factory cabinet: the file format it must have, and whether it sounds
// like a guitar cabinet (band-limited, steep top end, quiet sub-bass, no ringing peaks) and
// differs from every other one.
#include <gtest/gtest.h>
#include "processor/EmbeddedResources.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

namespace
{
struct ExpectedFormat
{
    const char* name;
    double sampleRate;
    int bits;
};

const ExpectedFormat expectedFormats[] = {
    { "AMBER I", 44100, 24 },   { "AMBER II", 48000, 24 },  { "AMBER III", 48000, 24 },
    { "BRONZE I", 48000, 24 },  { "BRONZE II", 48000, 24 }, { "CHROME I", 44100, 16 },
    { "CINDER I", 48000, 24 },  { "CINDER II", 48000, 24 }, { "GOLD I", 44100, 16 },
    { "GOLD II", 48000, 24 },   { "IVORY I", 48000, 24 },   { "IVORY II", 44100, 16 },
    { "ONYX II", 44100, 16 },   { "ONYX III", 44100, 24 },  { "PEARL I", 48000, 24 },
    { "PEARL II", 48000, 24 },  { "PEARL III", 48000, 24 }, { "SABLE I", 48000, 24 },
    { "SABLE II", 48000, 24 },  { "SABLE III", 48000, 24 }, { "SILVER II", 44100, 16 },
    { "SMOKE I", 48000, 24 },   { "SMOKE II", 48000, 24 },  { "VELVET I", 48000, 24 },
    { "VELVET II", 48000, 24 }, { "VELVET III", 48000, 24 },
};

// Format tag and size of the first "fmt " chunk, read straight from the bytes
// (JUCE's reader would accept an extensible header just as well).
struct FmtChunk
{
    int formatTag = -1;
    uint32_t size = 0;
};

FmtChunk readFmtChunk (const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*> (data);
    auto le32 = [bytes] (size_t at) { return (uint32_t) bytes[at] | ((uint32_t) bytes[at + 1] << 8) | ((uint32_t) bytes[at + 2] << 16) | ((uint32_t) bytes[at + 3] << 24); };

    for (size_t pos = 12; pos + 8 <= size;)
    {
        const uint32_t chunkSize = le32 (pos + 4);
        if (std::memcmp (bytes + pos, "fmt ", 4) == 0 && pos + 8 + 2 <= size)
            return { bytes[pos + 8] | (bytes[pos + 9] << 8), chunkSize };
        pos += 8 + (size_t) chunkSize + (chunkSize & 1u);
    }
    return {};
}

struct Cab
{
    juce::String name;
    FmtChunk fmt;
    double sampleRate = 0;
    int bits = 0, channels = 0;
    juce::int64 frames = 0;
    std::vector<float> samples;
};

Cab readCab (const keltav::FactoryCab& factoryCab)
{
    Cab cab;
    cab.name = factoryCab.displayName;
    cab.fmt = readFmtChunk (factoryCab.data, factoryCab.size);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (factoryCab.data, factoryCab.size, false), true));
    if (reader == nullptr)
        return cab;

    cab.sampleRate = reader->sampleRate;
    cab.bits = (int) reader->bitsPerSample;
    cab.channels = (int) reader->numChannels;
    cab.frames = reader->lengthInSamples;

    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    cab.samples.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
    return cab;
}

const std::vector<Cab>& cabs()
{
    static const std::vector<Cab> list = []
    {
        std::vector<Cab> result;
        for (const auto& c : keltav::getFactoryCabs())
            result.push_back (readCab (c));
        return result;
    }();
    return list;
}

// Power spectrum (bins 0 .. N/2) of the response zero-padded to 65536 points.
struct Spectrum
{
    explicit Spectrum (const Cab& cab) : sampleRate (cab.sampleRate)
    {
        constexpr int order = 16;
        juce::dsp::FFT fft (order);
        std::vector<float> data ((size_t) (2 * fft.getSize()), 0.0f);
        std::copy (cab.samples.begin(), cab.samples.begin() + std::min<size_t> (cab.samples.size(), (size_t) fft.getSize()), data.begin());
        fft.performFrequencyOnlyForwardTransform (data.data(), true);

        binHz = sampleRate / fft.getSize();
        power.resize ((size_t) fft.getSize() / 2 + 1);
        for (size_t k = 0; k < power.size(); ++k)
            power[k] = (double) data[k] * (double) data[k];
    }

    double energy (double lowHz, double highHz) const
    {
        double sum = 0.0;
        for (size_t k = 0; k < power.size(); ++k)
        {
            const double f = (double) k * binHz;
            if (f >= lowHz && f <= highHz)
                sum += power[k];
        }
        return sum;
    }

    // Mean power per bin of the band around centreHz, in dB.
    double bandDb (double centreHz, double bandwidthOctaves) const
    {
        const double lo = centreHz * std::pow (2.0, -0.5 * bandwidthOctaves);
        const double hi = centreHz * std::pow (2.0, 0.5 * bandwidthOctaves);
        double sum = 0.0;
        int count = 0;
        for (auto k = (size_t) std::ceil (lo / binHz); k < power.size() && (double) k * binHz < hi; ++k)
        {
            sum += power[k];
            ++count;
        }
        return 10.0 * std::log10 (sum / std::max (count, 1) + 1e-30);
    }

    double sampleRate, binHz = 0;
    std::vector<double> power;
};

std::vector<double> thirdOctaveCentres (double sampleRate)
{
    std::vector<double> centres;
    for (int n = -13; 1000.0 * std::pow (2.0, (n + 0.5) / 3.0) < 0.5 * sampleRate; ++n)
        centres.push_back (1000.0 * std::pow (2.0, n / 3.0));
    return centres;
}
}

TEST (CabAssets, EveryCabinetHasTheListedFormat)
{
    ASSERT_EQ (cabs().size(), std::size (expectedFormats));

    for (size_t i = 0; i < cabs().size(); ++i)
    {
        const auto& cab = cabs()[i];
        const auto& expected = expectedFormats[i];
        SCOPED_TRACE (cab.name);

        EXPECT_EQ (cab.name, expected.name);
        EXPECT_EQ (cab.fmt.formatTag, 1) << "plain integer PCM";
        EXPECT_EQ (cab.fmt.size, 16u);
        EXPECT_EQ (cab.channels, 1);
        EXPECT_EQ (cab.sampleRate, expected.sampleRate);
        EXPECT_EQ (cab.bits, expected.bits);
        EXPECT_GE (cab.frames, 1962);
        EXPECT_LE (cab.frames, 22050);
        EXPECT_EQ ((juce::int64) cab.samples.size(), cab.frames);
    }
}

TEST (CabAssets, ResponsesStartAtOnceAndEndInSilence)
{
    for (const auto& cab : cabs())
    {
        SCOPED_TRACE (cab.name);
        ASSERT_FALSE (cab.samples.empty());

        size_t peakAt = 0;
        for (size_t i = 0; i < cab.samples.size(); ++i)
            if (std::abs (cab.samples[i]) > std::abs (cab.samples[peakAt]))
                peakAt = i;
        const double peakDb = juce::Decibels::gainToDecibels ((double) std::abs (cab.samples[peakAt]));

        EXPECT_NEAR (peakDb, -1.0, 0.5);
        EXPECT_LT ((double) peakAt / cab.sampleRate, 0.001) << "peak near the start";

        // The last 5 ms hold nothing that would click when the response is cut there.
        const auto tail = (size_t) (0.005 * cab.sampleRate);
        double tailPeak = 0.0;
        for (size_t i = cab.samples.size() - tail; i < cab.samples.size(); ++i)
            tailPeak = std::max (tailPeak, (double) std::abs (cab.samples[i]));
        EXPECT_LT (juce::Decibels::gainToDecibels (tailPeak, -200.0), peakDb - 60.0);
    }
}

TEST (CabAssets, EnergySitsInTheGuitarBandAndTheTopFallsSteeply)
{
    double minShare = 1.0, maxShare = 0.0;

    for (const auto& cab : cabs())
    {
        SCOPED_TRACE (cab.name);
        const Spectrum spectrum (cab);

        const double share = spectrum.energy (70.0, 6000.0) / spectrum.energy (0.0, cab.sampleRate);
        EXPECT_GE (share, 0.90);
        minShare = std::min (minShare, share);
        maxShare = std::max (maxShare, share);

        // Little below 80 Hz: a cabinet thumps, it does not boom.
        EXPECT_LT (spectrum.energy (0.0, 80.0) / spectrum.energy (0.0, cab.sampleRate), 0.03);

        double peakBand = -1e9;
        for (auto centre : thirdOctaveCentres (cab.sampleRate))
            peakBand = std::max (peakBand, spectrum.bandDb (centre, 1.0 / 3.0));

        EXPECT_LT (spectrum.bandDb (63.0, 1.0 / 3.0), peakBand - 6.0);

        for (auto centre : thirdOctaveCentres (cab.sampleRate))
            if (centre >= 10000.0)
            {
                EXPECT_LE (spectrum.bandDb (centre, 1.0 / 3.0), peakBand - 24.0) << centre << " Hz";
            }
    }

    std::printf ("[ cabinet energy in 70 Hz - 6 kHz: %.1f %% to %.1f %% ]\n", 100.0 * minShare, 100.0 * maxShare);
}

TEST (CabAssets, LowsStayWithinReachOfTheMids)
{
    // Boom: the cabinet's low resonance and a close microphone's proximity lift together
    // standing far above the midrange. Third-octave bands, averaged on a log-frequency scale.
    auto meanDb = [] (const Spectrum& spectrum, double lowHz, double highHz)
    {
        double sum = 0.0;
        int count = 0;
        for (double centre = lowHz; centre <= highHz * 1.001; centre *= std::pow (2.0, 1.0 / 3.0))
        {
            sum += spectrum.bandDb (centre, 1.0 / 3.0);
            ++count;
        }
        return sum / count;
    };

    double most = -1e9;
    for (const auto& cab : cabs())
    {
        const Spectrum spectrum (cab);
        const double lift = meanDb (spectrum, 63.0, 63.0 * 2.0) - meanDb (spectrum, 315.0, 315.0 * 8.0);
        EXPECT_LT (lift, 5.5) << cab.name;
        most = std::max (most, lift);
    }
    std::printf ("[ largest low lift over the mids: %.1f dB ]\n", most);
}

namespace
{
// A resonance that whistles stands out of a fine-grained spectrum of the response's first
// milliseconds (where the cabinet speaks; a room's diffuse tail is left out): its level is well
// above the straight line between its neighbours a twelfth of an octave either side.
// Gives the largest such excess in dB between 500 Hz and 8 kHz, and where it lies. A +12 dB
// peak of Q 30 added to one of these responses reads 8 to 11 dB here.
std::pair<double, double> sharpestPeak (const Cab& cab)
{
    Cab early = cab;
    for (size_t i = 0; i < early.samples.size(); ++i)
    {
        const double t = (double) i / cab.sampleRate;
        if (t > 0.010)
            early.samples[i] *= (float) (t < 0.025 ? 0.5 + 0.5 * std::cos (juce::MathConstants<double>::pi * (t - 0.010) / 0.015) : 0.0);
    }
    const Spectrum spectrum (early);
    const double side = std::pow (2.0, 1.0 / 12.0);

    double worst = -1e9, worstHz = 0.0;
    for (double f = 500.0; f <= 8000.0; f *= std::pow (2.0, 1.0 / 48.0))
    {
        const double level = spectrum.bandDb (f, 1.0 / 48.0);
        const double neighbours = 0.5 * (spectrum.bandDb (f / side, 1.0 / 48.0) + spectrum.bandDb (f * side, 1.0 / 48.0));
        if (level - neighbours > worst)
        {
            worst = level - neighbours;
            worstHz = f;
        }
    }
    return { worst, worstHz };
}
}

TEST (CabAssets, NoNarrowPeakThatWouldRing)
{
    for (const auto& cab : cabs())
    {
        SCOPED_TRACE (cab.name);
        const auto [excessDb, hz] = sharpestPeak (cab);
        EXPECT_LT (excessDb, 6.0) << "at " << hz << " Hz";
    }
}

TEST (CabAssets, EveryCabinetSoundsDifferent)
{
    // Level-normalised fractional-octave spectra, compared on a common frequency grid so
    // that files of different rates compare too: the finer view catches two takes that
    // share their details, the third-octave view two that share their overall voice.
    struct View
    {
        double bandwidthOctaves, lowHz, highHz, minimumDb;
    };
    // The third octaves are the standard ones, 1000 Hz times powers of 2^(1/3): "80 Hz" is 78.7.
    const View views[] = { { 1.0 / 6.0, 80.0, 8000.0, 1.5 }, { 1.0 / 3.0, 1000.0 * std::pow (2.0, -11.0 / 3.0), 10000.0, 2.0 } };

    for (const auto& view : views)
    {
        std::vector<std::vector<double>> shapes;
        for (const auto& cab : cabs())
        {
            const Spectrum spectrum (cab);
            std::vector<double> shape;
            // Every band whose centre lies within half a band of the range.
            for (double f = view.lowHz; f <= view.highHz * std::pow (2.0, 0.5 * view.bandwidthOctaves);
                 f *= std::pow (2.0, view.bandwidthOctaves))
                shape.push_back (spectrum.bandDb (f, view.bandwidthOctaves));
            double mean = 0.0;
            for (auto v : shape)
                mean += v;
            mean /= (double) shape.size();
            for (auto& v : shape)
                v -= mean;
            shapes.push_back (shape);
        }

        // Each cabinet's nearest other one.
        std::vector<std::pair<double, size_t>> nearest (shapes.size(), { 1e9, 0 });
        for (size_t a = 0; a < shapes.size(); ++a)
            for (size_t b = a + 1; b < shapes.size(); ++b)
            {
                double sum = 0.0;
                for (size_t i = 0; i < shapes[a].size(); ++i)
                    sum += (shapes[a][i] - shapes[b][i]) * (shapes[a][i] - shapes[b][i]);
                const double rmsDb = std::sqrt (sum / (double) shapes[a].size());
                nearest[a] = std::min (nearest[a], { rmsDb, b });
                nearest[b] = std::min (nearest[b], { rmsDb, a });
                EXPECT_GT (rmsDb, view.minimumDb) << cabs()[a].name << " and " << cabs()[b].name << " in 1/"
                                                  << std::lround (1.0 / view.bandwidthOctaves) << " octaves";
            }

        std::printf ("[ nearest cabinet, 1/%ld octaves up to %.0f kHz, dB rms:", std::lround (1.0 / view.bandwidthOctaves),
                     view.highHz / 1000.0);
        for (size_t a = 0; a < shapes.size(); ++a)
            std::printf ("%s %s - %s %.2f", a % 4 == 0 ? "\n " : ",", cabs()[a].name.toRawUTF8(),
                         cabs()[nearest[a].second].name.toRawUTF8(), nearest[a].first);
        std::printf (" ]\n");
    }
}
