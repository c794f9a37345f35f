#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

// One file of a take: the audio thread pushes blocks into a lock-free FIFO, the recorder's
// writer thread drains it into a WAV writer. Unlike the toolkit's threaded writer it lets
// the audio thread ask for free space first (so the DI and Amp files drop the same blocks)
// and it keeps the first write failure, of the WAV writer or of the file underneath.
namespace juce::keltav_standalone
{
    // An output stream that remembers its first failed write or flush in a flag that
    // outlives it: the WAV writer deletes its stream on close, after the last header write.
    class CheckedOutputStream : public OutputStream
    {
    public:
        CheckedOutputStream (std::unique_ptr<OutputStream> inner, std::shared_ptr<std::atomic<bool>> failedFlag);
        ~CheckedOutputStream() override;

        void flush() override;
        bool setPosition (int64 newPosition) override;
        int64 getPosition() override { return inner->getPosition(); }
        bool write (const void* data, size_t numBytes) override;

    private:
        void checkStatus();

        std::unique_ptr<OutputStream> inner;
        std::shared_ptr<std::atomic<bool>> failed;
    };

    class TakeWriter : private TimeSliceClient
    {
    public:
        static constexpr int fifoSamples = 32768;

        // Takes ownership of the writer; starts draining on the thread.
        TakeWriter (std::unique_ptr<AudioFormatWriter> writer, TimeSliceThread& thread,
                    std::shared_ptr<std::atomic<bool>> failedFlag);
        // Writes out what the FIFO still holds and closes the file.
        ~TakeWriter() override;

        // Audio thread.
        int getFreeSpace() const noexcept { return fifo.getFreeSpace(); }
        // Writes numSamples of each channel; the caller checked the free space.
        void push (const float* const* channels, int numChannels, int numSamples) noexcept;

        bool hasFailed() const noexcept { return failed->load(); }

    private:
        int useTimeSlice() override;
        int drain();

        std::unique_ptr<AudioFormatWriter> writer;
        TimeSliceThread& thread;
        std::shared_ptr<std::atomic<bool>> failed;
        AbstractFifo fifo { fifoSamples };
        AudioBuffer<float> buffer;
        HeapBlock<const float*> readPointers;
    };
}
