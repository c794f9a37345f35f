// A real take through JACK: a private dummy-backend server, a metronome client as the
// guitar, and the holder on JUCE's JACK device type; and the server killed while the
// program plays, then started again. Skips, saying why, without jackd.

#include "StandaloneTestSupport.h"
#include "standalone/StyledAudioDeviceSelector.h"

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace keltav::test;

namespace
{
    // Walks PATH in order and returns the first existing file called `name`. Only absolute entries
    // count, so empty or relative entries such as "" or "." are skipped. With nothing found it
    // returns a default File, whose existsAsFile() is false and whose path is empty; callers check
    // that before they use it. An unset PATH falls back to "/usr/bin".
    juce::File findProgram (const juce::String& name)
    {
        // The ":" separator splits PATH into its entries, and the empty quote-character string
        // means no entry is treated as quoted.
        for (auto& dir : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin"), ":", ""))
            if (auto f = juce::File (dir).getChildFile (name); dir.startsWith ("/") && f.existsAsFile())
                return f;
        return {};
    }

    // A child process that is always ended: SIGTERM, then SIGKILL when it will not go; and
    // should this process die without unwinding (a sanitizer halting it), the kernel sends
    // the child SIGTERM.
    struct Child
    {
        // Forks at once, and the child execs args[0] as a path. execv does not search PATH, so
        // args[0] must already be a full path; findProgram gives one.
        explicit Child (const juce::StringArray& args)
        {
            // The argv pointers point into the strings of `args`. They are built before fork, so
            // the child gets its own copy of the array and the strings. const_cast is needed only
            // because execv takes char* const[].
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back (const_cast<char*> (a.toRawUTF8()));
            argv.push_back (nullptr);

            // The parent's pid is read before fork so the child can compare against it after the
            // fork.
            const auto parent = getpid();
            pid = fork();
            // fork returns 0 in the child. In the parent, `pid` is the child's pid, or -1 if fork
            // failed, and running() and stop() treat -1 as nothing to manage.
            if (pid == 0)
            {
                prctl (PR_SET_PDEATHSIG, SIGTERM);
                // If the parent died before prctl took effect, the death signal will never come
                // and the child has already been reparented, so getppid differs; the child quits
                // rather than run on unowned.
                if (getppid() != parent)
                    _exit (1);
                // execv returns only on failure. _exit skips the atexit handlers and stdio flushes
                // the child inherited from the test process, and 127 follows the shell's "command
                // not found" status.
                execv (argv[0], argv.data());
                _exit (127);
            }
        }

        ~Child() { stop(); }

        // WNOHANG makes waitpid return 0 while the child still runs. Once the child has exited,
        // the call reaps it and returns its pid, and any later call returns -1, so both of those
        // read as not running.
        bool running()
        {
            return pid > 0 && waitpid (pid, nullptr, WNOHANG) == 0;
        }

        // Sends SIGTERM, then polls every 100 ms for up to 50 rounds (about 5 s) before SIGKILL.
        // The final blocking waitpid reaps the child so no zombie is left, and `pid` is then reset
        // so a second call, or the destructor, does nothing.
        void stop()
        {
            if (pid <= 0)
                return;
            ::kill (pid, SIGTERM);
            for (int i = 0; i < 50; ++i)
            {
                // A nonzero result is either the reaped pid or -1 when there is nothing left to
                // wait for; both end the wait.
                if (waitpid (pid, nullptr, WNOHANG) != 0)
                {
                    pid = -1;
                    return;
                }
                juce::Thread::sleep (100);
            }
            ::kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
            pid = -1;
        }

        // -1 means there is no child. The server-kill test reaps the server itself and sets this
        // to -1, so that the destructor never signals a pid the system may have reused.
        pid_t pid = -1;
    };

    // A JACK server of this process's own name, so parallel test runs and other users'
    // servers never meet it.
    juce::StringArray privateServer()
    {
        // Building the name from the pid gives every test process its own server name.
        const auto serverName = "keltav-test-" + juce::String ((int) getpid());
        // setenv runs here, before the Child forks, so jackd, jack_metro and jack_lsp all inherit
        // it. The holder's JACK client in this process sees it too, so all of them meet on the one
        // private server.
        setenv ("JACK_DEFAULT_SERVER", serverName.toRawUTF8(), 1);
        // Turns off jackd's audio device reservation; the dummy backend has no device to reserve.
        setenv ("JACK_NO_AUDIO_RESERVATION", "1", 1);
        // Arguments: the server name, no realtime scheduling, and the dummy driver at 48000 Hz
        // with 512-frame periods. The first test checks its take's rate against that 48000.
        return { findProgram ("jackd").getFullPathName(), "-n", serverName, "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "512" };
    }

    // A holder with the platform's device types only.
    std::unique_ptr<KelStandalonePluginHolder> platformHolder (juce::PropertySet& settings)
    {
        auto setup = preferredSetup();
        return std::make_unique<KelStandalonePluginHolder> (&settings, false, juce::String(), &setup,
                                                            KelStandalonePluginHolder::guitarChannels(), false,
                                                            [] (juce::AudioDeviceManager&) {});
    }

    // Puts the holder on JACK: `input`'s port inputChannel, both outputs of "system". Returns
    // what went wrong, else empty.
    juce::String openOnJack (KelStandalonePluginHolder& holder, const juce::String& input, int inputChannel)
    {
        // Passing true makes the switch a user selection. Without JACK support,
        // getCurrentDeviceTypeObject is null or still another type, and the check below reports
        // that.
        holder.deviceManager.setCurrentAudioDeviceType ("JACK", true);
        auto* type = holder.deviceManager.getCurrentDeviceTypeObject();
        if (type == nullptr || type->getTypeName() != "JACK")
            return "no JACK device type";
        // The device list must be scanned before getDeviceNames returns anything. JUCE's JACK type
        // lists JACK clients as devices, so the metronome's client name, "guitar", shows up as an
        // input device.
        type->scanForDevices();
        // The error text lists every input the scan found, so a failed run shows what JACK offered
        // instead.
        if (! type->getDeviceNames (true).contains (input))
            return "JACK lists no " + input + ": " + type->getDeviceNames (true).joinIntoString (",");

        auto setup = holder.deviceManager.getAudioDeviceSetup();
        setup.inputDeviceName = input;
        setup.outputDeviceName = "system";
        // Clearing before setBit leaves exactly one active input port, and setRange (0, 2) turns
        // on outputs 0 and 1. The default-channel flags are cleared so the manager keeps these
        // bitmasks rather than choosing its own. The function returns setAudioDeviceSetup's error
        // string, which is empty on success.
        setup.inputChannels.clear();
        setup.inputChannels.setBit (inputChannel);
        setup.outputChannels.clear();
        setup.outputChannels.setRange (0, 2, true);
        setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
        return holder.deviceManager.setAudioDeviceSetup (setup, true);
    }

    // Runs jack_lsp about every 100 ms until its port list holds a port of `client`, or the time
    // runs out. jack_lsp reaches the private server through JACK_DEFAULT_SERVER. A jack_lsp that
    // cannot start counts as not found yet.
    bool waitForJackClient (const juce::String& client, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (juce::Time::getMillisecondCounter() < end)
        {
            juce::ChildProcess lsp;
            if (lsp.start (juce::StringArray { findProgram ("jack_lsp").getFullPathName() }))
                if (lsp.readAllProcessOutput().contains (client + ":"))
                    return true;
            juce::Thread::sleep (100);
        }
        return false;
    }
}

TEST (StandaloneJack, TakeThroughTheDummyBackendHoldsSignal)
{
    const auto jackd = findProgram ("jackd");
    const auto metro = findProgram ("jack_metro");
    // All three tools must be present. Without them the test skips and names the package that
    // provides them.
    if (! jackd.existsAsFile() || ! metro.existsAsFile() || ! findProgram ("jack_lsp").existsAsFile())
        GTEST_SKIP() << "jackd, jack_metro or jack_lsp is not installed (Debian package jackd2): no JACK server to record through";

    // The "system" client appears only once the dummy driver is running, so waiting for it shows
    // the server is ready for clients.
    Child server (privateServer());
    ASSERT_TRUE (waitForJackClient ("system", 10000)) << "jackd did not come up";
    // jack_metro options: client name "guitar", 480 bpm, a 330 Hz tone at amplitude 0.6, and 80 ms
    // beeps. That amplitude is why the DI peak check below expects more than 0.3.
    Child guitar ({ metro.getFullPathName(), "-n", "guitar", "-b", "480", "-f", "330", "-A", "0.6", "-D", "80" });
    ASSERT_TRUE (waitForJackClient ("guitar", 10000)) << "jack_metro did not come up";

    juce::PropertySet settings;
    // createTempFile only picks an unused name and does not create it. startRecording is given
    // this path, and the take files are read from it afterwards.
    const auto folder = juce::File::createTempFile ("keltav-jack-takes");
    {
        // The holder lives only in this block. It is destroyed, and its device closed, before the
        // take files are read below.
        auto owned = platformHolder (settings);
        auto& holder = *owned;
        // Port 0 of "guitar" is the input, and both "system" outputs are the outputs.
        ASSERT_EQ (openOnJack (holder, "guitar", 0), "");
        ASSERT_NE (holder.deviceManager.getCurrentAudioDevice(), nullptr);

        // Recording refuses while the input is muted, so the input is switched to live first.
        holder.shouldMuteInput = false;
        pumpMessages (100);
        ASSERT_EQ (holder.startRecording (folder), "");
        // About 2 s of callbacks at 48 kHz, so the half-second length check below has a wide
        // margin.
        pumpMessages (2000);
        EXPECT_TRUE (holder.isRecordingRunning()); // the watchdog saw callbacks
        holder.stopRecording (true, {});
    }

    const auto di = readWav (KelStandalonePluginHolder::recordingFile (folder, 1, false));
    const auto amp = readWav (KelStandalonePluginHolder::recordingFile (folder, 1, true));
    std::printf ("[ jack take ] %s: %d ch, %lld samples, %.0f Hz, peak %.4f, %lld bytes\n"
                 "[ jack take ] %s: %d ch, %lld samples, %.0f Hz, peak %.4f, %lld bytes\n",
                 KelStandalonePluginHolder::recordingFile (folder, 1, false).getFileName().toRawUTF8(), di.channels,
                 (long long) di.length, di.sampleRate, (double) peakOf (di.samples),
                 (long long) KelStandalonePluginHolder::recordingFile (folder, 1, false).getSize(),
                 KelStandalonePluginHolder::recordingFile (folder, 1, true).getFileName().toRawUTF8(), amp.channels,
                 (long long) amp.length, amp.sampleRate, (double) peakOf (amp.samples),
                 (long long) KelStandalonePluginHolder::recordingFile (folder, 1, true).getSize());

    // One input bit was set, so the DI file has one channel; the Amp file has the two outputs.
    EXPECT_EQ (di.channels, 1);
    EXPECT_EQ (amp.channels, 2);
    EXPECT_EQ (di.sampleRate, 48000.0);
    EXPECT_GT (di.length, 48000 / 2);
    EXPECT_EQ (di.length, amp.length);
    // The DI file holds the raw input, so it should peak near the metronome's 0.6.
    EXPECT_GT (peakOf (di.samples), 0.3f);
    EXPECT_GT (peakOf (amp.samples), 0.01f);

    // Setting KELTAV_KEEP_JACK_TAKE keeps the folder so the take can be listened to.
    if (std::getenv ("KELTAV_KEEP_JACK_TAKE") == nullptr)
        folder.deleteRecursively();
}

TEST (StandaloneJack, ServerKilledWhileLiveIsToldAndJoinedAgain)
{
    if (! findProgram ("jackd").existsAsFile() || ! findProgram ("jack_lsp").existsAsFile())
        GTEST_SKIP() << "jackd or jack_lsp is not installed (Debian package jackd2)";

    // The arguments are kept so the server can be started again under the same name, and so with
    // the same "system" client.
    const auto serverArgs = privateServer();
    // Held in a unique_ptr so it can be replaced by a new server later.
    auto server = std::make_unique<Child> (serverArgs);
    ASSERT_TRUE (waitForJackClient ("system", 10000)) << "jackd did not come up";

    juce::PropertySet settings;
    const auto folder = juce::File::createTempFile ("keltav-jack-return");
    auto owned = platformHolder (settings);
    auto& holder = *owned;
    // Port 1 of the server's own "system" client is the input. That is the bit behind the "10"
    // active-input mask checked after the rejoin.
    ASSERT_EQ (openOnJack (holder, "system", 1), "");
    holder.shouldMuteInput = false;
    const auto lost = [&holder] { return (bool) holder.deviceLost.getValue(); };
    const auto running = [&holder] { return juce::keltav_standalone::isDeviceRunning (holder.deviceManager); };
    pumpMessages (300);
    ASSERT_TRUE (running());
    EXPECT_FALSE (lost());

    // Killed while live, not recording.
    ::kill (server->pid, SIGKILL);
    waitpid (server->pid, nullptr, 0);
    // The server has already been reaped here, so clearing pid keeps Child::stop from signalling a
    // pid that may have been reused.
    server->pid = -1;
    ASSERT_TRUE (pumpUntil (lost, 10000)) << "the holder never noticed the server was gone";

    // RESET AUDIO while the server is away: nothing to open, no error, and the panel says why.
    {
        juce::keltav_standalone::SettingsLookAndFeel lookAndFeel;
        juce::keltav_standalone::StyledAudioDeviceSelector selector (holder.deviceManager, 1, 2, lookAndFeel, &settings);
        // A second reset checks that asking again, with still nothing to open, raises no error and
        // keeps the panel's text.
        selector.resetAudio();
        selector.resetAudio();
        EXPECT_EQ (selector.getSampleRateBox().getTextWhenNothingSelected(),
                   juce::keltav_standalone::StyledAudioDeviceSelector::unavailableText);
        EXPECT_EQ (selector.getOutputDeviceBox().getText(), "");
        // The box shows no selection, but its placeholder still names the device the setup wants,
        // "system", marked as unavailable.
        EXPECT_EQ (selector.getOutputDeviceBox().getTextWhenNothingSelected(), "system (unavailable)");
        EXPECT_FALSE (selector.getErrorBox().isShowing());
    }
    EXPECT_TRUE (lost());

    // The server comes back: the program joins it with the setup it had.
    server = std::make_unique<Child> (serverArgs);
    ASSERT_TRUE (waitForJackClient ("system", 10000)) << "jackd did not come up again";
    // The holder must both clear deviceLost and run the device again; it has up to 15 s to do so.
    ASSERT_TRUE (pumpUntil ([&] { return ! lost() && running(); }, 15000)) << "the holder never joined the new server";
    auto* device = holder.deviceManager.getCurrentAudioDevice();
    EXPECT_EQ (device->getTypeName(), "JACK");
    // BigInteger::toString (2) prints the active bits as binary: "10" is input bit 1 alone, and
    // "11" is outputs 0 and 1, the setup chosen before the kill.
    EXPECT_EQ (device->getActiveInputChannels().toString (2), "10");
    EXPECT_EQ (device->getActiveOutputChannels().toString (2), "11");

    // A take after the rejoin shows that the new connection really delivers callbacks.
    ASSERT_EQ (holder.startRecording (folder), "");
    pumpMessages (1000);
    EXPECT_TRUE (holder.isRecordingRunning());
    holder.stopRecording (true, {});
    const auto di = readWav (KelStandalonePluginHolder::recordingFile (folder, 1, false));
    const auto amp = readWav (KelStandalonePluginHolder::recordingFile (folder, 1, true));
    std::printf ("[ jack return ] take after the restart: DI %lld, Amp %lld frames\n", (long long) di.length, (long long) amp.length);
    // About 1 s was pumped at 48 kHz, so more than half a second of frames is expected.
    EXPECT_GT (di.length, 48000 / 2);
    EXPECT_EQ (di.length, amp.length);
    folder.deleteRecursively();
}
