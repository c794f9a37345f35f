#pragma once

#include "ui/KelGlobalLNF.h"

// JUCE's own file browser (the dialog a juce::FileChooser opens where the platform has no
// native one, as on most Linux desktops) in the editor's colours and fonts: dark window and
// list, rows in the embedded typefaces with a pink selection, pill buttons and path box.
//
// juce::FileChooser builds its dialog inside launchAsync with whatever look-and-feel is
// current, so the owner of a chooser keeps one of these and calls styleOpenFileChooser
// right after launching. Message thread only.
namespace keltav
{
    class FileBrowserLookAndFeel : public kelDSP::presets::KelGlobalLNF
    {
    public:
        FileBrowserLookAndFeel();

        static constexpr int rowHeight = 28;

        void drawFileBrowserRow (juce::Graphics&, int width, int height, const juce::File&, const juce::String& filename,
                                 juce::Image* icon, const juce::String& fileSizeDescription,
                                 const juce::String& fileTimeDescription, bool isDirectory, bool isItemSelected,
                                 int itemIndex, juce::DirectoryContentsDisplayComponent&) override;
        juce::AttributedString createFileChooserHeaderText (const juce::String& title,
                                                            const juce::String& instructions) override;
        juce::Button* createFileBrowserGoUpButton() override;
        void layoutFileBrowserComponent (juce::FileBrowserComponent&, juce::DirectoryContentsDisplayComponent*,
                                         juce::FilePreviewComponent*, juce::ComboBox* currentPathBox,
                                         juce::TextEditor* filenameBox, juce::Button* goUpButton) override;

        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool highlighted, bool down) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
        juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

        void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                           int buttonW, int buttonH, juce::ComboBox&) override;
        juce::Font getComboBoxFont (juce::ComboBox&) override;
        void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
        juce::Font getPopupMenuFont() override;
        juce::Font getLabelFont (juce::Label&) override;

        void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
        void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

        void drawResizableWindowBorder (juce::Graphics&, int w, int h, const juce::BorderSize<int>&,
                                        juce::ResizableWindow&) override;
        void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;

        static juce::Colour background();   // the dialog
        static juce::Colour listBackground();
        static juce::Colour textColour();
        static juce::Colour accent();

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileBrowserLookAndFeel)
    };

    // Gives the dialog the look: the look-and-feel (its owner keeps it alive for as long as
    // the dialog lives), background, fonts of the filename box and the row height. Other
    // components are left as they are.
    void applyFileBrowserLook (juce::Component& dialog, FileBrowserLookAndFeel&);

    // The dialog JUCE opened for a chooser just launched, when it is its own browser (a native
    // dialog has none): the front modal component. It gets the look; true when there was one.
    bool styleOpenFileChooser (FileBrowserLookAndFeel&);
}
