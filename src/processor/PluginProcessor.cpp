#include "processor/PluginProcessor.h"
#include "processor/ProcessorEngine.h"
#include "processor/RampHelpers.h"
#include "processor/EmbeddedResources.h"
#include "dsp/core/RingOut.h"

#include <limits>

namespace paramIds = keltav::paramIds;

namespace
{
    constexpr int fullUpdateBlocks = 16;
    constexpr int timerIntervalMs = 16;
}

KelTavAmpAudioProcessor::KelTavAmpAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "KelTavAmpParameters", createParameterLayout()),
      engine (std::make_unique<Engine>())
{
    postEqTakenGains.fill (-9999.0f);
    postEqAppliedGains.fill (-9999.0f);

    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            parameters.addParameterListener (ranged->getParameterID(), this);

    cacheParameterPointers();
    // Bound before any other thread may read the settings through it (the tail).
    engine->engineParamsBinding.bind (parameters);
    setCurrentPreset ("Factory/Default");

    // Known before the first prepare, which is when some hosts ask (a VST3 host reads it
    // before activating the plug-in, and the plug-in only prepares on activation).
    setLatencySamples (getAmpLatencySamples());

    startTimer (timerIntervalMs);
}

KelTavAmpAudioProcessor::~KelTavAmpAudioProcessor()
{
    stopTimer();
    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            parameters.removeParameterListener (ranged->getParameterID(), this);

    // The engine reads the queue and the snapshot: its thread must be gone first,
    // however long that takes.
    const juce::ScopedLock sl (tunerLock);
    if (tunerEngine != nullptr)
        stopTunerThread (*tunerEngine, -1);
    tunerRunning.store (false);
    tunerEngine.reset();
    tunerFifo.reset();
}

//==============================================================================
void KelTavAmpAudioProcessor::setAmpOversampling (bool shouldOversample)
{
    ampOversampling = shouldOversample;
    setLatencySamples (getAmpLatencySamples());
}

int KelTavAmpAudioProcessor::getAmpLatencySamples() const noexcept
{
    // Before the first prepare, the figure of the usual rates (the same from 16 kHz up).
    return ampOversampling ? AmpChain::oversampledLatency (preparedSampleRate > 0.0 ? preparedSampleRate : 48000.0) : 0;
}

void KelTavAmpAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    preparedSampleRate = sampleRate;
    maxBlockSize = juce::jmax (1, samplesPerBlock);
    resetStateFade();
    processedSamples.store (0);
    lastSeenSamples.store (0);
    idleTicks.store (0);

    // Host tempo ramp.
    keltav::resetRamp (hostTempoRamp, sampleRate, 0.3, hostTempo);
    hostTempoRampReady = true;

    // The same for every rate, channel, pedal and bypass state.
    setLatencySamples (getAmpLatencySamples());
    for (auto& line : bypassDelays)
    {
        line.setDelay (getAmpLatencySamples());
        line.reset();
    }
    bypassDelaysStale = false;

    engine->chainSpec = { sampleRate, (juce::uint32) maxBlockSize, 1 };
    engine->ampChainL.setUserIrBank (&userIRBank);
    engine->ampChainR.setUserIrBank (&userIRBank);
    engine->ampChainL.setOversampling (ampOversampling);
    engine->ampChainR.setOversampling (ampOversampling);
    engine->ampChainL.prepare (engine->chainSpec);
    engine->ampChainR.prepare (engine->chainSpec);

    engine->rackSpec = { sampleRate, (juce::uint32) maxBlockSize, 2 };
    engine->rack.prepare (engine->rackSpec);
    engine->rack.reset();

    const juce::dsp::ProcessSpec gainSpec { sampleRate, (juce::uint32) maxBlockSize, 2 };
    for (auto* gain : { &engine->outputGainStereo, &engine->outputGainMono })
    {
        gain->prepare (gainSpec);
        gain->setRampDurationSeconds (0.023);
    }

    preparePostEq (sampleRate);

    limiterGains.assign ((size_t) juce::jmax (2, getTotalNumOutputChannels()), 1.0f);
    limiterRelease = (float) std::exp (-1.0 / (0.05 * sampleRate));

    workMono.setSize (1, maxBlockSize, false, false, true);
    workStereo.setSize (2, maxBlockSize, false, false, true);
    workMono2.setSize (1, maxBlockSize, false, false, true);
    workMono.clear();
    workStereo.clear();
    workMono2.clear();

    updateEngineParams();

    keltav::resetRamp (safeModeFade, sampleRate, 0.023, engine->engineParams.safeMode ? 1.0f : 0.0f);
    safeModeFadeReady = true;
    // An open tuner's MUTE holds through a device restart: no fade-out of the first blocks.
    keltav::resetRamp (tunerMuteFade, sampleRate, 0.03, tunerOpen.load() && tunerMute.load() ? 0.0f : 1.0f);
    tunerMuteFadeReady = true;

    engine->ampChainL.updateParameters (engine->engineParams, sampleRate);
    engine->ampChainR.updateParameters (engine->engineParams, sampleRate);
    engine->rack.updateParameters (engine->engineParams, engine->rackSpec);

    if (const auto* thresh = paramCache[Cached::unmudThresh])
    {
        for (auto* unit : { &engine->unmudL, &engine->unmudR })
        {
            unit->thresholdIn = UnmudProcessor::clampThreshold (thresh->load());
            unit->rangeIn = 12.0f;
        }
    }

    // A prepared processor starts at its output gain: neither a fade-in from silence nor
    // a ramp from an earlier session's gain, so that every run from here sounds the same.
    updateOutputGain();
    engine->outputGainStereo.reset();
    engine->outputGainMono.reset();

    engine->ampChainL.setCabIrIndices (engine->engineParams.cab1Index, engine->engineParams.cab2Index);
    engine->ampChainR.setCabIrIndices (engine->engineParams.cab1Index, engine->engineParams.cab2Index);
    engine->ampChainL.loadCabIrs (engine->engineParams.cab1Index, engine->engineParams.cab2Index);
    engine->ampChainR.loadCabIrs (engine->engineParams.cab1Index, engine->engineParams.cab2Index);

    requestAsyncUpdate();

    // Tuner: a fresh queue and engine for this rate. The old engine's thread has to be
    // gone before the engine and the queue it reads are deleted; an open tuner runs on the
    // new engine, also when a release came between (a device restart).
    {
        const juce::ScopedLock sl (tunerLock);
        if (tunerEngine != nullptr)
            stopTunerThread (*tunerEngine, -1);
        tunerRunning.store (false);
        tunerEngine.reset();

        tunerFifoCapacity = juce::roundToInt (0.45 * sampleRate);
        tunerFifo = std::make_unique<TunerInputFifo> (tunerFifoCapacity);
        tunerFifo->reset();
        tunerEngine = std::make_unique<TunerEngine> (*tunerFifo, tunerSnapshot);
        tunerEngine->prepare (sampleRate);
        tunerEngine->setFastMode (tunerFastMode.load());
        tunerEngine->setReferenceHz (tunerReferenceHz);

        if (tunerOpen.load())
            runTunerThread();
    }

    const float unmudThreshold = UnmudProcessor::clampThreshold (cachedFloat (Cached::unmudThresh, -6.0f));
    const bool unmudOn = cachedBool (Cached::unmudOn);
    for (auto* unit : { &engine->unmudL, &engine->unmudR })
    {
        unit->prepare (sampleRate);
        unit->linkIn = 0.0f;
        unit->thresholdIn = unmudThreshold;
        unit->rangeIn = 12.0f;
        unit->amountIn = unmudOn ? 1.0f : 0.0f;
    }

    unmudMeter.store (0.0f);
    unmudMeterState.store (0.0f);

    requestFullUpdates();
}

void KelTavAmpAudioProcessor::releaseResources()
{
    {
        const juce::ScopedLock sl (tunerLock);
        if (tunerEngine != nullptr)
            stopTunerThread (*tunerEngine, -1);
        tunerRunning.store (false);
        tunerEngine.reset();
        tunerFifo.reset();
    }

    engine->ampChainL.reset();
    engine->ampChainR.reset();
    engine->rack.reset();

    limiterGains.clear();
    preparedSampleRate = 0.0;
    resetStateFade();

    resetPostEqFilters();

    engine->unmudL.reset();
    engine->unmudR.reset();

    hostTempoRampReady = false;
    hostTempo = 120.0f;

    processedSamples.store (0);
    lastSeenSamples.store (0);
    idleTicks.store (0);
    pendingFullUpdates.store (0);
}

//==============================================================================
double KelTavAmpAudioProcessor::getTailLengthSeconds() const
{
    // Hosts ask on any thread: the settings come from the parameters' atomics, the tempo and
    // the cabinets' rings from atomics of their own. The chain's cabinets and room feed the rack.
    EngineParams settings;
    readSettings (settings);
    double tail = ringOutInSeries (engine->ampChainL.ringOutSeconds (settings), RackEffects::ringOutSeconds (settings));

    // Never shorter than the fixed figures reported before for the units switched on.
    if (readBool (paramCache[Cached::delayRackOn]))
        tail = juce::jmax (tail, 2.2);
    if (readBool (paramCache[Cached::reverbRackOn]))
        tail = juce::jmax (tail, 3.0);
    if (settings.shortRoomMix > 0.0f)
        tail = juce::jmax (tail, 1.0);

    // JUCE's VST3 client turns the tail into a 32-bit count of samples: what rings for an
    // hour or more is reported as endless (it would overflow at 384 kHz from 93 minutes on).
    return tail < 3600.0 ? tail : std::numeric_limits<double>::infinity();
}

bool KelTavAmpAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    const auto in = layouts.getMainInputChannelSet();
    return in == out || (in == juce::AudioChannelSet::mono() && out == juce::AudioChannelSet::stereo());
}

//==============================================================================
void KelTavAmpAudioProcessor::requestPresetModifiedCheck()
{
    if (! presetCheckPending.exchange (true))
        requestAsyncUpdate();
}

void KelTavAmpAudioProcessor::requestChangeNotification()
{
    if (! changeNotificationPending.exchange (true))
        requestAsyncUpdate();
}

void KelTavAmpAudioProcessor::requestAsyncUpdate() noexcept
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        triggerAsyncUpdate();
    else
        asyncUpdateWanted.store (true);
}

void KelTavAmpAudioProcessor::handleAsyncUpdate()
{
    engine->ampChainL.pollCabSlots();
    engine->ampChainR.pollCabSlots();

    if (presetCheckPending.exchange (false))
        updatePresetModifiedFlag();

    if (changeNotificationPending.exchange (false))
        sendChangeMessage();
}

void KelTavAmpAudioProcessor::setTicksTakenOver (bool taken)
{
    tickTakeOvers = juce::jmax (0, tickTakeOvers + (taken ? 1 : -1));
    if (tickTakeOvers > 0)
        stopTimer();
    else if (! isTimerRunning())
        startTimer (timerIntervalMs);
}

void KelTavAmpAudioProcessor::timerCallback()
{
    if (asyncUpdateWanted.exchange (false))
        triggerAsyncUpdate();

    if (! factoryPresetsInstalled.exchange (true))
        installFactoryPresets();

    if (! stateRestored.load() && ! defaultPresetLoaded.exchange (true))
        loadDefaultPreset();
}

//==============================================================================
void KelTavAmpAudioProcessor::markEqDirty() noexcept
{
    dirtyEq.exchange (true);
}

void KelTavAmpAudioProcessor::markRestoredStateDirty() noexcept
{
    // Before the groups: a block that sees them sees the restore too.
    restoreArrived.store (true);
    for (auto* flag : { &dirtyGeneral, &dirtyTone, &dirtyPresenceDepth, &dirtyCab, &dirtyEq, &dirtyRack })
        flag->exchange (true);
    requestFullUpdates();
}

void KelTavAmpAudioProcessor::requestFullUpdates() noexcept
{
    pendingFullUpdates.store (fullUpdateBlocks);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KelTavAmpAudioProcessor();
}
