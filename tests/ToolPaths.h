#pragma once

// Programs that some tests start. CTest names them in the environment, so the test
// executable builds without waiting for them; run by hand, the build folder's own
// programs are used.

#include <juce_core/juce_core.h>

namespace keltav::test
{
    inline juce::String programPath (const char* environmentVariable, const char* buildDefault)
    {
        return juce::SystemStats::getEnvironmentVariable (environmentVariable, buildDefault);
    }

    inline juce::String vst3BundlePath()   { return programPath ("KELTAV_VST3_PATH", KELTAV_DEFAULT_VST3_PATH); }
    inline juce::String renderToolPath()   { return programPath ("KELTAV_RENDER_PATH", KELTAV_DEFAULT_RENDER_PATH); }
    inline juce::String makePresetsPath()  { return programPath ("KELTAV_MAKE_PRESETS_PATH", KELTAV_DEFAULT_MAKE_PRESETS_PATH); }
    inline juce::String makeImagesPath()   { return programPath ("KELTAV_MAKE_IMAGES_PATH", KELTAV_DEFAULT_MAKE_IMAGES_PATH); }
}
