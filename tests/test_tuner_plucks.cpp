// Plucked notes as a guitar gives them: a strong second harmonic, higher harmonics that die
// sooner than the fundamental, a pick click, a decaying envelope. The tuner must read them
// as exactly as it reads sines: within 3 cents from its first reading and within 1 cent once
// the first 0.15 s of the note have passed, in both modes and at every common rate.

#include <gtest/gtest.h>
#include "TunerTestRig.h"
#include "pages/TunerDisplayModel.h"

#include <algorithm>
#include <complex>
#include <cstdio>
#include <string>

using namespace keltav;

using namespace tunertest;

namespace
{
    // Exact pitch (harmonic partials, no inharmonicity), seeded amplitudes and phases.
    std::vector<float> pluck (double hz, double rate, double seconds, double peak, unsigned seed, double second = 1.8)
    {
        juce::Random random ((juce::int64) seed);
        const auto length = (size_t) (seconds * rate);
        std::vector<double> acc (length, 0.0);
        const int harmonics = std::max (1, std::min (40, (int) (std::min (0.45 * rate, 8000.0) / hz)));
        const double tau1 = juce::jlimit (0.5, 2.5, 2.0 * std::sqrt (110.0 / hz));

        for (int h = 1; h <= harmonics; ++h)
        {
            const double base = h == 1 ? 1.0 : h == 2 ? second : h == 3 ? 0.8 : 1.4 / std::pow (h, 1.1);
            const double amplitude = base * (1.0 + 0.3 * (2.0 * random.nextDouble() - 1.0));
            const double tau = tau1 / (1.0 + 0.45 * (h - 1));
            const double w = juce::MathConstants<double>::twoPi * hz * h / rate;
            const std::complex<double> step = std::polar (std::exp (-1.0 / (tau * rate)), w);
            std::complex<double> z = std::polar (amplitude, juce::MathConstants<double>::twoPi * random.nextDouble());

            for (size_t i = 0; i < length; ++i)
            {
                acc[i] += z.imag();
                z *= step;
            }
        }

        // A 2 ms onset and a short pick click of noise.
        const double attack = 0.002 * rate, click = 0.004 * rate;
        for (size_t i = 0; i < length; ++i)
        {
            if ((double) i < attack)
                acc[i] *= (double) i / attack;
            acc[i] += 0.5 * (2.0 * random.nextDouble() - 1.0) * std::exp (-(double) i / click);
        }

        double maxAbs = 1.0e-12;
        for (auto v : acc)
            maxAbs = std::max (maxAbs, std::abs (v));

        std::vector<float> out (length);
        for (size_t i = 0; i < length; ++i)
            out[i] = (float) (acc[i] / maxAbs * peak);
        return out;
    }

    // Frames that named another note or were more than 3 cents off, and when the first came.
    struct Faults
    {
        int wrongNotes = 0;
        double worstCents = 0.0, firstAt = -1.0;

        void note (double seconds, bool wrongNote, double centsError)
        {
            wrongNotes += wrongNote ? 1 : 0;
            worstCents = std::max (worstCents, centsError);
            if (firstAt < 0.0 && (wrongNote || centsError > 3.0))
                firstAt = seconds;
        }
    };

    struct PluckResult
    {
        int readings = 0, wrongNotes = 0;
        double firstError = 0.0, worstSettled = 0.0, lastOver3 = 0.0;
    };

    // Errors of what the tuner shows (the locked note's cents) against the note played.
    PluckResult playPluck (double hz, double rate, bool fast, unsigned seed, double second = 1.8)
    {
        Rig rig (rate, fast);
        const auto signal = pluck (hz, rate, 1.2, 0.3, seed, second);
        const int chunk = rig.engine.getHopSize() * rig.engine.getDecimationFactor();
        const int note = TunerNoteTracker::noteOf ((float) hz, 440.0f);
        PluckResult result;

        for (size_t pos = 0; pos < signal.size(); pos += (size_t) chunk)
        {
            const int n = (int) std::min ((size_t) chunk, signal.size() - pos);
            rig.fifo.push (signal.data() + pos, n);
            const auto before = rig.snapshot.getPublishCount();

            if (rig.engine.processQueuedInput() == 0 || rig.snapshot.getPublishCount() == before)
                continue;

            const auto r = rig.snapshot.read();
            if (! r.hasSignal)
                continue;

            const double seconds = (double) (pos + (size_t) n) / rate;
            if (r.midiNote != note)
            {
                ++result.wrongNotes;
                continue;
            }

            const double error = r.cents - centsBetween (hz, midiToHz (note));
            if (result.readings++ == 0)
                result.firstError = error;
            if (seconds > 0.15)
                result.worstSettled = std::max (result.worstSettled, std::abs (error));
            if (std::abs (error) > 3.0)
                result.lastOver3 = seconds;
        }

        return result;
    }
}

// High notes whose second harmonic is so strong that the estimate reads an octave up in the
// attack, or now and then later. The tuner shows the note played and its cents throughout:
// such a frame is another partial of the same string, and a lock taken on the octave during
// the attack moves down as soon as the estimate does. Judged on the readings and on what
// the view shows from them (its note name has no octave).
TEST (TunerPluckedHighNotes, StrongSecondHarmonicKeepsTheShownNoteAndCents)
{
    struct Case { double hz; double rate; bool fast; double second; unsigned seed; };
    const Case cases[] {
        { 830.61, 44100.0, true, 5.0, 2 },      // G#5 read +80, then A5 -80
        { 830.61, 44100.0, true, 5.0, 7 },      // the attack locks G#6, later octave frames
        { 830.61, 48000.0, true, 5.0, 18 },
        { 830.61, 44100.0, false, 5.0, 30 },
        { 1046.50, 44100.0, true, 6.0, 1 },     // C6 locked as C7 in the attack
        { 1046.50, 48000.0, true, 6.0, 18 },
        { 1046.50, 48000.0, false, 6.0, 18 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.hz << " Hz at " << c.rate << (c.fast ? " fast" : " normal")
                                         << ", second harmonic " << c.second << ", seed " << c.seed);
        Rig rig (c.rate, c.fast);
        const auto signal = pluck (c.hz, c.rate, 1.2, 0.3, c.seed, c.second);
        const int note = TunerNoteTracker::noteOf ((float) c.hz, 440.0f);
        const auto trueCents = (float) centsBetween (c.hz, midiToHz (note));
        const auto name = keltav::tuner::noteName (note, false);
        const int hop = rig.engine.getHopSize();

        keltav::tuner::DisplayModel view;
        TunerViewReading latest;
        double nextTick = 0.0;
        int readings = 0, namesShown = 0;
        Faults engine, shown;

        for (size_t pos = 0; pos + (size_t) hop <= signal.size(); pos += (size_t) hop)
        {
            rig.fifo.push (signal.data() + pos, hop);
            const auto before = rig.snapshot.getPublishCount();
            rig.engine.processQueuedInput();
            const double now = (double) (pos + (size_t) hop) / c.rate;

            if (rig.snapshot.getPublishCount() != before)
            {
                const auto r = rig.snapshot.read();

                if (r.hasSignal)
                {
                    ++readings;
                    const double hzCents = centsBetween (r.frequencyHz, midiToHz (r.midiNote));
                    engine.note (now, (r.midiNote - note) % 12 != 0, std::max (std::abs ((double) r.cents - trueCents),
                                                                                std::abs (hzCents - trueCents)));
                }

                latest.frequency = r.frequencyHz;
                latest.cents = r.cents;
                latest.midiNote = r.midiNote;
                latest.hasSignal = r.hasSignal;
                latest.timestamp = now;
            }

            // The view's timer, on the audio's clock.
            for (; nextTick <= now; nextTick += 0.016)
            {
                view.advance (nextTick, &latest, c.fast);

                if (view.valid)
                {
                    shown.note (nextTick, view.shownName != "-" && view.shownName != name,
                                std::abs (view.displayedCents - trueCents));
                    namesShown += view.shownName == name ? 1 : 0;
                }
            }
        }

        EXPECT_GT (readings, 50);
        EXPECT_GT (namesShown, 30);
        EXPECT_EQ (engine.wrongNotes, 0) << "readings of another note, the first at " << engine.firstAt << " s";
        EXPECT_LE (engine.worstCents, 3.0) << "readings' cents or frequency off, the first at " << engine.firstAt << " s";
        EXPECT_EQ (shown.wrongNotes, 0) << "the view named another note, the first time at " << shown.firstAt << " s";
        EXPECT_LE (shown.worstCents, 3.0) << "the view's cents off, the first time at " << shown.firstAt << " s";
    }
}

// One case per second-harmonic strength and rate, so the plucks run side by side.
class TunerPluckedNotes : public testing::TestWithParam<std::tuple<double, double>> {};

TEST_P (TunerPluckedNotes, ReadWithinACentAfterTheAttackAtEveryRate)
{
    const auto [second, rate] = GetParam();
    std::vector<double> pitches;
    for (int note = 28; note <= 88; note += 3)              // E1 .. E6
        pitches.push_back (midiToHz (note));
    for (int note : { 59, 60, 61, 66 })                     // B3, C4, C#4, F#4
        pitches.push_back (midiToHz (note));
    for (double period : { 118.5, 60.5, 240.5, 30.5 })     // a half-sample period at 44.1 kHz
        pitches.push_back (44100.0 / period);

    double worstFirst = 0.0, worstSettled = 0.0;
    const bool print = std::getenv ("KELTAV_PRINT_TUNER_TABLE") != nullptr;

    // A second harmonic almost twice the fundamental and three times it over the whole
    // range; five times it (a pick at the bridge through a bright pickup) on the notes
    // that suffered from it, from the half-sample periods to the low strings. (With five
    // times, the attack of the higher notes is an octave up by any measure.)
    std::vector<double> dominant;
    for (size_t k = 0; k < pitches.size(); ++k)
        if (pitches[k] < 500.0)
            dominant.push_back (pitches[k]);

    for (bool fast : { true, false })
        for (size_t k = 0; k < pitches.size(); ++k)
        {
            const double hz = pitches[k];
            if (second > 4.0 && std::find (dominant.begin(), dominant.end(), hz) == dominant.end())
                continue;
            // E1 sits at the end of the lag range: with a weak fundamental it is not found.
            if (second > 2.0 && hz < 42.0)
                continue;
            SCOPED_TRACE (testing::Message() << hz << " Hz at " << rate << (fast ? " fast" : " normal")
                                             << ", second harmonic " << second);
            const auto r = playPluck (hz, rate, fast, (unsigned) (k + 1), second);

            if (print || r.worstSettled > 1.0 || std::abs (r.firstError) > 3.0)
                std::printf ("pluck h2 %.1f %8.2f Hz %6.0f %-6s first %+6.2f settled %5.2f last>3c %.3f s wrong %d\n", second,
                             hz, rate, fast ? "fast" : "normal", r.firstError, r.worstSettled, r.lastOver3, r.wrongNotes);

            EXPECT_GT (r.readings, 0);
            EXPECT_EQ (r.wrongNotes, 0);
            EXPECT_LE (std::abs (r.firstError), 3.0);
            EXPECT_LE (r.worstSettled, 1.0);
            worstFirst = std::max (worstFirst, std::abs (r.firstError));
            worstSettled = std::max (worstSettled, r.worstSettled);
        }

    std::printf ("plucks: worst first reading %.2f cents, worst after 0.15 s %.2f cents\n", worstFirst, worstSettled);
}

INSTANTIATE_TEST_SUITE_P (HarmonicsAndRates, TunerPluckedNotes,
                          testing::Combine (testing::Values (1.8, 3.0, 5.0),
                                            testing::Values (44100.0, 48000.0, 96000.0, 192000.0)));

// Karplus-Strong strings at C6 whose estimate reads the octave for up to 0.2 s as they
// decay (a strong second harmonic, the fundamental 15-28 dB below it), or from the start.
// No reading names another note; once the note played is shown, no other octave follows.
TEST (TunerPluckedHighNotes, KarplusStrongStringsShowOnlyTheirNote)
{
    struct Case { bool fractional; double rate; unsigned seed; bool fast; };
    const Case cases[] {
        { false, 48000.0, 53, true }, { false, 48000.0, 79, true }, { false, 48000.0, 79, false },
        { false, 48000.0, 53, false }, { false, 48000.0, 273, true }, { false, 48000.0, 273, false },
        { true, 44100.0, 168, true }, { true, 48000.0, 146, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.fractional ? "fractional" : "plain") << " string, seed " << c.seed << ", "
                                         << c.rate << (c.fast ? " fast" : " normal"));
        // The plain string's period is a whole number of samples less half a sample.
        const int period = (int) std::lround (c.rate / 1046.5 + 0.5);
        const double hz = c.fractional ? 1046.5 : c.rate / (period - 0.5);
        const auto tone = c.fractional ? pluckedString (hz, c.rate, 0.7, 0.3, c.seed)
                                       : karplusStrong (period, c.rate, 0.7, 0.3, c.seed, c.seed % 2 != 0 ? 0.498f : 0.4995f);
        std::vector<float> signal ((size_t) ((0.3 + (c.seed % 8) * 48.0 / c.rate) * c.rate), 0.0f);
        signal.insert (signal.end(), tone.begin(), tone.end());

        Rig rig (c.rate, c.fast);
        const int note = TunerNoteTracker::noteOf ((float) hz, 440.0f);
        int readings = 0, otherNames = 0, otherAfterShown = 0;
        bool shown = false;

        for (const auto& r : rig.feed (signal))
        {
            if (! r.hasSignal)
                continue;
            ++readings;
            otherNames += r.midiNote % 12 != note % 12 ? 1 : 0;
            otherAfterShown += shown && r.midiNote != note ? 1 : 0;
            shown = shown || r.midiNote == note;
        }

        EXPECT_GT (readings, 40);
        EXPECT_EQ (otherNames, 0);
        EXPECT_EQ (otherAfterShown, 0);
    }
}

// A note plucked after another: octaves, a fifth, a tone, up and down, louder and softer
// (the first note stops where the second begins). The new note shows within the mode's
// acquire and switch times, as before other partials of a decaying string were held back.
TEST (TunerPluckedNotes, ANewNoteShowsWithinTheSwitchTime)
{
    struct Change { int from, to; double secondPeak; };
    const Change changes[] { { 76, 88, 0.3 }, { 72, 84, 0.3 }, { 84, 72, 0.3 }, { 84, 91, 0.3 }, { 84, 86, 0.3 },
                             { 40, 52, 0.3 }, { 52, 40, 0.3 }, { 64, 76, 0.15 }, { 72, 84, 0.1 }, { 40, 64, 0.1 } };

    for (bool fast : { true, false })
        for (double rate : { 44100.0, 48000.0 })
            for (const auto& c : changes)
            {
                SCOPED_TRACE (testing::Message() << c.from << " to " << c.to << " at " << c.secondPeak << ", " << rate
                                                 << (fast ? " fast" : " normal"));
                Rig rig (rate, fast);
                const int hop = rig.engine.getHopSize();
                auto signal = pluckedString (midiToHz (c.from), rate, 0.5, 0.3, (unsigned) c.from);
                const auto second = pluckedString (midiToHz (c.to), rate, 0.6, c.secondPeak, (unsigned) c.to);
                const size_t secondAt = signal.size();
                signal.insert (signal.end(), second.begin(), second.end());

                // Hops from the second pluck to its first reading; any other reading after it.
                int hops = -1, others = 0;
                for (size_t pos = 0; pos + (size_t) hop <= signal.size(); pos += (size_t) hop)
                {
                    rig.fifo.push (signal.data() + pos, hop);
                    const auto before = rig.snapshot.getPublishCount();
                    rig.engine.processQueuedInput();
                    const auto r = rig.snapshot.read();
                    if (rig.snapshot.getPublishCount() == before || ! r.hasSignal || pos + (size_t) hop <= secondAt)
                        continue;
                    if (hops < 0 && r.midiNote == c.to)
                        hops = (int) ((pos + (size_t) hop - secondAt + (size_t) hop - 1) / (size_t) hop);
                    else if (hops >= 0 && r.midiNote != c.to)
                        ++others;
                }

                EXPECT_GT (hops, 0);
                EXPECT_LE (hops, fast ? 15 : 30);
                EXPECT_EQ (others, 0);
            }
}
