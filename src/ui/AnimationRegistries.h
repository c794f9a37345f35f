#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "ui/Fade.h"
#include <functional>
#include <vector>

// Process-wide animation state for any number of components: hover fades, click flashes and
// timed text or colour cross-fades. The editor's timer advances all three; look-and-feels and
// paint methods read the values. Entries hold weak references, so components never need to
// unregister: the next tick drops entries of destroyed components.
//
// Message thread only; only the creation of the registries is thread-safe.

namespace keltav
{
struct HoverEntry
{
    juce::WeakReference<juce::Component> component;
    bool includeChildren = false;   // the mouse over a child counts as hovering
    bool forced = false;            // hover target 1 whatever the mouse does
    Fade level;                     // 0 .. 1
};

struct FlashEntry
{
    juce::WeakReference<juce::Component> component;
    juce::int32 stateStartMs = 0;   // 0: never triggered
    juce::int32 riseMs = 50;
    juce::int32 fallMs = 300;
};

struct TimedAnimation
{
    juce::WeakReference<juce::Component> component;
    juce::int32 stateStartMs = 0;   // 0: not started
    juce::int32 durationMs = 1;
    Fade progress;                  // 0 to 1 over the duration
    juce::Colour colourFrom, colourTo;
    juce::String textFrom, textTo;
    bool isText = false;
};

std::vector<HoverEntry>& getHoverRegistry();
std::vector<FlashEntry>& getFlashRegistry();
std::vector<TimedAnimation>& getTimedAnimationRegistry();

// Hover fades (150 ms for a full fade).
void registerHoverFade (juce::Component& component, bool includeChildren);
void setHoverForced (juce::Component& component, bool forced);
// Keeps a slider fully hovered while it is dragged, also when the mouse leaves it; callbacks
// the slider already has for the drag's start and end still run first.
void holdHoverWhileDragging (juce::Slider& slider);
float getHoverLevel (juce::Component& component, bool fallback);
juce::Colour hoverMixColour (juce::Component& component, bool fallback, juce::Colour a, juce::Colour b);
// dt in seconds. Every open editor ticks the shared registry, so one tick never advances the
// fades by more than the registry clock moved since the previous tick of any editor: ticks in
// a quick loop advance nothing unless the clock moves (tests: keltav::uitest::TestClock).
void tickHoverFades (float dt);

// Click flashes: rise over 50 ms, fall over 300 ms.
void triggerFlash (juce::Component& component);
float flashLevel (juce::Component& component);
void tickFlashes();

// Timed animations; a duration below 2 ms runs for 1 ms.
void startTextAnimation (juce::Component& component, const juce::String& from, const juce::String& to, int durationMs);
void startColourAnimation (juce::Component& component, juce::Colour from, juce::Colour to, int durationMs);
bool getTextAnimation (juce::Component& component, juce::String& from, juce::String& to, float& progress);
bool getColourAnimation (juce::Component& component, juce::Colour& colour);
void tickTimedAnimations();

namespace animation
{
    // The millisecond clock of the registries (juce::Time::getMillisecondCounter unless a
    // test replaced it). An empty function restores the real clock.
    juce::int32 nowMs();
    void setClock (std::function<juce::uint32()> clock);
}
} // namespace keltav
