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
#include <iostream>
#include <memory>
#include <string>
#if KELTAV_TEST_GUI
 #include <csignal>
 #include <fcntl.h>
 #include <cstdio>
 #include <poll.h>
 #include <spawn.h>
 #include <sys/wait.h>
 #include <unistd.h>

extern char** environ;

namespace
{
    // Interface tests open real windows, move the pointer and take the keyboard focus. CTest
    // runs many test processes at once, and on one shared display they steal each other's
    // focus and pointer; so each process gets an X server of its own when Xvfb is there.
    struct PrivateDisplay
    {
        pid_t pid = 0;

        PrivateDisplay()
        {
            int fds[2];
            if (pipe (fds) != 0)
                return;

            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            posix_spawn_file_actions_adddup2 (&actions, fds[1], 3);
            const auto devNull = "/dev/null";
            posix_spawn_file_actions_addopen (&actions, 1, devNull, O_WRONLY, 0);
            posix_spawn_file_actions_addopen (&actions, 2, devNull, O_WRONLY, 0);
            char* args[] = { (char*) "Xvfb", (char*) "-displayfd", (char*) "3", (char*) "-screen", (char*) "0",
                             (char*) "1920x1200x24", (char*) "-nolisten", (char*) "tcp", nullptr };
            const bool started = posix_spawnp (&pid, "Xvfb", &actions, nullptr, args, environ) == 0;
            posix_spawn_file_actions_destroy (&actions);
            close (fds[1]);

            char number[32] = {};
            size_t length = 0;
            while (started && length + 1 < sizeof (number))
            {
                // An X server that never reports its display must not hang the test.
                pollfd ready { fds[0], POLLIN, 0 };
                if (poll (&ready, 1, 20000) <= 0)
                    break;
                const auto got = read (fds[0], number + length, 1);
                if (got <= 0 || number[length] == '\n')
                    break;
                ++length;
            }
            close (fds[0]);

            if (! started || length == 0)
            {
                stop();
                return;
            }
            number[length] = 0;
            setenv ("DISPLAY", (std::string (":") + number).c_str(), 1);
        }

        ~PrivateDisplay() { stop(); }

        bool started() const { return pid > 0; }

        void stop()
        {
            if (pid > 0)
            {
                kill (pid, SIGTERM);
                // A server stuck on a loaded machine gets a few seconds, then SIGKILL.
                for (int i = 0; i < 50 && waitpid (pid, nullptr, WNOHANG) == 0; ++i)
                    usleep (100000);
                if (waitpid (pid, nullptr, WNOHANG) == 0)
                {
                    kill (pid, SIGKILL);
                    waitpid (pid, nullptr, 0);
                }
            }
            pid = 0;
        }
    };

    // The tests of a suite share one process: what one leaves on the display (a menu or
    // dialog still closing, a button held in JUCE's shared modifier state) must not reach
    // the next. Closing boxes get a moment to go; what stays is closed and named.
    struct InterfaceIsolation : ::testing::EmptyTestEventListener
    {
        void OnTestEnd (const ::testing::TestInfo& test) override
        {
            juce::ModifierKeys::currentModifiers = {};
            auto& modal = *juce::ModalComponentManager::getInstance();
            const auto settled = [&modal] { return modal.getNumModalComponents() == 0; };
            for (int i = 0; i < 100 && ! settled(); ++i)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            if (! settled())
            {
                std::fprintf (stderr, "%s.%s left %d modal components open; closing them\n", test.test_suite_name(),
                              test.name(), modal.getNumModalComponents());
                modal.cancelAllModalComponents();
                juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
            }
        }
    };

    bool listingOnly (int argc, char** argv)
    {
        for (int i = 1; i < argc; ++i)
            if (std::string (argv[i]).rfind ("--gtest_list_tests", 0) == 0)
                return true;
        return false;
    }
}
#endif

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
        // KELTAV_TEST_SHARED_DISPLAY=1 keeps the inherited display (to watch a test run).
        std::unique_ptr<PrivateDisplay> display;
        if (! listingOnly (argc, argv) && std::getenv ("KELTAV_TEST_SHARED_DISPLAY") == nullptr)
        {
            // On the shared display the focus tests of other processes would take this one's
            // focus: a server that fails to start (a loaded machine) gets two more tries.
            for (int attempt = 0; attempt < 3 && (display == nullptr || ! display->started()); ++attempt)
                display = std::make_unique<PrivateDisplay>();
            if (! display->started())
                std::cerr << "warning: no private X server could be started; the tests share "
                          << (std::getenv ("DISPLAY") != nullptr ? std::getenv ("DISPLAY") : "no display") << std::endl;
        }
        juce::ScopedJuceInitialiser_GUI juceInit;
        ::testing::UnitTest::GetInstance()->listeners().Append (new InterfaceIsolation);
       #endif
        result = RUN_ALL_TESTS();
    }
    juce::File (home).deleteRecursively();
    return result;
}
