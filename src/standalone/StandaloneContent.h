/*
 * Declares the standalone window's content component and its banner. StandaloneContent owns the
 * banner, the editor and the settings host, listens to the editor's size, and turns banner clicks
 * into holder calls through the window it points to. The Banner only reads and listens to four
 * Values it does not own, reports clicks through its three callbacks, and runs every animation
 * from one Timer whose clock can be replaced.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "standalone/StandaloneLookAndFeels.h"
#include "standalone/StandaloneSettings.h"

#include <functional>
#include <memory>

// The main window's content: the banner on top, the plug-in's editor below it and, while
// open, the audio settings over both. The content follows the editor's size plus the banner.
// Message thread only.
namespace juce::keltav_standalone
{
    class KelStandaloneWindow;

    class StandaloneContent : public Component,
                              private ComponentListener
    {
    public:
        // Height of the banner strip: the content is the editor's height plus this, and the banner
        // draws its separator in its last row.
        static constexpr int bannerHeight = 49;

        class Banner : public Component,
                       private Value::Listener,
                       public Timer
        {
        public:
            // deviceLostValue (may be null): true while the audio device does not run;
            // noDeviceValue (may be null): what to say while no device is open at all.
            Banner (Value* shouldMuteInputValue, Value* recordingValue, Value* deviceLostValue = nullptr,
                    Value* noDeviceValue = nullptr);
            // Removes itself from every non-null Value it listens to, so those Values must outlive
            // the banner.
            ~Banner() override;

            void parentHierarchyChanged() override;
            void paint (Graphics&) override;
            void paintOverChildren (Graphics&) override;
            void resized() override;
            // Public so that tests can step the animations with their own clock.
            void timerCallback() override;

            // Shows the saved-take message for about 1.8 s in total: 150 ms in, 1.5 s held, 150 ms
            // out.
            void showRecordingSaved (int takeNumber);
            void updateMuteState();
            void updateRecordState();
            void updateStatusLabel();
            // Starts the timer when something animates and stops it when nothing does.
            void updateTimer();

            std::function<void()> onSettingsClicked;
            std::function<void()> onRecordClicked;
            // When set, it decides mute clicks and receives the requested state; when empty, the
            // banner writes the mute value itself.
            std::function<void (bool)> onMuteClicked;
            // Millisecond counter; tests put their own clock here.
            std::function<uint32()> clock = [] { return Time::getMillisecondCounter(); };

            TextButton& getMuteButton() noexcept { return muteButton; }
            TextButton& getRecordButton() noexcept { return recordButton; }
            TextButton& getSettingsButton() noexcept { return settingsButton; }
            Label& getStatusLabel() noexcept { return statusLabel; }
            int getStatusPhase() const noexcept { return statusPhase; }
            float getStatusAlpha() const noexcept { return statusAlpha; }
            float getDangerAlpha() const noexcept { return dangerAlpha; }
            bool isBlinkOn() const noexcept { return blinkOn; }

            static constexpr const char* mutedWarning = "Check your audio settings before unmuting.";
            static constexpr const char* deviceLostWarning = "The audio device is gone. Reconnect it, or press RESET AUDIO in SETTINGS.";

        private:
            void valueChanged (Value&) override;
            // Falls back to the system counter if clock has been emptied.
            uint32 now() const { return clock ? clock() : Time::getMillisecondCounter(); }

            TextButton muteButton, recordButton, settingsButton;
            // None of these are owned, and each may be null, in which case it counts as off or
            // empty.
            Value* shouldMuteInput;
            Value* recording;
            Value* deviceLost;
            Value* noDevice;
            ButtonLookAndFeel buttonLookAndFeel;
            Label statusLabel;
            String statusText;
            // 0 is idle, 1 fading in, 2 holding and 3 fading out.
            int statusPhase = 0;
            float statusAlpha = 0.0f;
            uint32 statusPhaseStart = 0;
            uint32 lastBlinkToggle = 0;
            bool blinkOn = false;
            // REC's danger-colour strength, from 0 to 1, moved from dangerFrom to dangerTo during
            // a fade.
            float dangerAlpha = 1.0f, dangerFrom = 1.0f, dangerTo = 1.0f;
            uint32 dangerFadeStart = 0;
            bool dangerFading = false;

            JUCE_DECLARE_NON_COPYABLE (Banner)
        };

        explicit StandaloneContent (KelStandaloneWindow& owner);
        ~StandaloneContent() override;

        Rectangle<int> getSizeToContainEditor() const;
        void openSettings();
        void closeSettings() { settingsHost.reset(); }
        void toggleRecording();
        void setInputMuted (bool muted);

        void resized() override;

        Banner& getBanner() noexcept { return banner; }
        AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }
        StandaloneSettingsHost* getSettingsHost() const noexcept { return settingsHost.get(); }

    private:
        void componentMovedOrResized (Component&, bool wasMoved, bool wasResized) override;
        void fitToEditor();

        // Not owned: the window that holds this content.
        KelStandaloneWindow* window;
        Banner banner;
        // Owned here; the destructor tells the processor before deleting it.
        std::unique_ptr<AudioProcessorEditor> editor;
        std::unique_ptr<StandaloneSettingsHost> settingsHost;
        // True only during fitToEditor, so resized() then moves the editor without resizing it.
        bool resizeGuard = false;

        JUCE_DECLARE_NON_COPYABLE (StandaloneContent)
    };
}
