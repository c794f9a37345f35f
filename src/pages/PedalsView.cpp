/*
 * Builds the pedals page: nine rotary knobs, three footswitches each with an LED, and a hot spot
 * for the VADER type, all placed at fixed page coordinates taken from two static tables. The
 * constructor makes the controls pedal by pedal, then binds knobs and footswitches to the
 * parameter tree through attachments, then adds the type switch on top. Footswitches are invisible
 * hit areas: paintOverChildren draws their pressed art and the type switch image, reading button
 * state and the tree at paint time. Each LedImage listens to its footswitch to repaint and passes
 * its own clicks on to it. The destructor tears down attachments, LEDs, looks and callbacks in
 * that order.
 */
#include "pages/PedalsView.h"
#include "processor/PluginProcessor.h"
#include "BinaryData.h"

namespace keltav
{
namespace
{
    // ImageCache decodes the embedded bytes once and returns the cached image afterwards; bytes
    // that fail to decode give an invalid image, which every drawing site here checks with
    // isValid.
    juce::Image embeddedImage (const char* data, int size)
    {
        return juce::ImageCache::getFromMemory (data, size);
    }

    // A footswitch is only a hit area: the board art shows it, the page draws it pressed.
    void makeInvisible (juce::ToggleButton& button)
    {
        // Not opaque, so the board art under the footswitch shows through.
        button.setOpaque (false);
        // Transparent text and tick colours leave the ToggleButton's own drawing with nothing
        // visible.
        for (auto id : { juce::ToggleButton::textColourId, juce::ToggleButton::tickColourId,
                         juce::ToggleButton::tickDisabledColourId })
            button.setColour (id, juce::Colours::transparentBlack);
    }
}

//==============================================================================
const std::array<PedalsView::KnobPlace, PedalsView::numKnobs>& PedalsView::knobPlaces()
{
    // Index k here is knob k and knobAttachments[k]; the pedal field picks the knob's look, e.g.
    // entry 2 (snapPedalSnap) gets knobLooks[rizuvud].
    static const std::array<KnobPlace, numKnobs> places { {
        { paramIds::snapPedalSensitivity, rizuvud,  {  64,  96, 80, 80 } },
        { paramIds::snapPedalOutput,      rizuvud,  { 192,  96, 80, 80 } },
        { paramIds::snapPedalSnap,        rizuvud,  { 128, 176, 80, 80 } },
        { paramIds::durudeziPedalDrive,   durudezi, { 400,  96, 80, 80 } },
        { paramIds::durudeziPedalTone,    durudezi, { 400, 208, 80, 80 } },
        { paramIds::durudeziPedalLevel,   durudezi, { 512,  96, 80, 80 } },
        { paramIds::durudeziPedalBite,    durudezi, { 512, 208, 80, 80 } },
        { paramIds::vaderPedalDrive,      vader,    { 720, 112, 80, 80 } },
        { paramIds::vaderPedalLevel,      vader,    { 848, 112, 80, 80 } },
    } };
    return places;
}

const std::array<PedalsView::PedalPlace, PedalsView::numPedals>& PedalsView::pedalPlaces()
{
    // Indexed by Pedal, so the rows must stay in rizuvud, durudezi, vader order:
    // footswitches[pedal] and leds[pedal] read row pedal.
    static const std::array<PedalPlace, numPedals> places { {
        { paramIds::snapPedalOn,     { 136, 272, 64, 64 }, { 144, 344, 48, 48 } },
        { paramIds::durudeziPedalOn, { 464, 336, 64, 64 }, { 472, 400, 48, 48 } },
        // The VADER LED covers the top 16 pixels of its footswitch and takes those clicks.
        { paramIds::vaderPedalOn,    { 784, 272, 80, 80 }, { 800, 336, 48, 48 } },
    } };
    return places;
}

//==============================================================================
PedalsView::PedalsView (KelTavAmpAudioProcessor& p)
    : PedalsView (p.parameters)
{
}

PedalsView::PedalsView (juce::AudioProcessorValueTreeState& parameterTree)
    : EditorPage (BinaryData::TAV_PEDALS_BG_png, BinaryData::TAV_PEDALS_BG_pngSize),
      tree (parameterTree)
{
    using namespace BinaryData;
    // In Pedal order, so knobLooks[i] below wraps pedal i's knob art.
    const std::array<juce::Image, numPedals> knobImages { embeddedImage (TAV_SNAP_KNOB_png, TAV_SNAP_KNOB_pngSize),
                                                          embeddedImage (TAV_ELE_KNOB_png, TAV_ELE_KNOB_pngSize),
                                                          embeddedImage (TAV_VADER_KNOB_png, TAV_VADER_KNOB_pngSize) };
    ledImages = { embeddedImage (TAV_SNAP_LED_png, TAV_SNAP_LED_pngSize),
                  embeddedImage (TAV_ELE_LED_png, TAV_ELE_LED_pngSize),
                  embeddedImage (TAV_VADER_LED_png, TAV_VADER_LED_pngSize) };
    pressedImages = { embeddedImage (TAV_SNAP_TOGGLE_png, TAV_SNAP_TOGGLE_pngSize),
                      embeddedImage (TAV_ELE_TOGGLE_png, TAV_ELE_TOGGLE_pngSize),
                      embeddedImage (TAV_VADER_TOGGLE_png, TAV_VADER_TOGGLE_pngSize) };
    typeSwitchImage = embeddedImage (TAV_VADER_SWITCH_png, TAV_VADER_SWITCH_pngSize);

    // One look per pedal, shared by all of that pedal's knobs.
    for (size_t i = 0; i < knobLooks.size(); ++i)
        knobLooks[i] = std::make_unique<ImageKnobLookAndFeel> (knobImages[i], ImageKnobLookAndFeel::Placement::sliderBounds);

    // Pedal by pedal: knobs, footswitch, then the LED above the footswitch.
    for (int pedal = 0; pedal < numPedals; ++pedal)
    {
        // Each pass scans all nine places and keeps only this pedal's knobs, so children are added
        // pedal by pedal rather than in table order; each place names one pedal, so every knob is
        // added exactly once.
        for (size_t k = 0; k < knobs.size(); ++k)
        {
            if (knobPlaces()[k].pedal != pedal)
                continue;
            auto& knob = knobs[k];
            addAndMakeVisible (knob);
            knob.setLookAndFeel (knobLooks[(size_t) pedal].get());
            knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
            knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        }

        auto& footswitch = footswitches[(size_t) pedal];
        addAndMakeVisible (footswitch);
        // Clicking flips the toggle state, which is what the button attachment follows.
        footswitch.setClickingTogglesState (true);
        footswitch.setButtonText ({});
        makeInvisible (footswitch);
        // A host's space bar must not reach a footswitch that was clicked last.
        footswitch.setWantsKeyboardFocus (false);
        footswitch.setMouseClickGrabsKeyboardFocus (false);
        // The pressed image is the page's to draw.
        footswitch.onStateChange = [this] { repaint(); };

        // Added after its footswitch, so the LED lies above it and receives clicks where the two
        // overlap.
        leds[(size_t) pedal] = makeLedImage (footswitch, ledImages[(size_t) pedal]);
        addAndMakeVisible (*leds[(size_t) pedal]);
    }

    // Attachments come after every control is built and styled.
    for (size_t k = 0; k < knobs.size(); ++k)
        knobAttachments[k] = makeSliderAttachment (tree, knobPlaces()[k].parameterID, knobs[k]);
    for (size_t pedal = 0; pedal < footswitches.size(); ++pedal)
        footswitchAttachments[pedal] = makeButtonAttachment (tree, pedalPlaces()[pedal].onParameterID, footswitches[pedal]);

    // Added last, so it lies above every other child.
    vaderTypeSwitch = std::make_unique<InvisibleSwitch> (tree, paramIds::vaderPedalType);
    // Takes clicks itself; it has no children to pass them to.
    vaderTypeSwitch->setInterceptsMouseClicks (true, false);
    vaderTypeSwitch->setOpaque (false);
    addAndMakeVisible (*vaderTypeSwitch);

    // The type image is drawn by paintOverChildren from the tree, so a type change needs a repaint
    // of the page.
    reactTo (tree, { paramIds::vaderPedalType }, [this] { repaint(); });
}

PedalsView::~PedalsView()
{
    // Attachments first (they talk to the controls), then the LEDs leave their footswitches'
    // listeners, then no control keeps a look-and-feel that is about to go.
    for (auto& attachment : knobAttachments)
        destroySliderAttachment (attachment);
    for (auto& attachment : footswitchAttachments)
        attachment.reset();
    for (auto& led : leds)
        led.reset();
    // The looks are owned by the page; clearing the pointers first keeps no knob holding a look
    // that is about to be destroyed.
    for (auto& knob : knobs)
        knob.setLookAndFeel (nullptr);
    // The lambda captures this; clearing it keeps a state change during the members' teardown from
    // calling into the page.
    for (auto& footswitch : footswitches)
        footswitch.onStateChange = nullptr;
}

void PedalsView::resized()
{
    for (size_t k = 0; k < knobs.size(); ++k)
        knobs[k].setBounds (knobPlaces()[k].bounds);

    for (size_t pedal = 0; pedal < footswitches.size(); ++pedal)
    {
        auto& footswitch = footswitches[pedal];
        footswitch.setBounds (pedalPlaces()[pedal].footswitch);
        makeInvisible (footswitch);
        footswitch.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);

        // Without its image an LED has nothing to show and takes no clicks.
        if (leds[pedal]->hasImage())
            leds[pedal]->setBounds (pedalPlaces()[pedal].led);
    }

    // Placed at its fixed area whether or not its image loaded.
    vaderTypeSwitch->setBounds (typeSwitchArea());
}

void PedalsView::paintOverChildren (juce::Graphics& g)
{
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    // A tree without the VADER type reads as the first type: nothing is drawn.
    if (typeSwitchImage.isValid()
        && KelTavAmpAudioProcessor::readBool (tree.getRawParameterValue (paramIds::vaderPedalType)))
        g.drawImage (typeSwitchImage, typeSwitchArea().toFloat(), juce::RectanglePlacement::stretchToFit);

    // Pressed art shows only while the mouse holds the button down; the on state itself is shown
    // by the LED, not here.
    for (size_t pedal = 0; pedal < footswitches.size(); ++pedal)
        if (pressedImages[pedal].isValid() && footswitches[pedal].getState() == juce::Button::buttonDown)
            g.drawImage (pressedImages[pedal], footswitches[pedal].getBounds().toFloat(),
                         juce::RectanglePlacement::stretchToFit);
}

//==============================================================================
std::unique_ptr<PedalsView::LedImage> makeLedImage (juce::Button& footswitch, const juce::Image& image)
{
    return std::make_unique<PedalsView::LedImage> (footswitch, image);
}

PedalsView::LedImage::LedImage (juce::Button& button, const juce::Image& ledImage)
    : image (ledImage), footswitch (&button)
{
    button.addListener (this);
}

// The SafePointer is null once the footswitch is destroyed, and then there is no listener to
// remove.
PedalsView::LedImage::~LedImage()
{
    if (auto* button = footswitch.getComponent())
        button->removeListener (this);
}

void PedalsView::LedImage::paint (juce::Graphics& g)
{
    auto* button = footswitch.getComponent();
    // Draws nothing while the footswitch is off, gone, or the LED image failed to load, leaving
    // the board art visible.
    if (button == nullptr || ! button->getToggleState() || ! image.isValid())
        return;

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (image, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}

void PedalsView::LedImage::mouseDown (const juce::MouseEvent&)
{
    // Delivered through the message loop, like a click on the footswitch itself.
    if (auto* button = footswitch.getComponent())
        button->triggerClick();
}

void PedalsView::LedImage::buttonStateChanged (juce::Button* button)
{
    // Covers clicks and the attachment's changes (preset loads, automation) alike.
    if (button == footswitch.getComponent())
        repaint();
}

//==============================================================================
PedalsView::InvisibleSwitch::InvisibleSwitch (juce::AudioProcessorValueTreeState& parameterTree, const juce::String& id)
    : tree (&parameterTree), parameterID (id)
{
}

// Writes 0 when the bool is on and 1 when off, begin to end as one gesture; a missing or non-bool
// parameter writes nothing but still repaints.
void PedalsView::InvisibleSwitch::mouseDown (const juce::MouseEvent&)
{
    if (auto* param = dynamic_cast<juce::AudioParameterBool*> (tree->getParameter (parameterID)))
    {
        ParameterBinding::setNormalisedAsCompleteGesture (*param, param->get() ? 0.0f : 1.0f);
    }

    // The type image is painted by the parent over its children, not by this component, so the
    // parent's area under the switch is what must repaint.
    if (auto* parent = getParentComponent())
        parent->repaint (getBounds());
}
} // namespace keltav
