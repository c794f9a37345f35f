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
    // Asks the driver for its devices again. A device its driver closed (JACK's, when its
    // server went away) is let go first, and again if it closed meanwhile: JACK's library,
    // asked once its server is gone, drops the state such a device's pending port updates
    // still reach, and aborts the program when they run.
    void rescanDevices (AudioDeviceManager& deviceManager, AudioIODeviceType& type);
    // Closes a device that no longer runs, asks the driver for its devices again and opens
    // the chosen setup, then applies the preferences. A chosen device the driver does not
    // list is left closed, unless orDefaultDevice: then the driver's default device opens.
    struct ReopenOutcome
    {
        bool listed = false;   // the driver listed the device it tried
        String error;          // the device manager's error text
    };
    ReopenOutcome reopenChosenDevice (AudioDeviceManager& deviceManager, PropertySet* settings, int outputs, bool orDefaultDevice);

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
