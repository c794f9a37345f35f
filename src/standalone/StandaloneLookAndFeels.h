#pragma once

#include <functional>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/Fade.h"
#include "ui/KelGlobalLNF.h"

// The standalone program's own visual layer: its colours, the button and settings-panel
// look-and-feels, the hover fade that buttons and combo boxes read from their properties,
// and the input level meter. Message thread only; the meter reads the level the device
// manager keeps from its audio callback, without a lock.
//
// Buttons learn how to colour themselves from component properties: "dangerWhenOn",
// "dangerWhenOff", "kel_danger_alpha" (how much of the danger red, default 1) and
// "kel_hover_alpha" (written by the hover animator).
namespace juce::keltav_standalone
{
    // Entries of the shared palette (ui/Palette.h) under the standalone's names.
    namespace StandaloneColours
    {
        const Colour& bannerFill();
        const Colour& text();
        const Colour& windowFill();
        const Colour& separator();
        const Colour& buttonFill();
        const Colour& buttonHover();
        const Colour& controlFill();
        const Colour& accent();
        const Colour& danger();
        const Colour& dangerHover();
        const Colour& tickDisabled();
    }

    //==============================================================================
    // Fades a component's "kel_hover_alpha" towards 1 while the mouse is over it (or over one
    // of its children) and back to 0, linearly over 150 ms.
    class HoverAnimator : public ReferenceCountedObject,
                          public MouseListener,
                          private Timer
    {
    public:
        explicit HoverAnimator (Component& component);
        ~HoverAnimator() override;

        void mouseEnter (const MouseEvent&) override;
        void mouseExit (const MouseEvent&) override;

        static constexpr int fadeMilliseconds = 150;

    private:
        void timerCallback() override;
        void fadeTo (float target);

        WeakReference<Component> component;
        keltav::Fade level;
    };

    // Keeps a component's animator alive from the component's "kel_hover_animator" property.
    class HoverAnimatorHolder : public DynamicObject
    {
    public:
        explicit HoverAnimatorHolder (Component& component) : animator (new HoverAnimator (component)) {}
        ReferenceCountedObjectPtr<HoverAnimator> animator;
    };

    // Gives the component a hover animator unless it has one.
    void attachHoverAnimator (Component& component);

    // The component's hover level 0..1: 0 when disabled, else its "kel_hover_alpha", or the
    // highlighted flag when it has no animator.
    float getHoverAlpha (const Component& component, bool highlighted);

    //==============================================================================
    // Flat rounded buttons in grey or danger red with hover and pressed shading.
    class ButtonLookAndFeel : public kelDSP::presets::KelGlobalLNF
    {
    public:
        ButtonLookAndFeel();

        void drawButtonBackground (Graphics&, Button&, const Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void drawButtonText (Graphics&, TextButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        // The fill for a button in this state (the colour maths of drawButtonBackground).
        static Colour fillColour (bool danger, float dangerAmount, float hoverAmount, bool down, bool enabled);
        // Whether the button's properties ask for the danger colours in its toggle state.
        static bool dangerApplies (const Button&);
        static float dangerAmount (const Button&);
    };

    //==============================================================================
    // Everything in the audio settings panel: combo boxes and their menus, toggles, tick
    // boxes, scroll bars, labels and the level meter; buttons go to its ButtonLookAndFeel.
    class SettingsLookAndFeel : public kelDSP::presets::KelGlobalLNF
    {
    public:
        SettingsLookAndFeel();

        void drawScrollbar (Graphics&, ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                            int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
        int getDefaultScrollbarWidth() override { return 10; }

        void drawButtonBackground (Graphics&, Button&, const Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void drawButtonText (Graphics&, TextButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void drawToggleButton (Graphics&, ToggleButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void drawTickBox (Graphics&, Component&, float x, float y, float w, float h, bool ticked, bool isEnabled,
                          bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        void drawPopupMenuBackground (Graphics&, int width, int height) override;
        void drawPopupMenuItem (Graphics&, const Rectangle<int>& area, bool isSeparator, bool isActive,
                                bool isHighlighted, bool isTicked, bool hasSubMenu, const String& text,
                                const String& shortcutKeyText, const Drawable* icon, const Colour* textColour) override;
        Font getPopupMenuFont() override;
        void getIdealPopupMenuItemSize (const String& text, bool isSeparator, int standardMenuItemHeight,
                                        int& idealWidth, int& idealHeight) override;
        Component* getParentComponentForMenuOptions (const PopupMenu::Options&) override;
        void preparePopupMenuWindow (Component&) override;
        int getPopupMenuBorderSize() override { return 0; }

        void drawComboBox (Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                           int buttonW, int buttonH, ComboBox&) override;
        Font getComboBoxFont (ComboBox&) override;
        void positionComboBoxText (ComboBox&, Label&) override;
        PopupMenu::Options getOptionsForComboBoxPopupMenu (ComboBox&, Label&) override;

        void drawLabel (Graphics&, Label&) override;
        Font getLabelFont (Label&) override;

        void drawLevelMeter (Graphics&, int width, int height, float level) override;

        // Menus open inside the main window's content (no desktop windows of their own).
        static Component* popupParentFor (Component* target);
        // How many of the meter's seven segments a level lights.
        static int litSegments (float level);

    private:
        ButtonLookAndFeel buttons;
    };

    //==============================================================================
    // The settings panel's input meter: polls the device manager's input level every 50 ms
    // and repaints only when it moves; a hidden meter reads as silence, and so does one while
    // no device runs (the device manager keeps the last level of a device that stopped).
    class StandaloneInputLevelMeter : public Component,
                                      private Timer
    {
    public:
        explicit StandaloneInputLevelMeter (AudioDeviceManager&);

        // Whether a device runs and feeds the level; by default one is open and playing.
        std::function<bool()> deviceRuns;
        ~StandaloneInputLevelMeter() override;

        void paint (Graphics&) override;
        float getLevel() const noexcept { return level; }
        // One poll, as the timer does it.
        void poll() { timerCallback(); }

    private:
        void timerCallback() override;

        AudioDeviceManager::LevelMeter::Ptr levelGetter;
        float level = 0.0f;
    };
}
