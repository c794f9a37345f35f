#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include "ui/ParameterBinding.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include "ui/ImageKnobLookAndFeel.h"
#include "ui/InteractiveSlider.h"
#include "pages/EditorPage.h"
#include "ui/ValuePopups.h"
#include "pages/ControlBindings.h"

#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class KelTavAmpAudioProcessor;

struct SFXViewProbe;   // the tests' window into the page

namespace keltav
{
//==============================================================================
// Value texts of the sfx knobs' overlays: short forms without a blank ("250ms", "-3.5dB"),
// unlike the parameters' own value texts. Pure functions of the values they are given.

// The 14 knobs, in the order the page creates their overlays.
enum class SfxKnob
{
    delayTime, delayFeedback, delayModDepth, delayMix, delayLevel,
    reverbPredelay, reverbDecay, reverbHpf, reverbLpf, reverbMix, reverbTail,
    chorusRate, chorusDepth, chorusMix
};

constexpr int numSfxKnobs = 14;

// The parameter a knob shows (the Time knob's millisecond parameter for delayTime).
const char* sfxKnobParameterId (SfxKnob);

// Text for a plain value and the same value mapped to 0..1 through the parameter's range.
// The Time knob's form here is the millisecond one.
juce::String formatSfxKnobValue (SfxKnob, float raw, float normalised);

// Reverb decay control (0..1) to seconds, as the reverb engine reads it.
float sfxDecaySeconds (float control);

// Finds a parameter by ID; null when the tree has none.
using SfxParameterLookup = std::function<juce::RangedAudioParameter* (const juce::String&)>;

// The overlay text from the parameters' current values: the Time knob shows the division's
// name while "delayRackSync" is on. A missing parameter gives an empty text.
juce::String sfxKnobOverlayText (SfxKnob, const SfxParameterLookup&);

//==============================================================================
// The sfx page: a rack of delay, reverb and chorus units with image knobs and switches bound to
// the processor's parameters, and a value overlay over each knob while it is turned.
// Message thread only. The page follows its switches' parameters through its own reactions
// (the delay's time knob, its stereo switch, the chorus position); the editor calls its
// EditorPage hooks from its layout and its tick. The page reads the channel counts and the
// parameter tree, nothing the audio thread writes besides.
class SFXView : public EditorPage
{
public:
    // The knobs' look: the kit's image knob, stretched over the slider.
    using ImageKnobLookAndFeel = keltav::ImageKnobLookAndFeel;

    // A switch drawn as one image over the page's own "off" art. The state lives in a hidden
    // toggle (never a child) that a button attachment binds to the parameter.
    class ImageToggleButton : public juce::Component, private juce::Button::Listener
    {
    public:
        ImageToggleButton (juce::AudioProcessorValueTreeState&, const juce::String& parameterID,
                           juce::Image image, bool drawOnlyWhileActive);
        ~ImageToggleButton() override;

        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

        juce::ToggleButton& getToggle() noexcept     { return toggle; }

        // Active means the parameter is off (the image shows the "off" position).
        bool inverted = false;

    private:
        void buttonClicked (juce::Button*) override {}
        void buttonStateChanged (juce::Button*) override { repaint(); }

        juce::ToggleButton toggle;
        std::unique_ptr<ButtonParameterBinding> attachment;
        juce::Image image;
        bool drawOnlyWhileActive = true;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageToggleButton)
    };

    // A two-position button: one image for each state, one of them always drawn.
    class ImageStateButton : public juce::Component, private juce::Button::Listener
    {
    public:
        ImageStateButton (juce::AudioProcessorValueTreeState&, const juce::String& parameterID,
                          juce::Image offImage, juce::Image onImage);
        ~ImageStateButton() override;

        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

        juce::ToggleButton& getToggle() noexcept       { return toggle; }

    private:
        void buttonClicked (juce::Button*) override {}
        void buttonStateChanged (juce::Button*) override { repaint(); }

        juce::ToggleButton toggle;
        std::unique_ptr<ButtonParameterBinding> attachment;
        juce::Image offImage, onImage;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageStateButton)
    };

    explicit SFXView (KelTavAmpAudioProcessor&);
    ~SFXView() override;

    // Brings the Time knob's range, value, default and angles in line with "delayRackSync"
    // and the time or division. Deferred while the knob is held, and done on release.
    void updateDelayTimeDisplay();
    // Writes the Time knob's value to the parameter of the knob's current mode.
    void writeDelayTimeParameter();
    // Applies the mono-layout rule to the delay's stereo switch.
    void updateStereoModeState();
    // Ticks the knob value overlays (editor timer, while the page is visible).
    void tickKnobOverlays (juce::uint32 nowMs);
    // Shows a changed "chorusRackPrePost" (host automation).
    void repaintPrePostButton();

    void mouseUp (const juce::MouseEvent&) override;
    void resized() override;

    // EditorPage
    void followParameters() override { updateDelayTimeDisplay(); }
    void hostLayoutChanged() override;
    void tick (juce::uint32 nowMs) override { tickKnobOverlays (nowMs); }

private:
    friend struct ::SFXViewProbe;

    enum class TimeMode { none, milliseconds, division };

    juce::RangedAudioParameter* parameterFor (TimeMode) const;
    bool syncIsOn() const;
    void timeKnobDragStarted();
    void timeKnobDragEnded();
    void timeKnobReleased();
    void resetDelayTimeToDefault();
    std::vector<InteractiveSlider*> knobsInOverlayOrder();

    KelTavAmpAudioProcessor& processor;

    juce::Image reverbSwitchImage, delaySwitchImage, chorusSwitchImage, stereoSwitchImage, syncSwitchImage,
        modModeImage, chorusPositionOnImage, chorusPositionOffImage, delayKnobImage, reverbKnobImage,
        chorusKnobImage;

    std::unique_ptr<ImageKnobLookAndFeel> delayKnobLook, reverbKnobLook, chorusKnobLook;

    InteractiveSlider delayTime, delayFeedback, delayModDepth, delayMix, delayLevel;
    std::unique_ptr<ImageToggleButton> delayStereoMode, delayOn, delaySync, delayModMode;
    std::array<std::unique_ptr<rackKnobValueOverlay>, numSfxKnobs> knobOverlays;
    SliderAttachmentHolder delayFeedbackAttachment, delayModDepthAttachment, delayMixAttachment,
        delayLevelAttachment;

    InteractiveSlider reverbPredelay, reverbDecay, reverbLpf, reverbMix, reverbTail;
    ReverbHpfSlider reverbHpf;
    std::unique_ptr<ImageToggleButton> reverbOn;
    SliderAttachmentHolder reverbPredelayAttachment, reverbDecayAttachment, reverbHpfAttachment,
        reverbLpfAttachment, reverbMixAttachment, reverbTailAttachment;

    InteractiveSlider chorusRate, chorusDepth, chorusMix;
    std::unique_ptr<ImageStateButton> chorusPrePost;
    std::unique_ptr<ImageToggleButton> chorusOn;
    SliderAttachmentHolder chorusRateAttachment, chorusDepthAttachment, chorusMixAttachment;

    // The Time knob's hand binding.
    juce::RangedAudioParameter* delayTimeParameter = nullptr;
    juce::RangedAudioParameter* delayDivisionParameter = nullptr;
    TimeMode timeMode = TimeMode::none;                          // what the knob's range shows
    juce::RangedAudioParameter* timeGestureParameter = nullptr;  // the open drag gesture's parameter
    bool delayTimeDisplayPending = false;                        // a reaction came while held

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SFXView)
};

std::unique_ptr<SFXView::ImageToggleButton> makeImageToggleButton (juce::AudioProcessorValueTreeState&,
                                                                   const juce::String& parameterID,
                                                                   juce::Image image, bool drawOnlyWhileActive);
} // namespace keltav
