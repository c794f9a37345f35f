#pragma once

#include "ui/FileBrowserLookAndFeel.h"

#include <functional>
#include <memory>

// The recordings folder chooser: JUCE's file browser in a dialog window that belongs to the
// main window (a transient of it: the window manager keeps it above the main window and
// minimises and restores it with it), centred on the main window, whose first line says what
// the folder is for. The desktop's own dialog (zenity, kdialog) could do neither.
//
// It is not modal: JUCE brings a modal window to the front whenever the window it blocks
// comes to the front, which undid the window manager's minimising of the two; the program
// plays on while it is open, and a new chooser replaces an open one. Message thread only.
namespace juce::keltav_standalone
{
    class RecordingsFolderChooser
    {
    public:
        // Opens at once. onResult gets the chosen folder, or an empty file when the chooser was
        // cancelled or closed; it is not called when the chooser is destroyed first.
        RecordingsFolderChooser (Component& owner, const File& start, std::function<void (const File&)> onResult);
        ~RecordingsFolderChooser();

        // Shown and not answered yet.
        bool isOpen() const noexcept;

        // The dialog window and its parts, for tests.
        DocumentWindow& getWindow() noexcept;
        TextButton& getChooseButton() noexcept;
        TextButton& getCancelButton() noexcept;

        static constexpr const char* title = "Choose kelTAV recordings folder";
        static constexpr const char* purpose = "kelTAV saves your recordings in this folder.";
        static constexpr const char* detail = "Each take is two WAV files: DI, the guitar as it came in, "
                                              "and Amp, the sound you heard.";

    private:
        class Panel;
        class Window;

        void finish (bool chosen);

        keltav::FileBrowserLookAndFeel lookAndFeel;   // outlives the window
        FileBrowserComponent browser;
        std::unique_ptr<Window> window;
        std::function<void (const File&)> onResult;

        JUCE_DECLARE_NON_COPYABLE (RecordingsFolderChooser)
    };
}
