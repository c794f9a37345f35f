/*
 * Shows a separate window for picking a folder, built around a file browser that the chooser owns
 * and lends to the window's panel. The Cancel and Choose buttons, the title bar's close button and
 * the Escape and Return keys all end in finish. finish hides the window and passes the callback
 * either the selected folder or an empty File. The window is only hidden there, so the panel and
 * browser live until the chooser is destroyed.
 */
#include "standalone/RecordingsFolderChooser.h"

#include "standalone/StandaloneWindow.h"
#include "ui/Palette.h"
#include "ui/Typefaces.h"

using namespace keltav;

namespace juce::keltav_standalone
{
    // What the folder is for over the browser, Cancel and Choose under it, as JUCE's own
    // chooser lays them out.
    class RecordingsFolderChooser::Panel : public Component,
                                           private FileBrowserListener
    {
    public:
        Panel (RecordingsFolderChooser& c) : chooser (c)
        {
            addAndMakeVisible (chooser.browser);
            chooser.browser.addListener (this);
            for (auto* b : { &cancelButton, &chooseButton })
                addAndMakeVisible (b);
            cancelButton.onClick = [this] { chooser.finish (false); };
            chooseButton.onClick = [this] { chooser.finish (true); };
            // Return's button carries the accent, as in the program's other dialogs.
            chooseButton.addShortcut (KeyPress (KeyPress::returnKey));
            // Sets Choose's state for the start folder before any selection event arrives.
            selectionChanged();
        }

        ~Panel() override { chooser.browser.removeListener (this); }

        void paint (Graphics& g) override
        {
            // A 12-pixel margin, then a 26-pixel title and a 20-pixel line under it, use 58 of the
            // 64 pixels that headerHeight keeps free.
            auto area = getLocalBounds().reduced (12, 0).withTrimmedTop (12);
            g.setColour (findColour (FileChooserDialogBox::titleTextColourId));
            g.setFont (mediumFont (19.0f));
            g.drawText (purpose, area.removeFromTop (26), Justification::centred, true);
            g.setColour (Palette::secondaryText());
            g.setFont (lightFont (14.0f));
            g.drawFittedText (detail, area.removeFromTop (20), Justification::centred, 1);
        }

        void resized() override
        {
            auto area = getLocalBounds();
            area.removeFromTop (headerHeight);
            // A 46-pixel strip, less 10 above and below and 16 at the sides, leaves a 26-pixel row
            // for the buttons. The browser takes all that lies between header and strip.
            auto buttons = area.removeFromBottom (buttonHeight + 20).reduced (16, 10);
            chooser.browser.setBounds (area);

            chooseButton.changeWidthToFitText (buttonHeight);
            // Laid out from the right: Choose gets 16 pixels beyond its text, then comes a
            // 16-pixel gap, then Cancel.
            chooseButton.setBounds (buttons.removeFromRight (chooseButton.getWidth() + 16));
            buttons.removeFromRight (16);
            cancelButton.changeWidthToFitText (buttonHeight);
            cancelButton.setBounds (buttons.removeFromRight (cancelButton.getWidth()));
        }

        static constexpr int headerHeight = 64, buttonHeight = 26;

        RecordingsFolderChooser& chooser;
        TextButton cancelButton { "Cancel" }, chooseButton { "Choose" };

    private:
        // Choose is enabled only while the browser's current file is valid. The Return path in the
        // window's keyPressed checks the same flag.
        void selectionChanged() override { chooseButton.setEnabled (chooser.browser.currentFileIsValid()); }
        void fileClicked (const File&, const MouseEvent&) override {}
        void fileDoubleClicked (const File&) override {}
        // A new root can change the current file, so the button's state is checked again.
        void browserRootChanged (const File&) override { selectionChanged(); }
    };

    // A title bar of the system's, whose close button cancels.
    class RecordingsFolderChooser::Window : public DocumentWindow
    {
    public:
        Window (RecordingsFolderChooser& c)
            : DocumentWindow (title, FileBrowserLookAndFeel::background(), DocumentWindow::closeButton, false),
              chooser (c)
        {
            setUsingNativeTitleBar (true);
            // The window owns the panel, so the casts in getChooseButton and getCancelButton find
            // a Panel.
            setContentOwned (new Panel (chooser), false);
            setResizable (true, false);
            setResizeLimits (400, 300, 1200, 1000);
        }

        void closeButtonPressed() override { chooser.finish (false); }

        // Keys go up to the window from whichever part of the browser has the focus.
        bool keyPressed (const KeyPress& key) override
        {
            // Keys other than Escape and Return return false, so they go on to other handlers.
            if (key == KeyPress::escapeKey)
                chooser.getCancelButton().triggerClick();
            else if (key == KeyPress::returnKey && chooser.getChooseButton().isEnabled())
                chooser.getChooseButton().triggerClick();
            else
                return false;
            return true;
        }

        RecordingsFolderChooser& chooser;
    };

    RecordingsFolderChooser::RecordingsFolderChooser (Component& owner, const File& start,
                                                      std::function<void (const File&)> result)
        : browser (FileBrowserComponent::openMode | FileBrowserComponent::canSelectDirectories, start, nullptr, nullptr),
          onResult (std::move (result))
    {
        window = std::make_unique<Window> (*this);
        applyFileBrowserLook (*window, lookAndFeel);
        window->setBackgroundColour (FileBrowserLookAndFeel::background());
        window->setSize (600, 500);
        window->addToDesktop();
        // The window is tied to the owner's window only when both have peers; without them it
        // still opens, centred on the owner.
        if (auto* peer = window->getPeer())
            if (auto* ownerPeer = owner.getPeer())
                makeTransientFor (*peer, *ownerPeer);
        window->centreAroundComponent (&owner, window->getWidth(), window->getHeight());
        window->setVisible (true);
        window->toFront (true);
    }

    RecordingsFolderChooser::~RecordingsFolderChooser()
    {
        // Destroying the window first runs the panel's destructor, which removes the panel from
        // the browser's listeners while the browser still exists.
        window.reset();
    }

    bool RecordingsFolderChooser::isOpen() const noexcept { return window != nullptr && window->isVisible(); }

    DocumentWindow& RecordingsFolderChooser::getWindow() noexcept { return *window; }

    TextButton& RecordingsFolderChooser::getChooseButton() noexcept
    {
        return static_cast<Panel*> (window->getContentComponent())->chooseButton;
    }

    TextButton& RecordingsFolderChooser::getCancelButton() noexcept
    {
        return static_cast<Panel*> (window->getContentComponent())->cancelButton;
    }

    void RecordingsFolderChooser::finish (bool chosen)
    {
        // Once the window is hidden, a second call does nothing, such as Escape after the close
        // button.
        if (! window->isVisible())
            return;
        window->setVisible (false);
        // The browser's first selection, or an empty File when cancelled. It is read before the
        // callback, which is copied so that it survives the chooser being replaced inside it.
        const auto folder = chosen ? browser.getSelectedFile (0) : File();
        // Last: the answer may replace this chooser.
        if (auto call = onResult)
            call (folder);
    }
}
