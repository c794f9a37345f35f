#include "processor/PluginProcessor.h"

int main (int, char**)
{
    juce::ScopedJuceInitialiser_GUI init;
    KelTavAmpAudioProcessor p;
    return 0;
}
