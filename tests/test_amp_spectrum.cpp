// The amplifier's spectrum for steady notes through factory presets (cabinets and racks
// bypassed): the harmonics it makes stay what they were when the shapers ran at the host
// rate (tests/data/amp_harmonics.txt, written by keltav-tone-spectra harmonics from the
// host-rate chain), and what the shapers make above half the rate does not fold back into
// the band as tones that are not in the note.
#include <gtest/gtest.h>
#include "ToneSpectra.h"

#include <fstream>
#include <map>
#include <sstream>
#include <string>

using namespace tonespectra;

namespace
{
std::map<std::string, std::vector<double>> readHarmonicReference()
{
    std::map<std::string, std::vector<double>> result;
    std::ifstream in (std::string (KELTAV_TEST_DATA_DIR) + "/amp_harmonics.txt");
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

// Every harmonic up to 10 kHz within 60 dB of the fundamental keeps its level: within 0.5 dB
// at the host rate. Oversampled, within 0.5 dB down to 40 dB below the fundamental; further
// down within 2 dB, since there the host-rate levels themselves carry the folded-back
// harmonics (some stand only a few dB above them) or sit beside a notch of the spectrum,
// where a tenth of a decibel less drive moves the notch.
TEST (AmpSpectrum, HarmonicLevelsOfLowNotesStayAsTheyWere)
{
    const auto reference = readHarmonicReference();
    ASSERT_EQ (reference.size(), harmonicCases().size()) << "tests/data/amp_harmonics.txt";

    struct Band
    {
        double belowFundamentalDb, limitDb;
    };
    for (const bool oversample : { false, true })
        for (const auto& c : harmonicCases())
        {
            const auto key = c.key().toStdString();
            SCOPED_TRACE (key + (oversample ? " oversampled" : " at the host rate"));
            const auto it = reference.find (key);
            ASSERT_NE (it, reference.end());
            const auto& expected = it->second;

            const auto levels = harmonicLevels (toneSpectrum (c.preset, c.note, c.rate, harmonicWindow, {}, oversample),
                                                c.note, harmonicsUpTo);
            ASSERT_EQ (levels.size(), expected.size());

            const std::vector<Band> bands = oversample ? std::vector<Band> { { 40.0, 0.5 }, { 60.0, 2.0 } }
                                                       : std::vector<Band> { { 60.0, 0.5 } };
            for (size_t h = 0; h < levels.size(); ++h)
                for (const auto& band : bands)
                    if (expected[h] > expected[0] - band.belowFundamentalDb)
                    {
                        EXPECT_NEAR (levels[h], expected[h], band.limitDb) << "harmonic " << h + 1;
                        break;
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
