#pragma once

#include "standalone/StyledAudioDeviceSelector.h"

#include <functional>
#include <memory>

// The audio settings card that floats over the main window (StandaloneSettingsComponent)
// and the dimmed backdrop that holds it (StandaloneSettingsHost). CLOSE, Escape and a
// mouse-up outside the card close it; closing destroys host, card and selector at once.
// Message thread only.
namespace juce::keltav_standalone
{
    class KelStandalonePluginHolder;

    class StandaloneSettingsComponent : public Component,
                                        private Value::Listener
    {
    public:
        StandaloneSettingsComponent (KelStandalonePluginHolder& holder, AudioDeviceManager& deviceManager,
                                     int maxInputs, int maxOutputs);
        ~StandaloneSettingsComponent() override;

        void paint (Graphics&) override;
        void resized() override;
        void childBoundsChanged (Component*) override;

        void updateMuteButton();

        // The outputs the panel offers: the processor's main output layout, else the
        // holder's first channel configuration, else 0.
        static int maxOutputsFor (KelStandalonePluginHolder& holder);
        // The card's size for a selector of this height.
        static Rectangle<int> panelSizeFor (int selectorHeight) { return { 0, 0, 644, jmax (608, selectorHeight + 112) }; }

        std::function<void()> onClose;

        StyledAudioDeviceSelector& getSelector() { return selector; }
        TextButton& getMuteButton() { return muteButton; }
        TextButton& getResetButton() { return resetButton; }
        TextButton& getCloseButton() { return closeButton; }
        Label& getBrandLabel() { return brandLabel; }
        Label& getTitleLabel() { return titleLabel; }

    private:
        void valueChanged (Value&) override;
        bool showsMuteButton() const;

        KelStandalonePluginHolder* holder;
        Value shouldMuteInput;
        SettingsLookAndFeel lookAndFeel;
        StyledAudioDeviceSelector selector;
        Label brandLabel, titleLabel;
        TextButton muteButton, resetButton, closeButton;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneSettingsComponent)
    };

    //==============================================================================
    class StandaloneSettingsHost : public Component
    {
    public:
        StandaloneSettingsHost() = default;
        ~StandaloneSettingsHost() override;

        void mouseUp (const MouseEvent&) override;
        void paint (Graphics&) override;
        bool keyPressed (const KeyPress&) override;
        void resized() override;

        std::unique_ptr<StandaloneSettingsComponent> panel;
        std::function<void()> onClose;
    };

    // Builds the host around the panel. Closing calls releaseHost (which destroys the host,
    // typically by resetting the content's pointer to it) and repaints the content, but
    // only while the content still exists.
    std::unique_ptr<StandaloneSettingsHost> createSettingsHost (std::unique_ptr<StandaloneSettingsComponent> panel,
                                                                Component::SafePointer<Component> content,
                                                                std::function<void()> releaseHost);
}
