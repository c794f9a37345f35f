/*
 * Builds the plug-in's main editor as a fixed 992 by 720 window. It has a top bar of meters,
 * knobs, a preset bar and two buttons, and under it a row of tabbed pages built from a table of
 * rows. The constructor creates one page and one tab per row and binds the top knobs to
 * parameters. It also listens to the mono/stereo and bypass parameters and to the processor's
 * change broadcasts, and starts a 16 ms timer. A parameter change on the message thread updates
 * the display at once; on any other thread it only sets a bit in pendingReactions. The background
 * artwork is cropped to the editor's shape and cached at the display's pixel scale.
 */
#include "editor/PluginEditor.h"
#include "ui/AnimationRegistries.h"
#include "ui/Typefaces.h"
#include "pages/AmpView.h"
#include "pages/EditorPage.h"
#include "pages/CabView.h"
#include "pages/PedalsView.h"
#include "pages/SFXView.h"
#include "pages/TunerComponent.h"
#include "presets/PresetBar.h"
#include "presets/PresetDialogs.h"
#include "processor/PluginProcessor.h"
#include "BinaryData.h"
#include "ui/Palette.h"

#include <utility>

using namespace keltav;

namespace paramIds = keltav::paramIds;

namespace
{
    // Pages lie below the top bar, so each page is 720 - 144 = 576 pixels tall.
    constexpr int editorWidth = 992, editorHeight = 720, topBarHeight = 144;

    juce::Image embeddedImage (const char* data, int size)
    {
        // ImageCache keys on the data pointer, so the same embedded bytes decode only once however
        // often this is called.
        return juce::ImageCache::getFromMemory (data, size);
    }

    // The first page of that class and the tab of its row; both stay null without one.
    template <typename Page>
    void findPage (const std::vector<std::unique_ptr<EditorPage>>& pages, const std::vector<std::unique_ptr<TabButton>>& tabs,
                   Page*& page, TabButton*& tab)
    {
        // Tab i belongs to page i because the constructor pushes both in the same loop. tabs must
        // therefore be at least as long as pages, and the outputs are left untouched when no page
        // has that class.
        for (size_t i = 0; i < pages.size(); ++i)
            if (auto* found = dynamic_cast<Page*> (pages[i].get()))
            {
                page = found;
                tab = tabs[i].get();
                return;
            }
    }
}

//==============================================================================
juce::uint32 KelTavAmpAudioProcessorEditor::nowMs() noexcept
{
    // Narrowed to 32 bits, so elapsed times are taken as unsigned differences that stay right
    // across wraparound.
    return (juce::uint32) keltav::animation::nowMs();
}

// The pages, in the order of their tabs.
const std::vector<KelTavAmpAudioProcessorEditor::PageRow>& KelTavAmpAudioProcessorEditor::pageTable()
{
    using namespace BinaryData;
    // Built once on the first call. Each row gives a tab name, the tab's area, the off and on
    // icons with their sizes, the bypass parameter and a factory for the page. Only the cabinet
    // factory uses the knob look-and-feel it is handed.
    static const std::vector<PageRow> rows {
        { "pedals", { 336, 40, 48, 32 }, MIR_ICON_PED_OFF_png, MIR_ICON_PED_OFF_pngSize, MIR_ICON_PED_ON_png, MIR_ICON_PED_ON_pngSize,
          paramIds::tabBypassPedals, 'P',
          [] (KelTavAmpAudioProcessor& p, juce::LookAndFeel*) -> std::unique_ptr<EditorPage> { return std::make_unique<PedalsView> (p); } },
        { "amps", { 416, 40, 64, 32 }, MIR_ICON_AMP_OFF_png, MIR_ICON_AMP_OFF_pngSize, MIR_ICON_AMP_ON_png, MIR_ICON_AMP_ON_pngSize,
          paramIds::tabBypassAmp, 'A',
          [] (KelTavAmpAudioProcessor& p, juce::LookAndFeel*) -> std::unique_ptr<EditorPage> { return std::make_unique<AmpView> (p); } },
        { "cabs", { 512, 40, 48, 32 }, MIR_ICON_CAB_OFF_png, MIR_ICON_CAB_OFF_pngSize, MIR_ICON_CAB_ON_png, MIR_ICON_CAB_ON_pngSize,
          paramIds::tabBypassCab, 'C',
          [] (KelTavAmpAudioProcessor& p, juce::LookAndFeel* knobs) -> std::unique_ptr<EditorPage> { return std::make_unique<CabView> (p, knobs); } },
        { "sfx", { 592, 40, 64, 32 }, MIR_ICON_SFX_OFF_png, MIR_ICON_SFX_OFF_pngSize, MIR_ICON_SFX_ON_png, MIR_ICON_SFX_ON_pngSize,
          paramIds::tabBypassSfx, 'S',
          [] (KelTavAmpAudioProcessor& p, juce::LookAndFeel*) -> std::unique_ptr<EditorPage> { return std::make_unique<SFXView> (p); } },
    };
    return rows;
}

//==============================================================================
// Tells the editor when it may have been shown or hidden (its own or a parent's visibility, a
// new window, the window brought to the front as it comes back from the task bar) and where
// the keyboard focus went. X11 reports no minimising to JUCE: the tick asks about that itself.
struct KelTavAmpAudioProcessorEditor::ScreenWatch : private juce::ComponentMovementWatcher,
                                                     private juce::FocusChangeListener,
                                                     private juce::MouseListener
{
    // The watcher listens to the editor itself, to the desktop's focus changes and, through the
    // true flag, to mouse events on every nested child.
    explicit ScreenWatch (KelTavAmpAudioProcessorEditor& e) : juce::ComponentMovementWatcher (&e), editor (e)
    {
        juce::Desktop::getInstance().addFocusChangeListener (this);
        editor.addMouseListener (this, true);
    }

    // The editor's destructor resets this object first, so no visibility, focus or pointer
    // callback reaches an editor that is being torn down.
    ~ScreenWatch() override
    {
        editor.removeMouseListener (this);
        juce::Desktop::getInstance().removeFocusChangeListener (this);
    }

private:
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    // Moves and resizes are ignored; only peer, visibility and front-order changes prompt a check
    // of the screen state.
    void componentMovedOrResized (bool, bool) override {}
    void componentPeerChanged() override
    {
        // The new peer is taken up before the screen state is checked, so that check sees the
        // current window.
        editor.followPeer();
        editor.followScreenState();
    }
    void componentVisibilityChanged() override { editor.followScreenState(); }
    void componentBroughtToFront (juce::Component&) override { editor.followScreenState(); }
    void globalFocusChanged (juce::Component* focused) override { editor.focusMoved (focused); }

    // The pointer over the editor or any of its children.
    void mouseEnter (const juce::MouseEvent&) override { editor.pointerMoved(); }
    void mouseMove (const juce::MouseEvent&) override { editor.pointerMoved(); }
    void mouseDown (const juce::MouseEvent&) override { editor.pointerMoved(); }
    void mouseDrag (const juce::MouseEvent&) override { editor.pointerMoved(); }
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { editor.pointerMoved(); }

    KelTavAmpAudioProcessorEditor& editor;
};

//==============================================================================
std::uint32_t KelTavAmpAudioProcessorEditor::reactionFor (const juce::String& parameterID) const noexcept
{
    // Returns a bit per kind of reaction, so several can be ORed together; 0 means the editor does
    // not care about that parameter.
    if (parameterID == paramIds::monoStereoMode)
        return reactMonoStereo;
    for (const auto& row : pageRows)
        if (parameterID == row.bypassParameterId)
            return reactTabBypass;
    return 0;
}

//==============================================================================
KelTavAmpAudioProcessorEditor::KelTavAmpAudioProcessorEditor (KelTavAmpAudioProcessor& p)
    : KelTavAmpAudioProcessorEditor (p, pageTable())
{
}

// Members are built in declaration order, not in the order of this list. The level bars poll the
// processor's meters with relaxed loads, and they draw their backdrop through backgroundAt.
KelTavAmpAudioProcessorEditor::KelTavAmpAudioProcessorEditor (KelTavAmpAudioProcessor& p, std::vector<PageRow> rows)
    : juce::AudioProcessorEditor (p),
      audioProcessor (p),
      backgroundSource (embeddedImage (BinaryData::MIR_Z0_BG_png, BinaryData::MIR_Z0_BG_pngSize)),
      tunerIcon (embeddedImage (BinaryData::TUNER_ICON_png, BinaryData::TUNER_ICON_pngSize)),
      pageRows (std::move (rows)),
      inputBar ([&p] { return p.inputMeter.load (std::memory_order_relaxed); },
                [this] (float scale) { return backgroundAt (scale); }),
      outputBar ([&p] { return p.outputMeter.load (std::memory_order_relaxed); },
                 [this] (float scale) { return backgroundAt (scale); })
{
    tunerIcon.setInterceptsMouseClicks (false, false);
    auto& tree = audioProcessor.parameters;
    masterKnobLnf = std::make_unique<MasterKnobLookAndFeel>();
    presetBarLnf = std::make_unique<PresetBarLNF>();

    // The preset controller is made before the pages. Its provider asks for cabView only when it
    // needs it, so the null cabView at this point does no harm.
    createPresetController();

    for (const auto& row : pageRows)
    {
        // masterKnobLnf must already exist here: each factory receives its raw pointer, and the
        // pages are cleared before it is released.
        pages.push_back (row.create (audioProcessor, masterKnobLnf.get()));
        addAndMakeVisible (*pages.back());
        tabs.push_back (std::make_unique<TabButton> (row.tabName));
        tabs.back()->setImages (embeddedImage (row.iconOff, row.iconOffSize), embeddedImage (row.iconOn, row.iconOnSize));
    }
    // These run after every page exists. A table without one of these page classes leaves that
    // page pointer and its tab pointer null.
    findPage (pages, tabs, pedalsView, pedalsTab);
    findPage (pages, tabs, ampView, ampsTab);
    findPage (pages, tabs, cabView, cabsTab);
    findPage (pages, tabs, sfxView, sfxTab);
    for (auto& tab : tabs)
        addAndMakeVisible (*tab);
    addAndMakeVisible (inputBar);
    addAndMakeVisible (outputBar);

    addAndMakeVisible (tunerButton);
    tunerButton.addAndMakeVisible (tunerIcon);
    tunerButton.setClickingTogglesState (true);
    tunerButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    tunerButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    tunerButton.setButtonText ({});
    tunerButton.setLookAndFeel (&getPresetSelectorButtonLookAndFeel());
    tunerButton.setTooltip ("Tuner (T)");
    tunerButton.onClick = [this] { toggleTuner(); };

    registerHoverFade (tunerButton, true);
    registerHoverFade (monoStereoButton, true);

    setWantsKeyboardFocus (true);
    // Keys go on reaching the editor after a click on one of its own buttons.
    tunerButton.setMouseClickGrabsKeyboardFocus (false);
    monoStereoButton.setMouseClickGrabsKeyboardFocus (false);

    setupTopKnob (inputKnob, inputLabel, "INPUT");
    setupTopKnob (gateKnob, gateLabel, "GATE");
    setupTopKnob (outputKnob, outputLabel, "OUTPUT");

    // Each lambda holds the parameter pointer it looked up once, and gives an empty string when
    // the id is not in the tree.
    const auto valueText = [&tree] (const char* id) {
        auto* param = tree.getParameter (id);
        return [param] { return param != nullptr ? param->getCurrentValueAsText() : juce::String(); };
    };
    inputPopup = std::make_unique<SliderValuePopup> (inputKnob, inputLabel, valueText (paramIds::inputGain), true, "INPUT", 1.5, 0.15);
    gatePopup = std::make_unique<SliderValuePopup> (gateKnob, gateLabel, valueText (paramIds::gateThreshold), true, "GATE", 1.5, 0.15);
    outputPopup = std::make_unique<SliderValuePopup> (outputKnob, outputLabel, valueText (paramIds::outputGain), true, "OUTPUT", 1.5, 0.15);

    holdHoverWhileDragging (inputKnob);
    holdHoverWhileDragging (gateKnob);
    holdHoverWhileDragging (outputKnob);

    addAndMakeVisible (monoStereoButton);
    monoStereoButton.setClickingTogglesState (true);
    monoStereoButton.setLookAndFeel (&getPresetSelectorButtonLookAndFeel());
    monoStereoButton.getProperties().set ("suppressToggleOverlay", true);
    monoStereoButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    monoStereoButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    monoStereoButton.setTooltip ("Mono or stereo processing");
    updateMonoStereoButton();
    // Clicking has already flipped the toggle, so on selects choice index 1 (text "S") and off
    // selects index 0 (text "M"). convertTo0to1 turns the index into the normalised value that the
    // host is told.
    monoStereoButton.onClick = [this] {
        const bool on = monoStereoButton.getToggleState();
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (audioProcessor.parameters.getParameter (paramIds::monoStereoMode)))
            choice->setValueNotifyingHost (choice->convertTo0to1 (on ? 1.0f : 0.0f));
        monoStereoButton.setButtonText (on ? "S" : "M");
    };

    tree.addParameterListener (paramIds::monoStereoMode, this);
    for (size_t i = 0; i < tabs.size(); ++i)
    {
        auto* tab = tabs[i].get();
        const juce::String bypassId (pageRows[i].bypassParameterId);
        // Each lambda captures its row index i or its bypass id by value, so the lambdas stay
        // valid after this loop. A double-click does the same as a bypass click.
        tab->onClick = [this, i] { selectTab ((int) i); };
        tab->onBypassClick = [this, bypassId] { toggleBoolParameter (audioProcessor.parameters, bypassId); };
        tab->onDoubleClick = [tab] {
            if (tab->onBypassClick)
                tab->onBypassClick();
        };
    }
    refreshTabBypass();

    inputAttachment = std::make_unique<SliderParameterBinding> (tree, paramIds::inputGain, inputKnob);
    outputAttachment = std::make_unique<SliderParameterBinding> (tree, paramIds::outputGain, outputKnob);
    gateAttachment = std::make_unique<SliderParameterBinding> (tree, paramIds::gateThreshold, gateKnob);

    // The tabs' bypass marks follow the bypass parameters of the rows (reactionFor).
    for (const auto& row : pageRows)
        tree.addParameterListener (row.bypassParameterId, this);
    audioProcessor.addChangeListener (this);

    // A missing property gives 1, the amps page in this table. The value is clamped to the
    // existing pages: 7 with four pages selects 3, and -2 selects 0.
    const int storedTab = (int) tree.state.getProperty ("uiLastTab", 1);
    // Shortcuts are switched on only when the state has never stored a choice, so a stored "off"
    // survives.
    if (! tree.state.hasProperty ("uiShortcutsEnabled"))
        setShortcutsEnabled (tree.state, true);

    selectTab (juce::jlimit (0, (int) pages.size() - 1, storedTab));
    for (auto& page : pages)
        page->followParameters();
    // Run again after selectTab and the pages' followParameters, so the bypass marks reflect the
    // final state.
    refreshTabBypass();

    lastTickMs = nowMs();
    startTimer (16);
    // backgroundCacheScale must be set before setSize, because setSize calls resized(), which
    // renders the cache at this scale.
    backgroundCacheScale = juce::jmax (1.0f, juce::Component::getApproximateScaleFactorForComponent (this));
    setSize (editorWidth, editorHeight);

    // Tooltips need a window of their own; as a child it lies in front of the editor's controls.
    lastPointerMs = nowMs();
    // The tooltip window is a child of the editor and shows a tip after the pointer has rested for
    // 700 ms.
    tooltipWindow = std::make_unique<juce::TooltipWindow> (this, 700);
    audioProcessor.setTicksTakenOver (true);
    // Created last, after everything its callbacks reach into exists.
    screenWatch = std::make_unique<ScreenWatch> (*this);
}

void KelTavAmpAudioProcessorEditor::createPresetController()
{
    // The cabinet page exists only after the provider; without it saves and loads take the
    // factory path.
    presetProvider = std::make_unique<PresetImpl> (audioProcessor, [this]() -> keltav::PresetCabinetPage* { return cabView; });
    presetProvider->onApplied = [this] { presetApplied(); };

    kelDSP::presets::Controller::Options options;
    options.extension = ".kel";
    options.separator = "/";
    presetController = std::make_unique<kelDSP::presets::Controller> (*presetProvider, *this,
                                                                       kelDSP::presets::Controller::Style(), options);
    presetBar = presetController->getBar();
    addAndMakeVisible (*presetBar);
    // The false flag means only events on the bar itself arrive, not on its buttons, and mouseDown
    // checks originalComponent as well.
    presetBar->addMouseListener (this, false);
    presetBar->setLookAndFeel (presetBarLnf.get());
    presetController->getBar()->onPaintOverChildren = [this] (juce::Graphics& g) { paintPresetBarFlash (g); };
    presetController->setCallbacks ({});

    refreshPresetName();
}

KelTavAmpAudioProcessorEditor::~KelTavAmpAudioProcessorEditor()
{
    // Callbacks and ticks stop first, so none of them runs against half-destroyed members.
    screenWatch.reset();
    vblankTicks.reset();
    stopTimer();
    audioProcessor.setTicksTakenOver (false);

    // The controller closes an open list or dialog, takes its look-and-feel back from the
    // editor and deletes the bar, while every page still exists.
    if (presetBar != nullptr)
    {
        presetBar->removeMouseListener (this);
        // The bar's look-and-feel pointer is cleared before presetBarLnf can be released.
        presetBar->setLookAndFeel (nullptr);
        presetController->getBar()->onPaintOverChildren = nullptr;
    }
    presetBar = nullptr;
    presetController.reset();
    presetProvider.reset();

    // A tuner left open would keep its thread running and the output muted with no editor
    // left to undo it.
    if (tunerView != nullptr)
        closeTuner();

    // The buttons use the shared static look-and-feel and the knobs use masterKnobLnf; both are
    // detached here.
    tunerButton.setLookAndFeel (nullptr);
    monoStereoButton.setLookAndFeel (nullptr);
    for (auto* knob : { &inputKnob, &gateKnob, &outputKnob })
        knob->setLookAndFeel (nullptr);
    auto& tree = audioProcessor.parameters;
    tree.removeParameterListener (paramIds::monoStereoMode, this);
    for (const auto& row : pageRows)
        tree.removeParameterListener (row.bypassParameterId, this);
    audioProcessor.removeChangeListener (this);

    // The pages go before the look-and-feels they were handed (declared first, released last).
    tooltipWindow.reset();
    // Cleared explicitly so the pages go before masterKnobLnf and the other look-and-feels they
    // were handed.
    pages.clear();
}

//==============================================================================
void KelTavAmpAudioProcessorEditor::setupTopKnob (InteractiveSlider& knob, juce::Label& label, const juce::String& caption)
{
    addAndMakeVisible (knob);
    knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    knob.setLookAndFeel (masterKnobLnf.get());
    registerHoverFade (knob, false);
    // -3/4 pi .. +3/4 pi around the top; JUCE wants the angles non-negative, so one turn on.
    auto rotary = knob.getRotaryParameters();
    // The start and end angles, 1.25 pi and 2.75 pi, span 1.5 pi (270 degrees) centred on 2 pi,
    // the top of the knob.
    rotary.startAngleRadians = juce::MathConstants<float>::pi * 1.25f;
    rotary.endAngleRadians = juce::MathConstants<float>::pi * 2.75f;
    rotary.stopAtEnd = true;
    knob.setRotaryParameters (rotary);

    addAndMakeVisible (label);
    label.setJustificationType (juce::Justification::centred);
    label.setText (caption, juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    label.setFont (mediumFont (18.0f));
}

//==============================================================================
juce::Rectangle<int> KelTavAmpAudioProcessorEditor::backgroundSourceArea (int sw, int sh, int w, int h)
{
    // Returns the centred part of the source image that has the editor's aspect ratio, cropping
    // the sides or the top and bottom; any size below 1 gives an empty area.
    if (sw < 1 || sh < 1 || w < 1 || h < 1)
        return {};
    const double aspect = (double) w / (double) h;
    // The source is wider than the editor. For a 2000x1000 source and a 992x720 editor (aspect
    // 1.378), the width is 1377.8, so the area is x 311, width 1378, full height.
    if ((double) sw / (double) sh > aspect)
    {
        const double width = sh * aspect;
        return { juce::roundToInt ((sw - width) / 2.0), 0, juce::roundToInt (width), sh };
    }
    // The source is taller than the editor. For a 1000x1000 source the height is 725.8, so the
    // area is y 137, height 726, full width.
    const double height = sw / aspect;
    return { 0, juce::roundToInt ((sh - height) / 2.0), sw, juce::roundToInt (height) };
}

void KelTavAmpAudioProcessorEditor::rebuildBackgroundCache (float scale)
{
    const int w = getWidth(), h = getHeight();
    if (! backgroundSource.isValid() || w < 1 || h < 1)
    {
        backgroundCache = {};
        return;
    }

    // Rendered at the display's pixel scale, so the artwork stays sharp on a 2x display.
    const int pw = juce::roundToInt ((float) w * scale), ph = juce::roundToInt ((float) h * scale);
    // A cache that already has the needed pixel size is kept as it is.
    if (backgroundCache.isValid() && backgroundCache.getWidth() == pw && backgroundCache.getHeight() == ph)
        return;

    juce::Image image (juce::Image::ARGB, pw, ph, true, juce::NativeImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    const auto source = backgroundSourceArea (backgroundSource.getWidth(), backgroundSource.getHeight(), w, h);
    g.drawImage (backgroundSource, 0, 0, pw, ph, source.getX(), source.getY(), source.getWidth(), source.getHeight());
    backgroundCache = image;
    backgroundCacheScale = scale;
}

int KelTavAmpAudioProcessorEditor::levelBarFill (int barHeight, float level)
{
    return LevelBar::fillFor (barHeight, level);
}

const juce::Image& KelTavAmpAudioProcessorEditor::backgroundAt (float scale)
{
    // The cache is rebuilt when it is missing or the scale differs; with no valid source it stays
    // empty and paint() fills black.
    if (backgroundSource.isValid() && (! backgroundCache.isValid() || scale != backgroundCacheScale))
        rebuildBackgroundCache (scale);
    return backgroundCache;
}

//==============================================================================
const std::array<KelTavAmpAudioProcessorEditor::LayoutRow, KelTavAmpAudioProcessorEditor::numTopBarPlaces>&
KelTavAmpAudioProcessorEditor::topBarLayout() noexcept
{
    static const std::array<LayoutRow, numTopBarPlaces> rows { {
        { "inputMeter", { 48, 40, 8, 88 } },
        { "inputKnob", { 72, 34, 88, 88 } },
        { "gateKnob", { 168, 34, 88, 88 } },
        { "outputKnob", { 840, 34, 88, 88 } },
        { "outputMeter", { 936, 40, 8, 88 } },
        { "presetBar", { 272, 88, 448, 40 } },
        { "tunerButton", { 736, 88, 40, 40 } },
        { "monoStereoButton", { 784, 88, 40, 40 } },
    } };
    return rows;
}

std::vector<juce::Rectangle<int>> KelTavAmpAudioProcessorEditor::tabAreas()
{
    std::vector<juce::Rectangle<int>> areas;
    for (const auto& row : pageTable())
        areas.push_back (row.tabArea);
    return areas;
}

void KelTavAmpAudioProcessorEditor::resized()
{
    const int w = getWidth(), h = getHeight();
    // Uses the last scale seen, since resized() has no Graphics from which to read the display's
    // scale.
    rebuildBackgroundCache (backgroundCacheScale);

    const auto& layout = topBarLayout();
    inputMeterBounds = layout[inputMeterPlace].area;
    outputMeterBounds = layout[outputMeterPlace].area;
    inputBar.setBounds (inputMeterBounds.expanded (LevelBar::margin));
    outputBar.setBounds (outputMeterBounds.expanded (LevelBar::margin));

    const auto placeKnob = [] (juce::Slider& knob, juce::Label& label, juce::Rectangle<int> bounds) {
        knob.setBounds (bounds);
        label.setBounds (captionArea (bounds));
    };
    placeKnob (inputKnob, inputLabel, layout[inputKnobPlace].area);
    placeKnob (gateKnob, gateLabel, layout[gateKnobPlace].area);
    placeKnob (outputKnob, outputLabel, layout[outputKnobPlace].area);

    if (presetBar != nullptr)
        presetBar->setBounds (layout[presetBarPlace].area);
    monoStereoButton.setBounds (layout[monoStereoPlace].area);
    tunerButton.setBounds (layout[tunerButtonPlace].area);
    tunerIcon.setBounds (tunerButton.getLocalBounds());

    for (size_t i = 0; i < tabs.size(); ++i)
        tabs[i]->setBounds (pageRows[i].tabArea);

    // Clamping to h keeps the page height at zero, not negative, when the editor is shorter than
    // the top bar.
    const int top = juce::jmin (h, topBarHeight);
    for (auto& page : pages)
        page->setBounds (0, top, w, h - top);
    // Run after every page has its bounds, so a page that looks at the others sees the final
    // layout.
    for (auto& page : pages)
        page->hostLayoutChanged();

    if (tunerCatcher != nullptr)
        tunerCatcher->setBounds (0, 0, w, h);
    if (tunerView != nullptr)
        tunerView->setBounds ((w - tunerWidth) / 2, (h - tunerHeight) / 2, tunerWidth, tunerHeight);
    updateMonoStereoButton();
    // Resizing can reorder children, so the overlays are raised again each time.
    bringOverlaysToFront();
}

void KelTavAmpAudioProcessorEditor::paint (juce::Graphics& g)
{
    // The level bars are children that paint this artwork behind themselves.
    const float scale = juce::jmax (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    if (const auto& art = backgroundAt (scale); art.isValid())
        g.drawImage (art, getLocalBounds().toFloat());
    else
        g.fillAll (juce::Colours::black);

    // The selected tab's dot, in the free space above the tabs: under every overlay.
    if (juce::isPositiveAndBelow (currentTab, (int) tabs.size()))
    {
        const auto tab = tabs[(size_t) currentTab]->getBounds();
        g.setColour (juce::Colours::white);
        // The dot is 8 pixels wide, centred over the tab, and its top sits 16 pixels above the
        // tab's top. For the pedals tab at x 336, width 48, y 40, it is drawn at x 356, y 24.
        g.fillEllipse ((float) (tab.getX() + tab.getWidth() / 2 - 4), (float) (tab.getY() - 8 - 8), 8.0f, 8.0f);
    }
}

// The click flash over the preset bar, drawn by the bar over its buttons (so that whatever
// lies over the bar, a dialog or the file browser, covers the flash too).
void KelTavAmpAudioProcessorEditor::paintPresetBarFlash (juce::Graphics& g)
{
    // A start time of 0 means no flash is running, which is why flashPresetBar never stores 0.
    if (presetBar == nullptr || presetFlashStartMs == 0)
        return;

    // The unsigned difference is read as signed, so a start time that is slightly in the future
    // gives a negative value rather than a huge one.
    const auto elapsed = (juce::int32) (nowMs() - presetFlashStartMs);
    if (elapsed >= 300)
    {
        presetFlashStartMs = 0;
        return;
    }

    // The alpha fades linearly from 0.3 to 0 over 300 ms; at 150 ms it is 0.15.
    const float alpha = 0.3f * juce::jlimit (0.0f, 1.0f, 1.0f - (float) elapsed / 300.0f);
    g.setColour (Palette::flash().withAlpha (alpha));
    g.fillRoundedRectangle (presetBar->getLocalBounds().toFloat(), 12.0f);
}

void KelTavAmpAudioProcessorEditor::TunerIcon::paint (juce::Graphics& g)
{
    if (! image.isValid())
        return;
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    // The icon is drawn at 24x24 in the middle of the button, whatever the button's size.
    g.drawImage (image, getLocalBounds().toFloat().withSizeKeepingCentre (24.0f, 24.0f));
}

void KelTavAmpAudioProcessorEditor::mouseDown (const juce::MouseEvent& e)
{
    // The editor listens to the preset bar itself; clicks on the bar's buttons do not flash.
    if (presetBar != nullptr && e.originalComponent == presetBar)
        flashPresetBar();
}

void KelTavAmpAudioProcessorEditor::flashPresetBar()
{
    // jmax keeps a clock reading of 0 from being mistaken for the "no flash" mark. Only the bar's
    // area is repainted.
    presetFlashStartMs = juce::jmax<juce::uint32> (1, nowMs());
    if (presetBar != nullptr)
        repaint (presetBar->getBounds());
}

//==============================================================================
void KelTavAmpAudioProcessorEditor::parameterChanged (const juce::String& parameterID, float)
{
    const auto reaction = reactionFor (parameterID);
    if (reaction == 0)
        return;

    // Host automation calls this on the audio thread: there only a flag is set, which the
    // timer picks up. Nothing is allocated, locked or posted.
    if (juce::MessageManager::existsAndIsCurrentThread())
        runReactions (reaction);
    else
        pendingReactions.fetch_or (reaction, std::memory_order_acq_rel);
}

void KelTavAmpAudioProcessorEditor::runReactions (std::uint32_t reactions)
{
    // Each bit is handled on its own, so a set with both bits refreshes the tabs and then the
    // button.
    if ((reactions & reactTabBypass) != 0)
        refreshTabBypass();

    if ((reactions & reactMonoStereo) != 0)
        updateMonoStereoButton();
}

void KelTavAmpAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Other broadcasters this editor might be registered with are ignored; only the processor
    // updates the preset name.
    if (source == &audioProcessor)
        refreshPresetName();
}

//==============================================================================
void KelTavAmpAudioProcessorEditor::presetApplied()
{
    flashPresetBar();
    // The flash starts first. The refresh that follows repaints the whole editor, which includes
    // the bar.
    refreshAfterPresetLoad();
}

void KelTavAmpAudioProcessorEditor::refreshAfterPresetLoad()
{
    refreshTabBypass();
    // Every page is told, so each can reread the state the preset just replaced.
    for (auto& page : pages)
        page->presetLoaded();
    repaint();
}
