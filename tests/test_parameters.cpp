// The parameter set as hosts and saved states see it: IDs, names, order, ranges, defaults,
// texts. IDs, ranges and defaults are part of the preset format, so they are pinned here.
#include <gtest/gtest.h>
#include "InertProcessor.h"
#include "processor/EmbeddedResources.h"
#include "processor/ParameterLayout.h"
#include "processor/ParameterTexts.h"
#include "processor/PluginProcessor.h"

#include <cmath>
#include <map>

namespace
{
    using namespace keltav::texts;

    // Holds a layout the way the plug-in does, so that layouts for other cabinet counts can be inspected.
    class LayoutHost final : public keltav::test::InertProcessor
    {
    public:
        // Hands the layout to a value tree state with no undo manager, and the state adds the
        // layout's parameters to this processor. A test can then build layouts for any cabinet
        // count and read them through getParameters() and by ID, just as with the plug-in.
        explicit LayoutHost (juce::AudioProcessorValueTreeState::ParameterLayout layout)
            : InertProcessor ("LayoutHost"), state (*this, nullptr, "KelTavAmpParameters", std::move (layout))
        {
        }

        // Declared after the base, so it is built once the processor it registers with exists.
        // Tests look parameters up through it by ID.
        juce::AudioProcessorValueTreeState state;
    };

    // Looks a parameter up by ID and throws when it is absent. A test with a mistyped or removed
    // ID then ends with a message naming that ID instead of dereferencing null.
    juce::RangedAudioParameter& parameter (juce::AudioProcessorValueTreeState& state, const char* id)
    {
        auto* p = state.getParameter (id);
        if (p == nullptr)
            throw std::runtime_error (std::string ("no parameter ") + id);
        return *p;
    }

    // getValue gives the normalised 0..1 value. Mapping it back through the parameter's own range
    // gives the plain value the row tables speak in: percent knobs in 0..10, decibels, hertz.
    float plainValue (const juce::RangedAudioParameter& p)
    {
        return p.convertFrom0to1 (p.getValue());
    }

    using ToText = juce::String (*) (float, int);
    using FromText = float (*) (const juce::String&);

    // Which parameters carry which text functions; null functions mean the framework's
    // plain number without unit.
    struct TextFunctions
    {
        // Turns a plain value and a maximum length into the shown text. The tests pass length 0,
        // and the last test shows that a length does not shorten the text.
        ToText toText;
        // Parses typed text to a plain value. The tests compare it after convertTo0to1, because
        // getValueForText answers in normalised terms.
        FromText fromText;
        // The lookup scans rows in order and stops at the first match, so an ID listed twice would
        // only ever get its first row's functions.
        std::vector<const char*> ids;
    };

    // Built once on first use as a function-local static, and a reference is handed out. It lists
    // 64 IDs in all: 21 + 1 + 13 + 1 + 6 + 1 + 1 + 2 + 4 + 1 + 1 + 12.
    // EachParameterCarriesItsTextFunctions expects exactly that many float parameters.
    const std::vector<TextFunctions>& textFunctionTable()
    {
        static const std::vector<TextFunctions> table {
            { knobText, knobFromText, { "ampCh1Vol1", "ampCh1Vol2", "ampCh1Bass", "ampCh1Mid", "ampCh1Treble", "ampCh1Master",
                                        "ampCh1Presence", "ampCh1Depth", "ampCh2Gain", "ampCh2Bloom", "ampCh2Bass", "ampCh2Mid",
                                        "ampCh2Treble", "ampCh2Master", "ampCh2Presence", "ampCh2Depth", "snapPedalSensitivity",
                                        "durudeziPedalDrive", "durudeziPedalTone", "durudeziPedalBite", "vaderPedalDrive" } },
            { inputGainText, numberFromText, { "inputGain" } },
            { decibelText, numberFromText, { "outputGain", "ampCh1Output", "ampCh2Output", "delayRackLevel", "unmudThresh", "eq60",
                                             "eq125", "eq250", "eq500", "eq1k", "eq2k", "eq4k", "eq8k" } },
            { gateThresholdText, gateThresholdFromText, { "gateThreshold" } },
            { unitPercentText, unitPercentFromText, { "delayRackModDepth", "delayRackMix", "reverbRackTail", "reverbRackMix",
                                                      "chorusRackDepth", "chorusRackMix" } },
            { unitPercentText, feedbackFromText, { "delayRackFeedback" } },
            { wholePercentText, numberFromText, { "snapPedalSnap" } },
            { millisecondsText, numberFromText, { "delayRackTime", "reverbRackPredelay" } },
            // The equaliser corners read "kHz" back too, so that "9.00 kHz" means 9000 Hz.
            { frequencyText, frequencyFromText, { "reverbRackHpf", "reverbRackLpf", "cabEqHPF", "cabEqLPF" } },
            { rateHertzText, numberFromText, { "chorusRackRate" } },
            { decaySecondsText, decaySecondsFromText, { "reverbRackDecay" } },
            { nullptr, nullptr, { "snapPedalOutput", "durudeziPedalLevel", "vaderPedalLevel", "cab1Vol", "cab1Delay", "cab2Vol",
                                  "cab2Delay", "cabBlend", "shortRoomMix", "hpfInputNew", "preampLowPassFreq", "preampHighPassFreq" } },
        };
        return table;
    }

    // A linear search over every row's IDs. It returns the whole row, so an ID in the last row
    // gives a non-null row whose functions are null. It returns nullptr only for IDs in no row,
    // such as switches and choices.
    const TextFunctions* textFunctionsFor (const juce::String& id)
    {
        for (const auto& row : textFunctionTable())
            for (const auto* rowId : row.ids)
                if (id == rowId)
                    return &row;
        return nullptr;
    }

    // gtest builds a new fixture for every test. Each test therefore starts from a fresh processor
    // holding the defaults, and values set in ValueTextExamplesReadBothWays do not carry into
    // other tests.
    struct ParameterSet : public ::testing::Test
    {
        // Tests reach its parameters three ways: the host's flat list, the group tree, and the
        // public value tree state named parameters.
        KelTavAmpAudioProcessor processor;
    };
}

//==============================================================================
TEST_F (ParameterSet, NineGroupsInHostOrder)
{
    struct GroupRow
    {
        const char* id;
        const char* name;
        // The number of parameters directly in the group. The nine sizes add up to 7 + 29 + 10 + 7
        // + 5 + 13 + 13 + 13 + 5 = 102, the length of the flat list checked below.
        int size;
        const char* firstId;
    };
    // Listed in the order the tree must return the groups. The g-th group is compared with the
    // g-th row.
    const GroupRow expected[] = {
        { "general", "General", 7, "inputGain" },       { "amps", "Amps", 29, "channelSwitch" },
        { "delay", "Delay", 10, "delayRackSync" },      { "reverb", "Reverb", 7, "reverbRackPredelay" },
        { "chorus", "Chorus", 5, "chorusRackRate" },    { "pedals", "Pedals", 13, "snapPedalSensitivity" },
        { "cabs", "Cabs", 13, "cab1Index" },            { "eq", "EQ", 13, "unmudOn" },
        { "advanced", "Advanced", 5, "safeMode" },
    };

    const auto& tree = processor.getParameterTree();
    // Non-recursive query: no parameter may sit at the top level outside a group.
    EXPECT_TRUE (tree.getParameters (false).isEmpty());
    const auto groups = tree.getSubgroups (false);
    // ASSERT rather than EXPECT, because the loop indexes expected[g] and that array holds exactly
    // nine rows.
    ASSERT_EQ (groups.size(), 9);

    // Collects IDs group by group, so the concatenation can be compared with the flat list the
    // host sees.
    juce::StringArray groupedIds;
    for (int g = 0; g < groups.size(); ++g)
    {
        const auto* group = groups[g];
        EXPECT_EQ (group->getID(), expected[g].id);
        EXPECT_EQ (group->getName(), expected[g].name);
        // Groups use "/" as their separator, the separator the host sees for this parameter tree.
        EXPECT_EQ (group->getSeparator(), "/");
        // Groups are only one level deep; the non-recursive parameter list below therefore covers
        // every parameter.
        EXPECT_TRUE (group->getSubgroups (false).isEmpty());
        const auto params = group->getParameters (false);
        // Stops this test on a size mismatch before params[0] is read and before later comparisons
        // would fail in a cascade.
        ASSERT_EQ (params.size(), expected[g].size) << expected[g].id;
        EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (params[0])->getParameterID(), expected[g].firstId);
        for (auto* p : params)
            groupedIds.add (dynamic_cast<juce::RangedAudioParameter*> (p)->getParameterID());
    }

    // The host's flat list is the groups one after the other.
    const auto& flat = processor.getParameters();
    // Both counts must be 102 before the element-wise loop, so that loop compares lists of equal
    // length.
    ASSERT_EQ (flat.size(), 102);
    ASSERT_EQ (groupedIds.size(), 102);
    for (int i = 0; i < flat.size(); ++i)
        EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (flat[i])->getParameterID(), groupedIds[i]) << i;

    // Spot checks at both ends of the order. Index 100 and 101 are the last two entries of the
    // advanced group, whose first entry is safeMode.
    EXPECT_EQ (groupedIds[0], "inputGain");
    EXPECT_EQ (groupedIds[1], "outputGain");
    EXPECT_EQ (groupedIds[2], "gateThreshold");
    EXPECT_EQ (groupedIds[100], "preampHighPassFreq");
    EXPECT_EQ (groupedIds[101], "monoStereoMode");

    // Preset entries under these names are no parameters.
    for (const auto* stray : { "powerAmp6L6", "reverbRackShimmer", "tolveOn", "tolveThresh", "advancedPanelVisible", "pedalsPanelVisible" })
        EXPECT_EQ (processor.parameters.getParameter (stray), nullptr) << stray;
}

// One row per parameter in host order pins ID, display name, range, step, default and default text
// together. Any reorder, rename or range change fails here.
TEST_F (ParameterSet, EveryParameterWithItsNameRangeAndDefault)
{
    struct Row
    {
        const char* id;
        const char* name;
        // For switches JUCE reports 0..1 with step 1, for choices 0..n−1 with step 1, and for
        // integers their own bounds. A step of 0 marks a continuous range.
        float start, end, step;
        // In plain units. For switches and choices that is 0 or 1 or the index, e.g.
        // delayRackDivision defaults to index 5.
        float defaultValue;
        const char* defaultText;
    };

    // Host order. Switches, choices and integers show their ranges as JUCE does.
    const Row rows[] = {
        { "inputGain", "Input", -30, 30, 0.01f, 0, "0.0 dB" },
        { "outputGain", "Output", -30, 30, 0.1f, 0, "0.0 dB" },
        { "gateThreshold", "Gate", -100, 0, 0.1f, 0, "OFF" },
        { "tabBypassPedals", "Pedals Bypass", 0, 1, 1, 0, "Off" },
        { "tabBypassAmp", "Amps Bypass", 0, 1, 1, 0, "Off" },
        { "tabBypassCab", "Cabs Bypass", 0, 1, 1, 0, "Off" },
        { "tabBypassSfx", "Racks Bypass", 0, 1, 1, 0, "Off" },

        { "channelSwitch", "Amp Selected", 0, 1, 1, 0, "CLEAN" },
        { "ampCh1Vol1", "CLEAN Vol1", 0, 10, 0, 5, "50 %" },
        { "ampCh1Vol2", "CLEAN Vol2", 0, 10, 0, 5, "50 %" },
        { "ampCh1Bass", "CLEAN Bass", 0, 10, 0, 5, "50 %" },
        { "ampCh1Mid", "CLEAN Mid", 0, 10, 0, 5, "50 %" },
        { "ampCh1Treble", "CLEAN Treble", 0, 10, 0, 5, "50 %" },
        { "ampCh1Master", "CLEAN Master", 0, 10, 0, 5, "50 %" },
        { "ampCh1Presence", "CLEAN Presence", 0, 10, 0, 5, "50 %" },
        { "ampCh1Depth", "CLEAN Depth", 0, 10, 0, 5, "50 %" },
        { "ampCh1Output", "CLEAN Output", -30, 30, 0.1f, 0, "0.0 dB" },
        { "ampCh1Bright", "CLEAN Bright", 0, 1, 1, 0, "Off" },
        { "ampCh1HPF", "CLEAN HPF", 0, 1, 1, 1, "On" },
        { "ampCh1SagOn", "CLEAN SAG", 0, 1, 1, 0, "Off" },
        { "ampCh1Djent", "CLEAN Tight", 0, 1, 1, 0, "Off" },
        { "ampCh2Gain", "CRUNCH Gain 1", 0, 10, 0, 5, "50 %" },
        { "ampCh2Bloom", "CRUNCH Gain 2", 0, 10, 0, 5, "50 %" },
        { "ampCh2Bass", "CRUNCH Bass", 0, 10, 0, 5, "50 %" },
        { "ampCh2Mid", "CRUNCH Mid", 0, 10, 0, 5, "50 %" },
        { "ampCh2Treble", "CRUNCH Treble", 0, 10, 0, 5, "50 %" },
        { "ampCh2Master", "CRUNCH Master", 0, 10, 0, 5, "50 %" },
        { "ampCh2Presence", "CRUNCH Presence", 0, 10, 0, 5, "50 %" },
        { "ampCh2Depth", "CRUNCH Depth", 0, 10, 0, 5, "50 %" },
        { "ampCh2Output", "CRUNCH Output", -30, 30, 0.1f, 0, "0.0 dB" },
        { "ampCh2Bright", "CRUNCH Bright", 0, 1, 1, 0, "Off" },
        { "ampCh2HPF", "CRUNCH HPF", 0, 1, 1, 1, "On" },
        { "ampCh2SagOn", "CRUNCH SAG", 0, 1, 1, 0, "Off" },
        { "ampCh2Djent", "CRUNCH Tight", 0, 1, 1, 0, "Off" },
        { "ampCh1PowerAmp6L6", "CLEAN Power Amp", 0, 1, 1, 0, "EL84" },
        { "ampCh2PowerAmp6L6", "CRUNCH Power Amp", 0, 1, 1, 0, "EL84" },

        { "delayRackSync", "ECO Delay Sync", 0, 1, 1, 0, "Off" },
        { "delayRackTime", "ECO Delay Time", 20, 2000, 1, 250, "250 ms" },
        { "delayRackFeedback", "ECO Delay Feedback", 0.01f, 1.5f, 0.001f, 0.5f, "50 %" },
        { "delayRackModMode", "ECO Delay Modulation Type", 0, 1, 1, 0, "Chorus" },
        { "delayRackModDepth", "ECO Delay Modulation Depth", 0, 1, 0.01f, 0.5f, "50 %" },
        { "delayRackStereoMode", "ECO Delay Mono or Stereo", 0, 1, 1, 1, "Stereo" },
        { "delayRackMix", "ECO Delay Mix", 0, 1, 0.01f, 0.25f, "25 %" },
        { "delayRackLevel", "ECO Delay Level", -12, 12, 0.1f, 0, "0.0 dB" },
        { "delayRackOn", "ECO Delay Power", 0, 1, 1, 0, "Off" },
        { "delayRackDivision", "ECO Delay Division", 0, 13, 1, 5, "1/4" },

        { "reverbRackPredelay", "WLV Reverb Predelay", 0, 200, 1, 22, "22 ms" },
        { "reverbRackDecay", "WLV Reverb Decay", 0, 1, 0.01f, 0.5f, "4.00 s" },
        { "reverbRackTail", "WLV Reverb Tail", 0, 1, 0.01f, 0, "0 %" },
        { "reverbRackHpf", "WLV Reverb HPF", 20, 20000, 1, 50, "50 Hz" },
        { "reverbRackLpf", "WLV Reverb LPF", 20, 20000, 1, 6000, "6.00 kHz" },
        { "reverbRackMix", "WLV Reverb Mix", 0, 1, 0.01f, 0.25f, "25 %" },
        { "reverbRackOn", "WLV Reverb Power", 0, 1, 1, 0, "Off" },

        { "chorusRackRate", "DD Chorus Rate", 0.1f, 5, 0, 0.15f, "0.15 Hz" },
        { "chorusRackDepth", "DD Chorus Depth", 0, 1, 0.01f, 0.25f, "25 %" },
        { "chorusRackMix", "DD Chorus Mix", 0, 1, 0.01f, 0.5f, "50 %" },
        { "chorusRackPrePost", "DD Chorus Pre or Post", 0, 1, 1, 1, "Post" },
        { "chorusRackOn", "DD Chorus Power", 0, 1, 1, 0, "Off" },

        { "snapPedalSensitivity", "RIZUVUD Squash", 0, 10, 0.01f, 5, "50 %" },
        { "snapPedalSnap", "RIZUVUD Snap", 0, 100, 0.1f, 50, "50 %" },
        { "snapPedalOutput", "RIZUVUD Level", -16, 16, 0.1f, 0, "0.0" },
        { "snapPedalOn", "RIZUVUD Power", 0, 1, 1, 0, "Off" },
        { "durudeziPedalDrive", "DURUDEZI Drive", 0, 10, 0.01f, 5, "50 %" },
        { "durudeziPedalTone", "DURUDEZI Tone", 0, 10, 0.01f, 5, "50 %" },
        { "durudeziPedalBite", "DURUDEZI Bite", 0, 10, 0.01f, 5, "50 %" },
        { "durudeziPedalLevel", "DURUDEZI Level", -12, 12, 0.1f, 0, "0.0" },
        { "durudeziPedalOn", "DURUDEZI Power", 0, 1, 1, 0, "Off" },
        { "vaderPedalDrive", "Vader Drive", 0, 10, 0.01f, 5, "50 %" },
        { "vaderPedalLevel", "VADER Level", -12, 12, 0.1f, 0, "0.0" },
        { "vaderPedalType", "VADER Mode", 0, 1, 1, 0, "UREI" },
        { "vaderPedalOn", "VADER Power", 0, 1, 1, 0, "Off" },

        { "cab1Index", "Cab 1", 1, 26, 1, 1, "1" },
        { "cab2Index", "Cab 2", 1, 26, 1, 7, "7" },
        { "cab1On", "Cab 1 Power", 0, 1, 1, 1, "On" },
        { "cab1PhaseFlip", "Cab 1 Phase", 0, 1, 1, 0, "Normal" },
        { "cab1Vol", "Cab 1 Level", -60, 10, 0.1f, 0, "0.0" },
        { "cab1Delay", "Cab 1 Delay", 0, 2, 0.001f, 0, "0.000" },
        { "cab2On", "Cab 2 Power", 0, 1, 1, 1, "On" },
        { "cab2PhaseFlip", "Cab 2 Phase", 0, 1, 1, 0, "Normal" },
        { "cab2Vol", "Cab 2 Level", -60, 10, 0.1f, 0, "0.0" },
        { "cab2Delay", "Cab 2 Delay", 0, 2, 0.001f, 0, "0.000" },
        { "cabBlend", "Cab XY Blender", 0, 1, 0.01f, 0, "0.00" },
        { "shortRoomMix", "Room Level", 0, 1, 0.01f, 0, "0.00" },
        { "cabBypass", "Bypass Cabs", 0, 1, 1, 0, "Off" },

        { "unmudOn", "UNMUD Power", 0, 1, 1, 0, "Off" },
        { "unmudThresh", "UNMUD Threshold", -24, 0, 0.1f, -6, "-6.0 dB" },
        { "cabEqHPF", "EQ HPF", 20, 400, 1, 80, "80 Hz" },
        { "cabEqLPF", "EQ LPF", 1000, 20000, 1, 9000, "9.00 kHz" },
        { "eq60", "EQ 60 Hz", -12, 12, 0.1f, 0, "0.0 dB" },
        { "eq125", "EQ 125 Hz", -12, 12, 0.1f, 0, "0.0 dB" },
        { "eq250", "EQ 250 Hz", -12, 12, 0.1f, 0, "0.0 dB" },
        { "eq500", "EQ 500 Hz", -12, 12, 0.1f, 0, "0.0 dB" },
        { "eq1k", "EQ 1 kHz", -12, 12, 0.1f, 0, "0.0 dB" },
        { "eq2k", "EQ 2 kHz", -12, 12, 0.1f, 0, "0.0 dB" },
        { "eq4k", "EQ 4 kHz", -12, 12, 0.1f, 0, "0.0 dB" },
        { "eq8k", "EQ 8 kHz", -12, 12, 0.1f, 0, "0.0 dB" },
        { "cabEqBypass", "EQ Power", 0, 1, 1, 1, "Off" },

        { "safeMode", "Limiter", 0, 1, 1, 0, "Off" },
        { "hpfInputNew", "Input Hi-pass", 10, 1000, 1, 140, "140" },
        { "preampLowPassFreq", "Preamp Low-pass", 1000, 20000, 1, 5500, "5500" },
        { "preampHighPassFreq", "Preamp Hi-pass", 10, 1000, 1, 130, "130" },
        { "monoStereoMode", "MO / ST", 0, 1, 1, 0, "MO" },
    };

    const auto& flat = processor.getParameters();
    // ASSERT so that flat[i] below never reads past the host's list when the table and the
    // processor disagree in length.
    ASSERT_EQ (flat.size(), (int) std::size (rows));

    for (size_t i = 0; i < std::size (rows); ++i)
    {
        const auto& row = rows[i];
        // Tags every failure in this iteration with the parameter's ID, since the checks share one
        // loop.
        SCOPED_TRACE (row.id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (flat[(int) i]);
        // ASSERT returns from the whole test, so a parameter that is not ranged stops the loop
        // rather than being dereferenced.
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), row.id);
        // A maximum of 100 characters leaves room for the longest name here, "ECO Delay Modulation
        // Depth", so nothing is cut.
        EXPECT_EQ (p->getName (100), row.name);

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.start);
        EXPECT_FLOAT_EQ (range.end, row.end);
        // EXPECT_FLOAT_EQ on interval means a step of 0 must be exactly 0: a continuous range
        // stays continuous.
        EXPECT_FLOAT_EQ (range.interval, row.step);

        // The fresh processor's state holds the default, shows its text, and that text reads back.
        EXPECT_NEAR (p->convertFrom0to1 (p->getDefaultValue()), row.defaultValue, 1.0e-6f);
        // The raw value is the plain number the value tree state keeps for readers outside the
        // parameter objects. It must equal the default without any change having been made.
        EXPECT_NEAR (processor.parameters.getRawParameterValue (row.id)->load(), row.defaultValue, 1.0e-6f);
        // Uses the current normalised value, which on a fresh processor is the default; this ties
        // the parameter's text function to the default text column.
        EXPECT_EQ (p->getCurrentValueAsText(), row.defaultText);
        // Parses the default text back to a normalised value. For example "250 ms" on
        // delayRackTime must land on the same normalised value as 250 itself, within a few float
        // ULPs.
        EXPECT_FLOAT_EQ (p->getValueForText (row.defaultText), p->getDefaultValue());

        // Units live only in the texts.
        EXPECT_TRUE (p->getLabel().isEmpty());
        // Every parameter is generic and neither meta nor inverted; together with the empty label
        // this is what the host sees besides name and value.
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_FALSE (p->isOrientationInverted());
    }

    // The items of the two choices.
    auto& division = dynamic_cast<juce::AudioParameterChoice&> (parameter (processor.parameters, "delayRackDivision"));
    // Fourteen items at indices 0..13, matching the 0..13 range in the table. The default index 5
    // counts 1/1, 1/2D, 1/2, 1/2T, 1/4D to reach "1/4", the default text above.
    EXPECT_EQ (division.choices.joinIntoString (","), "1/1,1/2D,1/2,1/2T,1/4D,1/4,1/4T,1/8D,1/8,1/8T,1/16D,1/16,1/16T,1/32");
    auto& monoStereo = dynamic_cast<juce::AudioParameterChoice&> (parameter (processor.parameters, "monoStereoMode"));
    // Two items, so index 0 (the default) shows "MO" as the table expects.
    EXPECT_EQ (monoStereo.choices.joinIntoString (","), "MO,ST");
}

TEST_F (ParameterSet, VersionHintsAndAutomation)
{
    // The cabinet selectors and the three fixed filter corners of the advanced group are the only
    // parameters a host may not automate.
    const juce::StringArray notAutomatable { "cab1Index", "cab2Index", "hpfInputNew", "preampLowPassFreq", "preampHighPassFreq" };
    for (auto* p : processor.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (p)->getParameterID();
        // Only gateThreshold carries version hint 1; every other parameter carries 0.
        EXPECT_EQ (p->getVersionHint(), id == "gateThreshold" ? 1 : 0) << id;
        EXPECT_EQ (p->isAutomatable(), ! notAutomatable.contains (id)) << id;
    }
}

TEST_F (ParameterSet, SkewedRangesPutTheirCentreMidway)
{
    struct Row
    {
        const char* id;
        float centre;
        // EXPECT_NEAR with tolerance 0 demands exact equality. Each row using it has its centre at
        // the exact midpoint of its range, e.g. 100 in 0..200, so no skew is involved.
        float tolerance; // 0: exactly
    };
    for (const auto row : { Row { "delayRackTime", 500.0f, 1.0e-6f }, Row { "reverbRackHpf", 500.0f, 1.0e-6f },
                            Row { "reverbRackLpf", 3000.0f, 1.0e-6f }, Row { "ampCh1Vol1", 5.0f, 0.0f },
                            Row { "ampCh2Depth", 5.0f, 0.0f }, Row { "snapPedalSensitivity", 5.0f, 0.0f },
                            Row { "reverbRackPredelay", 100.0f, 0.0f } })
    {
        const auto& range = parameter (processor.parameters, row.id).getNormalisableRange();
        // The skewed rows get 1e-6 because the centre passes through a logarithm and a power and
        // need not come back bit-exact.
        EXPECT_NEAR (range.convertTo0to1 (row.centre), 0.5f, row.tolerance) << row.id;
    }

    // The equaliser corners use a plain skew of 0.3: the middle of the control sits low.
    for (const auto* id : { "cabEqHPF", "cabEqLPF" })
    {
        const auto& range = parameter (processor.parameters, id).getNormalisableRange();
        // JUCE's inverse of the power skew: start + (end − start)·0.5^(1/0.3), and 0.5^(1/0.3) ≈
        // 0.099. That puts the middle of cabEqHPF (20..400) near 57.7 Hz and of cabEqLPF
        // (1000..20000) near 2885 Hz.
        const float expected = range.start + (range.end - range.start) * std::pow (0.5f, 1.0f / 0.3f);
        // The tolerance is relative, 0.1 % of the expected value: about 0.06 Hz for the high-pass
        // and 2.9 Hz for the low-pass.
        EXPECT_NEAR (range.convertFrom0to1 (0.5f), expected, 1.0e-3f * expected) << id;
    }
}

TEST (ParameterLayout, CabinetSelectorsFollowTheFactoryCabinetCount)
{
    // Fewer than two cabinets still give a two-value range: JUCE's integer parameter cannot
    // hold a single value.
    struct Row
    {
        // From the rows, maxIndex is max(2, cabinets) and cab2Default is max(1, min(7, cabinets)).
        // So 4 cabinets give 1..4 with the second selector on 4, and 40 give 1..40 with it on 7.
        int cabinets, maxIndex, cab2Default;
    };
    for (const auto row : { Row { 0, 2, 1 }, Row { 1, 2, 1 }, Row { 2, 2, 2 }, Row { 4, 4, 4 }, Row { 7, 7, 7 },
                            Row { 26, 26, 7 }, Row { 40, 40, 7 } })
    {
        SCOPED_TRACE (row.cabinets);
        // A new host per row, so each layout is registered with a processor of its own. The first
        // selector always defaults to 1.
        LayoutHost host (keltav::createParameterLayoutForCabCount (row.cabinets));
        // The cabinet count changes only the two selector ranges, never how many parameters exist.
        EXPECT_EQ (host.getParameters().size(), 102);

        for (const auto* id : { "cab1Index", "cab2Index" })
        {
            auto& index = dynamic_cast<juce::AudioParameterInt&> (parameter (host.state, id));
            EXPECT_EQ (index.getRange().getStart(), 1);
            EXPECT_EQ (index.getRange().getEnd(), row.maxIndex);
            EXPECT_FALSE (index.isAutomatable());
            // The normalised value must be a real number for every count, including the ranges
            // widened to two values for zero or one cabinet.
            EXPECT_TRUE (std::isfinite (static_cast<juce::AudioProcessorParameter&> (index).getValue()));
        }
        EXPECT_EQ (dynamic_cast<juce::AudioParameterInt&> (parameter (host.state, "cab1Index")).get(), 1);
        EXPECT_EQ (dynamic_cast<juce::AudioParameterInt&> (parameter (host.state, "cab2Index")).get(), row.cab2Default);
    }

    // The plug-in counts its embedded cabinets.
    ASSERT_EQ (keltav::getFactoryCabs().size(), 26u);
    KelTavAmpAudioProcessor processor;
    EXPECT_EQ (dynamic_cast<juce::AudioParameterInt&> (parameter (processor.parameters, "cab2Index")).getRange().getEnd(), 26);
}

//==============================================================================
TEST_F (ParameterSet, EachParameterCarriesItsTextFunctions)
{
    // Counts float parameters only. It ends at 64, the number of IDs in the table, so each table
    // ID must also be a float parameter present in the set.
    int covered = 0;
    for (auto* raw : processor.getParameters())
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (raw);
        const auto id = p->getParameterID();
        // Switches, choices and integers are skipped here; switches are covered by
        // LabelledSwitchesShowAndReadTheirLabels.
        if (dynamic_cast<juce::AudioParameterFloat*> (p) == nullptr)
            continue;

        const auto* functions = textFunctionsFor (id);
        // A float parameter missing from the table ends the test, naming the parameter.
        ASSERT_NE (functions, nullptr) << id;
        ++covered;

        // Both ends, the middle and two uneven points, so the skewed and piecewise ranges are
        // sampled off their centres as well.
        for (const float normalised : { 0.0f, 0.13f, 0.5f, 0.77f, 1.0f })
        {
            const float value = p->convertFrom0to1 (normalised);
            // Asks the parameter itself for its text, with maximum length 0, to compare with what
            // the table's function gives for the same plain value.
            const auto text = p->getText (normalised, 0);
            if (functions->toText == nullptr)
            {
                // The framework's plain number: no unit, and it reads back.
                EXPECT_FALSE (text.containsChar (' ')) << id << ": " << text;
                // The tolerance scales with the value but never drops below 1e-3. At −60 on
                // cab1Vol it is 0.06; near 0 it stays 0.001.
                EXPECT_NEAR (text.getFloatValue(), value, 1.0e-3f * std::max (1.0f, std::abs (value))) << id;
                continue;
            }
            EXPECT_EQ (text, functions->toText (value, 0)) << id;
            // Exact equality: the parameter's own parsing must be the table's parse function
            // followed by the range's convertTo0to1, with nothing else in between.
            EXPECT_EQ (p->getValueForText (text), p->convertTo0to1 (functions->fromText (text))) << id << ": " << text;
        }
    }
    // 64 equals the number of IDs in the table, so no row lists an ID that is missing or not a
    // float parameter.
    EXPECT_EQ (covered, 64);
}

TEST_F (ParameterSet, LabelledSwitchesShowAndReadTheirLabels)
{
    struct Row
    {
        const char* id;
        const char* whenFalse;
        const char* whenTrue;
    };
    // Ten switches with labels of their own; every other switch must show Off and On.
    const Row rows[] = {
        { "channelSwitch", "CLEAN", "CRUNCH" }, { "ampCh1PowerAmp6L6", "EL84", "6973" }, { "ampCh2PowerAmp6L6", "EL84", "6973" },
        { "delayRackModMode", "Chorus", "Vibrato" }, { "delayRackStereoMode", "Mono", "Stereo" }, { "chorusRackPrePost", "Pre", "Post" },
        { "vaderPedalType", "UREI", "KEL" }, { "cab1PhaseFlip", "Normal", "Flip" }, { "cab2PhaseFlip", "Normal", "Flip" },
        // True bypasses the equaliser: the labels name its power.
        { "cabEqBypass", "On", "Off" },
    };

    // Counts matched rows, so a row whose ID is not a switch in the set makes the final check
    // fail.
    int labelled = 0;
    for (auto* raw : processor.getParameters())
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (raw);
        if (dynamic_cast<juce::AudioParameterBool*> (p) == nullptr)
            continue;

        const auto id = p->getParameterID();
        const auto* row = std::find_if (std::begin (rows), std::end (rows), [&] (const Row& r) { return id == r.id; });
        // A switch without a row falls back to the plain Off/On pair, which getText must then
        // show.
        const char* whenFalse = row != std::end (rows) ? row->whenFalse : "Off";
        const char* whenTrue = row != std::end (rows) ? row->whenTrue : "On";
        labelled += row != std::end (rows) ? 1 : 0;

        EXPECT_EQ (p->getText (0.0f, 0), whenFalse) << id;
        EXPECT_EQ (p->getText (1.0f, 0), whenTrue) << id;

        // A shown label reads back to its own state; labels of their own in any case and
        // with blanks around them.
        EXPECT_EQ (p->getValueForText (whenFalse), 0.0f) << id;
        // The shown true label must read back as 1. For cabEqBypass that label is "Off", so "Off"
        // reads as 1 there, unlike on other switches.
        EXPECT_EQ (p->getValueForText (whenTrue), 1.0f) << id;
        if (row != std::end (rows))
        {
            // Blanks and lower case still match the label, e.g. " crunch " reads as 1 on
            // channelSwitch. On cabEqBypass " off " also reads as 1.
            EXPECT_EQ (p->getValueForText (juce::String (" ") + juce::String (whenTrue).toLowerCase() + " "), 1.0f) << id;
        }
    }
    // Every row must have matched a switch in the set.
    EXPECT_EQ (labelled, (int) std::size (rows));

    // Other words still read as the framework reads switches.
    auto& stereo = parameter (processor.parameters, "delayRackStereoMode");
    // Words that are not labels go through JUCE's switch parsing: on, yes and true read as 1, off,
    // no and false as 0, and anything else as its integer value, so "whatever" gives 0.
    EXPECT_EQ (stereo.getValueForText ("on"), 1.0f);
    EXPECT_EQ (stereo.getValueForText ("no"), 0.0f);
    EXPECT_EQ (stereo.getValueForText ("1"), 1.0f);
    EXPECT_EQ (stereo.getValueForText ("whatever"), 0.0f);
}

TEST_F (ParameterSet, ValueTextExamplesReadBothWays)
{
    // value -> shown text; typed text (the shown one when null) -> the value the text function
    // gives, and the value the parameter then holds after its range clamps and snaps.
    struct Row
    {
        // Each row traces one value out to text and one text back. held is the plain value after
        // the parameter's range clamps and snaps the parsed result.
        const char* id;
        float value;
        const char* shown;
        const char* typed;
        float read;
        float held;
    };
    // Examples of clamping and snapping: "0.5" on delayRackMix parses as 0.5 % = 0.005, which the
    // 0.01 step turns into 0.01. "200" on delayRackFeedback is clamped to its top, 1.5. "2.5k"
    // reads 2.5 Hz, below reverbRackLpf's floor, so 20 is held.
    const Row rows[] = {
        { "ampCh1Vol1", 5.0f, "50 %", nullptr, 5.0f, 5.0f },
        { "ampCh1Vol1", 7.25f, "72 %", nullptr, 7.2f, 7.2f }, // 72.5 rounds to the even neighbour
        { "durudeziPedalDrive", 10.0f, "100 %", nullptr, 10.0f, 10.0f },
        { "ampCh2Gain", 7.0f, "70 %", "7", 7.0f, 7.0f },
        { "ampCh2Gain", 7.0f, "70 %", "70", 7.0f, 7.0f },
        { "snapPedalSensitivity", 0.7f, "7 %", "7%", 0.7f, 0.7f },
        { "vaderPedalDrive", 10.0f, "100 %", "150", 10.0f, 10.0f },
        { "ampCh1Bass", 0.0f, "0 %", "-3", 0.0f, 0.0f },
        { "inputGain", -0.04f, "0.0 dB", nullptr, 0.0f, 0.0f },
        { "outputGain", -0.04f, "-0.0 dB", nullptr, 0.0f, 0.0f },
        { "gateThreshold", 0.0f, "OFF", nullptr, 0.0f, 0.0f },
        { "gateThreshold", -0.05f, "OFF", " oFf ", 0.0f, 0.0f },
        { "gateThreshold", -0.1f, "-0.1 dB", nullptr, -0.1f, -0.1f },
        { "gateThreshold", -20.0f, "-20.0 dB", "-20 dB", -20.0f, -20.0f },
        { "delayRackMix", 0.25f, "25 %", nullptr, 0.25f, 0.25f },
        { "delayRackMix", 0.5f, "50 %", "0.5", 0.005f, 0.01f }, // a plain number is a percentage too
        { "delayRackFeedback", 1.5f, "150 %", "200", 1.5f, 1.5f },
        { "delayRackFeedback", 0.01f, "1 %", "0", 0.01f, 0.01f },
        { "snapPedalSnap", 50.5f, "50 %", nullptr, 50.0f, 50.0f },
        { "delayRackTime", 250.0f, "250 ms", nullptr, 250.0f, 250.0f },
        { "cabEqHPF", 80.0f, "80 Hz", nullptr, 80.0f, 80.0f },
        { "cabEqLPF", 9000.0f, "9.00 kHz", nullptr, 9000.0f, 9000.0f },
        { "cabEqLPF", 9000.0f, "9.00 kHz", "9000", 9000.0f, 9000.0f },
        { "cabEqLPF", 12340.0f, "12.34 kHz", " 12.34khz", 12340.0f, 12340.0f },
        { "reverbRackHpf", 999.9f, "999 Hz", nullptr, 999.0f, 999.0f },
        { "reverbRackLpf", 1000.0f, "1.00 kHz", nullptr, 1000.0f, 1000.0f },
        { "reverbRackLpf", 2500.0f, "2.50 kHz", "2.5 kHz", 2500.0f, 2500.0f },
        { "reverbRackLpf", 250.0f, "250 Hz", "250Hz", 250.0f, 250.0f },
        { "reverbRackLpf", 2500.0f, "2.50 kHz", "2.5k", 2.5f, 20.0f }, // no "Hz": a plain number
        { "chorusRackRate", 0.15f, "0.15 Hz", nullptr, 0.15f, 0.15f },
        { "reverbRackDecay", 0.0f, "0.10 s", "0", 0.0f, 0.0f },
        { "reverbRackDecay", 0.5f, "4.00 s", "4 s", 0.5f, 0.5f },
        { "reverbRackDecay", 1.0f, "10.00 s", "20", 1.0f, 1.0f },
        { "cabEqBypass", 1.0f, "Off", nullptr, 1.0f, 1.0f },
        { "cabEqBypass", 0.0f, "On", nullptr, 0.0f, 0.0f },
        { "delayRackStereoMode", 1.0f, "Stereo", nullptr, 1.0f, 1.0f },
    };

    for (const auto& row : rows)
    {
        // A null typed entry means the shown text is typed back, which tests the round trip of
        // that text.
        const juce::String typed = row.typed != nullptr ? row.typed : row.shown;
        SCOPED_TRACE (testing::Message() << row.id << " " << row.value << " / \"" << typed << "\"");
        auto& p = parameter (processor.parameters, row.id);

        // Parameters in the table are checked against its functions in plain units. Only those
        // absent from it, here the switches cabEqBypass and delayRackStereoMode, take the other
        // branch.
        if (const auto* functions = textFunctionsFor (row.id))
        {
            EXPECT_EQ (functions->toText (row.value, 0), row.shown);
            // The tolerance is relative, 1e-5 of the value but never below 1e-5, so large
            // frequencies are not held to smaller errors than small percentages.
            EXPECT_NEAR (functions->fromText (typed), row.read, 1.0e-5f * std::max (1.0f, std::abs (row.read)));
        }
        else
        {
            // The switch rows have values of 0 or 1, so the plain value can go straight into
            // getText, which takes a normalised value.
            EXPECT_EQ (p.getText (row.value, 0), row.shown);
            EXPECT_EQ (p.getValueForText (typed), row.read);
        }

        // Goes through the parameter's own parsing and setter, so the held value includes the
        // range's clamp and snap. For example "50 %" on snapPedalSnap is held as exactly 50.
        p.setValueNotifyingHost (p.getValueForText (typed));
        EXPECT_NEAR (plainValue (p), row.held, 1.0e-5f * std::max (1.0f, std::abs (row.held)));
    }

    // No text function shortens its text.
    EXPECT_EQ (decaySecondsText (1.0f, 2), "10.00 s");
    // Maximum lengths of 2 and 1 leave the full texts untouched.
    EXPECT_EQ (frequencyText (12340.0f, 1), "12.34 kHz");
}

TEST_F (ParameterSet, EveryShownTextReadsBackToItself)
{
    for (auto* raw : processor.getParameters())
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (raw);
        for (int step = 0; step <= 20; ++step)
        {
            // 21 evenly spaced points from 0 to 1 in steps of 0.05, including both ends.
            const float normalised = (float) step / 20.0f;
            const auto shown = p->getText (normalised, 0);
            EXPECT_EQ (p->getText (p->getValueForText (shown), 0), shown) << p->getParameterID() << " at " << normalised;
        }
    }
}

// The rows describe two straight segments meeting at 0.5 Hz. The lower half runs 0.1 + 0.8·n, so
// 0.0625 gives the default 0.15 Hz. The upper half runs 0.5 + 9·(n − 0.5), so 0.75 gives 2.75 Hz.
TEST_F (ParameterSet, ChorusRateMapping)
{
    const auto& range = parameter (processor.parameters, "chorusRackRate").getNormalisableRange();

    struct Row
    {
        float normalised, hertz;
    };
    for (const auto row : { Row { 0.0f, 0.1f }, Row { 0.0625f, 0.15f }, Row { 0.25f, 0.3f }, Row { 0.5f, 0.5f },
                            Row { 0.75f, 2.75f }, Row { 1.0f, 5.0f } })
    {
        EXPECT_NEAR (range.convertFrom0to1 (row.normalised), row.hertz, 1.0e-6f) << row.normalised;
        // The inverse is checked at the same points, so both directions agree on each segment.
        EXPECT_NEAR (range.convertTo0to1 (row.hertz), row.normalised, 1.0e-6f) << row.hertz;
    }

    // Out of range on either side stays at the ends.
    EXPECT_FLOAT_EQ (range.convertFrom0to1 (-0.5f), 0.1f);
    // Normalised values outside 0..1 clamp to 0.1 and 5 Hz instead of extending either segment.
    EXPECT_FLOAT_EQ (range.convertFrom0to1 (1.5f), 5.0f);
    EXPECT_FLOAT_EQ (range.convertTo0to1 (0.0f), 0.0f);
    // Plain values beyond the range clamp to 0 or 1 in the other direction.
    EXPECT_FLOAT_EQ (range.convertTo0to1 (9.0f), 1.0f);

    // Whole hundredths, halves away from zero.
    EXPECT_FLOAT_EQ (range.snapToLegalValue (0.123f), 0.12f);
    // 0.125 lies exactly between two hundredths and goes up to 0.13, not to the even 0.12.
    EXPECT_FLOAT_EQ (range.snapToLegalValue (0.125f), 0.13f);
    // The same upward tie rule applies on the upper segment: 2.755 snaps to 2.76.
    EXPECT_FLOAT_EQ (range.snapToLegalValue (2.755f), 2.76f);
}
