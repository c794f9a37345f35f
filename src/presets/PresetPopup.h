#pragma once

#include "presets/PresetController.h"
#include "presets/PopupWidgets.h"

#include <atomic>

// The preset list: a card under the preset bar with folder headers that fold, the presets
// (the current one ticked) and the save and delete actions, shown in a callout box that
// deletes it when dismissed. The controller opens and closes it and watches the box.
// Message thread only.
namespace kelDSP::presets
{
    // True while a preset list popup exists; the bar's buttons keep their hover look then.
    inline std::atomic<bool> presetPopupOpen { false };

    struct PopupRow
    {
        enum Kind
        {
            header = 0,
            preset,
            separator,
            save,
            deleteCurrent,
            selectUserIRs,
            reloadDefaultIRs
        };

        int kind = preset;
        juce::String id;        // folder name of a header, preset id of a preset row
        juce::String text;      // header text upper-cased, preset row text
        bool isCurrent = false;
        bool isFactory = false;
    };

    class Controller::Popup : public juce::Component,
                              public juce::ListBoxModel
    {
    public:
        // The controller is held weakly: the box deletes the popup by a posted message, so
        // the popup may paint or be clicked after its controller has gone.
        Popup (Controller& controller, const Style& style, const juce::String& currentId, std::vector<PopupRow> rows,
               std::function<void (const juce::String&)> onSelect, std::function<void()> onSave,
               std::function<void()> onDelete, std::function<void()> onSelectUserIRs,
               std::function<void()> onReloadDefaultIRs);
        ~Popup() override;

        void setDeleteEnabled (bool enabled) noexcept { deleteEnabled = enabled; }
        bool isDeleteEnabled() const noexcept { return deleteEnabled; }
        void setAnchor (juce::Point<int> topLeft) noexcept { anchor = topLeft; hasAnchor = true; }

        void activateRow (int row);
        void rebuildVisibleRows (bool keepScrollPosition);
        void fitHeight();
        void selectCurrentRow();
        bool isFolderExpanded (const juce::String& folder) const;

        const std::vector<PopupRow>& getAllRows() const noexcept { return allRows; }
        const std::vector<PopupRow>& getVisibleRows() const noexcept { return visibleRows; }
        HoverListBox& getListBox() noexcept { return listBox; }

        void paint (juce::Graphics&) override;
        void resized() override;
        bool keyPressed (const juce::KeyPress&) override;

        int getNumRows() override;
        void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
        void listBoxItemClicked (int row, const juce::MouseEvent&) override;
        void returnKeyPressed (int row) override;

    private:
        void dismissBox();
        void paintHeader (const PopupRow&, juce::Graphics&, int width, int height);
        void paintPreset (const PopupRow&, juce::Graphics&, int width, int height);

        juce::WeakReference<Controller> controller;
        Style style;
        juce::String currentId;
        HoverListBox listBox { "PresetList" };
        std::vector<PopupRow> allRows, visibleRows;
        std::function<void (const juce::String&)> onSelect;
        std::function<void()> onSave, onDelete, onSelectUserIRs, onReloadDefaultIRs;
        bool deleteEnabled = true;
        juce::Point<int> anchor;
        bool hasAnchor = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Popup)
    };
}
