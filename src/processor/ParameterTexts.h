#pragma once

#include <juce_core/juce_core.h>
#include <functional>

// How parameter values read as text and how typed text reads back. Value-to-text functions
// take the plain value and a maximum length, which they ignore (texts are never shortened);
// text-to-value functions return a plain value that the parameter's range then clamps and
// snaps. All are pure, so any thread may call them.
namespace keltav::texts
{
    // Value to text
    juce::String knobText (float value, int maximumLength);          // 0..10 knob as a percentage: "72 %"
    juce::String decibelText (float value, int maximumLength);       // "-6.0 dB"
    juce::String inputGainText (float value, int maximumLength);     // as decibelText, never "-0.0 dB"
    juce::String gateThresholdText (float value, int maximumLength); // "OFF" at the top of the range
    juce::String unitPercentText (float value, int maximumLength);   // 0..1 as "25 %"
    juce::String wholePercentText (float value, int maximumLength);  // 0..100 as "50 %"
    juce::String millisecondsText (float value, int maximumLength);  // "250 ms"
    juce::String frequencyText (float value, int maximumLength);     // "80 Hz", "9.00 kHz"
    juce::String rateHertzText (float value, int maximumLength);     // "0.15 Hz"
    juce::String decaySecondsText (float value, int maximumLength);  // reverb decay 0..1 as "4.00 s"

    // Text to value
    float knobFromText (const juce::String& text);          // "7" and "70" give 7, "7%" gives 0.7
    float numberFromText (const juce::String& text);        // the leading number; a unit behind it is ignored
    float gateThresholdFromText (const juce::String& text); // "off" gives 0
    float unitPercentFromText (const juce::String& text);   // "25 %" gives 0.25
    float feedbackFromText (const juce::String& text);      // as unitPercentFromText, within 0.01..1.5
    float frequencyFromText (const juce::String& text);     // "2.5 kHz" gives 2500, "250Hz" 250
    float decaySecondsFromText (const juce::String& text);  // "4 s" gives 0.5

    // A switch whose two states carry their own names. Typed text matching a name (any case,
    // surrounding blanks allowed) gives that state, so a shown label reads back to its state;
    // anything else is read as the framework reads switches ("on", "no", "1", ...).
    struct SwitchLabels
    {
        const char* whenFalse;
        const char* whenTrue;
    };

    std::function<juce::String (bool, int)> switchLabelText (SwitchLabels labels);
    std::function<bool (const juce::String&)> switchLabelFromText (SwitchLabels labels);

    // The chorus rate control: 0.1 to 0.5 Hz over its lower half, 0.5 to 5 Hz over its upper
    // half, in whole hundredths of a hertz. Signatures of juce::NormalisableRange's remap functions.
    float chorusRateFrom0To1 (float rangeStart, float rangeEnd, float normalised);
    float chorusRateTo0To1 (float rangeStart, float rangeEnd, float hertz);
    float chorusRateSnap (float rangeStart, float rangeEnd, float hertz);
}
