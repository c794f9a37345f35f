/*
 * Connects the value tree state to the engine's parameter snapshot. cacheParameterPointers stores
 * one raw-value pointer per ID from cachedParameterIds, at the index of the matching Cached
 * enumerator; the cached reads below go through those pointers, so it must run first.
 * parameterChanged only raises dirty flags by ID and asks for a preset-modified check, except for
 * the cabinet indices, which it pushes to both channel chains at once. updateEngineParams and
 * refreshRackParams fill engine->engineParams, readSettings fills a caller's copy, and
 * applyRackParams passes the rack fields on to the rack and the unmud units.
 */
#include "processor/PluginProcessor.h"
#include "processor/ProcessorEngine.h"

namespace paramIds = keltav::paramIds;

// Position i must hold the ID for Cached enumerator i, because paramCache is indexed by those
// enumerators. The array's size is fixed at Cached::count.
const std::array<const char*, KelTavAmpAudioProcessor::Cached::count>& KelTavAmpAudioProcessor::cachedParameterIds() noexcept
{
    // A function-local static: it is built on the first call and shared by every instance after
    // that.
    static const std::array<const char*, Cached::count> ids {
        paramIds::inputGain, paramIds::tabBypassPedals, paramIds::tabBypassAmp, paramIds::tabBypassCab,
        paramIds::tabBypassSfx,
        paramIds::unmudOn, paramIds::unmudThresh, paramIds::monoStereoMode,
        paramIds::cabEqBypass, paramIds::cabEqHPF, paramIds::cabEqLPF,
        paramIds::eq60, paramIds::eq125, paramIds::eq250, paramIds::eq500,
        paramIds::eq1k, paramIds::eq2k, paramIds::eq4k, paramIds::eq8k,
        paramIds::ampCh1SagOn, paramIds::ampCh2SagOn, paramIds::ampCh1HPF, paramIds::ampCh2HPF,
        paramIds::ampCh1Output, paramIds::ampCh2Output,
        paramIds::cab1Index, paramIds::cab2Index, paramIds::cab1Delay, paramIds::cab2Delay,
        paramIds::delayRackSync, paramIds::delayRackTime, paramIds::delayRackDivision, paramIds::delayRackFeedback,
        paramIds::delayRackModMode,
        paramIds::delayRackModDepth, paramIds::delayRackStereoMode, paramIds::delayRackMix, paramIds::delayRackLevel,
        paramIds::delayRackOn,
        paramIds::reverbRackPredelay, paramIds::reverbRackDecay, paramIds::reverbRackTail, paramIds::reverbRackHpf,
        paramIds::reverbRackLpf,
        paramIds::reverbRackMix, paramIds::reverbRackOn,
        paramIds::chorusRackRate, paramIds::chorusRackDepth, paramIds::chorusRackMix, paramIds::chorusRackPrePost,
        paramIds::chorusRackOn
    };
    return ids;
}

void KelTavAmpAudioProcessor::cacheParameterPointers()
{
    const auto& ids = cachedParameterIds();
    // getRawParameterValue returns nullptr for an ID the layout lacks; applyRackParams checks its
    // unmud pointer for exactly that case.
    for (size_t i = 0; i < ids.size(); ++i)
        paramCache[i] = parameters.getRawParameterValue (ids[i]);
}

//==============================================================================
void KelTavAmpAudioProcessor::parameterChanged (const juce::String& id, float)
{
    // The EQ test comes first because cabEq IDs would otherwise match the cab prefix below. Each
    // early branch raises one flag, asks for the preset check and returns.
    if (id.startsWith ("cabEq") || id.startsWith ("eq") || id == paramIds::unmudThresh)
    {
        dirtyEq.exchange (true);
        requestPresetModifiedCheck();
        return;
    }

    if (id == paramIds::ampCh1HPF || id == paramIds::ampCh2HPF)
    {
        dirtyAmpHpf.exchange (true);
        requestPresetModifiedCheck();
        return;
    }

    if (id.startsWith ("delayRack") || id.startsWith ("reverbRack") || id.startsWith ("chorusRack"))
    {
        dirtyRack.exchange (true);
        requestPresetModifiedCheck();
        return;
    }

    // Any ID that reaches this chain raises exactly one of these four flags. The tab bypass IDs
    // fall through to the last branch.
    if (id == paramIds::ampCh1Bass || id == paramIds::ampCh1Mid || id == paramIds::ampCh1Treble
        || id == paramIds::ampCh2Bass || id == paramIds::ampCh2Mid || id == paramIds::ampCh2Treble)
        dirtyTone.exchange (true);
    else if (id == paramIds::ampCh1Presence || id == paramIds::ampCh1Depth || id == paramIds::ampCh2Presence || id == paramIds::ampCh2Depth)
        dirtyPresenceDepth.exchange (true);
    else if (id.startsWith ("cab") || id.contains ("Room"))
        dirtyCab.exchange (true);
    else
        dirtyGeneral.exchange (true);

    if (id == paramIds::tabBypassPedals || id == paramIds::tabBypassAmp || id == paramIds::tabBypassCab || id == paramIds::tabBypassSfx)
        dirtyGeneral.exchange (true);

    if (id == paramIds::cab1Index || id == paramIds::cab2Index)
    {
        // The parameters' own values: this runs on whichever thread set the parameter, and
        // the fade's held values belong to the audio thread.
        const int i1 = (int) readFloat (paramCache[(size_t) Cached::cab1Index], 1.0f);
        const int i2 = (int) readFloat (paramCache[(size_t) Cached::cab2Index], 1.0f);
        engine->ampChainL.setCabIrIndices (i1, i2);
        engine->ampChainR.setCabIrIndices (i1, i2);
        requestAsyncUpdate();
    }

    // Every ID that gets past the early returns ends here, the cabinet indices included.
    requestPresetModifiedCheck();
}

//==============================================================================
bool KelTavAmpAudioProcessor::isMonoInMonoOut() const noexcept
{
    // Both bus totals must be exactly one; a mono-in, stereo-out setup does not count.
    return getTotalNumInputChannels() == 1 && getTotalNumOutputChannels() == 1;
}

bool KelTavAmpAudioProcessor::selectedAmpHpf() const noexcept
{
    // A channelSwitch of false selects channel 1 (CLEAN), and true selects channel 2 (CRUNCH).
    return cachedBool (engine->engineParams.channelSwitch ? Cached::ampCh2HPF : Cached::ampCh1HPF);
}

namespace
{
    // What the page tabs' bypass switches take out of the snapshot.
    void applyTabBypasses (EngineParams& p) noexcept
    {
        // This only ever forces flags off or on, so it must run after the snapshot has been filled
        // from the parameters; run earlier, the fill would undo it.
        if (p.tabBypassPedals)
            p.snapPedalOn = p.durudeziPedalOn = p.vaderPedalOn = false;
        if (p.tabBypassCab)
            p.cabBypass = true;
        if (p.tabBypassSfx)
            p.delayRackOn = p.reverbRackOn = p.chorusRackOn = false;
    }
}

void KelTavAmpAudioProcessor::readSettings (EngineParams& p) const noexcept
{
    // Fills the caller's struct rather than engine->engineParams. The tempo then comes from the
    // atomic lastHostTempo, whereas updateEngineParams uses hostTempo.
    engine->engineParamsBinding.readInto (p);
    applyTabBypasses (p);
    p.hostBpm = lastHostTempo.load (std::memory_order_relaxed);
}

void KelTavAmpAudioProcessor::updateEngineParams()
{
    auto& p = engine->engineParams;
    // The binding fills the snapshot first, and every line after this overrides fields it set, so
    // this call has to stay first.
    engine->engineParamsBinding.update (p, parameters);

    if (isMonoInMonoOut())
        p.delayRackStereoMode = false;

    p.ampHPF = selectedAmpHpf();
    // The selected channel's SAG switch decides the amount: 5.25 when on, 0 when off.
    p.sagAmount = cachedBool (p.channelSwitch ? Cached::ampCh2SagOn : Cached::ampCh1SagOn) ? 5.25f : 0.0f;
    p.ampCh1Output = cachedFloat (Cached::ampCh1Output, 0.0f);
    p.ampCh2Output = cachedFloat (Cached::ampCh2Output, 0.0f);

    // Runs after the overrides, so no earlier step can switch a bypassed section back on.
    applyTabBypasses (p);

    bool playing = false;
    // With no play head or no position, playing stays false.
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            playing = position->getIsPlaying();

    p.hostBpm = hostTempo;
    p.hostPlaying = playing;
    // True only on the call where playing turns from false to true: calls that see false, true,
    // true give false, true, false. hostWasPlaying holds the previous call's state, which is why
    // it is updated last.
    p.hostStarted = playing && ! hostWasPlaying;
    hostWasPlaying = playing;
}

void KelTavAmpAudioProcessor::refreshRackParams()
{
    auto& p = engine->engineParams;

    // Each fallback equals the layout's default, for example 250 ms delay time, division index 5
    // and 22 ms predelay.
    p.delayRackSync = cachedBool (Cached::delayRackSync);
    p.delayRackTime = cachedFloat (Cached::delayRackTime, 250.0f);
    p.delayRackDivision = juce::roundToInt (cachedFloat (Cached::delayRackDivision, 5.0f));
    p.delayRackFeedback = cachedFloat (Cached::delayRackFeedback, 0.5f);
    p.delayRackModMode = cachedBool (Cached::delayRackModMode);
    p.delayRackModDepth = cachedFloat (Cached::delayRackModDepth, 0.5f);
    p.delayRackStereoMode = isMonoInMonoOut() ? false : cachedBool (Cached::delayRackStereoMode);
    p.delayRackMix = cachedFloat (Cached::delayRackMix, 0.25f);
    p.delayRackLevel = cachedFloat (Cached::delayRackLevel, 0.0f);
    p.delayRackOn = cachedBool (Cached::delayRackOn);

    p.reverbRackPredelay = cachedFloat (Cached::reverbRackPredelay, 22.0f);
    p.reverbRackDecay = cachedFloat (Cached::reverbRackDecay, 0.5f);
    p.reverbRackTail = cachedFloat (Cached::reverbRackTail, 0.0f);
    p.reverbRackHpf = cachedFloat (Cached::reverbRackHpf, 50.0f);
    p.reverbRackLpf = cachedFloat (Cached::reverbRackLpf, 6000.0f);
    p.reverbRackMix = cachedFloat (Cached::reverbRackMix, 0.25f);
    p.reverbRackOn = cachedBool (Cached::reverbRackOn);

    p.chorusRackRate = cachedFloat (Cached::chorusRackRate, 0.15f);
    p.chorusRackDepth = cachedFloat (Cached::chorusRackDepth, 0.25f);
    p.chorusRackMix = cachedFloat (Cached::chorusRackMix, 0.5f);
    p.chorusRackPrePost = cachedBool (Cached::chorusRackPrePost);
    p.chorusRackOn = cachedBool (Cached::chorusRackOn);

    p.tabBypassPedals = cachedBool (Cached::tabBypassPedals);
    p.tabBypassAmp = cachedBool (Cached::tabBypassAmp);
    p.tabBypassCab = cachedBool (Cached::tabBypassCab);
    p.tabBypassSfx = cachedBool (Cached::tabBypassSfx);

    // Applies the cab and rack parts of the tab bypasses inline; the pedal power flags are neither
    // read nor changed here.
    if (p.tabBypassCab)
        p.cabBypass = true;
    p.hostBpm = hostTempo;
    if (p.tabBypassSfx)
        p.delayRackOn = p.reverbRackOn = p.chorusRackOn = false;
}

void KelTavAmpAudioProcessor::applyRackParams()
{
    // Reads the rack fields from engine->engineParams, so refreshRackParams has to run before it.
    engine->rack.updateParameters (engine->engineParams, engine->rackSpec);

    if (const auto* thresh = paramCache[Cached::unmudThresh])
    {
        for (auto* unit : { &engine->unmudL, &engine->unmudR })
        {
            // Each unit receives the clamped threshold and a fixed range of 12.
            unit->thresholdIn = UnmudProcessor::clampThreshold (thresh->load (std::memory_order_relaxed));
            unit->rangeIn = 12.0f;
        }
    }
}

bool KelTavAmpAudioProcessor::consumePendingFullUpdate() noexcept
{
    // compare_exchange_weak reloads pending whenever it fails, including spurious failures, so the
    // loop retries against the current count. Each unit of the count yields true once, and the
    // count never drops below zero: with 2 pending, two calls return true and the third returns
    // false.
    int pending = pendingFullUpdates.load();
    while (pending > 0)
        if (pendingFullUpdates.compare_exchange_weak (pending, pending - 1))
            return true;
    return false;
}
