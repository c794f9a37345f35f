/*
 * Sets the shared look: palette colours for popup menus, text editors, scroll bars and text
 * buttons, embedded faces for fonts, and tooltips. getTypefaceForFont maps any font onto an
 * embedded face, so fonts built anywhere render in them. getTooltipBounds and drawTooltip both
 * build their text through tooltipLayout, with the same font and wrap width, so the measured size
 * fits the drawn text.
 */
#include "ui/KelGlobalLNF.h"

#include "ui/Typefaces.h"
#include "ui/Palette.h"

#include <cmath>

using namespace keltav;

namespace kelDSP::presets
{
    namespace
    {
        juce::Colour accentColour() { return Palette::accent(); }

        // Padding around tooltip text, and the width at which its lines wrap.
        constexpr int tooltipPadX = 10, tooltipPadY = 5, tooltipMaxWidth = 400;

        // Balanced line lengths spread wrapped text evenly within 400 px instead of filling the
        // first line.
        juce::TextLayout tooltipLayout (const juce::String& text, juce::Colour colour)
        {
            juce::AttributedString s;
            s.setJustification (juce::Justification::centred);
            s.append (text, KelGlobalLNF::tooltipFont(), colour);
            juce::TextLayout layout;
            layout.createLayoutWithBalancedLineLengths (s, (float) tooltipMaxWidth);
            return layout;
        }

        // A font matches a face only when both typeface name and style are equal; a null face
        // never matches.
        bool sameFace (const juce::Font& font, const juce::Typeface::Ptr& typeface)
        {
            return typeface != nullptr
                && font.getTypefaceName() == typeface->getName()
                && font.getTypefaceStyle() == typeface->getStyle();
        }
    }

    KelGlobalLNF::KelGlobalLNF()
    {
        const auto accent = accentColour();
        setColour (juce::PopupMenu::backgroundColourId, Palette::controlHover());
        setColour (juce::PopupMenu::highlightedBackgroundColourId, Palette::menuHighlight());
        setColour (juce::PopupMenu::textColourId, Palette::creamText());
        setColour (juce::TextEditor::backgroundColourId, Palette::sliderTrack());
        setColour (juce::TextEditor::textColourId, Palette::creamText());
        setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
        setColour (juce::TextEditor::focusedOutlineColourId, accent);
        setColour (juce::TextEditor::highlightColourId, accent.withAlpha ((juce::uint8) 0x42));
        setColour (juce::TextEditor::highlightedTextColourId, juce::Colours::white);
        setColour (juce::CaretComponent::caretColourId, accent);
        setColour (juce::ScrollBar::thumbColourId, accent.withAlpha ((juce::uint8) 0xCC));
        setColour (juce::ScrollBar::trackColourId, Palette::controlFill());
        setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        setColour (juce::TextButton::textColourOnId, juce::Colours::white);
        setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    }

    juce::Typeface::Ptr KelGlobalLNF::getTypefaceForFont (const juce::Font& font)
    {
        // JUCE 7 resolves a typeface for any font, so "the font's own typeface" means a
        // font whose name and style are those of an embedded face, as every maker's font is.
        for (auto* typeface : { &getMontserratMediumTypeface(), &getMontserratLightTypeface(),
                                &getMontserratBoldTypeface(), &getJostTypeface() })
            if (sameFace (font, *typeface))
                return *typeface;

        // For fonts that match no embedded face, bold fonts map to bold, names containing Light to
        // light, and the rest to medium. Each step is skipped when that face is null, and JUCE's
        // own lookup comes last.
        if (font.isBold() && getMontserratBoldTypeface() != nullptr)
            return getMontserratBoldTypeface();

        if (font.getTypefaceName().contains ("Light") && getMontserratLightTypeface() != nullptr)
            return getMontserratLightTypeface();

        if (getMontserratMediumTypeface() != nullptr)
            return getMontserratMediumTypeface();

        return juce::LookAndFeel::getTypefaceForFont (font);
    }

    juce::Font KelGlobalLNF::getTextButtonFont (juce::TextButton&, int)
    {
        return mediumFont (15.0f);
    }

    juce::Font KelGlobalLNF::getPopupMenuFont()
    {
        return lightFont (21.0f);
    }

    juce::Font KelGlobalLNF::getLabelFont (juce::Label& label)
    {
        // Labels render in the font set on them, unchanged.
        return label.getFont();
    }

    juce::Font KelGlobalLNF::tooltipFont() { return mediumFont (14.0f); }

    juce::Rectangle<int> KelGlobalLNF::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                              juce::Rectangle<int> parentArea)
    {
        const auto layout = tooltipLayout (tipText, juce::Colours::white);
        // Size is the layout's rounded-up extent plus padding on both sides. A 123.4 by 17.2
        // layout gives a 144 by 28 tooltip.
        const auto w = (int) std::ceil (layout.getWidth()) + 2 * tooltipPadX;
        const auto h = (int) std::ceil (layout.getHeight()) + 2 * tooltipPadY;

        // Beside the pointer, on the side with more room, as JUCE places its own.
        return juce::Rectangle<int> (screenPos.x > parentArea.getCentreX() ? screenPos.x - (w + 12) : screenPos.x + 24,
                                     screenPos.y > parentArea.getCentreY() ? screenPos.y - (h + 6) : screenPos.y + 6,
                                     w, h)
            .constrainedWithin (parentArea);
    }

    void KelGlobalLNF::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
    {
        // The tooltip window is opaque, so the card is square: nothing shows at its corners.
        const auto bounds = juce::Rectangle<int> (width, height).toFloat();
        // Fills the whole window with the menu highlight and adds a faint 1 px white frame.
        g.fillAll (Palette::menuHighlight());
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x33));
        g.drawRect (0, 0, width, height, 1);

        // Laid out again in cream with the font and wrap width getTooltipBounds measured, then
        // drawn inside the padding.
        tooltipLayout (text, Palette::creamText())
            .draw (g, bounds.reduced ((float) tooltipPadX, (float) tooltipPadY));
    }
} // namespace kelDSP::presets
