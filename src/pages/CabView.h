#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include "ui/ParameterBinding.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include "ui/InteractiveSlider.h"
#include "ui/LayoutRow.h"
#include "ui/ValuePopups.h"
#include "pages/CabSelector.h"
#include "pages/EditorPage.h"
#include "pages/ControlBindings.h"
#include "presets/EditorPresetProvider.h"

#include <array>
#include <memory>
#include <optional>
#include <random>
#include <vector>

class KelTavAmpAudioProcessor;

namespace keltav
{
// One of count entries (1-based) other than current and, when exclusion > 0, other than
// exclusion too; if only the exclusion was left, it is allowed again. None for count <= 1.
// generator: the caller's, or (null) one per thread seeded from std::random_device.
std::optional<int> pickRandomIndex (int count, int current, int exclusion, std::mt19937* generator = nullptr);

// Texts of the page. Values that round to zero never read "-0.0".
namespace cabtext
{
    juce::String blend (float v);          // "100% CAB 1", "75% / 25%", "100% CAB 2"
    juce::String volume (float dB);        // "-3.5dB"
    juce::String delay (float ms);         // "0.250ms"
    juce::String room (float v);           // "25%"
    // "-0.0 dB" → "0.0 dB": a text whose number is all zeros loses its minus sign.
    juce::String withoutNegativeZero (const juce::String& text);
}

// ON/OFF button of one cabinet: shows the parameter's value, not its own toggle state.
class OnOffButton : public juce::TextButton
{
public:
    OnOffButton (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID);
    ~OnOffButton() override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

protected:
    bool parameterOn() const;
    void paintFamily (juce::Graphics&, bool highlighted, bool down, const juce::String& caption, juce::Colour textColour);

    juce::AudioProcessorValueTreeState& state;
    const juce::String parameterID;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OnOffButton)
};

// Phase button of one cabinet: "PH", red while the phase is flipped.
class PhaseFlipButton : public OnOffButton
{
public:
    PhaseFlipButton (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID);
    ~PhaseFlipButton() override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PhaseFlipButton)
};

// The "cabs" page. Message thread only. The editor's tick ticks it while it is visible; its
// own reactions refresh its EQ switch and card; after a preset load it applies the preset
// code's blend rule (keltav::applyCabinetBlendAfterLoad) to `rememberedBlend` and
// `bothCabsOn`. The preset provider re-selects the cabinets through it after a load.
class CabView : public EditorPage, public keltav::PresetCabinetPage
{
public:
    // Fonts only: every label, button and combo box of the page in Montserrat Medium 18.
    class CabViewLNF : public juce::LookAndFeel_V4
    {
    public:
        juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
        juce::Font getComboBoxFont (juce::ComboBox&) override;
        juce::Font getLabelFont (juce::Label&) override;
        juce::Font getPopupMenuFont() override;
    };

    // The blend and room sliders: thin track, optional white fill, round thumb with shadows.
    class XYSliderLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                               float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    };

    // The equaliser strip: eleven invisible vertical sliders with painted thumbs. Columns
    // 0..9 are the EQ section, column 10 UNMUD; a section that is off shows black thumbs and
    // faded labels, and touching one of its columns switches it on.
    class EqCard : public juce::Component
    {
    public:
        static constexpr int numColumns = 11;
        static constexpr int unmudColumn = 10;

        explicit EqCard (KelTavAmpAudioProcessor&);
        ~EqCard() override;

        void mouseUp (const juce::MouseEvent&) override {}
        void paint (juce::Graphics&) override;
        void resized() override;

        void setEqEnabled (bool on);
        void setUnmudEnabled (bool on);
        void tick (juce::uint32 nowMs);

        static int columnCentreX (int column) noexcept;
        static const char* parameterIdOf (int column) noexcept;
        // The thumb's rectangle for the column's current value (card pixels).
        juce::Rectangle<float> thumbBounds (int column);

        InteractiveSlider& getSlider (int column) { return *sliders[(size_t) column]; }
        juce::Label& getLabel (int column) { return *labels[(size_t) column]; }
        float getEqLevel() const noexcept { return eqLevel; }
        float getUnmudLevel() const noexcept { return unmudLevel; }
        bool getEqTarget() const noexcept { return eqTarget; }

    private:
        void switchSectionOn (int column);
        void applyLabelAlphas();

        KelTavAmpAudioProcessor& processor;
        std::array<std::unique_ptr<InteractiveSlider>, numColumns> sliders;
        std::array<std::unique_ptr<juce::Label>, numColumns> labels;
        std::array<SliderAttachmentHolder, numColumns> attachments;
        std::vector<std::unique_ptr<SliderValuePopup>> popups;
        bool eqTarget = true, unmudTarget = true;
        float eqLevel = 1.0f, unmudLevel = 1.0f;
        juce::uint32 lastTickMs = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqCard)
    };

    // knobLookAndFeel: the editor's knob look, for the page's knobs (not owned).
    CabView (KelTavAmpAudioProcessor&, juce::LookAndFeel* knobLookAndFeel);
    ~CabView() override;

    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    // Editor timer: clock in milliseconds and the processor's UNMUD meter value (0..1).
    void tick (juce::uint32 nowMs, float unmudMeter);

    // EditorPage: the tick with the processor's UNMUD meter; the blend after a preset load.
    void tick (juce::uint32 nowMs) override;
    void presetLoaded() override;

    void refreshEqButton();
    void refreshEqState();
    // Shows the blend that applies for the cabinets that are on.
    void updateBlendState();
    // The blend shown for the cabinets that are on, and whether it can be moved: the
    // parameter's value with both on, all of the one that is on, the middle with none.
    // Missing values count as off; a missing blend as the middle.
    struct BlendShown { float value; bool enabled; };
    static BlendShown blendFor (const std::atomic<float>* cab1On, const std::atomic<float>* cab2On,
                                const std::atomic<float>* cabBlend) noexcept;
    // RANDO: a different cabinet for each slot, never the same one twice in one mode.
    void randomiseCabs();

    // keltav::PresetCabinetPage
    bool isUserSelected (int slot) const override;
    int getCurrentIndex (int slot) const override;
    void selectCabFromPreset (int slot, bool useUser, int index, bool fallBackToDefault) override;

    // Where the page's controls sit (page pixels, from the artwork): resized() places each
    // control on its row, and the tests check the table's shape (inside the page, no
    // overlaps, rows and columns in order).
    enum Place
    {
        eqCardPlace, eqSwitchPlace, unmudSwitchPlace,
        cab1SelectorPlace, randoPlace, cab2SelectorPlace,
        cab1VolPlace, cab1OnPlace, cab1PhasePlace, cab1DelayPlace,
        cab2VolPlace, cab2OnPlace, cab2PhasePlace, cab2DelayPlace,
        cab1VolLabelPlace, cab1DelayLabelPlace, cab2VolLabelPlace, cab2DelayLabelPlace,
        blendSliderPlace, blendLabelPlace, roomSliderPlace, roomLabelPlace,
        numPlaces
    };
    using LayoutRow = keltav::LayoutRow;
    static const std::array<LayoutRow, numPlaces>& layout() noexcept;

    // Page areas repainted after an EQ or UNMUD change.
    static juce::Rectangle<int> eqSwitchArea() noexcept { return layout()[eqSwitchPlace].area; }
    static juce::Rectangle<int> eqCardArea() noexcept   { return layout()[eqCardPlace].area; }
    static juce::Rectangle<int> unmudSwitchArea() noexcept { return layout()[unmudSwitchPlace].area; }

    // The control at each place of layout() (null while the page is still being built).
    std::array<juce::Component*, numPlaces> placedControls() noexcept;

    // Slot 2 gives the second cabinet's selector, any other slot the first.
    CabSelector& getCabSelector (int slot) noexcept { return slot == 2 ? *cab2Selector : *cab1Selector; }

    // Tests: children by role.
    EqCard& getEqCard() noexcept { return *eqCard; }
    juce::TextButton& getEqSwitch() noexcept { return eqSwitch; }
    juce::TextButton& getUnmudSwitch() noexcept { return unmudSwitch; }
    juce::TextButton& getRandoButton() noexcept { return randoButton; }
    OnOffButton& getOnButton (int slot) noexcept { return *onButtons[slot == 2 ? 1 : 0]; }
    PhaseFlipButton& getPhaseButton (int slot) noexcept { return *phaseButtons[slot == 2 ? 1 : 0]; }
    // 0 cab 1 VOL, 1 cab 1 DELAY, 2 cab 2 VOL, 3 cab 2 DELAY.
    InteractiveSlider& getKnob (int i) noexcept { return knobs[(size_t) i]; }
    juce::Label& getKnobLabel (int i) noexcept { return knobLabels[(size_t) i]; }
    InteractiveSlider& getBlendSlider() noexcept { return blendSlider; }
    InteractiveSlider& getRoomSlider() noexcept { return roomSlider; }
    juce::Label& getBlendLabel() noexcept { return blendLabel; }
    juce::Label& getRoomLabel() noexcept { return roomLabel; }

    // RANDO draws from this generator when set (tests), else from the per-thread one.
    std::mt19937* randomGenerator = nullptr;

    // The blend rule after a preset load keeps these two between loads.
    float rememberedBlend = 0.5f;
    bool bothCabsOn = true;

private:
    using ButtonBindingHolder = std::unique_ptr<ButtonParameterBinding>;

    void setUpKnob (int i, const juce::String& name);
    void setUpHorizontalSlider (InteractiveSlider&);
    void updateBlendText();
    void eqSwitchClicked();
    bool eqOn() const;
    bool parameterOn (const std::atomic<float>* raw) const;

    KelTavAmpAudioProcessor& audioProcessor;
    juce::LookAndFeel* knobLnf = nullptr;

    // Declared first, so destroyed last.
    std::unique_ptr<EqCard> eqCard;
    std::unique_ptr<CabViewLNF> pageLnf;
    std::unique_ptr<XYSliderLookAndFeel> xyLnf;

    juce::TextButton eqSwitch, unmudSwitch, randoButton { "RANDO" };
    juce::AudioParameterBool* cabEqBypassParam = nullptr;
    std::atomic<float>* rawCab1On = nullptr;
    std::atomic<float>* rawCab2On = nullptr;
    std::atomic<float>* rawUnmudOn = nullptr;
    std::atomic<float>* rawEqBypass = nullptr;
    std::atomic<float>* rawCabBlend = nullptr;

    std::unique_ptr<CabSelector> cab1Selector, cab2Selector;
    std::array<std::unique_ptr<OnOffButton>, 2> onButtons;
    std::array<std::unique_ptr<PhaseFlipButton>, 2> phaseButtons;
    std::array<InteractiveSlider, 4> knobs;
    std::array<juce::Label, 4> knobLabels;
    InteractiveSlider blendSlider, roomSlider;
    juce::Label blendLabel, roomLabel;

    // After the widgets they serve, so destroyed before them.
    std::array<SliderAttachmentHolder, 6> sliderAttachments;
    std::array<ButtonBindingHolder, 5> buttonAttachments;   // cab1On, cab2On, cab1PhaseFlip, cab2PhaseFlip, unmudOn
    std::array<std::unique_ptr<SliderValuePopup>, 5> popups;   // four knobs, room

    float lastUnmudMeter = 0.0f;
    juce::String importFolder;   // the IR chooser's, put back into the state after a preset load

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CabView)
};
} // namespace keltav
