/*
 * Wraps the generated BinaryData table with guarded lookups, checks and rewrites RIFF/WAVE bytes,
 * and builds the factory cabinet list on top of both. getFactoryCabs walks every resource and
 * keeps those whose source file name ends in .wav and whose bytes pass isValidWav. It derives a
 * display name and a number from each file name, then sorts once into a function-local static.
 * factoryCabSource hands that list to the cabinet slots through two captureless lambdas with
 * 1-based indices. Both WAV routines share forEachWavChunk, which stops at the first chunk
 * reaching the end of the buffer.
 */
#include "processor/EmbeddedResources.h"
#include "BinaryData.h"
#include "dsp/cabinet/CabIrSlot.h"

#include <algorithm>
#include <cstring>

namespace keltav::resources
{
const char* getNamedResource (const char* resourceName, int& dataSizeInBytes) noexcept
{
    // The size is cleared first so that every early return leaves it at 0.
    dataSizeInBytes = 0;
    if (resourceName == nullptr || *resourceName == 0)
        return nullptr;
    return BinaryData::getNamedResource (resourceName, dataSizeInBytes);
}

const char* getNamedResourceOriginalFilename (const char* resourceName) noexcept
{
    // The generated lookup runs strcmp on its argument, so a null name must stop here.
    if (resourceName == nullptr)
        return nullptr;
    return BinaryData::getNamedResourceOriginalFilename (resourceName);
}

int getNumResources() noexcept { return BinaryData::namedResourceListSize; }

const char* getResourceName (int index) noexcept
{
    // Out of range gives null rather than reading past the table.
    if (index < 0 || index >= BinaryData::namedResourceListSize)
        return nullptr;
    return BinaryData::namedResourceList[index];
}

namespace
{
    uint32_t readLE32 (const uint8_t* p) noexcept
    {
        // Assembles the value byte by byte, so it reads the same on any host byte order and needs
        // no alignment.
        return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
    }

    uint16_t readLE16 (const uint8_t* p) noexcept { return (uint16_t) (p[0] | (p[1] << 8)); }

    // Walks the chunks after a RIFF/WAVE header: visit (header, body, declared size, bytes the
    // file holds of it) for each until it gives false; a chunk that ends at or past the end of
    // the file is the last.
    template <typename Visit>
    void forEachWavChunk (const uint8_t* bytes, size_t size, Visit&& visit)
    {
        // Chunks start after the 12-byte RIFF header, and the loop needs a full 8-byte chunk
        // header left; pos only ever takes values below size, so size - pos never wraps.
        for (size_t pos = 12; size - pos >= 8;)
        {
            const auto* header = bytes + pos;
            const uint64_t chunkSize = readLE32 (header + 4);
            const uint64_t start = (uint64_t) pos + 8;

            // available is clipped to the bytes after the header: a chunk at pos 36 in a 120-byte
            // file has start 44, so a declared size of 100 gives available 76.
            if (! visit (header, bytes + start, chunkSize, std::min<uint64_t> (chunkSize, size - start)))
                return;

            // Chunk bodies are padded to even length, so a 17-byte chunk starting at 20 gives next
            // 20 + 17 + 1 = 38.
            const uint64_t next = start + chunkSize + (chunkSize % 2);
            // A next offset at or past the end ends the walk, so a truncated chunk is always the
            // last one visited.
            if (next >= size)
                return;
            pos = (size_t) next;
        }
    }
}

bool isValidWav (const void* data, size_t size) noexcept
{
    // 44 bytes is the 12-byte RIFF header plus an 8-byte fmt header, its 16-byte body and an
    // 8-byte data header.
    if (data == nullptr || size < 44)
        return false;

    const auto* bytes = static_cast<const uint8_t*> (data);
    if (std::memcmp (bytes, "RIFF", 4) != 0 || std::memcmp (bytes + 8, "WAVE", 4) != 0)
        return false;

    bool formatSeen = false, dataSeen = false, whole = true;

    forEachWavChunk (bytes, size, [&] (const uint8_t* header, const uint8_t* body, uint64_t chunkSize, uint64_t available)
    {
        // Any chunk cut short by the end of the file rejects the whole file, even one that is
        // neither fmt nor data.
        if (available != chunkSize)
            return whole = false;

        // Every fmt chunk met is checked, so a later failing one still rejects the file.
        if (std::memcmp (header, "fmt ", 4) == 0)
        {
            // The fields read below end at byte 16 of the body, so a shorter body is rejected
            // before any read.
            if (chunkSize < 16)
                return whole = false;

            const auto formatTag = readLE16 (body);
            const auto channels = readLE16 (body + 2);
            const auto sampleRate = readLE32 (body + 4);
            const auto bits = readLE16 (body + 14);

            // Tag 1 is integer PCM and 3 is IEEE float.
            if ((formatTag != 1 && formatTag != 3) || (channels != 1 && channels != 2)
                || sampleRate < 8000 || sampleRate > 384000
                || (bits != 16 && bits != 24 && bits != 32))
                return whole = false;

            formatSeen = true;
        }
        else if (std::memcmp (header, "data", 4) == 0)
        {
            // An empty data chunk counts as invalid rather than as a silent file.
            if (chunkSize == 0)
                return whole = false;
            dataSeen = true;
        }
        return true;
    });

    // Both chunks must have been seen, in either order, and every visited chunk must be whole.
    return whole && formatSeen && dataSeen;
}

bool makePlainWavCopy (const void* data, size_t size, juce::MemoryBlock& copy)
{
    // The block is emptied first, so on any false return the caller holds an empty copy.
    copy.reset();
    if (data == nullptr || size < 12)
        return false;

    const auto* bytes = static_cast<const uint8_t*> (data);
    if (std::memcmp (bytes, "RIFF", 4) != 0 || std::memcmp (bytes + 8, "WAVE", 4) != 0)
        return false;

    const uint8_t* format = nullptr;
    const uint8_t* samples = nullptr;
    uint64_t formatSize = 0, samplesSize = 0;
    bool lyingData = false;

    forEachWavChunk (bytes, size, [&] (const uint8_t* header, const uint8_t* body, uint64_t chunkSize, uint64_t available)
    {
        // Only the first whole fmt chunk of at least 16 bytes is kept; shorter or later ones are
        // passed over.
        if (format == nullptr && std::memcmp (header, "fmt ", 4) == 0 && chunkSize >= 16 && available == chunkSize)
        {
            format = body;
            formatSize = chunkSize;
        }
        else if (samples == nullptr && std::memcmp (header, "data", 4) == 0 && available > 0)
        {
            // A data chunk promising more than the file holds is refused, as a lying header.
            if (available != chunkSize)
            {
                lyingData = true;
                return false;
            }
            samples = body;
            samplesSize = available;
        }
        // The walk stops as soon as both chunks are held.
        return format == nullptr || samples == nullptr;
    });

    if (lyingData)
        return false;

    // A data chunk with no bytes in the file is never taken, so it also ends here.
    if (format == nullptr || samples == nullptr)
        return false;

    juce::MemoryOutputStream out (copy, false);
    // Each body is followed by one zero byte when its size is odd.
    const auto pad = [] (uint64_t n) { return n % 2; };
    out.write ("RIFF", 4);
    // Counts WAVE, both 8-byte chunk headers and both padded bodies: a 16-byte fmt and 1001-byte
    // data give 4 + 8 + 16 + 0 + 8 + 1001 + 1 = 1038.
    out.writeInt ((int) (4 + 8 + formatSize + pad (formatSize) + 8 + samplesSize + pad (samplesSize)));
    out.write ("WAVE", 4);
    out.write ("fmt ", 4);
    out.writeInt ((int) formatSize);
    out.write (format, (size_t) formatSize);
    if (pad (formatSize) != 0)
        out.writeByte (0);
    out.write ("data", 4);
    out.writeInt ((int) samplesSize);
    out.write (samples, (size_t) samplesSize);
    if (pad (samplesSize) != 0)
        out.writeByte (0);
    out.flush();
    return true;
}

int parseFactoryCabNumber (const juce::String& sourceFileName)
{
    // Marks a name without a number; as the largest int it sorts such cabinets after every
    // numbered one.
    constexpr int noNumber = 2147483647;
    const juce::String prefix ("Kel Cab ");

    if (! sourceFileName.startsWithIgnoreCase (prefix) || ! sourceFileName.endsWithIgnoreCase (".wav"))
        return noNumber;

    // The name starts with the prefix, so indexOfIgnoreCase finds it at 0 and rest begins right
    // after it.
    auto rest = sourceFileName.substring (sourceFileName.indexOfIgnoreCase (prefix) + prefix.length());
    // Everything from the last .wav on is cut, then spaces trimmed: "Kel Cab 07 .WAV" leaves "07".
    rest = rest.substring (0, rest.toLowerCase().lastIndexOf (".wav")).trim();

    if (! rest.containsOnly ("0123456789"))
        return noNumber;

    // Digit runs beyond the int range saturate instead of wrapping.
    const auto digits = rest.trimCharactersAtStart ("0");
    // Leading zeros are gone by here, so "0000000000042" still counts as the two digits of 42.
    if (digits.length() > 10)
        return noNumber;

    // Clamped to 1..2147483647, so "Kel Cab 0.wav" gives 1.
    return (int) juce::jlimit ((juce::int64) 1, (juce::int64) noNumber, digits.getLargeIntValue());
}
}

const std::vector<keltav::FactoryCab>& keltav::getFactoryCabs()
{
    // The lambda runs once, on the first call; concurrent first calls wait for that one
    // initialisation.
    static const std::vector<FactoryCab> cabs = []
    {
        using namespace keltav::resources;
        std::vector<FactoryCab> list;
        list.reserve ((size_t) getNumResources());

        for (int i = 0; i < getNumResources(); ++i)
        {
            const auto* resourceName = getResourceName (i);
            const auto* original = getNamedResourceOriginalFilename (resourceName);
            // Resources without a recorded source name, and below, non-WAV names, are skipped.
            if (original == nullptr)
                continue;

            const juce::String fileName = juce::String::fromUTF8 (original);
            if (! fileName.endsWithIgnoreCase (".wav"))
                continue;

            int size = 0;
            const auto* data = getNamedResource (resourceName, size);
            // Every listed cabinet has passed isValidWav here.
            if (data == nullptr || size <= 0 || ! isValidWav (data, (size_t) size))
                continue;

            const auto dot = fileName.lastIndexOfChar ('.');
            FactoryCab cab;
            // The cabinet keeps the pointer into the resource table rather than a copy of its
            // bytes.
            cab.data = data;
            cab.size = (size_t) size;
            // The file name up to its last dot, trimmed: "Kel Cab 3.wav" shows as "Kel Cab 3".
            cab.displayName = (dot >= 0 ? fileName.substring (0, dot) : fileName).trim();
            cab.number = parseFactoryCabNumber (fileName);
            list.push_back (cab);
        }

        // Numbered cabinets come first in numeric order; equal numbers, including all unnumbered
        // ones, fall back to case-insensitive natural order of the name.
        std::sort (list.begin(), list.end(), [] (const FactoryCab& a, const FactoryCab& b)
        {
            if (a.number != b.number)
                return a.number < b.number;
            return a.displayName.compareNatural (b.displayName, false) < 0;
        });
        return list;
    }();
    return cabs;
}

FactoryCabSource keltav::factoryCabSource()
{
    FactoryCabSource source;
    // Both lambdas capture nothing and fetch the list on each call.
    source.count = [] { return (int) getFactoryCabs().size(); };
    source.entry = [] (int index, const void*& data, size_t& size)
    {
        const auto& cabs = getFactoryCabs();
        // Indices are 1-based: 1 is the first sorted cabinet, while 0 or anything above the count
        // gives false and leaves data and size untouched.
        if (index < 1 || index > (int) cabs.size())
            return false;
        data = cabs[(size_t) index - 1].data;
        size = cabs[(size_t) index - 1].size;
        return true;
    };
    return source;
}
