#include "processor/UserIRFiles.h"
#include "processor/PluginProcessor.h"
#include "processor/ProcessorEngine.h"
#include "processor/EmbeddedResources.h"

#include <cmath>
#include <cstring>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace keltav
{
    namespace
    {
        bool hasImpulseResponseExtension (const juce::File& file)
        {
            const auto ext = file.getFileExtension().toLowerCase();
            return ext == ".wav" || ext == ".aif" || ext == ".aiff";
        }

        // Reads a regular file of at most maxBytes whole. Opening never blocks (a FIFO
        // would wait for a writer) and the type is checked on the opened descriptor,
        // so nothing can be swapped in between the check and the read.
        bool readRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data)
        {
           #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
            const auto path = file.getFullPathName();

            struct stat info {};
            if (::stat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
                return false;

            const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0)
                return false;

            bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode)
                      && info.st_size > 0 && (juce::int64) info.st_size <= maxBytes;

            if (ok)
            {
                data.setSize ((size_t) info.st_size, false);
                size_t got = 0;

                while (got < data.getSize())
                {
                    const auto r = ::read (fd, static_cast<char*> (data.getData()) + got, data.getSize() - got);
                    if (r > 0)
                        got += (size_t) r;
                    else if (r < 0 && errno == EINTR)
                        continue;
                    else
                        break;
                }

                ok = got > 0;
                data.setSize (got, false);
            }

            ::close (fd);
            return ok && data.getSize() > 0;
           #else
            if (file.getFullPathName().startsWith ("\\\\") || ! file.existsAsFile() || file.isDirectory())
                return false;

            const auto size = file.getSize();
            if (size <= 0 || size > maxBytes || ! file.loadFileAsData (data))
                return false;

            return data.getSize() > 0 && (juce::int64) data.getSize() <= maxBytes;
           #endif
        }
    }

    namespace
    {
        bool allFinite (const juce::AudioBuffer<float>& b) noexcept
        {
            for (int ch = 0; ch < b.getNumChannels(); ++ch)
            {
                const auto* x = b.getReadPointer (ch);
                for (int i = 0; i < b.getNumSamples(); ++i)
                    if (! std::isfinite (x[i]))
                        return false;
            }
            return true;
        }
    }

    void hideAudioFileMetadata (juce::MemoryBlock& bytes) noexcept
    {
        auto* d = static_cast<unsigned char*> (bytes.getData());
        const size_t size = bytes.getSize();
        if (d == nullptr || size < 12 || std::memcmp (d, "FORM", 4) != 0)
            return;

        for (size_t pos = 12; pos + 8 <= size;)
        {
            auto* id = d + pos;
            const auto length = (juce::uint64) juce::ByteOrder::bigEndianInt (id + 4);

            if (std::memcmp (id, "COMM", 4) != 0 && std::memcmp (id, "SSND", 4) != 0 && std::memcmp (id, "FVER", 4) != 0)
                std::memcpy (id, "JUNK", 4);

            // Chunks are padded to an even length; one that runs past the end is the last.
            const auto next = (juce::uint64) pos + 8 + length + (length & 1);
            if (next > size)
                break;
            pos = (size_t) next;
        }
    }

    LoadedUserIRs loadUserIRFiles (const juce::StringArray& paths, const UserIRFileLimits& limits)
    {
        LoadedUserIRs result;

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        juce::int64 loadedBytes = 0;

        for (const auto& rawPath : paths)
        {
            if ((int) result.irs.size() >= limits.maxCount)
                break;

            if (rawPath.isEmpty() || ! juce::File::isAbsolutePath (rawPath))
                continue;

            const juce::File file (rawPath);
            if (file.getFullPathName().isEmpty() || ! hasImpulseResponseExtension (file))
                continue;

            auto* format = formats.findFormatForFileExtension (file.getFileExtension());
            if (format == nullptr)
                continue;

            juce::MemoryBlock bytes;
            if (! readRegularFile (file, limits.maxFileBytes, bytes))
                continue;

            if (file.hasFileExtension (".wav"))
            {
                juce::MemoryBlock plain;
                if (! resources::makePlainWavCopy (bytes.getData(), bytes.getSize(), plain))
                    continue;
                bytes.swapWith (plain);
            }
            else
            {
                hideAudioFileMetadata (bytes);
            }

            std::unique_ptr<juce::AudioFormatReader> reader (
                format->createReaderFor (new juce::MemoryInputStream (bytes, false), true));

            if (reader == nullptr || ! (reader->sampleRate > 0.0) || reader->numChannels <= 0 || reader->lengthInSamples <= 0)
                continue;

            // JUCE's readers decode only these depths, and a header with another one (or
            // with frames wider than their read buffer) can make the AIFF reader divide by
            // zero or loop for ever.
            const auto bits = reader->bitsPerSample;
            if ((bits != 8 && bits != 16 && bits != 24 && bits != 32) || reader->numChannels > 64)
                continue;

            if ((double) reader->lengthInSamples / reader->sampleRate > limits.maxSeconds)
                continue;

            // A header may promise more than the file holds: every sample of every channel
            // takes at least one byte.
            const auto fileBytes = (juce::int64) bytes.getSize();
            const auto length = reader->lengthInSamples;
            if (length > fileBytes || (juce::int64) reader->numChannels * length > fileBytes)
                continue;

            const int numSamples = (int) std::min<juce::int64> (length, 2147483647);
            const juce::int64 monoBytes = 4 * (juce::int64) numSamples;
            if (loadedBytes + monoBytes > limits.maxTotalBytes)
                continue;

            juce::AudioBuffer<float> all ((int) reader->numChannels, numSamples);
            if (! reader->read (&all, 0, numSamples, 0, true, true))
                continue;

            // A float file may hold NaN or infinite samples; convolved, one of them would
            // leave the output non-finite for good.
            if (! allFinite (all))
                continue;

            juce::AudioBuffer<float> mono (1, numSamples);
            if (all.getNumChannels() == 1)
            {
                mono.copyFrom (0, 0, all, 0, 0, numSamples);
            }
            else
            {
                mono.copyFrom (0, 0, all.getReadPointer (0), numSamples, 0.5f);
                mono.addFrom (0, 0, all, 1, 0, numSamples, 0.5f);
            }

            const auto range = mono.findMinMax (0, 0, numSamples);
            if (range.getStart() == 0.0f && range.getEnd() == 0.0f)
                continue;

            ampcore::UserIRBank::IR ir;
            ir.buffer = std::move (mono);
            ir.sampleRate = reader->sampleRate;
            ir.name = file.getFileNameWithoutExtension();
            ir.path = file.getFullPathName();

            result.paths.add (ir.path);
            result.irs.push_back (std::move (ir));
            loadedBytes += monoBytes;
        }

        return result;
    }

    int findUserIRByPath (const juce::StringArray& loadedPaths, const juce::String& path)
    {
        const auto trimmed = path.trim();
        if (trimmed.isEmpty() || ! juce::File::isAbsolutePath (trimmed))
            return 0;

        const auto wanted = juce::File (trimmed).getFullPathName();
        const bool caseSensitive = juce::File::areFileNamesCaseSensitive();

        for (int i = 0; i < loadedPaths.size(); ++i)
        {
            const auto& candidate = loadedPaths[i];
            if (caseSensitive ? candidate == wanted : candidate.equalsIgnoreCase (wanted))
                return i + 1;
        }

        return 0;
    }

    juce::String userIRPathAt (const juce::StringArray& paths, bool use, int index)
    {
        if (use && index >= 1 && index <= paths.size())
            return paths[index - 1];
        return {};
    }
}

//==============================================================================
juce::StringArray KelTavAmpAudioProcessor::getUserIRPaths() const
{
    return userIRBank.paths();
}

juce::StringArray KelTavAmpAudioProcessor::getUserIRNames() const
{
    return userIRBank.names();
}

void KelTavAmpAudioProcessor::setUserIRBank (std::vector<ampcore::UserIRBank::IR> irs)
{
    userIRBank.store (std::move (irs));
    requestAsyncUpdate();
    requestPresetModifiedCheck();
}

int KelTavAmpAudioProcessor::getUserIRIndex (int cab) const
{
    return engine->ampChainL.getUserIrIndex (cab == 2 ? 2 : 1);
}

void KelTavAmpAudioProcessor::clearUserIR (int cab)
{
    const int c = cab == 2 ? 2 : 1;
    engine->ampChainL.clearUserIr (c);
    engine->ampChainR.clearUserIr (c);
    requestAsyncUpdate();
    requestPresetModifiedCheck();
}

void KelTavAmpAudioProcessor::selectUserIR (int cab, int index)
{
    const int c = cab == 2 ? 2 : 1;
    engine->ampChainL.selectUserIr (c, index);
    engine->ampChainR.selectUserIr (c, index);
    requestAsyncUpdate();
    requestPresetModifiedCheck();
}
