/*
 * Turns tuner readings into what the view shows and the meter's tick list, with every time
 * supplied by the caller. Each DisplayModel::advance step takes the newest reading, decides
 * whether it is valid, held or lost, then either tracks the needle or fades it out, and only after
 * that updates presence, the note name and the labels, which read the flags set earlier.
 * meterCommands renders the model into ordered ticks, and meterChangeArea compares two such lists
 * to find the smallest rectangle to repaint. Transition supplies the eased values used for
 * presence and the hover mixes.
 */
#include "pages/TunerDisplayModel.h"

#include <cmath>
#include <map>

namespace keltav
{
namespace tuner
{
    float smoothstep (double p) noexcept
    {
        // A non-finite progress counts as finished, so a broken duration lands on the end value
        // instead of NaN.
        const auto x = (float) juce::jlimit (0.0, 1.0, std::isfinite (p) ? p : 1.0);
        return x * x * (3.0f - 2.0f * x);
    }

    juce::Colour withSafeAlpha (juce::Colour colour, float alpha) noexcept
    {
        return colour.withAlpha (std::isfinite (alpha) ? juce::jlimit (0.0f, 1.0f, alpha) : 0.0f);
    }

    juce::String noteName (int midiNote, bool withOctave)
    {
        // Example: 69 gives 69 % 12 = 9, "A", and octave 69 / 12 − 1 = 4, "A4"; a negative note
        // clamps to 0, "C-1".
        static const char* const names[] = { "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B" };
        const int n = juce::jlimit (0, 127, midiNote);
        juce::String name (names[n % 12]);
        return withOctave ? name + juce::String (n / 12 - 1) : name;
    }

    float softKnee (float cents) noexcept
    {
        const float magnitude = std::abs (cents);
        if (magnitude <= 45.0f)
            return cents;
        // Example: 55 cents gives d = 10 and 45 + 50 / 15 ≈ 48.3; as d grows the result approaches
        // but never reaches 50.
        const float d = magnitude - 45.0f;
        return std::copysign (45.0f + 5.0f * d / (d + 5.0f), cents);
    }

    juce::String frequencyText (float hz)
    {
        return hz > 0.0f && std::isfinite (hz) ? juce::String (std::lroundf (hz)) + " Hz" : juce::String();
    }

    juce::String centsText (float cents)
    {
        // NaN shows as "+0 Cents"; −0.4 rounds to 0 and also gets the plus sign, while −12.6 gives
        // "-13 Cents".
        const long n = std::isfinite (cents) ? std::lroundf (cents) : 0;
        return (n >= 0 ? "+" : "") + juce::String (n) + " Cents";
    }

    const ModeTimings& timingsFor (bool fastMode) noexcept
    {
        // Fields in order: small and large step factors, hold, lost fade, name phase. Fast mode
        // moves the needle harder but holds and fades for longer.
        static const ModeTimings fast { 0.10f, 0.18f, 0.32, 0.38, 0.10 };
        static const ModeTimings normal { 0.07f, 0.12f, 0.25, 0.30, 0.13 };
        return fastMode ? fast : normal;
    }

    //==============================================================================
    void Transition::startTo (float target, double now, double seconds) noexcept
    {
        // The move starts from the current value, so interrupting a running move does not jump.
        from = value;
        to = target;
        start = now;
        duration = seconds;
        running = true;
    }

    void Transition::update (double now) noexcept
    {
        if (! running)
            return;
        // A zero or negative duration finishes on the first update.
        const double p = duration > 0.0 ? (now - start) / duration : 1.0;
        if (p >= 1.0)
        {
            value = to;
            running = false;
            return;
        }
        value = from + (to - from) * smoothstep (p);
    }

    void Transition::follow (float target, double now, double seconds) noexcept
    {
        // Only a changed target restarts the move; passing the same target every tick lets it run
        // to completion.
        if (target != lastTarget)
        {
            lastTarget = target;
            startTo (target, now, seconds);
        }
        if (running)
            update (now);
        else
            value = target;
    }

    //==============================================================================
    void DisplayModel::advance (double now, const TunerViewReading* newReading, bool fastMode)
    {
        const auto& timings = timingsFor (fastMode);

        if (newReading != nullptr)
        {
            current = *newReading;
            // A reading without a timestamp is stamped now, so it counts as fresh on this step.
            if (current.timestamp <= 0.0)
                current.timestamp = now;
        }

        valid = current.hasSignal && now - current.timestamp <= maxReadingAge;
        if (valid)
        {
            lastValidTime = now;
            lastValidCents = current.cents;
        }

        // Example in fast mode (hold 0.32 s): last valid at 1.00 s, then at 1.20 s the model is
        // holding and from 1.32 s it is lost. Since lastValidTime starts at 0, a model that never
        // had a signal is lost once now reaches the hold time.
        const bool lost = ! valid && now - lastValidTime >= timings.hold;
        holding = ! valid && ! lost;
        if (lost)
            lose (now, timings);
        else
            track (timings);

        // Guards keep a NaN from the cents from sticking in the smoothing state forever.
        if (! std::isfinite (displayedCents))
            displayedCents = 0.0f;
        if (! std::isfinite (smoothedCents))
            smoothedCents = displayedCents;

        // This order matters: the name and label updates read valid and holding as set above, and
        // presence needs this step's lost flag.
        updatePresence (lost, now);
        updateName (now, timings);
        updateLabels (now);
    }

    void DisplayModel::track (const ModeTimings& timings)
    {
        // While holding, the needle keeps moving toward the last valid target.
        const float target = softKnee (valid ? current.cents : lastValidCents);
        // Example in fast mode: target 2 cents uses 0.10, so from 0 the needle moves 0.2; target
        // 20 uses 0.18 and moves 3.6.
        const float factor = std::abs (target) < 4.0f ? timings.smallStepFactor : timings.largeStepFactor;
        smoothedCents += (target - smoothedCents) * factor;
        displayedCents = juce::jlimit (-50.0f, 50.0f, smoothedCents);
        // Tracking resets the level to full, so a later loss fades from 1.
        lostLevel = 1.0f;
    }

    void DisplayModel::lose (double now, const ModeTimings& timings)
    {
        // The needle decays 7 % toward centre per step, so the speed depends on how often advance
        // is called.
        smoothedCents *= 0.93f;
        displayedCents = smoothedCents;
        // lostFading is set by updatePresence after the first lost step, so the fade start is
        // captured once per loss.
        if (! lostFading)
        {
            lostFadeStart = now;
            lostFadeStartLevel = lostLevel > 0.0f ? lostLevel : 1.0f;
        }
        // Example in fast mode (lostFade 0.38 s): 0.19 s into the fade smoothstep gives 0.5, so
        // the level is half its starting value.
        lostLevel = (1.0f - smoothstep ((now - lostFadeStart) / timings.lostFade)) * lostFadeStartLevel;
    }

    void DisplayModel::updatePresence (bool lost, double now)
    {
        // A transition starts only when the lost state flips: 0.3 s down to absent, 0.1 s up to
        // present.
        if (lost != signalLost)
        {
            if (lost)
                presence.startTo (0.0f, now, 0.3);
            else
                presence.startTo (1.0f, now, 0.1);
        }
        signalLost = lostFading = lost;

        if (presence.running)
            presence.update (now);
        else
            presence.value = lost ? 0.0f : 1.0f;
    }

    void DisplayModel::updateName (double now, const ModeTimings& timings)
    {
        // While holding, neither target changes, so the last note stays shown.
        if (valid)
        {
            targetName = noteName (current.midiNote, false);
            targetNameAlpha = 1.0f;
        }
        else if (! holding)
        {
            targetName = "-";
            targetNameAlpha = 0.4f;
        }

        // A cross-fade starts only from idle; a target that changes mid-fade is picked up by the
        // comparison once the fade returns to phase 0.
        if (namePhase == 0 && (targetName != shownName || targetNameAlpha != nameAlpha))
        {
            namePhase = 1;
            namePhaseStart = now;
        }

        if (namePhase == 1)
        {
            // Phase 1 fades the old name out, swaps name and alpha at the midpoint, and phase 2
            // fades the new one in; each half lasts namePhase seconds.
            const double p = (now - namePhaseStart) / timings.namePhase;
            nameFade = 1.0f - smoothstep (p);
            if (p >= 1.0)
            {
                shownName = targetName;
                nameAlpha = targetNameAlpha;
                namePhase = 2;
                namePhaseStart = now;
                nameFade = 0.0f;
            }
        }
        else if (namePhase == 2)
        {
            const double p = (now - namePhaseStart) / timings.namePhase;
            nameFade = smoothstep (p);
            if (p >= 1.0)
            {
                nameFade = 1.0f;
                namePhase = 0;
            }
        }
    }

    void DisplayModel::updateLabels (double now)
    {
        const bool wasInTune = inTune;
        inTune = valid && std::abs (smoothedCents) <= 1.0f;
        if (inTune && ! wasInTune)
            inTuneSince = now;

        if (valid)
        {
            // inTuneSince starts at −1, so the check ignores an unset time. Example: entering ±1
            // cent at 2.00 s shows green until 2.15 s, then blue while still in tune.
            textColour = inTuneSince > 0.0 && now - inTuneSince <= greenWindow ? meterGreen : textBlue;
            frequencyLabel = frequencyText (current.frequency);
            centsLabel = centsText (displayedCents);
        }
        else if (! holding)
        {
            textColour = textBlue;
            frequencyLabel.clear();
            centsLabel.clear();
        }
    }

    //==============================================================================
    ViewRows viewRows (int viewWidth, int viewHeight) noexcept
    {
        ViewRows rows {};
        // An 8-pixel margin on each side. Rows take their wanted heights top-down until space runs
        // out: height 300 leaves 284 for title 40, note 160, frequency 30, meter 54 and cents 0.
        rows.innerWidth = juce::jmax (viewWidth - 16, 0);
        int rest = juce::jmax (viewHeight - 16, 0);
        for (auto [row, wanted] : { std::pair { &rows.title, 40 }, { &rows.note, 160 }, { &rows.frequency, 30 },
                                    { &rows.meter, 128 }, { &rows.cents, 24 } })
        {
            *row = juce::jmin (wanted, rest);
            rest -= *row;
        }
        return rows;
    }

    juce::Rectangle<float> meterArea (int viewWidth, int viewHeight) noexcept
    {
        const auto r = viewRows (viewWidth, viewHeight);
        // The meter starts 10 pixels up into the frequency row and is inset 28 pixels on the left
        // and 12 on the right.
        return { 28.0f, (float) (8 + r.title + r.note + r.frequency - 10), (float) juce::jmax (r.innerWidth - 40, 0),
                 (float) juce::jmax (r.meter - 12, 0) };
    }

    MeterDrawing meterCommands (const DisplayModel& model, juce::Rectangle<float> area, const MeterLook& look)
    {
        MeterDrawing drawing;
        drawing.top = area.getY() + 6.0f;
        drawing.height = juce::jmax (area.getBottom() - 6.0f - drawing.top, 1.0f);
        drawing.ticks.reserve (160);

        const float x0 = area.getX() + 20.0f;
        // 51 ticks share 50 steps with 20-pixel insets; tickX floors each centre to a whole pixel,
        // which meterChangeArea relies on.
        const float step = juce::jmax (area.getRight() - 20.0f - x0, 1.0f) / 50.0f;
        const float hw = look.tickHalfWidth;
        const auto tickX = [&] (int i) { return std::floor (x0 + (float) i * step); };
        const auto add = [&] (int i, float halfWidth, juce::Colour colour, float alpha) {
            drawing.ticks.push_back ({ tickX (i), halfWidth, withSafeAlpha (colour, alpha) });
        };

        const float shown = std::isfinite (model.presence.value) ? juce::jlimit (0.0f, 1.0f, model.presence.value) : 0.0f;
        const float absent = 1.0f - shown;
        // While the signal is present the active layer never drops below 0.18; once lost it
        // follows presence down to 0.
        const float active = model.signalLost ? shown : juce::jmax (shown, 0.18f);

        // The idle layer and its red centre tick grow as presence falls.
        if (absent > 0.0005f)
        {
            for (int i = 0; i <= 50; ++i)
                add (i, hw, idleTick, 0.3f * absent);
            add (25, 1.2f * hw, look.red, absent);
        }

        if (active <= 0.0005f)
            return drawing;

        for (int i = 0; i <= 50; ++i)
            add (i, hw, look.blue, 0.05f * active);
        add (25, hw, look.green, 0.05f * active);

        const float v = active * (model.signalLost ? model.lostLevel : 1.0f);
        const float c = std::isfinite (model.smoothedCents) ? model.smoothedCents : 0.0f;
        // Maps cents to a tick position: −50 → 0, 0 → 25, +50 → 50; for example −10 cents gives p
        // = 20 and k = 20.
        const float p = juce::jlimit (0.0f, 50.0f, (c + 50.0f) * 0.5f);
        const int k = juce::jlimit (0, 50, (int) std::floor (p + 0.5f));
        // Greenness q is 1 at 0 cents and reaches 0 at 4 cents or beyond.
        const float q = smoothstep (juce::jlimit (0.0f, 1.0f, 1.0f - std::abs (c) * 0.25f));

        for (int i = 0; i <= 50; ++i)
        {
            // A Gaussian with a width of 0.65 ticks; below 0.01 it is skipped, which drops ticks
            // more than about 1.97 positions from p.
            const float d = ((float) i - p) / 0.65f;
            const float glow = std::exp (-0.5f * d * d);
            if (glow < 0.01f)
                continue;
            // The two ticks beside the nearest one are drawn at half strength.
            const float alpha = glow * v * (i == k - 1 || i == k + 1 ? 0.5f : 1.0f);
            const auto colour = look.blue.interpolatedWith (look.green, juce::jlimit (0.0f, 1.0f, 1.25f * glow * q));
            add (i, hw * (1.0f + 0.3f * glow), colour, alpha);
        }

        if (std::abs (c) <= 3.0f)
        {
            add (24, 1.2f * hw, look.green, 0.25f * v);
            add (25, 1.2f * hw, look.green, v);
            add (26, 1.2f * hw, look.green, 0.25f * v);
        }
        return drawing;
    }

    juce::Rectangle<float> tickBounds (const MeterDrawing& drawing, const MeterTick& tick) noexcept
    {
        const float width = juce::jmax (2.0f * tick.halfWidth, 1.0f);
        return { std::floor (tick.centreX) + 0.5f - width * 0.5f, drawing.top, width, drawing.height };
    }

    juce::Rectangle<int> meterChangeArea (const MeterDrawing& before, const MeterDrawing& after)
    {
        // Ticks are grouped by column (their centre); a column is unchanged when it holds the
        // same ticks in the same drawing order.
        struct Column { std::vector<const MeterTick*> before, after; };
        // Keying on float centres is exact because every centre was floored to a whole pixel.
        std::map<float, Column> columns;
        for (const auto& t : before.ticks)
            columns[t.centreX].before.push_back (&t);
        for (const auto& t : after.ticks)
            columns[t.centreX].after.push_back (&t);

        // If the top or height changed, every column is redrawn.
        const bool sameRows = before.top == after.top && before.height == after.height;
        const auto same = [] (const std::vector<const MeterTick*>& a, const std::vector<const MeterTick*>& b) {
            if (a.size() != b.size())
                return false;
            for (size_t i = 0; i < a.size(); ++i)
                if (a[i]->halfWidth != b[i]->halfWidth || a[i]->colour != b[i]->colour)
                    return false;
            return true;
        };

        juce::Rectangle<float> area;
        // The first rectangle is assigned rather than joined, so an empty start does not pull in
        // the origin.
        const auto include = [&area] (juce::Rectangle<float> r) { area = area.isEmpty() ? r : area.getUnion (r); };
        for (const auto& [x, column] : columns)
        {
            if (sameRows && same (column.before, column.after))
                continue;
            for (const auto* t : column.before)
                include (tickBounds (before, *t));
            for (const auto* t : column.after)
                include (tickBounds (after, *t));
        }
        // Empty when no column changed, so nothing is repainted.
        return area.getSmallestIntegerContainer();
    }
}
} // namespace keltav
