/*
 * Implements the drawing of the editor's look-and-feels: the ring knob, the preset bar's fonts,
 * two kinds of grey text button, text-only toggles, and accessors for process-wide instances. Each
 * draw method reads the component's own state (enabled, toggled, mouse over or dragging) and its
 * properties. Hover levels come from getHoverLevel and colour animations from getColourAnimation,
 * so the look-and-feels hold nothing between paints. drawRotarySlider lays out the knob through
 * geometry first, and the filled button kind hands its whole background to a shared helper.
 */
#include "ui/EditorLookAndFeels.h"
#include "ui/AnimationRegistries.h"
#include "ui/Palette.h"
#include "ui/Typefaces.h"

namespace keltav
{
namespace
{
    // The property is read as a var and cast to bool, so the fallback applies only when the
    // component has no property by that name.
    bool flag (juce::Component& c, const juce::Identifier& name, bool fallback)
    {
        return (bool) c.getProperties().getWithDefault (name, fallback);
    }

    // The last drawText argument asks for a trailing ellipsis when the text is wider than the
    // component's bounds.
    void drawCentredText (juce::Graphics& g, juce::Component& c, const juce::String& text, bool ellipsis)
    {
        g.drawText (text, c.getLocalBounds(), juce::Justification::centred, ellipsis);
    }
}

//==============================================================================
MasterKnobLookAndFeel::Geometry MasterKnobLookAndFeel::geometry (int x, int y, int width, int height)
{
    Geometry k {};
    // A 2 px margin on each side; jmax keeps the inner square non-negative for bounds under 4 px.
    const float w = juce::jmax (0.0f, (float) width - 4.0f);
    const float h = juce::jmax (0.0f, (float) height - 4.0f);

    k.centreX = (float) x + 2.0f + w * 0.5f;
    k.centreY = (float) y + 2.0f + h * 0.5f;
    // For a 104 x 104 knob: w = h = 100, radius 50, gap 10, arcRadius 47, strokeWidth 3,
    // bodyRadius 37, dotSize 6.5, dotDistance 29.1.
    k.radius = juce::jmin (w, h) * 0.5f;
    k.gap = juce::jmax (1.0f, 0.2f * k.radius);
    k.arcRadius = k.radius - juce::jmax (1.0f, 0.06f * k.radius);
    // The stroke is clamped to 2 .. 6 and then halved, so it runs from 1 to 3.
    k.strokeWidth = juce::jlimit (2.0f, 6.0f, 0.18f * k.radius) * 0.5f;
    // This can reach zero or below for very small bounds, which drawRotarySlider checks before
    // drawing.
    k.bodyRadius = k.radius - k.strokeWidth - k.gap;
    k.dotSize = juce::jlimit (2.5f, 6.5f, 0.2f * k.bodyRadius);
    k.dotDistance = k.bodyRadius - 0.6f * k.dotSize - 4.0f;
    return k;
}

void MasterKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float,
                                              float startAngle, float endAngle, juce::Slider& slider)
{
    const auto k = geometry (x, y, width, height);
    if (k.bodyRadius <= 0.0f)
        return;   // too small to draw anything sensible

    const bool enabled = slider.isEnabled();

    // The proportion follows the slider's range and skew, so the arc matches the slider's own
    // mapping rather than the raw value.
    const auto p = (float) slider.valueToProportionOfLength (slider.getValue());
    const float valueAngle = startAngle + p * (endAngle - startAngle);
    const juce::PathStrokeType stroke (k.strokeWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (k.centreX, k.centreY, k.arcRadius, k.arcRadius, 0.0f, startAngle, endAngle, true);
    // The track stays drawn when the knob is disabled, only at a lower alpha.
    g.setColour (Palette::knobTrack().withAlpha ((juce::uint8) (enabled ? 0xFF : 0x59)));
    g.strokePath (track, stroke);

    // At the minimum there is no value arc: a zero-length arc with round caps would draw a dot.
    const auto valueColour = juce::Colours::white.withAlpha ((juce::uint8) (enabled ? 0xFF : 0x80));
    if (p > 0.0f)
    {
        juce::Path valueArc;
        valueArc.addCentredArc (k.centreX, k.centreY, k.arcRadius, k.arcRadius, 0.0f, startAngle, valueAngle, true);
        g.setColour (valueColour);
        g.strokePath (valueArc, stroke);
    }

    const auto body = juce::Rectangle<float> (2.0f * k.bodyRadius, 2.0f * k.bodyRadius).withCentre ({ k.centreX, k.centreY });
    // Hover is asked for only while the knob is enabled, so a disabled knob's hover level is
    // driven towards zero.
    const float hover = getHoverLevel (slider, enabled && slider.isMouseOverOrDragging (true));
    g.setColour (Palette::controlFill().interpolatedWith (Palette::controlHover(), hover));
    g.fillEllipse (body);

    g.setColour (Palette::knobOutline());
    g.drawEllipse (body, juce::jmax (1.0f, 0.06f * k.bodyRadius));

    // The rim sits 1 px inside the body on each side and is clamped so it never goes negative.
    const float rimDiameter = juce::jmax (0.0f, 2.0f * k.bodyRadius - 2.0f);
    g.setColour (Palette::sheen());
    g.drawEllipse (juce::Rectangle<float> (rimDiameter, rimDiameter).withCentre ({ k.centreX, k.centreY }),
                   juce::jmax (1.0f, 0.02f * k.bodyRadius));

    // The pointer lies on the line from the centre to the end of the value arc (the arc's
    // start at the minimum); JUCE measures arc angles clockwise from twelve o'clock.
    const auto dotCentre = juce::Point<float> (k.centreX, k.centreY)
                               .getPointOnCircumference (k.dotDistance, valueAngle);
    g.setColour (valueColour);
    g.fillEllipse (juce::Rectangle<float> (k.dotSize, k.dotSize).withCentre (dotCentre));
}

//==============================================================================
juce::Font PresetBarLNF::getTextButtonFont (juce::TextButton&, int) { return mediumFont18(); }
// The preset bar uses 18 pt text in three faces: medium for buttons, light for the popup menu and
// Jost for labels.
juce::Font PresetBarLNF::getPopupMenuFont()                         { return lightFont (18.0f); }
juce::Font PresetBarLNF::getLabelFont (juce::Label&)                { return makeJostFont (18.0f); }

//==============================================================================
namespace
{
    // The filled kind's background: fill by hover, sheen while on, overlay while pressed.
    void drawFilledBackground (juce::Graphics& g, juce::Button& button, bool highlighted, bool down)
    {
        const auto b = button.getLocalBounds().toFloat();
        juce::Path shape;
        shape.addRoundedRectangle (b.getX(), b.getY(), b.getWidth(), b.getHeight(), 12.0f, 12.0f,
                                   flag (button, "roundTL", true), flag (button, "roundTR", true),
                                   flag (button, "roundBL", true), flag (button, "roundBR", true));

        const bool enabled = button.isEnabled();
        // A press counts as hover, so the fill stays at the hover colour while the button is held.
        const float hover = getHoverLevel (button, enabled && (highlighted || down));
        auto fill = Palette::controlFill().interpolatedWith (Palette::controlHover(), hover);
        // A disabled button keeps its fill colour at a fixed partial alpha, with no sheen or press
        // overlay.
        if (! enabled)
            fill = fill.withAlpha ((juce::uint8) 0xB2);

        g.setColour (fill);
        g.fillPath (shape);

        // The sheen is drawn over the fill while the button is toggled on; the property lets a
        // toggled button keep a plain fill.
        if (button.getToggleState() && enabled && ! flag (button, "suppressToggleOverlay", false))
        {
            g.setColour (Palette::sheen());
            g.fillPath (shape);
        }

        // The press overlay comes last, so it lies above the sheen of a toggled button.
        if (enabled && down)
        {
            g.setColour (Palette::pressSheen());
            g.fillPath (shape);
        }
    }
}

//==============================================================================
void GreyButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                  bool highlighted, bool down)
{
    if (kind == Kind::filled)
    {
        drawFilledBackground (g, button, highlighted, down);
        return;
    }

    // The filledWhileHovered kind draws no background while idle or disabled.
    if ((! highlighted && ! down) || ! button.isEnabled())
        return;

    juce::Colour fill;
    // A press shows a solid, slightly brighter fill at once, with no fade.
    if (down)
    {
        fill = Palette::controlHover().brighter (0.05f);
    }
    else
    {
        const float hover = getHoverLevel (button, true);
        if (hover <= 0.0f)
            return;

        // While hovered, the fill's alpha follows the hover level. The early return above ends a
        // fade-out with nothing drawn.
        fill = Palette::controlHover().withAlpha (juce::jlimit (0.0f, 1.0f, hover));
    }

    g.setColour (fill);
    g.fillRoundedRectangle (button.getLocalBounds().toFloat(), 12.0f);
}

juce::Font GreyButtonLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    // 21 pt for the filled kind and 18 pt for the other, matching the size drawButtonText uses for
    // each.
    return mediumFont (kind == Kind::filled ? 21.0f : 18.0f);
}

void GreyButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool down)
{
    if (kind == Kind::filled)
    {
        const auto text = button.getButtonText();
        // A filled button without text draws only its background.
        if (text.isEmpty())
            return;

        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (button.isEnabled() ? 0xFF : 0x59)));
        g.setFont (mediumFont (21.0f));
        drawCentredText (g, button, text, true);
        return;
    }

    // The hover-only kind takes its text colour from the button's own colour ids, using the "on"
    // colour while pressed.
    g.setColour (button.findColour (down ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId));
    g.setFont (getTextButtonFont (button, button.getHeight()));
    drawCentredText (g, button, button.getButtonText(), true);
}

//==============================================================================
juce::Font AdvancedAmpToggleButtonLookAndFeel::getTextButtonFont (juce::TextButton&, int) { return mediumFont (18.0f); }

void AdvancedAmpToggleButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // The off colour, white when the property is set, is blended towards the hover colour by the
    // hover level.
    const auto off = flag (button, "forceWhiteOffText", false) ? juce::Colours::white : Palette::toggleTextOff();
    const auto shownOff = off.interpolatedWith (Palette::toggleTextHover(),
                                                getHoverLevel (button, button.isMouseOverOrDragging (true)));

    juce::Colour colour;
    // A running colour animation overrides the toggle colours. Otherwise toggled-on text is white
    // and toggled-off text uses the hover-blended colour.
    if (! getColourAnimation (button, colour))
        colour = button.getToggleState() ? juce::Colours::white : shownOff;

    g.setColour (colour);
    g.setFont (getTextButtonFont (button, button.getHeight()));
    // No ellipsis here, so text too wide for the button is cut at its edges.
    drawCentredText (g, button, button.getButtonText(), false);
}

//==============================================================================
RandoButtonLookAndFeel& getRandoButtonLookAndFeel()
{
    // A function-local static: it is built on the first call and destroyed at process exit, so no
    // JUCE colour is touched during static initialisation.
    static RandoButtonLookAndFeel instance;
    return instance;
}

PresetSelectorButtonLookAndFeel& getPresetSelectorButtonLookAndFeel()
{
    static PresetSelectorButtonLookAndFeel instance;
    return instance;
}

NoDrawLookAndFeel& getNoDrawLookAndFeel()
{
    static NoDrawLookAndFeel instance;
    return instance;
}

AdvancedAmpToggleButtonLookAndFeel& getAdvancedAmpToggleButtonLookAndFeel()
{
    static AdvancedAmpToggleButtonLookAndFeel instance;
    return instance;
}
} // namespace keltav
