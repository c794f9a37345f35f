// The preset list popup: its rows (headers, duplicate prefixes, root entries, the delete
// row's state), folding and height, the current row, what each row does, keys, the close
// watch and the reopen guard, a controller destroyed under an open list, and pictures for
// a person to look at.

#include "PopupTestSupport.h"
#include "presets/PresetBar.h"
#include "presets/PresetPopup.h"

#include <gtest/gtest.h>

using kelDSP::presets::Controller;
using kelDSP::presets::PopupRow;
using namespace keltav::uitest;

namespace
{
    // A scratch preset folder in the home directory. getNonexistentChildFile picks a name that
    // does not exist yet, so each rig gets its own folder. The destructor removes the folder with
    // everything in it, including files added partway through a test.
    class PresetFolder
    {
    public:
        PresetFolder()
            : root (juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                        .getNonexistentChildFile ("keltav-preset-popup", "", false))
        {
            root.createDirectory();
        }

        ~PresetFolder() { root.deleteRecursively(); }

        // Writes a one-character file at the relative path, creating any missing parent folders.
        // Only the name and place of the file matter to the list, so the content is a placeholder.
        void add (const juce::String& relativePath) const
        {
            auto f = root.getChildFile (relativePath);
            f.getParentDirectory().createDirectory();
            f.replaceWithText ("x");
        }

        juce::File root;
    };

    // A provider that keeps the folder and records every id it is asked to load. Saving and
    // deleting always fail. An id counts as factory when it has no '/' or when it starts with
    // "Factory/", in any case. So "Factory/Default" is factory and "User/Clean" is not, and that
    // decides whether the delete row is enabled.
    class FakeProvider : public kelDSP::presets::Provider
    {
    public:
        explicit FakeProvider (juce::File r) : root (std::move (r)) {}

        // root is a public field, so a test can point it elsewhere after the rig is built, as the
        // missing-folder case does.
        juce::File getPresetsRootFolder() override { return root; }
        juce::File getPresetFile (const juce::String& id) override { return root.getChildFile (id + ".kel"); }
        // Always reports success and records the id, so a test can check through loads which ids a
        // row activation reached.
        bool loadPreset (const juce::String& id) override { loads.add (id); return true; }
        bool savePreset (const juce::String&, bool) override { return false; }
        bool deletePreset (const juce::String&) override { return false; }
        bool isFactoryPreset (const juce::String& id) override
        {
            return ! id.containsChar ('/') || id.startsWithIgnoreCase ("Factory/");
        }

        juce::File root;
        juce::StringArray loads;
    };

    // A controller whose bar sits in a host window, as in the editor's top bar.
    struct PopupRig
    {
        // The files are written before the controller is made, so its first scan finds them. The
        // bar's bounds (x 96, y 24, 448 by 40) are the ones the box placement is checked against
        // later. The callbacks are set last and count each open and each close.
        explicit PopupRig (const juce::StringArray& files, const juce::String& current = {},
                           Controller::Options options = {})
        {
            for (const auto& f : files)
                folder.add (f);
            host.showOnDesktop();
            controller = std::make_unique<Controller> (provider, host, Controller::Style(), options);
            controller->getBar()->setBounds (96, 24, 448, 40);
            if (current.isNotEmpty())
                controller->setCurrentPreset (current, false);

            Controller::Callbacks cb;
            cb.onPopupShown = [this] { ++shown; };
            cb.onPopupClosed = [this] { ++closed; };
            controller->setCallbacks (cb);
        }

        // The controller goes first. Then the rig waits up to 1000 ms for the shared
        // presetPopupOpen flag to clear, so the next rig does not start while a list is still
        // marked open.
        ~PopupRig()
        {
            controller.reset();
            pumpUntil ([] { return ! kelDSP::presets::presetPopupOpen.load(); }, 1000);
        }

        // Asks the controller to toggle the list and gives the host's messages a short pump. It
        // returns false when no popup came up, for example when the reopen guard ignored the
        // toggle. Later reopens retry this call for that reason.
        bool open()
        {
            controller->togglePresetPopup();
            host.pumpWhileActive (10);
            return popup() != nullptr;
        }

        Controller::Popup* popup() const { return controller->getOpenPresetPopup(); }
        juce::CallOutBox* box() const { return controller->getOpenPresetPopupBox(); }

        // The SafePointer becomes null when the box component is deleted. If no box is open, the
        // pointer starts null and this returns true at once. It gives up after 1000 ms.
        bool waitUntilBoxGone()
        {
            juce::Component::SafePointer<juce::CallOutBox> watched (box());
            return pumpUntil ([&watched] { return watched == nullptr; }, 1000);
        }

        // Searches only the visible rows and matches either the shown text or the id. A row inside
        // a folded folder is not visible, so it gives -1.
        int rowIndex (const juce::String& textOrId) const
        {
            const auto& rows = popup()->getVisibleRows();
            for (int i = 0; i < (int) rows.size(); ++i)
                if (rows[(size_t) i].text == textOrId || rows[(size_t) i].id == textOrId)
                    return i;
            return -1;
        }

        PresetFolder folder;
        FakeProvider provider { folder.root };
        PopupHost host;
        std::unique_ptr<Controller> controller;
        int shown = 0, closed = 0;
    };

    // Renders rows as one compact string. Headers are shown in brackets, the current preset gets a
    // leading '*', and the separator becomes "--". Any kind not listed becomes "action". An
    // example result is "[FACTORY]|*Default|[USER]|--|save|delete".
    juce::String describe (const std::vector<PopupRow>& rows)
    {
        juce::StringArray parts;
        for (const auto& r : rows)
        {
            switch (r.kind)
            {
                case PopupRow::header:        parts.add ("[" + r.text + "]"); break;
                case PopupRow::preset:        parts.add ((r.isCurrent ? "*" : "") + r.text); break;
                case PopupRow::separator:     parts.add ("--"); break;
                case PopupRow::save:          parts.add ("save"); break;
                case PopupRow::deleteCurrent: parts.add ("delete"); break;
                default:                      parts.add ("action"); break;
            }
        }
        return parts.joinIntoString ("|");
    }

    // Returns "<folder>/Preset 1.kel" up to "<folder>/Preset <count>.kel". With a count of 20 that
    // is 20 files in one folder.
    juce::StringArray manyPresets (const juce::String& folderName, int count)
    {
        juce::StringArray files;
        for (int i = 1; i <= count; ++i)
            files.add (folderName + "/Preset " + juce::String (i) + ".kel");
        return files;
    }

    // The text the popup puts between a folder and a name when that name appears in more than one
    // folder, as the expected rows below show.
    const juce::String dot (juce::CharPointer_UTF8 (" \xe2\x80\xa2 "));
}

//==============================================================================
TEST (PresetPopupRows, BuiltFromTheListModel)
{
    // Each case gives the files on disk, the current id, the separator option, and whether the
    // provider's root points at a folder that does not exist. It also gives the expected rows from
    // getAllRows, which includes folded rows, and whether the delete row is enabled.
    struct Case
    {
        const char* name;
        juce::StringArray files;
        juce::String current;
        juce::String separator;
        bool missingRoot;
        juce::String expected;
        bool deleteEnabled;
    };

    // The expected strings show headers in upper case and names sorted within a folder. They are
    // sorted ignoring case, with numbers compared by value: "Crunch 9" comes before "crunch 10". A
    // USER header appears even when no user folder exists.
    const Case cases[] = {
        { "duplicates get their folder in front",
          { "Factory/Clean.kel", "Factory/Default.kel", "User/Clean.kel", "Orlan Vesk/Edge.kel" },
          "User/Clean", "/", false,
          "[FACTORY]|Default|Factory" + dot + "Clean|[ORLAN VESK]|Edge|[USER]|*User" + dot + "Clean|--|save|delete", true },
        { "a factory preset cannot be deleted",
          { "Factory/Clean.kel", "Factory/Default.kel", "User/Clean.kel", "Orlan Vesk/Edge.kel" },
          "Factory/Default", "/", false,
          "[FACTORY]|*Default|Factory" + dot + "Clean|[ORLAN VESK]|Edge|[USER]|User" + dot + "Clean|--|save|delete", false },
        { "no factory folder: no factory header, USER still there",
          { "Orlan Vesk/Edge.kel", "Orlan Vesk/crunch 10.kel", "Orlan Vesk/Crunch 9.kel" },
          "Orlan Vesk/Edge", "/", false,
          "[ORLAN VESK]|Crunch 9|crunch 10|*Edge|[USER]|--|save|delete", true },
        { "no presets folder: the default under the factory header",
          {}, "Factory/Default", "/", true,
          "[FACTORY]|*Default|[USER]|--|save|delete", false },
        { "ids that cannot be split are root entries, under FACTORY or after USER",
          { "Factory/Clean.kel", "User/Clean.kel", "Alpha/Lead.kel" },
          "User/Clean", "|", false,
          "[FACTORY]|Factory/Clean|[USER]|Alpha/Lead|*User/Clean|--|save|delete", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Controller::Options options;
        options.separator = c.separator;
        PopupRig rig (c.files, c.current, options);
        // The root is redirected after the rig is built but before the list opens, and the rows
        // still show only the default. So the list is built at open time.
        if (c.missingRoot)
            rig.provider.root = rig.folder.root.getChildFile ("absent");

        ASSERT_TRUE (rig.open());
        EXPECT_EQ (describe (rig.popup()->getAllRows()), c.expected);
        EXPECT_EQ (rig.popup()->isDeleteEnabled(), c.deleteEnabled);
    }
}

TEST (PresetPopupRows, ImpulseResponseActionsOnlyWithTheirCallbacks)
{
    PopupRig rig ({ "Factory/Default.kel" });
    // With neither impulse-response callback set, the rows end at delete.
    EXPECT_EQ (describe (rig.controller->buildPopupRows()), "[FACTORY]|*Default|[USER]|--|save|delete");

    auto cb = rig.controller->getCallbacks();
    int selects = 0;
    cb.onSelectUserIRs = [&selects] { ++selects; };
    cb.onReloadDefaultIRs = [] {};
    rig.controller->setCallbacks (cb);
    // With both callbacks set, two more rows follow delete, at 6 and 7.
    const auto rows = rig.controller->buildPopupRows();
    ASSERT_EQ (rows.size(), 8u);
    EXPECT_EQ (rows[6].kind, PopupRow::selectUserIRs);
    EXPECT_EQ (rows[7].kind, PopupRow::reloadDefaultIRs);

    ASSERT_TRUE (rig.open());
    // Activating row 6 runs the select callback once.
    rig.popup()->activateRow (6);
    EXPECT_EQ (selects, 1);
}

//==============================================================================
TEST (PresetPopup, HeightFollowsFoldingWithTheTopEdgeKept)
{
    // 20 presets in one folder and 5 in User give 30 visible rows: 2 headers, 25 presets, the
    // separator, save and delete.
    auto files = manyPresets ("Orlan Vesk", 20);
    files.addArray (manyPresets ("User", 5));
    PopupRig rig (files, "User/Preset 1");
    ASSERT_TRUE (rig.open());
    rig.host.pumpWhileActive (30);

    auto* popup = rig.popup();
    ASSERT_EQ (popup->getVisibleRows().size(), 30u);
    // The height is capped at 15 rows of 28 plus 8: 15 × 28 + 8 = 428. The remaining rows need the
    // scroll bar.
    EXPECT_EQ (popup->getHeight(), 28 * 15 + 8);
    // The box takes the bar's x and width and sits 6 below the bar: 24 + 40 + 6 = 70. It is as
    // tall as the popup, 428.
    EXPECT_EQ (rig.box()->getBounds(), juce::Rectangle<int> (96, 24 + 40 + 6, 448, 428));
    EXPECT_TRUE (popup->getListBox().getVerticalScrollBar().isVisible());

    // Activating a header folds it, and the list stays open.
    popup->activateRow (rig.rowIndex ("Orlan Vesk"));
    popup->activateRow (rig.rowIndex ("User"));
    rig.host.pumpWhileActive (30);
    EXPECT_EQ (describe (popup->getVisibleRows()), "[ORLAN VESK]|[USER]|--|save|delete");
    // Five rows are left, so 5 × 28 + 8 = 148. The box keeps its top at 70 and shrinks to 148.
    EXPECT_EQ (popup->getHeight(), 28 * 5 + 8);
    ASSERT_NE (rig.box(), nullptr) << "a header keeps the list open";
    EXPECT_EQ (rig.box()->getBounds(), juce::Rectangle<int> (96, 70, 448, 148));
    EXPECT_FALSE (popup->getListBox().getVerticalScrollBar().isVisible());
    // The fade-in, which would restore the opening bounds when it ends, is over.
    EXPECT_FALSE (juce::Desktop::getInstance().getAnimator().isAnimating (rig.box()));
    EXPECT_EQ (rig.box()->getAlpha(), 1.0f);

    // The fold state outlives the list; a folder new on disk starts expanded.
    rig.controller->togglePresetPopup();
    ASSERT_TRUE (rig.waitUntilBoxGone());
    rig.folder.add ("Zeta/New One.kel");
    // A reopen right after a toggle close can be ignored by the reopen guard, so opening is
    // retried until it takes.
    ASSERT_TRUE (pumpUntil ([&rig] { return rig.open(); }, 1000));
    // Both folds are kept. The new folder is not in the fold state, so it shows its one preset: 7
    // rows, 7 × 28 + 8 = 204.
    EXPECT_EQ (describe (rig.popup()->getVisibleRows()), "[ORLAN VESK]|[ZETA]|New One|[USER]|--|save|delete");
    EXPECT_EQ (rig.popup()->getHeight(), 28 * 7 + 8);

    rig.popup()->activateRow (rig.rowIndex ("User"));
    // Unfolding USER brings back its 5 presets: 7 + 5 = 12.
    EXPECT_EQ (rig.popup()->getVisibleRows().size(), 12u);
}

TEST (PresetPopup, CurrentRowIsTickedFilledAndOnTheSecondLine)
{
    // The header is row 0 and Preset 1 to Preset 40 are rows 1 to 40, so Preset 25 is row 25.
    PopupRig rig (manyPresets ("Factory", 40), "Factory/Preset 25");
    ASSERT_TRUE (rig.open());

    auto* popup = rig.popup();
    const auto current = rig.rowIndex ("Factory/Preset 25");
    ASSERT_EQ (current, 25);   // after the header
    EXPECT_EQ (popup->getListBox().getSelectedRow(), current);
    // The view scrolls so that the current row is the second line: (25 − 1) × 28 = 672.
    EXPECT_EQ (popup->getListBox().getViewport()->getViewPositionY(), (current - 1) * 28);

    // Drawn: the current row darker than its neighbour, with a bright tick where the
    // neighbour has nothing.
    const auto shot = snapshot (*popup);
    // Rows start after a 4-pixel inset and are 28 high, so the second line starts at 32.
    const auto rowTop = 4 + 28;   // the second line of the view
    const auto below = rowTop + 28;
    // The patch at x 16, where the tick is drawn, must be brighter by more than 20 than the same
    // patch at x 380.
    EXPECT_GT (meanBrightness (shot, { 16, rowTop + 8, 12, 14 }), meanBrightness (shot, { 380, rowTop + 8, 12, 14 }) + 20.0f);
    // A thin strip across the current row must be darker by more than 20 than the same strip
    // across the row below it.
    EXPECT_LT (meanBrightness (shot, { 200, rowTop + 3, 200, 4 }) + 20.0f, meanBrightness (shot, { 200, below + 3, 200, 4 }));
}

//==============================================================================
TEST (PresetPopup, RowsDoWhatTheirKindSays)
{
    {
        SCOPED_TRACE ("a preset row loads, then the list closes");
        PopupRig rig ({ "Factory/Default.kel", "Factory/Clean.kel" }, "Factory/Default");
        ASSERT_TRUE (rig.open());
        // Selecting the row loads it through the provider, moves the controller's current id and
        // closes the box. The closed callback then runs once.
        rig.popup()->activateRow (rig.rowIndex ("Factory/Clean"));
        EXPECT_EQ (rig.provider.loads.joinIntoString ("|"), "Factory/Clean");
        EXPECT_EQ (rig.controller->getCurrentId(), "Factory/Clean");
        EXPECT_TRUE (rig.waitUntilBoxGone());
        EXPECT_TRUE (pumpUntil ([&rig] { return rig.closed == 1; }));
    }
    {
        SCOPED_TRACE ("the dark delete row only closes the list");
        PopupRig rig ({ "Factory/Default.kel" }, "Factory/Default");
        ASSERT_TRUE (rig.open());
        ASSERT_FALSE (rig.popup()->isDeleteEnabled());
        // The delete row is the last visible row. Here the current preset is factory, so the row
        // is disabled and only closes the list.
        rig.popup()->activateRow ((int) rig.popup()->getVisibleRows().size() - 1);
        EXPECT_TRUE (rig.waitUntilBoxGone());
        EXPECT_TRUE (rig.provider.loads.isEmpty());
    }

    // The callbacks themselves, on a popup outside any box.
    PopupRig rig ({ "Factory/Default.kel", "User/Mine.kel" });
    juce::StringArray calls;
    // Without impulse-response callbacks these rows are FACTORY, Default, USER, Mine, separator,
    // save and delete.
    const auto rows = rig.controller->buildPopupRows();
    for (const bool deleteEnabled : { false, true })
    {
        calls.clear();
        // The popup is built directly, with no box around it. The arguments are the current id,
        // the rows, and the select, save and delete callbacks. The two trailing empty callbacks
        // belong to the impulse-response rows, which these rows do not contain.
        Controller::Popup popup (*rig.controller, Controller::Style(), "Factory/Default", rows,
                                 [&calls] (const juce::String& id) { calls.add ("select " + id); },
                                 [&calls] { calls.add ("save"); }, [&calls] { calls.add ("delete"); }, {}, {});
        popup.setSize (448, 300);
        popup.setDeleteEnabled (deleteEnabled);
        // Each row that is not a header is activated in order. Presets select, the separator adds
        // nothing, save saves, and delete counts only when enabled.
        for (int i = 0; i < (int) popup.getVisibleRows().size(); ++i)
            if (popup.getVisibleRows()[(size_t) i].kind != PopupRow::header)
                popup.activateRow (i);
        // An index past the end adds no call.
        popup.activateRow (99);
        EXPECT_EQ (calls.joinIntoString ("|"),
                   juce::String ("select Factory/Default|select User/Mine|save") + (deleteEnabled ? "|delete" : ""));
    }
}

TEST (PresetPopup, KeysEscapeReturnAndArrows)
{
    // JUCE closes the box of a process that lost the focus (another test process on the
    // display may take it); such a run is tried again.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        PopupRig rig ({ "Factory/Default.kel", "Factory/Clean.kel", "User/Mine.kel" }, "Factory/Clean");
        ASSERT_TRUE (rig.host.showOnDesktop());
        ASSERT_TRUE (rig.open());
        auto& list = rig.popup()->getListBox();
        // Focus is checked only while the host window holds it.
        if (rig.host.getPeer()->isFocused())   // unless another test process took the focus at once
        {
            EXPECT_TRUE (list.hasKeyboardFocus (true));
        }

        // Down twice from Clean reaches the USER header; Space folds it and the list stays.
        EXPECT_TRUE (pressKey (list, juce::KeyPress (juce::KeyPress::downKey)));
        EXPECT_TRUE (pressKey (list, juce::KeyPress (juce::KeyPress::downKey)));
        EXPECT_EQ (list.getSelectedRow(), rig.rowIndex ("User"));
        EXPECT_TRUE (pressKey (list, juce::KeyPress (juce::KeyPress::spaceKey)));
        EXPECT_EQ (rig.rowIndex ("User/Mine"), -1);

        // Shift+Escape is not Escape.
        EXPECT_FALSE (rig.popup()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
        rig.host.pumpWhileActive (10);   // a posted dismissal would have run
        // A box closed by focus loss while another process is in front makes this attempt a retry,
        // not a failure.
        if (rig.box() == nullptr && ! juce::Process::isForegroundProcess())
            continue;
        ASSERT_NE (rig.box(), nullptr);
        ASSERT_TRUE (rig.box()->isVisible());

        // Escape: the box goes, and the close watch's next tick reports it.
        rig.controller->stopTimer();
        EXPECT_TRUE (pressKey (rig.popup()->getListBox(), juce::KeyPress (juce::KeyPress::escapeKey)));
        ASSERT_TRUE (rig.waitUntilBoxGone());
        EXPECT_EQ (rig.closed, 0);
        rig.controller->timerCallback();
        EXPECT_EQ (rig.closed, 1);
        EXPECT_FALSE (rig.controller->isTimerRunning());
        return;
    }
    FAIL() << "the list never stayed open long enough";
}

TEST (PresetPopup, EscapeIsReportedByTheRunningCloseWatch)
{
    PopupRig rig ({ "Factory/Default.kel" });
    ASSERT_TRUE (rig.open());
    EXPECT_EQ (rig.shown, 1);
    // While a list is open, the close watch ticks every 33 ms.
    EXPECT_TRUE (rig.controller->isTimerRunning());
    EXPECT_EQ (rig.controller->getTimerInterval(), 33);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    pressKey (rig.popup()->getListBox(), juce::KeyPress (juce::KeyPress::escapeKey));
    // The running watch reports the Escape close within 1000 ms, and then stops itself.
    ASSERT_TRUE (pumpUntil ([&rig] { return rig.closed == 1; }, 1000));
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
    EXPECT_FALSE (rig.controller->isTimerRunning());
    // How soon is the tick's business (KeysEscapeReturnAndArrows shows the first tick after
    // the box went reports it); recorded, not judged, as the machine may be loaded.
    RecordProperty ("escape_to_closed_ms", juce::String (elapsed, 1).toStdString());
}

TEST (PresetPopup, DisplayButtonCloseStartsTheReopenGuard)
{
    PopupRig rig ({ "Factory/Default.kel" });
    ASSERT_TRUE (rig.open());

    // A toggle while the list is open closes it at once. The closed count and the missing box are
    // visible without pumping.
    rig.controller->togglePresetPopup();
    const auto closedAt = juce::Time::getMillisecondCounter();
    EXPECT_EQ (rig.closed, 1);
    EXPECT_EQ (rig.box(), nullptr);

    // A toggle at once after that close is ignored, and the list stays closed.
    rig.controller->togglePresetPopup();
    EXPECT_EQ (rig.box(), nullptr) << "a click right after closing is ignored";
    pumpMessages (100);
    // After pumping about 100 ms, the guard is checked again only if less than 200 ms have passed,
    // so a slow machine does not fail here.
    if (juce::Time::getMillisecondCounter() < closedAt + 200)
    {
        rig.controller->togglePresetPopup();
        EXPECT_EQ (rig.box(), nullptr);
    }

    // At 221 ms past the close the guard is over: the toggle opens the list and the shown count
    // reaches 2.
    pumpUntil ([closedAt] { return juce::Time::getMillisecondCounter() >= closedAt + 221; });
    rig.controller->togglePresetPopup();
    EXPECT_NE (rig.box(), nullptr);
    EXPECT_EQ (rig.shown, 2);

    // Closing by Escape sets no guard.
    pressKey (rig.popup()->getListBox(), juce::KeyPress (juce::KeyPress::escapeKey));
    ASSERT_TRUE (pumpUntil ([&rig] { return rig.closed == 2; }, 1000));
    rig.controller->togglePresetPopup();
    EXPECT_NE (rig.box(), nullptr);
}

//==============================================================================
TEST (PresetPopup, ControllerDestroyedUnderAnOpenListLeavesItHarmless)
{
    PopupRig rig ({ "Factory/Default.kel", "Factory/Clean.kel", "Orlan Vesk/Edge.kel" });
    ASSERT_TRUE (rig.open());
    // SafePointers follow the popup and the box, so their deletion can be seen without touching
    // freed memory.
    juce::Component::SafePointer<Controller::Popup> popup (rig.popup());
    juce::Component::SafePointer<juce::CallOutBox> box (rig.box());

    // With the controller gone, the box is at once hidden and no longer modal. It is deleted later
    // by a posted message.
    rig.controller.reset();
    ASSERT_NE (box.getComponent(), nullptr) << "the box goes by a posted message";
    EXPECT_FALSE (box->isVisible());
    EXPECT_FALSE (box->isCurrentlyModal());

    // What a late paint or click would do: read the fold state, fold, select.
    ASSERT_NE (popup.getComponent(), nullptr);
    // Painting and activating rows after the controller is gone must not reach the provider, and
    // the box must still go. Then loads stays empty and the shared open flag is cleared.
    snapshot (*popup);
    popup->activateRow (0);
    popup->activateRow (1);
    ASSERT_TRUE (pumpUntil ([&box] { return box == nullptr; }, 1000));
    EXPECT_TRUE (rig.provider.loads.isEmpty());
    EXPECT_FALSE (kelDSP::presets::presetPopupOpen.load());
}

TEST (PresetPopup, PageBehindDoesNotShowThrough)
{
    PopupRig rig (manyPresets ("Factory", 20), "Factory/Preset 3");
    ASSERT_TRUE (rig.open());
    // The fade is cancelled, jumping to its end, and the alpha is forced to 1, so a half-faded box
    // is not measured.
    juce::Desktop::getInstance().getAnimator().cancelAnimation (rig.box(), true);
    rig.box()->setAlpha (1.0f);

    // The count from showThrough must stay at 2 or below at scale 1 and at scale 2.
    for (const float scale : { 1.0f, 2.0f })
        EXPECT_LE (showThrough (rig.host, *rig.box(), scale), 2) << "scale " << scale;
}

//==============================================================================
// Pictures for a person: headers, the ticked current row, a hovered row, a folded folder
// and the dark delete row of a factory preset.
TEST (PresetPopupPictures, PresetListAtScaleOneAndTwo)
{
    PopupRig rig ({ "Factory/Default.kel", "Factory/Clean.kel", "Factory/Crunch Stack.kel", "Factory/Lead 1.kel",
                    "Orlan Vesk/Edge.kel", "Orlan Vesk/Glass.kel", "User/Clean.kel", "User/Sunday Blues.kel" },
                  "Factory/Crunch Stack");
    // The host is made large enough to hold the bar and the open list.
    rig.host.setSize (640, 460);
    const auto barArea = rig.controller->getBar()->getBounds().toFloat();
    // Paints the bar's rounded background and the current name where the bar sits, so the picture
    // shows the list under its bar.
    rig.host.decorate = [barArea] (juce::Graphics& g)
    {
        g.setColour (juce::Colour (0xff383838));
        g.fillRoundedRectangle (barArea, 12.0f);
        g.setColour (juce::Colour (0xfff2f0e9));
        g.setFont (18.0f);
        g.drawText ("Crunch Stack", barArea, juce::Justification::centred);
    };

    // JUCE closes a box of a process that lost the focus (other test processes may take
    // it), so a picture whose list went early is taken again.
    bool taken = false;
    for (int attempt = 0; attempt < 4 && ! taken; ++attempt)
    {
        ASSERT_TRUE (rig.host.showOnDesktop());
        ASSERT_TRUE (rig.open());
        // The folder is folded only on the first attempt. The fold state outlives the list, so
        // later attempts stay folded.
        if (attempt == 0)
            rig.popup()->activateRow (rig.rowIndex ("Orlan Vesk"));   // folded, and stays folded
        juce::Desktop::getInstance().getAnimator().cancelAnimation (rig.box(), true);
        // A pump lets the posted placement of the box run before the pointer moves.
        rig.host.pumpWhileActive (20);   // the posted re-placement

        auto& list = rig.popup()->getListBox();
        const auto hoverRow = rig.rowIndex ("User/Sunday Blues");
        // The pointer moves to the centre of the Sunday Blues row, in the list's own coordinates.
        rig.host.mouse().move (list.getRowPosition (hoverRow, true).getCentre().toFloat(), &list);
        rig.host.pumpWhileActive (20);
        const auto& hoverList = static_cast<kelDSP::presets::HoverListBox&> (list);

        std::vector<Snapshot> shots;
        // Pictures are taken only when the hover landed on that row.
        if (hoverList.getHoveredRow() == hoverRow)
            for (const float scale : { 1.0f, 2.0f })
                shots.push_back (snapshot (rig.host, scale));

        // Other test processes on the display may move the pointer or take the focus.
        if (shots.empty() || hoverList.getHoveredRow() != hoverRow || rig.box() == nullptr || ! rig.box()->isVisible())
        {
            rig.controller->togglePresetPopup();
            rig.waitUntilBoxGone();
            pumpMessages (250);   // past the reopen guard
            continue;
        }

        for (const auto& shot : shots)
        {
            // The files are named with the scale: preset-list-x1 and preset-list-x2.
            EXPECT_TRUE (writePng (shot, "preset-list-x" + juce::String ((int) shot.scale)).existsAsFile());

            // The hovered row is lighter than the plain row above it.
            const auto hovered = rig.host.getLocalArea (&list, list.getRowPosition (hoverRow, true)).reduced (30, 6);
            EXPECT_GT (meanBrightness (shot, hovered), meanBrightness (shot, hovered.translated (0, -28)) + 30.0f);
        }
        taken = true;
    }
    EXPECT_TRUE (taken);
}
