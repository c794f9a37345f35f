/*
 * Implements the preset bar: four rounded buttons on a 28-unit grid, a hover fader per button that
 * animates a "hoverAlpha" property the button reads when it paints, text fitting that shortens a
 * name with "..." while keeping its marker, and the overlay that flashes over the display button.
 * A fader is owned through a reference-counted holder stored in its component's properties, so it
 * is found, and freed, through those properties alone. The button clicks call into the Controller;
 * the bar itself only lays out and paints.
 */
#include "presets/PresetBar.h"
#include "presets/PresetPopup.h"
#include "ui/Fade.h"
#include "ui/Typefaces.h"

#include <cmath>

using namespace keltav;

namespace kelDSP::presets
{
namespace
{
    const juce::Identifier hoverFaderProperty { "hoverFader" };
    const juce::Identifier hoverAlphaProperty { "hoverAlpha" };

    // The component's own mouse enter and exit only wake the 16 ms timer; each tick then takes its
    // target from the forced flag or isMouseOver(true), steps the Fade, and stops once the Fade
    // has settled. The SafePointer lets a fader outlive its component without touching it.
    class HoverFader : public juce::ReferenceCountedObject,
                       public juce::MouseListener,
                       private juce::Timer
    {
    public:
        explicit HoverFader (juce::Component& c) : component (&c)
        {
            c.addMouseListener (this, false);
        }

        ~HoverFader() override
        {
            stopTimer();
            if (auto* c = component.getComponent())
                c->removeMouseListener (this);
        }

        void setForced (bool on)
        {
            // The flag is read on the next tick, so waking the timer is enough for the new target
            // to take effect.
            forced = on;
            if (! isTimerRunning())
                startTimer (16);
        }

        bool running() const { return isTimerRunning(); }
        void tick() { timerCallback(); }

        void mouseEnter (const juce::MouseEvent&) override { if (! isTimerRunning()) startTimer (16); }
        void mouseExit (const juce::MouseEvent&) override  { if (! isTimerRunning()) startTimer (16); }

    private:
        void timerCallback() override
        {
            auto* c = component.getComponent();
            if (c == nullptr)
            {
                stopTimer();
                return;
            }

            // The target is read afresh on each tick, so a mouse that has already left fades out.
            // A full fade from 0 to 1 takes at least nine stepping ticks at 1/9 each, then one
            // more tick that finds it settled, writes the final value and stops.
            level.setTarget ((forced || c->isMouseOver (true)) ? 1.0f : 0.0f);
            const bool arrived = level.isSettled();
            if (! arrived)
                level.step (1.0f / 9.0f);

            // The property is written and the component repainted on every tick, the settled one
            // included, so the last paint shows the final value.
            c->getProperties().set (hoverAlphaProperty, level.getValue());
            c->repaint();
            if (arrived)
                stopTimer();
        }

        juce::Component::SafePointer<juce::Component> component;
        bool forced = false;
        Fade level;
    };

    // Kept in the component's properties; releasing it releases the fader.
    class HoverFaderHolder : public juce::DynamicObject
    {
    public:
        explicit HoverFaderHolder (HoverFader* f) : fader (f) {}
        // This reference is the fader's only owner, so removing or replacing the property deletes
        // the fader, whose destructor takes back its mouse listener.
        juce::ReferenceCountedObjectPtr<HoverFader> fader;
    };

    HoverFader* getHoverFader (juce::Component& component)
    {
        // No value under the key, or a value of any other type, gives null through the
        // dynamic_cast.
        if (auto* holder = dynamic_cast<HoverFaderHolder*> (component.getProperties()[hoverFaderProperty].getObject()))
            return holder->fader.get();
        return nullptr;
    }

    juce::Path roundedShape (juce::Rectangle<float> r, float corner, const float corners[4])
    {
        juce::Path p;
        // A corner is rounded only when its entry is above zero; every rounded corner uses the
        // same radius.
        p.addRoundedRectangle (r.getX(), r.getY(), r.getWidth(), r.getHeight(), corner, corner,
                               corners[0] > 0.0f, corners[1] > 0.0f, corners[2] > 0.0f, corners[3] > 0.0f);
        return p;
    }
}

//==============================================================================
void attachHoverFader (juce::Component& component)
{
    // A second call leaves the existing fader in place.
    if (component.getProperties().contains (hoverFaderProperty))
        return;

    auto* fader = new HoverFader (component);
    // Setting the alpha at once means readHoverAlpha finds a stored value from then on and never
    // uses its fallback for this component.
    component.getProperties().set (hoverAlphaProperty, 0.0f);
    component.getProperties().set (hoverFaderProperty, juce::var (new HoverFaderHolder (fader)));
}

bool hasHoverFader (juce::Component& component)
{
    return getHoverFader (component) != nullptr;
}

void setFaderForced (juce::Component& component, bool on)
{
    // Without a fader the forced state is written straight into the property, so the alpha jumps
    // to 1 or 0 with no fade.
    if (auto* fader = getHoverFader (component))
        fader->setForced (on);
    else
        component.getProperties().set (hoverAlphaProperty, on ? 1.0f : 0.0f);
}

float readHoverAlpha (const juce::Component& component, bool fallback)
{
    const auto& value = component.getProperties()[hoverAlphaProperty];
    // A void property, meaning no fader and never forced, gives 1 or 0 from the fallback; a stored
    // value is clamped to 0..1.
    const float alpha = value.isVoid() ? (fallback ? 1.0f : 0.0f) : (float) value;
    return juce::jlimit (0.0f, 1.0f, alpha);
}

bool tickHoverFader (juce::Component& component)
{
    if (auto* fader = getHoverFader (component))
    {
        fader->tick();
        return true;
    }
    return false;
}

bool isHoverFaderRunning (juce::Component& component)
{
    auto* fader = getHoverFader (component);
    return fader != nullptr && fader->running();
}

//==============================================================================
juce::String fitPresetButtonText (const juce::Font& font, const juce::String& text, float width, const juce::String& marker)
{
    if (font.getStringWidthFloat (text + marker) <= width)
        return text + marker;

    const juce::String ellipsis ("...");
    const float tailWidth = font.getStringWidthFloat (ellipsis + marker);
    auto kept = text;
    while (kept.isNotEmpty())
    {
        // Characters are dropped from the end one at a time until the kept text plus "..." plus
        // the marker fit, so with marker " *" a name too wide might become "Crunch L... *". If no
        // prefix fits, the loop ends empty and only "..." and the marker remain.
        kept = kept.dropLastCharacters (1);
        if (font.getStringWidthFloat (kept) + tailWidth <= width)
            break;
    }
    return kept + ellipsis + marker;
}

void drawPresetButtonText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, const juce::String& marker)
{
    const auto font = g.getCurrentFont();
    const auto shown = fitPresetButtonText (font, text, area.getWidth(), marker);
    // The line is empty only when the text and the marker are both empty; then nothing is drawn.
    if (shown.isEmpty())
        return;

    const float width = font.getStringWidthFloat (shown);
    juce::GlyphArrangement glyphs;
    // Glyphs are laid out centred horizontally on baseline 0 and turned into a path, which is then
    // moved so that its ink bounds, not the font's ascent and descent, are centred vertically in
    // the area.
    glyphs.addLineOfText (font, shown, area.getX() + (area.getWidth() - width) * 0.5f, 0.0f);
    juce::Path path;
    glyphs.createPath (path);
    const auto box = path.getBounds();
    path.applyTransform (juce::AffineTransform::translation (0.0f, area.getCentreY() - box.getCentreY()));
    g.fillPath (path);
}

//==============================================================================
Controller::FlashOverlay::FlashOverlay()
{
    // Clicks pass through to the display button beneath; the overlay starts hidden and fully
    // transparent.
    setInterceptsMouseClicks (false, false);
    setVisible (false);
    setAlpha (0.0f);
}

Controller::FlashOverlay::~FlashOverlay()
{
    stopTimer();
}

void Controller::FlashOverlay::start (int rise, int fall, float peakAlpha)
{
    // Durations of at least 1 ms keep the divisions in timerCallback from dividing by zero.
    riseMs = juce::jmax (1, rise);
    fallMs = juce::jmax (1, fall);
    peak = juce::jlimit (0.0f, 1.0f, peakAlpha);
    phase = 0;
    elapsed = 0.0f;
    setAlpha (0.0f);
    setVisible (true);
    // The overlay is raised above its sibling buttons without taking keyboard focus.
    toFront (false);
    startTimer (16);
}

void Controller::FlashOverlay::visibilityChanged()
{
    // Hiding it by any route stops the timer, so a hidden flash never keeps ticking.
    if (! isVisible())
        stopTimer();
}

void Controller::FlashOverlay::timerCallback()
{
    // Each tick counts a fixed 1/60 s, whatever the real timer interval: a 50 ms rise reaches the
    // peak after about three ticks and a 300 ms fall hides the overlay about eighteen ticks later.
    elapsed += 1.0f / 60.0f;
    const float duration = (float) (phase == 0 ? riseMs : fallMs) / 1000.0f;
    const float p = juce::jlimit (0.0f, 1.0f, elapsed / duration);

    if (phase == 0)
    {
        setAlpha (p * peak);
        if (p >= 1.0f)
        {
            // Resetting elapsed starts the fall from zero; this frame keeps the peak alpha.
            phase = 1;
            elapsed = 0.0f;
        }
    }
    else
    {
        setAlpha ((1.0f - p) * peak);
        if (p >= 1.0f)
        {
            stopTimer();
            setVisible (false);
        }
    }
    repaint();
}

//==============================================================================
Controller::Bar::PresetButton::PresetButton (const juce::String& buttonText, float topLeft, float topRight,
                                             float bottomLeft, float bottomRight)
    : juce::Button (buttonText), text (buttonText), corners { topLeft, topRight, bottomLeft, bottomRight }
{
    attachHoverFader (*this);
}

Controller::Bar::PresetButton::~PresetButton()
{
    // The fader goes first, while the button can still take its mouse listener back.
    getProperties().remove (hoverFaderProperty);
}

void Controller::Bar::PresetButton::setText (const juce::String& newText, const juce::String& newMarker)
{
    text = newText;
    marker = newMarker;
    repaint();
}

void Controller::Bar::PresetButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds().toFloat();
    // Without a style the button draws only a transparent fill.
    if (style == nullptr)
    {
        g.setColour (juce::Colours::transparentBlack);
        g.fillRect (bounds);
        return;
    }

    // A button also counts as disabled while its parent is, so a disabled bar shows no hover on
    // any button.
    const bool enabled = isEnabled() && (getParentComponent() == nullptr || getParentComponent()->isEnabled());
    // While presetPopupOpen holds, an enabled button shows full hover through its forced fader;
    // forcedHover remembers the state last sent, so the fader is only told when that state
    // changes.
    const bool forced = enabled && presetPopupOpen.load();
    if (forced != forcedHover)
    {
        setFaderForced (*this, forced);
        forcedHover = forced;
    }

    // The fallback counts only when no hoverAlpha is stored; a button with a fader always has one,
    // so its faded value wins.
    const bool fallback = enabled && (highlighted || down || forced);
    const auto shape = roundedShape (bounds, style->cornerRadius, corners);

    // Pressing overrides the fade, and a disabled button always paints the base grey.
    if (down && enabled)
        g.setColour (barcolours::pressed());
    else
        g.setColour (barcolours::base.interpolatedWith (barcolours::hover, enabled ? readHoverAlpha (*this, fallback) : 0.0f));
    g.fillPath (shape);

    g.setFont (mediumFont (21.0f));
    // The arrows are drawn with plain centred text; every other label goes through
    // drawPresetButtonText so it is cut to fit, with "+" in white and the name in the style's text
    // colour.
    if (text == "<" || text == ">")
    {
        g.setColour (juce::Colours::white);
        g.drawText (text, bounds, juce::Justification::centred, true);
    }
    else
    {
        g.setColour (text == "+" ? juce::Colours::white : style->textColour);
        drawPresetButtonText (g, text, bounds, marker);
    }
}

//==============================================================================
Controller::Bar::Bar (Controller& c) : controller (&c)
{
    // The cast gives the initializer list one element type, since displayButton is a
    // DisplayButton.
    for (auto* button : { &addButton, static_cast<PresetButton*> (&displayButton), &previousButton, &nextButton })
        addAndMakeVisible (*button);

    // The bar's clicks go to the editor; its buttons keep the keys with the editor.
    for (auto* button : { &addButton, static_cast<PresetButton*> (&displayButton), &previousButton, &nextButton })
        button->setMouseClickGrabsKeyboardFocus (false);

    addButton.onClick = [this] { controller->savePresetFlow(); };
    previousButton.onClick = [this] { controller->previousPreset(); };
    nextButton.onClick = [this] { controller->nextPreset(); };
    displayButton.onClick = [this] { controller->togglePresetPopup(); };
}

Controller::Bar::~Bar()
{
    // The overlay is deleted at the start of the destructor, while the bar and its buttons are
    // still whole.
    flashOverlay.reset();
}

void Controller::Bar::setStyle (const Style& newStyle)
{
    // The buttons keep pointers to this copy of the style, so those pointers stay valid for the
    // bar's life and a new style shows after the repaints.
    style = newStyle;
    for (auto* button : { &addButton, static_cast<PresetButton*> (&displayButton), &previousButton, &nextButton })
    {
        button->setStyle (&style);
        button->repaint();
    }
    repaint();
}

void Controller::Bar::showName (const juce::String& text, const juce::String& marker, const juce::String& tooltip)
{
    displayButton.setText (text, marker);
    // The tooltip is also kept here so that getShownTooltip can return it.
    shownTooltip = tooltip;
    displayButton.setTooltip (tooltip);
}

void Controller::Bar::setFlashOverlay (std::unique_ptr<FlashOverlay> overlay)
{
    flashOverlay = std::move (overlay);
    // The overlay is added only if it is not already a child of this bar, and addChildComponent
    // keeps it hidden until a flash starts; a null overlay just drops the previous one.
    if (flashOverlay != nullptr && flashOverlay->getParentComponent() != this)
        addChildComponent (*flashOverlay);
}

void Controller::Bar::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    g.setColour (style.barColour);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, style.cornerRadius);

    // The outline is inset by half its thickness so the stroke stays inside the bar: with t = 2 on
    // a 100 by 30 bar it is drawn at (1, 1, 98, 28).
    const float t = style.barOutlineThickness;
    if (t > 0.0f)
    {
        g.setColour (style.barOutlineColour);
        g.drawRoundedRectangle (t * 0.5f, t * 0.5f, juce::jmax (0.0f, w - t), juce::jmax (0.0f, h - t),
                                style.cornerRadius, t);
    }
}

void Controller::Bar::paintOverChildren (juce::Graphics& g)
{
    if (onPaintOverChildren)
        onPaintOverChildren (g);
}

void Controller::Bar::resized()
{
    // The width is split into 28 units: 2 for "+", 22 for the name, 2 each for "<" and ">".
    // Integer division leaves the remainder uncovered on the right; a 300 px bar gives u = 10, so
    // the buttons end at 280. The overlay follows the display button's bounds.
    const int u = getWidth() / 28;
    const int h = getHeight();
    addButton.setBounds (0, 0, 2 * u, h);
    displayButton.setBounds (2 * u, 0, 22 * u, h);
    previousButton.setBounds (24 * u, 0, 2 * u, h);
    nextButton.setBounds (26 * u, 0, 2 * u, h);
    if (flashOverlay != nullptr)
        flashOverlay->setBounds (displayButton.getBounds());
}
}
