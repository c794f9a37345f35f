/*
 * Builds the plug-in's full parameter layout. Small factories in the anonymous namespace wrap the
 * JUCE float, bool, int and choice parameter constructors with the ranges and text converters that
 * each kind of control shares. createParameterLayoutForCabCount calls these factories to fill nine
 * groups and adds each group to the layout in turn, so hosts list the groups in that order. Its
 * only input is the number of factory cabinets, which sets the range of the two cabinet selectors.
 * The processor's createParameterLayout passes the size of the embedded cabinet list.
 */
#include "processor/ParameterLayout.h"
#include "processor/EmbeddedResources.h"
#include "processor/ParameterTexts.h"
#include "processor/PluginProcessor.h"

namespace paramIds = keltav::paramIds;

// IDs, ranges and defaults are part of the saved state and preset format: a stored value is
// read back under its ID in its parameter's range, so none of them may change.

namespace
{
    using namespace keltav::texts;

    using Range = juce::NormalisableRange<float>;
    using Group = juce::AudioProcessorParameterGroup;

    // Optional text converters for a float parameter: first value-to-text, then text-to-value. A
    // brace pair such as { knobText, knobFromText } fills them in that order. Either one left null
    // keeps JUCE's default text for that direction.
    struct FloatTexts
    {
        juce::String (*toText) (float, int) = nullptr;
        float (*fromText) (const juce::String&) = nullptr;
    };

    // Named so that a call site reads as a reason rather than a bare false. It is passed as
    // makeFloat's automatable argument, which otherwise defaults to true.
    constexpr bool notAutomatable = false;

    // A skew of 1 spreads the range evenly across the control. A step of 0 leaves the value
    // unsnapped, which the amp knobs rely on.
    Range linear (float start, float end, float step)
    {
        return { start, end, step, 1.0f };
    }

    // A skew below 1 gives the low end more travel. For 20 to 400 Hz with skew 0.3, the control's
    // midpoint lands at 20 + 380 × 0.5^(1/0.3) ≈ 57.7 Hz.
    Range skewed (float start, float end, float step, float skew)
    {
        return { start, end, step, skew };
    }

    // The skew that puts the centre value at the middle of the control.
    Range centredAt (float start, float end, float step, float centre)
    {
        // The range is built unskewed first because setSkewForCentre derives the skew from the
        // finished start and end. For 20 to 2000 ms centred at 500, skew = ln 0.5 / ln (480 /
        // 1980) ≈ 0.489.
        Range range { start, end, step };
        range.setSkewForCentre (centre);
        return range;
    }

    // The "/" is the separator JUCE puts between nested group names.
    std::unique_ptr<Group> makeGroup (const char* id, const char* name)
    {
        return std::make_unique<Group> (id, name, "/");
    }

    // Takes a juce::ParameterID rather than a string, so a caller may pass a bare ID or a braced {
    // id, hint } pair, as the gate threshold does. Only the non-null converters are attached. A
    // parameter made here is automatable unless the last argument says otherwise.
    std::unique_ptr<juce::AudioParameterFloat> makeFloat (const juce::ParameterID& id, const char* name, Range range,
                                                          float defaultValue, FloatTexts texts = {},
                                                          bool automatable = true)
    {
        auto attributes = juce::AudioParameterFloatAttributes().withAutomatable (automatable);
        if (texts.toText != nullptr)
            attributes = attributes.withStringFromValueFunction (texts.toText);
        if (texts.fromText != nullptr)
            attributes = attributes.withValueFromStringFunction (texts.fromText);
        return std::make_unique<juce::AudioParameterFloat> (id, name, range, defaultValue, attributes);
    }

    // Without labels the switch keeps JUCE's default on/off text.
    std::unique_ptr<juce::AudioParameterBool> makeSwitch (const char* id, const char* name, bool defaultValue)
    {
        return std::make_unique<juce::AudioParameterBool> (id, name, defaultValue);
    }

    // The labels are turned into a converter pair for both directions. As the EQ power switch
    // shows, the first label names false and the second names true, so { "CLEAN", "CRUNCH" } reads
    // CLEAN while the channel switch is off.
    std::unique_ptr<juce::AudioParameterBool> makeSwitch (const char* id, const char* name, bool defaultValue,
                                                          SwitchLabels labels)
    {
        return std::make_unique<juce::AudioParameterBool> (id, name, defaultValue,
                                                           juce::AudioParameterBoolAttributes()
                                                               .withStringFromValueFunction (switchLabelText (labels))
                                                               .withValueFromStringFunction (switchLabelFromText (labels)));
    }

    // A one-based index from 1 to maxIndex, starting at defaultIndex. It is never automatable, so
    // hosts cannot record cabinet changes. maxIndex must be above 1, and the caller guarantees
    // that.
    std::unique_ptr<juce::AudioParameterInt> makeCabIndex (const char* id, const char* name, int maxIndex, int defaultIndex)
    {
        return std::make_unique<juce::AudioParameterInt> (id, name, 1, maxIndex, defaultIndex,
                                                          juce::AudioParameterIntAttributes().withAutomatable (false));
    }

    // defaultIndex counts from zero into items.
    std::unique_ptr<juce::AudioParameterChoice> makeChoice (const char* id, const char* name,
                                                            const juce::StringArray& items, int defaultIndex)
    {
        return std::make_unique<juce::AudioParameterChoice> (id, name, items, defaultIndex);
    }

    // The sixteen amp-channel knobs: continuous, 5 in the middle.
    std::unique_ptr<juce::AudioParameterFloat> makeAmpKnob (const char* id, const char* name, float defaultValue)
    {
        // Shares its 0 to 10 range and its knob text converters with the pedal knobs; only the
        // step differs.
        return makeFloat (id, name, linear (0.0f, 10.0f, 0.0f), defaultValue, { knobText, knobFromText });
    }

    // The five pedal drive knobs step by hundredths.
    std::unique_ptr<juce::AudioParameterFloat> makePedalKnob (const char* id, const char* name, float defaultValue)
    {
        // With a step of 0.01, values snap to 1001 positions from 0.00 to 10.00.
        return makeFloat (id, name, linear (0.0f, 10.0f, 0.01f), defaultValue, { knobText, knobFromText });
    }

    std::unique_ptr<juce::AudioParameterFloat> makeChannelOutput (const char* id, const char* name)
    {
        // Channel output trim from -30 to +30 dB in 0.1 dB steps, which gives 601 positions, with
        // a default of 0 dB. It shows as decibels and reads back as a plain number.
        return makeFloat (id, name, linear (-30.0f, 30.0f, 0.1f), 0.0f, { decibelText, numberFromText });
    }

    std::unique_ptr<juce::AudioParameterFloat> makeEqBand (const char* id, const char* name)
    {
        // Band gain from -12 to +12 dB in 0.1 dB steps, flat at 0 dB by default.
        return makeFloat (id, name, linear (-12.0f, 12.0f, 0.1f), 0.0f, { decibelText, numberFromText });
    }
}

// Every ID must be unique across all groups, because the value tree state finds parameters by ID
// alone. The order of addChild calls inside a group, and of layout.add calls between groups, is
// the order hosts present.
juce::AudioProcessorValueTreeState::ParameterLayout keltav::createParameterLayoutForCabCount (int numFactoryCabs)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    auto general = makeGroup ("general", "General");
    // The gate threshold is the one parameter built with an explicit juce::ParameterID { id, 1 };
    // every other parameter passes a bare ID string. Its range runs from -100 to 0, and its
    // default is the top of that range.
    general->addChild (
        makeFloat (paramIds::inputGain, "Input", linear (-30.0f, 30.0f, 0.01f), 0.0f, { inputGainText, numberFromText }),
        makeFloat (paramIds::outputGain, "Output", linear (-30.0f, 30.0f, 0.1f), 0.0f, { decibelText, numberFromText }),
        makeFloat ({ paramIds::gateThreshold, 1 }, "Gate", linear (-100.0f, 0.0f, 0.1f), 0.0f, { gateThresholdText, gateThresholdFromText }),
        makeSwitch (paramIds::tabBypassPedals, "Pedals Bypass", false),
        makeSwitch (paramIds::tabBypassAmp, "Amps Bypass", false),
        makeSwitch (paramIds::tabBypassCab, "Cabs Bypass", false),
        makeSwitch (paramIds::tabBypassSfx, "Racks Bypass", false));
    // layout.add takes ownership of the group, so general must not be touched after the move.
    layout.add (std::move (general));

    auto amps = makeGroup ("amps", "Amps");
    // updateEngineParams and selectedAmpHpf read the channel switch to pick which channel's HPF
    // and SAG switches apply. Both HPF switches default to on and every other amp switch to off.
    amps->addChild (
        makeSwitch (paramIds::channelSwitch, "Amp Selected", false, { "CLEAN", "CRUNCH" }),
        makeAmpKnob (paramIds::ampCh1Vol1, "CLEAN Vol1", 5.0f),
        makeAmpKnob (paramIds::ampCh1Vol2, "CLEAN Vol2", 5.0f),
        makeAmpKnob (paramIds::ampCh1Bass, "CLEAN Bass", 5.0f),
        makeAmpKnob (paramIds::ampCh1Mid, "CLEAN Mid", 5.0f),
        makeAmpKnob (paramIds::ampCh1Treble, "CLEAN Treble", 5.0f),
        makeAmpKnob (paramIds::ampCh1Master, "CLEAN Master", 5.0f),
        makeAmpKnob (paramIds::ampCh1Presence, "CLEAN Presence", 5.0f),
        makeAmpKnob (paramIds::ampCh1Depth, "CLEAN Depth", 5.0f),
        makeChannelOutput (paramIds::ampCh1Output, "CLEAN Output"),
        makeSwitch (paramIds::ampCh1Bright, "CLEAN Bright", false),
        makeSwitch (paramIds::ampCh1HPF, "CLEAN HPF", true),
        makeSwitch (paramIds::ampCh1SagOn, "CLEAN SAG", false),
        makeSwitch (paramIds::ampCh1Djent, "CLEAN Tight", false),
        makeAmpKnob (paramIds::ampCh2Gain, "CRUNCH Gain 1", 5.0f),
        makeAmpKnob (paramIds::ampCh2Bloom, "CRUNCH Gain 2", 5.0f),
        makeAmpKnob (paramIds::ampCh2Bass, "CRUNCH Bass", 5.0f),
        makeAmpKnob (paramIds::ampCh2Mid, "CRUNCH Mid", 5.0f),
        makeAmpKnob (paramIds::ampCh2Treble, "CRUNCH Treble", 5.0f),
        makeAmpKnob (paramIds::ampCh2Master, "CRUNCH Master", 5.0f),
        makeAmpKnob (paramIds::ampCh2Presence, "CRUNCH Presence", 5.0f),
        makeAmpKnob (paramIds::ampCh2Depth, "CRUNCH Depth", 5.0f),
        makeChannelOutput (paramIds::ampCh2Output, "CRUNCH Output"),
        makeSwitch (paramIds::ampCh2Bright, "CRUNCH Bright", false),
        makeSwitch (paramIds::ampCh2HPF, "CRUNCH HPF", true),
        makeSwitch (paramIds::ampCh2SagOn, "CRUNCH SAG", false),
        makeSwitch (paramIds::ampCh2Djent, "CRUNCH Tight", false),
        makeSwitch (paramIds::ampCh1PowerAmp6L6, "CLEAN Power Amp", false, { "EL84", "6973" }),
        makeSwitch (paramIds::ampCh2PowerAmp6L6, "CRUNCH Power Amp", false, { "EL84", "6973" }));
    layout.add (std::move (amps));

    auto delay = makeGroup ("delay", "Delay");
    // Delay time defaults to 250 ms on a range centred at 500 ms, so the default sits left of the
    // control's middle. The division default of 5 selects "1/4" in the fourteen-item list, and
    // refreshRackParams rounds the choice's raw value back to that index.
    delay->addChild (
        makeSwitch (paramIds::delayRackSync, "ECO Delay Sync", false),
        makeFloat (paramIds::delayRackTime, "ECO Delay Time", centredAt (20.0f, 2000.0f, 1.0f, 500.0f), 250.0f, { millisecondsText, numberFromText }),
        makeFloat (paramIds::delayRackFeedback, "ECO Delay Feedback", linear (0.01f, 1.5f, 0.001f), 0.5f, { unitPercentText, feedbackFromText }),
        makeSwitch (paramIds::delayRackModMode, "ECO Delay Modulation Type", false, { "Chorus", "Vibrato" }),
        makeFloat (paramIds::delayRackModDepth, "ECO Delay Modulation Depth", linear (0.0f, 1.0f, 0.01f), 0.5f, { unitPercentText, unitPercentFromText }),
        makeSwitch (paramIds::delayRackStereoMode, "ECO Delay Mono or Stereo", true, { "Mono", "Stereo" }),
        makeFloat (paramIds::delayRackMix, "ECO Delay Mix", linear (0.0f, 1.0f, 0.01f), 0.25f, { unitPercentText, unitPercentFromText }),
        makeFloat (paramIds::delayRackLevel, "ECO Delay Level", linear (-12.0f, 12.0f, 0.1f), 0.0f, { decibelText, numberFromText }),
        makeSwitch (paramIds::delayRackOn, "ECO Delay Power", false),
        makeChoice (paramIds::delayRackDivision, "ECO Delay Division",
                    { "1/1", "1/2D", "1/2", "1/2T", "1/4D", "1/4", "1/4T", "1/8D", "1/8", "1/8T", "1/16D", "1/16", "1/16T", "1/32" },
                    5));
    layout.add (std::move (delay));

    auto reverb = makeGroup ("reverb", "Reverb");
    // Both reverb filters cover 20 Hz to 20 kHz but have different centres. The middle of the HPF
    // control sits at 500 Hz and the middle of the LPF at 3 kHz, against defaults of 50 Hz and 6
    // kHz.
    reverb->addChild (
        makeFloat (paramIds::reverbRackPredelay, "WLV Reverb Predelay", linear (0.0f, 200.0f, 1.0f), 22.0f, { millisecondsText, numberFromText }),
        makeFloat (paramIds::reverbRackDecay, "WLV Reverb Decay", linear (0.0f, 1.0f, 0.01f), 0.5f, { decaySecondsText, decaySecondsFromText }),
        makeFloat (paramIds::reverbRackTail, "WLV Reverb Tail", linear (0.0f, 1.0f, 0.01f), 0.0f, { unitPercentText, unitPercentFromText }),
        makeFloat (paramIds::reverbRackHpf, "WLV Reverb HPF", centredAt (20.0f, 20000.0f, 1.0f, 500.0f), 50.0f, { frequencyText, frequencyFromText }),
        makeFloat (paramIds::reverbRackLpf, "WLV Reverb LPF", centredAt (20.0f, 20000.0f, 1.0f, 3000.0f), 6000.0f, { frequencyText, frequencyFromText }),
        makeFloat (paramIds::reverbRackMix, "WLV Reverb Mix", linear (0.0f, 1.0f, 0.01f), 0.25f, { unitPercentText, unitPercentFromText }),
        makeSwitch (paramIds::reverbRackOn, "WLV Reverb Power", false));
    layout.add (std::move (reverb));

    auto chorus = makeGroup ("chorus", "Chorus");
    // Chorus rate gives its range its own from-0-to-1, to-0-to-1 and snap functions instead of a
    // step and a skew. It covers 0.1 to 5 with a default of 0.15.
    chorus->addChild (
        makeFloat (paramIds::chorusRackRate, "DD Chorus Rate", Range { 0.1f, 5.0f, chorusRateFrom0To1, chorusRateTo0To1, chorusRateSnap }, 0.15f, { rateHertzText, numberFromText }),
        makeFloat (paramIds::chorusRackDepth, "DD Chorus Depth", linear (0.0f, 1.0f, 0.01f), 0.25f, { unitPercentText, unitPercentFromText }),
        makeFloat (paramIds::chorusRackMix, "DD Chorus Mix", linear (0.0f, 1.0f, 0.01f), 0.5f, { unitPercentText, unitPercentFromText }),
        makeSwitch (paramIds::chorusRackPrePost, "DD Chorus Pre or Post", true, { "Pre", "Post" }),
        makeSwitch (paramIds::chorusRackOn, "DD Chorus Power", false));
    layout.add (std::move (chorus));

    auto pedals = makeGroup ("pedals", "Pedals");
    // The snap pedal's output and the two pedal level controls have no text converters, so they
    // show JUCE's default number text. Snap is a 0 to 100 control in 0.1 steps, not a 0 to 10
    // knob.
    pedals->addChild (
        makePedalKnob (paramIds::snapPedalSensitivity, "RIZUVUD Squash", 5.0f),
        makeFloat (paramIds::snapPedalSnap, "RIZUVUD Snap", linear (0.0f, 100.0f, 0.1f), 50.0f, { wholePercentText, numberFromText }),
        makeFloat (paramIds::snapPedalOutput, "RIZUVUD Level", linear (-16.0f, 16.0f, 0.1f), 0.0f),
        makeSwitch (paramIds::snapPedalOn, "RIZUVUD Power", false),
        makePedalKnob (paramIds::durudeziPedalDrive, "DURUDEZI Drive", 5.0f),
        makePedalKnob (paramIds::durudeziPedalTone, "DURUDEZI Tone", 5.0f),
        makePedalKnob (paramIds::durudeziPedalBite, "DURUDEZI Bite", 5.0f),
        makeFloat (paramIds::durudeziPedalLevel, "DURUDEZI Level", linear (-12.0f, 12.0f, 0.1f), 0.0f),
        makeSwitch (paramIds::durudeziPedalOn, "DURUDEZI Power", false),
        makePedalKnob (paramIds::vaderPedalDrive, "Vader Drive", 5.0f),
        makeFloat (paramIds::vaderPedalLevel, "VADER Level", linear (-12.0f, 12.0f, 0.1f), 0.0f),
        makeSwitch (paramIds::vaderPedalType, "VADER Mode", false, { "UREI", "KEL" }),
        makeSwitch (paramIds::vaderPedalOn, "VADER Power", false));
    layout.add (std::move (pedals));

    // JUCE cannot hold an integer range of one value (its normalised value would be 0/0 and
    // the parameter would end up outside its range), so fewer than two cabinets still give
    // the selectors 1 to 2; the cabinet slots clamp an index past the list to its last entry.
    const int maxCabIndex = numFactoryCabs >= 1 ? numFactoryCabs : 1;
    // With 0 cabinets, maxCabIndex is 1 and the selectors run 1 to 2; with 12 cabinets they run 1
    // to 12. Cab 2 defaults to the seventh cabinet when there are at least seven and otherwise to
    // the last, so 3 cabinets give it 3 and 0 cabinets give it 1. Cab 1 always defaults to 1.
    const int selectorMax = std::max (maxCabIndex, 2);
    auto cabs = makeGroup ("cabs", "Cabs");
    // Both cabinets start powered on, with normal phase, 0 dB level and no delay. The blend and
    // the room level start at 0.
    cabs->addChild (
        makeCabIndex (paramIds::cab1Index, "Cab 1", selectorMax, 1),
        makeCabIndex (paramIds::cab2Index, "Cab 2", selectorMax, std::min (maxCabIndex, 7)),
        makeSwitch (paramIds::cab1On, "Cab 1 Power", true),
        makeSwitch (paramIds::cab1PhaseFlip, "Cab 1 Phase", false, { "Normal", "Flip" }),
        makeFloat (paramIds::cab1Vol, "Cab 1 Level", linear (-60.0f, 10.0f, 0.1f), 0.0f),
        makeFloat (paramIds::cab1Delay, "Cab 1 Delay", linear (0.0f, 2.0f, 0.001f), 0.0f),
        makeSwitch (paramIds::cab2On, "Cab 2 Power", true),
        makeSwitch (paramIds::cab2PhaseFlip, "Cab 2 Phase", false, { "Normal", "Flip" }),
        makeFloat (paramIds::cab2Vol, "Cab 2 Level", linear (-60.0f, 10.0f, 0.1f), 0.0f),
        makeFloat (paramIds::cab2Delay, "Cab 2 Delay", linear (0.0f, 2.0f, 0.001f), 0.0f),
        makeFloat (paramIds::cabBlend, "Cab XY Blender", linear (0.0f, 1.0f, 0.01f), 0.0f),
        makeFloat (paramIds::shortRoomMix, "Room Level", linear (0.0f, 1.0f, 0.01f), 0.0f),
        makeSwitch (paramIds::cabBypass, "Bypass Cabs", false));
    layout.add (std::move (cabs));

    // The equaliser's corner frequencies show "9.00 kHz" above 1 kHz, so they read a kHz
    // suffix back as well; a bare number stays hertz.
    auto eq = makeGroup ("eq", "EQ");
    // The EQ HPF and LPF use a fixed skew of 0.3 rather than a centre, which gives their lower
    // frequencies more travel. The LPF's midpoint, for example, is 1000 + 19000 × 0.5^(1/0.3) ≈
    // 2885 Hz.
    eq->addChild (
        makeSwitch (paramIds::unmudOn, "UNMUD Power", false),
        makeFloat (paramIds::unmudThresh, "UNMUD Threshold", linear (-24.0f, 0.0f, 0.1f), -6.0f, { decibelText, numberFromText }),
        makeFloat (paramIds::cabEqHPF, "EQ HPF", skewed (20.0f, 400.0f, 1.0f, 0.3f), 80.0f, { frequencyText, frequencyFromText }),
        makeFloat (paramIds::cabEqLPF, "EQ LPF", skewed (1000.0f, 20000.0f, 1.0f, 0.3f), 9000.0f, { frequencyText, frequencyFromText }),
        makeEqBand (paramIds::eq60, "EQ 60 Hz"),
        makeEqBand (paramIds::eq125, "EQ 125 Hz"),
        makeEqBand (paramIds::eq250, "EQ 250 Hz"),
        makeEqBand (paramIds::eq500, "EQ 500 Hz"),
        makeEqBand (paramIds::eq1k, "EQ 1 kHz"),
        makeEqBand (paramIds::eq2k, "EQ 2 kHz"),
        makeEqBand (paramIds::eq4k, "EQ 4 kHz"),
        makeEqBand (paramIds::eq8k, "EQ 8 kHz"),
        // True bypasses the equaliser, so the labels name its power: false shows "On".
        makeSwitch (paramIds::cabEqBypass, "EQ Power", true, { "On", "Off" }));
    layout.add (std::move (eq));

    auto advanced = makeGroup ("advanced", "Advanced");
    // The three filter frequencies here cannot be automated and have no text converters. The
    // mono/stereo choice defaults to index 0, "MO".
    advanced->addChild (
        makeSwitch (paramIds::safeMode, "Limiter", false),
        makeFloat (paramIds::hpfInputNew, "Input Hi-pass", linear (10.0f, 1000.0f, 1.0f), 140.0f, {}, notAutomatable),
        makeFloat (paramIds::preampLowPassFreq, "Preamp Low-pass", linear (1000.0f, 20000.0f, 1.0f), 5500.0f, {}, notAutomatable),
        makeFloat (paramIds::preampHighPassFreq, "Preamp Hi-pass", linear (10.0f, 1000.0f, 1.0f), 130.0f, {}, notAutomatable),
        makeChoice (paramIds::monoStereoMode, "MO / ST", { "MO", "ST" }, 0));
    layout.add (std::move (advanced));

    return layout;
}

juce::AudioProcessorValueTreeState::ParameterLayout KelTavAmpAudioProcessor::createParameterLayout()
{
    // The size of the embedded cabinet list is cast to int. A count below 1 is handled inside the
    // layout function.
    return keltav::createParameterLayoutForCabCount ((int) keltav::getFactoryCabs().size());
}
