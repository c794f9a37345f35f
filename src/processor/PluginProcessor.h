#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/tuner/TunerSnapshot.h"
#include "dsp/cabinet/UserIRBank.h"
#include "dsp/amp/WholeSampleDelay.h"
#include "processor/ParameterLayout.h"

class AmpChain;
struct EngineParams;
class TunerEngine;
class TunerInputFifo;
class UnmudProcessor;

class KelTavAmpAudioProcessor : public juce::AudioProcessor,
                                public juce::AudioProcessorValueTreeState::Listener,
                                public juce::ChangeBroadcaster,
                                public juce::AsyncUpdater,
                                public juce::Timer
{
public:
    KelTavAmpAudioProcessor();
    ~KelTavAmpAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "kelTAV"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    // The input delayed by the reported latency, so that a host's bypass keeps the timing.
    // With no latency, JUCE's own bypass.
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;

    // The amplifier's oversampled shapers (AmpChain::setOversampling), on by default and in
    // no parameter or saved state; set with audio stopped, and taken (with the latency they
    // add reported) by the next prepareToPlay. Off, the shapers alias but nothing is delayed.
    void setAmpOversampling (bool shouldOversample);
    bool isAmpOversampling() const noexcept { return ampOversampling; }
    int getAmpLatencySamples() const noexcept;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    // Defined by the editor (editor/CreateEditor.cpp): the processor knows no interface code.
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    // Hosts list the one program by name (an unnamed one fails VST3 validation).
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // The restore behind setStateInformation. An unreadable or foreign blob changes no
    // parameter and no preset document and gives false, so a preset loader can report it.
    bool restoreState (const void* data, int sizeInBytes);

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    //==============================================================================
    // Preset document and change broadcasting (any thread).
    void requestPresetModifiedCheck();
    void requestChangeNotification();

    // Records a preset id ("Folder/Name"; "Factory/Default" when empty) as current, with
    // the present state as its clean state.
    void setCurrentPreset (const juce::String& presetPath);
    juce::String getCurrentPresetPath() const;
    // The text that clean snapshots hold: the parameter tree without interface settings,
    // with the user impulse-response selection.
    juce::String makeComparableStateText();

    // The parameter tree as saved states and presets store it. While the standalone
    // recorder holds the limiter on for a take, the limiter is stored off: that switch is
    // the recorder's, not part of the sound.
    juce::ValueTree copyStateForSaving();
    std::atomic<bool> limiterForcedByRecorder { false };

    // Parameter groups for code outside the processor: the equaliser's coefficients
    // are recomputed from the parameters on the next block.
    void markEqDirty() noexcept;
    // After a state restore or preset load: every group but the amp HPF is marked and
    // the next sixteen host blocks rebuild the whole snapshot.
    void markRestoredStateDirty() noexcept;
    void requestFullUpdates() noexcept;

    // Editor timer, message thread: both of the two below, in that order.
    void tickIdleMeters();
    // Loads cabinet and user impulse responses the slots were asked for into their idle
    // engines (message thread).
    void pollCabinetSlots();
    // Lets the meters fall when no audio ran for two ticks.
    void decayIdleMeters();

    // Editor, message thread. The processor's timer tick (the update the audio thread asked
    // for; the factory presets on the first) runs on its own 16 ms timer, or, while editors
    // have taken it over, from their tick through runTimerTick: one wake-up of the message
    // thread then serves both. Each take-over is handed back once.
    void setTicksTakenOver (bool taken);
    void runTimerTick() { timerCallback(); }

    //==============================================================================
    // Tuner controls (message thread).
    void setTunerFastMode (bool on);
    void setTunerReference (float hz);
    float getTunerReference() const;
    void startTuner();
    void stopTuner();

    //==============================================================================
    // User impulse responses (message thread). A cabinet argument of 2 means cabinet 2,
    // anything else cabinet 1.
    juce::StringArray getUserIRPaths() const;
    juce::StringArray getUserIRNames() const;
    void setUserIRBank (std::vector<ampcore::UserIRBank::IR> irs);
    int getUserIRIndex (int cab) const;
    void clearUserIR (int cab);
    void selectUserIR (int cab, int index);
    // Moves on with every bank replacement: the cabinet selectors follow a restore with it.
    int getUserIRBankGeneration() const noexcept;

    //==============================================================================
    static bool readBool (const std::atomic<float>* p) noexcept { return p != nullptr && p->load (std::memory_order_relaxed) > 0.5f; }
    static float readFloat (const std::atomic<float>* p, float fallback) noexcept { return p != nullptr ? p->load (std::memory_order_relaxed) : fallback; }

    //==============================================================================
    // State the editor reads or writes directly.
    std::atomic<bool> tunerMute { false };
    juce::AudioProcessorValueTreeState parameters;
    std::atomic<bool> stateRestored { false };
    std::atomic<bool> factoryPresetsInstalled { false };
    std::atomic<bool> defaultPresetLoaded { false };

    std::atomic<bool> presetModified { false };
    std::atomic<bool> presetCheckPending { false };
    std::atomic<bool> changeNotificationPending { false };

    // Display values written by the audio thread and decayed by tickIdleMeters.
    std::atomic<float> unmudMeter { 0.0f };
    std::atomic<float> inputMeter { 0.0f };
    std::atomic<float> outputMeter { 0.0f };
    std::atomic<std::int64_t> processedSamples { 0 };

    TunerSnapshot tunerSnapshot;
    std::atomic<bool> tunerRunning { false };
    std::atomic<bool> tunerFastMode { true };

    // The tuner is open: from startTuner until stopTuner, across releaseResources and every
    // prepare (a device restarts the processor whenever JACK connects its first input), so
    // that each new engine's thread runs and the MUTE holds as long as the view is open.
    bool isTunerOpen() const noexcept { return tunerOpen.load (std::memory_order_relaxed); }

private:
    friend struct KelTavAmpAudioProcessorProbe;

    //==============================================================================
    // First-tick and modified-flag duties of the state and preset code (PluginState.cpp).
    void installFactoryPresets();
    bool loadDefaultPreset();

    // What the first tick wrote to Factory/Default.kel. Loading it back from memory keeps
    // another process writing the same file in between from handing us its sound.
    juce::MemoryBlock writtenDefaultPreset;
    void updatePresetModifiedFlag();
    void writeUserIRStateFor (juce::XmlElement& root) const;
    // The comparable text is made of these two: the tree it writes and the selection.
    juce::ValueTree makeComparableTree();
    juce::String makeSelectionText() const;
    juce::String comparableTextOf (const juce::ValueTree& tree) const;

    // Preset document: presetLock guards the members below it, nothing else.
    juce::CriticalSection presetLock;
    juce::String currentPresetPath { "Factory/Default" };
    juce::String cleanSnapshot;
    bool cleanSnapshotValid = false;
    // The tree and selection that write cleanSnapshot, where known (a snapshot restored as
    // text has none until a check finds the state equal to it): most checks then compare
    // values instead of writing the whole state out. Never modified once stored.
    juce::ValueTree cleanTree;
    juce::String cleanSelection;
    int cleanGeneration = 0;

    void handleAsyncUpdate() override;
    void timerCallback() override;
    int tickTakeOvers = 0;

    // Asks for handleAsyncUpdate; from a thread other than the message thread the
    // request is left to the timer, so that the audio thread never posts a message.
    void requestAsyncUpdate() noexcept;

    //==============================================================================
    // Parameter snapshot.
    struct Cached
    {
        enum Index
        {
            inputGain, tabBypassPedals, tabBypassAmp, tabBypassCab, tabBypassSfx,
            unmudOn, unmudThresh, monoStereoMode,
            cabEqBypass, cabEqHPF, cabEqLPF,
            eq60, eq125, eq250, eq500, eq1k, eq2k, eq4k, eq8k,
            ampCh1SagOn, ampCh2SagOn, ampCh1HPF, ampCh2HPF, ampCh1Output, ampCh2Output,
            cab1Index, cab2Index, cab1Delay, cab2Delay,
            delayRackSync, delayRackTime, delayRackDivision, delayRackFeedback, delayRackModMode,
            delayRackModDepth, delayRackStereoMode, delayRackMix, delayRackLevel, delayRackOn,
            reverbRackPredelay, reverbRackDecay, reverbRackTail, reverbRackHpf, reverbRackLpf,
            reverbRackMix, reverbRackOn,
            chorusRackRate, chorusRackDepth, chorusRackMix, chorusRackPrePost, chorusRackOn,
            count
        };
    };

    static const std::array<const char*, Cached::count>& cachedParameterIds() noexcept;
    void cacheParameterPointers();

    //==============================================================================
    // A restore that changes the sound while the output sounds (StateChange.cpp): the
    // output fades out over 20 ms while the block loop goes on reading the parameters as
    // they were, the new state is taken at the silent sample as a new sound, and it fades in
    // over 25 ms. A restore into silence is taken as it comes.
    enum class StateFade { none, out, in };

    // Message thread, before a restore replaces the state: whether the tree (with the user
    // impulse-response selection beside it) sounds different from the present state.
    bool changesSound (const juce::ValueTree& tree, const juce::StringArray& userIrPaths,
                       int cab1UserIndex, int cab2UserIndex) const;
    void noteStateChange() noexcept { stateChangeArriving.store (true); }

    // Audio thread, at the top of a host block: where in it the new state is taken (-1: not
    // in this block; the block's first chunk takes it when it is due at the start).
    int followStateChange (int numSamples) noexcept;
    void startFadeOut() noexcept;
    void startFadeIn() noexcept;
    void startNewState();
    // startNewState in two parts, the second due at the next first chunk (newStateRestDue).
    void beginNewStateAhead();
    void startChainsAfresh();
    void finishNewState();
    void applyStateFade (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void resetStateFade() noexcept;

    std::atomic<bool> stateChangeArriving { false };
    StateFade stateFade = StateFade::none;
    int stateFadeLength = 0, stateFadeLeft = 0;   // samples of the fade, and of it still to go
    float stateFadeFrom = 1.0f;                   // the gain a fade-out starts from
    bool stateSwapDue = false;                    // the next first chunk takes the new state
    bool newStateRestDue = false;                 // it finishes one begun after the last block
    // The cached parameters' values in effect before the block (lastValues) and as held
    // during a fade-out (heldValues).
    std::array<float, Cached::count> lastValues {}, heldValues {};

    bool cachedBool (Cached::Index i) const noexcept
    {
        if (stateFade == StateFade::out)
            return paramCache[(size_t) i] != nullptr && heldValues[(size_t) i] > 0.5f;
        return readBool (paramCache[(size_t) i]);
    }

    float cachedFloat (Cached::Index i, float fallback) const noexcept
    {
        if (stateFade == StateFade::out)
            return paramCache[(size_t) i] != nullptr ? heldValues[(size_t) i] : fallback;
        return readFloat (paramCache[(size_t) i], fallback);
    }

    // The settings as a snapshot takes them, read on any thread (the tail).
    void readSettings (EngineParams& params) const noexcept;
    void updateEngineParams();
    void refreshRackParams();
    void applyRackParams();
    bool consumePendingFullUpdate() noexcept;
    bool selectedAmpHpf() const noexcept;
    bool isMonoInMonoOut() const noexcept;

    //==============================================================================
    // Block loop: processChunk runs these stages in order.
    void processChunk (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int hostLength);

    // What the first chunk of a host block took from the dirty groups.
    struct TakenChanges
    {
        bool full = false, rack = false, pending = false, ampHpf = false;

        TakenChanges& operator|= (const TakenChanges& other) noexcept
        {
            full = full || other.full;
            rack = rack || other.rack;
            pending = pending || other.pending;
            ampHpf = ampHpf || other.ampHpf;
            return *this;
        }
    };
    TakenChanges takenAhead;   // what beginNewStateAhead took, for the chunk that finishes it

    void feedTuner (const juce::AudioBuffer<float>& buffer, int n, float inGainDb);
    void setUnmudControls (bool unmudOn);
    bool deferRestoredState (int hostLength) noexcept;
    TakenChanges takeParameterChanges();
    void updateCabinetDelays();
    bool updateRackAndTempo (const TakenChanges& taken, int rampLength);
    void refreshActiveRack (bool tempoStepped);
    void updatePostEqBypassFade();
    void runMonoChain (int n, bool unmudOn);
    void runRackFromMono (int n);
    void processMonoOutput (juce::AudioBuffer<float>& buffer, int n, bool unmudOn, bool rackActive);
    void processOneChainStereo (juce::AudioBuffer<float>& buffer, int n, int ins, bool unmudOn, bool rackActive);
    void processTwoChains (juce::AudioBuffer<float>& buffer, int n, bool unmudOn, bool rackActive);
    void updateOutputGain();
    void runChain (AmpChain& chain, juce::AudioBuffer<float>& buffer, int channel, int numSamples);
    void runRack (juce::AudioBuffer<float>& buffer, int numSamples);
    void processSafeModeFade (juce::AudioBuffer<float>& buffer, int outs, int numSamples);
    void updateUnmudMeter (bool unmudOn, bool twoChains, int numSamples);
    void processTunerMute (juce::AudioBuffer<float>& buffer, int numSamples);

    //==============================================================================
    // Post-cabinet equaliser, limiter, meters and host tempo.
    void preparePostEq (double sampleRate);
    // The ramps at the parameters' values, the bypass fade at its target, the filters empty.
    void settlePostEq();
    void resetPostEqFilters();
    void processPostEq (juce::AudioBuffer<float>& buffer, int numSamples, int numChannels);
    void processPostEqMono (juce::AudioBuffer<float>& buffer, int numSamples);
    void processPostEqStereo (juce::AudioBuffer<float>& buffer, int numSamples);
    void updatePostEqFilters (int subBlockLength);
    void processSafeLimiter (int numChannels, juce::AudioBuffer<float>& buffer, int numSamples);
    static float updateLevelMeter (std::atomic<float>& peak, std::atomic<float>& meter,
                                   const juce::AudioBuffer<float>& buffer, double sampleRate,
                                   int numSamples, float offsetDb);
    void processUnmud (int numSamples, UnmudProcessor& unit, juce::AudioBuffer<float>& buffer, int channel = 0);
    void updateHostTempo();
    float nextHostTempo (int rampLength);

    //==============================================================================
    // Tuner feed.
    void pushTunerSamples (const float* samples, int numSamples) noexcept;
    static void stopTunerThread (TunerEngine& engine, int timeoutMs);
    // With tunerLock held: starts the engine's thread unless it runs for the tuner already.
    void runTunerThread();

    //==============================================================================
    using LinearRamp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    std::atomic<float> unmudMeterState { 0.0f };

    ampcore::UserIRBank userIRBank;

    // Chains, rack, equaliser sections and the parameter snapshot (ProcessorEngine.h).
    struct Engine;
    std::unique_ptr<Engine> engine;

    std::vector<float> limiterGains;
    float limiterRelease = 0.0f;
    LinearRamp safeModeFade;
    bool safeModeFadeReady = false;
    LinearRamp tunerMuteFade;
    bool tunerMuteFadeReady = false;

    std::atomic<bool> dirtyGeneral { false }, dirtyAmpHpf { false }, dirtyTone { false },
                      dirtyPresenceDepth { false }, dirtyCab { false }, dirtyEq { false },
                      dirtyRack { false };
    std::atomic<bool> asyncUpdateWanted { false };

    double preparedSampleRate = 0.0;
    juce::AudioBuffer<float> workMono, workStereo, workMono2;
    int maxBlockSize = 0;

    // The host's bypass: one line per channel, cleared when a bypass starts after processing.
    std::array<WholeSampleDelay<256>, 2> bypassDelays;
    bool bypassDelaysStale = true;
    bool ampOversampling = true;

    // Guards replacing the tuner engine against the message thread's tuner controls.
    mutable juce::CriticalSection tunerLock;
    std::unique_ptr<TunerInputFifo> tunerFifo;
    std::unique_ptr<TunerEngine> tunerEngine;
    float tunerReferenceHz = 440.0f;   // the last reference set, handed to each new engine
    int tunerFifoCapacity = 0;
    std::atomic<bool> tunerOpen { false };

    std::atomic<float> inputPeak { 0.0f }, outputPeak { 0.0f };
    std::atomic<std::int64_t> lastSeenSamples { 0 };
    std::atomic<int> idleTicks { 0 };

    // Post-cabinet equaliser: high-pass, low-pass, then the eight bands.
    static constexpr int numPostEqFilters = 10;
    static constexpr int numPostEqBands = 8;
    static constexpr int postEqHighPass = 0, postEqLowPass = 1, postEqFirstBand = 2;
    std::array<LinearRamp, numPostEqBands> postEqBandRamps;
    LinearRamp postEqHpfRamp, postEqLpfRamp;
    LinearRamp postEqBypassFade;
    bool postEqBypassFadeReady = false;

    double postEqSampleRate = 0.0;
    float postEqAppliedHpf = -1.0f, postEqAppliedLpf = -1.0f;
    std::array<float, numPostEqBands> postEqTakenGains;
    std::array<float, numPostEqBands> postEqAppliedGains;

    std::array<std::atomic<float>*, Cached::count> paramCache {};

    LinearRamp hostTempoRamp;
    bool hostTempoRampReady = false;
    float hostTempo = 120.0f;
    std::atomic<float> lastHostTempo { 120.0f };   // hostTempo, for the tail (any thread)
    bool hostWasPlaying = false;
    std::atomic<int> pendingFullUpdates { 0 };
    std::atomic<bool> restoreArrived { false };   // a restore not yet seen by a block
    bool restoreDeferred = false;                 // the last block put one off (audio thread)

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelTavAmpAudioProcessor)
};
