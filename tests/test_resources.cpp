/*
 * These tests check the embedded resource table: its entries in table order, the name and hash it
 * uses for lookup, the embedded bytes against the asset files, and the PNGs and fonts it holds.
 * Local helpers rebuild the name mangling and the 31-multiplier hash independently, so each test
 * can predict the names and find pairs of names that share a hash. A second group builds RIFF/WAVE
 * files chunk by chunk to test isValidWav. Further tests cover the "Kel Cab" number parser and the
 * factory cabinet list that is built from the embedded WAVs.
 */
#include <gtest/gtest.h>
#include "processor/EmbeddedResources.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <set>

using namespace keltav::resources;

namespace
{
// Source file names in table order.
const char* const tableOrder[] = {
    "AMBER I.wav", "AMBER II.wav", "AMBER III.wav", "BRONZE I.wav", "BRONZE II.wav", "CHROME I.wav",
    "CINDER I.wav", "CINDER II.wav", "GOLD I.wav", "GOLD II.wav", "IVORY I.wav", "IVORY II.wav",
    "ONYX II.wav", "ONYX III.wav", "PEARL I.wav", "PEARL II.wav", "PEARL III.wav", "SABLE I.wav",
    "SABLE II.wav", "SABLE III.wav", "SILVER II.wav", "SMOKE I.wav", "SMOKE II.wav", "VELVET I.wav",
    "VELVET II.wav", "VELVET III.wav",

    "80s Banger.kel", "Big Delay Boy.kel", "Boosted ZodIvaDi 800.kel", "Bout To Explode.kel",
    "Clean Thick Chorus.kel", "Default.kel", "Expensive Ambiance.kel", "Fingerpicking.kel",
    "Good Ol RockNRoll.kel", "If These Cleans Could Talk.kel", "In Yo Face Solo.kel", "Pop Punk 00s.kel",
    "Push Dem Mids.kel", "Reverb N Delay.kel", "Rock Beast.kel", "Rockstar.kel", "Roomy Brit.kel",
    "Spanky Funky.kel", "The Warmest Clean.kel", "Thick Rhythm.kel", "Through A Telephone.kel",
    "Tight Metal.kel", "Who Said Rock Solo.kel", "Whole Lotta Beans.kel", "OV Bethel Riff.kel",
    "OV Bethel.kel", "OV Cristaline Clean.kel", "OV Crunch.kel", "OV Hands.kel", "OV HiGain Amb Vib.kel",
    "OV HiGain.kel", "OV Open chords.kel", "OV Solo 1.kel", "OV Solo 2.kel", "OV Solo 80s.kel",

    "KELTAV_ICON.png", "MIR_ICON_AMP_OFF.png", "MIR_ICON_AMP_ON.png", "MIR_ICON_CAB_OFF.png",
    "MIR_ICON_CAB_ON.png", "MIR_ICON_PED_OFF.png", "MIR_ICON_PED_ON.png", "MIR_ICON_SFX_OFF.png",
    "MIR_ICON_SFX_ON.png", "TUNER_ICON.png", "TAV_CH1_Icon.png", "TAV_CH2_Icon.png",

    "JostBlack.ttf", "MontserratBold.ttf", "MontserratLight.ttf", "MontserratMedium.ttf",

    "CAB_BG.png", "CAB_EQLED_ON.png", "CAB_TOLVELED_ON.png", "TAV_CAB_GRID.png", "TAV_CAB_SLIDER_BLACK.png",
    "TAV_CAB_SLIDER_GREEN.png", "TAV_CAB_SLIDER_RED.png", "TAV_AMP_MARS_BG.png", "TAV_AMP_MARS_KNOB.png",
    "TAV_AMP_MARS_LED.png", "TAV_AMP_MARS_SWITCH.png", "TAV_AMP_SUPR_BG.png", "TAV_AMP_SUPR_KNOB.png",
    "TAV_AMP_SUPR_SWITCH.png", "TAV_ELE_KNOB.png", "TAV_ELE_LED.png", "TAV_ELE_TOGGLE.png",
    "TAV_VADER_KNOB.png", "TAV_VADER_LED.png", "TAV_VADER_SWITCH.png", "TAV_VADER_TOGGLE.png",
    "TAV_PEDALS_BG.png", "TAV_SNAP_KNOB.png", "TAV_SNAP_LED.png", "TAV_SNAP_TOGGLE.png", "MIR_RACK_BG.png",
    "MIR_RACK_DLY_KNOB.png", "LED_RACK_CHO_SWITCH_ON.png", "TAV_DLY_CHO.png", "TAV_DLY_MS.png",
    "TAV_DLY_SYNC.png", "TAV_RACK_BG.png", "TAV_RACK_CHO_KNOB.png", "TAV_RACK_CHO_LED_OFF.png",
    "TAV_RACK_CHO_LED_ON.png", "TAV_RACK_DLY_KNOB.png", "TAV_RACK_DLY_SWITCH_ON.png", "TAV_RACK_REV_KNOB.png",
    "TAV_RACK_REV_SWITCH_ON.png", "MIR_Z0_BG.png",
};

// Display names of the factory cabinets in list order (natural order of the names).
const char* const cabinetOrder[] = {
    "AMBER I", "AMBER II", "AMBER III", "BRONZE I", "BRONZE II", "CHROME I", "CINDER I", "CINDER II",
    "GOLD I", "GOLD II", "IVORY I", "IVORY II", "ONYX II", "ONYX III", "PEARL I", "PEARL II", "PEARL III",
    "SABLE I", "SABLE II", "SABLE III", "SILVER II", "SMOKE I", "SMOKE II", "VELVET I", "VELVET II",
    "VELVET III",
};

// This is the largest 32-bit int. parseFactoryCabNumber returns it for names with no usable number
// and for numbers that reach it, and every factory cabinet below carries it as its number.
constexpr int noCabNumber = 2147483647;

// Every character that is not an ASCII letter or digit becomes "_"; a leading digit gets "_" in front.
std::string resourceNameFor (const std::string& fileName)
{
    std::string name;
    for (char c : fileName)
    {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        name += alnum ? c : '_';
    }
    // For example, "80s Banger.kel" maps to "80s_Banger_kel" in the loop and then gets the prefix,
    // giving "_80s_Banger_kel", the name looked up in LookupOfMissingNames.
    if (! fileName.empty() && fileName[0] >= '0' && fileName[0] <= '9')
        name = "_" + name;
    return name;
}

// h = 31 h + b over the UTF-8 bytes, b taken as a signed byte, wrapping in 32 bits.
uint32_t nameHash (const std::string& name)
{
    uint32_t h = 0;
    for (char c : name)
        h = 31u * h + (uint32_t) (int32_t) (signed char) c;
    return h;
}

juce::String extensionOf (const char* fileName) { return juce::String (fileName).fromLastOccurrenceOf (".", false, false); }

// This searches the asset directory recursively and returns the first file whose name matches
// exactly. With no match it returns a default File that does not exist, which the caller uses to
// detect files that are not in the tree.
juce::File findAsset (const juce::String& fileName)
{
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File (KELTAV_ASSETS_DIR), true, "*", juce::File::findFiles))
        if (entry.getFile().getFileName() == fileName)
            return entry.getFile();
    return {};
}
}

TEST (Resources, TableHoldsEveryFileInOrder)
{
    // The count must match the local list exactly, because the loop below indexes tableOrder with
    // the same i.
    ASSERT_EQ (getNumResources(), (int) std::size (tableOrder));

    for (int i = 0; i < getNumResources(); ++i)
    {
        SCOPED_TRACE (tableOrder[i]);
        ASSERT_NE (getResourceName (i), nullptr);
        // The stored name is the mangled file name, so "BRONZE II.wav" must be listed as
        // "BRONZE_II_wav".
        EXPECT_EQ (std::string (getResourceName (i)), resourceNameFor (tableOrder[i]));
        // This is a round trip from index to mangled name to original file name, and it must give
        // back the list entry.
        const auto* original = getNamedResourceOriginalFilename (getResourceName (i));
        ASSERT_NE (original, nullptr);
        EXPECT_STREQ (original, tableOrder[i]);
    }

    // Indices just outside 0 to count-1 give null on both sides rather than a neighbouring entry.
    EXPECT_EQ (getResourceName (-1), nullptr);
    EXPECT_EQ (getResourceName (getNumResources()), nullptr);
}

TEST (Resources, LookupByNameFindsEveryEntryThroughItsOwnHash)
{
    // The set's insert returns false for a value already present, so any hash shared by two table
    // names fails here. Lookup compares only hashes, so a shared hash would make one entry
    // unreachable.
    std::set<uint32_t> hashes;
    // Distinct data pointers show that no two entries point at the same bytes.
    std::set<const char*> datas;

    for (int i = 0; i < getNumResources(); ++i)
    {
        const std::string name = getResourceName (i);
        SCOPED_TRACE (name);
        EXPECT_TRUE (hashes.insert (nameHash (name)).second) << "hash shared with another name";

        // The size starts at -1 so that a lookup that never writes it fails EXPECT_GT.
        int size = -1;
        const auto* data = getNamedResource (name.c_str(), size);
        ASSERT_NE (data, nullptr);
        EXPECT_GT (size, 0);
        EXPECT_TRUE (datas.insert (data).second);

        // What was embedded is the asset file itself (the fonts are copied in at build time).
        const auto file = findAsset (tableOrder[i]);
        // An entry with no file under the asset directory is accepted only if it is a font.
        if (file.existsAsFile())
        {
            juce::MemoryBlock bytes;
            ASSERT_TRUE (file.loadFileAsData (bytes));
            // The sizes are compared first, so memcmp below covers exactly the embedded length.
            EXPECT_EQ ((size_t) size, bytes.getSize());
            EXPECT_EQ (std::memcmp (data, bytes.getData(), bytes.getSize()), 0);
        }
        else
        {
            EXPECT_EQ (extensionOf (tableOrder[i]), "ttf");
        }
    }
}

TEST (Resources, LookupComparesOnlyTheHash)
{
    // "B." and "AM" hash alike (66 x 31 + 46 = 65 x 31 + 77), and so does "D" followed by the
    // byte 0xF0 when that byte counts as 0xF0 - 256: both reach AMBER I's data.
    int size = 0;
    // Each alias below must return this same pointer, not just equal bytes.
    const auto* amber = getNamedResource ("AMBER_I_wav", size);
    ASSERT_NE (amber, nullptr);

    for (const char* alias : { "B.BER_I_wav", "D\xF0" "BER_I_wav" })
    {
        SCOPED_TRACE (alias);
        // This checks the local hash first, so a failure here points at the test's arithmetic
        // rather than at the lookup.
        ASSERT_EQ (nameHash (alias), nameHash ("AMBER_I_wav"));
        int aliasSize = 0;
        EXPECT_EQ (getNamedResource (alias, aliasSize), amber);
        EXPECT_EQ (aliasSize, size);
        // The original-file-name lookup rejects the aliases, so unlike getNamedResource it
        // compares more than the hash.
        EXPECT_EQ (getNamedResourceOriginalFilename (alias), nullptr);
    }
}

TEST (Resources, LookupOfMissingNames)
{
    // The set covers a null pointer, an empty name, the unmangled file name, an unknown name and a
    // lower-case variant; each must miss.
    for (const char* name : { (const char*) nullptr, "", "AMBER I.wav", "NO_SUCH_wav", "amber_i_wav" })
    {
        SCOPED_TRACE (name == nullptr ? "null" : name);
        // The size starts nonzero so the test can see that a miss resets it to 0.
        int size = 1234;
        EXPECT_EQ (getNamedResource (name, size), nullptr);
        EXPECT_EQ (size, 0);
    }

    EXPECT_STREQ (getNamedResourceOriginalFilename ("AMBER_I_wav"), "AMBER I.wav");
    EXPECT_STREQ (getNamedResourceOriginalFilename ("_80s_Banger_kel"), "80s Banger.kel");
    EXPECT_EQ (getNamedResourceOriginalFilename ("AMBER I.wav"), nullptr);
    // A prefix of a stored name does not match.
    EXPECT_EQ (getNamedResourceOriginalFilename ("AMBER_I"), nullptr);
    EXPECT_EQ (getNamedResourceOriginalFilename (""), nullptr);
    EXPECT_EQ (getNamedResourceOriginalFilename (nullptr), nullptr);
}

namespace
{
// A RIFF/WAVE file made of the given chunks (identifier, body), each padded to an even size.
struct Chunk
{
    // The id is the four-character chunk identifier and is written as it stands.
    std::string id;
    std::vector<uint8_t> body;
    // When false, riff() adds no pad byte after an odd body, so an odd chunk can end the file
    // unpadded.
    bool pad = true;
};

// This appends the low `bytes` bytes of value, least significant first; putLE (out, 0x1234, 2)
// appends 0x34 then 0x12.
void putLE (std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back ((uint8_t) (value >> (8 * i)));
}

// This builds the 16-byte fmt body: tag, channels, rate, byte rate, block align and bits, plus
// `extra` zero bytes. For 1 channel, 48000 Hz and 24 bits, the block align is 3 and the byte rate
// is 144000.
std::vector<uint8_t> fmtBody (int tag, int channels, uint32_t rate, int bits, size_t extra = 0)
{
    std::vector<uint8_t> b;
    putLE (b, (uint32_t) tag, 2);
    putLE (b, (uint32_t) channels, 2);
    putLE (b, rate, 4);
    putLE (b, rate * (uint32_t) (channels * bits / 8), 4);
    putLE (b, (uint32_t) (channels * bits / 8), 2);
    putLE (b, (uint32_t) bits, 2);
    b.resize (b.size() + extra, 0);
    return b;
}

Chunk fmt (int tag, int channels, uint32_t rate, int bits) { return { "fmt ", fmtBody (tag, channels, rate, bits) }; }
// The data bytes are 0x11, so the sample content is nonzero.
Chunk samples (size_t bytes) { return { "data", std::vector<uint8_t> (bytes, 0x11) }; }

// This writes "RIFF", a size placeholder and "WAVE", then each chunk as id, unpadded body size,
// body and an optional pad byte. For riff ({ pcm, samples (30) }) that is 12 + 24 + 38 = 74 bytes,
// with a size field of 66.
std::vector<uint8_t> riff (const std::vector<Chunk>& chunks, const char* riffId = "RIFF", const char* waveId = "WAVE")
{
    std::vector<uint8_t> out (riffId, riffId + 4);
    putLE (out, 0, 4);
    out.insert (out.end(), waveId, waveId + 4);
    for (const auto& c : chunks)
    {
        out.insert (out.end(), c.id.begin(), c.id.end());
        putLE (out, (uint32_t) c.body.size(), 4);
        out.insert (out.end(), c.body.begin(), c.body.end());
        if (c.pad && c.body.size() % 2 != 0)
            out.push_back (0);
    }
    // The size is patched only after all the chunks are written, because it counts everything
    // after the first 8 bytes.
    const auto riffSize = (uint32_t) out.size() - 8;
    for (int i = 0; i < 4; ++i)
        out[(size_t) (4 + i)] = (uint8_t) (riffSize >> (8 * i));
    return out;
}

std::vector<uint8_t> truncated (std::vector<uint8_t> bytes, size_t size) { bytes.resize (size); return bytes; }
// The appended bytes are 0xAB, so they cannot pass for zero padding.
std::vector<uint8_t> withTrailing (std::vector<uint8_t> bytes, size_t extra) { bytes.resize (bytes.size() + extra, 0xAB); return bytes; }

// This overwrites only the RIFF size field at bytes 4 to 7 and leaves the chunks as built.
std::vector<uint8_t> withRiffSize (std::vector<uint8_t> bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[(size_t) (4 + i)] = (uint8_t) (value >> (8 * i));
    return bytes;
}
}

TEST (Resources, WavValidation)
{
    const auto pcm = fmt (1, 1, 48000, 24);
    // The three-byte body is padded to four by riff(), so a data chunk placed after it is found
    // only if the walk skips the pad byte.
    const Chunk oddList { "LIST", { 1, 2, 3 } };
    const Chunk overlongData { "data", std::vector<uint8_t> (8, 0) };

    auto dataRunningPastEnd = riff ({ pcm, samples (16) });
    // Dropping the last 4 bytes leaves a data chunk that declares 16 bytes but has only 12
    // present.
    dataRunningPastEnd.resize (dataRunningPastEnd.size() - 4);

    // The fixed seed makes the garbage bytes the same on every run.
    juce::Random random (42);
    std::vector<uint8_t> garbage (200);
    for (auto& b : garbage)
        b = (uint8_t) random.nextInt (256);

    // This is a valid 12-byte header whose size field counts no chunks, followed by 200 random
    // bytes that the walk must read as chunks.
    auto garbageChunks = riff ({});
    garbageChunks.insert (garbageChunks.end(), garbage.begin(), garbage.end());

    struct Case { const char* what; std::vector<uint8_t> bytes; bool valid; };
    // Going by these cases, the validator accepts only tag 1 or 3, one or two channels, 16, 24 or
    // 32 bits, rates from 8000 to 384000 inclusive, and both a fmt and a nonempty data chunk.
    const Case cases[] = {
        { "mono 24-bit PCM",                      riff ({ pcm, samples (30) }), true },
        { "float tag with 16 bits",               riff ({ fmt (3, 1, 44100, 16), samples (8) }), true },
        { "32-bit float stereo",                  riff ({ fmt (3, 2, 48000, 32), samples (16) }), true },
        { "data after an odd-sized chunk",        riff ({ pcm, oddList, samples (12) }), true },
        { "odd data chunk ends the file unpadded", riff ({ pcm, Chunk { "data", std::vector<uint8_t> (9, 1), false } }), true },
        { "rate 8000 and 384000 are in range",    riff ({ fmt (1, 1, 8000, 16), fmt (1, 1, 384000, 16), samples (4) }), true },
        { "longer fmt chunk",                     riff ({ { "fmt ", fmtBody (1, 1, 48000, 16, 2) }, samples (4) }), true },
        { "RIFF size field is not checked",       withRiffSize (riff ({ pcm, samples (30) }), 7), true },
        { "fewer than 8 trailing bytes ignored",  withTrailing (riff ({ pcm, samples (30) }), 7), true },
        { "data before fmt",                      riff ({ samples (30), pcm }), true },

        { "three channels",                       riff ({ fmt (1, 3, 48000, 16), samples (12) }), false },
        { "no channels",                          riff ({ fmt (1, 0, 48000, 16), samples (12) }), false },
        { "96 kHz at 8 bits",                     riff ({ fmt (1, 1, 96000, 8), samples (12) }), false },
        { "20 bits",                              riff ({ fmt (1, 1, 48000, 20), samples (12) }), false },
        { "rate below 8000",                      riff ({ fmt (1, 1, 7999, 16), samples (12) }), false },
        { "rate above 384000",                    riff ({ fmt (1, 1, 384001, 16), samples (12) }), false },
        { "compressed format tag",                riff ({ fmt (2, 1, 48000, 16), samples (12) }), false },
        { "extensible format tag",                riff ({ fmt (0xFFFE, 1, 48000, 16), samples (12) }), false },
        { "fmt chunk shorter than 16",            riff ({ { "fmt ", truncated (fmtBody (1, 1, 48000, 16), 14) }, samples (20) }), false },
        { "a later invalid fmt chunk",            riff ({ pcm, samples (12), fmt (1, 3, 48000, 16) }), false },
        { "zero-length data chunk",               riff ({ pcm, samples (0), Chunk { "junk", std::vector<uint8_t> (12, 0) } }), false },
        { "data chunk running past the end",      dataRunningPastEnd, false },
        { "empty chunk of another kind",          riff ({ pcm, { "junk", {} }, samples (12) }), true },
        { "no data chunk",                        riff ({ pcm, Chunk { "junk", std::vector<uint8_t> (20, 0) } }), false },
        { "no fmt chunk",                         riff ({ samples (40) }), false },
        { "shorter than 44 bytes",                truncated (riff ({ pcm, samples (8) }), 43), false },
        { "RIFX",                                 riff ({ pcm, samples (30) }, "RIFX"), false },
        { "not WAVE",                             riff ({ pcm, samples (30) }, "RIFF", "AVI "), false },
        { "garbage",                              garbage, false },
        { "garbage chunks after the header",      garbageChunks, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (isValidWav (c.bytes.data(), c.bytes.size()), c.valid);
    }

    // The walk stops exactly at the end: a chunk size one byte too large is rejected.
    auto oneTooMany = riff ({ pcm, samples (12) });
    // The data size field starts 16 bytes from the end (12 body bytes with no pad, plus its own
    // 4). Setting its low byte to 13 declares one byte more than the file holds.
    oneTooMany[oneTooMany.size() - 12 - 4] = 13;
    EXPECT_FALSE (isValidWav (oneTooMany.data(), oneTooMany.size()));

    // A null pointer with a nonzero size must be reported invalid.
    EXPECT_FALSE (isValidWav (nullptr, 100));
}

TEST (Resources, FactoryCabNumber)
{
    struct Case { const char* name; int number; };
    // The cases show that the prefix and the ".wav" extension match case-insensitively and that
    // spaces around the digits are allowed. A missing number or 0 gives 1, leading zeros are
    // dropped, and values at or above the int maximum give noCabNumber. Letters, signs, a second
    // extension, a leading space or a missing space all reject the name.
    const Case cases[] = {
        { "kel cab 12.WAV", 12 },
        { "Kel Cab 0.wav", 1 },
        { "Kel Cab .wav", 1 },
        { "Kel Cab 007.wav", 7 },
        { "Kel Cab  42 .wav", 42 },
        { "Kel Cab 2147483647.wav", noCabNumber },
        { "Kel Cab 2147483646.wav", 2147483646 },
        { "Kel Cab 99999999999.wav", noCabNumber },  // saturates instead of wrapping
        { "Kel Cab 1a.wav", noCabNumber },
        { "Kel Cab -3.wav", noCabNumber },
        { "Kel Cab 5.wav.wav", noCabNumber },
        { "Kel Cab 5.aif", noCabNumber },
        { " Kel Cab 5.wav", noCabNumber },
        { "Kel Cab5.wav", noCabNumber },
        { "AMBER I.wav", noCabNumber },
        { "", noCabNumber },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (parseFactoryCabNumber (c.name), c.number);
    }
}

TEST (Resources, FactoryCabinetList)
{
    const auto& cabs = keltav::getFactoryCabs();
    ASSERT_EQ (cabs.size(), std::size (cabinetOrder));
    // Both calls must return the same object, so the list is built once and then reused.
    EXPECT_EQ (&cabs, &keltav::getFactoryCabs());

    for (size_t i = 0; i < cabs.size(); ++i)
    {
        SCOPED_TRACE (cabinetOrder[i]);
        EXPECT_EQ (cabs[i].displayName, cabinetOrder[i]);
        // None of the factory display names has the "Kel Cab" form, so each cabinet carries
        // noCabNumber.
        EXPECT_EQ (cabs[i].number, noCabNumber);

        // Each cabinet must point at the embedded WAV stored under its mangled "<display
        // name>.wav" name.
        const auto resource = resourceNameFor (std::string (cabinetOrder[i]) + ".wav");
        int size = 0;
        EXPECT_EQ (cabs[i].data, (const void*) getNamedResource (resource.c_str(), size));
        EXPECT_EQ (cabs[i].size, (size_t) size);

        if (i > 0)
        {
            // The comparison is natural and case-insensitive, and strictly less, so "AMBER II"
            // comes before "AMBER III" and no name appears twice.
            EXPECT_LT (cabs[i - 1].displayName.compareNatural (cabs[i].displayName, false), 0);
        }
    }

    // Index 1 and the second slot's default index 7.
    EXPECT_EQ (cabs.front().displayName, "AMBER I");
    // The zero-based indices 0 and 6 correspond to positions 1 and 7 when counted from one.
    EXPECT_EQ (cabs[6].displayName, "CINDER I");
}

TEST (Resources, ImagesDecodeAndFontsLoad)
{
    juce::PNGImageFormat png;

    for (int i = 0; i < getNumResources(); ++i)
    {
        const auto* original = getNamedResourceOriginalFilename (getResourceName (i));
        SCOPED_TRACE (original);
        int size = 0;
        const auto* data = getNamedResource (getResourceName (i), size);
        ASSERT_NE (data, nullptr);

        if (extensionOf (original) == "png")
        {
            // canUnderstand reads from the stream, so decoding below uses a second stream
            // positioned at the start. Passing false reads the resource in place without copying
            // it.
            juce::MemoryInputStream probe (data, (size_t) size, false);
            EXPECT_TRUE (png.canUnderstand (probe));
            juce::MemoryInputStream stream (data, (size_t) size, false);
            const auto image = png.decodeImage (stream);
            EXPECT_TRUE (image.isValid());
            EXPECT_GT (image.getWidth(), 0);
            EXPECT_GT (image.getHeight(), 0);
        }
        else if (extensionOf (original) == "ttf")
        {
            // This loads the font from memory. The checks that follow require the font to have a
            // name and to map "K" to exactly one glyph with a nonempty outline.
            const auto typeface = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
            ASSERT_NE (typeface, nullptr);
            EXPECT_TRUE (typeface->getName().isNotEmpty());
            juce::Array<int> glyphs;
            juce::Array<float> offsets;
            typeface->getGlyphPositions ("K", glyphs, offsets);
            ASSERT_EQ (glyphs.size(), 1);
            juce::Path outline;
            EXPECT_TRUE (typeface->getOutlineForGlyph (glyphs[0], outline));
            EXPECT_FALSE (outline.isEmpty());
        }
    }
}
