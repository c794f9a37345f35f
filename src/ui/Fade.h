#pragma once

#include <juce_core/juce_core.h>

namespace keltav
{
// The interface's one animation engine: a value that moves in a straight line towards a
// target. Its owner drives it in one of two ways and reads the value where it paints:
//  - stepped: setTarget, then step (most) on each tick of the owner's timer, most being a
//    rate times the tick's length (the hover fades of the editor and the preset bar);
//  - timed: start (from, to, now, duration) or fadeTo (to, now, duration) lays a ramp over
//    that many milliseconds of the owner's clock, however far it goes, and tick (now) puts
//    the value where the ramp is then (dialog and standalone buttons, the value pop-ups).
// Clock differences are taken in 32 bits, so a wrap of the millisecond counter counts right.
// Not thread-safe: the message thread owns a fade.
class Fade
{
public:
    explicit Fade (float initial = 0.0f) noexcept : current (initial), from (initial), to (initial) {}

    float getValue() const noexcept  { return current; }
    float getTarget() const noexcept { return to; }
    bool isSettled() const noexcept  { return current == to; }

    // Stands still at v.
    void jumpTo (float v) noexcept
    {
        current = from = to = v;
        durationMs = 0;
    }

    //==============================================================================
    void setTarget (float target) noexcept { to = target; }

    // Moves at most `most` towards the target; a hair short of it (float steps summing to a
    // whole) counts as there. True when the value changed.
    bool step (float most) noexcept
    {
        const auto before = current;
        current = to > before ? juce::jmin (to, before + most) : juce::jmax (to, before - most);
        if (std::abs (current - to) < 1.0e-5f)
            current = to;
        return current != before;
    }

    //==============================================================================
    // A ramp from `start` to `target` over durationMs from nowMs; a duration of 0 or less
    // arrives at the first tick.
    void start (float startValue, float target, juce::int32 nowMs, int durationMs_) noexcept
    {
        current = from = startValue;
        to = target;
        startMs = nowMs;
        durationMs = durationMs_;
    }

    // A ramp from where the value stands.
    void fadeTo (float target, juce::int32 nowMs, int durationMs_) noexcept { start (current, target, nowMs, durationMs_); }

    // 0 .. 1 along the ramp at nowMs.
    float progressAt (juce::int32 nowMs) const noexcept
    {
        if (durationMs <= 0)
            return 1.0f;
        const auto elapsed = (juce::int32) ((juce::uint32) nowMs - (juce::uint32) startMs);
        return juce::jlimit (0.0f, 1.0f, (float) elapsed / (float) durationMs);
    }

    // Puts the value where the ramp is at nowMs and returns its progress (1: arrived).
    float tick (juce::int32 nowMs) noexcept
    {
        const auto t = progressAt (nowMs);
        current = from + (to - from) * t;
        return t;
    }

private:
    float current, from, to;
    juce::int32 startMs = 0;
    int durationMs = 0;
};
} // namespace keltav
