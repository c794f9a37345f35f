#include "processor/SafeFileAccess.h"

#include <algorithm>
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
    const juce::String savingSuffix { ".saving" };

    // What reached the disk, compared in pieces: a render's output can be large.
    bool fileHolds (const juce::File& file, const juce::MemoryBlock& data)
    {
        if (file.getSize() != (juce::int64) data.getSize())
            return false;

        juce::FileInputStream in (file);
        if (! in.openedOk())
            return false;

        juce::HeapBlock<char> piece (65536);
        const auto* expected = static_cast<const char*> (data.getData());
        size_t pos = 0;
        while (pos < data.getSize())
        {
            const auto wanted = (int) std::min<size_t> (65536, data.getSize() - pos);
            if (in.read (piece.get(), wanted) != wanted || std::memcmp (piece.get(), expected + pos, (size_t) wanted) != 0)
                return false;
            pos += (size_t) wanted;
        }
        return true;
    }
}

bool isRegularFileWithin (const juce::File& file, juce::int64 maxBytes)
{
   #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    struct stat info {};
    return file.getFullPathName().isNotEmpty()
        && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0
        && S_ISREG (info.st_mode) && info.st_size > 0 && (juce::int64) info.st_size <= maxBytes;
   #else
    const auto size = file.getSize();
    return file.existsAsFile() && ! file.getFullPathName().startsWith ("\\\\") && size > 0 && size <= maxBytes;
   #endif
}

bool readRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data)
{
   #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    const auto path = file.getFullPathName();

    struct stat info {};
    if (path.isEmpty() || ::stat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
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
    if (! isRegularFileWithin (file, maxBytes) || ! file.loadFileAsData (data))
        return false;

    return data.getSize() > 0 && (juce::int64) data.getSize() <= maxBytes;
   #endif
}

bool replaceFileSafely (const juce::File& target, const juce::MemoryBlock& data)
{
    const auto tempFile = target.getSiblingFile ("." + target.getFileName() + savingSuffix)
                                .getNonexistentSibling (false);
    juce::TemporaryFile temp (target, tempFile);
    {
        juce::FileOutputStream out (temp.getFile(), 16384);
        if (! out.openedOk())
            return false;

        const bool written = out.write (data.getData(), data.getSize());
        out.flush();
        if (! written || out.getStatus().failed())
            return false;
    }

    // FileOutputStream reports only failed write calls, not short ones (a full disk, a
    // file-size limit): what reached the disk is read back before it replaces anything.
    if (! fileHolds (temp.getFile(), data))
        return false;

    return temp.overwriteTargetFileWithTemporary();
}

bool isSavingFile (const juce::File& file)
{
    const auto name = file.getFileName();
    return name.startsWithChar ('.') && name.endsWith (savingSuffix) && name.length() > 1 + savingSuffix.length();
}

int removeStaleSavingFiles (const juce::File& folder, juce::RelativeTime olderThan)
{
    if (! folder.isDirectory())
        return 0;

    const auto cutOff = juce::Time::getCurrentTime() - olderThan;
    int removed = 0;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*" + savingSuffix))
        if (isSavingFile (file) && ! file.isSymbolicLink() && file.getLastModificationTime() < cutOff && file.deleteFile())
            ++removed;
    return removed;
}
}
