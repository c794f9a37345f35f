#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include "ui/ParameterBinding.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include "ui/ImageKnobLookAndFeel.h"
#include "ui/InteractiveSlider.h"
#include "pages/EditorPage.h"
#include "pages/ControlBindings.h"

#include <array>
#include <atomic>
#include <memory>

class KelTavAmpAudioProcessor;

namespace keltav
{
// The "amps" page: one of the two amplifier channels, with nine knobs and five toggles that
// are rebound to the shown channel's parameters, a "SAFE" toggle for the limiter, an
// advanced card that holds the toggles, a channel button and a hot spot on the power switch.
//
// Message thread only. It reads the channel, the bypass and the power tubes from the tree
// when it lays out or paints, and follows their changes through its own reactions: a new
// channel rebinds the controls, a new power tube relabels its toggle, the bypass lays the
// page out again. The I key opens and closes the advanced card on any page.
class AmpView : public EditorPage
{
public:
    // The knobs' look: the kit's image knob, one per channel, on a whole-pixel square.
    using KnobLookAndFeel = ImageKnobLookAndFeel;

    explicit AmpView (KelTavAmpAudioProcessor&);
    // The same page on any parameter tree. Without `channelSwitch` the page shows channel 1
    // and its channel button does nothing; without `tabBypassAmp` the amplifier reads as
    // running and the power switch does nothing.
    explicit AmpView (juce::AudioProcessorValueTreeState&);
    ~AmpView() override;

    // Rebinds the knobs and the five channel toggles to that channel and sets its tooltips;
    // the caller lays out and repaints afterwards.
    void attachChannel (bool secondChannel);
    // Shows the current channel's power-tube choice, then lays the page out again.
    void updatePowerTubeLabel();
    // Opens the advanced card when it is closed, closes it when it is open.
    void toggleAdvanced();
    // Shows the channel `channelSwitch` selects: rebinds the controls, relabels the power
    // tube, lays the page out and repaints it. The page's reaction to `channelSwitch`.
    void refreshChannel();

    void resized() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;

    // EditorPage: the shown channel and its power tube.
    void followParameters() override { refreshChannel(); }
    bool ownsKey (int letter) const override { return letter == 'I'; }
    void keyAction (int) override { toggleAdvanced(); }

    //==============================================================================
    // The card behind the advanced toggles.
    class AdvancedAmpCard : public juce::Component
    {
    public:
        AdvancedAmpCard() = default;
        void paint (juce::Graphics&) override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AdvancedAmpCard)
    };

    // The power switch of the amplifier face: a left click flips `tabBypassAmp`.
    class AmpBypassHotspot : public juce::Component
    {
    public:
        explicit AmpBypassHotspot (juce::AudioProcessorValueTreeState& tree) : parameters (tree) {}
        void mouseDown (const juce::MouseEvent&) override;

    private:
        juce::AudioProcessorValueTreeState& parameters;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmpBypassHotspot)
    };

    //==============================================================================
    static constexpr int numKnobs = 9;
    static constexpr int numToggles = 6;
    enum Toggle { hpf, tight, bright, sag, powerTube, safe };   // the card's order, left to right

    struct KnobPlace
    {
        std::array<const char*, 2> parameterIDs;   // channel 1, channel 2
        std::array<int, 2> x;
        std::array<const char*, 2> tooltips;       // null: none
    };

    struct TogglePlace
    {
        const char* text;
        std::array<const char*, 2> parameterIDs;
    };

    static const std::array<KnobPlace, numKnobs>& knobPlaces();
    static const std::array<TogglePlace, numToggles>& togglePlaces();
    static constexpr std::array<int, 2> knobRowY { 328, 320 };
    static constexpr int knobSize = 48;
    static juce::Rectangle<int> hotspotArea (bool secondChannel) noexcept
    {
        return secondChannel ? juce::Rectangle<int> (752, 304, 112, 72) : juce::Rectangle<int> (832, 304, 72, 128);
    }
    static juce::Rectangle<int> advancedButtonArea() noexcept { return { 48, 516, 40, 40 }; }
    static juce::Rectangle<int> channelButtonArea() noexcept  { return { 864, 516, 80, 40 }; }

    // Width of a card toggle with that text: its glyphs in the toggle font, plus 8 a side.
    static int toggleWidth (const juce::String& text);

    // Clicking the toggle fades its text colour from off to on or back over 150 ms; its
    // previous click action still runs. A toggle is wrapped at most once.
    static void wrapToggleColourFade (juce::TextButton&);

    // The channel shown: 1 (second channel) when `channelSwitch` is on, else 0.
    int currentChannel() const noexcept;
    bool isBypassed() const noexcept;
    bool isAdvancedOpen() const noexcept { return card.isVisible(); }

    // For tests and the snapshot tool.
    InteractiveSlider& knob (int index)            { return knobs[(size_t) index]; }
    juce::TextButton& toggle (Toggle t)            { return toggles[(size_t) t]; }
    juce::TextButton& advancedButton()             { return advanced; }
    juce::TextButton& channelButton()              { return channel; }
    AmpBypassHotspot& bypassHotspot()              { return hotspot; }
    AdvancedAmpCard& advancedCard()                { return card; }

private:
    void setupAdvancedToggle (juce::TextButton&, const juce::String& text);
    void channelClicked();

    juce::AudioProcessorValueTreeState& tree;
    std::atomic<float>* channelValue = nullptr;
    std::atomic<float>* bypassValue = nullptr;

    std::array<juce::Image, 2> faceImages, switchImages, channelIcons;

    // Declared before the knobs: they outlive them.
    std::array<std::unique_ptr<KnobLookAndFeel>, 2> knobLooks;

    std::array<InteractiveSlider, numKnobs> knobs;
    std::array<juce::TextButton, numToggles> toggles;
    AdvancedAmpCard card;
    juce::TextButton advanced { "advanced" }, channel { "A" };
    AmpBypassHotspot hotspot;

    // After the controls: destroyed before them.
    std::array<SliderAttachmentHolder, numKnobs> knobAttachments;
    std::array<std::unique_ptr<ButtonParameterBinding>, numToggles> toggleAttachments;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmpView)
};
} // namespace keltav
