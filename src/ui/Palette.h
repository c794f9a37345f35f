#pragma once

#include <juce_graphics/juce_graphics.h>

namespace keltav
{
// Every colour of the editor, the preset module and the standalone window, each value written
// once here; white, black and transparent come from juce::Colours. Each is built on first use,
// so a copy that another source file keeps in a static of its own can never read it before it
// exists. Where the same value serves several roles, the comment names them.
namespace Palette
{
    // Resting fill of buttons and combo boxes; the preset bar and its scroll-bar tracks; the
    // tuner's mute button while off.
    inline const juce::Colour& controlFill()       { static const auto c = juce::Colour::fromString ("#FF383838"); return c; }
    // Fill of the same controls when fully hovered; the preset popups' accent and menus; the
    // standalone's hovered buttons.
    inline const juce::Colour& controlHover()      { static const auto c = juce::Colour::fromString ("#FF4C4C4C"); return c; }
    // Track of horizontal sliders and level bars; dialog and standalone button fill; text
    // editor background; the banner's bottom line.
    inline const juce::Colour& sliderTrack()       { static const auto c = juce::Colour::fromString ("#FF2D2D2D"); return c; }
    // The reset flash of the editor's bars and of the tuner's mute button.
    inline const juce::Colour& flash()             { static const auto c = juce::Colour::fromString ("#FF7A7A7A"); return c; }

    // Knob arcs, outlines and the light laid over toggled or pressed buttons.
    inline const juce::Colour& knobTrack()         { static const auto c = juce::Colour::fromString ("#FF5A5A5A"); return c; }
    inline const juce::Colour& knobOutline()       { static const auto c = juce::Colour::fromString ("#8C000000"); return c; }
    inline const juce::Colour& sheen()             { static const auto c = juce::Colour::fromString ("#14FFFFFF"); return c; }
    inline const juce::Colour& pressSheen()        { static const auto c = juce::Colour::fromString ("#0FFFFFFF"); return c; }
    // Disc behind a knob's value overlay.
    inline const juce::Colour& valueDisc()         { static const auto c = juce::Colour::fromString ("#A6000000"); return c; }

    // Text of the amplifier page's switches while off, and the colour they fade to on hover.
    inline const juce::Colour& toggleTextOff()     { static const auto c = juce::Colour::fromString ("#FF6C6E6F"); return c; }
    inline const juce::Colour& toggleTextHover()   { static const auto c = juce::Colour::fromString ("#FFB6B7B7"); return c; }
    // A page whose face image is missing.
    inline const juce::Colour& missingFace()       { static const auto c = juce::Colour::fromString ("#FF555555"); return c; }

    // Selected and highlighted rows of menus and lists; tooltip background; a disabled row's text.
    inline const juce::Colour& menuHighlight()     { static const auto c = juce::Colour::fromString ("#FF1C1C1C"); return c; }
    inline const juce::Colour& rowHover()          { static const auto c = juce::Colour::fromString ("#FF8E8E8E"); return c; }

    // Text of the preset bar, menus, dialogs' titles, tooltips and the file browser.
    inline const juce::Colour& creamText()         { static const auto c = juce::Colour::fromString ("#FFF2F0E9"); return c; }
    // Text of the tuner's note and the standalone window.
    inline const juce::Colour& lightText()         { static const auto c = juce::Colour::fromString ("#FFE6E7E8"); return c; }
    inline const juce::Colour& secondaryText()     { static const auto c = juce::Colour::fromString ("#FF9A9A9A"); return c; }
    inline const juce::Colour& dialogMessage()     { static const auto c = juce::Colour::fromString ("#FFE6E3DA"); return c; }
    inline const juce::Colour& dialogSeparator()   { static const auto c = juce::Colour::fromString ("#FF2E2E2E"); return c; }
    // Focus, ticks, carets, the confirming dialog button.
    inline const juce::Colour& accent()            { static const auto c = juce::Colour::fromString ("#FFD368AC"); return c; }

    // The standalone's banner; the cabinet page's equaliser labels.
    inline const juce::Colour& bannerFill()        { static const auto c = juce::Colour::fromString ("#FF161616"); return c; }
    // The standalone window and list backgrounds, the file browser's list.
    inline const juce::Colour& windowFill()        { static const auto c = juce::Colour::fromString ("#FF1A1A1A"); return c; }
    // The file browser's background.
    inline const juce::Colour& panelFill()         { static const auto c = juce::Colour::fromString ("#FF242424"); return c; }
    // The standalone's combo boxes, tick boxes and unlit meter segments.
    inline const juce::Colour& deviceControlFill() { static const auto c = juce::Colour::fromString ("#FF282828"); return c; }
    inline const juce::Colour& settingsSeparator() { static const auto c = juce::Colour::fromString ("#FF2A2A2A"); return c; }

    // The cabinet page's "OFF" and phase-flipped "PH".
    inline const juce::Colour& cabinetRed()        { static const auto c = juce::Colour::fromString ("#FFD90429"); return c; }
    inline const juce::Colour& danger()            { static const auto c = juce::Colour::fromString ("#FF952020"); return c; }
    inline const juce::Colour& dangerHover()       { static const auto c = juce::Colour::fromString ("#FFB03030"); return c; }
    inline const juce::Colour& tickDisabled()      { static const auto c = juce::Colour::fromString ("#FF8A8A8A"); return c; }

    // The tuner.
    inline const juce::Colour& tunerTextBlue()     { static const auto c = juce::Colour::fromString ("#FF669BBC"); return c; }
    inline const juce::Colour& tunerReferenceBlue() { static const auto c = juce::Colour::fromString ("#FF669CBD"); return c; }
    inline const juce::Colour& meterBlue()         { static const auto c = juce::Colour::fromString ("#FF3399FF"); return c; }
    inline const juce::Colour& meterGreen()        { static const auto c = juce::Colour::fromString ("#FF00E676"); return c; }
    inline const juce::Colour& meterRed()          { static const auto c = juce::Colour::fromString ("#FFFF4040"); return c; }
    inline const juce::Colour& idleTick()          { static const auto c = juce::Colour::fromString ("#FFBABCBE"); return c; }
    inline const juce::Colour& muteOffHover()      { static const auto c = juce::Colour::fromString ("#FF484848"); return c; }
    inline const juce::Colour& muteOn()            { static const auto c = juce::Colour::fromString ("#FFC1131F"); return c; }
    inline const juce::Colour& muteOnHover()       { static const auto c = juce::Colour::fromString ("#FFD6361F"); return c; }
}
} // namespace keltav
