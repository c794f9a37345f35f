// Renders the editor in-process, without a window: a prepared processor that has played a
// little audio (so the meters show), and its editor on each page and with the tuner open, as
// PNG files at scale 1 and 2.
//
//   keltav-snapshot [output folder]     (default: docs/screenshots)
//
// The processor's first timer tick writes presets below HOME, so the tool runs with a
// temporary HOME of its own.
#include "editor/PluginEditor.h"
#include "editor/ValuePopups.h"
#include "pages/SFXView.h"
#include "presets/PresetBar.h"
#include "presets/PresetDialogs.h"
#include "processor/PluginProcessor.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <utility>
#include <vector>

namespace
{
    bool writePng (const juce::Image& image, const juce::File& file)
    {
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        return out.openedOk() && png.writeImageToStream (image, out);
    }

    void playSomeAudio (KelTavAmpAudioProcessor& p, double rate, int blockSize)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        double phase = 0.0;
        for (int block = 0; block < 40; ++block)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const float s = 0.3f * (float) std::sin (phase);
                phase += juce::MathConstants<double>::twoPi * 110.0 / rate;
                buffer.setSample (0, i, s);
                buffer.setSample (1, i, s);
            }
            p.processBlock (buffer, midi);
        }
    }

    void setPlain (KelTavAmpAudioProcessor& p, const char* id, float plain)
    {
        if (auto* parameter = p.parameters.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }

    // Lets the editor's posted parameter reactions run.
    void pump()
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (60);
    }

    template <typename Type>
    std::vector<Type*> childrenOfType (juce::Component& parent)
    {
        std::vector<Type*> found;
        for (auto* child : parent.getChildren())
            if (auto* c = dynamic_cast<Type*> (child))
                found.push_back (c);
        return found;
    }

    // Every knob overlay of the rack page at full opacity, as if each knob had just been pressed.
    void showRackOverlays (juce::Component& editor)
    {
        for (auto* page : childrenOfType<SFXView> (editor))
        {
            const auto knobs = childrenOfType<juce::Slider> (*page);
            const auto overlays = childrenOfType<rackKnobValueOverlay> (*page);
            for (size_t i = 0; i < overlays.size() && i < knobs.size(); ++i)
            {
                auto* knob = knobs[i];
                const auto centre = knob->getLocalBounds().getCentre().toFloat();
                const auto now = juce::Time::getCurrentTime();
                overlays[i]->showValue (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), centre, {},
                                                          juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                                          knob, knob, now, centre, now, 1, false));
            }
            page->tickKnobOverlays (juce::Time::getMillisecondCounter() + 1000);
        }
    }

    // The preset bar in its states, the three dialogs as the flows open them, and the
    // preset list open under the bar.
    template <typename Shoot, typename ShootArea>
    void shootPresetModule (KelTavAmpAudioProcessorEditor& editor, KelTavAmpAudioProcessor& processor,
                            Shoot& shoot, ShootArea& shootArea)
    {
        using namespace kelDSP::presets;
        auto* controller = editor.getPresetController();
        if (controller == nullptr)
            return;
        auto& bar = *controller->getBar();
        const auto barArea = bar.getBounds().expanded (16, 16);

        pump();
        editor.timerCallback();
        processor.setCurrentPreset ("Factory/Default");
        editor.timerCallback();
        shootArea ("preset-bar-normal", barArea);

        const auto settleFader = [&bar] (juce::Component& button, bool on) {
            setFaderForced (button, on);
            for (int i = 0; i < 12; ++i)
                tickHoverFader (button);
            bar.repaint();
        };
        settleFader (bar.getDisplayButton(), true);
        settleFader (bar.getNextButton(), true);
        shootArea ("preset-bar-hovered", barArea);
        settleFader (bar.getNextButton(), false);

        bar.getDisplayButton().setState (juce::Button::buttonDown);
        shootArea ("preset-bar-pressed", barArea);
        bar.getDisplayButton().setState (juce::Button::buttonNormal);
        settleFader (bar.getDisplayButton(), false);

        controller->setCurrentPreset ("User/A Very Long Preset Name For The Late Evening Set With Extra Words", true);
        shootArea ("preset-bar-long-name", barArea);
        controller->setCurrentPreset ("Factory/Default", false);

        controller->savePresetFlow();
        pump();
        shoot ("dialog-name-prompt");
        closeOpenDialogs (editor);

        showConfirm (editor, "Delete Preset?", "Are you sure you want to permanently delete\n\"Evening Lead\"?", {}, {});
        shoot ("dialog-confirm");
        closeOpenDialogs (editor);

        showOk (editor, "Save Failed", "Could not write the preset file.\n\nPlease try a different name.", {});
        shoot ("dialog-ok");
        closeOpenDialogs (editor);

        showOk (editor, "Many Lines", "One\nTwo\nThree\nFour\nFive\nSix\nSeven\nEight", {});
        shoot ("dialog-ok-cut-at-six-lines");
        closeOpenDialogs (editor);

        // The box fades in; it is shot at full opacity.
        // Without a window the process is not the active application, and JUCE dismisses the
        // box soon: it is shot at once.
        controller->togglePresetPopup();
        if (auto* box = controller->getOpenPresetPopupBox())
        {
            juce::Desktop::getInstance().getAnimator().cancelAnimation (box, false);
            box->setAlpha (1.0f);
            shoot ("editor-preset-list");
            controller->togglePresetPopup();
        }
        pump();
    }

    const char* const rackSwitchIds[] = { "delayRackOn", "delayRackSync", "delayRackModMode", "delayRackStereoMode",
                                          "reverbRackOn", "chorusRackOn", "chorusRackPrePost" };
}

int main (int argc, char** argv)
{
    const juce::File outputFolder = juce::File::getCurrentWorkingDirectory()
                                        .getChildFile (argc > 1 ? argv[1] : "docs/screenshots");

    char homeTemplate[] = "/tmp/keltav-snapshot-home-XXXXXX";
    const char* home = mkdtemp (homeTemplate);
    if (home == nullptr)
        return 2;
    setenv ("HOME", home, 1);

    int failures = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        outputFolder.createDirectory();

        KelTavAmpAudioProcessor processor;
        const double rate = 48000.0;
        const int blockSize = 512;
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
        playSomeAudio (processor, rate, blockSize);

        {
            KelTavAmpAudioProcessorEditor editor (processor);

            const auto shootArea = [&] (const juce::String& name, juce::Rectangle<int> area) {
                for (const int scale : { 1, 2 })
                {
                    const auto image = editor.createComponentSnapshot (area, true, (float) scale);
                    const auto file = outputFolder.getChildFile (name + "@" + juce::String (scale) + "x.png");
                    if (writePng (image, file))
                        std::cout << file.getFullPathName() << " " << image.getWidth() << "x" << image.getHeight() << "\n";
                    else
                        ++failures;
                }
            };
            const auto shoot = [&] (const juce::String& name) { shootArea (name, editor.getLocalBounds()); };

            const char* const pages[] = { "pedals", "amps", "cabs", "sfx" };
            for (int tab = 0; tab < 4; ++tab)
            {
                editor.selectTab (tab);
                shoot (juce::String ("editor-") + pages[tab]);
            }

            // The rack with every switch off, every switch on, and the knob overlays showing the
            // widest texts their parameters give.
            editor.selectTab (3);
            for (const float state : { 0.0f, 1.0f })
            {
                for (auto* id : rackSwitchIds)
                    setPlain (processor, id, state);
                pump();
                shoot (state > 0.5f ? "editor-sfx-all-on" : "editor-sfx-all-off");
            }

            setPlain (processor, "delayRackSync", 0.0f);
            const std::pair<const char*, float> widest[] = {
                { "delayRackTime", 2000.0f }, { "delayRackFeedback", 1.5f }, { "delayRackLevel", -12.0f },
                { "reverbRackPredelay", 200.0f }, { "reverbRackDecay", 1.0f }, { "reverbRackHpf", 20000.0f },
                { "reverbRackLpf", 20000.0f }, { "reverbRackMix", 1.0f }, { "chorusRackRate", 5.0f },
                { "chorusRackMix", 1.0f } };
            for (const auto& [id, value] : widest)
                setPlain (processor, id, value);
            pump();
            showRackOverlays (editor);
            shoot ("editor-sfx-overlays");

            editor.selectTab (1);
            editor.toggleTuner();
            shoot ("editor-tuner");
            editor.toggleTuner();

            shootPresetModule (editor, processor, shoot, shootArea);
        }
        processor.releaseResources();
    }
    juce::File (home).deleteRecursively();
    return failures == 0 ? 0 : 1;
}
