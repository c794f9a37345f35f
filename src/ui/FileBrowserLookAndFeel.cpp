/*
 * Restyles JUCE's built-in file chooser dialog. The constructor seeds colour ids, and the
 * overrides draw rows, the header, buttons, combo boxes, editors and window edges from those
 * colours and the embedded fonts. layoutFileBrowserComponent puts the path box and up button in a
 * top strip and the filename box in a bottom strip, with the list and an optional preview between
 * them. JUCE builds the dialog with whichever look-and-feel is current, so styleOpenFileChooser
 * finds the front modal FileChooserDialogBox after launch. applyFileBrowserLook then attaches this
 * look, resets the background, refonts editors, sets list row heights and reruns the content's
 * layout.
 */
#include "ui/FileBrowserLookAndFeel.h"

#include "ui/Palette.h"
#include "ui/Typefaces.h"

namespace keltav
{
    namespace
    {
        // Height of both the top strip (path box, up button) and the bottom strip (filename box)
        // in the layout.
        constexpr int controlHeight = 30;
        // Corner radius for buttons, combo boxes and text editors. Buttons cap it at half their
        // height, so a 12 px button gets radius 6 and becomes a pill.
        constexpr float controlCorner = 8.0f;

        juce::Colour secondaryText() { return Palette::secondaryText(); }

        // Fills a folder at most 18 px wide, centred in area. A tab covers the left 45% of the top
        // 30%, and a body starts 16% down and covers the rest. Both sub-paths are filled at once,
        // so their overlap merges. For a 22 px wide area, w is 18 and r is 18 by 14.04.
        void drawFolderGlyph (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
        {
            const auto w = juce::jmin (area.getWidth(), 18.0f);
            const auto r = juce::Rectangle<float> (w, w * 0.78f).withCentre (area.getCentre());
            juce::Path folder;
            folder.addRoundedRectangle (r.getX(), r.getY(), r.getWidth() * 0.45f, r.getHeight() * 0.3f, 1.5f);
            folder.addRoundedRectangle (r.getX(), r.getY() + r.getHeight() * 0.16f, r.getWidth(), r.getHeight() * 0.84f, 2.0f);
            g.setColour (colour);
            g.fillPath (folder);
        }

        // Strokes a page outline at most 18 px tall whose top-right corner is cut diagonally. A
        // second, open sub-path draws the fold's two inner edges. For an 18 px height the page is
        // 13.68 wide, 12.18 after the 0.75 inset on each side, so fold is about 4.63.
        void drawDocumentGlyph (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
        {
            const auto h = juce::jmin (area.getHeight(), 18.0f);
            const auto r = juce::Rectangle<float> (h * 0.76f, h).withCentre (area.getCentre()).reduced (0.75f);
            const auto fold = r.getWidth() * 0.38f;
            juce::Path page;
            page.startNewSubPath (r.getX(), r.getY());
            page.lineTo (r.getRight() - fold, r.getY());
            page.lineTo (r.getRight(), r.getY() + fold);
            page.lineTo (r.getRight(), r.getBottom());
            page.lineTo (r.getX(), r.getBottom());
            page.closeSubPath();
            page.startNewSubPath (r.getRight() - fold, r.getY());
            page.lineTo (r.getRight() - fold, r.getY() + fold);
            page.lineTo (r.getRight(), r.getY() + fold);
            g.setColour (colour);
            g.strokePath (page, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }

        // Visits every component under parent depth-first, each child before its own children. The
        // same callable is passed down to every level.
        template <typename Visit>
        void forEachDescendant (juce::Component& parent, Visit&& visit)
        {
            for (auto* child : parent.getChildren())
            {
                visit (*child);
                forEachDescendant (*child, visit);
            }
        }
    }

    // Static so that applyFileBrowserLook and the drawing code can read these colours without an
    // instance.
    juce::Colour FileBrowserLookAndFeel::background()     { return Palette::panelFill(); }
    juce::Colour FileBrowserLookAndFeel::listBackground() { return Palette::windowFill(); }
    juce::Colour FileBrowserLookAndFeel::textColour()     { return Palette::creamText(); }
    juce::Colour FileBrowserLookAndFeel::accent()         { return Palette::accent(); }

    // Component::findColour falls back to the look-and-feel, so these ids apply to the browser's
    // parts unless a component sets its own.
    FileBrowserLookAndFeel::FileBrowserLookAndFeel()
    {
        const auto text = textColour();
        setColour (juce::ResizableWindow::backgroundColourId, background());
        setColour (juce::AlertWindow::backgroundColourId, background());
        setColour (juce::FileChooserDialogBox::titleTextColourId, text);

        setColour (juce::FileBrowserComponent::currentPathBoxBackgroundColourId, Palette::controlFill());
        setColour (juce::FileBrowserComponent::currentPathBoxTextColourId, text);
        setColour (juce::FileBrowserComponent::currentPathBoxArrowColourId, accent());
        setColour (juce::FileBrowserComponent::filenameBoxBackgroundColourId, Palette::sliderTrack());
        setColour (juce::FileBrowserComponent::filenameBoxTextColourId, text);

        // Selection is the accent at partial alpha, with selected text white over it.
        setColour (juce::DirectoryContentsDisplayComponent::highlightColourId, accent().withAlpha ((juce::uint8) 0x59));
        setColour (juce::DirectoryContentsDisplayComponent::textColourId, text);
        setColour (juce::DirectoryContentsDisplayComponent::highlightedTextColourId, juce::Colours::white);

        setColour (juce::ListBox::backgroundColourId, listBackground());
        setColour (juce::ListBox::outlineColourId, juce::Colours::white.withAlpha ((juce::uint8) 0x1A));
        setColour (juce::ListBox::textColourId, text);
        setColour (juce::Label::textColourId, text);
        setColour (juce::ComboBox::backgroundColourId, Palette::controlFill());
        setColour (juce::ComboBox::textColourId, text);
        setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
        setColour (juce::ComboBox::arrowColourId, accent());
        setColour (juce::ScrollBar::trackColourId, listBackground());
    }

    //==============================================================================
    void FileBrowserLookAndFeel::drawFileBrowserRow (juce::Graphics& g, int width, int height, const juce::File&,
                                                     const juce::String& filename, juce::Image* icon,
                                                     const juce::String& fileSizeDescription,
                                                     const juce::String& fileTimeDescription, bool isDirectory,
                                                     bool isItemSelected, int, juce::DirectoryContentsDisplayComponent& dcc)
    {
        // Colours come from the list component when dcc is one, so colours set on that list win
        // over the look-and-feel's. Otherwise they come from this look-and-feel.
        auto* list = dynamic_cast<juce::Component*> (&dcc);
        const auto colourOf = [&] (int id) { return list != nullptr ? list->findColour (id) : findColour (id); };

        // The highlight is inset 2 px at the sides and 1 px top and bottom, with radius 6, so
        // adjacent selected rows show a gap.
        if (isItemSelected)
        {
            g.setColour (colourOf (juce::DirectoryContentsDisplayComponent::highlightColourId));
            g.fillRoundedRectangle (juce::Rectangle<float> (2.0f, 1.0f, (float) width - 4.0f, (float) height - 2.0f), 6.0f);
        }

        // The icon column is 22 px wide, starting 8 px in. A valid icon from JUCE is centred
        // within it, 3 px from top and bottom, and only ever shrunk. Without one, a folder in the
        // accent or a faded document glyph is drawn instead.
        const auto iconArea = juce::Rectangle<float> (8.0f, 0.0f, 22.0f, (float) height);
        if (icon != nullptr && icon->isValid())
            g.drawImageWithin (*icon, (int) iconArea.getX(), 3, (int) iconArea.getWidth(), height - 6,
                               juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
        else if (isDirectory)
            drawFolderGlyph (g, iconArea, accent());
        else
            drawDocumentGlyph (g, iconArea, textColour().withAlpha (0.6f));

        // Text starts at 38 px, past the icon column (8 + 22) plus an 8 px gap.
        const int x = 38;
        g.setColour (colourOf (isItemSelected ? juce::DirectoryContentsDisplayComponent::highlightedTextColourId
                                              : juce::DirectoryContentsDisplayComponent::textColourId));
        g.setFont (mediumFont (15.0f));

        // Files in rows wider than 450 px get columns: name up to 64% of the width, size from 64%
        // to 76%, date from 76% to 10 px short of the edge. For width 500, sizeX is 320 and dateX
        // 380, so name, size and date get 274, 52 and 110 px. Directories and narrow rows show
        // only the name.
        if (width > 450 && ! isDirectory)
        {
            const auto sizeX = juce::roundToInt ((float) width * 0.64f);
            const auto dateX = juce::roundToInt ((float) width * 0.76f);
            g.drawText (filename, x, 0, sizeX - x - 8, height, juce::Justification::centredLeft, true);

            g.setFont (lightFont (13.0f));
            g.setColour (secondaryText());
            g.drawText (fileSizeDescription, sizeX, 0, dateX - sizeX - 8, height, juce::Justification::centredRight, true);
            g.drawText (fileTimeDescription, dateX, 0, width - 10 - dateX, height, juce::Justification::centredRight, true);
        }
        else
        {
            g.drawText (filename, x, 0, width - x - 8, height, juce::Justification::centredLeft, true);
        }
    }

    // The title is drawn in the 19 px medium face in the title colour. Instructions follow on a
    // new line in 14 px light secondary text, only when non-empty, and the whole block is centred.
    juce::AttributedString FileBrowserLookAndFeel::createFileChooserHeaderText (const juce::String& title,
                                                                                const juce::String& instructions)
    {
        juce::AttributedString s;
        s.setJustification (juce::Justification::centred);
        s.append (title, mediumFont (19.0f), findColour (juce::FileChooserDialogBox::titleTextColourId));
        if (instructions.isNotEmpty())
            s.append ("\n" + instructions, lightFont (14.0f), secondaryText());
        return s;
    }

    juce::Button* FileBrowserLookAndFeel::createFileBrowserGoUpButton()
    {
        // The arrow is an open chevron in a 0 to 100 coordinate space, stroked only with an empty
        // fill. It is drawn on the button background with a 6 px edge indent.
        auto* button = new juce::DrawableButton ("up", juce::DrawableButton::ImageOnButtonBackground);

        juce::Path arrow;
        arrow.startNewSubPath (25.0f, 68.0f);
        arrow.lineTo (50.0f, 40.0f);
        arrow.lineTo (75.0f, 68.0f);
        juce::DrawablePath image;
        image.setPath (arrow);
        image.setFill (juce::FillType());
        image.setStrokeFill (textColour());
        image.setStrokeType (juce::PathStrokeType (9.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        button->setImages (&image);
        button->setEdgeIndent (6);
        return button;
    }

    void FileBrowserLookAndFeel::layoutFileBrowserComponent (juce::FileBrowserComponent& browser,
                                                             juce::DirectoryContentsDisplayComponent* fileList,
                                                             juce::FilePreviewComponent* preview,
                                                             juce::ComboBox* currentPathBox, juce::TextEditor* filenameBox,
                                                             juce::Button* goUpButton)
    {
        // Inside a 16 px side and 8 px top and bottom margin, a 30 px strip is cut from the top
        // and another from the bottom. What remains holds the list and the preview.
        auto b = browser.getLocalBounds().reduced (16, 8);
        auto top = b.removeFromTop (controlHeight);
        auto bottom = b.removeFromBottom (controlHeight);

        // The up button takes the right 42 px of the top strip. An 8 px gap follows, and the path
        // box gets the rest whether or not a button exists.
        if (goUpButton != nullptr)
            goUpButton->setBounds (top.removeFromRight (controlHeight + 12));
        top.removeFromRight (8);
        if (currentPathBox != nullptr)
            currentPathBox->setBounds (top);

        // Room on the left for the "file:" label that hangs off the filename box.
        bottom.removeFromLeft (44);
        if (filenameBox != nullptr)
            filenameBox->setBounds (bottom);

        // A preview, when present, takes the right third of the middle area.
        if (preview != nullptr)
            preview->setBounds (b.removeFromRight (b.getWidth() / 3));

        // The list gets what is left, inset 8 px top and bottom so it clears both strips.
        if (auto* list = dynamic_cast<juce::Component*> (fileList))
            list->setBounds (b.reduced (0, 8));
    }

    //==============================================================================
    void FileBrowserLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                       bool highlighted, bool down)
    {
        // The button Return presses (the dialog's action) carries the accent.
        const auto isDefault = button.isRegisteredForShortcut (juce::KeyPress (juce::KeyPress::returnKey));
        // Return-key buttons take the accent and brighten 12% on hover; others switch between
        // control fill and hover fill. Pressing brightens any fill by a further 5%, disabling
        // drops it to 40% alpha, and the colour JUCE passes is ignored.
        auto fill = isDefault ? accent() : (highlighted ? Palette::controlHover() : Palette::controlFill());
        if (isDefault && highlighted)
            fill = fill.brighter (0.12f);
        if (down)
            fill = fill.brighter (0.05f);
        if (! button.isEnabled())
            fill = fill.withMultipliedAlpha (0.4f);

        // The radius is capped at half the height: a 30 px button gets 8, a 12 px one gets 6.
        const auto r = button.getLocalBounds().toFloat();
        g.setColour (fill);
        g.fillRoundedRectangle (r, juce::jmin (controlCorner, r.getHeight() * 0.5f));
    }

    // White text, faded to 40% when disabled, centred with 6 px side padding and shortened with
    // ellipses when too long.
    void FileBrowserLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
    {
        g.setFont (getTextButtonFont (button, button.getHeight()));
        g.setColour (juce::Colours::white.withAlpha (button.isEnabled() ? 1.0f : 0.4f));
        g.drawText (button.getButtonText(), button.getLocalBounds().reduced (6, 0), juce::Justification::centred, true);
    }

    juce::Font FileBrowserLookAndFeel::getTextButtonFont (juce::TextButton&, int) { return mediumFont (15.0f); }

    // Fills with the hover colour while the mouse is over the box or any child, otherwise with the
    // box's background colour. The chevron sits in the right 30 px, narrowed to a 10 px by 6 px
    // band around the vertical centre.
    void FileBrowserLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                               juce::ComboBox& box)
    {
        auto r = juce::Rectangle<float> ((float) width, (float) height);
        g.setColour (box.isMouseOver (true) ? Palette::controlHover() : box.findColour (juce::ComboBox::backgroundColourId));
        g.fillRoundedRectangle (r, controlCorner);

        const auto arrowArea = r.removeFromRight (30.0f).reduced (10.0f, (float) height * 0.5f - 3.0f);
        juce::Path chevron;
        chevron.startNewSubPath (arrowArea.getX(), arrowArea.getY());
        chevron.lineTo (arrowArea.getCentreX(), arrowArea.getBottom());
        chevron.lineTo (arrowArea.getRight(), arrowArea.getY());
        g.setColour (box.findColour (juce::ComboBox::arrowColourId).withMultipliedAlpha (box.isEnabled() ? 1.0f : 0.4f));
        g.strokePath (chevron, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    juce::Font FileBrowserLookAndFeel::getComboBoxFont (juce::ComboBox&) { return mediumFont (15.0f); }

    // The label starts 6 px in and stops 30 px before the right edge, clear of the chevron column.
    // jmax keeps the size at zero or more on tiny boxes.
    void FileBrowserLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
    {
        label.setBounds (6, 1, juce::jmax (0, box.getWidth() - 36), juce::jmax (0, box.getHeight() - 2));
        label.setFont (getComboBoxFont (box));
    }

    juce::Font FileBrowserLookAndFeel::getPopupMenuFont() { return mediumFont (16.0f); }

    juce::Font FileBrowserLookAndFeel::getLabelFont (juce::Label& label)
    {
        // JUCE's labels ask for the default font; ours keep its height in the embedded face.
        return mediumFont (label.getFont().getHeight());
    }

    // A rounded fill in the editor's background colour; any outline is drawn separately.
    void FileBrowserLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
    {
        g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
        g.fillRoundedRectangle (juce::Rectangle<float> ((float) width, (float) height), controlCorner);
    }

    void FileBrowserLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
    {
        // Outlines only an enabled, editable editor that has focus itself or in a child. The 0.5
        // px inset keeps the 1 px stroke inside the bounds.
        if (! editor.isEnabled() || ! editor.hasKeyboardFocus (true) || editor.isReadOnly())
            return;
        g.setColour (editor.findColour (juce::TextEditor::focusedOutlineColourId));
        g.drawRoundedRectangle (juce::Rectangle<float> ((float) width, (float) height).reduced (0.5f), controlCorner, 1.0f);
    }

    void FileBrowserLookAndFeel::drawResizableWindowBorder (juce::Graphics& g, int w, int h, const juce::BorderSize<int>&,
                                                            juce::ResizableWindow&)
    {
        // A faint 1 px white frame around the whole window; the border size is not used.
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x33));
        g.drawRect (0, 0, w, h, 1);
    }

    void FileBrowserLookAndFeel::drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging)
    {
        g.setColour (juce::Colours::white.withAlpha (isMouseOver || isMouseDragging ? 0.5f : 0.25f));
        // Steps 0.3, 0.6 and 0.9 give three diagonal grip lines from the bottom edge to the right
        // edge. They draw brighter while hovered or dragged.
        for (float i = 0.3f; i < 1.0f; i += 0.3f)
            g.drawLine ((float) w * i, (float) h - 2.0f, (float) w - 2.0f, (float) h * i, 1.5f);
    }

    //==============================================================================
    void applyFileBrowserLook (juce::Component& dialog, FileBrowserLookAndFeel& lookAndFeel)
    {
        // The caller keeps lookAndFeel alive for as long as dialog uses it.
        dialog.setLookAndFeel (&lookAndFeel);

        // JUCE reads the window's colour once, from the look-and-feel current at construction.
        if (auto* window = dynamic_cast<juce::ResizableWindow*> (&dialog))
            window->setBackgroundColour (FileBrowserLookAndFeel::background());

        // Text editors get the 15 px medium face for new and existing text, plus 10 by 7 px
        // indents. File lists get rowHeight, and other components are untouched.
        forEachDescendant (dialog, [] (juce::Component& c)
        {
            if (auto* editor = dynamic_cast<juce::TextEditor*> (&c))
            {
                editor->setFont (mediumFont (15.0f));
                editor->applyFontToAllText (mediumFont (15.0f));
                editor->setIndents (10, 7);
            }
            else if (auto* list = dynamic_cast<juce::FileListComponent*> (&c))
            {
                list->setRowHeight (FileBrowserLookAndFeel::rowHeight);
            }
        });

        // The header is laid out in resized, with the fonts of the look-and-feel.
        if (auto* window = dynamic_cast<juce::ResizableWindow*> (&dialog))
            if (auto* content = window->getContentComponent())
                content->resized();
        // Repaints so the new colours and fonts show at once.
        dialog.repaint();
    }

    bool styleOpenFileChooser (FileBrowserLookAndFeel& lookAndFeel)
    {
        // Only a FileChooserDialogBox at the front of the modal stack is styled. Anything else, or
        // no modal component, returns false and changes nothing.
        auto* modal = juce::ModalComponentManager::getInstance()->getModalComponent (0);
        auto* dialog = dynamic_cast<juce::FileChooserDialogBox*> (modal);
        if (dialog == nullptr)
            return false;

        applyFileBrowserLook (*dialog, lookAndFeel);
        return true;
    }
}
