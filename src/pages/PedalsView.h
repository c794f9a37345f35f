#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include "ui/ParameterBinding.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include "ui/ImageKnobLookAndFeel.h"
#include "ui/InteractiveSlider.h"
#include "pages/EditorPage.h"
#include "pages/ControlBindings.h"

#include <array>
#include <memory>

class KelTavAmpAudioProcessor;

namespace keltav
{
// The "pedals" page: RIZUVUD, DURUDEZI and VADER over one board image. Every control is
// bound to the parameter tree through an attachment; what the page draws beyond its
// children (the VADER type switch, pressed footswitches) is read from the tree and the
// footswitches when it paints. Message thread only; the page repaints itself when the
// VADER type changes.
class PedalsView : public EditorPage
{
public:
    // The knobs' look: the kit's image knob, stretched over the slider.
    using ImageKnobLookAndFeel = keltav::ImageKnobLookAndFeel;

    explicit PedalsView (KelTavAmpAudioProcessor&);
    // The same page on any parameter tree (a tree without some of the page's parameters
    // leaves those controls unbound).
    explicit PedalsView (juce::AudioProcessorValueTreeState&);
    ~PedalsView() override;

    void resized() override;
    void paintOverChildren (juce::Graphics&) override;

    //==============================================================================
    // The lit LED of one pedal, drawn while its footswitch is on. A click on it, with any
    // mouse button, clicks the footswitch.
    class LedImage : public juce::Component,
                     public juce::Button::Listener
    {
    public:
        LedImage (juce::Button& footswitch, const juce::Image& image);
        ~LedImage() override;

        bool hasImage() const noexcept { return image.isValid(); }

        void paint (juce::Graphics&) override;
        void mouseDown (const juce::MouseEvent&) override;

        void buttonClicked (juce::Button*) override {}
        void buttonStateChanged (juce::Button*) override;

    private:
        juce::Image image;
        // Watched, so that an LED outliving its footswitch never touches it again.
        juce::Component::SafePointer<juce::Button> footswitch;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LedImage)
    };

    // A hot spot that flips a bool parameter in one gesture, with any mouse button.
    class InvisibleSwitch : public juce::Component
    {
    public:
        InvisibleSwitch (juce::AudioProcessorValueTreeState& tree, const juce::String& parameterID);

        void mouseDown (const juce::MouseEvent&) override;

    private:
        juce::AudioProcessorValueTreeState* tree;
        juce::String parameterID;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InvisibleSwitch)
    };

    //==============================================================================
    enum Pedal { rizuvud, durudezi, vader, numPedals };
    static constexpr int numKnobs = 9;

    struct KnobPlace
    {
        const char* parameterID;
        Pedal pedal;
        juce::Rectangle<int> bounds;
    };

    struct PedalPlace
    {
        const char* onParameterID;
        juce::Rectangle<int> led;
        juce::Rectangle<int> footswitch;
    };

    // The page's layout, in the order the controls are made.
    static const std::array<KnobPlace, numKnobs>& knobPlaces();
    static const std::array<PedalPlace, numPedals>& pedalPlaces();
    static juce::Rectangle<int> typeSwitchArea() noexcept { return { 800, 184, 48, 48 }; }

    // For tests and the snapshot tool.
    InteractiveSlider& knob (int index)        { return knobs[(size_t) index]; }
    juce::ToggleButton& footswitch (Pedal p)   { return footswitches[(size_t) p]; }
    LedImage& led (Pedal p)                    { return *leds[(size_t) p]; }
    InvisibleSwitch& typeSwitch()              { return *vaderTypeSwitch; }

private:
    juce::AudioProcessorValueTreeState& tree;

    std::array<juce::Image, numPedals> ledImages, pressedImages;
    juce::Image typeSwitchImage;

    // Declared before the controls that use them: they outlive them.
    std::array<std::unique_ptr<ImageKnobLookAndFeel>, numPedals> knobLooks;

    std::array<InteractiveSlider, numKnobs> knobs;
    std::array<juce::ToggleButton, numPedals> footswitches;
    // After the footswitches: each LED is gone before its footswitch.
    std::array<std::unique_ptr<LedImage>, numPedals> leds;
    std::unique_ptr<InvisibleSwitch> vaderTypeSwitch;

    std::array<SliderAttachmentHolder, numKnobs> knobAttachments;
    std::array<std::unique_ptr<ButtonParameterBinding>, numPedals> footswitchAttachments;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PedalsView)
};

// A new LED bound to that footswitch, not yet added to a parent.
std::unique_ptr<PedalsView::LedImage> makeLedImage (juce::Button& footswitch, const juce::Image& image);
} // namespace keltav
