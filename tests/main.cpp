// Test entry point: every test process gets its own HOME, so that processors
// (which write the factory presets on their first timer tick) never touch the
// real user folders.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <cstdlib>

int main (int argc, char** argv)
{
    char tmpl[] = "/tmp/keltav-test-home-XXXXXX";
    const char* home = mkdtemp (tmpl);
    if (home == nullptr)
        return 2;
    setenv ("HOME", home, 1);

    ::testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        result = RUN_ALL_TESTS();
    }
    juce::File (home).deleteRecursively();
    return result;
}
