/*
 * Converts parameter values to display text and typed text back to values, in pairs that share a
 * unit and a scale. Value-to-text functions clamp where their range is fixed, round, and append a
 * unit through withUnit. Text-to-value functions read the leading number, rescale it and clamp
 * only where the function itself sets limits. The decay pair share one curve exponent so that text
 * read back lands on the shown value. The chorus functions map a two-part rate range onto 0..1.
 */
#include "processor/ParameterTexts.h"

#include <cmath>

namespace keltav::texts
{
    namespace
    {
        // Exponent of the decay curve seconds = 0.1 * 100^(y^k): k puts 4 s at the middle.
        const float decayCurveExponent = std::log (std::log (40.0f) / std::log (100.0f)) / std::log (0.5f);

        juce::String withUnit (const juce::String& number, const char* unit)
        {
            return number + " " + unit;
        }
    }

    //==============================================================================
    juce::String knobText (float value, int)
    {
        // A knob value of 7.2 reads "72 %"; values outside 0..10 show as 0 % or 100 %.
        const float knob = juce::jlimit (0.0f, 10.0f, value);
        return withUnit (juce::String (juce::roundToInt (10.0f * knob)), "%");
    }

    juce::String decibelText (float value, int)
    {
        return withUnit (juce::String (value, 1), "dB");
    }

    juce::String inputGainText (float value, int maximumLength)
    {
        // Small values such as -0.03 would round to "-0.0 dB", so they are shown as zero.
        return decibelText (std::abs (value) < 0.05f ? 0.0f : value, maximumLength);
    }

    juce::String gateThresholdText (float value, int maximumLength)
    {
        // Any value at or above -0.05 dB is the top of the range and shows as "OFF".
        return value >= -0.05f ? juce::String ("OFF") : decibelText (value, maximumLength);
    }

    juce::String unitPercentText (float value, int)
    {
        return withUnit (juce::String (juce::roundToInt (100.0f * value)), "%");
    }

    juce::String wholePercentText (float value, int)
    {
        return withUnit (juce::String (juce::roundToInt (value)), "%");
    }

    juce::String millisecondsText (float value, int)
    {
        return withUnit (juce::String (juce::roundToInt (value)), "ms");
    }

    juce::String frequencyText (float value, int)
    {
        if (value >= 1000.0f)
            return withUnit (juce::String (value / 1000.0f, 2), "kHz");
        // Below 1 kHz the cast drops the fraction, so 80.7 shows as "80 Hz".
        return withUnit (juce::String ((int) value), "Hz");
    }

    juce::String rateHertzText (float value, int)
    {
        return withUnit (juce::String (value, 2), "Hz");
    }

    juce::String decaySecondsText (float value, int)
    {
        const float y = juce::jlimit (0.0f, 1.0f, value);
        // The exponent is about 0.32: y = 0 gives 0.1 s, y = 0.5 gives 4 s and y = 1 gives 10 s.
        const float seconds = 0.1f * std::pow (100.0f, std::pow (y, decayCurveExponent));
        return withUnit (juce::String (seconds, 2), "s");
    }

    //==============================================================================
    float knobFromText (const juce::String& text)
    {
        const auto trimmed = text.trim();
        // "70" exceeds 10 and becomes 7; "7%" becomes 0.7.
        float v = trimmed.getFloatValue();
        // A percentage, typed as such or too large for the knob itself.
        if (trimmed.containsChar ('%') || v > 10.0f)
            v *= 0.1f;
        return juce::jlimit (0.0f, 10.0f, v);
    }

    float numberFromText (const juce::String& text)
    {
        return text.getFloatValue();
    }

    float gateThresholdFromText (const juce::String& text)
    {
        if (text.trim().equalsIgnoreCase ("OFF"))
            return 0.0f;
        return text.getFloatValue();
    }

    float unitPercentFromText (const juce::String& text)
    {
        return text.getFloatValue() * 0.01f;
    }

    float feedbackFromText (const juce::String& text)
    {
        // "200" gives 2.0, which is held at 1.5; "0" gives 0.01.
        return juce::jlimit (0.01f, 1.5f, text.getFloatValue() * 0.01f);
    }

    float frequencyFromText (const juce::String& text)
    {
        const auto t = text.trim().toLowerCase();
        // "khz" is tested first because it also ends in "hz": "2.5 kHz" gives 2500, not 2.5.
        if (t.endsWith ("khz"))
            return t.dropLastCharacters (3).getFloatValue() * 1000.0f;
        if (t.endsWith ("hz"))
            return t.dropLastCharacters (2).getFloatValue();
        return t.getFloatValue();
    }

    float decaySecondsFromText (const juce::String& text)
    {
        // The lower bound keeps the logarithm away from zero and negative numbers. For "4":
        // log(40)/log(100) is about 0.801, and raising that to 1/0.32 gives 0.5.
        const float seconds = juce::jlimit (0.1f, 10.0f, text.getFloatValue());
        const float y = std::pow (std::log (seconds / 0.1f) / std::log (100.0f), 1.0f / decayCurveExponent);
        return juce::jlimit (0.0f, 1.0f, y);
    }

    //==============================================================================
    std::function<juce::String (bool, int)> switchLabelText (SwitchLabels labels)
    {
        return [labels] (bool value, int) { return juce::String (value ? labels.whenTrue : labels.whenFalse); };
    }

    std::function<bool (const juce::String&)> switchLabelFromText (SwitchLabels labels)
    {
        return [labels] (const juce::String& text)
        {
            const auto t = text.trim();
            // The state's own names are tested first, so a label such as "Off" cannot be taken for
            // the generic word.
            if (t.equalsIgnoreCase (labels.whenTrue))
                return true;
            if (t.equalsIgnoreCase (labels.whenFalse))
                return false;

            for (const char* on : { "on", "yes", "true" })
                if (t.equalsIgnoreCase (on))
                    return true;
            for (const char* off : { "off", "no", "false" })
                if (t.equalsIgnoreCase (off))
                    return false;
            // Text that is not a number reads as 0, so it gives false.
            return t.getIntValue() != 0;
        };
    }

    //==============================================================================
    float chorusRateFrom0To1 (float rangeStart, float rangeEnd, float normalised)
    {
        // With 0.1..5 Hz, a position of 0.25 gives 0.3 Hz and 0.75 gives 2.75 Hz. The midpoint is
        // always 0.5 Hz, so rangeStart must be below 0.5 and rangeEnd above it.
        const float c = normalised < 0.0f ? 0.0f : std::min (1.0f, normalised);
        if (c <= 0.5f)
            return rangeStart + (0.5f - rangeStart) * 2.0f * c;
        return 0.5f + (rangeEnd - 0.5f) * 2.0f * (c - 0.5f);
    }

    float chorusRateTo0To1 (float rangeStart, float rangeEnd, float hertz)
    {
        // This is the inverse of chorusRateFrom0To1: 2.75 Hz in 0.1..5 gives 0.75.
        const float d = hertz < rangeStart ? rangeStart : std::min (rangeEnd, hertz);
        if (d <= 0.5f)
            return (d - rangeStart) * 0.5f / (0.5f - rangeStart);
        return 0.5f + (d - 0.5f) * 0.5f / (rangeEnd - 0.5f);
    }

    float chorusRateSnap (float, float, float hertz)
    {
        // The rate is rounded to hundredths, so 0.347 becomes 0.35. The range arguments are not
        // used.
        return std::round (hertz * 100.0f) * 0.01f;
    }
}
