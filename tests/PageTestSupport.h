#pragma once

// Support for page tests: a bare processor whose parameter tree holds only the parameters a
// test gives it (pages on a tree that lacks some of theirs), and a click on a button that
// goes through the button's own asynchronous click path.

#include "InertProcessor.h"
#include "UiTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace keltav::pagetest
{
    class BareProcessor : public keltav::test::InertProcessor
    {
    public:
        explicit BareProcessor (juce::AudioProcessorValueTreeState::ParameterLayout layout)
            : InertProcessor ("bare"), tree (*this, nullptr, "KelTavAmpParameters", std::move (layout)) {}

        juce::AudioProcessorValueTreeState tree;
    };

    // Bool and 0..10 float parameters with these IDs.
    inline juce::AudioProcessorValueTreeState::ParameterLayout bareLayout (std::initializer_list<const char*> bools,
                                                                          std::initializer_list<const char*> floats)
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        for (auto* id : bools)
            layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, id, false));
        for (auto* id : floats)
            layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, id, 0.0f, 10.0f, 5.0f));
        return layout;
    }

    // A click as the button's own click path delivers it (asynchronously), then the pump.
    inline void clickButton (juce::Button& button)
    {
        button.triggerClick();
        keltav::uitest::pumpMessages (30);
    }

    inline void setNormalised (juce::RangedAudioParameter& param, float value)
    {
        param.beginChangeGesture();
        param.setValueNotifyingHost (value);
        param.endChangeGesture();
    }

    // Mean brightness of the left and right lower quadrants of an area: a knob's pointer at
    // its minimum lies lower left, at its maximum lower right.
    inline float lowerLeftMinusLowerRight (const keltav::uitest::Snapshot& s, juce::Rectangle<int> area)
    {
        const auto lower = area.withTrimmedTop (area.getHeight() / 2);
        const auto left = lower.withWidth (area.getWidth() / 2);
        const auto right = lower.withTrimmedLeft (area.getWidth() / 2);
        return keltav::uitest::meanBrightness (s, left) - keltav::uitest::meanBrightness (s, right);
    }
}
