/*
 * Builds and runs the preset list shown in a callout box under the preset bar.
 * Controller::buildPopupRows lays out every row once: the Factory header with its presets, the
 * other folders sorted naturally, the User header, then the action rows. togglePresetPopup hands
 * those rows to a Popup and launches the box, and the Popup shows a preset row only while its
 * folder header is expanded. Fold states live in the controller's expandedFolders map, so they
 * outlast each popup. Picks and actions call back through closures that hold the controller
 * weakly. A 33 ms timer on the controller reports the close once callout has become null.
 */
#include "presets/PresetPopup.h"
#include "presets/PresetBar.h"
#include "presets/PresetNames.h"
#include "ui/Typefaces.h"
#include "ui/Palette.h"

#include <algorithm>

using namespace keltav;

namespace kelDSP::presets
{
namespace
{
    // Joins a folder prefix to a base name in rows whose base name is shared with another preset.
    const juce::String bullet (juce::CharPointer_UTF8 (" \xe2\x80\xa2 "));
}

//==============================================================================
Controller::Popup::Popup (Controller& c, const Style& s, const juce::String& current, std::vector<PopupRow> rows,
                          std::function<void (const juce::String&)> select, std::function<void()> save,
                          std::function<void()> remove, std::function<void()> selectUserIRs,
                          std::function<void()> reloadDefaultIRs)
    : controller (&c), style (s), currentId (current), allRows (std::move (rows)),
      onSelect (std::move (select)), onSave (std::move (save)), onDelete (std::move (remove)),
      onSelectUserIRs (std::move (selectUserIRs)), onReloadDefaultIRs (std::move (reloadDefaultIRs))
{
    // Set here and cleared in the destructor, so the flag follows the popup's lifetime whichever
    // way the box closes.
    presetPopupOpen = true;
    setOpaque (false);
    setWantsKeyboardFocus (true);

    addAndMakeVisible (listBox);
    listBox.setModel (this);
    listBox.setRowHeight (juce::jmax (1, style.rowHeight));
    popupdetail::styleList (listBox);

    // A folder seen for the first time starts expanded. A state set in an earlier popup stays,
    // because keys already in the map are left alone.
    for (const auto& row : allRows)
        if (row.kind == PopupRow::header && c.expandedFolders.find (row.id) == c.expandedFolders.end())
            c.expandedFolders[row.id] = true;

    // The scroll position is not kept here: the list is new, and selectCurrentRow scrolls to the
    // current preset.
    rebuildVisibleRows (false);
    selectCurrentRow();
    listBox.grabKeyboardFocus();
}

Controller::Popup::~Popup()
{
    presetPopupOpen = false;
    // The list box is destroyed after this body, so it must stop referring to this popup as its
    // model first.
    listBox.setModel (nullptr);
}

bool Controller::Popup::isFolderExpanded (const juce::String& folder) const
{
    // Without a controller, or for a folder missing from the map, a folder counts as expanded.
    if (auto* c = controller.get())
    {
        const auto it = c->expandedFolders.find (folder);
        return it == c->expandedFolders.end() || it->second;
    }
    return true;
}

void Controller::Popup::rebuildVisibleRows (bool keepScrollPosition)
{
    // Read before updateContent, which may move the view, so that a header toggle can put it back.
    const auto viewPosition = listBox.getViewport() != nullptr ? listBox.getViewport()->getViewPosition()
                                                               : juce::Point<int>();
    visibleRows.clear();
    bool folded = false;
    // Every row but a preset is always shown; a preset is hidden while the last header above it is
    // folded. Example: Factory, a, b, User, c with Factory folded gives Factory, User, c.
    for (const auto& row : allRows)
    {
        if (row.kind == PopupRow::header)
            folded = ! isFolderExpanded (row.id);
        else if (row.kind == PopupRow::preset && folded)
            continue;
        visibleRows.push_back (row);
    }

    listBox.updateContent();
    if (keepScrollPosition && listBox.getViewport() != nullptr)
        listBox.getViewport()->setViewPosition (viewPosition);

    fitHeight();
    repaint();
}

void Controller::Popup::fitHeight()
{
    // The 8 is the card's padding, 4 on each side as in resized. Example: row height 30, 12
    // visible rows and at most 10 shown give 30 × 10 + 8 = 308.
    const auto h = style.rowHeight * juce::jmin (style.maxVisibleRows, (int) visibleRows.size()) + 8;
    if (h == getHeight())
        return;

    // Before the box exists, as in the constructor and togglePresetPopup, only the popup is
    // resized.
    auto* box = findParentComponentOfClass<juce::CallOutBox>();
    if (box == nullptr)
    {
        setSize (getWidth(), h);
        return;
    }

    // The list grows and shrinks downwards from a fixed top edge.
    if (! hasAnchor)
        setAnchor (box->getPosition());

    // A fade still running would put the box back to its opening bounds when it ends,
    // cutting off a list that grew: finish it first.
    auto& animator = juce::Desktop::getInstance().getAnimator();
    if (animator.isAnimating (box))
        animator.cancelAnimation (box, true);

    // The popup and the box take the same height, and the box is then pinned back at the anchor so
    // its top edge stays put.
    setSize (getWidth(), h);
    box->setSize (box->getWidth(), h);
    popupdetail::pinBoxAt (*box, anchor);
}

void Controller::Popup::selectCurrentRow()
{
    // The current preset is selected and scrolled to sit second from the top, or first when it is
    // row 0; scrollToEnsureRowIsOnscreen covers a position the view cannot reach. A current preset
    // inside a folded folder is not visible, so nothing is selected.
    for (int i = 0; i < (int) visibleRows.size(); ++i)
    {
        const auto& row = visibleRows[(size_t) i];
        if (row.kind == PopupRow::preset && row.isCurrent)
        {
            listBox.selectRow (i, true, true);
            if (auto* viewport = listBox.getViewport())
                viewport->setViewPosition (0, juce::jmax (0, i - 1) * listBox.getRowHeight());
            listBox.scrollToEnsureRowIsOnscreen (i);
            return;
        }
    }
}

void Controller::Popup::dismissBox()
{
    if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
        box->dismiss();
}

void Controller::Popup::activateRow (int rowIndex)
{
    if (! juce::isPositiveAndBelow (rowIndex, (int) visibleRows.size()))
        return;

    const auto row = visibleRows[(size_t) rowIndex];   // a copy: the rows are rebuilt below
    switch (row.kind)
    {
        // A header flips its folder's state in the controller's map, then rebuilds in place,
        // keeping the scroll position, and leaves no row selected.
        case PopupRow::header:
            if (auto* c = controller.get())
                c->expandedFolders[row.id] = ! isFolderExpanded (row.id);
            rebuildVisibleRows (true);
            repaint();
            listBox.deselectAllRows();
            return;

        case PopupRow::separator:
            listBox.deselectAllRows();
            return;

        case PopupRow::preset:
        {
            listBox.selectRow (rowIndex, true, true);
            // onSelect may close the box and delete this popup; the safe pointer tells whether
            // dismissBox may still run.
            juce::Component::SafePointer<Popup> self (this);
            if (onSelect)
                onSelect (row.id);
            if (self != nullptr)
                dismissBox();
            return;
        }

        default:
            break;
    }

    // Action rows close the list first; the box goes only when the posted dismissal runs,
    // so a flow's dialog opens while the list is still on screen.
    dismissBox();
    // Delete runs only while enabled, and an action row without a callback does nothing. The
    // callback is copied into action before it is called.
    const auto action = row.kind == PopupRow::save            ? onSave
                      : row.kind == PopupRow::deleteCurrent    ? (deleteEnabled ? onDelete : std::function<void()>())
                      : row.kind == PopupRow::selectUserIRs    ? onSelectUserIRs
                      : row.kind == PopupRow::reloadDefaultIRs ? onReloadDefaultIRs
                                                               : std::function<void()>();
    if (action)
        action();
}

//==============================================================================
void Controller::Popup::paint (juce::Graphics& g)
{
    paintPopupCard (g, getLocalBounds().toFloat(), style.popupAccentColour);
}

void Controller::Popup::resized()
{
    listBox.setBounds (4, 4, juce::jmax (0, getWidth() - 8), juce::jmax (0, getHeight() - 8));
}

bool Controller::Popup::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Only unmodified Escape, Return and Space are handled here; every other key goes to the list
    // box for navigation.
    const auto plain = ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown());

    if (plain && key.isKeyCode (juce::KeyPress::escapeKey))
    {
        dismissBox();
        return true;
    }

    if (plain && (key.isKeyCode (juce::KeyPress::returnKey) || key.isKeyCode (juce::KeyPress::spaceKey)))
    {
        const auto selected = listBox.getSelectedRow();
        // Return and Space with no row selected are still consumed.
        if (selected >= 0)
            activateRow (selected);
        return true;
    }

    return listBox.keyPressed (key);
}

int Controller::Popup::getNumRows()
{
    return (int) visibleRows.size();
}

void Controller::Popup::returnKeyPressed (int row)
{
    activateRow (row);
}

void Controller::Popup::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    activateRow (row);
}

void Controller::Popup::paintListBoxItem (int rowIndex, juce::Graphics& g, int width, int height, bool selected)
{
    if (! juce::isPositiveAndBelow (rowIndex, (int) visibleRows.size()))
        return;

    const auto& row = visibleRows[(size_t) rowIndex];
    const bool hovered = listBox.getHoveredRow() == rowIndex;
    // Relies on the enum order: every kind from save onwards is an action row.
    const bool actionRow = row.kind >= PopupRow::save;

    // The current preset always gets the selected fill, and a selection fills only action rows,
    // never a disabled Delete. Headers and separators never get a fill.
    if (row.kind == PopupRow::preset && row.isCurrent)
        popupdetail::fillRowBackground (g, width, height, style.rowSelectedColour);
    else if (selected && actionRow && (row.kind != PopupRow::deleteCurrent || deleteEnabled))
        popupdetail::fillRowBackground (g, width, height, style.rowSelectedColour);
    else if (hovered && (row.kind == PopupRow::preset || actionRow))
        popupdetail::fillRowBackground (g, width, height, style.rowHoverColour.withAlpha ((juce::uint8) 0xd9));

    switch (row.kind)
    {
        case PopupRow::header:    paintHeader (row, g, width, height); return;
        case PopupRow::preset:    paintPreset (row, g, width, height); return;
        case PopupRow::separator:
            g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x1f));
            // Inset 14 pixels on each side; the jmax keeps the line from running backwards in a
            // row narrower than 28.
            g.drawLine (14.0f, (float) height * 0.5f, 14.0f + (float) juce::jmax (0, width - 28), (float) height * 0.5f, 1.0f);
            return;
        default:
            break;
    }

    const auto label = row.kind == PopupRow::save          ? "Save Preset"
                     : row.kind == PopupRow::deleteCurrent  ? "Delete Current Preset"
                     : row.kind == PopupRow::selectUserIRs  ? "Select User IRs"
                                                            : "Reload Default IRs";
    const auto u = juce::jmax (0, width - 20);
    g.setFont (mediumFont (18.0f));
    // A disabled Delete row is drawn in the menu highlight colour instead of white.
    g.setColour (row.kind == PopupRow::deleteCurrent && ! deleteEnabled ? Palette::menuHighlight()
                                                                         : juce::Colours::white);
    g.drawText (label, 10, 0, u, height, juce::Justification::centredLeft, true);
}

void Controller::Popup::paintHeader (const PopupRow& row, juce::Graphics& g, int width, int height)
{
    const auto u = juce::jmax (0, width - 20);
    g.setFont (boldFont (18.0f));
    g.setColour (juce::Colours::white);
    // The last 26 pixels of the text area are left for the folder glyph, which is drawn fuller
    // while the folder is expanded.
    g.drawText (row.text, 10, 0, u - juce::jmin (u, 26), height, juce::Justification::centredLeft, true);
    makeHeaderGlyphPath (g, juce::Rectangle<int> (u - 10, 6, 20, juce::jmax (0, height - 12)).toFloat(),
                         isFolderExpanded (row.id) ? 0.9f : 0.45f);
}

void Controller::Popup::paintPreset (const PopupRow& row, juce::Graphics& g, int width, int height)
{
    const auto u = juce::jmax (0, width - 20);
    if (row.isCurrent)
    {
        // The tick takes at most 16 pixels at the left, and the text starts after it.
        const auto m = juce::jmin (u, 16);
        makeTickPath (g, juce::Rectangle<int> (12, 6, juce::jmax (0, m - 4), juce::jmax (0, height - 12)).toFloat());
        g.setFont (mediumFont (18.0f));
        g.setColour (juce::Colours::white);
        g.drawText ("  " + row.text, m + 10, 0, u - m, height, juce::Justification::centredLeft, true);
        return;
    }

    g.setFont (mediumFont (18.0f));
    g.setColour (juce::Colours::white);
    g.drawText ("       " + row.text, 10, 0, u, height, juce::Justification::centredLeft, true);
}

//==============================================================================
juce::String Controller::popupRowText (const PresetEntry& entry) const
{
    // A row shows only the base name unless baseNameCounts holds two or more for it ignoring case.
    // Then the id's part before the first separator goes in front, or "Factory" or "User" when
    // there is none. Example: "Mine/Warm" shows as "Mine", bullet, "Warm".
    const auto base = presetBaseName (entry.id);
    const auto it = baseNameCounts.find (base.toLowerCase());
    if (it == baseNameCounts.end() || it->second < 2)
        return base;

    const auto at = options.separator.isEmpty() ? -1 : entry.id.indexOf (options.separator);
    const auto prefix = at > 0 ? entry.id.substring (0, at)
                               : juce::String (entry.isFactory ? "Factory" : "User");
    return prefix + bullet + base;
}

std::vector<PopupRow> Controller::buildPopupRows() const
{
    std::vector<PopupRow> rows;

    const auto addHeader = [&rows] (const juce::String& folder)
    {
        // A header's id is the folder name as stored, while its text is upper-cased for display.
        rows.push_back ({ PopupRow::header, folder, folder.toUpperCase(), false, false });
    };

    const auto addPresets = [this, &rows] (const std::vector<PresetEntry>& entries)
    {
        std::vector<PopupRow> group;
        for (const auto& e : entries)
            group.push_back ({ PopupRow::preset, e.id, popupRowText (e), e.id.equalsIgnoreCase (currentId), e.isFactory });
        // Each group is sorted by its shown text, so its order does not depend on the file
        // system's order.
        sortNaturally (group, [] (const PopupRow& r) -> const juce::String& { return r.text; });
        rows.insert (rows.end(), group.begin(), group.end());
    };

    // Every folder matching the name ignoring case: a case-sensitive file system may hold
    // "User" and "user" side by side.
    const auto entriesOfFolder = [this] (const juce::String& name)
    {
        std::vector<PresetEntry> entries;
        for (const auto& [folder, list] : folders)
            if (folder.equalsIgnoreCase (name))
                entries.insert (entries.end(), list.begin(), list.end());
        return entries;
    };

    // Root-level presets are split: factory ones list under Factory before that folder's own, and
    // the rest list under User after the User folder's.
    std::vector<PresetEntry> factoryRoot, otherRoot;
    for (const auto& e : rootEntries)
        (e.isFactory ? factoryRoot : otherRoot).push_back (e);

    std::vector<juce::String> others;
    for (const auto& [folder, list] : folders)
        if (! folder.equalsIgnoreCase ("Factory") && ! folder.equalsIgnoreCase ("User"))
            others.push_back (folder);
    sortNaturally (others, [] (const juce::String& f) -> const juce::String& { return f; });

    const auto factoryEntries = entriesOfFolder ("Factory");
    const bool hasFactoryFolder = std::any_of (folders.begin(), folders.end(),
                                               [] (const auto& f) { return f.first.equalsIgnoreCase ("Factory"); });
    // The Factory header appears only when something would sit under it, while the User header is
    // always added, even when empty.
    if (hasFactoryFolder || ! factoryRoot.empty())
    {
        addHeader ("Factory");
        addPresets (factoryRoot);
        addPresets (factoryEntries);
    }

    for (const auto& folder : others)
    {
        addHeader (folder);
        // others holds only keys taken from folders, so at always finds them.
        addPresets (folders.at (folder));
    }

    addHeader ("User");
    addPresets (entriesOfFolder ("User"));
    addPresets (otherRoot);

    rows.push_back ({ PopupRow::separator, {}, {}, false, false });
    rows.push_back ({ PopupRow::save, {}, {}, false, false });
    rows.push_back ({ PopupRow::deleteCurrent, {}, {}, false, false });
    // The IR rows appear only when their callbacks are set.
    if (callbacks.onSelectUserIRs)
        rows.push_back ({ PopupRow::selectUserIRs, {}, {}, false, false });
    if (callbacks.onReloadDefaultIRs)
        rows.push_back ({ PopupRow::reloadDefaultIRs, {}, {}, false, false });
    return rows;
}

Controller::Popup* Controller::getOpenPresetPopup() const
{
    // The open popup is found as a child of the box; the result is null when no box is open.
    if (auto* box = callout.getComponent())
        for (auto* child : box->getChildren())
            if (auto* popup = dynamic_cast<Popup*> (child))
                return popup;
    return nullptr;
}

//==============================================================================
void Controller::togglePresetPopup()
{
    const auto now = juce::Time::getMillisecondCounter();
    // A toggle before reopenGuardUntil is ignored; each close here sets that time to now plus
    // reopenGuardMs.
    if (now < reopenGuardUntil)
        return;

    if (auto* box = callout.getComponent())
    {
        // The timer stops first so that timerCallback does not report this close a second time;
        // onPopupClosed is called here instead.
        stopTimer();
        box->dismiss();
        callout = nullptr;
        reopenGuardUntil = now + (juce::uint32) juce::jmax (0, style.reopenGuardMs);
        if (callbacks.onPopupClosed)
            callbacks.onPopupClosed();
        return;
    }

    if (bar == nullptr)
        return;

    // Presets are rescanned on each opening, so the rows match the disk at that moment.
    rescanPresets();

    // Every action holds the controller weakly: the list may outlive it by a message.
    juce::WeakReference<Controller> weak (this);
    const auto userAction = [weak] (std::function<void()> Callbacks::* member) -> std::function<void()>
    {
        return [weak, member]
        {
            if (auto* c = weak.get())
                if (auto& callback = c->callbacks.*member)
                    callback();
        };
    };

    auto popup = std::make_unique<Popup> (
        *this, style, currentId, buildPopupRows(),
        [weak] (const juce::String& id) { if (auto* c = weak.get()) c->loadPickedPreset (id); },
        [weak] { if (auto* c = weak.get()) c->savePresetFlow(); },
        [weak] { if (auto* c = weak.get()) c->deletePresetFlow(); },
        callbacks.onSelectUserIRs ? userAction (&Callbacks::onSelectUserIRs) : std::function<void()>(),
        callbacks.onReloadDefaultIRs ? userAction (&Callbacks::onReloadDefaultIRs) : std::function<void()>());
    // Delete is disabled when the current preset is a factory one.
    popup->setDeleteEnabled (! isFactory (currentId));

    // The bar's bounds are brought into parent's coordinates, where the box is placed.
    const auto barArea = bar->getParentComponent() != nullptr
                             ? parent.getLocalArea (bar->getParentComponent(), bar->getBounds())
                             : bar->getBounds();
    // This uses the same height formula as fitHeight, applied before launch so the box opens at
    // the card's size.
    popup->setSize (bar->getWidth(), style.rowHeight * juce::jmin (popup->getNumRows(), style.maxVisibleRows) + 8);
    popup->selectCurrentRow();   // again, now that the list has its size

    auto* content = popup.get();
    auto& box = juce::CallOutBox::launchAsynchronously (std::move (popup), barArea, &parent);
    popupdetail::makeBoxTransparent (box, CalloutUse::presetList);
    box.setSize (content->getWidth(), content->getHeight());
    // The box's top-left sits 6 pixels below the bar's left edge and is kept as the anchor for
    // later height changes.
    const juce::Point<int> corner (barArea.getX(), barArea.getBottom() + 6);
    popupdetail::pinBoxAt (box, corner);

    // The box starts invisible and fades in over 150 ms; fitHeight cancels that fade if the list
    // must grow meanwhile.
    box.setAlpha (0.0f);
    box.setDismissalMouseClicksAreAlwaysConsumed (true);
    juce::Desktop::getInstance().getAnimator().fadeIn (&box, 150);

    callout = &box;
    if (callbacks.onPopupShown)
        callbacks.onPopupShown();
    startTimer (33);
    content->setAnchor (corner);
    content->getListBox().grabKeyboardFocus();
}

void Controller::timerCallback()
{
    // While callout still points at a box the list is open. Once it is null, the close is reported
    // and the timer stops, so the report happens once.
    if (callout != nullptr)
        return;

    stopTimer();
    if (callbacks.onPopupClosed)
        callbacks.onPopupClosed();
}
}
