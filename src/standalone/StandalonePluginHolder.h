#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <functional>
#include <memory>

#include "standalone/LateBlockFade.h"
#include "standalone/TakeWriter.h"
#include "dsp/amp/WholeSampleDelay.h"

// Runs the plug-in on the audio device in the standalone program and records takes: the
// device input ("DI") and the device output after the plug-in ("Amp"), two WAV files each.
//
// Threads: the audio thread runs audioDeviceIOCallbackWithContext only; it reads the mute
// flag, the running flag (once per callback) and the writer pointers atomically, pushes
// into pre-sized FIFOs and takes no lock of ours. Everything else runs on the message
// thread; a device stop reported on another thread (JACK's) is posted there. The
// recorder's writer thread drains the FIFOs into the files.
//
// A timer on the message thread watches the device: one that closed (JACK's server went
// away), was unplugged, stopped or went silent (ALSA says nothing when its device dies) sets
// `deviceLost`, which the banner shows, and a device that closed or went silent is opened
// again with the stored setup as soon as its driver lists it again.
namespace juce::keltav_standalone
{
    class KelStandalonePluginHolder : public AudioIODeviceCallback,
                                      private Timer,
                                      private Value::Listener
    {
    public:
        struct PluginInOuts { short numIns, numOuts; };
        // The program's one configuration: a mono guitar input, stereo out.
        static Array<PluginInOuts> guitarChannels() { Array<PluginInOuts> a; a.add (PluginInOuts { 1, 2 }); return a; }

        // Adds device types to the device manager before it is initialised (tests and the
        // program's test mode); the default installs the stand-ins when the environment asks.
        using DeviceTypeInstaller = std::function<void (AudioDeviceManager&)>;

        KelStandalonePluginHolder (PropertySet* settingsToUse, bool takeOwnershipOfSettings = false,
                                   const String& preferredDefaultDeviceName = {},
                                   const AudioDeviceManager::AudioDeviceSetup* preferredSetupOptions = nullptr,
                                   const Array<PluginInOuts>& channels = guitarChannels(),
                                   bool shouldAutoOpenMidiDevices = false,
                                   DeviceTypeInstaller installDeviceTypes = defaultDeviceTypes(),
                                   bool openDeviceNow = true);
        ~KelStandalonePluginHolder() override;

        static DeviceTypeInstaller defaultDeviceTypes();

        void createPlugin();
        // The mute state and the plug-in's state from the settings; the constructor calls it.
        void restoreState();
        // Opens the audio device with the stored setup and starts watching it, once: the
        // constructor calls it unless told not to (the program opens the device after its
        // window first painted, since opening it takes a few hundred milliseconds).
        void openDevice();
        bool isDeviceOpened() const noexcept { return deviceOpened; }
        void reloadAudioDeviceState (bool enableAudioInput, const String& preferredDefaultDeviceName,
                                     const AudioDeviceManager::AudioDeviceSetup* preferredSetupOptions);
        void stopPlaying();
        void saveAudioDeviceState();
        // Called on the close button and on a quit request: a take still running is stopped
        // first (limiter back as it was), so the state never keeps the recorder's limiter.
        void savePluginState();

        //==============================================================================
        // Recorder, message thread.
        String startRecording (const File& folder);
        void stopRecording (bool restoreLimiter, const String& message);
        static int findNextRecordingNumber (const File& folder);
        static File recordingFile (const File& folder, int take, bool amp);
        // Reserves both names of take n with an exclusive create; false when either exists
        // (another program took n in the meantime). error gets a failure other than that.
        static bool reserveTakeFiles (const File& folder, int take, String& error);
        String createRecordingWriter (const File& file, std::unique_ptr<TakeWriter>& slot,
                                      std::atomic<TakeWriter*>& pointerForAudio, double rate, int channels);
        void setSafeMode (bool on);
        void restoreSafeMode();
        void postRecordingState (bool running);

        bool isRecordingRunning() const noexcept { return isRecording.load(); }
        int getTakeNumber() const noexcept { return takeNumber; }
        // Blocks left out of a take (both files alike) because the disk fell behind.
        uint32 getDroppedBlocks() const noexcept { return droppedBlocks.load(); }

        //==============================================================================
        // AudioIODeviceCallback
        void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                               float* const* outputChannelData, int numOutputChannels,
                                               int numSamples, const AudioIODeviceCallbackContext& context) override;
        void audioDeviceAboutToStart (AudioIODevice* device) override;
        void audioDeviceStopped() override;

        //==============================================================================
        std::function<void (const String&)> onRecordingError;
        std::function<void (int)> onRecordingSaved;

        OptionalScopedPointer<PropertySet> settings;
        std::unique_ptr<AudioProcessor> processor;
        AudioDeviceManager deviceManager;
        AudioProcessorPlayer player;
        Array<PluginInOuts> channelConfiguration;

        bool hasPotentialFeedbackLoop = true;
        std::atomic<bool> muteInput { true };
        Value shouldMuteInput;
        Value recording;
        // True while the chosen audio device does not run; changed on the message thread.
        Value deviceLost;
        // What the banner says while no device runs and none is chosen to wait for (the
        // driver offers none that opens): empty otherwise. Message thread.
        Value noDeviceWarning;
        AudioBuffer<float> emptyBuffer;
        bool autoOpenMidiDevices = false;
        std::unique_ptr<AudioDeviceManager::AudioDeviceSetup> preferredSetupCopy;

        // Where a take's files are written: a file stream by default; tests put failing
        // streams here.
        std::function<std::unique_ptr<OutputStream> (const File&)> openRecordingStream;

        static constexpr const char* deviceGoneMessage
            = "Recording stopped because the active audio device became unavailable.";
        static constexpr const char* writeFailedMessage
            = "Recording stopped because the recording files couldn't be written.";
        // "No ALSA audio device is open. Choose one in SETTINGS."
        static String noDeviceText (const String& driverType);
        static constexpr const char* folderGoneMessage
            = "Recording stopped because the recordings folder was removed.";
        static constexpr const char* filesGoneMessage
            = "Recording stopped because the take's files were removed from the recordings folder.";
        // Where a take goes that finds no folder of the player's (and where the program's
        // first start offers to put them).
        static File defaultRecordingsFolder();
        // ALSA reports nothing when its device dies: a device whose callbacks stop for this
        // long counts as lost (during a take whatever thread pumped it).
        static constexpr int watchdogMilliseconds = 2000;
        // While the device is lost its driver is asked this often whether it is back.
        static constexpr int reopenMilliseconds = 2000;
        // The watch's pace: a tenth of the times above is soon enough, and each look wakes
        // the program while it rests.
        static constexpr int timerMilliseconds = 200;

    private:
        void valueChanged (Value&) override;
        void timerCallback() override;
        void post (std::function<void (KelStandalonePluginHolder&)> call);
        void runAudio (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                       int numSamples, const AudioIODeviceCallbackContext& context, bool takeRuns,
                       TakeWriter* di, TakeWriter* amp);
        void releaseWriters();
        void waitForAudioThread();
        void watchDevice (uint32 now, bool silent);
        // Closes the take's files (written again where they were taken away during the take)
        // and says what the player is told: empty for a take saved whole.
        String finishTake (int take, bool writeFailed, const String& reason, const String& message);
        // Where a take whose files were removed during it went: the recordings folder (made
        // again when it is gone), else the default one, else the home folder.
        struct TakePlace
        {
            File folder;
            int take = 0;
            bool folderMadeAgain = false;
            String notInItsFolderBecause;   // the take went elsewhere, and why
            String lostBecause;             // nothing could be kept, and why
        };
        TakePlace writeTakeAgain (int take);
        bool takeFilesRemoved() const { return ! diKept.isAtItsPath() || ! ampKept.isAtItsPath(); }
        // What the alert says when a take's files could not be written: what happened, the
        // system's reason when there is one, and what the files kept.
        static String writeFailureText (int take, const String& reason, int64 keptFrames, double sampleRate);
        // "The take was kept: Rec n DI + Amp, s seconds."
        static String keptText (int take, int64 frames, double sampleRate);

        TimeSliceThread writerThread { "kelTAV Recorder Writer" };
        std::unique_ptr<TakeWriter> diWriter, ampWriter;
        std::atomic<TakeWriter*> diWriterForAudio { nullptr }, ampWriterForAudio { nullptr };
        std::atomic<bool> isRecording { false };
        String diFile, ampFile;
        // Read handles on both files, kept through the take: files removed meanwhile (the
        // recordings folder deleted) are written again from them.
        KeptTakeFile diKept, ampKept;
        bool safeModeForced = false;
        int takeNumber = 0;
        std::shared_ptr<WriteFailure> diFailed, ampFailed;
        double takeSampleRate = 0.0;

        std::atomic<uint32> droppedBlocks { 0 }, droppedSamples { 0 };
        std::atomic<uint32> callbackCount { 0 };
        // The thread of the last callback: a device pumped from the message thread (a test)
        // is never taken for a silent one.
        std::atomic<Thread::ThreadID> callbackThread { nullptr };
        uint32 watchdogCount = 0;
        uint32 watchdogSince = 0;
        uint32 nextReopen = 0;
        bool reopenWhenListed = true;
        bool deviceOpened = false;
        bool enableInput = true;
        String preferredDeviceName;

        // Largest block the processor was prepared for, and pointer arrays for splitting
        // larger device blocks: sized when the device starts.
        int maxBlockSize = 0;
        std::vector<const float*> inputSlices;
        std::vector<float*> outputSlices;
        // The processor's output is made here and copied to the device's buffers once whole.
        AudioBuffer<float> finished;
        LateBlockFade lateBlockFade;

        // The DI tap delayed by the processor's latency, so that the DI and Amp takes stay
        // sample-aligned: always fed, so a take starts with the input its amp output came from.
        AudioBuffer<float> diDelayed;
        std::vector<WholeSampleDelay<256>> diDelays;
        std::vector<const float*> diPointers;
        int diLatency = 0;

        // Cleared by the destructor: posts that arrive later do nothing.
        std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    };
}
