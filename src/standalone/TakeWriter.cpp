/*
 * Records takes to WAV files and afterwards cuts a pair of them to a common length. The audio
 * thread pushes samples into a lock-free FIFO, and a TimeSliceThread client drains them into an
 * AudioFormatWriter and periodically flushes it so the header counts what was written.
 * CheckedOutputStream buffers bytes for an inner stream and records the first error into a
 * WriteFailure passed in as a shared pointer. Once that failure is set, later writes, flushes and
 * drains stop touching the file. KeptTakeFile holds a read handle plus device and inode numbers so
 * a file can be recognised and copied even after its path changes.
 */
#include "standalone/TakeWriter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace juce::keltav_standalone
{
    void WriteFailure::set (const String& why)
    {
        const std::lock_guard<std::mutex> guard (lock);
        // The first reason wins and later ones only set the flag again. An empty reason sets the
        // flag without text, and a later non-empty reason then fills the text.
        if (text.isEmpty())
            text = why;
        flag.store (true);
    }

    String WriteFailure::reason() const
    {
        // The text is copied under the lock because set may run on another thread.
        const std::lock_guard<std::mutex> guard (lock);
        return text;
    }

    //==============================================================================
    CheckedOutputStream::CheckedOutputStream (std::unique_ptr<OutputStream> innerStream,
                                              std::shared_ptr<WriteFailure> sharedFailure, size_t bufferBytes)
        : inner (std::move (innerStream)), failure (std::move (sharedFailure)),
          buffer (jmax ((size_t) 1, bufferBytes)), bufferSize (bufferBytes), position (inner->getPosition())
    {
    }

    CheckedOutputStream::~CheckedOutputStream()
    {
        // Destruction writes out what is still buffered, unless a failure is already recorded.
        flush();
    }

    bool CheckedOutputStream::check (bool ok)
    {
        // A file stream knows the system's reason ("No space left on device").
        if (auto* file = dynamic_cast<FileOutputStream*> (inner.get()); file != nullptr && file->getStatus().failed())
        {
            failure->set (file->getStatus().getErrorMessage());
            return false;
        }
        if (! ok)
            failure->set ({});
        return ok;
    }

    bool CheckedOutputStream::writeBuffer()
    {
        // A short write is no failure yet: the rest is written again, and a disk that is
        // full answers that with its reason.
        auto* data = buffer.get();
        auto left = bytesInBuffer;
        // The count is zeroed first, so a failed write drops the buffered bytes rather than
        // retrying them later.
        bytesInBuffer = 0;
        while (left > 0)
        {
            const auto before = inner->getPosition();
            if (inner->write (data, left))
                break;
            // The inner position shows how much a refused write managed. With 4096 bytes buffered
            // and 1024 done, the next pass writes 3072 from data + 1024. No progress, or a claim
            // to have written everything while returning false, counts as failure.
            const auto done = inner->getPosition() - before;
            if (done <= 0 || (size_t) done >= left)
                return check (false);
            data += done;
            left -= (size_t) done;
        }
        return check (true);
    }

    void CheckedOutputStream::flush()
    {
        if (failure->failed())
            return;
        if (writeBuffer())
        {
            // The inner stream is flushed only after the buffer went out, and its status is
            // checked again afterwards.
            inner->flush();
            check (true);
        }
    }

    bool CheckedOutputStream::setPosition (int64 newPosition)
    {
        if (failure->failed())
            return false;
        // position counts buffered bytes too, so it is the logical end. The buffer is written at
        // the old place before seeking, so bytes land where they were written.
        if (newPosition == position && bytesInBuffer == 0)
            return true;
        if (! writeBuffer() || ! check (inner->setPosition (newPosition)))
            return false;
        position = newPosition;
        return true;
    }

    bool CheckedOutputStream::write (const void* data, size_t numBytes)
    {
        if (failure->failed())
            return false;

        while (numBytes > 0)
        {
            if (bytesInBuffer == bufferSize && ! writeBuffer())
                return false;
            // Fills the buffer piecewise and writes it out only when full. With a 65536-byte
            // buffer holding 65000, a 1000-byte write puts 536 in, writes the buffer out, then
            // buffers the other 464.
            const auto n = jmin (numBytes, bufferSize - bytesInBuffer);
            std::memcpy (buffer + bytesInBuffer, data, n);
            bytesInBuffer += n;
            position += (int64) n;
            data = static_cast<const char*> (data) + n;
            numBytes -= n;
        }
        return true;
    }

    //==============================================================================
    TakeWriter::TakeWriter (std::unique_ptr<AudioFormatWriter> w, TimeSliceThread& t,
                            std::shared_ptr<WriteFailure> sharedFailure)
        : writer (std::move (w)), thread (t), failure (std::move (sharedFailure)),
          buffer ((int) writer->getNumChannels(), fifoSamples), readPointers ((size_t) writer->getNumChannels()),
          lastHeaderUpdate (Time::getMillisecondCounter())
    {
        // The buffer is cleared before registering with the thread, and registering comes last so
        // no drain runs on a half-built object.
        buffer.clear();
        thread.addTimeSliceClient (this);
    }

    TakeWriter::~TakeWriter()
    {
        // Unregistering first keeps the thread from draining concurrently; the rest is drained
        // here, then destroying the writer lets it finish the file.
        thread.removeTimeSliceClient (this);
        while (drain() > 0)
        {
        }
        writer.reset();
    }

    void TakeWriter::push (const float* const* channels, int numChannels, int numSamples) noexcept
    {
        // Runs on the audio thread. The FIFO hands out up to two regions when it wraps, and
        // samples beyond its free space are dropped. Channels the caller lacks are written as
        // silence, and the second region's source starts blockSize1 samples in.
        const auto scope = fifo.write (numSamples);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            const auto* source = ch < numChannels ? channels[ch] : nullptr;
            if (scope.blockSize1 > 0)
            {
                if (source != nullptr)
                    buffer.copyFrom (ch, scope.startIndex1, source, scope.blockSize1);
                else
                    buffer.clear (ch, scope.startIndex1, scope.blockSize1);
            }
            if (scope.blockSize2 > 0)
            {
                if (source != nullptr)
                    buffer.copyFrom (ch, scope.startIndex2, source + scope.blockSize1, scope.blockSize2);
                else
                    buffer.clear (ch, scope.startIndex2, scope.blockSize2);
            }
        }
    }

    int TakeWriter::drain()
    {
        const auto ready = fifo.getNumReady();
        if (ready <= 0)
            return 0;

        // Takes everything ready at once. The read scope hands its space back to the FIFO only
        // when it ends, after both parts are written.
        const auto scope = fifo.read (ready);
        const auto writePart = [this] (int start, int count)
        {
            if (count <= 0)
                return;
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                readPointers[ch] = buffer.getReadPointer (ch, start);
            // After a failure the audio is still taken from the FIFO, so push keeps finding room,
            // but it is no longer written.
            if (! failure->failed() && ! writer->writeFromFloatArrays (readPointers.get(), buffer.getNumChannels(), count))
                failure->set ({});
        };
        writePart (scope.startIndex1, scope.blockSize1);
        writePart (scope.startIndex2, scope.blockSize2);
        unflushedAudio = true;
        return ready;
    }

    void TakeWriter::updateHeader()
    {
        const auto now = Time::getMillisecondCounter();
        // The header is flushed at most once per headerUpdateMilliseconds, only when new audio
        // arrived since the last flush and no failure is recorded.
        if (! unflushedAudio || failure->failed() || now - lastHeaderUpdate < headerUpdateMilliseconds)
            return;

        // The WAV writer writes its header for what it wrote so far and seeks back; the
        // stream puts the audio on disk before the header that counts it.
        lastHeaderUpdate = now;
        unflushedAudio = false;
        if (! writer->flush())
            failure->set ({});
    }

    int TakeWriter::useTimeSlice()
    {
        const auto written = drain();
        updateHeader();
        // The value is the wait in milliseconds before the next call: 0 after writing audio, so a
        // backlog drains quickly, otherwise 10.
        return written > 0 ? 0 : 10;
    }

    //==============================================================================
    KeptTakeFile::KeptTakeFile (const File& f)
        : file (f)
    {
        // Opened read-only; the device and inode numbers let isAtItsPath tell later whether the
        // path still names this file. A failed open or fstat leaves the handle at -1.
        handle = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (handle >= 0 && ::fstat (handle, &info) == 0)
        {
            device = (uint64) info.st_dev;
            inode = (uint64) info.st_ino;
        }
        else
        {
            release();
        }
    }

    KeptTakeFile::~KeptTakeFile() { release(); }

    KeptTakeFile::KeptTakeFile (KeptTakeFile&& other) noexcept
        : file (std::move (other.file)), handle (std::exchange (other.handle, -1)), device (other.device), inode (other.inode)
    {
    }

    KeptTakeFile& KeptTakeFile::operator= (KeptTakeFile&& other) noexcept
    {
        if (this != &other)
        {
            // The object's own handle is closed before it takes the other's.
            release();
            file = std::move (other.file);
            handle = std::exchange (other.handle, -1);
            device = other.device;
            inode = other.inode;
        }
        return *this;
    }

    void KeptTakeFile::release()
    {
        if (handle >= 0)
            ::close (handle);
        handle = -1;
    }

    bool KeptTakeFile::isAtItsPath() const
    {
        struct stat info {};
        // A missing path gives false. With a handle, device and inode must match; without one, any
        // file at the path counts.
        if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
            return false;
        // Without a handle there is nothing to tell the file from another of its name.
        return handle < 0 || ((uint64) info.st_dev == device && (uint64) info.st_ino == inode);
    }

    // Copies through the kept handle, so the content copied is that of the file opened even if its
    // path was renamed or replaced. An empty result means success.
    String KeptTakeFile::copyTo (const File& target) const
    {
        if (handle < 0)
            return "the take's files couldn't be read back";

        const int out = ::open (target.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0)
            return String (std::strerror (errno));

        String error;
        HeapBlock<char> buffer (1 << 20);
        for (off_t offset = 0;;)
        {
            // pread at an explicit offset leaves the handle's own position alone, and an
            // interrupted read is retried.
            const auto got = ::pread (handle, buffer, 1 << 20, offset);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
            {
                if (got < 0)
                    error = String (std::strerror (errno));
                break;
            }
            for (ssize_t done = 0; done < got && error.isEmpty();)
            {
                // Partial writes continue from where they stopped. A write of 0 bytes is reported
                // as no space left.
                const auto put = ::write (out, buffer + done, (size_t) (got - done));
                if (put > 0)
                    done += put;
                else if (put == 0 || errno != EINTR)
                    error = String (std::strerror (put == 0 ? ENOSPC : errno));
            }
            if (error.isNotEmpty())
                break;
            offset += got;
        }

        // fsync and close run even after an error, and only the first error is kept.
        if (::fsync (out) != 0 && error.isEmpty())
            error = String (std::strerror (errno));
        if (::close (out) != 0 && error.isEmpty())
            error = String (std::strerror (errno));
        return error;
    }

    //==============================================================================
    namespace
    {
        // Compares the four bytes of a chunk id.
        bool sameId (const char* a, const char* b) { return std::memcmp (a, b, 4) == 0; }

        // Cuts the file to its first `frames` frames and makes the header say so. Nothing is
        // written when the file is right already.
        bool setWavFrames (const File& file, const WavDataLayout& layout, int64 frames)
        {
            // With frameBytes 6 and dataOffset 44, 1000 frames give 6000 data bytes and an end of
            // 6044. With frameBytes 3, 1001 frames give 3003 bytes, which is odd, so the new size
            // is end + 1 if the file extends past end.
            const auto dataBytes = frames * layout.frameBytes;
            const auto end = layout.dataOffset + dataBytes;
            const auto oldSize = file.getSize();
            // An odd data chunk is followed by a pad byte, where the file has room for it.
            const auto newSize = end + ((dataBytes & 1) != 0 && oldSize > end ? 1 : 0);
            if (layout.headerFrames == frames && oldSize == newSize)
                return true;

            FileOutputStream out (file, 64);
            if (! out.openedOk())
                return false;

            bool ok = true;
            // Cuts the file to the new size, then writes the pad byte after the data.
            if (oldSize > newSize)
                ok = out.setPosition (newSize) && out.truncate().wasOk();
            if (ok && newSize > end)
                ok = out.setPosition (end) && out.writeByte (0);

            // RF64 keeps the 64-bit RIFF size (the file size minus 8) and the data size at the
            // start of ds64. Plain RIFF keeps 32-bit sizes at offset 4 and just before the data,
            // and fails when the file is too large for them.
            if (ok && layout.ds64Offset >= 0)
            {
                ok = out.setPosition (layout.ds64Offset) && out.writeInt64 (newSize - 8) && out.writeInt64 (dataBytes);
            }
            else if (ok)
            {
                ok = newSize - 8 <= (int64) std::numeric_limits<uint32>::max()
                  && out.setPosition (4) && out.writeInt ((int) (uint32) (newSize - 8))
                  && out.setPosition (layout.dataOffset - 4) && out.writeInt ((int) (uint32) dataBytes);
            }

            out.flush();
            return ok && out.getStatus().wasOk();
        }
    }

    bool readWavDataLayout (const File& file, WavDataLayout& layout)
    {
        FileInputStream in (file);
        if (! in.openedOk())
            return false;

        char id[4] {};
        const auto readId = [&in, &id] { return in.read (id, 4) == 4; };
        // A file must start with RIFF or RF64 followed by WAVE; the RIFF size between them is read
        // and ignored.
        if (! readId() || ! (sameId (id, "RIFF") || sameId (id, "RF64")))
            return false;
        const bool rf64 = sameId (id, "RF64");
        in.readInt();
        if (! readId() || ! sameId (id, "WAVE"))
            return false;

        layout = {};
        int64 ds64DataBytes = -1;
        const auto total = in.getTotalLength();
        int64 pos = 12;
        // Walks at most 64 chunks from byte 12, each an 8-byte header followed by its body.
        for (int chunk = 0; chunk < 64 && pos + 8 <= total; ++chunk)
        {
            if (! in.setPosition (pos) || ! readId())
                return false;
            const auto size = (int64) (uint32) in.readInt();
            const auto body = pos + 8;

            if (sameId (id, "ds64") && size >= 16)
            {
                layout.ds64Offset = body;
                in.readInt64();
                // After skipping the 64-bit RIFF size, the data size comes next.
                ds64DataBytes = in.readInt64();
            }
            else if (sameId (id, "fmt ") && size >= 16)
            {
                // Skips the format tag, channel count, sample rate and byte rate (2 + 2 + 4 + 4
                // bytes) to reach the block align, the bytes per frame.
                in.skipNextBytes (12);
                layout.frameBytes = (int) (uint16) in.readShort();
            }
            else if (sameId (id, "data"))
            {
                // A data chunk before fmt, or an RF64 file without ds64, is rejected. headerFrames
                // is what the header claims, not what the file holds.
                if (layout.frameBytes <= 0 || (rf64 && layout.ds64Offset < 0))
                    return false;
                layout.dataOffset = body;
                layout.headerFrames = jmax ((int64) 0, rf64 ? ds64DataBytes : size) / layout.frameBytes;
                return true;
            }
            // Bodies are padded to even length. A chunk at 12 of size 16 leads to 36, and one of
            // size 17 leads to 38.
            pos = body + size + (size & 1);
        }
        return false;
    }

    int64 finishTakeFiles (const File& di, const File& amp)
    {
        // A file without a header (the disk was full from the start) holds no frame.
        const File files[] { di, amp };
        WavDataLayout layouts[2];
        bool readable[2] {};
        int64 frames = std::numeric_limits<int64>::max();
        for (int i = 0; i < 2; ++i)
        {
            readable[i] = readWavDataLayout (files[i], layouts[i]);
            // Frames are counted from the file's length, not its header, so audio written after
            // the last header update counts too. Trailing partial frames are dropped: a size of
            // 6050 with dataOffset 44 and frameBytes 6 holds 1001 frames. An unreadable file
            // counts as 0.
            const auto held = readable[i] ? (files[i].getSize() - layouts[i].dataOffset) / layouts[i].frameBytes : 0;
            frames = jmin (frames, jmax ((int64) 0, held));
        }

        // Both readable files are cut to the shorter count, so they end together; an unreadable
        // file is left as it is. Any failed rewrite returns -1.
        for (int i = 0; i < 2; ++i)
            if (readable[i] && ! setWavFrames (files[i], layouts[i], frames))
                return -1;
        return frames;
    }
}
