/*
 * Shows the amplifier page: the face image, switch picture, image knobs and channel icon of
 * whichever channel `channelSwitch` selects, plus a card of six toggles. The constructor loads the
 * images, sets up the controls, binds them to the current channel and registers reactions to the
 * channel, power-tube and bypass parameters. attachChannel rebinds the knobs and five per-channel
 * toggles. resized gives the knobs the shown channel's look and position and lays out the card.
 * paint and paintOverChildren read the channel and bypass values each time they run.
 */
#include "pages/AmpView.h"
#include "ui/AnimationRegistries.h"
#include "ui/CardPainter.h"
#include "ui/EditorLookAndFeels.h"
#include "ui/Typefaces.h"
#include "processor/PluginProcessor.h"
#include "BinaryData.h"
#include "ui/Palette.h"

namespace keltav
{
namespace
{
    // Length in milliseconds of both the toggle colour fades and the advanced button's text fade.
    constexpr int toggleFadeMs = 150;
    // Pixel sizes: text padding on each side of a toggle, gap between toggles, card inner margin
    // on each side, toggle height.
    constexpr int togglePadding = 8, toggleGap = 8, cardMargin = 16, toggleHeight = 24;

    const juce::Colour toggleOffColour { Palette::toggleTextOff() };
    const juce::Colour toggleHoverColour { Palette::toggleTextHover() };
    const juce::Colour missingFaceColour { Palette::missingFace() };

    juce::Image embeddedImage (const char* data, int size)
    {
        // An image that fails to decode comes back invalid; paint and paintOverChildren check
        // isValid before drawing.
        return juce::ImageCache::getFromMemory (data, size);
    }

    // Keys go on reaching the editor's shortcuts (and a host's space bar never clicks the
    // button that was clicked last).
    void keepKeysForTheEditor (juce::Button& button)
    {
        button.setWantsKeyboardFocus (false);
        button.setMouseClickGrabsKeyboardFocus (false);
    }
}

//==============================================================================
const std::array<AmpView::KnobPlace, AmpView::numKnobs>& AmpView::knobPlaces()
{
    // x: 16 times 8, 13, ..., 48 on channel 1 and 11, 15, ..., 43 on channel 2.
    static const std::array<KnobPlace, numKnobs> places { {
        { { paramIds::ampCh1Vol1,     paramIds::ampCh2Gain },     { 128, 176 }, { "ampCh1 Vol1", "7170 Gain" } },
        { { paramIds::ampCh1Vol2,     paramIds::ampCh2Bloom },    { 208, 240 }, { "ampCh1 Vol2", "7170 Bloom" } },
        { { paramIds::ampCh1Bass,     paramIds::ampCh2Bass },     { 288, 304 }, { nullptr, nullptr } },
        { { paramIds::ampCh1Mid,      paramIds::ampCh2Mid },      { 368, 368 }, { nullptr, nullptr } },
        { { paramIds::ampCh1Treble,   paramIds::ampCh2Treble },   { 448, 432 }, { nullptr, nullptr } },
        { { paramIds::ampCh1Master,   paramIds::ampCh2Master },   { 528, 496 }, { nullptr, nullptr } },
        { { paramIds::ampCh1Output,   paramIds::ampCh2Output },   { 608, 560 }, { "Amp Output (post power amp)", "Amp Output (post power amp)" } },
        { { paramIds::ampCh1Presence, paramIds::ampCh2Presence }, { 688, 624 }, { nullptr, nullptr } },
        { { paramIds::ampCh1Depth,    paramIds::ampCh2Depth },    { 768, 688 }, { nullptr, nullptr } },
    } };
    // Only knobs 0, 1 and 6 carry tooltips. Knob 6 has the same text on both channels, so the
    // constructor sets it once; attachChannel resets knobs 0 and 1 per channel.
    return places;
}

const std::array<AmpView::TogglePlace, AmpView::numToggles>& AmpView::togglePlaces()
{
    // Entries are indexed by the Toggle enum, so their order must match it. SAFE names one
    // parameter for both channels because it is bound once and never rebound. "EL84" is only the
    // starting text; updatePowerTubeLabel replaces it.
    static const std::array<TogglePlace, numToggles> places { {
        { "HPF",    { paramIds::ampCh1HPF,         paramIds::ampCh2HPF } },
        { "TIGHT",  { paramIds::ampCh1Djent,       paramIds::ampCh2Djent } },
        { "BRIGHT", { paramIds::ampCh1Bright,      paramIds::ampCh2Bright } },
        { "SAG",    { paramIds::ampCh1SagOn,       paramIds::ampCh2SagOn } },
        { "EL84",   { paramIds::ampCh1PowerAmp6L6, paramIds::ampCh2PowerAmp6L6 } },
        { "SAFE",   { paramIds::safeMode,          paramIds::safeMode } },
    } };
    return places;
}

//==============================================================================
AmpView::AmpView (KelTavAmpAudioProcessor& p)
    : AmpView (p.parameters)
{
}

AmpView::AmpView (juce::AudioProcessorValueTreeState& parameterTree)
    : EditorPage (nullptr, 0),
      tree (parameterTree),
      hotspot (parameterTree)
{
    using namespace BinaryData;
    // Raw atomics read on every layout and paint. Either one is null when the tree lacks that
    // parameter, and channelClicked checks for that.
    channelValue = tree.getRawParameterValue (paramIds::channelSwitch);
    bypassValue = tree.getRawParameterValue (paramIds::tabBypassAmp);

    faceImages = { embeddedImage (TAV_AMP_SUPR_BG_png, TAV_AMP_SUPR_BG_pngSize),
                   embeddedImage (TAV_AMP_MARS_BG_png, TAV_AMP_MARS_BG_pngSize) };
    switchImages = { embeddedImage (TAV_AMP_SUPR_SWITCH_png, TAV_AMP_SUPR_SWITCH_pngSize),
                     embeddedImage (TAV_AMP_MARS_SWITCH_png, TAV_AMP_MARS_SWITCH_pngSize) };
    channelIcons = { embeddedImage (TAV_CH1_Icon_png, TAV_CH1_Icon_pngSize),
                     embeddedImage (TAV_CH2_Icon_png, TAV_CH2_Icon_pngSize) };
    constexpr auto square = KnobLookAndFeel::Placement::wholePixelSquare;
    knobLooks = { std::make_unique<KnobLookAndFeel> (embeddedImage (TAV_AMP_SUPR_KNOB_png, TAV_AMP_SUPR_KNOB_pngSize), square),
                  std::make_unique<KnobLookAndFeel> (embeddedImage (TAV_AMP_MARS_KNOB_png, TAV_AMP_MARS_KNOB_pngSize), square) };

    for (auto& k : knobs)
    {
        k.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        k.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        // Every knob starts with channel 1's look; resized swaps in the shown channel's look.
        k.setLookAndFeel (knobLooks[0].get());
        addAndMakeVisible (k);
    }
    knobs[6].setTooltip (knobPlaces()[6].tooltips[0]);

    for (size_t t = 0; t < toggles.size(); ++t)
    {
        setupAdvancedToggle (toggles[t], togglePlaces()[t].text);
        // Flag read by the colour fade, so this toggle's off text stays white instead of the usual
        // off colour.
        if (t == powerTube)
            toggles[t].getProperties().set ("forceWhiteOffText", true);
    }
    // Wrapped after setup; the wrapper keeps whatever onClick the button already had.
    for (auto& t : toggles)
        wrapToggleColourFade (t);

    // SAFE is bound only here. attachChannel leaves it alone, since it is the same parameter on
    // both channels.
    toggleAttachments[safe] = makeButtonAttachment (tree, paramIds::safeMode, toggles[safe]);

    // Added hidden: the card only appears when toggleAdvanced opens it.
    addChildComponent (card);

    addAndMakeVisible (advanced);
    advanced.setClickingTogglesState (true);
    advanced.setButtonText ("+");
    advanced.setLookAndFeel (&getPresetSelectorButtonLookAndFeel());
    advanced.getProperties().set ("suppressToggleOverlay", true);
    registerHoverFade (advanced, false);
    advanced.setColour (juce::TextButton::textColourOffId, juce::Colours::white.withAlpha (0.9f));
    advanced.setColour (juce::TextButton::textColourOnId, juce::Colours::white.withAlpha (0.9f));
    advanced.onClick = [this] { toggleAdvanced(); };
    keepKeysForTheEditor (advanced);

    addAndMakeVisible (channel);
    // The channel button never toggles. Its look-and-feel and transparent colours draw nothing,
    // and paintOverChildren draws the icon and hover highlight.
    channel.setClickingTogglesState (false);
    channel.setButtonText ({});
    registerHoverFade (channel, false);
    channel.setLookAndFeel (&getNoDrawLookAndFeel());
    for (auto id : { juce::TextButton::buttonColourId, juce::TextButton::textColourOffId, juce::TextButton::textColourOnId })
        channel.setColour (id, juce::Colours::transparentBlack);
    channel.onClick = [this] { channelClicked(); };
    keepKeysForTheEditor (channel);

    hotspot.setOpaque (false);
    // The hotspot takes clicks itself; it has no children to pass them to.
    hotspot.setInterceptsMouseClicks (true, false);
    hotspot.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    addAndMakeVisible (hotspot);
    hotspot.setEnabled (true);
    // Brought to the front after every other child, so clicks over the power switch reach it.
    hotspot.toFront (false);

    // First binding, to whichever channel the tree holds now.
    attachChannel (currentChannel() == 1);
    updatePowerTubeLabel();

    // Changes to the power tube only relabel and repaint. Changes to bypass only move the layout
    // and the switch picture.
    reactTo (tree, { paramIds::channelSwitch }, [this] { refreshChannel(); });
    reactTo (tree, { paramIds::ampCh1PowerAmp6L6, paramIds::ampCh2PowerAmp6L6 }, [this] {
        updatePowerTubeLabel();
        repaint();
    });
    reactTo (tree, { paramIds::tabBypassAmp }, [this] {
        resized();
        repaint();
    });
}

void AmpView::refreshChannel()
{
    // Rebinding comes first, so the label and layout read the new channel's parameters.
    attachChannel (currentChannel() == 1);
    updatePowerTubeLabel();
    resized();
    repaint();
}

AmpView::~AmpView()
{
    // Attachments go before the controls they bind; no control keeps a look-and-feel.
    for (auto& attachment : knobAttachments)
        destroySliderAttachment (attachment);
    // Clears SAFE's binding too. Bindings go first so no binding outlives its control.
    for (auto& attachment : toggleAttachments)
        attachment.reset();

    // The knobs point at looks this page owns, and the others at shared looks; all are cleared
    // before members are destroyed.
    for (auto& k : knobs)
        k.setLookAndFeel (nullptr);
    for (auto& t : toggles)
        t.setLookAndFeel (nullptr);
    advanced.setLookAndFeel (nullptr);
    channel.setLookAndFeel (nullptr);
    hotspot.setLookAndFeel (nullptr);
}

int AmpView::currentChannel() const noexcept
{
    // Returns 0 or 1, which indexes every two-entry per-channel array.
    return KelTavAmpAudioProcessor::readBool (channelValue) ? 1 : 0;
}

bool AmpView::isBypassed() const noexcept
{
    return KelTavAmpAudioProcessor::readBool (bypassValue);
}

//==============================================================================
void AmpView::setupAdvancedToggle (juce::TextButton& button, const juce::String& text)
{
    button.setClickingTogglesState (true);
    button.setButtonText (text);
    button.setLookAndFeel (&getAdvancedAmpToggleButtonLookAndFeel());
    // White in both states; the fade wrapper animates the colour actually shown.
    button.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    button.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    addAndMakeVisible (button);
    registerHoverFade (button, false);
    keepKeysForTheEditor (button);
}

void AmpView::wrapToggleColourFade (juce::TextButton& button)
{
    // Wrapping twice would start two fades per click and run the old action twice.
    static const juce::Identifier wrappedFlag ("kel_colourFadeWrapped");
    // The flag lives in the button's properties, so the check holds even if this runs on a button
    // again.
    if ((bool) button.getProperties().getWithDefault (wrappedFlag, false))
        return;
    button.getProperties().set (wrappedFlag, true);

    // SafePointer: if the button has been deleted, the click action does nothing.
    juce::Component::SafePointer<juce::TextButton> weak (&button);
    button.onClick = [weak, previous = std::move (button.onClick)]
    {
        auto* b = weak.getComponent();
        if (b == nullptr)
            return;

        const auto off = (bool) b->getProperties().getWithDefault ("forceWhiteOffText", false) ? juce::Colours::white
                                                                                               : toggleOffColour;
        // The fade starts from the colour on screen: the off colour blended toward the hover
        // colour by the hover level. At hover level 0.5 it starts halfway between them.
        const auto shownOff = off.interpolatedWith (toggleHoverColour, getHoverLevel (*b, b->isMouseOverOrDragging (true)));

        // The click has already flipped the state.
        if (b->getToggleState())
            startColourAnimation (*b, shownOff, juce::Colours::white, toggleFadeMs);
        else
            startColourAnimation (*b, juce::Colours::white, shownOff, toggleFadeMs);

        // The earlier click action runs after the fade has started.
        if (previous)
            previous();
    };
}

int AmpView::toggleWidth (const juce::String& text)
{
    // Empty text gives width 0, but resized still adds a gap after that slot.
    if (text.isEmpty())
        return 0;

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (mediumFont (18.0f), text, 0.0f, 0.0f);
    // Example: a glyph box 37.2 px wide rounds up to 38, plus 2 × 8 padding, gives 54.
    return (int) std::ceil (glyphs.getBoundingBox (0, -1, true).getWidth()) + 2 * togglePadding;
}

//==============================================================================
void AmpView::attachChannel (bool secondChannel)
{
    // No old attachment may be alive while the new ones take over the controls.
    for (auto& attachment : knobAttachments)
        destroySliderAttachment (attachment);
    // SAFE is absent from this list, so its binding survives a channel change.
    for (auto t : { bright, hpf, tight, sag, powerTube })
        toggleAttachments[(size_t) t].reset();

    const auto ch = secondChannel ? 1u : 0u;
    for (size_t k = 0; k < knobs.size(); ++k)
        knobAttachments[k] = makeSliderAttachment (tree, knobPlaces()[k].parameterIDs[ch], knobs[k]);
    for (auto t : { bright, hpf, tight, sag, powerTube })
        toggleAttachments[(size_t) t] = makeButtonAttachment (tree, togglePlaces()[(size_t) t].parameterIDs[ch], toggles[(size_t) t]);

    // Only knobs 0 and 1 change tooltip with the channel.
    for (size_t k : { 0u, 1u })
        knobs[k].setTooltip (knobPlaces()[k].tooltips[ch]);
}

void AmpView::updatePowerTubeLabel()
{
    // Reads the power-tube parameter of the shown channel: on is labelled "6973", off "EL84".
    const auto* id = togglePlaces()[powerTube].parameterIDs[(size_t) currentChannel()];
    const bool sixNineSevenThree = KelTavAmpAudioProcessor::readBool (tree.getRawParameterValue (id));
    toggles[powerTube].setButtonText (sixNineSevenThree ? "6973" : "EL84");
    // A new label needs a new layout, although resized measures this slot as "EL84" whatever it
    // shows.
    resized();
}

void AmpView::toggleAdvanced()
{
    // The card's visibility is the open state; the button's toggle state and text follow it.
    const bool wasOpen = card.isVisible();
    const auto oldText = advanced.getButtonText();
    const juce::String newText (wasOpen ? "+" : "-");

    advanced.setToggleState (! wasOpen, juce::dontSendNotification);
    advanced.setButtonText (newText);
    startTextAnimation (advanced, oldText, newText, toggleFadeMs);

    card.setVisible (! wasOpen);
    // resized sets the same visibility again, depending on whether the card is visible.
    for (auto& t : toggles)
        t.setVisible (! wasOpen);
    resized();
    repaint();
}

void AmpView::channelClicked()
{
    // Null when the tree has no `channelSwitch`; the button then does nothing.
    if (channelValue == nullptr)
        return;

    // Flips the channel: a stored value of 0 writes 1, and 1 writes 0. The `channelSwitch`
    // reaction then rebinds and redraws the page.
    if (auto* param = dynamic_cast<juce::AudioParameterBool*> (tree.getParameter (paramIds::channelSwitch)))
        ParameterBinding::setNormalisedAsCompleteGesture (*param, channelValue->load() <= 0.5f ? 1.0f : 0.0f);
}

void AmpView::AmpBypassHotspot::mouseDown (const juce::MouseEvent& e)
{
    // Only left clicks flip the bypass; other buttons are ignored.
    if (! e.mods.isLeftButtonDown())
        return;

    if (auto* param = dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (paramIds::tabBypassAmp)))
        ParameterBinding::setNormalisedAsCompleteGesture (*param, param->get() ? 0.0f : 1.0f);

    // Repaints the page so the switch picture follows the new bypass state.
    if (auto* page = getParentComponent())
        page->repaint();
}

//==============================================================================
void AmpView::resized()
{
    const auto ch = (size_t) currentChannel();

    for (size_t k = 0; k < knobs.size(); ++k)
    {
        // The look is set only when it differs from the current one.
        if (&knobs[k].getLookAndFeel() != knobLooks[ch].get())
            knobs[k].setLookAndFeel (knobLooks[ch].get());
        knobs[k].setBounds (knobPlaces()[k].x[ch], knobRowY[ch], knobSize, knobSize);
    }

    advanced.setBounds (advancedButtonArea());
    channel.setBounds (channelButtonArea());

    // The power-tube slot is always as wide as "EL84", so the card keeps its width.
    std::array<int, numToggles> widths {};
    int total = 0;
    for (size_t t = 0; t < toggles.size(); ++t)
    {
        // Example with six 60 px slots: total 360, and the card is 360 + 5 × 8 + 2 × 16 = 432
        // wide, starting at x 96.
        widths[t] = toggleWidth (t == powerTube ? juce::String ("EL84") : toggles[t].getButtonText());
        total += widths[t];
    }
    const auto area = advancedButtonArea();
    card.setBounds (96, area.getY(), total + (numToggles - 1) * toggleGap + 2 * cardMargin, area.getHeight());

    if (card.isVisible())
    {
        auto x = card.getX() + cardMargin;
        // Centres the 24 px toggles in the 40 px card: 8 px down, at y 524.
        const auto y = card.getY() + (card.getHeight() - toggleHeight) / 2;
        for (size_t t = 0; t < toggles.size(); ++t)
        {
            toggles[t].setBounds (x, y, widths[t], toggleHeight);
            toggles[t].setVisible (true);
            toggles[t].toFront (false);
            x += widths[t] + toggleGap;
        }
    }
    else
    {
        for (auto& t : toggles)
            t.setVisible (false);
    }

    // The switch sits at a different place on each channel's face, so the hotspot moves with the
    // channel.
    hotspot.setBounds (hotspotArea (ch == 1));
    hotspot.setEnabled (true);
    hotspot.setVisible (true);
    hotspot.toFront (false);
}

void AmpView::paint (juce::Graphics& g)
{
    const auto ch = (size_t) currentChannel();
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    // The face is stretched over the whole page. If it is missing, a flat fill shows instead.
    if (faceImages[ch].isValid())
        g.drawImage (faceImages[ch], getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
    else
        g.fillAll (missingFaceColour);

    // The face shows the switch off; the "on" picture goes over it while the amp runs.
    if (! isBypassed() && switchImages[ch].isValid())
        g.drawImage (switchImages[ch], hotspotArea (ch == 1).toFloat(), juce::RectanglePlacement::stretchToFit);
}

void AmpView::paintOverChildren (juce::Graphics& g)
{
    // The icon of the channel a click would select.
    const auto& icon = channelIcons[currentChannel() == 1 ? 0u : 1u];
    // The icon is stretched into the channel button's area.
    const auto area = channelButtonArea().toFloat();
    if (icon.isValid())
    {
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (icon, area, juce::RectanglePlacement::stretchToFit);
    }

    const auto hover = getHoverLevel (channel, channel.isMouseOverOrDragging (true));
    if (hover > 0.0f)
    {
        // Full hover gives a 15% white wash over the channel button, with 12 px corners.
        g.setColour (juce::Colours::white.withAlpha (juce::jlimit (0.0f, 1.0f, 0.15f * hover)));
        g.fillRoundedRectangle (channel.getBounds().toFloat(), 12.0f);
    }
}

//==============================================================================
void AmpView::AdvancedAmpCard::paint (juce::Graphics& g)
{
    // The default card style with deeper shadows and 12 px corners.
    auto style = defaultCardStyle();
    style.shadow1OffsetY = 14.0f;
    style.shadow2OffsetY = 4.0f;
    style.cornerRadius = 12.0f;
    drawCard (g, getLocalBounds().toFloat(), style);
}
} // namespace keltav
