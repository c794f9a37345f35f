#pragma once

// The cabinet selector of one slot: "<", a combo box showing the current choice, ">".
//
// Threads: message thread only. An import reads files on the `UserIrImporter`'s worker
// thread, which never touches the selector; its result comes back as a message that the
// importer drops once the selector (and with it the importer) is gone.
//
// Factory mode: the combo box lists the factory cabinets and is bound to the slot's index
// parameter. User mode: the slot plays an entry of the processor's user bank and the combo
// box shows "User: name". The attachment exists only in factory mode, so host automation
// or undo of the index parameter cannot put a factory name over a user response.

#include <juce_audio_processors/juce_audio_processors.h>
#include "ui/FileBrowserLookAndFeel.h"
#include "ui/ParameterBinding.h"
#include <juce_gui_basics/juce_gui_basics.h>

#include "pages/IrImport.h"
#include "presets/SharedMenu.h"

#include <functional>
#include <memory>
#include <optional>

class KelTavAmpAudioProcessor;

namespace keltav
{
// Every run of Unicode white space (blanks, tabs, line breaks, no-break, figure, narrow and
// the other Unicode spaces) becomes one blank; none is left at either end. The set is fixed
// here rather than taken from the C library, whose answer depends on the locale.
juce::String normaliseWhitespace (const juce::String& text);

class CabSelector : public juce::Component
{
public:
    enum Mode { factoryMode = 0, userMode = 1 };

    class CabComboBox : public juce::ComboBox
    {
    public:
        explicit CabComboBox (CabSelector& owner);
        void mouseDown (const juce::MouseEvent&) override;   // flash, then the cabinet menu
        void showPopup() override {}                         // JUCE's own popup never opens

    private:
        CabSelector& selector;
    };

    class CabSelectorLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        explicit CabSelectorLookAndFeel (CabSelector& owner);

        void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                           int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
        juce::Font getComboBoxFont (juce::ComboBox&) override;
        juce::Font getPopupMenuFont() override;
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool highlighted, bool down) override;
        juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;

    private:
        bool isMenuOpen() const;
        juce::Component::SafePointer<CabSelector> selector;
    };

    static constexpr juce::uint32 flashRiseMs = 50, flashFallMs = 300;
    static constexpr float flashPeakAlpha = 0.4f;

    // indexParameterId: "cab1Index" or "cab2Index" (slot 2 for the latter, else slot 1).
    CabSelector (KelTavAmpAudioProcessor&, const juce::String& indexParameterId);
    ~CabSelector() override;

    void resized() override;
    void paintOverChildren (juce::Graphics&) override;

    // Factory cabinet id (1-based): leaves user mode and writes the index parameter as one
    // gesture (after the combo box's asynchronous change message) when it differs.
    void selectFactoryCab (int id);
    // User bank entry (1-based): user mode, the slot plays it; the parameter is untouched.
    void selectUserIr (int index);
    // User mode on the current user index (factory mode when the bank is empty), or factory
    // mode on the cabinet the index parameter holds.
    void setMode (int newMode);
    // Takes mode, entry and cabinet from the processor (slot's user index, index parameter).
    void refreshFromProcessor();
    // refreshFromProcessor when the slot's user index or the bank changed behind the
    // selector's back (a host restoring a state while the editor is open). Cheap: for the
    // page's tick.
    void followProcessor();

    int getMode() const noexcept { return mode; }
    int getSlot() const noexcept { return slot; }
    // User mode: the user entry; factory mode: the selected cabinet.
    int getCurrentIndex() const;

    // Arrow steps with wrap-around in the current mode; each starts the flash.
    void stepPrevious();
    void stepNext();

    // Change flash on the unsigned millisecond clock (wraps cleanly after 49.7 days).
    void stampFlash();
    // 0..1: rises over 50 ms, falls over 300 ms; 0 without a flash. Pure.
    float flashLevel (juce::uint32 nowMs) const noexcept;
    bool isFlashing (juce::uint32 nowMs) const noexcept;

    // The cabinet menu: rows, ticks, scroll row and anchor, as showCabMenu opens it.
    kelDSP::presets::SharedMenuSpec makeCabMenuSpec();
    void showCabMenu();
    bool isMenuOpen() const noexcept { return menuOpen; }
    const kelDSP::presets::SharedMenuHandle& getCabMenu() const noexcept { return menu; }
    // Closes an open cabinet menu (its onDismiss still runs).
    void dismissCabMenu();

    // "Select User IRs": JUCE's own browser (files and folders, several), over the editor,
    // opened in chooserStartFolder.
    void openIrChooser();
    // The folder of the last pick, else the home folder. It is kept in the processor's
    // state tree as an interface setting (so a session, or the standalone's next start,
    // opens there too), out of preset files.
    juce::File chooserStartFolder() const;
    static constexpr const char* importFolderProperty = "uiIrImportFolder";
    // The editor the chooser and messages show over, or this selector's top-level component
    // when that is not the selector itself; null when alone.
    juce::Component* findDialogParent();
    // The chooser's completion: starts the import of what was picked; nothing when cancelled.
    void importUserIrFiles (const juce::FileChooser&);
    void importUserIrFiles (const juce::Array<juce::File>& picked);
    // An import's result: installs the bank and switches this selector to user mode; files
    // it could not take are named, with why, in a message over the editor.
    void applyLoadedIrs (keltav::IrImportResult&& result);
    bool isImporting() const noexcept { return importer.isLoading(); }
    const juce::FileChooser* getKeptChooser() const noexcept { return chooser.get(); }

    // Tests: when set, openIrChooser does not show a dialog; the chooser "finishes" with
    // these files by a posted message (an empty list is a cancelled dialog).
    std::optional<juce::Array<juce::File>> injectedChooserResult;

    // After this selector installed a new bank: the page refreshes the other selector,
    // whose slot shares the bank.
    std::function<void()> onUserBankInstalled;
    // After the player picked files or folders: the folder the chooser opens in next.
    std::function<void (const juce::String& folder)> onImportFolderPicked;

    CabComboBox& getComboBox() noexcept { return comboBox; }
    juce::TextButton& getPrevButton() noexcept { return prevButton; }
    juce::TextButton& getNextButton() noexcept { return nextButton; }
    bool hasAttachment() const noexcept { return attachment != nullptr; }

private:
    int factoryCount() const;
    int clampFactoryId (int id) const;
    int parameterCabinet() const;            // the index parameter's cabinet, 0 when missing
    void attach();
    void detach();
    void showUserText();
    void noteProcessorSelection();
    void rememberImportFolder (const juce::Array<juce::File>& picked);

    KelTavAmpAudioProcessor& processor;
    const juce::String indexParameterId;
    const int slot;
    int mode = factoryMode;
    int userIndex = 1;
    juce::uint32 flashStartMs = 0;
    bool flashActive = false;
    bool menuOpen = false;
    int seenUserIndex = -1, seenBankGeneration = -1;   // what the selector last showed

    std::unique_ptr<CabSelectorLookAndFeel> lookAndFeel;   // outlives the controls using it
    juce::TextButton prevButton { "<" }, nextButton { ">" };
    CabComboBox comboBox;
    std::unique_ptr<ComboBoxParameterBinding> attachment;

    kelDSP::presets::SharedMenuHandle menu;
    keltav::FileBrowserLookAndFeel chooserLookAndFeel;   // outlives the chooser's dialog
    std::unique_ptr<juce::FileChooser> chooser;   // kept until the next launch
    keltav::UserIrImporter importer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CabSelector)
};
} // namespace keltav
