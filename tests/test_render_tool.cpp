// keltav-render: a generated sine rendered by the tool matches the same processor run here;
// what it cannot render safely is refused, a failed write keeps the old output, and the
// user's home is never written.

#include <juce_audio_formats/juce_audio_formats.h>
#include "ProcessorTestSupport.h"
#include "ToolPaths.h"
#include "dsp/amp/AmpChain.h"
#include "processor/StateFormat.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 // Set when the compiler reports an address or thread sanitizer through its predefined macros; the
 // refusal test then runs its cases without a memory limit.
 #define KELTAV_RENDER_TEST_SANITIZED 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  // The same flag for compilers that report sanitizers through __has_feature instead of the
  // predefined macros.
  #define KELTAV_RENDER_TEST_SANITIZED 1
 #endif
#endif

namespace
{
    // Reads a whole WAV file into a float buffer and passes its sample rate back through `rate`.
    // When no reader can be made it returns an empty buffer and leaves `rate` untouched, so
    // callers see zero channels and samples.
    juce::AudioBuffer<float> readWav (const juce::File& file, double& rate)
    {
        juce::WavAudioFormat wav;
        // The `true` argument makes the format delete the stream if opening fails; otherwise the
        // reader owns it.
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));
        if (reader == nullptr)
            return {};
        rate = reader->sampleRate;
        juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&b, 0, b.getNumSamples(), 0, true, true);
        return b;
    }

    // Writes the buffer as a 32-bit WAV file. It returns false if no writer could be made,
    // otherwise the result of the sample write.
    bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& b, double rate)
    {
        // A JUCE FileOutputStream writes after the existing contents of a file, so the old file is
        // deleted first to keep its bytes out of the new one.
        file.deleteFile();
        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) b.getNumChannels(), 32, {}, 0));
        if (writer == nullptr)
            return false;
        // The writer owns the stream only once it exists. Releasing it any earlier would leak the
        // stream when creation fails, and keeping it would delete it twice.
        stream.release();
        return writer->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
    }

    // Starts the command and collects all of its output. It waits up to 60 s for the process to
    // end and stores the exit code. If the process cannot start, the exit code is -1 and the text
    // is empty.
    juce::String runCommand (const juce::StringArray& command, int& exitCode)
    {
        juce::ChildProcess child;
        if (! child.start (command))
        {
            exitCode = -1;
            return {};
        }
        // Output is drained before waiting, so a child that prints a lot does not block on a full
        // pipe.
        const auto text = child.readAllProcessOutput();
        child.waitForProcessToFinish (60000);
        exitCode = (int) child.getExitCode();
        return text;
    }

    // Runs the render tool directly, without a shell, so each argument reaches it unchanged, even
    // a path with spaces.
    juce::String runTool (const juce::StringArray& args, int& exitCode)
    {
        juce::StringArray command { keltav::test::renderToolPath() };
        command.addArray (args);
        return runCommand (command, exitCode);
    }

    // The tool under a shell that first runs limits (ulimit lines, traps).
    juce::String runToolLimited (const juce::String& limits, const juce::StringArray& args, int& exitCode)
    {
        // Each word is single-quoted so that paths survive the shell's word splitting.
        juce::StringArray quoted { keltav::test::renderToolPath().quoted ('\'') };
        for (const auto& a : args)
            quoted.add (a.quoted ('\''));
        // `exec` replaces the shell with the tool, so the limits set first apply to the tool and
        // the exit code reported is the tool's own.
        return runCommand ({ "/bin/sh", "-c", limits + "; exec " + quoted.joinIntoString (" ") }, exitCode);
    }

    // Makes a fresh folder in the temp directory, suffixing the name if it is taken, so runs never
    // share files.
    juce::File makeTempFolder (const char* name)
    {
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, "", false);
        folder.createDirectory();
        return folder;
    }

    // 16-bit PCM, with a data chunk that may claim more bytes than follow it.
    juce::MemoryBlock pcmWav (double rate, int channels, int frames, juce::uint32 claimedDataBytes = 0)
    {
        // Builds a 44-byte canonical header followed by interleaved 16-bit samples. For example,
        // 48 kHz mono with 4800 frames gives 9600 data bytes, a RIFF size of 9636 and a byte rate
        // of 96000.
        juce::MemoryOutputStream out;
        const auto dataBytes = (juce::uint32) (frames * channels * 2);
        out.write ("RIFF", 4);
        out.writeInt ((int) (36 + dataBytes));
        out.write ("WAVEfmt ", 8);
        out.writeInt (16);
        out.writeShort (1);
        out.writeShort ((short) channels);
        out.writeInt ((int) rate);
        out.writeInt ((int) rate * channels * 2);
        out.writeShort ((short) (channels * 2));
        out.writeShort (16);
        out.write ("data", 4);
        // A nonzero claim replaces the true data size. 0xfffffff0 announces nearly 4 GB, while a
        // 2-channel, 240-frame file carries only 960 bytes.
        out.writeInt ((int) (claimedDataBytes != 0 ? claimedDataBytes : dataBytes));
        // The sine index runs over interleaved samples, so with two channels they alternate along
        // one sine. The peak of 8000 is about a quarter of full scale.
        for (int i = 0; i < frames * channels; ++i)
            out.writeShort ((short) (8000.0 * std::sin (0.05 * i)));
        return out.getMemoryBlock();
    }

    // Replaces the file's contents and returns the file, so a caller can create and use it in one
    // expression.
    juce::File withBytes (const juce::File& file, const juce::MemoryBlock& bytes)
    {
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }

    // Returns an empty block when the file cannot be read.
    juce::MemoryBlock bytesOf (const juce::File& f)
    {
        juce::MemoryBlock b;
        f.loadFileAsData (b);
        return b;
    }
}

TEST (RenderTool, RendersASineAsTheProcessorDoesInProcess)
{
    using namespace keltav::test;

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("keltav-render", "", false);
    ASSERT_TRUE (folder.createDirectory());
    const auto in = folder.getChildFile ("sine.wav");
    const auto out = folder.getChildFile ("rendered.wav");

    // `block` is the size of the host blocks, `maxBlock` the prepared size, `fileChannels` the
    // channel count of the input file, and `hostRate` turns off the amplifier's oversampling.
    struct Case
    {
        const char* layout;
        int ins, outs;
        double rate;
        int block, maxBlock, fileChannels;
        bool hostRate;
    };
    // The first case feeds 300-sample blocks to a processor prepared for 256. The second feeds a
    // stereo file into a mono layout, and the third a mono file with oversampling off.
    const Case cases[] = {
        { "--stereo", 2, 2, 48000.0, 300, 256, 1, false },   // host blocks split into prepared chunks
        { "--mono", 1, 1, 44100.0, 128, 128, 2, false },
        { "--mono", 1, 1, 44100.0, 128, 128, 1, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.layout);
        // Half a second: 24000 frames at 48 kHz, 22050 at 44.1 kHz.
        const int length = (int) c.rate / 2;
        juce::AudioBuffer<float> sine (c.fileChannels, length);
        for (int ch = 0; ch < c.fileChannels; ++ch)
            fillSine (sine, ch, 196.0 * (ch + 1), c.rate, 0.4f);
        ASSERT_TRUE (writeWav (in, sine, c.rate));

        int exitCode = 0;
        juce::StringArray args { "--block", juce::String (c.block), "--max-block", juce::String (c.maxBlock),
                                 "--set", "outputGain=-6", "--set", "ampCh1Bass=7.5", c.layout };
        if (c.hostRate)
            args.add ("--host-rate");
        args.add (in.getFullPathName());
        args.add (out.getFullPathName());
        const auto printed = runTool (args, exitCode);
        ASSERT_EQ (exitCode, 0) << printed;
        EXPECT_TRUE (printed.contains ("peak")) << printed;
        EXPECT_TRUE (printed.contains ("rms")) << printed;

        double rate = 0.0;
        const auto rendered = readWav (out, rate);
        ASSERT_EQ (rendered.getNumChannels(), c.outs);
        // The rendered file has exactly the input's length, so the tool must remove the latency
        // itself.
        ASSERT_EQ (rendered.getNumSamples(), length);
        EXPECT_EQ (rate, c.rate);
        EXPECT_TRUE (allFinite (rendered));
        EXPECT_GT (rms (rendered.getReadPointer (0), length), 1.0e-3);

        // The same processor here: same layout, settings, one preparation and the same host
        // blocks, run on in silence by its latency; the file is its output from then on.
        auto p = makeProcessor (c.ins, c.outs, c.rate, c.maxBlock, false);
        setParam (*p, "outputGain", -6.0f);
        setParam (*p, "ampCh1Bass", 7.5f);
        p->setAmpOversampling (! c.hostRate);
        p->prepareToPlay (c.rate, c.maxBlock);
        const int latency = p->getLatencySamples();
        // Oversampling is the only latency here: none at the host rate, the chain's oversampled
        // latency otherwise.
        EXPECT_EQ (latency, c.hostRate ? 0 : AmpChain::oversampledLatency (c.rate));

        const int channels = std::max (c.ins, c.outs);
        juce::MidiBuffer midi;
        float worst = 0.0f;
        // The loop runs `latency` samples past the end so that the last delayed input comes out.
        // Output sample pos + latency is compared with rendered sample pos; samples before the
        // latency are skipped.
        for (int pos = 0; pos < length + latency; pos += c.block)
        {
            const int n = std::min (c.block, length + latency - pos);
            juce::AudioBuffer<float> block (channels, n);
            block.clear();
            // Input channel ch reads file channel min(ch, fileChannels-1), so a mono file feeds
            // both stereo inputs and a stereo file feeds only its first channel into mono. Past
            // the end of the file, the cleared block stays silent.
            for (int ch = 0; ch < c.ins && pos < length; ++ch)
                block.copyFrom (ch, 0, sine, std::min (ch, c.fileChannels - 1), pos, std::min (n, length - pos));
            p->processBlock (block, midi);
            for (int ch = 0; ch < c.outs; ++ch)
                for (int i = 0; i < n; ++i)
                    if (pos + i >= latency)
                        worst = std::max (worst, std::abs (block.getSample (ch, i) - rendered.getSample (ch, pos + i - latency)));
        }
        // The difference must be exactly zero: tool and processor must match bit for bit.
        EXPECT_EQ (worst, 0.0f);
    }

    // Errors: a missing input, an unknown parameter, a bad option.
    int exitCode = 0;
    // A missing input and an unknown parameter exit with 2, while an unparsable option value exits
    // with 1, so the two kinds of failure stay apart.
    runTool ({ folder.getChildFile ("missing.wav").getFullPathName(), out.getFullPathName() }, exitCode);
    EXPECT_EQ (exitCode, 2);
    runTool ({ "--set", "noSuchParameter=1", in.getFullPathName(), out.getFullPathName() }, exitCode);
    EXPECT_EQ (exitCode, 2);
    runTool ({ "--block", "zero", in.getFullPathName(), out.getFullPathName() }, exitCode);
    EXPECT_EQ (exitCode, 1);

    // A preset file is restored; a corrupt one is refused.
    const auto preset = juce::File (KELTAV_TEST_DATA_DIR).getChildFile ("state/preset-1.2.0.kel");
    const auto printed = runTool ({ "--preset", preset.getFullPathName(), in.getFullPathName(), out.getFullPathName() }, exitCode);
    EXPECT_EQ (exitCode, 0) << printed;
    const auto corrupt = folder.getChildFile ("corrupt.kel");
    // Text that is no packed preset must be refused with exit code 2.
    corrupt.replaceWithText ("VC2! this is not a preset");
    runTool ({ "--preset", corrupt.getFullPathName(), in.getFullPathName(), out.getFullPathName() }, exitCode);
    EXPECT_EQ (exitCode, 2);

    folder.deleteRecursively();
}

// The block functions run four lanes, or eight where the processor has AVX2; both must give
// the same bits, and on a machine with AVX2 only this shows the four-lane code at work: through
// the whole chain with everything on, at a rate for each factor the amplifier's spans take
// (at 44.1 kHz CRUNCH's are eight times the rate and the pedals' four, at 48 kHz CLEAN's four,
// at 96 kHz CLEAN's and the pedals' two, at 192 kHz one). A processor without fused
// multiply-adds (and so without AVX2) rounds the half-band filters' and the shapers'
// multiply-adds twice: the same sound, a little apart from it in the last bits.
TEST (RenderTool, FourAndEightLanesGiveTheSameBitsAndTheUnfusedOnesTheSameSound)
{
    const auto folder = makeTempFolder ("keltav-render-lanes");
    const juce::StringArray everythingOn { "snapPedalOn=1", "durudeziPedalOn=1", "vaderPedalOn=1", "cab1On=1", "cab2On=1",
                                           "unmudOn=1", "delayRackOn=1", "chorusRackOn=1", "reverbRackOn=1", "safeMode=1",
                                           "cabEqBypass=0", "cabBlend=0.5", "shortRoomMix=0.3", "eq250=-3", "eq2k=2",
                                           "reverbRackMix=0.3", "gateThreshold=-60", "vaderPedalType=1", "vaderPedalDrive=8",
                                           "ampCh1PowerAmp6L6=1", "ampCh2PowerAmp6L6=1" };
    // Renders `in` with one environment variable set through `env`, with every setting in
    // `everythingOn` plus the channel choice. It expects exit code 0 and returns the output file.
    const auto render = [&] (const char* environment, const juce::File& in, bool crunch, const char* block, const char* name)
    {
        juce::StringArray command { "env", environment, keltav::test::renderToolPath(), "--block", block };
        for (const auto& setting : everythingOn)
            command.add ("--set"), command.add (setting);
        command.add ("--set"), command.add (crunch ? "channelSwitch=1" : "channelSwitch=0");
        const auto out = folder.getChildFile (name);
        command.add (in.getFullPathName());
        command.add (out.getFullPathName());
        int exitCode = 0;
        const auto printed = runCommand (command, exitCode);
        EXPECT_EQ (exitCode, 0) << printed;
        return out;
    };

    struct Case
    {
        double rate;
        bool crunch;
        const char* block;
    };
    // Each case pairs a rate with a channel and a block size; 37 is a multiple of neither four nor
    // eight.
    for (const auto& c : { Case { 44100.0, true, "37" }, Case { 48000.0, false, "100" }, Case { 96000.0, false, "100" },
                           Case { 192000.0, false, "64" } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << (c.crunch ? "CRUNCH" : "CLEAN"));
        const auto frames = (int) c.rate / 2;
        const auto in = withBytes (folder.getChildFile ("sine.wav"), pcmWav (c.rate, 1, frames));
        const auto wide = render ("KELTAV_NARROW_LANES=0", in, c.crunch, c.block, "wide.wav");
        const auto narrow = render ("KELTAV_NARROW_LANES=1", in, c.crunch, c.block, "narrow.wav");
        // Without this check, two failed or empty renders would compare equal. At 48 kHz the
        // output must exceed 24000·2·4 = 192000 bytes.
        EXPECT_GT (bytesOf (wide).getSize(), (size_t) frames * 2 * 4);
        // Whole files are compared byte for byte, header included.
        EXPECT_TRUE (bytesOf (wide) == bytesOf (narrow));
    }

    const auto in = withBytes (folder.getChildFile ("sine.wav"), pcmWav (48000.0, 1, 24000));
    const auto wide = render ("KELTAV_NARROW_LANES=0", in, false, "100", "wide.wav");
    const auto unfused = render ("KELTAV_NO_FMA=1", in, false, "100", "unfused.wav");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // Reads any registered format; an unreadable file gives an empty buffer, which the size
    // assertions below catch.
    const auto samplesOf = [&formats] (const juce::File& file)
    {
        juce::AudioBuffer<float> b;
        if (std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file)); reader != nullptr)
        {
            b.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (&b, 0, b.getNumSamples(), 0, true, true);
        }
        return b;
    };
    const auto fused = samplesOf (wide), apart = samplesOf (unfused);
    ASSERT_EQ (fused.getNumSamples(), apart.getNumSamples());
    ASSERT_GT (fused.getNumSamples(), 0);
    double signal = 0.0, difference = 0.0;
    for (int c = 0; c < fused.getNumChannels(); ++c)
        for (int i = 0; i < fused.getNumSamples(); ++i)
        {
            const double a = fused.getSample (c, i), b = apart.getSample (c, i);
            signal += a * a;
            difference += (a - b) * (a - b);
        }
    // About -72 dB through the drives and the modulated rack; a lane or a coefficient gone
    // wrong stands far above it.
    EXPECT_GT (signal, 0.0);
    // The error-to-signal energy ratio in dB. The 1e-30 keeps the logarithm finite when the
    // outputs are identical, and the -60 dB threshold leaves 12 dB over the about -72 dB found.
    EXPECT_LT (10.0 * std::log10 ((difference + 1.0e-30) / signal), -60.0);
    folder.deleteRecursively();
}

TEST (RenderTool, RefusesWhatItCannotRenderAndKeepsTheOldOutput)
{
    const auto folder = makeTempFolder ("keltav-render-refusals");
    const auto out = folder.getChildFile ("out.wav");
    // Writes the bytes under `name` in the folder and returns the full path as an argument for the
    // tool.
    const auto write = [&folder] (const char* name, const juce::MemoryBlock& bytes)
    {
        return withBytes (folder.getChildFile (name), bytes).getFullPathName();
    };
    const auto sine = write ("sine.wav", pcmWav (48000.0, 1, 4800));

    struct Case
    {
        const char* what;
        juce::StringArray args;
        const char* said;
    };
    // Each case must exit with 2, print its phrase and leave the older output as it was.
    // 99999999999 exceeds int but must meet the same refusal as 100,000,000 rather than wrap
    // round.
    const Case cases[] = {
        { "a 1 KB file whose header claims 4 GB", { write ("liar.wav", pcmWav (48000.0, 2, 240, 0xfffffff0u)) }, "header promises" },
        { "a block of 100,000,000", { "--block", "100000000", sine }, "blocks of more than 65536" },
        { "a block past int's range", { "--block", "99999999999", sine }, "blocks of more than 65536" },
        { "a prepared block one too long", { "--max-block", "65537", sine }, "blocks of more than 65536" },
        { "20 MHz", { write ("20MHz.wav", pcmWav (20.0e6, 1, 2000)) }, "sample rate 20000000 Hz is outside" },
        { "4 kHz", { write ("4kHz.wav", pcmWav (4000.0, 1, 400)) }, "sample rate 4000 Hz is outside" },
    };

    // A tool that tried to allocate what a header claims fails under this limit instead of
    // taking the machine's memory (sanitizers reserve far more address space).
   #if KELTAV_RENDER_TEST_SANITIZED
    const juce::String limits { "true" };
   #else
    // About 3 GB of virtual memory, below the nearly 4 GB the lying header claims.
    const juce::String limits { "ulimit -v 3000000" };
   #endif

    for (const auto& c : cases)
    {
        // Each case rewrites the old output, so a case that wrongly writes shows up on its own.
        ASSERT_TRUE (out.replaceWithText ("an older render"));
        auto args = c.args;
        args.add (out.getFullPathName());

        int exitCode = 0;
        const auto printed = runToolLimited (limits, args, exitCode);
        EXPECT_EQ (exitCode, 2) << c.what << ": " << printed;
        EXPECT_TRUE (printed.contains (c.said)) << c.what << ": " << printed;
        EXPECT_EQ (out.loadFileAsString(), "an older render") << c.what;
    }

    // Rates at the edges render.
    for (const double rate : { 8000.0, 384000.0 })
    {
        int exitCode = 0;
        const auto printed = runTool ({ write ("edge.wav", pcmWav (rate, 1, (int) rate / 10)), out.getFullPathName() }, exitCode);
        EXPECT_EQ (exitCode, 0) << rate << ": " << printed;
    }

    folder.deleteRecursively();
}

TEST (RenderTool, WritesTheOutputWholeOrNotAtAllAndLeavesTheUsersHomeAlone)
{
    const auto folder = makeTempFolder ("keltav-render-output");
    const auto in = withBytes (folder.getChildFile ("sine.wav"), pcmWav (48000.0, 1, 48000));
    const auto out = folder.getChildFile ("out.wav");
    ASSERT_TRUE (out.replaceWithText ("an older render"));

    // Writes that fail say why, keep what was there and leave no temporary: a file-size limit
    // stands in for a full disk (the write stops part way), a folder takes the output's name,
    // the output's folder is missing.
    struct Failure
    {
        const char* what;
        juce::String limits;
        juce::File output;
        const char* reason;
    };
    // A folder with a file inside takes the output's name, so the output cannot replace it.
    const auto aFolder = folder.getChildFile ("taken");
    ASSERT_TRUE (aFolder.getChildFile ("inside").create());
    // Ignoring SIGXFSZ makes an over-limit write fail with an error instead of killing the tool,
    // so it can report "File too large".
    const Failure failures[] = {
        { "a file-size limit", "trap '' XFSZ; ulimit -f 64", out, "File too large (the old file is kept)" },
        { "a folder of that name", "true", aFolder, "Is a directory" },
        { "no such folder", "true", folder.getChildFile ("missing").getChildFile ("out.wav"), "No such file or directory" },
    };

    int exitCode = 0;
    juce::String printed;
    for (const auto& f : failures)
    {
        printed = runToolLimited (f.limits, { in.getFullPathName(), f.output.getFullPathName() }, exitCode);
        EXPECT_EQ (exitCode, 2) << f.what << ": " << printed;
        EXPECT_TRUE (printed.contains ("cannot write " + f.output.getFullPathName() + ": " + f.reason)) << f.what << ": " << printed;
        EXPECT_EQ (out.loadFileAsString(), "an older render") << f.what;
        EXPECT_TRUE (aFolder.getChildFile ("inside").existsAsFile()) << f.what;
        // findFiles does not count folders, so the only files at the top are sine.wav and out.wav;
        // a third would be a leftover temporary.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*"), 2) << f.what << ": no temporary left beside it";
    }
    aFolder.deleteRecursively();

    // A render killed part way left its temporary; the next render of that output clears
    // it once it is old enough to be no render in progress, and leaves other files' alone.
    const auto anHourAgo = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1.0);
    // ".out.wav.saving" and ".out.wav2.saving" are aged an hour and must be removed, while
    // ".out.wav(3).saving" stays because it is new. ".out.wave.saving", though aged, belongs to
    // another output name and must stay.
    const auto killedOne = withBytes (folder.getChildFile (".out.wav.saving"), pcmWav (48000.0, 1, 4800));
    const auto numbered = withBytes (folder.getChildFile (".out.wav2.saving"), pcmWav (48000.0, 1, 4800));
    const auto fresh = withBytes (folder.getChildFile (".out.wav(3).saving"), pcmWav (48000.0, 1, 4800));
    const auto others = withBytes (folder.getChildFile (".out.wave.saving"), pcmWav (48000.0, 1, 4800));
    for (const auto& f : { killedOne, numbered, others })
        f.setLastModificationTime (anHourAgo);

    // Run by a user: the factory presets go to a home of the tool's own, or where it is told.
    const auto home = folder.getChildFile ("home");
    ASSERT_TRUE (home.createDirectory());
    // HOME points at an empty folder; after the render it must still hold nothing.
    printed = runCommand ({ "env", "HOME=" + home.getFullPathName(), keltav::test::renderToolPath(),
                            in.getFullPathName(), out.getFullPathName() }, exitCode);
    EXPECT_EQ (exitCode, 0) << printed;
    EXPECT_EQ (home.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
    double rate = 0.0;
    // 48000 samples shows the text file was replaced by a full render of the one-second input.
    EXPECT_EQ (readWav (out, rate).getNumSamples(), 48000) << "replaced by the new render";
    EXPECT_FALSE (killedOne.exists());
    EXPECT_FALSE (numbered.exists());
    EXPECT_TRUE (fresh.exists()) << "may be a render in progress";
    EXPECT_TRUE (others.exists()) << "another output's";

    const auto told = folder.getChildFile ("told");
    // With `--home` the tool writes its factory presets under the given folder.
    printed = runTool ({ "--home", told.getFullPathName(), in.getFullPathName(), out.getFullPathName() }, exitCode);
    EXPECT_EQ (exitCode, 0) << printed;
    EXPECT_TRUE (told.getChildFile (".config/kelDSP/kelTAV/Presets/Factory/Default.kel").existsAsFile());

    folder.deleteRecursively();
}

TEST (RenderTool, APresetsResponseAtAnImpossibleRateIsToldAndLeftOut)
{
    const auto folder = makeTempFolder ("keltav-render-responses");
    const auto in = withBytes (folder.getChildFile ("sine.wav"), pcmWav (48000.0, 1, 4800));
    // An impulse response at 20 MHz, outside the accepted rates.
    const auto response = withBytes (folder.getChildFile ("20MHz.wav"), pcmWav (20.0e6, 1, 2000));

    const auto fixture = bytesOf (juce::File (KELTAV_TEST_DATA_DIR).getChildFile ("state/preset-1.2.0.kel"));
    auto xml = juce::AudioProcessor::getXmlFromBinary (fixture.getData(), (int) fixture.getSize());
    ASSERT_NE (xml, nullptr);
    // Every earlier user-response element is removed, so the preset names only the response
    // written next.
    while (auto* old = xml->getChildByName (keltav::userIRStateTag))
        xml->removeChildElement (old, true);
    keltav::writeUserIRState (*xml, keltav::userIRStateTag, { response.getFullPathName() }, true, 1, false, 1);
    juce::MemoryBlock preset;
    // Repacked in the same binary form as the preset fixture it was read from.
    juce::AudioProcessor::copyXmlToBinary (*xml, preset);
    const auto presetFile = folder.getChildFile ("with response.kel");
    ASSERT_TRUE (presetFile.replaceWithData (preset.getData(), preset.getSize()));

    int exitCode = 0;
    const auto printed = runTool ({ "--preset", presetFile.getFullPathName(), in.getFullPathName(),
                                    folder.getChildFile ("out.wav").getFullPathName() }, exitCode);
    // A response that cannot be loaded does not fail the render: the exit code stays 0 and the
    // message names the file and the accepted range.
    EXPECT_EQ (exitCode, 0) << printed;
    EXPECT_TRUE (printed.contains ("response not loaded: " + response.getFullPathName() + ": sample rate 20000000 Hz is outside 8000 to 384000 Hz"))
        << printed;

    folder.deleteRecursively();
}
