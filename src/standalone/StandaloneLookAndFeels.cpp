/*
 * Maps the standalone's colour names onto the shared palette and draws its buttons, audio settings
 * panel and input meter. Hover fading runs through component properties: attachHoverAnimator
 * stores a holder in one property, the holder's animator follows the mouse and writes a 0..1 level
 * into another, and the drawing code reads that level back with getHoverAlpha, falling back to the
 * highlighted flag when no animator exists. SettingsLookAndFeel draws combo boxes, menus, toggles,
 * scroll bars, labels and the seven-segment meter itself, and hands text buttons to a
 * ButtonLookAndFeel member. StandaloneInputLevelMeter polls the device manager's input level on a
 * timer and passes a cube-rooted value to the look-and-feel's drawLevelMeter.
 */
#include "standalone/StandaloneLookAndFeels.h"

#include "standalone/DevicePreferences.h"
#include "ui/Palette.h"
#include "ui/Typefaces.h"

using namespace keltav;

namespace juce::keltav_standalone
{
    // The standalone's names for entries of the shared palette.
    namespace StandaloneColours
    {
        // Several standalone names give a palette entry a different role: buttonFill draws from
        // the slider track colour, text from the light text colour and separator from the settings
        // separator.
        const Colour& bannerFill()   { return Palette::bannerFill(); }
        const Colour& text()         { return Palette::lightText(); }
        const Colour& windowFill()   { return Palette::windowFill(); }
        const Colour& separator()    { return Palette::settingsSeparator(); }
        const Colour& buttonFill()   { return Palette::sliderTrack(); }
        const Colour& buttonHover()  { return Palette::controlHover(); }
        const Colour& controlFill()  { return Palette::deviceControlFill(); }
        const Colour& accent()       { return Palette::accent(); }
        const Colour& danger()       { return Palette::danger(); }
        const Colour& dangerHover()  { return Palette::dangerHover(); }
        const Colour& tickDisabled() { return Palette::tickDisabled(); }
    }

    namespace
    {
        // Property keys read from and written into components' property sets; a button opts into
        // the danger colours by setting dangerWhenOn or dangerWhenOff to true.
        const Identifier hoverAlphaId { "kel_hover_alpha" };
        const Identifier hoverAnimatorId { "kel_hover_animator" };
        const Identifier dangerAlphaId { "kel_danger_alpha" };
        const Identifier dangerWhenOnId { "dangerWhenOn" };
        const Identifier dangerWhenOffId { "dangerWhenOff" };

        // Non-finite input, such as NaN from a bad property value, becomes 0 before clamping,
        // because comparisons with NaN are false and jlimit alone would pass it through.
        float clamp01 (double v) { return (float) jlimit (0.0, 1.0, std::isfinite (v) ? v : 0.0); }

        Font font15() { return mediumFont (15.0f); }

        Colour withAlphaByte (Colour c, uint8 alpha) { return c.withAlpha (alpha); }
    }

    //==============================================================================
    HoverAnimator::HoverAnimator (Component& c) : component (&c)
    {
        // Starting at 0 makes a freshly attached component read as not hovered, instead of falling
        // back to the highlighted flag in getHoverAlpha.
        c.getProperties().set (hoverAlphaId, 0.0);
        // With nested listening turned on, enter and exit events from the component's children
        // reach the animator as well.
        c.addMouseListener (this, true);
    }

    HoverAnimator::~HoverAnimator()
    {
        // The timer stops first so no tick runs during teardown; the weak reference is null once
        // the component is gone, and removal is then skipped.
        stopTimer();
        if (auto* c = component.get())
            c->removeMouseListener (this);
    }

    void HoverAnimator::mouseEnter (const MouseEvent&) { fadeTo (1.0f); }
    void HoverAnimator::mouseExit (const MouseEvent&)  { fadeTo (0.0f); }

    void HoverAnimator::fadeTo (float target)
    {
        // The fade is timed against the millisecond counter, the same clock timerCallback ticks it
        // with, over fadeMilliseconds (150).
        level.fadeTo (target, (int32) Time::getMillisecondCounter(), fadeMilliseconds);
        // A 16 ms interval gives roughly 60 updates a second; calling startTimer again on each
        // enter or exit only restarts the interval.
        startTimer (16);
    }

    void HoverAnimator::timerCallback()
    {
        auto* c = component.get();
        // A deleted component stops the polling rather than having its properties written.
        if (c == nullptr)
        {
            stopTimer();
            return;
        }

        // Each tick stores the current level as a double property and repaints, so the
        // look-and-feel draws the new shade; a tick result of 1 or more ends polling until the
        // next enter or exit.
        const auto t = level.tick ((int32) Time::getMillisecondCounter());
        c->getProperties().set (hoverAlphaId, (double) level.getValue());
        c->repaint();
        if (t >= 1.0f)
            stopTimer();
    }

    void attachHoverAnimator (Component& component)
    {
        // A second call on the same component does nothing, so one component never gets two
        // animators writing its hover property.
        if (component.getProperties().contains (hoverAnimatorId))
            return;
        // The holder is a DynamicObject, which a var keeps by reference count; while the property
        // stays set, the holder and its animator stay alive.
        component.getProperties().set (hoverAnimatorId, var (new HoverAnimatorHolder (component)));
    }

    float getHoverAlpha (const Component& component, bool highlighted)
    {
        // A disabled component always reads 0, so it shows no hover shading even if a fade was
        // still running when it was disabled.
        if (! component.isEnabled())
            return 0.0f;
        const auto& v = component.getProperties()[hoverAlphaId];
        // With no property (no animator attached) the highlighted flag gives a hard 0 or 1;
        // otherwise the stored level is clamped, so 1.3 reads as 1 and NaN as 0.
        return clamp01 (v.isVoid() ? (highlighted ? 1.0 : 0.0) : (double) v);
    }

    //==============================================================================
    ButtonLookAndFeel::ButtonLookAndFeel()
    {
        // White text in both toggle states, for any code that reads these colour ids.
        setColour (TextButton::textColourOffId, Colours::white);
        setColour (TextButton::textColourOnId, Colours::white);
    }

    bool ButtonLookAndFeel::dangerApplies (const Button& button)
    {
        const auto& props = button.getProperties();
        // Danger follows the toggle state: a button flagged dangerWhenOn is red only while on, one
        // flagged dangerWhenOff only while off; with neither flag it is never red.
        const bool on = button.getToggleState();
        return ((bool) props.getWithDefault (dangerWhenOnId, false) && on)
            || ((bool) props.getWithDefault (dangerWhenOffId, false) && ! on);
    }

    float ButtonLookAndFeel::dangerAmount (const Button& button)
    {
        // A missing property means the full danger colour (1.0); 0.5 mixes the grey and the red
        // halfway.
        return clamp01 ((double) button.getProperties().getWithDefault (dangerAlphaId, 1.0));
    }

    Colour ButtonLookAndFeel::fillColour (bool danger, float dangerAmountToUse, float hoverAmount, bool down, bool enabled)
    {
        // The colour is built in three steps: the grey base and hover colours are pulled towards
        // red by the danger amount, the pair is mixed by the hover amount, and the result is moved
        // towards white when pressed.
        auto base = StandaloneColours::buttonFill();
        auto hover = StandaloneColours::buttonHover();
        if (danger)
        {
            const auto a = jlimit (0.0f, 1.0f, dangerAmountToUse);
            base = base.interpolatedWith (StandaloneColours::danger(), a);
            hover = hover.interpolatedWith (StandaloneColours::dangerHover(), a);
        }

        auto colour = base.interpolatedWith (hover, jlimit (0.0f, 1.0f, hoverAmount));
        if (down)
        {
            // Pressing shrinks each channel's distance from 255: a channel of 55 becomes 255 − 200
            // × 0.9615385 = 62.3, truncated to 62, so a dark fill gets slightly lighter.
            const auto shade = [] (uint8 c) { return (uint8) (255.0 - (255.0 - c) * 0.9615385); };
            colour = Colour (shade (colour.getRed()), shade (colour.getGreen()), shade (colour.getBlue()), colour.getAlpha());
        }
        // Disabled buttons draw at alpha 0x73 (115 of 255, about 45%) and enabled ones fully
        // opaque.
        return withAlphaByte (colour, enabled ? 0xFF : 0x73);
    }

    void ButtonLookAndFeel::drawButtonBackground (Graphics& g, Button& button, const Colour&, bool highlighted, bool down)
    {
        // A held mouse counts as highlighted, so without an animator a pressed button shows the
        // full hover colour.
        const auto hover = getHoverAlpha (button, highlighted || down);
        g.setColour (fillColour (dangerApplies (button), dangerAmount (button), hover, down, button.isEnabled()));
        // The background colour argument is not used; the colour comes only from fillColour, with
        // 12 px corners.
        g.fillRoundedRectangle (button.getLocalBounds().toFloat(), 12.0f);
    }

    void ButtonLookAndFeel::drawButtonText (Graphics& g, TextButton& button, bool, bool)
    {
        // Disabled text is drawn at alpha 0x66 (40% white); no ellipsis is added to text that
        // overflows.
        g.setColour (withAlphaByte (Colours::white, button.isEnabled() ? 0xFF : 0x66));
        g.setFont (getTextButtonFont (button, button.getHeight()));
        g.drawText (button.getButtonText(), button.getLocalBounds(), Justification::centred, false);
    }

    //==============================================================================
    SettingsLookAndFeel::SettingsLookAndFeel()
    {
        using namespace StandaloneColours;
        // Stock components drawn by the base class pick up these colour ids; the overrides below
        // mostly use the palette directly, but drawToggleButton and drawLabel read their text
        // colour back through findColour.
        setColour (ResizableWindow::backgroundColourId, windowFill());
        setColour (Label::textColourId, text());
        setColour (Label::backgroundColourId, Colours::transparentBlack);
        setColour (TextButton::textColourOffId, Colours::white);
        setColour (TextButton::textColourOnId, Colours::white);
        setColour (ComboBox::backgroundColourId, controlFill());
        setColour (ComboBox::textColourId, Colours::white);
        setColour (ComboBox::outlineColourId, Colours::transparentBlack);
        setColour (ComboBox::focusedOutlineColourId, accent());
        setColour (ComboBox::arrowColourId, Colours::white);
        setColour (PopupMenu::backgroundColourId, controlFill());
        setColour (PopupMenu::textColourId, Colours::white);
        setColour (PopupMenu::highlightedTextColourId, Colours::white);
        setColour (PopupMenu::highlightedBackgroundColourId, buttonHover());
        setColour (ListBox::backgroundColourId, windowFill());
        setColour (ListBox::outlineColourId, Colours::transparentBlack);
        setColour (ScrollBar::trackColourId, buttonHover());
        setColour (ScrollBar::thumbColourId, accent().withAlpha ((uint8) 0xD9));
        setColour (ToggleButton::textColourId, text());
        setColour (ToggleButton::tickColourId, accent());
        setColour (ToggleButton::tickDisabledColourId, tickDisabled());
    }

    void SettingsLookAndFeel::drawScrollbar (Graphics& g, ScrollBar&, int x, int y, int width, int height, bool vertical,
                                             int thumbStart, int thumbSize, bool, bool)
    {
        // The track stays transparent so only the thumb shows, and a thumb under 1 px is not drawn
        // at all.
        g.fillAll (Colours::transparentBlack);
        if (thumbSize < 1)
            return;

        g.setColour (StandaloneColours::accent().withAlpha ((uint8) 0xD9));
        // The thumb is inset 2 px on each side, with sizes floored at 0 so a thin bar never yields
        // a negative rectangle; in a 10 px vertical bar the thumb is 6 px wide.
        const auto thumb = vertical ? Rectangle<int> (x + 2, thumbStart + 2, jmax (0, width - 4), jmax (0, thumbSize - 4))
                                    : Rectangle<int> (thumbStart + 2, y + 2, jmax (0, thumbSize - 4), jmax (0, height - 4));
        g.fillRoundedRectangle (thumb.toFloat(), 3.0f);
    }

    void SettingsLookAndFeel::drawButtonBackground (Graphics& g, Button& b, const Colour& c, bool highlighted, bool down)
    {
        // Text buttons in the settings panel go to the private ButtonLookAndFeel member, which
        // keeps the button colour maths in one place.
        buttons.drawButtonBackground (g, b, c, highlighted, down);
    }

    void SettingsLookAndFeel::drawButtonText (Graphics& g, TextButton& b, bool highlighted, bool down)
    {
        buttons.drawButtonText (g, b, highlighted, down);
    }

    void SettingsLookAndFeel::drawToggleButton (Graphics& g, ToggleButton& button, bool, bool)
    {
        // The box sits at the left, at most 24 px wide, and the text fills the rest; for a 200 ×
        // 24 toggle the box spans x 2..22 and the text starts at x 24.
        const int w = button.getWidth(), h = button.getHeight();
        const int s = jmin (w, 24);

        g.setColour (StandaloneColours::controlFill());
        g.fillRoundedRectangle (Rectangle<int> (2, 2, jmax (0, s - 4), jmax (0, h - 4)).toFloat(), 6.0f);

        // On shows an inset accent fill; off shows a faint white wash (alpha 0x14, 20 of 255) only
        // while the mouse is over the button or one of its children.
        if (button.getToggleState())
        {
            g.setColour (StandaloneColours::accent());
            g.fillRoundedRectangle (Rectangle<int> (4, 4, jmax (0, s - 8), jmax (0, h - 8)).toFloat(), 4.0f);
        }
        else if (button.isMouseOver (true))
        {
            g.setColour (Colours::white.withAlpha ((uint8) 0x14));
            g.fillRoundedRectangle (Rectangle<int> (3, 3, jmax (0, s - 6), jmax (0, h - 6)).toFloat(), 5.0f);
        }

        g.setColour (button.findColour (ToggleButton::textColourId));
        g.setFont (font15());
        g.drawText (button.getButtonText(), Rectangle<int> (s, 0, jmax (0, w - s), h), Justification::centredLeft, false);
    }

    void SettingsLookAndFeel::drawTickBox (Graphics& g, Component& component, float x, float y, float w, float h,
                                           bool ticked, bool, bool, bool)
    {
        // Same layers as drawToggleButton, but placed in the rectangle the caller passes, inset 2
        // px when ticked and 1 px for the hover wash; the enabled and highlight flags are not
        // read.
        g.setColour (StandaloneColours::controlFill());
        g.fillRoundedRectangle (x, y, w, h, 6.0f);

        if (ticked)
        {
            g.setColour (StandaloneColours::accent());
            g.fillRoundedRectangle (x + 2.0f, y + 2.0f, jmax (0.0f, w - 4.0f), jmax (0.0f, h - 4.0f), 4.0f);
        }
        else if (component.isMouseOver (true))
        {
            g.setColour (Colours::white.withAlpha ((uint8) 0x14));
            g.fillRoundedRectangle (x + 1.0f, y + 1.0f, jmax (0.0f, w - 2.0f), jmax (0.0f, h - 2.0f), 5.0f);
        }
    }

    void SettingsLookAndFeel::drawPopupMenuBackground (Graphics& g, int width, int height)
    {
        // preparePopupMenuWindow makes the menu window non-opaque, so clearing to transparent
        // leaves the area outside the 12 px corners see-through.
        g.fillAll (Colours::transparentBlack);
        g.setColour (StandaloneColours::controlFill());
        g.fillRoundedRectangle (Rectangle<int> (0, 0, width, height).toFloat(), 12.0f);
    }

    void SettingsLookAndFeel::drawPopupMenuItem (Graphics& g, const Rectangle<int>& area, bool isSeparator, bool isActive,
                                                 bool isHighlighted, bool isTicked, bool hasSubMenu, const String& text,
                                                 const String&, const Drawable*, const Colour* textColour)
    {
        // A separator is a 1 px line across the middle of its row, inset 10 px at each end.
        if (isSeparator)
        {
            g.setColour (StandaloneColours::buttonHover());
            g.fillRect (area.getX() + 10, area.getY() + area.getHeight() / 2, jmax (0, area.getWidth() - 20), 1);
            return;
        }

        // Items are inset 6 px left and right and 2 px top and bottom, and the highlight pill is
        // drawn only for enabled items.
        const Rectangle<int> r (area.getX() + 6, area.getY() + 2, jmax (0, area.getWidth() - 12), jmax (0, area.getHeight() - 4));
        if (isHighlighted && isActive)
        {
            g.setColour (StandaloneColours::buttonHover());
            g.fillRoundedRectangle (r.toFloat(), 8.0f);
        }

        // A text colour from the caller wins over white, and inactive items get alpha 0x66 on
        // whichever colour applies.
        auto colour = textColour != nullptr ? *textColour : Colours::white;
        if (! isActive)
            colour = colour.withAlpha ((uint8) 0x66);
        g.setColour (colour);
        g.setFont (font15());

        float x = (float) r.getX() + 12.0f;
        float w = jmax (0.0f, (float) r.getWidth() - 24.0f);
        const auto y = (float) r.getY();
        const auto h = (float) r.getHeight();

        // A ticked item gets an 8 px dot centred in an 18 px slot on the left and gives up another
        // 18 px on the right so the text stays centred; a submenu takes 16 px more. For a 200 px
        // area, r is 188 wide, w starts at 164, drops to 146 and then 128 when ticked, and to 112
        // with a submenu.
        if (isTicked)
        {
            const auto s = jmin (w, 18.0f);
            g.fillEllipse (x + s * 0.5f - 4.0f, y + h * 0.5f - 4.0f, 8.0f, 8.0f);
            x += s;
            w -= s;
            w -= jmin (w, 18.0f);
        }
        if (hasSubMenu)
            w -= jmin (w, 16.0f);

        g.drawText (text, Rectangle<float> (x, y, w, h), Justification::centred, true);
    }

    Font SettingsLookAndFeel::getPopupMenuFont() { return font15(); }

    void SettingsLookAndFeel::getIdealPopupMenuItemSize (const String& text, bool isSeparator, int standardMenuItemHeight,
                                                         int& idealWidth, int& idealHeight)
    {
        // The base class first works out the width from the text; heights are then fixed at 10 for
        // separators and 30 for items, and 42 px of width is added for drawPopupMenuItem's insets
        // and tick room.
        LookAndFeel_V4::getIdealPopupMenuItemSize (text, isSeparator, standardMenuItemHeight, idealWidth, idealHeight);
        if (isSeparator)
        {
            idealHeight = 10;
        }
        else
        {
            idealHeight = 30;
            idealWidth += 42;
        }
    }

    Component* SettingsLookAndFeel::popupParentFor (Component* target)
    {
        // A null target gives null, which leaves the choice of parent to the menu itself.
        if (target == nullptr)
            return nullptr;
        // Inside a DocumentWindow that has content, menus are parented to that content so they
        // draw inside the window; otherwise the target's parent is used, or the target itself when
        // it has no parent.
        if (auto* window = dynamic_cast<DocumentWindow*> (target->getTopLevelComponent()))
            if (auto* content = window->getContentComponent())
                return content;
        return target->getParentComponent() != nullptr ? target->getParentComponent() : target;
    }

    Component* SettingsLookAndFeel::getParentComponentForMenuOptions (const PopupMenu::Options& options)
    {
        // A target component takes priority; without one the options' own parent component is
        // returned unchanged, null included.
        if (auto* target = options.getTargetComponent())
            return popupParentFor (target);
        return options.getParentComponent();
    }

    void SettingsLookAndFeel::preparePopupMenuWindow (Component& window)
    {
        // Non-opaque lets the transparent clear in drawPopupMenuBackground show what lies behind
        // the rounded corners.
        window.setOpaque (false);
    }

    void SettingsLookAndFeel::drawComboBox (Graphics& g, int width, int height, bool isButtonDown, int, int, int, int, ComboBox& box)
    {
        // Pressed or mouse-over counts as highlighted, which getHoverAlpha uses only when the box
        // has no animator.
        const bool highlighted = isButtonDown || box.isMouseOver (true);
        const bool enabled = box.isEnabled();

        auto fill = StandaloneColours::controlFill().interpolatedWith (StandaloneColours::buttonHover(), getHoverAlpha (box, highlighted));
        g.setColour (fill.withAlpha ((uint8) (enabled ? 0xFF : 0x73)));
        g.fillRoundedRectangle (Rectangle<int> (0, 0, width, height).toFloat(), 12.0f);

        // Keyboard focus adds a 1.4 px accent outline, inset half a pixel to stay inside the
        // bounds.
        if (box.hasKeyboardFocus (false))
        {
            g.setColour (StandaloneColours::accent());
            g.drawRoundedRectangle (0.5f, 0.5f, jmax (0.0f, (float) width - 1.0f), jmax (0.0f, (float) height - 1.0f), 12.0f, 1.4f);
        }

        // The chevron is a V 10 px wide around a point 18 px from the right edge and 5.5 px tall
        // around the vertical centre; at height 30 its tip is at y 18. Its alpha is 242 when
        // enabled and 89 when disabled.
        const auto ax = (float) width - 18.0f;
        const auto cy = (float) height * 0.5f;
        Path arrow;
        arrow.startNewSubPath (ax - 5.0f, cy - 2.5f);
        arrow.lineTo (ax, cy + 3.0f);
        arrow.lineTo (ax + 5.0f, cy - 2.5f);
        g.setColour (Colours::white.withAlpha ((uint8) (enabled ? 242 : 89)));
        g.strokePath (arrow, PathStrokeType (1.8f, PathStrokeType::curved, PathStrokeType::rounded));
    }

    Font SettingsLookAndFeel::getComboBoxFont (ComboBox&) { return font15(); }

    void SettingsLookAndFeel::positionComboBoxText (ComboBox& box, Label& label)
    {
        // The label keeps 8 px on the left and 28 px on the right, clear of the chevron 13 to 23
        // px from the right edge; in a 160 px box it spans x 8..132.
        label.setBounds (8, 1, box.getWidth() - 36, box.getHeight() - 2);
        label.setFont (font15());
        label.setColour (Label::textColourId, Colours::white);
        label.setJustificationType (Justification::centred);
    }

    PopupMenu::Options SettingsLookAndFeel::getOptionsForComboBoxPopupMenu (ComboBox& box, Label& label)
    {
        // Combo box popups go into the same parent popupParentFor picks for other menus.
        return LookAndFeel_V4::getOptionsForComboBoxPopupMenu (box, label).withParentComponent (popupParentFor (&box));
    }

    void SettingsLookAndFeel::drawLabel (Graphics& g, Label& label)
    {
        g.setColour (label.findColour (Label::textColourId));
        g.setFont (font15());
        // Labels draw only their text, in their own colour and justification, with no background,
        // outline or ellipsis.
        g.drawText (label.getText(), label.getLocalBounds(), label.getJustificationType(), false);
    }

    Font SettingsLookAndFeel::getLabelFont (Label&) { return font15(); }

    int SettingsLookAndFeel::litSegments (float level)
    {
        // Non-finite levels read as 0; the level is scaled to seven segments and rounded, so 0.5
        // lights round(3.5) = 4 segments and levels below about 1/14 light none.
        const auto l = std::isfinite (level) ? jlimit (0.0f, 1.0f, level) : 0.0f;
        return jlimit (0, 7, roundToInt (l * 7.0f));
    }

    void SettingsLookAndFeel::drawLevelMeter (Graphics& g, int width, int height, float level)
    {
        const int lit = litSegments (level);
        const auto segH = (float) jmax (0, height - 2);
        // The seven segments share the width less a 1 px border and six 5 px gaps (30 px); at
        // width 100 each is (98 − 30) / 7 ≈ 9.71 px. Index 6 is drawn in the danger colour only
        // when all seven are lit, so red shows only at full scale.
        const auto segW = ((float) jmax (0, width - 2) - 30.0f) / 7.0f;
        const auto corner = jmin (segH * 0.4f, segW * 0.45f);

        for (int i = 0; i < 7; ++i)
        {
            g.setColour (i < lit ? (i == 6 ? StandaloneColours::danger() : StandaloneColours::text())
                                 : StandaloneColours::controlFill());
            // A meter too narrow for its gaps gets zero or negative segment width, and then no
            // segment is drawn.
            if (segW > 0.0f)
                g.fillRoundedRectangle (1.0f + (float) i * (segW + 5.0f), 1.0f, segW, segH, jmax (0.0f, corner));
        }
    }

    //==============================================================================
    StandaloneInputLevelMeter::StandaloneInputLevelMeter (AudioDeviceManager& deviceManager)
        : deviceRuns ([&deviceManager] { return isDeviceRunning (deviceManager); }),
          levelGetter (deviceManager.getInputLevelGetter())
    {
        // Readings come every 50 ms, the first one on the first tick rather than at construction.
        startTimer (50);
    }

    StandaloneInputLevelMeter::~StandaloneInputLevelMeter()
    {
        stopTimer();
    }

    void StandaloneInputLevelMeter::timerCallback()
    {
        // A hidden meter drops to 0 without repainting, so when it is shown again it starts from
        // silence rather than a stale level.
        if (! isShowing())
        {
            level = 0.0f;
            return;
        }

        // With deviceRuns cleared, the level is always read.
        const auto now = deviceRuns == nullptr || deviceRuns() ? (float) levelGetter->getCurrentLevel() : 0.0f;
        // Small moves under 0.005 are ignored to save repaints, but a drop to exactly 0 always
        // repaints so the meter cannot stay stuck just above silence.
        if (std::abs (now - level) > 0.005f || (now == 0.0f && level != 0.0f))
        {
            level = now;
            repaint();
        }
    }

    void StandaloneInputLevelMeter::paint (Graphics& g)
    {
        // The cube root lifts quiet levels: 0.008 draws as 0.2, which lights one segment; the
        // 0.00001 floor draws as about 0.022, which lights none.
        getLookAndFeel().drawLevelMeter (g, getWidth(), getHeight(), std::cbrt (jmax (level, 0.00001f)));
    }
}
