/*
 * Builds the floating audio-settings card and the dimmed backdrop that holds it. The card stacks a
 * header (brand and title labels), the device selector and a row of buttons, and takes its height
 * from the selector's height. The optional mute button toggles a Value shared with the holder, and
 * the card's listener on that Value relabels the button. createSettingsHost routes the card's
 * CLOSE, the host's Escape and a click outside the card to one host callback, which releases the
 * host and then repaints the content.
 */
#include "standalone/StandaloneSettings.h"

#include "standalone/DevicePreferences.h"
#include "ui/CardPainter.h"
#include "ui/Typefaces.h"
#include "standalone/StandalonePluginHolder.h"
#include "ui/Palette.h"

using namespace keltav;

namespace juce::keltav_standalone
{
    namespace
    {
        // Key of a flag stored in the mute button's properties, where look-and-feel code can read
        // it.
        const Identifier dangerWhenOnId { "dangerWhenOn" };

        Colour headerText() { return Palette::creamText(); }
    }

    //==============================================================================
    StandaloneSettingsComponent::StandaloneSettingsComponent (KelStandalonePluginHolder& holderToUse, AudioDeviceManager& deviceManager,
                                                              int maxInputs, int maxOutputs)
        : holder (&holderToUse),
          shouldMuteInput (holderToUse.shouldMuteInput),
          selector (deviceManager, maxInputs, maxOutputs, lookAndFeel, holderToUse.settings.get())
    {
        // Not opaque because the card's rounded corners (radius 18) leave pixels that paint never
        // covers.
        setOpaque (false);
        setLookAndFeel (&lookAndFeel);

        brandLabel.setText ("kelDSP  |", dontSendNotification);
        brandLabel.setFont (boldFont (16.0f));
        titleLabel.setText ("Audio Settings", dontSendNotification);
        titleLabel.setFont (mediumFont (16.0f));
        for (auto* label : { &brandLabel, &titleLabel })
        {
            label->setColour (Label::textColourId, headerText());
            label->setJustificationType (Justification::centredLeft);
            addAndMakeVisible (label);
        }

        addAndMakeVisible (selector);
        // A device that went silent without a word (ALSA's) still counts as open and playing.
        selector.getInputMeter().deviceRuns = [this, &deviceManager]
        {
            // The meter counts the device as running only while it is open and the holder has not
            // flagged it lost.
            return isDeviceRunning (deviceManager) && ! (bool) holder->deviceLost.getValue();
        };

        closeButton.setLookAndFeel (&lookAndFeel);
        closeButton.setButtonText ("CLOSE");
        attachHoverAnimator (closeButton);
        closeButton.onClick = [this]
        {
            // Closing destroys this panel: nothing of it is touched afterwards.
            if (auto close = onClose)
                close();
        };
        addAndMakeVisible (closeButton);

        resetButton.setLookAndFeel (&lookAndFeel);
        resetButton.setButtonText ("RESET AUDIO");
        attachHoverAnimator (resetButton);
        resetButton.onClick = [this] { selector.resetAudio(); };
        addAndMakeVisible (resetButton);

        // The Value was copied from the holder's, so both share one source: a change made by the
        // holder also reaches valueChanged here.
        shouldMuteInput.addListener (this);

        if (showsMuteButton())
        {
            muteButton.setLookAndFeel (&lookAndFeel);
            muteButton.getProperties().set (dangerWhenOnId, true);
            attachHoverAnimator (muteButton);
            // Only flips the shared value; the listener then updates the label and the toggle
            // state.
            muteButton.onClick = [this] { shouldMuteInput = ! (bool) shouldMuteInput.getValue(); };
            addAndMakeVisible (muteButton);
            updateMuteButton();
        }

        setSize (644, 608);
        // The first setSize lays out the selector, and this one fits the card to it: 112 is 16 +
        // 32 header + 48 button row + 16, the same split that resized uses. Since that split gives
        // a selector of height - 112 and panelSizeFor returns that height back, the
        // childBoundsChanged this call triggers does not start another resize.
        setSize (644, panelSizeFor (selector.getHeight()).getHeight());
    }

    StandaloneSettingsComponent::~StandaloneSettingsComponent()
    {
        // Every component that holds the look and feel lets go of it before the member is
        // destroyed.
        shouldMuteInput.removeListener (this);
        for (auto* button : { &muteButton, &resetButton, &closeButton })
            button->setLookAndFeel (nullptr);
        setLookAndFeel (nullptr);
    }

    bool StandaloneSettingsComponent::showsMuteButton() const
    {
        return holder->hasPotentialFeedbackLoop;
    }

    int StandaloneSettingsComponent::maxOutputsFor (KelStandalonePluginHolder& h)
    {
        if (h.processor != nullptr)
            if (auto* bus = h.processor->getBus (false, 0))
                return bus->getDefaultLayout().size();
        // jmax keeps a negative output count at 0.
        if (! h.channelConfiguration.isEmpty())
            return jmax (0, (int) h.channelConfiguration.getReference (0).numOuts);
        return 0;
    }

    void StandaloneSettingsComponent::updateMuteButton()
    {
        const bool muted = shouldMuteInput.getValue();
        muteButton.setToggleState (muted, dontSendNotification);
        muteButton.setButtonText (muted ? "MUTED" : "LIVE");
        muteButton.repaint();
    }

    void StandaloneSettingsComponent::valueChanged (Value&)
    {
        updateMuteButton();
    }

    void StandaloneSettingsComponent::paint (Graphics& g)
    {
        // Opaque: through the card's translucent fill the page's knobs showed, and the one
        // knob beside the card (CLEAN's VOL 1) looked as if it lay over the panel.
        auto style = defaultCardStyle();
        style.cornerRadius = 18.0f;
        drawOpaqueCard (g, getLocalBounds().toFloat(), style);

        g.setColour (StandaloneColours::separator().withAlpha ((uint8) 0xD9));
        // The separator sits at y = 48, under the 32-pixel header, and is clamped inside very
        // short panels.
        g.fillRect (16, jmin (getHeight(), 48), getWidth() - 32, 1);
    }

    void StandaloneSettingsComponent::resized()
    {
        // a and b are the inner size after 16-pixel margins. At 644x608: a = 612, b = 576, hh =
        // 32, bh = 48, m = 496 for the selector, and bottomY = 544, so the buttons sit at y = 552.
        const int a = jmax (0, getWidth() - 32);
        const int b = jmax (0, getHeight() - 32);
        const int hh = jmin (b, 32);
        const int bh = jmin (b - hh, 48);
        const int m = b - hh - bh;
        const int bottomY = 16 + hh + m;

        // The brand label is only as wide as its text, so the title starts right after it.
        const int c = (int) std::ceil (brandLabel.getFont().getStringWidthFloat (brandLabel.getText()));
        const int brandWidth = jmin (a, c);
        brandLabel.setBounds (16, 8, brandWidth, hh);
        titleLabel.setBounds (16 + brandWidth, 8, a - brandWidth, hh);

        const int ey = bottomY + 8;
        // a - 94 + 110 puts the close button's right edge 16 pixels inside the card's right edge
        // (628 of 644).
        closeButton.setBounds (a - 94, ey, 110, 32);
        int f = 16;
        if (showsMuteButton())
        {
            muteButton.setBounds (16, ey, 110, 32);
            f = muteButton.getRight();
        }
        // Centres RESET in the gap between the left item and CLOSE. Without mute: (518 - 16 - 132)
        // / 2 = 185, so x = 201. With mute, f = 126 and x = 256. jmax pins it left when the gap is
        // too narrow.
        resetButton.setBounds (f + jmax (0, closeButton.getX() - f - 132) / 2, ey, 132, 32);

        selector.setBounds (16, 16 + hh, a, m);
    }

    void StandaloneSettingsComponent::childBoundsChanged (Component* child)
    {
        if (child == &selector)
            setSize (644, panelSizeFor (selector.getHeight()).getHeight());
    }

    //==============================================================================
    StandaloneSettingsHost::~StandaloneSettingsHost()
    {
        // Destroys the card while the host is still intact, before the Component base destructor
        // runs.
        panel.reset();
    }

    void StandaloneSettingsHost::paint (Graphics& g)
    {
        g.fillAll (Colours::black.withAlpha ((uint8) 0x80));
    }

    void StandaloneSettingsHost::resized()
    {
        if (panel == nullptr)
            return;

        auto w = panel->getWidth(), h = panel->getHeight();
        // A card with no size yet is centred at 580x544.
        if (w <= 0 || h <= 0)
            w = 580, h = 544;
        panel->setBounds ((getWidth() - w) / 2, (getHeight() - h) / 2, w, h);
    }

    bool StandaloneSettingsHost::keyPressed (const KeyPress& key)
    {
        // Other keys are passed on unhandled.
        if (key.getKeyCode() != KeyPress::escapeKey)
            return false;
        if (auto close = onClose)
            close();
        return true;
    }

    void StandaloneSettingsHost::mouseUp (const MouseEvent& e)
    {
        const auto position = e.getEventRelativeTo (this).getPosition();
        // A mouse-up inside the card leaves the host open.
        if (panel != nullptr && panel->getBounds().contains (position))
            return;
        if (auto close = onClose)
            close();
    }

    std::unique_ptr<StandaloneSettingsHost> createSettingsHost (std::unique_ptr<StandaloneSettingsComponent> panel,
                                                                Component::SafePointer<Component> content,
                                                                std::function<void()> releaseHost)
    {
        auto host = std::make_unique<StandaloneSettingsHost>();
        host->panel = std::move (panel);
        host->onClose = [content, releaseHost]
        {
            // Copies: releasing destroys the host and this function with it.
            auto target = content;
            auto release = releaseHost;
            // With the content gone, nothing is released.
            if (target == nullptr)
                return;
            if (release)
                release();
            // Checked again because release may have destroyed the content. The repaint redraws
            // the area the backdrop covered.
            if (target != nullptr)
                target->repaint();
        };

        host->setOpaque (false);
        host->setWantsKeyboardFocus (true);
        host->setMouseClickGrabsKeyboardFocus (false);

        auto* hostPtr = host.get();
        hostPtr->addAndMakeVisible (*hostPtr->panel);
        // hostPtr stays valid for the panel's lifetime because the host owns the panel. onClose is
        // read at the time of the call, so a later reassignment still takes effect.
        hostPtr->panel->onClose = [hostPtr]
        {
            if (auto close = hostPtr->onClose)
                close();
        };
        return host;
    }
}
