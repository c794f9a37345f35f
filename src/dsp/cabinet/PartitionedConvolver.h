#pragma once

#include "dsp/core/RealFft.h"
#include <memory>
#include <vector>

// Convolution with a fixed response, without latency for any call length: uniformly
// partitioned overlap-save. The response is cut into partitions of B samples whose
// spectra (transforms of 2B) are kept; the input spectra of the last blocks of B sit in a
// ring. Each call transforms the partly filled current block, multiplies it by the first
// partition and adds what the older blocks contribute, which was summed beforehand; that
// sum over the other partitions is spread over the calls of a block, so that short calls
// each carry their share instead of one paying for all.
//
// A long response also gets a tail stage: taps from 2T on, in partitions of a long size T.
// Being 2T samples late, the tail's output for a block of T needs input only up to two
// blocks before: its products are spread over the first half of the block before they are
// heard, its inverse transform runs at that half and its forward one at the block end, so
// no call pays for both, and there is again no latency.
//
// One to two channels share the response, each with its own history. load() allocates
// (loading thread); reset() and process() do not.
//
// The transformed response is immutable and counted, so that several engines (both chains
// of a stereo pair, both engines of a crossfading slot) play one copy: it is made once, and
// an engine lets go of it only in load() or its destructor, never while processing.
class PartitionedConvolver
{
public:
    static constexpr int maxChannels = 2;

    struct Response
    {
        int partitionSize = 0, numPartitions = 0;
        AlignedFloats spectra;     // per partition: B real parts, then B imaginary parts
        int tailSize = 0, tailPartitions = 0;   // T, and partitions of T from tap 2T on; 0: no tail
        AlignedFloats tailSpectra; // the same layout, T bins each
        // Taps until what is left of the response holds 60 dB less energy than the whole: how
        // long the answer to a steady input rings on once it stops.
        int ringLength = 0;
    };

    // partitionSize: power of two from 16 to 4096. length >= 1. Allocates. tailSize: a
    // power of two of at least partitionSize for the tail stage (used when the response
    // is longer than twice it), 0 for none, or autoTail to take one where it costs less.
    static constexpr int autoTail = -1;
    static std::shared_ptr<const Response> prepareResponse (const float* impulse, int length, int partitionSize,
                                                            int tailSize = autoTail);

    // The tail size that costs least for a response of `length` samples played with
    // partitions of `partitionSize`; 0 where a tail does not pay.
    static int chooseTailSize (int length, int partitionSize) noexcept;

    // Loading thread. Takes over the response (sharing it) with an empty history. The
    // kernel picks the lanes of the transforms and products (the same bits at any width).
    void load (std::shared_ptr<const Response> prepared, int numChannels, RealFft::Kernel kernel = RealFft::Kernel::best);
    void load (const float* impulse, int length, int partitionSize, int numChannels,
               RealFft::Kernel kernel = RealFft::Kernel::best);

    // The response being played; null before the first load.
    const std::shared_ptr<const Response>& getResponse() const noexcept { return response; }

    // Forgets the input history (the next output is the response's answer to silence so far).
    void reset() noexcept;

    // In place. Loaded channels beyond numChannels hear silence, so that every history
    // stays continuous; channels beyond the loaded count are left alone. Silence until
    // something is loaded.
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    bool isLoaded() const noexcept          { return numPartitions > 0; }
    int getPartitionSize() const noexcept   { return partitionSize; }
    int getNumChannels() const noexcept     { return numChannels; }

    // The partition size that costs least for a response of `length` samples fed in calls
    // of `callLength` samples, or, given a shorterCall length, in calls of either length
    // equally often.
    static int choosePartitionSize (int length, int callLength, int shorterCall = 0) noexcept;

private:
    struct Channel
    {
        float* time;            // 2B: the previous block, then the current one zero-padded
        float* ring;            // numPartitions input spectra: B real parts, then B imaginary
        float* sumRe;           // older blocks' contribution to the current block
        float* sumIm;
        float* nextRe;          // the same for the next block, being summed
        float* nextIm;
        float* tailTime;        // 2T: the tail's previous block, then the current one
        float* tailRing;        // tailPartitions input spectra of 2T
        float* tailRe;          // the tail's contribution to the next block, being summed
        float* tailIm;
        float* tailOut;         // T: the tail's contribution to the current block
        float* tailNext;        // T: the same for the next block, once summed
    };

    void processSegment (float* const* channels, int channelCount, int offset, int count) noexcept;
    void accumulateOlder (int upTo) noexcept;
    void finishBlock() noexcept;
    void startBlock() noexcept;
    void accumulateTail (int upTo) noexcept;
    template <typename Pick>
    void accumulatePass (int count, int size, float* Channel::*sumRe, float* Channel::*sumIm, Pick&& pick) noexcept;
    void sumTail() noexcept;
    void finishTailBlock() noexcept;

    const float* partitionSpectrum (int k) const noexcept  { return responseSpectra + (size_t) (2 * k) * (size_t) partitionSize; }
    float* ringSlot (const Channel& ch, int slot) const noexcept { return ch.ring + (size_t) (2 * slot) * (size_t) partitionSize; }
    const float* tailSpectrum (int m) const noexcept  { return tailResponseSpectra + (size_t) (2 * m) * (size_t) tailSize; }
    float* tailSlot (const Channel& ch, int slot) const noexcept { return ch.tailRing + (size_t) (2 * slot) * (size_t) tailSize; }

    RealFft fft, tailFft;
    std::shared_ptr<const Response> response;
    const float* responseSpectra = nullptr;   // response->spectra, read per call
    const float* tailResponseSpectra = nullptr;
    AlignedFloats state;           // every channel's buffers
    AlignedFloats spectrumRe, spectrumIm, output;
    std::vector<const float*> spectra, responses;     // pointers for one accumulation pass
    Channel channelState[maxChannels] {};

    RealFft::Kernel kernel = RealFft::Kernel::best;
    RealFft::Kernel tailKernel = RealFft::Kernel::best;   // that tailFft was prepared with
    bool wide = false;             // eight-lane products
    int partitionSize = 0, numPartitions = 0, numChannels = 0;
    int position = 0;              // samples of the current block so far
    int currentSlot = 0;           // ring slot of the current block
    int blocksSeen = 0;            // completed blocks since reset, up to numPartitions
    int olderCount = 0, olderDone = 0;
    int tailSize = 0, tailPartitions = 0;
    int tailPosition = 0;          // samples of the current tail block so far
    int tailNewest = 0;            // ring slot of the newest complete tail block
    int tailSeen = 0;              // complete tail blocks since reset, up to tailPartitions
    int tailCount = 0, tailDone = 0;
    bool tailSummed = false;       // the next block's tail is in tailNext
    bool untouched = false;        // nothing processed since the last reset
};
