/*
 * Shows a generic list menu described by a SharedMenuSpec, in a fading callout box with the same
 * card look as the preset list. showSharedMenu builds a SharedMenuPopup sized by sharedMenuSize
 * and launches the box. It then places the box again within the parent or the display's user area
 * and returns a handle. Clicking an enabled item runs its action and dismisses the box. The
 * popup's destructor calls onDismiss however the menu closed, and SharedMenuHandle::dismiss closes
 * the box from outside.
 */
#include "presets/SharedMenu.h"
#include "presets/PopupWidgets.h"
#include "ui/Typefaces.h"

using namespace keltav;

namespace kelDSP::presets
{
namespace
{
    int effectiveRowHeight (const SharedMenuSpec& spec)
    {
        // A spec row height below 1 means the style's row height is used instead.
        return spec.rowHeight >= 1 ? spec.rowHeight : spec.style.rowHeight;
    }

    class SharedMenuPopup : public juce::Component,
                            public juce::ListBoxModel
    {
    public:
        explicit SharedMenuPopup (SharedMenuSpec s) : spec (std::move (s))
        {
            addAndMakeVisible (list);
            list.setModel (this);
            list.setRowHeight (juce::jmax (1, effectiveRowHeight (spec)));
            popupdetail::styleList (list);

            const auto bounds = sharedMenuSize (spec);
            setSize (bounds.getWidth(), bounds.getHeight());

            // The list scrolls to the top first, then to startRow clamped into the item range. A
            // start row already on the first page therefore leaves the list at the top.
            list.scrollToEnsureRowIsOnscreen (0);
            const auto r = juce::jlimit (0, juce::jmax (0, getNumRows() - 1), spec.startRow);
            if (r > 0)
                list.scrollToEnsureRowIsOnscreen (r);
        }

        ~SharedMenuPopup() override
        {
            // Before anything is torn down: the caller may look at its own state.
            if (spec.onDismiss)
                spec.onDismiss();
            list.setModel (nullptr);
        }

        void paint (juce::Graphics& g) override
        {
            paintPopupCard (g, getLocalBounds().toFloat(), spec.style.popupAccentColour);
        }

        void resized() override
        {
            list.setBounds (4, 4, juce::jmax (0, getWidth() - 8), juce::jmax (0, getHeight() - 8));
        }

        int getNumRows() override { return (int) spec.items.size(); }

        void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool) override
        {
            if (! juce::isPositiveAndBelow (row, getNumRows()))
                return;

            const auto& item = spec.items[(size_t) row];
            if (item.isSeparator)
            {
                g.setColour (spec.style.separatorColour.withAlpha ((juce::uint8) 0x59));
                // Integer halving puts the line on a whole pixel row.
                const auto y = (float) (height / 2);
                g.drawLine (14.0f, y, (float) (width - 14), y, 1.0f);
                return;
            }

            const auto u = juce::jmax (0, width - 20);
            // Ticked rows keep the selected fill, hover fills only enabled rows, and disabled
            // items are drawn dimmed.
            if (item.ticked)
                popupdetail::fillRowBackground (g, width, height, spec.style.rowSelectedColour);
            else if (item.enabled && list.getHoveredRow() == row)
                popupdetail::fillRowBackground (g, width, height, spec.style.rowHoverColour.withAlpha ((juce::uint8) 0xd9));

            g.setFont (mediumFont (18.0f));
            g.setColour (item.enabled ? juce::Colours::white : juce::Colours::white.withAlpha ((juce::uint8) 0x59));

            if (item.ticked)
            {
                const auto m = juce::jmin (u, 16);
                makeTickPath (g, juce::Rectangle<int> (12, 6, juce::jmax (0, m - 4), juce::jmax (0, height - 12)).toFloat());
                g.drawText (item.text, m + 10, 0, u - m, height, juce::Justification::centredLeft, true);
                return;
            }

            g.drawText (item.text, 10, 0, u, height, juce::Justification::centredLeft, true);
        }

        void listBoxItemClicked (int row, const juce::MouseEvent&) override
        {
            if (! juce::isPositiveAndBelow (row, getNumRows()))
                return;

            const auto& item = spec.items[(size_t) row];
            if (item.isSeparator || ! item.enabled)
                return;

            const auto action = item.action;   // the action may change what the menu holds
            // The action may close the box and delete this popup, so the box is dismissed
            // afterwards only if the popup still exists.
            juce::Component::SafePointer<SharedMenuPopup> self (this);
            if (action)
                action();

            if (self != nullptr)
                if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
                    box->dismiss();
        }

    private:
        SharedMenuSpec spec;
        HoverListBox list { "SharedMenuList" };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SharedMenuPopup)
    };
}

//==============================================================================
void SharedMenuHandle::dismiss()
{
    // Ends the box's modal state and hides it straight away; nothing happens when the box is
    // already gone.
    if (auto* box = callout.getComponent())
    {
        box->exitModalState (0);
        box->setVisible (false);
    }
}

juce::Rectangle<int> sharedMenuSize (const SharedMenuSpec& spec)
{
    const auto h = effectiveRowHeight (spec);
    const auto height = h * juce::jmin (spec.style.maxVisibleRows, (int) spec.items.size()) + 8;
    // The width follows the target area, at least 220 pixels. Example: an area 180 wide gives 220,
    // and 12 items of height 30 with at most 8 shown give 30 × 8 + 8 = 248.
    const auto width = spec.targetArea.getWidth() > 220 ? spec.targetArea.getWidth() : 220;
    return { width, height };
}

SharedMenuHandle showSharedMenu (const SharedMenuSpec& spec)
{
    auto popup = std::make_unique<SharedMenuPopup> (spec);
    [[maybe_unused]] const auto size = popup->getBounds();   // read by the assertion below only

    auto& box = juce::CallOutBox::launchAsynchronously (std::move (popup), spec.targetArea, spec.parent);
    popupdetail::makeBoxTransparent (box, CalloutUse::sharedMenu);

    // Placed again now that there is no border: the box is exactly the card.
    juce::Rectangle<int> available;
    // The available space is the parent's bounds, else the user area of the display holding the
    // target area. With neither, an empty rectangle is passed.
    if (spec.parent != nullptr)
        available = spec.parent->getLocalBounds();
    else if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (spec.targetArea))
        available = display->userArea;
    box.updatePosition (spec.targetArea, available);
    jassert (box.getWidth() == size.getWidth() && box.getHeight() == size.getHeight());

    // The box starts invisible and fades in over 150 ms, and clicks that dismiss it are consumed
    // rather than passed to what lies below.
    box.setAlpha (0.0f);
    box.setDismissalMouseClicksAreAlwaysConsumed (true);
    juce::Desktop::getInstance().getAnimator().fadeIn (&box, 150);
    return SharedMenuHandle (&box);
}
}
