#pragma once

#include "presets/PresetController.h"

#include <functional>
#include <vector>

// A menu in the look of the preset list: a dark card beside a target rectangle, with rows
// that can be ticked, disabled or separators. It opens at once and answers through the
// rows' actions and onDismiss. Message thread only.
//
// The menu can outlive its caller (the box goes by a posted message), so callers capture
// weak references (Component::SafePointer, WeakReference) in actions and onDismiss, and
// dismiss a menu they still have open in their destructor.
namespace kelDSP::presets
{
    struct SharedMenuItem
    {
        juce::String text;
        bool ticked = false;
        bool isSeparator = false;
        bool enabled = true;
        std::function<void()> action;    // run when the row is chosen, before onDismiss
    };

    struct SharedMenuSpec
    {
        juce::Component* parent = nullptr;      // null: the box goes on the desktop
        juce::Rectangle<int> targetArea;        // in parent's coordinates; also the minimum width
        Controller::Style style;
        std::vector<SharedMenuItem> items;
        int rowHeight = 0;                      // below 1: the style's row height
        int startRow = 0;                       // scrolled into view at opening
        std::function<void()> onDismiss;        // whatever closed the menu
    };

    // The open menu, for its caller. Copies refer to the same menu; once the menu has gone
    // the handle is empty.
    class SharedMenuHandle
    {
    public:
        SharedMenuHandle() = default;
        explicit SharedMenuHandle (juce::CallOutBox* box) : callout (box) {}

        bool isOpen() const noexcept { return callout != nullptr && callout->isVisible(); }
        juce::CallOutBox* getBox() const noexcept { return callout.getComponent(); }

        // Closes the menu now; onDismiss still runs when the box deletes it.
        void dismiss();

    private:
        juce::Component::SafePointer<juce::CallOutBox> callout;
    };

    SharedMenuHandle showSharedMenu (const SharedMenuSpec& spec);

    // The size a menu of this description opens at.
    juce::Rectangle<int> sharedMenuSize (const SharedMenuSpec& spec);
}
