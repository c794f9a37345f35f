/*
 * Implements the pieces both preset popups share: a list box that follows the row under the mouse
 * by listening to its viewport's content as well as to itself, a card style built from one accent
 * colour, the tick and folder glyphs, and the per-use look-and-feels that reduce a callout box to
 * its card. HoverListBox attaches its content listener in resized and detaches it in its
 * destructor only if it was attached. The popupdetail helpers style a list's colours and adjust a
 * launched CallOutBox's look, arrow and position.
 */
#include "presets/PopupWidgets.h"
#include "ui/Palette.h"

using namespace keltav;

namespace kelDSP::presets
{
namespace
{
    // An empty background and a zero border leave the box drawing nothing of its own and adding no
    // padding, so the content's card is all that shows.
    class TransparentCalloutLnf : public juce::LookAndFeel_V4
    {
    public:
        void drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics&, const juce::Path&, juce::Image&) override {}
        int getCallOutBoxBorderSize (const juce::CallOutBox&) override { return 0; }
    };
}

//==============================================================================
HoverListBox::HoverListBox (const juce::String& name) : juce::ListBox (name, nullptr) {}

// The flag keeps removal matched to the single add made in resized; the null checks cover a
// viewport that never had content.
HoverListBox::~HoverListBox()
{
    if (listeningToContent)
        if (auto* content = getViewport() != nullptr ? getViewport()->getViewedComponent() : nullptr)
            content->removeMouseListener (this);
}

// Events may come from row components inside the viewport, so the position is converted to the
// list's coordinates first; outside every row getRowContainingPosition gives -1.
void HoverListBox::trackRowUnder (const juce::MouseEvent& e)
{
    const auto p = e.getEventRelativeTo (this).getPosition();
    setHoveredRow (getRowContainingPosition (p.x, p.y));
}

// Only the rows that changed repaint: moving from row 2 to row 3 repaints 2, to drop its fill, and
// 3; a -1 on either side is skipped.
void HoverListBox::setHoveredRow (int row)
{
    if (row == hoveredRow)
        return;

    const auto old = hoveredRow;
    hoveredRow = row;
    if (old >= 0)
        repaintRow (old);
    if (row >= 0)
        repaintRow (row);
}

void HoverListBox::mouseMove (const juce::MouseEvent& e)  { trackRowUnder (e); }
void HoverListBox::mouseEnter (const juce::MouseEvent& e) { trackRowUnder (e); }
// Dragging also tracks, so the hover follows the pointer while a button is held.
void HoverListBox::mouseDrag (const juce::MouseEvent& e)  { trackRowUnder (e); }

void HoverListBox::mouseExit (const juce::MouseEvent& e)
{
    // Moving from one row to the next leaves one row component and enters another; only
    // leaving the list as a whole clears the hover.
    if (isMouseOver (true))
    {
        trackRowUnder (e);
        return;
    }

    // The hover is cleared before the callback, so onMouseExit already sees getHoveredRow() as -1.
    setHoveredRow (-1);
    if (onMouseExit)
        onMouseExit();
}

void HoverListBox::resized()
{
    juce::ListBox::resized();

    // The viewport may have no content yet at construction, so attaching is retried on each resize
    // until content exists, and the flag prevents a second add; passing true also delivers the
    // events of the row components inside the content.
    if (! listeningToContent)
        if (auto* content = getViewport() != nullptr ? getViewport()->getViewedComponent() : nullptr)
        {
            content->addMouseListener (this, true);
            listeningToContent = true;
        }
}

//==============================================================================
CardStyle initPopupStyle (juce::Colour accent)
{
    // Two shadows, a wide dark one dropped below the card and a tighter accent-tinted one, over a
    // vertical gradient from a brighter to a darker accent.
    CardStyle s;
    s.shadow1Colour = juce::Colours::black.withAlpha ((juce::uint8) 0x4c);
    s.shadow1Radius = 36;
    s.shadow1Spread = 5.0f;
    s.shadow1OffsetY = 10.0f;
    s.shadow2Colour = accent.brighter (0.24f).withAlpha ((juce::uint8) 0x24);
    s.shadow2Radius = 24;
    s.shadow2Spread = 2.0f;
    s.shadow2OffsetY = 2.0f;
    s.gradientTop = accent.brighter (0.16f).withAlpha ((juce::uint8) 0xe6);
    s.gradientBottom = accent.darker (0.24f).withAlpha ((juce::uint8) 0xd6);
    s.outlineColour = juce::Colours::white.withAlpha ((juce::uint8) 0x2e);
    s.glossColour = juce::Colours::white.withAlpha ((juce::uint8) 0x08);
    s.shadeColour = juce::Colours::black.withAlpha ((juce::uint8) 0x2e);
    return s;
}

void paintPopupCard (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour accent)
{
    auto card = initPopupStyle (accent);
    // The corner radius is set here, not in initPopupStyle, so only this card gets the 12 px
    // corner.
    card.cornerRadius = 12.0f;
    drawOpaqueCard (g, bounds, card);
}

void makeTickPath (juce::Graphics& g, juce::Rectangle<float> a)
{
    juce::Path tick;
    // Points are fractions of the area: in a 20 by 20 area at the origin the tick runs (3, 11),
    // (8, 16), (17, 4).
    tick.startNewSubPath (a.getX() + 0.15f * a.getWidth(), a.getY() + 0.55f * a.getHeight());
    tick.lineTo (a.getX() + 0.4f * a.getWidth(), a.getY() + 0.8f * a.getHeight());
    tick.lineTo (a.getX() + 0.85f * a.getWidth(), a.getY() + 0.2f * a.getHeight());

    g.setColour (juce::Colours::white);
    g.strokePath (tick, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void makeHeaderGlyphPath (juce::Graphics& g, juce::Rectangle<float> area, float opacity)
{
    // The glyph fits a square of side s, the shorter side, centred in the area so it never
    // stretches; for s = 24 the corner radius is min(4.32, 3) = 3 and the body's top edge sits
    // 7.92 below the square's top.
    const auto s = juce::jmin (area.getWidth(), area.getHeight());
    const auto x0 = area.getCentreX() - s * 0.5f;
    const auto y0 = area.getCentreY() - s * 0.5f;
    const auto r = juce::jmin (0.18f * s, 3.0f);
    const auto tabY = y0 + 0.33f * s;

    // A folder outline with a tab on its upper edge and rounded body corners.
    juce::Path p;
    p.startNewSubPath (x0 + r, tabY);
    p.lineTo (x0 + 0.1f * s, tabY);
    p.lineTo (x0 + 0.2f * s, y0 + 0.18f * s);
    p.lineTo (x0 + 0.65f * s, y0 + 0.18f * s);
    p.lineTo (x0 + 0.75f * s, tabY);
    p.lineTo (x0 + s - r, tabY);
    p.quadraticTo (x0 + s, tabY, x0 + s, tabY + r);
    p.lineTo (x0 + s, y0 + s - r);
    p.quadraticTo (x0 + s, y0 + s, x0 + s - r, y0 + s);
    p.lineTo (x0 + r, y0 + s);
    p.quadraticTo (x0, y0 + s, x0, y0 + s - r);
    p.lineTo (x0, tabY + r);
    p.quadraticTo (x0, tabY, x0 + r, tabY);
    p.closeSubPath();

    // The clamp turns any out-of-range opacity into a fully hidden or fully opaque stroke.
    g.setColour (juce::Colours::white.withAlpha (juce::jlimit (0.0f, 1.0f, opacity)));
    g.strokePath (p, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::LookAndFeel& transparentCalloutLookAndFeel (CalloutUse use)
{
    // Boxes hold these until they are deleted, so they live until process exit.
    static TransparentCalloutLnf forPresetList;
    static TransparentCalloutLnf forSharedMenu;
    // Each instance is made on the first call; any use other than presetList returns the
    // shared-menu instance.
    return use == CalloutUse::presetList ? forPresetList : forSharedMenu;
}

//==============================================================================
namespace popupdetail
{
    void styleList (juce::ListBox& list)
    {
        list.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
        list.setColour (juce::ListBox::outlineColourId, juce::Colours::transparentBlack);

        const auto track = Palette::controlFill();
        const auto thumb = juce::Colours::white.withAlpha ((juce::uint8) 0xcc);
        // Both scroll bars get the same colours, so whichever one the list shows matches.
        for (auto* bar : { &list.getVerticalScrollBar(), &list.getHorizontalScrollBar() })
        {
            bar->setColour (juce::ScrollBar::trackColourId, track);
            bar->setColour (juce::ScrollBar::thumbColourId, thumb);
        }
    }

    void fillRowBackground (juce::Graphics& g, int width, int height, juce::Colour colour)
    {
        g.setColour (colour);
        // The fill is inset 4 px on each side and 2 px at top and bottom, and jmax keeps the size
        // from going negative: a 200 by 30 row fills (4, 2, 192, 26) with a corner radius of 12.
        g.fillRoundedRectangle (juce::Rectangle<float> (4.0f, 2.0f, (float) juce::jmax (0, width - 8),
                                                        (float) juce::jmax (0, height - 4)), 12.0f);
    }

    void pinBoxAt (juce::CallOutBox& box, juce::Point<int> topLeft)
    {
        box.setTopLeftPosition (topLeft);
        juce::Component::SafePointer<juce::CallOutBox> safe (&box);
        // The second placement runs after the messages already queued; the SafePointer lets it
        // skip a box deleted in the meantime.
        juce::MessageManager::callAsync ([safe, topLeft]
        {
            if (auto* b = safe.getComponent())
                b->setTopLeftPosition (topLeft);
        });
    }

    void makeBoxTransparent (juce::CallOutBox& box, CalloutUse use)
    {
        auto& lnf = transparentCalloutLookAndFeel (use);
        if (&box.getLookAndFeel() != &lnf)
            box.setLookAndFeel (&lnf);
        // A zero arrow size removes both the arrow and the space kept for it.
        box.setArrowSize (0.0f);
    }
}
}
