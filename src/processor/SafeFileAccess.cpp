#include "processor/SafeFileAccess.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace keltav
{
namespace
{
    const juce::String savingSuffix { ".saving" };

    juce::File savingFileFor (const juce::File& target)
    {
        return target.getSiblingFile ("." + target.getFileName() + savingSuffix).getNonexistentSibling (false);
    }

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
    juce::TemporaryFile temp (target, savingFileFor (target));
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

FileWriteFailure writeFailureFromError (int error)
{
    using Kind = FileWriteFailure::Kind;
    const auto kind = [error]
    {
        switch (error)
        {
            case EROFS:        return Kind::readOnly;
            case EACCES:
            case EPERM:        return Kind::noPermission;
            case ENOSPC:
           #ifdef EDQUOT
            case EDQUOT:
           #endif
                               return Kind::diskFull;
            case ENAMETOOLONG:
            case EINVAL:
            case EILSEQ:       return Kind::badName;
            default:           return Kind::other;
        }
    }();
    return { kind, juce::String (std::strerror (error)) };
}

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
// The render tool, the only user, runs where the program builds. Written through the
// system's own calls: a short write is carried on, so that the disk says why it stopped.
class FileReplacement::Stream : public juce::OutputStream
{
public:
    explicit Stream (FileReplacement& r) : owner (r) {}
    ~Stream() override { owner.flushBuffer(); }

    void flush() override { owner.flushBuffer(); }
    bool setPosition (juce::int64 pos) override { return owner.seek (pos); }
    juce::int64 getPosition() override { return owner.position; }

    bool write (const void* data, size_t bytes) override
    {
        if (owner.failed())
            return false;
        if (owner.buffered + bytes > bufferSize && ! owner.flushBuffer())
            return false;
        if (bytes >= bufferSize)
        {
            if (! owner.writeOut (static_cast<const char*> (data), bytes))
                return false;
        }
        else
        {
            std::memcpy (owner.buffer.get() + owner.buffered, data, bytes);
            owner.buffered += bytes;
        }
        owner.position += (juce::int64) bytes;
        owner.end = std::max (owner.end, owner.position);
        return true;
    }

    static constexpr size_t bufferSize = 1 << 18;

private:
    FileReplacement& owner;
};

FileReplacement::FileReplacement (const juce::File& target) : temp (target, savingFileFor (target))
{
    fd = ::open (temp.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail (errno);
    else
        buffer.malloc (Stream::bufferSize);
}

FileReplacement::~FileReplacement()
{
    if (fd >= 0)
        ::close (fd);
}

bool FileReplacement::fail (int error)
{
    if (! failed())
        failure = writeFailureFromError (error);
    return false;
}

bool FileReplacement::writeOut (const char* data, size_t bytes)
{
    while (bytes > 0)
    {
        const auto written = ::write (fd, data, bytes);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return fail (written < 0 ? errno : ENOSPC);
        data += written;
        bytes -= (size_t) written;
    }
    return true;
}

bool FileReplacement::flushBuffer()
{
    const auto pending = buffered;
    buffered = 0;
    return ! failed() && (pending == 0 || writeOut (buffer.get(), pending));
}

bool FileReplacement::seek (juce::int64 pos)
{
    if (! flushBuffer())
        return false;
    if (::lseek (fd, (off_t) pos, SEEK_SET) < 0)
        return fail (errno);
    position = pos;
    return true;
}

std::unique_ptr<juce::OutputStream> FileReplacement::createStream()
{
    return fd >= 0 ? std::make_unique<Stream> (*this) : nullptr;
}

bool FileReplacement::commit()
{
    if (fd < 0 || ! flushBuffer())
        return false;

    // On disk whole before it replaces anything: a full disk may only say so at the sync.
    if (::fsync (fd) != 0)
        fail (errno);
    if (::close (fd) != 0)
        fail (errno);
    fd = -1;

    // What the disk holds is what was written: a short file is a full one.
    struct stat info {};
    if (! failed() && (end == 0 || ::stat (temp.getFile().getFullPathName().toRawUTF8(), &info) != 0 || (juce::int64) info.st_size != end))
        fail (ENOSPC);
    if (! failed() && ::rename (temp.getFile().getFullPathName().toRawUTF8(), temp.getTargetFile().getFullPathName().toRawUTF8()) != 0)
        fail (errno);
    return ! failed();
}
#endif

bool isSavingFile (const juce::File& file)
{
    const auto name = file.getFileName();
    return name.startsWithChar ('.') && name.endsWith (savingSuffix) && name.length() > 1 + savingSuffix.length();
}

namespace
{
    template <typename IsOurs>
    int removeStale (const juce::File& folder, juce::RelativeTime olderThan, IsOurs&& isOurs)
    {
        if (! folder.isDirectory())
            return 0;

        const auto cutOff = juce::Time::getCurrentTime() - olderThan;
        int removed = 0;
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*" + savingSuffix))
            if (isSavingFile (file) && isOurs (file.getFileName()) && ! file.isSymbolicLink()
                && file.getLastModificationTime() < cutOff && file.deleteFile())
                ++removed;
        return removed;
    }
}

int removeStaleSavingFiles (const juce::File& folder, juce::RelativeTime olderThan)
{
    return removeStale (folder, olderThan, [] (const juce::String&) { return true; });
}

int removeStaleSavingFilesOf (const juce::File& target, juce::RelativeTime olderThan)
{
    // "." + name + ".saving", or with the number a taken name got in between.
    const auto start = "." + target.getFileName();
    return removeStale (target.getParentDirectory(), olderThan, [&start] (const juce::String& name)
    {
        return name.startsWith (start)
            && name.substring (start.length()).dropLastCharacters (savingSuffix.length()).containsOnly ("0123456789() ");
    });
}
}
