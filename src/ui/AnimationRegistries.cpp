/*
 * Keeps process-wide animation registries: three vectors of entries, each found by a linear search
 * on the component's weak reference and created on first use. Starting calls add or restart an
 * entry and repaint. An editor's timer drives the tick functions, which step or check every entry,
 * repaint the ones still moving and erase entries that are finished or whose component is gone.
 * Query functions compute the current level, flash or progress from one millisecond clock. That
 * clock is the real counter unless setClock installs a replacement, which also resets the hover
 * tick's memory.
 */
#include "ui/AnimationRegistries.h"

namespace keltav
{
namespace animation
{
    namespace
    {
        // A function-local static, so the override exists before any use. An empty function means
        // the real clock.
        std::function<juce::uint32()>& clockOverride()
        {
            static std::function<juce::uint32()> clock;
            return clock;
        }

        // now − start in 32-bit arithmetic, so a wrap of the counter gives the right difference.
        juce::int32 elapsedMs (juce::int32 now, juce::int32 start)
        {
            // Start 0xFFFFFFF0 and now 0x10 subtract to 0x20, that is 32 ms. A difference of 2^31
            // ms or more comes out negative.
            return (juce::int32) ((juce::uint32) now - (juce::uint32) start);
        }

        // A start of 0 means "never"; a clock standing exactly at 0 starts at 1 instead.
        juce::int32 startStamp()
        {
            const auto now = nowMs();
            return now != 0 ? now : 1;
        }

        // ticked stays false until the first tickHoverFades call, so that call has no previous
        // time to limit its step by.
        struct HoverTickState
        {
            bool ticked = false;
            juce::int32 lastMs = 0;
        };

        HoverTickState& hoverTickState()
        {
            static HoverTickState state;
            return state;
        }

        // A destroyed component's weak reference reads null, so its stale entry never matches a
        // live component, even one at the same address.
        template <typename Entry>
        Entry* findEntry (std::vector<Entry>& registry, juce::Component& component)
        {
            for (auto& entry : registry)
                if (entry.component.get() == &component)
                    return &entry;
            return nullptr;
        }

        // The component's entry, added (otherwise default) when it has none yet.
        template <typename Entry>
        Entry& findOrAddEntry (std::vector<Entry>& registry, juce::Component& component)
        {
            if (auto* entry = findEntry (registry, component))
                return *entry;
            // emplace_back can reallocate, so references to entries taken before an add are no
            // longer valid after it.
            registry.emplace_back();
            registry.back().component = &component;
            return registry.back();
        }

        float hoverTarget (juce::Component& component, const HoverEntry& entry)
        {
            // isEnabled is false when any parent is disabled too.
            if (! component.isEnabled())
                return 0.0f;
            // Forcing overrides the mouse but not disabling, which is checked first.
            if (entry.forced)
                return 1.0f;
            return component.isMouseOverOrDragging (entry.includeChildren) ? 1.0f : 0.0f;
        }
    }

    juce::int32 nowMs()
    {
        const auto& clock = clockOverride();
        // The uint32 counter is cast to int32, so readings past 2^31 are negative; elapsedMs works
        // on the difference, so this does not matter.
        return (juce::int32) (clock ? clock() : juce::Time::getMillisecondCounter());
    }

    void setClock (std::function<juce::uint32()> clock)
    {
        clockOverride() = std::move (clock);
        // The previous tick's time came from the old clock, so it is forgotten rather than
        // compared with the new clock's readings.
        hoverTickState() = {};
    }
}

using namespace animation;

std::vector<HoverEntry>& getHoverRegistry()
{
    static std::vector<HoverEntry> registry;
    return registry;
}

std::vector<FlashEntry>& getFlashRegistry()
{
    static std::vector<FlashEntry> registry;
    return registry;
}

std::vector<TimedAnimation>& getTimedAnimationRegistry()
{
    static std::vector<TimedAnimation> registry;
    return registry;
}

//==============================================================================
void registerHoverFade (juce::Component& component, bool includeChildren)
{
    auto& registry = getHoverRegistry();
    // A second registration keeps the first entry, including its includeChildren choice.
    if (findEntry (registry, component) != nullptr)
        return;

    HoverEntry entry;
    entry.component = &component;
    entry.includeChildren = includeChildren;
    registry.push_back (std::move (entry));
}

void setHoverForced (juce::Component& component, bool forced)
{
    auto& registry = getHoverRegistry();
    auto* entry = findEntry (registry, component);
    if (entry == nullptr)
    {
        // registerHoverFade appends when the component has no entry, so back() is the new one.
        // Components registered here count hovering over their children.
        registerHoverFade (component, true);
        entry = &registry.back();
    }

    entry->forced = forced;
    component.repaint();
}

void holdHoverWhileDragging (juce::Slider& slider)
{
    juce::Component::SafePointer<juce::Slider> safeSlider (&slider);
    // The slider's existing callbacks are captured by value and run first. The SafePointer skips
    // the hover update if a callback deleted the slider.
    slider.onDragStart = [previous = slider.onDragStart, safeSlider] {
        if (previous)
            previous();
        if (safeSlider != nullptr)
            setHoverForced (*safeSlider, true);
    };
    slider.onDragEnd = [previous = slider.onDragEnd, safeSlider] {
        if (previous)
            previous();
        // At release, forcing stays on only while the mouse is over the slider or one of its
        // children.
        if (safeSlider != nullptr)
            setHoverForced (*safeSlider, safeSlider->isMouseOver (true));
    };
}

float getHoverLevel (juce::Component& component, bool fallback)
{
    if (auto* entry = findEntry (getHoverRegistry(), component))
        return juce::jlimit (0.0f, 1.0f, entry->level.getValue());
    return fallback ? 1.0f : 0.0f;
}

juce::Colour hoverMixColour (juce::Component& component, bool fallback, juce::Colour a, juce::Colour b)
{
    return a.interpolatedWith (b, getHoverLevel (component, fallback));
}

void tickHoverFades (float dt)
{
    // Each open editor calls this from its own timer; limiting the step to the time since
    // the previous call keeps fades at their speed however many editors are open.
    auto& tick = hoverTickState();
    const auto now = nowMs();
    // A negative dt advances nothing.
    auto seconds = juce::jmax (0.0f, dt);
    if (tick.ticked)
    {
        const auto since = elapsedMs (now, tick.lastMs);
        // A negative difference (a replaced clock, or ticks more than 2^31 ms apart) leaves dt as
        // given. Two editors ticking in the same millisecond with dt 0.016: the second sees since
        // 0 and steps by nothing.
        if (since >= 0)
            seconds = juce::jmin (seconds, (float) since * 0.001f);
    }
    tick.ticked = true;
    tick.lastMs = now;

    // The fraction of a full fade for this tick. 16 ms gives about 0.107, so crossing 0 to 1 takes
    // 150 ms, roughly ten such ticks.
    const auto step = seconds / 0.15f;
    auto& registry = getHoverRegistry();

    // Walks backwards, so erasing the current index leaves the lower, unvisited indices in place.
    for (auto i = (int) registry.size(); --i >= 0;)
    {
        auto& entry = registry[(size_t) i];
        auto* component = entry.component.get();
        if (component == nullptr)
        {
            registry.erase (registry.begin() + i);
            continue;
        }

        const auto before = entry.level.getValue();
        // The target is recomputed every tick from enabled state, forcing and mouse position, so
        // no event handler has to update it.
        entry.level.setTarget (hoverTarget (*component, entry));
        entry.level.step (step);
        // Repaints only when the level moved visibly, so settled fades cost no paints.
        if (std::abs (entry.level.getValue() - before) > 0.001f)
            component->repaint();
    }
}

//==============================================================================
void triggerFlash (juce::Component& component)
{
    auto* entry = &findOrAddEntry (getFlashRegistry(), component);
    // Restarts the flash from zero even while one is running, and resets its timings.
    entry->stateStartMs = startStamp();
    entry->riseMs = 50;
    entry->fallMs = 300;
    component.repaint();
}

float flashLevel (juce::Component& component)
{
    const auto* entry = findEntry (getFlashRegistry(), component);
    if (entry == nullptr || entry->stateStartMs == 0)
        return 0.0f;

    const auto t = elapsedMs (nowMs(), entry->stateStartMs);
    // A difference of 0 (the starting millisecond itself) or a negative one reads as dark.
    if (t <= 0 || t >= entry->riseMs + entry->fallMs)
        return 0.0f;

    // With rise 50 and fall 300: t 25 gives 0.5, t 50 gives 1, t 200 gives 1 − 150/300 = 0.5, and
    // t 350 or more gives 0.
    const auto level = t < entry->riseMs ? (float) t / (float) entry->riseMs
                                         : 1.0f - (float) (t - entry->riseMs) / (float) entry->fallMs;
    return juce::jlimit (0.0f, 1.0f, level);
}

void tickFlashes()
{
    auto& registry = getFlashRegistry();
    const auto now = nowMs();

    for (auto i = (int) registry.size(); --i >= 0;)
    {
        auto& entry = registry[(size_t) i];
        auto* component = entry.component.get();
        // An entry stays only while its flash runs. A finished or orphaned entry is erased, and
        // triggerFlash adds it again next time.
        const bool running = component != nullptr && entry.stateStartMs != 0
                          && elapsedMs (now, entry.stateStartMs) < entry.riseMs + entry.fallMs;
        if (running)
            component->repaint();
        else
            registry.erase (registry.begin() + i);
    }
}

//==============================================================================
namespace
{
    TimedAnimation& restartTimed (juce::Component& component, int durationMs)
    {
        auto* entry = &findOrAddEntry (getTimedAnimationRegistry(), component);
        entry->stateStartMs = startStamp();
        // A duration of 0, 1 or any negative value becomes 1 ms, so durationMs is never below 1.
        entry->durationMs = durationMs < 2 ? 1 : durationMs;
        // progress runs from 0 to 1, starting at the stamp and lasting the duration, and
        // runningTimed reads it with the same clock.
        entry->progress.start (0.0f, 1.0f, entry->stateStartMs, entry->durationMs);
        return *entry;
    }

    // The component's animation while it runs, and its progress now.
    const TimedAnimation* runningTimed (juce::Component& component, float& progress)
    {
        const auto* entry = findEntry (getTimedAnimationRegistry(), component);
        if (entry == nullptr || entry->stateStartMs == 0)
            return nullptr;

        const auto now = nowMs();
        const auto t = elapsedMs (now, entry->stateStartMs);
        // progress is written even when the animation has ended and nullptr is returned.
        progress = entry->progress.progressAt (now);
        // Running means 0 ≤ t < duration, so a 1 ms animation runs only during its starting
        // millisecond.
        return t >= 0 && t < entry->durationMs ? entry : nullptr;
    }
}

void startTextAnimation (juce::Component& component, const juce::String& from, const juce::String& to, int durationMs)
{
    auto& entry = restartTimed (component, durationMs);
    entry.textFrom = from;
    entry.textTo = to;
    entry.isText = true;
    component.repaint();
}

void startColourAnimation (juce::Component& component, juce::Colour from, juce::Colour to, int durationMs)
{
    auto& entry = restartTimed (component, durationMs);
    entry.colourFrom = from;
    entry.colourTo = to;
    // Cleared so no text from an earlier text animation stays with this entry.
    entry.textFrom.clear();
    entry.textTo.clear();
    entry.isText = false;
    component.repaint();
}

bool getTextAnimation (juce::Component& component, juce::String& from, juce::String& to, float& progress)
{
    float t = 0.0f;
    const auto* entry = runningTimed (component, t);
    // A colour animation on the same component makes this return false and leaves the outputs as
    // they were.
    if (entry == nullptr || ! entry->isText)
        return false;

    from = entry->textFrom;
    to = entry->textTo;
    progress = t;
    return true;
}

bool getColourAnimation (juce::Component& component, juce::Colour& colour)
{
    float t = 0.0f;
    const auto* entry = runningTimed (component, t);
    if (entry == nullptr)
        return false;

    // Interpolated at the progress runningTimed read.
    colour = entry->colourFrom.interpolatedWith (entry->colourTo, t);
    return true;
}

void tickTimedAnimations()
{
    auto& registry = getTimedAnimationRegistry();
    const auto now = nowMs();

    for (auto i = (int) registry.size(); --i >= 0;)
    {
        auto& entry = registry[(size_t) i];
        auto* component = entry.component.get();
        // Ended or orphaned entries are erased. Running ones repaint, so their paint reads the new
        // progress.
        if (component == nullptr || elapsedMs (now, entry.stateStartMs) >= entry.durationMs)
            registry.erase (registry.begin() + i);
        else
            component->repaint();
    }
}
} // namespace keltav
