#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Stand-ins for the Windows driver types ("ASIO", "Windows Audio", "DirectSound") that do
// not exist here. Tests drive them directly; the program installs them when the
// environment variable KELTAV_TEST_AUDIO is set, and their devices then run by themselves
// on a thread of their own, feeding a quiet sine to every input.
namespace juce::keltav_standalone
{
    struct TestDeviceSpec
    {
        String name;
        StringArray inputNames { "Input 1", "Input 2" };
        StringArray outputNames { "Output 1", "Output 2" };
        Array<double> sampleRates { 44100.0, 48000.0 };
        Array<int> bufferSizes { 64, 128, 256, 512 };
        int defaultBufferSize = 256;
    };

    class TestAudioDeviceType;

    class TestAudioDevice : public AudioIODevice
    {
    public:
        TestAudioDevice (TestAudioDeviceType& owner, const TestDeviceSpec& spec);
        ~TestAudioDevice() override;

        StringArray getOutputChannelNames() override { return spec.outputNames; }
        StringArray getInputChannelNames() override { return spec.inputNames; }
        Array<double> getAvailableSampleRates() override { return spec.sampleRates; }
        Array<int> getAvailableBufferSizes() override { return spec.bufferSizes; }
        int getDefaultBufferSize() override { return spec.defaultBufferSize; }

        String open (const BigInteger& inputChannels, const BigInteger& outputChannels,
                     double sampleRate, int bufferSizeSamples) override;
        void close() override;
        bool isOpen() override { return opened; }
        void start (AudioIODeviceCallback* callback) override;
        void stop() override;
        bool isPlaying() override;
        String getLastError() override { return {}; }

        // As JACK's device: none once its driver dropped it.
        int getCurrentBufferSizeSamples() override { return clientDropped ? 0 : bufferSize; }
        double getCurrentSampleRate() override { return sampleRate; }
        int getCurrentBitDepth() override { return 24; }
        BigInteger getActiveOutputChannels() const override { return activeOutputs; }
        BigInteger getActiveInputChannels() const override { return activeInputs; }
        int getOutputLatencyInSamples() override { return 0; }
        int getInputLatencyInSamples() override { return 0; }

        // Runs blocks of the given length through the callback on the calling thread (any
        // thread). fillInput (channel, data, samples) writes each active input; empty: silence.
        // The callback's output of the last block is kept for lastOutput.
        using InputFiller = std::function<void (int channel, float* data, int samples)>;
        void pump (int blocks, int samplesPerBlock, const InputFiller& fillInput = {});
        void pump (int blocks) { pump (blocks, bufferSize); }

        // Reports the device stopped to its callback, on a thread of its own when asked (as
        // JACK does when its server goes away); waits for that thread.
        void simulateStop (bool fromForeignThread);
        // As JACK's device when its server goes away: it drops its client, stops and closes
        // itself on the library's thread, and looks at its ports later. That thread goes on
        // calling the device until its server has gone: here until the type lets it end.
        void simulateClose();

        // Runs the device in real time on its own thread, as the program's test mode does.
        void runInRealTime (bool shouldRun);

        AudioBuffer<float> lastOutput;
        std::atomic<int> opens { 0 };

    private:
        TestAudioDeviceType& owner;
        TestDeviceSpec spec;
        BigInteger activeInputs, activeOutputs;
        double sampleRate = 44100.0;
        int bufferSize = 256;
        bool opened = false;

        // Guards the callback as a driver's own lock does; only this stand-in takes it.
        std::mutex callbackMutex;
        AudioIODeviceCallback* callback = nullptr;
        AudioBuffer<float> inputs, outputs;
        double phase = 0.0;

        std::thread realTimeThread;
        std::atomic<bool> realTimeRunning { false };

        // As JACK's device: the ports its server takes away as it stops are looked at later,
        // on the message thread; deleting the device cancels the look.
        struct PortUpdate : private AsyncUpdater
        {
            explicit PortUpdate (TestAudioDevice& d) : device (d) {}
            ~PortUpdate() override { cancelPendingUpdate(); }
            using AsyncUpdater::triggerAsyncUpdate;
            void handleAsyncUpdate() override { device.lookAtPorts(); }
            TestAudioDevice& device;
        };
        void lookAtPorts();
        PortUpdate portUpdate { *this };
        std::atomic<bool> clientDropped { false };
    };

    class TestAudioDeviceType : public AudioIODeviceType
    {
    public:
        TestAudioDeviceType (const String& name, bool separateInputsAndOutputs, Array<TestDeviceSpec> devices);
        ~TestAudioDeviceType() override;

        void scanForDevices() override { dropKeptClient(); }
        StringArray getDeviceNames (bool wantInputNames) const override;
        int getDefaultDeviceIndex (bool forInput) const override;
        int getIndexOfDevice (AudioIODevice* device, bool asInput) const override;
        bool hasSeparateInputsAndOutputs() const override { return separate; }
        AudioIODevice* createDevice (const String& outputDeviceName, const String& inputDeviceName) override;

        // The device last created and still alive, or null.
        TestAudioDevice* getOpenDevice() const { return current; }

        // Unplugs a device: the device manager hears of it as of a real one.
        void removeDevice (const String& deviceName);
        // Plugs a device (back) in, heard of the same way.
        void addDevice (const TestDeviceSpec& spec);
        // A driver that lists no device creates none either, and tells nobody when this
        // changes (ALSA has no word for an interface unplugged).
        void setListing (bool listsDevices);
        // As JACK's server: while it is away the type lists nothing and the open device closes
        // itself, and nobody is told; nor are they when it is back.
        void setServerRunning (bool running);
        // As JACK's library, whose thread goes on calling a device its server closed until
        // the server has gone: while held, the thread that closed the device stays.
        void holdLibraryThread (bool hold);
        // Devices created so far.
        int getNumDevicesCreated() const { return created; }
        // As JACK's library: asked for devices or a device after its server went away, it
        // closes the client it kept for a device the server closed (ending the thread that
        // calls it) and frees its shared state. What aborts or crashes the real program is
        // counted instead; the counts outlive the type (which the device manager owns).
        struct LibraryFaults
        {
            int staleAborts = 0;        // the device looked at its ports after that
            int deletedWhileKept = 0;   // the device deleted before it: its thread may call it
            int threadsCutOff = 0;      // that thread was still calling the device
            int total() const { return staleAborts + deletedWhileKept + threadsCutOff; }
        };
        std::shared_ptr<const LibraryFaults> getLibraryFaults() const { return faults; }

        // A driver that refuses to open, with this text; empty opens normally.
        String openError;
        // A driver that rounds the size asked for; empty keeps it.
        std::function<int (int requested)> actualBufferSizeFor;
        // Devices created by the environment switch run by themselves.
        bool runDevicesInRealTime = false;

    private:
        friend class TestAudioDevice;
        const TestDeviceSpec* find (const String& deviceName) const;
        void dropKeptClient();

        bool separate;
        Array<TestDeviceSpec> devices;
        TestAudioDevice* current = nullptr;
        bool listing = true;
        bool clientKept = false;              // the library keeps the client of a device its server closed
        TestAudioDevice* keptFor = nullptr;   // that device while it exists
        TestAudioDevice* orphan = nullptr;    // a device whose client the library closed
        std::thread libraryThread;
        std::atomic<bool> holdThread { false };
        int created = 0;
        std::shared_ptr<LibraryFaults> faults = std::make_shared<LibraryFaults>();
    };

    // Adds the four stand-in types ("ASIO", "Windows Audio", "DirectSound" and
    // "Windows Audio (Exclusive Mode)" with no device) to a device manager that has not been
    // initialised yet. Returns them in that order; the device manager owns them.
    Array<TestAudioDeviceType*> addTestDeviceTypes (AudioDeviceManager& deviceManager, bool runInRealTime);

    // The program's switch: adds the stand-ins when KELTAV_TEST_AUDIO is set and not "0".
    bool addTestDeviceTypesIfRequested (AudioDeviceManager& deviceManager);
}
