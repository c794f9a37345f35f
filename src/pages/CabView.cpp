/*
 * Builds the cabinet page: an eleven-column equaliser card, two cabinet slots (each with a
 * selector, VOL and DELAY knobs, an on button and a phase button), blend and room sliders, EQ and
 * UNMUD switches and a random-cab button. Most controls are bound to the processor's parameter
 * tree through attachments, while painting and the blend display read raw atomic parameter values
 * directly. The owner drives all animation by calling tick with a millisecond clock, which feeds
 * the value popups, the EQ card's section fades and the cab selectors. presetLoaded must be called
 * after a preset replaces the state tree so the blend display and the IR import folder are put
 * back. Layout is a fixed table of rectangles matched by index to placedControls.
 */
#include "pages/CabView.h"
#include "ui/AnimationRegistries.h"
#include "ui/EditorLookAndFeels.h"
#include "ui/Palette.h"
#include "ui/Typefaces.h"
#include "processor/EmbeddedResources.h"
#include "processor/PluginProcessor.h"
#include "BinaryData.h"

#include <cmath>

namespace keltav
{
namespace
{
    // Yields null when the id is missing or names a non-bool parameter; every caller checks before
    // use.
    juce::AudioParameterBool* boolParameter (juce::AudioProcessorValueTreeState& state, const juce::String& id)
    {
        return dynamic_cast<juce::AudioParameterBool*> (state.getParameter (id));
    }

    // Never below 1, so clamps such as std::min (index, factoryCabCount()) can't yield index 0
    // even when the factory list is empty.
    int factoryCabCount()
    {
        return std::max (1, (int) getFactoryCabs().size());
    }

    const juce::Colour& labelInk() { return Palette::bannerFill(); }
    const juce::Colour& offRed()   { return Palette::cabinetRed(); }

    // One equaliser column: the parameter it drives, its label and tooltip, and its horizontal
    // centre measured in 16 px units.
    struct Column
    {
        const char* parameterId;
        const char* labelText;
        const char* tooltip;     // UTF-8
        // Multiplied by 16 in columnCentreX, e.g. 6.0 gives x = 96 and 54.0 gives x = 864.
        float centreSixteenths;
    };

    // Built once on first call; the array position is the column index. setEqEnabled treats every
    // column before unmudColumn as part of the EQ section, so the UNMUD row has to stay after the
    // EQ rows.
    const std::array<Column, CabView::EqCard::numColumns>& columns()
    {
        static const std::array<Column, CabView::EqCard::numColumns> table { {
            { paramIds::cabEqHPF,    "HPF",    "High-pass cutoff (post-cab)",             6.0f },
            { paramIds::eq60,        "60 Hz",  "60 Hz bell",                              11.0f },
            { paramIds::eq125,       "125 Hz", "125 Hz bell",                             16.0f },
            { paramIds::eq250,       "250 Hz", "250 Hz bell",                             20.5f },
            { paramIds::eq500,       "500 Hz", "500 Hz bell",                             25.0f },
            { paramIds::eq1k,        "1 kHz",  "1 kHz bell",                              30.0f },
            { paramIds::eq2k,        "2 kHz",  "2 kHz bell",                              35.0f },
            { paramIds::eq4k,        "4 kHz",  "4 kHz bell",                              39.5f },
            { paramIds::eq8k,        "8 kHz",  "8 kHz bell",                              44.0f },
            { paramIds::cabEqLPF,    "LPF",    "Low-pass cutoff (post-cab)",              49.0f },
            { paramIds::unmudThresh, "UNMUD",  "UNMUD threshold (0\xe2\x80\xa6-24 dB)",   54.0f },
        } };
        return table;
    }
}

//==============================================================================
std::optional<int> pickRandomIndex (int count, int current, int exclusion, std::mt19937* generator)
{
    // Indices are 1-based (1..count); with one entry or none there is nothing to switch to.
    if (count <= 1)
        return std::nullopt;

    // First pass drops the current index and, when exclusion is positive, the other slot's pick
    // too. Example: count 3, current 1, exclusion 2 leaves {3}.
    std::vector<int> candidates;
    for (int i = 1; i <= count; ++i)
        if (i != current && (exclusion <= 0 || i != exclusion))
            candidates.push_back (i);

    // If the exclusion emptied the list (count 2, current 1, exclusion 2), retry dropping only the
    // current index, giving {2}; both slots may then end up on the same entry.
    if (candidates.empty())
        for (int i = 1; i <= count; ++i)
            if (i != current)
                candidates.push_back (i);

    if (candidates.empty())
        return std::nullopt;

    // With no generator given, a per-thread engine seeded once from random_device is used; passing
    // a generator lets callers make picks repeatable.
    if (generator == nullptr)
    {
        thread_local std::mt19937 perThread { std::random_device{}() };
        generator = &perThread;
    }

    // Chooses uniformly among candidate positions, then returns the index stored there.
    std::uniform_int_distribution<size_t> pick (0, candidates.size() - 1);
    return candidates[pick (*generator)];
}

//==============================================================================
namespace cabtext
{
    // Drops a leading '-' only when no digit 1-9 follows, so "-0.0" reads "0.0" while "-0.5" keeps
    // its sign.
    juce::String withoutNegativeZero (const juce::String& text)
    {
        if (! text.startsWithChar ('-'))
            return text;
        for (auto c : text)
            if (c >= '1' && c <= '9')
                return text;
        return text.substring (1);
    }

    // v is the blend position: 0 is all cab 1, 1 is all cab 2. The ends get their own wording;
    // elsewhere the cab 1 share is truncated, e.g. v = 0.25 gives "75% / 25%".
    juce::String blend (float v)
    {
        if (v == 0.0f)
            return "100% CAB 1";
        if (v == 1.0f)
            return "100% CAB 2";
        // In float on purpose: 0.3 must read 70 / 30, which a double product truncates to 69.
        const auto c = (int) ((1.0f - v) * 100.0f);
        return juce::String (c) + "% / " + juce::String (100 - c) + "%";
    }

    // One decimal, e.g. -0.04 dB formats as "-0.0", shown as "0.0dB".
    juce::String volume (float dB)    { return withoutNegativeZero (juce::String (dB, 1)) + "dB"; }
    // Three decimals, with the same negative-zero stripping.
    juce::String delay (float ms)     { return withoutNegativeZero (juce::String (ms, 3)) + "ms"; }
    // Clamped to 0..1 and rounded, e.g. 0.456 reads "46%" and 1.3 reads "100%".
    juce::String room (float v)       { return juce::String (juce::roundToInt (juce::jlimit (0.0f, 1.0f, v) * 100.0f)) + "%"; }
}

//==============================================================================
OnOffButton::OnOffButton (juce::AudioProcessorValueTreeState& s, const juce::String& id)
    : state (s), parameterID (id)
{
    // Clicking flips the toggle state, which the button attachment made by CabView carries to the
    // parameter; the caption is drawn from the parameter itself.
    setClickingTogglesState (true);
    registerHoverFade (*this, false);
}

OnOffButton::~OnOffButton() = default;

// Reads the atomic value, so painting follows the parameter even when the toggle state lags; a
// missing id reads as off.
bool OnOffButton::parameterOn() const
{
    auto* raw = state.getRawParameterValue (parameterID);
    return raw != nullptr && raw->load() > 0.5f;
}

// Shared painter for the on and phase buttons: the fill blends from controlFill toward
// controlHover by the hover-fade level, and a press overrides it with a slightly brighter hover
// colour.
void OnOffButton::paintFamily (juce::Graphics& g, bool highlighted, bool down, const juce::String& caption, juce::Colour textColour)
{
    auto fill = Palette::controlFill().interpolatedWith (Palette::controlHover(),
                                                         juce::jlimit (0.0f, 1.0f, getHoverLevel (*this, highlighted || down)));
    if (down)
        fill = Palette::controlHover().brighter (0.05f);

    g.setColour (fill);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 12.0f);

    g.setFont (mediumFont (18.0f));
    g.setColour (textColour);
    // One line at full scale: a caption that doesn't fit is truncated rather than squeezed.
    g.drawFittedText (caption, getLocalBounds(), juce::Justification::centred, 1, 1.0f);
}

void OnOffButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const bool on = parameterOn();
    // On paints white "ON"; off paints red "OFF".
    paintFamily (g, highlighted, down, on ? "ON" : "OFF", on ? juce::Colours::white : offRed());
}

PhaseFlipButton::PhaseFlipButton (juce::AudioProcessorValueTreeState& s, const juce::String& id)
    : OnOffButton (s, id)
{
}

PhaseFlipButton::~PhaseFlipButton() = default;

void PhaseFlipButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // Colours are the reverse of OnOffButton: a flipped phase shows a red "PH", normal phase a
    // white one.
    paintFamily (g, highlighted, down, "PH", parameterOn() ? offRed() : juce::Colours::white);
}

//==============================================================================
juce::Font CabView::CabViewLNF::getTextButtonFont (juce::TextButton&, int) { return mediumFont18(); }
// Combo boxes and labels share the 18 pt medium face with buttons; only popup menus use the light
// face.
juce::Font CabView::CabViewLNF::getComboBoxFont (juce::ComboBox&)          { return mediumFont18(); }
juce::Font CabView::CabViewLNF::getLabelFont (juce::Label&)                { return mediumFont18(); }
juce::Font CabView::CabViewLNF::getPopupMenuFont()                         { return lightFont (18.0f); }

// Draws the blend and room sliders: a track at most 4 px thick, centred vertically, a white fill
// up to the thumb, two soft shadow passes either side, then a 16 px white thumb.
void CabView::XYSliderLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                                     float, float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    const float t = juce::jlimit (0.0f, 4.0f, (float) height);
    const float cy = (float) y + (float) height * 0.5f;

    g.setColour (Palette::sliderTrack());
    g.fillRoundedRectangle ((float) x, cy - t * 0.5f, (float) width, t, 3.0f);

    // The blend slider sets kelHideProgressFill, and a disabled slider shows no fill either.
    if (slider.isEnabled() && ! (bool) slider.getProperties().getWithDefault ("kelHideProgressFill", false))
    {
        g.setColour (juce::Colours::white);
        g.fillRoundedRectangle ((float) x, cy - t * 0.5f, std::max (0.0f, sliderPos - (float) x), t, 3.0f);
    }

    // Each pass scales a 16 px width and sets the shadow's darkest alpha at its inner edge. With
    // overlap 0.72, 28% of each shadow sits under the thumb; pass one (w = 15.2) spans sliderPos -
    // 18.94 to sliderPos - 3.74 on the left.
    struct Pass { float widthFactor, rightAlpha, leftAlpha; };
    constexpr float overlap = 0.72f;
    for (const auto pass : { Pass { 0.95f, 0.12f, 0.22f }, Pass { 0.70f, 0.18f, 0.32f } })
    {
        const float w = 16.0f * pass.widthFactor;

        const juce::Rectangle<float> left (sliderPos - 8.0f - overlap * w, cy - 7.2f, w, 14.4f);
        g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.0f), left.getX(), cy,
                                                 juce::Colours::black.withAlpha (pass.leftAlpha), left.getRight(), cy, false));
        g.fillRect (left);

        const juce::Rectangle<float> right (sliderPos + 8.0f - (1.0f - overlap) * w, cy - 7.2f, w, 14.4f);
        g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (pass.rightAlpha), right.getX(), cy,
                                                 juce::Colours::black.withAlpha (0.0f), right.getRight(), cy, false));
        g.fillRect (right);
    }

    // Drawn last so the thumb covers the inner ends of both shadows.
    g.setColour (juce::Colours::white);
    g.fillEllipse (sliderPos - 8.0f, cy - 8.0f, 16.0f, 16.0f);
}

//==============================================================================
CabView::EqCard::EqCard (KelTavAmpAudioProcessor& p)
    : processor (p)
{
    auto& state = processor.parameters;

    for (int i = 0; i < numColumns; ++i)
    {
        const auto& column = columns()[(size_t) i];
        // Sliders and labels live in unique_ptr arrays indexed by column, matching attachments and
        // popups.
        auto& slider = *(sliders[(size_t) i] = std::make_unique<InteractiveSlider>());
        auto& label = *(labels[(size_t) i] = std::make_unique<juce::Label>());

        // The no-draw look-and-feel leaves the slider as an input area only; paint draws the thumb
        // images instead.
        slider.setSliderStyle (juce::Slider::LinearBarVertical);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        slider.setSliderSnapsToMousePosition (false);
        slider.setLookAndFeel (&getNoDrawLookAndFeel());
        slider.setTooltip (juce::String::fromUTF8 (column.tooltip));
        addAndMakeVisible (slider);

        label.setText (column.labelText, juce::dontSendNotification);
        label.setJustificationType (juce::Justification::centred);
        label.setColour (juce::Label::textColourId, labelInk());
        // The labels are wider than the columns' spacing and overlap the sliders' feet.
        label.setInterceptsMouseClicks (false, false);
        addAndMakeVisible (label);

        attachments[(size_t) i] = makeSliderAttachment (state, column.parameterId, slider);

        // The parameter's own listener in the processor marks the equaliser for a new
        // setting; the card only shows the move.
        slider.onValueChange = [this] { repaint(); };
        // Alt-click or double-click on a column also turns its section on.
        slider.onAltOrDoubleClick = [this, i] { switchSectionOn (i); };
        // Chains whatever onDragStart was already set, so it still runs before the section switch.
        slider.onDragStart = [this, i, previous = slider.onDragStart] {
            if (previous)
                previous();
            switchSectionOn (i);
        };

        // The popup shows the parameter's own value text with negative zero removed; a missing
        // parameter shows nothing.
        auto* parameter = state.getParameter (column.parameterId);
        popups.push_back (std::make_unique<SliderValuePopup> (slider, label, [parameter] {
            return parameter != nullptr ? cabtext::withoutNegativeZero (parameter->getCurrentValueAsText()) : juce::String();
        }, true, column.labelText, 1.5, 0.15));

        // The popup sets its own white ink; the card's labels sit on light art.
        label.setColour (juce::Label::textColourId, labelInk());
    }
}

// Popups go first, before the sliders and labels they were built on; attachments are dropped while
// the sliders still exist, and each slider releases the shared no-draw look-and-feel.
CabView::EqCard::~EqCard()
{
    popups.clear();
    for (auto& a : attachments)
        a.reset();
    for (auto& s : sliders)
        s->setLookAndFeel (nullptr);
}

// Out-of-range columns are clamped, e.g. -3 acts as column 0 (x = 96).
int CabView::EqCard::columnCentreX (int column) noexcept
{
    return juce::roundToInt (16.0f * columns()[(size_t) juce::jlimit (0, numColumns - 1, column)].centreSixteenths);
}

const char* CabView::EqCard::parameterIdOf (int column) noexcept
{
    // Clamped the same way, so any int yields a valid id.
    return columns()[(size_t) juce::jlimit (0, numColumns - 1, column)].parameterId;
}

// Sliders are 48 px wide from y 16 to 240; labels are 112 px wide at y 226, so they overlap
// neighbours and the sliders' feet.
void CabView::EqCard::resized()
{
    for (int i = 0; i < numColumns; ++i)
    {
        const int cx = columnCentreX (i);
        sliders[(size_t) i]->setBounds (cx - 24, 16, 48, 224);
        labels[(size_t) i]->setBounds (cx - 56, 226, 112, 16);
    }
}

// The column must be in range, as it is not clamped here. The thumb centre runs from y 216 at
// minimum to y 40 at maximum, e.g. proportion 0.5 gives cy = 128, with a 96 px square image
// centred on it.
juce::Rectangle<float> CabView::EqCard::thumbBounds (int column)
{
    auto& slider = *sliders[(size_t) column];
    const auto p = juce::jlimit (0.0, 1.0, slider.valueToProportionOfLength (slider.getValue()));
    const float cy = 216.0f - 176.0f * (float) p;
    const float cx = (float) slider.getBounds().getCentreX();
    return { cx - 48.0f, cy - 48.0f, 96.0f, 96.0f };
}

void CabView::EqCard::paint (juce::Graphics& g)
{
    // ImageCache keeps decoded images, so looking them up on each paint doesn't decode them again.
    const auto green = juce::ImageCache::getFromMemory (BinaryData::TAV_CAB_SLIDER_GREEN_png, BinaryData::TAV_CAB_SLIDER_GREEN_pngSize);
    const auto red = juce::ImageCache::getFromMemory (BinaryData::TAV_CAB_SLIDER_RED_png, BinaryData::TAV_CAB_SLIDER_RED_pngSize);
    const auto black = juce::ImageCache::getFromMemory (BinaryData::TAV_CAB_SLIDER_BLACK_png, BinaryData::TAV_CAB_SLIDER_BLACK_pngSize);

    for (int i = 0; i < numColumns; ++i)
    {
        const bool unmud = i == unmudColumn;
        const auto& onImage = unmud ? red : green;
        // A column whose coloured image fails to load is skipped entirely.
        if (! onImage.isValid())
            continue;

        const float level = juce::jlimit (0.0f, 1.0f, unmud ? unmudLevel : eqLevel);
        const bool on = unmud ? unmudTarget : eqTarget;
        const auto r = thumbBounds (i);

        // The black thumb sits underneath whenever the section is off or not fully faded in; the
        // coloured thumb is laid over it at the fade level, giving a cross-fade.
        if ((! on || level < 0.999f) && black.isValid())
        {
            g.setOpacity (1.0f);
            g.drawImage (black, r, juce::RectanglePlacement::stretchToFit);
        }
        if (level > 0.0f)
        {
            g.setOpacity (level);
            g.drawImage (onImage, r, juce::RectanglePlacement::stretchToFit);
        }
    }
    // Resets opacity so nothing painted after the card inherits the last column's fade.
    g.setOpacity (1.0f);
}

void CabView::EqCard::applyLabelAlphas()
{
    for (int i = 0; i < numColumns; ++i)
    {
        // The UNMUD column follows unmudLevel; every other column follows eqLevel.
        const float level = i == unmudColumn ? unmudLevel : eqLevel;
        auto& label = *labels[(size_t) i];
        // A value text fading out (or the name fading back in) keeps its own fade within the
        // section's level.
        const auto popupState = popups[(size_t) i]->getState();
        const bool popupFading = popupState == SliderValuePopup::fadingOut || popupState == SliderValuePopup::restFadingIn
                                 || popupState == SliderValuePopup::fadingIn;
        label.setAlpha (juce::jlimit (0.0f, 1.0f, popupFading ? level * label.getAlpha() : level));
    }
}

// Before the first tick (lastTickMs still 0) the level jumps straight to the target, so the page
// opens without a fade; after that tick animates toward eqTarget. Ink is reset because a popup may
// have set its own.
void CabView::EqCard::setEqEnabled (bool on)
{
    eqTarget = on;
    if (lastTickMs == 0)
        eqLevel = on ? 1.0f : 0.0f;
    for (int i = 0; i < unmudColumn; ++i)
    {
        labels[(size_t) i]->setColour (juce::Label::textColourId, labelInk());
        labels[(size_t) i]->setAlpha (juce::jlimit (0.0f, 1.0f, eqLevel));
    }
}

// Same rule as setEqEnabled, for the single UNMUD column.
void CabView::EqCard::setUnmudEnabled (bool on)
{
    unmudTarget = on;
    if (lastTickMs == 0)
        unmudLevel = on ? 1.0f : 0.0f;
    labels[unmudColumn]->setColour (juce::Label::textColourId, labelInk());
    labels[unmudColumn]->setAlpha (juce::jlimit (0.0f, 1.0f, unmudLevel));
}

// Popups are ticked on every call, including the first, which only records the time.
void CabView::EqCard::tick (juce::uint32 nowMs)
{
    for (auto& popup : popups)
        popup->tick ((juce::int32) nowMs);

    const auto last = lastTickMs;
    lastTickMs = nowMs;
    if (last == 0)
        return;

    // Unsigned: a clock that went backwards counts as a long gap, capped at 100 ms.
    const auto elapsed = std::min<juce::uint32> (nowMs - last, 100u);
    // A full fade takes 150 ms; with the 100 ms cap one tick moves at most 2/3. At 16 ms per tick
    // the step is about 0.107, about ten ticks per fade.
    const float step = juce::jlimit (0.0f, 1.0f, (float) elapsed / 150.0f);

    // Moves one step toward 0 or 1 and stops exactly at the goal without overshooting.
    const auto approach = [step] (float level, bool target) {
        const float goal = target ? 1.0f : 0.0f;
        return level < goal ? std::min (goal, level + step) : std::max (goal, level - step);
    };

    const float eqBefore = eqLevel, unmudBefore = unmudLevel;
    eqLevel = approach (eqLevel, eqTarget);
    unmudLevel = approach (unmudLevel, unmudTarget);

    applyLabelAlphas();

    // Repaints only while a level moves, so idle ticks only reapply label alphas.
    if (std::abs (eqLevel - eqBefore) > 0.0001f || std::abs (unmudLevel - unmudBefore) > 0.0001f)
        repaint();
}

// Touching a column enables its section: the UNMUD column turns unmudOn on, any other clears
// cabEqBypass. Nothing is written when the section is already on, so no extra gesture is recorded.
void CabView::EqCard::switchSectionOn (int column)
{
    auto& state = processor.parameters;
    if (column == unmudColumn)
    {
        if (auto* unmud = boolParameter (state, paramIds::unmudOn); unmud != nullptr && ! unmud->get())
            ParameterBinding::setNormalisedAsCompleteGesture (*unmud, 1.0f);
    }
    else if (auto* bypass = boolParameter (state, paramIds::cabEqBypass); bypass != nullptr && bypass->get())
    {
        ParameterBinding::setNormalisedAsCompleteGesture (*bypass, 0.0f);
    }
}

//==============================================================================
CabView::CabView (KelTavAmpAudioProcessor& p, juce::LookAndFeel* knobLookAndFeel)
    : EditorPage (BinaryData::CAB_BG_png, BinaryData::CAB_BG_pngSize),
      audioProcessor (p),
      knobLnf (knobLookAndFeel)
{
    auto& state = audioProcessor.parameters;

    for (int slot = 0; slot < 2; ++slot)
    {
        // Ids are built by suffix, e.g. "cab1On" and "cab2PhaseFlip", so they must match the
        // parameter layout's names.
        const juce::String prefix = slot == 0 ? "cab1" : "cab2";
        onButtons[(size_t) slot] = std::make_unique<OnOffButton> (state, prefix + "On");
        phaseButtons[(size_t) slot] = std::make_unique<PhaseFlipButton> (state, prefix + "PhaseFlip");
    }
    // Cached once for painting and blend logic; any may be null, and each reader checks.
    rawCab1On = state.getRawParameterValue (paramIds::cab1On);
    rawCab2On = state.getRawParameterValue (paramIds::cab2On);
    rawUnmudOn = state.getRawParameterValue (paramIds::unmudOn);
    rawEqBypass = state.getRawParameterValue (paramIds::cabEqBypass);
    rawCabBlend = state.getRawParameterValue (paramIds::cabBlend);

    pageLnf = std::make_unique<CabViewLNF>();
    // The page look-and-feel applies to every child that doesn't set its own.
    setLookAndFeel (pageLnf.get());
    setOpaque (false);

    xyLnf = std::make_unique<XYSliderLookAndFeel>();
    cab1Selector = std::make_unique<CabSelector> (audioProcessor, paramIds::cab1Index);
    cab2Selector = std::make_unique<CabSelector> (audioProcessor, paramIds::cab2Index);
    // Both slots share one user bank: after one selector installs a new bank, the other's
    // text would name an entry of the old one.
    cab1Selector->onUserBankInstalled = [this] { cab2Selector->refreshFromProcessor(); };
    cab2Selector->onUserBankInstalled = [this] { cab1Selector->refreshFromProcessor(); };
    // Kept so presetLoaded can restore the folder when a preset's state tree lacks it.
    importFolder = state.state.getProperty (CabSelector::importFolderProperty).toString();
    for (auto* selector : { cab1Selector.get(), cab2Selector.get() })
        selector->onImportFolderPicked = [this] (const juce::String& folder) { importFolder = folder; };

    addAndMakeVisible (*cab1Selector);
    addAndMakeVisible (*cab2Selector);
    for (auto& b : onButtons)
        addAndMakeVisible (*b);
    for (auto& b : phaseButtons)
        addAndMakeVisible (*b);
    buttonAttachments[0] = makeButtonAttachment (state, paramIds::cab1On, *onButtons[0]);
    buttonAttachments[1] = makeButtonAttachment (state, paramIds::cab2On, *onButtons[1]);

    // Knobs 0 and 1 belong to cab 1 and knobs 2 and 3 to cab 2; popups and attachments use the
    // same indices.
    setUpKnob (0, "VOL");
    setUpKnob (1, "DELAY");
    setUpKnob (2, "VOL");
    setUpKnob (3, "DELAY");
    // Only the two delay knobs get this larger drag range.
    knobs[1].dragExtents = { 2200, 17600 };
    knobs[3].dragExtents = { 2200, 17600 };

    // Builds a text supplier that reads the atomic each time it is called; a missing parameter
    // gives empty text.
    const auto rawText = [&state] (const char* id, juce::String (*format) (float)) {
        auto* raw = state.getRawParameterValue (id);
        return [raw, format] { return raw != nullptr ? format (raw->load()) : juce::String(); };
    };
    popups[0] = std::make_unique<SliderValuePopup> (knobs[0], knobLabels[0], rawText (paramIds::cab1Vol, cabtext::volume), true, "VOL", 1.5, 0.15);
    popups[1] = std::make_unique<SliderValuePopup> (knobs[1], knobLabels[1], rawText (paramIds::cab1Delay, cabtext::delay), true, "DELAY", 1.5, 0.15);
    popups[2] = std::make_unique<SliderValuePopup> (knobs[2], knobLabels[2], rawText (paramIds::cab2Vol, cabtext::volume), true, "VOL", 1.5, 0.15);
    popups[3] = std::make_unique<SliderValuePopup> (knobs[3], knobLabels[3], rawText (paramIds::cab2Delay, cabtext::delay), true, "DELAY", 1.5, 0.15);

    for (auto& knob : knobs)
        holdHoverWhileDragging (knob);

    setUpHorizontalSlider (blendSlider);
    setUpHorizontalSlider (roomSlider);
    blendSlider.getProperties().set ("kelHideProgressFill", true);
    for (auto* label : { &roomLabel, &blendLabel })
    {
        label->setJustificationType (juce::Justification::centred);
        label->setFont (mediumFont (18.0f));
        label->setColour (juce::Label::textColourId, juce::Colours::white);
        label->setInterceptsMouseClicks (false, false);
    }
    addAndMakeVisible (roomLabel);
    {
        // The room popup formats the slider's value; the parameter pointer is only checked for
        // presence.
        auto* raw = state.getParameter (paramIds::shortRoomMix);
        popups[4] = std::make_unique<SliderValuePopup> (roomSlider, roomLabel, [this, raw] {
            return raw != nullptr ? cabtext::room ((float) roomSlider.getValue()) : juce::String();
        }, true, "ROOM", 1.5, 0.15);
    }
    addAndMakeVisible (blendLabel);
    // Keeps the blend label in step with the slider; the direct call fills it before any move.
    blendSlider.onValueChange = [this] { updateBlendText(); };
    updateBlendText();

    sliderAttachments[0] = makeSliderAttachment (state, paramIds::cab1Vol, knobs[0]);
    sliderAttachments[1] = makeSliderAttachment (state, paramIds::cab1Delay, knobs[1]);
    sliderAttachments[2] = makeSliderAttachment (state, paramIds::cab2Vol, knobs[2]);
    sliderAttachments[3] = makeSliderAttachment (state, paramIds::cab2Delay, knobs[3]);
    sliderAttachments[4] = makeSliderAttachment (state, paramIds::cabBlend, blendSlider);
    sliderAttachments[5] = makeSliderAttachment (state, paramIds::shortRoomMix, roomSlider);
    buttonAttachments[2] = makeButtonAttachment (state, paramIds::cab1PhaseFlip, *phaseButtons[0]);
    buttonAttachments[3] = makeButtonAttachment (state, paramIds::cab2PhaseFlip, *phaseButtons[1]);

    // A layout without "cabBlend" still opens: the middle of the blend.
    rememberedBlend = KelTavAmpAudioProcessor::readFloat (rawCabBlend, 0.5f);
    // Sets the blend slider's shown value and enabled state from the two on switches.
    updateBlendState();

    eqCard = std::make_unique<EqCard> (audioProcessor);
    addAndMakeVisible (*eqCard);
    eqSwitch.setClickingTogglesState (true);
    eqSwitch.setButtonText ({});
    eqSwitch.setLookAndFeel (&getNoDrawLookAndFeel());
    addAndMakeVisible (eqSwitch);
    // The EQ switch has no attachment because it shows the inverse of cabEqBypass; eqSwitchClicked
    // writes the parameter instead.
    cabEqBypassParam = boolParameter (state, paramIds::cabEqBypass);
    refreshEqButton();

    unmudSwitch.setClickingTogglesState (true);
    unmudSwitch.setButtonText ({});
    unmudSwitch.setLookAndFeel (&getNoDrawLookAndFeel());
    addAndMakeVisible (unmudSwitch);
    // UNMUD has no such inversion, so a plain attachment binds its switch.
    buttonAttachments[4] = makeButtonAttachment (state, paramIds::unmudOn, unmudSwitch);

    // A momentary button: each click runs randomiseCabs.
    randoButton.setClickingTogglesState (false);
    randoButton.setLookAndFeel (&getRandoButtonLookAndFeel());
    registerHoverFade (randoButton, false);
    randoButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    randoButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    randoButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    randoButton.onClick = [this] { randomiseCabs(); };
    addAndMakeVisible (randoButton);

    eqSwitch.onClick = [this] { eqSwitchClicked(); };
    refreshEqButton();
    refreshEqState();

    // Any change to bypass or unmudOn, from automation, a preset or the card, resyncs the switch,
    // the card's fades and both repainted areas.
    reactTo (state, { paramIds::cabEqBypass, paramIds::unmudOn }, [this] {
        refreshEqButton();
        refreshEqState();
        repaint (eqSwitchArea());
        repaint (eqCardArea());
    });
}

void CabView::tick (juce::uint32 nowMs)
{
    // A relaxed load is enough: the meter value only decides whether to repaint.
    tick (nowMs, audioProcessor.unmudMeter.load (std::memory_order_relaxed));
}

void CabView::presetLoaded()
{
    // Once the blend parameter is settled, the slider's shown value and enabled state are derived
    // again.
    keltav::applyCabinetBlendAfterLoad (audioProcessor.parameters, rememberedBlend, bothCabsOn);
    updateBlendState();

    // A preset replaces the state tree, and with it the IR chooser's folder.
    auto& state = audioProcessor.parameters.state;
    // Restores the folder only when the new tree lacks the property and a folder was known; a
    // preset carrying its own folder keeps it.
    if (! state.hasProperty (CabSelector::importFolderProperty) && importFolder.isNotEmpty())
        state.setProperty (CabSelector::importFolderProperty, importFolder, nullptr);
}

// Every child drops its look-and-feel pointer before the page's owned look-and-feel objects are
// destroyed; popups and attachments are reset before the controls they refer to.
CabView::~CabView()
{
    for (auto& knob : knobs)
        knob.setLookAndFeel (nullptr);
    blendSlider.setLookAndFeel (nullptr);
    roomSlider.setLookAndFeel (nullptr);
    eqSwitch.setLookAndFeel (nullptr);
    unmudSwitch.setLookAndFeel (nullptr);
    randoButton.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);

    for (auto& popup : popups)
        popup.reset();
    for (auto& a : sliderAttachments)
        a.reset();
    for (auto& a : buttonAttachments)
        a.reset();
}

void CabView::setUpKnob (int i, const juce::String& name)
{
    auto& knob = knobs[(size_t) i];
    auto& label = knobLabels[(size_t) i];

    // The rotary look-and-feel comes from the caller and is not owned by the page.
    knob.setLookAndFeel (knobLnf);
    knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    registerHoverFade (knob, false);
    addAndMakeVisible (knob);

    label.setText (name, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setFont (mediumFont (18.0f));
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    addAndMakeVisible (label);
}

void CabView::setUpHorizontalSlider (InteractiveSlider& slider)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setSliderSnapsToMousePosition (false);
    slider.setLookAndFeel (xyLnf.get());
    // Blend and room share this drag range and the page-owned XY look-and-feel.
    slider.dragExtents = { 425, 3400 };
    addAndMakeVisible (slider);
}

// Rows must be in the same order as placedControls, since resized pairs them by index; the names
// only label the rows.
const std::array<CabView::LayoutRow, CabView::numPlaces>& CabView::layout() noexcept
{
    static const std::array<LayoutRow, numPlaces> rows { {
        { "eqCard", { 16, 16, 960, 272 } },
        { "eqSwitch", { 344, 288, 112, 96 } },
        { "unmudSwitch", { 544, 288, 112, 96 } },
        { "cab1Selector", { 48, 392, 384, 40 } },
        { "randoButton", { 448, 392, 96, 40 } },
        { "cab2Selector", { 560, 392, 384, 40 } },
        { "cab1 VOL", { 104, 448, 64, 64 } },
        { "cab1 on", { 184, 456, 40, 40 } },
        { "cab1 phase", { 240, 456, 40, 40 } },
        { "cab1 DELAY", { 296, 448, 64, 64 } },
        { "cab2 VOL", { 616, 448, 64, 64 } },
        { "cab2 on", { 696, 456, 40, 40 } },
        { "cab2 phase", { 752, 456, 40, 40 } },
        { "cab2 DELAY", { 808, 448, 64, 64 } },
        // Each label centred under its knob.
        { "cab1 VOL label", { 88, 512, 96, 16 } },
        { "cab1 DELAY label", { 280, 512, 96, 16 } },
        { "cab2 VOL label", { 600, 512, 96, 16 } },
        { "cab2 DELAY label", { 792, 512, 96, 16 } },
        { "blendSlider", { 400, 464, 192, 22 } },
        { "blendLabel", { 400, 486, 192, 24 } },
        { "roomSlider", { 400, 512, 192, 22 } },
        { "roomLabel", { 400, 534, 192, 24 } },
    } };
    return rows;
}

// Entries for selectors, buttons or the card not yet made are null; resized skips them.
std::array<juce::Component*, CabView::numPlaces> CabView::placedControls() noexcept
{
    return { eqCard.get(), &eqSwitch, &unmudSwitch,
             cab1Selector.get(), &randoButton, cab2Selector.get(),
             &knobs[0], onButtons[0].get(), phaseButtons[0].get(), &knobs[1],
             &knobs[2], onButtons[1].get(), phaseButtons[1].get(), &knobs[3],
             &knobLabels[0], &knobLabels[1], &knobLabels[2], &knobLabels[3],
             &blendSlider, &blendLabel, &roomSlider, &roomLabel };
}

void CabView::resized()
{
    const auto controls = placedControls();
    for (size_t i = 0; i < controls.size(); ++i)
        if (controls[i] != nullptr)
            controls[i]->setBounds (layout()[i].area);
}

// The switches paint nothing themselves; their lit LED images are drawn on top only while each
// section is on.
void CabView::paintOverChildren (juce::Graphics& g)
{
    if (eqOn())
    {
        const auto lit = juce::ImageCache::getFromMemory (BinaryData::CAB_EQLED_ON_png, BinaryData::CAB_EQLED_ON_pngSize);
        if (lit.isValid())
            g.drawImage (lit, eqSwitch.getBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
    }
    if (parameterOn (rawUnmudOn))
    {
        const auto lit = juce::ImageCache::getFromMemory (BinaryData::CAB_TOLVELED_ON_png, BinaryData::CAB_TOLVELED_ON_pngSize);
        if (lit.isValid())
            g.drawImage (lit, unmudSwitch.getBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
    }
}

bool CabView::parameterOn (const std::atomic<float>* raw) const
{
    return raw != nullptr && raw->load() > 0.5f;
}

// A missing bypass parameter reads as EQ off.
bool CabView::eqOn() const
{
    return cabEqBypassParam != nullptr && ! cabEqBypassParam->get();
}

//==============================================================================
void CabView::tick (juce::uint32 nowMs, float unmudMeter)
{
    // Forwards the clock to every popup, then the card's fades.
    for (auto& popup : popups)
        if (popup != nullptr)
            popup->tick ((juce::int32) nowMs);
    if (eqCard != nullptr)
        eqCard->tick (nowMs);

    // Repaints only after the meter moves by more than 0.01, covering 24 px beyond the switch.
    if (std::abs (unmudMeter - lastUnmudMeter) > 0.01f)
    {
        lastUnmudMeter = unmudMeter;
        repaint (unmudSwitch.getBounds().expanded (24));
    }

    // Each selector follows the processor every tick.
    for (auto* selector : { cab1Selector.get(), cab2Selector.get() })
    {
        selector->followProcessor();
        if (selector->isFlashing (nowMs) || selector->isFlashing (nowMs - 40))   // and the frame that clears it
            selector->repaint();
    }
}

// Changes the toggle only when it differs and without notification, so onClick isn't fired again.
void CabView::refreshEqButton()
{
    const bool on = eqOn();
    if (eqSwitch.getToggleState() != on)
        eqSwitch.setToggleState (on, juce::dontSendNotification);
}

void CabView::refreshEqState()
{
    if (eqCard == nullptr)
        return;
    eqCard->setEqEnabled (eqOn());
    eqCard->setUnmudEnabled (parameterOn (rawUnmudOn));
    eqCard->repaint();
}

// The click has already flipped the toggle: on means EQ active, written as bypass 0.
void CabView::eqSwitchClicked()
{
    const bool t = eqSwitch.getToggleState();
    if (cabEqBypassParam != nullptr)
        ParameterBinding::setNormalisedAsCompleteGesture (*cabEqBypassParam, t ? 0.0f : 1.0f);
    refreshEqButton();
    refreshEqState();
    repaint (eqSwitch.getBounds());
    if (eqCard != nullptr)
        eqCard->repaint();
}

void CabView::updateBlendText()
{
    blendLabel.setText (cabtext::blend ((float) blendSlider.getValue()), juce::dontSendNotification);
}

// Both on shows the stored blend, enabled. Only cab 2 on shows 1.0, only cab 1 shows 0.0 and
// neither shows 0.5, all disabled. Example: cab 1 off, cab 2 on gives 1.0, read as "100% CAB 2".
CabView::BlendShown CabView::blendFor (const std::atomic<float>* cab1On, const std::atomic<float>* cab2On,
                                      const std::atomic<float>* cabBlend) noexcept
{
    const bool a = cab1On != nullptr && cab1On->load() > 0.5f;
    const bool b = cab2On != nullptr && cab2On->load() > 0.5f;
    float x = KelTavAmpAudioProcessor::readFloat (cabBlend, 0.5f);
    if (! a)
        x = b ? 1.0f : 0.5f;
    else if (! b)
        x = 0.0f;
    return { x, a && b };
}

void CabView::updateBlendState()
{
    const auto shown = blendFor (rawCab1On, rawCab2On, rawCabBlend);
    // dontSendNotification keeps slider listeners, the attachment among them, from writing this
    // display value back to the parameter, so the stored blend survives.
    blendSlider.setValue (shown.value, juce::dontSendNotification);
    // Called by hand because the silent setValue skipped it, so the label still updates.
    if (blendSlider.onValueChange)
        blendSlider.onValueChange();
    blendSlider.setEnabled (shown.enabled);
}

//==============================================================================
void CabView::randomiseCabs()
{
    if (cab1Selector == nullptr || cab2Selector == nullptr)
        return;

    const bool userA = cab1Selector->getMode() == CabSelector::userMode;
    const bool userB = cab2Selector->getMode() == CabSelector::userMode;
    const int factoryCount = factoryCabCount();
    const int userCount = audioProcessor.getUserIRNames().size();
    const int countA = userA ? userCount : factoryCount;
    const int countB = userB ? userCount : factoryCount;

    const int currentA = cab1Selector->getCurrentIndex();
    const int currentB = cab2Selector->getCurrentIndex();

    const auto pickA = pickRandomIndex (countA, currentA, 0, randomGenerator);
    const int exclusion = (userA == userB && pickA.has_value()) ? *pickA : 0;
    const auto pickB = pickRandomIndex (countB, currentB, exclusion, randomGenerator);

    // Returns false when there is no pick or the pick equals the current entry; only slots that
    // changed flash.
    const auto apply = [] (CabSelector& selector, bool user, const std::optional<int>& pick, int current) {
        if (! pick.has_value() || *pick == current)
            return false;
        if (user)
            selector.selectUserIr (*pick);
        else
            selector.selectFactoryCab (*pick);
        return true;
    };

    const bool changedA = apply (*cab1Selector, userA, pickA, currentA);
    const bool changedB = apply (*cab2Selector, userB, pickB, currentB);
    if (changedA)
        cab1Selector->stampFlash();
    if (changedB)
        cab2Selector->stampFlash();
}

bool CabView::isUserSelected (int slot) const
{
    // Slot 2 means cab 2; any other value means cab 1.
    const auto* selector = slot == 2 ? cab2Selector.get() : cab1Selector.get();
    return selector != nullptr && selector->getMode() == CabSelector::userMode;
}

int CabView::getCurrentIndex (int slot) const
{
    const auto* selector = slot == 2 ? cab2Selector.get() : cab1Selector.get();
    // With no selector the slot reports index 1.
    return selector != nullptr ? selector->getCurrentIndex() : 1;
}

// A fallback request always loads factory cab 1. Otherwise the index is raised to at least 1 and
// capped at the bank size, e.g. index 7 with 3 user IRs loads IR 3; an empty user bank falls back
// to factory cab 1.
void CabView::selectCabFromPreset (int slot, bool useUser, int index, bool fallBackToDefault)
{
    auto* selector = slot == 2 ? cab2Selector.get() : cab1Selector.get();
    if (selector == nullptr)
        return;

    if (fallBackToDefault)
    {
        selector->selectFactoryCab (1);
        return;
    }

    index = std::max (index, 1);
    if (useUser)
    {
        const int n = audioProcessor.getUserIRNames().size();
        if (n > 0)
            selector->selectUserIr (std::min (n, index));
        else
            selector->selectFactoryCab (1);
        return;
    }

    selector->selectFactoryCab (std::min (index, factoryCabCount()));
}
} // namespace keltav
