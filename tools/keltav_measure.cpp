// Measures a rendered WAV file the way the factory presets are judged by ear: loudness,
// dynamics, spectral balance, narrow resonances and the tail after the playing stops.
//
//     keltav-measure [--start S] [--end S] [--bands] [--spectrum FILE] <rendered.wav>
//     keltav-measure --null REF <rendered.wav>
//
//     --start S          the playing starts S seconds into the file (default 0)
//     --end S            the playing stops S seconds into the file (default: the file's end);
//                        what follows is measured as the tail
//     --bands            print third-octave band levels as well
//     --spectrum FILE    write the averaged power spectrum (one "Hz power" line per bin)
//     --null REF         compare with a reference render instead of measuring: prints the largest
//                        and the RMS difference in dB relative to the reference's peak (a change
//                        that should not be heard sits below -90 dB)
//     --onsets A,B,...   notes or chords struck at these times (seconds into the file): prints
//                        how far they fall from their attack to 0.6 s later, averaged (dB); a
//                        compressing sound falls less
//
// Every measure reads all channels of the file together.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

[[noreturn]] void fail (const juce::String& message)
{
    std::fprintf (stderr, "keltav-measure: %s\n", message.toRawUTF8());
    std::exit (1);
}

//==============================================================================
// Biquad in direct form I, double precision, for the measurements.
struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    double process (double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1; x1 = x; y2 = y1; y1 = y;
        return y;
    }
};

// The two stages of the loudness weighting (a high shelf for the head, a high-pass), for any rate.
std::vector<Biquad> kWeighting (double fs)
{
    Biquad shelf, highPass;
    {
        const double g = 3.999843853973347, f0 = 1681.974450955533, q = 0.7071752369554196;
        const double k = std::tan (pi * f0 / fs);
        const double vh = std::pow (10.0, g / 20.0), vb = std::pow (vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        shelf.b0 = (vh + vb * k / q + k * k) / a0;
        shelf.b1 = 2.0 * (k * k - vh) / a0;
        shelf.b2 = (vh - vb * k / q + k * k) / a0;
        shelf.a1 = 2.0 * (k * k - 1.0) / a0;
        shelf.a2 = (1.0 - k / q + k * k) / a0;
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan (pi * f0 / fs);
        const double a0 = 1.0 + k / q + k * k;
        highPass.b0 = 1.0; highPass.b1 = -2.0; highPass.b2 = 1.0;
        highPass.a1 = 2.0 * (k * k - 1.0) / a0;
        highPass.a2 = (1.0 - k / q + k * k) / a0;
    }
    return { shelf, highPass };
}

double toDb (double power) { return 10.0 * std::log10 (power + 1.0e-30); }

struct Measures
{
    double loudness = -200.0;      // gated, weighted (LUFS-like)
    double activeRmsDb = -200.0;   // plain RMS over the blocks that pass the gate
    double peakDb = -200.0;
    double crestDb = 0.0;          // peak against the active RMS
    double dynamicRangeDb = 0.0;   // 95th minus 10th percentile of 50 ms levels while playing
    double tailDb = -200.0;        // RMS of the first 0.5 s after the input, against the active RMS
    double tailRt = 0.0;           // seconds until the tail falls 40 dB below the active RMS
    double centroidHz = 0.0;
    double telephoneShare = 0.0;   // energy share between 300 Hz and 3.4 kHz
    double lowShare = 0.0;         // below 150 Hz
    double highShare = 0.0;        // above 5 kHz
    double resonanceDb = 0.0;      // largest narrow peak over the spectrum's own wide smoothing
    double resonanceHz = 0.0;
    std::vector<std::pair<double, double>> bands;   // third-octave centre, dB against the loudest
    std::vector<double> spectrum;                    // averaged power per bin
    double binHz = 0.0;
};

Measures measure (const juce::AudioBuffer<float>& out, double fs, int inputStart, int inputEnd)
{
    Measures m;
    const int n = out.getNumSamples();
    const int chans = out.getNumChannels();

    // Weighted mean-square per 400 ms block, 75 % overlap, absolute and relative gates.
    std::vector<double> weighted ((size_t) n, 0.0), plain ((size_t) n, 0.0);
    for (int ch = 0; ch < chans; ++ch)
    {
        auto filters = kWeighting (fs);
        const float* x = out.getReadPointer (ch);
        for (int i = 0; i < n; ++i)
        {
            double v = x[i];
            for (auto& f : filters)
                v = f.process (v);
            weighted[(size_t) i] += v * v / chans;
            plain[(size_t) i] += (double) x[i] * x[i] / chans;
            m.peakDb = std::max (m.peakDb, 20.0 * std::log10 (std::abs ((double) x[i]) + 1.0e-30));
        }
    }

    const int blockLen = (int) std::lround (0.4 * fs), hop = blockLen / 4;
    std::vector<std::pair<double, double>> blocks;
    for (int s = inputStart; s + blockLen <= inputEnd; s += hop)
    {
        double w = 0.0, p = 0.0;
        for (int i = s; i < s + blockLen; ++i)
        {
            w += weighted[(size_t) i];
            p += plain[(size_t) i];
        }
        blocks.push_back ({ w / blockLen, p / blockLen });
    }

    auto gatedMean = [&] (double threshold, int which)
    {
        double sum = 0.0;
        int count = 0;
        for (auto& b : blocks)
            if (-0.691 + toDb (b.first) > threshold)
            {
                sum += which == 0 ? b.first : b.second;
                ++count;
            }
        return count > 0 ? sum / count : 0.0;
    };
    const double ungated = gatedMean (-70.0, 0);
    if (ungated > 0.0)
    {
        const double relative = -0.691 + toDb (ungated) - 10.0;
        m.loudness = -0.691 + toDb (gatedMean (relative, 0));
        m.activeRmsDb = toDb (gatedMean (relative, 1));
        m.crestDb = m.peakDb - m.activeRmsDb;
    }

    // Short-term dynamics while playing.
    {
        const int len = (int) std::lround (0.05 * fs);
        std::vector<double> levels;
        for (int s = inputStart; s + len <= inputEnd; s += len)
        {
            double p = 0.0;
            for (int i = s; i < s + len; ++i)
                p += plain[(size_t) i];
            const double db = toDb (p / len);
            if (db > m.activeRmsDb - 30.0)
                levels.push_back (db);
        }
        if (levels.size() > 10)
        {
            std::sort (levels.begin(), levels.end());
            m.dynamicRangeDb = levels[(size_t) (0.95 * (levels.size() - 1))] - levels[(size_t) (0.10 * (levels.size() - 1))];
        }
    }

    // Tail after the input.
    {
        const int from = std::min (n, inputEnd + (int) std::lround (0.05 * fs));
        const int to = std::min (n, from + (int) std::lround (0.5 * fs));
        double p = 0.0;
        for (int i = from; i < to; ++i)
            p += plain[(size_t) i];
        if (to > from)
            m.tailDb = toDb (p / (to - from)) - m.activeRmsDb;

        const int len = (int) std::lround (0.02 * fs);
        m.tailRt = 0.0;
        for (int s = inputEnd; s + len <= n; s += len)
        {
            double e = 0.0;
            for (int i = s; i < s + len; ++i)
                e += plain[(size_t) i];
            if (toDb (e / len) > m.activeRmsDb - 40.0)
                m.tailRt = (double) (s + len - inputEnd) / fs;
        }
    }

    // Averaged power spectrum of the whole render (Hann windows, half overlap).
    const int fftOrder = 14, fftSize = 1 << fftOrder;
    juce::dsp::FFT fft (fftOrder);
    std::vector<double> spectrum ((size_t) fftSize / 2 + 1, 0.0);
    std::vector<float> frame ((size_t) fftSize * 2);
    for (int ch = 0; ch < chans; ++ch)
        for (int s = 0; s + fftSize <= n; s += fftSize / 2)
        {
            std::fill (frame.begin(), frame.end(), 0.0f);
            for (int i = 0; i < fftSize; ++i)
                frame[(size_t) i] = out.getSample (ch, s + i) * (float) (0.5 - 0.5 * std::cos (2.0 * pi * i / fftSize));
            fft.performFrequencyOnlyForwardTransform (frame.data(), true);
            for (int k = 0; k <= fftSize / 2; ++k)
                spectrum[(size_t) k] += (double) frame[(size_t) k] * frame[(size_t) k];
        }

    const double binHz = fs / fftSize;
    m.binHz = binHz;
    double total = 0.0, weightedF = 0.0, tel = 0.0, low = 0.0, high = 0.0;
    for (int k = 1; k <= fftSize / 2; ++k)
    {
        const double f = k * binHz, e = spectrum[(size_t) k];
        total += e;
        weightedF += e * f;
        if (f >= 300.0 && f <= 3400.0) tel += e;
        if (f < 150.0) low += e;
        if (f > 5000.0) high += e;
    }
    if (total > 0.0)
    {
        m.centroidHz = weightedF / total;
        m.telephoneShare = tel / total;
        m.lowShare = low / total;
        m.highShare = high / total;
    }

    // Narrow peaks: sixth-octave smoothing against one-and-a-half-octave smoothing, 60 Hz to 8 kHz,
    // on a log-frequency grid; only where the spectrum carries real energy.
    auto smoothedDb = [&] (double f, double widthOct)
    {
        const double lo = f * std::pow (2.0, -widthOct / 2), hi = f * std::pow (2.0, widthOct / 2);
        double sum = 0.0;
        int count = 0;
        for (int k = std::max (1, (int) std::floor (lo / binHz)); k <= std::min (fftSize / 2, (int) std::ceil (hi / binHz)); ++k)
        {
            sum += spectrum[(size_t) k];
            ++count;
        }
        return toDb (sum / std::max (1, count));
    };
    double loudest = -1e9;
    for (double f = 60.0; f <= 8000.0; f *= std::pow (2.0, 1.0 / 24.0))
        loudest = std::max (loudest, smoothedDb (f, 1.0 / 6.0));
    for (double f = 60.0; f <= 8000.0; f *= std::pow (2.0, 1.0 / 24.0))
    {
        const double narrow = smoothedDb (f, 1.0 / 6.0);
        if (narrow < loudest - 30.0)
            continue;
        const double excess = narrow - smoothedDb (f, 1.5);
        if (excess > m.resonanceDb)
        {
            m.resonanceDb = excess;
            m.resonanceHz = f;
        }
    }

    for (double c = 31.5; c < std::min (20000.0, fs * 0.45); c *= std::pow (2.0, 1.0 / 3.0))
        m.bands.push_back ({ c, smoothedDb (c, 1.0 / 3.0) });
    double bandMax = -1e9;
    for (auto& b : m.bands)
        bandMax = std::max (bandMax, b.second);
    for (auto& b : m.bands)
        b.second -= bandMax;
    m.spectrum = std::move (spectrum);
    return m;
}
}

int main (int argc, char** argv)
{
    juce::String path, spectrumPath, nullPath;
    juce::StringArray onsets;
    double start = 0.0, end = -1.0;
    bool bands = false;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a (argv[i]);
        auto next = [&]() -> juce::String
        {
            if (i + 1 >= argc)
                fail ("missing value after " + a);
            return juce::String (argv[++i]);
        };
        if (a == "--start")           start = next().getDoubleValue();
        else if (a == "--end")        end = next().getDoubleValue();
        else if (a == "--bands")      bands = true;
        else if (a == "--spectrum")   spectrumPath = next();
        else if (a == "--onsets")     onsets.addTokens (next(), ",", {});
        else if (a == "--null")       nullPath = next();
        else if (a.startsWith ("--")) fail ("unknown option " + a);
        else if (path.isEmpty())      path = a;
        else                          fail ("one file at a time");
    }
    if (path.isEmpty())
        fail ("usage: keltav-measure [--start S] [--end S] [--bands] [--spectrum FILE] <rendered.wav>");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto load = [&formats] (const juce::String& name, double& rate)
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (name);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        if (reader == nullptr || reader->lengthInSamples <= 0 || reader->numChannels == 0)
            fail ("cannot read " + name);

        rate = reader->sampleRate;
        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                if (! std::isfinite (audio.getSample (ch, i)))
                    fail (name + " holds a non-finite sample");
        return audio;
    };

    double fs = 0.0;
    const auto audio = load (path, fs);

    if (nullPath.isNotEmpty())
    {
        double refRate = 0.0;
        const auto ref = load (nullPath, refRate);
        if (refRate != fs || ref.getNumChannels() != audio.getNumChannels() || ref.getNumSamples() != audio.getNumSamples())
            fail ("the two files differ in rate, channels or length");

        double refPeak = 0.0, maxDiff = 0.0, sumSquares = 0.0;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                const double r = ref.getSample (ch, i), d = (double) audio.getSample (ch, i) - r;
                refPeak = std::max (refPeak, std::abs (r));
                maxDiff = std::max (maxDiff, std::abs (d));
                sumSquares += d * d;
            }
        const double rms = std::sqrt (sumSquares / ((double) audio.getNumChannels() * audio.getNumSamples()));
        auto db = [refPeak] (double x) { return x > 0.0 ? 20.0 * std::log10 (x / std::max (refPeak, 1.0e-30)) : -999.0; };
        std::printf ("identical %s\nmax_difference %.1f\nrms_difference %.1f\n",
                     maxDiff == 0.0 ? "yes" : "no", db (maxDiff), db (rms));
        return 0;
    }

    const int n = audio.getNumSamples();
    const int first = juce::jlimit (0, n, (int) std::lround (start * fs));
    const int last = end < 0.0 ? n : juce::jlimit (first, n, (int) std::lround (end * fs));
    const auto m = measure (audio, fs, first, last);

    std::printf ("loudness %.2f\nactive_rms %.2f\npeak %.2f\ncrest %.2f\ndynamic_range %.2f\n"
                 "tail %.2f\ntail_time %.3f\ncentroid %.0f\ntelephone_share %.4f\nlow_share %.4f\n"
                 "high_share %.4f\nresonance %.2f\nresonance_hz %.0f\n",
                 m.loudness, m.activeRmsDb, m.peakDb, m.crestDb, m.dynamicRangeDb, m.tailDb, m.tailRt,
                 m.centroidHz, m.telephoneShare, m.lowShare, m.highShare, m.resonanceDb, m.resonanceHz);
    if (! onsets.isEmpty())
    {
        auto level = [&] (double from, double to)
        {
            double sum = 0.0;
            const int a = juce::jlimit (0, n, (int) std::lround (from * fs)), b = juce::jlimit (0, n, (int) std::lround (to * fs));
            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                for (int i = a; i < b; ++i)
                    sum += (double) audio.getSample (ch, i) * audio.getSample (ch, i);
            return 10.0 * std::log10 (sum / std::max (1, b - a) + 1.0e-30);
        };
        double fall = 0.0;
        for (const auto& o : onsets)
        {
            const double t = o.getDoubleValue();
            fall += level (t + 0.02, t + 0.12) - level (t + 0.60, t + 0.70);
        }
        std::printf ("decay %.2f\n", fall / onsets.size());
    }

    if (bands)
    {
        std::printf ("bands");
        for (auto& b : m.bands)
            std::printf (" %.0f:%.1f", b.first, b.second);
        std::printf ("\n");
    }

    if (spectrumPath.isNotEmpty())
    {
        juce::String text;
        for (size_t k = 0; k < m.spectrum.size(); ++k)
            text << juce::String ((double) k * m.binHz, 3) << " " << juce::String (m.spectrum[k], 12) << "\n";
        if (! juce::File::getCurrentWorkingDirectory().getChildFile (spectrumPath).replaceWithText (text))
            fail ("cannot write " + spectrumPath);
    }
    return 0;
}
