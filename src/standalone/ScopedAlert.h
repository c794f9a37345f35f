#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// An asynchronous warning alert with one "OK" button that belongs to its owner: showing
// another one closes the previous one, and destroying the owner closes it. The alert deletes
// itself when the user dismisses it. Message thread only.
namespace juce::keltav_standalone
{
    class ScopedAlert
    {
    public:
        ScopedAlert() = default;
        ~ScopedAlert() { close(); }

        void show (const String& title, const String& message, Component* associatedComponent = nullptr)
        {
            close();
            alertTitle = title;
            alertMessage = message;

            auto* window = new AlertWindow (title, message, MessageBoxIconType::WarningIcon, associatedComponent);
            window->addButton ("OK", 0, KeyPress (KeyPress::returnKey), KeyPress (KeyPress::escapeKey));
            window->enterModalState (true, nullptr, true);
            alert = window;
        }

        void close()
        {
            // Deleting a modal window is safe: the modal manager forgets it.
            if (auto* window = alert.getComponent())
            {
                window->exitModalState (0);
                delete window;
            }
            alert = nullptr;
        }

        bool isShowing() const { return alert != nullptr; }
        AlertWindow* getWindow() const { return alert.getComponent(); }
        const String& getTitle() const noexcept { return alertTitle; }
        const String& getMessage() const noexcept { return alertMessage; }

    private:
        Component::SafePointer<AlertWindow> alert;
        String alertTitle, alertMessage;

        JUCE_DECLARE_NON_COPYABLE (ScopedAlert)
    };
}
