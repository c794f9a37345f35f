/*
 * Runs the cabinet selector for one slot: two arrow buttons and a combo box whose own popup is
 * replaced by a shared menu. In factory mode the combo box is bound to the slot's index parameter
 * through a binding. In user mode that binding is dropped and the combo box shows the processor's
 * user bank entry as text. Each selection path ends in noteProcessorSelection, so followProcessor
 * can later tell when the processor changed behind the selector and call refreshFromProcessor. An
 * import runs chooser, then rememberImportFolder, then the importer, then applyLoadedIrs; each
 * asynchronous callback built here holds a SafePointer so a destroyed selector is skipped.
 */
#include "pages/CabSelector.h"
#include "presets/PresetDialogs.h"

#include "ui/AnimationRegistries.h"
#include "ui/Palette.h"
#include "ui/Typefaces.h"
#include "processor/EmbeddedResources.h"
#include "processor/PluginProcessor.h"

#include <algorithm>

namespace keltav
{
namespace
{
    // Property key marking a component whose hover fade was registered from draw code, so that
    // repeated paints register it only once.
    const char* const hoverFaderProperty = "kelDSP_hoverFaderInstalled";

    // Zero-width characters such as U+200B lie outside this set and pass through
    // normaliseWhitespace unchanged.
    bool isUnicodeSpace (juce::juce_wchar c) noexcept
    {
        return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680
            || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f
            || c == 0x205f || c == 0x3000;
    }

    // Cast to the same unsigned 32-bit type as flashStartMs, so the differences taken in
    // flashLevel and isFlashing wrap consistently.
    juce::uint32 clockMs()
    {
        // The registries' clock: the real millisecond counter unless a test replaced it.
        return (juce::uint32) keltav::animation::nowMs();
    }

    // Called from the look-and-feel's draw methods on every paint; the property check turns that
    // into a single registration per component.
    void installHoverFadeOnce (juce::Component& c)
    {
        if (! c.getProperties().contains (hoverFaderProperty))
        {
            registerHoverFade (c, false);
            c.getProperties().set (hoverFaderProperty, true);
        }
    }

    // Display name of factory cabinet i (1-based). A nameless cabinet still gets an item,
    // since the attachment maps item positions onto the parameter's whole range.
    juce::String factoryCabName (int i)
    {
        const auto& cabs = getFactoryCabs();
        // With no factory cabinets there is still one placeholder item, matching factoryCount's
        // minimum of 1, so item id 1 always exists.
        if (cabs.empty())
            return "Kel Cab 1";
        // i is 1-based and callers pass 1..factoryCount, which equals cabs.size() whenever the
        // list is non-empty.
        const auto& name = cabs[(size_t) (i - 1)].displayName;
        return name.isNotEmpty() ? name : "Cab " + juce::String (i);
    }
}

juce::String normaliseWhitespace (const juce::String& text)
{
    // An empty string is returned as is, without allocating.
    if (text.isEmpty())
        return text;

    juce::String out;
    // The output is never longer than the input: runs shrink to one blank and every other
    // character is copied.
    out.preallocateBytes (text.getNumBytesAsUTF8());
    bool inRun = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (isUnicodeSpace (c))
        {
            if (! inRun)
                out << ' ';
            inRun = true;
        }
        else
        {
            out << juce::String::charToString (c);
            inRun = false;
        }
    }

    // Only blanks are left as white space; trimming them here keeps the locale out of it.
    return out.trimCharactersAtStart (" ").trimCharactersAtEnd (" ");
}

//==============================================================================
CabSelector::CabComboBox::CabComboBox (CabSelector& owner) : selector (owner) {}

// A click anywhere on the box flashes and opens the shared cabinet menu; showPopup is empty, so
// JUCE's list never appears.
void CabSelector::CabComboBox::mouseDown (const juce::MouseEvent&)
{
    selector.stampFlash();
    selector.showCabMenu();
}

//==============================================================================
CabSelector::CabSelectorLookAndFeel::CabSelectorLookAndFeel (CabSelector& owner) : selector (&owner) {}

bool CabSelector::CabSelectorLookAndFeel::isMenuOpen() const
{
    // selector is a SafePointer, so once the selector is deleted the menu reads as closed instead
    // of dereferencing a dangling owner.
    return selector != nullptr && selector->isMenuOpen();
}

void CabSelector::CabSelectorLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool,
                                                        int, int, int, int, juce::ComboBox& box)
{
    installHoverFadeOnce (box);

    const bool over = box.isMouseOver (true);
    // The fill blends from the plain to the hover colour by the fade level, and the target is kept
    // at "hovered" while the menu is open.
    auto fill = Palette::controlFill().interpolatedWith (Palette::controlHover(),
                                                         juce::jlimit (0.0f, 1.0f, getHoverLevel (box, over || isMenuOpen())));
    // A held mouse button over the box overrides the fade with a slightly brighter hover colour.
    if (over && juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown())
        fill = Palette::controlHover().brighter (0.05f);

    g.setColour (fill);
    g.fillRect (0, 0, width, height);

    // User mode puts its label in the box's text, while factory mode clears the text, so the
    // selected item's name is drawn instead.
    auto text = box.getText();
    if (text.isEmpty())
        text = box.getItemText (box.getSelectedItemIndex());

    g.setColour (juce::Colours::white);
    g.setFont (mediumFont (18.0f));
    // The text is inset 10 px on every side; the widths are clamped at 0 so a very small box
    // yields an empty rectangle rather than a negative one.
    g.drawFittedText (text, juce::Rectangle<int> (10, 10, std::max (0, width - 20), std::max (0, height - 20)),
                      juce::Justification::centredLeft, 1, 1.0f);
}

juce::Font CabSelector::CabSelectorLookAndFeel::getComboBoxFont (juce::ComboBox&) { return mediumFont18(); }
juce::Font CabSelector::CabSelectorLookAndFeel::getPopupMenuFont() { return mediumFont18(); }

void CabSelector::CabSelectorLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                                bool highlighted, bool down)
{
    installHoverFadeOnce (button);

    // Only the outer corners are round, so the three controls read as one pill.
    const bool left = button.getButtonText() == "<";
    const bool right = button.getButtonText() == ">";
    const auto bounds = button.getLocalBounds().toFloat();
    juce::Path shape;
    shape.addRoundedRectangle (bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(), 12.0f, 12.0f,
                               left, right, left, right);

    // isMenuOpen keeps all three controls lit for as long as the cabinet menu is showing.
    auto fill = Palette::controlFill().interpolatedWith (Palette::controlHover(),
                                                         juce::jlimit (0.0f, 1.0f, getHoverLevel (button, highlighted || down || isMenuOpen())));
    if (down)
        fill = Palette::controlHover().brighter (0.05f);

    g.setColour (fill);
    g.fillPath (shape);
}

juce::Font CabSelector::CabSelectorLookAndFeel::getTextButtonFont (juce::TextButton&, int) { return mediumFont (21.0f); }

void CabSelector::CabSelectorLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setColour (juce::Colours::white);
    g.setFont (mediumFont (21.0f));
    g.drawFittedText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 1, 1.0f);
}

//==============================================================================
CabSelector::CabSelector (KelTavAmpAudioProcessor& p, const juce::String& parameterId)
    : processor (p),
      indexParameterId (parameterId),
      slot (parameterId == paramIds::cab2Index ? 2 : 1),
      lookAndFeel (std::make_unique<CabSelectorLookAndFeel> (*this)),
      comboBox (*this)
{
    // Item ids are the 1-based cabinet numbers, so an item's id equals the value the index
    // parameter holds.
    for (int i = 1; i <= factoryCount(); ++i)
        comboBox.addItem (factoryCabName (i), i);

    // The box's own label is made invisible because drawComboBox paints the text itself; otherwise
    // it would appear twice.
    comboBox.setColour (juce::ComboBox::textColourId, juce::Colours::transparentBlack);
    comboBox.setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
    comboBox.setWantsKeyboardFocus (false);
    comboBox.setLookAndFeel (lookAndFeel.get());
    addAndMakeVisible (comboBox);
    registerHoverFade (comboBox, true);

    // The binding is made before refreshFromProcessor, which drops it again when the processor
    // already plays a user entry for this slot.
    attach();

    for (auto* b : { &prevButton, &nextButton })
    {
        b->setLookAndFeel (lookAndFeel.get());
        b->setWantsKeyboardFocus (false);
        registerHoverFade (*b, false);
        addAndMakeVisible (*b);
    }

    refreshFromProcessor();

    // The click handlers are installed last, so the initial refresh cannot trigger a step.
    prevButton.onClick = [this] { stepPrevious(); };
    nextButton.onClick = [this] { stepNext(); };
}

CabSelector::~CabSelector()
{
    // The import is cancelled first so that no result arrives during teardown, and the menu is
    // closed, which still runs its onDismiss.
    importer.cancel();
    dismissCabMenu();
    // The controls are detached from the look-and-feel before it is destroyed.
    comboBox.setLookAndFeel (nullptr);
    prevButton.setLookAndFeel (nullptr);
    nextButton.setLookAndFeel (nullptr);
    attachment.reset();
}

void CabSelector::resized()
{
    // Fixed layout of 32 + 320 + 32 = 384 px across; only the height follows the component.
    prevButton.setBounds (0, 0, 32, getHeight());
    comboBox.setBounds (32, 0, 320, getHeight());
    nextButton.setBounds (352, 0, 32, getHeight());
}

int CabSelector::factoryCount() const
{
    // At least 1, so the clamping range [1, count] stays valid even with no factory cabinets.
    return std::max (1, (int) getFactoryCabs().size());
}

int CabSelector::clampFactoryId (int id) const
{
    return juce::jlimit (1, factoryCount(), id);
}

int CabSelector::parameterCabinet() const
{
    // The raw parameter value is rounded to the nearest cabinet number; an unknown parameter id
    // yields 0.
    if (auto* raw = processor.parameters.getRawParameterValue (indexParameterId))
        return juce::roundToInt (raw->load());
    return 0;
}

void CabSelector::attach()
{
    // Idempotent: a binding is created only when none exists and the parameter is present.
    if (attachment == nullptr)
        if (processor.parameters.getParameter (indexParameterId) != nullptr)
            attachment = std::make_unique<ComboBoxParameterBinding> (processor.parameters, indexParameterId, comboBox);
}

void CabSelector::detach()
{
    attachment.reset();
}

void CabSelector::noteProcessorSelection()
{
    // A snapshot of what is currently shown, which followProcessor compares against.
    seenUserIndex = processor.getUserIRIndex (slot);
    seenBankGeneration = processor.getUserIRBankGeneration();
}

void CabSelector::followProcessor()
{
    // A differing bank generation means the bank was replaced, even if the index number stayed the
    // same.
    if (processor.getUserIRIndex (slot) != seenUserIndex || processor.getUserIRBankGeneration() != seenBankGeneration)
        refreshFromProcessor();
}

void CabSelector::showUserText()
{
    const auto names = processor.getUserIRNames();
    // userIndex is at least 1 here; when it exceeds the bank, for example 5 with three names, the
    // generic "User cabs" is shown. Normalising keeps a name that contains line breaks on one
    // line.
    const auto text = userIndex <= names.size() ? "User: " + names[userIndex - 1] : juce::String ("User cabs");
    comboBox.setText (normaliseWhitespace (text), juce::dontSendNotification);
    comboBox.repaint();
}

//==============================================================================
void CabSelector::selectFactoryCab (int id)
{
    // The user IR is cleared first and the text is emptied, so the box falls back to the item
    // name. Rebinding before the asynchronous setSelectedId lets the binding receive that change.
    processor.clearUserIR (slot);
    mode = factoryMode;
    comboBox.setText ({}, juce::dontSendNotification);
    attach();
    comboBox.setSelectedId (clampFactoryId (id), juce::sendNotificationAsync);
    comboBox.repaint();
    noteProcessorSelection();
}

void CabSelector::selectUserIr (int index)
{
    // Leave the parameter bound to nothing: its automation must not rewrite the user text.
    detach();
    mode = userMode;
    // Values below 1 become 1; callers pass indices within 1..bank size.
    userIndex = std::max (1, index);
    processor.selectUserIR (slot, userIndex);
    showUserText();
    noteProcessorSelection();
}

void CabSelector::setMode (int newMode)
{
    const auto numUser = processor.getUserIRNames().size();
    // A request for user mode with an empty bank falls through to factory mode.
    if (newMode == userMode && numUser > 0)
    {
        userIndex = juce::jlimit (1, numUser, userIndex);
        selectUserIr (userIndex);
        return;
    }

    // Back to the cabinet the index parameter holds: the attachment, made again, shows it.
    mode = factoryMode;
    processor.clearUserIR (slot);
    comboBox.setText ({}, juce::dontSendNotification);
    attach();
    // With a binding, the parameter decides the cabinet; without one, the box keeps its current
    // id. A missing parameter or an empty selection (0) is clamped to 1.
    const auto id = attachment != nullptr ? clampFactoryId (parameterCabinet()) : clampFactoryId (comboBox.getSelectedId());
    comboBox.setSelectedId (id, juce::sendNotificationAsync);
    comboBox.repaint();
    noteProcessorSelection();
}

void CabSelector::refreshFromProcessor()
{
    const auto u = processor.getUserIRIndex (slot);
    const auto names = processor.getUserIRNames();

    // A user index outside 1..bank size, including 0, means the slot plays a factory cabinet.
    if (u >= 1 && u <= names.size())
    {
        detach();
        mode = userMode;
        userIndex = u;
        showUserText();
        noteProcessorSelection();
        return;
    }

    mode = factoryMode;
    const auto count = factoryCount();
    const auto v = parameterCabinet();
    // An out-of-range parameter value defaults to cabinet 1 for slot 1, and to cabinet 7 or the
    // last one for slot 2. For example, with five cabinets slot 2 gets min(5, 7) = 5.
    const auto id = (v >= 1 && v <= count) ? v : (slot == 2 ? std::min (count, 7) : 1);
    comboBox.setText ({}, juce::dontSendNotification);
    attach();
    comboBox.setSelectedId (clampFactoryId (id), juce::sendNotificationAsync);
    comboBox.repaint();
    noteProcessorSelection();
}

int CabSelector::getCurrentIndex() const
{
    if (mode == userMode)
        return std::max (1, userIndex);
    return clampFactoryId (comboBox.getSelectedId());
}

//==============================================================================
void CabSelector::stepPrevious()
{
    stampFlash();
    if (mode == userMode)
    {
        const auto n = processor.getUserIRNames().size();
        if (n > 0)
            selectUserIr (userIndex < 2 ? n : std::min (userIndex - 1, n));
        return;
    }

    const auto id = comboBox.getSelectedId();
    // Id 1, or 0 when nothing is selected, wraps to the last cabinet; the asynchronous change
    // message reaches the binding.
    comboBox.setSelectedId (id <= 1 ? factoryCount() : clampFactoryId (id - 1), juce::sendNotificationAsync);
}

void CabSelector::stepNext()
{
    stampFlash();
    if (mode == userMode)
    {
        const auto n = processor.getUserIRNames().size();
        if (n > 0)
            selectUserIr (userIndex < n ? userIndex + 1 : 1);
        return;
    }

    const auto id = comboBox.getSelectedId();
    comboBox.setSelectedId (id >= factoryCount() ? 1 : clampFactoryId (id + 1), juce::sendNotificationAsync);
}

//==============================================================================
void CabSelector::stampFlash()
{
    // Restarts the flash even when one is already running.
    flashStartMs = clockMs();
    flashActive = true;
    repaint();
}

float CabSelector::flashLevel (juce::uint32 nowMs) const noexcept
{
    if (! flashActive)
        return 0.0f;

    // Example across the wrap: a start of 4294967290 and a now of 10 give t = 16. Within the
    // window, t = 25 gives a level of 0.5 on the rise, and t = 200 gives 1 - 150/300 = 0.5 on the
    // fall.
    const auto t = nowMs - flashStartMs;   // unsigned: right across the clock's wrap
    if (t >= flashRiseMs + flashFallMs)
        return 0.0f;

    const auto level = t < flashRiseMs ? (float) t / (float) flashRiseMs
                                       : 1.0f - (float) (t - flashRiseMs) / (float) flashFallMs;
    return juce::jlimit (0.0f, 1.0f, level);
}

bool CabSelector::isFlashing (juce::uint32 nowMs) const noexcept
{
    return flashActive && nowMs - flashStartMs < flashRiseMs + flashFallMs;
}

void CabSelector::paintOverChildren (juce::Graphics& g)
{
    const auto now = clockMs();
    // An expired flash is switched off here; otherwise a clock wrap could make an old start look
    // recent again.
    if (flashActive && ! isFlashing (now))
        flashActive = false;

    const auto level = flashLevel (now);
    if (level <= 0.0f)
        return;

    // At full level the alpha is 0.4 × 255 ≈ 102.
    const auto alpha = (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (level * flashPeakAlpha * 255.0f));
    g.setColour (juce::Colours::white.withAlpha (alpha));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 12.0f);
}

//==============================================================================
kelDSP::presets::SharedMenuSpec CabSelector::makeCabMenuSpec()
{
    using kelDSP::presets::SharedMenuItem;
    kelDSP::presets::SharedMenuSpec spec;

    auto* top = getTopLevelComponent();
    // The combo box's origin, expressed in top-level coordinates.
    const auto p = top->getLocalPoint (&comboBox, juce::Point<int>());
    const auto w = comboBox.getWidth(), h = comboBox.getHeight();
    // A box in the left half of the window shifts the menu 22 px right, otherwise 24 px left. For
    // example, with a width of 1000, p.x = 100 and w = 320, 260 < 500, so x = 122.
    const auto x = p.x + w / 2 < top->getWidth() / 2 ? p.x + 22 : p.x - 24;
    spec.parent = top;
    spec.targetArea = { x, p.y, w, h };
    spec.style = {};   // the Style defaults are the cabinet menu's colours, rows and fonts

    juce::Component::SafePointer<CabSelector> safe (this);

    spec.items.push_back ({ "Select User IRs", false, false, true, [safe] { if (safe != nullptr) safe->openIrChooser(); } });
    // Enabled in both modes: from user mode it is the way back to the factory cabinets.
    spec.items.push_back ({ "Reload Factory IRs", false, false, true, [safe]
                            {
                                if (safe != nullptr)
                                {
                                    safe->comboBox.repaint();
                                    safe->setMode (factoryMode);
                                }
                            } });
    spec.items.push_back ({ {}, false, true, false, {} });

    if (mode == userMode)
    {
        const auto names = processor.getUserIRNames();
        const auto n = names.size();
        // The tick is clamped into 1..n; with an empty bank no entry rows follow, and jlimit (1,
        // 1, …) stays valid.
        const auto ticked = juce::jlimit (1, std::max (1, n), userIndex);
        for (int i = 1; i <= n; ++i)
            spec.items.push_back ({ names[i - 1], i == ticked, false, true, [safe, i]
                                    {
                                        if (safe != nullptr)
                                        {
                                            safe->selectUserIr (i);
                                            safe->stampFlash();
                                        }
                                    } });

        // The row of the entry itself (after the three fixed rows): the menu scrolls only as
        // far as needed, so asking for the row above it left the entry just below the list.
        const auto c = userIndex > 0 ? std::min (n, userIndex) : 1;
        // Entry c sits at row c + 2 because rows 0 to 2 are the two commands and the separator;
        // row 3 is the first entry.
        spec.startRow = std::max (3, c + 2);
    }
    else
    {
        const auto count = factoryCount();
        const auto selected = comboBox.getSelectedId();
        const auto ticked = selected < 1 ? 1 : std::min (selected, count);
        for (int i = 1; i <= count; ++i)
            spec.items.push_back ({ factoryCabName (i), i == ticked, false, true, [safe, i]
                                    {
                                        if (safe != nullptr)
                                        {
                                            safe->selectFactoryCab (i);
                                            safe->stampFlash();
                                        }
                                    } });

        // The cabinet's own row, as for the user entries above.
        const auto s = selected;
        // Cabinets 1 to 10 open at the top. From 11 on the menu starts at the cabinet's row; for
        // example, selected 12 of 15 gives row 14.
        spec.startRow = (s < 1 || std::min (s, count) < 11) ? 0 : std::min (s, count) + 2;
    }

    // Undoes what showCabMenu set: the open flag and the forced hover on all three controls.
    spec.onDismiss = [safe]
    {
        if (safe == nullptr)
            return;
        safe->menuOpen = false;
        for (auto* c : { (juce::Component*) &safe->comboBox, (juce::Component*) &safe->prevButton, (juce::Component*) &safe->nextButton })
            setHoverForced (*c, false);
        safe->repaint();
    };

    return spec;
}

void CabSelector::showCabMenu()
{
    // A second click while the menu is open does nothing more than the flash that mouseDown
    // already stamped.
    if (menuOpen)
        return;

    auto spec = makeCabMenuSpec();
    menuOpen = true;
    for (auto* c : { (juce::Component*) &comboBox, (juce::Component*) &prevButton, (juce::Component*) &nextButton })
        setHoverForced (*c, true);
    repaint();

    // The handle is kept so that dismissCabMenu and the destructor can close the menu.
    menu = kelDSP::presets::showSharedMenu (spec);
}

void CabSelector::dismissCabMenu()
{
    menu.dismiss();
}

//==============================================================================
void CabSelector::openIrChooser()
{
    // A new pick supersedes any import still running.
    importer.cancel();

    // JUCE's own browser: the Linux helpers cannot offer files and folders in one dialog.
    // Over the editor, so the dialog does not fall behind a host's windows.
    auto* parent = findDialogParent();

    // The chooser is created even when an injected result is used, so getKeptChooser returns it in
    // both paths.
    chooser = std::make_unique<juce::FileChooser> ("Select IR files or a folder (.wav/.aif/.aiff)", chooserStartFolder(),
                                                   "*.wav;*.aif;*.aiff", false, false, parent);

    juce::Component::SafePointer<CabSelector> safe (this);

    if (injectedChooserResult.has_value())
    {
        // The injected files are delivered by a posted message, so they arrive after openIrChooser
        // returns, as a real dialog's would.
        juce::MessageManager::callAsync ([safe, picked = *injectedChooserResult]
        {
            if (safe != nullptr)
                safe->importUserIrFiles (picked);
        });
        return;
    }

    const auto chooserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                     | juce::FileBrowserComponent::canSelectDirectories | juce::FileBrowserComponent::canSelectMultipleItems;

    // The chooser stays until the next launch rather than going inside its own callback.
    chooser->launchAsync (chooserFlags, [safe] (const juce::FileChooser& fc)
    {
        if (safe != nullptr)
            safe->importUserIrFiles (fc);
    });
    keltav::styleOpenFileChooser (chooserLookAndFeel);
}

void CabSelector::importUserIrFiles (const juce::FileChooser& fc)
{
    importUserIrFiles (fc.getResults());
}

juce::File CabSelector::chooserStartFolder() const
{
    const auto path = processor.parameters.state.getProperty (importFolderProperty).toString();
    // A relative path, or a folder that no longer exists, falls back to the home folder.
    if (juce::File::isAbsolutePath (path) && juce::File (path).isDirectory())
        return juce::File (path);
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

// The folder the player was browsing: the one the picked files lie in, or the one holding
// the picked folder, so that the same pick is one click away next time.
void CabSelector::rememberImportFolder (const juce::Array<juce::File>& picked)
{
    // Only the first picked item decides the folder. Callers reach this only with a non-empty
    // list, so getFirst is valid.
    const auto folder = picked.getFirst().getParentDirectory().getFullPathName();
    // Set with no undo manager, so the remembered folder never enters undo history.
    processor.parameters.state.setProperty (importFolderProperty, folder, nullptr);
    if (onImportFolderPicked)
        onImportFolderPicked (folder);
}

void CabSelector::importUserIrFiles (const juce::Array<juce::File>& picked)
{
    if (picked.isEmpty())
        return;   // cancelled: mode and bank stay as they are

    rememberImportFolder (picked);

    juce::Component::SafePointer<CabSelector> safe (this);
    // The result comes back through the callback; the SafePointer skips it if the selector is gone
    // by then.
    importer.start (picked, [safe] (keltav::IrImportResult&& result)
    {
        if (safe != nullptr)
            safe->applyLoadedIrs (std::move (result));
    });
}

juce::Component* CabSelector::findDialogParent()
{
    if (auto* editor = findParentComponentOfClass<juce::AudioProcessorEditor>())
        return editor;
    // A selector that is its own top-level component has no parent for dialogs, and then
    // applyLoadedIrs shows no message.
    return getTopLevelComponent() != this ? getTopLevelComponent() : nullptr;
}

void CabSelector::applyLoadedIrs (keltav::IrImportResult&& result)
{
    if (result.cancelled)
        return;

    // Without a word, an import of refused files looked like a click that did nothing.
    if (! result.refused.isEmpty())
        if (auto* parent = findDialogParent())
        {
            constexpr int shown = 2;   // the message card holds about six lines; a long name takes two
            auto message = juce::String (result.irs.empty() ? "No file could be imported:" : "These files were not imported:");
            // At most two names are listed. For example, five refusals show two names and then
            // "... and 3 more."
            for (int i = 0; i < std::min (shown, result.refused.size()); ++i)
                message << "\n" << result.refused[i];
            if (result.refused.size() > shown)
                message << "\n... and " << (result.refused.size() - shown) << " more.";
            // The title tells whether any file passed at all.
            kelDSP::presets::showOk (*parent, result.irs.empty() ? "Import Failed" : "Some Files Skipped", message, {});
        }

    if (result.irs.empty())
        return;   // nothing passed: previous mode and bank stay

    // The count is read before the vector is moved into the processor.
    const auto count = (int) result.irs.size();
    processor.setUserIRBank (std::move (result.irs));
    // The importer's preferred entry is clamped into 1..count before setMode uses it.
    userIndex = juce::jlimit (1, std::max (count, 1), result.preferredIndex);
    // The bank is non-empty here, so setMode is sure to enter user mode on userIndex.
    setMode (userMode);
    comboBox.repaint();

    // The other slot shares the bank, so its selector needs refreshing too.
    if (onUserBankInstalled)
        onUserBankInstalled();
}
} // namespace keltav
