// Test entry point: every test process gets its own HOME, so that processors
// (which write the factory presets on their first timer tick) never touch the
// real user folders.
// The engine's tests (keltav_dsp_tests) run without any GUI module.
#include <gtest/gtest.h>
#if KELTAV_TEST_GUI
 #include <juce_gui_basics/juce_gui_basics.h>
#else
 #include <juce_core/juce_core.h>
#endif
#include <cstdlib>
#include <string>

int main (int argc, char** argv)
{
    char tmpl[] = "/tmp/keltav-test-home-XXXXXX";
    const char* home = mkdtemp (tmpl);
    if (home == nullptr)
        return 2;
    setenv ("HOME", home, 1);

    ::testing::InitGoogleTest (&argc, argv);

    // CTest names the programs some tests start as --env=NAME=path.
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg (argv[i]);
        const auto equals = arg.find ('=', 6);
        if (arg.rfind ("--env=", 0) == 0 && equals != std::string::npos)
            setenv (arg.substr (6, equals - 6).c_str(), arg.substr (equals + 1).c_str(), 1);
    }

    int result = 0;
    {
       #if KELTAV_TEST_GUI
        juce::ScopedJuceInitialiser_GUI juceInit;
       #endif
        result = RUN_ALL_TESTS();
    }
    juce::File (home).deleteRecursively();
    return result;
}
