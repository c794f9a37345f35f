// The tabs, the keys that switch them and the rest, and the tuner over the pages.
#include "editor/PluginEditor.h"
#include "editor/HostKeys.h"
#include "pages/EditorPage.h"
#include "pages/TunerComponent.h"
#include "presets/PresetDialogs.h"
#include "processor/PluginProcessor.h"

using namespace keltav;

namespace paramIds = keltav::paramIds;

bool KelTavAmpAudioProcessorEditor::areShortcutsEnabled (const juce::ValueTree& state)
{
    return (bool) state.getProperty ("uiShortcutsEnabled", true);
}

void KelTavAmpAudioProcessorEditor::setShortcutsEnabled (juce::ValueTree& state, bool enabled)
{
    state.setProperty ("uiShortcutsEnabled", enabled, nullptr);
}

void KelTavAmpAudioProcessorEditor::toggleBoolParameter (juce::AudioProcessorValueTreeState& tree, const juce::String& id)
{
    auto* param = tree.getParameter (id);
    if (dynamic_cast<juce::AudioParameterBool*> (param) != nullptr)
        ParameterBinding::setNormalisedAsCompleteGesture (*param, param->getValue() >= 0.5f ? 0.0f : 1.0f);
}

void KelTavAmpAudioProcessorEditor::selectTab (int index)
{
    currentTab = index;
    audioProcessor.parameters.state.setProperty ("uiLastTab", index, nullptr);

    for (size_t i = 0; i < pages.size(); ++i)
        pages[i]->setVisible ((int) i == index);

    juce::Rectangle<int> strip;
    for (size_t i = 0; i < tabs.size(); ++i)
    {
        tabs[i]->setSelected ((int) i == index);
        tabs[i]->repaint();
        strip = strip.isEmpty() ? tabs[i]->getBounds() : strip.getUnion (tabs[i]->getBounds());
    }
    repaint (strip.withY (strip.getY() - 32).withHeight (strip.getHeight() + 64));
}

void KelTavAmpAudioProcessorEditor::refreshTabBypass()
{
    for (size_t i = 0; i < tabs.size(); ++i)
    {
        const auto* id = pageRows[i].bypassParameterId;
        tabs[i]->setBypassed (KelTavAmpAudioProcessor::readBool (audioProcessor.parameters.getRawParameterValue (id)));
        tabs[i]->repaint();
    }
}

void KelTavAmpAudioProcessorEditor::updateMonoStereoButton()
{
    const bool visible = audioProcessor.getTotalNumInputChannels() >= 2 && audioProcessor.getTotalNumOutputChannels() >= 2;
    const auto* mode = audioProcessor.parameters.getRawParameterValue (paramIds::monoStereoMode);
    const bool on = visible && mode != nullptr && (int) mode->load() == 1;
    monoStereoButton.setVisible (visible);
    monoStereoButton.setToggleState (on, juce::dontSendNotification);
    monoStereoButton.setButtonText (on ? "S" : "M");
}

//==============================================================================
bool KelTavAmpAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    // JUCE on X11 does not report Super: a page key held with it would act.
    const bool superDown = keltav::hostkeys::isSuperDown();
    if (useKey (key, superDown))
        return true;

    // A host's own shortcuts (Ctrl+S saves the session): the key the editor leaves goes on to
    // the host's window, which would have had it but for the editor's focus.
    const auto mods = key.getModifiers();
    if (mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown() || superDown)
        return keltav::hostkeys::handToHost (*this, key, superDown);
    return false;
}

bool KelTavAmpAudioProcessorEditor::useKey (const juce::KeyPress& key, bool superDown)
{
    // Nothing acts behind an open dialog: a key that reached the editor goes to the dialog.
    if (kelDSP::presets::routeKeyToOpenDialog (*this, key))
        return true;

    const bool shortcuts = areShortcutsEnabled (audioProcessor.parameters.state);
    const auto code = key.getKeyCode();
    const auto letter = (code >= 'a' && code <= 'z') ? code - 'a' + 'A' : code;
    // A host's own shortcuts (Ctrl+S saves) pass; Shift alone does not count (capitals).
    const auto mods = key.getModifiers();
    const bool hostCombination = mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown() || superDown;
    const bool pageKeys = shortcuts && ! hostCombination;
    // An open list or menu (the preset list, a cabinet menu) leaves the keys it does not use
    // to its parent, the editor: they stay inert behind it instead of acting on the page.
    const bool behindPopup = isCurrentlyBlockedByAnotherModalComponent();

    if (letter == 'T')
    {
        if (! behindPopup)
            toggleTuner();
        return true;
    }
    for (auto& page : pages)
        if (page->ownsKey (letter))
        {
            if (! behindPopup)
                page->keyAction (letter);
            return true;
        }
    if (letter == 'M')
    {
        if (! pageKeys)
            return false;
        if (! behindPopup)
            toggleBoolParameter (audioProcessor.parameters, paramIds::channelSwitch);
        return true;
    }
    for (size_t i = 0; i < pageRows.size(); ++i)
        if (letter == pageRows[i].shortcut)
        {
            if (! pageKeys)
                return false;
            if (! behindPopup)
                selectTab ((int) i);
            return true;
        }
    return false;
}

//==============================================================================
void KelTavAmpAudioProcessorEditor::toggleTuner()
{
    if (tunerView == nullptr)
        openTuner();
    else
        closeTuner();

    bringOverlaysToFront();
    repaint();
}

void KelTavAmpAudioProcessorEditor::openTuner()
{
    auto& proc = audioProcessor;
    tunerCatcher = std::make_unique<OverlayClickCatcher> ([this] { toggleTuner(); });
    addAndMakeVisible (*tunerCatcher);
    tunerCatcher->setBounds (0, 0, getWidth(), getHeight());

    tunerView = std::make_unique<TunerComponent> ([&proc] { return readTunerSnapshot (proc); },
                                                  [this] { toggleTuner(); });
    tunerView->getReference = [&proc] { return proc.getTunerReference(); };
    tunerView->setReference = [&proc] (float hz) { proc.setTunerReference (hz); };
    tunerView->setFastModeCallbacks ([&proc] { return proc.tunerFastMode.load(); },
                                     [&proc] (bool fast) { proc.setTunerFastMode (fast); });
    tunerView->muteToggle.setToggleState (tunerMuteOn, juce::dontSendNotification);
    tunerView->repaint();
    proc.tunerMute.store (tunerMuteOn);
    tunerView->onMuteChanged = [this] (bool muted) {
        tunerMuteOn = muted;
        audioProcessor.tunerMute.store (muted);
    };

    addAndMakeVisible (*tunerView);
    tunerView->setBounds ((getWidth() - tunerWidth) / 2, (getHeight() - tunerHeight) / 2, tunerWidth, tunerHeight);
    if (isShowing())
        grabKeyboardFocus();

    proc.startTuner();
    tunerButton.setToggleState (true, juce::dontSendNotification);
}

void KelTavAmpAudioProcessorEditor::closeTuner()
{
    tunerMuteOn = tunerView->muteToggle.getToggleState();
    if (tunerCatcher != nullptr)
    {
        removeChildComponent (tunerCatcher.get());
        tunerCatcher.reset();
    }
    removeChildComponent (tunerView.get());
    tunerView.reset();

    audioProcessor.stopTuner();
    audioProcessor.tunerMute.store (false);
    tunerButton.setToggleState (false, juce::dontSendNotification);

    // The view may have held the focus; the page shortcuts keep working after it goes.
    if (isShowing() && ! hasKeyboardFocus (true))
        grabKeyboardFocus();
}

void KelTavAmpAudioProcessorEditor::bringOverlaysToFront()
{
    if (tunerCatcher != nullptr)
        tunerCatcher->toFront (false);
    if (tunerView != nullptr)
        tunerView->toFront (false);
}
