// The tuner view: its display model driven by a test clock, the meter's tick commands, the
// reference control, the title and MUTE, and the view inside the editor on a real processor.
#include "UiTestSupport.h"

#include "dsp/tuner/TunerEngine.h"
#include "editor/PluginEditor.h"
#include "pages/TunerComponent.h"

#include <cmath>
#include <cstring>

using namespace keltav;

namespace
{
    using namespace keltav::test;
    using namespace keltav::uitest;
    using namespace keltav::tuner;
    using Reading = TunerComponent::Reading;

    // Step in seconds between simulated advances. `track` and most loops here move the model clock
    // by it, so "per tick" in these tests means per call made `tick` seconds apart.
    constexpr double tick = 0.016;
    // Nonzero start time. A reading with timestamp 0 is taken as made now (see the silence check
    // and the no-timestamp case below), so real timestamps start well away from zero.
    constexpr double t0 = 1000.0;

    // Builds a reading with a signal; every field it doesn't set keeps Reading's default.
    Reading pitched (float hz, float cents, int midiNote, double timestamp)
    {
        Reading r;
        r.frequency = hz;
        r.cents = cents;
        r.midiNote = midiNote;
        r.hasSignal = true;
        r.timestamp = timestamp;
        return r;
    }

    // Only the timestamp is set, so `hasSignal` keeps its default. The tests use this as a reading
    // with no pitch.
    Reading silence (double timestamp)
    {
        Reading r;
        r.timestamp = timestamp;
        return r;
    }

    // Feeds fresh readings every tick from `from` for `seconds`; returns the time reached.
    double track (DisplayModel& m, double from, double seconds, float hz, float cents, int note, bool fast)
    {
        // Stops at the first `now` at or past `from + seconds`, and that value is returned unfed.
        // For example, from 1000 over 1.0 s feeds about 63 readings and returns about 1001.008, so
        // callers can keep stepping from it without feeding one time twice.
        double now = from;
        for (; now < from + seconds; now += tick)
        {
            const auto r = pitched (hz, cents, note, now);
            m.advance (now, &r, fast);
        }
        return now;
    }

    // Label for SCOPED_TRACE, so a failing case names its mode.
    juce::String modeName (bool fast) { return fast ? "fast" : "normal"; }
}

//==============================================================================
TEST (TunerDisplayModel, SoftKneeNeverPassesFifty)
{
    // Expected values follow 45 + 5·d/(d + 5), where d = |in| − 45. For 70, d = 25 gives 45 +
    // 125/30 ≈ 49.17. For 1000, d = 955 gives just under 50. Inputs within ±45 pass unchanged, and
    // the sign carries through.
    struct Case { float in, out; };
    for (const auto& c : { Case { 70.0f, 45.0f + 125.0f / 30.0f }, Case { -70.0f, -(45.0f + 125.0f / 30.0f) },
                           Case { 45.0f, 45.0f }, Case { -45.0f, -45.0f }, Case { 0.0f, 0.0f },
                           Case { 1000.0f, 45.0f + 5.0f * 955.0f / 960.0f } })
        EXPECT_NEAR (softKnee (c.in), c.out, 1.0e-4f) << c.in;
    // The same 70-cent case as a plain number, so the formula above can't hide a rounding slip.
    EXPECT_NEAR (softKnee (70.0f), 49.17f, 0.005f);
}

// From a smoothed value of 0, one advance moves a fraction of the target. Fast mode moves 10% for
// a 2-cent target and 18% for 10 cents; normal mode moves 7% and 12%. A 70-cent target is first
// compressed to softKnee(70) ≈ 49.17, then stepped by 18% (fast) or 12% (normal).
TEST (TunerDisplayModel, SmoothingStepDependsOnModeAndDistance)
{
    struct Case { bool fast; float cents; float firstStep; };
    const Case cases[] = { { true, 2.0f, 0.2f }, { false, 2.0f, 0.14f },
                           { true, 10.0f, 1.8f }, { false, 10.0f, 1.2f },
                           { true, 70.0f, (45.0f + 125.0f / 30.0f) * 0.18f },
                           { false, -70.0f, -(45.0f + 125.0f / 30.0f) * 0.12f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (modeName (c.fast) + " " + juce::String (c.cents));
        DisplayModel m;
        const auto r = pitched (440.0f, c.cents, 69, t0);
        m.advance (t0, &r, c.fast);
        // Only one advance has run, so the value is one step from 0 toward the target.
        EXPECT_NEAR (m.smoothedCents, c.firstStep, 1.0e-4f);

        // Converges on the (compressed) target, shown within ±50.
        track (m, t0 + tick, 2.0, 440.0f, c.cents, 69, c.fast);
        // Two seconds of identical readings let the smoother settle on the compressed target, not
        // on the raw cents.
        EXPECT_NEAR (m.smoothedCents, softKnee (c.cents), 0.01f);
        EXPECT_LE (std::abs (m.displayedCents), 50.0f);
    }
}

TEST (TunerDisplayModel, HoldThenLostFadeThenNameCrossFadePerMode)
{
    for (const bool fast : { true, false })
    {
        SCOPED_TRACE (modeName (fast));
        // Gives the hold, lost-fade and name-phase durations for this mode; the expectations below
        // scale with them.
        const auto& timing = timingsFor (fast);
        DisplayModel m;
        // One second at 110 Hz and note 45 establishes "A" and a last valid time to count the hold
        // from.
        double now = track (m, t0, 1.0, 110.0f, -8.0f, 45, fast);
        ASSERT_EQ (m.shownName, "A");
        ASSERT_EQ (m.frequencyLabel, "110 Hz");
        const double lastValid = m.lastValidTime;
        const float centsBefore = m.smoothedCents;

        // Inside the hold: texts and name stay, the needle keeps moving toward the last target.
        const auto quiet = silence (0.0);   // no timestamp: taken as now
        // Silent readings every 5 ms until 10 ms before the hold ends, so the model is checked
        // just inside the hold.
        for (; now < lastValid + timing.hold - 0.01; now += 0.005)
            m.advance (now, &quiet, fast);
        EXPECT_TRUE (m.holding);
        EXPECT_FALSE (m.signalLost);
        EXPECT_EQ (m.frequencyLabel, "110 Hz");
        EXPECT_EQ (m.centsLabel, "-8 Cents");
        EXPECT_EQ (m.shownName, "A");
        // The needle was still approaching −8 from 0 when the signal stopped. During the hold it
        // keeps smoothing toward that target, so it goes lower.
        EXPECT_LT (m.smoothedCents, centsBefore) << "still gliding toward -8";

        // The hold ends: texts clear, the lost fade starts at full level.
        const double lostAt = lastValid + timing.hold;
        // Exactly at last valid time plus hold, the model switches to lost. The texts empty and
        // the lost fade starts at 1.
        m.advance (lostAt, &quiet, fast);
        EXPECT_TRUE (m.signalLost);
        EXPECT_TRUE (m.frequencyLabel.isEmpty());
        EXPECT_TRUE (m.centsLabel.isEmpty());
        EXPECT_NEAR (m.lostLevel, 1.0f, 1.0e-6f);
        EXPECT_EQ (m.namePhase, 1);
        const float needle = m.smoothedCents;
        // Expected lost level: 1 minus smoothstep of the fraction of the lost fade that has
        // elapsed.
        const auto lostLevelAt = [&] (double t) { return 1.0f - smoothstep ((t - lostAt) / timing.lostFade); };

        // The name fades out over one phase (still "A"), then "-" fades in at 0.4, while the
        // meter fades over the lost-fade time and the needle glides by x0.93 per tick.
        m.advance (lostAt + timing.namePhase * 0.5, &quiet, fast);
        EXPECT_EQ (m.shownName, "A");
        EXPECT_NEAR (m.nameFade, 0.5f, 1.0e-3f);
        EXPECT_NEAR (m.lostLevel, lostLevelAt (lostAt + timing.namePhase * 0.5), 1.0e-5f);
        EXPECT_NEAR (m.smoothedCents, needle * 0.93f, 1.0e-4f);
        // Just past one name phase, the name switches to "-" and the second phase starts at alpha
        // 0.
        m.advance (lostAt + timing.namePhase + 1.0e-6, &quiet, fast);
        EXPECT_EQ (m.shownName, "-");
        EXPECT_EQ (m.namePhase, 2);
        EXPECT_FLOAT_EQ (m.noteAlpha(), 0.0f);
        // Halfway through the second phase, "-" is half way to its resting alpha of 0.4.
        m.advance (lostAt + timing.namePhase * 1.5, &quiet, fast);
        EXPECT_NEAR (m.noteAlpha(), 0.4f * 0.5f, 1.0e-3f);
        EXPECT_NEAR (m.lostLevel, lostLevelAt (lostAt + timing.namePhase * 1.5), 1.0e-5f);
        // Past both name phases and the lost fade, whichever is longer, everything has settled:
        // phase 0, "-" at 0.4, meter layer and presence at 0.
        m.advance (lostAt + juce::jmax (2.0 * timing.namePhase, timing.lostFade) + 0.001, &quiet, fast);
        EXPECT_EQ (m.namePhase, 0);
        EXPECT_FLOAT_EQ (m.noteAlpha(), 0.4f);
        EXPECT_FLOAT_EQ (m.lostLevel, 0.0f);
        EXPECT_FLOAT_EQ (m.presence.value, 0.0f);

        // The next valid reading: presence rises over 0.1 s, the name crosses back to "E".
        const double back = lostAt + 1.0;
        const auto e = pitched (82.4f, 3.0f, 40, back);
        m.advance (back, &e, fast);
        EXPECT_FALSE (m.signalLost);
        // Presence starts from 0 on the first valid reading. The test expects half at 0.05 s and
        // full at 0.1 s.
        EXPECT_FLOAT_EQ (m.presence.value, 0.0f);
        m.advance (back + 0.05, &e, fast);
        EXPECT_NEAR (m.presence.value, 0.5f, 1.0e-4f);
        m.advance (back + 0.1, &e, fast);
        EXPECT_FLOAT_EQ (m.presence.value, 1.0f);
        // Fresh readings for two name phases plus three ticks of margin, so the cross-fade from
        // "-" to "E" can finish.
        for (double t = back + 0.1; t < back + 2.0 * timing.namePhase + 3.0 * tick; t += tick)
        {
            const auto fresh = pitched (82.4f, 3.0f, 40, t);
            m.advance (t, &fresh, fast);
        }
        EXPECT_EQ (m.shownName, "E");
        EXPECT_FLOAT_EQ (m.noteAlpha(), 1.0f);
    }
}

TEST (TunerDisplayModel, ReadingOlderThanLimitCountsAsNone)
{
    struct Case { double age; bool valid; };
    // A reading up to 0.349 s old still counts and one 0.351 s old doesn't, so the age limit lies
    // between the two. At 5 s old the reading is ignored and the model starts out lost.
    for (const auto& c : { Case { 0.0, true }, Case { 0.34, true }, Case { 0.349, true }, Case { 0.351, false },
                           Case { 5.0, false } })
    {
        DisplayModel m;
        const auto r = pitched (110.0f, 0.0f, 45, t0 - c.age);
        m.advance (t0, &r, true);
        EXPECT_EQ (m.valid, c.valid) << c.age;
        EXPECT_EQ (m.signalLost, ! c.valid) << c.age;
    }

    // A pitched reading without timestamp is taken as made now.
    DisplayModel m;
    // Timestamp 0 falls back to the advance time, so a 0.0 timestamp is never treated as 1000 s
    // old.
    const auto r = pitched (110.0f, 0.0f, 45, 0.0);
    m.advance (t0, &r, true);
    EXPECT_TRUE (m.valid);
}

TEST (TunerDisplayModel, GreenForTheFirstFifteenHundredthsAfterEnteringOneCent)
{
    DisplayModel m;
    // A second at +20 cents sets the needle far outside ±1 cent, so nothing is green yet.
    double now = track (m, t0, 1.0, 441.2f, 20.0f, 69, true);
    EXPECT_FALSE (m.inTune);
    EXPECT_EQ (m.textColour, textBlue);

    // Move to +0.3 cents: green from the tick the needle enters ±1 cent, for 0.15 s.
    double entered = -1.0;
    // Moves to +0.3 cents and records the first tick whose smoothed needle is inside ±1 cent. The
    // 5 s limit keeps the loop finite if it never gets there.
    for (; now < t0 + 5.0 && entered < 0.0; now += tick)
    {
        const auto r = pitched (441.2f, 0.3f, 69, now);
        m.advance (now, &r, true);
        if (m.inTune)
            entered = now;
    }
    ASSERT_GT (entered, 0.0);
    // The model stamps the entry time itself, and it must equal the tick found above.
    EXPECT_EQ (m.inTuneSince, entered);
    EXPECT_EQ (m.textColour, meterGreen);
    EXPECT_EQ (m.frequencyLabel, "441 Hz");

    struct Case { double after; juce::Colour colour; };
    // Green holds up to and including 0.15 s after entry and is gone by 0.16 s. Each case feeds
    // one in-tune reading at that offset.
    for (const auto& c : { Case { 0.10, meterGreen }, Case { 0.15, meterGreen }, Case { 0.16, textBlue }, Case { 1.0, textBlue } })
    {
        const auto r = pitched (441.2f, 0.3f, 69, entered + c.after);
        m.advance (entered + c.after, &r, true);
        EXPECT_EQ (m.textColour, c.colour) << c.after;
    }
    // Two more seconds still in tune. Green doesn't come back until the needle leaves and
    // re-enters the ±1 cent band.
    track (m, entered + 1.0 + tick, 2.0, 441.2f, 0.3f, 69, true);
    EXPECT_EQ (m.centsLabel, "+0 Cents");
    EXPECT_EQ (m.textColour, textBlue) << "still in tune: the green does not come back";
}

TEST (TunerDisplayModel, LabelTexts)
{
    struct Case { float hz, cents; const char* frequency; const char* centsText; };
    // Frequency rounds to whole Hz (109.6 → "110 Hz"), and 0 Hz gives an empty label. Cents text
    // shows the compressed, rounded value: 49.9 → softKnee 45 + 5·4.9/9.9 ≈ 47.47 → "+47". A value
    // that rounds to zero shows "+0", even from −0.4.
    const Case cases[] = { { 437.0f, -11.6f, "437 Hz", "-12 Cents" }, { 441.2f, 0.3f, "441 Hz", "+0 Cents" },
                           { 109.6f, -0.4f, "110 Hz", "+0 Cents" },     { 82.4f, 49.9f, "82 Hz", "+47 Cents" },
                           { 0.0f, 5.0f, "", "+5 Cents" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.hz) + " Hz " + juce::String (c.cents));
        DisplayModel m;
        track (m, t0, 3.0, c.hz, c.cents, 69, false);
        EXPECT_EQ (m.frequencyLabel, c.frequency);
        EXPECT_EQ (m.centsLabel, c.centsText);
    }

    struct Text { float cents; const char* text; };
    // Direct formatting. −0.5 rounds away from zero to "−1", 50 stays "+50", and NaN formats as
    // "+0 Cents".
    for (const auto& t : { Text { -11.6f, "-12 Cents" }, Text { 0.3f, "+0 Cents" }, Text { -0.5f, "-1 Cents" },
                           Text { 50.0f, "+50 Cents" }, Text { std::nanf (""), "+0 Cents" } })
        EXPECT_EQ (centsText (t.cents), t.text) << t.cents;
}

TEST (TunerDisplayModel, NonFiniteCentsAreReset)
{
    DisplayModel m;
    track (m, t0, 0.5, 110.0f, 5.0f, 45, true);
    // An infinite cents reading after a settled needle. The smoothed and displayed values must
    // stay finite, so later steps can't inherit infinity.
    const auto bad = pitched (110.0f, std::numeric_limits<float>::infinity(), 45, t0 + 1.0);
    m.advance (t0 + 1.0, &bad, true);
    EXPECT_TRUE (std::isfinite (m.smoothedCents));
    EXPECT_TRUE (std::isfinite (m.displayedCents));
    // NaN is handled like infinity and the label falls back to "+0 Cents".
    const auto nan = pitched (110.0f, std::nanf (""), 45, t0 + 1.1);
    m.advance (t0 + 1.1, &nan, true);
    EXPECT_TRUE (std::isfinite (m.smoothedCents));
    EXPECT_EQ (m.centsLabel, "+0 Cents");
}

TEST (TunerDisplayModel, NoteNames)
{
    struct Case { int note; const char* name; };
    // With octave: MIDI 60 is C4, so 0 is C−1. Notes outside 0..127 are clamped (−5 → C−1, 200 →
    // G9). Accidentals are written as flats.
    for (const auto& c : { Case { 60, "C4" }, Case { 69, "A4" }, Case { -5, "C-1" }, Case { 200, "G9" },
                           Case { 0, "C-1" }, Case { 127, "G9" }, Case { 61, "Db4" }, Case { 70, "Bb4" } })
        EXPECT_EQ (noteName (c.note, true), c.name) << c.note;
    // Without the octave flag only the pitch class is returned.
    EXPECT_EQ (noteName (40, false), "E");

    // readTunerSnapshot copies the published reading and names its note.
    auto p = makeProcessor (2, 2, 48000.0, 512, false);
    TunerReading published;
    published.hasSignal = true;
    published.frequencyHz = 261.6f;
    published.midiNote = 60;
    published.cents = -3.5f;
    published.confidence = 0.9f;
    published.level = 0.4f;
    published.timeSeconds = 1234.5;
    // Publishes one reading into the processor's snapshot and reads it back. Every field should
    // come through, and note 60 is named "C4".
    p->tunerSnapshot.publish (published);
    const auto r = readTunerSnapshot (*p);
    EXPECT_TRUE (r.hasSignal);
    EXPECT_EQ (r.noteName, "C4");
    EXPECT_EQ (r.midiNote, 60);
    EXPECT_FLOAT_EQ (r.frequency, 261.6f);
    EXPECT_FLOAT_EQ (r.cents, -3.5f);
    EXPECT_FLOAT_EQ (r.confidence, 0.9f);
    EXPECT_FLOAT_EQ (r.level, 0.4f);
    EXPECT_EQ (r.timestamp, 1234.5);
}

//==============================================================================
namespace
{
    // The same rectangle that `meterArea (608, 400)` returns later, so these commands match the
    // view's own layout.
    const juce::Rectangle<float> meterRect { 28.0f, 228.0f, 552.0f, 116.0f };

    // Sets just the four fields the meter tests vary: presence, lost flag, lost level and smoothed
    // cents. Everything else keeps DisplayModel's default.
    DisplayModel meterState (float presence, bool lost, float lostLevel, float cents)
    {
        DisplayModel m;
        m.presence.value = presence;
        m.signalLost = lost;
        m.lostLevel = lostLevel;
        m.smoothedCents = cents;
        return m;
    }

    // Centre of tick i among 51 ticks spread over 512 pixels from x = 48, i.e. meterRect's 28 plus
    // 20 on each side. The spacing is 10.24 and results are floored: tick 25 lands at 304, tick 50
    // at 560.
    float tickX (int i) { return std::floor (48.0f + (float) i * (512.0f / 50.0f)); }

    // The glow: every command after the faint layer (51 blue ticks and the green centre).
    std::vector<MeterTick> glowOf (const MeterDrawing& d)
    {
        // Skips the first 52 commands and keeps the rest, which are taken as the glow. This
        // assumes the faint layer is first in the list.
        return { d.ticks.begin() + 52, d.ticks.end() };
    }

    // Highest alpha wins; with ties, `max_element` keeps the first.
    const MeterTick& brightest (const std::vector<MeterTick>& ticks)
    {
        return *std::max_element (ticks.begin(), ticks.end(),
                                  [] (const MeterTick& a, const MeterTick& b) { return a.colour.getAlpha() < b.colour.getAlpha(); });
    }
}

TEST (TunerMeter, IdleShowsGreyTicksAndTheRedCentre)
{
    // A default model draws only the idle layer: 51 ticks and the centre.
    const auto d = meterCommands (DisplayModel(), meterRect);
    ASSERT_EQ (d.ticks.size(), 52u);
    // The tick column is inset 6 px from the rectangle's top and 12 px shorter: 228 + 6 = 234, 116
    // − 12 = 104.
    EXPECT_FLOAT_EQ (d.top, 234.0f);
    EXPECT_FLOAT_EQ (d.height, 104.0f);
    for (int i = 0; i <= 50; ++i)
    {
        EXPECT_EQ (d.ticks[(size_t) i].centreX, tickX (i));
        EXPECT_EQ (d.ticks[(size_t) i].colour, idleTick.withAlpha (0.3f));
        EXPECT_FLOAT_EQ (d.ticks[(size_t) i].halfWidth, 3.0f);
    }
    EXPECT_EQ (d.ticks[51].colour, meterRed);
    EXPECT_EQ (d.ticks[51].centreX, tickX (25));
    EXPECT_FLOAT_EQ (d.ticks[51].halfWidth, 3.6f);
    // Tick bounds span centreX + 0.5 ± halfWidth. For the centre tick that's 304.5 − 3.6 = 300.9,
    // with width 7.2.
    const auto centre = tickBounds (d, d.ticks[51]);
    EXPECT_NEAR (centre.getX(), tickX (25) + 0.5f - 3.6f, 1.0e-4f);
    EXPECT_NEAR (centre.getWidth(), 7.2f, 1.0e-4f);
    EXPECT_EQ (centre.getY(), 234.0f);
    EXPECT_EQ (centre.getHeight(), 104.0f);
}

TEST (TunerMeter, GlowFollowsTheNeedle)
{
    struct Case
    {
        float cents;
        int peakTick;
        bool highlight;     // the three centre ticks lit
        float greenMix;     // of the peak's colour
    };
    // Smoothstep of 0.125, written out as t²(3 − 2t). It's used in the expected green mix of the
    // 3.5-cent case.
    const float q35 = 0.125f * 0.125f * (3.0f - 0.25f);
    // Each tick is 2 cents, so 3.5 cents sits at tick 26.75 and the peak is tick 27, a quarter of
    // a tick off. Cents at or past ±50 clamp to the end ticks, and NaN draws as the centre. A
    // negative greenMix means the peak colour isn't checked.
    const Case cases[] = {
        { 0.0f, 25, true, 1.0f },
        { 3.5f, 27, false, 1.25f * std::exp (-0.5f * (0.25f / 0.65f) * (0.25f / 0.65f)) * q35 },
        { -3.0f, 24, true, -1.0f },
        { 50.0f, 50, false, 0.0f },  { 80.0f, 50, false, 0.0f },
        { -50.0f, 0, false, 0.0f },  { -80.0f, 0, false, 0.0f },
        { std::nanf (""), 25, true, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.cents);
        const auto d = meterCommands (meterState (1.0f, false, 1.0f, c.cents), meterRect);
        ASSERT_GE (d.ticks.size(), 52u);
        // With presence 1 and not lost, the idle layer is absent: the first 51 commands are the
        // blue faint layer.
        for (int i = 0; i <= 50; ++i)
            EXPECT_EQ (d.ticks[(size_t) i].colour, meterBlue.withAlpha (0.05f)) << "faint layer, no idle layer";
        EXPECT_EQ (d.ticks[51].colour, meterGreen.withAlpha (0.05f));

        auto glow = glowOf (d);
        // The centre highlight, when drawn, is the last three glow commands. Only the last (tick
        // 26 at quarter green) and the one before it (tick 25 in full green) are checked. The
        // resize then drops all three so they don't win the brightest search.
        const bool lit = glow.size() >= 3 && glow.back().colour == meterGreen.withAlpha (0.25f)
                         && glow.back().centreX == tickX (26) && glow[glow.size() - 2].colour == meterGreen
                         && glow[glow.size() - 2].centreX == tickX (25);
        EXPECT_EQ (lit, c.highlight);
        if (lit)
            glow.resize (glow.size() - 3);

        const auto& peak = brightest (glow);
        EXPECT_EQ (peak.centreX, tickX (c.peakTick));
        EXPECT_GE (peak.centreX, tickX (0));
        EXPECT_LE (peak.centreX, tickX (50));
        if (c.greenMix >= 0.0f)
        {
            EXPECT_EQ (peak.colour.withAlpha (1.0f), meterBlue.interpolatedWith (meterGreen, c.greenMix));
        }
        // Glow is only emitted within two tick spacings of the peak, plus 1 px for the flooring in
        // `tickX`.
        for (const auto& t : glow)
            EXPECT_LE (std::abs (t.centreX - peak.centreX), 2.0f * 512.0f / 50.0f + 1.0f) << "only ticks with a visible glow";
    }
}

TEST (TunerMeter, LostAndFoundLayers)
{
    // Lost, half faded: both layers, the glow at presence × lost level.
    const auto fading = meterCommands (meterState (0.5f, true, 0.5f, 0.0f), meterRect);
    // At presence 0.5 the idle layer is drawn at half its 0.3 alpha, and the red centre at half.
    EXPECT_EQ (fading.ticks[0].colour.getAlpha(), idleTick.withAlpha (0.15f).getAlpha());
    EXPECT_EQ (fading.ticks[51].colour, meterRed.withAlpha (0.5f));
    // Commands 0–51 are the idle layer, so the active faint layer starts at 52, here at half of
    // its 0.05.
    EXPECT_EQ (fading.ticks[52].colour, meterBlue.withAlpha (0.025f));
    const std::vector<MeterTick> rest (fading.ticks.begin() + 53, fading.ticks.end());
    // The brightest glow alpha is presence × lost level = 0.5 × 0.5 = 0.25. Comparing via black
    // only isolates the alpha.
    EXPECT_EQ (brightest (rest).colour.getAlpha(), juce::Colours::black.withAlpha (0.25f).getAlpha());

    // Found this tick: presence still 0, the active layer at its floor of 0.18.
    const auto found = meterCommands (meterState (0.0f, false, 1.0f, 10.0f), meterRect);
    // With presence still 0 the red centre is drawn at full, and the active layer uses its floor
    // of 0.18 times 0.05.
    EXPECT_EQ (found.ticks[51].colour, meterRed);
    EXPECT_EQ (found.ticks[52].colour, meterBlue.withAlpha (0.05f * 0.18f));

    // Out-of-range inputs still give alphas inside 0..1 (JUCE asserts otherwise).
    for (const auto& m : { meterState (1.7f, false, 1.0f, 0.0f), meterState (-0.3f, true, -2.0f, 0.0f),
                           meterState (std::nanf (""), true, std::nanf (""), 1.0f), meterState (1.0f, true, 3.0f, 0.0f) })
    {
        for (const auto& t : meterCommands (m, meterRect).ticks)
        {
            EXPECT_GE (t.colour.getFloatAlpha(), 0.0f);
            EXPECT_LE (t.colour.getFloatAlpha(), 1.0f);
        }
    }
}

TEST (TunerMeter, NarrowOrShortRectangles)
{
    struct Case { juce::Rectangle<float> area; float maxSpread; float height; };
    // Width 40 or 0 leaves no room after the 20 px insets, so all ticks collapse within 1 px.
    // Width 300 spreads them over at most 300 − 40 = 260. Height 100 gives 100 − 12 = 88; height
    // 12 or 0 keeps a 1 px floor.
    for (const auto& c : { Case { { 10.0f, 10.0f, 40.0f, 100.0f }, 1.0f, 88.0f }, Case { { 10.0f, 10.0f, 0.0f, 100.0f }, 1.0f, 88.0f },
                           Case { { 10.0f, 10.0f, 300.0f, 12.0f }, 260.0f, 1.0f }, Case { { 10.0f, 10.0f, 300.0f, 0.0f }, 260.0f, 1.0f } })
    {
        SCOPED_TRACE (c.area.toString());
        const auto d = meterCommands (meterState (1.0f, false, 1.0f, 0.0f), c.area);
        float lo = 1.0e9f, hi = -1.0e9f;
        for (const auto& t : d.ticks)
        {
            lo = juce::jmin (lo, t.centreX);
            hi = juce::jmax (hi, t.centreX);
            // Every tick must still be at least 1 px tall when the rectangle is too short.
            EXPECT_GE (tickBounds (d, t).getHeight(), 1.0f);
        }
        EXPECT_LE (hi - lo, c.maxSpread);
        EXPECT_FLOAT_EQ (d.height, c.height);
    }

    // The view's layout bands give the meter its rectangle.
    EXPECT_EQ (meterArea (608, 400), meterRect);
    // A 100 × 60 view gives a meter 44 wide, i.e. 100 − 56, with its height clamped at 0. A 0 × 0
    // view keeps the same x offset with zero size.
    EXPECT_EQ (meterArea (100, 60), juce::Rectangle<float> (28.0f, 42.0f, 44.0f, 0.0f));
    EXPECT_EQ (meterArea (0, 0), juce::Rectangle<float> (28.0f, -2.0f, 0.0f, 0.0f));
}

//==============================================================================
namespace
{
    // The getter and setter point at `stored`, so the control reads and writes this value. `sets`
    // counts setter calls. The 96 × 40 bounds put the centre at (48, 20), where every gesture here
    // starts.
    struct ReferenceFixture
    {
        float stored = 440.0f;
        int sets = 0;
        TunerComponent::ReferenceControl control;

        ReferenceFixture()
        {
            control.getReference = [this] { return stored; };
            control.setReference = [this] (float hz) { stored = hz; ++sets; };
            control.setBounds (0, 0, 96, 40);
        }

        void wheel (float deltaY)
        {
            juce::MouseWheelDetails w {};
            w.deltaY = deltaY;
            control.mouseWheelMove (mouseEvent (control, { 48.0f, 20.0f }), w);
        }
    };

    // Counts only Label children, in child order. The tests rely on the order title (0), note (1),
    // frequency (2), cents (3).
    juce::Label* findLabel (juce::Component& parent, int index)
    {
        int n = 0;
        for (auto* child : parent.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                if (n++ == index)
                    return label;
        return nullptr;
    }
}

TEST (TunerReferenceControl, DragWheelAndDoubleClick)
{
    ReferenceFixture f;
    // 80 px up gives +10 Hz, i.e. 8 px per Hz, applied when the drag ends.
    drag (f.control, { 48.0f, 20.0f }, { 48.0f, -60.0f });
    EXPECT_EQ (f.stored, 450.0f) << "80 pixels up: 10 Hz";
    EXPECT_FALSE (f.control.isDragging());

    // 520 px up from 450 would be +65 Hz, but the result stops at 470, the upper limit.
    drag (f.control, { 48.0f, 20.0f }, { 48.0f, -500.0f });
    EXPECT_EQ (f.stored, 470.0f);
    // 4 px down is −0.5 Hz, which rounds away from zero to −1.
    drag (f.control, { 48.0f, 20.0f }, { 48.0f, 24.0f }, leftButton(), 1);
    EXPECT_EQ (f.stored, 469.0f) << "half a step rounds away from zero";

    // 390 is the lower limit, so a wheel step down leaves it there. A zero delta does nothing, and
    // a small positive delta adds one whole hertz.
    f.stored = 390.0f;
    f.wheel (-1.0f);
    EXPECT_EQ (f.stored, 390.0f);
    f.wheel (0.0f);
    EXPECT_EQ (f.stored, 390.0f);
    f.wheel (0.25f);
    EXPECT_EQ (f.stored, 391.0f);

    // Double-click resets to 440 through the setter.
    doubleClick (f.control, { 48.0f, 20.0f });
    EXPECT_EQ (f.stored, 440.0f);

    // Without a getter the control keeps its own value; without a setter nothing is told.
    TunerComponent::ReferenceControl local;
    local.setBounds (0, 0, 96, 40);
    // With no getter the control starts from its own 440. 16 px up adds 2 Hz.
    drag (local, { 48.0f, 20.0f }, { 48.0f, 4.0f });
    EXPECT_EQ (local.getValue(), 442.0f);
}

TEST (TunerReferenceControl, ViewShowsFourFortyWithoutAReferenceSource)
{
    // A view that reads an empty Reading and ignores close requests; its reference callbacks keep
    // their defaults.
    TunerComponent view ([] { return Reading(); }, [] {});
    view.setBounds (0, 0, 608, 400);
    TunerComponent::ReferenceControl* control = nullptr;
    for (auto* child : view.getChildren())
        if (auto* c = dynamic_cast<TunerComponent::ReferenceControl*> (child))
            control = c;
    ASSERT_NE (control, nullptr);
    // Centred in the 608-wide view: (608 − 96) / 2 = 256.
    EXPECT_EQ (control->getBounds(), juce::Rectangle<int> (256, 40, 96, 40));
    doubleClick (*control, { 48.0f, 20.0f });
    // 20 px up is +2.5 Hz and rounds away from zero to 443.
    drag (*control, { 48.0f, 20.0f }, { 48.0f, 0.0f });
    EXPECT_EQ (control->getValue(), 443.0f);
    control->mouseDown (mouseEvent (*control, { 48.0f, 20.0f }));
    // A press re-reads the view's default getter, which still returns 440, so the dragged 443 is
    // dropped.
    EXPECT_EQ (control->getValue(), 440.0f) << "the next press reads the stand-in getter's 440 again";
    control->mouseUp (mouseEvent (*control, { 48.0f, 20.0f }));

    float told = 0.0f;
    view.getReference = [&] { return 442.0f; };
    view.setReference = [&] (float hz) { told = hz; };
    // Once real callbacks are set, the drag starts from the getter's 442, adds 2 Hz and passes 444
    // to the setter.
    drag (*control, { 48.0f, 20.0f }, { 48.0f, 4.0f });
    EXPECT_EQ (told, 444.0f);
}

TEST (TunerView, TitleReleaseTogglesFastModeAndItsColour)
{
    bool engineFast = true;
    int sets = 0;
    TunerComponent view ([] { return Reading(); }, [] {});
    view.setBounds (0, 0, 608, 400);
    // The getter supplies the engine's mode and the setter records each change. `sets` shows
    // whether a release reached the setter.
    view.setFastModeCallbacks ([&] { return engineFast; }, [&] (bool fast) { engineFast = fast; ++sets; });
    auto* title = findLabel (view, 0);
    ASSERT_NE (title, nullptr);
    ASSERT_EQ (title->getText(), "TUNER");
    EXPECT_EQ (title->getBounds(), juce::Rectangle<int> (18, 40, 192, 40));
    EXPECT_EQ (title->findColour (juce::Label::textColourId), juce::Colour (0xFFE6E7E8));

    // A release inside the title's bounds (18..210 by 40..80) flips the mode through the setter
    // and recolours the title.
    click (view, { 100.0f, 60.0f });
    EXPECT_FALSE (engineFast);
    EXPECT_FALSE (view.isFastMode());
    EXPECT_EQ (sets, 1);
    EXPECT_EQ (title->findColour (juce::Label::textColourId), juce::Colour (0xFF669CBD));

    click (view, { 100.0f, 60.0f });
    EXPECT_TRUE (engineFast);
    EXPECT_EQ (title->findColour (juce::Label::textColourId), juce::Colour (0xFFE6E7E8));

    // A release elsewhere changes nothing; a change made elsewhere shows at the next tick.
    click (view, { 300.0f, 300.0f });
    EXPECT_EQ (sets, 2);
    // A mode changed only on the engine side is picked up when `advance` reads the getter.
    engineFast = false;
    view.advance (t0);
    EXPECT_EQ (title->findColour (juce::Label::textColourId), juce::Colour (0xFF669CBD));
}

TEST (TunerView, MuteClickTurnsGreyFlashesAndTells)
{
    std::vector<bool> told;
    double now = t0;
    TunerComponent view ([] { return Reading(); }, [] {});
    // The view's clock is the test's `now`, so flash timings follow the values set here, not the
    // wall clock.
    view.clock = [&] { return now; };
    view.setBounds (0, 0, 608, 400);
    view.onMuteChanged = [&] (bool on) { told.push_back (on); };
    // After the first advance MUTE is on by default.
    view.advance (now);
    ASSERT_TRUE (view.muteToggle.getToggleState());
    EXPECT_EQ (view.muteToggle.getBounds(), juce::Rectangle<int> (480, 40, 96, 40));

    const auto b = view.muteToggle.getBounds();
    // Samples the toggle's indicator left of its text.
    const juce::Rectangle<int> button (b.getX() + 4, b.getY() + 10, 10, 20);   // left of the text
    const auto red = snapshot (view);
    // Sync notification, so the callback has run before the next line. It reports the new state,
    // false.
    view.muteToggle.setToggleState (false, juce::sendNotificationSync);
    ASSERT_EQ (told, std::vector<bool> { false });
    // The click flash starts at full strength. The two advances below expect half after 0.075 s
    // and none after 0.155 s.
    EXPECT_DOUBLE_EQ ((double) view.muteToggle.getProperties()["kel_muteClickFlashMix"], 1.0);

    now += 0.075;
    view.advance (now);
    EXPECT_NEAR ((double) view.muteToggle.getProperties()["kel_muteClickFlashMix"], 0.5, 1.0e-6);
    now += 0.08;
    view.advance (now);
    EXPECT_EQ ((double) view.muteToggle.getProperties()["kel_muteClickFlashMix"], 0.0);

    const auto grey = snapshot (view);
    const auto on = meanColour (red, button), off = meanColour (grey, button);
    // On, the indicator is mostly red; off, its red and green channels nearly match and it is
    // dark.
    EXPECT_GT (on.getRed(), on.getGreen() + 100) << "on: red";
    EXPECT_LT (std::abs ((int) off.getRed() - (int) off.getGreen()), 8) << "off: grey";
    EXPECT_LT (off.getRed(), 0x50);
}

TEST (TunerView, LabelsFollowTheModelAndThePaintShowsTheMeter)
{
    double now = t0;
    Reading reading;
    // The reading callback returns the local `reading` by value on each call, so changing
    // `reading` changes what the next advance sees.
    TunerComponent view ([&] { return reading; }, [] {});
    view.clock = [&] { return now; };
    view.setBounds (0, 0, 608, 400);
    view.advance (now);

    auto* note = findLabel (view, 1);
    auto* frequency = findLabel (view, 2);
    auto* cents = findLabel (view, 3);
    ASSERT_NE (cents, nullptr);
    EXPECT_EQ (note->getBounds(), juce::Rectangle<int> (8, 48, 592, 160));
    EXPECT_EQ (frequency->getBounds(), juce::Rectangle<int> (8, 192, 592, 30));
    EXPECT_EQ (cents->getBounds(), juce::Rectangle<int> (8, 350, 592, 24));
    // Empty readings for 0.4 s let the opening cross-fade finish.
    for (now += tick; now < t0 + 0.4; now += tick)
        view.advance (now);   // the opening cross-fade to the resting "-"
    EXPECT_EQ (note->getText(), "-");
    // The resting "-" is drawn at 0.4 alpha.
    EXPECT_EQ (note->findColour (juce::Label::textColourId).getAlpha(), juce::Colour (0xFFE6E7E8).withAlpha (0.4f).getAlpha());
    const auto idle = snapshot (view);

    // About 0.6 s of 437 Hz at −11.6 cents. That is enough for the name to cross-fade to "A" and
    // the labels to fill.
    for (; now < t0 + 1.0; now += tick)
    {
        reading = pitched (437.0f, -11.6f, 69, now);
        view.advance (now);
    }
    EXPECT_EQ (note->getText(), "A");
    EXPECT_EQ (frequency->getText(), "437 Hz");
    EXPECT_EQ (cents->getText(), "-12 Cents");
    EXPECT_EQ (cents->findColour (juce::Label::textColourId), textBlue);

    // The glow sits left of the centre at -12 cents; the red centre tick is gone.
    const auto tracking = snapshot (view);
    // −12 cents is 6 ticks left of centre (2 cents per tick), so the glow peaks at tick 19.
    // Brightness there should rise clearly over the idle picture.
    const auto glowArea = juce::Rectangle<int> ((int) tickX (19) - 4, 240, 8, 90);
    const auto centreArea = juce::Rectangle<int> ((int) tickX (25) - 4, 240, 8, 90);
    EXPECT_GT (meanBrightness (tracking, glowArea), meanBrightness (idle, glowArea) + 20.0f);
    // While tracking, the red centre is no longer drawn, so the centre column loses most of its
    // red.
    EXPECT_GT (meanColour (idle, centreArea).getRed(), meanColour (tracking, centreArea).getRed() + 60);
}

//==============================================================================
namespace
{
    // Returns the first direct child that is a tuner view, or null when the view is closed.
    TunerComponent* findTuner (juce::Component& editor)
    {
        for (auto* child : editor.getChildren())
            if (auto* t = dynamic_cast<TunerComponent*> (child))
                return t;
        return nullptr;
    }

    struct SineFeed
    {
        // The phase carries over between blocks, so consecutive blocks form one continuous tone.
        double phase = 0.0, hz, rate;
        juce::AudioBuffer<float> buffer { 2, 512 };
        juce::MidiBuffer midi;

        SineFeed (double frequency, double sampleRate) : hz (frequency), rate (sampleRate) {}

        // One block through the processor; the output's RMS.
        float play (KelTavAmpAudioProcessor& p)
        {
            // A 0.3 amplitude sine, written to both channels.
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto s = (float) (0.3 * std::sin (phase));
                phase += juce::MathConstants<double>::twoPi * hz / rate;
                buffer.setSample (0, i, s);
                buffer.setSample (1, i, s);
            }
            p.processBlock (buffer, midi);
            // RMS of channel 0 of the processed block, i.e. what the processor let through.
            return buffer.getRMSLevel (0, 0, buffer.getNumSamples());
        }
    };
}

TEST (EditorTunerView, KeyTOpensAndClosesTheViewAndItsThread)
{
    auto p = makeUiProcessor();
    KelTavAmpAudioProcessorEditor editor (*p);
    // Lower and upper case 't' both toggle the view. Opening it starts the engine's thread and
    // sets the processor's running flag; closing stops both.
    ASSERT_TRUE (editor.keyPressed (juce::KeyPress ('t')));
    auto* view = findTuner (editor);
    ASSERT_NE (view, nullptr);
    EXPECT_EQ (view->getBounds().getWidth(), 608);
    ASSERT_NE (Probe::engine (*p), nullptr);
    EXPECT_TRUE (Probe::engine (*p)->isThreadRunning());

    ASSERT_TRUE (editor.keyPressed (juce::KeyPress ('T')));
    EXPECT_EQ (findTuner (editor), nullptr);
    EXPECT_FALSE (Probe::engine (*p)->isThreadRunning());
    EXPECT_FALSE (p->tunerRunning.load());
}

TEST (EditorTunerView, SineThroughTheProcessorShowsItsNoteWithinASecond)
{
    auto p = makeUiProcessor();
    KelTavAmpAudioProcessorEditor editor (*p);
    editor.keyPressed (juce::KeyPress ('t'));
    auto* view = findTuner (editor);
    ASSERT_NE (view, nullptr);

    // Blocks at the pace a host plays them; the view's own timer does the rest.
    SineFeed feed (110.0, 48000.0);
    // Real time bounds the wait: the tuner thread and the view's timer both run on their own
    // clocks.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    bool shown = false;
    while (! shown && juce::Time::getMillisecondCounterHiRes() - start < 1000.0)
    {
        // One 512-sample block at 48 kHz is about 10.7 ms of audio, about the 10 pumped each pass,
        // so audio arrives at about real speed.
        feed.play (*p);
        pumpMessages (10);
        shown = findLabel (*view, 1)->getText() == "A" && findLabel (*view, 2)->getText() == "110 Hz";
    }
    // The wall-clock time to the first correct display is stored with the test result.
    RecordProperty ("shownAfterMs", (int) (juce::Time::getMillisecondCounterHiRes() - start));
    EXPECT_TRUE (shown) << "note '" << findLabel (*view, 1)->getText() << "', frequency '"
                        << findLabel (*view, 2)->getText() << "' after "
                        << juce::Time::getMillisecondCounterHiRes() - start << " ms";
    // Closes the view again, which stops the tuner thread before the editor and processor are
    // destroyed.
    editor.keyPressed (juce::KeyPress ('t'));
}

TEST (EditorTunerView, MuteSilencesTheOutputOnlyWhileTheViewIsOpen)
{
    auto p = makeUiProcessor();
    KelTavAmpAudioProcessorEditor editor (*p);
    SineFeed feed (220.0, 48000.0);
    // Twelve blocks let the output settle after each change. Only the last block's RMS is
    // returned.
    const auto settle = [&] {
        float rms = 0.0f;
        for (int i = 0; i < 12; ++i)
            rms = feed.play (*p);
        return rms;
    };
    // Baseline with the view closed: the tone must pass.
    const float open = settle();
    ASSERT_GT (open, 1.0e-3f);

    editor.keyPressed (juce::KeyPress ('t'));
    auto* view = findTuner (editor);
    ASSERT_NE (view, nullptr);
    ASSERT_TRUE (view->muteToggle.getToggleState());
    // Opening the view turns MUTE on, and the output drops to silence.
    EXPECT_LT (settle(), 1.0e-6f) << "MUTE is on when the view opens";

    view->muteToggle.setToggleState (false, juce::sendNotificationSync);
    EXPECT_GT (settle(), open * 0.5f);
    view->muteToggle.setToggleState (true, juce::sendNotificationSync);
    EXPECT_LT (settle(), 1.0e-6f);

    // Closed with MUTE on: the sound comes back, and stays when the view is reopened and closed.
    editor.keyPressed (juce::KeyPress ('t'));
    // Closing the view lifts the mute even though the toggle was left on.
    EXPECT_GT (settle(), open * 0.5f);
    editor.keyPressed (juce::KeyPress ('t'));
    // Reopening turns MUTE on again, and the next close lets sound through again.
    EXPECT_LT (settle(), 1.0e-6f);
    editor.keyPressed (juce::KeyPress ('t'));
    EXPECT_GT (settle(), open * 0.5f);
}

// The tuner opened on exact digital silence (an input with nothing connected) reads a note
// played later, also when the device restarts in between: JACK restarts it when its first
// input is connected, a server that comes back may run at another rate. MUTE holds all along.
TEST (EditorTunerView, OpenedOnExactZerosReadsANotePlayedLater)
{
    // What happens between the opening silence and the tone: nothing, a release-and-prepare at 48
    // kHz, one at 96 kHz, a prepare at 44.1 kHz without a release, or one second of tone followed
    // by two of silence.
    enum class Between { nothing, deviceRestart, deviceBackAt96k, hostRateChange, toneThenSilence };
    struct Case
    {
        const char* what;
        bool openBeforeDevice;   // the view opened before the device first started
        double zeros;            // seconds of exact zeros after opening
        Between between;
        bool fast;
    };
    const Case cases[] = {
        { "tone 0.2 s after opening", false, 0.2, Between::nothing, true },
        { "tone 4 s after opening", false, 4.0, Between::nothing, false },
        { "restart as JACK connects the first input", false, 1.0, Between::deviceRestart, true },
        { "restart, normal mode", false, 0.2, Between::deviceRestart, false },
        { "device back at 96 kHz", false, 1.0, Between::deviceBackAt96k, true },
        { "host prepares at 44.1 kHz", false, 1.0, Between::hostRateChange, true },
        { "a note, 2 s of silence, a note", false, 0.2, Between::toneThenSilence, true },
        { "opened before the device started", true, 1.0, Between::nothing, true },
    };

    constexpr int block = 512;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Created with one input channel. The last flag is cleared only for the case that opens
        // the view before the first prepare, which `prepare` then performs.
        auto p = keltav::test::makeProcessor (1, 2, 48000.0, block, ! c.openBeforeDevice);
        // Runs one processor timer tick before the fast mode is set and the editor built.
        Probe::timerTick (*p);
        p->setTunerFastMode (c.fast);
        KelTavAmpAudioProcessorEditor editor (*p);
        ASSERT_TRUE (editor.keyPressed (juce::KeyPress ('t')));
        auto* view = findTuner (editor);
        ASSERT_NE (view, nullptr);
        ASSERT_TRUE (view->muteToggle.getToggleState());

        double rate = 48000.0;
        // `rate` is updated so the tone's phase step and the block counts in `playFor` follow the
        // new sample rate.
        const auto prepare = [&] (double newRate, bool release)
        {
            if (release)
                p->releaseResources();
            rate = newRate;
            p->setRateAndBufferSizeDetails (rate, block);
            p->prepareToPlay (rate, block);
        };
        if (c.openBeforeDevice)
            prepare (48000.0, false);

        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        double phase = 0.0;
        int played = 0;
        float mutedPeak = 0.0f;

        // One block of the tone (or of zeros) through the processor. The feed waits for the
        // tuner's thread to make room rather than lose samples, so that no machine is too slow.
        const auto play = [&] (bool tone)
        {
            // Free room is capacity − 1 − queued. The wait runs only while the tuner is running
            // and its queue exists, so with the view closed a block is never held back.
            for (auto* fifo = Probe::fifo (*p); p->tunerRunning.load() && fifo != nullptr
                                                && fifo->getCapacity() - 1 - fifo->getNumQueued() < block;)
                juce::Thread::sleep (1);

            buffer.clear();
            // The tone goes to channel 0 only; the cleared buffer leaves channel 1 silent.
            for (int i = 0; tone && i < block; ++i, phase += juce::MathConstants<double>::twoPi * 110.0 / rate)
                buffer.setSample (0, i, (float) (0.3 * std::sin (phase)));
            p->processBlock (buffer, midi);

            // Past the fade that follows the opening, MUTE leaves exact zeros.
            if (++played * block > 0.03 * rate)
                mutedPeak = juce::jmax (mutedPeak, buffer.getMagnitude (0, block));
        };
        const auto playFor = [&] (double seconds, bool tone)
        {
            // The block count is truncated: 0.2 s at 48 kHz is 18.75 blocks, so 18 are played.
            for (int b = 0; b < (int) (seconds * rate / block); ++b)
                play (tone);
        };

        playFor (c.zeros, false);
        switch (c.between)
        {
            case Between::deviceRestart:    prepare (48000.0, true); break;
            case Between::deviceBackAt96k:  prepare (96000.0, true); break;
            case Between::hostRateChange:   prepare (44100.0, false); break;
            case Between::toneThenSilence:  playFor (1.0, true); playFor (2.0, false); break;
            case Between::nothing:          break;
        }
        const auto noteShown = [&] { return findLabel (*view, 1)->getText(); };
        // Before the tone the view must settle on "-", whatever happened in between. It gets up to
        // 3000 of pumping.
        EXPECT_TRUE (pumpUntil ([&] { return noteShown() == "-"; }, 3000)) << "before the tone: " << noteShown();

        // The tone at the pace of the view's timer, until the view names it (at most 3 s of it).
        bool shown = false;
        // At most three seconds' worth of blocks at the current rate. Each block is followed by a
        // short message pump so the view's timer can run.
        for (int b = 0; b < (int) (3.0 * rate / block) && ! shown; ++b)
        {
            play (true);
            pumpMessages (10);
            shown = noteShown() == "A" && findLabel (*view, 2)->getText() == "110 Hz";
        }

        EXPECT_TRUE (shown) << "note '" << noteShown() << "', frequency '"
                            << findLabel (*view, 2)->getText() << "'";
        EXPECT_TRUE (p->tunerRunning.load());
        // The peak over every block past the opening fade must be exactly zero.
        EXPECT_EQ (mutedPeak, 0.0f) << "MUTE let the input through";
        editor.keyPressed (juce::KeyPress ('t'));
        EXPECT_FALSE (p->tunerRunning.load());
    }
}

TEST (TunerView, HoverMixesEaseInAndAPressOutsideCloses)
{
    double now = t0;
    int closes = 0;
    // Counts the view's close requests.
    TunerComponent view ([] { return Reading(); }, [&] { ++closes; });
    view.clock = [&] { return now; };
    view.setBounds (0, 0, 608, 400);
    // MUTE is set off without notifying anyone, so the hover colour is measured on the off state.
    view.muteToggle.setToggleState (false, juce::dontSendNotification);

    // Hover needs a real desktop mouse; without a display the test is skipped rather than failed.
    DesktopMouse mouse (view);
    if (! mouse.isOnDesktop())
        GTEST_SKIP() << "no display";

    const auto b = view.muteToggle.getBounds();
    const juce::Rectangle<int> fill (b.getX() + 4, b.getY() + 10, 10, 20);
    view.advance (now);
    const auto rest = snapshot (view);

    mouse.move ({ 48.0f, 20.0f }, &view.muteToggle);
    struct Step { double after; double mix; };
    // The hover mix follows the view's clock. The test expects it to rise from 0 to 1 over 0.15 s
    // with the midpoint at 0.075 s, then hold.
    for (const auto& s : { Step { 0.0, 0.0 }, Step { 0.075, 0.5 }, Step { 0.15, 1.0 }, Step { 0.5, 1.0 } })
    {
        view.advance (now + s.after);
        EXPECT_NEAR ((double) view.muteToggle.getProperties()["kel_muteHoverMix"], s.mix, 1.0e-4) << s.after;
    }
    const auto hovered = snapshot (view);
    EXPECT_GT (meanBrightness (hovered, fill), meanBrightness (rest, fill) + 8.0f) << "#383838 toward #484848";

    // The reference control's own mix, and the mute's falling back.
    now += 1.0;
    // Moving onto the reference control (child 1, as the cast below confirms) ends MUTE's hover
    // and starts the control's own.
    mouse.move ({ 48.0f, 20.0f }, view.getChildComponent (1));
    view.advance (now);
    view.advance (now + 0.2);
    EXPECT_NEAR ((double) view.muteToggle.getProperties()["kel_muteHoverMix"], 0.0, 1.0e-4);
    auto* reference = dynamic_cast<TunerComponent::ReferenceControl*> (view.getChildComponent (1));
    ASSERT_NE (reference, nullptr);
    EXPECT_NEAR ((double) reference->getProperties()["kel_refHoverMix"], 1.0, 1.0e-4);

    // Presses inside the card do nothing; one reported outside it asks to close.
    view.mouseDown (mouseEvent (view, { 300.0f, 300.0f }));
    EXPECT_EQ (closes, 0);
    // A press whose position lies outside the view's bounds calls the close callback once.
    view.mouseDown (mouseEvent (view, { -10.0f, 50.0f }));
    EXPECT_EQ (closes, 1);
}

//==============================================================================
TEST (TunerMeter, ChangeAreaCoversTheColumnsThatChanged)
{
    // Builds meter commands with lost level 1 and presence, lost flag and cents as given.
    const auto at = [] (float presence, bool lost, float cents) {
        return meterCommands (meterState (presence, lost, 1.0f, cents), meterRect);
    };
    // A 10 px column around a tick, spanning the meter's 234..338 rows.
    const auto column = [] (int i) { return juce::Rectangle<int> ((int) tickX (i) - 4, 234, 10, 104); };
    // Covers tick 0 to tick 50 plus a margin. Any change area must stay within it.
    const juce::Rectangle<int> wholeRow ((int) tickX (0) - 4, 234, (int) (tickX (50) - tickX (0)) + 10, 104);

    struct Case
    {
        const char* what;
        MeterDrawing before, after;
        std::vector<int> mustCover, mustMiss;   // tick columns
    };
    // Moving the needle from −12 to −20 cents shifts the peak from tick 19 to 15. The columns
    // around both must be covered, but not the far ends or the centre. Losing or finding the
    // signal, and the first paint from an empty drawing, touch every column.
    const Case cases[] = {
        { "same state", at (1.0f, false, -12.0f), at (1.0f, false, -12.0f), {}, { 0, 19, 25, 50 } },
        { "needle moves left", at (1.0f, false, -12.0f), at (1.0f, false, -20.0f), { 14, 16, 18, 20 }, { 0, 12, 22, 25, 50 } },
        { "centre lights up", at (1.0f, false, 5.0f), at (1.0f, false, 0.0f), { 24, 25, 26, 28 }, { 0, 20, 50 } },
        { "signal found", at (0.0f, true, 0.0f), at (0.2f, false, 0.0f), { 0, 25, 50 }, {} },
        { "first paint", MeterDrawing(), at (0.0f, true, 0.0f), { 0, 25, 50 }, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto area = meterChangeArea (c.before, c.after);
        // The area is empty exactly when nothing has to be covered, so an unchanged state asks for
        // no repaint.
        EXPECT_EQ (area.isEmpty(), c.mustCover.empty());
        if (! area.isEmpty())
        {
            EXPECT_TRUE (wholeRow.contains (area)) << area.toString();
        }
        for (int i : c.mustCover)
            EXPECT_TRUE (area.contains (column (i).reduced (3, 0))) << "column " << i << " in " << area.toString();
        for (int i : c.mustMiss)
            EXPECT_FALSE (area.intersects (column (i).reduced (3, 0))) << "column " << i << " in " << area.toString();
    }

    // Another meter height moves every tick.
    const auto tall = at (1.0f, false, 0.0f);
    // A shorter rectangle changes every tick's bounds, so even tick 0 must be covered.
    const auto shorter = meterCommands (meterState (1.0f, false, 1.0f, 0.0f), meterRect.withTrimmedBottom (10.0f));
    EXPECT_TRUE (meterChangeArea (tall, shorter).contains (column (0).reduced (3, 0)));
}

//==============================================================================
namespace
{
    // Stands in for the window of a component: keeps its pixels, collects the areas its
    // components ask to repaint and redraws only those (cleared, then the whole tree painted
    // under a clip), as the window's peer does.
    class PartialRepaintScreen
    {
    public:
        // Sized in device pixels and cleared at creation. The constructor installs the recorder
        // and then paints once in full, so later presents start from a complete picture.
        PartialRepaintScreen (juce::Component& topLevel, float pixelScale)
            : top (topLevel), scale (pixelScale),
              image (juce::Image::ARGB, juce::roundToInt ((float) topLevel.getWidth() * pixelScale),
                     juce::roundToInt ((float) topLevel.getHeight() * pixelScale), true)
        {
            top.setCachedComponentImage (new Recorder (top, requested));
            requested.add (top.getLocalBounds());
            present();
        }

        // Removes the recorder before this screen's `requested` list, which the recorder refers
        // to, is destroyed.
        ~PartialRepaintScreen() { top.setCachedComponentImage (nullptr); }

        const juce::RectangleList<int>& pending() const noexcept { return requested; }

        // Converts each logical request to device pixels, rounded outward. It clears those pixels
        // and repaints the whole tree clipped to them, so anything not requested keeps its old
        // pixels.
        void present()
        {
            juce::RectangleList<int> pixels;
            for (const auto& r : requested)
                pixels.add ((r.toFloat() * scale).getSmallestIntegerContainer());
            // Cleared before painting, so requests made during the paint are kept for the next
            // present.
            requested.clear();
            if (pixels.isEmpty())
                return;
            for (const auto& r : pixels)
                image.clear (r);
            juce::Graphics g (image);
            // The clip is set in device pixels, before the scale transform is added, to match the
            // pixel rectangles above.
            g.reduceClipRegion (pixels);
            g.addTransform (juce::AffineTransform::scale (scale));
            top.paintEntireComponent (g, true);
        }

        Snapshot shown() const { return { image, scale }; }

    private:
        // A top-level component's cached image is told every repaint request and is not used
        // for painting it.
        struct Recorder final : juce::CachedComponentImage
        {
            Recorder (juce::Component& c, juce::RectangleList<int>& list) : owner (c), areas (list) {}
            void paint (juce::Graphics&) override {}
            // A full invalidation becomes a request for the owner's whole bounds.
            bool invalidateAll() override { areas.add (owner.getLocalBounds()); return true; }
            bool invalidate (const juce::Rectangle<int>& area) override { areas.add (area); return true; }
            void releaseResources() override {}

            juce::Component& owner;
            juce::RectangleList<int>& areas;
        };

        juce::Component& top;
        float scale;
        juce::Image image;
        juce::RectangleList<int> requested;
    };

    // What a full repaint of the editor shows over `area`, made cheaply: the editor under the
    // view does not change during the run, so it is painted once with the view hidden, and each
    // reference paints only the view over it, as the editor paints its topmost child (clipped
    // to its bounds, its alpha applied). `matchesFullPaint` checks that shortcut against a real
    // full paint.
    class FullRepaintReference
    {
    public:
        FullRepaintReference (juce::Component& topLevel, juce::Component& topChild, juce::Rectangle<int> areaToShow,
                              float pixelScale)
            : top (topLevel), view (topChild), area (areaToShow), scale (pixelScale)
        {
            // Hidden while the backdrop is painted, so the backdrop holds only what lies under the
            // view.
            view.setVisible (false);
            backdrop = fullPaint().image;
            view.setVisible (true);
        }

        // The backdrop with the view painted over it, in one image reused from call to call
        // (a new one each tick was most of the run's page faults under the sanitizer).
        Snapshot current() const
        {
            // The first call copies the backdrop. Later calls copy its rows back into the same
            // image, which has the same size and format because it started as that copy.
            if (! image.isValid())
                image = backdrop.createCopy();
            else
            {
                const juce::Image::BitmapData from (backdrop, juce::Image::BitmapData::readOnly);
                const juce::Image::BitmapData to (image, juce::Image::BitmapData::writeOnly);
                for (int y = 0; y < from.height; ++y)
                    std::memcpy (to.getLinePointer (y), from.getLinePointer (y), (size_t) (from.width * from.pixelStride));
            }
            juce::Graphics g (image);
            // Moves editor coordinates so that `area`'s corner lands at the image origin, then
            // scales to device pixels.
            g.addTransform (juce::AffineTransform::translation ((float) -area.getX(), (float) -area.getY()).scaled (scale));
            // If the view's bounds don't meet the clip, nothing is painted.
            if (g.reduceClipRegion (view.getBounds()))
            {
                g.setOrigin (view.getPosition());
                view.paintEntireComponent (g, false);
            }
            return { image, scale };
        }

        Snapshot fullPaint() const
        {
            // Converted to ARGB so it compares in the same format as the other images.
            return { top.createComponentSnapshot (area, true, scale).convertedToFormat (juce::Image::ARGB), scale };
        }

        int differenceFromFullPaint() const
        {
            // Checks the backdrop-plus-view picture against a real full paint over the same area.
            return maxRegionDifference (current(), fullPaint(), { area.getWidth(), area.getHeight() });
        }

    private:
        juce::Component& top;
        juce::Component& view;
        juce::Rectangle<int> area;
        float scale;
        juce::Image backdrop;
        mutable juce::Image image;
    };

    struct PartialRepaintCase
    {
        float scale;
        int page;
    };

    class TunerPartialRepaint : public ::testing::TestWithParam<PartialRepaintCase> {};
}

// The view repaints only what moves. Through a run of tuner states, over a real editor page,
// the pixels left by those partial repaints must equal a full repaint of the editor: a part
// that changes without asking shows as a stale region, a request that misses pixels behind
// the translucent card as a trail. The pages' art is drawn scaled, and JUCE's renderer steps
// scaled images per clipped span: along the edge of any clipped repaint (the card's own edge
// included) it lands up to 3 levels off an unclipped paint, in lines one pixel wide.
TEST_P (TunerPartialRepaint, ShowsWhatAFullRepaintShows)
{
    // Largest per-channel difference allowed along clipped edges, matching the 3 levels in the
    // comment above.
    constexpr int edgeJitter = 3;
    const auto param = GetParam();
    auto p = makeUiProcessor();
    KelTavAmpAudioProcessorEditor editor (*p);
    // Selects which editor page lies under the card.
    editor.selectTab (param.page);
    editor.setVisible (true);

    double now = t0;
    Reading reading;
    bool fast = true;
    float reference = 440.0f;
    // The reading, reference and mode callbacks all read locals that the steps below change.
    TunerComponent view ([&] { return reading; }, [] {});
    view.clock = [&] { return now; };
    view.getReference = [&] { return reference; };
    view.setFastModeCallbacks ([&] { return fast; }, [&] (bool f) { fast = f; });
    // Added last, so the view is the editor's topmost child, the one `FullRepaintReference` paints
    // over its backdrop.
    editor.addAndMakeVisible (view);
    view.setBounds (192, 160, 608, 400);

    DesktopMouse mouse (editor);
    // Created after the view is placed, so its first full paint already contains the card.
    PartialRepaintScreen screen (editor, param.scale);

    // Regions in the coordinates of `around`, the card and a margin.
    const auto around = view.getBounds().expanded (8);
    const FullRepaintReference fullRepaint (editor, view, around, param.scale);
    const juce::Point<int> cardAt (8, 8);
    const std::pair<const char*, juce::Rectangle<int>> regions[] = {
        { "meter", meterArea (608, 400).toNearestInt() + cardAt },
        { "note", juce::Rectangle<int> (8, 48, 592, 160) + cardAt },
        { "frequency", juce::Rectangle<int> (8, 192, 592, 30) + cardAt },
        { "cents", juce::Rectangle<int> (8, 350, 592, 24) + cardAt },
        { "top row", juce::Rectangle<int> (0, 30, 608, 60) + cardAt },
        { "card and margin", juce::Rectangle<int> (around.getWidth(), around.getHeight()).reduced (1) },
    };

    struct Step
    {
        const char* what;
        double seconds;
        std::function<void (double)> feed;   // called before each tick, with the step's elapsed time
    };
    const auto note = [&] (float hz, float cents, int midi) {
        // `hz`, `cents` and `midi` are captured by value, since the outer lambda's parameters are
        // gone when the step runs. `reading` and `now` are captured by reference, so each call
        // stamps the current time.
        return [&, hz, cents, midi] (double) { reading = pitched (hz, cents, midi, now); };
    };
    const auto quiet = [&] (double) { reading = silence (now); };
    const Step steps[] = {
        { "opening", 0.5, quiet },
        { "A2 twenty cents flat", 0.4, note (107.5f, -20.0f, 45) },
        { "tuned up to pitch", 0.6, note (110.0f, 0.3f, 45) },
        { "wavering", 0.5, [&] (double t) { reading = pitched (110.0f, 6.0f * (float) std::sin (t * 25.0), 45, now); } },
        { "string stops", 1.0, quiet },
        { "E2 sharp", 0.3, note (83.5f, 30.0f, 40) },
        { "MUTE clicked off", 0.3, [&] (double t) {
              // `t` starts at exactly 0.0, so this test is true only on a step's first tick.
              if (t == 0.0)
                  view.muteToggle.setToggleState (false, juce::sendNotificationSync);
              reading = pitched (83.5f, 30.0f, 40, now); } },
        { "normal mode set elsewhere", 0.1, [&] (double) { fast = false; } },
        { "reference set elsewhere", 0.1, [&] (double) { reference = 432.0f; } },
        { "hovering MUTE", 0.3, [&] (double t) {
              if (t == 0.0 && mouse.isOnDesktop())
                  mouse.move ({ 48.0f, 20.0f }, &view.muteToggle); } },
        { "leaving", 0.3, [&] (double t) {
              if (t == 0.0 && mouse.isOnDesktop())
                  mouse.move ({ 50.0f, 650.0f }); } },
    };

    for (const auto& step : steps)
    {
        // `t` restarts for each step while `now` keeps running across all steps.
        for (double t = 0.0; t < step.seconds; t += tick, now += tick)
        {
            // The step's feed runs first, then the view's tick, then the present of only the
            // requested areas. This is the order a window sees.
            step.feed (t);
            view.advance (now);
            screen.present();

            // Outside the card nothing moves; the reference paint reaches a little beyond it,
            // so that its own edges stay out of the comparison.
            const auto full = fullRepaint.current();
            // Once per step, the cheap reference is checked against a real full paint before it is
            // trusted for that step's ticks.
            if (t == 0.0)
            {
                ASSERT_EQ (fullRepaint.differenceFromFullPaint(), 0) << step.what << ": the reference is a full repaint";
            }
            // Crops the screen to `around` in device pixels, so both pictures share the same
            // origin.
            const Snapshot shown { screen.shown().image.getClippedImage (
                                       (around.toFloat() * param.scale).getSmallestIntegerContainer()), param.scale };
            for (const auto& [name, area] : regions)
            {
                // Every named region must match on both the worst pixel and the mean.
                const auto [mean, worst] = compareRegion (shown, full, area);
                ASSERT_LE (worst, edgeJitter) << step.what << " at " << t << " s: " << name << " differs from a full repaint";
                ASSERT_LE (mean, 0.02f) << step.what << " at " << t << " s: " << name << " differs from a full repaint";
            }
        }
    }

    // At rest (a note held steady, the needle settled, no hover) a tick asks for nothing.
    mouse.leave();
    // Three seconds of a steady in-tune note let every fade and the needle settle.
    for (double end = now + 3.0; now < end; now += tick)
    {
        reading = pitched (110.0f, 0.0f, 45, now);
        view.advance (now);
        screen.present();
    }
    // One more advance without a present, so `pending` holds exactly what this tick requested.
    view.advance (now);
    EXPECT_TRUE (screen.pending().isEmpty()) << screen.pending().getBounds().toString();

    // Two seconds of silence take the view through hold, loss and name fade to rest.
    reading = silence (now);
    for (double end = now + 2.0; now < end; now += tick)
    {
        view.advance (now);
        screen.present();
    }
    view.advance (now);
    EXPECT_TRUE (screen.pending().isEmpty()) << "idle: " << screen.pending().getBounds().toString();
    // Finally, the whole partially repainted editor is compared with a fresh full snapshot.
    EXPECT_LE (maxRegionDifference (screen.shown(), snapshot (editor, param.scale), editor.getLocalBounds()), edgeJitter);
}

// One instantiation per scale: CTest runs each as a process of its own, so the two run side by
// side (together, under a sanitizer, they were the one suite every other waited for).
namespace
{
    // Scale is cast to int, so 1.0 and page 1 give "x1_page1".
    std::string partialRepaintCaseName (const ::testing::TestParamInfo<PartialRepaintCase>& c)
    {
        return "x" + std::to_string ((int) c.param.scale) + "_page" + std::to_string (c.param.page);
    }
}

// Scale 1 runs pages 1 and 2. Scale 2 runs pages 0 and 3, each in its own instantiation.
INSTANTIATE_TEST_SUITE_P (ScaleOne, TunerPartialRepaint,
                          ::testing::Values (PartialRepaintCase { 1.0f, 1 }, PartialRepaintCase { 1.0f, 2 }),
                          partialRepaintCaseName);
INSTANTIATE_TEST_SUITE_P (ScaleTwoPage0, TunerPartialRepaint, ::testing::Values (PartialRepaintCase { 2.0f, 0 }),
                          partialRepaintCaseName);
INSTANTIATE_TEST_SUITE_P (ScaleTwoPage3, TunerPartialRepaint, ::testing::Values (PartialRepaintCase { 2.0f, 3 }),
                          partialRepaintCaseName);
