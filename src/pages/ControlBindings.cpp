#include "pages/ControlBindings.h"

namespace keltav
{
SliderBindingHolder makeSliderBinding (juce::AudioProcessorValueTreeState& state,
                                       const juce::String& parameterID, juce::Slider& slider)
{
    if (state.getParameter (parameterID) == nullptr)
        return {};

    return std::make_unique<SliderParameterBinding> (state, parameterID, slider);
}

void destroySliderBinding (SliderBindingHolder& holder)
{
    holder.reset();
}

std::unique_ptr<ButtonParameterBinding> makeButtonBinding (juce::AudioProcessorValueTreeState& state,
                                                           const juce::String& parameterID, juce::Button& button)
{
    if (state.getParameter (parameterID) == nullptr)
        return {};

    return std::make_unique<ButtonParameterBinding> (state, parameterID, button);
}
} // namespace keltav
