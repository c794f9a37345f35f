// JUCE's own file browser in the program's look: a dark neutral window and list, a pink
// selected row and action button, taller rows; pictures for a person to look at.

#include "PopupTestSupport.h"
#include "UiTestSupport.h"

#include "ui/FileBrowserLookAndFeel.h"

#include <gtest/gtest.h>

using namespace keltav::uitest;

namespace
{
    // Searches the tree depth first and returns the first button whose text matches exactly. A
    // child is tested before its own children are searched. Returns null when no button matches.
    // It reaches the dialog's Open and Cancel buttons, which the test never holds directly.
    juce::Button* findButton (juce::Component& root, const juce::String& text)
    {
        for (auto* child : root.getChildren())
        {
            if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getButtonText() == text)
                return b;
            if (auto* found = findButton (*child, text))
                return found;
        }
        return nullptr;
    }

    // Red over green: how pink a region is.
    float pinkness (const Snapshot& s, juce::Rectangle<int> area)
    {
        const auto c = meanColour (s, area);
        return (float) c.getRed() - (float) c.getGreen();
    }

    // Distance between the mean blue and mean red of a region. A neutral grey gives nearly zero,
    // while a bluish tint puts blue above red. For example, a mean of (40, 40, 43) gives 3, the
    // most the window band may show.
    float blueCast (const Snapshot& s, juce::Rectangle<int> area)
    {
        const auto c = meanColour (s, area);
        return std::abs ((float) c.getBlue() - (float) c.getRed());
    }

    // Temporary folder with three files and one subfolder, so the chooser's list should reach four
    // rows. Only the names and extensions matter; the file contents are plain text. The destructor
    // removes the whole folder.
    struct Folder
    {
        Folder()
        {
            dir.createDirectory();
            for (const auto* name : { "Closet 4x12 edge.wav", "Open back 2x12 room.wav", "Bright 1x12 far.aiff" })
                dir.getChildFile (name).replaceWithText ("not audio");
            dir.getChildFile ("Ribbon takes").createDirectory();
        }
        ~Folder() { dir.deleteRecursively(); }

        juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getChildFile ("keltav-file-browser-look").getNonexistentSibling();
    };
}

TEST (FileBrowserLook, DarkNeutralWindowPinkSelectionAndAction)
{
    Folder folder;
    PopupHost host (992, 720);
    ASSERT_TRUE (host.showOnDesktop());

    keltav::FileBrowserLookAndFeel lookAndFeel;
    EXPECT_FALSE (keltav::styleOpenFileChooser (lookAndFeel)) << "no dialog open yet";

    juce::FileChooser chooser ("Select IR files or a folder (.wav/.aif/.aiff)", folder.dir, "*.wav;*.aif;*.aiff",
                               false, false, &host);
    chooser.launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                             | juce::FileBrowserComponent::canSelectDirectories
                             | juce::FileBrowserComponent::canSelectMultipleItems,
                         [] (const juce::FileChooser&) {});
    auto* dialog = findDescendant<juce::FileChooserDialogBox> (host);
    ASSERT_NE (dialog, nullptr);
    auto* list = findDescendant<juce::FileListComponent> (*dialog);
    ASSERT_NE (list, nullptr);
    // The rows appear only while messages are pumped, so this waits up to 3000 ms for all four
    // entries before any picture is taken.
    ASSERT_TRUE (pumpUntil ([list] { return list->getModel()->getNumRows() == 4; }, 3000)) << list->getModel()->getNumRows();
    // Taken before styling, so the later checks can show that the window band actually changed.
    const auto unstyled = snapshot (host);
    // Styling is applied only now, once a dialog exists; the earlier call returned false because
    // none was open.
    ASSERT_TRUE (keltav::styleOpenFileChooser (lookAndFeel));
    EXPECT_EQ (&dialog->getLookAndFeel(), &lookAndFeel);
    EXPECT_EQ (list->getRowHeight(), keltav::FileBrowserLookAndFeel::rowHeight);
    // Row 1 becomes the selected row and row 2 stays plain, so the two can be compared in the same
    // picture.
    list->selectRow (1);
    pumpMessages (20);

    auto* open = findButton (*dialog, "Open");
    auto* cancel = findButton (*dialog, "Cancel");
    ASSERT_NE (open, nullptr);
    ASSERT_NE (cancel, nullptr);

    // Turns a rectangle local to a component into the host's coordinates, since every snapshot is
    // of the host.
    const auto area = [&host] (juce::Component& c, juce::Rectangle<int> local) { return host.getLocalArea (&c, local); };
    // Keeps the row's area right of its first 160 pixels and 3 pixels in from its top and bottom
    // edges.
    const auto row = [&] (int r) { return area (*list, list->getRowPosition (r, true)).withTrimmedLeft (160).reduced (0, 3); };
    const auto windowBand = area (*dialog, dialog->getLocalBounds().reduced (4).withHeight (6));
    const auto listBand = area (*list, list->getLocalBounds().reduced (6).removeFromBottom (30));

    for (const float scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE ("scale " + juce::String (scale));
        const auto shot = snapshot (host, scale);
        EXPECT_TRUE (writePng (shot, "file-browser-x" + juce::String ((int) scale)).existsAsFile());

        // JUCE's default window is a blue slate; ours is a neutral dark grey, the list darker.
        EXPECT_GT (regionDifference (unstyled, snapshot (host), windowBand), 4.0f);
        EXPECT_LE (blueCast (shot, windowBand), 3.0f);
        EXPECT_LT (meanBrightness (shot, windowBand), 60.0f);
        EXPECT_LT (meanBrightness (shot, listBand), meanBrightness (shot, windowBand));

        // The selected row and the action button carry the accent; a plain row and Cancel do not.
        EXPECT_GT (pinkness (shot, row (1)), pinkness (shot, row (2)) + 25.0f);
        EXPECT_GT (pinkness (shot, area (*open, open->getLocalBounds().reduced (4))), 60.0f);
        EXPECT_LE (std::abs (pinkness (shot, area (*cancel, cancel->getLocalBounds().reduced (4)))), 3.0f);
    }

    // Closes the dialog while the look-and-feel it was given still exists; the pumping lets the
    // close finish before the locals are destroyed.
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    pumpMessages (30);
}
