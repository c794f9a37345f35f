/*
 * Reads and checks the headers of RIFF/WAVE and FORM/AIFF or AIFF-C files straight from their
 * bytes, sharing small byte readers and a chunk walk capped at maxChunks. readAudioFileHeader
 * takes only a file's first bytes, so its walks accept chunks whose bodies lie beyond those bytes
 * and bound the frame count by fileSize instead. audioFileStructureProblem gets the whole file, so
 * there a chunk running past the end means a file cut short, and the answer is a message or an
 * empty string. narrowDoubleWav rewrites a 64-bit float WAV in memory as 32-bit floats. Nothing is
 * kept between calls.
 */
#include "processor/AudioFileHeader.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace keltav
{
namespace
{
    using Bytes = const juce::uint8*;

    // Little-endian readers for WAV and big-endian ones for AIFF: the bytes 0x34 0x12 give 0x1234
    // from le16 and 0x3412 from be16.
    juce::uint32 le16 (Bytes p) noexcept { return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8); }
    juce::uint32 le32 (Bytes p) noexcept { return le16 (p) | (le16 (p + 2) << 16); }
    juce::uint32 be16 (Bytes p) noexcept { return ((juce::uint32) p[0] << 8) | (juce::uint32) p[1]; }
    juce::uint32 be32 (Bytes p) noexcept { return (be16 (p) << 16) | be16 (p + 2); }

    // Compares exactly four bytes, so the caller must have four readable bytes at p.
    bool is (Bytes p, const char* tag) noexcept { return std::memcmp (p, tag, 4) == 0; }

    // The 80-bit extended float AIFF stores its rate in; NaN for infinities and NaNs.
    double fromExtended (Bytes p) noexcept
    {
        // Sign in the top bit, a 15-bit exponent biased by 16383, then a 64-bit mantissa whose
        // integer bit is explicit. For 44100 the exponent is 16398 and the mantissa 0xAC44 shifted
        // up 48 bits, so ldexp scales by 2^(16398 - 16446) and gives back 44100.
        const int exponent = (int) (be16 (p) & 0x7fff);
        const auto mantissa = ((juce::uint64) be32 (p + 2) << 32) | be32 (p + 6);
        if (exponent == 0x7fff)
            return std::numeric_limits<double>::quiet_NaN();
        const auto value = std::ldexp ((double) mantissa, exponent - 16383 - 63);
        return (p[0] & 0x80) != 0 ? -value : value;
    }

    // WAVE_FORMAT_EXTENSIBLE names its format by a GUID whose first two bytes are the
    // plain format tag and whose rest is always this.
    constexpr juce::uint8 extensibleGuidTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                     0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };

    // The format tag a WAV format chunk of that size stands for.
    juce::uint32 wavFormatTag (Bytes format, juce::uint64 formatSize) noexcept
    {
        const auto tag = le16 (format);
        // The sub-format sits at offset 24 only when the chunk reaches 40 bytes. A shorter
        // extensible chunk keeps the tag 0xfffe, which readWavHeader refuses and narrowDoubleWav
        // passes over as not double.
        if (tag == 0xfffe && formatSize >= 40 && std::memcmp (format + 26, extensibleGuidTail, sizeof (extensibleGuidTail)) == 0)
            return le16 (format + 24);
        return tag;
    }

    // Caps every walk except narrowDoubleWav's, so a run of 8-byte chunks cannot loop over a huge
    // buffer.
    constexpr int maxChunks = 4096;   // a header of nothing but tiny chunks ends the walk

    std::optional<AudioFileHeader> readWavHeader (Bytes b, size_t size, juce::int64 fileSize)
    {
        Bytes format = nullptr;
        juce::uint64 formatSize = 0, dataStart = 0, dataSize = 0;
        bool dataSeen = false;

        juce::uint64 pos = 12;
        // Stops once both chunks are found, when no whole chunk header is left in the buffer, or
        // at the cap. pos is 64-bit, so a size near 4 GB cannot wrap it.
        for (int n = 0; n < maxChunks && pos + 8 <= size && (format == nullptr || ! dataSeen); ++n)
        {
            const auto chunkSize = (juce::uint64) le32 (b + pos + 4);
            const auto body = pos + 8;
            // Only the first 16 to 40 bytes of the format must be in the buffer: all that this
            // function and wavFormatTag read from it.
            if (format == nullptr && is (b + pos, "fmt ") && chunkSize >= 16 && body + std::min<juce::uint64> (chunkSize, 40) <= size)
            {
                format = b + body;
                formatSize = chunkSize;
            }
            else if (! dataSeen && is (b + pos, "data"))
            {
                // The data body may lie beyond the bytes in hand; only where it starts and what it
                // claims are kept.
                dataSeen = true;
                dataStart = body;
                dataSize = chunkSize;
            }
            // Chunk bodies are padded to an even length: a 5-byte chunk at 12 moves the walk to 12
            // + 8 + 5 + 1 = 26.
            pos = body + chunkSize + (chunkSize & 1);
        }

        if (format == nullptr || ! dataSeen)
            return std::nullopt;

        const auto tag = wavFormatTag (format, formatSize);
        AudioFileHeader h;
        h.numChannels = (int) le16 (format + 2);
        h.sampleRate = (double) le32 (format + 4);
        h.bitsPerSample = (int) le16 (format + 14);
        // Only integer PCM (1) and IEEE float (3) are accepted.
        if ((tag != 1 && tag != 3) || h.numChannels == 0 || h.sampleRate <= 0.0 || h.bitsPerSample == 0)
            return std::nullopt;

        // The data bytes the file really holds. A claim of 1000 bytes at offset 44 in a 544-byte
        // file leaves 500, which is 125 frames of 16-bit stereo. The check above keeps
        // bytesPerFrame above zero.
        const auto held = std::min<juce::int64> ((juce::int64) dataSize, std::max<juce::int64> (0, fileSize - (juce::int64) dataStart));
        h.numFrames = held / h.bytesPerFrame();
        return h;
    }

    std::optional<AudioFileHeader> readAiffHeader (Bytes b, size_t size, juce::int64 fileSize, bool compressed)
    {
        std::optional<AudioFileHeader> h;
        juce::int64 soundBytes = -1;

        juce::uint64 pos = 12;
        for (int n = 0; n < maxChunks && pos + 8 <= size && (! h.has_value() || soundBytes < 0); ++n)
        {
            const auto chunkSize = (juce::uint64) be32 (b + pos + 4);
            const auto body = pos + 8;
            if (! h.has_value() && is (b + pos, "COMM") && chunkSize >= 18 && body + 18 <= size)
            {
                AudioFileHeader c;
                // COMM holds channels (2 bytes), frames (4), bits (2) and an 80-bit rate: 18
                // bytes. AIFF-C adds its compression type at 18.
                c.numChannels = (int) be16 (b + body);
                c.numFrames = (juce::int64) be32 (b + body + 2);
                c.bitsPerSample = (int) be16 (b + body + 6);
                c.sampleRate = fromExtended (b + body + 8);
                // An AIFF-C COMM too short to hold a type is read as plain samples.
                if (compressed && chunkSize >= 22 && body + 22 <= size)
                {
                    const auto* type = b + body + 18;
                    if (is (type, "fl32") || is (type, "FL32") || is (type, "fl64") || is (type, "FL64"))
                        c.bitsPerSample = type[2] == '3' ? 32 : 64;
                    else if (! is (type, "NONE") && ! is (type, "sowt") && ! is (type, "twos"))
                    {
                        return std::nullopt;   // compressed: its size says nothing of its length
                    }
                }
                h = c;
            }
            else if (soundBytes < 0 && is (b + pos, "SSND") && chunkSize >= 8)
            {
                // SSND's body starts with 8 bytes of offset and block size, so the samples are
                // what comes after them, bounded by what the file holds past those bytes.
                soundBytes = std::min<juce::int64> ((juce::int64) chunkSize - 8, std::max<juce::int64> (0, fileSize - (juce::int64) body - 8));
            }
            pos = body + chunkSize + (chunkSize & 1);
        }

        if (! h.has_value() || h->numChannels == 0 || h->bitsPerSample == 0
            || ! std::isfinite (h->sampleRate) || h->sampleRate <= 0.0)
            return std::nullopt;

        // The frames the header promises, as far as the file holds them.
        const auto held = soundBytes >= 0 ? soundBytes : fileSize;
        // Without an SSND among the bytes in hand, the whole file size is the bound.
        h->numFrames = std::min (h->numFrames, held / h->bytesPerFrame());
        return h;
    }

    const char* const notWavOrAiff = "not a WAV or AIFF file";
    const char* const noFrames = "no audio frames";
    // The same text as headerClaimsMoreText, so callers can compare against that constant.
    const char* const claimsMore = headerClaimsMoreText;

    // A chunk of a RIFF or FORM file: its tag, where its body starts and how long its
    // header says it is.
    struct Chunk
    {
        Bytes tag;
        juce::uint64 body, size;
    };

    // Visits the chunks after the 12-byte file header until visit gives false. False when
    // a chunk reached before that runs past the end of the file.
    template <typename Visit>
    bool walkChunks (Bytes b, size_t size, bool bigEndian, Visit&& visit)
    {
        // Unlike the header readers, size here is the whole file, so a body running past it makes
        // the walk answer false. When visit stops the walk, the chunks after that point are not
        // checked.
        juce::uint64 pos = 12;
        for (int n = 0; n < maxChunks && pos + 8 <= size; ++n)
        {
            const Chunk chunk { b + pos, pos + 8, (juce::uint64) (bigEndian ? be32 (b + pos + 4) : le32 (b + pos + 4)) };
            if (chunk.body + chunk.size > size)
                return false;
            if (! visit (chunk))
                return true;
            pos = chunk.body + chunk.size + (chunk.size & 1);
        }
        return true;
    }

    juce::String wavStructureProblem (Bytes b, size_t size)
    {
        Bytes format = nullptr;
        juce::uint64 dataSize = 0;
        bool dataSeen = false;

        // Every chunk up to the format and the data must be whole: one that runs past the
        // end before them is a file cut short.
        const bool whole = walkChunks (b, size, false, [&] (const Chunk& chunk)
        {
            if (format == nullptr && is (chunk.tag, "fmt ") && chunk.size >= 16)
                format = b + chunk.body;
            else if (! dataSeen && is (chunk.tag, "data"))
            {
                dataSeen = true;
                dataSize = chunk.size;
            }
            // Goes on until both the format and the data have been seen.
            return format == nullptr || ! dataSeen;
        });

        if (! whole)
            return claimsMore;
        if (! dataSeen)
            return format != nullptr ? noFrames : "a WAV file with no format header";
        if (format == nullptr)
            return "a WAV file with no format header";

        // Channels times whole bytes per sample: 2 channels of 24 bits make 6. It is 0 when either
        // field is 0, and then only an empty data chunk counts as no frames.
        const auto bytesPerFrame = (juce::uint64) le16 (format + 2) * ((le16 (format + 14) + 7u) / 8u);
        if (dataSize == 0 || (bytesPerFrame > 0 && dataSize < bytesPerFrame))
            return noFrames;
        return {};
    }

    juce::String aiffStructureProblem (Bytes b, size_t size, bool compressed)
    {
        juce::int64 frames = -1, bytesPerFrame = 0, soundBytes = -1;

        const bool whole = walkChunks (b, size, true, [&] (const Chunk& chunk)
        {
            if (frames < 0 && is (chunk.tag, "COMM") && chunk.size >= 18)
            {
                // bits set to 0 below makes bytesPerFrame 0, which skips the check of frames
                // against sound bytes.
                frames = (juce::int64) be32 (b + chunk.body + 2);
                auto bits = (juce::int64) be16 (b + chunk.body + 6);
                if (compressed)
                {
                    // Only uncompressed samples have a size the frames can be checked against.
                    const auto* type = b + chunk.body + 18;
                    if (chunk.size < 22)
                        bits = 0;
                    else if (is (type, "fl32") || is (type, "FL32"))
                        bits = 32;
                    else if (is (type, "fl64") || is (type, "FL64"))
                        bits = 64;
                    else if (! is (type, "NONE") && ! is (type, "sowt") && ! is (type, "twos"))
                        bits = 0;
                }
                bytesPerFrame = (juce::int64) be16 (b + chunk.body) * ((bits + 7) / 8);
            }
            else if (soundBytes < 0 && is (chunk.tag, "SSND") && chunk.size >= 8)
            {
                const auto offset = (juce::int64) be32 (b + chunk.body);
                // The offset before the first sample is subtracted too, never going below zero.
                soundBytes = std::max<juce::int64> (0, (juce::int64) chunk.size - 8 - offset);
            }
            return frames < 0 || soundBytes < 0;
        });

        if (! whole)
            return claimsMore;
        if (frames < 0)
            return "an AIFF file with no format header";
        if (frames == 0)
            return noFrames;
        if (soundBytes < 0)
            return claimsMore;   // frames counted, no sound chunk holding them
        // Division keeps this from overflowing. 1000 frames of 16-bit stereo need 4000 bytes; with
        // 3999 the quotient is 999 and the file claims more.
        if (bytesPerFrame > 0 && frames > soundBytes / bytesPerFrame)
            return claimsMore;
        return {};
    }
}

juce::String audioFileStructureProblem (const void* data, size_t size, const juce::String& extension)
{
    const auto* b = static_cast<Bytes> (data);
    const bool wav = b != nullptr && size >= 12 && is (b, "RIFF") && is (b + 8, "WAVE");
    const bool aiff = b != nullptr && size >= 12 && is (b, "FORM") && (is (b + 8, "AIFF") || is (b + 8, "AIFC"));
    // RF64 and BW64 get their own message, checked before the generic one.
    if (b != nullptr && size >= 4 && (is (b, "RF64") || is (b, "BW64")))
        return "an RF64 WAV file, which cannot be read";   // files from outside go through a plain RIFF copy
    if (! wav && ! aiff)
        return notWavOrAiff;

    // The name picks the reader, and each reads only its own format.
    const auto ext = extension.toLowerCase();
    // Any extension but ".wav" counts as naming AIFF, so a WAV named ".aiff" is reported as "a WAV
    // file named .aiff".
    const bool namedWav = ext == ".wav";
    if (wav != namedWav)
        return juce::String (wav ? "a WAV file" : "an AIFF file") + " named " + ext;

    return wav ? wavStructureProblem (b, size) : aiffStructureProblem (b, size, is (b + 8, "AIFC"));
}

std::optional<AudioFileHeader> readAudioFileHeader (const void* start, size_t startSize, juce::int64 fileSize)
{
    const auto* b = static_cast<Bytes> (start);
    if (b == nullptr || startSize < 12)
        return std::nullopt;

    // A fileSize of zero, negative, or below the bytes in hand is raised to startSize, so the
    // frames are never cut below what was read.
    fileSize = std::max (fileSize, (juce::int64) startSize);
    if (is (b, "RIFF") && is (b + 8, "WAVE"))
        return readWavHeader (b, startSize, fileSize);
    if (is (b, "FORM") && (is (b + 8, "AIFF") || is (b + 8, "AIFC")))
        return readAiffHeader (b, startSize, fileSize, is (b + 8, "AIFC"));
    return std::nullopt;
}

DoubleWav narrowDoubleWav (juce::MemoryBlock& plainWav, juce::String& problem)
{
    const auto* b = static_cast<Bytes> (plainWav.getData());
    const auto size = plainWav.getSize();
    if (b == nullptr || size < 12 || ! is (b, "RIFF") || ! is (b + 8, "WAVE"))
        return DoubleWav::notDouble;

    Bytes format = nullptr, samples = nullptr;
    juce::uint64 formatSize = 0, samplesSize = 0;
    // Stops at the first chunk that runs past the block; there is no chunk cap here.
    for (juce::uint64 pos = 12; pos + 8 <= size;)
    {
        const auto chunkSize = (juce::uint64) le32 (b + pos + 4);
        const auto body = pos + 8;
        if (body + chunkSize > size)
            break;
        if (format == nullptr && is (b + pos, "fmt ") && chunkSize >= 16)
        {
            format = b + body;
            formatSize = chunkSize;
        }
        else if (samples == nullptr && is (b + pos, "data"))
        {
            samples = b + body;
            samplesSize = chunkSize;
        }
        pos = body + chunkSize + (chunkSize & 1);
    }

    // Only 64-bit IEEE float is narrowed; every other format leaves the block untouched.
    if (format == nullptr || samples == nullptr || wavFormatTag (format, formatSize) != 3 || le16 (format + 14) != 64)
        return DoubleWav::notDouble;

    const auto channels = le16 (format + 2);
    // No channels, or more than 64, is a header that cannot be right: the block is emptied and
    // problem says why.
    if (channels == 0 || channels > 64)
    {
        problem = channels == 0 ? "not a readable audio file" : "a sample format that cannot be read";
        plainWav.reset();
        return DoubleWav::refused;
    }

    // Whole frames only: 40 data bytes in 2 channels make 2 frames of 16 bytes, and the last 8
    // bytes are dropped.
    const auto frames = samplesSize / (8u * channels);
    const auto values = frames * channels;
    // Keeps the data chunk at four bytes per value, plus the header, below 2^31, so the sizes
    // written through int stay positive.
    if (values > (0x7fffffffu - 64) / 4)   // more than a WAV of 32-bit sizes can hold as floats
    {
        problem = "not a readable audio file";
        plainWav.reset();
        return DoubleWav::refused;
    }
    const auto rate = le32 (format + 4);

    juce::MemoryBlock narrowed;
    juce::MemoryOutputStream out (narrowed, false);
    out.write ("RIFF", 4);
    // RIFF size: "WAVE" (4), the fmt chunk (8 + 16), the data header (8) and the floats. Four
    // values give 52.
    out.writeInt ((int) (4 + 8 + 16 + 8 + 4 * values));
    out.write ("WAVE", 4);
    out.write ("fmt ", 4);
    out.writeInt (16);
    out.writeShort (3);
    out.writeShort ((short) channels);
    out.writeInt ((int) rate);
    // Byte rate, clamped to 32 bits: 48000 Hz stereo gives 384000.
    out.writeInt ((int) std::min<juce::uint64> (0xffffffffu, (juce::uint64) rate * channels * 4));
    out.writeShort ((short) (channels * 4));
    out.writeShort (32);
    out.write ("data", 4);
    out.writeInt ((int) (4 * values));
    for (juce::uint64 i = 0; i < values; ++i)
    {
        // Each double is read as little-endian bits and copied into place, so unaligned samples
        // cannot trap.
        const auto bits = juce::ByteOrder::littleEndianInt64 (samples + 8 * i);
        double value;
        std::memcpy (&value, &bits, sizeof (value));
        // Beyond the float range: infinite, as the caller's check for such samples expects.
        if (std::isfinite (value) && std::abs (value) > (double) std::numeric_limits<float>::max())
            value = std::copysign (std::numeric_limits<double>::infinity(), value);
        // NaN stays NaN through the cast; infinities stay infinite.
        out.writeFloat ((float) value);
    }
    // Flushing before the swap gives the block its written size.
    out.flush();

    // The caller's block now holds the narrowed file.
    plainWav.swapWith (narrowed);
    return DoubleWav::narrowed;
}
}
