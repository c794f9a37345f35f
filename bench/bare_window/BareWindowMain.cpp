// A bare JUCE program of the standalone's kind: one DocumentWindow with the native title bar,
// an empty content of the editor's size, JUCE's message loop and nothing of ours. What it
// costs at rest and minimised (tools/idle_cost.sh) is the floor JUCE itself sets.
// KELTAV_BARE_AUDIO=1 also opens the JACK device with a silent callback, as the standalone
// opens its device.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
    struct Silence : juce::AudioIODeviceCallback
    {
        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int outputCount,
                                               int samples, const juce::AudioIODeviceCallbackContext&) override
        {
            for (int c = 0; c < outputCount; ++c)
                if (outputs[c] != nullptr)
                    juce::FloatVectorOperations::clear (outputs[c], samples);
        }
        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}
    };

    struct BareWindow : juce::DocumentWindow
    {
        BareWindow()
            : DocumentWindow ("kelTAV bare", juce::Colours::black,
                              DocumentWindow::minimiseButton | DocumentWindow::closeButton, true)
        {
            setUsingNativeTitleBar (true);
            content.setSize (992, 745);
            setContentNonOwned (&content, true);
            centreWithSize (getWidth(), getHeight());
            setVisible (true);
        }

        void closeButtonPressed() override { juce::JUCEApplicationBase::quit(); }

        juce::Component content;
    };
}

class BareWindowApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override    { return "kelTAV bare"; }
    const juce::String getApplicationVersion() override { return "1.0"; }

    void initialise (const juce::String&) override
    {
        if (juce::SystemStats::getEnvironmentVariable ("KELTAV_BARE_AUDIO", {}) == "1")
        {
            devices.setCurrentAudioDeviceType ("JACK", true);
            devices.initialiseWithDefaultDevices (1, 2);
            devices.addAudioCallback (&silence);
        }
        window = std::make_unique<BareWindow>();
    }

    void shutdown() override
    {
        window.reset();
        devices.removeAudioCallback (&silence);
        devices.closeAudioDevice();
    }

private:
    juce::AudioDeviceManager devices;
    Silence silence;
    std::unique_ptr<BareWindow> window;
};

START_JUCE_APPLICATION (BareWindowApplication)
