/*
 * Loads user impulse-response files named by absolute paths into mono float buffers, turning down
 * each one with a short reason, and connects the processor's user-IR bank and cabinet choice to
 * the engine. loadUserIRFiles walks the paths in order and checks each path and its extension.
 * readResponse then reads the whole file within the byte limit and checks its structure. It
 * rewrites a WAV as a plain copy or renames an AIFF file's metadata chunks, opens the bytes with a
 * JUCE reader, and checks sample format, rate, length, the shared memory budget, finiteness and
 * silence before mixing to mono. The processor methods at the end pass work to the bank or to both
 * channel chains, then ask for an async update and a preset-modified check.
 */
#include "processor/UserIRFiles.h"
#include "processor/AudioFileHeader.h"
#include "processor/PluginProcessor.h"
#include "processor/ProcessorEngine.h"
#include "processor/EmbeddedResources.h"
#include "processor/SafeFileAccess.h"

#include <cmath>
#include <cstring>

namespace keltav
{
    namespace
    {
        bool hasImpulseResponseExtension (const juce::File& file)
        {
            // Lower-cased first, so ".WAV" or ".Aiff" pass too; getFileExtension includes the
            // leading dot.
            const auto ext = file.getFileExtension().toLowerCase();
            return ext == ".wav" || ext == ".aif" || ext == ".aiff";
        }

        // Stops at the first NaN or infinity; a buffer with no channels or no samples counts as
        // finite.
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
        // Only FORM (AIFF) data is touched; RIFF/WAV bytes and blocks shorter than the 12-byte
        // FORM header (ID, size, form type) return unchanged.
        if (d == nullptr || size < 12 || std::memcmp (d, "FORM", 4) != 0)
            return;

        // Each chunk header is 8 bytes, a four-character ID and a big-endian 32-bit length, so the
        // loop runs only while a whole header lies inside the block.
        for (size_t pos = 12; pos + 8 <= size;)
        {
            auto* id = d + pos;
            // Widened to 64 bits so that pos + 8 + length + pad cannot wrap, even for a length
            // near 4 GiB.
            const auto length = (juce::uint64) juce::ByteOrder::bigEndianInt (id + 4);

            // Only the ID is overwritten; the length stays, so the reader can still skip the
            // renamed chunk by its size.
            if (std::memcmp (id, "COMM", 4) != 0 && std::memcmp (id, "SSND", 4) != 0 && std::memcmp (id, "FVER", 4) != 0)
                std::memcpy (id, "JUNK", 4);

            // Chunks are padded to an even length; one that runs past the end is the last.
            const auto next = (juce::uint64) pos + 8 + length + (length & 1);
            if (next > size)
                break;
            // Example: a chunk at 12 with length 5 gives next = 12 + 8 + 5 + 1 = 26, the pad byte
            // included.
            pos = (size_t) next;
        }
    }

    namespace
    {
        // Seconds as a player reads them, with as many decimals as it takes to tell them
        // from the limit they are set against.
        juce::String secondsText (double seconds, double against)
        {
            // Example: secondsText (3.04, 3.0) tries "3.0" against "3.0" (equal), then "3.04"
            // against "3.00" (different), and gives "3.04 s"; it stops at 4 decimals even if the
            // texts still match.
            int decimals = seconds < 1.0 ? 2 : 1;
            while (decimals < 4 && juce::String (seconds, decimals) == juce::String (against, decimals))
                ++decimals;
            return juce::String (seconds, decimals) + " s";
        }

        juce::String megabytesText (juce::int64 bytes)
        {
            const auto mb = (double) bytes / (1024.0 * 1024.0);
            // Counted in MiB: 3145728 bytes gives exactly 3.0 and prints "3 MB", while 3.5 MiB
            // prints "3.5 MB".
            return (mb == std::floor (mb) ? juce::String ((int) mb) : juce::String (mb, 1)) + " MB";
        }

        // One reason for a response too long to take, in its length: against the longest a
        // response may be, or, where the file's rate and sample size fill the largest file
        // sooner, against what that file holds at them.
        juce::String lengthProblem (const AudioFileHeader& header, juce::int64 fileBytes, const UserIRFileLimits& limits)
        {
            const auto seconds = header.seconds();
            const auto bytesPerSecond = header.sampleRate * (double) header.bytesPerFrame();
            // fitting is the number of seconds that maxFileBytes holds at this format. At 192000
            // Hz and 8 bytes per frame that is 1536000 bytes a second, so about 2.05 s fit in 3
            // MiB, under the 3 s limit. A zero rate or frame size falls back to maxSeconds, so the
            // first branch below cannot fire.
            const auto fitting = bytesPerSecond > 0.0 ? (double) limits.maxFileBytes / bytesPerSecond : limits.maxSeconds;

            // The file-size reason is given only when the file really is over the byte limit and
            // its format makes that limit the tighter one.
            if (fileBytes > limits.maxFileBytes && fitting < limits.maxSeconds && seconds > fitting)
                return secondsText (seconds, fitting) + " long; at its rate and sample size at most "
                     + secondsText (fitting, seconds) + " fit in the " + megabytesText (limits.maxFileBytes) + " a file may take";
            if (seconds > limits.maxSeconds)
                return secondsText (seconds, limits.maxSeconds) + " long; an impulse response may last at most "
                     + juce::String (limits.maxSeconds, 1) + " s";
            // Empty means the length is within both limits.
            return {};
        }

        // Why a file could not be read whole, in one reason.
        juce::String readProblem (const juce::File& file, const UserIRFileLimits& limits)
        {
            juce::String systemReason;
            // The file is checked again so that a failed whole-file read can be named by its
            // cause.
            switch (checkRegularFile (file, limits.maxFileBytes, &systemReason))
            {
                case FileReadProblem::missing:     return "missing";
                case FileReadProblem::notRegular:  return "not a regular file";
                case FileReadProblem::empty:       return "empty";
                case FileReadProblem::unreadable:  return "cannot be read: " + systemReason;
                case FileReadProblem::none:        return "cannot be read";   // changed while it was read
                // Only an oversized file goes on to the header check below.
                case FileReadProblem::tooLarge:    break;
            }

            // Too large to read whole: its header tells its length, the player's measure.
            const auto fileBytes = file.getSize();
            juce::MemoryBlock start;
            // The first 64 KiB are enough for the header. If it cannot be read, or it shows no
            // rate or length problem, the plain size text below is used.
            if (readRegularFileStart (file, 65536, start))
                if (const auto header = readAudioFileHeader (start.getData(), start.getSize(), fileBytes))
                {
                    if (const auto rate = sampleRateProblem (header->sampleRate); rate.isNotEmpty())
                        return rate;
                    if (const auto length = lengthProblem (*header, fileBytes, limits); length.isNotEmpty())
                        return length;
                }

            // Example: a 5 MiB file gives "5 MB, larger than the 3 MB a file may take".
            return megabytesText (fileBytes) + ", larger than the " + megabytesText (limits.maxFileBytes) + " a file may take";
        }

        // One file of a bank into ir; the reason it was refused, or an empty text.
        juce::String readResponse (const juce::File& file, juce::AudioFormat& format, const UserIRFileLimits& limits,
                                   juce::int64 bytesLeft, ampcore::UserIRBank::IR& ir)
        {
            juce::MemoryBlock bytes;
            // The whole file goes into memory within maxFileBytes; on failure readProblem finds
            // the reason.
            if (! readRegularFile (file, limits.maxFileBytes, bytes))
                return readProblem (file, limits);

            // The structure is checked on the raw bytes before any JUCE reader sees them.
            if (const auto problem = audioFileStructureProblem (bytes.getData(), bytes.getSize(), file.getFileExtension());
                problem.isNotEmpty())
                return problem;

            if (file.hasFileExtension (".wav"))
            {
                juce::MemoryBlock plain;
                if (! resources::makePlainWavCopy (bytes.getData(), bytes.getSize(), plain))
                    return "not a readable WAV file";
                // swapWith puts the plain copy in place without copying it a second time.
                bytes.swapWith (plain);

                // JUCE's reader takes floats of 32 bits only.
                juce::String problem;
                // Any result other than refused goes on with the bytes as narrowDoubleWav left
                // them.
                if (narrowDoubleWav (bytes, problem) == DoubleWav::refused)
                    return problem;
            }
            else
            {
                hideAudioFileMetadata (bytes);
            }

            // The stream refers to bytes without copying them. bytes is declared before reader, so
            // it outlives the reader. If opening fails, the stream is deleted.
            std::unique_ptr<juce::AudioFormatReader> reader (
                format.createReaderFor (new juce::MemoryInputStream (bytes, false), true));

            // Written as ! (rate > 0) so that a NaN rate is refused as well.
            if (reader == nullptr || ! (reader->sampleRate > 0.0) || reader->numChannels <= 0 || reader->lengthInSamples <= 0)
                return "not a readable audio file";

            // JUCE's readers decode only these depths, and a header with another one (or
            // with frames wider than their read buffer) can make the AIFF reader divide by
            // zero or loop for ever.
            const auto bits = reader->bitsPerSample;
            if ((bits != 8 && bits != 16 && bits != 24 && bits != 32) || reader->numChannels > 64)
                return "a sample format that cannot be read";

            // Resampling a response from a rate no host runs at takes seconds and gives
            // nothing that can be heard.
            if (const auto problem = sampleRateProblem (reader->sampleRate); problem.isNotEmpty())
                return problem;

            // Example: 192000 frames at 48000 Hz is 4.0 s, over 3.0 s. A header is built from the
            // reader's values so the wording matches the oversize-file path.
            if ((double) reader->lengthInSamples / reader->sampleRate > limits.maxSeconds)
            {
                AudioFileHeader header;
                header.sampleRate = reader->sampleRate;
                header.numChannels = (int) reader->numChannels;
                header.bitsPerSample = (int) bits;
                header.numFrames = reader->lengthInSamples;
                return lengthProblem (header, (juce::int64) bytes.getSize(), limits);
            }

            // A header may promise more than the file holds: every sample of every channel
            // takes at least one byte.
            const auto fileBytes = (juce::int64) bytes.getSize();
            const auto length = reader->lengthInSamples;
            // Example: a stereo header claiming 1000000 frames in a 100000-byte file needs 2000000
            // bytes and is refused.
            if (length > fileBytes || (juce::int64) reader->numChannels * length > fileBytes)
                return headerClaimsMoreText;

            // Clamped to int range for AudioBuffer. The check above already keeps length at or
            // below the file's byte count.
            const int numSamples = (int) std::min<juce::int64> (length, 2147483647);
            // Counted at 4 bytes per mono float sample, the same measure loadUserIRFiles adds
            // after each accepted file.
            if (4 * (juce::int64) numSamples > bytesLeft)
                return "over the memory all responses may take together";

            juce::AudioBuffer<float> all ((int) reader->numChannels, numSamples);
            if (! reader->read (&all, 0, numSamples, 0, true, true))
                return "not a readable audio file";

            // A float file may hold NaN or infinite samples; convolved, one of them would
            // leave the output non-finite for good.
            if (! allFinite (all))
                return "holds samples that are not finite";

            juce::AudioBuffer<float> mono (1, numSamples);
            if (all.getNumChannels() == 1)
            {
                // A mono file is copied as it is.
                mono.copyFrom (0, 0, all, 0, 0, numSamples);
            }
            else
            {
                // Two or more channels: the mono sample is half of channel 0 plus half of channel
                // 1, so L 0.8 and R 0.2 give 0.5. Channels after the second are not used.
                mono.copyFrom (0, 0, all.getReadPointer (0), numSamples, 0.5f);
                mono.addFrom (0, 0, all, 1, 0, numSamples, 0.5f);
            }

            const auto range = mono.findMinMax (0, 0, numSamples);
            // Only an exactly all-zero response counts as silent; any nonzero sample passes.
            if (range.getStart() == 0.0f && range.getEnd() == 0.0f)
                return "silent";

            // ir is filled only on success, so a refused file leaves it untouched.
            ir.buffer = std::move (mono);
            ir.sampleRate = reader->sampleRate;
            ir.name = file.getFileNameWithoutExtension();
            ir.path = file.getFullPathName();
            return {};
        }
    }

    bool isUsableSampleRate (double rate) noexcept
    {
        // Both ends are inclusive, so 8000 and 384000 pass; NaN fails both comparisons.
        return rate >= lowestSampleRate && rate <= highestSampleRate;
    }

    juce::String sampleRateProblem (double rate)
    {
        if (isUsableSampleRate (rate))
            return {};

        // Whole hertz, never in exponent form (a header holds an integer or an 80-bit float).
        const auto hertz = [] (double r)
        {
            // llround is used only on finite values below 1e15, so the int64 cast cannot overflow;
            // 44100.4 prints "44100". Infinity and NaN fall back to String (double).
            return std::isfinite (r) && std::abs (r) < 1.0e15 ? juce::String ((juce::int64) std::llround (r)) : juce::String (r);
        };
        return "sample rate " + hertz (rate) + " Hz is outside " + hertz (lowestSampleRate) + " to " + hertz (highestSampleRate) + " Hz";
    }

    LoadedUserIRs loadUserIRFiles (const juce::StringArray& paths, const UserIRFileLimits& limits)
    {
        LoadedUserIRs result;

        juce::AudioFormatManager formats;
        // A fresh format manager for each call, owning the formats used by each reader below.
        formats.registerBasicFormats();

        juce::int64 loadedBytes = 0;

        for (const auto& rawPath : paths)
        {
            // Only accepted files count towards maxCount. Once it is reached, the remaining paths
            // are neither loaded nor listed as refused.
            if ((int) result.irs.size() >= limits.maxCount)
                break;

            // Reasons are recorded against the path exactly as given, not the normalised one.
            const auto refuse = [&result, &rawPath] (const juce::String& reason) { result.refused.add (rawPath + ": " + reason); };

            if (rawPath.isEmpty() || ! juce::File::isAbsolutePath (rawPath))
            {
                refuse ("not an absolute path");
                continue;
            }

            const juce::File file (rawPath);
            auto* format = formats.findFormatForFileExtension (file.getFileExtension());
            // format is null when no registered format handles the extension, which is refused in
            // the same way as a wrong ending.
            if (file.getFullPathName().isEmpty() || ! hasImpulseResponseExtension (file) || format == nullptr)
            {
                refuse ("not a .wav, .aif or .aiff file");
                continue;
            }

            ampcore::UserIRBank::IR ir;
            // The budget passed on is what remains of maxTotalBytes after the files accepted so
            // far.
            if (const auto reason = readResponse (file, *format, limits, limits.maxTotalBytes - loadedBytes, ir);
                reason.isNotEmpty())
            {
                refuse (reason);
                continue;
            }

            // 4 bytes per mono sample, matching the budget check in readResponse.
            loadedBytes += 4 * (juce::int64) ir.buffer.getNumSamples();
            result.paths.add (ir.path);
            result.irs.push_back (std::move (ir));
        }

        return result;
    }

    int findUserIRByPath (const juce::StringArray& loadedPaths, const juce::String& path)
    {
        const auto trimmed = path.trim();
        // Returns 0 for an empty or relative path, so 0 can stand for "none" next to the 1-based
        // results.
        if (trimmed.isEmpty() || ! juce::File::isAbsolutePath (trimmed))
            return 0;

        // Put through getFullPathName, the same form loadUserIRFiles stores. Example: loaded
        // {"/a.wav", "/b.wav"} and " /b.wav " give 2.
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
        // The index is 1-based like findUserIRByPath's result: index 1 gives paths[0], and 0 or
        // anything past the end gives empty.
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
    // Called after loadUserIRFiles, the bank takes ownership of the loaded responses.
    userIRBank.store (std::move (irs));
    requestAsyncUpdate();
    requestPresetModifiedCheck();
}

int KelTavAmpAudioProcessor::getUserIRBankGeneration() const noexcept
{
    return userIRBank.generation.load();
}

int KelTavAmpAudioProcessor::getUserIRIndex (int cab) const
{
    // Read from the left chain only; clearUserIR and selectUserIR always set both chains together.
    // Any cab other than 2 means cab 1.
    return engine->ampChainL.getUserIrIndex (cab == 2 ? 2 : 1);
}

void KelTavAmpAudioProcessor::clearUserIR (int cab)
{
    const int c = cab == 2 ? 2 : 1;
    // Both chains are changed so that left and right stay on the same response.
    engine->ampChainL.clearUserIr (c);
    engine->ampChainR.clearUserIr (c);
    requestAsyncUpdate();
    requestPresetModifiedCheck();
}

void KelTavAmpAudioProcessor::selectUserIR (int cab, int index)
{
    const int c = cab == 2 ? 2 : 1;
    // The same index goes to both chains; any cab other than 2 is treated as cab 1.
    engine->ampChainL.selectUserIr (c, index);
    engine->ampChainR.selectUserIr (c, index);
    requestAsyncUpdate();
    requestPresetModifiedCheck();
}
