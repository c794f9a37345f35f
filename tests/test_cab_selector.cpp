// The cabinet selector: arrows in both modes, the change flash, the cabinet menu's rows,
// defaults taken from the processor, user-mode text under host automation, and imports
// driven by an injected chooser result.

#include "PopupTestSupport.h"
#include "UiTestSupport.h"
#include "UserIRTestSupport.h"

#include "editor/PluginEditor.h"
#include "pages/CabSelector.h"
#include "pages/CabView.h"
#include "presets/PresetDialogs.h"
#include "processor/EmbeddedResources.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <string>

using namespace keltav;

using namespace keltav::uitest;

namespace
{
    using keltav::test::installBank;

    // Writes a 256-sample mono 32-bit WAV at 48 kHz whose samples decay exponentially from scale.
    // A scale of 0 gives an all-zero file. The old file is deleted first because JUCE's
    // FileOutputStream appends to a file that already exists.
    void writeIrFile (const juce::File& file, float scale = 0.5f)
    {
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::AudioBuffer<float> b (1, 256);
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (0, i, scale * (float) std::exp (-i / 30.0));
        juce::WavAudioFormat wav;
        // If no writer is created, the assertion returns while unique_ptr still owns the stream
        // and frees it. Only once the writer exists does ownership pass to it, by releasing the
        // pointer.
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        ASSERT_TRUE (stream->openedOk());
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 1, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (b, 0, b.getNumSamples()));
    }

    // Clamped to at least 1, so that loops and std::min over the count stay valid even with no
    // factory cabinets.
    int cabinetCount() { return std::max (1, (int) keltav::getFactoryCabs().size()); }

    class CabSelectorTest : public UiProcessorTest
    {
    protected:
        // Reads the raw parameter value and rounds it to the cabinet number it holds.
        int parameterCab (const juce::String& id) { return juce::roundToInt (parameters().getRawParameterValue (id)->load()); }

        // As a host writes it: no gesture from the interface.
        void hostWrites (const juce::String& id, int cab)
        {
            // Writes the value without beginChangeGesture or endChangeGesture, the way automation
            // arrives from a host. The cabinet number is first converted to the parameter's
            // normalised 0 to 1 range.
            auto& p = parameter (id);
            p.setValueNotifyingHost (p.convertTo0to1 ((float) cab));
        }

        // Waits until the parameter holds the expected cabinet. It then pumps ten more messages so
        // the combo box catches up, and checks that the selected id equals the cabinet number,
        // since combo ids are cabinet numbers.
        void settle (CabSelector& s, const juce::String& id, int expected)
        {
            EXPECT_TRUE (pumpUntil ([&] { return parameterCab (id) == expected; }, 1000)) << "parameter " << parameterCab (id);
            pumpMessages (10);
            EXPECT_EQ (s.getComboBox().getSelectedId(), expected);
        }
    };
}

//==============================================================================
TEST (CabSelectorText, NormaliseWhitespace)
{
    // Every run of ordinary or Unicode space characters collapses to one ASCII space, and leading
    // and trailing runs are removed. Characters that are not spacing characters are kept.
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        { "", "" },
        { "   ", "" },
        { "\t \n", "" },
        { "  one\xc2\xa0\xc2\xa0two\t three ", "one two three" },               // no-break spaces, tab
        { "a\xe2\x80\xaf" "b\xe2\x80\x87" "c", "a b c" },                       // narrow no-break, figure space
        { "a\xe3\x80\x80\xe2\x80\x83" "b", "a b" },                              // ideographic + em space run
        { "User: Closed  4x12", "User: Closed 4x12" },
        { "plain", "plain" },
        { "a\xe2\x80\x8b" "b", "a\xe2\x80\x8b" "b" },                           // zero-width space is no space
    };
    for (const auto& c : cases)
        EXPECT_EQ (normaliseWhitespace (juce::String::fromUTF8 (c.in)), juce::String::fromUTF8 (c.out))
            << "input \"" << c.in << "\"";
}

//==============================================================================
TEST_F (CabSelectorTest, FactoryArrowsWrapAndWriteOneGestureEach)
{
    // The cases hard-code 26 as the last cabinet, so the wrap cases are only meaningful with
    // exactly that many.
    ASSERT_EQ (cabinetCount(), 26);
    struct Case { const char* param; int from; bool next; int to; };
    const Case cases[] = {
        { "cab1Index", 26, true, 1 },
        { "cab1Index", 1, false, 26 },
        { "cab2Index", 26, true, 1 },
        { "cab2Index", 1, false, 26 },
        { "cab2Index", 12, true, 13 },
        { "cab1Index", 12, false, 11 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.param) + " " + juce::String (c.from) + (c.next ? " >" : " <"));
        CabSelector selector (processor(), c.param);
        selector.setSize (384, 40);
        // Each case starts from its own cabinet, which is settled before the click is counted.
        selector.selectFactoryCab (c.from);
        settle (selector, c.param, c.from);

        // The counter is created after settling, so it sees only what the arrow click does:
        // exactly one begin/end pair.
        GestureCounter gestures (processor(), c.param);
        // The clock is installed before the click, so the flash is stamped with, and judged
        // against, the same test time.
        TestClock clock;
        (c.next ? selector.getNextButton() : selector.getPrevButton()).triggerClick();
        pumpMessages (10);
        settle (selector, c.param, c.to);

        EXPECT_EQ (gestures.begins(), 1);
        EXPECT_EQ (gestures.ends(), 1);
        EXPECT_EQ (selector.getMode(), CabSelector::factoryMode);
        EXPECT_EQ (selector.getCurrentIndex(), c.to);
        EXPECT_TRUE (selector.isFlashing (clock.now())) << "an arrow click flashes";
    }
}

TEST_F (CabSelectorTest, UserArrowsWrapThroughTheBank)
{
    // The second name contains a double space. The combo text checked below shows it collapsed to
    // one.
    installBank (processor(), { "Alpha", "Bravo  Two", "Charlie" });
    CabSelector selector (processor(), "cab2Index");
    selector.setSize (384, 40);
    const auto paramBefore = parameterCab ("cab2Index");

    struct Case { int from; bool next; int to; const char* text; };
    const Case cases[] = {
        { 3, true, 1, "User: Alpha" },
        { 1, false, 3, "User: Charlie" },
        { 1, true, 2, "User: Bravo Two" },
        { 2, false, 1, "User: Alpha" },
    };
    // Every case re-selects its starting entry, so the wrap cases (3 forward to 1, and 1 back to
    // 3) do not depend on the case before them.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + (c.next ? " >" : " <"));
        selector.selectUserIr (c.from);
        (c.next ? selector.getNextButton() : selector.getPrevButton()).triggerClick();
        pumpMessages (10);
        EXPECT_EQ (selector.getMode(), CabSelector::userMode);
        EXPECT_EQ (selector.getCurrentIndex(), c.to);
        // User steps only move the slot's user index. Slot 1 had no user selection and must still
        // read 0.
        EXPECT_EQ (processor().getUserIRIndex (2), c.to);
        EXPECT_EQ (processor().getUserIRIndex (1), 0) << "the other slot stays as it was";
        EXPECT_EQ (selector.getComboBox().getText(), c.text);
    }
    EXPECT_EQ (parameterCab ("cab2Index"), paramBefore) << "user steps leave the index parameter alone";
}

TEST_F (CabSelectorTest, FlashRisesFallsAndSurvivesTheClockWrap)
{
    struct Case { juce::uint32 afterMs; float level; };
    // Levels over time: the flash rises linearly to 1 at 50 ms, then falls linearly to 0 at 350
    // ms. At 25 ms that gives 0.5. At 200 ms it is 1 − 150/300 = 0.5. At 349 ms it is 1/300.
    const Case cases[] = { { 0, 0.0f }, { 25, 0.5f }, { 50, 1.0f }, { 200, 0.5f }, { 349, 1.0f / 300.0f }, { 350, 0.0f }, { 5000, 0.0f } };

    // Three start times are tried. 0xffffff00 is 256 ms before the 32-bit millisecond counter
    // wraps, so the later checks cross the wrap. Start 0 checks that no stamp yet is not mistaken
    // for a stamp taken at time 0.
    for (const juce::uint32 start : { 100000u, 0xffffff00u, 0u })
    {
        SCOPED_TRACE ("flash started at " + juce::String (start));
        TestClock clock (start);
        CabSelector fresh (processor(), "cab1Index");
        EXPECT_FLOAT_EQ (fresh.flashLevel (start), 0.0f) << "no flash before the first stamp, even at clock 0";
        EXPECT_FALSE (fresh.isFlashing (start));
        fresh.stampFlash();
        for (const auto& c : cases)
            EXPECT_NEAR (fresh.flashLevel (start + c.afterMs), c.level, 1.0e-4f) << c.afterMs << " ms";
        // At the 50 ms peak, the level times flashPeakAlpha gives the 0.4 opacity of white that
        // the frame is painted with.
        EXPECT_FLOAT_EQ (fresh.flashLevel (start + 50) * CabSelector::flashPeakAlpha, 0.4f);
        EXPECT_TRUE (fresh.isFlashing (start + 349));
        EXPECT_FALSE (fresh.isFlashing (start + 350));
    }

    CabSelector selector (processor(), "cab1Index");
    selector.setSize (384, 40);

    // The frame itself: 40 % white at the peak, nothing once it is over.
    TestClock clock (200000);
    // With the test clock frozen, each snapshot paints the selector at a known flash time: before
    // the stamp, at the 50 ms peak, and at 350 ms when the flash is over.
    const auto before = snapshot (selector);
    selector.stampFlash();
    clock.advance (50);
    const auto peak = snapshot (selector);
    clock.advance (300);
    const auto after = snapshot (selector);
    const juce::Rectangle<int> middle (60, 4, 200, 6);   // above the text
    // White blended at 0.4 opacity raises brightness b to b + 0.4·(255 − b). For example, a
    // background of 50 becomes 132, give or take 3.
    EXPECT_NEAR (meanBrightness (peak, middle), meanBrightness (before, middle) + 0.4f * (255.0f - meanBrightness (before, middle)), 3.0f);
    // Once the flash has ended, the whole selector must paint almost exactly as it did before the
    // stamp.
    EXPECT_LT (regionDifference (before, after, selector.getLocalBounds()), 0.01f);
}

//==============================================================================
TEST_F (CabSelectorTest, MenuRowsInFactoryMode)
{
    PopupHost host (992, 720);
    CabSelector selector (processor(), "cab1Index");
    selector.setBounds (48, 392, 384, 40);
    host.addAndMakeVisible (selector);

    struct Case { int cab, startRow; };
    // The expected start rows show the rule. Cabinets up to 10 open the menu at row 0. From
    // cabinet 11 the menu starts on the cabinet's own row, which is the cabinet number plus the
    // two rows above it.
    const Case cases[] = { { 12, 14 }, { 10, 0 }, { 11, 13 }, { 1, 0 }, { 26, 28 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("cabinet " + juce::String (c.cab));
        selector.selectFactoryCab (c.cab);
        settle (selector, "cab1Index", c.cab);
        const auto spec = selector.makeCabMenuSpec();

        // Three fixed rows (two actions and the separator) come first, followed by one row per
        // factory cabinet.
        ASSERT_EQ ((int) spec.items.size(), 3 + 26);
        EXPECT_EQ (spec.items[0].text, "Select User IRs");
        EXPECT_EQ (spec.items[1].text, "Reload Factory IRs");
        EXPECT_TRUE (spec.items[0].enabled && spec.items[1].enabled);
        EXPECT_TRUE (spec.items[2].isSeparator);
        for (int i = 1; i <= 26; ++i)
        {
            // Cabinet i sits at item i + 2, because item 3 holds cabinet 1.
            const auto& row = spec.items[(size_t) (i + 2)];
            EXPECT_EQ (row.text, keltav::getFactoryCabs()[(size_t) (i - 1)].displayName);
            EXPECT_EQ (row.ticked, i == c.cab) << "row " << i;
            EXPECT_TRUE (row.enabled);
        }
        EXPECT_EQ (spec.startRow, c.startRow);
        EXPECT_EQ (spec.parent, &host);
        EXPECT_EQ (spec.targetArea, juce::Rectangle<int> (48 + 32 + 22, 392, 320, 40)) << "left half: anchored 22 right";
    }

    // A row's action selects its cabinet as one gesture and flashes.
    GestureCounter gestures (processor(), "cab1Index");
    // Item 3 is cabinet 1, so item 3 + 4 is cabinet 5. Running its action must leave the parameter
    // at 5 after a single gesture.
    auto spec = selector.makeCabMenuSpec();
    spec.items[3 + 4].action();
    settle (selector, "cab1Index", 5);
    EXPECT_EQ (gestures.begins(), 1);
    EXPECT_EQ (gestures.ends(), 1);

    // Right half of the window: anchored 24 to the left.
    selector.setTopLeftPosition (560, 392);
    // The selector is moved to the right half of the window, so the target area starts at 560 + 32
    // − 24 = 568.
    EXPECT_EQ (selector.makeCabMenuSpec().targetArea.getX(), 560 + 32 - 24);
}

TEST_F (CabSelectorTest, MenuRowsInUserModeAndTheWayBack)
{
    const juce::StringArray names { "a", "b", "c", "d", "e" };
    installBank (processor(), names);
    CabSelector selector (processor(), "cab2Index");
    selector.setSize (384, 40);
    // A factory cabinet is settled first, so there is a parameter value that "Reload Factory IRs"
    // can return to later.
    selector.selectFactoryCab (9);
    settle (selector, "cab2Index", 9);

    struct Case { int userIndex, startRow; };
    // In user mode the start row is the entry's number plus 2, for every entry in these cases.
    const Case cases[] = { { 1, 3 }, { 2, 4 }, { 3, 5 }, { 5, 7 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("user entry " + juce::String (c.userIndex));
        selector.selectUserIr (c.userIndex);
        const auto spec = selector.makeCabMenuSpec();
        ASSERT_EQ ((int) spec.items.size(), 3 + names.size());
        EXPECT_EQ (spec.items[0].text, "Select User IRs");
        EXPECT_EQ (spec.items[1].text, "Reload Factory IRs");
        EXPECT_TRUE (spec.items[1].enabled) << "the way back to the factory cabinets";
        EXPECT_TRUE (spec.items[2].isSeparator);
        for (int i = 1; i <= names.size(); ++i)
        {
            EXPECT_EQ (spec.items[(size_t) (i + 2)].text, names[i - 1]);
            EXPECT_EQ (spec.items[(size_t) (i + 2)].ticked, i == c.userIndex);
        }
        EXPECT_EQ (spec.startRow, c.startRow);
    }

    // A user row plays that entry; "Reload Factory IRs" returns to the parameter's cabinet.
    auto spec = selector.makeCabMenuSpec();
    // Item 4 is user entry 2, named "b".
    spec.items[3 + 1].action();
    EXPECT_EQ (processor().getUserIRIndex (2), 2);
    EXPECT_EQ (selector.getComboBox().getText(), "User: b");

    // Counting starts here, so only the reload's effect on the parameter is measured. It must not
    // write the parameter at all.
    GestureCounter gestures (processor(), "cab2Index");
    spec.items[1].action();
    pumpMessages (30);
    EXPECT_EQ (selector.getMode(), CabSelector::factoryMode);
    EXPECT_EQ (processor().getUserIRIndex (2), 0);
    EXPECT_EQ (selector.getComboBox().getSelectedId(), 9);
    EXPECT_EQ (parameterCab ("cab2Index"), 9);
    EXPECT_EQ (gestures.valueChanges(), 0) << "the parameter's cabinet is not written over";

    // "Reload Factory IRs" in factory mode clears the slot's user selection and keeps the cabinet.
    processor().selectUserIR (2, 3);
    selector.makeCabMenuSpec().items[1].action();
    pumpMessages (30);
    EXPECT_EQ (processor().getUserIRIndex (2), 0);
    EXPECT_EQ (parameterCab ("cab2Index"), 9);
}

// Opened on any choice, the menu shows that choice's row whole, in both modes: the rows
// are the menu's own, scrolled as the menu scrolls them.
TEST_F (CabSelectorTest, MenuOpensWithTheCurrentChoiceInView)
{
    PopupHost host (992, 720);
    ASSERT_TRUE (host.showOnDesktop());
    CabSelector selector (processor(), "cab1Index");
    selector.setBounds (48, 392, 384, 40);
    host.addAndMakeVisible (selector);

    // Opens the menu, checks that the current choice's row lies wholly inside the visible part of
    // the list, then closes the menu.
    const auto checkOpenMenu = [&] (int choice)
    {
        selector.showCabMenu();
        host.pumpWhileActive (20);
        auto* box = selector.getCabMenu().getBox();
        ASSERT_NE (box, nullptr);
        auto* list = dynamic_cast<juce::ListBox*> (findChildNamed (*box, "SharedMenuList"));
        ASSERT_NE (list, nullptr);

        const int row = choice + 2;   // after "Select User IRs", "Reload Factory IRs" and the line
        // The row's top relative to the viewport is its offset in the list minus the scroll
        // position. With rows 30 high, row 28 starts at 840; scrolled by 500, its top is at 340.
        const int top = row * list->getRowHeight() - list->getViewport()->getViewPositionY();
        EXPECT_GE (top, 0) << "row " << row << " starts above the list";
        EXPECT_LE (top + list->getRowHeight(), list->getViewport()->getViewHeight()) << "row " << row << " ends below the list";

        selector.dismissCabMenu();
        // The test waits for the menu to close fully. A showCabMenu call while a menu is still
        // open does nothing, which would skip the next check.
        ASSERT_TRUE (pumpUntil ([&] { return ! selector.isMenuOpen(); }, 2000));
    };

    for (int cab = 1; cab <= cabinetCount(); ++cab)
    {
        SCOPED_TRACE ("cabinet " + juce::String (cab));
        selector.selectFactoryCab (cab);
        settle (selector, "cab1Index", cab);
        checkOpenMenu (cab);
    }

    juce::StringArray names;
    // Forty entries overflow one screen of the menu, so scrolling is exercised in user mode as
    // well.
    for (int i = 1; i <= 40; ++i)
        names.add ("Room " + juce::String (i));
    installBank (processor(), names);
    for (int i = 1; i <= names.size(); ++i)
    {
        SCOPED_TRACE ("user entry " + juce::String (i));
        selector.selectUserIr (i);
        checkOpenMenu (i);
    }
}

// The menu opened on SMOKE I, a cabinet past the first screenful, for a person to look at:
// its ticked row is drawn whole inside the card, darker than the rows around it.
TEST_F (CabSelectorTest, MenuPictureOnACabinetPastTheFirstScreenful)
{
    // The name is matched exactly. If several cabinets share it, the last one wins.
    int smoke = 0;
    for (int i = 1; i <= cabinetCount(); ++i)
        if (keltav::getFactoryCabs()[(size_t) (i - 1)].displayName == "SMOKE I")
            smoke = i;
    ASSERT_GT (smoke, 15) << "SMOKE I is no longer past the first screenful";

    PopupHost host (992, 720);
    ASSERT_TRUE (host.showOnDesktop());
    CabSelector selector (processor(), "cab1Index");
    selector.setBounds (48, 392, 384, 40);
    host.addAndMakeVisible (selector);
    selector.selectFactoryCab (smoke);
    settle (selector, "cab1Index", smoke);

    selector.showCabMenu();
    host.pumpWhileActive (20);
    auto* box = selector.getCabMenu().getBox();
    ASSERT_NE (box, nullptr);
    // The menu's fade-in animation is cancelled, so the snapshots show the final opacity rather
    // than a frame partway through the fade.
    juce::Desktop::getInstance().getAnimator().cancelAnimation (box, true);   // no fade in the picture
    auto* list = dynamic_cast<juce::ListBox*> (findChildNamed (*box, "SharedMenuList"));
    ASSERT_NE (list, nullptr);

    // Row positions are relative to the list, so each one is converted into the host's coordinates
    // to compare with the card and the snapshot.
    const auto row = [&] (int r) { return host.getLocalArea (list, list->getRowPosition (r, true)); };
    const auto ticked = row (smoke + 2);
    const auto card = host.getLocalArea (box, box->getLocalBounds());
    EXPECT_TRUE (card.contains (ticked)) << "row " << ticked.toString() << " outside the card " << card.toString();

    for (const float scale : { 1.0f, 2.0f })
    {
        const auto shot = snapshot (host, scale);
        EXPECT_TRUE (writePng (shot, "cab-menu-smoke-i-x" + juce::String ((int) scale)).existsAsFile());
        // Brightness is averaged over an inner part of each row: inset 8 by 4 pixels, with the
        // left 200 pixels dropped.
        const auto fill = [&] (juce::Rectangle<int> r) { return meanBrightness (shot, r.reduced (8, 4).withTrimmedLeft (200)); };
        // At both scales the ticked row must be at least 20 brightness levels darker than the row
        // just above it.
        EXPECT_LT (fill (ticked) + 20.0f, fill (row (smoke + 1))) << "scale " << scale;
    }
    selector.dismissCabMenu();
    EXPECT_TRUE (pumpUntil ([&] { return ! selector.isMenuOpen(); }, 2000));
}

//==============================================================================
TEST_F (CabSelectorTest, RefreshFromProcessorDefaults)
{
    {
        SCOPED_TRACE ("fresh processor");
        CabSelector one (processor(), "cab1Index"), two (processor(), "cab2Index");
        EXPECT_EQ (one.getCurrentIndex(), 1);
        // The second slot defaults to cabinet 7, or to the last cabinet when there are fewer than
        // 7.
        EXPECT_EQ (two.getCurrentIndex(), std::min (cabinetCount(), 7));
        EXPECT_EQ (two.getSlot(), 2);
        EXPECT_TRUE (one.hasAttachment() && two.hasAttachment());
    }
    {
        SCOPED_TRACE ("a slot already playing a user response");
        // The tab run in "y\t\tz" appears as a single space in the combo text.
        installBank (processor(), { "x", "y\t\tz" });
        processor().selectUserIR (2, 2);
        CabSelector two (processor(), "cab2Index");
        EXPECT_EQ (two.getMode(), CabSelector::userMode);
        EXPECT_EQ (two.getCurrentIndex(), 2);
        EXPECT_EQ (two.getComboBox().getText(), "User: y z");
        // In user mode the combo box is not attached to the index parameter.
        EXPECT_FALSE (two.hasAttachment());
    }
    {
        SCOPED_TRACE ("a user index beyond the bank counts as factory");
        // The bank is emptied while slot 2's user index from the previous block remains, so that
        // index now points past the bank.
        installBank (processor(), {});
        CabSelector two (processor(), "cab2Index");
        EXPECT_EQ (two.getMode(), CabSelector::factoryMode);
    }
    {
        SCOPED_TRACE ("no such parameter: combo box only");
        // With no parameter of that id there is nothing to attach to. The combo still starts at 1
        // and the arrows still step it.
        CabSelector odd (processor(), "noSuchIndex");
        EXPECT_FALSE (odd.hasAttachment());
        EXPECT_EQ (odd.getCurrentIndex(), 1);
        odd.getNextButton().triggerClick();
        pumpMessages (10);
        EXPECT_EQ (odd.getCurrentIndex(), 2);
    }
}

TEST_F (CabSelectorTest, HostAutomationInUserModeKeepsTheUserText)
{
    installBank (processor(), { "Room", "Hall" });
    CabSelector selector (processor(), "cab1Index");
    selector.setSize (384, 40);
    selector.selectFactoryCab (4);
    settle (selector, "cab1Index", 4);

    selector.selectUserIr (2);
    // Two host writes arrive while the selector is in user mode. Neither may replace the user text
    // or the slot's user index.
    for (const int cab : { 17, 3 })
    {
        hostWrites ("cab1Index", cab);
        pumpMessages (30);
        EXPECT_EQ (selector.getComboBox().getText(), "User: Hall");
        EXPECT_EQ (selector.getMode(), CabSelector::userMode);
        EXPECT_EQ (processor().getUserIRIndex (1), 2) << "the slot still plays the user response";
    }
    const auto shot = snapshot (selector);
    // A new selector built from the same processor state must paint the same picture. This shows
    // the text is not held only by the first selector.
    CabSelector fresh (processor(), "cab1Index");   // refreshFromProcessor of the same state
    fresh.setSize (384, 40);
    EXPECT_LT (regionDifference (shot, snapshot (fresh), fresh.getLocalBounds()), 0.5f) << "the picture says User: Hall too";

    // Back in factory mode: the cabinet the host left in the parameter.
    GestureCounter gestures (processor(), "cab1Index");
    // Returning to factory mode shows the cabinet the host last wrote (3) without writing the
    // parameter, and clears the slot's user index.
    selector.setMode (CabSelector::factoryMode);
    pumpMessages (30);
    EXPECT_EQ (selector.getComboBox().getSelectedId(), 3);
    EXPECT_EQ (parameterCab ("cab1Index"), 3);
    EXPECT_EQ (gestures.valueChanges(), 0);
    EXPECT_EQ (processor().getUserIRIndex (1), 0);

    // And the attachment follows the host again.
    hostWrites ("cab1Index", 8);
    pumpMessages (30);
    EXPECT_EQ (selector.getComboBox().getSelectedId(), 8);
}

//==============================================================================
TEST_F (CabSelectorTest, ImportWithAnInjectedChooserResult)
{
    // getNonexistentSibling gives a folder name not used by an earlier run.
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("cab-selector-import").getNonexistentSibling();
    // The names are written out of order and with mixed case. The bank below comes out as alpha,
    // Bravo, Charlie.
    for (const auto* name : { "Charlie", "alpha", "Bravo" })
        writeIrFile (dir.getChildFile (juce::String (name) + ".wav"));
    writeIrFile (dir.getChildFile ("silent.wav"), 0.0f);   // dropped by the loader

    struct Case { bool otherInUserMode; };
    for (const auto& c : { Case { false }, Case { true } })
    {
        SCOPED_TRACE (c.otherInUserMode ? "other selector in user mode" : "other selector in factory mode");
        // Each case starts from the same bank, with neither slot playing a user response.
        installBank (processor(), { "old one", "old two" });
        processor().clearUserIR (1);
        processor().clearUserIR (2);

        CabView page (processor(), nullptr);
        auto& importing = page.getCabSelector (1);
        auto& other = page.getCabSelector (2);
        if (c.otherInUserMode)
            other.selectUserIr (2);
        else
            other.selectFactoryCab (5);
        pumpMessages (30);

        // The injected result stands in for the dialog's pick. A single file is picked, yet the
        // bank below holds every usable file in its folder, and the picked file becomes the
        // selected entry (3).
        importing.injectedChooserResult = juce::Array<juce::File> { dir.getChildFile ("Charlie.wav") };
        importing.openIrChooser();
        ASSERT_TRUE (pumpUntil ([&] { return importing.getMode() == CabSelector::userMode; }, 5000));

        EXPECT_EQ (processor().getUserIRNames(), juce::StringArray ({ "alpha", "Bravo", "Charlie" }));
        EXPECT_EQ (importing.getCurrentIndex(), 3) << "the picked file";
        EXPECT_EQ (processor().getUserIRIndex (1), 3);
        EXPECT_EQ (importing.getComboBox().getText(), "User: Charlie");
        // The chooser object is kept after the import finishes.
        EXPECT_NE (importing.getKeptChooser(), nullptr) << "kept until the next launch";

        if (c.otherInUserMode)
        {
            EXPECT_EQ (other.getMode(), CabSelector::userMode);
            // A selector already in user mode keeps its entry number. After the import, entry 2 of
            // the new bank is Bravo.
            EXPECT_EQ (other.getComboBox().getText(), "User: Bravo") << "refreshed: entry 2 of the new bank";
        }
        else
        {
            EXPECT_EQ (other.getMode(), CabSelector::factoryMode);
            EXPECT_EQ (other.getCurrentIndex(), 5);
            EXPECT_EQ (processor().getUserIRIndex (2), 0);
        }
    }
    dir.deleteRecursively();
}

TEST_F (CabSelectorTest, CancelledOrEmptyChooserChangesNothing)
{
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("cab-selector-none").getNonexistentSibling();
    writeIrFile (dir.getChildFile ("quiet.wav"), 0.0f);
    dir.getChildFile ("notes.txt").replaceWithText ("not audio");

    // An empty array is what a cancelled dialog returns. The folder holds only an all-zero WAV and
    // a text file, so nothing from it enters the bank.
    const juce::Array<juce::File> picks[] = { {}, { dir } };   // cancelled; nothing passes
    for (const auto& picked : picks)
    {
        SCOPED_TRACE (picked.isEmpty() ? "cancelled" : "nothing usable");
        installBank (processor(), { "keep" });
        CabSelector selector (processor(), "cab1Index");
        selector.selectFactoryCab (6);
        settle (selector, "cab1Index", 6);

        selector.injectedChooserResult = picked;
        selector.openIrChooser();
        pumpMessages (50);
        // The result is not asserted, because a cancelled pick may never start an import at all.
        pumpUntil ([&] { return ! selector.isImporting(); }, 3000);
        pumpMessages (20);

        EXPECT_EQ (selector.getMode(), CabSelector::factoryMode);
        EXPECT_EQ (selector.getCurrentIndex(), 6);
        EXPECT_EQ (processor().getUserIRNames(), juce::StringArray ({ "keep" }));
        EXPECT_EQ (processor().getUserIRIndex (1), 0);
    }
    dir.deleteRecursively();
}

// A refused file is named with its reason over the editor; before, an import of only
// refused files changed nothing and said nothing.
TEST_F (CabSelectorTest, RefusedFilesAreNamedWithTheirReason)
{
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("cab-selector-refused").getNonexistentSibling();
    writeIrFile (dir.getChildFile ("mixed/good.wav"));
    // A header claiming 20 MHz: the rate field of the fmt chunk rewritten.
    for (const auto* folder : { "mixed", "alone" })
    {
        // Both folders get the altered file; only "mixed" also has a usable one.
        const auto file = dir.getChildFile (folder).getChildFile ("fast.wav");
        writeIrFile (file);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        auto* data = static_cast<char*> (bytes.getData());
        // Finds the fmt chunk by its four-byte id in the raw file.
        const auto at = std::string (data, bytes.getSize()).find ("fmt ");
        ASSERT_NE (at, std::string::npos);
        const juce::uint32 rate = 20000000;
        // In a WAV fmt chunk, the sample rate is a little-endian 32-bit value 12 bytes after the
        // chunk id. It follows the 4-byte id, the 4-byte size, the 2-byte format and the 2-byte
        // channel count. It is written low byte first.
        for (int i = 0; i < 4; ++i)
            data[at + 12 + (size_t) i] = (char) ((rate >> (8 * i)) & 0xff);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    }

    struct Case { const char* folder; const char* title; juce::StringArray bank; bool userMode; };
    // When some files are usable, the bank is replaced with those files and the selector enters
    // user mode. When none are, the old bank stays and the mode stays factory. Either way a dialog
    // must appear.
    const Case cases[] = {
        { "mixed", "Some Files Skipped", { "good" }, true },
        { "alone", "Import Failed", { "keep" }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.folder);
        installBank (processor(), { "keep" });
        // A bare component is the top-level parent the dialog is looked for in.
        juce::Component editorStandIn;
        editorStandIn.setSize (992, 720);
        CabSelector selector (processor(), "cab1Index");
        selector.setBounds (48, 392, 384, 40);
        editorStandIn.addAndMakeVisible (selector);
        selector.selectFactoryCab (6);
        settle (selector, "cab1Index", 6);

        selector.injectedChooserResult = juce::Array<juce::File> { dir.getChildFile (c.folder) };
        selector.openIrChooser();
        // The test waits for the dialog, not for the mode, because the "alone" case never enters
        // user mode.
        ASSERT_TRUE (pumpUntil ([&] { return kelDSP::presets::findOpenDialog (editorStandIn) != nullptr; }, 5000));

        EXPECT_EQ (processor().getUserIRNames(), c.bank);
        EXPECT_EQ (selector.getMode() == CabSelector::userMode, c.userMode);

        auto* layer = kelDSP::presets::findOpenDialog (editorStandIn);
        auto* ok = dynamic_cast<kelDSP::presets::KelOK*> (layer->getDialog());
        ASSERT_NE (ok, nullptr);
        EXPECT_EQ (ok->getTitle(), c.title);
        // The message puts each refused file on its own line, with its name and the range of
        // sample rates accepted.
        EXPECT_TRUE (ok->getMessage().contains ("\nfast.wav: sample rate 20000000 Hz is outside 8000 to 384000 Hz"))
            << ok->getMessage();
        EXPECT_FALSE (ok->getMessage().contains (dir.getFullPathName())) << "names, not paths";
        EXPECT_FALSE (ok->getMessage().contains ("good.wav")) << "only the refused files";
        // The dialog is closed before the next case, so the next search cannot find this one.
        layer->close();
        pumpMessages (20);
    }
    dir.deleteRecursively();
}

//==============================================================================
TEST_F (CabSelectorTest, DestroyedWithItsMenuOrAnImportOpen)
{
    PopupHost host (992, 720);
    ASSERT_TRUE (host.showOnDesktop());

    {
        SCOPED_TRACE ("menu open");
        auto selector = std::make_unique<CabSelector> (processor(), "cab1Index");
        selector->setBounds (48, 392, 384, 40);
        host.addAndMakeVisible (*selector);
        selector->showCabMenu();
        EXPECT_TRUE (selector->isMenuOpen());
        host.pumpWhileActive (30);
        // This second call comes while the first menu is still open.
        selector->showCabMenu();   // a second open while one shows does nothing
        // The selector is destroyed with its menu open. After pumping, no modal component may be
        // left behind.
        selector.reset();
        host.pumpWhileActive (300);
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    }
    {
        SCOPED_TRACE ("a mouse down on the combo box flashes and opens the menu, never JUCE's popup");
        TestClock clock;
        CabSelector selector (processor(), "cab1Index");
        selector.setBounds (48, 392, 384, 40);
        host.addAndMakeVisible (selector);
        // The press and release land at the centre of the combo box, as a click would.
        host.mouse().down (selector.getComboBox().getLocalBounds().getCentre().toFloat(), leftButton(), &selector.getComboBox());
        host.mouse().up (selector.getComboBox().getLocalBounds().getCentre().toFloat(), &selector.getComboBox());
        host.pumpWhileActive (30);
        EXPECT_TRUE (selector.isMenuOpen());
        EXPECT_TRUE (selector.getCabMenu().isOpen());
        EXPECT_TRUE (selector.isFlashing (clock.now()));
        // The combo box's own popup must not open; only the selector's menu does.
        EXPECT_FALSE (selector.getComboBox().isPopupActive());
        selector.dismissCabMenu();
        EXPECT_TRUE (pumpUntil ([&] { return ! selector.isMenuOpen(); }, 2000));
    }
    {
        SCOPED_TRACE ("menu closes: hover forcing ends");
        CabSelector selector (processor(), "cab1Index");
        // This selector is placed on the right half of the window.
        selector.setBounds (560, 392, 384, 40);
        host.addAndMakeVisible (selector);
        selector.showCabMenu();
        host.pumpWhileActive (30);
        selector.dismissCabMenu();
        EXPECT_TRUE (pumpUntil ([&] { return ! selector.isMenuOpen(); }, 2000));
    }
    {
        SCOPED_TRACE ("import running");
        const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("cab-selector-busy").getNonexistentSibling();
        // Sixty files make the import last long enough that it is still running when the selector
        // is destroyed.
        for (int i = 0; i < 60; ++i)
            writeIrFile (dir.getChildFile ("ir" + juce::String (i) + ".wav"));
        installBank (processor(), { "before" });

        auto selector = std::make_unique<CabSelector> (processor(), "cab1Index");
        // This starts an import of the folder directly, without the chooser.
        selector->importUserIrFiles (juce::Array<juce::File> { dir });
        EXPECT_TRUE (selector->isImporting());
        selector.reset();
        pumpMessages (200);
        // The bank is unchanged because the finished import had no selector to deliver its result
        // to.
        EXPECT_EQ (processor().getUserIRNames(), juce::StringArray ({ "before" })) << "a result for a gone selector is dropped";
        dir.deleteRecursively();
    }
    {
        SCOPED_TRACE ("JUCE's chooser dialog open");
        auto selector = std::make_unique<CabSelector> (processor(), "cab1Index");
        selector->setBounds (48, 392, 384, 40);
        host.addAndMakeVisible (*selector);
        // With no injected result, JUCE's real chooser dialog opens as a modal component.
        selector->openIrChooser();
        host.pumpWhileActive (100);
        EXPECT_NE (selector->getKeptChooser(), nullptr);
        EXPECT_GE (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 1);
        selector.reset();
        host.pumpWhileActive (100);
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    }
}

//==============================================================================
namespace
{
    // A depth-first search that includes root itself and returns the first component of that type,
    // or null when there is none.
    template <typename Type>
    Type* findChildOfType (juce::Component& root)
    {
        if (auto* c = dynamic_cast<Type*> (&root))
            return c;
        for (auto* child : root.getChildren())
            if (auto* found = findChildOfType<Type> (*child))
                return found;
        return nullptr;
    }

    // A depth-first search for a TextButton whose text matches exactly, including root itself.
    juce::TextButton* findButtonWithText (juce::Component& root, const juce::String& text)
    {
        if (auto* b = dynamic_cast<juce::TextButton*> (&root); b != nullptr && b->getButtonText() == text)
            return b;
        for (auto* child : root.getChildren())
            if (auto* found = findButtonWithText (*child, text))
                return found;
        return nullptr;
    }
}

// The real dialog: JUCE's own browser over the selector's window, a folder picked there.
TEST_F (CabSelectorTest, PicksAFolderInJucesOwnBrowser)
{
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("cab-selector-browser").getNonexistentSibling();
    // The files are one level below the folder that will be picked, so the import has to look
    // below its top level.
    for (const auto* name : { "Far", "close", "Mid" })
        writeIrFile (dir.getChildFile ("sub").getChildFile (juce::String (name) + ".wav"));

    PopupHost host (992, 720);
    ASSERT_TRUE (host.showOnDesktop());
    CabSelector selector (processor(), "cab2Index");
    selector.setBounds (560, 392, 384, 40);
    host.addAndMakeVisible (selector);

    // Through the menu's first row, as a person chooses it.
    selector.showCabMenu();
    host.pumpWhileActive (30);
    auto* box = selector.getCabMenu().getBox();
    ASSERT_NE (box, nullptr);
    auto* list = dynamic_cast<juce::ListBox*> (findChildNamed (*box, "SharedMenuList"));
    ASSERT_NE (list, nullptr);
    // Row 0 of the list is "Select User IRs". It is clicked through the list model, as a mouse
    // click would.
    list->getModel()->listBoxItemClicked (0, mouseEvent (*list, { 20.0f, 10.0f }));
    host.pumpWhileActive (100);
    EXPECT_FALSE (selector.isMenuOpen());
    auto* dialog = findChildOfType<juce::FileChooserDialogBox> (host);
    ASSERT_NE (dialog, nullptr) << "the dialog sits inside the window, not on its own";
    EXPECT_EQ (dialog->getTopLevelComponent(), &host);
    EXPECT_NE (dynamic_cast<keltav::FileBrowserLookAndFeel*> (&dialog->getLookAndFeel()), nullptr) << "in the program's look";
    auto* browser = findChildOfType<juce::FileBrowserComponent> (*dialog);
    ASSERT_NE (browser, nullptr);

    // The browser is set to the temporary folder. Its action button is found by the verb the
    // browser reports, and pressing it picks that folder.
    browser->setRoot (dir);
    host.pumpWhileActive (50);
    auto* open = findButtonWithText (*dialog, browser->getActionVerb());
    ASSERT_NE (open, nullptr);
    ASSERT_TRUE (open->isEnabled());
    open->triggerClick();

    ASSERT_TRUE (pumpUntil ([&] { return selector.getMode() == CabSelector::userMode; }, 5000));
    // The names are sorted without regard to case: close, Far, Mid.
    EXPECT_EQ (processor().getUserIRNames(), juce::StringArray ({ "close", "Far", "Mid" })) << "all levels below the folder, by name";
    EXPECT_EQ (selector.getComboBox().getText(), "User: close");
    // The import selects entry 1, "close", for the slot this selector controls.
    EXPECT_EQ (processor().getUserIRIndex (2), 1);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    dir.deleteRecursively();
}

//==============================================================================
// The two modes as a player meets them: the bank of imported files is shared, but a
// selector lists it only in user mode, which an import into that cabinet, or a preset or
// state that plays a user response, enters; factory mode lists the factory cabinets.
namespace cabselectormodes
{
    const juce::StringArray importedNames { "Alpha", "Bravo", "Charlie" };

    // A temporary folder of impulse responses named as importedNames, removed at the end.
    struct IrFolder
    {
        explicit IrFolder (const juce::StringArray& names = importedNames)
        {
            for (const auto& name : names)
                writeIrFile (dir.getChildFile (name + ".wav"));
        }
        ~IrFolder() { dir.deleteRecursively(); }

        // Gives the path of the named file inside the folder.
        juce::File operator[] (const juce::String& name) const { return dir.getChildFile (name + ".wav"); }

        // Of this process alone: suites of other checkouts may run at the same time.
        const juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                   .getChildFile ("cab-selector-modes-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    };

    // As the menu row "Select User IRs" does it, with the pick the dialog would give.
    void importInto (KelTavAmpAudioProcessor& p, CabSelector& selector, const juce::Array<juce::File>& picked,
                     const juce::StringArray& expectedBank = importedNames)
    {
        // The wait needs both a new bank generation and an import that has stopped. The generation
        // alone could change before the selector takes the result; the importing flag alone would
        // already read false before the import begins.
        const auto generation = p.getUserIRBankGeneration();
        selector.injectedChooserResult = picked;
        selector.openIrChooser();
        ASSERT_TRUE (pumpUntil ([&] { return p.getUserIRBankGeneration() != generation && ! selector.isImporting(); }, 5000));
        pumpMessages (10);
        // The injected result is cleared, so a later openIrChooser on this selector opens the real
        // dialog.
        selector.injectedChooserResult.reset();
        ASSERT_EQ (p.getUserIRNames(), expectedBank);
    }

    // The menu's choices, after its three fixed rows.
    juce::StringArray menuChoices (CabSelector& selector)
    {
        // Items 0 to 2 are the two actions and the separator; every item after them is a choice.
        const auto spec = selector.makeCabMenuSpec();
        juce::StringArray rows;
        for (size_t i = 3; i < spec.items.size(); ++i)
            rows.add (spec.items[i].text);
        return rows;
    }

    juce::StringArray factoryNames()
    {
        juce::StringArray names;
        for (const auto& cab : keltav::getFactoryCabs())
            names.add (cab.displayName);
        return names;
    }

    // Returns the editor's first cabinet page, or null when it has none.
    CabView* cabPageOf (KelTavAmpAudioProcessorEditor& editor)
    {
        for (int i = 0; i < editor.getNumPages(); ++i)
            if (auto* page = dynamic_cast<CabView*> (&editor.getPage (i)))
                return page;
        return nullptr;
    }
}
using namespace cabselectormodes;

// After an import into cab 1, cab 2 goes on with its factory cabinets (menu and arrows)
// until the player imports there too; then both step through the same files.
TEST_F (CabSelectorTest, EachCabinetReachesImportedFilesByImportingThem)
{
    IrFolder irs;
    CabView page (processor(), nullptr);
    auto& one = page.getCabSelector (1);
    auto& two = page.getCabSelector (2);
    two.selectFactoryCab (5);
    settle (two, "cab2Index", 5);

    // Only Bravo is picked, but the whole folder enters the bank and Bravo is the entry played.
    importInto (processor(), one, { irs["Bravo"] });
    EXPECT_EQ (one.getMode(), CabSelector::userMode);
    EXPECT_EQ (one.getComboBox().getText(), "User: Bravo");
    EXPECT_EQ (menuChoices (one), importedNames);

    // Cab 2: the factory cabinets, in its menu and on its arrows.
    EXPECT_EQ (two.getMode(), CabSelector::factoryMode);
    EXPECT_EQ (menuChoices (two), factoryNames());
    // From cabinet 5, Next goes to 6 and Prev returns to 5. Neither step touches slot 2's user
    // index.
    for (const auto& [button, cab] : { std::pair { &two.getNextButton(), 6 }, std::pair { &two.getPrevButton(), 5 } })
    {
        button->triggerClick();
        pumpMessages (10);
        settle (two, "cab2Index", cab);
        EXPECT_EQ (two.getMode(), CabSelector::factoryMode);
        EXPECT_EQ (processor().getUserIRIndex (2), 0);
    }

    // Importing the same folder there: cab 2 in user mode on the same files; cab 1 keeps
    // the file it plays.
    importInto (processor(), two, { irs.dir });
    EXPECT_EQ (two.getMode(), CabSelector::userMode);
    EXPECT_EQ (menuChoices (two), importedNames);
    // A folder import starts on entry 1, Alpha, so one step forward plays Bravo.
    two.getNextButton().triggerClick();
    pumpMessages (10);
    EXPECT_EQ (two.getComboBox().getText(), "User: Bravo");
    EXPECT_EQ (processor().getUserIRIndex (2), 2);
    EXPECT_EQ (one.getComboBox().getText(), "User: Bravo");
    EXPECT_EQ (processor().getUserIRIndex (1), 2);

    // "Reload Factory IRs" takes cab 2 back to the cabinet its parameter holds.
    two.makeCabMenuSpec().items[1].action();
    pumpMessages (30);
    EXPECT_EQ (two.getMode(), CabSelector::factoryMode);
    // The parameter still holds 5, set before any import, and the reload returns to it.
    EXPECT_EQ (two.getCurrentIndex(), 5);
    EXPECT_EQ (processor().getUserIRIndex (2), 0);
    EXPECT_EQ (one.getMode(), CabSelector::userMode);
}

// A preset holds the impulse responses it was saved with: a factory preset none, so after
// one the cabinet is in factory mode and the files are gone from the bank; the player's
// own preset, saved while they played, brings them back with the cabinet on its file.
TEST_F (CabSelectorTest, APresetBringsTheImpulseResponsesItWasSavedWith)
{
    IrFolder irs;
    KelTavAmpAudioProcessorEditor editor (processor());
    auto* page = cabPageOf (editor);
    ASSERT_NE (page, nullptr);
    auto& one = page->getCabSelector (1);
    auto* provider = editor.getPresetProvider();
    ASSERT_NE (provider, nullptr);

    importInto (processor(), one, { irs["Charlie"] });
    ASSERT_TRUE (provider->savePreset ("User/Own Cabs", true));

    // A factory preset empties the bank and returns the slot to its parameter's cabinet.
    ASSERT_TRUE (provider->loadPreset ("Factory/80s Banger"));
    pumpMessages (30);
    EXPECT_EQ (one.getMode(), CabSelector::factoryMode);
    EXPECT_EQ (one.getCurrentIndex(), parameterCab ("cab1Index"));
    EXPECT_EQ (processor().getUserIRIndex (1), 0);
    EXPECT_TRUE (processor().getUserIRNames().isEmpty());
    EXPECT_EQ (menuChoices (one), factoryNames());

    // The user preset restores both the bank and the slot's selection.
    ASSERT_TRUE (provider->loadPreset ("User/Own Cabs"));
    pumpMessages (30);
    EXPECT_EQ (one.getMode(), CabSelector::userMode);
    EXPECT_EQ (one.getComboBox().getText(), "User: Charlie");
    EXPECT_EQ (menuChoices (one), importedNames);
    EXPECT_EQ (page->getCabSelector (2).getMode(), CabSelector::factoryMode);
}

// A state that plays a user response puts that cabinet's selector in user mode: restored
// before the editor opens (a session, the standalone's next start) or while it is open (a
// host loading a session), where the page's tick follows it.
TEST_F (CabSelectorTest, AStateThatPlaysAUserIrPutsItsSelectorInUserMode)
{
    IrFolder irs, others (juce::StringArray { "Delta", "Echo" });
    // Builds a separate processor and returns its saved state. With a folder, its WAV files are
    // loaded in sorted order and slot 2 plays entry 2; with null, the state is factory only.
    const auto stateOf = [] (const IrFolder* folder)
    {
        auto p = makeUiProcessor();
        if (folder != nullptr)
        {
            juce::StringArray paths;
            for (const auto& f : folder->dir.findChildFiles (juce::File::findFiles, false, "*.wav"))
                paths.add (f.getFullPathName());
            paths.sort (true);
            p->setUserIRBank (keltav::loadUserIRFiles (paths).irs);
            p->selectUserIR (2, 2);
        }
        juce::MemoryBlock blob;
        p->getStateInformation (blob);
        return blob;
    };
    const auto userState = stateOf (&irs), otherFilesState = stateOf (&others), factoryState = stateOf (nullptr);
    const auto restore = [this] (const juce::MemoryBlock& blob) { processor().setStateInformation (blob.getData(), (int) blob.getSize()); };

    // This state is restored before any page exists, so the selector must read it from the
    // processor when it is built.
    restore (userState);
    {
        CabView page (processor(), nullptr);
        EXPECT_EQ (page.getCabSelector (2).getMode(), CabSelector::userMode);
        EXPECT_EQ (page.getCabSelector (2).getComboBox().getText(), "User: Bravo");
        EXPECT_EQ (menuChoices (page.getCabSelector (2)), importedNames);
        EXPECT_EQ (page.getCabSelector (1).getMode(), CabSelector::factoryMode);
    }

    restore (factoryState);
    CabView page (processor(), nullptr);
    auto& two = page.getCabSelector (2);
    ASSERT_EQ (two.getMode(), CabSelector::factoryMode);

    struct Step { const juce::MemoryBlock* state; int mode; const char* text; };
    const Step steps[] = {
        { &userState, CabSelector::userMode, "User: Bravo" },
        { &otherFilesState, CabSelector::userMode, "User: Echo" },   // the same entry of another bank
        { &factoryState, CabSelector::factoryMode, nullptr },
    };
    // Each state is restored while the page is open. The page's tick must then carry the new mode
    // and text to the selector.
    for (const auto& step : steps)
    {
        restore (*step.state);
        page.tick (juce::Time::getMillisecondCounter());
        pumpMessages (10);
        EXPECT_EQ (two.getMode(), step.mode);
        if (step.text != nullptr)
            EXPECT_EQ (two.getComboBox().getText(), step.text);
        else
            EXPECT_TRUE (two.hasAttachment() && two.getCurrentIndex() == parameterCab ("cab2Index"));
    }
}

// The chooser opens in the home folder the first time, then where the last pick came
// from; the folder goes with the session (so the standalone's next start opens there)
// but not into preset files, and a preset load does not lose it.
TEST_F (CabSelectorTest, ChooserOpensInTheFolderLastImportedFrom)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    IrFolder top;
    const auto sub = top.dir.getChildFile ("sub");
    for (const auto* name : { "One", "Two" })
        writeIrFile (sub.getChildFile (juce::String (name) + ".wav"));

    PopupHost host (992, 720);
    ASSERT_TRUE (host.showOnDesktop());
    CabSelector selector (processor(), "cab1Index");
    selector.setBounds (48, 392, 384, 40);
    host.addAndMakeVisible (selector);

    // Where the real dialog opens, read from its browser; then cancelled.
    const auto dialogOpensIn = [&]
    {
        selector.openIrChooser();
        host.pumpWhileActive (100);
        auto* browser = findChildOfType<juce::FileBrowserComponent> (host);
        // With no browser found, the root reads as an empty string, so the check fails rather than
        // crashing.
        const auto root = browser != nullptr ? browser->getRoot().getFullPathName() : juce::String();
        if (auto* cancel = findButtonWithText (host, "Cancel"))
            cancel->triggerClick();
        host.pumpWhileActive (100);
        return root;
    };

    EXPECT_EQ (selector.chooserStartFolder().getFullPathName(), home.getFullPathName());
    EXPECT_EQ (dialogOpensIn(), home.getFullPathName()) << "the first time, whatever folder the program was started from";

    struct Case { const char* pick; juce::Array<juce::File> picked; juce::File opensIn; };
    // A picked file opens next time in its own folder. A picked folder opens in that folder's
    // parent. Two files open in the folder they share.
    const Case cases[] = {
        { "a file", { sub.getChildFile ("Two.wav") }, sub },
        { "a folder", { sub }, top.dir },
        { "two files", { sub.getChildFile ("One.wav"), sub.getChildFile ("Two.wav") }, sub },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pick);
        importInto (processor(), selector, c.picked, { "One", "Two" });
        EXPECT_EQ (selector.chooserStartFolder().getFullPathName(), c.opensIn.getFullPathName());
        EXPECT_EQ (dialogOpensIn(), c.opensIn.getFullPathName());
    }

    // With the session: a state restored into another processor opens there too.
    juce::MemoryBlock session;
    processor().getStateInformation (session);
    // A different processor restored from the saved state stands for a later start of the
    // standalone.
    auto restarted = makeUiProcessor();
    restarted->setStateInformation (session.getData(), (int) session.getSize());
    EXPECT_EQ (CabSelector (*restarted, "cab1Index").chooserStartFolder().getFullPathName(), sub.getFullPathName());

    {
        KelTavAmpAudioProcessorEditor editor (*restarted);
        auto* provider = editor.getPresetProvider();
        ASSERT_TRUE (provider->savePreset ("User/Where From", true));
        juce::MemoryBlock preset;
        ASSERT_TRUE (provider->getPresetFile ("User/Where From").loadFileAsData (preset));
        // The preset file is read as the same binary XML a plugin's state uses, so its attributes
        // can be checked.
        const auto xml = juce::AudioProcessor::getXmlFromBinary (preset.getData(), (int) preset.getSize());
        ASSERT_NE (xml, nullptr);
        EXPECT_FALSE (xml->hasAttribute (CabSelector::importFolderProperty)) << "not a preset's business";

        ASSERT_TRUE (provider->loadPreset ("Factory/80s Banger"));
        auto* page = cabPageOf (editor);
        ASSERT_NE (page, nullptr);
        // The folder is held by the processor's state, not by a single selector. Cab 2's selector
        // reports the folder that cab 1 imported from, even after a preset load.
        EXPECT_EQ (page->getCabSelector (2).chooserStartFolder().getFullPathName(), sub.getFullPathName()) << "kept over a preset load";
    }

    // A folder gone since: the home folder again.
    top.dir.deleteRecursively();
    // With the remembered folder deleted, the start folder falls back to the home folder.
    EXPECT_EQ (selector.chooserStartFolder().getFullPathName(), home.getFullPathName());
}
