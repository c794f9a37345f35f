// Renders the editor in-process, without a window: a prepared processor that has played a
// little audio (so the meters show), and its editor on each page and with the tuner open
// (idle, tracking a note 20 cents flat, in tune), as PNG files at scale 1 and 2.
//
//   keltav-snapshot [output folder]     (default: docs/screenshots)
//
// The processor's first timer tick writes presets below HOME, so the tool runs with a
// temporary HOME of its own.
#include "editor/PluginEditor.h"
#include "pages/TunerComponent.h"
#include "processor/PluginProcessor.h"

#include <cmath>
#include <cstdlib>
#include <iostream>

namespace
{
    bool writePng (const juce::Image& image, const juce::File& file)
    {
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        return out.openedOk() && png.writeImageToStream (image, out);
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

            const auto shoot = [&] (const juce::String& name) {
                for (const int scale : { 1, 2 })
                {
                    const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, (float) scale);
                    const auto file = outputFolder.getChildFile (name + "@" + juce::String (scale) + "x.png");
                    if (writePng (image, file))
                        std::cout << file.getFullPathName() << " " << image.getWidth() << "x" << image.getHeight() << "\n";
                    else
                        ++failures;
                }
            };

            const char* const pages[] = { "pedals", "amps", "cabs", "sfx" };
            for (int tab = 0; tab < 4; ++tab)
            {
                editor.selectTab (tab);
                shoot (juce::String ("editor-") + pages[tab]);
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
        }
        processor.releaseResources();
    }
    juce::File (home).deleteRecursively();
    return failures == 0 ? 0 : 1;
}
