#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

#include "ui/CardPainter.h"

// Pieces the preset list popup and the shared callout menu have in common: the list box
// that tracks the row under the mouse, the card style, the tick and folder glyphs and the
// look-and-feel of their boxes. Message thread only.
namespace kelDSP::presets
{
    // A list box that knows which row the mouse is over (-1: none), so rows can paint a
    // hover fill. It listens to its viewport's content too, since the rows get the mouse.
    class HoverListBox : public juce::ListBox
    {
    public:
        explicit HoverListBox (const juce::String& name = {});
        ~HoverListBox() override;

        int getHoveredRow() const noexcept { return hoveredRow; }

        std::function<void()> onMouseExit;

        void mouseMove (const juce::MouseEvent&) override;
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void resized() override;

    private:
        void trackRowUnder (const juce::MouseEvent&);
        void setHoveredRow (int row);

        bool listeningToContent = false;
        int hoveredRow = -1;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HoverListBox)
    };

    // The card of both popups, made from the style's accent colour.
    keltav::CardStyle initPopupStyle (juce::Colour accent);

    // Paints the card of both popups over the bounds (corner 12). The card's own fill is
    // translucent; an opaque backing of the same tones goes under it, so the page behind a
    // menu never shows through its rows.
    void paintPopupCard (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour accent);

    // Both glyphs are stroked in white; the tick leaves the graphics colour white.
    void makeTickPath (juce::Graphics& g, juce::Rectangle<float> area);
    void makeHeaderGlyphPath (juce::Graphics& g, juce::Rectangle<float> area, float opacity);

    // Look-and-feels for the boxes of the two popups: no background, border or arrow, so a
    // box is exactly its card. One instance per use, made on first use, kept until exit.
    enum class CalloutUse { presetList, sharedMenu };
    juce::LookAndFeel& transparentCalloutLookAndFeel (CalloutUse use);

    namespace popupdetail
    {
        // List colours both popups share: transparent list, dark scroll track, light thumb.
        void styleList (juce::ListBox& list);
        // The rounded fill behind a row.
        void fillRowBackground (juce::Graphics& g, int width, int height, juce::Colour colour);
        // Puts a box's top-left corner on the point, now and once more after the box has
        // settled (JUCE may place it again while the first messages run).
        void pinBoxAt (juce::CallOutBox& box, juce::Point<int> topLeft);
        // Removes JUCE's border and arrow space from a freshly launched box.
        void makeBoxTransparent (juce::CallOutBox& box, CalloutUse use);
    }
}
