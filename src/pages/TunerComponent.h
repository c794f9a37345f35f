#pragma once

#include "ui/CardPainter.h"
#include "pages/TunerDisplayModel.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

class KelTavAmpAudioProcessor;

struct TunerComponentProbe;   // the tests' window into the page

namespace keltav
{
// The tuner overlay. It never sees the processor: the editor hands it the reading source
// and the close, reference, fast-mode and mute callbacks. Message thread only; the reading
// comes from the tuner thread through readTunerSnapshot, which takes no lock.
// What it shows is worked out by keltav::tuner::DisplayModel; paint replays the meter's
// tick commands over the card. Each tick repaints only what changed (meter columns, labels,
// the animated buttons): the translucent card over the page is costly to redraw whole.
class TunerComponent : public juce::Component,
                       private juce::Timer,
                       private juce::Button::Listener
{
public:
    using Reading = TunerViewReading;

    // "A: 440 Hz": drag up or down (1 Hz per 8 pixels), wheel ±1 Hz, double-click for 440.
    class ReferenceControl : public juce::Component
    {
    public:
        ReferenceControl();

        std::function<float()> getReference;
        std::function<void (float)> setReference;

        float getValue() const noexcept { return value; }
        bool isDragging() const noexcept { return dragging; }

        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void mouseDoubleClick (const juce::MouseEvent&) override;
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
        bool hitTest (int x, int y) override;
        void paint (juce::Graphics&) override;

    private:
        void store (float newValue);

        bool dragging = false;
        int dragStartY = 0;
        float dragStartValue = 440.0f;
        float value = 440.0f;
    };

    // The MUTE button: red while on, grey while off, with a hover mix and a click flash.
    class MuteLNF : public juce::LookAndFeel_V4
    {
    public:
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                             bool shouldDrawButtonAsDown) override;
    };

private:
    // Declared before the button it draws, so it is still there while the button goes.
    MuteLNF muteLnf;

public:
    TunerComponent (std::function<Reading()> readingSource, std::function<void()> closeCallback);
    ~TunerComponent() override;

    void setFastModeCallbacks (std::function<bool()> getter, std::function<void (bool)> setter);
    void refreshTitleColour();

    std::function<float()> getReference;
    std::function<void (float)> setReference;
    std::function<void (bool)> onMuteChanged;

    // The owner sets its state without notification and reads it on closing.
    juce::TextButton muteToggle { "MUTE" };

    // Seconds on the clock of the readings' timestamps (Time::getMillisecondCounterHiRes
    // / 1000); tests and tools replace it.
    std::function<double()> clock { [] { return juce::Time::getMillisecondCounterHiRes() / 1000.0; } };

    // One display step at `nowSeconds`; the timer calls it with the clock's time.
    void advance (double nowSeconds);

    const keltav::tuner::DisplayModel& getDisplay() const noexcept { return display; }
    const keltav::tuner::MeterLook& getMeterLook() const noexcept { return meterLook; }
    bool isFastMode() const noexcept { return fastMode; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    void timerCallback() override;
    void buttonClicked (juce::Button*) override;
    void updateAnimations (double now);
    void repaintChangedParts();

    std::function<Reading()> getReading;
    std::function<void()> onClose;
    std::function<bool()> getFastMode;
    std::function<void (bool)> setFastMode;
    bool fastMode = true;

    juce::Label titleLabel, noteLabel, frequencyLabel, centsLabel;
    ReferenceControl referenceControl;

    keltav::tuner::Transition muteHover, referenceHover;
    keltav::tuner::Transition muteFlash;     // runs 1 → 0 over 0.15 s after a click
    keltav::tuner::DisplayModel display;
    keltav::tuner::MeterLook meterLook;
    keltav::tuner::MeterDrawing requestedMeter;   // the meter as the last repaint request left it

    friend struct ::TunerComponentProbe;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TunerComponent)
};

// The tuner's card: the default card with a smaller corner, a lighter outline and gloss.
CardStyle tunerCardStyle();

// Draws the meter of the view's current state into the rectangle.
void drawTunerMeter (const TunerComponent&, juce::Graphics&, float x, float y, float w, float h);

// The newest reading of the processor's tuner, with its note name (for example "A4").
TunerComponent::Reading readTunerSnapshot (KelTavAmpAudioProcessor&);
} // namespace keltav
