/*
 * Reads files from outside the program without blocking on a FIFO, and replaces files by writing a
 * hidden sibling temporary and renaming it over the target. On Linux, macOS and BSD the work goes
 * through stat, open, fstat, read, write and rename directly; elsewhere it goes through JUCE's
 * File and stream classes. replaceFileSafely writes the whole block, reads it back with fileHolds,
 * then renames. FileReplacement does the same for streamed output: its nested Stream buffers
 * writes into the owner's state until commit() syncs, checks the size and renames. Write errors
 * become a FileWriteFailure built from errno or from JUCE's message text, and removeStale deletes
 * temporaries left behind by killed processes.
 */
#include "processor/SafeFileAccess.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace keltav
{
namespace
{
    // Shared by savingFileFor, isSavingFile and both stale-file sweeps, so the names that are
    // written and the names later recognised stay the same.
    const juce::String savingSuffix { ".saving" };

    juce::File savingFileFor (const juce::File& target)
    {
        // For a target "song.wav" this gives ".song.wav.saving". When that name is taken,
        // getNonexistentSibling puts a number before ".saving", and removeStaleSavingFilesOf
        // allows for that number.
        return target.getSiblingFile ("." + target.getFileName() + savingSuffix).getNonexistentSibling (false);
    }

    // What reached the disk, compared in pieces: a render's output can be large.
    bool fileHolds (const juce::File& file, const juce::MemoryBlock& data)
    {
        // A size mismatch answers without reading anything, and it leaves the loop below comparing
        // only contents of equal length.
        if (file.getSize() != (juce::int64) data.getSize())
            return false;

        juce::FileInputStream in (file);
        if (! in.openedOk())
            return false;

        // The file is compared in pieces of 64 KiB, so a large render needs one fixed buffer
        // rather than a second whole copy in memory.
        juce::HeapBlock<char> piece (65536);
        const auto* expected = static_cast<const char*> (data.getData());
        size_t pos = 0;
        while (pos < data.getSize())
        {
            // The last piece is whatever is left: 150000 bytes are compared as 65536, 65536 and
            // 18928. The int cast cannot overflow, because wanted is at most 65536.
            const auto wanted = (int) std::min<size_t> (65536, data.getSize() - pos);
            // A short read counts as a mismatch, just as differing bytes do.
            if (in.read (piece.get(), wanted) != wanted || std::memcmp (piece.get(), expected + pos, (size_t) wanted) != 0)
                return false;
            pos += (size_t) wanted;
        }
        return true;
    }
}

// On Unix-like builds stat follows links, so a dangling link or a link loop fails the call, and a
// FIFO or device fails S_ISREG without ever being opened.
bool isRegularFileWithin (const juce::File& file, juce::int64 maxBytes)
{
   #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    struct stat info {};
    return file.getFullPathName().isNotEmpty()
        && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0
        && S_ISREG (info.st_mode) && info.st_size > 0 && (juce::int64) info.st_size <= maxBytes;
   #else
    const auto size = file.getSize();
    // Elsewhere JUCE's own checks are used, and a path starting with two backslashes (a UNC
    // network path) is refused.
    return file.existsAsFile() && ! file.getFullPathName().startsWith ("\\\\") && size > 0 && size <= maxBytes;
   #endif
}

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
namespace
{
    // The first count bytes of a regular file of 1 to maxBytes bytes. Opening never blocks
    // (a FIFO would wait for a writer), and the type and size are checked on the opened
    // descriptor, so nothing can be swapped in between the check and the read.
    bool readStartOfRegularFile (const juce::String& path, juce::int64 maxBytes, size_t count, juce::MemoryBlock& data)
    {
        struct stat info {};
        // A stat by path comes first, so a FIFO is refused before any open; the open below is
        // still non-blocking in case the path changes in between.
        if (path.isEmpty() || ::stat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
            return false;

        // O_NONBLOCK keeps a FIFO from waiting for a writer, O_NOCTTY keeps a terminal device from
        // becoming the controlling terminal, and O_CLOEXEC keeps the descriptor out of child
        // processes.
        const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return false;

        // The checks are repeated on the descriptor, so they describe the very file that is read.
        bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode)
                  && info.st_size > 0 && (juce::int64) info.st_size <= maxBytes;
        if (ok)
        {
            // The buffer is sized from fstat and capped at count; readRegularFile passes the
            // largest size_t, so the whole file is read.
            data.setSize (std::min (count, (size_t) info.st_size), false);
            size_t got = 0;
            while (got < data.getSize())
            {
                // read may return fewer bytes than asked. The loop carries on, retries on EINTR,
                // and stops at end of file (0) or on any other error.
                const auto r = ::read (fd, static_cast<char*> (data.getData()) + got, data.getSize() - got);
                if (r > 0)
                    got += (size_t) r;
                else if (r < 0 && errno == EINTR)
                    continue;
                else
                    break;
            }
            // If the file shrank after fstat, data keeps only what arrived. Any byte read counts
            // as success; none counts as failure.
            data.setSize (got, false);
            ok = got > 0;
        }

        ::close (fd);
        return ok;
    }
}
#endif

bool readRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data)
{
   #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    // Whole-file reading is the start-reading helper with no count limit, so both entry points
    // open files in the same way.
    return readStartOfRegularFile (file.getFullPathName(), maxBytes, std::numeric_limits<size_t>::max(), data);
   #else
    // The size check comes before the load and is repeated on what was loaded, since the file may
    // change in between.
    if (! isRegularFileWithin (file, maxBytes) || ! file.loadFileAsData (data))
        return false;

    return data.getSize() > 0 && (juce::int64) data.getSize() <= maxBytes;
   #endif
}

namespace
{
    // Every byte of data into a new file, retrying short writes so that a full disk or a
    // size limit reports itself by its errno instead of a count that falls short.
    bool writeWholeFile (const juce::File& file, const juce::MemoryBlock& data, FileWriteFailure& failure)
    {
       #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
        // Mode 0644 is applied before the umask, and O_TRUNC empties any file already at that
        // path.
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
        {
            failure = writeFailureFromError (errno);
            return false;
        }

        const auto* next = static_cast<const char*> (data.getData());
        auto left = data.getSize();
        while (left > 0)
        {
            const auto written = ::write (fd, next, left);
            if (written > 0)
            {
                next += written;
                left -= (size_t) written;
            }
            else if (written < 0 && errno == EINTR)
            {
                continue;
            }
            else
            {
                // A write that returns 0 sets no errno, so it is reported as ENOSPC, a full disk.
                failure = writeFailureFromError (written < 0 ? errno : ENOSPC);
                ::close (fd);
                return false;
            }
        }

        // A network file system may report a failed write only here.
        if (::close (fd) != 0)
        {
            failure = writeFailureFromError (errno);
            return false;
        }
        return true;
       #else
        // JUCE's stream reports failure only as text, which writeFailureFromMessage turns back
        // into a kind where it can.
        juce::FileOutputStream out (file, 16384);
        const bool written = out.openedOk() && out.write (data.getData(), data.getSize());
        // Flushing before the status is read makes an error in the last buffered bytes count as
        // well.
        out.flush();
        if (written && out.getStatus().wasOk())
            return true;
        failure = writeFailureFromMessage (out.getStatus().getErrorMessage());
        return false;
       #endif
    }
}

// Maps an errno value to a kind; for example EDQUOT, where the system defines it, joins ENOSPC as
// diskFull. Codes not listed become other, and the reason is always the system's text for the
// code.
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

FileWriteFailure writeFailureFromMessage (const juce::String& systemWords)
{
    const auto words = systemWords.trim();
    if (words.isEmpty())
        return { FileWriteFailure::Kind::other, {} };

    // JUCE passes the system's text on (strerror), not its number.
    for (const int error : { EROFS, EACCES, EPERM, ENOSPC,
                            #ifdef EDQUOT
                             EDQUOT,
                            #endif
                             ENAMETOOLONG, EINVAL, EILSEQ })
        if (words == juce::String (std::strerror (error)))
            return writeFailureFromError (error);

    // Text that matches no listed code is still kept as the reason, so a message can show it.
    return { FileWriteFailure::Kind::other, words };
}

// Reports the first problem readRegularFile would meet, checked in the order a reader meets them:
// missing, wrong type, empty, too large, then unreadable.
FileReadProblem checkRegularFile (const juce::File& file, juce::int64 maxBytes, juce::String* systemReason)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return FileReadProblem::missing;

   #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    struct stat info {};
    if (::stat (path.toRawUTF8(), &info) != 0)
    {
        // When stat fails because the path leads nowhere, lstat tells the cases apart: a link that
        // itself exists (dangling or looping) is notRegular, and nothing at all is missing.
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
            return ::lstat (path.toRawUTF8(), &info) == 0 ? FileReadProblem::notRegular : FileReadProblem::missing;
        if (systemReason != nullptr)
            *systemReason = std::strerror (errno);
        return FileReadProblem::unreadable;
    }
    if (! S_ISREG (info.st_mode))
        return FileReadProblem::notRegular;
    if (info.st_size <= 0)
        return FileReadProblem::empty;
    if ((juce::int64) info.st_size > maxBytes)
        return FileReadProblem::tooLarge;

    // Only an open shows whether this user may read. It uses the read's own flags, so the check
    // cannot block, and the descriptor is closed at once.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        if (systemReason != nullptr)
            *systemReason = std::strerror (errno);
        return FileReadProblem::unreadable;
    }
    ::close (fd);
    return FileReadProblem::none;
   #else
    if (! file.exists())
        return FileReadProblem::missing;
    if (! file.existsAsFile())
        return FileReadProblem::notRegular;
    const auto size = file.getSize();
    if (size <= 0)
        return FileReadProblem::empty;
    if (size > maxBytes)
        return FileReadProblem::tooLarge;
    if (! file.hasReadAccess())
        return FileReadProblem::unreadable;
    return FileReadProblem::none;
   #endif
}

bool readRegularFileStart (const juce::File& file, size_t count, juce::MemoryBlock& data)
{
    // data is emptied first, so a failed read never leaves old contents behind.
    data.reset();
   #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    // No size limit applies here; only count bounds what is read.
    return readStartOfRegularFile (file.getFullPathName(), std::numeric_limits<juce::int64>::max(), count, data);
   #else
    juce::FileInputStream in (file);
    if (! file.existsAsFile() || ! in.openedOk())
        return false;
    in.readIntoMemoryBlock (data, (ssize_t) count);
    return data.getSize() > 0;
   #endif
}

bool replaceFileSafely (const juce::File& target, const juce::MemoryBlock& data, FileWriteFailure* failure)
{
    FileWriteFailure unused;
    // A caller that passes no failure still has one filled in, into a local that is thrown away.
    // why is cleared, so a success reports kind none.
    auto& why = failure != nullptr ? *failure : unused;
    why = {};

    // The TemporaryFile deletes its file when it goes out of scope, so on every early return below
    // the target is left untouched.
    juce::TemporaryFile temp (target, savingFileFor (target));
    if (! writeWholeFile (temp.getFile(), data, why))
        return false;

    // What reached the disk is read back before it replaces anything.
    if (! fileHolds (temp.getFile(), data))
    {
        why = { FileWriteFailure::Kind::other, "Not every byte reached the disk" };
        return false;
    }

   #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    // rename replaces the target in one step on a POSIX file system, so a reader sees either the
    // old file or the whole new one.
    if (::rename (temp.getFile().getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        why = writeFailureFromError (errno);
        return false;
    }
    return true;
   #else
    if (temp.overwriteTargetFileWithTemporary())
        return true;
    why = { FileWriteFailure::Kind::other, {} };
    return false;
   #endif
}

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
// The render tool, the only user, runs where the program builds. Written through the
// system's own calls: a short write is carried on, so that the disk says why it stopped.
class FileReplacement::Stream : public juce::OutputStream
{
public:
    // The stream holds a reference, so the FileReplacement must outlive it.
    explicit Stream (FileReplacement& r) : owner (r) {}
    // Destroying the stream writes out whatever is still buffered; this is why commit() is called
    // once the writer is gone.
    ~Stream() override { owner.flushBuffer(); }

    void flush() override { owner.flushBuffer(); }
    // The buffer is flushed before the descriptor moves, so buffered bytes land where they were
    // written.
    bool setPosition (juce::int64 pos) override { return owner.seek (pos); }
    juce::int64 getPosition() override { return owner.position; }

    // Small writes gather in the buffer. A write as large as the buffer or larger first flushes
    // what is pending, then goes straight to the descriptor, so bytes keep their order.
    bool write (const void* data, size_t bytes) override
    {
        if (owner.failed())
            return false;
        // With 200000 bytes buffered, a write of 100000 exceeds 262144, so the 200000 go out first
        // and the 100000 are then buffered.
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
        // position follows the write point and end the furthest point reached, so seeking back to
        // patch a header does not lower what commit() expects on disk.
        owner.position += (juce::int64) bytes;
        owner.end = std::max (owner.end, owner.position);
        return true;
    }

    static constexpr size_t bufferSize = 1 << 18;

private:
    FileReplacement& owner;
};

// The descriptor is opened here. If that fails, createStream returns null, commit() returns false,
// and failure already holds the reason.
FileReplacement::FileReplacement (const juce::File& target) : temp (target, savingFileFor (target))
{
    fd = ::open (temp.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail (errno);
    else
        buffer.malloc (Stream::bufferSize);
}

// Closes a descriptor that commit() never reached; the TemporaryFile member then deletes the
// temporary that was never renamed.
FileReplacement::~FileReplacement()
{
    if (fd >= 0)
        ::close (fd);
}

// Only the first failure is kept, and the result is always false, so callers can return it
// directly.
bool FileReplacement::fail (int error)
{
    if (! failed())
        failure = writeFailureFromError (error);
    return false;
}

// The same short-write loop as writeWholeFile: EINTR retries, and a zero count becomes ENOSPC.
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
    // buffered is cleared before the write, so a failed flush is not retried with the same bytes;
    // after any failure nothing more is written.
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
    // fd below 0 means the open failed or commit() already ran; in both cases it returns false.
    if (fd < 0 || ! flushBuffer())
        return false;

    // On disk whole before it replaces anything: a full disk may only say so at the sync.
    if (::fsync (fd) != 0)
        fail (errno);
    // A failed close counts too. fd is cleared either way, so the destructor does not close it
    // again.
    if (::close (fd) != 0)
        fail (errno);
    fd = -1;

    // What the disk holds is what was written: a short file is a full one.
    struct stat info {};
    // A writer that writes 1000000 bytes and then seeks back to patch its header leaves end at
    // 1000000; a file of any other size, or nothing written at all, is reported as a full disk.
    if (! failed() && (end == 0 || ::stat (temp.getFile().getFullPathName().toRawUTF8(), &info) != 0 || (juce::int64) info.st_size != end))
        fail (ENOSPC);
    // The rename happens only when every step above succeeded; otherwise the temporary goes with
    // the TemporaryFile.
    if (! failed() && ::rename (temp.getFile().getFullPathName().toRawUTF8(), temp.getTargetFile().getFullPathName().toRawUTF8()) != 0)
        fail (errno);
    return ! failed();
}
#endif

bool isSavingFile (const juce::File& file)
{
    const auto name = file.getFileName();
    // The length test refuses a name that is only a dot and the suffix: ".song.saving" passes,
    // while ".saving" and "..saving" do not.
    return name.startsWithChar ('.') && name.endsWith (savingSuffix) && name.length() > 1 + savingSuffix.length();
}

namespace
{
    // The wildcard and isSavingFile decide the name's shape, and isOurs narrows it further.
    // Symbolic links are left alone.
    template <typename IsOurs>
    int removeStale (const juce::File& folder, juce::RelativeTime olderThan, IsOurs&& isOurs)
    {
        if (! folder.isDirectory())
            return 0;

        // A file modified exactly at cutOff is kept; only strictly older files are deleted.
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
    // Any temporary-shaped name in the folder counts.
    return removeStale (folder, olderThan, [] (const juce::String&) { return true; });
}

int removeStaleSavingFilesOf (const juce::File& target, juce::RelativeTime olderThan)
{
    // "." + name + ".saving", or with the number a taken name got in between.
    const auto start = "." + target.getFileName();
    // For target "take.wav", both ".take.wav.saving" and ".take.wav2.saving" match: what lies
    // between the name and the suffix may only be digits, brackets or spaces, or nothing.
    return removeStale (target.getParentDirectory(), olderThan, [&start] (const juce::String& name)
    {
        return name.startsWith (start)
            && name.substring (start.length()).dropLastCharacters (savingSuffix.length()).containsOnly ("0123456789() ");
    });
}
}
