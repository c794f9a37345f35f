/*
 * Satisfies every pure virtual of juce::AudioProcessor with an empty body or a fixed answer, so a
 * subclass adds only what it needs; the one piece of state is the name given at construction.
 */
#pragma once

// A processor that does nothing: the base for test hosts that only need a parameter tree
// attached to an AudioProcessor.

#include <juce_audio_processors/juce_audio_processors.h>

namespace keltav::test
{
    class InertProcessor : public juce::AudioProcessor
    {
    public:
        explicit InertProcessor (const juce::String& processorName) : name (processorName) {}

        const juce::String getName() const override                 { return name; }
        void prepareToPlay (double, int) override                   {}
        void releaseResources() override                            {}
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        double getTailLengthSeconds() const override                { return 0.0; }
        bool acceptsMidi() const override                           { return false; }
        bool producesMidi() const override                          { return false; }
        juce::AudioProcessorEditor* createEditor() override         { return nullptr; }
        bool hasEditor() const override                             { return false; }
        // One program at index 0 with an empty name; selecting or renaming a program is ignored.
        int getNumPrograms() override                               { return 1; }
        int getCurrentProgram() override                            { return 0; }
        void setCurrentProgram (int) override                       {}
        const juce::String getProgramName (int) override            { return {}; }
        void changeProgramName (int, const juce::String&) override  {}
        // Saving writes nothing and restoring reads nothing, so a parameter tree a subclass
        // attaches is never stored or restored through these calls.
        void getStateInformation (juce::MemoryBlock&) override      {}
        void setStateInformation (const void*, int) override        {}

    private:
        const juce::String name;
    };
}
