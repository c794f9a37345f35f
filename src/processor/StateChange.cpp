#include "processor/PluginProcessor.h"
#include "processor/ProcessorEngine.h"

#include <cmath>

// A restore (a preset load, a host's state) while the output sounds. Taken as it comes, the
// parameters would jump and ramp while the amplifier channel faded through its own switch:
// the new sound was heard, louder than either preset, before the old one had gone. Instead
// the old sound fades out with the settings it was made with, the new state is taken at the
// silent sample, with every ramp at its end, and the new sound fades in.
//
// Threads: the message thread flags a restore before it replaces the state
// (noteStateChange); everything else here runs on the audio thread.

namespace
{
    constexpr double fadeOutSeconds = 0.02, fadeInSeconds = 0.025;

    // Quieter than this (about -80 dBFS, the output meter's follower) there is nothing to fade.
    constexpr float audiblePeak = 1.0e-4f;

    // Longer than any fade-out in process() calls: a cabinet response that is ready waits for
    // the new state.
    constexpr int cabinetHoldCalls = 1 << 20;
}

bool KelTavAmpAudioProcessor::changesSound (const juce::ValueTree& tree, const juce::StringArray& userIrPaths,
                                            int cab1UserIndex, int cab2UserIndex) const
{
    if (userIrPaths != getUserIRPaths() || cab1UserIndex != getUserIRIndex (1) || cab2UserIndex != getUserIRIndex (2))
        return true;

    // A parameter the tree does not name takes its default.
    juce::StringArray named;
    for (const auto& child : tree)
    {
        const auto id = child.getProperty ("id").toString();
        auto* param = parameters.getParameter (id);
        if (param == nullptr)
            continue;

        named.add (id);
        const auto& value = child.getProperty ("value");
        const float normalised = value.isVoid() ? param->getDefaultValue() : param->convertTo0to1 ((float) (double) value);
        if (std::abs (normalised - param->getValue()) > 1.0e-6f)
            return true;
    }

    for (auto* p : getParameters())
        if (auto* param = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (! named.contains (param->getParameterID()) && std::abs (param->getDefaultValue() - param->getValue()) > 1.0e-6f)
                return true;

    return false;
}

int KelTavAmpAudioProcessor::followStateChange (int n) noexcept
{
    if (preparedSampleRate <= 0.0 || n <= 0)
        return -1;

    if (stateFade == StateFade::out)
    {
        if (stateFadeLeft == 0)
        {
            startFadeIn();
            return -1;
        }

        engine->ampChainL.holdCabinetSwitches (cabinetHoldCalls);
        engine->ampChainR.holdCabinetSwitches (cabinetHoldCalls);
        return stateFadeLeft < n ? stateFadeLeft : -1;
    }

    // The values are read before the flag: a restore that has written one of them has
    // flagged itself before, so these values are kept only when they are still the old ones.
    std::array<float, Cached::count> now;
    for (size_t i = 0; i < now.size(); ++i)
        now[i] = paramCache[i] != nullptr ? paramCache[i]->load() : 0.0f;

    if (! stateChangeArriving.exchange (false))
    {
        lastValues = now;
        return -1;
    }

    if (stateFade == StateFade::none && outputPeak.load (std::memory_order_relaxed) < audiblePeak)
    {
        lastValues = now;
        return -1;
    }

    startFadeOut();
    return followStateChange (n);
}

void KelTavAmpAudioProcessor::startFadeOut() noexcept
{
    const float from = stateFade == StateFade::in && stateFadeLength > 0
                           ? (float) (stateFadeLength - stateFadeLeft) / (float) stateFadeLength
                           : 1.0f;
    heldValues = lastValues;
    stateFade = StateFade::out;
    stateFadeFrom = from;
    stateFadeLength = stateFadeLeft = juce::jmax (1, (int) std::ceil (from * std::floor (fadeOutSeconds * preparedSampleRate)));

    // The new cabinets load while the old ones play on, so they are there when it is silent.
    const auto index = [this] (Cached::Index i)
    {
        const float v = readFloat (paramCache[(size_t) i], 1.0f);
        return std::isfinite (v) ? juce::roundToInt (juce::jlimit (1.0f, 1000.0f, v)) : 1;
    };
    for (auto* chain : { &engine->ampChainL, &engine->ampChainR })
        chain->setCabIrIndices (index (Cached::cab1Index), index (Cached::cab2Index));
    asyncUpdateWanted.store (true);
}

void KelTavAmpAudioProcessor::startFadeIn() noexcept
{
    stateFade = StateFade::in;
    stateFadeLength = stateFadeLeft = juce::jmax (1, (int) std::floor (fadeInSeconds * preparedSampleRate));
    stateSwapDue = true;
}

// The first chunk after the silent sample, once it has taken the new state: everything that
// would ramp or crossfade towards it is there at once, and nothing of the old sound is left.
void KelTavAmpAudioProcessor::startNewState()
{
    startChainsAfresh();
    finishNewState();
}

// A fade-out that ends with a host block's last sample (a whole one does at 48 and 96 kHz in
// blocks of 32 or 64): the new state is begun right after that block and finished by the next
// one's first chunk, so that neither carries all of it. In one block, the update, both chains,
// the rack and the new sound's first samples made the slowest block of all at 96 kHz in
// blocks of 32. Nothing plays in between.
void KelTavAmpAudioProcessor::beginNewStateAhead()
{
    startFadeIn();
    stateSwapDue = false;
    takenAhead = takeParameterChanges();
    startChainsAfresh();
    newStateRestDue = true;
}

void KelTavAmpAudioProcessor::startChainsAfresh()
{
    restoreArrived.store (false);
    restoreDeferred = false;

    engine->ampChainL.startAfresh (engine->engineParams);
    engine->ampChainR.startAfresh (engine->engineParams);
}

void KelTavAmpAudioProcessor::finishNewState()
{
    newStateRestDue = false;
    if (engine->rack.isActive())
        engine->rack.reset();

    settlePostEq();
    engine->outputGainStereo.reset();
    engine->outputGainMono.reset();
    safeModeFade.setCurrentAndTargetValue (engine->engineParams.safeMode ? 1.0f : 0.0f);
    safeModeFadeReady = true;
    std::fill (limiterGains.begin(), limiterGains.end(), 1.0f);
    engine->unmudL.reset();
    engine->unmudR.reset();
}

void KelTavAmpAudioProcessor::applyStateFade (juce::AudioBuffer<float>& buffer, int n) noexcept
{
    if (stateFade == StateFade::none)
        return;

    const int numChannels = buffer.getNumChannels();
    auto* const* data = buffer.getArrayOfWritePointers();
    const auto length = (float) stateFadeLength;
    for (int i = 0; i < n; ++i)
    {
        float g = 0.0f;
        if (stateFade == StateFade::out)
        {
            stateFadeLeft = juce::jmax (0, stateFadeLeft - 1);
            g = stateFadeFrom * (float) stateFadeLeft / length;
        }
        else if (stateFade == StateFade::in)
        {
            stateFadeLeft = juce::jmax (0, stateFadeLeft - 1);
            g = (float) (stateFadeLength - stateFadeLeft) / length;
            if (stateFadeLeft == 0)
                stateFade = StateFade::none;
        }
        else
        {
            break;
        }

        for (int ch = 0; ch < numChannels; ++ch)
            data[ch][i] *= g;
    }
}

// A prepare (or a release) takes the whole state as it is: a restore waiting for the next
// block is taken there, with nothing to fade.
void KelTavAmpAudioProcessor::resetStateFade() noexcept
{
    stateChangeArriving.store (false);
    stateFade = StateFade::none;
    stateFadeLength = stateFadeLeft = 0;
    stateFadeFrom = 1.0f;
    stateSwapDue = newStateRestDue = false;
}
