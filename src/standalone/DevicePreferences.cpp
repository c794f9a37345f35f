/*
 * Shapes the standalone app's audio device setup to its preferences. The driver type is the stored
 * preferred one if available, else an ASIO type. Device names must be in the driver's current
 * list, the buffer size should be a standard one, outputs are capped, and exactly one input
 * channel is remembered per type and device. applyDevicePreferences runs these steps in order:
 * each step applies a changed setup at once, the first error text ends the pass, and later steps
 * re-read the device because an apply may reopen it. rescanDevices and its helpers deal with a
 * driver that closes its own device, waiting (on Linux/BSD) for that driver's thread before
 * letting the device go. The last buffer request per device manager is kept in a static map; input
 * channel names are kept in the PropertySet.
 */
#include "standalone/DevicePreferences.h"

#include <atomic>
#include <map>

#if JUCE_LINUX || JUCE_BSD
 #include <sys/syscall.h>
 #include <unistd.h>
#endif

namespace juce::keltav_standalone
{
    namespace
    {
        // Smallest first; standardBufferSizes keeps this order, so chooseBufferSize's fallback to
        // getFirst picks the smallest standard size offered.
        constexpr int standardSizes[] { 16, 32, 64, 128, 256, 512, 1024, 2048 };

        // A driver may answer a buffer size other than the one asked for (and outside its
        // own list). The settings panel re-applies these rules on every device change, so
        // asking again would reopen the device for ever: the last request per device
        // manager is remembered and not repeated while the device still gives that answer.
        struct BufferRequest
        {
            String typeName, deviceName;
            int asked = 0, answered = 0;
        };

        std::map<const AudioDeviceManager*, BufferRequest>& bufferRequests()
        {
            // One entry per device-manager address, created on first use by operator[] in
            // fixBufferSize.
            static std::map<const AudioDeviceManager*, BufferRequest> requests;
            return requests;
        }

        // The kernel's id of the driver thread that last stopped a device, 0 for none.
        std::atomic<int64> driverThread { 0 };

        bool driverThreadRunning()
        {
           #if JUCE_LINUX || JUCE_BSD
            // A thread of this process has a directory under /proc/self/task while it runs, so its
            // presence means the driver thread is still alive.
            auto id = driverThread.load();
            if (id != 0 && File ("/proc/self/task/" + String (id)).isDirectory())
                return true;
            // Reset to 0 only if the value is still the one read, so an id stored meanwhile by
            // noteDeviceStoppedOnDriverThread is kept. On other platforms this always returns
            // false.
            driverThread.compare_exchange_strong (id, 0);
           #endif
            return false;
        }

        // JACK's device reports no buffer size from the moment its driver dropped its client;
        // it is closed at the end of that.
        bool beingClosedByDriver (AudioIODevice* device)
        {
            return device != nullptr && device->isOpen() && device->getCurrentBufferSizeSamples() <= 0;
        }

        bool closedByDriver (AudioIODevice* device)
        {
            return device != nullptr && ! device->isOpen();
        }

        // A device its driver closed, or is closing, while that driver's thread still runs.
        bool driverStillClosing (AudioDeviceManager& deviceManager, int waitMilliseconds)
        {
            const auto busy = [&deviceManager]
            {
                auto* device = deviceManager.getCurrentAudioDevice();
                // Busy while the device is closing now, or is already closed and the thread that
                // stopped it still runs.
                return beingClosedByDriver (device) || (closedByDriver (device) && driverThreadRunning());
            };
            // A negative wait counts as 0, which gives one check. The difference is cast to int so
            // the deadline test still holds when the millisecond counter wraps.
            const auto until = Time::getMillisecondCounter() + (uint32) jmax (0, waitMilliseconds);
            while (busy())
            {
                // Still busy at the deadline: the caller is told the driver is still closing.
                if ((int) (until - Time::getMillisecondCounter()) <= 0)
                    return true;
                Thread::sleep (5);
            }
            return false;
        }

        String defaultName (const StringArray& names, int index)
        {
            if (names.isEmpty())
                return {};
            // A default index out of range, such as -1, falls back to the first listed name.
            return isPositiveAndBelow (index, names.size()) ? names[index] : names[0];
        }

        String apply (AudioDeviceManager& deviceManager, const AudioDeviceManager::AudioDeviceSetup& setup)
        {
            // true makes the device manager treat this as the user's chosen device, so it goes
            // into its saved state.
            return deviceManager.setAudioDeviceSetup (setup, true);
        }

        // The name, not the type object: before any device opened the device manager names
        // no type yet hands out its first one, which would pass for the preferred type.
        String currentTypeName (AudioDeviceManager& deviceManager)
        {
            return deviceManager.getCurrentAudioDeviceType();
        }

        bool switchDriverType (AudioDeviceManager& deviceManager, PropertySet* settings)
        {
            const auto preferred = loadPreferredDriverType (settings);
            auto chosen = findAsioDeviceType (deviceManager);
            // The preferred type wins only if a type of that name is available; otherwise the
            // first ASIO type is used, and nothing happens when there is none.
            if (preferred.isNotEmpty())
                for (auto* type : deviceManager.getAvailableDeviceTypes())
                    if (type->getTypeName() == preferred)
                        chosen = preferred;

            if (chosen.isEmpty() || chosen == currentTypeName (deviceManager))
                return false;

            // The saved setup stored under audioSetupKey is dropped when the type changes.
            if (settings != nullptr)
                settings->removeValue (audioSetupKey);
            // A device its driver closed is let go before the type changes.
            releaseClosedDevice (deviceManager, driverChangeWaitMilliseconds);
            deviceManager.setCurrentAudioDeviceType (chosen, true);
            return true;
        }

        String fixDeviceNames (AudioDeviceManager& deviceManager, AudioIODeviceType& type)
        {
            // Nothing is changed if the rescan cannot finish, for example while a driver is still
            // closing the device.
            if (! rescanDevices (deviceManager, type))
                return {};
            auto setup = deviceManager.getAudioDeviceSetup();

            const auto outNames = type.getDeviceNames (false);
            const auto inNames = type.hasSeparateInputsAndOutputs() ? type.getDeviceNames (true) : outNames;
            // A driver that lists nothing (JACK without its server) keeps the chosen names, so
            // the device opens again when it is back.
            if (outNames.isEmpty() && inNames.isEmpty())
                return {};
            bool changed = false;

            const auto replace = [&changed] (String& name, const String& replacement)
            {
                changed = changed || name != replacement;
                name = replacement;
            };

            // A missing or unlisted output name is replaced by the driver's default device, or by
            // its first one.
            if (setup.outputDeviceName.isEmpty() || ! outNames.contains (setup.outputDeviceName))
                replace (setup.outputDeviceName, defaultName (outNames, type.getDefaultDeviceIndex (false)));

            if (type.hasSeparateInputsAndOutputs())
            {
                if (setup.inputDeviceName.isEmpty() || ! inNames.contains (setup.inputDeviceName))
                    replace (setup.inputDeviceName, defaultName (inNames, type.getDefaultDeviceIndex (true)));
            }
            else if (setup.inputDeviceName != setup.outputDeviceName)
            {
                setup.inputDeviceName = setup.outputDeviceName;
                changed = true;
            }

            // Applied only when a name changed, so an unchanged setup does not reopen the device.
            return changed ? apply (deviceManager, setup) : String();
        }

        // requested: the size later changes of this pass must ask for. The toolkit keeps the
        // size a driver answered in the setup, and asking for that off-list size again makes
        // it pick another one.
        String fixBufferSize (AudioDeviceManager& deviceManager, AudioIODevice& device, int& requested)
        {
            auto setup = deviceManager.getAudioDeviceSetup();
            const auto size = chooseBufferSize (device.getAvailableBufferSizes(),
                                                device.getCurrentBufferSizeSamples(), setup.bufferSize);
            // The size already matches the setup, so nothing is requested.
            if (size == setup.bufferSize)
                return {};

            auto& last = bufferRequests()[&deviceManager];
            const auto typeName = currentTypeName (deviceManager);
            // Example, assuming the preferred size is 128: offered {64, 128, 256}, the driver
            // answered 96 to a request for 128, and the setup now holds 96. chooseBufferSize picks
            // 128 again, and this check stops a second request while the same device still answers
            // 96.
            if (last.asked == size && last.answered == device.getCurrentBufferSizeSamples()
                && last.typeName == typeName && last.deviceName == device.getName())
            {
                requested = size;
                return {};
            }

            setup.bufferSize = size;
            requested = size;
            const auto error = apply (deviceManager, setup);

            auto* reopened = deviceManager.getCurrentAudioDevice();
            // Records what was asked and what the reopened device actually gives, for the check
            // above on the next pass.
            last = { typeName, reopened != nullptr ? reopened->getName() : String(), size,
                     reopened != nullptr ? reopened->getCurrentBufferSizeSamples() : 0 };
            return error;
        }

        // Outputs: at most the wanted lowest; some output when there is one.
        bool fixOutputChannels (AudioDeviceManager::AudioDeviceSetup& setup, AudioIODevice& device, int outputs)
        {
            // Example: 8 outputs, outputs 2, bits {0, 1, 5}. Nothing lies above 8, there are 3 set
            // bits against 2 wanted, and bit 5 is cleared, leaving {0, 1}.
            const auto before = setup.outputChannels;
            const auto beforeDefault = setup.useDefaultOutputChannels;
            const int n = device.getOutputChannelNames().size();
            // outputs of 0 or less still asks for one output.
            const int wanted = jmax (1, outputs);

            // Bits at or above the device's channel count are cleared first.
            if (setup.outputChannels.getHighestBit() >= n)
                setup.outputChannels.setRange (n, setup.outputChannels.getHighestBit() + 1 - n, false);

            if (n > 0)
            {
                // Nothing left selected: the first min(wanted, n) outputs are turned on.
                if (setup.outputChannels.isZero())
                    setup.outputChannels.setRange (0, jmin (wanted, n), true);

                while (setup.outputChannels.countNumberOfSetBits() > wanted)
                    setup.outputChannels.clearBit (setup.outputChannels.getHighestBit());
            }
            else
            {
                setup.outputChannels.clear();
            }

            // Always an explicit channel set from here on, never the device's default.
            setup.useDefaultOutputChannels = false;
            return before != setup.outputChannels || beforeDefault != setup.useDefaultOutputChannels;
        }

        bool fixInputChannel (AudioDeviceManager& deviceManager, PropertySet* settings,
                              AudioDeviceManager::AudioDeviceSetup& setup, AudioIODevice& device)
        {
            const auto before = setup.inputChannels;
            const auto beforeDefault = setup.useDefaultInputChannels;
            const auto names = device.getInputChannelNames();
            const int m = names.size();

            if (m > 0)
            {
                // Input bits beyond the device's channels are dropped before choosing.
                if (setup.inputChannels.getHighestBit() >= m)
                    setup.inputChannels.setRange (m, setup.inputChannels.getHighestBit() + 1 - m, false);

                const auto active = device.getActiveInputChannels();
                int chosen = 0;
                // Precedence: the device's single active input, if in range; then the setup's
                // single input; then the remembered channel name for this device; and channel 0
                // when that name is not found.
                if (active.countNumberOfSetBits() == 1 && active.getHighestBit() < m)
                    chosen = active.getHighestBit();
                else if (setup.inputChannels.countNumberOfSetBits() == 1)
                    chosen = setup.inputChannels.getHighestBit();
                else
                    chosen = jmax (0, names.indexOf (loadLastInputChannel (deviceManager, settings)));

                setup.inputChannels.clear();
                setup.inputChannels.setBit (chosen);
                // The chosen name is stored so the next pass, or another device session, finds it.
                storeLastInputChannel (deviceManager, settings, names[chosen]);
            }
            else
            {
                // No inputs: the set is emptied, so the setup never names a channel the device
                // lacks.
                setup.inputChannels.clear();
            }

            setup.useDefaultInputChannels = false;
            return before != setup.inputChannels || beforeDefault != setup.useDefaultInputChannels;
        }

        String finalInputCheck (AudioDeviceManager& deviceManager, PropertySet* settings)
        {
            auto* device = deviceManager.getCurrentAudioDevice();
            if (device == nullptr)
                return {};

            const auto names = device->getInputChannelNames();
            const auto active = device->getActiveInputChannels();
            // Nothing to do without input names, or when exactly one in-range input is active.
            if (names.isEmpty() || (active.countNumberOfSetBits() == 1 && active.getHighestBit() < names.size()))
                return {};

            auto setup = deviceManager.getAudioDeviceSetup();
            setup.useDefaultInputChannels = false;
            setup.inputChannels.clear();
            // After the applies, the device still lacks exactly one valid active input, so the
            // remembered channel (or channel 0) is forced.
            const int k = jmax (0, names.indexOf (loadLastInputChannel (deviceManager, settings)));
            setup.inputChannels.setBit (k);
            storeLastInputChannel (deviceManager, settings, names[k]);
            return apply (deviceManager, setup);
        }
    }

    String applyDevicePreferences (AudioDeviceManager& deviceManager, PropertySet* settings, int outputs)
    {
        // Whether the type changed is not needed here: the steps below work on whatever type is
        // current.
        switchDriverType (deviceManager, settings);

        auto* type = deviceManager.getCurrentDeviceTypeObject();
        if (type == nullptr)
            return {};

        // An error from any step is returned at once, and the later steps do not run.
        if (auto error = fixDeviceNames (deviceManager, *type); error.isNotEmpty())
            return error;

        auto* device = deviceManager.getCurrentAudioDevice();
        // A device without channels (one whose driver went away) has nothing to shape, and
        // the channels chosen must outlive it.
        if (device == nullptr || (device->getOutputChannelNames().isEmpty() && device->getInputChannelNames().isEmpty()))
            return {};

        // Stays 0 when fixBufferSize returns early without choosing.
        int requestedSize = 0;
        if (auto error = fixBufferSize (deviceManager, *device, requestedSize); error.isNotEmpty())
            return error;

        // Fetched again, because applying the buffer size may have replaced the device object.
        device = deviceManager.getCurrentAudioDevice();
        if (device == nullptr)
            return {};

        auto setup = deviceManager.getAudioDeviceSetup();
        if (requestedSize > 0)
            setup.bufferSize = requestedSize;
        const bool outputsChanged = fixOutputChannels (setup, *device, outputs);
        const bool inputChanged = fixInputChannel (deviceManager, settings, setup, *device);
        // Inputs and outputs are applied in one call, and only when either changed.
        if (outputsChanged || inputChanged)
            if (auto error = apply (deviceManager, setup); error.isNotEmpty())
                return error;

        // Runs after every apply, because the active inputs can only be checked on the reopened
        // device.
        return finalInputCheck (deviceManager, settings);
    }

    bool rescanDevices (AudioDeviceManager& deviceManager, AudioIODeviceType& type, int waitMilliseconds)
    {
        // Twice at most: a device its driver closed during the first request is let go after
        // a second one, once its driver's thread has ended.
        for (int round = 0; round < 2; ++round)
        {
            // A driver still closing the device after the wait ends the rescan without result.
            if (driverStillClosing (deviceManager, waitMilliseconds))
                return false;

            // Read before scanning, so only a device that was already closed before the scan is
            // closed below.
            const bool closed = closedByDriver (deviceManager.getCurrentAudioDevice());
            type.scanForDevices();
            if (closed)
            {
                // The device manager lets go of the device its driver closed.
                deviceManager.closeAudioDevice();
                // Closing tells nobody: the open panel shows what the driver lists now.
                deviceManager.sendChangeMessage();
            }
            // Only isOpen now: the library may just have freed the client of a device it closed.
            if (! closedByDriver (deviceManager.getCurrentAudioDevice()))
                return true;
        }
        // Still closed after two rounds: the caller should not rely on the device list.
        return false;
    }

    void releaseClosedDevice (AudioDeviceManager& deviceManager, int waitMilliseconds)
    {
        auto* device = deviceManager.getCurrentAudioDevice();
        // Only a device that is closed, or being closed, by its driver leads to a rescan.
        if (auto* type = deviceManager.getCurrentDeviceTypeObject();
            type != nullptr && (closedByDriver (device) || beingClosedByDriver (device)))
            rescanDevices (deviceManager, *type, waitMilliseconds);
    }

    void noteDeviceStoppedOnDriverThread()
    {
       #if JUCE_LINUX || JUCE_BSD
        // Only a stop off the message thread is recorded, which is the driver's own thread. On
        // other platforms nothing is kept.
        if (! MessageManager::existsAndIsCurrentThread())
            driverThread = (int64) syscall (SYS_gettid);
       #endif
    }

    bool isDeviceRunning (AudioDeviceManager& deviceManager)
    {
        auto* device = deviceManager.getCurrentAudioDevice();
        // Needs the device to be open and playing, not just present.
        return device != nullptr && device->isOpen() && device->isPlaying();
    }

    AudioDeviceManager::AudioDeviceSetup chosenSetup (AudioDeviceManager& deviceManager)
    {
        auto setup = deviceManager.getAudioDeviceSetup();
        const auto xml = deviceManager.createStateXml();
        // The saved state is used only when it belongs to the current type; otherwise the live
        // setup is returned unchanged.
        if (xml == nullptr || xml->getStringAttribute ("deviceType") != currentTypeName (deviceManager))
            return setup;

        // Read as the device manager reads its own state.
        if (xml->getStringAttribute ("audioDeviceName").isNotEmpty())
        {
            // A single shared name sets both directions, just as the device manager reads a type
            // without separate inputs.
            setup.inputDeviceName = setup.outputDeviceName = xml->getStringAttribute ("audioDeviceName");
        }
        else
        {
            setup.inputDeviceName = xml->getStringAttribute ("audioInputDeviceName");
            setup.outputDeviceName = xml->getStringAttribute ("audioOutputDeviceName");
        }
        setup.bufferSize = xml->getIntAttribute ("audioDeviceBufferSize", setup.bufferSize);
        setup.sampleRate = xml->getDoubleAttribute ("audioDeviceRate", setup.sampleRate);
        // Without a saved attribute, "11" in base 2 selects channels 0 and 1, and the
        // default-channel flags below are set.
        setup.inputChannels.parseString (xml->getStringAttribute ("audioDeviceInChans", "11"), 2);
        setup.outputChannels.parseString (xml->getStringAttribute ("audioDeviceOutChans", "11"), 2);
        setup.useDefaultInputChannels = ! xml->hasAttribute ("audioDeviceInChans");
        setup.useDefaultOutputChannels = ! xml->hasAttribute ("audioDeviceOutChans");
        return setup;
    }

    String chosenDeviceName (AudioDeviceManager& deviceManager)
    {
        const auto setup = chosenSetup (deviceManager);
        // The output name is preferred; the input name is used only when the output name is empty.
        return setup.outputDeviceName.isNotEmpty() ? setup.outputDeviceName : setup.inputDeviceName;
    }

    ReopenOutcome reopenChosenDevice (AudioDeviceManager& deviceManager, PropertySet* settings, int outputs,
                                      bool orDefaultDevice, int waitMilliseconds)
    {
        auto* type = deviceManager.getCurrentDeviceTypeObject();
        if (type == nullptr)
            return {};

        auto setup = chosenSetup (deviceManager);
        // Closed first: a driver may not list a device that is still open (ALSA). One its
        // driver closed goes once the driver was asked.
        if (auto* device = deviceManager.getCurrentAudioDevice(); device != nullptr && device->isOpen()
                                                                  && device->getCurrentBufferSizeSamples() > 0)
            deviceManager.closeAudioDevice();
        if (! rescanDevices (deviceManager, *type, waitMilliseconds))
            return {};

        const auto outNames = type->getDeviceNames (false);
        const bool separate = type->hasSeparateInputsAndOutputs();
        const auto inNames = separate ? type->getDeviceNames (true) : outNames;
        // An empty name counts as listed, so a type without inputs, for example, does not block
        // the reopen.
        const auto listed = [] (const String& name, const StringArray& names) { return name.isEmpty() || names.contains (name); };
        const bool named = setup.outputDeviceName.isNotEmpty() || setup.inputDeviceName.isNotEmpty();

        // No chosen names, or a name the driver no longer lists, falls back to the defaults only
        // when orDefaultDevice is set.
        if (! named || ! listed (setup.outputDeviceName, outNames) || ! listed (setup.inputDeviceName, inNames))
        {
            if (! orDefaultDevice)
                return {};
            setup.outputDeviceName = defaultName (outNames, type->getDefaultDeviceIndex (false));
            setup.inputDeviceName = separate ? defaultName (inNames, type->getDefaultDeviceIndex (true)) : setup.outputDeviceName;
            if (setup.outputDeviceName.isEmpty() && setup.inputDeviceName.isEmpty())
                return {};
        }

        // An outcome built from true and the error text means an open was attempted. After a
        // successful open, the preferences are applied to the new device.
        if (auto error = deviceManager.setAudioDeviceSetup (setup, true); error.isNotEmpty())
            return { true, error };
        return { true, applyDevicePreferences (deviceManager, settings, outputs) };
    }

    String findAsioDeviceType (AudioDeviceManager& deviceManager)
    {
        // The first type whose name contains "ASIO", in any case; empty when there is none.
        for (auto* type : deviceManager.getAvailableDeviceTypes())
            if (type->getTypeName().containsIgnoreCase ("ASIO"))
                return type->getTypeName();
        return {};
    }

    Array<int> standardBufferSizes (const Array<int>& offered)
    {
        Array<int> result;
        // Keeps the offered sizes that are in standardSizes, in that table's order.
        for (auto size : standardSizes)
            if (offered.contains (size))
                result.add (size);
        return result;
    }

    int chooseBufferSize (const Array<int>& offered, int current, int setupSize)
    {
        const auto standard = standardBufferSizes (offered);
        // Precedence: a valid current size; then the setup size if standard, or else offered; then
        // the preferred size if offered, else the smallest standard one; and last, current or
        // setupSize. Example: offered {64, 128, 256}, current 0, setup 512 gives the preferred
        // size if it is offered, else 64.
        if (current > 0 && offered.contains (current))
            return current;
        if (standard.contains (setupSize))
            return setupSize;
        if (setupSize > 0 && offered.contains (setupSize))
            return setupSize;
        if (! standard.isEmpty())
            return standard.contains (preferredBufferSize) ? preferredBufferSize : standard.getFirst();
        // No standard size offered: keeps what the device has, or the setup size, even if the
        // driver does not list it.
        return current > 0 ? current : setupSize;
    }

    String loadPreferredDriverType (PropertySet* settings)
    {
        return settings != nullptr ? settings->getValue (preferredDriverTypeKey) : String();
    }

    void storePreferredDriverType (PropertySet* settings, const String& typeName)
    {
        if (settings != nullptr)
            settings->setValue (preferredDriverTypeKey, typeName);
    }

    void clearPreferredDriverType (PropertySet* settings)
    {
        if (settings != nullptr)
            settings->removeValue (preferredDriverTypeKey);
    }

    String lastInputKey (AudioDeviceManager& deviceManager, PropertySet* settings)
    {
        if (settings == nullptr)
            return {};

        const auto setup = deviceManager.getAudioDeviceSetup();
        // Input device name, else the open device's name, else the output name, so that types
        // without separate inputs still get a key.
        auto device = setup.inputDeviceName;
        if (device.isEmpty())
        {
            auto* open = deviceManager.getCurrentAudioDevice();
            device = open != nullptr ? open->getName() : setup.outputDeviceName;
        }

        // The type and device name are hashed to 64 bits, so any characters in the names give a
        // key of hex digits only.
        const auto hash = (uint64) (currentTypeName (deviceManager) + "|" + device).hashCode64();
        String hex;
        auto rest = hash;
        // do-while writes at least one digit: a hash of 0 gives "0", and 0x1f gives "1f",
        // lowercase with no leading zeros.
        do
        {
            hex = String::charToString ("0123456789abcdef"[rest & 15]) + hex;
            rest >>= 4;
        } while (rest != 0);

        return lastInputKeyPrefix + hex;
    }

    String loadLastInputChannel (AudioDeviceManager& deviceManager, PropertySet* settings)
    {
        const auto key = lastInputKey (deviceManager, settings);
        // An empty key (no settings) gives an empty name without touching settings.
        return key.isNotEmpty() ? settings->getValue (key) : String();
    }

    void storeLastInputChannel (AudioDeviceManager& deviceManager, PropertySet* settings, const String& channelName)
    {
        const auto key = lastInputKey (deviceManager, settings);
        // Nothing is stored without settings, because lastInputKey is then empty.
        if (key.isNotEmpty())
            settings->setValue (key, channelName);
    }

    void clearLastInputChannels (PropertySet* settings)
    {
        if (settings == nullptr)
            return;

        const auto keys = settings->getAllProperties().getAllKeys();
        // Removes the remembered input of every type and device, not just the current one.
        for (auto& key : keys)
            if (key.startsWith (lastInputKeyPrefix))
                settings->removeValue (key);
    }
}
