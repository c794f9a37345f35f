/*
 * Builds the modal dialogs: a name prompt, an OK/Cancel confirm, and an OK message, all drawn as
 * cards under a shared header. Each show function wraps the dialog's callbacks in one shared
 * Answer, so only the first answer reaches the caller, and the close is posted rather than run
 * inline. openLayer puts the dialog in a ModalOverlay that covers and dims the parent, centres the
 * dialog, swallows keys the dialog did not use, and deletes itself when closed or when its parent
 * is deleted. findOpenDialog, closeOpenDialogs and routeKeyToOpenDialog let the owner find, close
 * or feed keys to the topmost overlay.
 */
#include "presets/PresetDialogs.h"
#include "ui/CardPainter.h"
#include "ui/Typefaces.h"
#include "ui/Palette.h"

#include <cmath>

using namespace keltav;

namespace kelDSP::presets
{
namespace
{
    // All three dialogs use this size. Their layouts assume a 48-pixel header and buttons 44
    // pixels above the bottom edge.
    constexpr int dialogWidth = 640, dialogHeight = 224;
    // The two-button rows use 276 = 2 * 128 + 20 for their width and 148 = 128 + 20 as the step to
    // the second button.
    constexpr int buttonWidth = 128, buttonHeight = 32;

    const juce::Colour labelColour { Palette::creamText() };
    const juce::Colour buttonColour { Palette::sliderTrack() };
    const juce::Colour accentColour { Palette::accent() };

    bool isReturn (const juce::KeyPress& key)
    {
        const auto c = key.getTextCharacter();
        // Return is matched by its key code or by a CR or LF text character, so either form of the
        // key counts.
        return key.getKeyCode() == juce::KeyPress::returnKey || c == '\r' || c == '\n';
    }

    bool isPlainEscape (const juce::KeyPress& key)
    {
        const auto mods = key.getModifiers();
        // Escape with Shift, Ctrl or Alt is not taken, so the dialog returns false and the overlay
        // swallows that key.
        return key.getKeyCode() == juce::KeyPress::escapeKey
               && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown();
    }

    constexpr int maxMessageLines = 6;

    // JUCE lays out every explicit line break whatever the line limit, so the message is
    // cut to its first six lines here, and clipped to its area.
    void drawMessage (juce::Graphics& g, const juce::String& message, juce::Colour colour, int width, int height)
    {
        auto lines = juce::StringArray::fromLines (message);
        // Removes from index six to the end; a message of six lines or fewer is left whole.
        lines.removeRange (maxMessageLines, lines.size());
        // At 640 by 224, the area is 612 by 112 pixels starting at (14, 62), between the header
        // and the button row.
        const juce::Rectangle<int> area (14, 62, juce::jmax (0, width - 28), juce::jmax (0, height - 112));

        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (area);
        g.setColour (colour);
        g.setFont (mediumFont (16.0f));
        g.drawFittedText (lines.joinIntoString ("\n"), area, juce::Justification::centred, maxMessageLines);
    }

    // One answer per dialog: a second click or Return before the posted close arrives is
    // ignored. The close is posted, so the dialog is not deleted inside its own handler.
    struct Answer
    {
        // Held as a SafePointer, so a close posted after the layer has already been deleted does
        // nothing.
        juce::Component::SafePointer<ModalOverlay> layer;
        bool given = false;

        // Returns true on the first call only. Every later answer from either callback is dropped.
        bool take()
        {
            if (given)
                return false;
            given = true;
            return true;
        }

        void postClose() const
        {
            if (layer == nullptr)
                return;
            // The pointer is checked again when the message runs, because a parent deletion or
            // closeOpenDialogs may have removed the layer in the meantime.
            juce::MessageManager::callAsync ([layer = layer]
            {
                if (auto* l = layer.getComponent())
                    l->close();
            });
        }
    };

    ModalOverlay* openLayer (juce::Component& parent, std::unique_ptr<juce::Component> dialog, bool focusDialog)
    {
        // Raw new: no component owns the layer. It deletes itself in close or
        // componentBeingDeleted.
        auto* layer = new ModalOverlay();
        auto* focus = focusDialog ? dialog.get() : nullptr;
        // The dialog is set first, so the layer's bounds already fit the parent. Adding it to the
        // parent then triggers parentHierarchyChanged, which watches the parent, brings the layer
        // to the front and focuses the target.
        layer->setDialog (std::move (dialog), parent, focus);
        layer->setVisible (true);
        parent.addChildComponent (layer);
        return layer;
    }
}

//==============================================================================
ModalOverlay::ModalOverlay()
{
    setOpaque (false);
    // Clicks on the dimmed area stop at the layer and never reach the parent's controls.
    setInterceptsMouseClicks (true, false);   // the dialog's controls still get theirs
    setMouseClickGrabsKeyboardFocus (false);
}

ModalOverlay::~ModalOverlay()
{
    // Stops listening first, so the parent never calls back into a deleted layer.
    watchParent (nullptr);
    dialog.reset();
}

void ModalOverlay::setDialog (std::unique_ptr<juce::Component> newDialog, juce::Component& parent, juce::Component* target)
{
    // A previous dialog is detached before the unique_ptr assignment destroys it.
    if (dialog != nullptr)
        removeChildComponent (dialog.get());
    dialog = std::move (newDialog);
    if (dialog != nullptr)
        addAndMakeVisible (*dialog);
    setBounds (0, 0, parent.getWidth(), parent.getHeight());
    // Stored as given; it may be null, in which case parentHierarchyChanged grabs no focus.
    focusTarget = target;
    repaint();
}

void ModalOverlay::watchParent (juce::Component* newParent)
{
    // Setting the same parent again does nothing, so the layer is never registered twice as a
    // listener.
    if (watchedParent.getComponent() == newParent)
        return;
    if (auto* old = watchedParent.getComponent())
        old->removeComponentListener (this);
    watchedParent = newParent;
    if (newParent != nullptr)
        newParent->addComponentListener (this);
}

void ModalOverlay::componentBeingDeleted (juce::Component& component)
{
    // Nothing else would delete a layer left open on a parent that goes away.
    if (&component == watchedParent.getComponent())
        delete this;
}

void ModalOverlay::parentHierarchyChanged()
{
    // This also runs on removal from the parent. The null parent then stops the watching, and the
    // layout steps are skipped.
    auto* parent = getParentComponent();
    watchParent (parent);
    if (parent == nullptr)
        return;

    setBounds (0, 0, parent->getWidth(), parent->getHeight());
    // Fronted so the layer covers children added to the parent after it.
    toFront (true);
    if (auto* target = focusTarget.getComponent())
        target->grabKeyboardFocus();
}

void ModalOverlay::paint (juce::Graphics& g)
{
    // Half-opaque black dims the whole parent behind the dialog.
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x80));
}

void ModalOverlay::resized()
{
    if (dialog == nullptr)
        return;
    int w = dialog->getWidth(), h = dialog->getHeight();
    // An unsized dialog gets 640 by 384 here.
    if (w <= 0 || h <= 0)
    {
        w = 640;
        h = 384;
    }
    // For example, a 640 by 224 dialog in an 800 by 600 layer is placed at (80, 188).
    dialog->setBounds (getWidth() / 2 - w / 2, getHeight() / 2 - h / 2, w, h);
}

bool ModalOverlay::keyPressed (const juce::KeyPress&)
{
    // Keys the dialog did not use stop here, short of the parent's shortcuts.
    return true;
}

void ModalOverlay::close()
{
    if (auto* parent = getParentComponent())
    {
        // The cursor is reset, and the mouse source updated, so the pointer does not keep a shape
        // set over the dialog.
        parent->setMouseCursor (juce::MouseCursor::NormalCursor);
        parent->removeChildComponent (this);
        juce::Desktop::getInstance().getMainMouseSource().forceMouseCursorUpdate();
    }
    // The layer is gone after this call, so callers must not touch it again. closeOpenDialogs
    // relies on the removal above so its loop moves on.
    delete this;
}

//==============================================================================
KelDialogBase::KelDialogBase (const juce::String& t) : title (t)
{
    brandLabel.setText ("kelDSP  |", juce::dontSendNotification);
    brandLabel.setFont (boldFont (16.0f));
    brandLabel.setColour (juce::Label::textColourId, labelColour);
    brandLabel.setJustificationType (juce::Justification::centredLeft);
    brandLabel.setBorderSize ({});
    addAndMakeVisible (brandLabel);

    titleLabel.setText (title, juce::dontSendNotification);
    titleLabel.setFont (mediumFont (16.0f));
    titleLabel.setColour (juce::Label::textColourId, labelColour);
    titleLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (titleLabel);

    // The dialog takes focus, so the keyPressed handlers of KelOK and KelConfirm receive keys.
    setWantsKeyboardFocus (true);
}

KelDialogBase::~KelDialogBase() = default;

void KelDialogBase::paint (juce::Graphics& g)
{
    auto style = defaultCardStyle();
    style.cornerRadius = 12.0f;
    drawCard (g, getLocalBounds().toFloat(), style);

    g.setColour (separatorColour);
    // The header rule sits at y = 48, or at the bottom edge in a dialog shorter than that.
    g.fillRect (12, juce::jmin (getHeight(), 48), getWidth() - 24, 1);
}

void KelDialogBase::resized()
{
    const int top = juce::jmin (getHeight(), 48);
    // At 640 by 224, the header is (12, 6, 616, 36). The brand label takes its text width, capped
    // at the header width, and the title takes the rest.
    juce::Rectangle<int> header (12, 6, juce::jmax (0, getWidth() - 24), juce::jmax (0, top - 12));
    const int brandWidth = juce::jmin (header.getWidth(),
                                       (int) std::ceil (brandLabel.getFont().getStringWidthFloat (brandLabel.getText())));
    brandLabel.setBounds (header.removeFromLeft (brandWidth));
    titleLabel.setBounds (header);
}

//==============================================================================
DialogButton::DialogButton (const juce::String& buttonText) : juce::TextButton (buttonText)
{
    // Buttons never take focus, so Return and Escape stay with the dialog or its text field.
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
    setSize (buttonWidth, buttonHeight);
}

DialogButton::~DialogButton()
{
    stopTimer();
}

void DialogButton::fadeTo (float target)
{
    // The target is clamped to 0 to 1 and faded over 150 ms. The 16 ms timer repaints during the
    // fade.
    level.fadeTo (juce::jlimit (0.0f, 1.0f, target), (juce::int32) juce::Time::getMillisecondCounter(), 150);
    startTimer (16);
}

void DialogButton::timerCallback()
{
    if (level.tick ((juce::int32) juce::Time::getMillisecondCounter()) >= 1.0f)
        stopTimer();
    repaint();
}

void DialogButton::mouseEnter (const juce::MouseEvent& e)
{
    juce::TextButton::mouseEnter (e);
    fadeTo (1.0f);
}

void DialogButton::mouseExit (const juce::MouseEvent& e)
{
    juce::TextButton::mouseExit (e);
    fadeTo (0.0f);
}

void DialogButton::mouseDown (const juce::MouseEvent& e)
{
    juce::TextButton::mouseDown (e);
    fadeTo (1.0f);
}

void DialogButton::mouseUp (const juce::MouseEvent& e)
{
    // Release leaves the hover level as it is; mouseExit fades it back.
    juce::TextButton::mouseUp (e);
}

void DialogButton::paintButton (juce::Graphics& g, bool, bool down)
{
    // A pressed button draws at full accent with a white wash on top; otherwise its colour blends
    // toward the accent by the hover level.
    const float f = down ? 1.0f : juce::jlimit (0.0f, 1.0f, level.getValue());
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (buttonColour.interpolatedWith (accentColour, f));
    g.fillRoundedRectangle (bounds, 12.0f);
    if (down)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x80));
        g.fillRoundedRectangle (bounds, 12.0f);
    }
    g.setColour (juce::Colours::white);
    g.setFont (mediumFont (16.0f));
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, true);
}

//==============================================================================
void KelNamePrompt::EditorBg::paint (juce::Graphics& g)
{
    g.setColour (buttonColour);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 12.0f);
    // The white outline shows which field holds the keyboard focus.
    if (focused)
    {
        g.setColour (juce::Colours::white);
        g.drawRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (0, getWidth() - 1), (float) juce::jmax (0, getHeight() - 1),
                                12.0f, 1.0f);
    }
}

KelNamePrompt::FocusTextEditor::~FocusTextEditor() = default;

// Forwards focus changes so the prompt can redraw the field's background.
void KelNamePrompt::FocusTextEditor::focusGained (FocusChangeType cause)
{
    juce::TextEditor::focusGained (cause);
    if (onFocusGained)
        onFocusGained();
}

void KelNamePrompt::FocusTextEditor::focusLost (FocusChangeType cause)
{
    juce::TextEditor::focusLost (cause);
    if (onFocusLost)
        onFocusLost();
}

KelNamePrompt::KelNamePrompt (const juce::String& titleText, const juce::String& message, const juce::String& defaultText)
    : KelDialogBase (titleText)
{
    messageLabel.setText (message, juce::dontSendNotification);
    messageLabel.setFont (mediumFont (15.0f));
    messageLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    messageLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (messageLabel);

    addAndMakeVisible (fieldBackground);
    addAndMakeVisible (field);
    field.setText (defaultText, false);
    field.setFont (mediumFont (16.0f));
    // Selecting all on focus means typing replaces the default name.
    field.setSelectAllWhenFocused (true);
    field.setMultiLine (false, false);
    field.setReturnKeyStartsNewLine (false);
    field.setJustification (juce::Justification::centred);
    field.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    field.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    field.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    field.setColour (juce::TextEditor::textColourId, juce::Colours::white);
    field.setColour (juce::TextEditor::highlightColourId, accentColour.withAlpha ((juce::uint8) 0x42));
    field.setColour (juce::TextEditor::highlightedTextColourId, juce::Colours::white);
    field.setColour (juce::CaretComponent::caretColourId, accentColour);
    // The font and colours above apply to text set later; the default text takes them too.
    field.applyFontToAllText (mediumFont (16.0f), true);

    field.onFocusGained = [this] { fieldBackground.focused = true; fieldBackground.repaint(); };
    field.onFocusLost = [this] { fieldBackground.focused = false; fieldBackground.repaint(); };
    field.onReturnKey = [this] { confirm(); };
    field.onEscapeKey = [this] { cancel(); };

    confirmButton.setButtonText ("CONFIRM");
    cancelButton.setButtonText ("CANCEL");
    confirmButton.onClick = [this] { confirm(); };
    cancelButton.onClick = [this] { cancel(); };
    addAndMakeVisible (confirmButton);
    addAndMakeVisible (cancelButton);

    setSize (dialogWidth, dialogHeight);
}

KelNamePrompt::~KelNamePrompt() = default;

void KelNamePrompt::confirm()
{
    // Hands on the text trimmed; checking the name is up to the receiver.
    if (onConfirm)
        onConfirm (field.getText().trim());
}

void KelNamePrompt::cancel()
{
    if (onCancel)
        onCancel();
}

void KelNamePrompt::parentHierarchyChanged()
{
    KelDialogBase::parentHierarchyChanged();
    // Requests focus once only. Later hierarchy changes leave the focus where the user put it.
    if (focusRequested)
        return;
    focusRequested = true;

    // Posted so the focus is grabbed after the layer has finished adding and focusing. The
    // SafePointer skips this if the prompt is deleted first.
    juce::MessageManager::callAsync ([target = juce::Component::SafePointer<juce::TextEditor> (&field)]
    {
        if (auto* f = target.getComponent())
        {
            f->grabKeyboardFocus();
            f->selectAll();
        }
    });
}

void KelNamePrompt::resized()
{
    KelDialogBase::resized();
    const int w = getWidth(), h = getHeight();
    const int head = juce::jmin (h, 48);
    // For example, at 224 pixels high, head = 48 and top = 48 + (224 - 48 - 112) / 2 = 80. The
    // message lands at y 86, the field at y 116 and the buttons at y 180, with the buttons at x
    // 182 and x 330.
    const int top = head + juce::jmax (0, (h - head - 112) / 2);
    messageLabel.setBounds (12, top + 6, juce::jmax (0, w - 24), 16);
    fieldBackground.setBounds (24, top + 36, juce::jmax (0, w - 48), 32);
    field.setBounds (fieldBackground.getBounds());
    confirmButton.setBounds ((w - 276) / 2, h - 44, buttonWidth, buttonHeight);
    cancelButton.setBounds (confirmButton.getX() + 148, h - 44, buttonWidth, buttonHeight);
}

//==============================================================================
KelOK::KelOK (const juce::String& titleText, const juce::String& m) : KelDialogBase (titleText), message (m)
{
    okButton.setButtonText ("OK");
    okButton.onClick = [this] { if (onOk) onOk(); };
    addAndMakeVisible (okButton);
    setSize (dialogWidth, dialogHeight);
}

KelOK::~KelOK() = default;

void KelOK::paintOverChildren (juce::Graphics& g)
{
    drawMessage (g, message, messageColour, getWidth(), getHeight());
}

bool KelOK::keyPressed (const juce::KeyPress& key)
{
    // Escape and Return both act as OK, since this dialog has a single answer.
    if (isPlainEscape (key) || isReturn (key))
    {
        if (onOk)
            onOk();
        return true;
    }
    // Other keys go up to the overlay, which swallows them.
    return false;
}

void KelOK::resized()
{
    KelDialogBase::resized();
    okButton.setBounds ((getWidth() - buttonWidth) / 2, getHeight() - 44, buttonWidth, buttonHeight);
}

//==============================================================================
KelConfirm::KelConfirm (const juce::String& titleText, const juce::String& m) : KelDialogBase (titleText), message (m)
{
    okButton.setButtonText ("OK");
    cancelButton.setButtonText ("CANCEL");
    okButton.onClick = [this] { if (onConfirm) onConfirm(); };
    cancelButton.onClick = [this] { if (onCancel) onCancel(); };
    addAndMakeVisible (okButton);
    addAndMakeVisible (cancelButton);
    setSize (dialogWidth, dialogHeight);
}

KelConfirm::~KelConfirm() = default;

void KelConfirm::paintOverChildren (juce::Graphics& g)
{
    drawMessage (g, message, messageColour, getWidth(), getHeight());
}

bool KelConfirm::keyPressed (const juce::KeyPress& key)
{
    // Escape cancels and Return confirms; any other key returns false and stops at the overlay.
    if (isPlainEscape (key))
    {
        if (onCancel)
            onCancel();
        return true;
    }
    if (isReturn (key))
    {
        if (onConfirm)
            onConfirm();
        return true;
    }
    return false;
}

void KelConfirm::resized()
{
    KelDialogBase::resized();
    okButton.setBounds ((getWidth() - 276) / 2, getHeight() - 44, buttonWidth, buttonHeight);
    cancelButton.setBounds (okButton.getX() + 148, getHeight() - 44, buttonWidth, buttonHeight);
}

//==============================================================================
void showNamePrompt (juce::Component& parent, const juce::String& title, const juce::String& message,
                     const juce::String& defaultText, std::function<void (const juce::String&)> onConfirm,
                     std::function<void()> onCancel)
{
    auto dialog = std::make_unique<KelNamePrompt> (title, message, defaultText);
    // One Answer is shared by both callbacks, so a confirm and a cancel arriving together count
    // once.
    auto answer = std::make_shared<Answer>();
    dialog->onConfirm = [answer, user = std::move (onConfirm)] (const juce::String& text)
    {
        if (! answer->take())
            return;
        // The caller's callback runs before the close is posted, while the dialog still exists.
        if (user)
            user (text);
        answer->postClose();
    };
    dialog->onCancel = [answer, user = std::move (onCancel)]
    {
        if (! answer->take())
            return;
        if (user)
            user();
        answer->postClose();
    };
    // Set after openLayer: no callback can fire before then, because answers need input events.
    answer->layer = openLayer (parent, std::move (dialog), true);
}

void showConfirm (juce::Component& parent, const juce::String& title, const juce::String& message,
                  std::function<void()> onConfirm, std::function<void()> onCancel)
{
    auto dialog = std::make_unique<KelConfirm> (title, message);
    auto answer = std::make_shared<Answer>();
    // Builds the same once-only wrapper for both buttons.
    const auto wrap = [answer] (std::function<void()> user)
    {
        return [answer, user = std::move (user)]
        {
            if (! answer->take())
                return;
            if (user)
                user();
            answer->postClose();
        };
    };
    dialog->onConfirm = wrap (std::move (onConfirm));
    dialog->onCancel = wrap (std::move (onCancel));
    // No focus target is passed; the dialog receives keys through routeKeyToOpenDialog when the
    // focus is elsewhere.
    answer->layer = openLayer (parent, std::move (dialog), false);
}

void showOk (juce::Component& parent, const juce::String& title, const juce::String& message, std::function<void()> onOk)
{
    auto dialog = std::make_unique<KelOK> (title, message);
    auto answer = std::make_shared<Answer>();
    dialog->onOk = [answer, user = std::move (onOk)]
    {
        if (! answer->take())
            return;
        if (user)
            user();
        answer->postClose();
    };
    answer->layer = openLayer (parent, std::move (dialog), false);
}

//==============================================================================
ModalOverlay* findOpenDialog (const juce::Component& parent)
{
    // Searches from the last child, so the topmost open overlay is found first.
    for (int i = parent.getNumChildComponents(); --i >= 0;)
        if (auto* layer = dynamic_cast<ModalOverlay*> (parent.getChildComponent (i)))
            return layer;
    return nullptr;
}

void closeOpenDialogs (juce::Component& parent)
{
    // Each close removes its layer from the parent, so the loop ends when no overlay is left.
    while (auto* layer = findOpenDialog (parent))
        layer->close();
}

bool routeKeyToOpenDialog (juce::Component& parent, const juce::KeyPress& key)
{
    // With a dialog open, this returns true even for keys the dialog ignores, which keeps them
    // from the owner's shortcuts.
    auto* layer = findOpenDialog (parent);
    if (layer == nullptr)
        return false;

    // The focus had left the dialog: it goes back, and the key with it.
    if (auto* prompt = dynamic_cast<KelNamePrompt*> (layer->getDialog()))
    {
        // The name prompt's field gets both the focus and the key itself, so typing goes on into
        // the name.
        prompt->getField().grabKeyboardFocus();
        prompt->getField().keyPressed (key);
    }
    else if (auto* dialog = layer->getDialog())
    {
        dialog->grabKeyboardFocus();
        dialog->keyPressed (key);
    }
    return true;
}
}
