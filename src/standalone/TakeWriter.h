#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <mutex>

// One file of a take: the audio thread pushes blocks into a lock-free FIFO, the recorder's
// writer thread drains it into a WAV writer and brings the file's header up to date twice a
// second, so that a program killed mid-take leaves a file that plays all but its last second.
// Unlike the toolkit's threaded writer it lets the audio thread ask for free space first (so
// the DI and Amp files drop the same blocks) and it keeps the first write failure, of the WAV
// writer or of the file underneath.
namespace juce::keltav_standalone
{
    // The first failure of a take's file, shared by its stream (writer thread) and the
    // recorder (message thread). The flag is read without a lock; the reason is taken once.
    class WriteFailure
    {
    public:
        void set (const String& why);
        bool failed() const noexcept { return flag.load(); }
        String reason() const;

    private:
        std::atomic<bool> flag { false };
        mutable std::mutex lock;
        String text;
    };

    // A buffered stream that stops at its first failed write, seek or flush: from then on it
    // refuses everything, so nothing lands after a gap in the file (a full disk that frees
    // up again) and the header is never rewritten to claim audio that did not reach the disk.
    // The failure outlives the stream: the WAV writer deletes its stream on close.
    class CheckedOutputStream : public OutputStream
    {
    public:
        static constexpr size_t defaultBufferBytes = 32768;

        CheckedOutputStream (std::unique_ptr<OutputStream> inner, std::shared_ptr<WriteFailure> failure,
                             size_t bufferBytes = defaultBufferBytes);
        ~CheckedOutputStream() override;

        void flush() override;
        bool setPosition (int64 newPosition) override;
        int64 getPosition() override { return position; }
        bool write (const void* data, size_t numBytes) override;

    private:
        bool writeBuffer();
        bool check (bool ok);

        std::unique_ptr<OutputStream> inner;
        std::shared_ptr<WriteFailure> failure;
        HeapBlock<char> buffer;
        size_t bufferSize, bytesInBuffer = 0;
        int64 position = 0;
    };

    class TakeWriter : private TimeSliceClient
    {
    public:
        static constexpr int fifoSamples = 32768;
        // The header claims what is on disk at most this long ago.
        static constexpr uint32 headerUpdateMilliseconds = 500;

        // Takes ownership of the writer; starts draining on the thread.
        TakeWriter (std::unique_ptr<AudioFormatWriter> writer, TimeSliceThread& thread,
                    std::shared_ptr<WriteFailure> failure);
        // Writes out what the FIFO still holds and closes the file.
        ~TakeWriter() override;

        // Audio thread.
        int getFreeSpace() const noexcept { return fifo.getFreeSpace(); }
        // Writes numSamples of each channel; the caller checked the free space.
        void push (const float* const* channels, int numChannels, int numSamples) noexcept;

    private:
        int useTimeSlice() override;
        int drain();
        void updateHeader();

        std::unique_ptr<AudioFormatWriter> writer;
        TimeSliceThread& thread;
        std::shared_ptr<WriteFailure> failure;
        AbstractFifo fifo { fifoSamples };
        AudioBuffer<float> buffer;
        HeapBlock<const float*> readPointers;
        uint32 lastHeaderUpdate = 0;
        bool unflushedAudio = false;
    };

    // Where a WAV file's audio lies, as far as its header tells: the data chunk's offset, the
    // bytes of one frame, and the frames the header claims.
    struct WavDataLayout
    {
        int64 dataOffset = 0;
        int frameBytes = 0;
        int64 headerFrames = 0;
        int64 ds64Offset = -1;   // RF64 files keep their sizes in this chunk
    };

    // A read handle on one file of a take, held from the take's start to its end. A file
    // removed during the take (its folder deleted) lives on behind the handle and the writer
    // writes it to the end: what it holds can then be written out again. Message thread.
    class KeptTakeFile
    {
    public:
        KeptTakeFile() = default;
        explicit KeptTakeFile (const File& file);
        ~KeptTakeFile();
        KeptTakeFile (KeptTakeFile&&) noexcept;
        KeptTakeFile& operator= (KeptTakeFile&&) noexcept;

        const File& getFile() const noexcept { return file; }
        // The file at the path is still this one: not removed, nor replaced by another.
        bool isAtItsPath() const;
        // Writes everything the handle reads into target; the system's reason on failure.
        String copyTo (const File& target) const;

    private:
        void release();

        File file;
        int handle = -1;
        uint64 device = 0, inode = 0;

        JUCE_DECLARE_NON_COPYABLE (KeptTakeFile)
    };

    // Reads the layout; false when the file is no WAV file this recorder wrote.
    bool readWavDataLayout (const File& file, WavDataLayout& layout);

    // Closes a take after its writers are gone: both files are cut to the whole frames both
    // hold on disk, and both headers are set to that count, so that DI and Amp stay alike
    // however the take ended (a file without a header counts as empty). Returns the frame
    // count, or -1 when a file can't be changed.
    int64 finishTakeFiles (const File& di, const File& amp);
}
