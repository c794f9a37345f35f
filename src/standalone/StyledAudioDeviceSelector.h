#pragma once

#include "standalone/ScopedAlert.h"
#include "standalone/StandaloneLookAndFeels.h"

// The body of the audio settings panel: driver type, sample rate, buffer size, output and
// input devices, output channels (up to a maximum), exactly one input channel, a test sound
// and the input meter. Every change goes to the device manager and then through the device
// preference rules, so the one-input and two-output policy and the remembered input hold
// whatever the user picks. Message thread only.
//
// The toggles never change by themselves: a click asks the device manager, and the grids
// show what it reads back.
namespace juce::keltav_standalone
{
    class StyledAudioDeviceSelector : public Component,
                                      private ChangeListener
    {
    public:
        StyledAudioDeviceSelector (AudioDeviceManager& deviceManager, int maxInputs, int maxOutputs,
                                   SettingsLookAndFeel& lookAndFeel, PropertySet* settings);
        ~StyledAudioDeviceSelector() override;

        void paint (Graphics&) override;
        void resized() override;

        void refreshAll();
        void applySetup (const AudioDeviceManager::AudioDeviceSetup& setup);
        void reapplyDevicePreferences();
        void resetAudio();

        void driverTypeChanged();
        void deviceChosen (bool isInput);
        void channelToggled (int index, bool isInput);
        void sampleRateChosen();
        void bufferSizeChosen();

        void showDeviceError (const String& text);

        static constexpr const char* errorTitle = "Error when trying to open audio device!";
        // Shown in the sample rate and buffer size rows while the chosen device does not run.
        static constexpr const char* unavailableText = "Device unavailable";
        static constexpr const char* unavailableHint = "Reconnect it, or press RESET AUDIO";

        // What an empty channel grid says instead (output side, input side): why it lists no
        // channel. With the driver type's name where it lists no device.
        static String emptyGridText (bool isInput, bool deviceRuns, bool deviceListed, const String& typeName);
        const String& getGridText (int index) const { return gridTexts[jlimit (0, 1, index)]; }

        //==============================================================================
        // Two columns of channel toggles, 30 pixels a row.
        class ChannelGridContent : public Component
        {
        public:
            ChannelGridContent (SettingsLookAndFeel& lookAndFeel, bool isInput);
            ~ChannelGridContent() override;

            void resized() override;
            void setChannelNames (const StringArray& names);
            void setStates (const BigInteger& bits);

            int getNumToggles() const { return toggles.size(); }
            ToggleButton* getToggle (int index) const { return toggles[index]; }

            std::function<void (int channelIndex, bool isInput)> onToggle;

        private:
            SettingsLookAndFeel* lookAndFeel;
            bool isInput;
            OwnedArray<ToggleButton> toggles;
        };

        //==============================================================================
        // Reached by the tests and the panel's snapshots.
        ComboBox& getDriverBox() { return driverBox; }
        ComboBox& getSampleRateBox() { return sampleRateBox; }
        ComboBox& getBufferSizeBox() { return bufferSizeBox; }
        ComboBox& getOutputDeviceBox() { return outputDeviceBox; }
        ComboBox& getInputDeviceBox() { return inputDeviceBox; }
        TextButton& getTestButton() { return testButton; }
        StandaloneInputLevelMeter& getInputMeter() { return inputMeter; }
        ChannelGridContent& getOutputGrid() { return outputGrid; }
        ChannelGridContent& getInputGrid() { return inputGrid; }
        Viewport& getOutputViewport() { return outputViewport; }
        Viewport& getInputViewport() { return inputViewport; }
        Label& getOutputChannelsLabel() { return outputChannelsLabel; }
        Label& getInputChannelLabel() { return inputChannelLabel; }
        const ScopedAlert& getErrorBox() const { return errorBox; }
        int getMaxInputs() const noexcept { return maxInputs; }
        int getMaxOutputs() const noexcept { return maxOutputs; }
        Rectangle<int> getGridFrame (int index) const { return gridFrames[jlimit (0, 1, index)]; }

    private:
        void changeListenerCallback (ChangeBroadcaster*) override;

        StringArray deviceNames (bool inputSide) const;
        String currentDeviceName (bool inputSide) const;
        StringArray driverTypeNames() const;
        String currentTypeName() const;
        void fillDeviceBox (ComboBox& box, bool inputSide);
        void fillDriverBox();
        void fillSampleRates();
        void fillBufferSizes();

        AudioDeviceManager* deviceManager;
        int maxInputs, maxOutputs;
        SettingsLookAndFeel* lookAndFeel;

        Label sampleRateLabel, bufferSizeLabel, outputLabel, outputChannelsLabel, inputLabel, inputChannelLabel;
        ComboBox sampleRateBox, bufferSizeBox, outputDeviceBox, inputDeviceBox, driverBox;
        TextButton testButton;
        StandaloneInputLevelMeter inputMeter;
        Viewport outputViewport, inputViewport;
        ChannelGridContent outputGrid, inputGrid;
        ScopedAlert errorBox;

        bool updating = false, applying = false, reapplying = false;
        PropertySet* settings;
        Rectangle<int> gridFrames[2];
        String gridTexts[2];

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StyledAudioDeviceSelector)
    };
}
