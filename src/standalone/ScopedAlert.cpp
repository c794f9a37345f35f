/*
 * Draws and places a one-button alert styled like the editor's dialogs. DialogAlert paints the
 * card, a header with the brand and the title, a separator and up to six message lines, and
 * centres its OK button. DialogAlertLookAndFeel gives the buttons their fixed width, fonts and
 * colours. ScopedAlert::show first closes any alert it already holds, then builds a new one; when
 * a host window is found, it puts a Shade layer and then the alert into that window's content, and
 * the modal callback deletes the layer when the alert goes. close() removes both at once, and the
 * owner's destructor calls it.
 */
#include "standalone/ScopedAlert.h"

#include "ui/CardPainter.h"
#include "ui/Typefaces.h"
#include "ui/Palette.h"

#include <cmath>

using namespace keltav;

namespace juce::keltav_standalone
{
namespace
{
    // The dialogs' colours and sizes (presets/PresetDialogs.cpp).
    const Colour labelColour { Palette::creamText() };
    const Colour messageColour { Palette::dialogMessage() };
    const Colour separatorColour { Palette::dialogSeparator() };
    const Colour buttonColour { Palette::sliderTrack() };
    const Colour accentColour { Palette::accent() };
    // headerHeight is where the separator sits, buttonWidth and buttonHeight size the OK button,
    // and maxMessageLines caps both the lines kept and the lines drawFittedText may use.
    constexpr int headerHeight = 48, buttonWidth = 128, buttonHeight = 32, maxMessageLines = 6;

    // The dark layer behind the alert: it takes the clicks the alert leaves.
    class Shade : public Component
    {
    public:
        Shade()
        {
            // Clicks on the layer stop here, so the window under it does not get them.
            setInterceptsMouseClicks (true, false);
            // A click on the layer leaves the keyboard focus where it was.
            setMouseClickGrabsKeyboardFocus (false);
        }

        // Black at 0x80 of 0xFF opacity dims what lies under it by about half.
        void paint (Graphics& g) override { g.fillAll (Colours::black.withAlpha ((uint8) 0x80)); }
    };

    // Where the alert goes: the content of the window the component is in, or that window.
    Component* hostFor (Component* associated)
    {
        // With no component there is no host, and show() centres the alert on the desktop instead.
        if (associated == nullptr)
            return nullptr;
        auto* top = associated->getTopLevelComponent();
        // For a window, the layer and the alert go into its content component, so they cover what
        // the content shows; any other top-level component takes them directly.
        if (auto* window = dynamic_cast<ResizableWindow*> (top))
            if (auto* content = window->getContentComponent())
                return content;
        return top;
    }
}

//==============================================================================
DialogAlert::DialogAlert (const String& title, const String& messageText, Component* over)
    : AlertWindow (title, messageText, MessageBoxIconType::NoIcon, over), message (messageText)
{
    setOpaque (false);
}

void DialogAlert::paint (Graphics& g)
{
    auto style = defaultCardStyle();
    style.cornerRadius = 12.0f;
    drawCard (g, getLocalBounds().toFloat(), style);

    // A card shorter than the header puts the separator at its bottom edge instead of outside it.
    const int top = jmin (getHeight(), headerHeight);
    g.setColour (separatorColour);
    g.fillRect (12, top, getWidth() - 24, 1);

    // The header is the band above the separator, inset 12 px at the sides and 6 px at top and
    // bottom, so it is 36 px tall under the 48 px header; jmax keeps its size from going negative
    // on a tiny card.
    Rectangle<int> header (12, 6, jmax (0, getWidth() - 24), jmax (0, top - 12));
    const String brand ("kelDSP  |");
    const auto brandFont = boldFont (16.0f);
    g.setColour (labelColour);
    g.setFont (brandFont);
    // The brand gets exactly its measured width, rounded up, and the title starts 4 px after it,
    // with ellipses when it is too long.
    g.drawText (brand, header.removeFromLeft ((int) std::ceil (brandFont.getStringWidthFloat (brand))),
                Justification::centredLeft, false);
    g.setFont (mediumFont (16.0f));
    g.drawText (getName(), header.withTrimmedLeft (4), Justification::centredLeft, true);

    // As the dialogs do: the first six lines, centred between the header and the button.
    auto lines = StringArray::fromLines (message);
    lines.removeRange (maxMessageLines, lines.size());
    // On the 224 px card the area runs from y 62 to 174: below the separator and above the button,
    // which starts at 180.
    const Rectangle<int> area (14, 62, jmax (0, getWidth() - 28), jmax (0, getHeight() - 112));
    Graphics::ScopedSaveState state (g);
    // The clip keeps a long line from spilling over the header or the button.
    g.reduceClipRegion (area);
    g.setColour (messageColour);
    g.setFont (mediumFont (16.0f));
    g.drawFittedText (lines.joinIntoString ("\n"), area, Justification::centred, maxMessageLines);
}

void DialogAlert::resized()
{
    // Every TextButton child (here only OK) is centred and placed 44 px above the bottom: on the
    // 640 x 224 card that is x 256, y 180.
    for (auto* child : getChildren())
        if (auto* button = dynamic_cast<TextButton*> (child))
            button->setBounds ((getWidth() - buttonWidth) / 2, getHeight() - 44, buttonWidth, buttonHeight);
}

//==============================================================================
Array<int> DialogAlertLookAndFeel::getWidthsForTextButtons (AlertWindow&, const Array<TextButton*>& buttons)
{
    Array<int> widths;
    // Each button gets the same 128 px, whatever its text.
    for (int i = 0; i < buttons.size(); ++i)
        widths.add (buttonWidth);
    return widths;
}

Font DialogAlertLookAndFeel::getAlertWindowTitleFont()   { return mediumFont (16.0f); }
Font DialogAlertLookAndFeel::getAlertWindowMessageFont() { return mediumFont (16.0f); }
Font DialogAlertLookAndFeel::getAlertWindowFont()        { return mediumFont (16.0f); }

void DialogAlertLookAndFeel::drawButtonBackground (Graphics& g, Button& button, const Colour&, bool highlighted, bool down)
{
    const auto bounds = button.getLocalBounds().toFloat();
    // Hover and press both show the accent colour; a press also lays half-white over it, so it
    // looks lighter than a hover.
    g.setColour (highlighted || down ? accentColour : buttonColour);
    g.fillRoundedRectangle (bounds, 12.0f);
    if (down)
    {
        g.setColour (Colours::white.withAlpha ((uint8) 0x80));
        g.fillRoundedRectangle (bounds, 12.0f);
    }
}

void DialogAlertLookAndFeel::drawButtonText (Graphics& g, TextButton& button, bool, bool)
{
    // The text is the same white whether the button is hovered or pressed.
    g.setColour (Colours::white);
    g.setFont (mediumFont (16.0f));
    g.drawText (button.getButtonText(), button.getLocalBounds(), Justification::centred, true);
}

//==============================================================================
void ScopedAlert::show (const String& title, const String& message, Component* associatedComponent,
                        std::function<void()> onDismissed)
{
    // Each owner has only one alert: the old alert and its layer go before the new one is built.
    close();
    alertTitle = title;
    alertMessage = message;

    auto* window = new DialogAlert (title, message, associatedComponent);
    window->setLookAndFeel (&lookAndFeel);
    // The OK button returns 0, and Return and Escape press it too.
    window->addButton ("OK", 0, KeyPress (KeyPress::returnKey), KeyPress (KeyPress::escapeKey));
    window->setSize (DialogAlert::width, DialogAlert::height);

    if (auto* host = hostFor (associatedComponent))
    {
        auto* layer = new Shade();
        // The layer is added first, so the alert added after it sits in front of it.
        host->addAndMakeVisible (layer);
        // The layer takes the host's size once, as the host is at this moment.
        layer->setBounds (host->getLocalBounds());
        shade = layer;

        host->addAndMakeVisible (window);
        window->setCentrePosition (host->getLocalBounds().getCentre());
    }
    else
    {
        // With no host, the alert is a desktop window centred on the main display.
        window->centreAroundComponent (nullptr, DialogAlert::width, DialogAlert::height);
    }

    // The layer goes with the alert, however that is dismissed.
    Component::SafePointer<Component> layer (shade);
    // The last argument true makes the window delete itself when it is dismissed, which also
    // clears the alert SafePointer. The layer is captured as a SafePointer, so the delete does
    // nothing if close() already removed the layer.
    window->enterModalState (true, ModalCallbackFunction::create ([layer, onDismissed] (int)
    {
        delete layer.getComponent();
        if (onDismissed)
            onDismissed();
    }), true);
    alert = window;
}

void ScopedAlert::close()
{
    // Deleting a modal window is safe: the modal manager forgets it.
    if (auto* window = alert.getComponent())
    {
        window->exitModalState (0);
        delete window;
    }
    // The layer may already be gone because the modal callback deleted it; the SafePointer then
    // yields null and nothing is deleted.
    delete shade.getComponent();
    alert = nullptr;
    shade = nullptr;
}
}
