// keltav-render: runs a WAV file through the plug-in's processor, as a host would, and
// writes the result.
//
//   keltav-render [options] input.wav output.wav
//     --block N        host block size (default 512)
//     --max-block N    block size the processor is prepared for (default: the host block size)
//     --set id=value   plain parameter value, e.g. --set outputGain=-6 (repeatable)
//     --preset FILE    state or preset file restored before the --set values
//     --host-rate      the amplifier's shapers at the host rate (they alias, but add no delay)
//     --mono           one input, one output
//     --stereo         two inputs, two outputs (default)
//     --home DIR       home folder the processor installs its factory presets under
//                      (DIR/.config/kelDSP); default: a temporary folder, removed afterwards
//
// The output has the layout's output channels, the input's sample rate and length, as
// 32-bit float, lined up with the input (the processor's latency taken off, as a host
// does); it is written as it is made and replaces an existing file only once it is on
// disk whole. Peak and RMS of input and output are printed. Exit status: 0 done, 1 usage, 2 refused or failed.

#include <juce_audio_formats/juce_audio_formats.h>
#include "processor/PluginProcessor.h"
#include "processor/PresetFolder.h"
#include "processor/SafeFileAccess.h"
#include "processor/StateFormat.h"
#include "processor/UserIRFiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
    // No host asks for longer blocks; the processor prepares buffers of this length.
    constexpr int largestBlock = 65536;

    struct Options
    {
        int block = 512;
        int maxBlock = 0;
        bool mono = false, hostRate = false;
        juce::String presetPath, homePath;
        std::vector<std::pair<juce::String, float>> settings;
        juce::String inputPath, outputPath;
    };

    int refuse (const juce::String& message)
    {
        std::fprintf (stderr, "keltav-render: %s\n", message.toRawUTF8());
        return 2;
    }

    int usage (const char* message)
    {
        if (message != nullptr)
            std::fprintf (stderr, "keltav-render: %s\n", message);
        std::fprintf (stderr,
                      "usage: keltav-render [--block N] [--max-block N] [--set id=value]... [--preset FILE]\n"
                      "                     [--host-rate] [--mono | --stereo] [--home DIR] input.wav output.wav\n");
        return 1;
    }

    // Digits only; a number past int's range reads as INT_MAX, which the block check refuses.
    bool parseInt (const juce::String& text, int& out)
    {
        const auto t = text.trim();
        if (t.isEmpty() || ! t.containsOnly ("0123456789"))
            return false;
        out = t.length() > 10 ? std::numeric_limits<int>::max()
                              : (int) std::min<juce::int64> (t.getLargeIntValue(), std::numeric_limits<int>::max());
        return true;
    }

    bool parseFloat (const juce::String& text, float& out)
    {
        const auto t = text.trim();
        if (t.isEmpty() || ! t.containsOnly ("0123456789+-.eE"))
            return false;
        out = t.getFloatValue();
        return std::isfinite (out);
    }

    juce::File resolve (const juce::String& path)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    // Peak and RMS over every channel, gathered a piece at a time.
    struct Levels
    {
        float peak = 0.0f;
        double sum = 0.0;
        juce::int64 frames = 0;
        int channels = 0;

        void add (const juce::AudioBuffer<float>& b, int n)
        {
            channels = b.getNumChannels();
            frames += n;
            for (int ch = 0; ch < channels; ++ch)
            {
                const float* x = b.getReadPointer (ch);
                for (int i = 0; i < n; ++i)
                {
                    peak = std::max (peak, std::abs (x[i]));
                    sum += (double) x[i] * x[i];
                }
            }
        }

        void print (const char* label, const juce::String& path, double rate) const
        {
            const double count = (double) frames * channels;
            const double rms = count > 0 ? std::sqrt (sum / count) : 0.0;
            auto db = [] (double v) { return v > 0.0 ? 20.0 * std::log10 (v) : -std::numeric_limits<double>::infinity(); };

            std::printf ("%-6s %s: %d ch, %.0f Hz, %lld samples, peak %.6f (%.2f dBFS), rms %.6f (%.2f dBFS)\n",
                         label, path.toRawUTF8(), channels, rate, (long long) frames,
                         (double) peak, db (peak), rms, db (rms));
        }
    };

    // The state restore reads state blobs and preset files alike, and says when a file
    // is not one. The responses it names that the restore will skip are told, with why.
    bool loadPresetFile (KelTavAmpAudioProcessor& processor, const juce::File& file)
    {
        juce::MemoryBlock data;
        if (! keltav::readRegularFile (file, keltav::maxPresetFileBytes, data))
            return false;

        if (auto xml = keltav::xmlFromStateBlob (data.getData(), (int) data.getSize()))
        {
            const auto ir = keltav::readUserIRState (*xml, { keltav::userIRStateTag });
            if (ir.found)
                for (const auto& refusal : keltav::loadUserIRFiles (ir.paths).refused)
                    std::fprintf (stderr, "keltav-render: response not loaded: %s\n", refusal.toRawUTF8());
        }

        return processor.restoreState (data.getData(), (int) data.getSize());
    }

    // A home of the tool's own, so the factory presets it installs never land in the
    // user's preset folder; removed when the tool ends.
    struct TemporaryHome
    {
        TemporaryHome()
        {
            char pattern[] = "/tmp/keltav-render-home-XXXXXX";
            if (const char* made = ::mkdtemp (pattern))
                folder = juce::File (juce::String::fromUTF8 (made));
        }

        ~TemporaryHome()
        {
            if (folder != juce::File())
                folder.deleteRecursively();
        }

        juce::File folder;
    };

    // Every frame of a WAV or AIFF file takes at least a byte per channel and sample
    // byte: a header that promises more than that is refused before any buffer is made.
    juce::int64 framesTheFileCanHold (const juce::AudioFormatReader& reader, juce::int64 fileBytes)
    {
        const auto bytesPerFrame = (juce::int64) reader.numChannels * std::max (1, (int) reader.bitsPerSample / 8);
        return bytesPerFrame > 0 ? fileBytes / bytesPerFrame : 0;
    }

    // Lets the processor's first timer tick (factory presets, default preset) happen
    // before anything is set, so that it cannot replace the chosen state later.
    void runFirstTick (KelTavAmpAudioProcessor& processor)
    {
        auto* mm = juce::MessageManager::getInstance();
        for (int waited = 0; waited < 2000; waited += 20)
        {
            mm->runDispatchLoopUntil (20);
            if (processor.factoryPresetsInstalled.load()
                && (processor.defaultPresetLoaded.load() || processor.stateRestored.load()))
                break;
        }
        mm->runDispatchLoopUntil (20);
    }
}

int main (int argc, char** argv)
{
    Options options;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        auto next = [&] () -> juce::String { return i + 1 < argc ? juce::String (argv[++i]) : juce::String(); };

        if (arg == "--block")
        {
            if (! parseInt (next(), options.block) || options.block < 1)
                return usage ("--block needs a positive number");
        }
        else if (arg == "--max-block")
        {
            if (! parseInt (next(), options.maxBlock) || options.maxBlock < 1)
                return usage ("--max-block needs a positive number");
        }
        else if (arg == "--home")
        {
            options.homePath = next();
            if (options.homePath.isEmpty())
                return usage ("--home needs a folder");
        }
        else if (arg == "--set")
        {
            const auto setting = next();
            float value = 0.0f;
            if (! setting.containsChar ('=') || ! parseFloat (setting.fromFirstOccurrenceOf ("=", false, false), value))
                return usage ("--set needs id=value with a number");
            options.settings.emplace_back (setting.upToFirstOccurrenceOf ("=", false, false).trim(), value);
        }
        else if (arg == "--preset")
        {
            options.presetPath = next();
            if (options.presetPath.isEmpty())
                return usage ("--preset needs a file");
        }
        else if (arg == "--mono")
            options.mono = true;
        else if (arg == "--host-rate")
            options.hostRate = true;
        else if (arg == "--stereo")
            options.mono = false;
        else if (arg == "--help" || arg == "-h")
        {
            usage (nullptr);
            return 0;
        }
        else if (arg.startsWith ("--"))
            return usage (("unknown option " + arg).toRawUTF8());
        else if (options.inputPath.isEmpty())
            options.inputPath = arg;
        else if (options.outputPath.isEmpty())
            options.outputPath = arg;
        else
            return usage ("too many files");
    }

    if (options.inputPath.isEmpty() || options.outputPath.isEmpty())
        return usage ("an input and an output file are needed");
    if (options.maxBlock == 0)
        options.maxBlock = options.block;
    if (options.block > largestBlock || options.maxBlock > largestBlock)
        return refuse ("blocks of more than " + juce::String (largestBlock) + " samples are not supported");

    // Paths are resolved before the home moves (a "~" in them means the user's).
    const auto inputFile = resolve (options.inputPath);
    const auto outputFile = resolve (options.outputPath);
    const auto presetFile = options.presetPath.isNotEmpty() ? resolve (options.presetPath) : juce::File();

    TemporaryHome temporaryHome;
    const auto home = options.homePath.isNotEmpty() ? resolve (options.homePath) : temporaryHome.folder;
    if (home == juce::File() || ! home.createDirectory())
        return refuse ("cannot make a home folder for the factory presets");
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    juce::ScopedJuceInitialiser_GUI juceInit;

    // Input.
    const auto inputName = inputFile.getFullPathName();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (inputFile));
    if (reader == nullptr || reader->sampleRate <= 0.0 || reader->numChannels == 0 || reader->lengthInSamples <= 0)
        return refuse ("cannot read " + inputName);

    if (const auto problem = keltav::sampleRateProblem (reader->sampleRate); problem.isNotEmpty())
        return refuse (inputName + ": " + problem);

    const auto canHold = framesTheFileCanHold (*reader, inputFile.getSize());
    if (reader->lengthInSamples > canHold)
        return refuse (inputName + ": its header promises " + juce::String (reader->lengthInSamples)
                       + " frames, the file holds at most " + juce::String (canHold));
    if (reader->lengthInSamples > std::numeric_limits<int>::max())
        return refuse (inputName + " is too long");

    const double rate = reader->sampleRate;
    const int length = (int) reader->lengthInSamples;

    // Processor.
    auto processor = std::make_unique<KelTavAmpAudioProcessor>();
    runFirstTick (*processor);

    const int ins = options.mono ? 1 : 2;
    const int outs = options.mono ? 1 : 2;
    {
        KelTavAmpAudioProcessor::BusesLayout layout;
        layout.inputBuses.add (options.mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        layout.outputBuses.add (options.mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        if (! processor->setBusesLayout (layout))
            return refuse ("layout refused");
    }

    if (options.presetPath.isNotEmpty() && ! loadPresetFile (*processor, presetFile))
        return refuse ("cannot read preset " + options.presetPath);

    for (const auto& [id, value] : options.settings)
    {
        auto* param = processor->parameters.getParameter (id);
        if (param == nullptr)
            return refuse ("no parameter " + id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    processor->setAmpOversampling (! options.hostRate);
    processor->setRateAndBufferSizeDetails (rate, options.maxBlock);
    processor->prepareToPlay (rate, options.maxBlock);

    // The output goes to a temporary beside the old one and replaces it only once it is
    // on disk whole: a full disk leaves the old output as it was. A render killed before
    // it finished left its temporary behind.
    keltav::removeStaleSavingFilesOf (outputFile);
    keltav::FileReplacement replacement (outputFile);
    std::unique_ptr<juce::AudioFormatWriter> writer;
    if (auto stream = replacement.createStream())
    {
        writer.reset (juce::WavAudioFormat().createWriterFor (stream.get(), rate, (unsigned int) outs, 32, {}, 0));
        if (writer != nullptr)
            stream.release();
    }
    // Refused writes name the reason and say that an older output is still there.
    const auto cannotWrite = [&outputFile, &replacement]
    {
        auto text = "cannot write " + outputFile.getFullPathName();
        if (const auto reason = replacement.getFailure().reason; reason.isNotEmpty())
            text << ": " << reason;
        if (outputFile.existsAsFile())
            text << " (the old file is kept)";
        return refuse (text);
    };
    if (writer == nullptr)
        return cannotWrite();

    // The file is read, run and written a piece of whole blocks at a time. File channel c
    // feeds input c; a file with fewer channels repeats its last one. The input runs on by
    // the latency in silence, and the output's first samples, which come before the
    // input's first, are dropped.
    const int latency = processor->getLatencySamples();
    const int channels = std::max (ins, outs);
    const int piece = options.block * std::max (1, 16384 / options.block);
    const int total = length + latency;
    juce::AudioBuffer<float> input ((int) reader->numChannels, piece), output (outs, piece);
    juce::AudioBuffer<float> block (channels, std::min (options.block, total));
    juce::MidiBuffer midi;
    Levels inputLevels, outputLevels;

    for (int start = 0; start < total; start += piece)
    {
        const int inPiece = std::clamp (length - start, 0, piece);
        if (inPiece > 0)
        {
            if (! reader->read (&input, 0, inPiece, start, true, true))
                return refuse ("cannot read " + inputName);
            inputLevels.add (input, inPiece);
        }

        int written = 0;
        for (int pos = start; pos < std::min (total, start + piece); pos += options.block)
        {
            const int n = std::min (options.block, total - pos);
            block.setSize (channels, n, false, false, true);
            block.clear();
            if (pos < length)
                for (int ch = 0; ch < ins; ++ch)
                    block.copyFrom (ch, 0, input, std::min (ch, input.getNumChannels() - 1), pos - start, std::min (n, length - pos));

            processor->processBlock (block, midi);

            const int skip = std::max (0, latency - pos);
            if (skip < n)
                for (int ch = 0; ch < outs; ++ch)
                    output.copyFrom (ch, written, block, ch, skip, n - skip);
            written += std::max (0, n - skip);
        }

        if (written > 0)
        {
            outputLevels.add (output, written);
            if (! writer->writeFromAudioSampleBuffer (output, 0, written))
                return cannotWrite();
        }
    }

    processor->releaseResources();
    processor.reset();
    reader.reset();
    writer.reset();   // finishes the header

    if (! replacement.commit())
        return cannotWrite();

    inputLevels.print ("input", inputFile.getFullPathName(), rate);
    outputLevels.print ("output", outputFile.getFullPathName(), rate);
    return 0;
}
