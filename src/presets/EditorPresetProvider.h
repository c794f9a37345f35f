#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <functional>

#include "presets/PresetProvider.h"
#include "processor/PresetFolder.h"

class KelTavAmpAudioProcessor;

namespace keltav
{
    // What the preset provider needs of the cabinet page: the two selectors' state for a
    // save, and re-selecting both cabinets after a load. The cabinet page implements it.
    class PresetCabinetPage
    {
    public:
        virtual ~PresetCabinetPage() = default;

        // Slot 1 or 2: whether the slot's selector is in user mode, and its current index
        // (1-based user index in user mode, otherwise the factory cabinet number).
        virtual bool isUserSelected (int slot) const = 0;
        virtual int getCurrentIndex (int slot) const = 0;

        virtual void selectCabFromPreset (int slot, bool useUser, int index, bool fallBackToDefault) = 0;
    };

    // The cabinet blend after a preset load, so that the preset sounds as it was stored
    // whatever was loaded before it: with both cabinets on its blend stays and is
    // remembered; with one on, the blend goes all to that one and the preset's own blend is
    // remembered for when both are on again. rememberedBlend and bothCabsOn are the cabinet
    // page's memory of the last load. "cabBlend" moves without a change gesture.
    void applyCabinetBlendAfterLoad (juce::AudioProcessorValueTreeState& tree, float& rememberedBlend, bool& bothCabsOn);

    // The editor's preset storage: ids map to ".kel" files exactly one folder below the
    // presets folder; a save writes the processor's parameter state with the cabinet
    // selection, a load restores it through the processor while the editor keeps its own
    // interface settings. Message thread only; takes no lock of its own.
    class EditorPresetProvider : public kelDSP::presets::Provider
    {
    public:
        using CabinetPageGetter = std::function<PresetCabinetPage*()>;

        // cabinetPage may be empty or return null while the editor has no cabinet page.
        EditorPresetProvider (KelTavAmpAudioProcessor& processor, CabinetPageGetter cabinetPage);
        ~EditorPresetProvider() override = default;

        juce::File getPresetsRootFolder() override;
        juce::File getPresetFile (const juce::String& id) override;
        bool loadPreset (const juce::String& id) override;
        bool savePreset (const juce::String& id, bool overwrite) override;
        keltav::FileWriteFailure lastSaveFailure() const override { return saveFailure; }
        bool deletePreset (const juce::String& id) override;
        bool isFactoryPreset (const juce::String& id) override;

        // Run after every successful load (the editor flashes the bar and refreshes).
        std::function<void()> onApplied;

        static constexpr juce::int64 maxPresetFileBytes = keltav::maxPresetFileBytes;

    private:
        PresetCabinetPage* cabinetPage() const;
        void syncCabinetsAfterLoad (const bool wantedUser[2], const float indexBeforeLoad[2]);

        KelTavAmpAudioProcessor& processor;
        CabinetPageGetter getCabinetPage;
        keltav::FileWriteFailure saveFailure;
    };
}
