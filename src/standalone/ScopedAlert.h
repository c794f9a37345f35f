#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/KelGlobalLNF.h"

#include <functional>

// An alert with one "OK" button that belongs to its owner: showing another one closes the
// previous one, and destroying the owner closes it. The alert deletes itself when the user
// dismisses it (OK, Return or Escape). Message thread only.
//
// It looks like the editor's dialogs: a dark card with the "kelDSP  |" brand and the title
// over a separator, the message in the middle and the OK button under it, centred on the
// program's window over a dark layer that covers the banner and the editor. Without a window
// (no component given) it opens on the desktop.
namespace juce::keltav_standalone
{
    // The card, the header and the message; the OK button as the dialogs draw theirs.
    class DialogAlert : public AlertWindow
    {
    public:
        DialogAlert (const String& title, const String& messageText, Component* over);

        static constexpr int width = 640, height = 224;

        const String& getMessage() const noexcept { return message; }

        void paint (Graphics&) override;
        void resized() override;

    private:
        String message;
    };

    // The button and the fonts of the dialogs, no icon, no native frame.
    class DialogAlertLookAndFeel : public kelDSP::presets::KelGlobalLNF
    {
    public:
        int getAlertBoxWindowFlags() override { return 0; }
        int getAlertWindowButtonHeight() override { return 32; }
        Array<int> getWidthsForTextButtons (AlertWindow&, const Array<TextButton*>&) override;
        Font getAlertWindowTitleFont() override;
        Font getAlertWindowMessageFont() override;
        Font getAlertWindowFont() override;
        void drawButtonBackground (Graphics&, Button&, const Colour&, bool highlighted, bool down) override;
        void drawButtonText (Graphics&, TextButton&, bool highlighted, bool down) override;
    };

    class ScopedAlert
    {
    public:
        ScopedAlert() = default;
        ~ScopedAlert() { close(); }

        // onDismissed runs once the alert has gone, however it went.
        void show (const String& title, const String& message, Component* associatedComponent = nullptr,
                   std::function<void()> onDismissed = {});
        void close();

        bool isShowing() const { return alert != nullptr; }
        AlertWindow* getWindow() const { return alert.getComponent(); }
        const String& getTitle() const noexcept { return alertTitle; }
        const String& getMessage() const noexcept { return alertMessage; }

    private:
        DialogAlertLookAndFeel lookAndFeel;   // outlives the alert: close() comes first
        Component::SafePointer<AlertWindow> alert;
        Component::SafePointer<Component> shade;
        String alertTitle, alertMessage;

        JUCE_DECLARE_NON_COPYABLE (ScopedAlert)
    };
}
