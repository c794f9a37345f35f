/*
 * Sets the colours for popup menus, text editors, scroll bars, the caret and text buttons, several
 * of them drawn from one accent colour. It maps each font to one of the embedded typefaces. A font
 * whose name and style match an embedded face gets that face. A bold font or one named "Light"
 * gets the matching Montserrat weight. Any other font gets Montserrat Medium, and JUCE's own
 * lookup is used only when those faces are null. Text buttons and popup menus get fixed fonts, and
 * labels keep the font set on them.
 */
#include "editor/KelGlobalLNF.h"

#include "editor/Typefaces.h"

namespace kelDSP::presets
{
    namespace
    {
        // The colour is ARGB hex. It is used for the focused outline, the text selection, the
        // caret and the scroll-bar thumb.
        juce::Colour accentColour() { return juce::Colour::fromString ("FFD368AC"); }

        // A null typeface never matches. Otherwise both the name and the style must be equal, so a
        // Bold font does not match the Medium face of the same family.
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
        setColour (juce::PopupMenu::backgroundColourId, juce::Colour::fromString ("FF4C4C4C"));
        setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour::fromString ("FF1C1C1C"));
        setColour (juce::PopupMenu::textColourId, juce::Colour::fromString ("FFF2F0E9"));
        setColour (juce::TextEditor::backgroundColourId, juce::Colour::fromString ("FF2D2D2D"));
        setColour (juce::TextEditor::textColourId, juce::Colour::fromString ("FFF2F0E9"));
        setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
        setColour (juce::TextEditor::focusedOutlineColourId, accent);
        // 0x42 is 66 out of 255, about 26% opacity, so selected text stays readable under the
        // accent.
        setColour (juce::TextEditor::highlightColourId, accent.withAlpha ((juce::uint8) 0x42));
        setColour (juce::TextEditor::highlightedTextColourId, juce::Colours::white);
        setColour (juce::CaretComponent::caretColourId, accent);
        // 0xCC is 204 out of 255, about 80% opacity.
        setColour (juce::ScrollBar::thumbColourId, accent.withAlpha ((juce::uint8) 0xCC));
        setColour (juce::ScrollBar::trackColourId, juce::Colour::fromString ("FF383838"));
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

        // These fallbacks run only when no embedded face matched exactly. Boldness is checked
        // first, so a bold font whose name contains "Light" still gets the Bold face.
        if (font.isBold() && getMontserratBoldTypeface() != nullptr)
            return getMontserratBoldTypeface();

        if (font.getTypefaceName().contains ("Light") && getMontserratLightTypeface() != nullptr)
            return getMontserratLightTypeface();

        // Any remaining font, whatever its family, is drawn in Montserrat Medium when that face
        // exists.
        if (getMontserratMediumTypeface() != nullptr)
            return getMontserratMediumTypeface();

        // Reached only when Montserrat Medium is null and neither earlier fallback applied.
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
        // Returning the label's own font means each label's setFont, such as the 18-point
        // captions, is the one used.
        return label.getFont();
    }
}
