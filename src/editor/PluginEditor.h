#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include "ui/ParameterBinding.h"
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/EditorLookAndFeels.h"
#include "ui/InteractiveSlider.h"
#include "ui/LayoutRow.h"
#include "ui/LevelBar.h"
#include "ui/OverlayClickCatcher.h"
#include "ui/TabButton.h"
#include "ui/ValuePopups.h"
#include "presets/EditorPresetProvider.h"
#include "presets/PresetController.h"

class KelTavAmpAudioProcessor;
namespace keltav
{
    class EditorPage;
    class TunerComponent;
    class PedalsView;
    class AmpView;
    class CabView;
    class SFXView;
}

// The plug-in's editor: a 144-pixel top bar (knobs, meters, page tabs, preset bar, TUNER and
// mono/stereo buttons) over one of the pages of its page table (PluginEditor.cpp), which
// says each page's tab art, bypass parameter and shortcut key. A page follows its own
// parameters; the editor shows it, ticks it and tells it of a preset load and a new layout.
//
// Threads: everything runs on the message thread except parameterChanged, which the host may
// call on its audio thread. There it only sets a bit in pendingReactions; the 16 ms tick runs
// the flagged reactions. Nothing is posted, so nothing can reach a destroyed editor.
class KelTavAmpAudioProcessorEditor : public juce::AudioProcessorEditor,
                                      public juce::AudioProcessorValueTreeState::Listener,
                                      public juce::ChangeListener,
                                      public juce::Timer
{
public:
    using MasterKnobLookAndFeel = keltav::MasterKnobLookAndFeel;
    using PresetBarLNF = keltav::PresetBarLNF;
    using OverlayClickCatcher = keltav::OverlayClickCatcher;
    // The preset module's storage: ids to files under the presets folder, the processor's
    // state in and out, the cabinet page's selection.
    using PresetImpl = keltav::EditorPresetProvider;

    // One page of the editor: its tab (name, place in the top bar, icons), the bypass
    // parameter the tab shows and switches, the letter that shows it, and how to build it.
    // The editor knows a page through its row alone.
    struct PageRow
    {
        const char* tabName;
        juce::Rectangle<int> tabArea;   // in the top bar
        const char* iconOff;            // shown while the page is bypassed
        int iconOffSize;
        const char* iconOn;
        int iconOnSize;
        const char* bypassParameterId;
        int shortcut;   // upper-case letter that shows the page
        std::unique_ptr<keltav::EditorPage> (*create) (KelTavAmpAudioProcessor&, juce::LookAndFeel* knobLook);
    };
    // The product's pages, in the order of their tabs. A new page is one class (an
    // EditorPage) and one row here.
    static const std::vector<PageRow>& pageTable();

    // The editor of the product's pages.
    explicit KelTavAmpAudioProcessorEditor (KelTavAmpAudioProcessor&);
    // The editor of these pages, in this order.
    KelTavAmpAudioProcessorEditor (KelTavAmpAudioProcessor&, std::vector<PageRow> pageRows);
    ~KelTavAmpAudioProcessorEditor() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    void selectTab (int index);
    void toggleTuner();
    void refreshPresetName();
    void refreshTabBypass();
    void refreshAfterPresetLoad();
    void updateMonoStereoButton();
    void flashPresetBar();
    void bringOverlaysToFront();

    // The preset-loaded reaction: flash, then refreshAfterPresetLoad. The preset provider
    // calls it once it has applied a preset.
    void presetApplied();

    int getCurrentTab() const noexcept { return currentTab; }
    int getNumPages() const noexcept { return (int) pages.size(); }
    keltav::EditorPage& getPage (int index) const noexcept { return *pages[(size_t) index]; }
    kelDSP::presets::Controller* getPresetController() const noexcept { return presetController.get(); }
    PresetImpl* getPresetProvider() const noexcept { return presetProvider.get(); }
    bool isTunerOpen() const noexcept { return tunerView != nullptr; }

    // Where the top bar's controls sit (editor pixels, from the artwork): resized() places
    // them from this table, and the tests check its shape. A knob's caption lies across the
    // knob's foot; the tabs' places are in the page table (tabArea).
    enum TopBarPlace
    {
        inputMeterPlace, inputKnobPlace, gateKnobPlace, outputKnobPlace, outputMeterPlace,
        presetBarPlace, tunerButtonPlace, monoStereoPlace,
        numTopBarPlaces
    };
    using LayoutRow = keltav::LayoutRow;
    static const std::array<keltav::LayoutRow, numTopBarPlaces>& topBarLayout() noexcept;
    static std::vector<juce::Rectangle<int>> tabAreas();
    static juce::Rectangle<int> captionArea (juce::Rectangle<int> knobArea) noexcept
    {
        return { knobArea.getX(), knobArea.getBottom() - 12, knobArea.getWidth(), 24 };
    }

    // Pure layout helpers, shared with the tests.
    // The part of a sw x sh source that fills a w x h area, cropped around its centre.
    static juce::Rectangle<int> backgroundSourceArea (int sw, int sh, int w, int h);
    // Height of the white part of a level bar of that height.
    static int levelBarFill (int barHeight, float level);

    // Interface settings kept in the processor's state tree.
    static bool areShortcutsEnabled (const juce::ValueTree& state);
    static void setShortcutsEnabled (juce::ValueTree& state, bool enabled);

    // Flips an on/off parameter inside one change gesture; other parameter kinds are left alone.
    static void toggleBoolParameter (juce::AudioProcessorValueTreeState& tree, const juce::String& id);

private:
    // The animation registries' clock, which tests may replace.
    static juce::uint32 nowMs() noexcept;
    static constexpr int tunerWidth = 608, tunerHeight = 400;

    friend struct KelTavAmpAudioProcessorEditorProbe;

    // Reactions of the editor's own to parameter changes, one bit each (the pages react to
    // theirs themselves).
    enum Reaction : std::uint32_t
    {
        reactTabBypass  = 1u << 0,
        reactMonoStereo = 1u << 1
    };
    // Any thread: compares the ID with the page rows' bypass parameters and M/S.
    std::uint32_t reactionFor (const juce::String& parameterID) const noexcept;
    void runReactions (std::uint32_t reactions);

    void setupTopKnob (keltav::InteractiveSlider& knob, juce::Label& label, const juce::String& caption);
    void rebuildBackgroundCache (float scale);
    // The cached artwork at that pixel scale, rebuilt when the scale changed.
    const juce::Image& backgroundAt (float scale);
    void checkHostChannelLayout();
    void openTuner();
    void closeTuner();
    // The editor's own shortcuts; false for a key it leaves alone.
    bool useKey (const juce::KeyPress&, bool superDown);
    void takeInitialFocus();
    void reclaimFocus();
    // Another window of the program's own (not a menu or a tip) has the system's focus.
    bool anotherWindowHasFocus() const;

    // The tick's clock: the window's vertical blank while the editor is in a window (JUCE
    // runs it anyway, so the tick costs the message thread no wake-up of its own), its own
    // 16 ms timer otherwise. The processor's tick and the parameter bindings' poll ride on it.
    // While the editor cannot be seen (it or a parent made invisible, or its window
    // minimised) the tick does only the processor's part. ScreenWatch (PluginEditor.cpp)
    // reports those changes and where the keyboard focus goes.
    struct ScreenWatch;
    void followPeer();
    void onVBlank();
    bool isWorthTicking() const;
    // The tooltip window lives while the pointer moves over the editor and a while after.
    void pointerMoved();
    void restTooltips (juce::uint32 now);
    static constexpr juce::int32 tooltipRestMs = 5000;
    void followScreenState();
    void focusMoved (juce::Component* focused);

    // Declared first so that they outlive every component that draws with them.
    std::unique_ptr<keltav::MasterKnobLookAndFeel> masterKnobLnf;
    std::unique_ptr<keltav::PresetBarLNF> presetBarLnf;

    std::unique_ptr<keltav::OverlayClickCatcher> tunerCatcher;
    int lastInputChannels = -1, lastOutputChannels = -1;
    KelTavAmpAudioProcessor& audioProcessor;   // not "processor": that is the base class's
    juce::Image backgroundSource;
    juce::Image backgroundCache;
    float backgroundCacheScale = 1.0f;
    // The TUNER button's icon: a child of the button, so it lies under whatever covers the button.
    struct TunerIcon : public juce::Component
    {
        explicit TunerIcon (juce::Image i) : image (std::move (i)) {}
        void paint (juce::Graphics&) override;
        juce::Image image;
    };
    TunerIcon tunerIcon;
    void paintPresetBarFlash (juce::Graphics& g);
    juce::TextButton tunerButton { "TUNER" };
    std::unique_ptr<keltav::TunerComponent> tunerView;
    bool tunerMuteOn = true;
    // Empty: the first refresh always shows the processor's preset, whatever the list
    // held when the controller first read it.
    juce::String lastShownPresetName;
    bool lastShownModified = false;
    int currentTab = 1;
    // The pages' rows; one tab and one page per row, in its order.
    const std::vector<PageRow> pageRows;
    std::vector<std::unique_ptr<keltav::TabButton>> tabs;
    std::vector<std::unique_ptr<keltav::EditorPage>> pages;
    // The product's four pages among them and the tabs of their rows, by name; null for a
    // page the table does not hold.
    keltav::PedalsView* pedalsView = nullptr;
    keltav::AmpView* ampView = nullptr;
    keltav::CabView* cabView = nullptr;
    keltav::SFXView* sfxView = nullptr;
    keltav::TabButton* pedalsTab = nullptr;
    keltav::TabButton* ampsTab = nullptr;
    keltav::TabButton* cabsTab = nullptr;
    keltav::TabButton* sfxTab = nullptr;
    keltav::InteractiveSlider inputKnob, outputKnob, gateKnob;
    juce::Label inputLabel, outputLabel, gateLabel;
    std::unique_ptr<keltav::SliderValuePopup> inputPopup, gatePopup, outputPopup;
    juce::TextButton monoStereoButton;
    std::unique_ptr<keltav::SliderParameterBinding> inputAttachment, outputAttachment, gateAttachment;

    // The preset module: the provider, then the controller that uses it and owns the bar
    // (presetBar points at it). Both go early in the destructor.
    std::unique_ptr<PresetImpl> presetProvider;
    std::unique_ptr<kelDSP::presets::Controller> presetController;
    juce::Component* presetBar = nullptr;
    bool pendingDefaultRescan = true;
    void createPresetController();
    void rescanWhenDefaultPresetExists();

    juce::Rectangle<int> inputMeterBounds, outputMeterBounds;
    keltav::LevelBar inputBar, outputBar;
    juce::uint32 lastTickMs = 0;
    juce::uint32 presetFlashStartMs = 0;

    std::atomic<std::uint32_t> pendingReactions { 0 };
    int initialFocusTicks = 0;
    keltav::ParameterBinding::ExternalPoll bindingPoll;
    std::unique_ptr<ScreenWatch> screenWatch;
    std::unique_ptr<juce::VBlankAttachment> vblankTicks;
    double nextVBlankTickMs = 0.0;
    bool pausedOffScreen = false;
    bool focusReclaimPending = false;
    int ticksToScreenCheck = 0;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    juce::uint32 lastPointerMs = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelTavAmpAudioProcessorEditor)
};
