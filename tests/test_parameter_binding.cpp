// The editor's control-to-parameter bindings: JUCE's attachment behaviour, minus the message
// post from the audio thread. Values changed off the message thread wait for the poll.

#include "AllocationCounter.h"
#include "UiTestSupport.h"

#include "ui/ParameterBinding.h"

#include <gtest/gtest.h>

using namespace keltav;

using namespace keltav::test;
using namespace keltav::uitest;

namespace
{
    // Parameters of our own, outside any processor: a skewed float, a switch and a choice.
    struct ParameterBindings : ::testing::Test
    {
        juce::AudioParameterFloat freq { "freq", "Freq", juce::NormalisableRange<float> (20.0f, 20000.0f, 0.0f, 0.3f), 1000.0f };
        juce::AudioParameterBool onOff { "on", "On", false };
        juce::AudioParameterChoice mode { "mode", "Mode", { "A", "B", "C", "D" }, 0 };

        juce::Slider slider { juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox };
        juce::ToggleButton button;
        juce::ComboBox combo;

        void SetUp() override
        {
            slider.setBounds (0, 0, 64, 64);
            combo.addItemList ({ "A", "B", "C", "D" }, 1);
        }
    };

    // Sets each normalised value on a thread of its own; the allocations made there.
    std::int64_t setOffTheMessageThread (const std::vector<std::pair<juce::AudioProcessorParameter*, float>>& changes)
    {
        std::int64_t allocations = -1;
        onAudioThread ([&] {
            AllocationCounter::start();
            for (auto& [param, value] : changes)
                param->setValueNotifyingHost (value);
            AllocationCounter::stop();
            allocations = AllocationCounter::count();
        });
        return allocations;
    }
}

TEST_F (ParameterBindings, InitialSyncAndTheParametersSkewedRange)
{
    freq.setValueNotifyingHost (freq.convertTo0to1 (440.0f));
    mode.setValueNotifyingHost (mode.convertTo0to1 (2.0f));
    onOff.setValueNotifyingHost (1.0f);

    SliderParameterBinding s (freq, slider);
    ButtonParameterBinding b (onOff, button);
    ComboBoxParameterBinding c (mode, combo);

    EXPECT_NEAR (slider.getValue(), 440.0, 0.01);
    EXPECT_TRUE (button.getToggleState());
    EXPECT_EQ (combo.getSelectedItemIndex(), 2);

    for (float hz : { 20.0f, 100.0f, 1000.0f, 8000.0f, 20000.0f })
        EXPECT_NEAR (slider.valueToProportionOfLength (hz), freq.convertTo0to1 (hz), 1e-5) << hz << " Hz";
    EXPECT_EQ (slider.getTextFromValue (1000.0), static_cast<juce::RangedAudioParameter&> (freq).getText (freq.convertTo0to1 (1000.0f), 0));
    EXPECT_NEAR (slider.getDoubleClickReturnValue(), 1000.0, 0.01);
}

TEST_F (ParameterBindings, ControlChangesReachTheParameterInsideGestures)
{
    SliderParameterBinding s (freq, slider);
    ButtonParameterBinding b (onOff, button);
    ComboBoxParameterBinding c (mode, combo);
    GestureCounter freqHost (freq), onHost (onOff), modeHost (mode);

    drag (slider, { 32.0f, 50.0f }, { 32.0f, 10.0f });
    EXPECT_EQ (freqHost.begins(), 1);
    EXPECT_TRUE (freqHost.balanced());
    EXPECT_GT (freqHost.valueChanges(), 0);
    EXPECT_NEAR (freq.get(), (float) slider.getValue(), 0.5f);

    button.setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (onOff.get());
    EXPECT_EQ (onHost.begins(), 1);
    EXPECT_TRUE (onHost.balanced());

    combo.setSelectedItemIndex (3, juce::sendNotificationSync);
    EXPECT_EQ (mode.getIndex(), 3);
    EXPECT_EQ (modeHost.begins(), 1);
    EXPECT_TRUE (modeHost.balanced());

    // Selecting what the parameter already holds sends nothing.
    combo.setSelectedItemIndex (0, juce::dontSendNotification);
    combo.setSelectedItemIndex (3, juce::sendNotificationSync);
    EXPECT_EQ (modeHost.begins(), 1);
}

TEST_F (ParameterBindings, ChangesOnTheMessageThreadApplyAtOnce)
{
    SliderParameterBinding s (freq, slider);
    ButtonParameterBinding b (onOff, button);
    ComboBoxParameterBinding c (mode, combo);
    GestureCounter freqHost (freq);

    freq.setValueNotifyingHost (freq.convertTo0to1 (5000.0f));
    onOff.setValueNotifyingHost (1.0f);
    mode.setValueNotifyingHost (mode.convertTo0to1 (1.0f));

    EXPECT_NEAR (slider.getValue(), 5000.0, 0.5);
    EXPECT_TRUE (button.getToggleState());
    EXPECT_EQ (combo.getSelectedItemIndex(), 1);
    EXPECT_FALSE (s.binding().hasPendingValue());
    EXPECT_EQ (freqHost.begins(), 0);   // following the parameter is no gesture of the user's
    EXPECT_EQ (freqHost.valueChanges(), 1);   // and echoes nothing back
}

TEST_F (ParameterBindings, ChangesFromAnotherThreadWaitForThePollAndNeverAllocate)
{
    SliderParameterBinding s (freq, slider);
    ButtonParameterBinding b (onOff, button);
    ComboBoxParameterBinding c (mode, combo);
    GestureCounter freqHost (freq);

    std::vector<std::pair<juce::AudioProcessorParameter*, float>> changes;
    for (int step = 0; step < 100; ++step)
    {
        changes.push_back ({ &freq, (float) step / 99.0f });
        changes.push_back ({ &onOff, (float) (step % 2) });
        changes.push_back ({ &mode, (float) (step % 4) / 3.0f });
    }
    changes.push_back ({ &freq, freq.convertTo0to1 (2000.0f) });
    changes.push_back ({ &onOff, 1.0f });
    changes.push_back ({ &mode, mode.convertTo0to1 (2.0f) });

    EXPECT_EQ (setOffTheMessageThread (changes), 0);

    // Nothing reached the controls yet.
    EXPECT_NEAR (slider.getValue(), 1000.0, 0.5);
    EXPECT_FALSE (button.getToggleState());
    EXPECT_EQ (combo.getSelectedItemIndex(), 0);
    EXPECT_TRUE (s.binding().hasPendingValue() && b.binding().hasPendingValue() && c.binding().hasPendingValue());

    ParameterBinding::applyAllPendingValues();
    EXPECT_NEAR (slider.getValue(), 2000.0, 0.5);
    EXPECT_TRUE (button.getToggleState());
    EXPECT_EQ (combo.getSelectedItemIndex(), 2);
    EXPECT_FALSE (s.binding().hasPendingValue());

    // Applying the host's value does not echo it back as a change or a gesture.
    EXPECT_EQ (freqHost.begins(), 0);
    EXPECT_EQ (freqHost.valueChanges(), 101);
}

TEST_F (ParameterBindings, TheSharedTimerAppliesPendingValues)
{
    SliderParameterBinding s (freq, slider);
    EXPECT_EQ (setOffTheMessageThread ({ { &freq, freq.convertTo0to1 (300.0f) } }), 0);
    EXPECT_TRUE (pumpUntil ([&] { return std::abs (slider.getValue() - 300.0) < 0.5; }, 1000));
}

// A value applied during the poll may make a page rebind other controls (a channel switch
// moves knobs to other parameters): the poll survives bindings coming and going under it.
TEST_F (ParameterBindings, BindingsReplacedDuringThePollAreSafe)
{
    juce::AudioParameterFloat other { "other", "Other", 0.0f, 1.0f, 0.5f };
    juce::Slider second;
    auto switchBinding = std::make_unique<ButtonParameterBinding> (onOff, button);
    auto secondBinding = std::make_unique<SliderParameterBinding> (freq, second);

    button.onStateChange = [&] {
        secondBinding.reset();
        secondBinding = std::make_unique<SliderParameterBinding> (other, second);
    };

    EXPECT_EQ (setOffTheMessageThread ({ { &freq, 0.9f }, { &onOff, 1.0f } }), 0);
    ParameterBinding::applyAllPendingValues();
    ParameterBinding::applyAllPendingValues();
    EXPECT_TRUE (button.getToggleState());
    EXPECT_NEAR (second.getValue(), 0.5, 1e-6);   // now follows the other parameter

    // A binding destroyed with a value pending leaves nothing behind.
    button.onStateChange = nullptr;
    EXPECT_EQ (setOffTheMessageThread ({ { &other, 0.25f }, { &onOff, 0.0f } }), 0);
    secondBinding.reset();
    switchBinding.reset();
    ParameterBinding::applyAllPendingValues();
    EXPECT_NEAR (second.getValue(), 0.5, 1e-6);
}
