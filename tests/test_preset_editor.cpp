// The preset module inside the editor, on a real processor with the presets in the test's
// temporary HOME: stepping, the modified marker, save, list and delete end to end, broken
// preset files picked from the list and the arrows, keys while a dialog is open, and
// closing the editor under an open dialog.

#include "UiTestSupport.h"
#include "editor/PluginEditor.h"
#include "presets/PresetBar.h"
#include "presets/PresetDialogs.h"
#include "presets/PresetPopup.h"
#include "processor/PluginProcessor.h"
#include "processor/PresetFolder.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

using namespace kelDSP::presets;
using namespace keltav::uitest;

namespace
{
    using Editor = KelTavAmpAudioProcessorEditor;

    struct EditorRig
    {
        EditorRig() : processor (makeUiProcessor()), editor (std::make_unique<Editor> (*processor))
        {
            // One tick here runs the single re-read of the preset list that the editor does once
            // the factory presets exist, so every test starts from a list that includes them.
            editor->timerCallback();   // the factory presets exist: the list is read again
        }

        ~EditorRig()
        {
            // The editor goes first and its leftover messages are handled while the processor
            // member still exists, because members are destroyed only after this body returns.
            editor.reset();
            pumpMessages (30);
        }

        // Each accessor goes through the editor, so these accessors can only be used while the
        // editor is alive; none of them checks for null.
        Controller& controller() { return *editor->getPresetController(); }
        Controller::Bar& bar() { return *controller().getBar(); }
        juce::String shown() { return bar().getShownText(); }

        // A click is followed by message pumping and then a tick, because some results arrive as
        // posted messages and the bar text and marker only change on a tick.
        void click (juce::Button& b)
        {
            b.triggerClick();
            pumpMessages (30);
            editor->timerCallback();
        }

        template <typename Dialog>
        Dialog* dialog() const
        {
            // The result is nullptr both when no overlay is open and when the open dialog has a
            // different type, so a test can tell a missing prompt from a wrong one.
            auto* layer = findOpenDialog (*editor);
            return layer != nullptr ? dynamic_cast<Dialog*> (layer->getDialog()) : nullptr;
        }

        // The processor is declared before the editor because the editor is built from it;
        // reversing the two would build the editor from an empty pointer.
        std::unique_ptr<KelTavAmpAudioProcessor> processor;
        std::unique_ptr<Editor> editor;
    };

    // A linear scan by id. Ids are folder-relative paths without the extension, such as
    // "User/Evening Tone".
    bool listed (const Controller& c, const juce::String& id)
    {
        for (const auto& e : c.getPresetList())
            if (e.id == id)
                return true;
        return false;
    }
}

TEST (PresetEditor, ArrowsStepThroughTheListAndWrapAround)
{
    EditorRig rig;
    const auto list = rig.controller().getPresetList();
    ASSERT_GE (list.size(), 3u) << "the factory presets are listed";
    EXPECT_EQ (rig.shown(), "Default");

    // Starting on the first entry, "<" has to wrap to the last entry, and both the processor and
    // the controller must agree on it.
    rig.controller().loadPresetByPath (list.front().id);
    rig.click (rig.bar().getPreviousButton());
    EXPECT_EQ (rig.processor->getCurrentPresetPath(), list.back().id);
    EXPECT_EQ (rig.controller().getCurrentId(), list.back().id);

    // From the last entry, ">" wraps to the first entry, and a second ">" moves to the second,
    // whose display name the bar then shows.
    rig.click (rig.bar().getNextButton());
    EXPECT_EQ (rig.processor->getCurrentPresetPath(), list.front().id);
    rig.click (rig.bar().getNextButton());
    EXPECT_EQ (rig.processor->getCurrentPresetPath(), list[1].id);
    EXPECT_EQ (rig.shown(), rig.controller().displayNameFor (list[1].id));
}

TEST (PresetEditor, ParameterChangeShowsTheMarkerOnTheNextTickAndAReloadClearsIt)
{
    EditorRig rig;
    rig.controller().loadPresetByPath ("Factory/Default");
    pumpMessages (30);
    rig.editor->timerCallback();
    EXPECT_EQ (rig.shown(), "Default");

    auto* gain = rig.processor->parameters.getParameter ("inputGain");
    ASSERT_NE (gain, nullptr);
    // Choosing 0.1 or 0.9, whichever lies on the other side of 0.5, makes sure the value really
    // changes. Setting the value it already has might not mark the preset as modified.
    gain->setValueNotifyingHost (gain->getValue() > 0.5f ? 0.1f : 0.9f);
    // The modified flag is set asynchronously, so the test pumps messages until it is set or the
    // limit of 2000 is reached.
    ASSERT_TRUE (pumpUntil ([&rig] { return rig.processor->presetModified.load(); }, 2000));
    // The marker appears only on the next tick, not at the moment the parameter changes.
    rig.editor->timerCallback();
    EXPECT_EQ (rig.shown(), "Default *");
    // The tooltip keeps the full path without the marker, while the shown text carries " *".
    EXPECT_EQ (rig.bar().getShownTooltip(), "Factory/Default");

    // Loading the same preset again is enough to clear both the flag and the marker.
    rig.controller().loadPresetByPath ("Factory/Default");
    pumpMessages (30);
    rig.editor->timerCallback();
    EXPECT_EQ (rig.shown(), "Default");
    EXPECT_FALSE (rig.processor->presetModified.load());
}

TEST (PresetEditor, SaveListAndDeleteEndToEnd)
{
    EditorRig rig;
    const auto root = rig.editor->getPresetProvider()->getPresetsRootFolder();
    const auto file = root.getChildFile ("User").getChildFile ("Evening Tone.kel");
    // A file left over from an earlier run is removed, so the save has to create it.
    file.deleteFile();

    // The add button opens the name prompt, filled in with "My Preset".
    rig.click (rig.bar().getAddButton());
    auto* prompt = rig.dialog<KelNamePrompt>();
    ASSERT_NE (prompt, nullptr);
    EXPECT_EQ (prompt->getField().getText(), "My Preset");
    prompt->getField().setText ("Evening Tone");
    rig.click (prompt->getConfirmButton());

    // Confirming closes the prompt, writes a non-empty file under User and makes the new preset
    // current.
    EXPECT_EQ (findOpenDialog (*rig.editor), nullptr);
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_GT (file.getSize(), 0);
    EXPECT_EQ (rig.processor->getCurrentPresetPath(), "User/Evening Tone");
    EXPECT_EQ (rig.shown(), "Evening Tone");

    // Listed under USER in the list the popup shows.
    rig.controller().rescanPresets();
    EXPECT_TRUE (listed (rig.controller(), "User/Evening Tone"));
    // The popup rows mix headers and presets. The new preset must come after the USER header and
    // be flagged as current.
    const auto rows = rig.controller().buildPopupRows();
    int userHeader = -1, row = -1;
    for (int i = 0; i < (int) rows.size(); ++i)
    {
        if (rows[(size_t) i].kind == PopupRow::header && rows[(size_t) i].text == "USER")
            userHeader = i;
        if (rows[(size_t) i].kind == PopupRow::preset && rows[(size_t) i].id == "User/Evening Tone")
            row = i;
    }
    EXPECT_GE (userHeader, 0);
    EXPECT_GT (row, userHeader);
    EXPECT_TRUE (rows[(size_t) row].isCurrent);

    // The delete row's flow: asked, deleted, back on the factory default.
    rig.controller().deletePresetFlow();
    auto* confirm = rig.dialog<KelConfirm>();
    ASSERT_NE (confirm, nullptr);
    EXPECT_EQ (confirm->getMessage(), "Are you sure you want to permanently delete\n\"Evening Tone\"?");
    rig.click (confirm->getOkButton());

    EXPECT_EQ (findOpenDialog (*rig.editor), nullptr);
    EXPECT_FALSE (file.exists());
    EXPECT_FALSE (listed (rig.controller(), "User/Evening Tone"));
    EXPECT_EQ (rig.processor->getCurrentPresetPath(), "Factory/Default");
    EXPECT_EQ (rig.shown(), "Default");
}

TEST (PresetEditor, ABrokenPresetPickedFromTheListOrTheArrowsKeepsTheEditedSound)
{
    EditorRig rig;
    const auto user = rig.editor->getPresetProvider()->getPresetsRootFolder().getChildFile ("User");
    ASSERT_TRUE (user.createDirectory());
    // The guard removes the whole User folder when the test ends, including when an ASSERT returns
    // early.
    struct RemoveAfterwards { juce::File folder; ~RemoveAfterwards() { folder.deleteRecursively(); } } removeAfterwards { user };

    // Broken files as a crash, a bad copy or a stray tool leaves them. The list offers only
    // the ones a load can read at all; those fail when they are read.
    juce::MemoryBlock state;
    // A real state blob: cutting it to half its size gives the truncated file.
    rig.processor->getStateInformation (state);
    juce::MemoryBlock noise (4096);
    // The fixed seed 51 writes the same random bytes on every run.
    juce::Random (51).fillBitsRandomly (noise.getData(), noise.getSize());
    ASSERT_TRUE (user.getChildFile ("Random Bytes.kel").replaceWithData (noise.getData(), noise.getSize()));
    ASSERT_TRUE (user.getChildFile ("Truncated.kel").replaceWithData (state.getData(), state.getSize() / 2));
    ASSERT_TRUE (user.getChildFile ("Empty.kel").create());
    {
        juce::FileOutputStream huge (user.getChildFile ("Huge.kel"));
        // Seeking to 20 MiB and writing one byte gives a file of 20 MiB plus one byte.
        ASSERT_TRUE (huge.setPosition (20 * 1024 * 1024) && huge.writeByte (0));
    }
    // A named pipe with mode 0600. Opening it to read could block until something writes to it.
    ASSERT_EQ (::mkfifo (user.getChildFile ("Pipe.kel").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::symlink ("nowhere.kel", user.getChildFile ("Dangling.kel").getFullPathName().toRawUTF8()), 0);
    // A symlink pointing at itself, so resolving it loops, while "Dangling.kel" points at a file
    // that does not exist.
    ASSERT_EQ (::symlink ("Loop.kel", user.getChildFile ("Loop.kel").getFullPathName().toRawUTF8()), 0);

    // An edited user preset, first in its folder.
    rig.controller().savePresetFlow();
    auto* prompt = rig.dialog<KelNamePrompt>();
    ASSERT_NE (prompt, nullptr);
    prompt->getField().setText ("AA Good Copy");
    rig.click (prompt->getConfirmButton());
    ASSERT_EQ (rig.processor->getCurrentPresetPath(), "User/AA Good Copy");

    auto* gain = rig.processor->parameters.getParameter ("inputGain");
    ASSERT_NE (gain, nullptr);
    // The 0.2/0.8 choice again forces a real change. The edited value is then used as the sound
    // that every failed load must leave alone.
    gain->setValueNotifyingHost (gain->getValue() > 0.5f ? 0.2f : 0.8f);
    const float edited = gain->getValue();
    ASSERT_TRUE (pumpUntil ([&rig] { return rig.processor->presetModified.load(); }, 2000));
    rig.editor->timerCallback();
    ASSERT_EQ (rig.shown(), "AA Good Copy *");

    // Every failed load has to leave the value, the flag, the current path and the marker
    // unchanged. It must also open a "Load Failed" message naming the file in quotes, which is
    // then dismissed so the next attempt starts with no dialog open.
    const auto expectEditsKept = [&] (const juce::String& brokenName, const char* how)
    {
        EXPECT_EQ (gain->getValue(), edited) << how << " " << brokenName;
        EXPECT_TRUE (rig.processor->presetModified.load()) << how << " " << brokenName;
        EXPECT_EQ (rig.processor->getCurrentPresetPath(), "User/AA Good Copy") << how << " " << brokenName;
        EXPECT_EQ (rig.shown(), "AA Good Copy *") << how << " " << brokenName;

        auto* message = rig.dialog<KelOK>();
        ASSERT_NE (message, nullptr) << how << " " << brokenName;
        EXPECT_EQ (message->getTitle(), "Load Failed");
        EXPECT_TRUE (message->getMessage().contains ("\"" + brokenName + "\"")) << message->getMessage();
        rig.click (message->getOkButton());
        EXPECT_EQ (findOpenDialog (*rig.editor), nullptr);
    };

    rig.controller().rescanPresets();
    // Empty files, the oversized file, the pipe and both broken links are left out of the list.
    // Only the random and truncated files, which fail on reading, are offered.
    for (const auto* name : { "Empty", "Huge", "Pipe", "Dangling", "Loop" })
        EXPECT_FALSE (listed (rig.controller(), juce::String ("User/") + name)) << name;

    for (const juce::String name : { "Random Bytes", "Truncated" })
    {
        ASSERT_TRUE (listed (rig.controller(), "User/" + name));
        rig.controller().togglePresetPopup();
        pumpMessages (30);
        auto* popup = rig.controller().getOpenPresetPopup();
        ASSERT_NE (popup, nullptr);
        const auto& rows = popup->getVisibleRows();
        // The row is looked up by id in the popup's visible rows, and its index is passed to the
        // return key handler, just as picking it with the keyboard would.
        const auto row = std::find_if (rows.begin(), rows.end(), [&name] (const PopupRow& r) { return r.id == "User/" + name; });
        ASSERT_NE (row, rows.end());
        popup->returnKeyPressed ((int) (row - rows.begin()));
        pumpMessages (30);
        rig.editor->timerCallback();
        expectEditsKept (name, "list");
    }

    // ">" meets both broken files in turn, then wraps to the first factory preset.
    rig.click (rig.bar().getNextButton());
    expectEditsKept ("Random Bytes", "next");
    rig.click (rig.bar().getNextButton());
    expectEditsKept ("Truncated", "next");
    rig.click (rig.bar().getNextButton());
    // The wrap lands on a readable factory preset, so this load succeeds and no message opens.
    EXPECT_EQ (rig.processor->getCurrentPresetPath(), rig.controller().getPresetList().front().id);
    EXPECT_EQ (findOpenDialog (*rig.editor), nullptr);

    // A file turned into a FIFO after the list was read is refused without waiting on it.
    EXPECT_FALSE (rig.controller().loadPickedPreset ("User/Pipe"));
    EXPECT_NE (rig.dialog<KelOK>(), nullptr);
    // The message is closed before the rig tears the editor down.
    closeOpenDialogs (*rig.editor);
}

TEST (PresetEditor, KeysGoToTheOpenDialogNotToTheEditorsShortcuts)
{
    EditorRig rig;
    auto* channel = rig.processor->parameters.getParameter ("channelSwitch");
    ASSERT_NE (channel, nullptr);
    const float channelBefore = channel->getValue();

    rig.controller().savePresetFlow();
    ASSERT_NE (rig.dialog<KelNamePrompt>(), nullptr);
    // The prompt selects its text asynchronously, so the typed letters replace "My Preset" instead
    // of being added to it.
    pumpMessages (30);   // the prompt selects its text
    // Each key counts as handled, yet none of them reaches the editor's shortcuts: the tuner stays
    // closed, the channel and the tab stay as they were, and the name field ends up with "tmc".
    EXPECT_TRUE (rig.editor->keyPressed (juce::KeyPress ('t', 0, 't')));
    EXPECT_TRUE (rig.editor->keyPressed (juce::KeyPress ('m', 0, 'm')));
    EXPECT_TRUE (rig.editor->keyPressed (juce::KeyPress ('c', 0, 'c')));
    pumpMessages (30);
    EXPECT_FALSE (rig.editor->isTunerOpen());
    EXPECT_EQ (channel->getValue(), channelBefore);
    EXPECT_EQ (rig.editor->getCurrentTab(), 1);
    EXPECT_EQ (rig.dialog<KelNamePrompt>()->getField().getText(), "tmc") << "the letters went into the name field";

    // A confirmation takes Escape as its answer even when the key reached the editor.
    rig.dialog<KelNamePrompt>()->getField().onEscapeKey();
    pumpMessages (30);
    rig.controller().setCurrentPreset ("Factory/Clean", false);
    rig.controller().deletePresetFlow();
    ASSERT_NE (rig.dialog<KelConfirm>(), nullptr);
    // With the confirmation open, "t" is handled without opening the tuner, and Escape delivered
    // to the editor closes the confirmation.
    EXPECT_TRUE (rig.editor->keyPressed (juce::KeyPress ('t', 0, 't')));
    EXPECT_FALSE (rig.editor->isTunerOpen());
    EXPECT_TRUE (rig.editor->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    pumpMessages (30);
    EXPECT_EQ (findOpenDialog (*rig.editor), nullptr);

    // With the dialog gone the shortcuts work again.
    EXPECT_TRUE (rig.editor->keyPressed (juce::KeyPress ('t', 0, 't')));
    EXPECT_TRUE (rig.editor->isTunerOpen());
    rig.editor->toggleTuner();
}

TEST (PresetEditor, ClosingTheEditorWithADialogOpenIsClean)
{
    // The three cases are the save prompt, the delete confirmation and a plain OK message.
    for (int which = 0; which < 3; ++which)
    {
        SCOPED_TRACE (which);
        EditorRig rig;
        if (which == 0)
            rig.controller().savePresetFlow();
        else if (which == 1)
            rig.controller().deletePresetFlow();
        else
            showOk (*rig.editor, "Title", "Message", [] {});

        // A SafePointer turns null when its component is deleted, which is how the test shows that
        // the overlay dies together with the editor.
        juce::Component::SafePointer<ModalOverlay> layer (findOpenDialog (*rig.editor));
        ASSERT_NE (layer, nullptr);
        // An answer already given, with its close still posted.
        if (which == 2)
            dynamic_cast<KelOK*> (layer->getDialog())->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));

        auto& lnfUser = *rig.editor;
        // Before the editor goes, it is checked to be using the KelGlobalLNF look and feel.
        EXPECT_NE (dynamic_cast<KelGlobalLNF*> (&lnfUser.getLookAndFeel()), nullptr);
        rig.editor.reset();
        EXPECT_EQ (layer, nullptr);
        // Pumping after the reset handles any messages left behind, now that the editor no longer
        // exists.
        pumpMessages (40);
    }
}

TEST (PresetEditor, TheListIsReadAgainOnceTheFactoryDefaultExists)
{
    auto processor = makeUiProcessor();
    Editor editor (*processor);
    const auto userFolder = editor.getPresetProvider()->getPresetsRootFolder().getChildFile ("User");
    userFolder.createDirectory();
    // The file is written after the editor has read the list, so it is missing until the first
    // tick. Its one byte of content is enough to be listed.
    userFolder.getChildFile ("Late.kel").replaceWithText ("x");
    EXPECT_FALSE (listed (*editor.getPresetController(), "User/Late"));

    editor.timerCallback();
    EXPECT_TRUE (listed (*editor.getPresetController(), "User/Late")) << "the first tick reads the folder again";

    userFolder.getChildFile ("Later.kel").replaceWithText ("x");
    // A second tick does not read the folder again, so "Later" stays out of the list.
    editor.timerCallback();
    EXPECT_FALSE (listed (*editor.getPresetController(), "User/Later")) << "only once";

    // Removing the two files keeps them out of the other tests, which share the same presets
    // folder.
    userFolder.getChildFile ("Late.kel").deleteFile();
    userFolder.getChildFile ("Later.kel").deleteFile();
}

// A first start writes the factory presets after the editor first read the list: the bar
// showed that list's first preset (a user's own) over the factory default's sound.
TEST (PresetEditor, AFirstStartShowsTheProcessorsPresetOnceTheFactoryPresetsAreWritten)
{
    const auto root = keltav::getPresetsRootFolder();
    const auto factory = root.getChildFile ("Factory");
    const auto aside = root.getChildFile ("Factory aside");
    const auto mine = root.getChildFile ("User").getChildFile ("AAA Mine.kel");

    struct Case { const char* what; bool factoryAtFirstRead; };
    for (const auto& c : { Case { "first start", false }, Case { "later start", true } })
    {
        SCOPED_TRACE (c.what);
        auto processor = makeUiProcessor();   // its first tick writes the factory presets
        ASSERT_TRUE (factory.getChildFile ("Default.kel").existsAsFile());
        ASSERT_TRUE (mine.getParentDirectory().createDirectory());
        // A copy of a factory preset goes in as "AAA Mine", which sorts first among the user
        // presets and so becomes the list's first entry whenever the factory folder is missing.
        ASSERT_TRUE (factory.getChildFile ("80s Banger.kel").copyFileTo (mine));
        if (! c.factoryAtFirstRead)
        {
            // In the first-start case the factory folder is moved aside while the editor is built,
            // so the editor's first read lacks it. The folder is moved back before the tick.
            ASSERT_TRUE (factory.moveFileTo (aside));
        }

        Editor editor (*processor);
        if (! c.factoryAtFirstRead)
        {
            ASSERT_TRUE (aside.moveFileTo (factory));
        }
        // The tick reads the list again. The bar must follow the processor's Factory/Default, not
        // the first entry of the list it read earlier.
        editor.timerCallback();

        EXPECT_EQ (processor->getCurrentPresetPath(), "Factory/Default");
        EXPECT_EQ (editor.getPresetController()->getCurrentId(), "Factory/Default");
        EXPECT_EQ (editor.getPresetController()->getBar()->getShownText(), "Default");
        mine.deleteFile();
    }
}

// The " *" follows the processor's modified flag whatever the editor went through: a new
// editor (its first tick reads the list again and shows the kept preset as clean), a state
// restored before the editor opened, a long name; and it goes with a save or a load.
TEST (PresetEditor, TheMarkerFollowsTheProcessorAcrossEditorsRestoresAndRescans)
{
    const auto turnAKnob = [] (KelTavAmpAudioProcessor& p)
    {
        auto* gain = p.parameters.getParameter ("inputGain");
        gain->setValueNotifyingHost (gain->getValue() > 0.5f ? 0.1f : 0.9f);
        // The lambda reports whether the modified flag came up within the limit, so callers can
        // ASSERT on it.
        return pumpUntil ([&p] { return p.presetModified.load(); }, 2000);
    };
    // What a new editor shows once its first ticks ran.
    const auto shownByANewEditor = [] (KelTavAmpAudioProcessor& p)
    {
        // The lambda builds an editor, runs three ticks with pumping, and returns the bar text
        // before the editor is destroyed.
        Editor editor (p);
        for (int tick = 0; tick < 3; ++tick)
        {
            editor.timerCallback();
            pumpMessages (20);
        }
        return editor.getPresetController()->getBar()->getShownText();
    };

    {
        SCOPED_TRACE ("closed and opened again");
        EditorRig rig;
        rig.controller().loadPresetByPath ("Factory/Default");
        ASSERT_TRUE (turnAKnob (*rig.processor));
        rig.editor->timerCallback();
        EXPECT_EQ (rig.shown(), "Default *");
        // The modified flag lives in the processor, so two editors opened in turn must both show
        // the marker.
        rig.editor.reset();
        EXPECT_EQ (shownByANewEditor (*rig.processor), "Default *");
        EXPECT_EQ (shownByANewEditor (*rig.processor), "Default *") << "and again";
    }

    {
        SCOPED_TRACE ("a modified session restored, then the editor opened");
        juce::MemoryBlock session;
        {
            EditorRig rig;
            rig.controller().loadPresetByPath ("Factory/Clean Thick Chorus");
            ASSERT_TRUE (turnAKnob (*rig.processor));
            // The state is captured while the preset is modified. Restoring it into a fresh
            // processor brings the flag back asynchronously.
            rig.processor->getStateInformation (session);
        }
        auto restored = makeUiProcessor();
        restored->setStateInformation (session.getData(), (int) session.getSize());
        ASSERT_TRUE (pumpUntil ([&restored] { return restored->presetModified.load(); }, 2000));
        EXPECT_EQ (shownByANewEditor (*restored), "Clean Thick Chorus *");
    }

    {
        SCOPED_TRACE ("a save and a load clear it");
        EditorRig rig;
        ASSERT_TRUE (turnAKnob (*rig.processor));
        rig.editor->timerCallback();
        EXPECT_TRUE (rig.shown().endsWith (" *"));
        // confirmSaveName saves under the name without a prompt, and the saved preset shows as
        // clean.
        rig.controller().confirmSaveName ("Marker Test");
        pumpMessages (30);
        rig.editor->timerCallback();
        EXPECT_EQ (rig.shown(), "Marker Test");

        ASSERT_TRUE (turnAKnob (*rig.processor));
        rig.editor->timerCallback();
        EXPECT_EQ (rig.shown(), "Marker Test *");
        // A load after a new edit clears the marker again. The saved file is removed afterwards.
        rig.controller().loadPresetByPath ("Factory/Default");
        pumpMessages (30);
        rig.editor->timerCallback();
        EXPECT_EQ (rig.shown(), "Default");
        rig.editor->getPresetProvider()->getPresetsRootFolder().getChildFile ("User/Marker Test.kel").deleteFile();
    }

    {
        SCOPED_TRACE ("a long name is shortened in front of the marker");
        EditorRig rig;
        const juce::String longName ("My Extremely Long Preset Name For The Late Evening Set");
        rig.controller().confirmSaveName (longName);
        pumpMessages (30);
        ASSERT_TRUE (turnAKnob (*rig.processor));
        rig.editor->timerCallback();
        EXPECT_EQ (rig.shown(), longName + " *");

        // Drawn: the last ink of the line is the star, high in the line, after the cut
        // name's "..."; without the marker it is the last dot, on the baseline.
        auto& display = rig.bar().getDisplayButton();
        // The lambda scans the columns from right to left. In the first column that has pixels
        // brighter than 150, it returns the brightness-weighted mean row divided by the height.
        // For example, ink of equal brightness at rows 2 and 4 with a height of 20 gives 3 / 20 =
        // 0.15, which is near the top and so counts as the star.
        const auto lastInkHeight = [&display]
        {
            const auto shot = snapshot (display);
            const int w = display.getWidth(), h = display.getHeight();
            for (int x = w - 1; x >= 0; --x)
            {
                float weighted = 0.0f, ink = 0.0f;
                for (int y = 0; y < h; ++y)
                    if (const float b = meanBrightness (shot, { x, y, 1, 1 }); b > 150.0f)
                    {
                        weighted += (float) y * b;
                        ink += b;
                    }
                if (ink > 0.0f)
                    return weighted / ink / (float) h;   // 0 at the top, 1 at the bottom
            }
            return -1.0f;
        };
        const float modified = lastInkHeight();
        // Setting the current preset on the processor shows the name clean, so the last ink
        // becomes the ellipsis dot on the baseline.
        rig.processor->setCurrentPreset ("User/" + longName);
        pumpMessages (30);
        rig.editor->timerCallback();
        EXPECT_EQ (rig.shown(), longName);
        const float clean = lastInkHeight();
        EXPECT_GT (modified, 0.0f);
        EXPECT_LT (modified, 0.5f) << "the star";
        EXPECT_GT (clean, 0.5f) << "the ellipsis";
        rig.editor->getPresetProvider()->getPresetsRootFolder().getChildFile ("User/" + longName + ".kel").deleteFile();
    }
}
