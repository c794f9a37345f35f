/*
 * Keeps a weakly held cache of transformed cabinet responses and a slot that convolves audio with
 * one of two engines while the other is reloaded. prepare() sets the chunk size, scratch and
 * crossfade window, and marks the slot prepared; poll() runs under a try-lock, loads the idle
 * engine through the cache and raises a ready flag. process() sees the flag, waits out any held
 * calls, then crossfades chunk by chunk and swaps the engine roles. Until loadInitial (or the
 * first poll) sets initialised, process() outputs silence. The crossfading and ready atomics hand
 * each engine between the two threads.
 */
#include "dsp/cabinet/CabIrSlot.h"
#include "dsp/cabinet/CabResponse.h"
#include <algorithm>
#include <cmath>

namespace
{
    // std::round rounds halves away from zero, so 220.5 samples becomes 221.
    int nearest (double x) noexcept { return (int) std::round (x); }
} // namespace

//==============================================================================
std::shared_ptr<const CabResponseShare::Response> CabResponseShare::find (const Key& key)
{
    // Linear scan under the lock; an expired entry is skipped, not removed, so find returns null
    // and the caller prepares the response again.
    const std::lock_guard<std::mutex> lock (mutex);
    for (const auto& entry : entries)
        if (entry.first == key)
            if (auto response = entry.second.lock())
                return response;
    return nullptr;
}

std::shared_ptr<const CabResponseShare::Response> CabResponseShare::add (const Key& key, std::shared_ptr<const Response> response)
{
    const std::lock_guard<std::mutex> lock (mutex);
    // Expired entries are dropped on every add, so the list holds only responses alive at the last
    // add plus the new one.
    entries.erase (std::remove_if (entries.begin(), entries.end(), [] (const auto& entry) { return entry.second.expired(); }),
                   entries.end());

    // Another slot may have added the same key after this slot's find, since the transform runs
    // unlocked; returning its copy keeps one shared response, and the caller's own copy is freed
    // with its last pointer.
    for (const auto& entry : entries)
        if (entry.first == key)
            if (auto existing = entry.second.lock())
                return existing;

    // Only a weak pointer is stored, so the share never keeps a response alive on its own.
    entries.emplace_back (key, response);
    return response;
}

//==============================================================================
CabIrSlot::CabIrSlot (FactoryCabSource factoryCabSource, std::shared_ptr<CabResponseShare> responseShare)
    : factoryCabs (factoryCabSource),
      share (responseShare != nullptr ? std::move (responseShare) : std::make_shared<CabResponseShare>())
{
}
CabIrSlot::~CabIrSlot() = default;

int CabIrSlot::getFactoryCabCount() const noexcept
{
    // At least 1 even with no source or a zero count, so clampFactoryIndex always has a non-empty
    // range.
    return std::max (1, factoryCabs.count != nullptr ? factoryCabs.count() : 0);
}

int CabIrSlot::clampFactoryIndex (int index) const noexcept
{
    // With 5 cabinets: 0 gives 1, 7 gives 5, 3 stays 3.
    return index < 1 ? 1 : std::min (index, getFactoryCabCount());
}

//==============================================================================
void CabIrSlot::prepare (const juce::dsp::ProcessSpec& newSpec)
{
    const std::lock_guard<std::mutex> lock (controlMutex);

    spec = newSpec;
    const double fs = spec.sampleRate > 0.0 ? spec.sampleRate : 48000.0;
    const int maxBlock = std::max (1, (int) spec.maximumBlockSize);

    // A host maximum of 512 gives chunks of 256 and a shorter call of 128; a maximum of 128 gives
    // 128 and 0.
    engineBlockSize = std::min (maxBlock, maxEngineBlockSize);
    // A host that prepares for longer blocks than our chunk says little about the blocks it
    // will send: many send far shorter ones, so those weigh as much as full chunks.
    shorterEngineCall = maxBlock > maxEngineBlockSize ? engineBlockSize / 2 : 0;
    // One or two channels only; process() silences any block wider than the scratch sized here.
    const auto channels = (juce::uint32) juce::jlimit (1, 2, (int) spec.numChannels);
    engineSpec = { fs, (juce::uint32) engineBlockSize, channels };

    scratch.setSize ((int) channels, engineBlockSize);
    scratch.clear();

    // At 48 kHz the 3 ms, 10 ms and 5 ms lengths are 144, 480 and 240, so the crossfade is 240
    // samples; the 3 ms floor is used only when 5 ms rounds below it at very low rates.
    const int shortLength = std::max (1, nearest (0.003 * fs));
    const int longLength = std::max (shortLength + 1, nearest (0.01 * fs));
    const int midLength = nearest (0.005 * fs);
    crossfadeLength = midLength >= shortLength ? std::min (longLength, midLength) : shortLength;

    // Window entries past crossfadeLength stay zero and are never read: the mixer uses 1.0 once
    // the position reaches the length.
    crossfadeWindowSize = std::max (crossfadeLength + 8, 2048);
    crossfadeWindow.assign ((size_t) crossfadeWindowSize, 0.0f);
    // Raised cosine from 0 upward; the midpoint i = crossfadeLength / 2 gives 0.5.
    for (int i = 0; i < crossfadeLength; ++i)
        crossfadeWindow[(size_t) i] = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * i / crossfadeLength));

    // poll() refuses to load until this is set; resetLocked then clears initialised, so audio
    // stays silent until a load.
    prepared = true;
    resetLocked();
}

void CabIrSlot::reset()
{
    const std::lock_guard<std::mutex> lock (controlMutex);
    resetLocked();
}

// Leaves the user selection (userIrIndex, userRequestCount) untouched, so it survives a reset; the
// loaded bookkeeping is zeroed so the next load is never skipped as unchanged.
void CabIrSlot::resetLocked()
{
    engineA.reset();
    engineB.reset();

    initialised.store (false);
    currentIsA = true;
    factoryChangePending.store (false);
    requestedFactoryIndex.store (1);
    factoryLoadReady.store (false);
    userLoadReady.store (false);
    crossfading.store (false);
    switchHoldCalls = switchWaits = switchWaitLimit = 0;
    fadeInArmed = false;
    fadeInRemaining = fadeInLength = 0;
    fadeInGain = 0.0f;
    activeCrossfadeLength = crossfadePosition = 0;
    scratch.clear();
    userIrLoaded = false;
    loadedUserIndex = loadedUserRequest = loadedBankGeneration = 0;
    loadedFactoryIndex = 0;
}

//==============================================================================
void CabIrSlot::setFactoryIndex (int index) noexcept
{
    // Repeating the current index raises no pending change.
    const int clamped = clampFactoryIndex (index);
    if (requestedFactoryIndex.load() != clamped)
    {
        requestedFactoryIndex.store (clamped);
        factoryChangePending.store (true);
    }
}

void CabIrSlot::selectUserIr (int n) noexcept
{
    userIrIndex.store (n);
    // Counting every selection lets poll() reload the same entry when it is chosen again, because
    // the count then differs from loadedUserRequest.
    userRequestCount.fetch_add (1);
}

void CabIrSlot::clearUserIr() noexcept
{
    // Index 0 means no user response; poll() then returns to the requested factory cabinet.
    selectUserIr (0);
}

void CabIrSlot::startCrossfade() noexcept
{
    activeCrossfadeLength = crossfadeLength;
    crossfadePosition = 0;
}

void CabIrSlot::armFadeIn() noexcept
{
    fadeInArmed = true;
    // Only arms: the next process() call sets the ramp length from the engine rate.
    fadeInRemaining = fadeInLength = 0;
    fadeInGain = 0.0f;
}

//==============================================================================
void CabIrSlot::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    juce::dsp::AudioBlock<float> block = context.getOutputBlock();
    const auto numSamples = block.getNumSamples();
    if (numSamples == 0)
        return;

    // Silence until a response is loaded, and for blocks with more channels than the scratch
    // holds.
    if (! initialised.load (std::memory_order_acquire) || block.getNumChannels() > (size_t) scratch.getNumChannels())
    {
        block.clear();
        return;
    }

    // crossfading goes up before the ready flag comes down, so a poll never sees neither.
    const bool userReady = userLoadReady.load (std::memory_order_acquire);
    const bool ready = userReady || factoryLoadReady.load (std::memory_order_acquire);
    if (ready)
    {
        // A hold of 1 asked before a ready flag: the first call waits (switchWaits 1), the second
        // starts the crossfade; a hold of 2 delays it to the third call.
        switchWaitLimit = std::max (switchWaitLimit, switchHoldCalls);
        if (switchWaits < switchWaitLimit)
        {
            ++switchWaits;
        }
        else
        {
            crossfading.store (true);
            (userReady ? userLoadReady : factoryLoadReady).store (false);
            startCrossfade();
            switchWaits = switchWaitLimit = 0;
        }
    }
    // Holds count down on every call, so one asked while nothing is ready expires unused.
    switchHoldCalls = std::max (0, switchHoldCalls - 1);

    if (fadeInArmed)
    {
        fadeInArmed = false;
        fadeInGain = 0.0f;
        // 50 ms at the engine rate, 2400 samples at 48 kHz, and never below one sample.
        fadeInLength = fadeInRemaining = std::max (1, (int) (0.05 * engineSpec.sampleRate));
    }

    // A 600-sample block with 256-sample chunks runs as 256, 256 and 88; a crossfade that ends
    // mid-block leaves the remaining chunks to the newly playing engine.
    for (size_t start = 0; start < numSamples;)
    {
        const auto length = std::min ((size_t) engineBlockSize, numSamples - start);
        auto chunk = block.getSubBlock (start, length);

        if (activeCrossfadeLength <= 0)
            processPlaying (chunk);
        else
            processCrossfade (chunk);

        start += length;
    }
}

void CabIrSlot::forgetHistory() noexcept
{
    // The playing engine is always the audio thread's, so its history can be cleared here.
    playingEngine().reset();

    // During a crossfade both engines belong to the audio thread; otherwise the idle one
    // is either being loaded or was just loaded with an empty history.
    if (activeCrossfadeLength > 0)
        idleEngine().reset();

    // Whoever brings it back ramps it in; a start-up fade still pending would only add to that.
    fadeInArmed = false;
    fadeInRemaining = fadeInLength = 0;
    fadeInGain = 0.0f;
}

void CabIrSlot::takeOverSilently() noexcept
{
    // Before the first load there is nothing to take over.
    if (! initialised.load (std::memory_order_acquire))
        return;

    // A pending wait or hold would otherwise delay the next switch after the cabinet comes back.
    switchHoldCalls = switchWaits = switchWaitLimit = 0;

    // With no crossfade running, only a ready load changes anything; a running crossfade is
    // finished at once instead.
    if (activeCrossfadeLength <= 0)
    {
        // As in process(): crossfading goes up before the ready flag comes down.
        if (! userLoadReady.load (std::memory_order_acquire) && ! factoryLoadReady.load (std::memory_order_acquire))
            return;

        crossfading.store (true);
        userLoadReady.store (false);
        factoryLoadReady.store (false);
    }

    // Roles swap without mixing; the release store lets poll() load the new idle engine once it
    // reads crossfading as false.
    activeCrossfadeLength = crossfadePosition = 0;
    currentIsA = ! currentIsA;
    crossfading.store (false, std::memory_order_release);
}

void CabIrSlot::run (PartitionedConvolver& engine, juce::dsp::AudioBlock<float> block) noexcept
{
    // At most maxChannels pointers; any further channels of the block pass through unprocessed.
    float* channels[PartitionedConvolver::maxChannels] {};
    const auto numChannels = std::min ((int) block.getNumChannels(), PartitionedConvolver::maxChannels);
    for (int ch = 0; ch < numChannels; ++ch)
        channels[ch] = block.getChannelPointer ((size_t) ch);
    engine.process (channels, numChannels, (int) block.getNumSamples());
}

void CabIrSlot::processPlaying (juce::dsp::AudioBlock<float> block) noexcept
{
    run (playingEngine(), block);

    if (fadeInRemaining <= 0)
        return;

    // Only the first count samples of this chunk are scaled; the ramp continues across chunks and
    // calls.
    const int count = std::min (fadeInRemaining, (int) block.getNumSamples());
    // Gain rises by 1 / fadeInLength per sample: with 2400 samples it reaches about 0.107 after
    // one 256-sample chunk.
    const float step = 1.0f / (float) std::max (fadeInLength, 1);

    for (int i = 0; i < count; ++i)
    {
        const float gain = juce::jlimit (0.0f, 1.0f, fadeInGain);
        for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
            block.getChannelPointer (ch)[i] *= gain;
        fadeInGain = std::min (1.0f, fadeInGain + step);
    }

    // Once the ramp is done the fields return to zero, so later chunks skip the loop.
    fadeInRemaining -= count;
    if (fadeInRemaining <= 0)
    {
        fadeInRemaining = fadeInLength = 0;
        fadeInGain = 0.0f;
    }
}

void CabIrSlot::processCrossfade (juce::dsp::AudioBlock<float> block) noexcept
{
    const auto numChannels = block.getNumChannels();
    const auto numSamples = block.getNumSamples();

    // The scratch copy gives the idle engine the same input the playing engine gets; it has
    // engineBlockSize samples per channel, as long as any chunk.
    auto incoming = juce::dsp::AudioBlock<float> (scratch).getSubsetChannelBlock (0, numChannels)
                                                          .getSubBlock (0, numSamples);
    incoming.copyFrom (block);

    // Both engines run on every crossfade chunk, so each keeps its history continuous.
    run (playingEngine(), block);
    run (idleEngine(), incoming);

    for (size_t ch = 0; ch < numChannels; ++ch)
    {
        auto* out = block.getChannelPointer (ch);
        const auto* in = incoming.getChannelPointer (ch);

        for (size_t i = 0; i < numSamples; ++i)
        {
            const int position = crossfadePosition + (int) i;
            // a weighs the incoming engine: it rises from 0 along the window and is 1 once the
            // position passes the fade, leaving only the new response.
            const float a = position < activeCrossfadeLength ? crossfadeWindow[(size_t) position] : 1.0f;
            out[i] = a * in[i] + (1.0f - a) * out[i];
        }
    }

    crossfadePosition += (int) numSamples;
    // The old playing engine becomes idle; the release store lets poll() load into it after this.
    if (crossfadePosition >= activeCrossfadeLength)
    {
        activeCrossfadeLength = crossfadePosition = 0;
        currentIsA = ! currentIsA;
        scratch.clear();
        crossfading.store (false, std::memory_order_release);
    }
}

//==============================================================================
void CabIrSlot::poll()
{
    // A prepare or reset on another thread owns the slot for now; the next poll catches up.
    std::unique_lock<std::mutex> lock (controlMutex, std::try_to_lock);
    // Another thread holding the lock, or no prepare yet, ends this poll early.
    if (! lock.owns_lock() || ! prepared)
        return;

    // Ready flags first: the audio thread raises crossfading before it clears the flag it
    // takes, so reading in this order can never miss a crossfade that is starting.
    if (factoryLoadReady.load (std::memory_order_acquire) || userLoadReady.load (std::memory_order_acquire))
        return;
    // While crossfading both engines belong to the audio thread, so nothing may be loaded.
    if (crossfading.load (std::memory_order_acquire))
        return;

    if (! initialised.load (std::memory_order_acquire))
    {
        loadInitialLocked (requestedFactoryIndex.load());
        return;
    }

    // The bank, index, request count and generation are read once, and the same values are
    // recorded as loaded.
    auto* bank = irBank.load();
    const int u = userIrIndex.load();
    const int r = userRequestCount.load();
    const int g = bank != nullptr ? bank->generation.load() : 0;
    auto& idle = idleEngine();

    if (u > 0 && bank != nullptr)
    {
        // Same entry, same request and same bank generation: already loaded, nothing to do.
        if (userIrLoaded && u == loadedUserIndex && r == loadedUserRequest && g == loadedBankGeneration)
            return;

        auto response = preparedUserResponse (u, g);
        // A failed preparation records nothing as loaded, so the next poll tries again.
        if (response == nullptr)
            return;

        loadResponse (idle, std::move (response));

        userIrLoaded = true;
        loadedUserIndex = u;
        loadedUserRequest = r;
        loadedBankGeneration = g;
        // A factory change asked while a user response is selected is dropped here, but the
        // factory index is still used when the user response is cleared.
        factoryChangePending.store (false);
        userLoadReady.store (true, std::memory_order_release);
        return;
    }

    // A user response is loaded but none is selected now (or the bank is gone), so the requested
    // factory cabinet loads even if it matches loadedFactoryIndex.
    if (userIrLoaded)
    {
        const int index = clampFactoryIndex (requestedFactoryIndex.load());
        loadResponse (idle, preparedFactoryResponse (index));
        userIrLoaded = false;
        loadedFactoryIndex = index;
        factoryLoadReady.store (true, std::memory_order_release);
        return;
    }

    // exchange consumes the request; asking for the cabinet already loaded changes nothing.
    if (factoryChangePending.exchange (false))
    {
        const int index = requestedFactoryIndex.load();
        if (index != loadedFactoryIndex)
        {
            loadResponse (idle, preparedFactoryResponse (index));
            loadedFactoryIndex = index;
            factoryLoadReady.store (true, std::memory_order_release);
        }
    }
}

void CabIrSlot::loadInitial (int index)
{
    const std::lock_guard<std::mutex> lock (controlMutex);
    loadInitialLocked (index);
}

void CabIrSlot::loadInitialLocked (int index)
{
    const int m = clampFactoryIndex (index);
    auto* bank = irBank.load();
    const int u = userIrIndex.load();
    const int r = userRequestCount.load();
    const int g = bank != nullptr ? bank->generation.load() : 0;

    // Both engines start from the same response, prepared once.
    ResponsePtr response = u > 0 && bank != nullptr ? preparedUserResponse (u, g) : nullptr;
    if (response != nullptr)
    {
        loadResponse (engineA, response);
        loadResponse (engineB, std::move (response));
        userIrLoaded = true;
        loadedUserIndex = u;
        loadedUserRequest = r;
        loadedBankGeneration = g;
    }
    else
    {
        response = preparedFactoryResponse (m);
        loadResponse (engineA, response);
        loadResponse (engineB, std::move (response));
        loadedFactoryIndex = m;
        userIrLoaded = false;
    }

    // Both engines hold the response with empty histories; initialised is stored last with
    // release, so process() sees the loaded engines once it sees the flag.
    activeCrossfadeLength = crossfadePosition = 0;
    currentIsA = true;
    crossfading.store (false);
    factoryChangePending.store (false);
    factoryLoadReady.store (false);
    userLoadReady.store (false);
    requestedFactoryIndex.store (m);
    armFadeIn();
    initialised.store (true, std::memory_order_release);
}

//==============================================================================
std::vector<float> CabIrSlot::factoryResponse (int index) const
{
    const int m = clampFactoryIndex (index);
    const void* data = nullptr;
    size_t size = 0;
    const auto count = factoryCabs.count;
    const auto entry = factoryCabs.entry;

    // Any missing function, zero count, failed entry or empty data, like a failed decode below,
    // yields the unit impulse.
    const bool found = count != nullptr && entry != nullptr && count() > 0
                    && entry (m, data, size) && data != nullptr && size > 0;

    juce::AudioBuffer<float> decoded;
    double rate = 0.0;
    if (found && cabresponse::decode (data, size, decoded, rate))
        return cabresponse::prepare (decoded, rate, engineSpec.sampleRate);

    // The unit impulse passes the signal through unchanged.
    return { 1.0f };
}

CabIrSlot::ResponsePtr CabIrSlot::preparedFactoryResponse (int index)
{
    const int m = clampFactoryIndex (index);
    // Rate, chunk and shorter call are in the key because they fix the resampling and the
    // partition size; the generation is 0 for factory cabinets.
    const CabResponseShare::Key key { reinterpret_cast<const void*> (factoryCabs.entry), m, 0, engineSpec.sampleRate, engineBlockSize, shorterEngineCall };
    if (auto shared = share->find (key))
        return shared;

    return share->add (key, transform (factoryResponse (m)));
}

CabIrSlot::ResponsePtr CabIrSlot::preparedUserResponse (int n, int generation)
{
    auto* bank = irBank.load();
    if (bank == nullptr)
        return nullptr;

    const auto list = bank->load();
    // User entries are 1-based: n must lie from 1 to the list's size.
    if (list == nullptr || n < 1 || n > (int) list->size())
        return nullptr;

    // The list we hold cannot be replaced by another at its address while we read it.
    const CabResponseShare::Key key { list.get(), n, generation, engineSpec.sampleRate, engineBlockSize, shorterEngineCall };
    if (auto shared = share->find (key))
        return shared;

    const auto& ir = (*list)[(size_t) n - 1];
    return share->add (key, transform (cabresponse::prepare (ir.buffer, ir.sampleRate, engineSpec.sampleRate)));
}

CabIrSlot::ResponsePtr CabIrSlot::transform (const std::vector<float>& response) const
{
    const int length = (int) response.size();
    // The partition size depends on the response length, the chunk and the shorter call, the same
    // values the key holds.
    return PartitionedConvolver::prepareResponse (response.data(), length,
                                                  PartitionedConvolver::choosePartitionSize (length, engineBlockSize, shorterEngineCall));
}

void CabIrSlot::loadResponse (PartitionedConvolver& engine, ResponsePtr response)
{
    // Loading leaves the engine holding exactly the new response with an empty history, so
    // it is ready when the ready flag goes up.
    ringSeconds.store ((float) (response->ringLength / engineSpec.sampleRate), std::memory_order_relaxed);
    // The ring time is stored when a response is loaded, before it plays: 4800 ring samples at 48
    // kHz give 0.1 s.
    engine.load (std::move (response), (int) engineSpec.numChannels);
}
