/*
 * Runs the plugin's processor as a standalone program: it owns the settings, the device manager,
 * the processor player and a writer thread, restores saved state, opens the audio device and sends
 * each audio block through the player into its own buffer before copying it to the device. A
 * message-thread timer counts audio callbacks to spot a device that stopped, closed or went
 * silent, and reopens the chosen device once its driver lists it again. Recording taps each block
 * twice, the delayed dry input and the finished output, into two WAV writers that the audio thread
 * reaches through atomic pointers. Starting a take reserves a numbered file pair exclusively, and
 * stopping detaches the writers, passes through the callback lock and then finishes or rewrites
 * the files. Work from other threads comes back to the message thread through post, guarded by a
 * shared alive flag.
 */
#include "standalone/StandalonePluginHolder.h"

#include "processor/PluginProcessor.h"
#include "standalone/DevicePreferences.h"
#include "standalone/TestDeviceTypes.h"
#include "ui/ParameterBinding.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace keltav;

namespace juce::keltav_standalone
{
    namespace
    {
        // Buffer size given to CheckedOutputStream for each recording file.
        constexpr int streamBufferBytes = 32768;

        // Null when the processor is not the program's own processor type; safe-mode handling is
        // then skipped.
        RangedAudioParameter* safeModeParameter (AudioProcessor* processor)
        {
            if (auto* p = dynamic_cast<KelTavAmpAudioProcessor*> (processor))
                return p->parameters.getParameter (keltav::paramIds::safeMode);
            return nullptr;
        }

        // Creates the file only if nothing of that name exists: 1 created, 0 taken, -1 failed,
        // with the system's reason ("Read-only file system") in reason.
        int createExclusively (const File& file, String& reason)
        {
            // O_EXCL makes the check and the creation one step, so two processes asking for the
            // same name cannot both get it; the file is closed at once and left empty for the
            // writer to open later.
            const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0)
            {
                ::close (fd);
                return 1;
            }
            // Only an existing name counts as taken; any other error is a real failure whose
            // system text goes back to the caller.
            if (errno == EEXIST)
                return 0;
            reason = String (std::strerror (errno));
            return -1;
        }

        String openFailedText (const File& file, const String& reason)
        {
            auto text = "Couldn't open the recording file:\n" + file.getFullPathName();
            // The system reason is trimmed and given exactly one full stop, whether or not it
            // ended with one.
            if (reason.isNotEmpty())
                text << "\n" << reason.trim().trimCharactersAtEnd (".") << ".";
            return text;
        }
    }

    KelStandalonePluginHolder::KelStandalonePluginHolder (PropertySet* settingsToUse, bool takeOwnershipOfSettings,
                                                          const String& preferredDefaultDeviceName,
                                                          const AudioDeviceManager::AudioDeviceSetup* preferredSetupOptions,
                                                          const Array<PluginInOuts>& channels,
                                                          bool shouldAutoOpenMidiDevices,
                                                          DeviceTypeInstaller installDeviceTypes,
                                                          bool openDeviceNow)
        : settings (settingsToUse, takeOwnershipOfSettings),
          channelConfiguration (channels),
          autoOpenMidiDevices (shouldAutoOpenMidiDevices)
    {
        // The listener is registered before the first set, so this value and the one restoreState
        // loads both reach valueChanged, which copies them into the atomic the audio thread reads;
        // input starts muted.
        shouldMuteInput.addListener (this);
        shouldMuteInput = true;
        recording = false;
        deviceLost = false;
        noDeviceWarning = String();

        // The writer thread runs before any take can start, since each TakeWriter is built with
        // it.
        writerThread.startThread();

        // The optional installer adds device types before anything is opened.
        if (installDeviceTypes)
            installDeviceTypes (deviceManager);

        // The processor has to exist before the input count below and restoreState, which both use
        // it.
        createPlugin();

        const auto inputs = channelConfiguration.isEmpty() ? processor->getMainBusNumInputChannels()
                                                           : (int) channelConfiguration[0].numIns;

        if (preferredSetupOptions != nullptr)
            preferredSetupCopy = std::make_unique<AudioDeviceManager::AudioDeviceSetup> (*preferredSetupOptions);

        // Input is requested only when the plugin has inputs; the device itself is opened later by
        // openDevice unless openDeviceNow is set.
        enableInput = inputs > 0;
        preferredDeviceName = preferredDefaultDeviceName;
        restoreState();
        if (openDeviceNow)
            openDevice();
    }

    KelStandalonePluginHolder::~KelStandalonePluginHolder()
    {
        // Everything posted from here on, and anything still queued, finds the token cleared.
        alive->store (false);
        // The timer stops first so the watchdog cannot reopen a device or end a take during
        // teardown; the take then ends without restoring the limiter, the player lets go of the
        // processor, and the processor is destroyed before the device state is saved and the
        // callbacks are removed.
        stopTimer();
        stopRecording (false, {});
        stopPlaying();
        releaseClosedDevice (deviceManager, driverChangeWaitMilliseconds);
        processor.reset();
        saveAudioDeviceState();
        deviceManager.removeMidiInputDeviceCallback ({}, &player);
        deviceManager.removeAudioCallback (this);
        // The writer thread stops last, after every TakeWriter is gone, waiting up to 1.5 s.
        writerThread.stopThread (1500);
    }

    KelStandalonePluginHolder::DeviceTypeInstaller KelStandalonePluginHolder::defaultDeviceTypes()
    {
        // The default installer passes the device manager to addTestDeviceTypesIfRequested.
        return [] (AudioDeviceManager& dm) { addTestDeviceTypesIfRequested (dm); };
    }

    //==============================================================================
    void KelStandalonePluginHolder::createPlugin()
    {
        // The wrapper type is set only around construction, so this processor sees itself as
        // standalone and any processor created later does not.
        AudioProcessor::setTypeOfNextNewPlugin (AudioProcessor::wrapperType_Standalone);
        auto created = std::make_unique<KelTavAmpAudioProcessor>();
        AudioProcessor::setTypeOfNextNewPlugin (AudioProcessor::wrapperType_Undefined);

        processor = std::move (created);
        processor->disableNonMainBuses();
        // A provisional rate and block size until the device reports its own in
        // audioDeviceAboutToStart.
        processor->setRateAndBufferSizeDetails (44100, 512);

        const auto ins = channelConfiguration.isEmpty() ? processor->getMainBusNumInputChannels()
                                                        : (int) channelConfiguration[0].numIns;
        const auto outs = channelConfiguration.isEmpty() ? processor->getMainBusNumOutputChannels()
                                                         : (int) channelConfiguration[0].numOuts;
        // Flagged whenever the layout has both inputs and outputs.
        hasPotentialFeedbackLoop = ins > 0 && outs > 0;
        // The player sets the layout again from the device's channels when the device starts;
        // set now, an editor built before then (the program opens its device after its first
        // frame) already shows what depends on it, the mono/stereo switch of a mono input.
        if (! channelConfiguration.isEmpty())
            processor->setPlayConfigDetails (ins, outs, 44100, 512);
    }

    // The processor is prepared when the device starts, so the state it restores here waits
    // for no device.
    void KelStandalonePluginHolder::restoreState()
    {
        if (settings != nullptr)
        {
            // With no stored value, input stays muted.
            shouldMuteInput.setValue (settings->getBoolValue ("shouldMuteInput", true));
            MemoryBlock data;
            // An empty or undecodable filterState leaves the processor at its defaults.
            if (data.fromBase64Encoding (settings->getValue ("filterState")) && data.getSize() > 0)
                processor->setStateInformation (data.getData(), (int) data.getSize());
        }

        // The player gets the processor only after its state is restored, so the first block it
        // prepares starts from the restored state.
        player.setProcessor (processor.get());
    }

    void KelStandalonePluginHolder::openDevice()
    {
        // Opening twice would register both callbacks twice, so later calls return at once.
        if (deviceOpened)
            return;
        deviceOpened = true;

        deviceManager.addAudioCallback (this);
        deviceManager.addMidiInputDeviceCallback ({}, &player);
        reloadAudioDeviceState (enableInput, preferredDeviceName, preferredSetupCopy.get());

        // Both watchdog clocks start now, so a new device gets the full watchdog period before its
        // first callback is due.
        watchdogSince = nextReopen = Time::getMillisecondCounter();
        startTimer (timerMilliseconds);
    }

    void KelStandalonePluginHolder::reloadAudioDeviceState (bool enableAudioInput, const String& preferredDefaultDeviceName,
                                                            const AudioDeviceManager::AudioDeviceSetup* preferredSetupOptions)
    {
        std::unique_ptr<XmlElement> saved;
        if (settings != nullptr)
            saved = settings->getXmlValue ("audioSetup");
        // Saved XML that is not a device setup is dropped, and initialise then falls back to the
        // preferred defaults.
        if (saved != nullptr && ! saved->hasTagName ("DEVICESETUP"))
            saved.reset();

        // Inputs come only from an explicit channel configuration, and only when input is enabled;
        // otherwise the device opens output-only.
        const auto inputs = enableAudioInput && ! channelConfiguration.isEmpty() ? (int) channelConfiguration[0].numIns : 0;
        auto outputs = channelConfiguration.isEmpty() ? 2 : (int) channelConfiguration[0].numOuts;
        // A MIDI effect with no audio channels still gets one output channel.
        if (inputs == 0 && outputs == 0 && processor->isMidiEffect())
            outputs = 1;

        // true lets initialise pick a default device when the saved one cannot be opened.
        deviceManager.initialise (inputs, outputs, saved.get(), true, preferredDefaultDeviceName, preferredSetupOptions);
    }

    void KelStandalonePluginHolder::stopPlaying()
    {
        // With no processor set, the player stops calling it.
        player.setProcessor (nullptr);
    }

    void KelStandalonePluginHolder::saveAudioDeviceState()
    {
        if (settings == nullptr)
            return;

        // A device never opened (the program quit before its window painted) leaves the stored
        // setup as it was.
        if (deviceOpened)
        {
            auto xml = deviceManager.createStateXml();
            settings->setValue ("audioSetup", xml.get());
        }
        settings->setValue ("shouldMuteInput", (bool) shouldMuteInput.getValue());
    }

    void KelStandalonePluginHolder::savePluginState()
    {
        // A running take is ended first with the limiter restored, so the saved state does not
        // carry the safe mode that recording forced on.
        if (isRecording.load())
            stopRecording (true, {});

        if (settings == nullptr || processor == nullptr)
            return;

        MemoryBlock data;
        processor->getStateInformation (data);
        settings->setValue ("filterState", data.toBase64Encoding());
    }

    void KelStandalonePluginHolder::valueChanged (Value&)
    {
        // The audio thread reads this atomic copy, never the Value itself.
        muteInput.store ((bool) shouldMuteInput.getValue());
    }

    //==============================================================================
    void KelStandalonePluginHolder::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                                                      float* const* outputs, int numOutputs,
                                                                      int numSamples,
                                                                      const AudioIODeviceCallbackContext& context)
    {
        // The count drives the watchdog in timerCallback, and the thread id lets watchDevice tell
        // a stalled device apart from a silent one.
        callbackCount.fetch_add (1, std::memory_order_relaxed);
        callbackThread.store (Thread::getCurrentThreadId(), std::memory_order_relaxed);
        // The scope guard reports the end of the callback on every return path, the early ones
        // included.
        lateBlockFade.callbackStarts (Time::getHighResolutionTicks(), numSamples);
        const ScopeGuard ended { [this] { lateBlockFade.callbackEnds (Time::getHighResolutionTicks()); } };

        // One reading of the running flag serves both taps, so a block goes into both files
        // or into neither.
        const bool takeRuns = isRecording.load();
        // Writer pointers are loaded once per device block, so every piece of a split block goes
        // to the same pair of writers.
        auto* di = takeRuns ? diWriterForAudio.load() : nullptr;
        auto* amp = takeRuns ? ampWriterForAudio.load() : nullptr;

        // What a device reads of a block it gets back late is silence until the block is
        // finished: JACK hands out the buffers it plays, and reads them whether or not the
        // callback has returned.
        for (int ch = 0; ch < numOutputs; ++ch)
            if (outputs[ch] != nullptr)
                FloatVectorOperations::clear (outputs[ch], numSamples);

        // maxBlockSize is set in audioDeviceAboutToStart; until then the outputs stay cleared and
        // nothing else runs.
        if (maxBlockSize <= 0)
            return; // not started: nothing was prepared

        if (numSamples <= maxBlockSize)
        {
            runAudio (inputs, numInputs, outputs, numOutputs, numSamples, context, takeRuns, di, amp);
            return;
        }

        // A block longer than the device announced: the processor and the writers get it
        // in pieces of the prepared size.
        numInputs = jmin (numInputs, (int) inputSlices.size());
        // Channel counts are capped at the slice arrays sized in audioDeviceAboutToStart.
        numOutputs = jmin (numOutputs, (int) outputSlices.size());
        // With maxBlockSize 512, a 1024-sample block runs as two pieces at offsets 0 and 512, and
        // a 1100-sample block as pieces of 512, 512 and 76.
        for (int start = 0; start < numSamples; start += maxBlockSize)
        {
            const auto n = jmin (maxBlockSize, numSamples - start);
            for (int ch = 0; ch < numInputs; ++ch)
                inputSlices[(size_t) ch] = inputs[ch] != nullptr ? inputs[ch] + start : nullptr;
            for (int ch = 0; ch < numOutputs; ++ch)
                outputSlices[(size_t) ch] = outputs[ch] != nullptr ? outputs[ch] + start : nullptr;
            runAudio (inputSlices.data(), numInputs, outputSlices.data(), numOutputs, n, context, takeRuns, di, amp);
        }
    }

    void KelStandalonePluginHolder::runAudio (const float* const* inputs, int numInputs, float* const* outputs,
                                              int numOutputs, int numSamples,
                                              const AudioIODeviceCallbackContext& context, bool takeRuns,
                                              TakeWriter* di, TakeWriter* amp)
    {
        // A block is written only when both writers have room for all of it; otherwise neither
        // gets it and the gap is counted, so the two files stay sample-aligned.
        const bool bothWriters = takeRuns && di != nullptr && amp != nullptr;
        const bool write = bothWriters && di->getFreeSpace() >= numSamples && amp->getFreeSpace() >= numSamples;
        if (bothWriters && ! write)
        {
            droppedBlocks.fetch_add (1, std::memory_order_relaxed);
            droppedSamples.fetch_add ((uint32) numSamples, std::memory_order_relaxed);
        }

        // The DI tap takes the input before the mute, delayed as the amplifier delays it.
        const auto delayed = diLatency > 0 ? jmin (numInputs, diDelayed.getNumChannels()) : 0;
        // The DI delay runs whenever the processor reports latency, recording or not, so the delay
        // lines see every block.
        if (delayed > 0 && numSamples <= diDelayed.getNumSamples())
        {
            for (int ch = 0; ch < delayed; ++ch)
            {
                auto* d = diDelayed.getWritePointer (ch);
                if (inputs[ch] != nullptr)
                    FloatVectorOperations::copy (d, inputs[ch], numSamples);
                else
                    FloatVectorOperations::clear (d, numSamples);
                diDelays[(size_t) ch].process (d, (size_t) numSamples);
            }
        }

        // With no latency the raw input pointers go straight to the DI writer.
        if (write && delayed == 0)
        {
            di->push (inputs, numInputs, numSamples);
        }
        else if (write)
        {
            // Channels past the delayed ones, and every channel when the block is longer than the
            // delay buffer, are written undelayed.
            const auto count = jmin (numInputs, (int) diPointers.size());
            for (int ch = 0; ch < count; ++ch)
                diPointers[(size_t) ch] = ch < delayed && numSamples <= diDelayed.getNumSamples() ? diDelayed.getReadPointer (ch)
                                                                                               : inputs[ch];
            di->push (diPointers.data(), count, numSamples);
        }

        // The mute swaps in the cleared buffer only after the DI tap, so the DI file still holds
        // the real input.
        if (muteInput.load())
        {
            if (emptyBuffer.getNumSamples() >= numSamples)
            {
                emptyBuffer.clear (0, numSamples);
                inputs = emptyBuffer.getArrayOfReadPointers();
                numInputs = jmin (numInputs, emptyBuffer.getNumChannels());
            }
            else
            {
                numInputs = 0; // the player feeds silence for inputs it does not get
            }
        }

        // The player copies the input into the buffers it is given and the processor works
        // in them: that happens in ours, and only the finished block goes to the device.
        numOutputs = jmin (numOutputs, finished.getNumChannels());
        // The player renders into finished rather than the device's buffers, so until the copy
        // below the device holds only the silence written at the start.
        player.audioDeviceIOCallbackWithContext (inputs, numInputs, finished.getArrayOfWritePointers(), numOutputs,
                                                 numSamples, context);
        // The fade is applied before the block is copied out and before it is recorded, so the Amp
        // file matches what the device played.
        lateBlockFade.apply (finished.getArrayOfWritePointers(), numOutputs, numSamples);
        for (int ch = 0; ch < numOutputs; ++ch)
            if (outputs[ch] != nullptr)
                FloatVectorOperations::copy (outputs[ch], finished.getReadPointer (ch), numSamples);

        if (write)
            amp->push (finished.getArrayOfReadPointers(), numOutputs, numSamples);
    }

    void KelStandalonePluginHolder::audioDeviceAboutToStart (AudioIODevice* device)
    {
        // Every buffer the callback uses is sized here, before callbacks begin, so the callback
        // itself never resizes anything.
        maxBlockSize = device->getCurrentBufferSizeSamples();
        const auto ins = device->getActiveInputChannels().countNumberOfSetBits();
        const auto outs = device->getActiveOutputChannels().countNumberOfSetBits();
        emptyBuffer.setSize (ins, jmax (0, maxBlockSize));
        emptyBuffer.clear();
        // The slice arrays cover the larger of the active and the named channel counts.
        inputSlices.assign ((size_t) jmax (ins, device->getInputChannelNames().size()), nullptr);
        outputSlices.assign ((size_t) jmax (outs, device->getOutputChannelNames().size()), nullptr);
        finished.setSize ((int) outputSlices.size(), jmax (0, maxBlockSize));
        finished.clear();
        // A device that reports an xrun count of 0 or more is flagged as counting xruns when the
        // fade is prepared.
        lateBlockFade.prepare (device->getCurrentSampleRate(), device->getXRunCount() >= 0);

        player.audioDeviceAboutToStart (device);
        player.setMidiOutput (deviceManager.getDefaultMidiOutput());

        // After the processor's prepare, which reports its latency.
        const auto inputChannels = jmax (ins, device->getInputChannelNames().size());
        diDelayed.setSize (inputChannels, jmax (0, maxBlockSize));
        diDelayed.clear();
        diDelays.assign ((size_t) inputChannels, {});
        // The DI delay equals the processor's reported latency in samples, so a latency of 64
        // shifts the DI file by 64 samples to line up with the Amp file.
        diLatency = processor != nullptr ? processor->getLatencySamples() : 0;
        for (auto& line : diDelays)
            line.setDelay (diLatency);
        diPointers.assign ((size_t) inputChannels, nullptr);
    }

    void KelStandalonePluginHolder::audioDeviceStopped()
    {
        // The device's stop is noted first, then the player lets go of MIDI output and stops.
        noteDeviceStoppedOnDriverThread();
        player.setMidiOutput (nullptr);
        player.audioDeviceStopped();
        // With the buffer emptied, a muted block that arrives without a restart takes the
        // numInputs = 0 path.
        emptyBuffer.setSize (0, 0);

        if (! isRecording.load())
            return;

        // JACK reports a lost server on a thread of its own: the take is stopped where the
        // recorder lives.
        if (MessageManager::existsAndIsCurrentThread())
            stopRecording (true, deviceGoneMessage);
        else
            post ([] (KelStandalonePluginHolder& h)
                  {
                      // The running flag is checked again on the message thread, because the take
                      // may have ended in between.
                      if (h.isRecording.load())
                          h.stopRecording (true, deviceGoneMessage);
                  });
    }

    void KelStandalonePluginHolder::timerCallback()
    {
        const auto now = Time::getMillisecondCounter();
        // A changed callback count restarts the silence clock; silent means no callback for
        // watchdogMilliseconds.
        const auto count = callbackCount.load();
        if (count != watchdogCount)
        {
            watchdogCount = count;
            watchdogSince = now;
        }
        const bool silent = now - watchdogSince >= (uint32) watchdogMilliseconds;

        if (isRecording.load())
        {
            // Write failures and removed take files end the take with finishTake's own messages;
            // only a silent device adds deviceGoneMessage.
            const bool failed = (diFailed != nullptr && diFailed->failed()) || (ampFailed != nullptr && ampFailed->failed());
            // Both say what happened and what the files kept.
            if (failed || takeFilesRemoved())
                stopRecording (true, {});
            else if (silent)
                stopRecording (true, deviceGoneMessage);
        }

        watchDevice (now, silent);
    }

    void KelStandalonePluginHolder::watchDevice (uint32 now, bool silent)
    {
        auto* device = deviceManager.getCurrentAudioDevice();
        // closed means no device or one not open; stopped means open but not playing; stalled
        // means playing but silent, with callbacks last coming from a thread other than this one.
        const bool closed = device == nullptr || ! device->isOpen();
        const bool stopped = ! closed && ! device->isPlaying();
        const auto caller = callbackThread.load();
        const bool stalled = ! closed && ! stopped && silent && caller != nullptr && caller != Thread::getCurrentThreadId();
        // A closed device counts as lost only when a device name is chosen; closed with none
        // chosen is the no-device state below.
        const bool lost = stopped || stalled || (closed && chosenDeviceName (deviceManager).isNotEmpty());

        // Values are set only when they change, so their listeners fire only on real transitions.
        if (lost != (bool) deviceLost.getValue())
            deviceLost = lost;

        // Nothing runs and nothing is waited for: the player has to choose.
        const auto warning = closed && ! lost ? noDeviceText (deviceManager.getCurrentAudioDeviceType()) : String();
        if (warning != noDeviceWarning.toString())
            noDeviceWarning = warning;

        if (! lost)
        {
            // While nothing is lost, the reopen clock stays at now and reopening stays armed, so a
            // loss gets its first attempt on the next tick.
            nextReopen = now;
            reopenWhenListed = true;
            return;
        }

        if (isRecording.load())
            stopRecording (true, deviceGoneMessage);

        // A device that stopped but stays open is left to the settings (RESET AUDIO): its
        // driver still holds it. One that closed or went silent is opened again, with the
        // setup last chosen, once its driver lists it again; one listed that refuses to
        // open is left to the settings too, rather than asked again and again.
        if (stopped || ! reopenWhenListed || (int) (now - nextReopen) < 0)
            return;
        // Attempts are spaced reopenMilliseconds apart; the signed difference in the check above
        // still orders the times when the millisecond counter wraps.
        nextReopen = now + (uint32) reopenMilliseconds;

        const auto outputs = channelConfiguration.isEmpty() ? 2 : (int) channelConfiguration[0].numOuts;
        // A device that is listed but still fails turns reopenWhenListed off, and no further
        // attempt follows until the device is seen healthy again; one not listed keeps being
        // tried.
        reopenWhenListed = ! reopenChosenDevice (deviceManager, settings.get(), outputs, false).listed;
        // Success clears the lost flag at once and restarts the silence clock, so the new device
        // is not judged silent straight away.
        if (isDeviceRunning (deviceManager))
        {
            watchdogSince = now;
            deviceLost = false;
        }
    }

    String KelStandalonePluginHolder::noDeviceText (const String& driverType)
    {
        // With an empty driver type the text reads "No audio device is open. Choose one in
        // SETTINGS."
        return "No " + (driverType.isNotEmpty() ? driverType + " " : String()) + "audio device is open. Choose one in SETTINGS.";
    }

    //==============================================================================
    File KelStandalonePluginHolder::recordingFile (const File& folder, int take, bool amp)
    {
        // Take 3 gives names ending "Rec 3 DI.wav" and "Rec 3 Amp.wav" in the given folder.
        return folder.getChildFile ("kelTAV Rec " + String (take) + (amp ? " Amp.wav" : " DI.wav"));
    }

    int KelStandalonePluginHolder::findNextRecordingNumber (const File& folder)
    {
        // Returns the lowest number whose DI and Amp names are both unused, so a gap left by
        // deleted takes is filled; -1 only if every number is taken.
        for (int n = 1; n < std::numeric_limits<int>::max(); ++n)
            if (! recordingFile (folder, n, false).existsAsFile() && ! recordingFile (folder, n, true).existsAsFile())
                return n;
        return -1;
    }

    bool KelStandalonePluginHolder::reserveTakeFiles (const File& folder, int take, String& error)
    {
        const auto di = recordingFile (folder, take, false);
        const auto amp = recordingFile (folder, take, true);

        String reason;
        const auto diResult = createExclusively (di, reason);
        // A taken DI name returns false with error left empty so the caller tries another number;
        // a real failure fills error.
        if (diResult <= 0)
        {
            if (diResult < 0)
                error = openFailedText (di, reason);
            return false;
        }

        const auto ampResult = createExclusively (amp, reason);
        if (ampResult <= 0)
        {
            // The DI file just made is removed so a half-reserved pair never blocks the number.
            di.deleteFile();
            if (ampResult < 0)
                error = openFailedText (amp, reason);
            return false;
        }
        return true;
    }

    String KelStandalonePluginHolder::createRecordingWriter (const File& file, std::unique_ptr<TakeWriter>& slot,
                                                             std::atomic<TakeWriter*>& pointerForAudio,
                                                             double rate, int channels)
    {
        // The audio thread's pointer is cleared before the old writer for this slot is destroyed.
        pointerForAudio.store (nullptr);
        slot.reset();

        std::unique_ptr<OutputStream> stream;
        // An opener set in openRecordingStream supplies the stream; otherwise the reserved file is
        // opened.
        if (openRecordingStream)
        {
            stream = openRecordingStream (file);
        }
        else
        {
            // Unbuffered: the checked stream around it buffers, and sees each write land.
            auto fileStream = std::make_unique<FileOutputStream> (file, 0);
            if (fileStream->openedOk())
                stream = std::move (fileStream);
        }
        if (stream == nullptr)
            return "Couldn't open the recording file:\n" + file.getFullPathName();

        auto failed = std::make_shared<WriteFailure>();
        auto* checked = new CheckedOutputStream (std::move (stream), failed, streamBufferBytes);
        // 24-bit WAV at the device rate, at least 1 Hz, with the given channel count.
        std::unique_ptr<AudioFormatWriter> writer (WavAudioFormat().createWriterFor (checked, jmax (1.0, rate),
                                                                                     (unsigned int) channels, 24, {}, 0));
        if (writer == nullptr)
        {
            delete checked; // on failure the stream stays the caller's
            return "Couldn't create the WAV writer.";
        }

        (&slot == &diWriter ? diFailed : ampFailed) = failed;
        // The failure record is shared by the checked stream and the TakeWriter, and held in
        // diFailed or ampFailed so the timer and stopRecording can read it.
        slot = std::make_unique<TakeWriter> (std::move (writer), writerThread, failed);
        // Published to the audio thread only once fully built.
        pointerForAudio.store (slot.get());
        return {};
    }

    String KelStandalonePluginHolder::startRecording (const File& folder)
    {
        // A start while a take runs is ignored and reports no error.
        if (isRecording.load())
            return {};
        if ((bool) shouldMuteInput.getValue())
            return "Input is muted. Switch to LIVE before recording.";
        if (folder.getFullPathName().isEmpty())
            return "Choose a recordings folder first.";
        if (! folder.exists() && folder.createDirectory().failed())
            return "Couldn't create the recordings folder.";

        auto* device = deviceManager.getCurrentAudioDevice();
        if (device == nullptr || ! isDeviceRunning (deviceManager) || (bool) deviceLost.getValue())
            return "No active audio device is available.";

        // Channel counts are at least 1, so a writer never gets zero channels.
        const auto diChannels = jmax (1, device->getActiveInputChannels().countNumberOfSetBits());
        const auto ampChannels = jmax (1, device->getActiveOutputChannels().countNumberOfSetBits());
        const auto rate = device->getCurrentSampleRate();

        if (device->getInputChannelNames().isEmpty())
            return "No usable input channel is active.";

        auto* safeMode = safeModeParameter (processor.get());
        // safeModeForced is true when safe mode was off, or the parameter is missing, so
        // restoreSafeMode turns it off again only in that case.
        safeModeForced = ! (safeMode != nullptr && safeMode->getValue() > 0.5f);
        if (safeModeForced)
        {
            setSafeMode (true);
            if (auto* p = dynamic_cast<KelTavAmpAudioProcessor*> (processor.get()))
                p->limiterForcedByRecorder.store (true);
        }

        // A number free when looked at may be taken by another copy of the program before
        // its files exist: the exclusive create decides, and the next number is tried.
        int n = -1;
        // Up to 1000 tries: a number lost to another process moves on to the next free one, while
        // any other reservation error ends the start at once.
        for (int attempt = 0; attempt < 1000 && n <= 0; ++attempt)
        {
            const auto candidate = findNextRecordingNumber (folder);
            if (candidate <= 0)
                break;

            String error;
            if (reserveTakeFiles (folder, candidate, error))
                n = candidate;
            else if (error.isNotEmpty())
            {
                restoreSafeMode();
                // The recording Value is posted false so the controls show the start as failed.
                postRecordingState (false);
                return error;
            }
        }

        takeNumber = jmax (0, n);
        if (n <= 0)
        {
            restoreSafeMode();
            return "Couldn't allocate a new recording number.";
        }

        diFile = recordingFile (folder, n, false).getFullPathName();
        ampFile = recordingFile (folder, n, true).getFullPathName();
        // Handles on both reserved files are kept so writeTakeAgain can copy the take elsewhere if
        // the files are removed while recording.
        diKept = KeptTakeFile (File (diFile));
        ampKept = KeptTakeFile (File (ampFile));

        auto error = createRecordingWriter (File (diFile), diWriter, diWriterForAudio, rate, diChannels);
        if (error.isEmpty())
            error = createRecordingWriter (File (ampFile), ampWriter, ampWriterForAudio, rate, ampChannels);

        if (error.isNotEmpty())
        {
            // isRecording is still false here, so stopRecording only releases the writers,
            // restores safe mode and posts the state; it does not finish or report a take.
            stopRecording (true, {});
            // The reserved names hold no audio: give the numbers back.
            File (diFile).deleteFile();
            File (ampFile).deleteFile();
            return error;
        }

        // isRecording is set only after both writers are published, so an audio callback that sees
        // it true finds both pointers set.
        droppedBlocks = 0;
        droppedSamples = 0;
        takeSampleRate = rate;
        watchdogCount = callbackCount.load();
        watchdogSince = Time::getMillisecondCounter();
        isRecording = true;
        postRecordingState (true);
        return {};
    }

    void KelStandalonePluginHolder::waitForAudioThread()
    {
        // The device manager holds this lock around every callback: once through it, no
        // callback can still hold a writer pointer loaded before it was cleared.
        const ScopedLock sl (deviceManager.getAudioCallbackLock());
    }

    void KelStandalonePluginHolder::releaseWriters()
    {
        // Pointers are cleared before the lock wait, so a callback entering after the wait sees
        // null, and one already inside finishes before either writer is destroyed.
        diWriterForAudio.store (nullptr);
        ampWriterForAudio.store (nullptr);
        waitForAudioThread();
        diWriter.reset();
        ampWriter.reset();
    }

    void KelStandalonePluginHolder::stopRecording (bool restoreLimiter, const String& message)
    {
        const auto take = takeNumber;
        takeNumber = 0;
        // exchange lets only one caller see the take as running, so a take is finished and
        // reported once even when the timer and a device stop both end it.
        const bool wasRunning = isRecording.exchange (false);

        releaseWriters();
        // Failure state is read after releaseWriters has destroyed the writers.
        const bool writeFailed = (diFailed != nullptr && diFailed->failed()) || (ampFailed != nullptr && ampFailed->failed());
        auto reason = diFailed != nullptr ? diFailed->reason() : String();
        if (reason.isEmpty() && ampFailed != nullptr)
            reason = ampFailed->reason();
        diFailed.reset();
        ampFailed.reset();

        // A take whose files could not be written completely is never reported as saved, nor
        // is one with gaps, nor one whose files had to be written again.
        auto error = wasRunning && take > 0 ? finishTake (take, writeFailed, reason, message) : message;
        // At 48 kHz, 24000 dropped samples read as 0.5 seconds missing.
        if (error.isEmpty() && wasRunning && take > 0 && droppedSamples.load() > 0)
            error = "Rec " + String (take) + " DI + Amp were saved, but the disk could not keep up: "
                  + String ((double) droppedSamples.load() / jmax (1.0, takeSampleRate), 1) + " seconds are missing from both.";
        diKept = {};
        ampKept = {};

        if (restoreLimiter)
            restoreSafeMode();

        postRecordingState (false);

        if (! wasRunning)
            return;

        // Callbacks are delivered asynchronously with the alive token, and are skipped if the
        // holder is destroyed first.
        const auto token = alive;
        if (error.isNotEmpty())
        {
            if (auto callback = onRecordingError)
                MessageManager::callAsync ([token, callback, error] { if (token->load()) callback (error); });
        }
        else if (take > 0)
        {
            if (auto callback = onRecordingSaved)
                MessageManager::callAsync ([token, callback, take] { if (token->load()) callback (take); });
        }
    }

    String KelStandalonePluginHolder::finishTake (int take, bool writeFailed, const String& reason, const String& message)
    {
        const auto folder = File (diFile).getParentDirectory();
        const bool removed = takeFilesRemoved();
        // removed means the files were taken away during the take; folderGone tells a deleted
        // folder from deleted files for the message.
        const bool folderGone = removed && ! folder.isDirectory();
        auto why = message;
        if (why.isEmpty() && removed)
            why = folderGone ? folderGoneMessage : filesGoneMessage;

        TakePlace place { folder, take, false, {}, {} };
        if (removed)
        {
            // writeTakeAgain rewrites the take from the kept handles, under its old or a new
            // number, in its own folder or another.
            place = writeTakeAgain (take);
            if (place.lostBecause.isNotEmpty())
                return why + "\nRec " + String (take) + " couldn't be kept: " + place.lostBecause
                     + ", and no other folder could take it.";
        }

        // Both headers say what the files hold, and both files end at the same frame, however
        // the take ended; a failed take that kept nothing leaves no files.
        const File di (diFile), amp (ampFile);
        const auto frames = finishTakeFiles (di, amp);
        if (writeFailed && frames == 0)
        {
            di.deleteFile();
            amp.deleteFile();
        }

        String text;
        // A negative frame count is reported as a write failure too.
        if (writeFailed || frames < 0)
            text = writeFailureText (place.take, reason, frames, takeSampleRate);
        else if (why.isNotEmpty())
            text = keptText (place.take, frames, takeSampleRate);

        // When the take had to be rewritten and its DI file exists, its line ends with the folder
        // that now holds it and why, if that is a different folder.
        if (removed && di.existsAsFile())
        {
            // The take's line ends with where it is now.
            text = text.trimCharactersAtEnd (".");
            if (place.folder != folder)
                text = place.notInItsFolderBecause.substring (0, 1).toUpperCase() + place.notInItsFolderBecause.substring (1)
                     + ".\n" + text + ", in:\n";
            else if (place.folderMadeAgain)
                text << ", in the recordings folder, made again:\n";
            else
                text << ", written again into:\n";
            text << place.folder.getFullPathName();
        }

        return why.isEmpty() ? text : why + "\n" + text;
    }

    KelStandalonePluginHolder::TakePlace KelStandalonePluginHolder::writeTakeAgain (int take)
    {
        const auto original = File (diFile).getParentDirectory();
        // Folders are tried in order, the take's own, the default recordings folder, then the home
        // folder, with duplicates left out.
        Array<File> folders { original };
        folders.addIfNotAlreadyThere (defaultRecordingsFolder());
        folders.addIfNotAlreadyThere (File::getSpecialLocation (File::userHomeDirectory));

        // Why the take is not where the player expects it: the first failure, in their folder.
        String firstError;
        const auto failed = [&firstError] (const String& why)
        {
            if (firstError.isEmpty())
                firstError = why;
        };
        for (const auto& folder : folders)
        {
            // A folder missing now is created; made later marks the take's own folder as made
            // again.
            const bool made = ! folder.isDirectory();
            if (made)
            {
                const auto result = folder.createDirectory();
                if (! folder.isDirectory())
                {
                    failed ("the folder couldn't be made again (" + result.getErrorMessage().trimCharactersAtEnd (".") + ")");
                    continue;
                }
            }

            // The take keeps its number where both its names are free, or still its own.
            const auto inPlace = [] (const KeptTakeFile& kept, const File& target)
            {
                return kept.getFile() == target && kept.isAtItsPath();
            };
            const auto nameFree = [&] (const KeptTakeFile& kept, bool amp)
            {
                const auto target = recordingFile (folder, take, amp);
                return ! target.exists() || inPlace (kept, target);
            };
            // The take keeps its number when both names are free or still hold its own files;
            // otherwise a fresh pair is reserved as in startRecording.
            int n = nameFree (diKept, false) && nameFree (ampKept, true) ? take : -1;
            for (int attempt = 0; attempt < 1000 && n <= 0; ++attempt)
            {
                const auto candidate = findNextRecordingNumber (folder);
                String error;
                if (candidate > 0 && reserveTakeFiles (folder, candidate, error))
                    n = candidate;
                else if (candidate <= 0 || error.isNotEmpty())
                    break;
            }
            if (n <= 0)
            {
                failed ("no file could be made in " + folder.getFullPathName());
                continue;
            }

            // Written from the kept handles; a file still at its place stays as it is.
            const auto di = recordingFile (folder, n, false), amp = recordingFile (folder, n, true);
            const std::pair<const KeptTakeFile*, File> files[] { { &diKept, di }, { &ampKept, amp } };
            String error;
            // Copying stops at the first error, and a file still at its place is not copied onto
            // itself.
            for (const auto& [kept, target] : files)
                if (error.isEmpty() && ! inPlace (*kept, target))
                    error = kept->copyTo (target);

            if (error.isNotEmpty())
            {
                // On error the copies made here are deleted, but a file still at its own place is
                // kept.
                for (const auto& [kept, target] : files)
                    if (! inPlace (*kept, target))
                        target.deleteFile();
                failed ("it couldn't be written again (" + error.trimCharactersAtEnd (".") + ")");
                continue;
            }

            // Files of the take still at their old names went with the rest.
            for (auto* kept : { &diKept, &ampKept })
                if (kept->isAtItsPath() && kept->getFile() != di && kept->getFile() != amp)
                    kept->getFile().deleteFile();

            // The paths follow the take so finishTakeFiles and the messages use its new place.
            diFile = di.getFullPathName();
            ampFile = amp.getFullPathName();
            // folderMadeAgain is set only when the take's own folder was recreated; firstError
            // tells why an earlier folder was passed over.
            return { folder, n, made && folder == original, firstError, {} };
        }
        // No folder worked: lostBecause carries the first failure, or a plain fallback when there
        // was none.
        return { {}, take, false, {}, firstError.isNotEmpty() ? firstError : String ("no folder could take it") };
    }

    File KelStandalonePluginHolder::defaultRecordingsFolder()
    {
        // Under the user's documents folder.
        return File::getSpecialLocation (File::userDocumentsDirectory).getChildFile ("kelTAV").getChildFile ("Recordings");
    }

    String KelStandalonePluginHolder::keptText (int take, int64 frames, double sampleRate)
    {
        return "The take was kept: Rec " + String (take) + " DI + Amp, "
             + String ((double) jmax ((int64) 0, frames) / jmax (1.0, sampleRate), 1) + " seconds.";
    }

    String KelStandalonePluginHolder::writeFailureText (int take, const String& reason, int64 keptFrames, double sampleRate)
    {
        String text (writeFailedMessage);
        if (reason.isNotEmpty())
            text << "\n" << reason.trim().trimCharactersAtEnd (".") << ".";
        const auto name = "Rec " + String (take);
        // Positive frames report the seconds kept, 0 reports nothing kept, and a negative count
        // adds no line.
        if (keptFrames > 0)
            text << "\n" << name << " DI + Amp keep the first "
                 << String ((double) keptFrames / jmax (1.0, sampleRate), 1) << " seconds.";
        else if (keptFrames == 0)
            text << "\nNothing of " << name << " could be kept.";
        return text;
    }

    void KelStandalonePluginHolder::setSafeMode (bool on)
    {
        // Does nothing when the processor is not the program's own type.
        if (auto* param = safeModeParameter (processor.get()))
            ParameterBinding::setNormalisedAsCompleteGesture (*param, on ? 1.0f : 0.0f);
    }

    void KelStandalonePluginHolder::restoreSafeMode()
    {
        // Safe mode is turned off only if recording turned it on; the limiter flag is cleared
        // either way.
        if (safeModeForced)
            setSafeMode (false);
        safeModeForced = false;
        if (auto* p = dynamic_cast<KelTavAmpAudioProcessor*> (processor.get()))
            p->limiterForcedByRecorder.store (false);
    }

    void KelStandalonePluginHolder::post (std::function<void (KelStandalonePluginHolder&)> call)
    {
        // The token is captured by value, and the holder's destructor clears it, so the call never
        // runs after the holder is gone.
        MessageManager::callAsync ([token = alive, this, call = std::move (call)]
        {
            if (token->load())
                call (*this);
        });
    }

    void KelStandalonePluginHolder::postRecordingState (bool running)
    {
        // The recording Value is set on the message thread so its listeners run there, whatever
        // thread ended the take.
        post ([running] (KelStandalonePluginHolder& h) { h.recording = running; });
    }
}
