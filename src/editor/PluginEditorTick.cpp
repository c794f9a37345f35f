// The editor's tick: what it runs each frame, when it rests (unseen), and the focus and
// window-state chores that ride on it.
#include "editor/PluginEditor.h"
#include "editor/XEventQueue.h"
#include "ui/AnimationRegistries.h"
#include "ui/ParameterBinding.h"
#include "pages/EditorPage.h"
#include "presets/PresetBar.h"
#include "processor/PluginProcessor.h"

using namespace keltav;

void KelTavAmpAudioProcessorEditor::timerCallback()
{
    audioProcessor.runTimerTick();
    // Clicks and keys the last tick's round trips (hover checks) read past the event loop.
    keltav::xevents::handOnQueuedEvents();

    // Whether the window was minimised is an X round trip: asked twice a second, not per tick.
    if (--ticksToScreenCheck <= 0)
    {
        ticksToScreenCheck = 32;
        followScreenState();
    }
    if (pausedOffScreen)
        return;

    if (const auto reactions = pendingReactions.exchange (0, std::memory_order_acq_rel); reactions != 0)
        runReactions (reactions);
    for (auto& page : pages)
        page->runPendingReactions();
    ParameterBinding::applyAllPendingValues();

    // The cabinet slots' loads and the idle meters' fall.
    audioProcessor.tickIdleMeters();
    refreshPresetName();
    const auto now = nowMs();
    checkHostChannelLayout();

    // The clock may step backwards; a negative difference counts as no time.
    float dt = 1.0f / 60.0f;
    if (lastTickMs != 0)
        dt = juce::jlimit (0.0f, 0.1f, (float) (juce::int32) (now - lastTickMs) / 1000.0f);
    lastTickMs = now;
    tickHoverFades (dt);
    tickFlashes();
    restTooltips (now);
    tickTimedAnimations();

    for (auto* popup : { inputPopup.get(), gatePopup.get(), outputPopup.get() })
        if (popup != nullptr)
            popup->tick ((juce::int32) now);

    for (auto& page : pages)
        if (page->isVisible())
            page->tick (now);

    rescanWhenDefaultPresetExists();

    // Each bar repaints itself, and only when its shown level moves.
    inputBar.refresh();
    outputBar.refresh();

    if (presetBar != nullptr && presetFlashStartMs != 0)
        repaint (presetBar->getBounds());

    takeInitialFocus();
    if (focusReclaimPending)
        reclaimFocus();
}

void KelTavAmpAudioProcessorEditor::followPeer()
{
    if (getPeer() != nullptr)
    {
        stopTimer();
        if (vblankTicks == nullptr)
            vblankTicks = std::make_unique<juce::VBlankAttachment> (this, [this] { onVBlank(); });
    }
    else
    {
        vblankTicks.reset();
        if (! isTimerRunning())
            startTimer (16);
    }
}

void KelTavAmpAudioProcessorEditor::onVBlank()
{
    // One tick per 16 ms as on the timer, at most one per blank: at 60 Hz every blank ticks,
    // at 100 Hz five of eight. A tick that comes late does not make the next one early.
    const auto now = juce::Time::getMillisecondCounterHiRes();
    if (now < nextVBlankTickMs)
        return;
    nextVBlankTickMs += 16.0;
    if (nextVBlankTickMs <= now)
        nextVBlankTickMs = now + 16.0;
    timerCallback();
}

bool KelTavAmpAudioProcessorEditor::isWorthTicking() const
{
    auto* peer = getPeer();
    if (peer == nullptr)
        return true;
    for (auto* c = static_cast<const juce::Component*> (this); c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;
    return ! peer->isMinimised();
}

void KelTavAmpAudioProcessorEditor::followScreenState()
{
    const bool wasPaused = std::exchange (pausedOffScreen, ! isWorthTicking());
    if (wasPaused == pausedOffScreen)
        return;

    // The tooltip window asks the X server where the pointer is about 18 times a second
    // (its own timer and JUCE's global mouse watch): it exists only while the editor shows.
    if (pausedOffScreen)
    {
        tooltipWindow.reset();
    }
    else
    {
        ticksToScreenCheck = 32;
        lastPointerMs = nowMs();
        tooltipWindow = std::make_unique<juce::TooltipWindow> (this, 700);
    }
}

void KelTavAmpAudioProcessorEditor::pointerMoved()
{
    lastPointerMs = nowMs();
    if (tooltipWindow == nullptr && ! pausedOffScreen)
        tooltipWindow = std::make_unique<juce::TooltipWindow> (this, 700);
}

void KelTavAmpAudioProcessorEditor::restTooltips (juce::uint32 now)
{
    // The tooltip window and JUCE's global mouse watch look for the pointer about 18 times a
    // second, each look a wake-up and an X round trip: once the pointer has rested a while
    // (a tip that showed has been read) the window goes, and the next move brings it back.
    if (tooltipWindow != nullptr && getPeer() != nullptr && (juce::int32) (now - lastPointerMs) > tooltipRestMs)
        tooltipWindow.reset();
}

void KelTavAmpAudioProcessorEditor::focusMoved (juce::Component* focused)
{
    // A list or menu that held the keyboard focus has closed and taken it along, or the window
    // got the system's focus only after the editor had asked for it: the focus is with nothing
    // or with the window itself, so the keys would miss the shortcuts. The tick takes it back.
    if (focused == nullptr || focused == getTopLevelComponent())
        focusReclaimPending = true;
    // A window coming back from the task bar gets the focus.
    followScreenState();
}

void KelTavAmpAudioProcessorEditor::reclaimFocus()
{
    // Behind an open popup, or while the editor still takes its first focus, this waits.
    if (initialFocusTicks >= 0 || isCurrentlyBlockedByAnotherModalComponent())
        return;
    focusReclaimPending = false;
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent(); focused != nullptr && focused != getTopLevelComponent())
        return;
    if (! isShowing())
        return;
    if (auto* peer = getPeer(); peer != nullptr && peer->isFocused())
        grabKeyboardFocus();
}

bool KelTavAmpAudioProcessorEditor::anotherWindowHasFocus() const
{
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        if (auto* peer = juce::ComponentPeer::getPeer (i); peer != nullptr && peer != getPeer()
                && (peer->getStyleFlags() & juce::ComponentPeer::windowIsTemporary) == 0 && peer->isFocused())
            return true;
    return false;
}

void KelTavAmpAudioProcessorEditor::takeInitialFocus()
{
    // Once the editor is on screen it takes the keyboard focus, for the single-key
    // shortcuts; after about a second it stops trying (the host may keep focus elsewhere).
    if (initialFocusTicks < 0)
        return;
    if (hasKeyboardFocus (true))
    {
        initialFocusTicks = -1;
        return;
    }
    // A dialog that holds the keyboard (the standalone's first folder prompt) keeps it; the
    // editor takes it once the dialog is gone.
    if (! isShowing() || isCurrentlyBlockedByAnotherModalComponent() || anotherWindowHasFocus())
        return;
    if (++initialFocusTicks > 60)
    {
        initialFocusTicks = -1;
        return;
    }
    grabKeyboardFocus();
}

void KelTavAmpAudioProcessorEditor::refreshPresetName()
{
    if (presetBar == nullptr || presetController == nullptr)
        return;

    auto name = audioProcessor.getCurrentPresetPath().trim();
    if (name.isEmpty())
        name = "Factory/Default";
    const bool modified = audioProcessor.presetModified.load();

    // A rescan shows the preset it keeps as clean. While the bar shows the processor's
    // preset, it shows the processor's flag; a preset the rescan no longer found and
    // replaced stays replaced until the processor's preset changes.
    const bool shownFlagDiffers = presetController->getCurrentId().equalsIgnoreCase (name)
                                  && presetController->isModified() != modified;

    if (name != lastShownPresetName || modified != lastShownModified || shownFlagDiffers)
    {
        lastShownPresetName = name;
        lastShownModified = modified;
        presetController->setCurrentPreset (name, modified);
    }
}

void KelTavAmpAudioProcessorEditor::rescanWhenDefaultPresetExists()
{
    // The processor writes the factory presets on its first timer tick; the list is read
    // again once, when they are there.
    if (! pendingDefaultRescan || presetController == nullptr || presetProvider == nullptr)
        return;

    const auto defaultFile = presetProvider->getPresetsRootFolder().getChildFile ("Factory").getChildFile ("Default.kel");
    if (defaultFile.getFullPathName().isNotEmpty() && defaultFile.existsAsFile())
    {
        presetController->rescanAndSelect();
        // A preset the earlier read did not find was replaced by the list's first; it is
        // there now, so the bar shows the processor's preset again.
        lastShownPresetName = {};
        refreshPresetName();
        pendingDefaultRescan = false;
    }
}

void KelTavAmpAudioProcessorEditor::checkHostChannelLayout()
{
    const int ins = audioProcessor.getTotalNumInputChannels();
    const int outs = audioProcessor.getTotalNumOutputChannels();
    if (ins == lastInputChannels && outs == lastOutputChannels)
        return;

    lastInputChannels = ins;
    lastOutputChannels = outs;
    for (auto& page : pages)
        page->hostLayoutChanged();
    updateMonoStereoButton();
}
