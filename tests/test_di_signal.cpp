// The guitar DI test signal (tests/data/guitar_di.wav) must stay what other tests take it for:
// a dry, unclipped guitar at interface level whose notes sit where a guitar's do.
#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace
{
// Only the first channel's samples are kept, as floats. Every field stays zero or empty when the
// file can't be read, so each test's ASSERT_FALSE on samples.empty() stops it early instead of
// measuring nothing.
struct DiSignal
{
    double sampleRate = 0;
    int bits = 0, channels = 0;
    juce::int64 fileSize = 0;
    std::vector<float> samples;
};

const DiSignal& diSignal()
{
    // The file is decoded once, on first use, and every test in the process shares that one copy.
    static const DiSignal signal = []
    {
        DiSignal s;
        const juce::File file (juce::String (KELTAV_TEST_DATA_DIR) + "/guitar_di.wav");
        s.fileSize = file.getSize();
        juce::WavAudioFormat wav;
        // The reader is given the stream and the right to delete it, so the released pointer is
        // owned from here on.
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
        if (reader == nullptr)
            return s;
        s.sampleRate = reader->sampleRate;
        s.bits = (int) reader->bitsPerSample;
        s.channels = (int) reader->numChannels;
        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        // Only channel 0 is copied. The format test expects a mono file.
        s.samples.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
        return s;
    }();
    return signal;
}

// YIN fundamental estimate of the window starting at `start` seconds; nothing when the window
// is too quiet or not periodic enough.
std::optional<double> pitchAt (const DiSignal& s, double start, int window = 2048)
{
    const auto begin = (size_t) (start * s.sampleRate);
    // At 48 kHz the lags run from 32 samples (1500 Hz) to 800 samples (60 Hz); this bounds the
    // pitches that can be reported.
    const int maxLag = (int) (s.sampleRate / 60.0);
    const int minLag = (int) (s.sampleRate / 1500.0);
    // Lags go up to maxLag + 1 and read x[i + lag], so the window needs window + maxLag + 2
    // samples ahead of it. Near the end of the file the result is nothing.
    if (begin + (size_t) (window + maxLag + 2) > s.samples.size())
        return std::nullopt;

    const float* x = s.samples.data() + begin;
    double energy = 0.0;
    for (int i = 0; i < window; ++i)
        energy += (double) x[i] * x[i];
    // A window with an RMS below 1e-3 (about -60 dBFS) counts as silence, not as an unvoiced note.
    if (std::sqrt (energy / window) < 1e-3)
        return std::nullopt;

    std::vector<double> d ((size_t) maxLag + 2, 0.0), cmnd ((size_t) maxLag + 2, 1.0);
    double running = 0.0;
    // One lag past maxLag is computed so that a best lag of maxLag still has a right neighbour for
    // the interpolation.
    for (int lag = 1; lag <= maxLag + 1; ++lag)
    {
        double sum = 0.0;
        for (int i = 0; i < window; ++i)
        {
            const double diff = (double) x[i] - x[i + lag];
            sum += diff * diff;
        }
        d[(size_t) lag] = sum;
        running += sum;
        // Each difference is divided by the running mean of all differences so far. Values near 0
        // mark a period, and short lags aren't favoured just for being short.
        cmnd[(size_t) lag] = sum * lag / std::max (running, 1e-30);
    }

    int best = -1;
    // The first lag under 0.2 is taken, then followed down to its local minimum. Later, deeper
    // dips at multiples of the period are never reached.
    for (int lag = minLag; lag <= maxLag; ++lag)
        if (cmnd[(size_t) lag] < 0.2)
        {
            while (lag + 1 <= maxLag && cmnd[(size_t) lag + 1] < cmnd[(size_t) lag])
                ++lag;
            best = lag;
            break;
        }
    if (best < 0)
        return std::nullopt;

    const double a = cmnd[(size_t) best - 1], b = cmnd[(size_t) best], c = cmnd[(size_t) best + 1];
    const double denom = a - 2.0 * b + c;
    // This is the vertex of the parabola through the three points. With a=0.3, b=0.1, c=0.2:
    // denom=0.3 and shift≈0.167 lag.
    const double shift = std::abs (denom) > 1e-12 ? 0.5 * (a - c) / denom : 0.0;
    // For example, a best lag of 436 with no shift gives 48000/436 ≈ 110.1 Hz.
    return s.sampleRate / (best + shift);
}

// A frequency twice the reference gives +1200; 0.5 times the reference gives -1200.
double centsBetween (double hz, double reference) { return 1200.0 * std::log2 (hz / reference); }
}

TEST (DiSignal, FormatLengthAndSize)
{
    const auto& s = diSignal();
    ASSERT_FALSE (s.samples.empty());
    EXPECT_EQ (s.sampleRate, 48000.0);
    EXPECT_EQ (s.channels, 1);
    EXPECT_EQ (s.bits, 16);
    EXPECT_GE ((double) s.samples.size() / s.sampleRate, 8.0);
    EXPECT_LE ((double) s.samples.size() / s.sampleRate, 10.0);
    EXPECT_LT (s.fileSize, 1024 * 1024);
}

TEST (DiSignal, InterfaceLevelWithoutClipping)
{
    const auto& s = diSignal();
    ASSERT_FALSE (s.samples.empty());

    double peak = 0.0, sum = 0.0;
    int railed = 0;
    for (auto v : s.samples)
    {
        peak = std::max (peak, (double) std::abs (v));
        sum += v;
        // 32767/32768 is the largest positive 16-bit sample, so this counts samples sitting at
        // full scale.
        if (std::abs (v) >= 32767.0f / 32768.0f)
            ++railed;
    }

    const double peakDb = juce::Decibels::gainToDecibels (peak);
    EXPECT_GE (peakDb, -6.0);
    EXPECT_LE (peakDb, -3.0);
    EXPECT_EQ (railed, 0);
    EXPECT_LT (std::abs (sum / (double) s.samples.size()), 1e-3) << "no DC offset";
}

TEST (DiSignal, NotesSitInTheGuitarRange)
{
    const auto& s = diSignal();
    ASSERT_FALSE (s.samples.empty());

    // Every periodic stretch lies between the low E (82 Hz) and the 22nd fret of the high E.
    int voiced = 0, windows = 0;
    // Windows start every 50 ms. At 48 kHz each needs 2048+802 samples, about 59 ms, hence the
    // 0.06 s margin.
    for (double t = 0.0; t + 0.06 < (double) s.samples.size() / s.sampleRate; t += 0.05)
    {
        ++windows;
        if (const auto p = pitchAt (s, t))
        {
            ++voiced;
            EXPECT_GE (*p, 78.0) << "at " << t << " s";
            EXPECT_LE (*p, 1200.0) << "at " << t << " s";
        }
    }
    EXPECT_GT (voiced, windows / 2);

    // Known notes: the riff's opening A, the palm-muted low E, the held E4 before its vibrato.
    struct Known { double at; double hz; };
    for (const Known& k : { Known { 0.10, 110.0 }, Known { 3.03, 82.41 }, Known { 3.28, 82.41 }, Known { 7.55, 329.63 } })
    {
        SCOPED_TRACE (k.at);
        const auto p = pitchAt (s, k.at);
        ASSERT_TRUE (p.has_value());
        EXPECT_LT (std::abs (centsBetween (*p, k.hz)), 20.0) << *p << " Hz";
    }
}

TEST (DiSignal, HeldNoteCarriesVibrato)
{
    const auto& s = diSignal();
    ASSERT_FALSE (s.samples.empty());

    double low = 1e9, high = -1e9, sum = 0.0;
    int count = 0;
    // A 1024-sample window gives a finer time resolution across the vibrato. The 10 ms steps give
    // about 70 tries, and count must exceed 50.
    for (double t = 8.2; t < 8.9; t += 0.01)
        if (const auto p = pitchAt (s, t, 1024))
        {
            const double cents = centsBetween (*p, 329.63);
            low = std::min (low, cents);
            high = std::max (high, cents);
            sum += cents;
            ++count;
        }

    ASSERT_GT (count, 50);
    EXPECT_GT (high - low, 25.0) << "pitch moves";
    EXPECT_LT (high - low, 100.0) << "but stays on the note";
    // The mean deviation stays within 15 cents, so the vibrato swings around the note rather than
    // off to one side.
    EXPECT_LT (std::abs (sum / count), 15.0);
}
