#pragma once

#include <juce_dsp/juce_dsp.h>
#include "dsp/cabinet/PartitionedConvolver.h"
#include "dsp/cabinet/UserIRBank.h"
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// Where a slot finds the embedded factory cabinets. The signal-processing layer cannot
// reach the resource table, so whoever builds the slot hands it this list; a slot with an
// empty source plays the unit impulse.
struct FactoryCabSource
{
    int (*count)() = nullptr;                                            // entries in the list
    bool (*entry) (int index, const void*& data, size_t& size) = nullptr; // 1-based; false when none
};

// Transformed cabinet responses that the slots of one processor share: both chains of a
// stereo pair play the same cabinet, so the first slot to load it decodes, resamples and
// transforms it and the others take the same immutable copy. Held weakly: the last engine
// to let go of a response frees it, and engines let go only when loading (off the audio
// thread). Loading threads only; the lock is never taken by the audio thread.
class CabResponseShare
{
public:
    using Response = PartitionedConvolver::Response;

    struct Key
    {
        const void* source = nullptr;  // the factory list, or the user bank's list
        int index = 0;                 // factory index, or user entry
        int generation = 0;            // the user bank's generation (0 for factory)
        double sampleRate = 0.0;
        int callLength = 0;            // the engines' chunk, and a shorter call weighed beside
        int shorterCall = 0;           // it (0: none), which set the partition size

        bool operator== (const Key& other) const noexcept
        {
            return source == other.source && index == other.index && generation == other.generation
                && sampleRate == other.sampleRate && callLength == other.callLength
                && shorterCall == other.shorterCall;
        }
    };

    std::shared_ptr<const Response> find (const Key& key);

    // Returns the response now shared under the key: the one given, or one that another
    // slot added meanwhile.
    std::shared_ptr<const Response> add (const Key& key, std::shared_ptr<const Response> response);

private:
    std::mutex mutex;
    std::vector<std::pair<Key, std::weak_ptr<const Response>>> entries;
};

// One cabinet of an amplifier chain: convolves the mono signal with a factory or user
// impulse response and changes responses without clicks.
//
// Threads: the message thread polls and does all loading into the idle engine (installed
// synchronously, so the idle engine already holds the new response when the ready flag
// goes up); the audio thread convolves with the playing engine and, once told that a
// load finished, crossfades to the other engine and swaps roles. The audio thread never
// takes a lock; prepare, reset, loadInitial and poll serialise among themselves.
class CabIrSlot
{
public:
    // Slots given the same share load each response once between them; without one the
    // slot shares only between its own two engines.
    explicit CabIrSlot (FactoryCabSource factoryCabs = {}, std::shared_ptr<CabResponseShare> share = {});
    ~CabIrSlot();

    int getFactoryCabCount() const noexcept;   // max (1, entries)

    // Preparing thread, audio stopped.
    void prepare (const juce::dsp::ProcessSpec& spec);
    void reset();

    // Audio thread.
    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    // Audio thread: a response that is ready waits for the next process() call before its
    // crossfade starts, for a block that already carries heavy work (a full parameter
    // update). The crossfade's first block reads an engine just written on another core,
    // mostly from outside this core's cache; the two together made the slowest block.
    // Holds the next `calls` process() calls. A ready response waits at most the largest
    // hold asked while it waits, however often this is called: one call for holds of one.
    void holdSwitch (int calls = 1) noexcept          { switchHoldCalls = std::max (switchHoldCalls, calls); }

    // Audio thread: forgets the input heard so far, for a cabinet that was not fed for a
    // while and comes back (its answer then starts from silence, not from stale input).
    // Leaves an idle engine that the message thread may be loading alone.
    void forgetHistory() noexcept;

    // Audio thread, for a block in which the cabinet is not heard (and not processed): a
    // response loaded meanwhile, or a crossfade under way, takes over at once, so that
    // further selections keep loading and the latest one plays when the cabinet is back.
    void takeOverSilently() noexcept;

    // Message thread (loadInitial also from the preparing thread, with audio stopped or
    // while the slot is not initialised).
    void poll();
    void loadInitial (int index);

    // Any thread.
    void setFactoryIndex (int index) noexcept;
    void selectUserIr (int n) noexcept;
    void clearUserIr() noexcept;
    int getUserIrIndex() const noexcept               { return userIrIndex.load(); }
    int getRequestedFactoryIndex() const noexcept     { return requestedFactoryIndex.load(); }
    bool isInitialised() const noexcept               { return initialised.load(); }
    void setUserIrBank (ampcore::UserIRBank* bank) noexcept { irBank.store (bank); }

    // Any thread: seconds the response loaded last rings on after its input stops.
    float ringOutSeconds() const noexcept             { return ringSeconds.load (std::memory_order_relaxed); }

    int getCrossfadeLength() const noexcept           { return crossfadeLength; }
    const std::shared_ptr<CabResponseShare>& getResponseShare() const noexcept { return share; }

    // The response heard now (null before the first load). Audio stopped.
    const std::shared_ptr<const PartitionedConvolver::Response>& getPlayingResponse() const noexcept
    {
        return (currentIsA ? engineA : engineB).getResponse();
    }

    // Largest chunk the engines are fed (the crossfade's scratch is this long); longer host
    // blocks are fed in chunks. The engines choose their partition size for it.
    static constexpr int maxEngineBlockSize = 256;

private:
    PartitionedConvolver& playingEngine() noexcept  { return currentIsA ? engineA : engineB; }
    PartitionedConvolver& idleEngine() noexcept     { return currentIsA ? engineB : engineA; }

    void resetLocked();
    void loadInitialLocked (int index);
    using ResponsePtr = std::shared_ptr<const PartitionedConvolver::Response>;
    std::vector<float> factoryResponse (int index) const;
    ResponsePtr preparedFactoryResponse (int index);
    ResponsePtr preparedUserResponse (int n, int generation);
    ResponsePtr transform (const std::vector<float>& response) const;
    void loadResponse (PartitionedConvolver& engine, ResponsePtr response);
    static void run (PartitionedConvolver& engine, juce::dsp::AudioBlock<float> block) noexcept;
    void startCrossfade() noexcept;
    void armFadeIn() noexcept;
    int clampFactoryIndex (int index) const noexcept;

    void processPlaying (juce::dsp::AudioBlock<float> block) noexcept;
    void processCrossfade (juce::dsp::AudioBlock<float> block) noexcept;

    const FactoryCabSource factoryCabs;
    const std::shared_ptr<CabResponseShare> share;
    PartitionedConvolver engineA, engineB;
    bool currentIsA = true;
    std::atomic<ampcore::UserIRBank*> irBank { nullptr };

    std::atomic<bool> initialised { false };
    std::atomic<int> requestedFactoryIndex { 1 };
    std::atomic<bool> factoryChangePending { false };
    std::atomic<int> userIrIndex { 0 };
    std::atomic<int> userRequestCount { 0 };

    bool userIrLoaded = false;
    int loadedUserIndex = 0, loadedUserRequest = 0, loadedBankGeneration = 0;
    int loadedFactoryIndex = 0;

    std::atomic<bool> factoryLoadReady { false }, userLoadReady { false };
    std::atomic<bool> crossfading { false };
    std::atomic<float> ringSeconds { 0.0f };
    int switchHoldCalls = 0;                    // process() calls still to hold
    int switchWaits = 0, switchWaitLimit = 0;   // calls the ready response waited, and may

    bool fadeInArmed = false;
    int fadeInRemaining = 0, fadeInLength = 0;
    float fadeInGain = 0.0f;

    int crossfadeLength = 240;
    int activeCrossfadeLength = 0, crossfadePosition = 0;
    std::vector<float> crossfadeWindow;
    int crossfadeWindowSize = 0;

    juce::AudioBuffer<float> scratch;

    juce::dsp::ProcessSpec spec { 48000.0, 512, 1 };
    juce::dsp::ProcessSpec engineSpec { 48000.0, 256, 1 };
    int engineBlockSize = 256;
    int shorterEngineCall = 0;     // 0, or a shorter call the partition size also weighs
    bool prepared = false;

    // Serialises prepare, reset, loadInitial and poll; never taken by the audio thread.
    std::mutex controlMutex;

    JUCE_DECLARE_NON_COPYABLE (CabIrSlot)
};
