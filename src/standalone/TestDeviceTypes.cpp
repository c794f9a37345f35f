/*
 * Stands in for audio driver types and their devices. Each type holds a list of device specs and
 * creates devices that register themselves as its current device. A device's open() fits the
 * channels, rate and buffer size to its spec, and its callback runs under a mutex, either when a
 * test calls pump() or on the device's own thread in real time. simulateClose() plays a driver
 * library whose thread closes the device and keeps its client. The type's dropKeptClient(), run on
 * every scan and create, ends that state and counts the faults in counters shared with whoever
 * asked for them.
 */
#include "standalone/TestDeviceTypes.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace juce::keltav_standalone
{
    //==============================================================================
    TestAudioDevice::TestAudioDevice (TestAudioDeviceType& ownerType, const TestDeviceSpec& deviceSpec)
        : AudioIODevice (deviceSpec.name, ownerType.getTypeName()), owner (ownerType), spec (deviceSpec)
    {
        owner.current = this;
    }

    TestAudioDevice::~TestAudioDevice()
    {
        // Closing first stops the real-time thread and tells the callback it stopped, before the
        // type's pointers to this device are cleared.
        close();
        if (owner.current == this)
            owner.current = nullptr;
        // A device deleted while the library still keeps its client counts as a fault, since that
        // library thread may still call it.
        if (owner.keptFor == this)
        {
            ++owner.faults->deletedWhileKept;
            owner.keptFor = nullptr;
        }
        if (owner.orphan == this)
            owner.orphan = nullptr;
    }

    String TestAudioDevice::open (const BigInteger& inputChannels, const BigInteger& outputChannels,
                                  double requestedRate, int requestedSize)
    {
        // Closing first means reopening an open device stops its callback before the settings
        // change; opens counts every attempt, refused ones included.
        close();
        ++opens;
        if (owner.openError.isNotEmpty())
            return owner.openError;

        activeInputs = inputChannels;
        // Clears every requested bit at or above the spec's channel count: with two input names
        // and bits 0 to 3 asked for, bits 2 and 3 go. An empty request has highest bit -1, which
        // jmax turns into a range of length 0.
        activeInputs.setRange (spec.inputNames.size(), jmax (0, activeInputs.getHighestBit() + 1), false);
        activeOutputs = outputChannels;
        activeOutputs.setRange (spec.outputNames.size(), jmax (0, activeOutputs.getHighestBit() + 1), false);

        // An unlisted rate falls back to the first listed one: 96000 on the default spec opens at
        // 44100.
        sampleRate = spec.sampleRates.contains (requestedRate) ? requestedRate : spec.sampleRates[0];

        // Zero asks for the spec's default. An unlisted size rounds up to the next listed size, or
        // down to the largest: on the ASIO spec 100 gives 128 and 1000 gives 512.
        bufferSize = requestedSize > 0 ? requestedSize : spec.defaultBufferSize;
        if (! spec.bufferSizes.contains (bufferSize))
        {
            int nearest = spec.bufferSizes.getLast();
            for (auto size : spec.bufferSizes)
                if (size >= bufferSize) { nearest = size; break; }
            bufferSize = nearest;
        }
        // The override gets the raw request, zero included, not the rounded size.
        if (owner.actualBufferSizeFor)
            bufferSize = owner.actualBufferSizeFor (requestedSize);

        opened = true;
        return {};
    }

    void TestAudioDevice::close()
    {
        stop();
        opened = false;
    }

    void TestAudioDevice::start (AudioIODeviceCallback* newCallback)
    {
        if (! opened || newCallback == nullptr)
            return;

        stop();
        // At least one channel each, so the pointer arrays stay valid when no channel is active.
        inputs.setSize (jmax (1, activeInputs.countNumberOfSetBits()), bufferSize);
        outputs.setSize (jmax (1, activeOutputs.countNumberOfSetBits()), bufferSize);
        // The callback is told before it is published under the lock, so no pump can run it before
        // it is ready.
        newCallback->audioDeviceAboutToStart (this);
        {
            const std::lock_guard<std::mutex> lock (callbackMutex);
            callback = newCallback;
        }

        if (owner.runDevicesInRealTime)
            runInRealTime (true);
    }

    void TestAudioDevice::stop()
    {
        // The real-time thread is joined before the swap, so it cannot pump again once the
        // callback is gone.
        runInRealTime (false);

        AudioIODeviceCallback* old = nullptr;
        {
            const std::lock_guard<std::mutex> lock (callbackMutex);
            std::swap (old, callback);
        }
        // audioDeviceStopped runs outside the lock: a callback calling isPlaying from there would
        // otherwise block on the non-recursive mutex.
        if (old != nullptr)
            old->audioDeviceStopped();
    }

    bool TestAudioDevice::isPlaying()
    {
        const std::lock_guard<std::mutex> lock (callbackMutex);
        return callback != nullptr;
    }

    void TestAudioDevice::pump (int blocks, int samplesPerBlock, const InputFiller& fillInput)
    {
        // The lock is held across every block, so stop() waits until a running pump has finished.
        const std::lock_guard<std::mutex> lock (callbackMutex);
        if (callback == nullptr || samplesPerBlock <= 0)
            return;

        const int numIns = activeInputs.countNumberOfSetBits();
        const int numOuts = activeOutputs.countNumberOfSetBits();
        inputs.setSize (jmax (1, numIns), samplesPerBlock, false, false, true);
        outputs.setSize (jmax (1, numOuts), samplesPerBlock, false, false, true);

        for (int b = 0; b < blocks; ++b)
        {
            // Only active inputs are filled; with none active the spare channel is passed with a
            // count of 0.
            for (int ch = 0; ch < numIns; ++ch)
            {
                auto* data = inputs.getWritePointer (ch);
                if (fillInput)
                {
                    fillInput (ch, data, samplesPerBlock);
                }
                else if (realTimeRunning.load())
                {
                    // A 220 Hz sine at 0.1 is fed only while running in real time; every channel
                    // starts from the same phase.
                    auto p = phase;
                    for (int i = 0; i < samplesPerBlock; ++i, p += 220.0 / sampleRate)
                        data[i] = 0.1f * (float) std::sin (MathConstants<double>::twoPi * p);
                }
                else
                {
                    FloatVectorOperations::clear (data, samplesPerBlock);
                }
            }
            // The phase advances once per block for all channels and stays in [0, 1): 256 samples
            // at 44100 Hz add about 1.277, leaving about 0.277.
            phase = std::fmod (phase + samplesPerBlock * 220.0 / sampleRate, 1.0);
            outputs.clear();

            callback->audioDeviceIOCallbackWithContext (inputs.getArrayOfReadPointers(), numIns,
                                                        outputs.getArrayOfWritePointers(), numOuts,
                                                        samplesPerBlock, {});
        }

        // Only the last block's output is kept.
        lastOutput.makeCopyOf (outputs, true);
    }

    void TestAudioDevice::simulateStop (bool fromForeignThread)
    {
        runInRealTime (false);

        AudioIODeviceCallback* old = nullptr;
        {
            const std::lock_guard<std::mutex> lock (callbackMutex);
            std::swap (old, callback);
        }
        if (old == nullptr)
            return;

        // The foreign thread is joined, so the callback has been told by the time this returns.
        if (fromForeignThread)
            std::thread ([old] { old->audioDeviceStopped(); }).join();
        else
            old->audioDeviceStopped();
    }

    void TestAudioDevice::simulateClose()
    {
        // The look at the ports is queued on the message thread first; if the type has made this
        // device an orphan by then, lookAtPorts counts a stale abort.
        portUpdate.triggerAsyncUpdate();
        owner.clientKept = true;
        owner.keptFor = this;
        std::atomic<bool> closed { false };
        // The thread marks the client dropped, so the current buffer size reads 0, then closes the
        // device and lingers while the type holds it.
        owner.libraryThread = std::thread ([this, &closed, &holding = owner.holdThread]
        {
            clientDropped = true;
            close();
            closed = true;
            while (holding.load())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        });
        // The thread touches the local closed flag only before its holding loop, so returning
        // while it is still held leaves it nothing dangling.
        while (! closed.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        // A held thread stays in libraryThread until holdLibraryThread(false) or dropKeptClient
        // joins it.
        if (! owner.holdThread.load())
            owner.libraryThread.join();
    }

    void TestAudioDevice::lookAtPorts()
    {
        if (owner.orphan == this)
            ++owner.faults->staleAborts;
    }

    void TestAudioDevice::runInRealTime (bool shouldRun)
    {
        // Asking for the state already in force does nothing.
        if (shouldRun == realTimeRunning.load())
            return;

        realTimeRunning = shouldRun;
        if (shouldRun)
        {
            realTimeThread = std::thread ([this]
            {
                // One block's length: 256 samples at 44100 Hz is 5804 microseconds. sleep_until an
                // advancing deadline keeps the timing from drifting over many blocks.
                const auto blockTime = std::chrono::microseconds ((int64) (1.0e6 * bufferSize / sampleRate));
                auto next = std::chrono::steady_clock::now();
                while (realTimeRunning.load())
                {
                    pump (1, bufferSize);
                    next += blockTime;
                    std::this_thread::sleep_until (next);
                }
            });
        }
        else if (realTimeThread.joinable())
        {
            realTimeThread.join();
        }
    }

    //==============================================================================
    TestAudioDeviceType::TestAudioDeviceType (const String& name, bool separateInputsAndOutputs,
                                              Array<TestDeviceSpec> deviceList)
        : AudioIODeviceType (name), separate (separateInputsAndOutputs), devices (std::move (deviceList))
    {
    }

    TestAudioDeviceType::~TestAudioDeviceType()
    {
        // Releases a held library thread and joins it, so no joinable thread is left at
        // destruction.
        holdLibraryThread (false);
    }

    StringArray TestAudioDeviceType::getDeviceNames (bool wantInputNames) const
    {
        StringArray names;
        // A type that is not listing shows nothing, and createDevice returns null for it as well.
        if (! listing)
            return names;
        // Types with separate inputs and outputs list a device only on the sides where it has
        // channels; other types list every device on both.
        for (auto& d : devices)
            if (! (wantInputNames ? d.inputNames : d.outputNames).isEmpty() || ! separate)
                names.add (d.name);
        return names;
    }

    int TestAudioDeviceType::getDefaultDeviceIndex (bool) const
    {
        return 0;
    }

    int TestAudioDeviceType::getIndexOfDevice (AudioIODevice* device, bool asInput) const
    {
        // The index is within the names listed for that side; an unknown device or null gives -1.
        return device != nullptr ? getDeviceNames (asInput).indexOf (device->getName()) : -1;
    }

    const TestDeviceSpec* TestAudioDeviceType::find (const String& deviceName) const
    {
        for (auto& d : devices)
            if (d.name == deviceName)
                return &d;
        return nullptr;
    }

    AudioIODevice* TestAudioDeviceType::createDevice (const String& outputDeviceName, const String& inputDeviceName)
    {
        if (! listing)
            return nullptr;
        // The output name wins; when it finds nothing, the input name is tried.
        const auto* spec = find (outputDeviceName.isNotEmpty() ? outputDeviceName : inputDeviceName);
        if (spec == nullptr)
            spec = find (inputDeviceName);
        if (spec == nullptr)
            return nullptr;

        // A pair of separate devices is modelled as one: the output's channels and names.
        dropKeptClient();
        ++created;
        return new TestAudioDevice (*this, *spec);
    }

    void TestAudioDeviceType::removeDevice (const String& deviceName)
    {
        devices.removeIf ([&] (const TestDeviceSpec& d) { return d.name == deviceName; });
        callDeviceChangeListeners();
    }

    void TestAudioDeviceType::addDevice (const TestDeviceSpec& spec)
    {
        devices.add (spec);
        callDeviceChangeListeners();
    }

    void TestAudioDeviceType::setListing (bool listsDevices)
    {
        listing = listsDevices;
    }

    void TestAudioDeviceType::setServerRunning (bool running)
    {
        // Going away stops the listing and closes the open device on the library thread; no
        // listener is called either way.
        listing = running;
        if (! running && current != nullptr)
            current->simulateClose();
    }

    void TestAudioDeviceType::holdLibraryThread (bool hold)
    {
        holdThread = hold;
        if (! hold && libraryThread.joinable())
            libraryThread.join();
    }

    void TestAudioDeviceType::dropKeptClient()
    {
        if (! clientKept)
            return;
        // A library thread still joinable here was still calling its device, so cutting it off is
        // counted.
        if (libraryThread.joinable())
        {
            ++faults->threadsCutOff;
            holdLibraryThread (false);
        }
        // The kept device becomes the orphan, so its queued look at the ports counts as a stale
        // abort; if it was already deleted, keptFor is null.
        orphan = keptFor;
        keptFor = nullptr;
        clientKept = false;
    }

    //==============================================================================
    Array<TestAudioDeviceType*> addTestDeviceTypes (AudioDeviceManager& deviceManager, bool runInRealTime)
    {
        TestDeviceSpec asio;
        asio.name = "Test ASIO Interface";
        asio.inputNames = { "Input 1", "Input 2", "Input 3", "Input 4" };
        asio.outputNames = { "Output 1", "Output 2", "Output 3", "Output 4" };
        asio.bufferSizes = { 32, 64, 96, 128, 256, 512 };

        TestDeviceSpec speakers;
        speakers.name = "Speakers (Test Audio)";
        TestDeviceSpec headset;
        headset.name = "Headset (Test Audio)";
        headset.inputNames = { "Mic" };
        headset.outputNames = { "Left", "Right" };
        // This device offers a single buffer size, so every request opens at 480.
        headset.bufferSizes = { 480 };
        headset.defaultBufferSize = 480;

        TestDeviceSpec primary;
        primary.name = "Primary Sound Driver";

        Array<TestAudioDeviceType*> types {
            new TestAudioDeviceType ("ASIO", false, { asio }),
            new TestAudioDeviceType ("Windows Audio", true, { speakers, headset }),
            new TestAudioDeviceType ("DirectSound", true, { primary }),
            new TestAudioDeviceType ("Windows Audio (Exclusive Mode)", true, {})
        };

        for (auto* type : types)
        {
            type->runDevicesInRealTime = runInRealTime;
            // The device manager owns each type from here; the returned pointers stay valid while
            // it keeps them.
            deviceManager.addAudioDeviceType (std::unique_ptr<AudioIODeviceType> (type));
        }
        return types;
    }

    bool addTestDeviceTypesIfRequested (AudioDeviceManager& deviceManager)
    {
        const auto* flag = std::getenv ("KELTAV_TEST_AUDIO");
        if (flag == nullptr || String (flag).isEmpty() || String (flag) == "0")
            return false;

        addTestDeviceTypes (deviceManager, true);
        return true;
    }
}
