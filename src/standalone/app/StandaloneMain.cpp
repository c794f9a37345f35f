// The standalone program's entry: our application instead of JUCE's plug-in wrapper app.
#include "standalone/StandaloneWindow.h"

START_JUCE_APPLICATION (juce::keltav_standalone::KelStandaloneApplication)
