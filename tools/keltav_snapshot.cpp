// Renders the editor in-process, without a window: a prepared processor that has played a
// little audio (so the meters show), and its editor on each page, the amplifier page per
// channel with the advanced card open and bypassed, the pedal board on, off and with its
// footswitches held, and the tuner open (idle, tracking a note 20 cents flat, in tune), as
// PNG files at scale 1 and 2; last, the preset bar of an editor opened again on a modified
// sound.
//
//   keltav-snapshot [output folder]     (default: docs/screenshots)
//
// The processor's first timer tick writes presets below HOME, so the tool runs with a
// HOME of its own, at a fixed path (the file browser shows it); runs on one machine take
// turns.
//
// Two runs give the same pictures: the animations' clock stands still and moves only as the
// tool moves it, and the editor ticks only when the tool pumps (four 16 ms ticks each time),
// so meters, fades and flashes are where the tool puts them. The tuner's needle follows a
// real thread and may move by a few pixels between runs (tools/compare_shots.sh masks it).
#include "editor/PluginEditor.h"
#include "ui/AnimationRegistries.h"
#include "ui/ValuePopups.h"
#include "pages/CabView.h"
#include "pages/SFXView.h"
#include "presets/PresetBar.h"
#include "presets/PresetDialogs.h"
#include "pages/AmpView.h"
#include "pages/PedalsView.h"
#include "pages/TunerComponent.h"
#include "processor/EmbeddedResources.h"
#include "processor/PluginProcessor.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <utility>
#include <vector>

using namespace keltav;

namespace
{
    bool writePng (const juce::Image& image, const juce::File& file)
    {
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        return out.openedOk() && png.writeImageToStream (image, out);
    }

    template <typename Page>
    Page* findPage (juce::Component& editor)
    {
        for (auto* child : editor.getChildren())
            if (auto* page = dynamic_cast<Page*> (child))
                return page;
        return nullptr;
    }

    void playBlock (KelTavAmpAudioProcessor& p, double hz, double rate, juce::AudioBuffer<float>& buffer, double& phase)
    {
        juce::MidiBuffer midi;
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float s = 0.3f * (float) std::sin (phase);
            phase += juce::MathConstants<double>::twoPi * hz / rate;
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, s);
        }
        p.processBlock (buffer, midi);
    }

    void playSomeAudio (KelTavAmpAudioProcessor& p, double rate, int blockSize)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        double phase = 0.0;
        for (int block = 0; block < 40; ++block)
            playBlock (p, 110.0, rate, buffer, phase);
    }

    TunerComponent* findTuner (juce::Component& editor)
    {
        for (auto* child : editor.getChildren())
            if (auto* tuner = dynamic_cast<TunerComponent*> (child))
                return tuner;
        return nullptr;
    }

    // Plays a sine (or silence at 0 Hz) in real time for that long, with the tuner thread
    // listening, and steps the view as its timer would.
    void playToTuner (KelTavAmpAudioProcessor& p, TunerComponent& view, double hz, double rate, int blockSize,
                      double seconds)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        double phase = 0.0;
        const double start = juce::Time::getMillisecondCounterHiRes();
        while (juce::Time::getMillisecondCounterHiRes() - start < seconds * 1000.0)
        {
            if (hz > 0.0)
                playBlock (p, hz, rate, buffer, phase);
            juce::Thread::sleep ((int) (1000.0 * blockSize / rate));
            view.advance (view.clock());
        }
    }

    void setPlain (KelTavAmpAudioProcessor& p, const char* id, float plain)
    {
        if (auto* parameter = p.parameters.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }

    // The animations' clock while the tool runs: it moves only when the tool moves it.
    juce::uint32 frozenMs = 1000000;
    KelTavAmpAudioProcessorEditor* tickedEditor = nullptr;

    // Lets posted messages run (a folder scan, an import's result), then ticks the editor
    // four times, 16 ms apart on the frozen clock.
    void pump()
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (60);
        if (tickedEditor != nullptr)
            for (int tick = 0; tick < 4; ++tick)
            {
                frozenMs += 16;
                tickedEditor->timerCallback();
            }
    }

    // The editor of the pictures ticks only through pump.
    struct TickedByPump
    {
        explicit TickedByPump (KelTavAmpAudioProcessorEditor& editor)
        {
            editor.stopTimer();
            tickedEditor = &editor;
        }
        ~TickedByPump() { tickedEditor = nullptr; }
    };

    template <typename Type>
    std::vector<Type*> childrenOfType (juce::Component& parent)
    {
        std::vector<Type*> found;
        for (auto* child : parent.getChildren())
            if (auto* c = dynamic_cast<Type*> (child))
                found.push_back (c);
        return found;
    }

    // Every knob overlay of the sfx page at full opacity, as if each knob had just been pressed.
    void showSfxOverlays (juce::Component& editor)
    {
        for (auto* page : childrenOfType<SFXView> (editor))
        {
            const auto knobs = childrenOfType<juce::Slider> (*page);
            const auto overlays = childrenOfType<rackKnobValueOverlay> (*page);
            for (size_t i = 0; i < overlays.size() && i < knobs.size(); ++i)
            {
                auto* knob = knobs[i];
                const auto centre = knob->getLocalBounds().getCentre().toFloat();
                const auto now = juce::Time (2026, 0, 1, 12, 0);
                overlays[i]->showValue (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), centre, {},
                                                          juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                                          knob, knob, now, centre, now, 1, false));
            }
            page->tickKnobOverlays (frozenMs + 1000);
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

        // A broken preset picked while the sound is edited: the message the pick gives.
        if (auto* provider = editor.getPresetProvider())
        {
            const auto broken = provider->getPresetsRootFolder().getChildFile ("User/Broken Lead.kel");
            if (broken.getParentDirectory().createDirectory() && broken.replaceWithText ("VC2! cut short"))
            {
                controller->setCurrentPreset ("Factory/Default", true);
                controller->loadPickedPreset ("User/Broken Lead");
                pump();
                shoot ("dialog-load-failed");
                closeOpenDialogs (editor);
                broken.deleteFile();
                controller->setCurrentPreset ("Factory/Default", false);
            }
        }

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

    // A user bank of names only (silent one-sample responses): enough for the selector's texts.
    void installNamedBank (KelTavAmpAudioProcessor& p, const juce::StringArray& names)
    {
        std::vector<ampcore::UserIRBank::IR> irs;
        for (const auto& name : names)
        {
            ampcore::UserIRBank::IR ir;
            ir.buffer.setSize (1, 1);
            ir.buffer.setSample (0, 0, 1.0f);
            ir.sampleRate = 48000.0;
            ir.name = name;
            ir.path = "/snapshots/" + name + ".wav";
            irs.push_back (std::move (ir));
        }
        p.setUserIRBank (std::move (irs));
    }

    template <typename Type>
    Type* findDescendant (juce::Component& root)
    {
        for (auto* child : root.getChildren())
        {
            if (auto* found = dynamic_cast<Type*> (child))
                return found;
            if (auto* found = findDescendant<Type> (*child))
                return found;
        }
        return nullptr;
    }

    // A control's tooltip as the editor's tooltip window shows it once the mouse has rested
    // on the control's centre.
    bool showTooltipOf (juce::Component& editor, juce::Component& control)
    {
        auto* tips = findDescendant<juce::TooltipWindow> (editor);
        auto* client = dynamic_cast<juce::TooltipClient*> (&control);
        if (tips == nullptr || client == nullptr || client->getTooltip().isEmpty())
            return false;
        tips->displayTip (control.localPointToGlobal (control.getLocalBounds().getCentre()), client->getTooltip());
        return tips->isVisible();
    }

    void hideTooltips (juce::Component& editor)
    {
        if (auto* tips = findDescendant<juce::TooltipWindow> (editor))
            tips->hideTip();
    }

    const char* const sfxSwitchIds[] = { "delayRackOn", "delayRackSync", "delayRackModMode", "delayRackStereoMode",
                                          "reverbRackOn", "chorusRackOn", "chorusRackPrePost" };
}

int main (int argc, char** argv)
{
    const juce::File outputFolder = juce::File::getCurrentWorkingDirectory()
                                        .getChildFile (argc > 1 ? argv[1] : "docs/screenshots");

    juce::InterProcessLock oneRunAtATime ("keltav-snapshot");
    if (! oneRunAtATime.enter())
        return 2;
    const juce::File homeFolder ("/tmp/keltav-snapshot-home");
    homeFolder.deleteRecursively();
    if (! homeFolder.createDirectory())
        return 2;
    const auto homePath = homeFolder.getFullPathName();
    const char* home = homePath.toRawUTF8();
    setenv ("HOME", home, 1);

    int failures = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        keltav::animation::setClock ([] { return frozenMs; });
        outputFolder.createDirectory();

        KelTavAmpAudioProcessor processor;
        const double rate = 48000.0;
        const int blockSize = 512;
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
        playSomeAudio (processor, rate, blockSize);

        {
            KelTavAmpAudioProcessorEditor editor (processor);
            TickedByPump ticks (editor);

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
                for (auto* id : sfxSwitchIds)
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
            showSfxOverlays (editor);
            shoot ("editor-sfx-overlays");

            // The amplifier page per channel: card closed, card open, amplifier bypassed.
            const auto setParameter = [&] (const char* id, float value) {
                if (auto* param = processor.parameters.getParameter (id))
                    param->setValueNotifyingHost (value);
            };
            auto* amps = findPage<AmpView> (editor);
            editor.selectTab (1);
            for (const int channel : { 1, 2 })
            {
                setParameter ("channelSwitch", channel == 2 ? 1.0f : 0.0f);
                const auto prefix = "amps-ch" + juce::String (channel);
                shoot (prefix);
                if (amps != nullptr)
                {
                    amps->toggleAdvanced();
                    shoot (prefix + "-card");
                    amps->toggleAdvanced();
                }
                setParameter ("tabBypassAmp", 1.0f);
                shoot (prefix + "-bypassed");
                setParameter ("tabBypassAmp", 0.0f);
            }
            setParameter ("channelSwitch", 0.0f);

            // The pedal board: all on (VADER in its second type), all off, a footswitch held.
            auto* pedals = findPage<PedalsView> (editor);
            editor.selectTab (0);
            for (const auto* id : { "snapPedalOn", "durudeziPedalOn", "vaderPedalOn", "vaderPedalType" })
                setParameter (id, 1.0f);
            shoot ("pedals-on");
            for (const auto* id : { "snapPedalOn", "durudeziPedalOn", "vaderPedalOn", "vaderPedalType" })
                setParameter (id, 0.0f);
            shoot ("pedals-off");
            if (pedals != nullptr)
            {
                for (int pedal = 0; pedal < PedalsView::numPedals; ++pedal)
                    pedals->footswitch ((PedalsView::Pedal) pedal).setState (juce::Button::buttonDown);
                shoot ("pedals-held");
                for (int pedal = 0; pedal < PedalsView::numPedals; ++pedal)
                    pedals->footswitch ((PedalsView::Pedal) pedal).setState (juce::Button::buttonNormal);
            }

            // The cabinet selectors: the pill, a flash frame at its peak, "User: name", and the
            // cabinet menu in factory and in user mode.
            editor.selectTab (2);
            if (auto cabPages = childrenOfType<CabView> (editor); ! cabPages.empty())
            {
                auto& page = *cabPages.front();
                auto& one = page.getCabSelector (1);
                auto& two = page.getCabSelector (2);
                const auto selectorRow = editor.getLocalArea (&page, juce::Rectangle<int> (0, 372, 992, 80));

                one.selectFactoryCab (12);
                pump();
                shootArea ("cab-selector-pill", selectorRow);

                one.stampFlash();
                frozenMs += 50;
                shootArea ("cab-selector-flash", selectorRow);
                frozenMs += 400;

                // Names as files bring them: a double blank and no-break spaces, shown as single blanks.
                juce::StringArray names { "Closet 4x12  SM57 edge", "Bright 1x12 far", "Dark 4x12 ribbon", "Blend A" };
                names.insert (1, juce::String (juce::CharPointer_UTF8 ("Open back\xc2\xa0\xc2\xa0" "2x12 room")));
                installNamedBank (processor, names);
                two.selectUserIr (2);
                pump();
                shootArea ("cab-selector-user", selectorRow);

                const auto shootMenu = [&] (CabSelector& selector, const juce::String& name) {
                    selector.showCabMenu();
                    if (auto* box = selector.getCabMenu().getBox())
                    {
                        juce::Desktop::getInstance().getAnimator().cancelAnimation (box, true);
                        box->setAlpha (1.0f);
                        shoot (name);
                    }
                    else
                    {
                        ++failures;
                    }
                    selector.dismissCabMenu();
                    pump();
                };
                shootMenu (one, "editor-cabs-menu-factory");

                // Opened on a cabinet past the first screenful: its row is in view.
                for (int i = 1; i <= (int) keltav::getFactoryCabs().size(); ++i)
                    if (keltav::getFactoryCabs()[(size_t) (i - 1)].displayName == "SMOKE I")
                        one.selectFactoryCab (i);
                pump();
                shootMenu (one, "editor-cabs-menu-smoke-i");
                one.selectFactoryCab (12);
                pump();
                shootMenu (two, "editor-cabs-menu-user");

                // "Select User IRs": JUCE's own browser, inside the editor, in the folder of the last
                // import: a folder of responses below the temporary HOME.
                const auto irFolder = juce::File (home).getChildFile ("Impulse responses");
                juce::MemoryBlock someBytes (96000, true);
                irFolder.createDirectory();
                const juce::Time fileTime (2026, 11, 14, 17, 16);
                for (const auto* name : { "Closet 4x12 edge.wav", "Open back 2x12 room.wav", "Bright 1x12 far.aiff" })
                {
                    irFolder.getChildFile (name).replaceWithData (someBytes.getData(), someBytes.getSize());
                    irFolder.getChildFile (name).setLastModificationTime (fileTime);
                }
                irFolder.getChildFile ("Ribbon takes").createDirectory();
                irFolder.getChildFile ("Ribbon takes").setLastModificationTime (fileTime);
                processor.parameters.state.setProperty (keltav::CabSelector::importFolderProperty,
                                                        irFolder.getFullPathName(), nullptr);
                one.openIrChooser();
                // The folder is read on JUCE's scanning thread; one file is picked, as by a click.
                for (int i = 0; i < 50; ++i)
                {
                    pump();
                    if (auto* list = findDescendant<juce::FileListComponent> (editor); list != nullptr && list->getModel()->getNumRows() == 4)
                    {
                        list->selectRow (2);
                        break;
                    }
                }
                pump();
                shoot ("editor-cabs-chooser");
                juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
                pump();
                one.selectFactoryCab (1);
                two.selectFactoryCab (7);
                pump();

                // The page's switch states: EQ and UNMUD off and on, the EQ half-way through
                // its fade, both cabinets on and only one.
                const auto pageArea = editor.getLocalArea (&page, page.getLocalBounds());
                setPlain (processor, "eq60", 4.0f);
                setPlain (processor, "eq500", -6.0f);
                setPlain (processor, "eq4k", 8.0f);
                setPlain (processor, "unmudThresh", -12.0f);
                setPlain (processor, "cabBlend", 0.3f);
                for (const float eqOff : { 1.0f, 0.0f })
                    for (const float unmud : { 0.0f, 1.0f })
                    {
                        setPlain (processor, "cabEqBypass", eqOff);
                        setPlain (processor, "unmudOn", unmud);
                        pump();
                        pump();
                        shootArea (juce::String ("cab-page-eq-") + (eqOff > 0.5f ? "off" : "on")
                                   + "-unmud-" + (unmud > 0.5f ? "on" : "off"), pageArea);
                    }

                setPlain (processor, "cabEqBypass", 1.0f);
                setPlain (processor, "unmudOn", 1.0f);
                pump();
                pump();
                auto& card = page.getEqCard();
                const auto t0 = frozenMs;
                card.tick (t0);
                setPlain (processor, "cabEqBypass", 0.0f);
                page.refreshEqButton();
                page.refreshEqState();
                card.tick (t0 + 75);   // half of the 150 ms fade
                shootArea ("cab-page-eq-fading", pageArea);
                pump();

                setPlain (processor, "cab2On", 1.0f);
                page.updateBlendState();
                pump();
                shootArea ("cab-page-both-cabs", pageArea);
                setPlain (processor, "cab2On", 0.0f);
                page.updateBlendState();
                pump();
                shootArea ("cab-page-one-cab", pageArea);
                setPlain (processor, "cab2On", 1.0f);
                setPlain (processor, "cabBlend", 0.5f);
                pump();
            }
            else
            {
                ++failures;
            }

            // Tooltips as they show after a rest on a control: an amplifier knob, an equaliser
            // slider, the tuner button of the top bar, the preset name (its full id).
            {
                const auto shootTip = [&] (int tab, juce::Component* control, const juce::String& name) {
                    editor.selectTab (tab);
                    pump();
                    if (control != nullptr && showTooltipOf (editor, *control))
                        shoot ("editor-tooltip-" + name);
                    else
                        ++failures;
                    hideTooltips (editor);
                };
                juce::Component* tunerButton = nullptr;
                for (auto* child : editor.getChildren())
                    if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getTooltip().startsWith ("Tuner"))
                        tunerButton = b;
                auto cabPages = childrenOfType<CabView> (editor);
                auto* controller = editor.getPresetController();
                shootTip (1, amps != nullptr ? &amps->knob (6) : nullptr, "amp-knob");
                shootTip (2, cabPages.empty() ? nullptr : &cabPages.front()->getEqCard().getSlider (4), "eq-slider");
                shootTip (1, tunerButton, "tuner-button");
                shootTip (1, controller != nullptr ? &controller->getBar()->getDisplayButton() : nullptr, "preset-name");
            }

            editor.selectTab (1);
            editor.toggleTuner();
            if (auto* tuner = findTuner (editor))
            {
                playToTuner (processor, *tuner, 0.0, rate, blockSize, 0.5);
                shoot ("editor-tuner");
                playToTuner (processor, *tuner, 110.0 * std::pow (2.0, -20.0 / 1200.0), rate, blockSize, 1.5);
                shoot ("editor-tuner-flat20");
                playToTuner (processor, *tuner, 110.0, rate, blockSize, 1.5);
                shoot ("editor-tuner-intune");
            }
            else
            {
                ++failures;
            }
            editor.toggleTuner();

            shootPresetModule (editor, processor, shoot, shootArea);

            // A knob turned: the bar shows the marker; the editor then closes.
            processor.setCurrentPreset ("Factory/Default");
            setPlain (processor, "ampCh1Bass", 7.5f);
            for (int i = 0; i < 10 && ! processor.presetModified.load(); ++i)
                pump();
        }

        // Opened again on the modified sound: after its first ticks (the list read again) the
        // marker is still there.
        {
            KelTavAmpAudioProcessorEditor editor (processor);
            TickedByPump ticks (editor);
            for (int tick = 0; tick < 3; ++tick)
            {
                editor.timerCallback();
                pump();
            }
            if (auto* controller = editor.getPresetController())
            {
                const auto area = controller->getBar()->getBounds().expanded (16, 16);
                for (const int scale : { 1, 2 })
                {
                    const auto image = editor.createComponentSnapshot (area, true, (float) scale);
                    const auto file = outputFolder.getChildFile ("preset-bar-modified-reopened@" + juce::String (scale) + "x.png");
                    if (writePng (image, file))
                        std::cout << file.getFullPathName() << " " << image.getWidth() << "x" << image.getHeight() << "\n";
                    else
                        ++failures;
                }
            }
        }
        processor.releaseResources();
        keltav::animation::setClock ({});
    }
    homeFolder.deleteRecursively();
    return failures == 0 ? 0 : 1;
}
