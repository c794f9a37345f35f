#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>
#include "ui/Fade.h"
#include "ui/Palette.h"

// In-window dialogs of the preset module: a dark card centred on a half-transparent layer
// over a parent (the editor). They never block: the show functions return at once, one
// callback answers, and the layer removes and deletes itself by a posted message after the
// callback ran, so the callback may open the next dialog. Message thread only.
namespace kelDSP::presets
{
    // The dimming layer. It owns its dialog, swallows clicks on the dimmed area and every
    // key the dialog leaves, and goes with its parent if that is deleted first.
    class ModalOverlay : public juce::Component,
                         private juce::ComponentListener
    {
    public:
        ModalOverlay();
        ~ModalOverlay() override;

        void setDialog (std::unique_ptr<juce::Component> dialog, juce::Component& parent, juce::Component* focusTarget);
        juce::Component* getDialog() const noexcept { return dialog.get(); }
        // Removes the layer from its parent and deletes it.
        void close();

        void parentHierarchyChanged() override;
        void paint (juce::Graphics&) override;
        void resized() override;
        bool keyPressed (const juce::KeyPress&) override;

    private:
        void componentBeingDeleted (juce::Component&) override;
        void watchParent (juce::Component* newParent);

        std::unique_ptr<juce::Component> dialog;
        juce::Component::SafePointer<juce::Component> focusTarget;
        juce::Component::SafePointer<juce::Component> watchedParent;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModalOverlay)
    };

    // The card with the "kelDSP  |" brand, the title and a separator under them.
    class KelDialogBase : public juce::Component
    {
    public:
        explicit KelDialogBase (const juce::String& title);
        ~KelDialogBase() override;

        const juce::String& getTitle() const noexcept { return title; }

        void paint (juce::Graphics&) override;
        void resized() override;

    protected:
        const juce::Colour messageColour { keltav::Palette::dialogMessage() };
        const juce::Colour separatorColour { keltav::Palette::dialogSeparator() };

    private:
        juce::String title;
        juce::Label brandLabel, titleLabel;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelDialogBase)
    };

    // 128 by 32; fades towards the accent under the mouse; takes no keyboard focus, so the
    // dialog keeps the keys.
    class DialogButton : public juce::TextButton,
                         private juce::Timer
    {
    public:
        explicit DialogButton (const juce::String& buttonText = {});
        ~DialogButton() override;

        float getHoverLevel() const noexcept { return level.getValue(); }

        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    private:
        void fadeTo (float target);
        void timerCallback() override;

        keltav::Fade level;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DialogButton)
    };

    class KelNamePrompt : public KelDialogBase
    {
    public:
        class EditorBg : public juce::Component
        {
        public:
            bool focused = false;
            void paint (juce::Graphics&) override;
        };

        class FocusTextEditor : public juce::TextEditor
        {
        public:
            ~FocusTextEditor() override;
            std::function<void()> onFocusGained, onFocusLost;
            void focusGained (FocusChangeType) override;
            void focusLost (FocusChangeType) override;
        };

        KelNamePrompt (const juce::String& title, const juce::String& message, const juce::String& defaultText);
        ~KelNamePrompt() override;

        std::function<void (const juce::String&)> onConfirm;
        std::function<void()> onCancel;

        FocusTextEditor& getField() noexcept { return field; }
        DialogButton& getConfirmButton() noexcept { return confirmButton; }
        DialogButton& getCancelButton() noexcept { return cancelButton; }
        const juce::Label& getMessageLabel() const noexcept { return messageLabel; }

        void parentHierarchyChanged() override;
        void resized() override;

    private:
        void confirm();
        void cancel();

        bool focusRequested = false;
        juce::Label messageLabel;
        FocusTextEditor field;
        EditorBg fieldBackground;
        DialogButton confirmButton, cancelButton;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelNamePrompt)
    };

    class KelOK : public KelDialogBase
    {
    public:
        KelOK (const juce::String& title, const juce::String& message);
        ~KelOK() override;

        std::function<void()> onOk;

        const juce::String& getMessage() const noexcept { return message; }
        DialogButton& getOkButton() noexcept { return okButton; }

        void paintOverChildren (juce::Graphics&) override;
        bool keyPressed (const juce::KeyPress&) override;
        void resized() override;

    private:
        juce::String message;
        DialogButton okButton;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelOK)
    };

    class KelConfirm : public KelDialogBase
    {
    public:
        KelConfirm (const juce::String& title, const juce::String& message);
        ~KelConfirm() override;

        std::function<void()> onConfirm, onCancel;

        const juce::String& getMessage() const noexcept { return message; }
        DialogButton& getOkButton() noexcept { return okButton; }
        DialogButton& getCancelButton() noexcept { return cancelButton; }

        void paintOverChildren (juce::Graphics&) override;
        bool keyPressed (const juce::KeyPress&) override;
        void resized() override;

    private:
        juce::String message;
        DialogButton okButton, cancelButton;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelConfirm)
    };

    void showNamePrompt (juce::Component& parent, const juce::String& title, const juce::String& message,
                         const juce::String& defaultText, std::function<void (const juce::String&)> onConfirm,
                         std::function<void()> onCancel);
    void showConfirm (juce::Component& parent, const juce::String& title, const juce::String& message,
                      std::function<void()> onConfirm, std::function<void()> onCancel);
    void showOk (juce::Component& parent, const juce::String& title, const juce::String& message,
                 std::function<void()> onOk);

    // The topmost open dialog layer of a parent, or null.
    ModalOverlay* findOpenDialog (const juce::Component& parent);
    // Closes (deletes) every dialog layer of a parent at once, without answering them.
    void closeOpenDialogs (juce::Component& parent);
    // For a parent that got a key while one of its dialogs is open: the key goes to the
    // dialog, never to the parent's own shortcuts. True when a dialog took it.
    bool routeKeyToOpenDialog (juce::Component& parent, const juce::KeyPress& key);
}
