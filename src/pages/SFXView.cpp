/*
 * Builds the effects rack page: fourteen knobs for delay, reverb and chorus, image toggles for the
 * on switches and modes, and a value overlay for each knob. Most controls are bound through
 * attachments; the delay Time knob has none and shows either milliseconds from delayRackTime or a
 * note-division index from delayRackDivision, depending on delayRackSync. It writes whichever
 * parameter its current range belongs to and opens and closes host gestures itself. A range switch
 * requested while the mouse holds the knob is deferred and applied on release. Overlay texts come
 * from free functions that read parameters through a lookup, so they work without a page.
 */
#include "pages/SFXView.h"
#include "ui/Typefaces.h"
#include "processor/PluginProcessor.h"
#include "BinaryData.h"

#include <cmath>

namespace keltav
{
//==============================================================================
namespace
{
    struct SfxKnobInfo
    {
        SfxKnob knob;
        const char* parameterId;
    };

    // Entry i must carry SfxKnob value i, since sfxKnobParameterId indexes this table by the enum;
    // its order must also match knobBounds and knobsInOverlayOrder, which the constructor and
    // resized pair index by index.
    constexpr SfxKnobInfo sfxKnobTable[numSfxKnobs] = {
        { SfxKnob::delayTime, paramIds::delayRackTime },          { SfxKnob::delayFeedback, paramIds::delayRackFeedback },
        { SfxKnob::delayModDepth, paramIds::delayRackModDepth },  { SfxKnob::delayMix, paramIds::delayRackMix },
        { SfxKnob::delayLevel, paramIds::delayRackLevel },        { SfxKnob::reverbPredelay, paramIds::reverbRackPredelay },
        { SfxKnob::reverbDecay, paramIds::reverbRackDecay },      { SfxKnob::reverbHpf, paramIds::reverbRackHpf },
        { SfxKnob::reverbLpf, paramIds::reverbRackLpf },          { SfxKnob::reverbMix, paramIds::reverbRackMix },
        { SfxKnob::reverbTail, paramIds::reverbRackTail },        { SfxKnob::chorusRate, paramIds::chorusRackRate },
        { SfxKnob::chorusDepth, paramIds::chorusRackDepth },      { SfxKnob::chorusMix, paramIds::chorusRackMix },
    };

    // Rounds to a whole percent: 0.456 gives "46%".
    juce::String percent (float fraction) { return juce::String (juce::roundToInt (fraction * 100.0f)) + "%"; }

    // Converts the stored 0..1 value back into the parameter's own units.
    float plainValue (const juce::RangedAudioParameter& p) { return p.convertFrom0to1 (p.getValue()); }

    juce::Image embeddedImage (const void* data, int size)
    {
        return juce::ImageCache::getFromMemory (data, size);
    }

    // The number of choices of a choice parameter; any other parameter, or null, gives -1, which
    // the constructor uses to reject a division parameter of the wrong kind.
    int divisionCount (const juce::RangedAudioParameter* p)
    {
        if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (p))
            return choice->choices.size();
        return -1;
    }

    // The default's plain value rounded and clamped into 0..count-1: with 8 choices a default of
    // 3.4 gives 3; with a count of 0 or -1 the result is 0.
    int divisionDefaultIndex (const juce::RangedAudioParameter& p, int count)
    {
        const int index = juce::roundToInt (p.convertFrom0to1 (p.getDefaultValue()));
        return juce::jlimit (0, juce::jmax (count - 1, 0), index);
    }

    void drawImageCropped (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area)
    {
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        // fillDestination scales the image to cover the whole area, keeping its aspect, and crops
        // what overflows.
        g.drawImage (image, area, juce::RectanglePlacement::fillDestination);
    }

    // Rectangles in page coordinates.
    const juce::Rectangle<int> knobBounds[numSfxKnobs] = {
        { 400, 96, 64, 64 },  { 480, 96, 64, 64 },  { 608, 96, 64, 64 },  { 736, 96, 64, 64 },  { 816, 96, 64, 64 },
        { 280, 256, 64, 64 }, { 376, 256, 64, 64 }, { 568, 256, 64, 64 }, { 664, 256, 64, 64 }, { 760, 256, 64, 64 },
        { 472, 256, 64, 64 }, { 360, 416, 64, 64 }, { 488, 416, 64, 64 }, { 616, 416, 64, 64 },
    };

    const juce::Rectangle<int> delayOnBounds { 888, 96, 64, 64 }, delaySyncBounds { 312, 87, 80, 80 },
        delayModModeBounds { 560, 96, 32, 64 }, delayStereoBounds { 688, 96, 32, 64 },
        reverbOnBounds { 848, 225, 96, 112 }, chorusOnBounds { 792, 416, 64, 64 },
        chorusPrePostBounds { 704, 416, 64, 64 };

    // The chorus knobs sit lower in their wells than the overlay disc: grown by 8, 1 right, 1 up.
    juce::Rectangle<int> chorusOverlayBounds (juce::Rectangle<int> knob)
    {
        // Worked: a 64-pixel knob at (360, 416) gives an 80-pixel square at (353, 407), moving the
        // centre from (392, 448) to (393, 447).
        return { knob.getX() - 7, knob.getY() - 9, juce::jmax (0, knob.getWidth() + 16), juce::jmax (0, knob.getHeight() + 16) };
    }

    bool isChorusKnob (SfxKnob k) { return k == SfxKnob::chorusRate || k == SfxKnob::chorusDepth || k == SfxKnob::chorusMix; }
}

const char* sfxKnobParameterId (SfxKnob knob)
{
    // Relies on the table's order matching the enum's values.
    return sfxKnobTable[(int) knob].parameterId;
}

// Maps a 0..1 control to 0.1·100^(v^k) seconds: 0 gives 0.1 s and 1 gives 10 s, and k is chosen so
// 0.5 gives 0.1·40 = 4 s, because 0.5^k equals log 40 / log 100. Out-of-range input is clamped
// first.
float sfxDecaySeconds (float control)
{
    const float v = juce::jlimit (0.0f, 1.0f, control);
    const float k = std::log (std::log (40.0f) / std::log (100.0f)) / std::log (0.5f);
    return 0.1f * std::pow (100.0f, std::pow (v, k));
}

// raw is in the parameter's own units and normalised is 0..1; each knob formats one of them, e.g.
// a delayLevel raw of -6 gives "-6.0dB" and a delayMix at 0.25 normalised gives "25%".
juce::String formatSfxKnobValue (SfxKnob knob, float raw, float normalised)
{
    switch (knob)
    {
        case SfxKnob::delayTime:      return juce::String (juce::roundToInt (raw)) + "ms";
        case SfxKnob::delayFeedback:  return percent (raw);
        case SfxKnob::delayLevel:     return juce::String (raw, 1) + "dB";
        case SfxKnob::reverbPredelay: return juce::String (juce::roundToInt (raw)) + "ms";
        // The decay parameter's raw value is read as a 0..1 control and turned into seconds here.
        case SfxKnob::reverbDecay:    return juce::String (sfxDecaySeconds (raw), 2) + "s";
        case SfxKnob::reverbHpf:
        case SfxKnob::reverbLpf:      return juce::String (juce::roundToInt (raw)) + "hz";
        case SfxKnob::chorusRate:     return juce::String (raw, 2) + "hz";
        case SfxKnob::delayModDepth:
        case SfxKnob::delayMix:
        case SfxKnob::reverbMix:
        case SfxKnob::reverbTail:
        case SfxKnob::chorusDepth:
        case SfxKnob::chorusMix:      return percent (normalised);
    }
    // Reached only for a value outside the listed knobs, giving empty text.
    return {};
}

juce::String sfxKnobOverlayText (SfxKnob knob, const SfxParameterLookup& find)
{
    // Without a lookup, or when a parameter is missing, the overlay text is empty.
    if (! find)
        return {};

    if (knob == SfxKnob::delayTime)
    {
        auto* sync = find (paramIds::delayRackSync);
        // With Sync on, Time shows the division's text instead of milliseconds, and empty text
        // when no division parameter exists.
        if (sync != nullptr && plainValue (*sync) > 0.5f)
        {
            auto* division = find (paramIds::delayRackDivision);
            return division != nullptr ? division->getCurrentValueAsText() : juce::String();
        }
    }

    auto* p = find (sfxKnobParameterId (knob));
    if (p == nullptr)
        return {};

    return formatSfxKnobValue (knob, plainValue (*p), p->getValue());
}

//==============================================================================
SFXView::ImageToggleButton::ImageToggleButton (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                                               juce::Image img, bool onlyWhileActive)
    : image (std::move (img)), drawOnlyWhileActive (onlyWhileActive)
{
    // The inner toggle holds the state through the attachment; this component takes all clicks
    // itself and draws the image.
    toggle.setClickingTogglesState (true);
    attachment = makeButtonAttachment (state, parameterID, toggle);
    toggle.addListener (this);
    setInterceptsMouseClicks (true, false);
}

SFXView::ImageToggleButton::~ImageToggleButton()
{
    // The listener goes before the attachment is released.
    toggle.removeListener (this);
    attachment.reset();
}

void SFXView::ImageToggleButton::mouseDown (const juce::MouseEvent&)
{
    // Disabled buttons ignore clicks; updateStereoModeState disables the stereo switch this way in
    // mono.
    if (isEnabled() && toggle.isEnabled())
        toggle.triggerClick();
}

void SFXView::ImageToggleButton::paint (juce::Graphics& g)
{
    if (! image.isValid())
        return;

    // inverted flips which state counts as active: delayModMode is inverted, so its image shows
    // while its parameter is off.
    const bool active = inverted ? ! toggle.getToggleState() : toggle.getToggleState();
    // A button that draws only while active shows nothing otherwise, letting the rack art beneath
    // show through.
    if (drawOnlyWhileActive && ! active)
        return;

    drawImageCropped (g, image, getLocalBounds().toFloat());
}

std::unique_ptr<SFXView::ImageToggleButton> makeImageToggleButton (juce::AudioProcessorValueTreeState& state,
                                                                   const juce::String& parameterID,
                                                                   juce::Image image, bool drawOnlyWhileActive)
{
    return std::make_unique<SFXView::ImageToggleButton> (state, parameterID, std::move (image), drawOnlyWhileActive);
}

//==============================================================================
SFXView::ImageStateButton::ImageStateButton (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                                             juce::Image offImg, juce::Image onImg)
    : offImage (std::move (offImg)), onImage (std::move (onImg))
{
    toggle.setClickingTogglesState (true);
    attachment = makeButtonAttachment (state, parameterID, toggle);
    toggle.addListener (this);
    setInterceptsMouseClicks (true, false);
}

SFXView::ImageStateButton::~ImageStateButton()
{
    toggle.removeListener (this);
    attachment.reset();
}

void SFXView::ImageStateButton::mouseDown (const juce::MouseEvent&)
{
    toggle.triggerClick();
}

void SFXView::ImageStateButton::paint (juce::Graphics& g)
{
    // Either image may have failed to load; then that state draws nothing.
    const auto& image = toggle.getToggleState() ? onImage : offImage;
    if (image.isValid())
        drawImageCropped (g, image, getLocalBounds().toFloat());
}

//==============================================================================
SFXView::SFXView (KelTavAmpAudioProcessor& p)
    : EditorPage (BinaryData::TAV_RACK_BG_png, BinaryData::TAV_RACK_BG_pngSize),
      processor (p),
      reverbSwitchImage (embeddedImage (BinaryData::TAV_RACK_REV_SWITCH_ON_png, BinaryData::TAV_RACK_REV_SWITCH_ON_pngSize)),
      delaySwitchImage (embeddedImage (BinaryData::TAV_RACK_DLY_SWITCH_ON_png, BinaryData::TAV_RACK_DLY_SWITCH_ON_pngSize)),
      chorusSwitchImage (embeddedImage (BinaryData::LED_RACK_CHO_SWITCH_ON_png, BinaryData::LED_RACK_CHO_SWITCH_ON_pngSize)),
      stereoSwitchImage (embeddedImage (BinaryData::TAV_DLY_MS_png, BinaryData::TAV_DLY_MS_pngSize)),
      syncSwitchImage (embeddedImage (BinaryData::TAV_DLY_SYNC_png, BinaryData::TAV_DLY_SYNC_pngSize)),
      modModeImage (embeddedImage (BinaryData::TAV_DLY_CHO_png, BinaryData::TAV_DLY_CHO_pngSize)),
      chorusPositionOnImage (embeddedImage (BinaryData::TAV_RACK_CHO_LED_ON_png, BinaryData::TAV_RACK_CHO_LED_ON_pngSize)),
      chorusPositionOffImage (embeddedImage (BinaryData::TAV_RACK_CHO_LED_OFF_png, BinaryData::TAV_RACK_CHO_LED_OFF_pngSize)),
      delayKnobImage (embeddedImage (BinaryData::TAV_RACK_DLY_KNOB_png, BinaryData::TAV_RACK_DLY_KNOB_pngSize)),
      reverbKnobImage (embeddedImage (BinaryData::TAV_RACK_REV_KNOB_png, BinaryData::TAV_RACK_REV_KNOB_pngSize)),
      chorusKnobImage (embeddedImage (BinaryData::TAV_RACK_CHO_KNOB_png, BinaryData::TAV_RACK_CHO_KNOB_pngSize)),
      delayKnobLook (std::make_unique<ImageKnobLookAndFeel> (delayKnobImage, ImageKnobLookAndFeel::Placement::sliderBounds)),
      reverbKnobLook (std::make_unique<ImageKnobLookAndFeel> (reverbKnobImage, ImageKnobLookAndFeel::Placement::sliderBounds)),
      chorusKnobLook (std::make_unique<ImageKnobLookAndFeel> (chorusKnobImage, ImageKnobLookAndFeel::Placement::sliderBounds))
{
    // Every attachment and the overlays' lookup use this tree.
    auto& state = processor.parameters;

    // The look pointers handed out here belong to the page; the destructor clears them from every
    // knob.
    const auto setUpKnob = [this] (InteractiveSlider& knob, juce::LookAndFeel& look) {
        knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        knob.setLookAndFeel (&look);
        addAndMakeVisible (knob);
    };

    for (auto* knob : { &delayTime, &delayFeedback, &delayModDepth, &delayMix, &delayLevel })
        setUpKnob (*knob, *delayKnobLook);

    delayOn = makeImageToggleButton (state, paramIds::delayRackOn, delaySwitchImage, true);
    delaySync = makeImageToggleButton (state, paramIds::delayRackSync, syncSwitchImage, true);
    delayModMode = makeImageToggleButton (state, paramIds::delayRackModMode, modModeImage, true);
    delayModMode->inverted = true;
    delayStereoMode = makeImageToggleButton (state, paramIds::delayRackStereoMode, stereoSwitchImage, true);
    for (auto* button : { delayOn.get(), delayModMode.get(), delayStereoMode.get(), delaySync.get() })
        addAndMakeVisible (*button);

    // delayTime gets no attachment: its range and units change with Sync, so the handlers below
    // write it.
    delayFeedbackAttachment = makeSliderAttachment (state, paramIds::delayRackFeedback, delayFeedback);
    delayModDepthAttachment = makeSliderAttachment (state, paramIds::delayRackModDepth, delayModDepth);
    delayMixAttachment = makeSliderAttachment (state, paramIds::delayRackMix, delayMix);
    delayLevelAttachment = makeSliderAttachment (state, paramIds::delayRackLevel, delayLevel);

    // The Time knob edits milliseconds or, with Sync on, the note division.
    delayTimeParameter = dynamic_cast<juce::AudioParameterFloat*> (state.getParameter (paramIds::delayRackTime));
    // Kept only when the division parameter is a choice parameter, so divisionCount below never
    // sees another kind.
    delayDivisionParameter = divisionCount (state.getParameter (paramIds::delayRackDivision)) >= 0
                                 ? state.getParameter (paramIds::delayRackDivision) : nullptr;

    // Each handler wraps whatever handler the knob already had instead of replacing it; a value
    // change writes the parameter before the earlier handler runs.
    delayTime.onValueChange = [this, previous = delayTime.onValueChange] {
        writeDelayTimeParameter();
        if (previous)
            previous();
    };
    // The earlier handler runs first, then the gesture opens on the parameter of the current mode.
    delayTime.onDragStart = [this, previous = delayTime.onDragStart] {
        if (previous)
            previous();
        timeKnobDragStarted();
    };
    delayTime.onDragEnd = [this, previous = delayTime.onDragEnd] {
        if (previous)
            previous();
        timeKnobDragEnded();
    };
    delaySync->getToggle().onClick = [this] { updateDelayTimeDisplay(); };
    // Lets the page see the Time knob's mouseUp, for the deferred range switch and the Alt-click
    // reset.
    delayTime.addMouseListener (this, false);

    // The cast gives the initializer list a single element type.
    for (auto* knob : { &reverbPredelay, &reverbDecay, static_cast<InteractiveSlider*> (&reverbHpf), &reverbLpf,
                        &reverbMix, &reverbTail })
        setUpKnob (*knob, *reverbKnobLook);

    reverbOn = makeImageToggleButton (state, paramIds::reverbRackOn, reverbSwitchImage, true);
    addAndMakeVisible (*reverbOn);

    reverbPredelayAttachment = makeSliderAttachment (state, paramIds::reverbRackPredelay, reverbPredelay);
    reverbDecayAttachment = makeSliderAttachment (state, paramIds::reverbRackDecay, reverbDecay);
    reverbHpfAttachment = makeSliderAttachment (state, paramIds::reverbRackHpf, reverbHpf);
    reverbLpfAttachment = makeSliderAttachment (state, paramIds::reverbRackLpf, reverbLpf);
    reverbMixAttachment = makeSliderAttachment (state, paramIds::reverbRackMix, reverbMix);
    reverbTailAttachment = makeSliderAttachment (state, paramIds::reverbRackTail, reverbTail);

    for (auto* knob : { &chorusRate, &chorusDepth, &chorusMix })
        setUpKnob (*knob, *chorusKnobLook);

    chorusOn = makeImageToggleButton (state, paramIds::chorusRackOn, chorusSwitchImage, true);
    chorusPrePost = std::make_unique<ImageStateButton> (state, paramIds::chorusRackPrePost, chorusPositionOffImage,
                                                        chorusPositionOnImage);
    addAndMakeVisible (*chorusOn);
    addAndMakeVisible (*chorusPrePost);

    chorusRateAttachment = makeSliderAttachment (state, paramIds::chorusRackRate, chorusRate);
    chorusDepthAttachment = makeSliderAttachment (state, paramIds::chorusRackDepth, chorusDepth);
    chorusMixAttachment = makeSliderAttachment (state, paramIds::chorusRackMix, chorusMix);

    // Captures the tree by reference, and each overlay keeps a copy of this lookup, so the tree
    // must outlive the overlays.
    const SfxParameterLookup find = [&state] (const juce::String& id) { return state.getParameter (id); };
    const auto knobs = knobsInOverlayOrder();
    // Table entry i is paired with knob i of knobsInOverlayOrder.
    for (int i = 0; i < numSfxKnobs; ++i)
    {
        const auto knob = sfxKnobTable[i].knob;
        auto overlay = std::make_unique<rackKnobValueOverlay> (*knobs[(size_t) i],
                                                           [find, knob] { return sfxKnobOverlayText (knob, find); },
                                                           1500, 50, 150);
        overlay->font = mediumFont (15.0f);
        // Added hidden.
        addChildComponent (*overlay);
        knobOverlays[(size_t) i] = std::move (overlay);
    }

    // The editor calls these again once it is built; doing it here lets the page stand alone.
    updateDelayTimeDisplay();
    updateStereoModeState();

    reactTo (state, { paramIds::chorusRackPrePost }, [this] { repaintPrePostButton(); });
    reactTo (state, { paramIds::delayRackStereoMode }, [this] { updateStereoModeState(); });
    // Any of the three changing can change the Time knob's range or value.
    reactTo (state, { paramIds::delayRackSync, paramIds::delayRackTime, paramIds::delayRackDivision }, [this] { updateDelayTimeDisplay(); });
}

// The channel layout decides whether stereo mode is allowed, so it is re-checked before relaying
// out.
void SFXView::hostLayoutChanged()
{
    updateStereoModeState();
    resized();
}

SFXView::~SFXView()
{
    delayTime.removeMouseListener (this);
    for (auto* knob : knobsInOverlayOrder())
        knob->setLookAndFeel (nullptr);
}

// The order must match sfxKnobTable and knobBounds, which are indexed the same way.
std::vector<InteractiveSlider*> SFXView::knobsInOverlayOrder()
{
    return { &delayTime, &delayFeedback, &delayModDepth, &delayMix, &delayLevel,
             &reverbPredelay, &reverbDecay, &reverbHpf, &reverbLpf, &reverbMix, &reverbTail,
             &chorusRate, &chorusDepth, &chorusMix };
}

//==============================================================================
bool SFXView::syncIsOn() const
{
    const auto* sync = processor.parameters.getRawParameterValue (paramIds::delayRackSync);
    // A missing Sync parameter reads as off.
    return sync != nullptr && sync->load() > 0.5f;
}

// Null for TimeMode::none and whenever the chosen parameter was not found.
juce::RangedAudioParameter* SFXView::parameterFor (TimeMode mode) const
{
    switch (mode)
    {
        case TimeMode::milliseconds: return delayTimeParameter;
        case TimeMode::division:     return delayDivisionParameter;
        case TimeMode::none:         break;
    }
    return nullptr;
}

// If Sync is on without a division parameter, or off without a time parameter, neither branch runs
// and the knob keeps its previous range and mode.
void SFXView::updateDelayTimeDisplay()
{
    // Re-ranging under a held mouse would yank the knob; the release catches up.
    if (delayTime.isMouseButtonDown())
    {
        delayTimeDisplayPending = true;
        return;
    }

    delayTimeDisplayPending = false;

    // No modifiers for JUCE's own press-to-default: an Alt-press would reset before a drag
    // could begin. The page resets on an Alt-click's release instead (mouseUp).
    if (syncIsOn() && delayDivisionParameter != nullptr)
    {
        auto& division = *delayDivisionParameter;
        const int count = divisionCount (&division);
        const double top = (double) juce::jmax (count - 1, 0);
        // With 8 divisions the knob spans 0..7 in steps of 1, and a plain value of 3.4 shows as
        // index 3.
        const int index = juce::jlimit (0, juce::jmax (count - 1, 0), juce::roundToInt (plainValue (division)));

        timeMode = TimeMode::division;
        delayTime.setNormalisableRange ({ 0.0, top, 1.0, 1.0, false });
        delayTime.setValue ((double) index, juce::dontSendNotification);
        delayTime.setDoubleClickReturnValue (true, (double) divisionDefaultIndex (division, count), {});
    }
    else if (! syncIsOn() && delayTimeParameter != nullptr)
    {
        auto& time = *delayTimeParameter;
        const auto& range = time.getNormalisableRange();

        timeMode = TimeMode::milliseconds;
        // A copy of the time parameter's own range, so knob values are milliseconds exactly as the
        // parameter stores them.
        delayTime.setNormalisableRange ({ (double) range.start, (double) range.end, (double) range.interval,
                                          (double) range.skew, false });
        delayTime.setValue ((double) plainValue (time), juce::dontSendNotification);
        delayTime.setDoubleClickReturnValue (true, (double) time.convertFrom0to1 (time.getDefaultValue()), {});
    }

    // A 270-degree sweep that stops at both ends, set again after every range change.
    delayTime.setRotaryParameters (-juce::MathConstants<float>::pi * 0.75f, juce::MathConstants<float>::pi * 0.75f, true);
}

void SFXView::writeDelayTimeParameter()
{
    // The knob's value is in the units of the range it shows, which may lag "delayRackSync"
    // while the knob is held: write the parameter that range belongs to.
    float normalised = 0.0f;
    // timeMode only changes in updateDelayTimeDisplay, which waits for the mouse release, so a
    // held knob keeps writing the parameter its range came from.
    auto* target = parameterFor (timeMode);

    if (target == nullptr)
        return;

    if (timeMode == TimeMode::division)
    {
        const int count = divisionCount (target);
        // A knob value of 2.6 rounds to index 3, clamped into the choices before conversion.
        const int index = juce::jlimit (0, juce::jmax (count - 1, 0), juce::roundToInt (delayTime.getValue()));
        normalised = target->convertTo0to1 ((float) index);
    }
    else
    {
        const auto& range = target->getNormalisableRange();
        // Snapping to the range's interval keeps the written value on a legal step.
        normalised = range.convertTo0to1 (range.snapToLegalValue ((float) delayTime.getValue()));
    }

    // A re-sent unchanged value (after an Alt-click) is no change for the host.
    if (normalised != target->getValue())
        target->setValueNotifyingHost (normalised);
}

void SFXView::timeKnobDragStarted()
{
    // A gesture still open (a drag start without its end) is closed before the next opens.
    if (timeGestureParameter != nullptr)
        timeGestureParameter->endChangeGesture();

    // Remembered so the matching end goes to the same parameter.
    timeGestureParameter = parameterFor (timeMode);
    if (timeGestureParameter != nullptr)
        timeGestureParameter->beginChangeGesture();
}

void SFXView::timeKnobDragEnded()
{
    // Ends on the parameter the gesture began on, even when Sync flipped meanwhile.
    if (auto* p = std::exchange (timeGestureParameter, nullptr))
        p->endChangeGesture();

    // Drag end and mouseUp both call this; the first clears the pending flag, so the second does
    // nothing.
    timeKnobReleased();
}

void SFXView::timeKnobReleased()
{
    // Applies a range switch that arrived while the knob was held.
    if (delayTimeDisplayPending && ! delayTime.isMouseButtonDown())
        updateDelayTimeDisplay();
}

void SFXView::resetDelayTimeToDefault()
{
    auto* target = parameterFor (timeMode);
    if (target == nullptr)
        return;

    double shown = 0.0;
    float normalised = 0.0f;

    // Resets the parameter of the range currently shown, division index or milliseconds.
    if (timeMode == TimeMode::division)
    {
        const int index = divisionDefaultIndex (*target, divisionCount (target));
        shown = index;
        normalised = target->convertTo0to1 ((float) index);
    }
    else
    {
        const auto& range = target->getNormalisableRange();
        // The default is clamped into the range before it is shown and written.
        const float value = juce::jlimit (range.start, range.end, target->convertFrom0to1 (target->getDefaultValue()));
        shown = value;
        normalised = target->convertTo0to1 (value);
    }

    ParameterBinding::setNormalisedAsCompleteGesture (*target, normalised);

    // dontSendNotification keeps onValueChange from writing the parameter a second time.
    delayTime.setValue (shown, juce::dontSendNotification);
    delayTime.repaint();
}

void SFXView::mouseUp (const juce::MouseEvent& e)
{
    // Mouse events reach this page from the Time knob through the listener added in the
    // constructor; those from anything else are ignored here.
    if (e.eventComponent != &delayTime)
        return;

    timeKnobReleased();

    // Only an Alt-click with no drag resets, so an Alt-drag still moves the knob.
    if (e.mods.isAltDown() && ! e.mouseWasDraggedSinceMouseDown())
        resetDelayTimeToDefault();
}

//==============================================================================
void SFXView::updateStereoModeState()
{
    if (delayStereoMode == nullptr)
        return;

    // One input and one output channel counts as mono; mono forces the switch off and disables it.
    const bool mono = processor.getTotalNumInputChannels() == 1 && processor.getTotalNumOutputChannels() == 1;
    const auto* stored = processor.parameters.getRawParameterValue (paramIds::delayRackStereoMode);
    // The stored value is only read here: the toggle shows off in mono without sending a
    // notification.
    const bool on = ! mono && stored != nullptr && stored->load() > 0.5f;

    auto& toggle = delayStereoMode->getToggle();
    toggle.setToggleState (on, juce::dontSendNotification);
    toggle.setEnabled (! mono);
    delayStereoMode->setEnabled (! mono);
    delayStereoMode->repaint();
}

void SFXView::repaintPrePostButton()
{
    if (chorusPrePost != nullptr)
        chorusPrePost->repaint();
}

void SFXView::tickKnobOverlays (juce::uint32 nowMs)
{
    // The caller supplies the time; overlays that are null are skipped.
    for (auto& overlay : knobOverlays)
        if (overlay != nullptr)
            overlay->tick ((juce::int32) nowMs);
}

//==============================================================================
void SFXView::resized()
{
    // A control whose image failed to load keeps its previous bounds (empty unless set before)
    // instead of taking its place.
    const auto place = [] (juce::Component* c, bool imageValid, juce::Rectangle<int> bounds) {
        if (c != nullptr && imageValid)
            c->setBounds (bounds);
    };

    place (delayOn.get(), delaySwitchImage.isValid(), delayOnBounds);
    place (delaySync.get(), syncSwitchImage.isValid(), delaySyncBounds);
    place (delayModMode.get(), modModeImage.isValid(), delayModModeBounds);
    place (delayStereoMode.get(), stereoSwitchImage.isValid(), delayStereoBounds);
    place (reverbOn.get(), reverbSwitchImage.isValid(), reverbOnBounds);
    place (chorusOn.get(), chorusSwitchImage.isValid(), chorusOnBounds);
    // Only the on image is checked for the chorus position button.
    place (chorusPrePost.get(), chorusPositionOnImage.isValid(), chorusPrePostBounds);

    const auto knobs = knobsInOverlayOrder();
    for (int i = 0; i < numSfxKnobs; ++i)
        knobs[(size_t) i]->setBounds (knobBounds[i]);

    for (int i = 0; i < numSfxKnobs; ++i)
    {
        auto& overlay = knobOverlays[(size_t) i];
        if (overlay == nullptr)
            continue;

        const auto bounds = knobBounds[i];
        overlay->setBounds (isChorusKnob (sfxKnobTable[i].knob) ? chorusOverlayBounds (bounds) : bounds);
        // Overlays are brought above the knobs without taking keyboard focus.
        overlay->toFront (false);
    }
}
} // namespace keltav
