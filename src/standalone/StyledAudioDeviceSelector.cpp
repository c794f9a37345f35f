/*
 * Builds the body of the audio settings panel from combo boxes for driver type, sample rate,
 * buffer size and the output and input devices, two scrolling grids of channel toggles, a test
 * button and an input meter. Each user change starts from the device manager's current setup,
 * alters one part and goes through applySetup, which applies it, reapplies the stored device
 * preferences and then refills every control from what the manager reports. refreshAll also runs
 * when the device manager broadcasts a change, except while the applying flag is set. The updating
 * flag makes the controls' own handlers ignore events while refreshAll refills them, and the
 * reapplying flag stops preference passes from nesting.
 */
#include "standalone/StyledAudioDeviceSelector.h"

#include "ui/Typefaces.h"
#include "standalone/DevicePreferences.h"

using namespace keltav;

namespace juce::keltav_standalone
{
    namespace
    {
        // Property key under which each toggle keeps its channel index, so the click handler
        // reports the toggle's current slot rather than the slot it was created for.
        const Identifier channelIndexId { "channelIndex" };

        // Compares only the setup fields this selector edits; applySetup uses it to skip reopening
        // the device when a choice changes nothing.
        bool sameSetup (const AudioDeviceManager::AudioDeviceSetup& a, const AudioDeviceManager::AudioDeviceSetup& b)
        {
            return a.outputDeviceName == b.outputDeviceName
                && a.inputDeviceName == b.inputDeviceName
                && a.useDefaultInputChannels == b.useDefaultInputChannels
                && a.useDefaultOutputChannels == b.useDefaultOutputChannels
                && a.inputChannels == b.inputChannels
                && a.outputChannels == b.outputChannels
                && a.bufferSize == b.bufferSize
                && a.sampleRate == b.sampleRate;
        }
    }

    //==============================================================================
    StyledAudioDeviceSelector::ChannelGridContent::ChannelGridContent (SettingsLookAndFeel& lnf, bool input)
        : lookAndFeel (&lnf), isInput (input)
    {
    }

    // Clears each toggle's look-and-feel pointer before the owned toggles are deleted with the
    // array, the same unhooking the selector's destructor does for its own controls.
    StyledAudioDeviceSelector::ChannelGridContent::~ChannelGridContent()
    {
        for (auto* t : toggles)
            t->setLookAndFeel (nullptr);
    }

    // Reuses the toggles it already has and adds or removes only the difference. For example,
    // going from 6 toggles to 2 names removes the last 4, then relabels toggles 0 and 1.
    void StyledAudioDeviceSelector::ChannelGridContent::setChannelNames (const StringArray& names)
    {
        // Removing from the end keeps the kept toggles at their indices.
        while (toggles.size() > names.size())
        {
            toggles.getLast()->setLookAndFeel (nullptr);
            toggles.removeLast();
        }

        for (int i = 0; i < names.size(); ++i)
        {
            if (i >= toggles.size())
            {
                auto* toggle = toggles.add (new ToggleButton());
                addAndMakeVisible (toggle);
                toggle->setLookAndFeel (lookAndFeel);
                // A click never flips the tick by itself. The state changes only when setStates
                // runs after the device manager reads back the setup, so a refused change, such as
                // one over maxOutputs, leaves the tick as the device has it.
                toggle->setClickingTogglesState (false);
                attachHoverAnimator (*toggle);
                toggle->onClick = [this, toggle]
                {
                    // Reads the index stored on the toggle, which setChannelNames rewrites on
                    // every call.
                    const int index = toggle->getProperties()[channelIndexId];
                    if (onToggle)
                        onToggle (index, isInput);
                };
            }

            auto* toggle = toggles[i];
            toggle->setButtonText (names[i]);
            // Rewritten on every call so a reused toggle reports its current position.
            toggle->getProperties().set (channelIndexId, i);
            toggle->setVisible (true);
        }

        // Lays out the toggles and recomputes the content height the viewport scrolls over.
        resized();
    }

    void StyledAudioDeviceSelector::ChannelGridContent::resized()
    {
        // Even indices go in the left column at x 0 and odd ones at x 201, with row i / 2 on a
        // 30-pixel pitch. Channel 5, for example, lands at x 201, y 60.
        for (int i = 0; i < toggles.size(); ++i)
            toggles[i]->setBounds ((i % 2) == 0 ? 0 : 201, (i / 2) * 30, 144, 24);

        // Rows round up, and the last row's 6-pixel gap is dropped. Five toggles give 3 rows and a
        // height of 3 * 30 - 6 = 84; no toggles give a height of 0.
        const int rows = (toggles.size() + 1) / 2;
        setSize (396, jmax (0, rows * 30 - 6));
    }

    void StyledAudioDeviceSelector::ChannelGridContent::setStates (const BigInteger& bits)
    {
        // Bit i of the setup's channel mask sets toggle i, without notification, so no click
        // handler runs.
        for (int i = 0; i < toggles.size(); ++i)
            toggles[i]->setToggleState (bits[i], dontSendNotification);
    }

    //==============================================================================
    StyledAudioDeviceSelector::StyledAudioDeviceSelector (AudioDeviceManager& dm, int maximumInputs, int maximumOutputs,
                                                          SettingsLookAndFeel& lnf, PropertySet* settingsToUse)
        : deviceManager (&dm),
          maxInputs (jmax (0, maximumInputs)),
          maxOutputs (maximumOutputs < 2 ? 1 : maximumOutputs),
          lookAndFeel (&lnf),
          inputMeter (dm),
          outputGrid (lnf, false),
          inputGrid (lnf, true),
          settings (settingsToUse)
    {
        // Both grids route clicks to channelToggled with their side flag. The initialiser list
        // clamps maxInputs to at least 0 and maxOutputs to at least 1, so a request of 0 or 1
        // outputs gives 1.
        outputGrid.onToggle = inputGrid.onToggle = [this] (int index, bool isInput) { channelToggled (index, isInput); };

        setLookAndFeel (lookAndFeel);
        setOpaque (false);

        const std::pair<Label*, const char*> labels[] {
            { &sampleRateLabel, "Sample rate" }, { &bufferSizeLabel, "Audio buffer size" },
            { &outputLabel, "Output" }, { &outputChannelsLabel, "Output channels" },
            { &inputLabel, "Input" }, { &inputChannelLabel, "Input channel" }
        };
        for (auto& [label, text] : labels)
        {
            label->setText (text, dontSendNotification);
            label->setColour (Label::textColourId, StandaloneColours::text());
            label->setFont (mediumFont (15.0f));
            label->setJustificationType (Justification::centredLeft);
            // Labels let clicks fall through to whatever lies beneath them.
            label->setInterceptsMouseClicks (false, false);
            addAndMakeVisible (label);
        }

        // All five combo boxes, the driver box included, share colours, look-and-feel and hover
        // animation.
        for (auto* box : { &sampleRateBox, &bufferSizeBox, &outputDeviceBox, &inputDeviceBox, &driverBox })
        {
            box->setLookAndFeel (lookAndFeel);
            box->setColour (ComboBox::backgroundColourId, StandaloneColours::controlFill());
            box->setColour (ComboBox::textColourId, Colours::white);
            box->setColour (ComboBox::outlineColourId, Colours::transparentBlack);
            box->setColour (ComboBox::focusedOutlineColourId, StandaloneColours::accent());
            attachHoverAnimator (*box);
            addAndMakeVisible (box);
        }

        sampleRateBox.onChange = [this] { sampleRateChosen(); };
        bufferSizeBox.onChange = [this] { bufferSizeChosen(); };
        outputDeviceBox.onChange = [this] { deviceChosen (false); };
        inputDeviceBox.onChange = [this] { deviceChosen (true); };
        driverBox.onChange = [this] { driverTypeChanged(); };

        testButton.setLookAndFeel (lookAndFeel);
        testButton.setButtonText ("TEST");
        attachHoverAnimator (testButton);
        // The test sound needs a running device; refreshAll disables the button otherwise.
        testButton.onClick = [this] { deviceManager->playTestSound(); };
        addAndMakeVisible (testButton);

        inputMeter.setLookAndFeel (lookAndFeel);
        addAndMakeVisible (inputMeter);

        for (auto [viewport, grid] : { std::pair<Viewport*, ChannelGridContent*> { &outputViewport, &outputGrid },
                                       std::pair<Viewport*, ChannelGridContent*> { &inputViewport, &inputGrid } })
        {
            // The grids are members, so each viewport shows its grid without taking ownership.
            viewport->setViewedComponent (grid, false);
            viewport->setScrollBarsShown (true, false, false, false);   // vertical only when needed
            viewport->setLookAndFeel (lookAndFeel);
            addAndMakeVisible (viewport);
        }

        // The listener is registered before the first refresh, so no change is missed between the
        // two calls.
        deviceManager->addChangeListener (this);
        refreshAll();
    }

    StyledAudioDeviceSelector::~StyledAudioDeviceSelector()
    {
        // Stops listening first, so no refresh can run while the members are being torn down.
        deviceManager->removeChangeListener (this);
        errorBox.close();

        for (auto* box : { &sampleRateBox, &bufferSizeBox, &outputDeviceBox, &inputDeviceBox, &driverBox })
            box->setLookAndFeel (nullptr);
        testButton.setLookAndFeel (nullptr);
        inputMeter.setLookAndFeel (nullptr);
        outputViewport.setLookAndFeel (nullptr);
        inputViewport.setLookAndFeel (nullptr);
        // The grids are declared after the viewports and so are destroyed before them; detaching
        // here keeps the viewports from pointing at destroyed grids.
        outputViewport.setViewedComponent (nullptr, false);
        inputViewport.setViewedComponent (nullptr, false);
        setLookAndFeel (nullptr);
    }

    //==============================================================================
    void StyledAudioDeviceSelector::paint (Graphics& g)
    {
        // Frames are drawn at half alpha, offset by half a pixel and shrunk by one so the 1-pixel
        // line falls on whole pixels inside the frame. An empty frame, as before the first layout,
        // is skipped.
        g.setColour (StandaloneColours::text().withAlpha ((uint8) 0x80));
        for (auto& frame : gridFrames)
            if (frame.getWidth() > 0 && frame.getHeight() > 0)
                g.drawRoundedRectangle ((float) frame.getX() + 0.5f, (float) frame.getY() + 0.5f,
                                        jmax (0.0f, (float) frame.getWidth() - 1.0f),
                                        jmax (0.0f, (float) frame.getHeight() - 1.0f), 8.0f, 1.0f);

        g.setFont (mediumFont (15.0f));
        // The reason text shows only for a grid with no toggles, whose viewport refreshAll has
        // hidden. It is centred in the frame, inset by 16 pixels, on at most two lines.
        for (int i = 0; i < 2; ++i)
            if (gridTexts[i].isNotEmpty())
                g.drawFittedText (gridTexts[i], gridFrames[i].reduced (16), Justification::centred, 2);
    }

    // Gives the most specific reason first: a running device with no channels, then a listed
    // device that isn't running, then a driver that lists nothing. With isInput true, nothing
    // running and nothing listed, a type name "ALSA" gives "ALSA lists no input device.", and an
    // empty name gives "This driver lists no input device."
    String StyledAudioDeviceSelector::emptyGridText (bool isInput, bool deviceRuns, bool deviceListed, const String& typeName)
    {
        const String side (isInput ? "input" : "output");
        if (deviceRuns)
            return "This device has no " + side + " channels.";
        if (deviceListed)
            return "The " + side + " device is not running.";
        return (typeName.isNotEmpty() ? typeName : String ("This driver")) + " lists no " + side + " device.";
    }

    void StyledAudioDeviceSelector::resized()
    {
        // Rows sit 40 pixels apart from y 16, and the right-hand controls are anchored to the
        // width. At a width of 614, sampleRateBox spans 160 to 422 and driverBox spans 430 to 598,
        // leaving a 16-pixel margin. The grid frames keep a fixed 438-pixel width, and the
        // viewports sit 8 pixels inside them.
        const int a = getWidth();
        const auto label = [] (Label& l, int y) { l.setBounds (16, y, 132, 32); };

        label (sampleRateLabel, 16);
        sampleRateBox.setBounds (160, 16, jmax (120, a - 352), 32);
        driverBox.setBounds (a - 184, 16, 168, 32);

        label (bufferSizeLabel, 56);
        bufferSizeBox.setBounds (160, 56, a - 176, 32);

        label (outputLabel, 96);
        outputDeviceBox.setBounds (160, 96, jmax (120, a - 282), 32);
        // The test button ends at a - 16, and the output box ends 28 pixels before it at a - 122.
        testButton.setBounds (a - 94, 96, 78, 32);

        label (outputChannelsLabel, 136);
        gridFrames[0] = { 160, 136, 438, 144 };
        outputViewport.setBounds (168, 144, 422, 128);

        label (inputLabel, 288);
        inputDeviceBox.setBounds (160, 288, jmax (120, a - 314), 32);
        // The meter ends at a - 16. It is 24 pixels high and starts 4 pixels down, which centres
        // it in the 32-pixel row.
        inputMeter.setBounds (a - 126, 292, 110, 24);

        label (inputChannelLabel, 328);
        gridFrames[1] = { 160, 328, 438, 144 };
        inputViewport.setBounds (168, 336, 422, 128);
    }

    //==============================================================================
    StringArray StyledAudioDeviceSelector::deviceNames (bool inputSide) const
    {
        // When the type shares its devices between inputs and outputs, the input side lists the
        // output names, so both boxes offer one list. With no type, the list is empty.
        if (auto* type = deviceManager->getCurrentDeviceTypeObject())
            return type->getDeviceNames (inputSide && type->hasSeparateInputsAndOutputs());
        return {};
    }

    String StyledAudioDeviceSelector::currentDeviceName (bool inputSide) const
    {
        const auto setup = deviceManager->getAudioDeviceSetup();
        auto* type = deviceManager->getCurrentDeviceTypeObject();
        // With no type object the sides count as separate, so the input box reads inputDeviceName.
        const bool separate = type == nullptr || type->hasSeparateInputsAndOutputs();
        return inputSide && separate ? setup.inputDeviceName : setup.outputDeviceName;
    }

    String StyledAudioDeviceSelector::currentTypeName() const
    {
        // The type whose devices the boxes list: before any device opened the device manager
        // names no type, yet works with its first one.
        auto* type = deviceManager->getCurrentDeviceTypeObject();
        // An empty result gives no match in fillDriverBox, so its placeholder shows.
        return type != nullptr ? type->getTypeName() : String();
    }

    StringArray StyledAudioDeviceSelector::driverTypeNames() const
    {
        StringArray names;
        // Duplicate type names appear once. Item ids are index + 1 in this list, and
        // driverTypeChanged maps the id back through a fresh call, so both rely on the same order.
        for (auto* type : deviceManager->getAvailableDeviceTypes())
            names.addIfNotAlreadyThere (type->getTypeName());
        return names;
    }

    void StyledAudioDeviceSelector::fillDeviceBox (ComboBox& box, bool inputSide)
    {
        box.clear (dontSendNotification);
        const auto names = deviceNames (inputSide);
        // Empty names are skipped but their index is kept, so deviceChosen can map id - 1 straight
        // back. Names {"A", "", "B"} give A id 1 and B id 3.
        for (int i = 0; i < names.size(); ++i)
            if (names[i].isNotEmpty())
                box.addItem (names[i], i + 1);

        // The placeholder is blank when devices exist, so refreshAll can later put an unavailable
        // device's name there.
        box.setTextWhenNothingSelected (names.isEmpty() ? "No device" : "");
        const auto current = currentDeviceName (inputSide);
        // A current name that is missing from the list gives indexOf -1 and id 0. An empty name
        // also gives 0, and both leave nothing selected.
        box.setSelectedId (current.isNotEmpty() ? names.indexOf (current) + 1 : 0, dontSendNotification);
    }

    void StyledAudioDeviceSelector::fillDriverBox()
    {
        driverBox.clear (dontSendNotification);
        driverBox.setTextWhenNothingSelected ("Driver");
        const auto names = driverTypeNames();
        for (int i = 0; i < names.size(); ++i)
            if (names[i].isNotEmpty())
                driverBox.addItem (names[i], i + 1);

        // With no match, indexOf gives -1 and the id is 0, so the "Driver" placeholder shows.
        driverBox.setSelectedId (names.indexOf (currentTypeName()) + 1, dontSendNotification);
        driverBox.setVisible (true);
    }

    void StyledAudioDeviceSelector::fillSampleRates()
    {
        sampleRateBox.clear (dontSendNotification);
        sampleRateBox.setTextWhenNothingSelected ("No sample rates");
        auto* device = deviceManager->getCurrentAudioDevice();
        if (device == nullptr)
            return;

        for (auto rate : device->getAvailableSampleRates())
        {
            // The rounded rate is both the label and the item id, so 44100.0 becomes id 44100,
            // "44100 Hz", and sampleRateChosen reads the id back as the rate. A zero rate is
            // skipped because id 0 means no selection, and rates that round alike appear once.
            const int n = roundToInt (rate);
            if (n != 0 && sampleRateBox.indexOfItemId (n) < 0)
                sampleRateBox.addItem (String (n) + " Hz", n);
        }
        sampleRateBox.setSelectedId (roundToInt (device->getCurrentSampleRate()), dontSendNotification);
    }

    void StyledAudioDeviceSelector::fillBufferSizes()
    {
        bufferSizeBox.clear (dontSendNotification);
        bufferSizeBox.setTextWhenNothingSelected ("No buffer sizes");
        auto* device = deviceManager->getCurrentAudioDevice();
        if (device == nullptr)
            return;

        // Only sizes returned by standardBufferSizes are offered, each with its size as its id. A
        // current size outside that list selects nothing and is named in the placeholder, for
        // example "Current driver buffer: 384 samples".
        const auto sizes = standardBufferSizes (device->getAvailableBufferSizes());
        for (auto n : sizes)
            bufferSizeBox.addItem (String (n) + " samples", n);

        const int current = device->getCurrentBufferSizeSamples();
        if (sizes.contains (current))
            bufferSizeBox.setSelectedId (current, dontSendNotification);
        else if (current > 0)
            bufferSizeBox.setTextWhenNothingSelected ("Current driver buffer: " + String (current) + " samples");
    }

    //==============================================================================
    void StyledAudioDeviceSelector::refreshAll()
    {
        // Nested calls return at once. updating stays true through the whole refresh, so control
        // handlers set off while the boxes refill do nothing.
        if (updating)
            return;
        const ScopedValueSetter<bool> refreshing (updating, true);

        // rescanDevices runs before any list is read, and reapplyDevicePreferences before the
        // setup is read, so the boxes and grids show the state after both.
        if (auto* type = deviceManager->getCurrentDeviceTypeObject())
            rescanDevices (*deviceManager, *type);

        reapplyDevicePreferences();

        auto* device = deviceManager->getCurrentAudioDevice();
        // The grids follow the open device's channel names and are emptied when no device is open.
        outputGrid.setChannelNames (device != nullptr ? device->getOutputChannelNames() : StringArray());
        inputGrid.setChannelNames (device != nullptr ? device->getInputChannelNames() : StringArray());
        const auto setup = deviceManager->getAudioDeviceSetup();
        outputGrid.setStates (setup.outputChannels);
        inputGrid.setStates (setup.inputChannels);

        fillDeviceBox (outputDeviceBox, false);
        fillDeviceBox (inputDeviceBox, true);
        fillDriverBox();
        fillSampleRates();
        fillBufferSizes();

        // A chosen device that went away says so, and which it was, rather than offering nothing.
        const bool running = isDeviceRunning (*deviceManager);
        // Only when a device is chosen but not running, the rate and buffer rows drop their lists
        // for the unavailable text and hint. A device box with nothing selected shows the chosen
        // name, for example "USB Audio (unavailable)".
        if (! running && chosenDeviceName (*deviceManager).isNotEmpty())
        {
            sampleRateBox.clear (dontSendNotification);
            sampleRateBox.setTextWhenNothingSelected (unavailableText);
            bufferSizeBox.clear (dontSendNotification);
            bufferSizeBox.setTextWhenNothingSelected (unavailableHint);

            const auto chosen = chosenSetup (*deviceManager);
            for (auto [box, name] : { std::pair { &outputDeviceBox, chosen.outputDeviceName },
                                      std::pair { &inputDeviceBox, chosen.inputDeviceName } })
                if (box->getSelectedId() == 0 && name.isNotEmpty())
                    box->setTextWhenNothingSelected (name + " (unavailable)");
        }

        // An empty grid keeps its label and frame and says why it is empty.
        const bool hasOutputs = outputGrid.getNumToggles() > 0;
        // An empty grid's viewport is hidden so paint can show the reason in its frame. The
        // deviceListed argument is whether that side's list has any device.
        const bool hasInputs = inputGrid.getNumToggles() > 0;
        outputViewport.setVisible (hasOutputs);
        inputViewport.setVisible (hasInputs);
        gridTexts[0] = hasOutputs ? String() : emptyGridText (false, running, ! deviceNames (false).isEmpty(), currentTypeName());
        gridTexts[1] = hasInputs ? String() : emptyGridText (true, running, ! deviceNames (true).isEmpty(), currentTypeName());

        // Rate, buffer size and test need a running device; each device box and the driver box
        // need at least one item.
        sampleRateBox.setEnabled (running);
        bufferSizeBox.setEnabled (running);
        testButton.setEnabled (running);
        outputDeviceBox.setEnabled (outputDeviceBox.getNumItems() > 0);
        inputDeviceBox.setEnabled (inputDeviceBox.getNumItems() > 0);
        driverBox.setEnabled (driverBox.getNumItems() > 0);

        // The selector keeps the width the panel gives it, so nothing is clipped on the right.
        resized();
        repaint();
    }

    void StyledAudioDeviceSelector::applySetup (const AudioDeviceManager::AudioDeviceSetup& setup)
    {
        // applying stays true through the apply and the refresh, so broadcasts the device manager
        // sends meanwhile start no second refresh; the refreshAll at the end runs once.
        const ScopedValueSetter<bool> busy (applying, true);

        // An unchanged setup skips reopening but still refreshes.
        if (! sameSetup (setup, deviceManager->getAudioDeviceSetup()))
        {
            // Preferences are reapplied only after success. The error text goes to showDeviceError
            // either way, and an empty text shows nothing.
            const auto error = deviceManager->setAudioDeviceSetup (setup, true);
            if (error.isEmpty())
                reapplyDevicePreferences();
            showDeviceError (error);
        }
        refreshAll();
    }

    void StyledAudioDeviceSelector::reapplyDevicePreferences()
    {
        // The guard makes a nested call return, and whatever applyDevicePreferences reports is
        // shown as an error.
        if (reapplying)
            return;
        const ScopedValueSetter<bool> guard (reapplying, true);
        showDeviceError (applyDevicePreferences (*deviceManager, settings, maxOutputs));
    }

    void StyledAudioDeviceSelector::showDeviceError (const String& text)
    {
        // An empty text means success, so callers pass results straight through.
        if (text.isEmpty())
            return;
        errorBox.show (errorTitle, text, this);
    }

    void StyledAudioDeviceSelector::resetAudio()
    {
        // Forgets the stored setup, the last input channel and the preferred driver type; with no
        // settings these steps are skipped.
        if (settings != nullptr)
        {
            settings->removeValue (audioSetupKey);
            clearLastInputChannels (settings);
            clearPreferredDriverType (settings);
        }

        const auto asio = findAsioDeviceType (*deviceManager);
        // Only when findAsioDeviceType names a type: the closed device is released first, with its
        // wait, then the manager switches to that type.
        if (asio.isNotEmpty())
        {
            const ScopedValueSetter<bool> busy (applying, true);
            releaseClosedDevice (*deviceManager, driverChangeWaitMilliseconds);
            deviceManager->setCurrentAudioDeviceType (asio, true);
        }

        // A device that went away (a JACK server that was restarted, an interface plugged
        // back in) is opened afresh; one still missing gives way to the driver's default.
        if (! isDeviceRunning (*deviceManager))
        {
            // Both guards are held, so change broadcasts and preference passes stay off until the
            // single pass below.
            const ScopedValueSetter<bool> busy (applying, true);
            const ScopedValueSetter<bool> guard (reapplying, true);
            showDeviceError (reopenChosenDevice (*deviceManager, settings, maxOutputs, true, driverChangeWaitMilliseconds).error);
        }

        // One preference pass and one refresh finish the reset.
        reapplyDevicePreferences();
        refreshAll();
    }

    void StyledAudioDeviceSelector::changeListenerCallback (ChangeBroadcaster*)
    {
        // Broadcasts during applySetup, a driver change or a reset are skipped, because each of
        // those refreshes by itself afterwards.
        if (! applying)
            refreshAll();
    }

    //==============================================================================
    void StyledAudioDeviceSelector::sampleRateChosen()
    {
        if (updating)
            return;
        const int id = sampleRateBox.getSelectedId();
        // The id is the rounded rate in Hz, for example 48000; 0 means nothing is selected and is
        // ignored.
        if (id > 0)
        {
            auto setup = deviceManager->getAudioDeviceSetup();
            setup.sampleRate = id;
            applySetup (setup);
        }
    }

    void StyledAudioDeviceSelector::bufferSizeChosen()
    {
        if (updating)
            return;
        const int id = bufferSizeBox.getSelectedId();
        // The id is the buffer size in samples; 0 means nothing is selected.
        if (id > 0)
        {
            auto setup = deviceManager->getAudioDeviceSetup();
            setup.bufferSize = id;
            applySetup (setup);
        }
    }

    void StyledAudioDeviceSelector::deviceChosen (bool isInput)
    {
        if (updating)
            return;

        auto setup = deviceManager->getAudioDeviceSetup();
        auto* type = deviceManager->getCurrentDeviceTypeObject();
        const bool separate = type == nullptr || type->hasSeparateInputsAndOutputs();

        // Ids are index + 1, so a box with nothing selected reads index -1, which StringArray
        // returns as an empty string, and that side's name stays as it was.
        auto out = deviceNames (false)[outputDeviceBox.getSelectedId() - 1];
        const auto inName = deviceNames (true)[inputDeviceBox.getSelectedId() - 1];
        // With a shared type, a choice in the input box becomes the output device too.
        if (! separate && isInput)
            out = inName;

        if (out.isNotEmpty())
            setup.outputDeviceName = out;
        if (! separate)
            setup.inputDeviceName = setup.outputDeviceName;
        else if (inName.isNotEmpty())
            setup.inputDeviceName = inName;

        // A new device resets that side's channels to the defaults, or both sides' channels when
        // the type shares devices.
        if (! separate)
            setup.useDefaultInputChannels = setup.useDefaultOutputChannels = true;
        else if (isInput)
            setup.useDefaultInputChannels = true;
        else
            setup.useDefaultOutputChannels = true;

        applySetup (setup);
    }

    void StyledAudioDeviceSelector::driverTypeChanged()
    {
        if (updating)
            return;

        const auto names = driverTypeNames();
        // Uses the same list and id mapping as fillDriverBox. No selection, or the type already in
        // use, changes nothing.
        const auto name = names[driverBox.getSelectedId() - 1];
        if (name.isEmpty() || name == currentTypeName())
            return;

        if (settings != nullptr)
        {
            // Remembers the new type and drops the setup stored under audioSetupKey.
            storePreferredDriverType (settings, name);
            settings->removeValue (audioSetupKey);
        }

        {
            // applying covers the release, the type switch and the preference pass, and the
            // refresh after the scope runs once.
            const ScopedValueSetter<bool> busy (applying, true);
            releaseClosedDevice (*deviceManager, driverChangeWaitMilliseconds);
            deviceManager->setCurrentAudioDeviceType (name, true);
            reapplyDevicePreferences();
        }
        refreshAll();
    }

    void StyledAudioDeviceSelector::channelToggled (int index, bool isInput)
    {
        // Clicks during a refresh and negative indices are ignored.
        if (updating || index < 0)
            return;

        auto setup = deviceManager->getAudioDeviceSetup();
        auto* device = deviceManager->getCurrentAudioDevice();

        if (isInput)
        {
            // Input keeps exactly one channel: the mask is cleared and only the clicked bit set,
            // so clicking the ticked channel keeps it ticked. Its name is stored only when the
            // index is within the device's names.
            setup.useDefaultInputChannels = false;
            setup.inputChannels.clear();
            setup.inputChannels.setBit (index);
            if (device != nullptr && index < device->getInputChannelNames().size())
                storeLastInputChannel (*deviceManager, settings, device->getInputChannelNames()[index]);
        }
        else
        {
            setup.useDefaultOutputChannels = false;
            // Output flips one bit within limits. Adding returns without applying when maxOutputs
            // channels are already on. Clearing the last one leaves the mask unchanged, so only
            // useDefaultOutputChannels differs. With maxOutputs 2 and channels 0 and 1 on,
            // clicking 3 does nothing, and clicking 1 leaves only 0.
            const int active = setup.outputChannels.countNumberOfSetBits();
            if (! setup.outputChannels[index])
            {
                if (active >= maxOutputs)
                    return;
                setup.outputChannels.setBit (index);
            }
            else if (active > 1)
            {
                setup.outputChannels.clearBit (index);
            }
        }

        applySetup (setup);
    }
}
