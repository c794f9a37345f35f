#pragma once

#include <juce_graphics/juce_graphics.h>
#include <vector>
#include "ui/Palette.h"

// What the tuner view shows, worked out apart from any component: the display model takes
// the newest reading at a time the caller supplies (the view's timer passes the
// high-resolution clock, tests pass their own) and keeps the smoothed needle, the hold and
// lost fade, the note-name cross-fade, the in-tune window and the label texts. The meter
// is a list of tick commands computed from that state, which the view's paint replays.
// Message thread only; nothing here touches a component or the processor.

namespace keltav
{
// One tuner reading as the view takes it (TunerComponent::Reading).
struct TunerViewReading
{
    float frequency = 0.0f;      // Hz; 0 or less when none
    float cents = 0.0f;          // deviation from the nearest note
    juce::String noteName;       // with its octave, for example "A4"
    float confidence = 0.0f;     // spare: the engine's 0..1 judgement, not shown
    float level = 0.0f;          // spare: the input level 0..1, not shown
    bool hasSignal = false;
    int midiNote = 0;
    double timestamp = 0.0;      // seconds on Time::getMillisecondCounterHiRes / 1000
};

namespace tuner
{
    // Smoothstep easing, p² (3 − 2p), with p clamped to 0..1.
    float smoothstep (double p) noexcept;

    // A colour with a computed alpha: clamped to 0..1 first (JUCE asserts outside it), NaN as 0.
    juce::Colour withSafeAlpha (juce::Colour colour, float alpha) noexcept;

    // The name of a MIDI note (clamped to 0..127), with or without its octave ("Db", "Db4").
    juce::String noteName (int midiNote, bool withOctave);

    // Beyond ±45 cents the target is compressed so that it never passes ±50.
    float softKnee (float cents) noexcept;

    juce::String frequencyText (float hz);      // "437 Hz", empty for 0 or less
    juce::String centsText (float cents);       // "-12 Cents", "+0 Cents"

    struct ModeTimings
    {
        float smallStepFactor;     // smoothing while the target is within 4 cents
        float largeStepFactor;     // smoothing otherwise
        double hold;               // seconds the display holds after the last valid reading
        double lostFade;           // seconds the meter then takes to fade out
        double namePhase;          // seconds of each half of the note-name cross-fade
    };
    const ModeTimings& timingsFor (bool fastMode) noexcept;

    constexpr double maxReadingAge = 0.35;     // an older reading counts as no signal
    constexpr double greenWindow = 0.15;       // green text after the needle enters ±1 cent

    const juce::Colour noteColour { Palette::lightText() };
    const juce::Colour textBlue { Palette::tunerTextBlue() };
    const juce::Colour meterBlue { Palette::meterBlue() };
    const juce::Colour meterGreen { Palette::meterGreen() };
    const juce::Colour meterRed { Palette::meterRed() };
    const juce::Colour idleTick { Palette::idleTick() };

    // A value that moves from one level to another with smoothstep easing.
    struct Transition
    {
        float value = 0.0f, from = 0.0f, to = 0.0f;
        double start = 0.0, duration = 0.1;
        bool running = false;
        float lastTarget = 0.0f;

        void startTo (float target, double now, double seconds) noexcept;
        void update (double now) noexcept;
        // Hover mixes: a new target starts a move from where the value is now.
        void follow (float target, double now, double seconds) noexcept;
    };

    class DisplayModel
    {
    public:
        // One display step at `now` (seconds). A null reading keeps the current one.
        void advance (double now, const TunerViewReading* newReading, bool fastMode);

        TunerViewReading current;
        float displayedCents = 0.0f;
        double lastValidTime = 0.0;
        float lastValidCents = 0.0f;
        bool valid = false;
        bool holding = false;
        bool inTune = false;
        double inTuneSince = -1.0;
        float smoothedCents = 0.0f;
        float lostLevel = 0.0f;
        bool signalLost = true, lostFading = true;
        double lostFadeStart = 0.0;
        float lostFadeStartLevel = 1.0f;
        Transition presence;
        juce::String shownName { "-" }, targetName { "-" };
        float nameFade = 1.0f;
        float nameAlpha = 0.35f, targetNameAlpha = 0.35f;
        int namePhase = 0;           // 0 idle, 1 fading out, 2 fading in
        double namePhaseStart = 0.0;

        juce::String frequencyLabel, centsLabel;
        juce::Colour textColour = textBlue;

        float noteAlpha() const noexcept { return juce::jlimit (0.0f, 1.0f, nameAlpha * nameFade); }

    private:
        void track (const ModeTimings&);
        void lose (double now, const ModeTimings&);
        void updatePresence (bool lost, double now);
        void updateName (double now, const ModeTimings&);
        void updateLabels (double now);
    };

    //==============================================================================
    struct MeterLook
    {
        float tickHalfWidth = 3.0f;
        juce::Colour blue = meterBlue, green = meterGreen, red = meterRed;
    };

    struct MeterTick
    {
        float centreX;       // already on a whole pixel
        float halfWidth;
        juce::Colour colour;
    };

    struct MeterDrawing
    {
        float top = 0.0f, height = 1.0f;    // shared by every tick
        std::vector<MeterTick> ticks;       // in drawing order
    };

    // The meter rectangle inside a view of this size (the bands of the view's layout).
    // Heights of the view's rows (title, note, frequency, meter, cents), cut to what fits.
    struct ViewRows { int innerWidth, title, note, frequency, meter, cents; };
    ViewRows viewRows (int viewWidth, int viewHeight) noexcept;

    juce::Rectangle<float> meterArea (int viewWidth, int viewHeight) noexcept;

    // The 51 ticks from −50 to +50 cents: an idle layer, a faint active layer, the glow at
    // the needle and, within ±3 cents, the lit centre.
    MeterDrawing meterCommands (const DisplayModel&, juce::Rectangle<float> area, const MeterLook& = {});

    // One rounded tick as the meter draws it.
    juce::Rectangle<float> tickBounds (const MeterDrawing&, const MeterTick&) noexcept;

    // The pixels that differ between two drawings of the meter: the smallest rectangle
    // holding every tick column whose ticks changed (empty when the drawings look the same).
    juce::Rectangle<int> meterChangeArea (const MeterDrawing& before, const MeterDrawing& after);
}
} // namespace keltav
