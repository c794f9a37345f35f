#include "processor/PluginProcessor.h"
#include "processor/ProcessorEngine.h"
#include "processor/RampHelpers.h"

#include <cmath>
#include <utility>

namespace
{
    constexpr int maxSplitChannels = 64;

    float decibelsToGain (float db) noexcept
    {
        return db > -100.0f ? std::pow (10.0f, 0.05f * db) : 0.0f;
    }

    // Beyond this an input sample is no signal but a fault upstream (60 dB above full scale).
    constexpr float largestInputSample = 1000.0f;

    // A host or an upstream plug-in can hand over NaN, infinity or overflowed values; any of
    // them would stay in the filters, delay lines and reverbs for good. They become silence
    // before anything hears them. Real audio is only read, never rewritten.
    void silenceFaultyInput (juce::AudioBuffer<float>& buffer, int numChannels, int n) noexcept
    {
        if (buffer.hasBeenCleared())
            return;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            // A count, not a flag: the compiler vectorises this sum (about 40 ns for two
            // channels of 128 samples), where a flag's reduction stayed scalar.
            const float* in = buffer.getReadPointer (ch);
            int faulty = 0;
            for (int i = 0; i < n; ++i)
                faulty += std::abs (in[i]) <= largestInputSample ? 0 : 1;

            if (faulty > 0)
            {
                float* x = buffer.getWritePointer (ch);
                for (int i = 0; i < n; ++i)
                    x[i] = std::abs (x[i]) <= largestInputSample ? x[i] : 0.0f;
            }
        }
    }

    void applyGain (juce::dsp::Gain<float>& gain, juce::AudioBuffer<float>& buffer, int numChannels, int numSamples)
    {
        juce::dsp::AudioBlock<float> block (buffer);
        auto sub = block.getSubsetChannelBlock (0, (size_t) numChannels).getSubBlock (0, (size_t) numSamples);
        gain.process (juce::dsp::ProcessContextReplacing<float> (sub));
    }
}

void KelTavAmpAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (! ampOversampling)
    {
        juce::AudioProcessor::processBlockBypassed (buffer, midi);
        return;
    }

    const int n = buffer.getNumSamples();
    const int ins = juce::jmin (buffer.getNumChannels(), getTotalNumInputChannels(), (int) bypassDelays.size());

    // What the lines held is from before the processing that came between.
    if (std::exchange (bypassDelaysStale, false))
        for (auto& line : bypassDelays)
            line.reset();

    for (int ch = 0; ch < ins; ++ch)
        bypassDelays[(size_t) ch].process (buffer.getWritePointer (ch), (size_t) n);
    for (int ch = ins; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, n);
}

void KelTavAmpAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    bypassDelaysStale = true;
    const int n = buffer.getNumSamples();
    const int c = buffer.getNumChannels();

    // A restore's new state is taken where the fade-out ends, which may be inside this block:
    // the part from there on is a host block of its own.
    int swapAt = followStateChange (n);
    if (c <= 0 || c > maxSplitChannels)
        swapAt = -1;

    if (swapAt < 0 && (maxBlockSize <= 0 || n <= maxBlockSize))
    {
        processChunk (buffer, midi, n);
    }
    else
    {
        if (c <= 0)
            return;
        if (c > maxSplitChannels)
        {
            buffer.clear();
            return;
        }

        // Views onto the host's samples; the channel-pointer array only allocates from 32 channels.
        auto* const* channels = buffer.getArrayOfWritePointers();
        const int chunkLimit = maxBlockSize > 0 ? maxBlockSize : n;
        for (int pos = 0; pos < n;)
        {
            const int end = swapAt > pos ? swapAt : n;
            const int len = juce::jmin (end - pos, chunkLimit);
            if (pos == swapAt)
                startFadeIn();

            const int hostLength = pos == 0 ? end : (pos == swapAt ? n - pos : 0);
            juce::AudioBuffer<float> chunk (channels, c, pos, len);
            processChunk (chunk, midi, hostLength);
            pos += len;
        }
    }

    if (stateFade == StateFade::out && stateFadeLeft == 0 && preparedSampleRate > 0.0)
        beginNewStateAhead();
}

void KelTavAmpAudioProcessor::updateOutputGain()
{
    const float g = decibelsToGain (engine->engineParams.outputGain);
    engine->outputGainStereo.setGainLinear (g);
    engine->outputGainMono.setGainLinear (g);
}

void KelTavAmpAudioProcessor::runChain (AmpChain& chain, juce::AudioBuffer<float>& buffer, int channel, int numSamples)
{
    juce::dsp::AudioBlock<float> block (buffer);
    auto one = block.getSingleChannelBlock ((size_t) channel).getSubBlock (0, (size_t) numSamples);
    chain.process (juce::dsp::ProcessContextReplacing<float> (one), engine->engineParams);
}

void KelTavAmpAudioProcessor::runRack (juce::AudioBuffer<float>& buffer, int numSamples)
{
    juce::dsp::AudioBlock<float> block (buffer);
    auto two = block.getSubsetChannelBlock (0, 2).getSubBlock (0, (size_t) numSamples);
    engine->rack.process (juce::dsp::ProcessContextReplacing<float> (two), engine->rackSpec, engine->engineParams);
}

//==============================================================================
// One host block (or one chunk of a long one). hostLength is the host block's length for
// its first chunk and 0 for the others: parameter changes are taken once per host block.
void KelTavAmpAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&, int hostLength)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    if (preparedSampleRate <= 0.0)
    {
        buffer.clear();
        return;
    }

    if (numChannels <= 0 || n <= 0)
        return;

    // The loop copes with buffers narrower than the bus layout.
    const int ins = juce::jlimit (0, numChannels, getTotalNumInputChannels());
    const int outs = juce::jlimit (1, numChannels, getTotalNumOutputChannels());
    const bool first = hostLength > 0;
    const int rampLength = first ? hostLength : n;

    const float inGainDb = cachedFloat (Cached::inputGain, 0.0f);
    const bool unmudOn = cachedBool (Cached::unmudOn);
    const bool stMode = cachedFloat (Cached::monoStereoMode, 0.0f) > 0.5f;

    silenceFaultyInput (buffer, ins, n);
    feedTuner (buffer, n, inGainDb);

    for (int ch = ins; ch < outs; ++ch)
        buffer.clear (ch, 0, n);

    setUnmudControls (unmudOn);

    // While a restore's state waits for the fade-out, nothing is taken; where it ends, the
    // first chunk takes all of it at once, or finishes what was begun after the last block.
    TakenChanges taken;
    const bool held = first && stateFade == StateFade::out;
    const bool swap = first && std::exchange (stateSwapDue, false);
    const bool finishing = first && newStateRestDue;
    const bool deferred = first && ! held && ! swap && ! finishing && deferRestoredState (hostLength);
    if (first && ! held && ! deferred)
        taken = takeParameterChanges();
    if (finishing && ! held)
        taken |= takenAhead;
    if (swap)
        startNewState();
    else if (finishing)
        finishNewState();

    updateCabinetDelays();

    if (first && taken.ampHpf && ! taken.full)
        engine->engineParams.ampHPF = selectedAmpHpf();

    // The ramped tempo of this block is what the delay gets, also when the rack is
    // refreshed again further down.
    const bool tempoStepped = first && updateRackAndTempo (taken, rampLength);

    updateLevelMeter (inputPeak, inputMeter, buffer, getSampleRate(), n, inGainDb);

    const bool rackActive = engine->engineParams.delayRackOn || engine->engineParams.reverbRackOn
                            || engine->engineParams.chorusRackOn || engine->rack.isActive();

    if (first && rackActive && ! taken.rack && ! taken.full && ! deferred && ! held)
        refreshActiveRack (tempoStepped);

    const bool twoChains = ins >= 2 && outs >= 2 && ! stMode;

    updatePostEqBypassFade();

    if (outs < 2)
        processMonoOutput (buffer, n, unmudOn, rackActive);
    else if (! twoChains)
        processOneChainStereo (buffer, n, ins, unmudOn, rackActive);
    else
        processTwoChains (buffer, n, unmudOn, rackActive);

    processSafeModeFade (buffer, outs, n);
    updateUnmudMeter (unmudOn, twoChains, n);
    processTunerMute (buffer, n);
    applyStateFade (buffer, n);

    updateLevelMeter (outputPeak, outputMeter, buffer, getSampleRate(), n, 0.0f);
    processedSamples.fetch_add (n);
}

// The tuner listens to the input after the input gain.
void KelTavAmpAudioProcessor::feedTuner (const juce::AudioBuffer<float>& buffer, int n, float inGainDb)
{
    if (tunerEngine == nullptr || ! tunerRunning.load (std::memory_order_relaxed))
        return;

    const float g = decibelsToGain (inGainDb);
    if (std::abs (g - 1.0f) > 1.0e-6f)
    {
        workMono.copyFrom (0, 0, buffer, 0, 0, n);
        workMono.applyGain (0, 0, n, g);
        pushTunerSamples (workMono.getReadPointer (0), n);
    }
    else
    {
        pushTunerSamples (buffer.getReadPointer (0), n);
    }
}

void KelTavAmpAudioProcessor::setUnmudControls (bool unmudOn)
{
    const float threshold = UnmudProcessor::clampThreshold (cachedFloat (Cached::unmudThresh, -6.0f));
    for (auto* unit : { &engine->unmudL, &engine->unmudR })
    {
        unit->thresholdIn = threshold;
        unit->rangeIn = 12.0f;
        unit->linkIn = 0.0f;
        unit->amountIn = unmudOn ? 1.0f : 0.0f;
    }
}

// A state restored while short blocks play is taken one block later. The restore's work on
// the message thread leaves this core's caches cold: the block right after it took half as
// long again with nothing to update, and the whole update, the ramps it starts and the
// cabinet switches on top made it the slowest block of all. So that block plays on with
// the settings it has (the rack too), and the cabinets wait one block more than behind an
// update. Less than a millisecond late, one block at most and never two in a row; not in
// the first block after prepare (a render that starts with a restore is unchanged), nor
// offline.
bool KelTavAmpAudioProcessor::deferRestoredState (int hostLength) noexcept
{
    const bool lastWasDeferred = std::exchange (restoreDeferred, false);
    if (! restoreArrived.load (std::memory_order_relaxed) || ! restoreArrived.exchange (false))
        return false;

    restoreDeferred = ! lastWasDeferred && ! isNonRealtime() && processedSamples.load() > 0
                      && hostLength < 0.001 * preparedSampleRate;
    if (restoreDeferred)
    {
        engine->ampChainL.holdCabinetSwitches (2);
        engine->ampChainR.holdCabinetSwitches (2);
    }
    return restoreDeferred;
}

// First chunk of a host block: takes the dirty groups and, when any but the rack and the
// amp high-pass is marked (or a full update is pending), rebuilds the whole snapshot and
// hands it to both chains.
KelTavAmpAudioProcessor::TakenChanges KelTavAmpAudioProcessor::takeParameterChanges()
{
    TakenChanges taken;
    const bool general = dirtyGeneral.exchange (false);
    taken.ampHpf = dirtyAmpHpf.exchange (false);
    const bool tone = dirtyTone.exchange (false);
    const bool presenceDepth = dirtyPresenceDepth.exchange (false);
    const bool cab = dirtyCab.exchange (false);
    taken.rack = dirtyRack.exchange (false);
    taken.pending = consumePendingFullUpdate();

    taken.full = general || tone || presenceDepth || cab || taken.pending;
    const int previousCab1 = engine->engineParams.cab1Index;
    const int previousCab2 = engine->engineParams.cab2Index;

    if (taken.full)
    {
        updateEngineParams();
        engine->ampChainL.updateParameters (engine->engineParams, preparedSampleRate);
        engine->ampChainR.updateParameters (engine->engineParams, preparedSampleRate);

        if (cab || engine->engineParams.cab1Index != previousCab1 || engine->engineParams.cab2Index != previousCab2)
        {
            engine->ampChainL.setCabIrIndices (engine->engineParams.cab1Index, engine->engineParams.cab2Index);
            engine->ampChainR.setCabIrIndices (engine->engineParams.cab1Index, engine->engineParams.cab2Index);

            // Only the flag, even when the block runs on the message thread (an offline
            // render): posting locks and writes a socket. The timer posts for it.
            asyncUpdateWanted.store (true);
        }

        updateOutputGain();

        // A cabinet switch does not start in the block of a full update: the two together
        // were the slowest block at small block sizes.
        engine->ampChainL.holdCabinetSwitches();
        engine->ampChainR.holdCabinetSwitches();
    }
    else if (taken.rack)
    {
        refreshRackParams();
    }
    return taken;
}

// Cabinet delays follow every chunk; a non-finite raw value keeps the snapshot's own.
void KelTavAmpAudioProcessor::updateCabinetDelays()
{
    for (auto [index, member] : { std::pair { Cached::cab1Delay, &engine->engineParams.cab1Delay },
                                  std::pair { Cached::cab2Delay, &engine->engineParams.cab2Delay } })
    {
        const float v = cachedFloat (index, *member);
        if (std::isfinite (v))
            *member = juce::jlimit (0.0f, 2.0f, v);
    }
}

// First chunk: a synced delay steps the host tempo ramp and the rack takes its settings;
// otherwise the rack takes them only when they changed. True when the tempo was stepped.
bool KelTavAmpAudioProcessor::updateRackAndTempo (const TakenChanges& taken, int rampLength)
{
    if (engine->engineParams.delayRackSync && engine->engineParams.delayRackOn)
    {
        updateHostTempo();
        engine->engineParams.hostBpm = nextHostTempo (rampLength);

        if (taken.full)
        {
            if (taken.rack || taken.pending)
                applyRackParams();
        }
        else if (taken.rack)
        {
            applyRackParams();
        }
        else
        {
            engine->rack.updateParameters (engine->engineParams, engine->rackSpec);
        }
        return true;
    }

    if (taken.rack || taken.pending)
        applyRackParams();
    return false;
}

// A playing rack whose settings were not taken this block reads them again, keeping the
// tempo this block stepped to.
void KelTavAmpAudioProcessor::refreshActiveRack (bool tempoStepped)
{
    const float rampedBpm = engine->engineParams.hostBpm;
    refreshRackParams();
    if (tempoStepped)
        engine->engineParams.hostBpm = rampedBpm;
    engine->rack.updateParameters (engine->engineParams, engine->rackSpec);
}

void KelTavAmpAudioProcessor::updatePostEqBypassFade()
{
    const bool bypassed = cachedBool (Cached::tabBypassCab) || cachedBool (Cached::cabEqBypass);
    if (! postEqBypassFadeReady)
    {
        keltav::resetRamp (postEqBypassFade, preparedSampleRate, 0.023, bypassed ? 0.0f : 1.0f);
        postEqBypassFadeReady = true;
    }
    keltav::setRampTarget (postEqBypassFade, bypassed ? 0.0f : 1.0f);
}

// The left (or only) chain on workMono, with the post-cabinet equaliser and UNMUD.
void KelTavAmpAudioProcessor::runMonoChain (int n, bool unmudOn)
{
    runChain (engine->ampChainL, workMono, 0, n);
    processPostEq (workMono, n, 1);
    if (unmudOn || engine->unmudL.isActive())
        processUnmud (n, engine->unmudL, workMono);
}

// The rack on workMono spread to both channels of workStereo.
void KelTavAmpAudioProcessor::runRackFromMono (int n)
{
    workStereo.copyFrom (0, 0, workMono, 0, 0, n);
    workStereo.copyFrom (1, 0, workMono, 0, 0, n);
    runRack (workStereo, n);
}

// One output: one chain; a playing rack runs in stereo and is folded back to mono.
void KelTavAmpAudioProcessor::processMonoOutput (juce::AudioBuffer<float>& buffer, int n, bool unmudOn, bool rackActive)
{
    workMono.copyFrom (0, 0, buffer, 0, 0, n);
    runMonoChain (n, unmudOn);

    if (rackActive)
    {
        runRackFromMono (n);
        workMono2.copyFrom (0, 0, workStereo.getReadPointer (0), n, 0.5f);
        workMono2.addFrom (0, 0, workStereo, 1, 0, n, 0.5f);
        applyGain (engine->outputGainMono, workMono2, 1, n);
        buffer.copyFrom (0, 0, workMono2, 0, 0, n);
    }
    else
    {
        applyGain (engine->outputGainMono, workMono, 1, n);
        buffer.copyFrom (0, 0, workMono, 0, 0, n);
    }
}

// Stereo output from one chain (a mono input, or ST mode: the mid of both inputs); the
// rack, when playing, makes it stereo.
void KelTavAmpAudioProcessor::processOneChainStereo (juce::AudioBuffer<float>& buffer, int n, int ins, bool unmudOn,
                                                     bool rackActive)
{
    workMono.copyFrom (0, 0, buffer, 0, 0, n);
    if (ins >= 2)
    {
        workMono.addFrom (0, 0, buffer, 1, 0, n);
        workMono.applyGain (0, 0, n, 0.5f);
    }

    runMonoChain (n, unmudOn);

    if (rackActive)
    {
        runRackFromMono (n);
        applyGain (engine->outputGainStereo, workStereo, 2, n);
        buffer.copyFrom (0, 0, workStereo, 0, 0, n);
        buffer.copyFrom (1, 0, workStereo, 1, 0, n);
    }
    else
    {
        applyGain (engine->outputGainMono, workMono, 1, n);
        buffer.copyFrom (0, 0, workMono, 0, 0, n);
        buffer.copyFrom (1, 0, workMono, 0, 0, n);
    }
}

// Two inputs, two outputs: a chain per channel, in place.
void KelTavAmpAudioProcessor::processTwoChains (juce::AudioBuffer<float>& buffer, int n, bool unmudOn, bool rackActive)
{
    runChain (engine->ampChainL, buffer, 0, n);
    runChain (engine->ampChainR, buffer, 1, n);
    processPostEq (buffer, n, 2);

    if (unmudOn || engine->unmudL.isActive() || engine->unmudR.isActive())
    {
        processUnmud (n, engine->unmudL, buffer, 0);
        processUnmud (n, engine->unmudR, buffer, 1);
    }

    if (rackActive)
        runRack (buffer, n);
    applyGain (engine->outputGainStereo, buffer, 2, n);
}

//==============================================================================
void KelTavAmpAudioProcessor::processSafeModeFade (juce::AudioBuffer<float>& buffer, int outs, int n)
{
    const float target = engine->engineParams.safeMode ? 1.0f : 0.0f;
    if (! safeModeFadeReady)
    {
        keltav::resetRamp (safeModeFade, preparedSampleRate, 0.023, target);
        safeModeFadeReady = true;
    }
    keltav::setRampTarget (safeModeFade, target);

    if (! safeModeFade.isSmoothing())
    {
        if (safeModeFade.getTargetValue() > 0.5f)
            processSafeLimiter (outs, buffer, n);
        else
            std::fill (limiterGains.begin(), limiterGains.end(), 1.0f);
        return;
    }

    if (outs > 2)
    {
        processSafeLimiter (outs, buffer, n);
        safeModeFade.skip (n);
        return;
    }

    auto& dry = outs == 2 ? workStereo : workMono2;
    for (int ch = 0; ch < outs; ++ch)
        dry.copyFrom (ch, 0, buffer, ch, 0, n);

    processSafeLimiter (outs, buffer, n);

    for (int i = 0; i < n; ++i)
    {
        const float x = safeModeFade.getNextValue();
        for (int ch = 0; ch < outs; ++ch)
        {
            const float d = dry.getSample (ch, i);
            buffer.setSample (ch, i, d + (buffer.getSample (ch, i) - d) * x);
        }
    }
}

void KelTavAmpAudioProcessor::updateUnmudMeter (bool unmudOn, bool twoChains, int n)
{
    auto cutOf = [] (const UnmudProcessor& unit)
    {
        const float v = unit.meterDb;
        return (! std::isfinite (v) || v == -1000.0f) ? 0.0f : v;
    };

    float v = cutOf (engine->unmudL);
    if (twoChains)
        v = juce::jmin (v, cutOf (engine->unmudR));

    const float d = (unmudOn && v < -0.001f) ? -v : 0.0f;
    const float target = d > 0.5f ? (juce::jmin (12.0f, d) - 0.5f) * 0.45f / 5.5f + 0.55f : 0.0f;

    const double fs = getSampleRate();
    const double dt = fs > 1.0 ? (double) n / fs : 0.0;
    const float a = (float) std::exp (-dt / 0.008);
    const float r = (float) std::exp (-dt / 0.09);

    float state = unmudMeterState.load (std::memory_order_relaxed);
    if (target > state)
        state = (1.0f - a) * target + a * state;
    else
        state = (1.0f - r) * target + r * state;

    unmudMeterState.store (state, std::memory_order_relaxed);
    unmudMeter.store (juce::jlimit (0.0f, 1.0f, state), std::memory_order_relaxed);
}

void KelTavAmpAudioProcessor::processTunerMute (juce::AudioBuffer<float>& buffer, int n)
{
    if (! tunerMuteFadeReady)
    {
        keltav::resetRamp (tunerMuteFade, preparedSampleRate, 0.03, 1.0f);
        tunerMuteFadeReady = true;
    }

    const bool muted = tunerOpen.load (std::memory_order_relaxed) && tunerMute.load (std::memory_order_relaxed);
    keltav::setRampTarget (tunerMuteFade, muted ? 0.0f : 1.0f);

    if (! tunerMuteFade.isSmoothing())
    {
        if (tunerMuteFade.getTargetValue() <= 0.5f)
            buffer.clear (0, n);
        return;
    }

    const int numChannels = buffer.getNumChannels();
    for (int i = 0; i < n; ++i)
    {
        const float g = tunerMuteFade.getNextValue();
        if (g <= 1.0e-5f)
        {
            for (int ch = 0; ch < numChannels; ++ch)
                buffer.setSample (ch, i, 0.0f);
        }
        else if (g < 0.9999f)
        {
            for (int ch = 0; ch < numChannels; ++ch)
                buffer.setSample (ch, i, buffer.getSample (ch, i) * g);
        }
    }
}
