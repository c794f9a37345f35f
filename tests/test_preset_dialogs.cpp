// The preset module's dialogs and the save and delete flows that run through them: one
// answer per dialog, the posted close, keys, layout, focus, and every text the flows show,
// with a provider over a temporary folder that records what it was asked.

#include "UiTestSupport.h"
#include "PopupTestSupport.h"
#include "presets/PresetBar.h"
#include "presets/PresetDialogs.h"

#include <gtest/gtest.h>

using namespace kelDSP::presets;
using namespace keltav::uitest;

namespace
{
    // Builds a Return press with no modifiers. The same value is sent both to a dialog's
    // keyPressed and to the name field's keyPressed.
    juce::KeyPress returnKey() { return juce::KeyPress (juce::KeyPress::returnKey); }
    // The optional modifiers let a test send Shift+Escape and check that it is not taken as an
    // answer. The text character is 0, so only the key code marks it as Escape.
    juce::KeyPress escapeKey (int mods = 0) { return juce::KeyPress (juce::KeyPress::escapeKey, mods, 0); }

    // Lets the posted clicks and closes run.
    void settle() { pumpMessages (30); }

    // Counts only direct children of the parent that are ModalOverlay layers. Once a posted close
    // has run, a finished dialog gives 0.
    int countDialogs (const juce::Component& parent)
    {
        int n = 0;
        for (auto* child : parent.getChildren())
            n += dynamic_cast<ModalOverlay*> (child) != nullptr ? 1 : 0;
        return n;
    }

    // Looks up the open layer and casts its dialog to the type asked for. The result is null both
    // when no layer is open and when the open dialog is of another type, so one ASSERT_NE catches
    // either case.
    template <typename Dialog>
    Dialog* openDialog (const juce::Component& parent)
    {
        auto* layer = findOpenDialog (parent);
        return layer != nullptr ? dynamic_cast<Dialog*> (layer->getDialog()) : nullptr;
    }
}

//==============================================================================
TEST (PresetDialogs, EachAnswerRunsOneCallbackOnceAndThePostedCloseRemovesTheLayer)
{
    // The parent is never put on the desktop. The dialogs only need to be attached as its children
    // for clicks and keys to be checked.
    juce::Component parent;
    parent.setSize (992, 720);

    // Each callback has its own counter, so the checks below prove that exactly one of them ran,
    // and ran once.
    int confirmed = 0, cancelled = 0;
    showConfirm (parent, "Title", "Message", [&] { ++confirmed; }, [&] { ++cancelled; });
    auto* dialog = openDialog<KelConfirm> (parent);
    ASSERT_NE (dialog, nullptr);
    // The SafePointer turns null once the layer is deleted. This lets the test see the posted
    // close happen during settle rather than at the click.
    juce::Component::SafePointer<ModalOverlay> layer (findOpenDialog (parent));

    // A double click and a Return, all before the close arrives.
    dialog->getOkButton().triggerClick();
    // The second click, the Return and the Escape all arrive before settle lets the close run.
    // Only the first answer may count, so the result must be confirmed 1 and cancelled 0.
    dialog->getOkButton().triggerClick();
    // keyPressed still returns true after the dialog has answered: the key is consumed but does
    // not answer a second time.
    EXPECT_TRUE (dialog->keyPressed (returnKey()));
    EXPECT_TRUE (dialog->keyPressed (escapeKey()));
    // Pumps the message loop so that the close posted by the first answer removes the layer.
    settle();
    EXPECT_EQ (confirmed, 1);
    EXPECT_EQ (cancelled, 0);
    EXPECT_EQ (layer, nullptr);
    EXPECT_EQ (countDialogs (parent), 0);

    // The name prompt and the message the same way.
    juce::StringArray names;
    // The proposed text has blanks on both sides. The confirm callback records every text it
    // receives, so a second answer would show up as a second entry.
    showNamePrompt (parent, "Name", "Message", "  Lead  ", [&] (const juce::String& t) { names.add (t); }, [&] { ++cancelled; });
    auto* prompt = openDialog<KelNamePrompt> (parent);
    ASSERT_NE (prompt, nullptr);
    // Return in the field, a click on Confirm and Escape in the field are three answers given
    // before the close. Only the first may reach a callback.
    prompt->getField().onReturnKey();
    prompt->getConfirmButton().triggerClick();
    prompt->getField().onEscapeKey();
    settle();
    // An array with the single entry "Lead" proves the callback ran once and that both blanks were
    // trimmed.
    EXPECT_EQ (names, juce::StringArray ("Lead")) << "the text comes trimmed, once";
    EXPECT_EQ (cancelled, 0);
    EXPECT_EQ (countDialogs (parent), 0);

    int oks = 0;
    // The OK dialog has just one callback. Two clicks before settle must still count once.
    showOk (parent, "Title", "Message", [&] { ++oks; });
    auto* ok = openDialog<KelOK> (parent);
    ASSERT_NE (ok, nullptr);
    ok->getOkButton().triggerClick();
    ok->getOkButton().triggerClick();
    settle();
    EXPECT_EQ (oks, 1);
    EXPECT_EQ (countDialogs (parent), 0);
}

TEST (PresetDialogs, MissingCallbacksStillCloseAndKeysFollowTheirRules)
{
    juce::Component parent;
    parent.setSize (992, 720);

    // The callback is an empty std::function. The dialog must still close on its answer without
    // calling anything.
    showOk (parent, "Title", "Message", {});
    ASSERT_NE (openDialog<KelOK> (parent), nullptr);
    // Escape answers an OK dialog: keyPressed returns true and a close is posted.
    EXPECT_TRUE (openDialog<KelOK> (parent)->keyPressed (escapeKey()));
    settle();
    EXPECT_EQ (countDialogs (parent), 0);

    showConfirm (parent, "Title", "Message", {}, {});
    auto* confirm = openDialog<KelConfirm> (parent);
    ASSERT_NE (confirm, nullptr);
    // Shift+Escape and a plain letter both return false and post no close, so after settle one
    // layer is still open.
    EXPECT_FALSE (confirm->keyPressed (escapeKey (juce::ModifierKeys::shiftModifier))) << "Shift+Escape is not an answer";
    EXPECT_FALSE (confirm->keyPressed (juce::KeyPress ('x')));
    settle();
    EXPECT_EQ (countDialogs (parent), 1);
    // Keys the dialog leaves stop at the layer.
    EXPECT_TRUE (findOpenDialog (parent)->keyPressed (juce::KeyPress ('t')));
    // Cancel closes the dialog even though both of its callbacks are empty.
    confirm->getCancelButton().triggerClick();
    settle();
    EXPECT_EQ (countDialogs (parent), 0);

    // Return as a text character counts too; Escape in a prompt cancels.
    int confirmed = 0, cancelled = 0;
    showConfirm (parent, "Title", "Message", [&] { ++confirmed; }, [&] { ++cancelled; });
    // Key code 0 with newline as the text character still counts as Return, so the confirm
    // callback runs.
    EXPECT_TRUE (openDialog<KelConfirm> (parent)->keyPressed (juce::KeyPress (0, 0, '\n')));
    settle();
    showNamePrompt (parent, "Title", "Message", "x", [&] (const juce::String&) { ++confirmed; }, [&] { ++cancelled; });
    // Escape in the prompt's field runs the cancel callback, which brings the totals to one
    // confirm and one cancel.
    openDialog<KelNamePrompt> (parent)->getField().onEscapeKey();
    settle();
    EXPECT_EQ (confirmed, 1);
    EXPECT_EQ (cancelled, 1);
}

TEST (PresetDialogs, DialogsAreCentredAndLaidOutAtTheirSize)
{
    // Each case gives the parent's size and the expected top-left corner of the 640 by 224 dialog.
    struct Case { int parentW, parentH; juce::Point<int> topLeft; };
    // The dialog is centred with integer halves. For 992 by 720: (992-640)/2 = 176 and (720-224)/2
    // = 248. For 300 by 100 the halves go negative, -170 and -62. For 641 by 225 both spare pixels
    // halve to 0.
    const Case cases[] = {
        { 992, 720, { 176, 248 } },
        { 300, 100, { -170, -62 } },   // smaller than the dialog: reaches past both sides
        { 641, 225, { 0, 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.parentW) + "x" + juce::String (c.parentH));
        juce::Component parent;
        parent.setSize (c.parentW, c.parentH);
        showConfirm (parent, "Title", "Message", {}, {});
        auto* layer = findOpenDialog (parent);
        ASSERT_NE (layer, nullptr);
        // Whatever the dialog's size, the layer covers the whole parent.
        EXPECT_EQ (layer->getBounds(), parent.getLocalBounds());
        EXPECT_EQ (layer->getDialog()->getBounds(), juce::Rectangle<int> (c.topLeft.x, c.topLeft.y, 640, 224));
        // Closing the layer directly answers nothing, and each case makes a new parent anyway.
        layer->close();
    }

    juce::Component parent;
    parent.setSize (992, 720);
    showNamePrompt (parent, "Save Preset", "Enter", "x", {}, {});
    auto* prompt = openDialog<KelNamePrompt> (parent);
    ASSERT_NE (prompt, nullptr);
    // The message label is inset 12 px on each side (640 - 24 = 616), and the field is inset 24 px
    // (640 - 48 = 592).
    EXPECT_EQ (prompt->getMessageLabel().getBounds(), juce::Rectangle<int> (12, 86, 616, 16));
    EXPECT_EQ (prompt->getField().getBounds(), juce::Rectangle<int> (24, 116, 592, 32));
    // The two 128 px buttons with a 20 px gap span 276 px, centred at (640 - 276)/2 = 182. That
    // places the second button at 182 + 128 + 20 = 330.
    EXPECT_EQ (prompt->getConfirmButton().getBounds(), juce::Rectangle<int> (182, 180, 128, 32));
    EXPECT_EQ (prompt->getCancelButton().getBounds(), juce::Rectangle<int> (330, 180, 128, 32));
    EXPECT_EQ (prompt->getConfirmButton().getButtonText(), "CONFIRM");
    EXPECT_EQ (prompt->getCancelButton().getButtonText(), "CANCEL");
    findOpenDialog (parent)->close();

    showOk (parent, "T", "M", {});
    // A lone OK button is centred at (640 - 128)/2 = 256, on the same row as the two-button
    // dialogs.
    EXPECT_EQ (openDialog<KelOK> (parent)->getOkButton().getBounds(), juce::Rectangle<int> (256, 180, 128, 32));
    findOpenDialog (parent)->close();
    showConfirm (parent, "T", "M", {}, {});
    // The confirm dialog's buttons sit exactly where the name prompt's do.
    EXPECT_EQ (openDialog<KelConfirm> (parent)->getOkButton().getBounds(), juce::Rectangle<int> (182, 180, 128, 32));
    EXPECT_EQ (openDialog<KelConfirm> (parent)->getCancelButton().getBounds(), juce::Rectangle<int> (330, 180, 128, 32));
    findOpenDialog (parent)->close();
}

TEST (PresetDialogs, LayerGoesWithItsParent)
{
    // The parent is on the heap so that it can be destroyed while the dialog is open.
    auto parent = std::make_unique<juce::Component>();
    parent->setSize (400, 300);
    int answered = 0;
    showConfirm (*parent, "Title", "Message", [&] { ++answered; }, [&] { ++answered; });
    juce::Component::SafePointer<ModalOverlay> layer (findOpenDialog (*parent));
    ASSERT_NE (layer, nullptr);
    // Destroying the parent deletes the layer at once, before any message runs. The settle that
    // follows shows that this teardown runs neither callback.
    parent.reset();
    EXPECT_EQ (layer, nullptr);
    settle();
    EXPECT_EQ (answered, 0);
}

TEST (PresetDialogs, NamePromptFieldHasTheFocusWithItsTextSelected)
{
    // Keyboard focus needs a component that is actually showing, so the host is put on the desktop
    // first and the test stops if it cannot be.
    PopupHost host (992, 720);
    ASSERT_TRUE (host.showOnDesktop());

    juce::String entered;
    showNamePrompt (host, "Save Preset", "Enter a name", "My Preset", [&] (const juce::String& t) { entered = t; }, {});
    auto* prompt = openDialog<KelNamePrompt> (host);
    ASSERT_NE (prompt, nullptr);
    auto& field = prompt->getField();
    // Focus may arrive through a posted message, so the test pumps until the field has it, with a
    // bound.
    ASSERT_TRUE (pumpUntil ([&field] { return field.hasKeyboardFocus (false); }, 2000));
    // The whole proposed text is selected: "My Preset" has nine characters.
    EXPECT_EQ (field.getHighlightedRegion(), juce::Range<int> (0, 9));

    // Typing replaces the selection; Return answers with the trimmed text.
    field.insertTextAtCaret ("Crunch ");
    // Return goes through the field's own keyPressed. The blank that "Crunch " ends with is
    // trimmed before the callback sees it.
    field.keyPressed (returnKey());
    settle();
    EXPECT_EQ (entered, "Crunch");
    EXPECT_EQ (countDialogs (host), 0);
}

//==============================================================================
namespace
{
    // Presets under a temporary folder; saving writes a small file (or an empty one, or
    // nothing), every call is recorded.
    class RecordingProvider : public Provider
    {
    public:
        // getNonexistentChildFile picks a name under the home folder that does not exist yet, so
        // each provider starts from an empty folder of its own.
        RecordingProvider()
            : root (juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                        .getNonexistentChildFile ("keltav-preset-flows", "", false))
        {
            root.createDirectory();
            // Seeds two factory presets. Factory/Default is where every rig starts and where a
            // deleted preset falls back to.
            add ("Factory/Default");
            add ("Factory/Clean");
        }

        // Removes the whole temporary tree, including anything a save wrote.
        ~RecordingProvider() override { root.deleteRecursively(); }

        // Seeded files hold "preset", so a test can tell an untouched file from one that a save
        // replaced with "saved".
        void add (const juce::String& id) const
        {
            auto f = root.getChildFile (id + ".kel");
            f.getParentDirectory().createDirectory();
            f.replaceWithText ("preset");
        }

        juce::File getPresetsRootFolder() override { return root; }
        juce::File getPresetFile (const juce::String& id) override { return root.getChildFile (id + ".kel"); }
        // Only records the call and always reports success; the controller's current preset is the
        // only trace of a load.
        bool loadPreset (const juce::String& id) override { calls.add ("load " + id); return true; }

        // The call is recorded before any check, so a failed save still appears in calls. It fails
        // when a failure is set, and also when the file exists and overwrite was not asked. With
        // writeEmptyFiles it reports success but leaves an empty file.
        bool savePreset (const juce::String& id, bool overwrite) override
        {
            calls.add ("save " + id + (overwrite ? " overwrite" : ""));
            if (failure.kind != keltav::FileWriteFailure::Kind::none || failure.reason.isNotEmpty())
                return false;
            auto f = getPresetFile (id);
            if (f.existsAsFile() && ! overwrite)
                return false;
            f.getParentDirectory().createDirectory();
            if (writeEmptyFiles)
                f.replaceWithText ({});
            else
                f.replaceWithText ("saved");
            return true;
        }

        bool deletePreset (const juce::String& id) override
        {
            calls.add ("delete " + id);
            // Records first, then fails when deletes are refused or when deleteFile fails, for
            // example because the file is missing.
            return ! refuseDeletes && getPresetFile (id).deleteFile();
        }

        bool isFactoryPreset (const juce::String& id) override
        {
            // An id counts as factory when it has no slash, such as "Bare", or when it starts,
            // ignoring case, with "Factory/" or with the third folder prefix listed. Every other
            // id is a user preset here.
            return ! id.containsChar ('/') || id.startsWithIgnoreCase ("Factory/") || id.startsWithIgnoreCase ("Orlan Vesk/");
        }

        // This is the value the controller reads after a failed save to choose the reason and
        // advice it shows.
        keltav::FileWriteFailure lastSaveFailure() const override { return failure; }

        // The fields are public so that tests can set failures and read calls directly.
        juce::File root;
        juce::StringArray calls;
        bool writeEmptyFiles = false, refuseDeletes = false;
        keltav::FileWriteFailure failure;   // a save fails with it when set
    };

    struct FlowRig
    {
        // Extra presets are written before the controller is built, and the rig then starts on
        // current.
        explicit FlowRig (const juce::String& current = "Factory/Default", const juce::StringArray& more = {})
        {
            for (const auto& id : more)
                provider.add (id);
            parent.setSize (992, 720);
            // Dialogs opened by the controller go onto parent, which is what the helpers here
            // search.
            controller = std::make_unique<Controller> (provider, parent, Controller::Style(), Controller::Options());
            controller->getBar()->setBounds (272, 88, 448, 40);
            controller->setCurrentPreset (current, true);
        }

        // Resetting first lets settle run any message the controller's teardown posted, while the
        // parent and the provider still exist.
        ~FlowRig()
        {
            controller.reset();
            settle();
        }

        // What the open dialog shows: title, then message.
        std::pair<juce::String, juce::String> shown() const
        {
            auto* layer = findOpenDialog (parent);
            if (layer == nullptr)
                return { "<none>", {} };
            if (auto* d = dynamic_cast<KelOK*> (layer->getDialog()))
                return { "OK: " + d->getTitle(), d->getMessage() };
            if (auto* d = dynamic_cast<KelConfirm*> (layer->getDialog()))
                return { "Confirm: " + d->getTitle(), d->getMessage() };
            if (auto* d = dynamic_cast<KelNamePrompt*> (layer->getDialog()))
                return { "Prompt: " + d->getTitle(), d->getMessageLabel().getText() };
            return { "<other>", {} };
        }

        // "<no prompt>" keeps a missing prompt from comparing equal to an empty field.
        juce::String promptText() const
        {
            auto* p = openDialog<KelNamePrompt> (parent);
            return p != nullptr ? p->getField().getText() : "<no prompt>";
        }

        // Replaces the field's text and clicks Confirm, then settles so the flow's next step, a
        // dialog or a save, has happened before the test checks it. An ASSERT failure here returns
        // only from this helper.
        void enterName (const juce::String& name)
        {
            auto* p = openDialog<KelNamePrompt> (parent);
            ASSERT_NE (p, nullptr);
            p->getField().setText (name);
            p->getConfirmButton().triggerClick();
            settle();
        }

        // Answers either a confirm or an OK dialog. Any other dialog is left open and only settle
        // runs.
        void pressOk()
        {
            auto* layer = findOpenDialog (parent);
            ASSERT_NE (layer, nullptr);
            if (auto* d = dynamic_cast<KelConfirm*> (layer->getDialog()))
                d->getOkButton().triggerClick();
            else if (auto* o = dynamic_cast<KelOK*> (layer->getDialog()))
                o->getOkButton().triggerClick();
            settle();
        }

        // Only confirm dialogs have a Cancel here; asking for one when none is open fails the
        // test.
        void pressCancel()
        {
            auto* d = openDialog<KelConfirm> (parent);
            ASSERT_NE (d, nullptr);
            d->getCancelButton().triggerClick();
            settle();
        }

        // Members are destroyed in reverse order, so the controller goes before the parent and the
        // provider it was built on.
        RecordingProvider provider;
        juce::Component parent;
        std::unique_ptr<Controller> controller;
    };
}

TEST (PresetFlows, SaveProposesTheCurrentNameOnlyForUserPresets)
{
    // Each case pairs the current preset with the name the save prompt proposes.
    struct Case { const char* current; const char* proposed; };
    // "user/" in lower case still proposes the bare name. "Other/Lead" gets the default name even
    // though the provider does not count it as factory.
    const Case cases[] = {
        { "User/Crunch", "Crunch" },
        { "user/Crunch", "Crunch" },
        { "Factory/Clean", "My Preset" },
        { "Orlan Vesk/Lead", "My Preset" },
        { "Other/Lead", "My Preset" },
        { "Bare", "My Preset" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.current);
        FlowRig rig (c.current);
        rig.controller->savePresetFlow();
        EXPECT_EQ (rig.shown(), std::make_pair (juce::String ("Prompt: Save Preset"), juce::String ("Enter a name for the new preset")));
        EXPECT_EQ (rig.promptText(), c.proposed);
        // Cancelling the prompt must leave the provider untouched: not even a save is recorded.
        openDialog<KelNamePrompt> (rig.parent)->getCancelButton().triggerClick();
        settle();
        EXPECT_EQ (countDialogs (rig.parent), 0);
        EXPECT_TRUE (rig.provider.calls.isEmpty());
    }
}

TEST (PresetFlows, InvalidNamesAreRefusedWithTheirReasonAndNothingIsWritten)
{
    // This message appears when nothing is left of the name once blanks, dots and characters such
    // as / : * ? and tabs are removed.
    const juce::String noName ("Enter a preset name to continue.");
    const auto reservedAlone = [] (const juce::String& device)
    {
        return "Some systems reserve \"" + device + "\" as a device name, so a preset cannot be called that.\n\n"
               "Please enter another name.";
    };
    const auto reservedBeforeDot = [] (const juce::String& device, const juce::String& start)
    {
        return "Some systems reserve \"" + device + "\" as a device name, also with an ending after a dot, "
               "so a preset name cannot start with \"" + start + "\".\n\nPlease enter another name.";
    };

    struct Case { juce::String typed, message; };
    // ".kel" is dropped before the check, so "con.kel" is reserved on its own. Any other ending,
    // such as ".old", gives the before-a-dot message, and its start runs up to and including the
    // first dot. The device name keeps the case it was typed in.
    const Case cases[] = {
        { "", noName },
        { "    ", noName },
        { "...", noName },
        { " . ", noName },
        { "/:*?", noName },
        { "\t:\t", noName },
        { "aux", reservedAlone ("aux") },
        { "CON", reservedAlone ("CON") },
        { "con.kel", reservedAlone ("con") },
        { "com1.old", reservedBeforeDot ("com1", "com1.") },
        { "NUL .txt", reservedBeforeDot ("NUL", "NUL .") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("[" + c.typed + "]");
        FlowRig rig;
        // The bar's add button opens the same save prompt as savePresetFlow.
        rig.controller->getBar()->getAddButton().triggerClick();
        settle();
        rig.enterName (c.typed);
        EXPECT_EQ (rig.shown(), std::make_pair (juce::String ("OK: Invalid Name"), c.message));
        EXPECT_TRUE (rig.provider.calls.isEmpty());
        // A refused name does not even create the user folder.
        EXPECT_FALSE (rig.provider.root.getChildFile ("User").exists());
        rig.pressOk();
        EXPECT_EQ (countDialogs (rig.parent), 0) << "the prompt does not come back";
        EXPECT_EQ (rig.controller->getCurrentId(), "Factory/Default");
    }
}

// The cut name is shown for approval before any save, and both the save and the overwrite question
// use it.
TEST (PresetFlows, ALongNameIsSavedShortenedOnlyAfterThePlayerSawTheShortName)
{
    // Builds 300 characters from a phrase of 32 characters that ends in a blank.
    const juce::String typed = juce::String::repeatedString ("Crunch, neck pickup, tone back; ", 10).substring (0, 300);
    // The phrase's 32nd character is a blank, so character 64 is one too. Cutting at 64 and
    // trimming the end leaves 63.
    const juce::String shortName = typed.substring (0, 64).trimEnd();
    const auto asked = std::make_pair (juce::String ("Confirm: Name Too Long"),
                                       "Preset names can have up to 64 characters.\nSave this one shortened to\n\"" + shortName + "\"?");
    ASSERT_EQ (shortName.length(), 63) << "the cut ends on a blank, which goes too";

    FlowRig rig;
    const auto startSaving = [&rig, &typed]
    {
        rig.controller->getBar()->getAddButton().triggerClick();
        settle();
        rig.enterName (typed);
    };

    // Cancelled: nothing is written and the flow ends.
    startSaving();
    EXPECT_EQ (rig.shown(), asked);
    EXPECT_TRUE (rig.provider.calls.isEmpty());
    rig.pressCancel();
    EXPECT_EQ (countDialogs (rig.parent), 0);
    EXPECT_TRUE (rig.provider.calls.isEmpty());
    EXPECT_FALSE (rig.provider.root.getChildFile ("User").exists());

    // Accepted, with a double Return: one save, under the short name, loaded back and shown.
    startSaving();
    auto* confirm = openDialog<KelConfirm> (rig.parent);
    ASSERT_NE (confirm, nullptr);
    confirm->keyPressed (returnKey());
    confirm->keyPressed (returnKey());
    settle();
    EXPECT_EQ (countDialogs (rig.parent), 0);
    // One save and one load under the short name: the second Return was ignored.
    EXPECT_EQ (rig.provider.calls, juce::StringArray ("save User/" + shortName, "load User/" + shortName));
    EXPECT_TRUE (rig.provider.root.getChildFile ("User/" + shortName + ".kel").existsAsFile());
    EXPECT_EQ (rig.controller->getCurrentId(), "User/" + shortName);
    EXPECT_EQ (rig.controller->getBar()->getShownText(), shortName);

    // Again: the overwrite question names the preset by its short name too.
    rig.provider.calls.clear();
    startSaving();
    EXPECT_EQ (rig.shown(), asked);
    // Accepting the short name leads to the overwrite question, since the first save made that
    // file. The existence check adds no recorded provider call.
    rig.pressOk();
    EXPECT_EQ (rig.shown(), std::make_pair (juce::String ("Confirm: Overwrite Preset?"),
                                            "A preset called \"" + shortName + "\" already exists. Overwrite it?"));
    EXPECT_TRUE (rig.provider.calls.isEmpty());
    rig.pressOk();
    // Only after the second OK is the save made, with the overwrite flag set, and then loaded
    // back.
    EXPECT_EQ (rig.provider.calls, juce::StringArray ("save User/" + shortName + " overwrite", "load User/" + shortName));
    EXPECT_EQ (countDialogs (rig.parent), 0);
}

TEST (PresetFlows, SaveWritesTheCleanNameLoadsItBackAndAsksBeforeOverwriting)
{
    FlowRig rig ("Factory/Clean", { "User/Lead" });

    // A new name: written at once, listed, loaded back clean.
    rig.controller->getBar()->getAddButton().triggerClick();
    settle();
    // Trimming, removing the colon and dropping the ".kel" ending turn "  My: Tone.kel " into "My
    // Tone".
    rig.enterName ("  My: Tone.kel ");
    // A successful save ends the flow with no dialog at all.
    EXPECT_EQ (rig.shown().first, "<none>");
    EXPECT_EQ (rig.provider.calls, juce::StringArray ({ "save User/My Tone", "load User/My Tone" }));
    EXPECT_EQ (rig.controller->getCurrentId(), "User/My Tone");
    EXPECT_FALSE (rig.controller->isModified());
    EXPECT_EQ (rig.controller->getBar()->getShownText(), "My Tone");
    const auto& list = rig.controller->getPresetList();
    EXPECT_TRUE (std::any_of (list.begin(), list.end(), [] (const PresetEntry& e) { return e.id == "User/My Tone"; }));

    // An existing name: asked first; cancelling leaves everything as it was.
    rig.provider.calls.clear();
    rig.controller->setCurrentPreset ("User/Lead", true);
    rig.controller->savePresetFlow();
    // For a user preset the prompt proposes its name without the folder.
    EXPECT_EQ (rig.promptText(), "Lead");
    rig.enterName ("Lead");
    EXPECT_EQ (rig.shown(), std::make_pair (juce::String ("Confirm: Overwrite Preset?"),
                                            juce::String ("A preset called \"Lead\" already exists. Overwrite it?")));
    rig.pressCancel();
    EXPECT_TRUE (rig.provider.calls.isEmpty());
    EXPECT_EQ (rig.controller->getCurrentId(), "User/Lead");
    EXPECT_TRUE (rig.controller->isModified());
    // The seeded content is still there, so the cancel wrote nothing.
    EXPECT_EQ (rig.provider.getPresetFile ("User/Lead").loadFileAsString(), "preset");

    rig.controller->savePresetFlow();
    rig.enterName ("Lead");
    rig.pressOk();
    EXPECT_EQ (rig.provider.calls, juce::StringArray ({ "save User/Lead overwrite", "load User/Lead" }));
    // After the overwrite the file holds what the provider's save writes.
    EXPECT_EQ (rig.provider.getPresetFile ("User/Lead").loadFileAsString(), "saved");
    EXPECT_FALSE (rig.controller->isModified());
    EXPECT_EQ (countDialogs (rig.parent), 0);

    // A 70-character name is kept to its first 64, once the player agreed.
    rig.provider.calls.clear();
    rig.controller->savePresetFlow();
    rig.enterName (juce::String::repeatedString ("n", 70));
    EXPECT_EQ (rig.shown().first, "Confirm: Name Too Long");
    rig.pressOk();
    // Seventy n's are cut to their first 64; there is no blank to trim.
    EXPECT_EQ (rig.provider.calls[0], "save User/" + juce::String::repeatedString ("n", 64));
}

TEST (PresetFlows, ReportedSuccessWithoutAFileIsASaveFailure)
{
    FlowRig rig;
    // The save reports success but writes an empty file, which the controller must treat as a
    // failure.
    rig.provider.writeEmptyFiles = true;
    rig.controller->savePresetFlow();
    rig.enterName ("Empty");
    EXPECT_EQ (rig.shown(), std::make_pair (juce::String ("OK: Save Failed"),
                                            juce::String ("Could not write the preset file.\n\nPlease try a different name.")));
    // After the failed save no load follows, and the current preset stays the factory default.
    EXPECT_EQ (rig.provider.calls, juce::StringArray ("save User/Empty")) << "nothing is loaded";
    EXPECT_EQ (rig.controller->getCurrentId(), "Factory/Default");
    rig.pressOk();
    EXPECT_EQ (countDialogs (rig.parent), 0);
}

TEST (PresetFlows, AFailedSaveSaysWhyAndWhatFitsTheReason)
{
    using Kind = keltav::FileWriteFailure::Kind;
    // "@" stands for the folder the preset was to go to, as the player knows it.
    struct Case { Kind kind; const char* reason; const char* advice; };
    // The reason gets ".\n" added after it, and an empty reason drops that line. Read-only, for
    // instance, shows "Could not write the preset file.\nRead-only file system.\n\nIts folder is
    // on a read-only disk:\n" followed by the folder.
    const Case cases[] = {
        { Kind::readOnly, "Read-only file system", "Its folder is on a read-only disk:\n@\nMake that disk writable, then save again." },
        { Kind::noPermission, "Permission denied", "This user may not write to its folder:\n@\nAllow writing there, then save again." },
        { Kind::diskFull, "No space left on device", "The disk is full. Free some space on it, then save again." },
        { Kind::badName, "File name too long", "Please try a different name." },
        { Kind::other, "Input/output error", "Its folder is @\nCheck that it can be written to, then save again." },
        { Kind::other, "", "Please try a different name." },   // no reason: the message stays as it was
    };

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reason);
        FlowRig rig;
        // With a failure set, the provider's save returns false before it writes anything.
        rig.provider.failure = { c.kind, c.reason };
        rig.controller->savePresetFlow();
        rig.enterName ("Lead");

        // The folder is shown as "~/" plus its path from the home folder; this works because the
        // provider's root lies under home.
        const auto folder = "~/" + rig.provider.root.getChildFile ("User").getRelativePathFrom (home);
        const auto reason = juce::String (c.reason).isEmpty() ? juce::String() : juce::String (c.reason) + ".\n";
        EXPECT_EQ (rig.shown(), std::make_pair (juce::String ("OK: Save Failed"),
                                                "Could not write the preset file.\n" + reason + "\n"
                                                    + juce::String (c.advice).replace ("@", folder)));
        EXPECT_EQ (rig.provider.calls, juce::StringArray ("save User/Lead")) << "nothing is loaded";
        EXPECT_EQ (rig.controller->getCurrentId(), "Factory/Default");
        rig.pressOk();
        EXPECT_EQ (countDialogs (rig.parent), 0);
    }
}

TEST (PresetFlows, DeleteAsksRemovesAndFallsBackToTheFactoryDefault)
{
    // Both a user Lead and a factory Lead exist, so the list holds two entries named Lead.
    FlowRig rig ("User/Lead", { "User/Lead", "Factory/Lead" });
    // The rescan lists both Leads, and that duplicate is what makes the question show the folder
    // with the name.
    rig.controller->rescanPresets();
    rig.controller->deletePresetFlow();
    // "Lead" is listed twice, so the name carries its folder.
    EXPECT_EQ (rig.shown(), std::make_pair (juce::String ("Confirm: Delete Preset?"),
                                            juce::String (juce::CharPointer_UTF8 ("Are you sure you want to permanently delete\n\"User \xe2\x80\xa2 Lead\"?"))));
    rig.pressCancel();
    EXPECT_TRUE (rig.provider.calls.isEmpty());

    // A double Return answers once: one delete, no "Delete Failed" after it.
    rig.controller->deletePresetFlow();
    auto* confirm = openDialog<KelConfirm> (rig.parent);
    ASSERT_NE (confirm, nullptr);
    confirm->keyPressed (returnKey());
    confirm->keyPressed (returnKey());
    settle();
    // The double Return gave one delete and then a load of Factory/Default.
    EXPECT_EQ (rig.provider.calls, juce::StringArray ({ "delete User/Lead", "load Factory/Default" }));
    EXPECT_EQ (countDialogs (rig.parent), 0);
    EXPECT_FALSE (rig.provider.getPresetFile ("User/Lead").exists());
    EXPECT_EQ (rig.controller->getCurrentId(), "Factory/Default");
    // The bar shows the preset's name without its folder.
    EXPECT_EQ (rig.controller->getBar()->getShownText(), "Default");
}

TEST (PresetFlows, FactoryAndFailedDeletesOnlyInform)
{
    FlowRig rig ("Factory/Clean");
    rig.controller->deletePresetFlow();
    // A confirm dialog carries this notice, and pressing its OK only closes it.
    EXPECT_EQ (rig.shown(), std::make_pair (juce::String ("Confirm: Delete Preset"), juce::String ("Factory presets cannot be deleted.")));
    rig.pressOk();
    EXPECT_EQ (countDialogs (rig.parent), 0);
    EXPECT_TRUE (rig.provider.calls.isEmpty());

    FlowRig refused ("User/Lead", { "User/Lead" });
    refused.provider.refuseDeletes = true;
    refused.controller->deletePresetFlow();
    // The OK confirms the delete. The provider then refuses it, and an OK dialog with the failure
    // follows.
    refused.pressOk();
    EXPECT_EQ (refused.shown(), std::make_pair (juce::String ("OK: Delete Failed"),
                                                juce::String ("Could not delete the preset file.\n\nPlease check file permissions.")));
    EXPECT_EQ (refused.provider.calls, juce::StringArray ("delete User/Lead"));
    // A failed delete keeps the current preset.
    EXPECT_EQ (refused.controller->getCurrentId(), "User/Lead");
}

TEST (PresetFlows, ControllerDestroyedWithADialogOpenTakesTheDialogWithIt)
{
    FlowRig rig ("User/Lead", { "User/Lead" });
    rig.controller->deletePresetFlow();
    juce::Component::SafePointer<ModalOverlay> layer (findOpenDialog (rig.parent));
    ASSERT_NE (layer, nullptr);
    // Destroying the controller removes its open layer at once and leaves the parent without
    // children. The later settle shows that no delete was made.
    rig.controller.reset();
    EXPECT_EQ (layer, nullptr);
    EXPECT_EQ (rig.parent.getNumChildComponents(), 0);
    settle();
    EXPECT_TRUE (rig.provider.calls.isEmpty());
}

TEST (PresetDialogs, LongMessagesAreCutAtSixLines)
{
    // Dialogs built directly, without a parent, are enough to compare drawings.
    KelOK six ("T", "1\n2\n3\n4\n5\n6"), eight ("T", "1\n2\n3\n4\n5\n6\n7\n8"), two ("T", "1\n2");
    const auto a = snapshot (six), b = snapshot (eight), c = snapshot (two);
    // The six-line and eight-line messages draw identically over the whole dialog, so nothing past
    // the sixth line is drawn.
    EXPECT_EQ (maxRegionDifference (a, b, six.getLocalBounds()), 0) << "lines past the sixth are not drawn";
    // Two lines against six do differ inside the message area, which proves the comparison can see
    // message text at all.
    EXPECT_GT (maxRegionDifference (a, c, { 14, 62, 612, 112 }), 0);
}
