// Cabinets, short room and post voicing (the end of the chain) and the
// cabinet slot forwarding.
#include "dsp/amp/AmpChain.h"
#include "dsp/amp/AmpChainDetail.h"

#include <cmath>

using namespace ampchaindetail;

namespace
{
// The cabinet bypass lowers the result by 11 dB.
const float cabBypassFactor = std::pow (10.0f, -0.55f);

// A cabinet's on-ramp aims at full only while its switch is on and the bypass is off, so turning
// the bypass on fades both cabinets toward zero (cab on, bypass on gives 0).
float onTarget (bool cabOn, bool bypass) noexcept { return ! bypass && cabOn ? 1.0f : 0.0f; }

bool isActive (const juce::SmoothedValue<float>& on) noexcept
{
    // A cabinet counts as playing while its on-ramp still moves, even when it is fading toward
    // zero, or once it rests above one half; so a fade-out is still convolved until it ends.
    return on.isSmoothing() || on.getTargetValue() > 0.5f;
}
} // namespace

void AmpChain::setCabIrIndices (int cab1Index, int cab2Index)
{
    cabSlot1.setFactoryIndex (cab1Index);
    cabSlot2.setFactoryIndex (cab2Index);
}

void AmpChain::loadCabIrs (int cab1Index, int cab2Index)
{
    cabSlot1.loadInitial (cab1Index);
    cabSlot2.loadInitial (cab2Index);
}

void AmpChain::pollCabSlots()
{
    cabSlot1.poll();
    cabSlot2.poll();
}

// Both slots get the same count, so a ready switch in either waits at most that many blocks.
void AmpChain::holdCabinetSwitches (int calls) noexcept
{
    cabSlot1.holdSwitch (calls);
    cabSlot2.holdSwitch (calls);
}

void AmpChain::setUserIrBank (ampcore::UserIRBank* bank)
{
    cabSlot1.setUserIrBank (bank);
    cabSlot2.setUserIrBank (bank);
}

// cabSlot maps 2 to cab 2 and any other number (0, 1, 3) to cab 1, so an out-of-range cab here
// acts on cab 1.
void AmpChain::selectUserIr (int cab, int n) { cabSlot (cab).selectUserIr (n); }
void AmpChain::clearUserIr (int cab)         { cabSlot (cab).clearUserIr(); }
int AmpChain::getUserIrIndex (int cab) const { return cabSlot (cab).getUserIrIndex(); }

//==============================================================================
void AmpChain::prepareCabinetSection()
{
    // Everything in the section is prepared mono at the spec's rate; the three buffers hold one
    // maximum block and start cleared.
    const auto fs = spec.sampleRate;
    const juce::dsp::ProcessSpec mono { fs, spec.maximumBlockSize, 1 };
    const auto maxBlock = (int) spec.maximumBlockSize;

    cabSlot1.prepare (mono);
    cabSlot2.prepare (mono);

    // Thirty milliseconds of delay line (1440 samples at 48 kHz), well above the 2 ms that
    // processCabinets allows; jmax keeps at least one sample when the rate is zero.
    const auto maxDelay = juce::jmax (1, (int) std::ceil (0.03 * fs));
    for (auto* line : { &cabDelayLine1, &cabDelayLine2 })
        line->setMaximumDelayInSamples (maxDelay);

    roomReverb.setSampleRate (fs);

    for (auto* buffer : { &cabBuffer1, &cabBuffer2, &roomBuffer })
    {
        buffer->setSize (1, maxBlock);
        buffer->clear();
    }

    for (auto* gain : { &cabVolGain1, &cabVolGain2, &cabTrimGain1, &cabTrimGain2 })
        gain->prepare (mono);
    // The volumes ramp over 23 ms, while the trims, held at unity, step at once.
    cabVolGain1.setRampDurationSeconds (0.023);
    cabVolGain2.setRampDurationSeconds (0.023);
    cabTrimGain1.setRampDurationSeconds (0.0);
    cabTrimGain2.setRampDurationSeconds (0.0);

    for (auto* smoother : { &cabOnSmoother1, &cabOnSmoother2, &cabBlendSmoother, &cabBypassSmoother,
                            &cabDelaySmoother1, &cabDelaySmoother2, &roomMixSmoother })
        setupSmoother (*smoother, fs, 0.023, 0.0f);
    // The phase ramps rest at +1 (not flipped), unlike the other smoothers, which rest at zero.
    setupSmoother (cabPhaseSmoother1, fs, 0.023, 1.0f);
    setupSmoother (cabPhaseSmoother2, fs, 0.023, 1.0f);
    // With the ready flags cleared, the first block after prepare sets each smoother straight to
    // its parameter instead of ramping up from zero.
    cabOnReady = cabBlendReady = cabBypassReady = roomMixReady = false;
}

void AmpChain::resetCabinetSection()
{
    cabSlot1.reset();
    cabSlot2.reset();
    cabDelayLine1.reset();
    cabDelayLine2.reset();
    roomReverb.reset();

    for (auto* gain : { &cabVolGain1, &cabVolGain2, &cabTrimGain1, &cabTrimGain2 })
        gain->reset();

    // The room mix and phase ramps keep their values here, and roomMixReady stays set; only
    // prepare clears it.
    for (auto* smoother : { &cabOnSmoother1, &cabOnSmoother2, &cabBlendSmoother, &cabBypassSmoother,
                            &cabDelaySmoother1, &cabDelaySmoother2 })
        smoother->setCurrentAndTargetValue (0.0f);
    cabOnReady = cabBlendReady = cabBypassReady = false;
    // Histories were just cleared, so a cabinet heard next needs no second forgetHistory.
    cabDormant1 = cabDormant2 = false;
}

void AmpChain::updateCabinetParameters (const EngineParams& params)
{
    // First call only: the bypass ramp starts at its parameter; processCabinets sets its target
    // every block.
    if (! cabBypassReady)
    {
        cabBypassSmoother.setCurrentAndTargetValue (params.cabBypass ? 1.0f : 0.0f);
        cabBypassReady = true;
    }

    const auto mix = juce::jlimit (0.0f, 1.0f, params.shortRoomMix);
    if (! roomMixReady)
    {
        roomMixSmoother.setCurrentAndTargetValue (mix);
        roomMixReady = true;
    }
    roomMixSmoother.setTargetValue (mix);

    juce::dsp::Reverb::Parameters room;
    // The room size follows the mix ramp's value at the start of the block, not its target, so it
    // moves with the fade block by block.
    room.roomSize = roomSizeFor (roomMixSmoother.getCurrentValue());
    room.damping = 0.5f;
    room.wetLevel = 1.0f;
    room.dryLevel = 0.0f;
    room.width = 1.0f;
    room.freezeMode = 0.0f;
    roomReverb.setParameters (room);

    // Cabinet volumes arrive in decibels and are set every block; the 23 ms ramp smooths knob
    // moves.
    cabVolGain1.setGainLinear (dbToGain (params.cab1Vol));
    cabVolGain2.setGainLinear (dbToGain (params.cab2Vol));
    cabTrimGain1.setGainLinear (1.0f);
    cabTrimGain2.setGainLinear (1.0f);
}

float AmpChain::roomSizeFor (float mix) noexcept
{
    // Room size runs from 0.08 at mix 0 to 0.5 at mix 1; at mix 0.5, 0.5^1.6 ≈ 0.330, giving 0.08
    // + 0.139 ≈ 0.219.
    return 0.08f + 0.42f * std::pow (mix, 1.6f);
}

double AmpChain::ringOutSeconds (const EngineParams& params) const noexcept
{
    // The cabinets (each heard one with its delay), then the room on what they give.
    double cabinets = 0.0;
    if (! params.cabBypass)
    {
        if (params.cab1On)
            cabinets = cabSlot1.ringOutSeconds() + std::max (0.0f, params.cab1Delay) / 1000.0;
        if (params.cab2On)
            cabinets = std::max (cabinets, cabSlot2.ringOutSeconds() + std::max (0.0f, params.cab2Delay) / 1000.0);
    }

    const auto mix = juce::jlimit (0.0f, 1.0f, params.shortRoomMix);
    // The room adds a tail only when its mix is above zero, matching processShortRoom's skip at
    // rest.
    const double room = mix > 0.0f ? RoomReverb::ringOutSeconds (roomSizeFor (mix)) : 0.0;
    return ringOutInSeries (cabinets, room);
}

//==============================================================================
void AmpChain::processCabinetSection (Block& block, const EngineParams& params)
{
    // The room works on the mixed cabinet output, and the post voicing on the room's result.
    processCabinets (block, params);
    processShortRoom (block, params);
    processPostVoicing (block);
}

void AmpChain::processCabinets (Block& block, const EngineParams& params)
{
    const auto n = block.getNumSamples();
    // Before updateParameters has given a rate, the prepared rate is used for the delay
    // conversion.
    const auto fs = sampleRate > 0.0 ? sampleRate : spec.sampleRate;

    const float bypassTarget = params.cabBypass ? 1.0f : 0.0f;
    if (! cabBypassReady)
    {
        cabBypassSmoother.setCurrentAndTargetValue (bypassTarget);
        cabBypassReady = true;
    }
    cabBypassSmoother.setTargetValue (bypassTarget);

    // The first block takes the switches as they are, without the bypass (a quirk kept:
    // with the bypass on at start, the cabinets begin audible and fade out).
    if (! cabOnReady)
    {
        cabOnSmoother1.setCurrentAndTargetValue (params.cab1On ? 1.0f : 0.0f);
        cabOnSmoother2.setCurrentAndTargetValue (params.cab2On ? 1.0f : 0.0f);
        cabOnReady = true;
    }
    cabOnSmoother1.setTargetValue (onTarget (params.cab1On, params.cabBypass));
    cabOnSmoother2.setTargetValue (onTarget (params.cab2On, params.cabBypass));

    // Delays are held to 0-2 ms; a phase flip ramps from +1 to -1 over 23 ms, crossing zero rather
    // than clicking.
    cabDelaySmoother1.setTargetValue (juce::jlimit (0.0f, 2.0f, params.cab1Delay));
    cabDelaySmoother2.setTargetValue (juce::jlimit (0.0f, 2.0f, params.cab2Delay));
    cabPhaseSmoother1.setTargetValue (params.cab1PhaseFlip ? -1.0f : 1.0f);
    cabPhaseSmoother2.setTargetValue (params.cab2PhaseFlip ? -1.0f : 1.0f);

    const auto blend = juce::jlimit (0.0f, 1.0f, params.cabBlend);
    if (! cabBlendReady)
    {
        cabBlendSmoother.setCurrentAndTargetValue (blend);
        cabBlendReady = true;
    }
    cabBlendSmoother.setTargetValue (blend);

    // References to one cabinet's state, so that the loop below runs both cabinets with the same
    // code.
    struct Path
    {
        CabIrSlot& slot;
        inlinedsp::DelayLine& delay;
        inlinedsp::DelayLine::Point& delayPoint;
        Smoother& delaySmoother;
        Smoother& phase;
        Gain& volume;
        Gain& trim;
        juce::AudioBuffer<float>& buffer;
        const Smoother& on;
        bool& dormant;
        bool unheard;
    };

    // A cabinet whose share of the blend is exactly zero for the whole block adds exactly
    // nothing, so its convolution is skipped (the blend at 0 silences cab 2, at 1 cab 1).
    bool unheard1 = false, unheard2 = false;
    // Only with no ramp moving: both on with the blend at 0 gives w1 = 1, w2 = 0, so cab 2 is
    // skipped. When both weights are zero neither is marked here; the on-ramps decide.
    if (skipsSilentCabinet && ! cabBlendSmoother.isSmoothing() && ! cabOnSmoother1.isSmoothing()
        && ! cabOnSmoother2.isSmoothing())
    {
        const auto w1 = cabOnSmoother1.getTargetValue() * (1.0f - cabBlendSmoother.getTargetValue());
        const auto w2 = cabOnSmoother2.getTargetValue() * cabBlendSmoother.getTargetValue();
        if (w1 + w2 > 1.0e-6f)
        {
            unheard1 = w1 == 0.0f;
            unheard2 = w2 == 0.0f;
        }
    }

    Path paths[] = {
        { cabSlot1, cabDelayLine1, cabDelayPoint1, cabDelaySmoother1, cabPhaseSmoother1, cabVolGain1, cabTrimGain1, cabBuffer1, cabOnSmoother1, cabDormant1, unheard1 },
        { cabSlot2, cabDelayLine2, cabDelayPoint2, cabDelaySmoother2, cabPhaseSmoother2, cabVolGain2, cabTrimGain2, cabBuffer2, cabOnSmoother2, cabDormant2, unheard2 },
    };

    for (auto& path : paths)
    {
        // The delay moves once per block.
        const auto ms = blockValue (path.delaySmoother, n);
        const auto maxDelay = (float) path.delay.getMaximumDelayInSamples();
        // Milliseconds to samples: 1.5 ms at 48 kHz reads 72 samples back, clamped to the line's
        // length.
        path.delayPoint = path.delay.linearPoint (juce::jlimit (0.0f, maxDelay, (float) (ms * fs / 1000.0)));

        auto cab = scratchBlock (path.buffer, n);
        // A silent cabinet's buffer is zeroed so the mix below reads silence from it, and the
        // dormant mark makes its return start from empty history.
        if (path.unheard || ! isActive (path.on))
        {
            cab.clear();
            path.slot.takeOverSilently();
            path.dormant = true;
            continue;
        }

        // Back from silence: the blend or the switch ramps it in from zero, so it starts
        // from an empty history rather than from input heard before it stopped.
        if (path.dormant)
        {
            path.slot.forgetHistory();
            path.delay.reset();
            path.dormant = false;
        }

        // The block's input is copied into the cabinet's own buffer and convolved there in place,
        // leaving the block for the mix.
        copyInto (path.buffer, block);

        run (path.slot, cab);

        auto* c = cab.getChannelPointer (0);
        // Each sample is pushed before it is read, so the read point counts back from the newest
        // sample.
        for (size_t i = 0; i < n; ++i)
        {
            path.delay.push (c[i]);
            c[i] = path.delay.readLinear (path.delayPoint);
            path.delay.advanceRead();
        }

        run (path.volume, cab);
        run (path.trim, cab);

        // While a flip ramps, the phase is applied per sample; at rest a -1 multiplies the whole
        // block, and +1 is skipped.
        if (path.phase.isSmoothing())
        {
            for (size_t i = 0; i < n; ++i)
                c[i] *= path.phase.getNextValue();
        }
        else if (path.phase.getTargetValue() != 1.0f)
        {
            cab.multiplyBy (path.phase.getTargetValue());
        }
    }

    auto* y = block.getChannelPointer (0);
    const auto* c1 = cabBuffer1.getReadPointer (0);
    const auto* c2 = cabBuffer2.getReadPointer (0);

    // s is how much cabinet signal replaces the input; the shares renormalise the blend over the
    // cabinets that are on (both on, b = 0.25: shares 0.75 and 0.25). p brings the level toward
    // 10^-0.55 ≈ 0.28, so full bypass passes the input 11 dB down.
    const auto mixSample = [&] (size_t i, float b, float o1, float o2, float p) noexcept
    {
        const auto s = juce::jlimit (0.0f, 1.0f, o1 + o2);
        const auto w1 = o1 * (1.0f - b);
        const auto w2 = o2 * b;
        const auto sum = w1 + w2;
        const auto share1 = sum > 1.0e-6f ? w1 / sum : 0.5f;
        const auto share2 = sum > 1.0e-6f ? w2 / sum : 0.5f;
        y[i] = (s * (share1 * c1[i] + share2 * c2[i]) + (1.0f - s) * y[i]) * (1.0f + p * (cabBypassFactor - 1.0f));
    };

    // Any moving ramp needs per-sample values; at rest the targets hold for the whole block.
    if (cabBlendSmoother.isSmoothing() || cabOnSmoother1.isSmoothing() || cabOnSmoother2.isSmoothing()
        || cabBypassSmoother.isSmoothing())
    {
        for (size_t i = 0; i < n; ++i)
        {
            const auto b = cabBlendSmoother.getNextValue();
            const auto o1 = cabOnSmoother1.getNextValue();
            const auto o2 = cabOnSmoother2.getNextValue();
            const auto p = cabBypassSmoother.getNextValue();
            mixSample (i, b, o1, o2, p);
        }
    }
    else
    {
        const auto b = cabBlendSmoother.getTargetValue();
        const auto o1 = cabOnSmoother1.getTargetValue();
        const auto o2 = cabOnSmoother2.getTargetValue();
        const auto p = cabBypassSmoother.getTargetValue();
        for (size_t i = 0; i < n; ++i)
            mixSample (i, b, o1, o2, p);
    }
}

void AmpChain::processShortRoom (Block& block, const EngineParams& params)
{
    const auto target = juce::jlimit (0.0f, 1.0f, params.shortRoomMix);
    if (! roomMixReady)
    {
        roomMixSmoother.setCurrentAndTargetValue (target);
        roomMixReady = true;
    }
    roomMixSmoother.setTargetValue (target);

    // At rest on zero mix the reverb is not run at all, so its state stays as it was.
    if (! roomMixSmoother.isSmoothing() && target <= 1.0e-6f)
        return;

    const auto n = block.getNumSamples();
    auto* y = block.getChannelPointer (0);
    auto* r = roomBuffer.getWritePointer (0);
    // The reverb writes only the wet signal into roomBuffer, which is added onto the block by the
    // mix ramp.
    roomReverb.process (y, r, (int) n);

    for (size_t i = 0; i < n; ++i)
        y[i] += roomMixSmoother.getNextValue() * r[i];
}

void AmpChain::processPostVoicing (Block& block) noexcept
{
    // The low sections first, in double (the rest commute with them): in float their rounding
    // noise would be all that is left of a change upstream. All eight run side by side in lanes.
    PreciseBiquad* const low[] = { &voicingLowSections[0], &voicingLowSections[1], &voicingLowSections[2] };
    // The five float sections follow the three double ones in one cascade.
    Biquad* const rest[] = { &voicingPeak1500, &voicingPeak2150, &voicingPeak4440, &voicingShelf9000, &voicingLowPass };
    runPreciseBiquadCascade (block.getChannelPointer (0), block.getNumSamples(), low, std::size (low), rest,
                             std::size (rest));
}
