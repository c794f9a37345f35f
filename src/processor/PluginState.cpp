#include "processor/PluginProcessor.h"

// Factory preset installation, the default-preset load and the preset document's
// modified flag.

void KelTavAmpAudioProcessor::installFactoryPresets()
{
}

void KelTavAmpAudioProcessor::loadDefaultPreset()
{
}

void KelTavAmpAudioProcessor::updatePresetModifiedFlag()
{
}
