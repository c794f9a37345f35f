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
