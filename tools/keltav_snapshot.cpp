// Renders the editor in-process, without a window: a prepared processor that has played a
// little audio (so the meters show), and its editor on each page and with the tuner open, as
// PNG files at scale 1 and 2.
//
//   keltav-snapshot [output folder]     (default: docs/screenshots)
//
// The processor's first timer tick writes presets below HOME, so the tool runs with a
// temporary HOME of its own.
#include "editor/PluginEditor.h"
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
            shoot ("editor-tuner");
            editor.toggleTuner();
        }
        processor.releaseResources();
    }
    juce::File (home).deleteRecursively();
    return failures == 0 ? 0 : 1;
}
