/*
 * Sets up the shared fuzz environment once per process: initialise makes a private temporary HOME,
 * records it as the scratch folder, registers its removal at exit and starts JUCE. makeProcessor
 * builds processors on top of that, and check and fail report a broken condition on stderr, then
 * abort.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>

namespace keltav::fuzz
{
    namespace
    {
        juce::File& scratch()
        {
            static juce::File folder;
            return folder;
        }

        void removeScratch()
        {
            // Skips deletion when initialise never ran and the folder is still
            // default-constructed.
            if (scratch() != juce::File())
                scratch().deleteRecursively();
        }
    }

    void initialise()
    {
        // Repeat calls return at once, so the folder and the JUCE initialiser are created only
        // once.
        static bool done = false;
        if (done)
            return;
        done = true;

        // Processors write the factory presets under HOME; keep them away from the user's.
        char tmpl[] = "/tmp/keltav-fuzz-XXXXXX";
        // mkdtemp fills in the XXXXXX of tmpl in place, so home points into this local array;
        // setenv and juce::File both copy it.
        const char* home = mkdtemp (tmpl);
        if (home == nullptr)
            fail ("cannot create a temporary folder");
        setenv ("HOME", home, 1);
        scratch() = juce::File (home);
        std::atexit (removeScratch);

        // Never destroyed: the message manager lives as long as the process.
        static auto* juceInit = new juce::ScopedJuceInitialiser_GUI();
        juce::ignoreUnused (juceInit);
    }

    juce::File scratchFolder()
    {
        return scratch();
    }

    std::unique_ptr<KelTavAmpAudioProcessor> makeProcessor (int ins, int outs, double fs, int blockSize)
    {
        auto p = std::make_unique<KelTavAmpAudioProcessor>();
        KelTavAmpAudioProcessor::BusesLayout layout;
        // Any width other than 1 gets a stereo bus.
        layout.inputBuses.add (ins == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        layout.outputBuses.add (outs == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        check (p->setBusesLayout (layout), "bus layout refused");

        // With blockSize 0 the processor comes back unprepared.
        if (blockSize > 0)
        {
            p->setRateAndBufferSizeDetails (fs, blockSize);
            p->prepareToPlay (fs, blockSize);
        }

        return p;
    }

    void fail (const char* what)
    {
        std::fprintf (stderr, "FUZZ CHECK FAILED: %s\n", what);
        // Flushed because abort may skip stdio cleanup.
        std::fflush (stderr);
        std::abort();
    }
}
