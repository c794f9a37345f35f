// keltav-tone-spectra: steady sines through the factory presets (cabinets and racks
// bypassed) and what their spectra hold besides the note's harmonics. Run by hand from the
// build folder:
//   build/tools/keltav-tone-spectra aliases [--all] [--preset NAME] [--host-rate] [--set id=value]...
//       the strongest non-harmonic component against the fundamental for E4, E5 and D6 and
//       the worst of a stepped 3-8 kHz sweep, at 44.1 and 48 kHz; --set changes a parameter
//       after the preset; --host-rate runs the shapers at the host rate instead of oversampled
//   build/tools/keltav-tone-spectra harmonics [--oversampled] tests/data/amp_harmonics.txt
//       writes the harmonic levels the amplifier's spectrum test holds the amplifier to, of
//       the host-rate chain (or of the oversampled one, amp_harmonics_oversampled.txt); only
//       after a deliberate change of the amplifier's sound
//   build/tools/keltav-tone-spectra compare [--preset NAME --note HZ --rate HZ] [--set id=value]...
//       for each low note of the harmonic table, the harmonics that oversampling moves, and how
//       far each stands above the aliases around it at the host rate (which can move it)
//   build/tools/keltav-tone-spectra spectrum --preset NAME --note HZ --rate HZ [--host-rate] [--set id=value]... out.csv
//       the spectrum (frequency, dB against the fundamental) of one tone
//   build/tools/keltav-tone-spectra plot before.csv after.csv out.png [title]
//       draws two such spectra over each other, harmonics marked
#include "ToneSpectra.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

using namespace tonespectra;

namespace
{
// Samples per analysis window (65536); the 3-8 kHz sweep in printAliases uses half of it (32768)
// for each step.
constexpr int windowSize = 1 << 16;

// Prints every form of the command to stderr and returns 2, which the callers pass on as the exit
// code for any malformed command line.
int usage()
{
    std::fprintf (stderr, "usage: keltav-tone-spectra aliases [--all] [--preset NAME] [--host-rate] [--set id=value]...\n"
                          "       keltav-tone-spectra harmonics [--oversampled] out.txt\n"
                          "       keltav-tone-spectra compare [--preset NAME --note HZ --rate HZ] [--set id=value]...\n"
                          "       keltav-tone-spectra spectrum --preset NAME --note HZ --rate HZ [--host-rate] [--set id=value]... out.csv\n"
                          "       keltav-tone-spectra plot before.csv after.csv out.png [title]\n");
    return 2;
}

juce::String option (const juce::StringArray& args, const char* name, const juce::String& fallback)
{
    // Only the first occurrence of the flag counts; a flag given as the last argument has no value
    // and yields the fallback, as an absent flag does.
    const auto i = args.indexOf (name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

// Every "--set id=value": parameters set after the preset (plain values).
juce::StringPairArray overrides (const juce::StringArray& args)
{
    juce::StringPairArray result;
    // The value after "--set" is split at its first "=", so "a=b=c" sets a to "b=c"; a later
    // "--set" of the same id replaces the earlier one in the pair array.
    for (int i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--set")
            result.set (args[i + 1].upToFirstOccurrenceOf ("=", false, false),
                        args[i + 1].fromFirstOccurrenceOf ("=", false, false));
    return result;
}

int printAliases (const juce::StringArray& args)
{
    // Oversampled shapers are the default; only "--host-rate" turns them off.
    const auto oversampled = ! args.contains ("--host-rate");
    juce::StringArray presets;
    if (args.contains ("--all"))
    {
        // With "--all", every embedded ".kel" preset is measured, named by its file name without
        // the extension; otherwise one preset, "OV Solo 80s" unless "--preset" names another.
        for (const auto& e : keltav::listEmbeddedPresets (".kel"))
            presets.add (e.fileName.upToLastOccurrenceOf (".", false, false));
    }
    else
    {
        presets.add (option (args, "--preset", "OV Solo 80s"));
    }

    const std::pair<const char*, double> notes[] = { { "E4", 329.63 }, { "E5", 659.26 }, { "D6", 1174.66 } };
    std::printf ("%-28s %7s  %-22s %-22s %-22s %-22s\n", "preset", "rate", "E4 peak / sum", "E5 peak / sum",
                 "D6 peak / sum", "3-8 kHz worst");
    for (const auto& preset : presets)
        for (const double fs : { 44100.0, 48000.0 })
        {
            std::printf ("%-28s %7.0f ", preset.toRawUTF8(), fs);
            for (const auto& [name, f0] : notes)
            {
                // Each cell prints the strongest non-harmonic component and the summed
                // non-harmonic power, both in dB, for one note at one sample rate.
                const auto m = measureTone (toneSpectrum (preset, f0, fs, windowSize, overrides (args), oversampled), f0);
                std::printf (" %6.1f / %6.1f dB     ", m.nonHarmonicPeakDb, m.nonHarmonicPowerDb);
            }

            ToneMeasures worst;
            double worstHz = 0.0;
            // Starting far below any real measurement makes the first sweep step always become the
            // worst, so worstHz is always set to some swept frequency.
            worst.nonHarmonicPeakDb = -1000.0;
            // Steps of 250 Hz from 3000 to 8000 inclusive: 21 tones per preset and rate.
            for (double f0 = 3000.0; f0 <= 8000.0; f0 += 250.0)
            {
                const auto m = measureTone (toneSpectrum (preset, f0, fs, windowSize / 2, overrides (args), oversampled), f0);
                if (m.nonHarmonicPeakDb > worst.nonHarmonicPeakDb)
                {
                    worst = m;
                    worstHz = f0;
                }
            }
            std::printf (" %6.1f dB at %4.0f Hz\n", worst.nonHarmonicPeakDb, worstHz);
            std::fflush (stdout);
        }
    return 0;
}

int writeHarmonics (const juce::StringArray& args)
{
    const auto oversampled = args.contains ("--oversampled");
    // Exactly "harmonics out.txt" or "harmonics --oversampled out.txt"; the output path is always
    // taken from the last argument.
    if (args.size() != (oversampled ? 3 : 2))
        return usage();
    std::ofstream out (args[args.size() - 1].toStdString());
    if (! out.good())
    {
        std::fprintf (stderr, "cannot write %s\n", args[args.size() - 1].toRawUTF8());
        return 1;
    }

    out << "# Harmonic levels (dB of mean square, 0 dB: a full-scale sine) of a -12 dBFS low note\n"
           "# through factory presets, cabinets and racks bypassed, up to 10 kHz, fundamental first.\n"
           "# Written by keltav-tone-spectra harmonics.\n";
    for (const auto& c : harmonicCases())
    {
        // No overrides are passed here, so "--set" never changes the written table; every case
        // uses the shared harmonic window and harmonic count.
        const auto levels = harmonicLevels (toneSpectrum (c.preset, c.note, c.rate, harmonicWindow, {}, oversampled),
                                            c.note, harmonicsUpTo);
        // Each case becomes a "case <key>" line followed by one level per line, two decimals,
        // fundamental first.
        out << "case " << c.key().toStdString() << "\n";
        for (const auto level : levels)
            out << juce::String (level, 2).toStdString() << "\n";
    }
    return out.good() ? 0 : 1;
}

// Per harmonic within 60 dB of the fundamental: how far it stands above the strongest
// non-harmonic component between its neighbours (dB), in the chain at the host rate.
std::vector<double> marginsOverAliases (const Spectrum& s, double f0, const std::vector<double>& levels)
{
    std::vector<double> margins (levels.size(), 1000.0);
    // The fundamental's bin index is also the spacing in bins between neighbouring harmonics.
    const auto spacing = s.binOf (f0);
    for (size_t h = 0; h < levels.size(); ++h)
    {
        // Index h is harmonic h+1, so the range runs from harmonic h's bin to harmonic h+2's bin;
        // e.g. with a spacing of 10 bins, h = 2 searches bins 20 to 40. Both ends are clamped so k
        // ± lobeBins stays inside the power array.
        const auto from = std::max (lobeBins, (int) std::ceil ((double) h * spacing));
        const auto to = std::min ((int) s.power.size() - 1 - lobeBins, (int) std::floor ((double) (h + 2) * spacing));
        double strongest = 0.0;
        for (int k = from; k <= to; ++k)
        {
            // A bin is skipped when it or either edge of its lobe lies near a harmonic, so a
            // harmonic's own leakage is not counted as an alias.
            if (nearHarmonic (s, k, f0) || nearHarmonic (s, k - lobeBins, f0) || nearHarmonic (s, k + lobeBins, f0))
                continue;
            // A component's power is the sum over its 2·lobeBins+1 bins, centred on k.
            double lobe = 0.0;
            for (int j = k - lobeBins; j <= k + lobeBins; ++j)
                lobe += s.power[(size_t) j];
            strongest = std::max (strongest, lobe);
        }
        // The doubling matches the fundamental's scale in writeSpectrum; the floor keeps the dB
        // finite when no bin qualified or the range was empty (from > to), which yields a very
        // large margin.
        margins[h] = levels[h] - powerToDb (2.0 * std::max (strongest, 1.0e-30));
    }
    return margins;
}

int compareHarmonics (const juce::StringArray& args)
{
    auto cases = harmonicCases();
    // With "--preset", a single case replaces the whole table, with the note defaulting to 82.41
    // Hz and the rate to 44.1 kHz; "--note" and "--rate" are ignored without it.
    if (args.contains ("--preset"))
        cases = { { option (args, "--preset", ""), option (args, "--note", "82.41").getDoubleValue(),
                    option (args, "--rate", "44100").getDoubleValue() } };
    const auto changes = overrides (args);
    std::printf ("%-34s %s\n", "case", "harmonics moved by more than 0.2 dB: h, dB moved, dB above the host-rate aliases");
    for (const auto& c : cases)
    {
        // The same tone is rendered twice, at the host rate and oversampled; only the host-rate
        // spectrum is searched for aliases.
        const auto hostSpectrum = toneSpectrum (c.preset, c.note, c.rate, harmonicWindow, changes);
        const auto host = harmonicLevels (hostSpectrum, c.note, harmonicsUpTo);
        const auto over = harmonicLevels (toneSpectrum (c.preset, c.note, c.rate, harmonicWindow, changes, true), c.note,
                                          harmonicsUpTo);
        const auto margins = marginsOverAliases (hostSpectrum, c.note, host);
        double worst[3] = {};
        for (size_t h = 0; h < host.size(); ++h)
            for (int r = 0; r < 3; ++r)
                if (host[h] > host[0] - 40.0 - 10.0 * r)
                    worst[r] = std::max (worst[r], std::abs (host[h] - over[h]));
        std::printf ("%-34s worst within 40/50/60 dB: %.2f %.2f %.2f;", c.key().toRawUTF8(), worst[0], worst[1], worst[2]);
        for (size_t h = 0; h < host.size(); ++h)
            if (host[h] > host[0] - 60.0 && std::abs (host[h] - over[h]) > 0.2)
                std::printf (" h%d %+.2f (%.0f)", (int) h + 1, over[h] - host[h], margins[h]);
        std::printf ("\n");
        std::fflush (stdout);
    }
    return 0;
}

int writeSpectrum (const juce::StringArray& args)
{
    const auto preset = option (args, "--preset", "OV Solo 80s");
    const auto f0 = option (args, "--note", "1174.66").getDoubleValue();
    const auto fs = option (args, "--rate", "44100").getDoubleValue();
    const auto path = args[args.size() - 1];
    // An unparseable note or rate reads as 0 and is rejected; a last argument that is an option
    // means no output path was given.
    if (f0 <= 0.0 || fs <= 0.0 || path.startsWith ("--"))
        return usage();

    const auto s = toneSpectrum (preset, f0, fs, windowSize, overrides (args), ! args.contains ("--host-rate"));
    // An empty spectrum is taken to mean the preset name matched nothing.
    if (s.size == 0)
    {
        std::fprintf (stderr, "no preset %s\n", preset.toRawUTF8());
        return 1;
    }
    // Every bin is doubled and divided by the doubled fundamental, so the fundamental's own
    // component reads about 0 dB.
    const auto fundamental = 2.0 * s.componentPower (f0);
    std::ofstream out (path.toStdString());
    // Writes a comment line, a "note" line and then "frequency dB" pairs, which is the format
    // readCurve expects.
    out << "# " << preset << ", " << f0 << " Hz at " << fs << " Hz; dB against the fundamental\n";
    out << "note " << f0 << "\n";
    for (size_t k = 0; k < s.power.size(); ++k)
        out << s.frequencyOf ((double) k) << " " << powerToDb (2.0 * s.power[k] / fundamental) << "\n";
    const auto m = measureTone (s, f0);
    std::printf ("non-harmonic peak %.1f dB at %.0f Hz, non-harmonic power %.1f dB\n", m.nonHarmonicPeakDb,
                 m.nonHarmonicPeakHz, m.nonHarmonicPowerDb);
    return out.good() ? 0 : 1;
}

struct Curve
{
    double note = 0.0;
    std::vector<std::pair<double, double>> points;
};

Curve readCurve (const juce::String& path)
{
    // A file that cannot be opened yields no points and note 0; plot rejects a curve with no
    // points.
    Curve c;
    std::ifstream in (path.toStdString());
    std::string line;
    while (std::getline (in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields (line);
        // A line starting with "note " sets the fundamental; any other line is kept only if it
        // starts with two numbers.
        if (line.rfind ("note ", 0) == 0)
        {
            std::string word;
            fields >> word >> c.note;
            continue;
        }
        double f = 0.0, db = 0.0;
        if (fields >> f >> db)
            c.points.emplace_back (f, db);
    }
    return c;
}

// Two spectra one above the other, each drawn as the peak per pixel column.
int plot (const juce::StringArray& args)
{
    // The mode word, two CSV paths and the PNG path must all be present; the title is optional.
    if (args.size() < 4)
        return usage();
    const Curve curves[] = { readCurve (args[1]), readCurve (args[2]) };
    if (curves[0].points.empty() || curves[1].points.empty())
    {
        std::fprintf (stderr, "cannot read the spectra\n");
        return 1;
    }
    const auto title = args.size() > 4 ? args[4] : juce::String ("Spectrum");

    const int width = 1000, panel = 260, margin = 50, top = 40;
    // Two panels stacked under a title strip: 40 + 2·(260 + 50) = 660 pixels high.
    juce::Image image (juce::Image::RGB, width, top + 2 * (panel + margin), true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);
    g.setColour (juce::Colours::black);
    g.setFont (18.0f);
    g.drawText (title, 0, 8, width, 24, juce::Justification::centred);

    const double topDb = 10.0, bottomDb = -110.0;
    // Both panels share an x-axis scaled to the last frequency of the "before" curve; "after"
    // points beyond it are clamped to the right edge.
    const double highest = curves[0].points.back().first;
    const int plotWidth = width - 2 * margin;
    const char* labels[] = { "before", "after" };
    for (int c = 0; c < 2; ++c)
    {
        const int y0 = top + c * (panel + margin) + 10;
        // Maps +10 dB to the panel's top and -110 dB to its bottom, clamping outside values; e.g.
        // -50 dB lands 130 pixels below y0.
        const auto yOf = [&] (double db) { return (float) (y0 + (topDb - juce::jlimit (bottomDb, topDb, db)) / (topDb - bottomDb) * panel); };
        const auto xOf = [&] (double f) { return (float) (margin + f / highest * plotWidth); };

        g.setFont (13.0f);
        for (double db = 0.0; db >= bottomDb; db -= 20.0)
        {
            g.setColour (juce::Colour (0xffdddddd));
            g.drawHorizontalLine ((int) yOf (db), (float) margin, (float) (margin + plotWidth));
            g.setColour (juce::Colours::black);
            g.drawText (juce::String ((int) db), 0, (int) yOf (db) - 8, margin - 6, 16, juce::Justification::centredRight);
        }
        for (double f = 0.0; f <= highest; f += 2000.0)
        {
            g.setColour (juce::Colour (0xffdddddd));
            g.drawVerticalLine ((int) xOf (f), (float) y0, (float) (y0 + panel));
            g.setColour (juce::Colours::black);
            g.drawText (juce::String ((int) (f / 1000.0)) + "k", (int) xOf (f) - 20, y0 + panel + 2, 40, 16,
                        juce::Justification::centred);
        }
        // The harmonics' places.
        g.setColour (juce::Colour (0x40ff8800));
        // Marks each multiple of that curve's own note, up to the axis end.
        for (double f = curves[c].note; f <= highest; f += curves[c].note)
            g.drawVerticalLine ((int) xOf (f), (float) y0, (float) (y0 + panel));

        // One value per pixel column, starting at the floor; each column keeps the highest bin
        // that falls in it, so narrow peaks are not lost when many bins share a pixel.
        std::vector<double> column ((size_t) plotWidth + 1, bottomDb);
        for (const auto& [f, db] : curves[c].points)
        {
            const auto x = (size_t) juce::jlimit (0, plotWidth, (int) (f / highest * plotWidth));
            column[x] = std::max (column[x], db);
        }
        juce::Path path;
        for (size_t x = 0; x < column.size(); ++x)
        {
            const auto p = juce::Point<float> ((float) (margin + (int) x), yOf (column[x]));
            if (x == 0)
                path.startNewSubPath (p);
            else
                path.lineTo (p);
        }
        g.setColour (c == 0 ? juce::Colour (0xffb03030) : juce::Colour (0xff2050b0));
        g.strokePath (path, juce::PathStrokeType (1.0f));
        g.setColour (juce::Colours::black);
        g.drawRect (margin, y0, plotWidth, panel);
        g.drawText (juce::String (labels[c]) + " (dB against the fundamental; orange: harmonics)", margin + 8, y0 + 4,
                    plotWidth - 16, 16, juce::Justification::topRight);
    }

    // A relative output path resolves against the working directory; any existing file is deleted
    // first so the PNG replaces it instead of being appended.
    juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (args[3]));
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream (image, stream) ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    // Held for the whole run, so JUCE's graphics and fonts are available when plot draws.
    const juce::ScopedJuceInitialiser_GUI juceInit;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);
    if (args.isEmpty())
        return usage();

    // Each handler receives all arguments, with the mode word still at index 0; this is why plot
    // reads its paths from index 1.
    if (args[0] == "aliases")
        return printAliases (args);
    if (args[0] == "harmonics")
        return writeHarmonics (args);
    if (args[0] == "compare")
        return compareHarmonics (args);
    if (args[0] == "spectrum")
        return writeSpectrum (args);
    if (args[0] == "plot")
        return plot (args);
    return usage();
}
