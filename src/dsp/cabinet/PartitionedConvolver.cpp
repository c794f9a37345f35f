#include "dsp/cabinet/PartitionedConvolver.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

#include "dsp/core/WideLanes.h"

// Vectors of eight floats are passed only between functions inlined into one another.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace
{
    // acc += sum of x[j] * h[j] for `count` pairs of spectra, each B real parts followed by B
    // imaginary parts, bin 0 holding two real bins (DC and Nyquist). The sums stay in
    // registers across the pairs; each bin adds the products in the pairs' order.
    // Written once over generic lanes (four, or eight inlined into the AVX2 functions below);
    // no fused multiply-add is enabled, so every width gives the same bits.
    template <int lanes, int count>
    KELTAV_LANES_INLINE void multiplyAccumulate (float* accRe, float* accIm, const float* const* x, const float* const* h,
                                                 int bins) noexcept
    {
        using L = FloatLanes<lanes>;
        float dc = accRe[0], nyquist = accIm[0];
        for (int j = 0; j < count; ++j)
        {
            dc = dc + x[j][0] * h[j][0];
            nyquist = nyquist + x[j][bins] * h[j][bins];
        }

        const float* xs[count];
        const float* hs[count];
        for (int j = 0; j < count; ++j)
        {
            xs[j] = x[j];
            hs[j] = h[j];
        }

        for (int k = 0; k < bins; k += lanes)
        {
            auto re = L::load (accRe + k), im = L::load (accIm + k);
            for (int j = 0; j < count; ++j)
            {
                const auto xr = L::load (xs[j] + k), xi = L::load (xs[j] + bins + k);
                const auto hr = L::load (hs[j] + k), hi = L::load (hs[j] + bins + k);
                re = re + (xr * hr - xi * hi);
                im = im + (xr * hi + xi * hr);
            }
            L::store (accRe + k, re);
            L::store (accIm + k, im);
        }

        accRe[0] = dc;
        accIm[0] = nyquist;
    }

    template <int lanes>
    KELTAV_LANES_INLINE void multiplyAccumulate (float* accRe, float* accIm, const float* const* x, const float* const* h,
                                                 int count, int bins) noexcept
    {
        for (; count >= 4; count -= 4, x += 4, h += 4)
            multiplyAccumulate<lanes, 4> (accRe, accIm, x, h, bins);

        switch (count)
        {
            case 3: multiplyAccumulate<lanes, 3> (accRe, accIm, x, h, bins); break;
            case 2: multiplyAccumulate<lanes, 2> (accRe, accIm, x, h, bins); break;
            case 1: multiplyAccumulate<lanes, 1> (accRe, accIm, x, h, bins); break;
            default: break;
        }
    }

    // y = a + x * h, same layout.
    template <int lanes>
    KELTAV_LANES_INLINE void multiplyAdd (float* yRe, float* yIm, const float* aRe, const float* aIm, const float* xRe,
                                          const float* xIm, const float* hRe, const float* hIm, int bins) noexcept
    {
        using L = FloatLanes<lanes>;
        const float dc = aRe[0] + xRe[0] * hRe[0];
        const float nyquist = aIm[0] + xIm[0] * hIm[0];

        for (int k = 0; k < bins; k += lanes)
        {
            const auto xr = L::load (xRe + k), xi = L::load (xIm + k);
            const auto hr = L::load (hRe + k), hi = L::load (hIm + k);
            const auto re = xr * hr - xi * hi;
            const auto im = xr * hi + xi * hr;
            L::store (yRe + k, L::load (aRe + k) + re);
            L::store (yIm + k, L::load (aIm + k) + im);
        }

        yRe[0] = dc;
        yIm[0] = nyquist;
    }

    void multiplyAccumulate (float* accRe, float* accIm, const float* const* x, const float* const* h, int count,
                             int bins) noexcept
    {
        multiplyAccumulate<4> (accRe, accIm, x, h, count, bins);
    }

    void multiplyAdd (float* yRe, float* yIm, const float* aRe, const float* aIm, const float* xRe, const float* xIm,
                      const float* hRe, const float* hIm, int bins) noexcept
    {
        multiplyAdd<4> (yRe, yIm, aRe, aIm, xRe, xIm, hRe, hIm, bins);
    }

    KELTAV_WIDE_LANES void multiplyAccumulateWide (float* accRe, float* accIm, const float* const* x,
                                                                   const float* const* h, int count, int bins) noexcept
    {
        multiplyAccumulate<8> (accRe, accIm, x, h, count, bins);
    }

    KELTAV_WIDE_LANES void multiplyAddWide (float* yRe, float* yIm, const float* aRe, const float* aIm,
                                                            const float* xRe, const float* xIm, const float* hRe,
                                                            const float* hIm, int bins) noexcept
    {
        multiplyAdd<8> (yRe, yIm, aRe, aIm, xRe, xIm, hRe, hIm, bins);
    }

    [[maybe_unused]] bool isPowerOfTwo (int n) noexcept { return n > 0 && (n & (n - 1)) == 0; }
} // namespace

//==============================================================================
namespace
{
    // Spectra of `count` partitions of `size` taps from impulse[first] on (zero past `end`),
    // scaled by 1 / (4 * transform size): the forward transform doubles, the inverse gives
    // 2 * transform size, so a product of two spectra comes back at the right level. A
    // power of two, so the scaling itself is exact.
    void transformPartitions (const float* impulse, int first, int end, int size, int count, AlignedFloats& spectra)
    {
        const auto bins = (size_t) size;
        RealFft fft;
        fft.prepare (2 * size);

        const float scale = 1.0f / (float) (8 * size);
        spectra.allocate (2 * bins * (size_t) count);
        AlignedFloats padded;
        padded.allocate (2 * bins);
        for (int k = 0; k < count; ++k)
        {
            padded.clear();
            const int start = first + k * size;
            const int taps = std::min (size, end - start);
            for (int i = 0; i < taps; ++i)
                padded.data()[i] = impulse[start + i] * scale;
            fft.forward (padded.data(), spectra.data() + 2 * bins * (size_t) k, spectra.data() + 2 * bins * (size_t) k + bins);
        }
    }

    // Noise through the response leaves, once it stops, the energy of the taps not yet
    // passed: the ring ends where that falls 60 dB below the whole.
    int ringLength (const float* impulse, int length)
    {
        double whole = 0.0;
        for (int i = 0; i < length; ++i)
            whole += (double) impulse[i] * impulse[i];

        double left = 0.0;
        for (int i = length; i-- > 0;)
        {
            left += (double) impulse[i] * impulse[i];
            if (left > 1.0e-6 * whole)
                return i + 1;
        }
        return 0;
    }
} // namespace

std::shared_ptr<const PartitionedConvolver::Response> PartitionedConvolver::prepareResponse (const float* impulse, int length,
                                                                                             int partitionSize, int tailSize)
{
    assert (isPowerOfTwo (partitionSize) && partitionSize >= 16 && partitionSize <= 4096);
    assert (length >= 1);
    length = std::max (length, 1);

    if (tailSize == autoTail)
        tailSize = chooseTailSize (length, partitionSize);
    assert (tailSize == 0 || (isPowerOfTwo (tailSize) && tailSize >= partitionSize && tailSize <= 32768));
    if (length <= 2 * tailSize)
        tailSize = 0;

    auto prepared = std::make_shared<Response>();
    prepared->ringLength = ringLength (impulse, length);
    const int b = partitionSize;
    const int headLength = tailSize > 0 ? 2 * tailSize : length;
    prepared->partitionSize = b;
    prepared->numPartitions = (headLength + b - 1) / b;
    transformPartitions (impulse, 0, headLength, b, prepared->numPartitions, prepared->spectra);

    if (tailSize > 0)
    {
        prepared->tailSize = tailSize;
        prepared->tailPartitions = (length - 2 * tailSize + tailSize - 1) / tailSize;
        transformPartitions (impulse, 2 * tailSize, length, tailSize, prepared->tailPartitions, prepared->tailSpectra);
    }

    return prepared;
}

void PartitionedConvolver::load (const float* impulse, int length, int newPartitionSize, int newNumChannels,
                                 RealFft::Kernel newKernel)
{
    load (prepareResponse (impulse, length, newPartitionSize), newNumChannels, newKernel);
}

void PartitionedConvolver::load (std::shared_ptr<const Response> prepared, int newNumChannels, RealFft::Kernel newKernel)
{
    assert (prepared != nullptr && prepared->numPartitions > 0);
    assert (newNumChannels >= 1 && newNumChannels <= maxChannels);

    // The previous response goes here, on the loading thread, if this engine held it last.
    response = std::move (prepared);
    responseSpectra = response->spectra.data();
    partitionSize = response->partitionSize;
    numPartitions = response->numPartitions;
    numChannels = std::clamp (newNumChannels, 1, maxChannels);
    tailSize = response->tailSize;
    tailPartitions = response->tailPartitions;
    tailResponseSpectra = tailSize > 0 ? response->tailSpectra.data() : nullptr;

    const int b = partitionSize;
    const auto bins = (size_t) b;
    if (fft.getSize() != 2 * b || kernel != newKernel)
        fft.prepare (2 * b, newKernel);
    // A tail transform left from an earlier response keeps its kernel: it is prepared again
    // when the next tail comes with another one.
    if (tailSize > 0 && (tailFft.getSize() != 2 * tailSize || tailKernel != newKernel))
    {
        tailFft.prepare (2 * tailSize, newKernel);
        tailKernel = newKernel;
    }
    kernel = newKernel;
    wide = kernel == RealFft::Kernel::best && hasWideLanes;

    const auto tailBins = (size_t) tailSize;
    const size_t headFloats = 2 * bins * (3 + (size_t) numPartitions);
    const size_t perChannel = headFloats + (tailSize > 0 ? tailBins * (6 + 2 * (size_t) tailPartitions) : 0);
    // Storage that holds the new layout is kept as it is: the rings need no clearing (see reset()).
    state.resize (perChannel * (size_t) numChannels);
    for (int c = 0; c < numChannels; ++c)
    {
        float* base = state.data() + perChannel * (size_t) c;
        auto& ch = channelState[c];
        ch.time = base;
        ch.ring = base + 2 * bins;
        ch.sumRe = ch.ring + 2 * bins * (size_t) numPartitions;
        ch.sumIm = ch.sumRe + bins;
        ch.nextRe = ch.sumIm + bins;
        ch.nextIm = ch.nextRe + bins;

        float* tail = tailSize > 0 ? base + headFloats : nullptr;
        ch.tailTime = tail;
        ch.tailRing = tail != nullptr ? tail + 2 * tailBins : nullptr;
        ch.tailRe = tail != nullptr ? ch.tailRing + 2 * tailBins * (size_t) tailPartitions : nullptr;
        ch.tailIm = tail != nullptr ? ch.tailRe + tailBins : nullptr;
        ch.tailOut = tail != nullptr ? ch.tailIm + tailBins : nullptr;
        ch.tailNext = tail != nullptr ? ch.tailOut + tailBins : nullptr;
    }

    const auto pointers = (size_t) std::max (numPartitions, tailPartitions);
    spectra.assign (pointers, nullptr);
    responses.assign (pointers, nullptr);
    spectrumRe.allocate (bins);
    spectrumIm.allocate (bins);
    output.allocate (2 * std::max (bins, tailBins));

    untouched = false;   // the new layout's buffers hold whatever was there
    reset();
}

void PartitionedConvolver::reset() noexcept
{
    // A load leaves the engine reset; the slot then resets it again when it takes over (at a
    // preset change, where the block has enough to do).
    if (untouched)
        return;

    // Only what is read before it is written: the rings' slots are read only for blocks
    // seen since the reset (blocksSeen, tailSeen), so they keep what they held. That keeps a
    // reset on the audio thread (a cabinet coming back) from clearing the whole history.
    const auto clear = [] (float* from, size_t count) { std::fill (from, from + count, 0.0f); };
    const auto bins = (size_t) partitionSize, tailBins = (size_t) tailSize;
    for (int c = 0; c < numChannels; ++c)
    {
        const auto& ch = channelState[c];
        clear (ch.time, 2 * bins);
        clear (ch.ring + 2 * bins * (size_t) numPartitions, 4 * bins);   // sums of this block and the next
        if (tailSize > 0)
        {
            clear (ch.tailTime, 2 * tailBins);
            clear (ch.tailRing + 2 * tailBins * (size_t) tailPartitions, 4 * tailBins);   // sums and outputs
        }
    }
    position = 0;
    currentSlot = 0;
    blocksSeen = 0;
    startBlock();
    tailPosition = 0;
    tailNewest = 0;
    tailSeen = 0;
    tailCount = 0;
    tailDone = 0;
    tailSummed = false;
    untouched = true;
}

void PartitionedConvolver::startBlock() noexcept
{
    // Partitions 2.. of the next block's sum need only blocks that are complete now; those
    // before the last reset are silent and skipped.
    olderCount = std::max (0, std::min (numPartitions - 1, blocksSeen + 1) - 1);
    olderDone = 0;
}

//==============================================================================
void PartitionedConvolver::process (float* const* channels, int channelCount, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    if (! isLoaded())
    {
        for (int c = 0; c < channelCount; ++c)
            std::fill (channels[c], channels[c] + numSamples, 0.0f);
        return;
    }

    untouched = false;
    for (int done = 0; done < numSamples;)
    {
        const int count = std::min (numSamples - done, partitionSize - position);
        processSegment (channels, channelCount, done, count);
        done += count;
    }
}

void PartitionedConvolver::processSegment (float* const* channels, int channelCount, int offset, int count) noexcept
{
    const int b = partitionSize;

    for (int c = 0; c < numChannels; ++c)
    {
        auto& ch = channelState[c];
        float* io = c < channelCount ? channels[c] + offset : nullptr;
        float* in = ch.time + b + position;

        if (io != nullptr)
            std::copy (io, io + count, in);
        else
            std::fill (in, in + count, 0.0f);
        if (tailSize > 0)
            std::copy (in, in + count, ch.tailTime + tailSize + tailPosition);

        float* x = ringSlot (ch, currentSlot);
        fft.forward (ch.time, x, x + b);
        if (wide)
            multiplyAddWide (spectrumRe.data(), spectrumIm.data(), ch.sumRe, ch.sumIm, x, x + b, partitionSpectrum (0), partitionSpectrum (0) + b, b);
        else
            multiplyAdd (spectrumRe.data(), spectrumIm.data(), ch.sumRe, ch.sumIm, x, x + b, partitionSpectrum (0), partitionSpectrum (0) + b, b);
        fft.inverse (spectrumRe.data(), spectrumIm.data(), output.data());

        if (io != nullptr)
        {
            const float* head = output.data() + b + position;
            if (tailSize > 0)
            {
                const float* tail = ch.tailOut + tailPosition;
                for (int i = 0; i < count; ++i)
                    io[i] = head[i] + tail[i];
            }
            else
            {
                std::copy (head, head + count, io);
            }
        }
    }

    position += count;
    accumulateOlder ((int) ((long long) olderCount * position / b));

    if (position == b)
        finishBlock();

    // Tail blocks end on head block ends (T is a multiple of B), so no segment crosses one;
    // the sum is finished by the first segment end from the block's half on.
    if (tailSize > 0)
    {
        tailPosition += count;
        const int half = tailSize / 2;
        accumulateTail ((int) ((long long) tailCount * std::min (tailPosition, half) / half));
        if (tailPosition >= half && ! tailSummed)
            sumTail();
        if (tailPosition == tailSize)
            finishTailBlock();
    }
}

void PartitionedConvolver::sumTail() noexcept
{
    // The sum is complete: its second half is the next block's tail (the inverse leaves the
    // sum overwritten, so it starts again from zero).
    const int t = tailSize;
    for (int c = 0; c < numChannels; ++c)
    {
        auto& ch = channelState[c];
        tailFft.inverse (ch.tailRe, ch.tailIm, output.data());
        std::copy (output.data() + t, output.data() + 2 * t, ch.tailNext);
        std::fill (ch.tailRe, ch.tailRe + t, 0.0f);
        std::fill (ch.tailIm, ch.tailIm + t, 0.0f);
    }
    tailSummed = true;
}

template <typename Pick>
void PartitionedConvolver::accumulatePass (int count, int size, float* Channel::*sumRe, float* Channel::*sumIm,
                                           Pick&& pick) noexcept
{
    // pick (channel, j) fills pair j of spectra and responses.
    for (int c = 0; c < numChannels; ++c)
    {
        auto& ch = channelState[c];
        for (int j = 0; j < count; ++j)
            pick (ch, j);
        if (wide)
            multiplyAccumulateWide (ch.*sumRe, ch.*sumIm, spectra.data(), responses.data(), count, size);
        else
            multiplyAccumulate (ch.*sumRe, ch.*sumIm, spectra.data(), responses.data(), count, size);
    }
}

void PartitionedConvolver::accumulateTail (int upTo) noexcept
{
    if (upTo <= tailDone)
        return;

    // The next block's tail: partition m against the m-th newest complete block.
    const int first = tailDone;
    accumulatePass (upTo - tailDone, tailSize, &Channel::tailRe, &Channel::tailIm, [&] (const Channel& ch, int j)
    {
        const int m = first + j;
        spectra[(size_t) j] = tailSlot (ch, (tailNewest - m + tailPartitions) % tailPartitions);
        responses[(size_t) j] = tailSpectrum (m);
    });
    tailDone = upTo;
}

void PartitionedConvolver::finishTailBlock() noexcept
{
    const int t = tailSize;
    const int next = (tailNewest + 1) % tailPartitions;

    for (int c = 0; c < numChannels; ++c)
    {
        auto& ch = channelState[c];
        std::swap (ch.tailOut, ch.tailNext);

        float* x = tailSlot (ch, next);
        tailFft.forward (ch.tailTime, x, x + t);
        std::copy (ch.tailTime + t, ch.tailTime + 2 * t, ch.tailTime);
    }

    tailPosition = 0;
    tailNewest = next;
    tailSeen = std::min (tailSeen + 1, tailPartitions);
    tailCount = tailSeen;
    tailDone = 0;
    tailSummed = false;
}

void PartitionedConvolver::accumulateOlder (int upTo) noexcept
{
    if (upTo <= olderDone)
        return;

    // Partitions k = olderDone + 2 .. upTo + 1, each against the block k - 1 before the next.
    const int first = olderDone + 2;
    accumulatePass (upTo - olderDone, partitionSize, &Channel::nextRe, &Channel::nextIm, [&] (const Channel& ch, int j)
    {
        const int k = first + j;
        spectra[(size_t) j] = ringSlot (ch, (currentSlot + 1 - k + numPartitions) % numPartitions);
        responses[(size_t) j] = partitionSpectrum (k);
    });
    olderDone = upTo;
}

void PartitionedConvolver::finishBlock() noexcept
{
    const int b = partitionSize;

    for (int c = 0; c < numChannels; ++c)
    {
        auto& ch = channelState[c];
        if (numPartitions > 1)
        {
            const float* x = ringSlot (ch, currentSlot);
            const float* h = partitionSpectrum (1);
            if (wide)
                multiplyAccumulateWide (ch.nextRe, ch.nextIm, &x, &h, 1, b);
            else
                multiplyAccumulate (ch.nextRe, ch.nextIm, &x, &h, 1, b);
        }

        std::swap (ch.sumRe, ch.nextRe);
        std::swap (ch.sumIm, ch.nextIm);
        std::fill (ch.nextRe, ch.nextRe + b, 0.0f);
        std::fill (ch.nextIm, ch.nextIm + b, 0.0f);

        std::copy (ch.time + b, ch.time + 2 * b, ch.time);
        std::fill (ch.time + b, ch.time + 2 * b, 0.0f);
    }

    position = 0;
    currentSlot = (currentSlot + 1) % numPartitions;
    blocksSeen = std::min (blocksSeen + 1, numPartitions);
    startBlock();
}

//==============================================================================
namespace
{
    // Nanoseconds per sample of the products of the older partitions and, with a tail of T
    // (0: none), of the tail's transforms and products; the figures of choosePartitionSize.
    double olderCost (int partitions, int size) noexcept
    {
        return std::max (0, partitions - 1) * (0.22 * size + 8.0) / size;
    }

    double stagesCost (int length, int b, int t) noexcept
    {
        if (t == 0)
            return olderCost ((length + b - 1) / b, b);

        const double n = 2.0 * t;
        const int tailPartitions = (length - 2 * t + t - 1) / t;
        return olderCost (2 * t / b, b) + (0.22 * n * std::log2 (n) + 0.3 * t + 60.0) / t
             + tailPartitions * (0.22 * t + 8.0) / t + 1.0;
    }

    // The cheapest tail size, taken only where it saves a tenth or more; 0 for none.
    int bestTail (int length, int b) noexcept
    {
        int best = 0;
        double bestCost = 0.9 * stagesCost (length, b, 0);
        for (int t = std::max (256, 4 * b); t <= 8192 && 2 * t < length; t *= 2)
        {
            const double cost = stagesCost (length, b, t);
            if (cost < bestCost)
            {
                bestCost = cost;
                best = t;
            }
        }
        return best;
    }
} // namespace

int PartitionedConvolver::chooseTailSize (int length, int partitionSize) noexcept
{
    return bestTail (std::max (1, length), std::max (16, partitionSize));
}

int PartitionedConvolver::choosePartitionSize (int length, int callLength, int shorterCall) noexcept
{
    const int h = std::max (1, callLength);
    length = std::max (1, length);
    int best = 16;
    double bestCost = 1.0e300;

    for (int b = 16; b <= 4096; b *= 2)
    {
        // Nanoseconds per sample, as measured on a desktop x86 core (bench_convolver): a
        // transform pair of 2B, the head product and the copies once per segment, where a
        // call starts a segment and so does every block boundary inside a call; one product
        // over B bins per older partition and block, and the tail stage where one pays.
        const double n = 2.0 * b;
        const double segmentCost = 0.22 * n * std::log2 (n) + 0.3 * b + 60.0;
        const auto segmentsPerSample = [b] (int call)
        {
            return (call % b == 0 || b % call == 0) ? 1.0 / std::min (call, b) : 1.0 / call + 1.0 / b;
        };
        const double segments = shorterCall > 0 ? 0.5 * (segmentsPerSample (h) + segmentsPerSample (shorterCall))
                                                : segmentsPerSample (h);
        const double cost = segments * segmentCost + stagesCost (length, b, bestTail (length, b));

        if (cost < bestCost)
        {
            bestCost = cost;
            best = b;
        }
    }

    return best;
}
