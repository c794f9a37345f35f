// The pages' slider-attachment helpers against the real parameter tree.

#include "pages/ControlBindings.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

using namespace keltav;

using namespace keltav::uitest;

namespace
{
    struct SliderAttachmentHelpers : UiProcessorTest
    {
        void SetUp() override
        {
            UiProcessorTest::SetUp();
            // A 64 by 64 rotary knob with no text box, so the drag from y 40 to y 10 stays on the
            // slider.
            knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
            knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
            knob.setBounds (0, 0, 64, 64);
        }

        juce::Slider knob;
    };
}

TEST_F (SliderAttachmentHelpers, BindsAnExistingParameterBothWays)
{
    auto& gain = parameter ("inputGain");
    auto holder = makeSliderAttachment (parameters(), "inputGain", knob);
    ASSERT_NE (holder, nullptr);

    const auto range = gain.getNormalisableRange();
    EXPECT_DOUBLE_EQ (knob.getMinimum(), range.start);
    EXPECT_DOUBLE_EQ (knob.getMaximum(), range.end);
    // The knob holds real units and the parameter holds 0..1, so the parameter's value is
    // converted before the comparison.
    EXPECT_NEAR (knob.getValue(), gain.convertFrom0to1 (gain.getValue()), 1e-4);

    // A drag on the knob reaches the host as one gesture.
    GestureCounter host (gain);
    drag (knob, { 32.0f, 40.0f }, { 32.0f, 10.0f });
    EXPECT_EQ (host.begins(), 1);
    EXPECT_TRUE (host.balanced());
    EXPECT_NEAR (gain.convertFrom0to1 (gain.getValue()), knob.getValue(), 1e-3);

    // A change made on the parameter side must move the knob to the matching real value.
    gain.setValueNotifyingHost (0.25f);
    EXPECT_NEAR (knob.getValue(), gain.convertFrom0to1 (0.25f), 1e-3);
}

TEST_F (SliderAttachmentHelpers, MissingParameterGivesAnEmptyHolderAndAnUntouchedSlider)
{
    knob.setRange (0.0, 7.0);
    knob.setValue (3.0);

    // A name that is not in the tree gives a null holder and leaves the range and value set above
    // as they were.
    auto holder = makeSliderAttachment (parameters(), "noSuchParameter", knob);
    EXPECT_EQ (holder, nullptr);
    EXPECT_DOUBLE_EQ (knob.getMaximum(), 7.0);
    EXPECT_DOUBLE_EQ (knob.getValue(), 3.0);

    destroySliderAttachment (holder);   // harmless on an empty holder
    EXPECT_EQ (holder, nullptr);
}

TEST_F (SliderAttachmentHelpers, DestroyingUnbindsTheSlider)
{
    auto& gain = parameter ("outputGain");
    auto holder = makeSliderAttachment (parameters(), "outputGain", knob);
    ASSERT_NE (holder, nullptr);

    destroySliderAttachment (holder);
    EXPECT_EQ (holder, nullptr);

    const auto before = gain.getValue();
    // After unbinding, a synchronous change on the knob must not reach the parameter, and a
    // parameter change must not move the knob.
    knob.setValue (knob.getMaximum(), juce::sendNotificationSync);
    EXPECT_EQ (gain.getValue(), before);

    gain.setValueNotifyingHost (0.0f);
    EXPECT_DOUBLE_EQ (knob.getValue(), knob.getMaximum());
}
