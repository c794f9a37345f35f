// The audio settings panel and its device selector on the stand-in driver types: channel
// grids, the one-input and output rules, buffer and rate texts, driver choice, RESET AUDIO,
// open errors, an empty driver type, the panel's layout, closing and its mute toggle, and
// snapshots for a person to look at.

#include "StandaloneTestSupport.h"
#include "UiTestSupport.h"

#include "standalone/StandaloneSettings.h"

using namespace juce::keltav_standalone;
using keltav::test::deviceSpec;
using keltav::test::HolderRig;
using keltav::test::singleType;

namespace
{
    // A device manager on stand-in types, rules applied as the program does at start, and a
    // selector laid out as the panel lays it out.
    struct SelectorRig
    {
        // The constructor runs the same steps the program runs at start, in this order. It
        // registers the device types, opens a device, applies the stored rules and only then
        // builds the selector, so the selector's first view shows what the rules left. With no
        // makeTypes, the rig uses the shared test set from addTestDeviceTypes; a lambda may
        // register its own types on dm and keep a pointer to one of them for later.
        explicit SelectorRig (std::function<juce::Array<TestAudioDeviceType*> (juce::AudioDeviceManager&)> makeTypes = {},
                              int maxOutputs = 2)
        {
            // Types have to be on the manager before initialise, which can only open a device from
            // the types already registered.
            types = makeTypes ? makeTypes (dm) : addTestDeviceTypes (dm, false);
            auto setup = keltav::test::preferredSetup();
            // Asks for one input and two outputs and hands in preferredSetup as the setup to try
            // first.
            dm.initialise (1, 2, nullptr, true, {}, &setup);
            // This runs before the selector exists and is given the rig's settings, so the
            // remembered input and preferred type it writes are already in place when the selector
            // reads them.
            applyDevicePreferences (dm, &settings, 2);
            // Inputs are capped at one; outputs at the caller's maximum, two unless a test passes
            // another.
            selector = std::make_unique<StyledAudioDeviceSelector> (dm, 1, maxOutputs, lnf, &settings);
            // These are the bounds LayoutAt644By608 expects the panel to give its selector, so
            // grid positions and viewport sizes checked here match the real panel.
            selector->setBounds (16, 48, 612, 496);
        }

        // The selector is destroyed before any other member, while the manager, settings and
        // look-and-feel it was handed still exist.
        ~SelectorRig() { selector.reset(); }

        // Returns a fresh copy of the manager's setup on every call, so a test reads it again
        // after each change.
        juce::AudioDeviceManager::AudioDeviceSetup setup() const { return dm.getAudioDeviceSetup(); }

        // Builds one character per toggle in grid order, "1" for on and "0" for off; eight toggles
        // with only the third on give "00100000".
        static juce::String toggleStates (StyledAudioDeviceSelector::ChannelGridContent& grid)
        {
            juce::String s;
            for (int i = 0; i < grid.getNumToggles(); ++i)
                s << (grid.getToggle (i)->getToggleState() ? "1" : "0");
            return s;
        }

        // A click as JUCE delivers it (posted), then the message loop.
        static void click (juce::Button& b)
        {
            // triggerClick posts the click, so the message loop has to run before the click
            // handler, and any device reopen it causes, is done.
            b.triggerClick();
            keltav::test::pumpMessages (30);
        }

        // The synchronous notification makes the selector's combo handler, and any device change
        // it makes, finish before choose returns.
        static void choose (juce::ComboBox& box, int id) { box.setSelectedId (id, juce::sendNotificationSync); }

        // Returns the id of the first item whose text matches exactly, or 0 when none does;
        // selecting id 0 on a JUCE ComboBox clears its selection.
        static int idOf (juce::ComboBox& box, const juce::String& text)
        {
            for (int i = 0; i < box.getNumItems(); ++i)
                if (box.getItemText (i) == text)
                    return box.getItemId (i);
            return 0;
        }

        // Declared first, so it is destroyed last, after the selector that listens to it.
        juce::AudioDeviceManager dm;
        juce::PropertySet settings;
        // Kept so a test can change how a registered type behaves after the rig is built.
        juce::Array<TestAudioDeviceType*> types;
        // Declared before the selector, so it outlives the selector that draws with it.
        SettingsLookAndFeel lnf;
        std::unique_ptr<StyledAudioDeviceSelector> selector;
    };
}

// The grid puts toggles in two columns 201 pixels apart, each 144 by 24, with rows every 30
// pixels. Toggle 5 is odd, so it goes to x 201, and 5 / 2 gives row 2, so y 60. Four rows take 4 *
// 30 - 6 = 114 pixels, because the last row has no gap below it.
TEST (StandaloneSettingsSelector, EightInputsInFourRowsAndOneInputClicked)
{
    SelectorRig rig ([] (juce::AudioDeviceManager& dm) { return singleType (dm, "ASIO", { deviceSpec ("Octo", 8, 2) }); });
    auto& grid = rig.selector->getInputGrid();
    ASSERT_EQ (grid.getNumToggles(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (grid.getToggle (i)->getBounds(), juce::Rectangle<int> (i % 2 == 0 ? 0 : 201, (i / 2) * 30, 144, 24)) << "toggle " << i;
    EXPECT_EQ (grid.getHeight(), 4 * 30 - 6);
    // At start the rules leave only the first input on.
    EXPECT_EQ (SelectorRig::toggleStates (grid), "10000000");

    // Turning on another input moves the single allowed input there instead of adding one.
    SelectorRig::click (*grid.getToggle (2));
    // toString (2) writes the channel bits in binary, highest first, so "100" means only channel
    // index 2 is on.
    EXPECT_EQ (rig.setup().inputChannels.toString (2), "100");
    EXPECT_EQ (rig.dm.getCurrentAudioDevice()->getActiveInputChannels().toString (2), "100");
    // The name of the new input is stored for this device, so the rules can pick it again later.
    EXPECT_EQ (loadLastInputChannel (rig.dm, &rig.settings), "In 3");
    EXPECT_EQ (SelectorRig::toggleStates (grid), "00100000");

    // Clicking the one active input again keeps it: the toggle shows what the device has.
    SelectorRig::click (*grid.getToggle (2));
    // With a one-input limit, the toggle shows the device's channel, which the click did not
    // clear.
    EXPECT_EQ (SelectorRig::toggleStates (grid), "00100000");
    // Four rows (114 pixels) still fit, so there is no scroll bar yet.
    EXPECT_FALSE (rig.selector->getInputViewport().getVerticalScrollBar().isVisible());

    // A fifth row no longer fits the 128-pixel viewport: it scrolls.
    SelectorRig wide ([] (juce::AudioDeviceManager& dm) { return singleType (dm, "ASIO", { deviceSpec ("Ten", 10, 2) }); });
    // Ten inputs make five rows: 5 * 30 - 6 = 144 pixels, taller than the viewport.
    EXPECT_EQ (wide.selector->getInputGrid().getHeight(), 144);
    EXPECT_TRUE (wide.selector->getInputViewport().getVerticalScrollBar().isVisible());
    EXPECT_FALSE (wide.selector->getInputViewport().getHorizontalScrollBar().isVisible());
}

// The Quad device has four outputs, and the rig's maximum of two decides how many of them the grid
// lets stay on.
TEST (StandaloneSettingsSelector, OutputsStayBetweenOneAndTheMaximum)
{
    SelectorRig rig ([] (juce::AudioDeviceManager& dm) { return singleType (dm, "ASIO", { deviceSpec ("Quad", 2, 4) }); });
    auto& grid = rig.selector->getOutputGrid();
    ASSERT_EQ (grid.getNumToggles(), 4);
    // Two outputs start on, the rig's maximum.
    EXPECT_EQ (SelectorRig::toggleStates (grid), "1100");

    // With two already on, a third click is refused and the device keeps its two channels.
    SelectorRig::click (*grid.getToggle (2));
    EXPECT_EQ (SelectorRig::toggleStates (grid), "1100") << "a third output beyond the maximum of two";
    EXPECT_EQ (rig.setup().outputChannels.countNumberOfSetBits(), 2);

    // Turning off output 0 is allowed because output 1 stays on.
    SelectorRig::click (*grid.getToggle (0));
    EXPECT_EQ (SelectorRig::toggleStates (grid), "0100");
    // Output 1 is now the only one on, so clicking it again is refused.
    SelectorRig::click (*grid.getToggle (1));
    EXPECT_EQ (SelectorRig::toggleStates (grid), "0100") << "the last output stays on";
    // "10" is binary for channel index 1 alone.
    EXPECT_EQ (rig.setup().outputChannels.toString (2), "10");

    // With only one output on, a second one is allowed again.
    SelectorRig::click (*grid.getToggle (3));
    EXPECT_EQ (SelectorRig::toggleStates (grid), "0101");

    // Maxima below the useful range: at least one output, no negative inputs.
    StyledAudioDeviceSelector narrow (rig.dm, -1, 0, rig.lnf, nullptr);
    EXPECT_EQ (narrow.getMaxInputs(), 0);
    EXPECT_EQ (narrow.getMaxOutputs(), 1);
    EXPECT_EQ (SelectorRig::toggleStates (narrow.getOutputGrid()), "0100") << "the rules keep the lowest selected output";
}

TEST (StandaloneSettingsSelector, BufferAndRateTexts)
{
    // 96 and 192 are not among the sizes the next test shows being listed (32, 64, 128, 256, 512),
    // so the buffer box gets no items.
    auto odd = deviceSpec ("Odd", 2, 2, { 96, 192 });
    odd.sampleRates = { 44100.0, 48000.0, 96000.0 };
    auto setup = keltav::test::preferredSetup();
    SelectorRig rig ([odd] (juce::AudioDeviceManager& dm) { return singleType (dm, "ASIO", { odd }); });
    ASSERT_EQ (rig.dm.getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 96);

    auto& buffers = rig.selector->getBufferSizeBox();
    EXPECT_EQ (buffers.getNumItems(), 0);
    EXPECT_EQ (buffers.getSelectedId(), 0);
    // With nothing to list, the box's empty text reports the size the driver runs at.
    EXPECT_EQ (buffers.getTextWhenNothingSelected(), "Current driver buffer: 96 samples");

    auto& rates = rig.selector->getSampleRateBox();
    // Each rate is listed as its rounded value in Hz, and that rounded value is also the item's
    // id, so 48000 Hz has id 48000.
    ASSERT_EQ (rates.getNumItems(), 3);
    EXPECT_EQ (rates.getItemText (0), "44100 Hz");
    EXPECT_EQ (rates.getItemText (2), "96000 Hz");
    EXPECT_EQ (rates.getItemId (1), 48000);
    EXPECT_EQ (rates.getSelectedId(), juce::roundToInt (rig.dm.getCurrentAudioDevice()->getCurrentSampleRate()));

    // Choosing a rate reopens the device at that rate before choose returns.
    SelectorRig::choose (rates, 96000);
    EXPECT_EQ (rig.dm.getCurrentAudioDevice()->getCurrentSampleRate(), 96000.0);
    EXPECT_EQ (rates.getText(), "96000 Hz");
}

TEST (StandaloneSettingsSelector, StandardBufferSizesListedAndChosen)
{
    // Of the interface's sizes only 96 is dropped, so only standard sizes are offered.
    SelectorRig rig;   // "ASIO" test interface: 32, 64, 96, 128, 256, 512
    auto& buffers = rig.selector->getBufferSizeBox();
    juce::StringArray texts;
    for (int i = 0; i < buffers.getNumItems(); ++i)
        texts.add (buffers.getItemText (i));
    EXPECT_EQ (texts.joinIntoString ("|"), "32 samples|64 samples|128 samples|256 samples|512 samples");
    // Item ids equal sample counts, so the running 128-sample buffer has id 128 selected.
    EXPECT_EQ (buffers.getSelectedId(), 128);

    // Picking id 256 reopens the device with a 256-sample buffer.
    SelectorRig::choose (buffers, 256);
    EXPECT_EQ (rig.dm.getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 256);
    EXPECT_EQ (buffers.getSelectedId(), 256);
}

TEST (StandaloneSettingsSelector, DriverChoiceStoresThePreference)
{
    SelectorRig rig;
    ASSERT_EQ (rig.dm.getCurrentAudioDeviceType(), "ASIO");
    auto& drivers = rig.selector->getDriverBox();
    // The default rig offers four driver entries.
    EXPECT_EQ (drivers.getNumItems(), 4);
    EXPECT_EQ (drivers.getText(), "ASIO");

    // A saved setup is put in place so the test can see whether a driver change removes it.
    rig.settings.setValue (audioSetupKey, "<DEVICESETUP/>");
    auto* device = rig.dm.getCurrentAudioDevice();
    // The key count before, to prove that choosing the same driver writes nothing.
    const auto keys = rig.settings.getAllProperties().size();

    // The current driver is chosen again through the box, and then the change handler is called
    // directly while the box still shows the same type.
    SelectorRig::choose (drivers, drivers.getSelectedId());
    drivers.setSelectedId (drivers.getSelectedId(), juce::dontSendNotification);
    rig.selector->driverTypeChanged();
    // The same device pointer means no reopen took place.
    EXPECT_EQ (rig.dm.getCurrentAudioDevice(), device) << "the current driver again does nothing";
    EXPECT_EQ (rig.settings.getAllProperties().size(), keys);
    EXPECT_TRUE (rig.settings.containsKey (audioSetupKey));

    // Choosing another type stores it as the preference and drops the saved setup, so a setup made
    // for the old type is not applied to the new one.
    SelectorRig::choose (drivers, SelectorRig::idOf (drivers, "Windows Audio"));
    EXPECT_EQ (rig.dm.getCurrentAudioDeviceType(), "Windows Audio");
    EXPECT_EQ (loadPreferredDriverType (&rig.settings), "Windows Audio");
    EXPECT_FALSE (rig.settings.containsKey (audioSetupKey));
    EXPECT_EQ (drivers.getText(), "Windows Audio");
    EXPECT_EQ (rig.selector->getOutputDeviceBox().getText(), "Speakers (Test Audio)");
    // The rules ran for the new type's device and left it one input.
    EXPECT_EQ (rig.setup().inputChannels.countNumberOfSetBits(), 1);
}

TEST (StandaloneSettingsSelector, DeviceChoiceFollowsTheTypeKind)
{
    // Separate inputs and outputs: the output box changes the output device only.
    SelectorRig rig;
    // A stored preference takes effect on the next refreshAll, which switches the manager to that
    // type.
    storePreferredDriverType (&rig.settings, "Windows Audio");
    rig.selector->refreshAll();
    ASSERT_EQ (rig.dm.getCurrentAudioDeviceType(), "Windows Audio");
    auto& outputs = rig.selector->getOutputDeviceBox();
    auto& inputs = rig.selector->getInputDeviceBox();
    EXPECT_EQ (outputs.getText(), "Speakers (Test Audio)");
    // Before any choice, the input box shows the same device name as the output box.
    EXPECT_EQ (inputs.getText(), "Speakers (Test Audio)");

    // Choosing a headset changes only the output side; the channel counts below show the rules
    // still give two outputs and one input.
    SelectorRig::choose (outputs, SelectorRig::idOf (outputs, "Headset (Test Audio)"));
    EXPECT_EQ (rig.setup().outputDeviceName, "Headset (Test Audio)");
    EXPECT_EQ (rig.setup().inputDeviceName, "Speakers (Test Audio)");
    EXPECT_EQ (outputs.getText(), "Headset (Test Audio)");
    EXPECT_EQ (rig.setup().outputChannels.countNumberOfSetBits(), 2);
    EXPECT_EQ (rig.setup().inputChannels.countNumberOfSetBits(), 1);

    // One device for both sides: the input box moves both.
    SelectorRig one ([] (juce::AudioDeviceManager& dm)
    {
        // The second device has four inputs and only the nonstandard sizes 96 and 192, so the grid
        // and the buffer text below show the whole device changed.
        return singleType (dm, "ASIO", { deviceSpec ("First", 2, 2), deviceSpec ("Second", 4, 2, { 96, 192 }) });
    });
    auto& oneInputs = one.selector->getInputDeviceBox();
    EXPECT_EQ (oneInputs.getText(), "First");
    // With one device for both sides, choosing from the input box sets the output device as well.
    SelectorRig::choose (oneInputs, SelectorRig::idOf (oneInputs, "Second"));
    EXPECT_EQ (one.setup().outputDeviceName, "Second");
    EXPECT_EQ (one.setup().inputDeviceName, "Second");
    EXPECT_EQ (one.selector->getOutputDeviceBox().getText(), "Second");
    EXPECT_EQ (one.selector->getInputGrid().getNumToggles(), 4);
    EXPECT_EQ (one.selector->getBufferSizeBox().getTextWhenNothingSelected(), "Current driver buffer: 96 samples");
}

TEST (StandaloneSettingsSelector, ResetAudioForgetsTheChoices)
{
    // Each case names the type RESET AUDIO should end on: ASIO when the default types are there,
    // DirectSound when only Windows Audio and DirectSound are.
    struct Case { const char* name; bool withAsio; const char* typeAfterReset; };
    for (const auto& c : { Case { "with an ASIO type", true, "ASIO" }, Case { "without one", false, "DirectSound" } })
    {
        juce::AudioDeviceManager dm;
        juce::PropertySet settings;
        if (c.withAsio)
            addTestDeviceTypes (dm, false);
        else
        {
            singleType (dm, "Windows Audio", { deviceSpec ("Speakers", 2, 2) }, true);
            singleType (dm, "DirectSound", { deviceSpec ("Primary", 2, 2) }, true);
        }
        auto setup = keltav::test::preferredSetup();
        dm.initialise (1, 2, nullptr, true, {}, &setup);
        // The preference stored here is not the type reset ends on in the ASIO case, so the switch
        // back can be seen.
        storePreferredDriverType (&settings, c.withAsio ? "Windows Audio" : "DirectSound");
        applyDevicePreferences (dm, &settings, 2);
        SettingsLookAndFeel lnf;
        StyledAudioDeviceSelector selector (dm, 1, 2, lnf, &settings);
        // The key of the input remembered for the device open before the reset.
        const auto oldInputKey = lastInputKey (dm, &settings);
        ASSERT_TRUE (settings.containsKey (oldInputKey)) << c.name;
        // Three keys are put in place: a saved setup and a remembered input, which reset must
        // remove, and an unrelated key, which it must keep.
        settings.setValue (audioSetupKey, "<DEVICESETUP/>");
        settings.setValue (juce::String (lastInputKeyPrefix) + "0", "In 2");
        settings.setValue ("somethingElse", 1);

        // Reset clears the stored choices and then applies the rules again, as the checks below
        // show.
        selector.resetAudio();
        EXPECT_EQ (dm.getCurrentAudioDeviceType(), c.typeAfterReset) << c.name;
        EXPECT_EQ (loadPreferredDriverType (&settings), "") << c.name;
        EXPECT_FALSE (settings.containsKey (audioSetupKey)) << c.name;
        EXPECT_FALSE (settings.containsKey (juce::String (lastInputKeyPrefix) + "0")) << c.name;
        EXPECT_TRUE (settings.containsKey ("somethingElse")) << c.name;
        // The rules ran again: one input, remembered for the device now current.
        ASSERT_NE (dm.getCurrentAudioDevice(), nullptr) << c.name;
        EXPECT_EQ (dm.getCurrentAudioDevice()->getActiveInputChannels().countNumberOfSetBits(), 1) << c.name;
        EXPECT_TRUE (settings.containsKey (lastInputKey (dm, &settings))) << c.name;
        // Only in the ASIO case does the device change. In the other case the old key can be the
        // key written again for the device now open.
        if (c.withAsio)
        {
            EXPECT_FALSE (settings.containsKey (oldInputKey)) << c.name;
        }
        // The driver box is refreshed to the type reset ended on.
        EXPECT_EQ (selector.getDriverBox().getText(), c.typeAfterReset) << c.name;
    }
}

TEST (StandaloneSettingsSelector, OpenErrorShowsAnAlert)
{
    // The alert is a desktop window: a desktop component first readies a bare X server.
    juce::Component desktopProbe;
    desktopProbe.setSize (10, 10);
    {
        // Scoped, so the probe's desktop mouse is gone before the rig is built.
        keltav::uitest::DesktopMouse ready (desktopProbe);
        if (! ready.isOnDesktop())
            GTEST_SKIP() << "needs a display";
    }

    TestAudioDeviceType* type = nullptr;
    SelectorRig rig ([&type] (juce::AudioDeviceManager& dm)
    {
        auto types = singleType (dm, "ASIO", { deviceSpec ("Box", 2, 2) });
        // The type is kept so the test can make its next open fail.
        type = types[0];
        return types;
    });
    auto& rates = rig.selector->getSampleRateBox();
    ASSERT_EQ (rates.getSelectedId(), 44100);

    // From here on, opening a device of this type fails with this message.
    type->openError = "The driver refused to open.";
    // Changing the rate reopens the device; that open fails and raises the alert.
    SelectorRig::choose (rates, 48000);
    const auto& alert = rig.selector->getErrorBox();
    ASSERT_TRUE (alert.isShowing());
    EXPECT_EQ (alert.getTitle(), "Error when trying to open audio device!");
    EXPECT_EQ (alert.getMessage(), "The driver refused to open.");
    // A SafePointer turns null when its window is deleted, which lets the test see the alert
    // close.
    juce::Component::SafePointer<juce::AlertWindow> first (alert.getWindow());
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getName(), "Error when trying to open audio device!");
    EXPECT_EQ (first->getNumButtons(), 1);
    juce::StringArray buttons;
    // Collects the captions of the alert's text buttons to check that the only one is OK.
    for (auto* child : first->getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (child))
            buttons.add (b->getButtonText());
    EXPECT_EQ (buttons, juce::StringArray ("OK"));

    // The controls show what the device manager ended up with.
    EXPECT_EQ (rates.getSelectedId() == 0 || rates.getSelectedId() == 44100, true);

    // A later error replaces the first alert; the last one closes with the selector.
    type->openError = "Still refusing.";
    // A second error replaces the first alert rather than stacking a second one on it.
    rig.selector->showDeviceError ("Still refusing.");
    EXPECT_EQ (first, nullptr);
    juce::Component::SafePointer<juce::AlertWindow> second (alert.getWindow());
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (alert.getMessage(), "Still refusing.");
    // Destroying the selector closes the alert that is still open.
    rig.selector.reset();
    EXPECT_EQ (second, nullptr);
}

TEST (StandaloneSettingsSelector, EmptyTypeShowsNoDevice)
{
    SelectorRig rig ([] (juce::AudioDeviceManager& dm)
    {
        auto types = addTestDeviceTypes (dm, false);
        return types;
    });
    // This type lists no devices in the default set, so refreshing onto it leaves no device open.
    storePreferredDriverType (&rig.settings, "Windows Audio (Exclusive Mode)");
    rig.selector->refreshAll();
    ASSERT_EQ (rig.dm.getCurrentAudioDevice(), nullptr);

    auto& s = *rig.selector;
    EXPECT_EQ (s.getOutputDeviceBox().getText(), "");
    EXPECT_EQ (s.getOutputDeviceBox().getTextWhenNothingSelected(), "No device");
    EXPECT_EQ (s.getInputDeviceBox().getTextWhenNothingSelected(), "No device");
    EXPECT_EQ (s.getSampleRateBox().getTextWhenNothingSelected(), "No sample rates");
    EXPECT_EQ (s.getBufferSizeBox().getTextWhenNothingSelected(), "No buffer sizes");
    // Every control that needs a device is disabled.
    for (auto* c : std::initializer_list<juce::Component*> { &s.getSampleRateBox(), &s.getBufferSizeBox(), &s.getTestButton(),
                                                             &s.getOutputDeviceBox(), &s.getInputDeviceBox() })
        EXPECT_FALSE (c->isEnabled()) << c->getName();
    // The driver box stays enabled, so another type can still be chosen.
    EXPECT_TRUE (s.getDriverBox().isEnabled());
    EXPECT_FALSE (s.getOutputViewport().isVisible());
    EXPECT_FALSE (s.getInputViewport().isVisible());
    // The empty grids keep their labels and frames and say why they are empty.
    EXPECT_TRUE (s.getOutputChannelsLabel().isVisible());
    EXPECT_TRUE (s.getInputChannelLabel().isVisible());
    // Index 0 is the output frame and 1 the input frame; the frames keep their size with no
    // device.
    EXPECT_EQ (s.getGridFrame (0), juce::Rectangle<int> (160, 136, 438, 144)) << "the frames stay";
    EXPECT_EQ (s.getGridText (0), "Windows Audio (Exclusive Mode) lists no output device.");
    EXPECT_EQ (s.getGridText (1), "Windows Audio (Exclusive Mode) lists no input device.");
    // A type with no device is not an open error, so no alert is shown.
    EXPECT_FALSE (s.getErrorBox().isShowing());

    // No device types at all (a machine without sound hardware): the same, and the driver box too.
    juce::AudioDeviceManager bare;
    juce::PropertySet settings;
    SettingsLookAndFeel lnf;
    {
        StyledAudioDeviceSelector none (bare, 1, 2, lnf, &settings);
        // Checked only when building the selector left the bare manager without a device, since
        // the types the platform supplies decide whether one opens.
        if (bare.getCurrentAudioDevice() == nullptr)
        {
            EXPECT_FALSE (none.getSampleRateBox().isEnabled());
            EXPECT_EQ (none.getBufferSizeBox().getTextWhenNothingSelected(), "No buffer sizes");
        }
    }
}

// An empty channel grid says why: the driver lists no device, the device does not run, or it
// has no channels on that side. A grid with channels says nothing.
TEST (StandaloneSettingsSelector, EmptyGridsSayWhy)
{
    struct Case
    {
        const char* name;
        juce::Array<TestDeviceSpec> devices;
        const char* outputText;
        const char* inputText;
    };
    // An empty text means the grid has channels and shows no message.
    const Case cases[] = {
        { "outputs only", { deviceSpec ("Out Only", 0, 2) }, "", "This device has no input channels." },
        { "inputs only", { deviceSpec ("In Only", 2, 0) }, "This device has no output channels.", "" },
        { "both", { deviceSpec ("Both", 2, 2) }, "", "" },
        { "no device", {}, "ASIO lists no output device.", "ASIO lists no input device." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The lambda captures c by reference; that is enough because it runs inside the rig's
        // constructor, within this iteration.
        SelectorRig rig ([&] (juce::AudioDeviceManager& dm) { return singleType (dm, "ASIO", c.devices); });
        EXPECT_EQ (rig.selector->getGridText (0), c.outputText);
        EXPECT_EQ (rig.selector->getGridText (1), c.inputText);
        EXPECT_TRUE (rig.selector->getOutputChannelsLabel().isVisible());
        EXPECT_TRUE (rig.selector->getInputChannelLabel().isVisible());
    }

    EXPECT_EQ (StyledAudioDeviceSelector::emptyGridText (true, false, true, "JACK"), "The input device is not running.");
    // With an empty type name the text says "This driver" in place of the name.
    EXPECT_EQ (StyledAudioDeviceSelector::emptyGridText (false, false, false, {}), "This driver lists no output device.");
}

TEST (StandaloneSettingsSelector, RoundingDriverDoesNotReopenOnEveryRefresh)
{
    TestAudioDeviceType* type = nullptr;
    SelectorRig rig ([&type] (juce::AudioDeviceManager& dm)
    {
        // The device's own sizes are 64, 128 and 256; the type's mapping below changes what it
        // actually runs at.
        auto types = singleType (dm, "ASIO", { deviceSpec ("Rounder", 2, 2, { 64, 128, 256 }) });
        type = types[0];
        // Asked for 128 it runs at 120; anything else one sample more.
        type->actualBufferSizeFor = [] (int requested) { return requested == 128 ? 120 : requested + 1; };
        return types;
    });
    // Lets start-up messages settle before the open count is taken.
    keltav::test::pumpMessages (100);
    auto* device = type->getOpenDevice();
    ASSERT_NE (device, nullptr);
    // The device's open counter, read atomically.
    const auto opens = device->opens.load();

    // Every change message refreshes the open panel, which runs the rules again.
    for (int i = 0; i < 5; ++i)
    {
        // Each change message makes the open panel refresh and apply the rules again, which still
        // ask for 128 and get 120. The test expects this to leave the device alone rather than
        // reopen it five times.
        rig.dm.sendChangeMessage();
        keltav::test::pumpMessages (40);
    }
    EXPECT_EQ (type->getOpenDevice(), device);
    EXPECT_EQ (device->opens.load(), opens);
    // 120 is not one of the listed sizes, so nothing is selected and the empty text shows the size
    // the driver runs at.
    EXPECT_EQ (rig.selector->getBufferSizeBox().getTextWhenNothingSelected(), "Current driver buffer: 120 samples");
    EXPECT_FALSE (rig.selector->getErrorBox().isShowing());
}

//==============================================================================
namespace
{
    // The window content's part in opening and closing the panel.
    struct Content : public juce::Component
    {
        // Builds the panel with the holder's output maximum and wraps it in a host. The host's
        // close callback resets settingsHost, so closing destroys the host and the panel with it.
        void open (KelStandalonePluginHolder& holder)
        {
            auto panel = std::make_unique<StandaloneSettingsComponent> (holder, holder.deviceManager, 1,
                                                                        StandaloneSettingsComponent::maxOutputsFor (holder));
            settingsHost = createSettingsHost (std::move (panel), this, [this] { settingsHost.reset(); });
            addAndMakeVisible (*settingsHost);
            settingsHost->setBounds (getLocalBounds());
            // toFront (true) also gives the host keyboard focus, which the Escape checks depend
            // on.
            settingsHost->toFront (true);
        }

        // Something to dim in the snapshots: a banner strip over an editor-grey area.
        void paint (juce::Graphics& g) override
        {
            // Off by default, so content used only for input tests paints nothing.
            if (! paintBackdrop)
                return;
            g.fillAll (juce::Colour (0xFF4A4F55));
            g.setColour (StandaloneColours::bannerFill());
            // A strip 49 pixels high across the top, painted in the banner colour.
            g.fillRect (0, 0, getWidth(), 49);
        }

        std::unique_ptr<StandaloneSettingsHost> settingsHost;
        bool paintBackdrop = false;
    };

    juce::Array<TestAudioDeviceType*> asioFourInTwoOut (juce::AudioDeviceManager& dm)
    {
        // Four inputs and two outputs with standard buffer sizes only, so the buffer box lists all
        // four.
        auto s = deviceSpec ("Test ASIO Interface", 4, 2, { 64, 128, 256, 512 });
        s.sampleRates = { 44100.0, 48000.0, 96000.0 };
        return singleType (dm, "ASIO", { s });
    }
}

// JACK's server stopping cleanly takes its ports away before it goes, and JACK's device looks
// at them later, on the message thread; JACK's library frees what that look reads once it is
// next asked for a client, and until then its thread may call the device. Whatever asks the
// driver again (the open panel refreshing on the change, the rules applied again, RESET
// AUDIO, another driver chosen) lets the device go right after asking, never before. The
// server back, the chosen device opens again.
TEST (StandaloneSettingsSelector, DriverAskedAgainAfterItsServerStoppedLetsTheDeviceGo)
{
    // Four ways the driver gets asked again after its server stopped.
    const std::pair<const char*, std::function<void (SelectorRig&)>> cases[] = {
        { "the panel refreshes", [] (SelectorRig& r) { r.selector->refreshAll(); } },
        { "the rules are applied again", [] (SelectorRig& r) { applyDevicePreferences (r.dm, &r.settings, 2); } },
        { "RESET AUDIO", [] (SelectorRig& r) { r.selector->resetAudio(); } },
        { "another driver chosen", [] (SelectorRig& r)
          { SelectorRig::choose (r.selector->getDriverBox(), SelectorRig::idOf (r.selector->getDriverBox(), "Windows Audio")); } },
    };
    for (const auto& [name, askAgain] : cases)
    {
        SCOPED_TRACE (name);
        SelectorRig rig;
        // The type the default rig opened its device from.
        auto* type = rig.types[0];
        // Counters of misuse of the device after the library let go of it.
        const auto faults = type->getLibraryFaults();
        ASSERT_TRUE (isDeviceRunning (rig.dm));

        // The server stops, so the ports go away before the driver is asked again.
        type->setServerRunning (false);
        askAgain (rig);
        keltav::test::pumpMessages (50);
        // All three counters at zero mean the device was not used after the library freed what it
        // reads.
        EXPECT_EQ (faults->staleAborts, 0);
        EXPECT_EQ (faults->deletedWhileKept, 0);
        EXPECT_EQ (faults->threadsCutOff, 0);
        // After asking, the type holds no open device.
        EXPECT_EQ (type->getOpenDevice(), nullptr);

        type->setServerRunning (true);
        // Checked only while the type is still current; after another driver is chosen there is
        // nothing of it to reopen.
        if (rig.dm.getCurrentAudioDeviceType() == "ASIO")
        {
            EXPECT_EQ (chosenDeviceName (rig.dm), "Test ASIO Interface");
            // reopenChosenDevice reports that the chosen device is listed again once the server is
            // back.
            EXPECT_TRUE (reopenChosenDevice (rig.dm, &rig.settings, 2, false).listed);
        }
        EXPECT_TRUE (isDeviceRunning (rig.dm));
        EXPECT_EQ (faults->total(), 0);
    }
}

TEST (StandaloneSettingsPanel, LayoutAt644By608)
{
    // The layout is checked with and without a possible feedback loop, which decides whether the
    // mute button appears.
    for (bool feedback : { true, false })
    {
        HolderRig rig (asioFourInTwoOut);
        rig.holder->hasPotentialFeedbackLoop = feedback;
        StandaloneSettingsComponent panel (*rig.holder, rig.holder->deviceManager, 1,
                                           StandaloneSettingsComponent::maxOutputsFor (*rig.holder));
        EXPECT_EQ (StandaloneSettingsComponent::maxOutputsFor (*rig.holder), 2);
        EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 644, 608));
        EXPECT_EQ (panel.getSelector().getBounds(), juce::Rectangle<int> (16, 48, 612, 496)) << "the selector keeps its width";
        EXPECT_EQ (panel.getCloseButton().getBounds(), juce::Rectangle<int> (518, 552, 110, 32));
        // With the mute button shown, RESET AUDIO moves from x 201 to x 256.
        EXPECT_EQ (panel.getResetButton().getBounds(), juce::Rectangle<int> (feedback ? 256 : 201, 552, 132, 32));
        EXPECT_EQ (panel.getMuteButton().isVisible(), feedback);
        if (feedback)
        {
            EXPECT_EQ (panel.getMuteButton().getBounds(), juce::Rectangle<int> (16, 552, 110, 32));
        }
        EXPECT_EQ (panel.getBrandLabel().getY(), 8);
        EXPECT_EQ (panel.getTitleLabel().getX(), panel.getBrandLabel().getRight());
        EXPECT_EQ (panel.getBrandLabel().getText(), "kelDSP  |");
        EXPECT_EQ (panel.getTitleLabel().getText(), "Audio Settings");

        // Inside the selector the right-hand controls follow its 612 pixels.
        auto& s = panel.getSelector();
        // These are the selector's own coordinates: the driver box ends 16 pixels from its
        // 612-pixel right edge (612 - 184 + 168 = 596).
        EXPECT_EQ (s.getDriverBox().getBounds(), juce::Rectangle<int> (612 - 184, 16, 168, 32));
        EXPECT_EQ (s.getTestButton().getBounds(), juce::Rectangle<int> (612 - 94, 96, 78, 32));
        EXPECT_EQ (s.getInputMeter().getBounds(), juce::Rectangle<int> (612 - 126, 292, 110, 24));
        EXPECT_LE (s.getGridFrame (1).getRight(), s.getWidth()) << "the grid frames are not clipped";

        // A taller selector makes a taller card; a shorter one never a smaller card.
        s.setSize (612, 600);
        EXPECT_EQ (panel.getHeight(), 712);
        // A smaller selector leaves the card at its 644-by-608 minimum.
        s.setSize (580, 480);
        EXPECT_EQ (panel.getBounds().getWidth(), 644);
        EXPECT_EQ (panel.getHeight(), 608);
    }
}

TEST (StandaloneSettingsPanel, EscapeAndClicksOutsideTheCardClose)
{
    HolderRig rig (asioFourInTwoOut);
    Content content;
    content.setSize (992, 769);

    content.open (*rig.holder);
    auto* host = content.settingsHost.get();
    ASSERT_NE (host, nullptr);
    // The card is centred in the content: (992 - 644) / 2 = 174 and (769 - 608) / 2 = 80.
    EXPECT_EQ (host->panel->getBounds(), juce::Rectangle<int> ((992 - 644) / 2, (769 - 608) / 2, 644, 608));
    EXPECT_TRUE (host->getWantsKeyboardFocus());

    // Keys other than Escape are not consumed by the host.
    EXPECT_FALSE (host->keyPressed (juce::KeyPress ('a')));
    // A mouse-up inside the card keeps the panel open.
    host->mouseUp (keltav::uitest::mouseEvent (*host, host->panel->getBounds().getCentre().toFloat()));
    EXPECT_NE (content.settingsHost, nullptr) << "a mouse-up inside the card";
    EXPECT_TRUE (host->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (content.settingsHost, nullptr);

    content.open (*rig.holder);
    host = content.settingsHost.get();
    // The point (5, 5) lies on the backdrop, outside the card that starts at (174, 80).
    host->mouseUp (keltav::uitest::mouseEvent (*host, { 5.0f, 5.0f }));
    EXPECT_EQ (content.settingsHost, nullptr) << "a mouse-up on the backdrop";

    content.open (*rig.holder);
    // The click is posted, so the test waits up to 1000 ms for the host to go.
    content.settingsHost->panel->getCloseButton().triggerClick();
    EXPECT_TRUE (keltav::test::pumpUntil ([&] { return content.settingsHost == nullptr; }, 1000)) << "CLOSE";

    // A content already gone: closing does nothing.
    auto orphan = std::make_unique<Content>();
    orphan->open (*rig.holder);
    // The host is moved out so it outlives the content that opened it.
    auto keptHost = std::move (orphan->settingsHost);
    orphan.reset();
    // Escape is still consumed, but the panel stays because there is no content left to close it.
    EXPECT_TRUE (keptHost->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_NE (keptHost->panel, nullptr);
}

TEST (StandaloneSettingsPanel, RealMouseAndKeyboardPaths)
{
    HolderRig rig (asioFourInTwoOut);
    Content content;
    content.setSize (992, 769);
    // Puts the content on the desktop so real mouse and key events reach it.
    keltav::uitest::DesktopMouse desktop (content);
    if (! desktop.isOnDesktop())
        GTEST_SKIP() << "needs a display";

    // A press inside the card released over the backdrop belongs to the card: still open.
    content.open (*rig.holder);
    const auto card = content.settingsHost->panel->getBounds();
    // The press lands inside the card; its release at (20, 700) lands on the backdrop.
    desktop.down ({ (float) card.getX() + 300.0f, (float) card.getY() + 20.0f });
    desktop.up ({ 20.0f, 700.0f });
    keltav::test::pumpMessages (30);
    ASSERT_NE (content.settingsHost, nullptr);
    // A full press and release on the backdrop closes the panel.
    desktop.click ({ 20.0f, 700.0f });
    keltav::test::pumpMessages (30);
    EXPECT_EQ (content.settingsHost, nullptr) << "a click on the backdrop";

    content.open (*rig.holder);
    auto& box = content.settingsHost->panel->getSelector().getSampleRateBox();
    // Focus goes to a box inside the card, so Escape has to pass up from that child to the host.
    box.grabKeyboardFocus();
    keltav::test::pumpMessages (50);
    auto* peer = content.getPeer();
    ASSERT_NE (peer, nullptr);
    ASSERT_TRUE (box.hasKeyboardFocus (true));
    // The key is sent through the window's peer, as the platform would deliver it.
    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (content.settingsHost, nullptr);
}

TEST (StandaloneSettingsPanel, MuteToggleFollowsTheHolder)
{
    HolderRig rig (asioFourInTwoOut);
    StandaloneSettingsComponent panel (*rig.holder, rig.holder->deviceManager, 1, 2);
    auto& mute = panel.getMuteButton();
    // The holder starts with input muted.
    ASSERT_TRUE ((bool) rig.holder->shouldMuteInput.getValue());
    EXPECT_EQ (mute.getButtonText(), "MUTED");
    EXPECT_TRUE (mute.getToggleState());
    // The button carries a dangerWhenOn property.
    EXPECT_TRUE ((bool) mute.getProperties()["dangerWhenOn"]);

    // The holder's Value notifies its listeners asynchronously, so the test waits for the caption
    // to follow.
    rig.holder->shouldMuteInput = false;
    EXPECT_TRUE (keltav::test::pumpUntil ([&] { return mute.getButtonText() == "LIVE"; }, 1000));
    EXPECT_FALSE (mute.getToggleState());

    // A click sets the holder's mute Value back on, and the holder's muteInput flag follows it.
    mute.triggerClick();
    EXPECT_TRUE (keltav::test::pumpUntil ([&] { return (bool) rig.holder->shouldMuteInput.getValue(); }, 1000));
    EXPECT_TRUE (keltav::test::pumpUntil ([&] { return mute.getButtonText() == "MUTED"; }, 1000));
    EXPECT_TRUE (keltav::test::pumpUntil ([&] { return rig.holder->muteInput.load(); }, 1000));
}

//==============================================================================
namespace
{
    struct SnapshotWindow
    {
        // A window with no title bar owns a content of 992 by 769. It opens the panel and pumps
        // messages so layout and painting finish before any snapshot.
        explicit SnapshotWindow (HolderRig& rig)
            : window ("kelTAV", juce::Colours::black, 0, false)
        {
            content = new Content();
            content->setSize (992, 769);
            window.setUsingNativeTitleBar (false);
            window.setTitleBarHeight (0);
            // The window owns the content; the content pointer kept below does not own it.
            window.setContentOwned (content, true);
            content->paintBackdrop = true;
            // Puts the window on the desktop with the mouse at (20, 20).
            mouse = std::make_unique<keltav::uitest::DesktopMouse> (window, juce::Point<int> (20, 20));
            content->open (*rig.holder);
            keltav::test::pumpMessages (100);
        }

        // Closes any open popup menu, such as the buffer menu from Snapshots, and lets its
        // messages run before the mouse helper and the window go.
        ~SnapshotWindow()
        {
            juce::PopupMenu::dismissAllActiveMenus();
            keltav::test::pumpMessages (30);
            mouse.reset();
        }

        // Writes each snapshot at scale 1 and again at scale 2, adding "@2x" to the name of the
        // second.
        void save (const juce::String& name)
        {
            for (float scale : { 1.0f, 2.0f })
            {
                auto s = keltav::uitest::snapshot (*content, scale);
                keltav::uitest::writePng (s, name + (scale > 1.0f ? "@2x" : ""));
            }
        }

        juce::DocumentWindow window;
        Content* content;
        std::unique_ptr<keltav::uitest::DesktopMouse> mouse;
    };
}

// The input meter shows the device's input and falls to silence as soon as no device feeds
// it: one that stopped, one gone silent (the holder's watch says so) or none at all. JUCE's
// level stays at its last value.
TEST (StandaloneSettingsPanel, InputMeterFallsToSilenceWhileNoDeviceRuns)
{
    struct Case
    {
        const char* name;
        // Takes the running device away in one of three ways once the meter is lit.
        std::function<void (HolderRig&, TestAudioDeviceType&, StandaloneSettingsComponent&)> takeAway;
    };
    const Case cases[] = {
        { "the driver closes the device", [] (HolderRig&, TestAudioDeviceType& type, StandaloneSettingsComponent&)
          { type.setServerRunning (false); } },
        { "the device goes silent and unlisted (ALSA's unplugged interface)",
          [] (HolderRig& rig, TestAudioDeviceType& type, StandaloneSettingsComponent&)
          {
              // The device drops out of the listing and stops running; the holder's watch has up
              // to 6000 ms to set deviceLost.
              type.setListing (false);
              rig.device()->runInRealTime (false);
              ASSERT_TRUE (keltav::test::pumpUntil ([&] { return (bool) rig.holder->deviceLost.getValue(); }, 6000));
          } },
        { "a driver with no device is chosen", [] (HolderRig&, TestAudioDeviceType&, StandaloneSettingsComponent& panel)
          {
              auto& box = panel.getSelector().getDriverBox();
              // A type with no device is chosen, leaving none open.
              box.setSelectedId (SelectorRig::idOf (box, "Windows Audio (Exclusive Mode)"), juce::sendNotificationSync);
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TestAudioDeviceType* type = nullptr;
        HolderRig rig ([&type] (juce::AudioDeviceManager& dm)
        {
            auto types = addTestDeviceTypes (dm, false);
            type = types[0];
            return types;
        });
        ASSERT_NE (rig.device(), nullptr);
        // The device runs in real time, so its callbacks feed the meter.
        rig.device()->runInRealTime (true);
        SnapshotWindow w (rig);
        auto& panel = *w.content->settingsHost->panel;
        auto& meter = panel.getSelector().getInputMeter();
        // The meter's area in content coordinates, where brightness is measured in both snapshots.
        const auto area = w.content->getLocalArea (&meter, meter.getLocalBounds());

        // poll() has to run before getLevel() shows new input, so the wait calls it each time.
        EXPECT_TRUE (keltav::test::pumpUntil ([&] { meter.poll(); return meter.getLevel() > 0.02f; }, 3000))
            << "the stand-in's sine shows: " << meter.getLevel();
        w.content->repaint();
        const auto lit = keltav::uitest::snapshot (*w.content, 1.0f);

        c.takeAway (rig, *type, panel);
        keltav::test::pumpMessages (100);
        meter.poll();
        // With no device feeding it, the meter reads exactly zero rather than holding its last
        // level.
        EXPECT_EQ (meter.getLevel(), 0.0f);
        w.content->repaint();
        const auto dark = keltav::uitest::snapshot (*w.content, 1.0f);
        // The dark meter has to be at least 20 less in mean brightness than the lit one.
        EXPECT_LT (keltav::uitest::meanBrightness (dark, area), keltav::uitest::meanBrightness (lit, area) - 20.0f);
        // Stops real-time running for any device still open before the next case.
        if (auto* d = rig.device())
            d->runInRealTime (false);
    }
}

TEST (StandaloneSettingsPanel, Snapshots)
{
    {
        HolderRig rig (asioFourInTwoOut);
        // Unmuted, so the snapshots show the panel in its live state.
        rig.holder->shouldMuteInput = false;
        SnapshotWindow w (rig);
        auto& panel = *w.content->settingsHost->panel;
        EXPECT_EQ (panel.getSelector().getInputGrid().getNumToggles(), 4);

        // The card over the dimmed content: the backdrop darkens, the card is opaque-ish.
        auto s = keltav::uitest::snapshot (*w.content, 1.0f);
        // This strip lies left of the card, which starts at x 174, so it measures only the dimmed
        // backdrop.
        const auto dimmed = keltav::uitest::meanBrightness (s, { 0, 100, 100, 60 });
        EXPECT_NEAR (dimmed, 0x4C * 0.5f, 6.0f) << "the content shows through at half brightness";
        w.save ("standalone-settings-asio");

        // Opens the buffer menu and gives it 200 message rounds to appear.
        panel.getSelector().getBufferSizeBox().showPopup();
        keltav::test::pumpMessages (200);
        auto opened = keltav::uitest::snapshot (*w.content, 1.0f);
        // The menu opened inside the content, below the buffer box.
        const auto boxArea = w.content->getLocalArea (&panel.getSelector(), panel.getSelector().getBufferSizeBox().getBounds());
        // The 100-pixel strip starting 40 pixels below the box's top must differ from the closed
        // snapshot.
        EXPECT_GT (keltav::uitest::regionDifference (s, opened, boxArea.translated (0, 40).withHeight (100)), 1.0f);
        w.save ("standalone-settings-menu");
    }
    {
        // The type lists no devices, so the panel opens on an empty type.
        HolderRig rig ([] (juce::AudioDeviceManager& dm) { return singleType (dm, "ASIO", {}); });
        SnapshotWindow w (rig);
        auto& sel = w.content->settingsHost->panel->getSelector();
        EXPECT_EQ (sel.getOutputDeviceBox().getTextWhenNothingSelected(), "No device");
        EXPECT_EQ (sel.getDriverBox().getText(), "ASIO");
        // The frames say what the boxes above them say: no device.
        const auto shot = keltav::uitest::snapshot (*w.content, 1.0f);
        for (int i = 0; i < 2; ++i)
        {
            const auto frame = w.content->getLocalArea (&sel, sel.getGridFrame (i));
            // A strip 14 pixels high across the middle of the frame, 80 pixels narrower, is
            // compared with the same strip 40 pixels higher.
            const auto textRow = frame.withSizeKeepingCentre (frame.getWidth() - 80, 14);
            EXPECT_GT (keltav::uitest::meanBrightness (shot, textRow),
                       keltav::uitest::meanBrightness (shot, textRow.translated (0, -40)) + 3.0f) << "text in frame " << i;
        }
        w.save ("standalone-settings-no-device");
    }
    {
        // The chosen interface went away (its driver closed it): the rows say so and name it.
        TestAudioDeviceType* type = nullptr;
        HolderRig rig ([&type] (juce::AudioDeviceManager& dm)
        {
            auto types = asioFourInTwoOut (dm);
            type = types[0];
            return types;
        });
        rig.holder->shouldMuteInput = false;
        // The server stops before the window opens, so the panel first appears with the device
        // already lost.
        type->setServerRunning (false);
        ASSERT_TRUE (keltav::test::pumpUntil ([&] { return (bool) rig.holder->deviceLost.getValue(); }));
        SnapshotWindow w (rig);
        auto& sel = w.content->settingsHost->panel->getSelector();
        // The rate and buffer boxes show the selector's unavailable texts, and the output box
        // names the lost interface.
        EXPECT_EQ (sel.getSampleRateBox().getTextWhenNothingSelected(), StyledAudioDeviceSelector::unavailableText);
        EXPECT_EQ (sel.getBufferSizeBox().getTextWhenNothingSelected(), StyledAudioDeviceSelector::unavailableHint);
        EXPECT_EQ (sel.getOutputDeviceBox().getTextWhenNothingSelected(), "Test ASIO Interface (unavailable)");
        w.save ("standalone-settings-unavailable");
    }
}
