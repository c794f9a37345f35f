/*
 * A single-channel amplifier chain. prepare sizes the scratch buffers, sets the ramp times, the
 * gate and envelope constants and the oversampling factors, installs every filter's coefficients
 * and only then clears the filter states. process cuts the host block to the prepared size,
 * processBlock cuts it again into 64-sample pieces while a tone control ramps, and processWhole
 * runs the channel switch, the input stage, the gate, the pedals, the amplifier with its bypass
 * crossfade, the cabinet, unity gain and the channel fade, in that order. The ...Ready flags make
 * the first update after a prepare or reset jump a smoother to its parameter instead of ramping to
 * it. cachedDrivingValues holds the last value each cached coefficient was built from.
 */
#include "dsp/amp/AmpChain.h"
#include "dsp/amp/AmpChainDetail.h"

#include <algorithm>
#include <cmath>

using namespace ampchaindetail;

namespace
{
// Sub-block length while a tone smoother ramps: a 200-sample block runs as 64, 64, 64 and 8.
constexpr size_t toneSubBlock = 64;
} // namespace

//==============================================================================
AmpChain::AmpChain (FactoryCabSource factoryCabs, std::shared_ptr<CabResponseShare> cabResponses)
    : cabSlot1 (factoryCabs, cabResponses != nullptr ? cabResponses : std::make_shared<CabResponseShare>()),
      cabSlot2 (factoryCabs, cabSlot1.getResponseShare())
{
    // Starts every cached driving value at the stale marker, the same state markCachesStale
    // restores.
    cachedDrivingValues.fill (staleValue);

    masterDrive.setCurrentAndTargetValue (1.0f);
    sagAmountSmoother.setCurrentAndTargetValue (sagAmountHeld);
}

AmpChain::~AmpChain() = default;

// Every Biquad that prepare, reset and clearFiltersAndEnvelopes loop over. The list must hold
// exactly numSections entries. voicingLowSections and the VADER poly filters are not in it and are
// reset on their own.
std::array<Biquad*, AmpChain::numSections> AmpChain::allSections() noexcept
{
    return { &inputHpf, &ampHpfOff, &ampHpfOn,
             &eleHpf, &eleMidPeak, &eleLowPass, &eleTone, &eleBite,
             &vaderSlewLowShelf, &vaderSlewMidPeak, &vaderSlewPresencePeak, &vaderSlewAirPeak,
             &brightShelf, &cleanVol1Shelf, &cleanBassShelf, &cleanMidPeak, &cleanTrebleShelf,
             &djentPeak, &crunchBassPeak, &crunchMidPeak, &crunchTreblePeak, &crunchInputLowPass,
             &crunchFocusPeak, &preampHighPass, &preampLowPass,
             &cleanPostShelf, &cleanPostPeak, &depthPeak, &presencePeak, &presenceEdgePeak,
             &tubeBassShelf, &tubeMidPeak, &tubeTrebleShelf,
             &crunchNotch2400, &crunchNotch5500, &crunchMid2Peak, &crunchTreble2Peak,
             &voicingPeak1500, &voicingPeak2150, &voicingPeak4440,
             &voicingShelf9000, &voicingLowPass };
}

// The gains that prepare, reset and finishRamps loop over. The list must hold numGains entries.
// The cabinet gains are handled apart, in finishRamps.
std::array<AmpChain::Gain*, AmpChain::numGains> AmpChain::allGains() noexcept
{
    return { &inputStageGain, &snapMakeup, &snapOutput, &eleDrive, &eleTrim, &eleLevel, &vaderLevel,
             &cleanVol1Gain, &cleanVol2Gain, &cleanTrimGain, &crunchPreGain, &bloomGain,
             &preMasterGain, &unityGain, &channelOutputGain };
}

//==============================================================================
void AmpChain::prepare (const juce::dsp::ProcessSpec& newSpec)
{
    spec = newSpec;
    // A maximum of zero means "not prepared" to process and startAfresh, so it is raised to at
    // least one here. The chain is mono whatever the host asks for.
    spec.maximumBlockSize = juce::jmax ((juce::uint32) 1, spec.maximumBlockSize);
    spec.numChannels = 1;
    sampleRate = spec.sampleRate;
    const auto fs = sampleRate;

    for (auto* gain : allGains())
        gain->prepare (spec);

    snapDetector.prepare (spec.sampleRate);
    sagEnvelope.prepare (spec.sampleRate);
    crunchEnvelope.prepare (spec.sampleRate);

    const auto maxBlock = (int) spec.maximumBlockSize;
    dryScratch.setSize (1, maxBlock);
    altScratch.setSize (1, maxBlock);
    boardScratch.setSize (2, maxBlock);
    crunchScratch.setSize (5, maxBlock);
    ampDryBuffer.setSize (1, maxBlock);
    // The span factors must be known before fastScratch is sized. Its four channels hold the
    // widest span's oversampled block: a factor of 8 with 512-sample blocks gives 4096 samples
    // each.
    setSpanFactors();
    const auto widest = std::max ({ snapSpan.factor(), cleanStageSpan.factor(), crunchStageSpan.factor() });
    fastScratch.setSize (4, widest * maxBlock);
    fastScratch.clear();
    dryScratch.clear();
    altScratch.clear();
    boardScratch.clear();
    ampDryBuffer.clear();

    // These gains glide over 23 ms. The three below jump at once.
    for (auto* gain : std::initializer_list<Gain*> { &inputStageGain, &snapMakeup, &snapOutput, &eleDrive, &eleTrim,
                                                     &eleLevel, &cleanVol1Gain, &cleanVol2Gain, &crunchPreGain,
                                                     &bloomGain, &channelOutputGain, &unityGain })
        gain->setRampDurationSeconds (0.023);

    unityGain.setGainLinear (1.0f);

    for (auto* gain : std::initializer_list<Gain*> { &vaderLevel, &cleanTrimGain, &preMasterGain })
        gain->setRampDurationSeconds (0.0);

    // The crunch envelope attacks and releases faster than the sag envelope (1 and 80 against 10
    // and 200).
    crunchEnvelope.setAttackTime (1.0f);
    crunchEnvelope.setReleaseTime (80.0f);
    sagEnvelope.setAttackTime (10.0f);
    sagEnvelope.setReleaseTime (200.0f);

    // A 20 ms hold in samples, e.g. 960 at 48 kHz. The coefficients exp(-1 / (T fs)) are one-pole
    // time constants of 10 ms (detector), 0.1 ms (attack) and 50 ms (release).
    gateHoldSamples = (int32_t) std::lround (0.02 * fs);
    gate.detectorCoeff = (float) std::exp (-1.0 / (0.01 * fs));
    gate.attackCoeff = (float) std::exp (-1.0 / (0.0001 * fs));
    gate.releaseCoeff = (float) std::exp (-1.0 / (0.05 * fs));
    gate.toClosedState();
    setupSmoother (gateEnable, fs, 0.023, 0.0f);
    // Cleared so that the first updateParameters sets the gate on or off without a ramp.
    gateEnableReady = false;

    for (auto* tone : { &bassSmoothed, &midSmoothed, &trebleSmoothed, &presenceSmoothed, &depthSmoothed })
        setupSmoother (*tone, fs, 0.023, 0.0f);
    // The first updateParameters then puts the tone smoothers straight on the knob values.
    toneSmoothersReady = false;

    for (auto* smoother : { &brightBlend, &ampHpfBlend, &djentBlend, &sagOnSmoother, &powerBlend })
        setupSmoother (*smoother, fs, 0.025, 0.0f);
    setupSmoother (sagAmountSmoother, fs, 0.025, sagAmountHeld);
    setupSmoother (cleanVol1Blend, fs, 0.023, 0.0f);
    setupSmoother (crunchGainBlend, fs, 0.023, 0.0f);
    cleanVol1BlendReady = false;
    crunchGainBlendReady = false;
    masterDrive.reset (fs, 0.023);
    bloomState = 0.0f;   // a filter state too: a prepare without reset must not carry it over

    vaderDrive = 0.0f;
    vaderRequestedType = vaderType = vaderTypeFading = vaderFromType = vaderToType = false;
    setupSmoother (vaderDriveSmoothed, fs, 0.03, 0.0f);
    setupSmoother (vaderTypeFade, fs, 0.03, 1.0f);
    vaderSlewState = 0.0f;
    vaderFilterDrive = -1000.0f;

    for (auto* onOff : { &snapOn, &eleOn, &vaderOn })
        setupSmoother (*onOff, fs, 0.023, 0.0f);
    // The amplifier starts active. The cleared channel flags select the clean channel, and
    // channelReady false lets the first updateChannelSwitch take the requested channel without a
    // fade.
    setupSmoother (ampActive, fs, 0.023, 1.0f);
    ampActiveReady = false;
    setupSmoother (channelFade, fs, 0.03, 1.0f);
    channelReady = activeChannel = channelSwitchPending = requestedChannel = false;

    // The spans are cleared before the coefficients change, and again after them below.
    resetPedalSpans();
    resetAmpSpans();

    prepareCabinetSection();

    // Every filter becomes second order first; the parameter-driven ones keep a
    // pass-through (or the stated start corner) until the first update replaces it.
    for (auto* section : allSections())
        section->setCoefficients (passThrough);

    setFixedCoefficients();
    // Two fixed high-passes whose mix ampHpfBlend sets: 40 Hz with the switch off, 180 Hz with it
    // on.
    setFilterCoefficients (ampHpfOff, Coeffs::makeHighPass (fs, 40.0f, 0.707f));
    setFilterCoefficients (ampHpfOn, Coeffs::makeHighPass (fs, 180.0f, 0.707f));
    setFilterCoefficients (preampHighPass, Coeffs::makeHighPass (fs, 55.0f, 0.7f));
    setFilterCoefficients (preampLowPass, Coeffs::makeLowPass (fs, 15000.0f, 0.7f));
    // Kept below 0.45 of the rate: 9922.5 Hz at 22.05 kHz, 10 kHz at 48 kHz and above.
    setFilterCoefficients (crunchInputLowPass,
                           Coeffs::makeLowPass (fs, (float) juce::jmin (0.45 * fs, 10000.0), 0.707f));
    // Follows activeChannel, which prepare has just set to clean, so the peak is 3 dB.
    retuneVoicingPeak2150();

    vaderSlewTrim = juce::Decibels::decibelsToGain (0.5f);
    vaderPolyTrim = juce::Decibels::decibelsToGain (-5.0f);
    updateVaderFilters (vaderDrive);

    preMasterGain.setGainLinear (1.6f);
    cleanTrimGain.setGainDecibels (1.0f);
    eleTrim.setGainDecibels (-10.0f);

    // Reset after the coefficients are in, so that each filter's state matches its order.
    for (auto* section : allSections())
        section->reset();
    // These filters lie outside allSections, so they need their own reset.
    for (auto& section : voicingLowSections)
        section.reset();
    vaderPolyHighPass.reset();
    vaderPolyLowPeak.reset();
    // The inactive channel is cleared here and the active one by resetAmpSpans, so both start
    // silent. The pad delays are then set for the current channel.
    resetChannelSpans (! activeChannel);
    resetAmpSpans();
    alignChannelPaths (activeChannel);

    // Every cached coefficient is rebuilt on the next update. The fixed ones were just set, so
    // they are no longer stale.
    markCachesStale();
    fixedCoefficientsStale = false;
}

// Clears filter, span and envelope states but keeps coefficients, gains and smoothers where they
// are.
void AmpChain::clearFiltersAndEnvelopes() noexcept
{
    for (auto* section : allSections())
        section->reset();
    for (auto& section : voicingLowSections)
        section.reset();
    vaderPolyHighPass.reset();
    vaderPolyLowPeak.reset();
    resetPedalSpans();
    resetChannelSpans (! activeChannel);
    resetAmpSpans();
    alignChannelPaths (activeChannel);

    snapDetector.reset();
    sagEnvelope.reset();
    crunchEnvelope.reset();
}

void AmpChain::reset()
{
    clearFiltersAndEnvelopes();

    for (auto* gain : allGains())
        gain->reset();

    resetCabinetSection();

    gate.toRestState();
    // Falls back to 44.1 kHz for the ramp length when no valid rate has been seen yet.
    gateEnable.reset (sampleRate > 0.0 ? sampleRate : 44100.0, 0.023);
    gateEnable.setCurrentAndTargetValue (0.0f);
    gateEnableReady = false;

    // Any VADER crossfade in progress is dropped, and the mode settles on the one last asked for.
    vaderType = vaderFromType = vaderToType = vaderRequestedType;
    vaderTypeFading = false;
    vaderTypeFade.setCurrentAndTargetValue (1.0f);
    vaderSlewState = 0.0f;
    // The drive is held to 0-10 before the smoother and filters take it.
    vaderDrive = juce::jlimit (0.0f, 10.0f, vaderDrive);
    vaderDriveSmoothed.setCurrentAndTargetValue (vaderDrive);
    updateVaderFilters (vaderDrive);

    for (auto* smoother : { &snapOn, &eleOn, &vaderOn, &ampHpfBlend, &brightBlend, &djentBlend,
                            &sagOnSmoother, &powerBlend, &cleanVol1Blend, &crunchGainBlend })
        smoother->setCurrentAndTargetValue (0.0f);

    // sagAmountHeld goes back to its starting amount, and the smoother sits on it.
    sagAmountHeld = 5.25f;
    sagAmountSmoother.setCurrentAndTargetValue (sagAmountHeld);
    masterDrive.setCurrentAndTargetValue (masterDrive.getTargetValue());
    bloomState = 0.0f;
    cleanVol1BlendReady = false;
    crunchGainBlendReady = false;

    ampActive.setCurrentAndTargetValue (1.0f);
    ampActiveReady = false;
    ampDryBuffer.clear();
    channelFade.setCurrentAndTargetValue (1.0f);
    // Back to the clean channel, with channelReady false so the next block takes the requested
    // channel at once.
    channelReady = activeChannel = channelSwitchPending = requestedChannel = false;

    unityGain.setGainLinear (1.0f);
}

// Before prepare there are no buffers, so nothing is done. The order matters: processWhole sets
// every target from params, finishRamps puts each ramp on its target, and forgetSound then clears
// what the silent sample left in the states.
void AmpChain::startAfresh (const EngineParams& params)
{
    if (spec.maximumBlockSize == 0)
        return;

    // The channel asked for is taken at once, without its fade.
    channelReady = false;

    // One silent sample lets every stage set its targets from params; the ramps towards
    // them then end there, and what the sample left in the filters goes with the rest.
    float silence = 0.0f;
    // A one-channel, one-sample block over a local silent value. It goes to processWhole directly,
    // so no sub-block splitting happens.
    float* channels[] = { &silence };
    Block one (channels, 1, 1);
    processWhole (one, params);
    finishRamps();
    forgetSound();
}

void AmpChain::finishRamps() noexcept
{
    // Resetting a gain ends its ramp at the target.
    for (auto* gain : allGains())
        gain->reset();
    for (auto* gain : { &cabVolGain1, &cabVolGain2, &cabTrimGain1, &cabTrimGain2 })
        gain->reset();

    for (auto* smoother : { &gateEnable, &snapOn, &eleOn, &vaderOn, &vaderDriveSmoothed, &ampActive,
                            &channelFade, &cleanVol1Blend, &crunchGainBlend, &masterDrive,
                            &brightBlend, &ampHpfBlend, &djentBlend, &sagAmountSmoother, &sagOnSmoother,
                            &powerBlend, &bassSmoothed, &midSmoothed, &trebleSmoothed, &presenceSmoothed,
                            &depthSmoothed, &cabDelaySmoother1, &cabDelaySmoother2, &cabPhaseSmoother1,
                            &cabPhaseSmoother2, &cabOnSmoother1, &cabOnSmoother2, &cabBlendSmoother,
                            &cabBypassSmoother, &roomMixSmoother })
        smoother->setCurrentAndTargetValue (smoother->getTargetValue());

    // A VADER mode crossfade ends on the mode it was heading for.
    if (vaderTypeFading)
    {
        vaderType = vaderToType;
        vaderTypeFading = false;
    }
    vaderTypeFade.setCurrentAndTargetValue (1.0f);
}

// Clears every signal state, including the cabinet slots, delay lines and reverb, while gains and
// smoothers keep their values.
void AmpChain::forgetSound() noexcept
{
    clearFiltersAndEnvelopes();
    gate.toRestState();
    bloomState = 0.0f;
    vaderSlewState = 0.0f;

    for (auto* slot : { &cabSlot1, &cabSlot2 })
    {
        slot->takeOverSilently();
        slot->forgetHistory();
    }
    cabDelayLine1.reset();
    cabDelayLine2.reset();
    roomReverb.reset();
}

void AmpChain::updateParameters (const EngineParams& params, double newSampleRate)
{
    // Written as a negated equality so that a NaN rate also counts as changed. A new rate makes
    // the fixed coefficients and every cache stale.
    if (! (newSampleRate == sampleRate))
    {
        fixedCoefficientsStale = true;
        markCachesStale();
    }

    sampleRate = newSampleRate;

    // Gate constants are recomputed only for a positive, finite rate. Otherwise the previous ones
    // stay.
    if (sampleRate > 0.0 && std::isfinite (sampleRate))
    {
        gateHoldSamples = (int32_t) std::lround (0.02 * sampleRate);
        gate.detectorCoeff = (float) std::exp (-1.0 / (0.01 * sampleRate));
        gate.attackCoeff = (float) std::exp (-1.0 / (0.0001 * sampleRate));
    }

    if (! gateEnableReady)
    {
        // A threshold below -0.05 counts as gate enabled.
        gateEnable.setCurrentAndTargetValue (params.gateThreshold < -0.05f ? 1.0f : 0.0f);
        gateEnableReady = true;
    }

    if (! toneSmoothersReady)
    {
        bassSmoothed.setCurrentAndTargetValue (params.ampBass);
        midSmoothed.setCurrentAndTargetValue (params.ampMid);
        trebleSmoothed.setCurrentAndTargetValue (params.ampTreble);
        presenceSmoothed.setCurrentAndTargetValue (params.ampPresence);
        depthSmoothed.setCurrentAndTargetValue (params.ampDepth);
        toneSmoothersReady = true;
    }

    if (! ampActiveReady)
    {
        ampActive.setCurrentAndTargetValue (params.tabBypassAmp ? 0.0f : 1.0f);
        ampActiveReady = true;
    }

    // Filters first, then the cabinet, each from the same params.
    updateFilters (params);
    updateCabinetParameters (params);
}

// The chain's total latency in samples that alignChannelPaths pads up to: 8 below 16 kHz, where
// the pedals do not oversample, 15 otherwise.
int AmpChain::oversampledLatency (double rate) noexcept
{
    return rate > 0.0 && rate < 16000.0 ? 8 : 15;
}

// Doubles the factor until the oversampled rate comes within 0.999 of the target or the factor
// reaches halfband::maxFactor. At 44.1 kHz the clean target gives 4 (176400 is not below
// 176223.6), and the drive target gives 8. A rate just under 44.1 kHz still gives 4 thanks to the
// 0.999 margin. At 48 kHz the drive target gives 8 (192000 is still below 352447.2). Pedals below
// 16 kHz, and invalid rates, stay at 1.
int AmpChain::spanFactor (SpanKind kind, double rate) noexcept
{
    if (! (rate > 0.0 && std::isfinite (rate)) || (kind == SpanKind::pedal && rate < 16000.0))
        return 1;
    const auto target = kind == SpanKind::drive ? 352800.0 : 176400.0;
    int factor = 1;
    while (factor < halfband::maxFactor && rate * factor < 0.999 * target)
        factor *= 2;
    return factor;
}

void AmpChain::setSpanFactors() noexcept
{
    // With oversampling off every span runs at factor 1.
    const auto factor = [this] (SpanKind kind) { return oversampling ? spanFactor (kind, sampleRate) : 1; };
    for (auto* span : { &snapSpan, &eleSpan, &vaderSpan })
        span->setFactor (factor (SpanKind::pedal));
    // Delays the board by three pedal spans' round trips whenever the pedals oversample.
    boardDelay.setDelay (snapSpan.factor() > 1 ? 3.0 * halfband::roundTripDelay (snapSpan.factor()) : 0.0);
    for (auto* span : { &cleanStageSpan, &cleanPowerSpan, &cleanToneSpan })
        span->setFactor (factor (SpanKind::clean));
    for (auto* span : { &crunchStageSpan, &crunchPowerSpan, &crunchToneSpan })
        span->setFactor (factor (SpanKind::drive));
    cleanToneTwin.setFactor (cleanToneSpan.factor());
    crunchToneTwin.setFactor (crunchToneSpan.factor());
    // The crunch mix and bloom paths are delayed by one crunch-stage round trip, rounded to whole
    // samples.
    crunchMixDelay.setDelay ((int) std::lround (halfband::roundTripDelay (crunchStageSpan.factor())));
    crunchBloomDelay.setDelay (crunchMixDelay.getDelay());
}

// Clears only the channel named (crunch when true, clean when false), including its tone twin and
// the filters that follow it.
void AmpChain::resetChannelSpans (bool crunch) noexcept
{
    // The spans have been idle since their channel was last heard: nothing of then may come out.
    if (crunch)
    {
        for (auto* span : { &crunchStageSpan, &crunchPowerSpan, &crunchToneSpan })
            span->oversampler.reset();
        crunchToneTwin.reset();
        crunchBloomDelay.reset();
        crunchMixDelay.reset();
        crunchClipHighPass.reset();
        for (auto* section : { &crunchBassPeak, &crunchMidPeak, &crunchTreblePeak })
            section->reset();
    }
    else
    {
        for (auto* span : { &cleanStageSpan, &cleanPowerSpan, &cleanToneSpan })
            span->oversampler.reset();
        cleanToneTwin.reset();
        for (auto* section : { &cleanPostShelf, &cleanPostPeak, &cleanTrebleShelf })
            section->reset();
    }

}

// Sets the pad for the given channel. The lanes of the three pedal spans and the channel's three
// spans are added up, and the pad makes up the rest. The 1e-9 keeps an exact whole number from
// rounding up: spans of 12.0 against 15 give a pad of 3, and 11.4 gives 4. Without oversampling
// the pad is 0.
void AmpChain::alignChannelPaths (bool crunch) noexcept
{
    // The rest of the chain's latency after the pedals' spans and the channel's three.
    const auto channelFactor = (crunch ? crunchStageSpan : cleanStageSpan).factor();
    int pad = 0;
    if (oversampling)
    {
        const auto spans = 3.0 * halfband::roundTripDelay (snapSpan.factor())
                         + 3.0 * halfband::roundTripDelay (channelFactor);
        pad = std::max (0, (int) std::ceil (oversampledLatency (sampleRate) - spans - 1.0e-9));
    }
    channelPadDelay.reset();
    channelPadDelay.setDelay (pad);
    ampDryDelay.reset();
    ampDryDelay.setDelay (pad);
    for (auto& twin : ampDryTwins)
        twin.setFactor (channelFactor);
    ampDryHistory = {};
}

// Clears only the channel now playing.
void AmpChain::resetAmpSpans() noexcept
{
    resetChannelSpans (activeChannel);
}

void AmpChain::resetPedalSpans() noexcept
{
    for (auto* span : { &snapSpan, &eleSpan, &vaderSpan })
    {
        span->oversampler.reset();
        span->twin.reset();
        span->bandDelay.reset();
        span->history = {};
        span->bandDelayHistory = {};
    }
    boardDelay.reset();
    boardHistory = {};
    boardDelayWarm = pedalLinesStale = false;
}

// On the first block of a bypass the twins and pad delay are primed from the kept history. After
// that they run on their own state until keep clears warm again.
void AmpChain::alignDryWithAmplifier (float* dry, size_t n) noexcept
{
    if (! ampDryHistory.warm)
        ampDryHistory.prime (ampDryTwins[0], ampDryTwins[1], ampDryTwins[2], ampDryDelay);
    ampDryHistory.warm = true;
    for (auto& twin : ampDryTwins)
        twin.process (dry, n);
    ampDryDelay.process (dry, n);
}

// Keeps the last `length` samples of the input. When length is 8 and n is 3, samples 3-7 move to
// 0-4 and the new three go to 5-7. Clearing warm makes the next bypass block prime from them.
void AmpChain::TwinHistory::keep (const float* data, size_t n) noexcept
{
    if (n >= length)
    {
        std::copy (data + n - length, data + n, samples.begin());
    }
    else
    {
        std::copy (samples.begin() + (long) n, samples.end(), samples.begin());
        std::copy (data, data + n, samples.end() - (long) n);
    }
    warm = false;
}


//==============================================================================
void AmpChain::process (const juce::dsp::ProcessContextReplacing<float>& context, const EngineParams& params)
{
    // Flushes denormals for the duration of the call.
    juce::ScopedNoDenormals noDenormals;

    auto& output = context.getOutputBlock();

    // Nothing is sized before prepare.
    if (spec.maximumBlockSize == 0 || output.getNumChannels() == 0)
        return;

    // Only channel 0 is processed. Any other channels of the context are left as they were.
    auto block = output.getSingleChannelBlock (0);
    const auto total = block.getNumSamples();
    const auto maxBlock = (size_t) spec.maximumBlockSize;

    if (total <= maxBlock)
    {
        processBlock (block, params);
        return;
    }

    // Longer blocks than prepared would overrun the scratch buffers.
    for (size_t start = 0; start < total; start += maxBlock)
    {
        // E.g. a 1300-sample block with a 512-sample maximum runs as 512, 512 and 276.
        auto chunk = block.getSubBlock (start, juce::jmin (maxBlock, total - start));
        processBlock (chunk, params);
    }
}

void AmpChain::processBlock (Block& block, const EngineParams& params)
{
    const auto n = block.getNumSamples();
    // Decided once from the state at the block's start.
    const bool toneRamping = bassSmoothed.isSmoothing() || midSmoothed.isSmoothing()
                          || trebleSmoothed.isSmoothing() || presenceSmoothed.isSmoothing()
                          || depthSmoothed.isSmoothing();

    // Tone values are read once per block, so their ramps advance in short steps.
    if (toneRamping && n > toneSubBlock)
    {
        for (size_t pos = 0; pos < n; pos += toneSubBlock)
        {
            auto sub = block.getSubBlock (pos, juce::jmin (toneSubBlock, n - pos));
            processWhole (sub, params);
        }
        return;
    }

    processWhole (block, params);
}

void AmpChain::processWhole (Block& block, const EngineParams& params)
{
    const auto n = block.getNumSamples();

    // The channel switch runs first, so the fade and the channel choice hold for this whole block.
    updateChannelSwitch (params.channelSwitch);

    processInputStage (block, params);
    processGate (block, params);
    processPedals (block, params);

    // Amplifier bypass entry.
    const float ampTarget = params.tabBypassAmp ? 0.0f : 1.0f;
    if (! ampActiveReady)
    {
        ampActive.setCurrentAndTargetValue (ampTarget);
        ampActiveReady = true;
    }
    ampActive.setTargetValue (ampTarget);

    const bool ampRamping = ampActive.isSmoothing();
    // Fully bypassed only once the ramp has ended at a target of 0.5 or below.
    const bool fullyBypassed = ! ampRamping && ampActive.getTargetValue() <= 0.5f;

    if (ampRamping || fullyBypassed)
    {
        // The dry path runs as the amplifier's spans and pad delay it, so that a bypass fade
        // mixes two aligned signals and a bypassed amplifier keeps the chain's latency.
        copyInto (ampDryBuffer, block);
        alignDryWithAmplifier (ampDryBuffer.getWritePointer (0), n);
        if (fullyBypassed)
        {
            // Comes back from silence rather than what it held when it went.
            resetAmpSpans();
            block.copyFrom (Block (ampDryBuffer).getSubBlock (0, n));
        }
    }
    else
    {
        // Unheard while the amplifier plays: a bypass fade takes it up from what it last heard.
        ampDryHistory.keep (block.getChannelPointer (0), n);
    }

    // The amplifier runs while it plays or fades, so the crossfade below has a wet signal.
    if (! fullyBypassed)
    {
        processAmplifier (block, params);
        processCabinetSection (block, params);
    }

    // Bypass blend, unity gain, channel fade.
    auto* y = block.getChannelPointer (0);

    if (ampRamping)
    {
        const auto* dry = ampDryBuffer.getReadPointer (0);
        for (size_t i = 0; i < n; ++i)
        {
            const auto a = ampActive.getNextValue();
            // a runs from 0 to 1 across the fade: at 0 the dry signal, at 1 the amplifier.
            y[i] = dry[i] + (y[i] - dry[i]) * a;
        }
    }

    run (unityGain, block);

    if (channelFade.isSmoothing())
    {
        for (size_t i = 0; i < n; ++i)
        {
            const auto g = channelFade.getNextValue();
            // Gains near zero output silence, and gains near one leave the sample untouched.
            if (g <= 1.0e-5f)
                y[i] = 0.0f;
            else if (g < 0.9999f)
                y[i] *= g;
        }
    }
    else if (channelFade.getTargetValue() <= 0.5f)
    {
        // Faded out and settled: silence until the new channel fades in.
        block.clear();
    }
}

void AmpChain::updateChannelSwitch (bool crunchRequested)
{
    // The first call after prepare, reset or startAfresh takes the requested channel at once, with
    // no fade.
    if (! channelReady)
    {
        channelFade.setCurrentAndTargetValue (1.0f);
        resetChannelSpans (crunchRequested);
        alignChannelPaths (crunchRequested);
        activeChannel = requestedChannel = crunchRequested;
        channelSwitchPending = false;
        channelReady = true;
        retuneVoicingPeak2150();
    }

    if (channelSwitchPending)
    {
        if (crunchRequested == activeChannel)
        {
            // Flipped back before the fade-out ended: fade in again without switching.
            channelSwitchPending = false;
            requestedChannel = activeChannel;
            channelFade.setTargetValue (1.0f);
        }
        else
        {
            requestedChannel = crunchRequested;
        }
    }
    else if (crunchRequested != activeChannel)
    {
        requestedChannel = crunchRequested;
        channelSwitchPending = true;
        channelFade.setTargetValue (0.0f);
    }

    // The switch happens only when the fade has settled near zero. The new channel's spans are
    // cleared, the paths realigned, the fade brought back up, and the 2150 Hz peak retuned.
    if (channelSwitchPending && channelFade.getCurrentValue() <= 1.0e-4f && ! channelFade.isSmoothing())
    {
        // The channel comes in from silence, not from what its spans held when it went.
        resetChannelSpans (requestedChannel);
        alignChannelPaths (requestedChannel);
        activeChannel = requestedChannel;
        channelSwitchPending = false;
        channelFade.setTargetValue (1.0f);
        retuneVoicingPeak2150();
    }
}

void AmpChain::retuneVoicingPeak2150()
{
    // Skipped until a valid rate is known.
    if (! (sampleRate > 0.0))
        return;

    // Crunch takes 4 dB and clean 3 dB. The value is written into the cache so that its entry
    // matches the coefficients just set.
    const float db = activeChannel ? 4.0f : 3.0f;
    cachedDrivingValues[cacheVoicingPeak2150] = db;
    setFilterCoefficients (voicingPeak2150, Coeffs::makePeakFilter (sampleRate, 2150.0f, 0.5f, dbToGain (db)));
}

// Sets the coefficients that depend only on the rate, so updateParameters needs them again only
// when the rate changes.
void AmpChain::setFixedCoefficients()
{
    setPedalFixedCoefficients();
    setChannelFixedCoefficients();

    const auto fs = sampleRate;
    voicingLowSections[0].setCoefficients (Coeffs::makePeakFilter (fs, 105.0f, 2.0f, dbToGain (6.0f)));
    voicingLowSections[1].setCoefficients (Coeffs::makePeakFilter (fs, 625.0f, 1.1f, dbToGain (1.0f)));
    voicingLowSections[2].setCoefficients (Coeffs::makeHighPass (fs, 25.0f, 0.707f));
    setFilterCoefficients (voicingPeak1500, Coeffs::makePeakFilter (fs, 1500.0f, 0.707f, dbToGain (2.5f)));
    setFilterCoefficients (voicingPeak4440, Coeffs::makePeakFilter (fs, 4440.0f, 4.0f, dbToGain (-2.0f)));
    setFilterCoefficients (voicingShelf9000, Coeffs::makeHighShelf (fs, 9000.0f, 0.7f, dbToGain (10.0f)));
    setFilterCoefficients (voicingLowPass,
                           Coeffs::makeLowPass (fs, (float) juce::jmin (0.49 * fs, 17000.0), 0.707f));
}

void AmpChain::markCachesStale() noexcept
{
    cachedDrivingValues.fill (staleValue);
}

// Stores the value and reports a change only when it moves by more than 1e-4. If 2.0 is cached,
// 2.00005 is reported unchanged and 2.0 stays, while 2.0002 replaces it. A NaN value always
// compares false, so it is never stored.
bool AmpChain::cacheChanged (CachedValue which, float value) noexcept
{
    auto& cached = cachedDrivingValues[(size_t) which];
    if (std::abs (value - cached) > 1.0e-4f)
    {
        cached = value;
        return true;
    }
    return false;
}
