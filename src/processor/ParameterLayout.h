/*
 * Declares every parameter ID as an inline constant string, grouped the way the layout groups its
 * parameters, together with the function that builds the layout for a given number of factory
 * cabinets. The layout and the parameter cache name parameters through these constants.
 * parameterChanged also routes changes by matching the IDs' prefixes and substrings, so each
 * string's spelling decides which dirty flag a change raises.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Every parameter's ID, written once. They key the saved state and the preset files, so none
// may change; code names a parameter through these, and a misspelt name fails to compile.
namespace keltav::paramIds
{
    // General
    inline constexpr const char* inputGain = "inputGain";
    inline constexpr const char* outputGain = "outputGain";
    // The only ID the layout wraps in an explicit juce::ParameterID with hint 1.
    inline constexpr const char* gateThreshold = "gateThreshold";
    // applyTabBypasses folds the pedals, cab and rack tab switches into the snapshot: it turns off
    // the three pedals, forces cabBypass, or turns off the three racks. tabBypassAmp is copied
    // into the snapshot, but that function does not act on it.
    inline constexpr const char* tabBypassPedals = "tabBypassPedals";
    inline constexpr const char* tabBypassAmp = "tabBypassAmp";
    inline constexpr const char* tabBypassCab = "tabBypassCab";
    inline constexpr const char* tabBypassSfx = "tabBypassSfx";

    // Amps
    inline constexpr const char* channelSwitch = "channelSwitch";
    // Channel 1 is shown as CLEAN and channel 2 as CRUNCH. Their bass, mid and treble IDs raise
    // dirtyTone, and their presence and depth IDs raise dirtyPresenceDepth.
    inline constexpr const char* ampCh1Vol1 = "ampCh1Vol1";
    inline constexpr const char* ampCh1Vol2 = "ampCh1Vol2";
    inline constexpr const char* ampCh1Bass = "ampCh1Bass";
    inline constexpr const char* ampCh1Mid = "ampCh1Mid";
    inline constexpr const char* ampCh1Treble = "ampCh1Treble";
    inline constexpr const char* ampCh1Master = "ampCh1Master";
    inline constexpr const char* ampCh1Presence = "ampCh1Presence";
    inline constexpr const char* ampCh1Depth = "ampCh1Depth";
    // updateEngineParams copies both channel outputs straight from the parameter cache, after the
    // binding has filled the snapshot.
    inline constexpr const char* ampCh1Output = "ampCh1Output";
    inline constexpr const char* ampCh1Bright = "ampCh1Bright";
    // The HPF switches raise their own dirtyAmpHpf flag. Only the selected channel's switch
    // reaches the engine, through selectedAmpHpf.
    inline constexpr const char* ampCh1HPF = "ampCh1HPF";
    // Only the selected channel's SAG switch counts: on gives a sag amount of 5.25, off gives 0.
    inline constexpr const char* ampCh1SagOn = "ampCh1SagOn";
    inline constexpr const char* ampCh1Djent = "ampCh1Djent";
    // Shown to users as CRUNCH Gain 1 and CRUNCH Gain 2; the IDs keep their own names.
    inline constexpr const char* ampCh2Gain = "ampCh2Gain";
    inline constexpr const char* ampCh2Bloom = "ampCh2Bloom";
    inline constexpr const char* ampCh2Bass = "ampCh2Bass";
    inline constexpr const char* ampCh2Mid = "ampCh2Mid";
    inline constexpr const char* ampCh2Treble = "ampCh2Treble";
    inline constexpr const char* ampCh2Master = "ampCh2Master";
    inline constexpr const char* ampCh2Presence = "ampCh2Presence";
    inline constexpr const char* ampCh2Depth = "ampCh2Depth";
    inline constexpr const char* ampCh2Output = "ampCh2Output";
    inline constexpr const char* ampCh2Bright = "ampCh2Bright";
    inline constexpr const char* ampCh2HPF = "ampCh2HPF";
    inline constexpr const char* ampCh2SagOn = "ampCh2SagOn";
    inline constexpr const char* ampCh2Djent = "ampCh2Djent";
    // Labelled EL84 for false and 6973 for true in the layout.
    inline constexpr const char* ampCh1PowerAmp6L6 = "ampCh1PowerAmp6L6";
    inline constexpr const char* ampCh2PowerAmp6L6 = "ampCh2PowerAmp6L6";

    // Delay
    inline constexpr const char* delayRackSync = "delayRackSync";
    // parameterChanged raises dirtyRack for any ID starting with delayRack, reverbRack or
    // chorusRack. A new rack parameter needs one of these prefixes to be picked up there.
    inline constexpr const char* delayRackTime = "delayRackTime";
    inline constexpr const char* delayRackFeedback = "delayRackFeedback";
    inline constexpr const char* delayRackModMode = "delayRackModMode";
    inline constexpr const char* delayRackModDepth = "delayRackModDepth";
    // Forced to mono whenever the processor has exactly one input channel and one output channel.
    inline constexpr const char* delayRackStereoMode = "delayRackStereoMode";
    inline constexpr const char* delayRackMix = "delayRackMix";
    inline constexpr const char* delayRackLevel = "delayRackLevel";
    inline constexpr const char* delayRackOn = "delayRackOn";
    // A choice parameter whose raw value is the item index, 0 to 13.
    inline constexpr const char* delayRackDivision = "delayRackDivision";

    // Reverb
    inline constexpr const char* reverbRackPredelay = "reverbRackPredelay";
    inline constexpr const char* reverbRackDecay = "reverbRackDecay";
    inline constexpr const char* reverbRackTail = "reverbRackTail";
    inline constexpr const char* reverbRackHpf = "reverbRackHpf";
    inline constexpr const char* reverbRackLpf = "reverbRackLpf";
    inline constexpr const char* reverbRackMix = "reverbRackMix";
    inline constexpr const char* reverbRackOn = "reverbRackOn";

    // Chorus
    inline constexpr const char* chorusRackRate = "chorusRackRate";
    inline constexpr const char* chorusRackDepth = "chorusRackDepth";
    inline constexpr const char* chorusRackMix = "chorusRackMix";
    inline constexpr const char* chorusRackPrePost = "chorusRackPrePost";
    inline constexpr const char* chorusRackOn = "chorusRackOn";

    // Pedals
    inline constexpr const char* snapPedalSensitivity = "snapPedalSensitivity";
    inline constexpr const char* snapPedalSnap = "snapPedalSnap";
    inline constexpr const char* snapPedalOutput = "snapPedalOutput";
    inline constexpr const char* snapPedalOn = "snapPedalOn";
    inline constexpr const char* durudeziPedalDrive = "durudeziPedalDrive";
    inline constexpr const char* durudeziPedalTone = "durudeziPedalTone";
    inline constexpr const char* durudeziPedalBite = "durudeziPedalBite";
    inline constexpr const char* durudeziPedalLevel = "durudeziPedalLevel";
    inline constexpr const char* durudeziPedalOn = "durudeziPedalOn";
    inline constexpr const char* vaderPedalDrive = "vaderPedalDrive";
    inline constexpr const char* vaderPedalLevel = "vaderPedalLevel";
    inline constexpr const char* vaderPedalType = "vaderPedalType";
    inline constexpr const char* vaderPedalOn = "vaderPedalOn";

    // Cabs
    inline constexpr const char* cab1Index = "cab1Index";
    // IDs starting with cab but not cabEq raise dirtyCab. The two index IDs also push the new
    // cabinet pair to both channel chains straight away.
    inline constexpr const char* cab2Index = "cab2Index";
    inline constexpr const char* cab1On = "cab1On";
    inline constexpr const char* cab1PhaseFlip = "cab1PhaseFlip";
    inline constexpr const char* cab1Vol = "cab1Vol";
    inline constexpr const char* cab1Delay = "cab1Delay";
    inline constexpr const char* cab2On = "cab2On";
    inline constexpr const char* cab2PhaseFlip = "cab2PhaseFlip";
    inline constexpr const char* cab2Vol = "cab2Vol";
    inline constexpr const char* cab2Delay = "cab2Delay";
    inline constexpr const char* cabBlend = "cabBlend";
    // Treated as a cabinet parameter because it contains Room, not because of its prefix.
    inline constexpr const char* shortRoomMix = "shortRoomMix";
    inline constexpr const char* cabBypass = "cabBypass";

    // EQ
    inline constexpr const char* unmudOn = "unmudOn";
    // Matched by name in the EQ branch, and also passed to both unmud units in applyRackParams.
    // unmudOn matches none of the named cases, so it raises dirtyGeneral.
    inline constexpr const char* unmudThresh = "unmudThresh";
    // The EQ branch catches cabEq IDs before the generic cab test, so they raise dirtyEq rather
    // than dirtyCab.
    inline constexpr const char* cabEqHPF = "cabEqHPF";
    inline constexpr const char* cabEqLPF = "cabEqLPF";
    inline constexpr const char* eq60 = "eq60";
    inline constexpr const char* eq125 = "eq125";
    inline constexpr const char* eq250 = "eq250";
    inline constexpr const char* eq500 = "eq500";
    inline constexpr const char* eq1k = "eq1k";
    inline constexpr const char* eq2k = "eq2k";
    inline constexpr const char* eq4k = "eq4k";
    inline constexpr const char* eq8k = "eq8k";
    // True means the EQ is bypassed, even though the layout shows this switch as EQ Power.
    inline constexpr const char* cabEqBypass = "cabEqBypass";

    // Advanced
    inline constexpr const char* safeMode = "safeMode";
    // Neither this nor the two preamp filters below can be automated.
    inline constexpr const char* hpfInputNew = "hpfInputNew";
    inline constexpr const char* preampLowPassFreq = "preampLowPassFreq";
    inline constexpr const char* preampHighPassFreq = "preampHighPassFreq";
    // A choice between MO and ST, index 0 by default.
    inline constexpr const char* monoStereoMode = "monoStereoMode";
}

// The plug-in's 102 parameters in nine groups, in the order hosts list them. The two cabinet
// selectors range over 1 to max(1, numFactoryCabs); KelTavAmpAudioProcessor::createParameterLayout
// passes the embedded cabinet count.
namespace keltav
{
    // A numFactoryCabs below 1 is treated as 1, and the selectors always reach at least 2.
    juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayoutForCabCount (int numFactoryCabs);
}
