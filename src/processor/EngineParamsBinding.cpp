/*
 * Maps the parameter tree's raw atomic values onto an EngineParams snapshot. parameterIds holds
 * one id per Index entry in the same order, so pointer slot i belongs to enum entry i. bind fills
 * the pointer array once, and readInto resets the snapshot and loads each pointer in turn. update
 * chains the two, so the first update performs the lookups and later ones only read.
 */
#include "processor/EngineParamsBinding.h"
#include "processor/ParameterLayout.h"

#include <cmath>

namespace keltav
{
    // This order must match Index entry by entry, since bind stores the pointer for ids[i] at
    // pointers[i]; a swapped pair would feed one control from another's value.
    const std::array<const char*, EngineParamsBinding::numBoundParameters>& EngineParamsBinding::parameterIds() noexcept
    {
        static const std::array<const char*, numBoundParameters> ids {
            paramIds::inputGain, paramIds::outputGain, paramIds::channelSwitch, paramIds::gateThreshold,
            paramIds::ampCh1PowerAmp6L6, paramIds::ampCh2PowerAmp6L6,
            paramIds::ampCh1Vol1, paramIds::ampCh2Gain, paramIds::ampCh1Vol2, paramIds::ampCh2Bloom,
            paramIds::ampCh1Bass, paramIds::ampCh2Bass, paramIds::ampCh1Mid, paramIds::ampCh2Mid,
            paramIds::ampCh1Treble, paramIds::ampCh2Treble,
            paramIds::ampCh1Master, paramIds::ampCh2Master, paramIds::ampCh1Presence, paramIds::ampCh2Presence,
            paramIds::ampCh1Depth, paramIds::ampCh2Depth,
            paramIds::ampCh1Bright, paramIds::ampCh2Bright, paramIds::ampCh1HPF, paramIds::ampCh2HPF,
            paramIds::ampCh1Djent, paramIds::ampCh2Djent,
            paramIds::hpfInputNew, paramIds::preampLowPassFreq, paramIds::preampHighPassFreq,
            paramIds::snapPedalSensitivity, paramIds::snapPedalSnap, paramIds::snapPedalOutput, paramIds::snapPedalOn,
            paramIds::durudeziPedalLevel, paramIds::durudeziPedalDrive, paramIds::durudeziPedalTone, paramIds::durudeziPedalBite,
            paramIds::durudeziPedalOn,
            paramIds::vaderPedalDrive, paramIds::vaderPedalLevel, paramIds::vaderPedalType, paramIds::vaderPedalOn,
            paramIds::safeMode,
            paramIds::cab1Index, paramIds::cab1On, paramIds::cab1Vol, paramIds::cab1PhaseFlip, paramIds::cab1Delay,
            paramIds::cab2Index, paramIds::cab2On, paramIds::cab2Vol, paramIds::cab2PhaseFlip, paramIds::cab2Delay,
            paramIds::cabBlend, paramIds::cabBypass, paramIds::shortRoomMix,
            paramIds::delayRackOn, paramIds::delayRackSync, paramIds::delayRackTime, paramIds::delayRackFeedback,
            paramIds::delayRackLevel, paramIds::delayRackMix,
            paramIds::delayRackModDepth, paramIds::delayRackModMode, paramIds::delayRackStereoMode, paramIds::delayRackDivision,
            paramIds::reverbRackOn, paramIds::reverbRackPredelay, paramIds::reverbRackDecay, paramIds::reverbRackMix,
            paramIds::reverbRackHpf,
            paramIds::reverbRackLpf, paramIds::reverbRackTail,
            paramIds::chorusRackOn, paramIds::chorusRackRate, paramIds::chorusRackDepth, paramIds::chorusRackMix,
            paramIds::chorusRackPrePost,
            paramIds::monoStereoMode,
            paramIds::tabBypassPedals, paramIds::tabBypassAmp, paramIds::tabBypassCab, paramIds::tabBypassSfx
        };
        return ids;
    }

    void EngineParamsBinding::bind (juce::AudioProcessorValueTreeState& state)
    {
        // With the flag set, a different state passed later is ignored and the first tree's
        // pointers stay in use.
        if (bound)
            return;

        const auto& ids = parameterIds();
        // getRawParameterValue gives null for an id the tree lacks; that slot stays null and read
        // leaves its member at the fallback.
        for (size_t i = 0; i < ids.size(); ++i)
            pointers[i] = state.getRawParameterValue (ids[i]);

        bound = true;
    }

    void EngineParamsBinding::update (EngineParams& p, juce::AudioProcessorValueTreeState& state)
    {
        bind (state);
        readInto (p);
    }

    void EngineParamsBinding::readInto (EngineParams& p) const noexcept
    {
        // The snapshot thus never carries a value over from the previous one.
        p = EngineParams {};

        // Each member arrives holding its fallback, which a missing or non-finite value keeps.
        auto read = [this] (int index, auto& member)
        {
            const auto* source = pointers[(size_t) index];
            if (source == nullptr)
                return;

            // Relaxed loads order nothing between parameters, so one snapshot can mix values from
            // before and after a concurrent change.
            const float v = source->load (std::memory_order_relaxed);
            if (! std::isfinite (v))
                return;

            using Member = std::decay_t<decltype (member)>;
            // The member's type picks the conversion: bools are true above 0.5, ints round to
            // nearest (2.6 gives 3), and floats are stored as loaded.
            if constexpr (std::is_same_v<Member, bool>)
                member = v > 0.5f;
            else if constexpr (std::is_same_v<Member, int>)
                member = juce::roundToInt (v);
            else
                member = v;
        };

        read (inputGain, p.inputGain);
        read (outputGain, p.outputGain);
        read (channelSwitch, p.channelSwitch);
        read (gateThreshold, p.gateThreshold);

        // channelSwitch is read before the amplifier controls because it picks which of each
        // adjacent CLEAN/CRUNCH pair is loaded: with the switch on, ch is 1 and ampCh1Vol1 + 1 is
        // ampCh2Gain.
        const int ch = p.channelSwitch ? 1 : 0;
        read (ampCh1Vol1 + ch, p.ampKnob1);
        read (ampCh1Vol2 + ch, p.ampKnob2);
        read (ampCh1Bass + ch, p.ampBass);
        read (ampCh1Mid + ch, p.ampMid);
        read (ampCh1Treble + ch, p.ampTreble);
        read (ampCh1Master + ch, p.ampMaster);
        read (ampCh1Presence + ch, p.ampPresence);
        read (ampCh1Depth + ch, p.ampDepth);
        read (ampCh1Bright + ch, p.ampBright);
        read (ampCh1HPF + ch, p.ampHPF);
        // The 6L6 pair sits apart from the other pairs in the enum, but its CRUNCH entry still
        // follows directly, so adding ch works the same.
        read (ampCh1PowerAmp6L6 + ch, p.ampPowerAmp6L6);
        read (ampCh1Djent + ch, p.ampDjent);

        // From here on each control has one entry shared by both channels, so no offset is added.
        read (hpfInputNew, p.hpfInputNew);
        read (preampLowPassFreq, p.preampLowPassFreq);
        read (preampHighPassFreq, p.preampHighPassFreq);

        read (snapPedalSensitivity, p.snapPedalSensitivity);
        read (snapPedalSnap, p.snapPedalSnap);
        read (snapPedalOutput, p.snapPedalOutput);
        read (snapPedalOn, p.snapPedalOn);
        read (durudeziPedalLevel, p.durudeziPedalLevel);
        read (durudeziPedalDrive, p.durudeziPedalDrive);
        read (durudeziPedalTone, p.durudeziPedalTone);
        read (durudeziPedalBite, p.durudeziPedalBite);
        read (durudeziPedalOn, p.durudeziPedalOn);
        read (vaderPedalDrive, p.vaderPedalDrive);
        read (vaderPedalLevel, p.vaderPedalLevel);
        read (vaderPedalType, p.vaderPedalType);
        read (vaderPedalOn, p.vaderPedalOn);
        read (safeMode, p.safeMode);

        // Both cabinet slots are read whatever the channel; the indices become ints by rounding.
        read (cab1Index, p.cab1Index);
        read (cab2Index, p.cab2Index);
        read (cab1On, p.cab1On);
        read (cab2On, p.cab2On);
        read (cab1Vol, p.cab1Vol);
        read (cab2Vol, p.cab2Vol);
        read (cab1PhaseFlip, p.cab1PhaseFlip);
        read (cab2PhaseFlip, p.cab2PhaseFlip);
        read (cab1Delay, p.cab1Delay);
        read (cab2Delay, p.cab2Delay);
        read (cabBlend, p.cabBlend);
        read (cabBypass, p.cabBypass);
        read (shortRoomMix, p.shortRoomMix);

        // Apart from channelSwitch above, each read writes only its own member, so the order of
        // the remaining reads has no effect.
        read (delayRackOn, p.delayRackOn);
        read (reverbRackOn, p.reverbRackOn);
        read (chorusRackOn, p.chorusRackOn);
        read (delayRackTime, p.delayRackTime);
        read (delayRackFeedback, p.delayRackFeedback);
        read (delayRackLevel, p.delayRackLevel);
        read (delayRackMix, p.delayRackMix);
        read (delayRackModDepth, p.delayRackModDepth);
        read (delayRackModMode, p.delayRackModMode);
        read (delayRackStereoMode, p.delayRackStereoMode);
        read (reverbRackPredelay, p.reverbRackPredelay);
        read (reverbRackDecay, p.reverbRackDecay);
        read (reverbRackMix, p.reverbRackMix);
        read (reverbRackHpf, p.reverbRackHpf);
        read (reverbRackLpf, p.reverbRackLpf);
        read (reverbRackTail, p.reverbRackTail);
        read (chorusRackRate, p.chorusRackRate);
        read (chorusRackDepth, p.chorusRackDepth);
        read (chorusRackMix, p.chorusRackMix);
        read (chorusRackPrePost, p.chorusRackPrePost);
        read (delayRackSync, p.delayRackSync);
        read (delayRackDivision, p.delayRackDivision);

        // These last members are read from the tree like the rest, not derived.
        read (monoStereoMode, p.monoStereoMode);
        read (tabBypassPedals, p.tabBypassPedals);
        read (tabBypassCab, p.tabBypassCab);
        read (tabBypassSfx, p.tabBypassSfx);
        read (tabBypassAmp, p.tabBypassAmp);
    }
}
