#pragma once

#include "presets/PresetController.h"
#include "ui/Palette.h"

// The preset bar: "+" (save), the display button with the preset name (opens the list),
// "<" and ">" (previous, next). Its buttons fade to a lighter grey under the mouse through a
// hover fader kept in their component properties; after a load the controller flashes the
// display button through the bar's flash overlay. Message thread only.
namespace kelDSP::presets
{
    // Over a load: rises to its peak alpha, then falls back and hides. It draws nothing of
    // its own; it only carries the alpha over the display button.
    class Controller::FlashOverlay : public juce::Component,
                                     private juce::Timer
    {
    public:
        FlashOverlay();
        ~FlashOverlay() override;

        // Restarts from alpha 0, whatever phase a running flash was in.
        void start (int riseMs, int fallMs, float peakAlpha);

        bool isRunning() const noexcept { return isTimerRunning(); }
        int getPhase() const noexcept { return phase; }
        // One 16 ms tick; a tick always counts as 1/60 s.
        void tick() { timerCallback(); }

        void visibilityChanged() override;

    private:
        void timerCallback() override;

        int riseMs = 50, fallMs = 300;
        int phase = 0;            // 0 rising, 1 falling
        float elapsed = 0.0f;     // seconds in this phase
        float peak = 0.4f;

        JUCE_DECLARE_WEAK_REFERENCEABLE (FlashOverlay)
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlashOverlay)
    };

    class Controller::Bar : public juce::Component
    {
    public:
        // A bar button: a grey rounded shape with its own corners, white "+", "<" and ">",
        // the preset name in the style's text colour. Paints nothing until it has a style.
        class PresetButton : public juce::Button
        {
        public:
            PresetButton (const juce::String& text, float topLeft, float topRight, float bottomLeft, float bottomRight);
            ~PresetButton() override;

            void setStyle (const Style* newStyle) noexcept { style = newStyle; }
            // The marker follows the text and is never cut: a text too wide is shortened
            // in front of it.
            void setText (const juce::String& newText, const juce::String& newMarker = {});
            juce::String getText() const { return text + marker; }

            void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        private:
            const Style* style = nullptr;
            juce::String text, marker;
            float corners[4];     // top-left, top-right, bottom-left, bottom-right; rounded when > 0
            bool forcedHover = false;

            JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetButton)
        };

        class DisplayButton : public PresetButton
        {
        public:
            DisplayButton() : PresetButton ({}, 0.0f, 0.0f, 0.0f, 0.0f) {}
        };

        explicit Bar (Controller& controller);
        ~Bar() override;

        void setStyle (const Style& newStyle);
        const Style& getStyle() const noexcept { return style; }

        // The controller's name refresh: the display text, the modified marker after it
        // (never cut off), and the tooltip (the full id).
        void showName (const juce::String& text, const juce::String& tooltip) { showName (text, {}, tooltip); }
        void showName (const juce::String& text, const juce::String& marker, const juce::String& tooltip);
        juce::String getShownText() const { return displayButton.getText(); }
        const juce::String& getShownTooltip() const noexcept { return shownTooltip; }

        void setFlashOverlay (std::unique_ptr<FlashOverlay> overlay);
        FlashOverlay* getFlashOverlay() const noexcept { return flashOverlay.get(); }

        PresetButton& getAddButton() noexcept { return addButton; }
        PresetButton& getPreviousButton() noexcept { return previousButton; }
        PresetButton& getNextButton() noexcept { return nextButton; }
        DisplayButton& getDisplayButton() noexcept { return displayButton; }

        void paint (juce::Graphics&) override;
        void paintOverChildren (juce::Graphics&) override;
        void resized() override;

        // The owner's drawing over the buttons (the editor's click flash), in the bar's
        // coordinates; empty draws nothing.
        std::function<void (juce::Graphics&)> onPaintOverChildren;

    private:
        Controller* controller;
        Style style;
        PresetButton addButton { "+", 12.0f, 0.0f, 12.0f, 0.0f };
        PresetButton previousButton { "<", 0.0f, 0.0f, 0.0f, 0.0f };
        PresetButton nextButton { ">", 0.0f, 12.0f, 0.0f, 12.0f };
        DisplayButton displayButton;
        std::unique_ptr<FlashOverlay> flashOverlay;
        juce::String shownTooltip;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Bar)
    };

    // Hover fader: a component's "hoverAlpha" property (0..1) follows the mouse, or a
    // forced hover, by at most 1/9 per 16 ms tick. It lives in the "hoverFader" property
    // and dies with the component's properties.
    void attachHoverFader (juce::Component& component);
    bool hasHoverFader (juce::Component& component);
    void setFaderForced (juce::Component& component, bool on);
    float readHoverAlpha (const juce::Component& component, bool fallback);
    // One tick of the component's fader (what its 16 ms timer runs); false without a fader.
    bool tickHoverFader (juce::Component& component);
    bool isHoverFaderRunning (juce::Component& component);

    // One line in the current font, cut with "..." to fit the area, centred both ways. A
    // marker after the text is kept whole: the text in front of it is cut instead.
    void drawPresetButtonText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                               const juce::String& marker = {});
    // The line drawPresetButtonText shows in that width.
    juce::String fitPresetButtonText (const juce::Font& font, const juce::String& text, float width,
                                      const juce::String& marker = {});

    namespace barcolours
    {
        const juce::Colour base { keltav::Palette::controlFill() };
        const juce::Colour hover { keltav::Palette::controlHover() };
        // The hover grey brightened by 0.05, as JUCE brightens: #FF545454.
        inline juce::Colour pressed() { return hover.brighter (0.05f); }
    }
}
