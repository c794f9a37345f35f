/*
 * Runs the standalone window's content: a banner with mute, record and settings buttons over the
 * plug-in's editor, and the settings panel over both while it is open. The Banner listens to the
 * holder's mute, recording, device-lost and no-device values. Each change refreshes its buttons
 * and status line and starts or stops a 16 ms timer, which drives the REC blink, REC's colour fade
 * and the saved-take message. Banner clicks go to StandaloneContent, which mutes the input, starts
 * or stops a take (asking for a folder first when none is set) or opens settings. The content
 * sizes itself to the editor plus the banner, and resizable editors follow the content when it is
 * resized from outside.
 */
#include "standalone/StandaloneContent.h"

#include "ui/Typefaces.h"
#include "standalone/StandaloneWindow.h"
#include "ui/Palette.h"

using namespace keltav;

namespace juce::keltav_standalone
{
    //==============================================================================
    StandaloneContent::Banner::Banner (Value* shouldMuteInputValue, Value* recordingValue, Value* deviceLostValue,
                                       Value* noDeviceValue)
        : shouldMuteInput (shouldMuteInputValue), recording (recordingValue), deviceLost (deviceLostValue),
          noDevice (noDeviceValue)
    {
        addAndMakeVisible (statusLabel);
        // The label starts with the mute warning text; updateStatusLabel below decides whether it
        // is shown.
        statusLabel.setText (mutedWarning, dontSendNotification);
        statusLabel.setFont (boldFont (15.0f));
        statusLabel.setColour (Label::textColourId, Palette::lightText());
        statusLabel.setJustificationType (Justification::centredLeft);
        // The label lets clicks pass to the banner behind it.
        statusLabel.setInterceptsMouseClicks (false, false);

        for (auto* b : { &muteButton, &recordButton, &settingsButton })
        {
            addAndMakeVisible (*b);
            b->setLookAndFeel (&buttonLookAndFeel);
            attachHoverAnimator (*b);
            // The buttons fire on release, so dragging off a button cancels the click.
            b->setTriggeredOnMouseDown (false);
            // The editor keeps the keyboard: its shortcuts work after a click up here.
            b->setWantsKeyboardFocus (false);
            b->setMouseClickGrabsKeyboardFocus (false);
        }

        muteButton.getProperties().set ("dangerWhenOn", true);
        muteButton.onClick = [this]
        {
            // The request is the opposite of the current state; a missing value counts as not
            // muted, so the click then asks to mute.
            const bool requested = ! (shouldMuteInput != nullptr && (bool) shouldMuteInput->getValue());
            // A handler set by the owner decides when there is one; without one, the click writes
            // the value itself, and the value's listener then updates the banner.
            if (onMuteClicked)
                onMuteClicked (requested);
            else if (shouldMuteInput != nullptr)
                shouldMuteInput->setValue (requested);
        };
        // This runs before the lines below: for a muted start it has already set dangerTo to 0,
        // which they copy.
        updateMuteState();

        recordButton.getProperties().set ("dangerWhenOff", true);
        recordButton.getProperties().set ("dangerWhenOn", true);
        // The first frame shows REC as it stays: a muted start does not fade its colour out
        // once the first value change starts the timer.
        dangerAlpha = dangerFrom = dangerTo;
        dangerFading = false;
        recordButton.getProperties().set ("kel_danger_alpha", (double) dangerAlpha);
        updateRecordState();
        settingsButton.setButtonText ("SETTINGS");

        // Listeners are added only after the initial state is set, and each null value is skipped
        // here and in the destructor.
        if (shouldMuteInput != nullptr)
            shouldMuteInput->addListener (this);
        if (recording != nullptr)
            recording->addListener (this);
        for (auto* v : { deviceLost, noDevice })
            if (v != nullptr)
                v->addListener (this);
        updateStatusLabel();
    }

    StandaloneContent::Banner::~Banner()
    {
        stopTimer();
        if (shouldMuteInput != nullptr)
            shouldMuteInput->removeListener (this);
        if (recording != nullptr)
            recording->removeListener (this);
        for (auto* v : { deviceLost, noDevice })
            if (v != nullptr)
                v->removeListener (this);
        // The look-and-feel member is declared after the buttons, so it is destroyed before them;
        // clearing it here keeps the buttons from pointing at it.
        for (auto* b : { &muteButton, &recordButton, &settingsButton })
            b->setLookAndFeel (nullptr);
    }

    void StandaloneContent::Banner::parentHierarchyChanged()
    {
        // The handlers are wired again each time the banner's parents change, and they call
        // whatever onRecordClicked and onSettingsClicked hold at click time, so those can be set
        // later.
        recordButton.onClick = [this] { if (onRecordClicked) onRecordClicked(); };
        settingsButton.onClick = [this] { if (onSettingsClicked) onSettingsClicked(); };
    }

    void StandaloneContent::Banner::paint (Graphics& g)
    {
        g.fillAll (Palette::bannerFill());
        // The separator is one pixel in the bottom row, or nothing on a banner of zero height.
        const int line = jmin (getHeight(), 1);
        g.setColour (Palette::sliderTrack());
        g.fillRect (0, getHeight() - line, getWidth(), line);
    }

    void StandaloneContent::Banner::paintOverChildren (Graphics& g)
    {
        // The record dot appears only while REC is toggled on, that is, while a take runs.
        if (! recordButton.isVisible() || ! recordButton.getToggleState())
            return;

        g.setColour (Colours::white.withAlpha ((uint8) 0xE6));
        const auto b = recordButton.getBounds().toFloat();
        const float cy = b.getY() + b.getHeight() * 0.5f;
        // A 12 px ring sits 22 px into the button, centred vertically; the 9 px dot inside it,
        // inset by 1.5 px, is drawn only while blinkOn is set.
        g.drawEllipse (b.getX() + 22.0f, cy - 6.0f, 12.0f, 12.0f, 1.0f);
        if (blinkOn)
            g.fillEllipse (b.getX() + 23.5f, cy - 4.5f, 9.0f, 9.0f);
    }

    void StandaloneContent::Banner::resized()
    {
        const int w = getWidth();
        // This centres the 32 px buttons when the banner is taller than 50 px. At the 49 px
        // height, (49 - 50) / 2 truncates to 0, so y is 8 and the buttons span 8 to 40.
        int y = (getHeight() - 50) / 2;
        y = y <= 0 ? 8 : y + 8;

        muteButton.setBounds (16, y, 112, 32);
        settingsButton.setBounds (w - 128, y, 112, 32);
        // The right-hand buttons are placed from the right edge: on an 800 px banner, SETTINGS
        // starts at 672 and REC at 552, with 8 px between them.
        recordButton.setBounds (settingsButton.getX() - 120, y, 112, 32);
        const int labelX = muteButton.getRight() + 8;
        // The label fills the gap between MUTE and REC with 8 px on each side, which is 552 - 128
        // - 16 = 408 px at that width; jmax keeps it from going negative.
        statusLabel.setBounds (labelX, y, jmax (0, recordButton.getX() - muteButton.getRight() - 16), 32);
    }

    void StandaloneContent::Banner::updateMuteState()
    {
        const bool muted = shouldMuteInput != nullptr && (bool) shouldMuteInput->getValue();

        // A fade starts only when the mute state differs from REC's enabled state, so repeated
        // calls with the same value leave a running fade alone. Muting fades REC's danger colour
        // towards 0 over 150 ms and unmuting fades it back towards 1, starting from wherever it is
        // now.
        if (recordButton.isEnabled() != ! muted)
        {
            dangerFrom = dangerAlpha;
            dangerTo = muted ? 0.0f : 1.0f;
            dangerFadeStart = now();
            dangerFading = true;
        }

        muteButton.setToggleState (muted, dontSendNotification);
        muteButton.setButtonText (muted ? "MUTED" : "LIVE");
        // REC cannot be pressed while the input is muted.
        recordButton.setEnabled (! muted);
        muteButton.repaint();
        recordButton.repaint();
        settingsButton.repaint();
    }

    void StandaloneContent::Banner::updateRecordState()
    {
        const bool rec = recording != nullptr && (bool) recording->getValue();
        recordButton.setToggleState (rec, dontSendNotification);
        recordButton.setButtonText (rec ? "STOP" : "REC");
        // The dot shows as soon as a take starts, and the timer toggles it from then on.
        blinkOn = rec;
        recordButton.repaint();
        // Settings are locked while a take runs.
        settingsButton.setEnabled (! rec);
        settingsButton.repaint();
        repaint();
    }

    void StandaloneContent::Banner::valueChanged (Value&)
    {
        // A change to any of the four values refreshes everything, because the warning and the
        // timer depend on all of them.
        updateMuteState();
        updateRecordState();
        updateStatusLabel();
        updateTimer();
    }

    void StandaloneContent::Banner::showRecordingSaved (int takeNumber)
    {
        statusText = "Rec " + String (takeNumber) + " DI + Amp saved successfully.";
        // Phase 1 fades the message in, phase 2 holds it, phase 3 fades it out, and phase 0 gives
        // the label back to the warnings. A new saved take restarts at phase 1, even in the middle
        // of an animation.
        statusPhase = 1;
        statusAlpha = 0.0f;
        statusPhaseStart = now();
        statusLabel.setText (statusText, dontSendNotification);
        statusLabel.setAlpha (0.0f);
        statusLabel.setVisible (true);
        updateStatusLabel();
        updateTimer();
    }

    void StandaloneContent::Banner::updateStatusLabel()
    {
        // While the saved message runs, it owns the label and hides any warning.
        if (statusPhase != 0)
        {
            statusLabel.setText (statusText, dontSendNotification);
            statusLabel.setAlpha (jlimit (0.0f, 1.0f, statusAlpha));
            statusLabel.setVisible (statusAlpha > 0.0f);
            return;
        }

        // The warning that matters most: the device, then the mute.
        String warning;
        // noDevice holds text rather than a flag, so any non-empty string is shown as it is.
        if (deviceLost != nullptr && (bool) deviceLost->getValue())
            warning = deviceLostWarning;
        else if (noDevice != nullptr && noDevice->toString().isNotEmpty())
            warning = noDevice->toString();
        else if (shouldMuteInput != nullptr && (bool) shouldMuteInput->getValue())
            warning = mutedWarning;

        if (warning.isNotEmpty())
            statusLabel.setText (warning, dontSendNotification);
        // With no warning the label is hidden; its old text stays but is not shown.
        statusLabel.setAlpha (warning.isNotEmpty() ? 1.0f : 0.0f);
        statusLabel.setVisible (warning.isNotEmpty());
    }

    void StandaloneContent::Banner::updateTimer()
    {
        const bool takeRuns = recording != nullptr && (bool) recording->getValue();
        // The timer runs only while something animates: the saved message, the blink during a
        // take, or REC's fade. At 16 ms that is about 60 ticks a second.
        if (statusPhase == 0 && ! takeRuns && ! dangerFading)
            stopTimer();
        else if (! isTimerRunning())
            startTimer (16);
    }

    void StandaloneContent::Banner::timerCallback()
    {
        const uint32 t0 = now();
        bool needsRepaint = false;
        const bool rec = recording != nullptr && (bool) recording->getValue();

        if (rec)
        {
            // Unsigned subtraction keeps the 500 ms step right even when the millisecond counter
            // wraps.
            if (t0 - lastBlinkToggle >= 500)
            {
                lastBlinkToggle = t0;
                blinkOn = ! blinkOn;
                needsRepaint = true;
            }
        }
        else if (blinkOn)
        {
            // Once a take ends, the dot is cleared on the next tick.
            blinkOn = false;
            needsRepaint = true;
        }

        if (dangerFading)
        {
            // The fade is linear over 150 ms: 75 ms after a mute, t is 0.5 and alpha is 1 + (0 -
            // 1) * 0.5 = 0.5.
            const float t = jlimit (0.0f, 1.0f, (float) (uint32) (t0 - dangerFadeStart) / 150.0f);
            dangerAlpha = dangerFrom + (dangerTo - dangerFrom) * t;
            // The value is stored on the button as a property, where its look-and-feel can read
            // it.
            recordButton.getProperties().set ("kel_danger_alpha", (double) dangerAlpha);
            if (t >= 1.0f)
                dangerFading = false;
            needsRepaint = true;
        }

        if (statusPhase != 0)
        {
            // d counts from the start of the current phase.
            const uint32 d = t0 - statusPhaseStart;
            const float t = jlimit (0.0f, 1.0f, (float) d / 150.0f);
            if (statusPhase == 1)
            {
                statusAlpha = t;
                // Fade-in ends at 150 ms: the message is held at full alpha and timing restarts.
                if (d >= 150) { statusPhase = 2; statusAlpha = 1.0f; statusPhaseStart = t0; }
            }
            else if (statusPhase == 2)
            {
                statusAlpha = 1.0f;
                // After 1500 ms of holding, the fade-out begins.
                if (d >= 1500) { statusPhase = 3; statusPhaseStart = t0; }
            }
            else
            {
                // The fade-out mirrors the fade-in: 60 ms in, alpha is 1 - 0.4 = 0.6, and at 150
                // ms the phase returns to 0 and the warnings come back.
                statusAlpha = jlimit (0.0f, 1.0f, 1.0f - t);
                if (d >= 150) { statusPhase = 0; statusAlpha = 0.0f; }
            }
            needsRepaint = true;
            updateStatusLabel();
        }

        // This stops the timer once nothing animates any more.
        updateTimer();
        if (needsRepaint)
        {
            recordButton.repaint();
            repaint();
        }
    }

    //==============================================================================
    StandaloneContent::StandaloneContent (KelStandaloneWindow& owner)
        : window (&owner),
          banner (&owner.getPluginHolder().shouldMuteInput, &owner.getPluginHolder().recording,
                  &owner.getPluginHolder().deviceLost, &owner.getPluginHolder().noDeviceWarning)
    {
        // The processor's own editor is used when it has one; otherwise a generic editor is built
        // for it.
        auto& processor = *owner.getPluginHolder().processor;
        if (processor.hasEditor())
            editor.reset (processor.createEditorIfNeeded());
        else
            editor = std::make_unique<GenericAudioProcessorEditor> (processor);

        if (editor != nullptr)
        {
            // Listening to the editor lets the content follow the editor's own resizes.
            editor->addComponentListener (this);
            addAndMakeVisible (*editor);
            fitToEditor();
        }

        // The banner is added after the editor, so it sits in front of it.
        addAndMakeVisible (banner);

        banner.onMuteClicked = [this] (bool muted) { setInputMuted (muted); };
        banner.onRecordClicked = [this] { toggleRecording(); };
        banner.onSettingsClicked = [this]
        {
            // This goes through the window's current content rather than this object, so a click
            // opens settings on whatever content the window shows.
            if (auto* content = dynamic_cast<StandaloneContent*> (window->getContentComponent()))
                content->openSettings();
        };
    }

    StandaloneContent::~StandaloneContent()
    {
        // The settings panel goes first, before the editor is torn down.
        settingsHost.reset();
        if (editor != nullptr)
        {
            editor->removeComponentListener (this);
            // The processor is told before its editor is deleted; a holder without a processor is
            // skipped.
            if (auto* processor = window->getPluginHolder().processor.get())
                processor->editorBeingDeleted (editor.get());
            editor.reset();
        }
    }

    Rectangle<int> StandaloneContent::getSizeToContainEditor() const
    {
        if (editor == nullptr)
            return {};
        // The editor's bounds are taken in this component's coordinates, so a scaling transform
        // counts: a 400 x 300 editor scaled by 1.5 needs 600 x 450.
        return getLocalArea (editor.get(), editor->getLocalBounds());
    }

    void StandaloneContent::fitToEditor()
    {
        // The guard makes the resized() that setSize triggers only move the editor, not resize it
        // again, which would call componentMovedOrResized once more.
        const ScopedValueSetter<bool> guard (resizeGuard, true);
        const auto r = getSizeToContainEditor();
        // For that 600 x 450 editor, the content becomes 600 x 499.
        setSize (r.getWidth(), r.getHeight() + bannerHeight);
    }

    void StandaloneContent::componentMovedOrResized (Component&, bool, bool)
    {
        if (editor != nullptr)
            fitToEditor();
    }

    void StandaloneContent::resized()
    {
        // A content shorter than the banner gives the banner all of its height.
        const int b = jmin (getHeight(), bannerHeight);
        banner.setBounds (0, 0, getWidth(), b);

        if (editor != nullptr)
        {
            const auto area = getLocalBounds().withTrimmedTop (b);
            // This is the point just below the banner, expressed in the editor's untransformed
            // coordinates, which is what setTopLeftPosition and the bounds below use.
            const auto topLeft = Point<float> (0.0f, (float) b)
                                     .transformedBy (editor->getTransform().inverted()).roundToInt();
            // An editor of one size keeps it whatever size the window is given from outside.
            if (resizeGuard || ! editor->isResizable())
                editor->setTopLeftPosition (topLeft);
            else
                editor->setBoundsConstrained (editor->getLocalArea (this, area.toFloat()).withPosition (topLeft.toFloat())
                                                  .getSmallestIntegerContainer());
        }

        if (settingsHost != nullptr)
        {
            settingsHost->setBounds (getLocalBounds());
            settingsHost->toFront (true);
        }
    }

    void StandaloneContent::openSettings()
    {
        // A second open only brings the existing panel to the front and gives it the keyboard.
        if (settingsHost != nullptr)
        {
            settingsHost->toFront (true);
            settingsHost->grabKeyboardFocus();
            return;
        }

        auto& holder = window->getPluginHolder();
        auto panel = std::make_unique<StandaloneSettingsComponent> (holder, holder.deviceManager, 1,
                                                                    StandaloneSettingsComponent::maxOutputsFor (holder));
        // The panel's close callback drops the host, which removes the panel from this content.
        settingsHost = createSettingsHost (std::move (panel), Component::SafePointer<Component> (this),
                                           [this] { settingsHost.reset(); });
        addAndMakeVisible (*settingsHost);
        settingsHost->setBounds (getLocalBounds());
        settingsHost->toFront (true);
        settingsHost->grabKeyboardFocus();
    }

    void StandaloneContent::toggleRecording()
    {
        auto& holder = window->getPluginHolder();
        // A running take is stopped here directly, which is the STOP click.
        if (holder.isRecordingRunning())
        {
            holder.stopRecording (true, {});
            return;
        }

        // The chooser asked already: its answer starts the take.
        if (window->isChoosingRecordingsFolder())
        {
            window->getFolderChooser()->getWindow().toFront (true);
            return;
        }

        // The weak reference makes a chooser that answers after the window has gone do nothing.
        WeakReference<KelStandaloneWindow> weakWindow (window);
        if (window->hasRecordingsFolder())
            window->beginRecording (true);
        else
            window->chooseRecordingsFolder ([weakWindow] (bool chosen)
                                            {
                                                // The chooser's answer is passed on to
                                                // beginRecording as it is.
                                                if (auto* w = weakWindow.get())
                                                    w->beginRecording (chosen);
                                            },
                                            false);
    }

    void StandaloneContent::setInputMuted (bool muted)
    {
        auto& holder = window->getPluginHolder();
        // Muting during a take ends the take first: the recording value goes false, which the
        // banner hears, and then the take stops.
        if (muted && holder.isRecordingRunning())
        {
            holder.recording.setValue (false);
            holder.stopRecording (true, {});
        }
        // Unmuting only sets the value and never starts a take.
        holder.shouldMuteInput.setValue (muted);
    }
}
