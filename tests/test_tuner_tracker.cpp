#include <gtest/gtest.h>
#include "dsp/tuner/TunerNoteTracker.h"

#include <cmath>
#include <string>
#include <vector>

// The note tracker driven by synthetic per-frame estimates (frequency, confidence, level),
// as the engine hands them over: one frame per hop of 384 samples.
namespace
{
    constexpr int hop = 384;

    double offsetHz (double hz, double cents)      { return hz * std::pow (2.0, cents / 1200.0); }
    double noteHz (int note, double reference = 440.0) { return reference * std::pow (2.0, (note - 69) / 12.0); }

    struct TrackerRig
    {
        explicit TrackerRig (double rate = 44100.0, bool fastMode = false) : fast (fastMode)
        {
            tracker.prepare (rate, hop);
        }

        TunerReading frame (double f, float c = 0.9f, float level = 0.6f, bool lowerHeard = true)
        {
            tracker.advanceOctaveCheck();
            now += 0.01;
            return tracker.processFrame ((float) f, c, level, fast, reference, now, lowerHeard);
        }

        // Frames until (and including) the first one that shows a note; -1 if none within max.
        int framesUntilLock (double f, int maxFrames, float c = 0.9f)
        {
            for (int i = 1; i <= maxFrames; ++i)
                if (frame (f, c).hasSignal)
                    return i;

            return -1;
        }

        std::vector<TunerReading> run (double f, int frames, float c = 0.9f, float level = 0.6f, bool lowerHeard = true)
        {
            std::vector<TunerReading> out;

            for (int i = 0; i < frames; ++i)
                out.push_back (frame (f, c, level, lowerHeard));

            return out;
        }

        // A plucked string's frames: the level falls 0.3 dB a frame from `level`.
        std::vector<TunerReading> decay (double f, int frames, float& level, bool lowerHeard = true)
        {
            std::vector<TunerReading> out;

            for (int i = 0; i < frames; ++i, level -= 0.3f / 69.0f)
                out.push_back (frame (f, 0.9f, level, lowerHeard));

            return out;
        }

        TunerNoteTracker tracker;
        bool fast;
        float reference = 440.0f;
        double now = 0.0;
    };
}

TEST (TunerNoteTracker, LocksAfterTheModesAcquireTime)
{
    struct Case { double rate; bool fast; double hz; int frame; };
    const Case cases[] {
        { 44100.0, false, 110.0, 15 },   // 0.126 s
        { 44100.0, true, 110.0, 7 },     // 0.055 s
        { 44100.0, true, 220.0, 6 },     // 0.0451 s between 180 and 320 Hz
        { 44100.0, true, 440.0, 7 },     // 0.055 s
        { 48000.0, false, 110.0, 16 },
        { 48000.0, true, 110.0, 7 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, fast " << c.fast << ", " << c.hz << " Hz tone");
        TrackerRig rig (c.rate, c.fast);
        EXPECT_EQ (rig.framesUntilLock (c.hz, 40), c.frame);
        const auto r = rig.frame (c.hz);
        EXPECT_TRUE (r.hasSignal);
        EXPECT_EQ (r.midiNote, (int) std::lround (69 + 12 * std::log2 (c.hz / 440.0)));
        EXPECT_NEAR (r.cents, 0.0f, 0.01f);
        EXPECT_FLOAT_EQ ((float) r.frequencyHz, (float) c.hz);
    }
}

TEST (TunerNoteTracker, NeedsThreeOfFourConfidentFramesToLock)
{
    struct Case { std::string name; std::vector<float> confidences; bool locks; };
    const std::vector<Case> cases {
        { "valid but never confident (0.45 < c <= 0.50)", { 0.48f }, false },
        { "confident every other frame", { 0.9f, 0.48f }, false },
        { "confident three frames in four", { 0.9f, 0.9f, 0.9f, 0.48f }, true },
        { "invalid (c <= 0.45) every third frame breaks nothing but delays", { 0.9f, 0.9f, 0.3f }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TrackerRig rig;
        bool locked = false;

        for (int i = 0; i < 60 && ! locked; ++i)
            locked = rig.frame (110.0, c.confidences[(size_t) i % c.confidences.size()]).hasSignal;

        EXPECT_EQ (locked, c.locks);
    }
}

TEST (TunerNoteTracker, QuietFramesDoNotCountBeforeALock)
{
    TrackerRig rig;

    for (int i = 0; i < 40; ++i)
        EXPECT_FALSE (rig.frame (110.0, 0.9f, 0.08f).hasSignal);   // level below 0.09

    EXPECT_EQ (rig.framesUntilLock (110.0, 40), 15);
}

TEST (TunerNoteTracker, ReferencePitchMovesTheNotesCents)
{
    TrackerRig rig;
    rig.reference = 432.0f;
    rig.run (440.0, 60);
    const auto r = rig.frame (440.0);
    ASSERT_TRUE (r.hasSignal);
    EXPECT_EQ (r.midiNote, 69);
    EXPECT_NEAR (r.cents, 31.77f, 0.05f);

    // A different reference while locked takes effect at once; the needle follows once the
    // three-frame median has turned.
    rig.reference = 440.0f;
    rig.run (440.0, 2);
    EXPECT_LT (rig.frame (440.0).cents, 31.0f);
    rig.run (440.0, 200);
    const auto settled = rig.frame (440.0);
    EXPECT_EQ (settled.midiNote, 69);
    EXPECT_NEAR (settled.cents, 0.0f, 0.05f);
}

TEST (TunerNoteTracker, HysteresisKeepsTheNoteUntilAPersistentSwitch)
{
    // Normal mode: +55 cents stays inside the 8.6-cent hysteresis, +60 makes the upper
    // neighbour a candidate that takes over after 0.184 s of firm frames (22 frames).
    TrackerRig rig;
    rig.run (110.0, 40);

    for (const auto& r : rig.run (offsetHz (110.0, 55.0), 8))
        EXPECT_EQ (r.midiNote, 45);

    TrackerRig switching;
    switching.run (110.0, 40);
    const auto readings = switching.run (offsetHz (110.0, 60.0), 30);

    for (int i = 0; i < 21; ++i)
    {
        EXPECT_EQ (readings[(size_t) i].midiNote, 45) << "frame " << i + 1;
        EXPECT_LE (std::abs (readings[(size_t) i].cents), 35.0f) << "the candidate narrows the display";
    }

    EXPECT_EQ (readings[21].midiNote, 46);
    EXPECT_NEAR (readings.back().cents, -40.0f, 0.5f);

    // Candidate frames with c <= 0.475 never switch.
    TrackerRig doubtful;
    doubtful.run (110.0, 40);

    for (const auto& r : doubtful.run (offsetHz (110.0, 60.0), 60, 0.47f))
        EXPECT_EQ (r.midiNote, 45);
}

TEST (TunerNoteTracker, FastModeHysteresisIsNarrowAndSwitchesSooner)
{
    TrackerRig rig (44100.0, true);
    rig.run (110.0, 40);
    const auto readings = rig.run (offsetHz (110.0, 55.0), 20);   // 3-cent hysteresis: a candidate

    int switchedAt = -1;

    for (size_t i = 0; i < readings.size() && switchedAt < 0; ++i)
        if (readings[i].midiNote == 46)
            switchedAt = (int) i + 1;

    EXPECT_EQ (switchedAt, 7);    // 0.06 s below 180 Hz
    EXPECT_NEAR (readings.back().cents, -45.0f, 0.5f);
}

TEST (TunerNoteTracker, ABendPastTheStepThresholdStepsToTheNeighbour)
{
    TrackerRig rig;
    rig.run (110.0, 40);
    const auto readings = rig.run (offsetHz (110.0, 55.0), 80);

    int steppedAt = -1;

    for (size_t i = 0; i < readings.size() && steppedAt < 0; ++i)
        if (readings[i].midiNote == 46)
            steppedAt = (int) i + 1;

    // The smoothed cents first have to reach 49.5, then stay there for 0.125 s: the 15th such
    // frame steps (and shows the new note).
    ASSERT_GT (steppedAt, 15);
    EXPECT_LT (steppedAt, 70);
    int atThreshold = 0;

    for (int i = 0; i < steppedAt - 1; ++i)
        if (readings[(size_t) i].cents >= 49.5f)
            ++atThreshold;

    EXPECT_GE (atThreshold, 14);
    EXPECT_GE (readings[(size_t) steppedAt - 2].cents, 49.5f);
    EXPECT_NEAR (readings[(size_t) steppedAt - 1].cents, -45.0f, 0.01f);
    EXPECT_NEAR (readings.back().cents, -45.0f, 0.1f);

    for (size_t i = (size_t) steppedAt; i < readings.size(); ++i)
        EXPECT_EQ (readings[i].midiNote, 46);
}

TEST (TunerNoteTracker, TheTopNoteNeverStepsUp)
{
    TrackerRig rig;
    const double f = offsetHz (noteHz (127), 55.0);

    for (const auto& r : rig.run (f, 120))
        if (r.hasSignal)
        {
            EXPECT_EQ (r.midiNote, 127);
        }

    const auto r = rig.frame (f);
    EXPECT_EQ (r.midiNote, 127);
    EXPECT_NEAR (r.cents, 55.0f, 0.5f);
}

TEST (TunerNoteTracker, CentsStayWithinTheDisplayLimits)
{
    // Fast mode, a slow bend to +120 cents with too little confidence to switch:
    // the locked note's cents are shown up to 80 and no further.
    TrackerRig rig (44100.0, true);
    rig.run (110.0, 30);
    float largest = 0.0f;

    for (int i = 0; i <= 240; ++i)
    {
        const auto r = rig.frame (offsetHz (110.0, i * 0.5), 0.42f);
        ASSERT_TRUE (r.hasSignal);
        ASSERT_EQ (r.midiNote, 45);
        largest = std::max (largest, std::abs (r.cents));
    }

    EXPECT_EQ (largest, 80.0f);

    // Normal mode while a differing candidate blocks: 35 at most.
    TrackerRig blocked;
    blocked.run (110.0, 40);

    for (const auto& r : blocked.run (offsetHz (110.0, 75.0), 20, 0.45f))
    {
        EXPECT_EQ (r.midiNote, 45);
        EXPECT_LE (std::abs (r.cents), 35.0f);
    }
}

TEST (TunerNoteTracker, HoldsTheLastReadingThenReleases)
{
    struct Case { bool fast; int heldFrames; };

    for (const auto& c : { Case { false, 7 }, Case { true, 4 } })
    {
        SCOPED_TRACE (c.fast ? "fast" : "normal");
        TrackerRig rig (44100.0, c.fast);
        rig.run (110.0, 40, 0.8f);
        const auto last = rig.frame (110.0, 0.8f);
        ASSERT_TRUE (last.hasSignal);

        const auto gap = rig.run (0.0, 30, 0.0f, 0.6f);
        float previousConfidence = last.confidence;

        for (int i = 0; i < c.heldFrames; ++i)
        {
            const auto& r = gap[(size_t) i];
            EXPECT_TRUE (r.hasSignal) << "frame " << i + 1;
            EXPECT_EQ (r.midiNote, 45);
            EXPECT_EQ (r.frequencyHz, last.frequencyHz);
            EXPECT_LT (r.confidence, previousConfidence);
            previousConfidence = r.confidence;
        }

        EXPECT_EQ (gap[(size_t) c.heldFrames - 1].confidence, 0.0f);
        EXPECT_FALSE (gap[(size_t) c.heldFrames].hasSignal);
        EXPECT_EQ (gap[(size_t) c.heldFrames].midiNote, 0);
    }

    // A gap shorter than 0.2 s (23 frames) keeps the note: it shows again at once.
    TrackerRig shortGap;
    shortGap.run (110.0, 40);
    shortGap.run (0.0, 22, 0.0f);
    EXPECT_TRUE (shortGap.frame (110.0).hasSignal);

    // After 0.2 s the note is released and has to be acquired again.
    TrackerRig longGap;
    longGap.run (110.0, 40);
    longGap.run (0.0, 23, 0.0f);
    EXPECT_FALSE (longGap.tracker.hasLockedNote());
    EXPECT_EQ (longGap.framesUntilLock (110.0, 40), 15);
}

TEST (TunerNoteTracker, ResetsForgetTheNote)
{
    for (int which = 0; which < 2; ++which)
    {
        TrackerRig rig;
        rig.run (110.0, 40);
        ASSERT_TRUE (rig.tracker.hasLockedNote());

        if (which == 0)
            rig.tracker.silenceReset();
        else
            rig.tracker.startReset();

        EXPECT_FALSE (rig.tracker.hasLockedNote());
        EXPECT_EQ (rig.framesUntilLock (110.0, 40), 15);
    }
}

TEST (TunerNoteTracker, OctaveJumpsOfTheEstimateDoNotSwingTheNeedle)
{
    // A single frame an octave off (same note class, two notes away from any hysteresis)
    // is read against the locked note's track, not as -1200 cents.
    TrackerRig rig;
    rig.run (110.0, 40);
    const auto r = rig.frame (220.0);
    EXPECT_EQ (r.midiNote, 45);
    EXPECT_LE (std::abs (r.cents), 35.0f);
}

TEST (TunerNoteTracker, OtherPartialsOfTheLockedStringShowItsPitch)
{
    // A string 20 cents sharp of G#5, locked; then frames that hear its octave, twelfth or
    // double octave (or, once, the octave below) between frames of the string itself.
    // They show the string's note, cents and frequency, and in normal mode they do not
    // narrow the display as a differing candidate would.
    const double string = offsetHz (noteHz (80), 20.0);

    for (bool fast : { true, false })
        for (double ratio : { 2.0, 3.0, 4.0, 0.5 })
        {
            SCOPED_TRACE (testing::Message() << (fast ? "fast" : "normal") << ", partial ratio " << ratio);
            TrackerRig rig (44100.0, fast);
            rig.run (string, 40);

            for (int i = 0; i < 30; ++i)
            {
                // Runs of two partial frames: never enough for the ordinary switch.
                const bool partial = i % 3 != 2 && (ratio > 1.0 || i == 0);
                const auto r = rig.frame (partial ? string * ratio : string);
                ASSERT_EQ (r.midiNote, 80) << "frame " << i;
                EXPECT_NEAR (r.cents, 20.0f, 0.5f) << "frame " << i;
                EXPECT_NEAR (r.frequencyHz, string, string * 1.0e-4) << "frame " << i;
            }
        }
}

TEST (TunerNoteTracker, ALockOnAnOvertoneMovesDownOnTheSecondFrame)
{
    // The attack read an octave (or a twelfth) up long enough to lock; then the estimate
    // finds the string. Two confident frames move the lock, in either mode, lock hold or not.
    struct Case { bool fast; double overtone; int lockedFrames; };
    const Case cases[] { { true, 2.0, 10 }, { false, 2.0, 20 }, { true, 3.0, 10 }, { true, 2.0, 40 }, { false, 1.5, 40 } };
    const double string = noteHz (84);   // C6

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.fast ? "fast" : "normal") << ", locked on " << c.overtone
                                         << " x the string for " << c.lockedFrames << " frames");
        TrackerRig rig (44100.0, c.fast);
        rig.run (string * c.overtone, c.lockedFrames);
        const int overtoneNote = TunerNoteTracker::noteOf ((float) (string * c.overtone), 440.0f);
        ASSERT_EQ (rig.tracker.getLockedNote(), overtoneNote);

        // Shown as the overtone it stands for (a just twelfth is 2 cents wide of G7).
        const auto first = rig.frame (string);
        EXPECT_EQ (first.midiNote, overtoneNote);
        EXPECT_NEAR (first.cents, 1200.0 * std::log2 (string * c.overtone / noteHz (overtoneNote)), 0.5);

        const auto second = rig.frame (string);
        EXPECT_EQ (second.midiNote, 84);
        EXPECT_NEAR (second.cents, 0.0f, 0.1f);
        EXPECT_NEAR (second.frequencyHz, string, 0.01);

        for (const auto& r : rig.run (string, 20))
            EXPECT_EQ (r.midiNote, 84);
    }

    // One such frame, or doubtful ones, leave the lock where it is.
    TrackerRig single (44100.0, true);
    single.run (string * 2.0, 20);
    single.frame (string);
    EXPECT_EQ (single.frame (string * 2.0).midiNote, 96);

    TrackerRig doubtful (44100.0, true);
    doubtful.run (string * 2.0, 20);
    for (const auto& r : doubtful.run (string, 4, 0.44f))
        EXPECT_EQ (r.midiNote, 96);
}

TEST (TunerNoteTracker, APlayedOctaveStillSwitchesAfterTheSwitchTime)
{
    // Upward the estimate's usual error and a played octave look alike at first: a played
    // one comes with a new attack or with the old pitch gone, and switches after the mode's
    // switch time, the needle staying on the string meanwhile. Without either it is the same
    // string's overtone, taken only once it has lasted 0.4 s.
    struct Case { bool fast; float levelAfter; bool lowerHeard; int switchFrame; };
    const Case cases[] { { true, 0.65f, true, 7 }, { false, 0.65f, true, 22 },   // plucked 3 dB louder
                         { true, 0.55f, false, 7 }, { false, 0.55f, false, 22 }, // A3 damped, A4 quieter
                         { true, 0.6f, true, 46 }, { false, 0.6f, true, 46 } };   // neither

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.fast ? "fast" : "normal") << ", level after " << c.levelAfter
                                         << ", A3 heard " << c.lowerHeard);
        TrackerRig rig (44100.0, c.fast);
        rig.run (noteHz (57), 40);                       // A3
        const auto readings = rig.run (noteHz (69), 50, 0.9f, c.levelAfter, c.lowerHeard);   // A4

        for (int i = 0; i < c.switchFrame - 1; ++i)
        {
            EXPECT_EQ (readings[(size_t) i].midiNote, 57) << "frame " << i + 1;
            EXPECT_NEAR (readings[(size_t) i].cents, 0.0f, 0.5f) << "frame " << i + 1;
        }

        EXPECT_EQ (readings[(size_t) c.switchFrame - 1].midiNote, 69);
        EXPECT_NEAR (readings.back().cents, 0.0f, 0.1f);
    }
}

TEST (TunerNoteTracker, AnotherPartialOfTheDecayingStringNeverShowsItsNote)
{
    // A plucked C6 locked; then, as it decays, a run of frames that read one of its overtones
    // (the lag function on a strong second harmonic), or a pitch below that the string does
    // not sound (a multiple of its period). The tuner shows C6 with its cents throughout.
    struct Case { bool fast; double ratio; bool lowerHeard; int frames; };
    const Case cases[] { { true, 2.0, true, 25 }, { false, 2.0, true, 25 }, { true, 1.5, true, 12 },
                         { true, 3.0, true, 12 }, { false, 4.0, true, 12 },
                         { true, 0.5, false, 10 }, { false, 0.5, false, 25 }, { true, 2.0 / 3.0, false, 10 },
                         { true, 0.75, false, 10 }, { true, 1.0 / 3.0, false, 10 } };
    const double string = offsetHz (noteHz (84), 14.0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.fast ? "fast" : "normal") << ", " << c.frames << " frames at "
                                         << c.ratio << " x the string");
        TrackerRig rig (48000.0, c.fast);
        float level = 0.7f;
        rig.decay (string, 30, level);
        ASSERT_EQ (rig.tracker.getLockedNote(), 84);

        auto readings = rig.decay (string * c.ratio, c.frames, level, c.lowerHeard);
        for (const auto& r : rig.decay (string, 20, level))
            readings.push_back (r);

        for (size_t i = 0; i < readings.size(); ++i)
        {
            ASSERT_EQ (readings[i].midiNote, 84) << "frame " << i + 1;
            EXPECT_NEAR (readings[i].cents, 14.0f, 0.5f) << "frame " << i + 1;
            EXPECT_NEAR (readings[i].frequencyHz, string, 0.1) << "frame " << i + 1;
        }
    }
}

TEST (TunerNoteTracker, FramesSpanningAGapInTheInputHoldTheNeedle)
{
    // A gap in the input shifts the estimate of every frame that spans it (up to seven),
    // with good confidence. Such a run holds the needle and the frequency shown; a new level
    // that outlasts it is taken at once, without creeping over to it.
    for (bool fast : { true, false })
        for (double offset : { 25.0, 60.0, -40.0, 85.0 })
            for (int frames = 1; frames <= 7; ++frames)
            {
                SCOPED_TRACE (testing::Message() << (fast ? "fast" : "normal") << ", " << frames
                                                 << " frames at " << offset << " cents");
                TrackerRig rig (48000.0, fast);
                rig.run (110.0, 40);

                for (const auto& r : rig.run (offsetHz (110.0, offset), frames, 0.8f))
                {
                    EXPECT_EQ (r.midiNote, 45);
                    EXPECT_NEAR (r.cents, 0.0f, 0.05f);
                    EXPECT_NEAR (r.frequencyHz, 110.0, 0.01);
                }

                for (const auto& r : rig.run (110.0, 30))
                    EXPECT_NEAR (r.cents, 0.0f, 0.05f);
            }

    TrackerRig moved (48000.0, true);
    moved.run (110.0, 40);
    const auto readings = moved.run (offsetHz (110.0, 12.0), 20);

    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR (readings[(size_t) i].cents, 0.0f, 0.05f) << "frame " << i + 1;

    for (size_t i = 7; i < readings.size(); ++i)
        EXPECT_NEAR (readings[i].cents, 12.0f, 0.05f) << "frame " << i + 1;
}
