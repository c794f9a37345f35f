// The fade engine, and the hover fades, click flashes and timed animations on the test clock.
#include "UiTestSupport.h"

#include "ui/AnimationRegistries.h"
#include "ui/Fade.h"

#include <gtest/gtest.h>

using namespace keltav;

using keltav::uitest::TestClock;

namespace
{
    // Scans the registry in order and answers true at the first entry whose component handle
    // points at the given component. It works on any registry whose entries hold a `component`
    // handle with `get()`.
    template <typename Entry>
    bool hasEntry (std::vector<Entry>& registry, const juce::Component* component)
    {
        for (auto& e : registry)
            if (e.component.get() == component)
                return true;
        return false;
    }

    // Counts entries whose handle now yields nullptr because their component has been destroyed.
    // The pruning tests expect 0 after a tick.
    template <typename Entry>
    size_t deadEntries (std::vector<Entry>& registry)
    {
        size_t n = 0;
        for (auto& e : registry)
            n += e.component.get() == nullptr ? 1 : 0;
        return n;
    }

    // Nine of these make 0.1503 s, just past the 150 ms hover fade, while eight make only 0.1336
    // s. The hover tests below rely on that split.
    constexpr float frame = 0.0167f;   // an editor tick
}

// Each case steps by 1/9 until isSettled. step must answer true while the value moves and false
// once it has arrived, and no single move may exceed the step, with 1e-6 allowed for float error.
TEST (Fade, SteppedMovesByAtMostTheStepAndStopsOnTheTarget)
{
    // Ninths from 0 to 1 and back: the sum of float steps falls a hair short of the end,
    // which still counts as arrived.
    struct Case { float from, to; int ticksToArrive; };
    // 0.95 to 1 lies within one step, so it arrives in one tick and is clamped onto the target.
    // 0.5 to 0.5 is settled from the start, so the loop never runs and ticks stays 0.
    for (const auto c : { Case { 0.0f, 1.0f, 9 }, Case { 1.0f, 0.0f, 9 }, Case { 0.5f, 0.5f, 0 }, Case { 0.95f, 1.0f, 1 } })
    {
        Fade fade (c.from);
        fade.setTarget (c.to);
        int ticks = 0;
        float previous = fade.getValue();
        // The cap of 100 ends a fade that never settles; the tick count check then fails instead
        // of the test hanging.
        while (! fade.isSettled() && ticks < 100)
        {
            EXPECT_TRUE (fade.step (1.0f / 9.0f));
            EXPECT_LE (std::abs (fade.getValue() - previous), 1.0f / 9.0f + 1.0e-6f);
            previous = fade.getValue();
            ++ticks;
        }
        EXPECT_EQ (ticks, c.ticksToArrive) << c.from << " to " << c.to;
        // Exact equality: the fade must land on the target itself, not merely near it.
        EXPECT_EQ (fade.getValue(), c.to);
        // Once settled, a further step reports that nothing moved.
        EXPECT_FALSE (fade.step (1.0f / 9.0f));
    }
}

TEST (Fade, TimedRampTakesItsDurationWhateverTheDistanceAndAcrossAClockWrap)
{
    // Each case starts a from-to ramp at startMs lasting durationMs, ticks it atMs later, and
    // gives the expected value and progress fraction.
    struct Case { float from, to; juce::uint32 startMs; int durationMs; int atMs; float value, progress; };
    // Example: 0.4 to 1 at 75 of 150 ms gives progress 0.5 and value 0.4 + 0.5 × 0.6 = 0.7. In the
    // wrap case 0xFFFFFFC0 is 2^32 − 64, so 64 ms later the counter reads 0, yet progress must
    // still be 64 / 128 = 0.5.
    const Case cases[] {
        { 0.0f, 1.0f, 1000, 150, 75, 0.5f, 0.5f },
        { 0.4f, 1.0f, 1000, 150, 75, 0.7f, 0.5f },    // a shorter way takes as long
        { 1.0f, 0.0f, 1000, 150, 150, 0.0f, 1.0f },
        { 1.0f, 0.0f, 1000, 150, 400, 0.0f, 1.0f },    // stays at the end
        { 0.0f, 1.0f, 0xFFFFFFC0u, 128, 64, 0.5f, 0.5f },   // the counter wraps mid-ramp
        { 0.0f, 1.0f, 1000, 0, 0, 1.0f, 1.0f },       // no duration: there at once
    };
    for (const auto& c : cases)
    {
        Fade fade;
        // start takes a signed 32-bit time. The cast keeps the bit pattern, so the wrap case
        // starts just below the counter's rollover.
        fade.start (c.from, c.to, (juce::int32) c.startMs, c.durationMs);
        // Before the first tick the value still stands at the start point.
        EXPECT_EQ (fade.getValue(), c.from);
        // The sum is taken in unsigned arithmetic, where overflow wraps, and only then cast to the
        // signed time that tick expects.
        const auto progress = fade.tick ((juce::int32) (c.startMs + (juce::uint32) c.atMs));
        EXPECT_NEAR (progress, c.progress, 1.0e-6f) << c.from << " to " << c.to << " at " << c.atMs << " ms";
        EXPECT_NEAR (fade.getValue(), c.value, 1.0e-6f) << c.from << " to " << c.to << " at " << c.atMs << " ms";
    }

    // fadeTo starts from wherever the value stands.
    Fade fade;
    fade.start (0.0f, 1.0f, 0, 100);
    fade.tick (50);
    // At 50 of 100 ms the value is 0.5. The new ramp runs from there to 0, starting at 50 for 100
    // ms, so tick (100) is halfway: progress 0.5 and value 0.5 + 0.5 × (0 − 0.5) = 0.25.
    fade.fadeTo (0.0f, 50, 100);
    EXPECT_NEAR (fade.tick (100), 0.5f, 1.0e-6f);
    EXPECT_NEAR (fade.getValue(), 0.25f, 1.0e-6f);
}

TEST (UiHoverFades, ForcedHoverRisesAndFallsIn150ms)
{
    TestClock clock;
    juce::Component c;
    registerHoverFade (c, false);
    // getHoverLevel's second argument is only a fallback for unregistered components, so a
    // registered one answers its own fade level.
    EXPECT_EQ (getHoverLevel (c, true), 0.0f) << "a registered component starts at 0 whatever the fallback";

    // Forcing hover drives the fade's target to 1 without any mouse over the component.
    setHoverForced (c, true);
    for (int i = 0; i < 8; ++i)
        clock.tick (frame);
    EXPECT_LT (getHoverLevel (c, false), 1.0f);
    clock.tick (frame);
    EXPECT_EQ (getHoverLevel (c, false), 1.0f) << "nine 16.7 ms ticks reach 1";

    setHoverForced (c, false);
    for (int i = 0; i < 8; ++i)
        clock.tick (frame);
    EXPECT_GT (getHoverLevel (c, false), 0.0f);
    clock.tick (frame);
    EXPECT_EQ (getHoverLevel (c, false), 0.0f);

    // At level 0 the mix gives the first colour unchanged.
    EXPECT_EQ (hoverMixColour (c, false, juce::Colours::black, juce::Colours::white), juce::Colours::black);
}

// A dragged knob stays lit when the mouse leaves it mid-drag and goes dark at the drag's end;
// the slider's own drag callbacks still run, before the hold.
TEST (UiHoverFades, DraggedSliderHoldsItsHoverUntilTheDragEnds)
{
    TestClock clock;
    juce::Slider slider;
    std::vector<juce::String> calls;
    slider.onDragStart = [&] { calls.push_back ("start"); };
    slider.onDragEnd = [&] { calls.push_back ("end"); };
    // This is installed after the slider's own drag callbacks, so it must keep and call them
    // rather than replace them. The call log below checks that both still ran, start before end.
    holdHoverWhileDragging (slider);

    // The drag callbacks are invoked directly; no mouse event reaches the slider.
    slider.onDragStart();
    for (int i = 0; i < 9; ++i)
        clock.tick (frame);
    EXPECT_EQ (getHoverLevel (slider, false), 1.0f) << "held while dragged, with the mouse elsewhere";

    slider.onDragEnd();
    for (int i = 0; i < 9; ++i)
        clock.tick (frame);
    // An unregistered slider would answer the fallback true as 1.0, so 0 here shows it is
    // registered and has faded out.
    EXPECT_EQ (getHoverLevel (slider, true), 0.0f) << "released once the drag ends away from the slider";
    EXPECT_EQ (calls, (std::vector<juce::String> { "start", "end" }));
}

TEST (UiHoverFades, EditorCappedTickMovesAtMostTwoThirds)
{
    TestClock clock;
    juce::Component c;
    // No registerHoverFade first: forcing alone must give the component a fade. A fallback answer
    // of false would read 0, not 2/3.
    setHoverForced (c, true);
    clock.tick (0.1f);
    // 0.1 s over the 150 ms fade moves 0.1 / 0.15 = 2/3. The second tick would reach 4/3 and is
    // clamped to 1.
    EXPECT_NEAR (getHoverLevel (c, false), 2.0f / 3.0f, 1e-5f);
    clock.tick (0.1f);
    EXPECT_EQ (getHoverLevel (c, false), 1.0f);
}

TEST (UiHoverFades, DisabledFallsToZeroEvenWhenForced)
{
    struct Case { const char* name; bool disableParent; };
    for (auto c : { Case { "component disabled", false }, Case { "parent disabled", true } })
    {
        SCOPED_TRACE (c.name);
        TestClock clock;
        juce::Component parent, child;
        parent.addAndMakeVisible (child);
        setHoverForced (child, true);
        // Ten ticks, one more than the nine needed, so the level is surely at 1 before the
        // disable.
        for (int i = 0; i < 10; ++i)
            clock.tick (frame);
        ASSERT_EQ (getHoverLevel (child, false), 1.0f);

        (c.disableParent ? parent : child).setEnabled (false);
        for (int i = 0; i < 10; ++i)
            clock.tick (frame);
        EXPECT_EQ (getHoverLevel (child, false), 0.0f);
    }
}

TEST (UiHoverFades, UnregisteredComponentAnswersItsFallback)
{
    juce::Component c;
    EXPECT_EQ (getHoverLevel (c, true), 1.0f);
    EXPECT_EQ (getHoverLevel (c, false), 0.0f);
    EXPECT_EQ (hoverMixColour (c, true, juce::Colours::black, juce::Colours::white), juce::Colours::white);
}

TEST (UiHoverFades, TicksOfSeveralEditorsInOnePeriodAdvanceOnce)
{
    TestClock clock;
    juce::Component c;
    setHoverForced (c, true);

    // The first tick of a period advances the fade by the time actually elapsed: frame / 0.15 ≈
    // 0.111.
    clock.tick (frame);                 // first editor
    const auto once = getHoverLevel (c, false);
    EXPECT_NEAR (once, frame / 0.15f, 1e-4f);

    // Further editors tick at the same clock time. With no time elapsed since the last advance,
    // they must add nothing, whatever frame time they pass.
    tickHoverFades (frame);             // second editor, same moment
    tickHoverFades (frame);             // third
    EXPECT_FLOAT_EQ (getHoverLevel (c, false), once);

    // The fourth tick passes a full frame but must add only 0.002 / 0.15 ≈ 0.013, the time really
    // elapsed.
    clock.advance (2);                  // a fourth, 2 ms later, adds only those 2 ms
    tickHoverFades (frame);
    EXPECT_NEAR (getHoverLevel (c, false), once + 0.002f / 0.15f, 1e-4f);
}

TEST (UiHoverFades, DestroyedComponentsArePrunedOnTheNextTick)
{
    TestClock clock;
    auto doomed = std::make_unique<juce::Component>();
    juce::Component survivor;
    registerHoverFade (*doomed, true);
    registerHoverFade (survivor, false);
    setHoverForced (*doomed, true);
    // Both components are alive at this tick, so both entries exist before one is destroyed.
    clock.tick (frame);

    // Destroying the component does not remove its entry by itself; the next tick must drop the
    // dead entry and keep the survivor.
    doomed.reset();
    clock.tick (frame);
    EXPECT_EQ (deadEntries (getHoverRegistry()), 0u);
    EXPECT_TRUE (hasEntry (getHoverRegistry(), &survivor));
}

TEST (UiFlashes, LevelOverTimeAndRetrigger)
{
    TestClock clock;
    juce::Component c;
    // The start is captured before the trigger so the table's times are offsets from it.
    const auto start = clock.now();
    triggerFlash (c);

    // The flash rises linearly from 0 to 1 over 50 ms, then falls to 0 over the next 300 ms. At
    // 349 ms one of the 300 ms remains, giving 1/300; from 350 ms on it stays 0.
    struct { int ms; float level; } table[] = {
        { 0, 0.0f }, { 25, 0.5f }, { 50, 1.0f }, { 200, 0.5f }, { 349, 1.0f / 300.0f }, { 350, 0.0f }, { 5000, 0.0f },
    };
    for (const auto& row : table)
    {
        // The clock is set absolutely, and flashLevel reads it directly; no tick is needed between
        // rows.
        clock.set (start + (juce::uint32) row.ms);
        EXPECT_NEAR (flashLevel (c), row.level, 1e-5f) << row.ms << " ms after the trigger";
    }

    clock.set (start + 350);
    // A finished flash leaves the registry only when tickFlashes runs with the clock at or past
    // its end.
    tickFlashes();
    EXPECT_FALSE (hasEntry (getFlashRegistry(), &c)) << "a finished flash leaves the registry";

    // A second trigger within the fall restarts from 0.
    clock.set (start + 1000);
    triggerFlash (c);
    clock.advance (100);
    // At 100 ms the flash is 50 ms into its 300 ms fall, so its level is 1 − 50/300.
    EXPECT_NEAR (flashLevel (c), 1.0f - 50.0f / 300.0f, 1e-5f) << "falling";
    triggerFlash (c);
    // Retriggering resets to 0 and restarts the rise, rather than continuing from the falling
    // level. 25 ms later it is halfway up, at 0.5.
    EXPECT_EQ (flashLevel (c), 0.0f);
    clock.advance (25);
    EXPECT_NEAR (flashLevel (c), 0.5f, 1e-5f);
}

TEST (UiFlashes, NeverTriggeredAndDestroyed)
{
    TestClock clock;
    juce::Component idle;
    // A component that never flashed reads 0 without any registry entry.
    EXPECT_EQ (flashLevel (idle), 0.0f);

    auto doomed = std::make_unique<juce::Component>();
    triggerFlash (*doomed);
    // 10 ms in, the flash is mid-rise and still registered when its component is destroyed.
    clock.advance (10);
    doomed.reset();
    tickFlashes();
    EXPECT_EQ (deadEntries (getFlashRegistry()), 0u);
}

TEST (UiTimedAnimations, DurationsBelowTwoRunForOneMillisecond)
{
    // Requested durations below 2, negative included, run for 1 ms; longer ones run as asked.
    struct { int requested; int runs; } table[] = { { -5, 1 }, { 0, 1 }, { 1, 1 }, { 2, 2 }, { 300, 300 } };
    for (const auto& row : table)
    {
        SCOPED_TRACE (row.requested);
        // A fresh clock and component per row keep each row's entry separate from the last.
        TestClock clock;
        juce::Component c;
        startTextAnimation (c, "FROM", "TO", row.requested);

        juce::String from, to;
        float progress = -1.0f;
        ASSERT_TRUE (getTextAnimation (c, from, to, progress));
        EXPECT_EQ (from, "FROM");
        EXPECT_EQ (to, "TO");
        EXPECT_EQ (progress, 0.0f);

        // One millisecond before the end the animation is still running; the next millisecond ends
        // it. It is therefore active while elapsed time is below the duration.
        clock.advance (row.runs - 1);
        EXPECT_TRUE (getTextAnimation (c, from, to, progress));
        clock.advance (1);
        EXPECT_FALSE (getTextAnimation (c, from, to, progress));
        // A finished animation stays in the registry until tickTimedAnimations removes it.
        tickTimedAnimations();
        EXPECT_FALSE (hasEntry (getTimedAnimationRegistry(), &c));
    }
}

TEST (UiTimedAnimations, ColourAndTextRestartsShareOneEntry)
{
    TestClock clock;
    juce::Component c;
    const auto red = juce::Colour (0xFFFF0000), blue = juce::Colour (0xFF0000FF);

    startColourAnimation (c, red, blue, 200);
    clock.advance (100);
    juce::Colour colour;
    ASSERT_TRUE (getColourAnimation (c, colour));
    // 100 of 200 ms puts the colour halfway from red to blue.
    EXPECT_EQ (colour, red.interpolatedWith (blue, 0.5f));
    juce::String from, to;
    float progress = 0.0f;
    EXPECT_FALSE (getTextAnimation (c, from, to, progress)) << "a colour animation is no text animation";

    startTextAnimation (c, "A", "B", 100);
    clock.advance (50);
    // The text restart reuses the same component's entry with a new 100 ms ramp; 50 ms in,
    // progress is 0.5.
    ASSERT_TRUE (getTextAnimation (c, from, to, progress));
    EXPECT_NEAR (progress, 0.5f, 1e-6f);
    EXPECT_TRUE (getColourAnimation (c, colour)) << "the colour reader ignores the kind";
    // Red and blue are kept, and the colour follows the text ramp's progress of 0.5. The colour
    // ramp's own 150 of 200 ms would give 0.75 and a different colour.
    EXPECT_EQ (colour, red.interpolatedWith (blue, 0.5f)) << "a text restart keeps the colours";

    startColourAnimation (c, blue, red, 100);
    EXPECT_FALSE (getTextAnimation (c, from, to, progress)) << "a colour restart clears the texts";

    size_t entries = 0;
    // Count every entry for this component: however the animations restarted, exactly one must
    // exist.
    for (auto& e : getTimedAnimationRegistry())
        entries += e.component.get() == &c ? 1 : 0;
    EXPECT_EQ (entries, 1u);
}

TEST (UiTimedAnimations, DestroyedComponentIsPruned)
{
    TestClock clock;
    auto doomed = std::make_unique<juce::Component>();
    startColourAnimation (*doomed, juce::Colours::red, juce::Colours::blue, 500);
    // The entry outlives its component until tickTimedAnimations prunes it.
    doomed.reset();
    tickTimedAnimations();
    EXPECT_EQ (deadEntries (getTimedAnimationRegistry()), 0u);
}
