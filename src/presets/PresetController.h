#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "presets/PresetFolderListing.h"
#include "presets/PresetProvider.h"
#include "ui/KelGlobalLNF.h"
#include "ui/Palette.h"

namespace kelDSP::presets
{
    struct PopupRow;

    struct PresetEntry
    {
        juce::String id;
        juce::String name;       // after the last separator, or the whole id
        bool isFactory = false;
    };

    // The centre of the preset module: the list model of the presets folder, the current
    // preset with its modified flag, and loading with fallbacks. It knows nothing of the
    // processor; storage is the Provider's. Message thread only.
    class Controller : public juce::Button::Listener,
                       public juce::Timer
    {
    public:
        class Bar;
        class Popup;
        class FlashOverlay;

        struct Options
        {
            juce::String extension { ".kel" };     // compared ignoring case
            juce::String separator { "/" };
            std::function<bool (const juce::String&)> isFactory;   // replaces the provider's answer when set
        };

        struct Style
        {
            juce::Colour barColour { keltav::Palette::controlFill() };
            juce::Colour barOutlineColour { juce::Colours::transparentBlack };
            float barOutlineThickness = 0.0f;
            float cornerRadius = 12.0f;
            juce::Colour textColour { keltav::Palette::creamText() };
            juce::Colour reservedColour1 { juce::Colours::transparentBlack };
            juce::Colour reservedColour2 { juce::Colours::transparentBlack };
            juce::Colour reservedColour3 { juce::Colours::transparentBlack };
            juce::Colour reservedColour4 { juce::Colours::transparentBlack };
            juce::Colour reservedColour5 { juce::Colours::white };
            juce::Colour popupAccentColour { keltav::Palette::controlHover() };
            juce::Colour rowSelectedColour { keltav::Palette::menuHighlight() };
            juce::Colour rowHoverColour { keltav::Palette::rowHover() };
            juce::Colour separatorColour { juce::Colours::black };
            int rowHeight = 28;
            int maxVisibleRows = 15;
            int fadeInMs = 150;
            int reopenGuardMs = 220;
            float flashPeakAlpha = 0.4f;
            int flashRiseMs = 50;
            int flashFallMs = 300;
            float fontHeight1 = 21.0f;
            float fontHeight2 = 21.0f;
        };

        struct Callbacks
        {
            std::function<void (const juce::String&)> onBeforeLoad;
            std::function<void (const juce::String&)> onLoaded;
            std::function<void (Bar*)> onFlash;      // replaces the bar's own flash when set
            std::function<void()> onPopupShown;
            std::function<void()> onPopupClosed;
            std::function<void()> onSelectUserIRs;
            std::function<void()> onReloadDefaultIRs;
        };

        Controller (Provider& provider, juce::Component& parent, const Style& style, const Options& options);
        ~Controller() override;

        void setCallbacks (const Callbacks& newCallbacks);

        // Pushed by the editor from the processor; reads and loads nothing.
        void setCurrentPreset (const juce::String& id, bool isModified);
        void refreshShownName();

        void rescanPresets();
        void rescanAndSelect();

        void loadPresetByPath (const juce::String& id);
        // A preset the player picked (a list row, an arrow): tried alone, without the
        // fallbacks. One that cannot be loaded leaves the current preset, its name and its
        // edits as they were, and a message says so. True when it loaded.
        bool loadPickedPreset (const juce::String& id);
        void previousPreset();
        void nextPreset();

        // The display button's action: opens the preset list under the bar, or closes it.
        void togglePresetPopup();
        // The interactive flows of the save and delete rows and the bar's "+" button.
        void savePresetFlow();
        void deletePresetFlow();
        // The steps after each dialog: check the entered name, write (and load back), delete.
        void confirmSaveName (const juce::String& text);
        void writePreset (const juce::String& id, const juce::File& file, bool overwrite);
        void confirmDeletePreset (const juce::String& id);

        // After a successful load: the owner's flash callback, or the bar's own overlay.
        void flashDisplay();

        // The list popup's rows for the current list model (header, preset, separator and
        // action rows).
        std::vector<PopupRow> buildPopupRows() const;
        // A preset row's text: the base name, with its folder in front when another listed
        // preset has the same base name.
        juce::String popupRowText (const PresetEntry& entry) const;

        juce::CallOutBox* getOpenPresetPopupBox() const noexcept { return callout.getComponent(); }
        Popup* getOpenPresetPopup() const;

        Bar* getBar() const noexcept { return bar.get(); }
        FlashOverlay* getFlashOverlay() const noexcept;
        juce::LookAndFeel* getLookAndFeel() const noexcept { return lookAndFeel.get(); }

        // Id helpers, with the options' separator.
        static bool splitPresetId (const juce::String& id, const juce::String& separator,
                                   juce::String& folder, juce::String& name);
        juce::String presetBaseName (const juce::String& id) const;
        juce::String displayNameFor (const juce::String& id) const;
        juce::String folderLabelFor (const juce::String& id) const;
        // What the bar's display button shows: the display name, then the marker (" *" when
        // modified).
        juce::String getShownText() const;
        juce::String shownMarker() const;

        bool isFactory (const juce::String& id) const;

        const std::vector<PresetEntry>& getPresetList() const noexcept { return presetList; }
        const std::map<juce::String, std::vector<PresetEntry>>& getFolders() const noexcept { return folders; }
        const std::vector<PresetEntry>& getRootEntries() const noexcept { return rootEntries; }
        const juce::String& getCurrentId() const noexcept { return currentId; }
        bool isModified() const noexcept { return modified; }
        const Style& getStyle() const noexcept { return style; }
        const Callbacks& getCallbacks() const noexcept { return callbacks; }

        void buttonClicked (juce::Button*) override {}
        void buttonStateChanged (juce::Button*) override {}
        // Watches the open list's box and reports its closing, whatever closed it.
        void timerCallback() override;

    private:
        bool tryLoadPreset (const juce::String& id);
        // A checked name: asks before overwriting, else writes at once.
        void saveUnderName (const juce::String& name);
        std::vector<juce::String> listPresetIds();
        void countShownNames();
        void stepBy (int delta);

        Provider& provider;
        juce::Component& parent;
        Style style;
        Options options;
        Callbacks callbacks;
        // Set on parent while the controller lives; declared before the bar, so it is
        // released after it.
        std::unique_ptr<kelDSP::presets::KelGlobalLNF> lookAndFeel;
        // A child of parent; owns the flash overlay.
        std::unique_ptr<Bar> bar;

        // The open list's box (null while none is open), the time before which display
        // button clicks are ignored after it closed the list, and the headers' fold state
        // (absent: expanded), kept across openings.
        juce::Component::SafePointer<juce::CallOutBox> callout;
        juce::uint32 reopenGuardUntil = 0;
        std::map<juce::String, bool> expandedFolders;

        std::map<juce::String, std::vector<PresetEntry>> folders;   // keys ordered case-sensitively
        std::vector<PresetEntry> rootEntries;
        std::vector<PresetEntry> presetList;

        // The presets folder as last read; only what changed on disk is read again.
        PresetFolderListing listing;
        // How many listed presets share each name (lower-cased): by the id's name part, as
        // the bar shows it, and by its base name, as the list's rows show it.
        std::unordered_map<juce::String, int> namePartCounts, baseNameCounts;

        juce::String currentId { "Factory/Default" };
        bool modified = false;

        // The last preset an arrow could not load, and the current preset then; the next
        // step goes on from it while that preset is still current.
        struct FailedStep
        {
            juce::String id, currentId;
        };
        FailedStep failedStep;

        JUCE_DECLARE_WEAK_REFERENCEABLE (Controller)
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Controller)
    };
}
