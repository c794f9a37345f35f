// Device preference rules on the stand-in driver types: buffer sizes, the remembered
// input key, driver type choice, channel shaping and the re-apply guard.

#include "StandaloneTestSupport.h"

using namespace juce::keltav_standalone;
using namespace keltav::test;

namespace
{
    juce::Array<int> ints (std::initializer_list<int> values) { return juce::Array<int> (values); }

    // The hash the remembered-input key is built on, written out independently.
    juce::String independentKey (const juce::String& text)
    {
        // The hash is h = h * 101 + code point for each character, in unsigned 64-bit arithmetic
        // that wraps on overflow. It is written in lowercase hex after a fixed prefix. For "ab":
        // 97 * 101 + 98 = 9895, written as 26a7.
        std::uint64_t h = 0;
        for (auto t = text.getCharPointer(); ! t.isEmpty();)
        {
            // Reads a whole code point, so a character that takes two bytes in UTF-8 adds one
            // term, not two.
            const juce::juce_wchar c = t.getAndAdvance();
            h = h * 101u + (std::uint64_t) (std::uint32_t) c;
        }
        char digits[32];
        std::snprintf (digits, sizeof (digits), "%llx", static_cast<unsigned long long> (h));
        return juce::String ("keltavStandaloneLastInput_") + juce::String (digits);
    }

    struct Rig
    {
        // With addTypes the test builds its own driver types and types stays empty. Without it the
        // default test types are added and kept in types.
        explicit Rig (std::function<void (juce::AudioDeviceManager&)> addTypes = {})
        {
            if (addTypes)
                addTypes (dm);
            else
                types = addTestDeviceTypes (dm, false);
        }

        // Optionally makes type current first, then opens 1 input and 2 outputs from setup with no
        // saved state. It returns initialise's error text, which is empty on success.
        juce::String init (const juce::String& type = {}, juce::AudioDeviceManager::AudioDeviceSetup setup = preferredSetup())
        {
            if (type.isNotEmpty())
                dm.setCurrentAudioDeviceType (type, true);
            return dm.initialise (1, 2, nullptr, true, {}, &setup);
        }

        juce::AudioDeviceManager::AudioDeviceSetup setup() const { return dm.getAudioDeviceSetup(); }
        juce::AudioIODevice* device() const { return dm.getCurrentAudioDevice(); }

        juce::AudioDeviceManager dm;
        // In-memory settings that the rules read and write.
        juce::PropertySet settings;
        juce::Array<TestAudioDeviceType*> types;
    };
}

// The cases follow one order. An offered current size is kept; otherwise an offered setup size is
// used, then 128 if offered, then the smallest offered standard size. With no standard size
// offered the current size or the setup size stands, and an empty list gives 0.
TEST (StandaloneDeviceRules, BufferSizeTables)
{
    struct Case { const char* name; juce::Array<int> offered; int current, setup, expected; };
    const Case cases[] {
        { "current offered", ints ({ 64, 256 }), 256, 0, 256 },
        { "128 not offered: smallest standard", ints ({ 64, 256 }), 0, 100, 64 },
        { "current not offered: 128", ints ({ 128, 512 }), 480, 480, 128 },
        { "no standard size: setup", ints ({ 96, 192, 384 }), 0, 200, 200 },
        { "no standard size: current", ints ({ 96, 192, 384 }), 192, 200, 192 },
        { "standard setup wins over 128", ints ({ 64, 128, 256 }), 0, 256, 256 },
        { "offered non-standard setup", ints ({ 96, 128 }), 0, 96, 96 },
        { "nothing offered", ints ({}), 0, 0, 0 },
    };
    for (auto& c : cases)
        EXPECT_EQ (chooseBufferSize (c.offered, c.current, c.setup), c.expected) << c.name;

    // Keeps only the sizes that belong to the standard set, sorted and without duplicates. Here 96
    // and 4096 are dropped and the repeated 128 appears once.
    EXPECT_EQ (standardBufferSizes (ints ({ 2048, 96, 16, 128, 128, 4096, 32 })), ints ({ 16, 32, 128, 2048 }));
    EXPECT_TRUE (standardBufferSizes (ints ({ 96, 480 })).isEmpty());
}

TEST (StandaloneDeviceRules, LastInputKeyIsTheHashOfTypeAndDevice)
{
    Rig rig;
    ASSERT_EQ (rig.init ("Windows Audio"), "");
    // Without settings there is nowhere to remember an input, so the key is empty.
    EXPECT_EQ (lastInputKey (rig.dm, nullptr), "");

    // The hashed text is the driver type name and the input device name, joined by "|".
    const auto expected = independentKey ("Windows Audio|" + rig.setup().inputDeviceName);
    EXPECT_EQ (lastInputKey (rig.dm, &rig.settings), expected);

    for (auto text : { "", "ASIO|Test ASIO Interface", "Windows Audio|Speakers (Test Audio)", "\xc3\xa9\xe2\x82\xac|x" })
    {
        // The key of a non-ASCII name hashes code points, not bytes.
        const auto s = juce::String::fromUTF8 (text);
        // Ties the key format to String::hashCode64: both must give the same hex digits for each
        // string.
        EXPECT_EQ (juce::String ("keltavStandaloneLastInput_")
                       + juce::String::toHexString ((juce::int64) s.hashCode64()).removeCharacters (" "),
                   independentKey (s)) << text;
    }
}

// A preferred type the manager does not list falls back to ASIO. Switching types removes the saved
// setup, while applying the type that is already current keeps it.
TEST (StandaloneDeviceRules, MissingPreferredTypeGivesAsioAndDropsAudioSetup)
{
    Rig rig;
    ASSERT_EQ (rig.init ("DirectSound"), "");
    rig.settings.setValue (preferredDriverTypeKey, "CoreAudio");
    // The value is only a marker: the test checks whether the key survives, not what it holds.
    rig.settings.setValue (audioSetupKey, "<DEVICESETUP/>");

    EXPECT_EQ (applyDevicePreferences (rig.dm, &rig.settings, 2), "");
    EXPECT_EQ (rig.dm.getCurrentAudioDeviceType(), "ASIO");
    EXPECT_FALSE (rig.settings.containsKey (audioSetupKey));
    ASSERT_NE (rig.device(), nullptr);
    EXPECT_EQ (rig.device()->getName(), "Test ASIO Interface");

    // A preferred type that exists wins over ASIO.
    storePreferredDriverType (&rig.settings, "DirectSound");
    rig.settings.setValue (audioSetupKey, "<DEVICESETUP/>");
    EXPECT_EQ (applyDevicePreferences (rig.dm, &rig.settings, 2), "");
    EXPECT_EQ (rig.dm.getCurrentAudioDeviceType(), "DirectSound");
    EXPECT_FALSE (rig.settings.containsKey (audioSetupKey));

    // The same type again keeps the saved setup.
    rig.settings.setValue (audioSetupKey, "<DEVICESETUP/>");
    EXPECT_EQ (applyDevicePreferences (rig.dm, &rig.settings, 2), "");
    EXPECT_TRUE (rig.settings.containsKey (audioSetupKey));
}

TEST (StandaloneDeviceRules, TypeIsChosenBeforeAnyDeviceOpened)
{
    // A device manager that never opened a device names no type, yet hands out its first
    // type object: the rules must still make the chosen type current and drop the saved setup.
    struct Case { const char* name; bool asioFirst; const char* preferred; const char* expectedType; const char* expectedDevice; };
    const Case cases[] {
        { "ASIO listed first", true, "", "ASIO", "Asio Box" },
        { "ASIO listed first and preferred", true, "ASIO", "ASIO", "Asio Box" },
        { "ASIO listed last", false, "", "ASIO", "Asio Box" },
        { "first type preferred over ASIO", false, "Windows Audio", "Windows Audio", "Speakers" },
    };

    for (auto& c : cases)
    {
        // ASIO is listed either first or last. In both orders it is chosen when no other type is
        // preferred.
        Rig rig ([&c] (juce::AudioDeviceManager& dm)
        {
            if (c.asioFirst)
                singleType (dm, "ASIO", { deviceSpec ("Asio Box", 2, 2) });
            singleType (dm, "Windows Audio", { deviceSpec ("Speakers", 2, 2) }, true);
            if (! c.asioFirst)
                singleType (dm, "ASIO", { deviceSpec ("Asio Box", 2, 2) });
        });
        // No device has been opened yet, so the manager reports no current type.
        ASSERT_EQ (rig.dm.getCurrentAudioDeviceType(), "") << c.name;
        if (juce::String (c.preferred).isNotEmpty())
            storePreferredDriverType (&rig.settings, c.preferred);
        rig.settings.setValue (audioSetupKey, "<DEVICESETUP/>");

        EXPECT_EQ (applyDevicePreferences (rig.dm, &rig.settings, 2), "") << c.name;
        EXPECT_EQ (rig.dm.getCurrentAudioDeviceType(), c.expectedType) << c.name;
        EXPECT_FALSE (rig.settings.containsKey (audioSetupKey)) << c.name;
        ASSERT_NE (rig.device(), nullptr) << c.name;
        EXPECT_EQ (rig.device()->getName(), c.expectedDevice) << c.name;
        // The remembered input is filed under the type that is now current.
        EXPECT_EQ (lastInputKey (rig.dm, &rig.settings),
                   independentKey (juce::String (c.expectedType) + "|" + rig.setup().inputDeviceName)) << c.name;
    }
}

// The cases follow one rule. The lowest wanted selected outputs are kept. With none selected, the
// device's lowest outputs are used, as many as it has up to wanted. A wanted of 0 counts as 1. So
// { 0, 1, 2, 3 } with 2 gives { 0, 1 }, and { 2, 3 } with 0 gives { 2 }.
TEST (StandaloneDeviceRules, OutputsAreCutToTheWantedLowest)
{
    struct Case { const char* name; int deviceOutputs; std::vector<int> selected; int wanted; std::vector<int> expected; };
    const Case cases[] {
        { "four selected keep the two lowest", 4, { 0, 1, 2, 3 }, 2, { 0, 1 } },
        { "upper pair keeps its lower two", 4, { 1, 3 }, 2, { 1, 3 } },
        { "none selected on one output", 1, {}, 2, { 0 } },
        { "none selected on four outputs", 4, {}, 2, { 0, 1 } },
        { "wanted zero means one", 4, { 2, 3 }, 0, { 2 } },
    };

    for (auto& c : cases)
    {
        Rig rig ([&] (juce::AudioDeviceManager& dm) { singleType (dm, "ASIO", { deviceSpec ("Box", 2, c.deviceOutputs) }); });
        auto setup = preferredSetup();
        // Explicit channels, so the selection below is what the device opens with.
        setup.useDefaultOutputChannels = false;
        for (auto ch : c.selected)
            setup.outputChannels.setBit (ch);
        ASSERT_EQ (rig.init ({}, setup), "") << c.name;

        EXPECT_EQ (applyDevicePreferences (rig.dm, &rig.settings, c.wanted), "") << c.name;
        juce::BigInteger expected;
        for (auto ch : c.expected)
            expected.setBit (ch);
        EXPECT_EQ (rig.device()->getActiveOutputChannels(), expected) << c.name;
        // After the rules run, the setup names its outputs explicitly instead of asking for the
        // defaults.
        EXPECT_FALSE (rig.setup().useDefaultOutputChannels) << c.name;
    }
}

TEST (StandaloneDeviceRules, OneInputRememberedPerTypeAndDevice)
{
    Rig rig ([] (juce::AudioDeviceManager& dm)
    {
        singleType (dm, "ASIO", { deviceSpec ("Box A", 4, 2), deviceSpec ("Box B", 4, 2) });
        singleType (dm, "DirectSound", { deviceSpec ("Box A", 4, 2) });
    });
    ASSERT_EQ (rig.init ("ASIO"), "");

    const auto selectInputs = [&rig] (std::vector<int> inputs, const juce::String& deviceName = {})
    {
        auto setup = rig.setup();
        if (deviceName.isNotEmpty())
            setup.inputDeviceName = setup.outputDeviceName = deviceName;
        setup.inputChannels.clear();
        for (auto ch : inputs)
            setup.inputChannels.setBit (ch);
        return rig.dm.setAudioDeviceSetup (setup, true);
    };
    const auto activeInput = [&rig] { return rig.device()->getActiveInputChannels(); };
    const auto single = [] (int ch) { juce::BigInteger b; b.setBit (ch); return b; };

    // The single active input is taken and remembered by name.
    ASSERT_EQ (selectInputs ({ 2 }), "");
    // Channel 2 is the only active input, so it is kept and remembered under the device's name for
    // that channel, "In 3".
    EXPECT_EQ (applyDevicePreferences (rig.dm, &rig.settings, 2), "");
    EXPECT_EQ (activeInput(), single (2));
    EXPECT_EQ (loadLastInputChannel (rig.dm, &rig.settings), "In 3");

    // Two active inputs: the remembered name decides.
    ASSERT_EQ (selectInputs ({ 0, 1 }), "");
    // With inputs 0 and 1 active, the remembered "In 3" decides, so channel 2 becomes the only
    // input.
    EXPECT_EQ (applyDevicePreferences (rig.dm, &rig.settings, 2), "");
    EXPECT_EQ (activeInput(), single (2));

    // Another device of the type has its own memory: nothing remembered there gives input 0.
    ASSERT_EQ (selectInputs ({ 1, 3 }, "Box B"), "");
    // Box B has no remembered input, so the rules take channel 0 and remember "In 1" for it.
    EXPECT_EQ (applyDevicePreferences (rig.dm, &rig.settings, 2), "");
    EXPECT_EQ (rig.device()->getName(), "Box B");
    EXPECT_EQ (activeInput(), single (0));
    EXPECT_EQ (loadLastInputChannel (rig.dm, &rig.settings), "In 1");

    // Back on Box A with two inputs: its own input comes back.
    ASSERT_EQ (selectInputs ({ 0, 3 }, "Box A"), "");
    EXPECT_EQ (applyDevicePreferences (rig.dm, &rig.settings, 2), "");
    EXPECT_EQ (activeInput(), single (2));

    // The same device name under another type is another key.
    const auto asioKey = lastInputKey (rig.dm, &rig.settings);
    storePreferredDriverType (&rig.settings, "DirectSound");
    EXPECT_EQ (applyDevicePreferences (rig.dm, &rig.settings, 2), "");
    EXPECT_EQ (rig.device()->getName(), "Box A");
    EXPECT_NE (lastInputKey (rig.dm, &rig.settings), asioKey);

    // Clearing forgets every remembered input and nothing else.
    rig.settings.setValue ("keltavStandaloneLastInputX", "kept");
    clearLastInputChannels (&rig.settings);
    EXPECT_EQ (rig.settings.getAllProperties().getAllKeys().joinIntoString (","),
               juce::String (preferredDriverTypeKey) + ",keltavStandaloneLastInputX");
}

TEST (StandaloneDeviceRules, WithoutSettingsInputZero)
{
    Rig rig;
    auto setup = preferredSetup();
    // Sets inputs 0 to 3 and then clears 0, leaving inputs 1, 2 and 3 active. With no settings the
    // rules still pick input 0 alone, which reads as the integer 1.
    setup.inputChannels.setRange (0, 4, true);
    setup.inputChannels.clearBit (0);
    ASSERT_EQ (rig.init ("ASIO", setup), "");
    EXPECT_EQ (applyDevicePreferences (rig.dm, nullptr, 2), "");
    EXPECT_EQ (rig.device()->getActiveInputChannels().toInteger(), 1);
}

TEST (StandaloneDeviceRules, OpenErrorIsReturnedAndStopsTheRules)
{
    TestAudioDeviceType* type = nullptr;
    Rig rig ([&type] (juce::AudioDeviceManager& dm) { type = singleType (dm, "ASIO", { deviceSpec ("Box", 2, 2) })[0]; });
    // A driver that answers one sample more than asked: its current size is never offered,
    // so the rules ask for 128.
    type->actualBufferSizeFor = [] (int requested) { return requested + 1; };
    ASSERT_EQ (rig.init(), "");

    // The failure is set only after initialise has succeeded, so it hits the reopen the rules ask
    // for.
    type->openError = "The driver refused to open.";
    EXPECT_EQ (applyDevicePreferences (rig.dm, &rig.settings, 2), "The driver refused to open.");
    // Nothing after the failing change ran: no input was remembered.
    EXPECT_EQ (rig.settings.getAllProperties().size(), 0);
}

TEST (StandaloneDeviceRules, RoundingDriverIsNotAskedAgain)
{
    TestAudioDeviceType* type = nullptr;
    Rig rig ([&type] (juce::AudioDeviceManager& dm) { type = singleType (dm, "ASIO", { deviceSpec ("Rounder", 2, 2, { 64, 128, 256 }) })[0]; });
    // Asked for 128 it runs at 120; anything else it answers one sample more.
    type->actualBufferSizeFor = [] (int requested) { return requested == 128 ? 120 : requested + 1; };
    ASSERT_EQ (rig.init(), ""); // the preferred 128
    ASSERT_EQ (rig.device()->getCurrentBufferSizeSamples(), 120);

    // After one pass the device still runs at 120, the driver's answer to a request for 128.
    EXPECT_EQ (applyDevicePreferences (rig.dm, &rig.settings, 2), "");
    auto* device = dynamic_cast<TestAudioDevice*> (rig.device());
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getCurrentBufferSizeSamples(), 120);

    // Each refresh of the settings panel runs the rules again: the device stays as it is.
    const auto opens = device->opens.load();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (applyDevicePreferences (rig.dm, &rig.settings, 2), "");
    EXPECT_EQ (rig.device(), device);
    EXPECT_EQ (device->opens.load(), opens);
}

TEST (StandaloneDeviceRules, TypeWithoutDevicesAndUnplugging)
{
    Rig rig;
    ASSERT_EQ (rig.init ("ASIO"), "");
    storePreferredDriverType (&rig.settings, "Windows Audio (Exclusive Mode)");
    // A type with no devices can still be made current. It leaves the manager with no device, and
    // the rules return no error.
    EXPECT_EQ (applyDevicePreferences (rig.dm, &rig.settings, 2), "");
    EXPECT_EQ (rig.dm.getCurrentAudioDeviceType(), "Windows Audio (Exclusive Mode)");
    EXPECT_EQ (rig.device(), nullptr);

    clearPreferredDriverType (&rig.settings);
    // With the preference cleared, the rules go back to ASIO.
    EXPECT_EQ (applyDevicePreferences (rig.dm, &rig.settings, 2), "");
    EXPECT_EQ (rig.dm.getCurrentAudioDeviceType(), "ASIO");
    ASSERT_NE (rig.device(), nullptr);

    // Unplugged: the device manager falls back to what else there is; the rules still hold.
    rig.types[0]->removeDevice ("Test ASIO Interface");
    EXPECT_TRUE (rig.device() == nullptr || rig.device()->getName() != "Test ASIO Interface");
    EXPECT_EQ (applyDevicePreferences (rig.dm, &rig.settings, 2), "");
    // The manager may find no device at all. Only when a device is open is its single active input
    // checked.
    if (rig.device() != nullptr)
    {
        EXPECT_EQ (rig.device()->getActiveInputChannels().countNumberOfSetBits(), 1);
    }
}
