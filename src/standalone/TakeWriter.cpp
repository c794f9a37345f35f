#include "standalone/TakeWriter.h"

namespace juce::keltav_standalone
{
    CheckedOutputStream::CheckedOutputStream (std::unique_ptr<OutputStream> innerStream,
                                              std::shared_ptr<std::atomic<bool>> failedFlag)
        : inner (std::move (innerStream)), failed (std::move (failedFlag))
    {
    }

    CheckedOutputStream::~CheckedOutputStream()
    {
        flush();
    }

    void CheckedOutputStream::checkStatus()
    {
        if (auto* file = dynamic_cast<FileOutputStream*> (inner.get()))
            if (file->getStatus().failed())
                failed->store (true);
    }

    void CheckedOutputStream::flush()
    {
        inner->flush();
        checkStatus();
    }

    bool CheckedOutputStream::setPosition (int64 newPosition)
    {
        const bool ok = inner->setPosition (newPosition);
        if (! ok)
            failed->store (true);
        checkStatus();
        return ok;
    }

    bool CheckedOutputStream::write (const void* data, size_t numBytes)
    {
        const bool ok = inner->write (data, numBytes);
        if (! ok)
            failed->store (true);
        checkStatus();
        return ok;
    }

    //==============================================================================
    TakeWriter::TakeWriter (std::unique_ptr<AudioFormatWriter> w, TimeSliceThread& t,
                            std::shared_ptr<std::atomic<bool>> failedFlag)
        : writer (std::move (w)), thread (t), failed (std::move (failedFlag)),
          buffer ((int) writer->getNumChannels(), fifoSamples), readPointers ((size_t) writer->getNumChannels())
    {
        buffer.clear();
        thread.addTimeSliceClient (this);
    }

    TakeWriter::~TakeWriter()
    {
        thread.removeTimeSliceClient (this);
        while (drain() > 0)
        {
        }
        writer.reset();
    }

    void TakeWriter::push (const float* const* channels, int numChannels, int numSamples) noexcept
    {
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

        const auto scope = fifo.read (ready);
        const auto writePart = [this] (int start, int count)
        {
            if (count <= 0)
                return;
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                readPointers[ch] = buffer.getReadPointer (ch, start);
            if (! failed->load() && ! writer->writeFromFloatArrays (readPointers.get(), buffer.getNumChannels(), count))
                failed->store (true);
        };
        writePart (scope.startIndex1, scope.blockSize1);
        writePart (scope.startIndex2, scope.blockSize2);
        return ready;
    }

    int TakeWriter::useTimeSlice()
    {
        return drain() > 0 ? 0 : 10;
    }
}
