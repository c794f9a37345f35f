// The factory presets as they ship: state blobs of the whole parameter tree that load through the
// state restore and sound the way their names say. The renders of PresetRenders.h are measured:
// loudness, how much the chords' decay is squashed, the tail after the playing stops and where
// the energy sits in the spectrum.

#include <gtest/gtest.h>

#include "PresetRenders.h"
#include "processor/StateFormat.h"
#include "ToolPaths.h"

using namespace presetrenders;

namespace
{
const Rendered& rendered (const juce::String& name)
{
    for (const auto& r : renders())
        if (r.name == name)
            return r;
    ADD_FAILURE() << "no preset " << name;
    static const Rendered none;
    return none;
}
}

//==============================================================================
TEST (FactoryPresets, AreStateBlobsOfTheWholeParameterTree)
{
    ASSERT_EQ (factoryPresets().size(), 35u);
    KelTavAmpAudioProcessor reference;

    for (const auto& preset : factoryPresets())
    {
        SCOPED_TRACE (preset.name.toStdString());
        const auto* bytes = static_cast<const uint8_t*> (preset.data.getData());
        const auto size = preset.data.getSize();
        ASSERT_GT (size, 9u);
        EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes, 4), "VC2!");
        const auto count = (uint32_t) bytes[4] | (uint32_t) bytes[5] << 8 | (uint32_t) bytes[6] << 16 | (uint32_t) bytes[7] << 24;
        EXPECT_EQ ((size_t) count, size - 9);
        EXPECT_EQ (bytes[size - 1], 0);

        auto xml = juce::AudioProcessor::getXmlFromBinary (preset.data.getData(), (int) size);
        ASSERT_NE (xml, nullptr);
        EXPECT_TRUE (xml->hasTagName (rootType));
        EXPECT_EQ (xml->getNumAttributes(), 0) << "no interface properties, no tuner flag";
        EXPECT_EQ (xml->getChildByName (keltav::presetDocumentTag), nullptr);

        juce::StringArray ids;
        for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
            ids.add (child->getStringAttribute ("id"));
        for (auto* param : reference.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            {
                EXPECT_TRUE (ids.contains (ranged->getParameterID())) << ranged->getParameterID();
            }
        EXPECT_EQ (ids.size(), reference.getParameters().size()) << "only parameters";

        // Without user impulse responses; "Default" carries no such element at all.
        const auto* ir = xml->getChildByName (keltav::userIRStateTag);
        if (preset.name == "Default")
        {
            EXPECT_EQ (ir, nullptr);
        }
        else
        {
            ASSERT_NE (ir, nullptr);
            EXPECT_EQ (ir->getNumChildElements(), 0);
            EXPECT_EQ (ir->getIntAttribute ("cab1UseUser", -1), 0);
            EXPECT_EQ (ir->getIntAttribute ("cab2UseUser", -1), 0);
        }
    }
}

namespace
{
int runMakePresets (const juce::File& table, const juce::File& out, juce::String& printed)
{
    juce::ChildProcess child;
    if (! child.start (juce::StringArray { keltav::test::makePresetsPath(), table.getFullPathName(), out.getFullPathName() }))
        return -1;
    printed = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    return (int) child.getExitCode();
}
}

TEST (FactoryPresets, AreWhatTheirSourceTableBuilds)
{
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("keltav-presets", "", false);
    ASSERT_TRUE (temp.createDirectory());
    const auto table = juce::File (KELTAV_ASSETS_DIR).getSiblingFile ("tools").getChildFile ("factory_presets.txt");

    juce::String printed;
    ASSERT_EQ (runMakePresets (table, temp.getChildFile ("built"), printed), 0) << printed;
    for (const auto& preset : factoryPresets())
    {
        juce::MemoryBlock built;
        EXPECT_TRUE (temp.getChildFile ("built").getChildFile (preset.folder).getChildFile (preset.name + ".kel").loadFileAsData (built));
        EXPECT_TRUE (built == preset.data) << preset.folder << "/" << preset.name << ": rebuild the presets from the table";
    }

    // A table the parameters refuse writes nothing and names each wrong line.
    juce::StringArray lines;
    table.readLines (lines);
    const auto at = lines.indexOf ("[Factory/Default]");
    ASSERT_GE (at, 0);
    const juce::StringArray wrong { "ampCh2Gain = 10.5", "noSuchParameter = 1", "delayRackTime = 250.5", "ampCh1Bass = 5" };
    for (int i = 0; i < wrong.size(); ++i)
        lines.insert (at + 1 + i, wrong[i]);
    const auto badTable = temp.getChildFile ("bad.txt");
    ASSERT_TRUE (badTable.replaceWithText (lines.joinIntoString ("\n")));
    const auto out = temp.getChildFile ("bad");
    EXPECT_EQ (runMakePresets (badTable, out, printed), 1);
    EXPECT_FALSE (out.exists());
    for (int i = 0; i < wrong.size(); ++i)
        EXPECT_TRUE (printed.contains ("bad.txt:" + juce::String (at + 2 + i) + ":")) << wrong[i] << "\n" << printed;
    temp.deleteRecursively();
}

namespace
{
void restoredValuesAreTheFilesValues()
{
    // Restored one after another into the same processors: nothing of a preset loaded before
    // may survive, every parameter reads the value its file stores.
    KelTavAmpAudioProcessor reference;
    for (size_t i = 0; i < factoryPresets().size(); ++i)
    {
        const auto& preset = factoryPresets()[i];
        SCOPED_TRACE (preset.name.toStdString());
        const auto& restored = renders()[i].restored;
        ASSERT_EQ (restored.size(), (size_t) reference.getParameters().size());
        EXPECT_EQ (renders()[i].presetPath, "Factory/Default") << "a preset file carries no preset document";

        auto xml = juce::AudioProcessor::getXmlFromBinary (preset.data.getData(), (int) preset.data.getSize());
        ASSERT_NE (xml, nullptr);
        for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        {
            const auto id = child->getStringAttribute ("id");
            ASSERT_EQ (restored.count (id), 1u) << id;
            const auto range = reference.parameters.getParameterRange (id);
            EXPECT_NEAR (restored.at (id), child->getDoubleAttribute ("value"), 1.0e-4 * (range.end - range.start)) << id;
        }
    }
}

void playFiniteAndLevelledAgainstDefault()
{
    const double reference = loudness (rendered ("Default").out);
    EXPECT_GT (reference, -30.0);
    EXPECT_LT (reference, -8.0);

    for (const auto& r : renders())
    {
        SCOPED_TRACE (r.name.toStdString());
        ASSERT_EQ (r.out.getNumSamples(), at (excerptLength + tailLength));
        EXPECT_TRUE (allFinite (r.out));
        EXPECT_NEAR (loudness (r.out), reference, 6.0);
    }
}

void noTwoSoundAlike()
{
    // Each render scaled to unit RMS: two presets that differ only in level would match.
    std::vector<std::vector<float>> unit;
    for (const auto& r : renders())
    {
        const double scale = 1.0 / std::sqrt (meanSquare (r.out, 0, r.out.getNumSamples()) + 1.0e-30);
        std::vector<float> v;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < r.out.getNumSamples(); ++i)
                v.push_back ((float) (r.out.getSample (ch, i) * scale));
        unit.push_back (std::move (v));
    }

    for (size_t a = 0; a < unit.size(); ++a)
        for (size_t b = a + 1; b < unit.size(); ++b)
        {
            double difference = 0.0;
            for (size_t i = 0; i < unit[a].size(); ++i)
                difference += juce::square ((double) unit[a][i] - unit[b][i]);
            EXPECT_GT (powerToDb (difference / (double) unit[a].size()), -20.0)
                << renders()[a].name << " and " << renders()[b].name;
        }
}

void telephoneKeepsToTheTelephoneBand()
{
    const auto& phone = rendered ("Through A Telephone").out;
    EXPECT_GT (energyShare (phone, 300.0, 3400.0), 0.95);
    EXPECT_LT (energyShare (phone, 0.0, 200.0), 0.01);
    EXPECT_LT (energyShare (phone, 4500.0, fs / 2), 0.01);

    // The measure is not one every guitar sound passes.
    for (const auto& r : renders())
        if (r.name != "Through A Telephone")
        {
            EXPECT_LT (energyShare (r.out, 300.0, 3400.0), energyShare (phone, 300.0, 3400.0)) << r.name;
        }
}

void delayAndReverbPresetsRingOn()
{
    for (const auto* name : { "Big Delay Boy", "Expensive Ambiance", "Reverb N Delay", "OV HiGain Amb Vib" })
    {
        EXPECT_GT (tailDb (rendered (name).out), -25.0) << name;
        EXPECT_GT (tailDb (rendered (name).out, 0.6, 0.5), -40.0) << name << ", a second later";
    }

    for (const auto* name : { "Tight Metal", "Rock Beast", "Thick Rhythm" })
        EXPECT_LT (tailDb (rendered (name).out), -50.0) << name << " stops with the guitar";
}

void highGainRhythmIsMoreCompressedThanTheCleans()
{
    for (const auto* heavy : { "Tight Metal", "Thick Rhythm", "Rock Beast" })
        for (const auto* clean : { "The Warmest Clean", "If These Cleans Could Talk", "Fingerpicking" })
        {
            SCOPED_TRACE (std::string (heavy) + " against " + clean);
            EXPECT_LT (chordDecayDb (rendered (heavy).out) + 2.0, chordDecayDb (rendered (clean).out));
            EXPECT_LT (crestDb (rendered (heavy).out), crestDb (rendered (clean).out));
        }
}
}

// Rendering every preset takes a few seconds, so one test renders them once and checks all
// that the restore and the sounds must do.
TEST (FactoryPresets, RestoredAndPlayedTheyDoWhatTheirNamesSay)
{
    { SCOPED_TRACE ("restored values"); restoredValuesAreTheFilesValues(); }
    { SCOPED_TRACE ("finite and levelled"); playFiniteAndLevelledAgainstDefault(); }
    { SCOPED_TRACE ("all different"); noTwoSoundAlike(); }
    { SCOPED_TRACE ("telephone band"); telephoneKeepsToTheTelephoneBand(); }
    { SCOPED_TRACE ("tails"); delayAndReverbPresetsRingOn(); }
    { SCOPED_TRACE ("compression"); highGainRhythmIsMoreCompressedThanTheCleans(); }
}

// Stepping through the presets the level holds: every one, Default included, as loud as the
// set's median on the whole guitar phrase, at its level and 10 dB hotter. And each keeps the
// loudness tools/factory_loudness.txt stores, so a change of a cabinet, a filter or a shaper
// that moves a preset's level fails here until the table is written again on purpose.
TEST (FactoryPresetLoudness, EveryPresetAsLoudAsTheSetAndAsItsTableStores)
{
    const auto measured = phraseLoudness();
    ASSERT_EQ (measured.size(), factoryPresets().size());
    const auto tableFile = juce::File (KELTAV_ASSETS_DIR).getSiblingFile ("tools").getChildFile ("factory_loudness.txt");
    const auto stored = readLoudnessTable (tableFile);
    EXPECT_EQ (stored.size(), measured.size()) << tableFile.getFullPathName();

    struct Level { const char* name; double PhraseLoudness::* lufs; };
    for (const auto& level : { Level { "at its level", &PhraseLoudness::atLevel }, Level { "10 dB hotter", &PhraseLoudness::hotter } })
    {
        std::vector<double> values;
        for (const auto& m : measured)
            values.push_back (m.*level.lufs);
        const double middle = median (values);

        for (const auto& m : measured)
        {
            SCOPED_TRACE (testing::Message() << m.folder << "/" << m.name << " " << level.name);
            EXPECT_NEAR (m.*level.lufs, middle, 1.5) << "the set's median";
            const auto entry = std::find_if (stored.begin(), stored.end(), [&m] (const PhraseLoudness& s)
                                             { return s.folder == m.folder && s.name == m.name; });
            ASSERT_NE (entry, stored.end()) << "not in " << tableFile.getFileName();
            EXPECT_NEAR (m.*level.lufs, (*entry).*level.lufs, 0.5) << "the stored table";
        }
    }
}

// A gated preset on a guitar that is not played: hiss below the gate's close level at the
// input from the first block after prepare. The gate settles from that input before it
// opens, so nothing bursts through the amplifier (or into a delay that would echo it).
TEST (FactoryPresets, GatedPresetsLetNoHissBurstThroughAfterPrepare)
{
    KelTavAmpAudioProcessor p;
    p.setBusesLayout (monoInStereoOut());
    p.setRateAndBufferSizeDetails (fs, blockSize);
    int gated = 0;

    for (const auto& preset : factoryPresets())
    {
        p.setStateInformation (preset.data.getData(), (int) preset.data.getSize());
        auto* gate = dynamic_cast<juce::RangedAudioParameter*> (p.getParameters()[0]);
        for (auto* param : p.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param); ranged != nullptr && ranged->getParameterID() == "gateThreshold")
                gate = ranged;
        ASSERT_NE (gate, nullptr);
        if (! (gate->convertFrom0to1 (gate->getValue()) < -0.05f))
            continue;

        SCOPED_TRACE (preset.name.toStdString());
        ++gated;
        p.prepareToPlay (fs, blockSize);

        // Hiss at -72 dBFS RMS: below every factory gate's close level.
        juce::Random random (7);
        const float amplitude = std::pow (10.0f, -72.0f / 20.0f) * std::sqrt (3.0f);
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        float firstPeak = 0.0f, laterPeak = 0.0f;

        for (int pos = 0; pos < (int) (1.5 * fs); pos += blockSize)
        {
            block.clear();
            for (int i = 0; i < blockSize; ++i)
                block.setSample (0, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
            p.processBlock (block, midi);
            const float peak = std::max (block.getMagnitude (0, 0, blockSize), block.getMagnitude (1, 0, blockSize));
            (pos < (int) (0.5 * fs) ? firstPeak : laterPeak) = std::max (pos < (int) (0.5 * fs) ? firstPeak : laterPeak, peak);
        }

        std::printf ("%-28s hiss after prepare: first 0.5 s peak %6.1f dBFS, later %6.1f dBFS\n", preset.name.toRawUTF8(),
                     juce::Decibels::gainToDecibels (firstPeak, -200.0f), juce::Decibels::gainToDecibels (laterPeak, -200.0f));
        EXPECT_LT (juce::Decibels::gainToDecibels (firstPeak, -200.0f), -70.0f);
    }

    EXPECT_GT (gated, 0);
}

namespace
{
// Harmonic distortion of the whole preset (cabinets and racks bypassed, so the amplifier and
// pedals are what is measured) on a 220 Hz sine at the given peak level: the RMS of the
// harmonics below 20 kHz against the fundamental, over a whole number of periods.
double harmonicDistortion (KelTavAmpAudioProcessor& p, const FactoryPreset& preset, double levelDb)
{
    p.setStateInformation (preset.data.getData(), (int) preset.data.getSize());
    for (auto* param : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            if (ranged->getParameterID() == "tabBypassCab" || ranged->getParameterID() == "tabBypassSfx")
                ranged->setValueNotifyingHost (1.0f);
    p.prepareToPlay (fs, blockSize);

    constexpr double hz = 220.0;
    const double amplitude = std::pow (10.0, levelDb / 20.0);
    const int settle = (int) (0.6 * fs), window = (int) (0.5 * fs);   // 110 periods
    std::vector<double> out;
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;

    for (int pos = 0; pos < settle + window; pos += blockSize)
    {
        block.clear();
        for (int i = 0; i < blockSize; ++i)
            block.setSample (0, i, keltav::test::sineSample (hz, amplitude, pos + i, fs));
        p.processBlock (block, midi);
        for (int i = 0; i < blockSize; ++i)
            if (pos + i >= settle && pos + i < settle + window)
                out.push_back (block.getSample (0, i));
    }

    const auto power = [&out] (double f)
    {
        double re = 0.0, im = 0.0;
        for (size_t i = 0; i < out.size(); ++i)
        {
            const double phase = juce::MathConstants<double>::twoPi * f * (double) i / fs;
            re += out[i] * std::cos (phase);
            im += out[i] * std::sin (phase);
        }
        return re * re + im * im;
    };

    double harmonics = 0.0;
    for (int h = 2; h * hz < 20000.0; ++h)
        harmonics += power (h * hz);
    return 100.0 * std::sqrt (harmonics / std::max (power (hz), 1.0e-30));
}
}

// Presets whose description says clean stay clean at a normal pickup level; the ones on the
// edge of breakup are clean when played softly and break up when dug in.
TEST (FactoryPresets, CleanPresetsStayCleanAndEdgeOfBreakupBreaksUpWhenDugIn)
{
    struct Case { const char* name; double levelDb, atMostPercent, atLeastPercent; };
    const Case cases[] = {
        { "Big Delay Boy", -24.0, 8.0, 0.0 },          { "Big Delay Boy", -36.0, 3.0, 0.0 },
        { "Clean Thick Chorus", -24.0, 8.0, 0.0 },     { "Clean Thick Chorus", -36.0, 3.0, 0.0 },
        { "Fingerpicking", -24.0, 8.0, 0.0 },          { "Fingerpicking", -36.0, 3.0, 0.0 },
        { "If These Cleans Could Talk", -24.0, 8.0, 0.0 }, { "If These Cleans Could Talk", -36.0, 3.0, 0.0 },
        { "Spanky Funky", -24.0, 8.0, 0.0 },           { "Spanky Funky", -36.0, 3.0, 0.0 },
        { "The Warmest Clean", -24.0, 8.0, 0.0 },      { "The Warmest Clean", -36.0, 3.0, 0.0 },
        { "OV Cristaline Clean", -24.0, 8.0, 0.0 },    { "OV Cristaline Clean", -36.0, 3.0, 0.0 },
        { "OV Open chords", -24.0, 8.0, 0.0 },         { "OV Open chords", -36.0, 3.0, 0.0 },
        { "Expensive Ambiance", -36.0, 8.0, 0.0 },     { "Expensive Ambiance", -12.0, 100.0, 10.0 },
        { "Reverb N Delay", -36.0, 8.0, 0.0 },         { "Reverb N Delay", -12.0, 100.0, 10.0 },
        { "OV Bethel", -36.0, 8.0, 0.0 },              { "OV Bethel", -12.0, 100.0, 10.0 },
        { "OV Hands", -36.0, 8.0, 0.0 },               { "OV Hands", -12.0, 100.0, 10.0 },
    };

    KelTavAmpAudioProcessor p;
    p.setBusesLayout (monoInStereoOut());
    p.setRateAndBufferSizeDetails (fs, blockSize);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.name << " at " << c.levelDb << " dBFS");
        const auto preset = std::find_if (factoryPresets().begin(), factoryPresets().end(),
                                          [&c] (const FactoryPreset& f) { return f.name == c.name; });
        ASSERT_NE (preset, factoryPresets().end());
        const double thd = harmonicDistortion (p, *preset, c.levelDb);
        std::printf ("%-28s %+5.0f dBFS: %6.2f %% harmonic distortion\n", c.name, c.levelDb, thd);
        EXPECT_LE (thd, c.atMostPercent);
        EXPECT_GE (thd, c.atLeastPercent);
    }
}
