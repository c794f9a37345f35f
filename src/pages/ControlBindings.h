#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include "ui/ParameterBinding.h"
#include <memory>

namespace keltav
{
// Binds a page's slider to a parameter of the tree. A parameter ID that the tree does not
// have gives an empty holder (JUCE's attachment would dereference a null parameter), so a
// page built against a layout without that parameter still opens; the slider then stays
// unbound. The binding never posts from the audio thread (see ParameterBinding.h).
// Message thread only.
using SliderAttachmentHolder = std::unique_ptr<SliderParameterBinding>;

SliderAttachmentHolder makeSliderAttachment (juce::AudioProcessorValueTreeState& state,
                                             const juce::String& parameterID, juce::Slider& slider);

// Deletes the attachment (the slider is unbound from then on); an empty holder is left as it is.
void destroySliderAttachment (SliderAttachmentHolder& holder);

// The same for a button: a missing parameter gives an empty holder and an unbound button.
std::unique_ptr<ButtonParameterBinding> makeButtonAttachment (juce::AudioProcessorValueTreeState& state,
                                                              const juce::String& parameterID, juce::Button& button);
} // namespace keltav
