/*
 * Checks the tuner engine's readings against synthetic tones of known pitch: sines, sawtooths and
 * plucked strings at several sample rates and in both modes, plus reference pitch, quiet-input
 * gating, release on silence, reset, lost input and reopening. Most tests feed a tone through a
 * fresh Rig and fold the readings into a ToneResult through judge. Other tests call engine pieces
 * directly: the fast-mode rule that combines two estimates, the harmonic-sum candidate, the
 * difference function computed two ways, and processing that must not allocate once warmed up.
 */
#include <gtest/gtest.h>
#include "AllocationCounter.h"
#include "TunerTestRig.h"

#include <string>

using namespace tunertest;

namespace
{
    // Summary of one tone's readings: whether any showed a signal, how many named another note,
    // the worst late frequency error in cents, and the final reading.
    struct ToneResult
    {
        bool locked = false;
        int wrongNotes = 0;
        double worstFrequencyCents = 0.0;   // over the settled second half
        TunerReading last;
    };

    // Runs a tone through a fresh engine and judges every reading against the expected note.
    ToneResult judge (const std::vector<TunerReading>& readings, int note, double hz)
    {
        ToneResult result;

        for (size_t i = 0; i < readings.size(); ++i)
        {
            const auto& r = readings[i];

            if (! r.hasSignal)
                continue;

            result.locked = true;

            // Any reading with a signal on another note counts, early or late, so one octave error
            // anywhere fails the tone.
            if (r.midiNote != note)
                ++result.wrongNotes;

            // Frequency error is judged only over the second half of the readings, leaving the
            // first half to settle; of 40 readings, indices 20 to 39 count.
            if (i >= readings.size() / 2)
                result.worstFrequencyCents = std::max (result.worstFrequencyCents, std::abs (centsBetween (r.frequencyHz, hz)));
        }

        if (! readings.empty())
            result.last = readings.back();

        return result;
    }

    // A new Rig per tone, so no state carries over between tones.
    ToneResult runTone (const std::vector<float>& tone, double rate, bool fast, int note, double hz)
    {
        Rig rig (rate, fast);
        return judge (rig.feed (tone), note, hz);
    }
}

TEST (TunerEngineAccuracy, SinesReadWithinATwentiethOfACent)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        for (double hz : { 82.41, 110.0, 196.0, 246.94, 329.63, 440.0 })
        {
            SCOPED_TRACE (testing::Message() << hz << " Hz at " << rate << " Hz");
            // The nearest equal-tempered note; 82.41 Hz gives 69 + 12 * log2 (0.1873), about 69 -
            // 29.0, so note 40.
            const int note = (int) std::lround (69.0 + 12.0 * std::log2 (hz / 440.0));
            const auto result = runTone (sine (hz, 0.1, lengthOf (1.0, rate), rate), rate, false, note, hz);

            ASSERT_TRUE (result.locked);
            EXPECT_EQ (result.wrongNotes, 0);
            EXPECT_LE (result.worstFrequencyCents, 0.05);
            // The last reading's cents must match the tone's true offset from its note, which is
            // only a few hundredths of a cent for these frequencies.
            EXPECT_NEAR (result.last.cents, centsBetween (hz, midiToHz (note)), 0.05);
            EXPECT_GT (result.last.confidence, 0.95f);
            // The expected value places -23 dBFS at 46/69, about 0.667, as on a scale running from
            // 0 at -69 dBFS to 1 at 0 dBFS.
            EXPECT_NEAR (result.last.level, (69.0f - 23.0f) / 69.0f, 0.01f);   // -23 dBFS RMS
        }
    }
}

namespace
{
    // Every other note from 41.2 Hz (E1) to 1174.7 Hz (D6), at both base rates, in both modes.
    void checkHarmonicRich (const char* kind, std::vector<float> (*make) (double hz, double rate, int note),
                            double centsTolerance)
    {
        // Notes 28 to 86 in steps of 2 are 30 notes; times 2 rates and 2 modes gives the 120 runs
        // checked below.
        int checked = 0;
        double worst = 0.0;

        for (double rate : { 44100.0, 48000.0 })
            for (bool fast : { false, true })
                for (int note = 28; note <= 86; note += 2)
                {
                    const double hz = midiToHz (note);
                    SCOPED_TRACE (testing::Message() << kind << ", note " << note << " (" << hz << " Hz) at "
                                                     << rate << (fast ? " fast" : " normal"));

                    const auto result = runTone (make (hz, rate, note), rate, fast, note, hz);
                    EXPECT_TRUE (result.locked);
                    EXPECT_EQ (result.wrongNotes, 0);
                    // The tolerance applies to the worst error over all 120 runs, not to each run.
                    worst = std::max (worst, result.worstFrequencyCents);
                    ++checked;
                }

        EXPECT_EQ (checked, 2 * 2 * 30);
        EXPECT_LE (worst, centsTolerance) << kind;
    }
}

TEST (TunerEngineAccuracy, SawtoothsReadTheRightNoteWithoutOctaveErrors)
{
    // Each tone is 0.45 s of sawtooth at the note's frequency.
    checkHarmonicRich ("sawtooth", [] (double hz, double rate, int) { return sawtooth (hz, rate, 0.45, 0.1); }, 1.0);
}

TEST (TunerEngineAccuracy, PluckedStringsReadTheRightNoteWithoutOctaveErrors)
{
    checkHarmonicRich ("plucked", [] (double hz, double rate, int note)
                       { return pluckedString (hz, rate, 0.5, 0.3, (unsigned) note); }, 1.0);
}

TEST (TunerEngineAccuracy, LowStringsReadAtHighSampleRates)
{
    // 2560 samples at the input rate would reach no lower than rate / 1280 (75 Hz at 96 kHz,
    // 150 Hz at 192 kHz): the engine analyses a decimated signal instead.
    for (double rate : { 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        for (int note : { 28, 35, 38, 40, 45 })   // E1, B1, D2 (drop D), E2, A2
        {
            const double hz = midiToHz (note);
            SCOPED_TRACE (testing::Message() << hz << " Hz at " << rate << " Hz");

            // 0.7 s of sine in normal mode, then a 0.5 s sawtooth in fast mode.
            const auto pure = runTone (sine (hz, 0.1, lengthOf (0.7, rate), rate), rate, false, note, hz);
            ASSERT_TRUE (pure.locked);
            EXPECT_EQ (pure.wrongNotes, 0);
            EXPECT_LE (pure.worstFrequencyCents, 0.15);   // through the decimation filters

            const auto saw = runTone (sawtooth (hz, rate, 0.5, 0.1), rate, true, note, hz);
            EXPECT_TRUE (saw.locked);
            EXPECT_EQ (saw.wrongNotes, 0);
        }
    }
}

TEST (TunerEngineAccuracy, ReferencePitchShiftsTheReading)
{
    Rig rig (44100.0);
    rig.engine.setReferenceHz (432.0f);
    const auto readings = rig.feed (sine (440.0, 0.1, lengthOf (2.0, 44100.0), 44100.0));
    ASSERT_TRUE (readings.back().hasSignal);
    EXPECT_EQ (readings.back().midiNote, 69);
    // 440 Hz against a 432 Hz reference is 1200 * log2 (440 / 432), about 31.77 cents sharp of
    // that reference's A, still note 69.
    EXPECT_NEAR (readings.back().cents, 31.77f, 0.3f);
}

TEST (TunerEngine, ReferencePitchIsClampedAndNonFiniteValuesIgnored)
{
    TunerInputFifo fifo (1000);
    TunerSnapshot snapshot;
    TunerEngine engine (fifo, snapshot);
    EXPECT_EQ (engine.getReferenceHz(), 440.0f);
    EXPECT_TRUE (engine.isFastMode());

    // The range is 390 to 470 Hz; the non-finite cases follow the 432 case, so they must leave 432
    // in place.
    const std::pair<float, float> cases[] { { 500.0f, 470.0f }, { 300.0f, 390.0f }, { 432.0f, 432.0f },
                                            { std::nanf (""), 432.0f }, { INFINITY, 432.0f } };

    for (const auto& [in, expected] : cases)
    {
        engine.setReferenceHz (in);
        EXPECT_EQ (engine.getReferenceHz(), expected) << in;
    }
}

TEST (TunerEngine, PublishesOnlyOnceAFullFrameHasArrived)
{
    for (double rate : { 44100.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        Rig rig (rate);
        const int factor = rig.engine.getDecimationFactor();
        // Above 48 kHz the factor is ceil (rate / 48000): 96 kHz gives 2 and 192 kHz gives 4, each
        // analysed at 48 kHz; 44.1 kHz keeps factor 1.
        EXPECT_EQ (factor, rate > 48000.0 ? (int) std::ceil (rate / 48000.0) : 1);
        EXPECT_LE (rig.engine.getAnalysisRate(), 48000.0);

        // A frame is 2560 analysis samples, so 2560 * factor input samples; one short publishes
        // nothing, and the last one completes the first frame.
        const std::vector<float> silence ((size_t) (2560 * factor), 0.0f);
        rig.fifo.push (silence.data(), 2560 * factor - 1);
        EXPECT_EQ (rig.engine.processQueuedInput(), 0);
        EXPECT_EQ (rig.snapshot.getPublishCount(), 0u);

        rig.fifo.push (silence.data(), 1);
        EXPECT_EQ (rig.engine.processQueuedInput(), 1);
        EXPECT_EQ (rig.snapshot.getPublishCount(), 1u);

        // Then one frame (and one reading) per hop.
        rig.fifo.push (silence.data(), 384 * factor * 3);
        // A hop is 384 analysis samples; three hops give three more frames, four publishes in all.
        EXPECT_EQ (rig.engine.processQueuedInput(), 3);
        EXPECT_EQ (rig.snapshot.getPublishCount(), 4u);
    }
}

TEST (TunerEngine, InputBelowMinus69DbfsReadsEmpty)
{
    // A -75 dBFS tone still yields a confident estimate, shown as "no signal" at level 0 (too
    // quiet to lock); after 0.2 s of such frames the readings carry no confidence either, and
    // from 0.25 s on the engine skips the analysis: every reading is empty but for its time.
    struct Case { double rate; size_t firstGated; };

    // 96 kHz shares 48 kHz's index because it is decimated to the same 48 kHz analysis rate.
    for (const auto& c : { Case { 44100.0, 22 }, Case { 48000.0, 24 }, Case { 96000.0, 24 } })
    {
        SCOPED_TRACE (c.rate);
        Rig rig (c.rate);
        // 55 dB under the 0.1 amplitude: about -75 dBFS peak and -78 dBFS RMS, both below -69.
        const auto readings = rig.feed (sine (110.0, 0.1 * std::pow (10.0, -55.0 / 20.0), lengthOf (0.7, c.rate), c.rate));
        ASSERT_GT (readings.size(), c.firstGated + 20);

        for (size_t j = 0; j < c.firstGated; ++j)
        {
            EXPECT_FALSE (readings[j].hasSignal);
            EXPECT_EQ (readings[j].level, 0.0f);
            EXPECT_GT (readings[j].confidence, 0.9f) << j;
        }

        for (size_t j = c.firstGated; j < readings.size(); ++j)
        {
            const auto& r = readings[j];
            // Even with the analysis skipped, time must not go back; the 1e-9 slack allows equal
            // times.
            EXPECT_GT (r.timeSeconds, readings[j - 1].timeSeconds - 1.0e-9);
            EXPECT_FALSE (r.hasSignal);
            EXPECT_EQ (r.confidence, 0.0f) << j;
            EXPECT_EQ (r.frequencyHz, 0.0f);
            EXPECT_EQ (r.level, 0.0f);
            EXPECT_GT (r.timeSeconds, 0.0);
        }

        // One frame at playing level ends the gate at once.
        const auto back = rig.feed (sine (110.0, 0.1, lengthOf (0.1, c.rate), c.rate));
        EXPECT_GT (back.back().confidence, 0.9f);
        EXPECT_GT (back.back().level, 0.5f);
    }
}

TEST (TunerEngine, SilenceReleasesTheNote)
{
    Rig rig (44100.0);
    ASSERT_TRUE (rig.feed (sine (110.0, 0.1, lengthOf (0.5, 44100.0), 44100.0)).back().hasSignal);
    // Half a second of zeros.
    const auto silent = rig.feed (std::vector<float> (44100 / 2, 0.0f));
    EXPECT_FALSE (silent.back().hasSignal);
    EXPECT_EQ (silent.back().confidence, 0.0f);

    const auto back = rig.feed (sine (110.0, 0.1, lengthOf (0.5, 44100.0), 44100.0));
    int firstShown = -1;

    for (size_t i = 0; i < back.size() && firstShown < 0; ++i)
        if (back[i].hasSignal)
            firstShown = (int) i + 1;

    // The note returns no sooner than the 15th reading; at 384 samples per hop that is about 0.13
    // s into the new tone.
    EXPECT_GE (firstShown, 15);
}

TEST (TunerEngine, AnUnpreparedEngineLeavesTheQueueAlone)
{
    TunerInputFifo fifo (8000);
    TunerSnapshot snapshot;
    TunerEngine engine (fifo, snapshot);
    const auto tone = sine (110.0, 0.1, lengthOf (0.1, 44100.0), 44100.0);
    fifo.push (tone.data(), (int) tone.size());

    // Unprepared, the engine processes nothing and leaves every queued sample in place.
    EXPECT_EQ (engine.processQueuedInput(), 0);
    EXPECT_EQ (fifo.getNumQueued(), (int) tone.size());
    EXPECT_EQ (snapshot.getPublishCount(), 0u);
}

TEST (TunerEngine, ResetAnalysisForgetsTheNote)
{
    Rig rig (44100.0);
    ASSERT_TRUE (rig.feed (sine (110.0, 0.1, lengthOf (0.5, 44100.0), 44100.0)).back().hasSignal);
    rig.engine.resetAnalysis();
    // 0.05 s of tone right after the reset must not bring the note back.
    const auto readings = rig.feed (sine (110.0, 0.1, lengthOf (0.05, 44100.0), 44100.0));
    EXPECT_FALSE (readings.back().hasSignal);
}

TEST (TunerEngine, FastModeSpectralEstimateOverridesOnlyAsDesigned)
{
    using E = TunerEngine::Estimate;
    struct Case { std::string name; E difference, spectral, expected; };
    // Per the case names: below 240 Hz the spectral estimate replaces a doubtful difference
    // estimate only when its confidence counts (0.3 does, 0.2 does not), while above 240 Hz two
    // near estimates yield the surer one, a tie keeps the difference estimate, and a spectral
    // estimate an octave away (125 against 250) is ignored.
    const std::vector<Case> cases {
        { "doubtful difference, counting spectrum", { 82, 0.15f }, { 164, 0.3f }, { 164, 0.3f } },
        { "sure difference below 240 Hz stays", { 82, 0.5f }, { 164, 0.3f }, { 82, 0.5f } },
        { "spectrum below 0.24 does not count", { 82, 0.15f }, { 164, 0.2f }, { 82, 0.15f } },
        { "no spectral estimate", { 82, 0.15f }, { 0, 0 }, { 82, 0.15f } },
        { "near estimates above 240 Hz: the surer one", { 250, 0.5f }, { 252, 0.7f }, { 252, 0.7f } },
        { "near estimates above 240 Hz, difference surer", { 250, 0.5f }, { 252, 0.4f }, { 250, 0.5f } },
        { "far estimates above 240 Hz", { 250, 0.5f }, { 125, 0.9f }, { 250, 0.5f } },
        { "a tie keeps the difference estimate", { 250, 0.5f }, { 251, 0.5f }, { 250, 0.5f } },
    };

    for (const auto& c : cases)
    {
        const auto got = TunerEngine::combineFastEstimates (c.difference, c.spectral);
        EXPECT_EQ (got.frequencyHz, c.expected.frequencyHz) << c.name;
        EXPECT_EQ (got.confidence, c.expected.confidence) << c.name;
    }
}

TEST (TunerEngine, HarmonicSumFindsTheFundamentalOfALowTone)
{
    TunerInputFifo fifo (1000);
    TunerSnapshot snapshot;
    TunerEngine engine (fifo, snapshot);
    engine.prepare (44100.0);

    for (double hz : { 82.41, 98.0, 146.83, 196.0 })
    {
        const auto tone = sawtooth (hz, 44100.0, 0.1, 0.1);
        const auto estimate = engine.pickCandidate (tone.data(), 2560, 44100.0f, 2600.0f, 520.0f, 620.0f);
        // Bins are 10.8 Hz wide: the check only has to tell octaves apart.
        EXPECT_NEAR (centsBetween (estimate.frequencyHz, hz), 0.0, 30.0) << hz;
        // The same 0.24 that decides whether a spectral estimate counts in fast mode.
        EXPECT_GT (estimate.confidence, 0.24f) << hz;
    }
}

TEST (TunerEngine, TransformDifferenceAgreesWithThePlainSum)
{
    // The fast difference function must decide exactly as the plain summation does.
    TunerInputFifo fifo (1000);
    TunerSnapshot snapshot;
    TunerEngine engine (fifo, snapshot);
    engine.prepare (44100.0);
    juce::Random random (3);
    int compared = 0;

    for (double hz : { 43.0, 82.41, 110.0, 233.0, 440.0, 1000.0, 2500.0 })
    {
        for (double noise : { 0.0, 0.02, 0.2 })
        {
            auto frame = sawtooth (hz, 44100.0, 0.07, 0.1);
            // Cut to one frame of 2560 samples.
            frame.resize (2560);

            for (auto& v : frame)
                v += (float) (noise * (random.nextDouble() * 2.0 - 1.0));

            // Applied in place before both methods, so they judge identical input.
            TunerEngine::clipThreshold (frame.data(), 2560);

            for (bool wide : { false, true })
            {
                // Toggling the setting between calls runs both methods on the same frame.
                engine.setTransformDifference (true);
                const auto fast = engine.differenceFunction (frame.data(), 2560, 44100.0f, 3000.0f, wide, wide);
                engine.setTransformDifference (false);
                const auto plain = engine.differenceFunction (frame.data(), 2560, 44100.0f, 3000.0f, wide, wide);

                SCOPED_TRACE (testing::Message() << hz << " Hz, noise " << noise << (wide ? " wide" : ""));
                ASSERT_GT (plain.frequencyHz, 0.0f);
                EXPECT_NEAR (centsBetween (fast.frequencyHz, plain.frequencyHz), 0.0, 0.01);
                EXPECT_NEAR (fast.confidence, plain.confidence, 1.0e-3f);
                ++compared;
            }
        }
    }

    // 7 frequencies times 3 noise levels times 2 settings.
    EXPECT_EQ (compared, 42);
}

TEST (TunerEngine, FramesWithoutAPeriodYieldNoEstimate)
{
    TunerInputFifo fifo (1000);
    TunerSnapshot snapshot;
    TunerEngine engine (fifo, snapshot);
    engine.prepare (44100.0);

    // A steadily rising ramp has no dip in its difference function.
    std::vector<float> ramp (2560);
    // Rises from 0 to just under 1.
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) i / 2560.0f;

    const auto estimate = engine.differenceFunction (ramp.data(), 2560, 44100.0f, 3000.0f, false, false);
    EXPECT_EQ (estimate.frequencyHz, 0.0f);
    EXPECT_EQ (estimate.confidence, 0.0f);
}

TEST (TunerEngine, AnalysisAllocatesNothingOnceRunning)
{
    for (bool fast : { false, true })
    {
        Rig rig (48000.0, fast);
        const auto tone = sawtooth (82.41, 48000.0, 0.6, 0.1);
        // The first 0.2 s is processed before the counting scope opens, so only steady-state
        // processing is counted.
        rig.fifo.push (tone.data(), 9600);
        rig.engine.processQueuedInput();

        keltav::test::AllocationCounter::Scope scope;
        int frames = 0;

        // Four chunks of 4800 samples, 0.1 s each; at 384 samples per hop they give 50 frames,
        // above the 40 required.
        for (size_t pos = 9600; pos + 4800 <= tone.size(); pos += 4800)
        {
            rig.fifo.push (tone.data() + pos, 4800);
            frames += rig.engine.processQueuedInput();
        }

        EXPECT_GT (frames, 40);
        EXPECT_EQ (scope.count(), 0) << (fast ? "fast" : "normal");
    }
}

TEST (TunerEngineAccuracy, ALostBlockDoesNotMoveTheNeedle)
{
    // A steady 110 Hz sine with a piece missing, as a host's late callback leaves it, or the
    // queue when the analysis thread was held up for longer than it holds: every frame that
    // spans the gap reads 20 to 85 cents off with good confidence. The needle holds through
    // them from the first reading on: a lock is never taken from such frames, and no glitch
    // is crept back from over the next second (one lost block showed up to 50 cents).
    struct Case { double rate; bool fast; int lost; double at; };
    // 16 cut times from 0.02 s up to about 0.86 s, times 2 rates, 2 modes and 4 losses: 256 cases.
    std::vector<Case> cases;
    for (double rate : { 44100.0, 48000.0 })
        for (bool fast : { true, false })
            for (int lost : { 128, 256, 512, -1 })            // -1: the queue overflows
                for (double at = 0.02; at < 0.9; at += 0.0557)
                    cases.push_back ({ rate, fast, lost, at });

    double worst = 0.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << (c.fast ? " fast" : " normal") << ", "
                                         << (c.lost > 0 ? juce::String (c.lost) + " samples lost" : juce::String ("queue overflows"))
                                         << " at " << c.at << " s");
        // After the cut, 1.0 s of tone for a lost block, 1.3 s for an overflow, since 0.6 s of it
        // stalls.
        auto tone = sine (110.0, 0.2, lengthOf (c.at + (c.lost > 0 ? 1.0 : 1.3), c.rate), c.rate);
        const auto cut = (size_t) lengthOf (c.at, c.rate);
        // Removing samples at the cut leaves a jump of phase in the tone.
        if (c.lost > 0)
            tone.erase (tone.begin() + (long) cut, tone.begin() + (long) cut + c.lost);

        Rig rig (c.rate, c.fast);
        std::vector<TunerReading> readings;
        const int block = 512;
        // During a stall pushes go on but nothing is processed for 0.6 s after the cut, so the
        // queue overflows.
        const auto stall = lengthOf (0.6, c.rate);
        for (size_t pos = 0; pos < tone.size(); pos += block)
        {
            rig.fifo.push (tone.data() + pos, (int) std::min ((size_t) block, tone.size() - pos));
            const bool stalled = c.lost < 0 && pos >= cut && pos < cut + stall;
            // A reading is kept only when at least one frame was analysed.
            if (! stalled && rig.engine.processQueuedInput() > 0)
                readings.push_back (rig.snapshot.read());
        }
        if (c.lost < 0)
        {
            EXPECT_GT (rig.fifo.getDroppedSamples(), 0);
        }

        int shown = 0;
        double worstHere = 0.0;
        for (const auto& r : readings)
        {
            if (! r.hasSignal)
                continue;
            ++shown;
            EXPECT_EQ (r.midiNote, 45);
            worstHere = std::max (worstHere, (double) std::abs (r.cents));
        }
        EXPECT_GT (shown, 20);
        // Every shown reading must stay within 1 cent of A2, across the gap too.
        EXPECT_LE (worstHere, 1.0);
        worst = std::max (worst, worstHere);
    }
    std::printf ("lost input: worst reading %.2f cents\n", worst);
}

TEST (TunerEngineAccuracy, ReopeningOnASteadyToneReadsItFromTheFirstReading)
{
    // The tuner closed while a 110 Hz tone played and opens again later on the same tone: the
    // frame kept from the last run and the tone now meet at a jump of phase. Every reading
    // after the reopening shows the tone within 3 cents, the first one too.
    for (double rate : { 44100.0, 48000.0 })
        for (bool fast : { true, false })
            for (double closedFor : { 0.0013, 0.0041, 0.0077, 1.5 })
            {
                SCOPED_TRACE (testing::Message() << rate << (fast ? " fast" : " normal") << ", closed for " << closedFor << " s");
                Rig rig (rate, fast);
                const auto tone = sine (110.0, 0.2, lengthOf (closedFor + 3.0, rate), rate);
                const auto first = std::vector<float> (tone.begin(), tone.begin() + (long) lengthOf (1.0, rate));
                rig.feed (first);

                // The reset stands in for closing the tuner; the reopened part starts closedFor
                // seconds after the first part ended, so the phase jumps.
                rig.engine.resetAnalysis();
                const auto reopened = std::vector<float> (tone.begin() + (long) lengthOf (1.0 + closedFor, rate), tone.end());
                int shown = 0;
                double worst = 0.0;
                for (const auto& r : rig.feed (reopened))
                {
                    if (! r.hasSignal)
                        continue;
                    ++shown;
                    EXPECT_EQ (r.midiNote, 45);
                    worst = std::max (worst, (double) std::abs (r.cents));
                }
                // The tone must be shown on more than 100 readings, each within 3 cents.
                EXPECT_GT (shown, 100);
                EXPECT_LE (worst, 3.0);
            }
}
