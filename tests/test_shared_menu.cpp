// The shared callout menu: its size, the opening scroll, what clicks on each kind of row do,
// the order of action and onDismiss, Escape and outside clicks, and a caller that is
// destroyed while its menu is open. Pictures of a menu for a person to look at.

#include "PopupTestSupport.h"
#include "presets/PopupWidgets.h"
#include "presets/SharedMenu.h"

#include <gtest/gtest.h>

using kelDSP::presets::SharedMenuHandle;
using kelDSP::presets::SharedMenuItem;
using kelDSP::presets::SharedMenuSpec;
using namespace keltav::uitest;

namespace
{
    // Builds count rows labelled "Item 0", "Item 1" and so on, each enabled, unticked, not a
    // separator and without an action.
    std::vector<SharedMenuItem> itemsNamed (int count)
    {
        std::vector<SharedMenuItem> items;
        for (int i = 0; i < count; ++i)
            items.push_back ({ "Item " + juce::String (i), false, false, true, {} });
        return items;
    }

    // Finds the menu's list box by its component name inside the call-out box. It throws rather
    // than asserting because a gtest ASSERT can only return from a function that returns void.
    juce::ListBox& listOf (const SharedMenuHandle& menu)
    {
        auto* list = dynamic_cast<juce::ListBox*> (findChildNamed (*menu.getBox(), "SharedMenuList"));
        if (list == nullptr)
            throw std::runtime_error ("no SharedMenuList in the box");
        return *list;
    }

    // Calls the list model's click handler directly, with an event at the row's centre in list
    // coordinates, so no real pointer is needed. A row index past the end of the list is passed on
    // unchanged.
    void clickRow (const SharedMenuHandle& menu, int row)
    {
        auto& list = listOf (menu);
        list.getModel()->listBoxItemClicked (row, mouseEvent (list, list.getRowPosition (row, true).getCentre().toFloat()));
    }

    // Watches the box through a SafePointer, which turns null once the box is deleted, and pumps
    // messages for up to 1000 ms. It returns true if the box went in that time.
    bool waitUntilGone (const SharedMenuHandle& menu)
    {
        juce::Component::SafePointer<juce::CallOutBox> box (menu.getBox());
        return pumpUntil ([&box] { return box == nullptr; }, 1000);
    }
}

// The cases follow one rule. The width is the target width but at least 220. The height is 8 plus
// the rows times the row height, with 28 used when rowHeight is 0 and at most 15 rows counted. For
// 40 items that is 15 * 28 + 8 = 428; for 3 items at row height 20 it is 3 * 20 + 8 = 68.
TEST (SharedMenu, SizeFromTargetWidthAndItemCount)
{
    struct Case { int targetWidth, items, rowHeight, width, height; };
    const Case cases[] = {
        { 100, 3, 0, 220, 92 },
        { 320, 3, 0, 320, 92 },
        { 221, 3, 0, 221, 92 },
        { 100, 40, 0, 220, 428 },
        { 100, 15, 0, 220, 428 },
        { 100, 0, 0, 220, 8 },
        { 100, 3, 20, 220, 68 },
    };

    PopupHost host;
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("target " + juce::String (c.targetWidth) + ", " + juce::String (c.items) + " items, row height "
                      + juce::String (c.rowHeight));
        SharedMenuSpec spec;
        spec.parent = &host;
        spec.targetArea = { 40, 40, c.targetWidth, 30 };
        spec.items = itemsNamed (c.items);
        spec.rowHeight = c.rowHeight;

        // The size is checked twice, once from the calculation alone and once on the box actually
        // shown, so the two must agree.
        EXPECT_EQ (kelDSP::presets::sharedMenuSize (spec), juce::Rectangle<int> (c.width, c.height));

        auto menu = kelDSP::presets::showSharedMenu (spec);
        ASSERT_NE (menu.getBox(), nullptr);
        EXPECT_EQ (menu.getBox()->getWidth(), c.width) << "no border, no arrow: the box is the card";
        EXPECT_EQ (menu.getBox()->getHeight(), c.height);
        EXPECT_EQ (menu.getBox()->getParentComponent(), &host);
        // Each case closes its menu and waits for the box to go, so the next case starts on a host
        // with no box in it.
        menu.dismiss();
        EXPECT_TRUE (waitUntilGone (menu));
    }
}

// With 40 rows of 28 and 15 rows visible, rows 0 to 14 show at first. A start row is clamped to
// 0..39 and scrolled only far enough to become the last visible row. Row 20 gives a top of (20 -
// 14) * 28 = 168; row 100 is clamped to 39, giving (39 - 14) * 28 = 700.
TEST (SharedMenu, StartRowIsClampedIntoTheList)
{
    struct Case { int startRow, expectedTop; };
    const Case cases[] = {
        { -3, 0 },
        { 0, 0 },
        { 10, 0 },                    // already visible
        { 20, (20 - 14) * 28 },       // scrolled just far enough
        { 100, (39 - 14) * 28 },      // the last item
    };

    PopupHost host (640, 700);
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("start row " + juce::String (c.startRow));
        SharedMenuSpec spec;
        spec.parent = &host;
        spec.targetArea = { 40, 10, 100, 30 };
        spec.items = itemsNamed (40);
        spec.startRow = c.startRow;

        auto menu = kelDSP::presets::showSharedMenu (spec);
        EXPECT_EQ (listOf (menu).getViewport()->getViewPositionY(), c.expectedTop);
        // 40 rows cannot all show at once, so every case must have a visible scroll bar.
        EXPECT_TRUE (listOf (menu).getVerticalScrollBar().isVisible());
        menu.dismiss();
        EXPECT_TRUE (waitUntilGone (menu));
    }
}

TEST (SharedMenu, RowsActionsAndDismissal)
{
    PopupHost host;
    // The host is put on the desktop because later parts send Escape and a real mouse click to the
    // box.
    ASSERT_TRUE (host.showOnDesktop());

    juce::StringArray log;
    // Opens a five-row menu: ticked, separator, disabled, plain, and an enabled row with no
    // action. Every action and onDismiss appends to log, so the order of the calls can be read
    // back as one string.
    const auto open = [&]
    {
        SharedMenuSpec spec;
        spec.parent = &host;
        spec.targetArea = { 60, 60, 160, 30 };
        spec.items = { { "Ticked", true, false, true, [&log] { log.add ("ticked"); } },
                       { "", false, true, true, [&log] { log.add ("separator"); } },
                       { "Disabled", false, false, false, [&log] { log.add ("disabled"); } },
                       { "Plain", false, false, true, [&log] { log.add ("plain"); } },
                       { "No action", false, false, true, {} } };
        spec.onDismiss = [&log] { log.add ("dismiss"); };
        return kelDSP::presets::showSharedMenu (spec);
    };

    {
        SCOPED_TRACE ("separators, disabled rows and rows beyond the list keep it open");
        auto menu = open();
        clickRow (menu, 1);
        clickRow (menu, 2);
        // Row 9 lies past the last of the five rows, so this click must be ignored.
        listOf (menu).getModel()->listBoxItemClicked (9, mouseEvent (listOf (menu), { 10.0f, 10.0f }));
        // Gives any asynchronous close time to happen before the test checks that the menu stayed
        // open.
        host.pumpWhileActive (50);
        ASSERT_TRUE (menu.isOpen());
        EXPECT_TRUE (log.isEmpty());

        SCOPED_TRACE ("an enabled row runs its action, then the menu goes and tells its caller");
        clickRow (menu, 3);
        // The action has already run when the click returns and the box is still there, so
        // "dismiss" can only come after it.
        EXPECT_EQ (log.joinIntoString ("|"), "plain");
        ASSERT_TRUE (waitUntilGone (menu));
        EXPECT_EQ (log.joinIntoString ("|"), "plain|dismiss");
    }
    {
        SCOPED_TRACE ("a row without an action just closes");
        log.clear();
        auto menu = open();
        clickRow (menu, 4);
        ASSERT_TRUE (waitUntilGone (menu));
        EXPECT_EQ (log.joinIntoString ("|"), "dismiss");
    }
    // JUCE closes the box of a process that is not the active application; the host keeps
    // it active, and a box lost all the same is opened again.
    const auto openPastItsFirstMoments = [&]
    {
        // Makes up to ten tries. Each shows the host again, clears the log, opens the menu and
        // waits past its first 200 ms. A menu still open then is returned; otherwise it is waited
        // out and the next try begins. After ten failures an empty handle is returned, and the
        // callers' isOpen check rejects it.
        for (int attempt = 0; attempt < 10; ++attempt)
        {
            host.showOnDesktop();
            log.clear();
            auto menu = open();
            host.pumpWhileActive (230);   // JUCE ignores Escape and outside clicks before 200 ms
            if (menu.isOpen())
                return menu;
            waitUntilGone (menu);
        }
        return SharedMenuHandle();
    };
    {
        SCOPED_TRACE ("Escape: only onDismiss");
        auto menu = openPastItsFirstMoments();
        ASSERT_TRUE (menu.isOpen());
        // pressKey must report that the box handled Escape.
        ASSERT_TRUE (pressKey (*menu.getBox(), juce::KeyPress (juce::KeyPress::escapeKey)));
        ASSERT_TRUE (waitUntilGone (menu));
        EXPECT_EQ (log.joinIntoString ("|"), "dismiss");
    }
    {
        SCOPED_TRACE ("a click outside: only onDismiss, and the click reaches nothing else");
        int hostClicks = 0;
        // Counts mouse-downs on the host, so the test can show that the outside click was taken by
        // the menu and not passed on.
        struct ClickCounter : juce::MouseListener
        {
            explicit ClickCounter (int& n) : count (n) {}
            void mouseDown (const juce::MouseEvent&) override { ++count; }
            int& count;
        } counter (hostClicks);
        // With false, only mouse-downs on the host itself are counted, not those on its children.
        host.addMouseListener (&counter, false);

        auto menu = openPastItsFirstMoments();
        ASSERT_TRUE (menu.isOpen());
        host.mouse().click ({ 500.0f, 500.0f });
        ASSERT_TRUE (waitUntilGone (menu));
        EXPECT_EQ (log.joinIntoString ("|"), "dismiss");
        EXPECT_EQ (hostClicks, 0);
        // The listener is removed before counter goes out of scope at the end of the block.
        host.removeMouseListener (&counter);
    }
}

//==============================================================================
namespace
{
    // A caller in the manner of a cabinet selector: its rows and onDismiss act on itself
    // through a weak reference, and it closes a menu it still has open when it goes.
    struct Caller : juce::Component
    {
        // Places itself inside parent at a fixed spot. Parent does not own it: the test deletes it
        // through its unique_ptr.
        explicit Caller (juce::Component& parent, bool dismissOnDestruction)
            : dismissInDestructor (dismissOnDestruction)
        {
            setBounds (20, 20, 200, 30);
            parent.addAndMakeVisible (this);
        }

        // With dismissInDestructor false the menu outlives its caller, and the second case of the
        // test below relies on that.
        ~Caller() override
        {
            if (dismissInDestructor)
                menu.dismiss();
        }

        // Both callbacks capture a SafePointer rather than this, so once the caller is deleted
        // they see null and change nothing.
        void open()
        {
            juce::Component::SafePointer<Caller> self (this);
            SharedMenuSpec spec;
            spec.parent = getParentComponent();
            spec.targetArea = getBounds();
            spec.items = { { "Choose", false, false, true, [self] { if (self != nullptr) self->choices.add ("chosen"); } } };
            spec.onDismiss = [self] { if (self != nullptr) self->choices.add ("dismissed"); };
            menu = kelDSP::presets::showSharedMenu (spec);
        }

        bool dismissInDestructor;
        SharedMenuHandle menu;
        // Starts non-empty, so the array owns heap memory that is freed along with the Caller. A
        // callback writing into it afterwards would touch freed memory.
        juce::StringArray choices { "a", "few", "strings", "on", "the", "heap" };
    };
}

TEST (SharedMenu, CallerDestroyedWhileItsMenuIsOpen)
{
    PopupHost host;

    {
        SCOPED_TRACE ("the caller closes its menu when it goes");
        auto caller = std::make_unique<Caller> (host, true);
        caller->open();
        // A copy of the handle, kept so the menu can still be queried after the caller and its own
        // handle are gone.
        auto menu = caller->menu;
        ASSERT_TRUE (menu.isOpen());
        caller.reset();
        // The caller's dismiss is visible through this copy at once, and the box stops being modal
        // even before it is deleted.
        EXPECT_FALSE (menu.isOpen());
        EXPECT_FALSE (menu.getBox()->isCurrentlyModal());
        EXPECT_TRUE (waitUntilGone (menu));
    }
    {
        SCOPED_TRACE ("a menu answered after its caller went does nothing");
        auto caller = std::make_unique<Caller> (host, false);
        caller->open();
        auto menu = caller->menu;
        // The caller goes while its menu stays open. The click below then runs an action and an
        // onDismiss whose SafePointer is null, and the box must still go.
        caller.reset();
        ASSERT_TRUE (menu.isOpen());
        clickRow (menu, 0);
        EXPECT_TRUE (waitUntilGone (menu));
    }
}

TEST (SharedMenu, PageBehindDoesNotShowThrough)
{
    PopupHost host (640, 600);
    SharedMenuSpec spec;
    spec.parent = &host;
    spec.targetArea = { 60, 40, 320, 40 };
    spec.items = itemsNamed (12);
    // Row 2 becomes a separator and row 4 is ticked, so the check covers more than plain rows over
    // the page.
    spec.items[2] = { "", false, true, true, {} };
    spec.items[4].ticked = true;

    ASSERT_TRUE (host.showOnDesktop());
    auto menu = kelDSP::presets::showSharedMenu (spec);
    ASSERT_NE (menu.getBox(), nullptr);
    // The opening fade is cancelled and alpha is forced to 1, so the box is measured fully shown
    // rather than part way through fading in.
    juce::Desktop::getInstance().getAnimator().cancelAnimation (menu.getBox(), true);
    menu.getBox()->setAlpha (1.0f);

    // showThrough must give at most 2 at both scale 1 and scale 2.
    for (const float scale : { 1.0f, 2.0f })
        EXPECT_LE (showThrough (host, *menu.getBox(), scale), 2) << "scale " << scale;

    menu.dismiss();
    EXPECT_TRUE (waitUntilGone (menu));
}

//==============================================================================
TEST (SharedMenuPictures, TickedDisabledAndHoveredRows)
{
    PopupHost host (420, 300);
    const juce::Rectangle<int> target (40, 30, 240, 34);
    // Paints a rounded, labelled box at the target area, so the picture shows the menu against the
    // control it opened from.
    host.decorate = [target] (juce::Graphics& g)
    {
        g.setColour (juce::Colour (0xff383838));
        g.fillRoundedRectangle (target.toFloat(), 8.0f);
        g.setColour (juce::Colours::white);
        g.setFont (16.0f);
        g.drawText ("CAB 1: Closed 4x12", target.reduced (12, 0), juce::Justification::centredLeft);
    };

    SharedMenuSpec spec;
    spec.parent = &host;
    spec.targetArea = target;
    // Row 0 is ticked, rows 1, 2 and 5 are plain, row 3 is a separator and row 4 is disabled. The
    // checks below hover row 2.
    spec.items = { { "Closed 4x12", true, false, true, {} },
                   { "Vintage 2x12", false, false, true, {} },
                   { "Open Back 1x12", false, false, true, {} },
                   { "", false, true, true, {} },
                   { "Import IR (no user slot free)", false, false, false, {} },
                   { "User IRs...", false, false, true, {} } };
    // Other test processes on the display may move the pointer or take the focus while
    // the picture is taken: then it is taken again.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        ASSERT_TRUE (host.showOnDesktop());
        auto menu = kelDSP::presets::showSharedMenu (spec);
        juce::Desktop::getInstance().getAnimator().cancelAnimation (menu.getBox(), true);   // no fade in the picture

        auto& list = static_cast<kelDSP::presets::HoverListBox&> (listOf (menu));
        // Moves the pointer onto the centre of row 2 in list coordinates, then pumps briefly so
        // the list can register the hover.
        host.mouse().move (list.getRowPosition (2, true).getCentre().toFloat(), &list);
        host.pumpWhileActive (20);

        std::vector<Snapshot> shots;
        // Pictures are taken only while row 2 is hovered. Hover and open state are checked again
        // afterwards, because either may change while the pictures are taken.
        if (list.getHoveredRow() == 2)
            for (const float scale : { 1.0f, 2.0f })
                shots.push_back (snapshot (host, scale));

        // If any condition failed, this menu is dismissed and the next try starts with a new one.
        if (shots.empty() || list.getHoveredRow() != 2 || ! menu.isOpen())
        {
            menu.dismiss();
            waitUntilGone (menu);
            continue;
        }

        for (const auto& shot : shots)
        {
            EXPECT_TRUE (writePng (shot, "shared-menu-x" + juce::String ((int) shot.scale)).existsAsFile());

            // Ticked row dark, hovered row light, disabled text faint next to enabled text.
            const auto row = [&] (int r) { return host.getLocalArea (&list, list.getRowPosition (r, true)); };
            // Each row is sampled inside its edges and past its first 100 pixels, away from its
            // text. The ticked row must be darker than the plain one by more than 20, and the
            // hovered row brighter than the plain one by more than 20.
            EXPECT_LT (meanBrightness (shot, row (0).reduced (40, 4).withTrimmedLeft (100)) + 20.0f,
                       meanBrightness (shot, row (1).reduced (40, 4).withTrimmedLeft (100)));
            EXPECT_GT (meanBrightness (shot, row (2).reduced (40, 4).withTrimmedLeft (100)),
                       meanBrightness (shot, row (1).reduced (40, 4).withTrimmedLeft (100)) + 20.0f);
            // A band 90 pixels wide, starting 10 pixels in and trimmed by 7 at top and bottom,
            // over the start of each label.
            const auto textBand = [&] (int r) { return row (r).withTrimmedLeft (10).withWidth (90).reduced (0, 7); };
            EXPECT_LT (meanBrightness (shot, textBand (4)), meanBrightness (shot, textBand (5)));
        }
        menu.dismiss();
        EXPECT_TRUE (waitUntilGone (menu));
        // One good try is enough, so reaching the end of the loop means every try failed.
        return;
    }
    FAIL() << "no picture with the menu open and its row hovered";
}
