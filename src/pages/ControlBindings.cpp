/*
 * Each factory looks the ID up in the tree first and builds the binding only when it is found;
 * destroySliderAttachment just resets the holder, which deletes any binding it owns.
 */
#include "pages/ControlBindings.h"

namespace keltav
{
SliderAttachmentHolder makeSliderAttachment (juce::AudioProcessorValueTreeState& state,
                                             const juce::String& parameterID, juce::Slider& slider)
{
    // The lookup happens here, so an ID the tree lacks never reaches the binding's constructor.
    if (state.getParameter (parameterID) == nullptr)
        return {};

    return std::make_unique<SliderParameterBinding> (state, parameterID, slider);
}

void destroySliderAttachment (SliderAttachmentHolder& holder)
{
    holder.reset();
}

std::unique_ptr<ButtonParameterBinding> makeButtonAttachment (juce::AudioProcessorValueTreeState& state,
                                                              const juce::String& parameterID, juce::Button& button)
{
    if (state.getParameter (parameterID) == nullptr)
        return {};

    return std::make_unique<ButtonParameterBinding> (state, parameterID, button);
}
} // namespace keltav
