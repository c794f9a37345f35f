#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

// The shape the standalone program wants its audio device in: the user's driver type (else
// an ASIO type), valid device names, a standard buffer size with 128 preferred, at most the
// wanted outputs and exactly one input, remembered per driver type and device.
// Message thread only.
namespace juce::keltav_standalone
{
    inline constexpr const char* preferredDriverTypeKey = "keltavStandalonePreferredDriverType";
    inline constexpr const char* lastInputKeyPrefix = "keltavStandaloneLastInput_";
    inline constexpr const char* audioSetupKey = "audioSetup";
    inline constexpr int preferredBufferSize = 128;
    // How long a change of driver type, RESET AUDIO or quitting waits for a driver still
    // closing a device on its own thread.
    inline constexpr int driverChangeWaitMilliseconds = 3000;

    // Returns the device manager's error text of the first setup change that fails, else empty.
    String applyDevicePreferences (AudioDeviceManager& deviceManager, PropertySet* settings, int outputs);

    // A device is open and its driver calls it.
    bool isDeviceRunning (AudioDeviceManager& deviceManager);
    // The setup last chosen for the current driver type: the device manager's stored state
    // when it is of this type (a device that went away has left the current setup), else
    // the current setup.
    AudioDeviceManager::AudioDeviceSetup chosenSetup (AudioDeviceManager& deviceManager);
    // The name of the device chosen for the current driver type, empty when none is.
    String chosenDeviceName (AudioDeviceManager& deviceManager);
    // JACK's device, when its server goes away, drops its client and closes itself on JACK's
    // thread, which goes on calling it (port changes, a second shutdown call) until the
    // server has gone. The library keeps that client until it is next asked for one (a list
    // of devices, a new device): then, its server gone, it closes every client it holds and
    // frees its shared state. So such a device must outlive JACK's thread, and must not
    // outlive the next request, or its queued port update reads the freed state and aborts
    // the program.
    //
    // Asks the driver for its devices again; a device its driver closed goes right after,
    // before any queued message runs. While a device is still being closed by its driver's
    // thread nothing is asked (false), after waiting up to waitMilliseconds for that thread.
    bool rescanDevices (AudioDeviceManager& deviceManager, AudioIODeviceType& type, int waitMilliseconds = 0);
    // Lets go of a device its driver closed, the same way, before the driver type changes
    // or the program quits; waits up to waitMilliseconds for its driver's thread.
    void releaseClosedDevice (AudioDeviceManager& deviceManager, int waitMilliseconds);
    // Called from a device's callback when the device is stopped: on a thread other than
    // the message thread that is its driver's, whose end the device must wait for.
    void noteDeviceStoppedOnDriverThread();
    // Closes a device that no longer runs, asks the driver for its devices again and opens
    // the chosen setup, then applies the preferences. A chosen device the driver does not
    // list is left closed, unless orDefaultDevice: then the driver's default device opens.
    struct ReopenOutcome
    {
        bool listed = false;   // the driver listed the device it tried
        String error;          // the device manager's error text
    };
    // A device still being closed by its driver's thread is waited for up to waitMilliseconds,
    // else nothing is tried (nothing listed).
    ReopenOutcome reopenChosenDevice (AudioDeviceManager& deviceManager, PropertySet* settings, int outputs,
                                      bool orDefaultDevice, int waitMilliseconds = 0);

    String findAsioDeviceType (AudioDeviceManager& deviceManager);
    Array<int> standardBufferSizes (const Array<int>& offered);
    int chooseBufferSize (const Array<int>& offered, int current, int setupSize);

    String loadPreferredDriverType (PropertySet* settings);
    void storePreferredDriverType (PropertySet* settings, const String& typeName);
    void clearPreferredDriverType (PropertySet* settings);

    String lastInputKey (AudioDeviceManager& deviceManager, PropertySet* settings);
    String loadLastInputChannel (AudioDeviceManager& deviceManager, PropertySet* settings);
    void storeLastInputChannel (AudioDeviceManager& deviceManager, PropertySet* settings, const String& channelName);
    void clearLastInputChannels (PropertySet* settings);
}
