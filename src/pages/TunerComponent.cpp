/*
 * The tuner popup: a card with a title that switches fast mode, a reference-pitch control, a mute
 * toggle, note, frequency and cents labels, and a tick meter. A 16 ms timer calls advance. It
 * polls fast mode, eases the hover and flash mixes, hands the latest reading to the display,
 * copies the display's texts and colours into the labels, and repaints only the part of the meter
 * that changed. The mixes reach the painters as component properties, which MuteLNF and
 * ReferenceControl read back while painting. readTunerSnapshot builds a Reading from the
 * processor's tuner snapshot.
 */
#include "pages/TunerComponent.h"
#include "ui/CardPainter.h"
#include "ui/Typefaces.h"
#include "processor/PluginProcessor.h"
#include "ui/Palette.h"

#include <cmath>

namespace keltav
{
using namespace tuner;

namespace
{
    const juce::Colour referenceBlue { Palette::tunerReferenceBlue() };
    const juce::Colour muteOff { Palette::controlFill() }, muteOffHover { Palette::muteOffHover() };
    const juce::Colour muteOn { Palette::muteOn() }, muteOnHover { Palette::muteOnHover() };
    const juce::Colour muteFlashColour { Palette::flash() };

    // The reference stays within 390..470 Hz, and 440 Hz is what a double-click restores and what
    // a non-finite reading falls back to.
    constexpr float minReference = 390.0f, maxReference = 470.0f, defaultReference = 440.0f;
    constexpr double hoverSeconds = 0.15, flashSeconds = 0.15;

    const juce::Identifier muteHoverMix { "kel_muteHoverMix" };
    const juce::Identifier muteClickFlashMix { "kel_muteClickFlashMix" };
    const juce::Identifier refHoverMix { "kel_refHoverMix" };

    // Non-finite input such as NaN or infinity gives 440 instead of a clamped value, so a bad
    // getter never yields an edge value. 500 gives 470.
    float clampReference (float hz) noexcept
    {
        return std::isfinite (hz) ? juce::jlimit (minReference, maxReference, hz) : defaultReference;
    }

    // The rectangle starts at local 10,10 with a 10 px margin on every side, and its size never
    // goes negative: a 15 px wide bounds gives width 0.
    juce::Rectangle<int> textArea (juce::Rectangle<int> bounds)
    {
        return { 10, 10, juce::jmax (0, bounds.getWidth() - 20), juce::jmax (0, bounds.getHeight() - 20) };
    }

    void drawTunerTick (juce::Graphics& g, const MeterDrawing& drawing, const MeterTick& tick)
    {
        const auto r = tickBounds (drawing, tick);
        g.setColour (tick.colour);
        // The corner radius is half the shorter side, so every tick is drawn as a pill, or as a
        // circle when it is square.
        g.fillRoundedRectangle (r, juce::jmin (r.getWidth() * 0.5f, r.getHeight() * 0.5f));
    }
}

//==============================================================================
TunerComponent::ReferenceControl::ReferenceControl() = default;

// Every change of the reference goes through here: clamp, push to the callback, repaint. Storing
// 471 stores and sends 470.
void TunerComponent::ReferenceControl::store (float newValue)
{
    value = juce::jlimit (minReference, maxReference, newValue);
    if (setReference)
        setReference (value);
    repaint();
}

void TunerComponent::ReferenceControl::mouseEnter (const juce::MouseEvent&) { repaint(); }
void TunerComponent::ReferenceControl::mouseExit (const juce::MouseEvent&)  { repaint(); }

// The value is re-read before the drag starts, so the drag begins from the reference as it is now
// even if something else changed it.
void TunerComponent::ReferenceControl::mouseDown (const juce::MouseEvent& e)
{
    if (getReference)
        value = clampReference (getReference());
    dragging = true;
    dragStartY = e.getPosition().y;
    dragStartValue = value;
    repaint();
}

void TunerComponent::ReferenceControl::mouseDrag (const juce::MouseEvent& e)
{
    // 1 Hz per 8 pixels, up raises; halves round away from zero.
    const double steps = -(double) (e.getPosition().y - dragStartY) * 0.125;
    // Moving up 12 px gives steps 1.5, rounded to 2, so +2 Hz. Moving down 4 px gives -0.5,
    // rounded to -1. The offset is always taken from the press, so rounding does not build up over
    // the drag.
    store (dragStartValue + (float) std::round (steps));
}

void TunerComponent::ReferenceControl::mouseUp (const juce::MouseEvent&)
{
    // Clearing dragging lets paint follow the getter again, and the final store pushes the settled
    // value once more.
    dragging = false;
    store (value);
}

void TunerComponent::ReferenceControl::mouseDoubleClick (const juce::MouseEvent&)
{
    store (defaultReference);
}

void TunerComponent::ReferenceControl::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // X11 wheel events come one per notch: one hertz each, from the reference as it is now.
    if (getReference && ! dragging)
        value = clampReference (getReference());
    // A zero deltaY, such as a horizontal-only scroll, changes nothing.
    if (wheel.deltaY > 0.0f)
        store (value + 1.0f);
    else if (wheel.deltaY < 0.0f)
        store (value - 1.0f);
}

bool TunerComponent::ReferenceControl::hitTest (int x, int y)
{
    // The whole rectangle takes clicks, including the transparent areas around the text.
    return getLocalBounds().contains (x, y);
}

void TunerComponent::ReferenceControl::paint (juce::Graphics& g)
{
    // Follows changes made elsewhere, except while the user drags it.
    if (! dragging && getReference)
        value = clampReference (getReference());

    const auto bounds = getLocalBounds().toFloat();
    juce::Colour textColour = referenceBlue;
    if (dragging)
    {
        g.setColour (referenceBlue);
        g.fillRoundedRectangle (bounds, 12.0f);
        textColour = juce::Colours::white;
    }
    else
    {
        const auto* property = getProperties().getVarPointer (refHoverMix);
        // When the timer has set an eased mix, that mix is used. Otherwise the hover is all or
        // nothing from the mouse position. The highlight reaches at most 50% alpha.
        const float hover = property != nullptr ? (float) (double) *property : (isMouseOver (false) ? 1.0f : 0.0f);
        if (hover > 0.0005f)
        {
            g.setColour (withSafeAlpha (referenceBlue, juce::jlimit (0.0f, 1.0f, hover) * 0.5f));
            g.fillRoundedRectangle (bounds, 12.0f);
        }
    }

    g.setColour (textColour);
    g.setFont (mediumFont (18.0f));
    // The value is rounded for display: 440.4 shows as "A: 440 Hz".
    g.drawFittedText ("A: " + juce::String (std::lroundf (value)) + " Hz", textArea (getLocalBounds()),
                      juce::Justification::centred, 1);
}

//==============================================================================
void TunerComponent::MuteLNF::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                                  bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto& props = button.getProperties();
    const auto* hoverProperty = props.getVarPointer (muteHoverMix);
    // This is the same fallback as the reference control: an eased property wins over the
    // instantaneous highlighted flag.
    float hover = hoverProperty != nullptr ? (float) (double) *hoverProperty : (shouldDrawButtonAsHighlighted ? 1.0f : 0.0f);
    // A NaN or infinite mix is treated as no hover.
    hover = std::isfinite (hover) ? juce::jlimit (0.0f, 1.0f, hover) : 0.0f;

    // The toggle state picks the colour pair, and the hover mix moves between that pair's normal
    // and hover colours.
    const auto fill = button.getToggleState() ? muteOn.interpolatedWith (muteOnHover, hover)
                                              : muteOff.interpolatedWith (muteOffHover, hover);
    const auto bounds = button.getLocalBounds().toFloat();
    g.setColour (fill);
    g.fillRoundedRectangle (bounds, 12.0f);

    // The flash is the larger of the held-down state and the decaying click flash, so a held press
    // stays fully flashed. At full flash the overlay is 30% alpha.
    float flash = shouldDrawButtonAsDown ? 1.0f : 0.0f;
    if (const auto* flashProperty = props.getVarPointer (muteClickFlashMix))
        flash = juce::jmax (flash, (float) (double) *flashProperty);
    if (flash > 0.0005f)
    {
        g.setColour (withSafeAlpha (muteFlashColour, 0.3f * flash));
        g.fillRoundedRectangle (bounds, 12.0f);
    }
}

void TunerComponent::MuteLNF::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setColour (juce::Colours::white);
    g.setFont (mediumFont (18.0f));
    g.drawFittedText (button.getButtonText(), textArea (button.getLocalBounds()), juce::Justification::centred, 1);
}

//==============================================================================
TunerComponent::TunerComponent (std::function<Reading()> readingSource, std::function<void()> closeCallback)
    : getReading (std::move (readingSource)), onClose (std::move (closeCallback))
{
    setOpaque (false);

    addAndMakeVisible (titleLabel);
    titleLabel.setText ("TUNER", juce::dontSendNotification);
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setFont (mediumFont (50.0f));
    titleLabel.setInterceptsMouseClicks (false, false);   // a release over it switches the fast mode
    refreshTitleColour();

    addAndMakeVisible (referenceControl);
    // The control gets 440 when no reference getter has been installed, so its own calls never hit
    // an empty function.
    referenceControl.getReference = [this] { return getReference ? getReference() : defaultReference; };
    referenceControl.setReference = [this] (float hz) {
        if (setReference)
            setReference (hz);
    };

    addAndMakeVisible (noteLabel);
    noteLabel.setJustificationType (juce::Justification::centred);
    noteLabel.setFont (boldFont (96.0f));
    noteLabel.setInterceptsMouseClicks (false, false);
    noteLabel.setText ("-", juce::dontSendNotification);
    noteLabel.setColour (juce::Label::textColourId, withSafeAlpha (noteColour, 0.4f));

    for (auto* label : { &frequencyLabel, &centsLabel })
    {
        addAndMakeVisible (*label);
        label->setJustificationType (juce::Justification::centred);
        label->setColour (juce::Label::textColourId, textBlue);
        label->setFont (mediumFont (20.0f));
        label->setInterceptsMouseClicks (false, false);
    }

    addAndMakeVisible (muteToggle);
    muteToggle.setWantsKeyboardFocus (false);
    muteToggle.setMouseClickGrabsKeyboardFocus (false);
    muteToggle.setLookAndFeel (&muteLnf);
    muteToggle.setClickingTogglesState (true);
    // The tuner opens with the toggle on.
    muteToggle.setToggleState (true, juce::dontSendNotification);
    muteToggle.addListener (this);

    // 16 ms gives about 60 updates a second for the animations and the readings.
    startTimer (16);
}

TunerComponent::~TunerComponent()
{
    // The timer stops first so advance cannot run during teardown. The listener and look-and-feel
    // are detached before the members they point at go away.
    stopTimer();
    muteToggle.removeListener (this);
    muteToggle.setLookAndFeel (nullptr);
}

void TunerComponent::setFastModeCallbacks (std::function<bool()> getter, std::function<void (bool)> setter)
{
    getFastMode = std::move (getter);
    setFastMode = std::move (setter);
    // The getter is read at once so the title colour is right before the first tick.
    if (getFastMode)
        fastMode = getFastMode();
    refreshTitleColour();
}

void TunerComponent::refreshTitleColour()
{
    titleLabel.setColour (juce::Label::textColourId, fastMode ? noteColour : referenceBlue);
}

//==============================================================================
void TunerComponent::resized()
{
    const int w = getWidth();
    titleLabel.setBounds (18, 40, 192, 40);
    referenceControl.setBounds ((w - 96) / 2, 40, 96, 40);
    muteToggle.setBounds (w - 128, 40, 96, 40);

    // The frequency label moves up 16 px into the note row, and the cents label sits below the
    // meter row.
    const auto r = keltav::tuner::viewRows (w, getHeight());
    noteLabel.setBounds (8, 8 + r.title, r.innerWidth, r.note);
    frequencyLabel.setBounds (8, 8 + r.title + r.note - 16, r.innerWidth, r.frequency);
    centsLabel.setBounds (8, 8 + r.title + r.note - 16 + r.frequency + r.meter, r.innerWidth, r.cents);
}

void TunerComponent::timerCallback()
{
    advance (clock());
}

void TunerComponent::advance (double now)
{
    // Fast mode is polled before the display advances, so the reading is processed in the mode
    // that is current now.
    if (getFastMode)
    {
        const bool polled = getFastMode();
        if (polled != fastMode)
        {
            fastMode = polled;
            refreshTitleColour();
        }
    }

    updateAnimations (now);

    if (getReading)
    {
        const auto reading = getReading();
        // The reading is passed by address. nullptr tells the display there is no source at all.
        display.advance (now, &reading, fastMode);
    }
    else
    {
        display.advance (now, nullptr, fastMode);
    }

    noteLabel.setText (display.shownName, juce::dontSendNotification);
    noteLabel.setColour (juce::Label::textColourId, withSafeAlpha (noteColour, display.noteAlpha()));
    frequencyLabel.setText (display.frequencyLabel, juce::dontSendNotification);
    frequencyLabel.setColour (juce::Label::textColourId, display.textColour);
    centsLabel.setText (display.centsLabel, juce::dontSendNotification);
    centsLabel.setColour (juce::Label::textColourId, display.textColour);

    repaintChangedParts();
}

void TunerComponent::repaintChangedParts()
{
    // The labels and the title repaint themselves when their text or colour changes.
    auto meter = meterCommands (display, meterArea (getWidth(), getHeight()), meterLook);
    // The new meter commands are compared with the last ones requested, and only their differing
    // area is repainted. The stored commands are then replaced for the next comparison.
    const auto changed = meterChangeArea (requestedMeter, meter);
    if (! changed.isEmpty())
        repaint (changed);
    requestedMeter = std::move (meter);

    // The reference control shows the reference as it reads it while painting.
    if (! referenceControl.isDragging() && referenceControl.getReference
        && clampReference (referenceControl.getReference()) != referenceControl.getValue())
        referenceControl.repaint();
}

void TunerComponent::updateAnimations (double now)
{
    // A mix is handed over as a property; the component repaints only when it changed.
    const auto store = [] (juce::Component& c, const juce::Identifier& id, float value) {
        const auto* old = c.getProperties().getVarPointer (id);
        if (old != nullptr && (double) *old == (double) value)
            return;
        c.getProperties().set (id, (double) value);
        c.repaint();
    };

    muteHover.follow (muteToggle.isMouseOverOrDragging() ? 1.0f : 0.0f, now, hoverSeconds);
    store (muteToggle, muteHoverMix, muteHover.value);

    muteFlash.update (now);
    // After the flash ends, its value is pinned to 0 so the property settles and repaints stop.
    if (! muteFlash.running)
        muteFlash.value = 0.0f;
    store (muteToggle, muteClickFlashMix, muteFlash.value);

    referenceHover.follow (referenceControl.isMouseOverOrDragging() ? 1.0f : 0.0f, now, hoverSeconds);
    store (referenceControl, refHoverMix, referenceHover.value);
}

void TunerComponent::buttonClicked (juce::Button* button)
{
    // Clicking already flipped the toggle state, so the callback receives the new mute state.
    if (button != &muteToggle)
        return;

    if (onMuteChanged)
        onMuteChanged (muteToggle.getToggleState());

    // The flash restarts at full and eases to 0 over 0.15 s. The property is set now so the next
    // paint shows the flash before the timer runs.
    muteFlash.value = 1.0f;
    muteFlash.startTo (0.0f, clock(), flashSeconds);
    muteToggle.getProperties().set (muteClickFlashMix, 1.0);
    repaint();
}

void TunerComponent::mouseDown (const juce::MouseEvent& e)
{
    // The catcher behind the view handles ordinary outside clicks; this covers a press
    // that reaches the view from outside its bounds all the same.
    if (! getLocalBounds().contains (e.getPosition()) && onClose)
        onClose();
}

void TunerComponent::mouseUp (const juce::MouseEvent& e)
{
    // Only a release inside the title's bounds switches fast mode. The title ignores mouse clicks,
    // so the event reaches the view.
    if (! titleLabel.getBounds().contains (e.getPosition()))
        return;

    fastMode = ! fastMode;
    if (setFastMode)
        setFastMode (fastMode);
    refreshTitleColour();
    repaint (titleLabel.getBounds());
}

//==============================================================================
CardStyle tunerCardStyle()
{
    // These are the default card values with deeper shadows, a faint white outline and gloss, and
    // a 16 px corner.
    auto style = defaultCardStyle();
    style.shadow1OffsetY = 15.0f;
    style.shadow2OffsetY = 4.0f;
    style.outlineColour = juce::Colours::white.withAlpha (0.18f);
    style.glossColour = juce::Colours::white.withAlpha (0.08f);
    style.cornerRadius = 16.0f;
    return style;
}

void TunerComponent::paint (juce::Graphics& g)
{
    drawCard (g, getLocalBounds().toFloat(), tunerCardStyle());
    const auto area = meterArea (getWidth(), getHeight());
    drawTunerMeter (*this, g, area.getX(), area.getY(), area.getWidth(), area.getHeight());
}

void drawTunerMeter (const TunerComponent& view, juce::Graphics& g, float x, float y, float w, float h)
{
    // The meter commands are rebuilt from the view's current display and look for the given area,
    // the same way repaintChangedParts computes them.
    const auto drawing = meterCommands (view.getDisplay(), { x, y, w, h }, view.getMeterLook());
    for (const auto& tick : drawing.ticks)
        drawTunerTick (g, drawing, tick);
}

//==============================================================================
TunerComponent::Reading readTunerSnapshot (KelTavAmpAudioProcessor& p)
{
    // The snapshot is read once, and each field is copied into the Reading from that single read.
    const auto r = p.tunerSnapshot.read();
    TunerComponent::Reading reading;
    reading.frequency = r.frequencyHz;
    reading.cents = r.cents;
    reading.confidence = r.confidence;
    reading.level = r.level;
    reading.hasSignal = r.hasSignal;
    reading.midiNote = r.midiNote;
    reading.timestamp = r.timeSeconds;
    // The shown name is derived from the MIDI note here instead of being taken from the snapshot.
    reading.noteName = noteName (r.midiNote, true);
    return reading;
}
} // namespace keltav
