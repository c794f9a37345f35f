// The amplifier's spectrum for steady notes through factory presets (cabinets and racks
// bypassed): the harmonics it makes stay what they were (tests/data/amp_harmonics.txt, written
// by keltav-tone-spectra harmonics from the host-rate chain, and amp_harmonics_oversampled.txt,
// written with --oversampled from the oversampled chain whose spans were linear-phase), and
// what the shapers make above half the rate does not fold back into the band as tones that are
// not in the note.
#include <gtest/gtest.h>
#include "ToneSpectra.h"

#include <fstream>
#include <map>
#include <sstream>
#include <string>

using namespace tonespectra;

namespace
{
std::map<std::string, std::vector<double>> readHarmonicReference (const char* file)
{
    std::map<std::string, std::vector<double>> result;
    std::ifstream in (std::string (KELTAV_TEST_DATA_DIR) + "/" + file);
    std::string line, current;
    while (std::getline (in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        if (line.rfind ("case ", 0) == 0)
        {
            current = line.substr (5);
            continue;
        }
        result[current].push_back (std::stod (line));
    }
    return result;
}
} // namespace

// Every harmonic up to 10 kHz keeps its level: at the host rate within 0.5 dB down to 60 dB
// below the fundamental. Oversampled, within 1 dB of the oversampled reference down to 30 dB
// below it; further down no level is held: there the spans' half-bands (minimum phase now)
// turn the phases of a shaper's upper harmonics, which moves what the next shaper makes by a
// few decibels, and the host-rate chain carries its own folded tones.
TEST (AmpSpectrum, HarmonicLevelsOfLowNotesStayAsTheyWere)
{
    struct Reference
    {
        bool oversample;
        const char* file;
        double belowFundamentalDb, limitDb;
    };
    for (const auto& r : { Reference { false, "amp_harmonics.txt", 60.0, 0.5 },
                           Reference { true, "amp_harmonics_oversampled.txt", 30.0, 1.0 } })
    {
        const auto reference = readHarmonicReference (r.file);
        ASSERT_EQ (reference.size(), harmonicCases().size()) << r.file;
        for (const auto& c : harmonicCases())
        {
            const auto key = c.key().toStdString();
            SCOPED_TRACE (key + (r.oversample ? " oversampled" : " at the host rate"));
            const auto it = reference.find (key);
            ASSERT_NE (it, reference.end());
            const auto& expected = it->second;

            const auto levels = harmonicLevels (toneSpectrum (c.preset, c.note, c.rate, harmonicWindow, {}, r.oversample),
                                                c.note, harmonicsUpTo);
            ASSERT_EQ (levels.size(), expected.size());
            for (size_t h = 0; h < levels.size(); ++h)
            {
                if (expected[h] > expected[0] - r.belowFundamentalDb)
                {
                    EXPECT_NEAR (levels[h], expected[h], r.limitDb) << "harmonic " << h + 1;
                }
            }
        }
    }
}

// With the amplifier's shapers oversampled, the strongest component that is no harmonic of the
// note, against the fundamental, on a long window (2^16 samples): the highest-gain preset's
// notes and the top of a guitar's range, where the harmonics above half the rate are
// strongest, at both rates.
TEST (AmpSpectrum, NonHarmonicPeaksStayBelowTheirLimits)
{
    struct AliasCase
    {
        const char* preset;
        double note, limitDb;
    };
    const AliasCase cases[] = {
        { "OV Solo 80s", 329.63, -51.0 },   // E4
        { "OV Solo 80s", 659.26, -47.0 },   // E5
        { "OV Solo 80s", 1174.66, -46.0 },  // D6
        { "OV Solo 80s", 3000.0, -28.5 },
        { "OV Solo 80s", 4500.0, -28.5 },
        { "OV Solo 80s", 6000.0, -28.5 },
        { "OV Solo 80s", 7500.0, -28.5 },
        { "OV Solo 80s", 8000.0, -28.5 },
    };

    for (const double rate : { 44100.0, 48000.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.preset) + " " + juce::String (c.note) + " Hz at " + juce::String (rate));
            const auto m = measureTone (toneSpectrum (c.preset, c.note, rate, 1 << 16, {}, true), c.note);
            EXPECT_LE (m.nonHarmonicPeakDb, c.limitDb) << "at " << m.nonHarmonicPeakHz << " Hz";
        }
}
