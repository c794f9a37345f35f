// keltav-render: a generated sine rendered by the tool matches the same processor run here.

#include <juce_audio_formats/juce_audio_formats.h>
#include "ProcessorTestSupport.h"
#include "ToolPaths.h"

namespace
{
    juce::AudioBuffer<float> readWav (const juce::File& file, double& rate)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));
        if (reader == nullptr)
            return {};
        rate = reader->sampleRate;
        juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&b, 0, b.getNumSamples(), 0, true, true);
        return b;
    }

    bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& b, double rate)
    {
        file.deleteFile();
        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) b.getNumChannels(), 32, {}, 0));
        if (writer == nullptr)
            return false;
        stream.release();
        return writer->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
    }

    juce::String runTool (const juce::StringArray& args, int& exitCode)
    {
        juce::ChildProcess child;
        juce::StringArray command { keltav::test::renderToolPath() };
        command.addArray (args);
        if (! child.start (command))
        {
            exitCode = -1;
            return {};
        }
        const auto text = child.readAllProcessOutput();
        child.waitForProcessToFinish (60000);
        exitCode = (int) child.getExitCode();
        return text;
    }
}

TEST (RenderTool, RendersASineAsTheProcessorDoesInProcess)
{
    using namespace keltav::test;

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("keltav-render", "", false);
    ASSERT_TRUE (folder.createDirectory());
    const auto in = folder.getChildFile ("sine.wav");
    const auto out = folder.getChildFile ("rendered.wav");

    struct Case
    {
        const char* layout;
        int ins, outs;
        double rate;
        int block, maxBlock, fileChannels;
    };
    const Case cases[] = {
        { "--stereo", 2, 2, 48000.0, 300, 256, 1 },   // host blocks split into prepared chunks
        { "--mono", 1, 1, 44100.0, 128, 128, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.layout);
        const int length = (int) c.rate / 2;
        juce::AudioBuffer<float> sine (c.fileChannels, length);
        for (int ch = 0; ch < c.fileChannels; ++ch)
            fillSine (sine, ch, 196.0 * (ch + 1), c.rate, 0.4f);
        ASSERT_TRUE (writeWav (in, sine, c.rate));

        int exitCode = 0;
        const auto printed = runTool ({ "--block", juce::String (c.block), "--max-block", juce::String (c.maxBlock),
                                        "--set", "outputGain=-6", "--set", "ampCh1Bass=7.5", c.layout,
                                        in.getFullPathName(), out.getFullPathName() }, exitCode);
        ASSERT_EQ (exitCode, 0) << printed;
        EXPECT_TRUE (printed.contains ("peak")) << printed;
        EXPECT_TRUE (printed.contains ("rms")) << printed;

        double rate = 0.0;
        const auto rendered = readWav (out, rate);
        ASSERT_EQ (rendered.getNumChannels(), c.outs);
        ASSERT_EQ (rendered.getNumSamples(), length);
        EXPECT_EQ (rate, c.rate);
        EXPECT_TRUE (allFinite (rendered));
        EXPECT_GT (rms (rendered.getReadPointer (0), length), 1.0e-3);

        // The same processor here: same layout, settings, one preparation and the same host blocks.
        auto p = makeProcessor (c.ins, c.outs, c.rate, c.maxBlock, false);
        setParam (*p, "outputGain", -6.0f);
        setParam (*p, "ampCh1Bass", 7.5f);
        p->prepareToPlay (c.rate, c.maxBlock);

        const int channels = std::max (c.ins, c.outs);
        juce::MidiBuffer midi;
        float worst = 0.0f;
        for (int pos = 0; pos < length; pos += c.block)
        {
            const int n = std::min (c.block, length - pos);
            juce::AudioBuffer<float> block (channels, n);
            for (int ch = 0; ch < c.ins; ++ch)
                block.copyFrom (ch, 0, sine, std::min (ch, c.fileChannels - 1), pos, n);
            p->processBlock (block, midi);
            for (int ch = 0; ch < c.outs; ++ch)
                for (int i = 0; i < n; ++i)
                    worst = std::max (worst, std::abs (block.getSample (ch, i) - rendered.getSample (ch, pos + i)));
        }
        EXPECT_EQ (worst, 0.0f);
    }

    // Errors: a missing input, an unknown parameter, a bad option.
    int exitCode = 0;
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
    corrupt.replaceWithText ("VC2! this is not a preset");
    runTool ({ "--preset", corrupt.getFullPathName(), in.getFullPathName(), out.getFullPathName() }, exitCode);
    EXPECT_EQ (exitCode, 2);

    folder.deleteRecursively();
}
