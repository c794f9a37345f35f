#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>

#include "dsp/core/EngineParams.h"

namespace keltav
{
    // Fills an EngineParams from the parameter tree's raw values. The snapshot type
    // itself lives with the DSP code and knows nothing about the tree; the pointers
    // are looked up once and read lock-free afterwards.
    class EngineParamsBinding
    {
    public:
        // The parameters the snapshot reads, in lookup order. The CLEAN and CRUNCH
        // entries of each amplifier control sit side by side, CLEAN first.
        enum Index
        {
            inputGain, outputGain, channelSwitch, gateThreshold,
            ampCh1PowerAmp6L6, ampCh2PowerAmp6L6,
            ampCh1Vol1, ampCh2Gain, ampCh1Vol2, ampCh2Bloom,
            ampCh1Bass, ampCh2Bass, ampCh1Mid, ampCh2Mid, ampCh1Treble, ampCh2Treble,
            ampCh1Master, ampCh2Master, ampCh1Presence, ampCh2Presence, ampCh1Depth, ampCh2Depth,
            ampCh1Bright, ampCh2Bright, ampCh1HPF, ampCh2HPF, ampCh1Djent, ampCh2Djent,
            hpfInputNew, preampLowPassFreq, preampHighPassFreq,
            snapPedalSensitivity, snapPedalSnap, snapPedalOutput, snapPedalOn,
            durudeziPedalLevel, durudeziPedalDrive, durudeziPedalTone, durudeziPedalBite, durudeziPedalOn,
            vaderPedalDrive, vaderPedalLevel, vaderPedalType, vaderPedalOn,
            safeMode,
            cab1Index, cab1On, cab1Vol, cab1PhaseFlip, cab1Delay,
            cab2Index, cab2On, cab2Vol, cab2PhaseFlip, cab2Delay,
            cabBlend, cabBypass, shortRoomMix,
            delayRackOn, delayRackSync, delayRackTime, delayRackFeedback, delayRackLevel, delayRackMix,
            delayRackModDepth, delayRackModMode, delayRackStereoMode, delayRackDivision,
            reverbRackOn, reverbRackPredelay, reverbRackDecay, reverbRackMix, reverbRackHpf,
            reverbRackLpf, reverbRackTail,
            chorusRackOn, chorusRackRate, chorusRackDepth, chorusRackMix, chorusRackPrePost,
            monoStereoMode,
            tabBypassPedals, tabBypassAmp, tabBypassCab, tabBypassSfx,
            numBoundParameters
        };

        static const std::array<const char*, numBoundParameters>& parameterIds() noexcept;

        // Looks the pointers up the first time; later calls do nothing.
        void bind (juce::AudioProcessorValueTreeState& state);

        // Rebuilds the whole snapshot: every member back to its fallback, then every bound
        // value read again. A missing or non-finite value keeps the fallback; the derived
        // members (sag, channel outputs, host transport) stay at their fallbacks.
        void update (EngineParams& params, juce::AudioProcessorValueTreeState& state);

        // The same from pointers bound before, on any thread: it only loads atomics.
        void readInto (EngineParams& params) const noexcept;

    private:
        bool bound = false;
        std::array<std::atomic<float>*, numBoundParameters> pointers {};
    };
}
