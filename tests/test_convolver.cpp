// The cabinet convolution engine: the real FFT against a direct DFT, and the partitioned
// convolver against a direct convolution computed here, for many response lengths,
// partition sizes and call-length patterns.

#include <gtest/gtest.h>
#include "AllocationCounter.h"
#include "BitExact.h"
#include "dsp/cabinet/PartitionedConvolver.h"
#include "dsp/core/RealFft.h"
#include "TestSignals.h"

#include <juce_core/juce_core.h>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

namespace
{
    // Kept in double so the reference tables and transforms stay far more precise than the float
    // engine under test.
    constexpr double pi = 3.14159265358979323846;

    using keltav::test::toDb;

    using keltav::test::noise;

    // Spectrum of a real signal as the transform lays it out: half the size, the Nyquist
    // bin in im[0].
    struct Spectrum
    {
        // Each vector holds size/2 values; bin 0 and the Nyquist bin of a real signal have no
        // imaginary part, so the Nyquist real part fits in im[0].
        std::vector<float> re, im;
    };

    // A direct O(n²) transform in double against which RealFft is checked.
    struct DirectDft
    {
        // Tables cover one period, since every angle used is 2 pi times an integer multiple of 1 /
        // n.
        explicit DirectDft (int n) : size (n), cosTable ((size_t) n), sinTable ((size_t) n)
        {
            for (int i = 0; i < n; ++i)
            {
                cosTable[(size_t) i] = std::cos (2.0 * pi * i / n);
                sinTable[(size_t) i] = std::sin (2.0 * pi * i / n);
            }
        }

        // 2 * sum x[n] exp (-2 pi i k n / size), bins 0..size/2.
        void forward (const std::vector<float>& x, std::vector<double>& re, std::vector<double>& im) const
        {
            re.assign ((size_t) size / 2 + 1, 0.0);
            im.assign ((size_t) size / 2 + 1, 0.0);
            for (int k = 0; k <= size / 2; ++k)
            {
                double sr = 0.0, si = 0.0;
                for (int n = 0; n < size; ++n)
                {
                    // k * n is taken modulo size, so the index stays within the tables: the
                    // exponent repeats every size steps.
                    const auto index = (size_t) (((long) k * n) % size);
                    sr += x[(size_t) n] * cosTable[index];
                    si -= x[(size_t) n] * sinTable[index];
                }
                // The factor 2 is the scale the forward transform is compared at; the round trip
                // below then gives 2 * size * x.
                re[(size_t) k] = 2.0 * sr;
                im[(size_t) k] = 2.0 * si;
            }
        }

        // The real signal whose spectrum (bins 0..size/2, conjugate-symmetric above) is given,
        // unnormalised: sum over all size bins of X[k] exp (2 pi i k n / size).
        std::vector<double> inverse (const Spectrum& s) const
        {
            const int half = size / 2;
            std::vector<double> x ((size_t) size);
            for (int n = 0; n < size; ++n)
            {
                // Bin 0 adds re[0]. The Nyquist bin, stored in im[0], adds im[0] times (-1)^n,
                // since exp (i pi n) = (-1)^n.
                double sum = s.re[0] + ((n % 2 == 0) ? 1.0 : -1.0) * s.im[0];
                for (int k = 1; k < half; ++k)
                {
                    const auto index = (size_t) (((long) k * n) % size);
                    // Each bin from 1 to half - 1 has a conjugate mirror above half, so the pair
                    // adds twice the real part of X[k] exp (2 pi i k n / size).
                    sum += 2.0 * (s.re[(size_t) k] * cosTable[index] - s.im[(size_t) k] * sinTable[index]);
                }
                x[(size_t) n] = sum;
            }
            return x;
        }

        int size;
        std::vector<double> cosTable, sinTable;
    };

    // Every power of two from 4 to 8192, so the smallest and largest transforms are both covered.
    const int fftSizes[] = { 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192 };
    // All three kernels are checked against the same reference.
    const RealFft::Kernel kernels[] = { RealFft::Kernel::best, RealFft::Kernel::narrow, RealFft::Kernel::scalar };
    const char* kernelName (RealFft::Kernel k)
    {
        return k == RealFft::Kernel::best ? "best" : k == RealFft::Kernel::narrow ? "narrow" : "scalar";
    }

    // Index of the first value whose bits differ, or -1.
    int firstDifference (const std::vector<float>& a, const std::vector<float>& b)
    {
        for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
            if (! sameBits (a[i], b[i]))
                return (int) i;
        // A longer vector counts as differing at the first index past the shorter one; equal
        // lengths with no difference give -1.
        return a.size() == b.size() ? -1 : (int) std::min (a.size(), b.size());
    }
}

TEST (RealFft, ForwardMatchesTheDirectTransform)
{
    for (const int size : fftSizes)
    {
        const DirectDft dft (size);
        // Seeded by size, so each size gets its own fixed noise.
        const auto x = noise (size, 1.0f, size);
        std::vector<double> refRe, refIm;
        dft.forward (x, refRe, refIm);

        // Errors are measured against the largest reference bin magnitude, so the limit does not
        // depend on size.
        double peak = 0.0;
        for (int k = 0; k <= size / 2; ++k)
            peak = std::max (peak, std::hypot (refRe[(size_t) k], refIm[(size_t) k]));

        for (const auto kernel : kernels)
        {
            SCOPED_TRACE (testing::Message() << "size " << size << ", " << kernelName (kernel));
            RealFft fft;
            fft.prepare (size, kernel);
            std::vector<float> re ((size_t) size / 2), im ((size_t) size / 2);
            fft.forward (x.data(), re.data(), im.data());

            // Bin 0 compares re[0] with the DC value and im[0] with the Nyquist real part,
            // refRe[size/2].
            double worst = std::max (std::abs (re[0] - refRe[0]), std::abs (im[0] - refRe[(size_t) size / 2]));
            for (int k = 1; k < size / 2; ++k)
                worst = std::max (worst, std::hypot (re[(size_t) k] - refRe[(size_t) k], im[(size_t) k] - refIm[(size_t) k]));

            // Errors must be at least 125 dB below the spectral peak.
            EXPECT_LT (toDb (worst / peak), -125.0);
        }
    }
}

TEST (RealFft, InverseMatchesTheDirectTransformAndUndoesTheForward)
{
    for (const int size : fftSizes)
    {
        const DirectDft dft (size);
        // A random half spectrum, with the Nyquist value in im[0] like the transform's own layout.
        Spectrum spectrum { noise (size / 2, 1.0f, 3 * size), noise (size / 2, 1.0f, 3 * size + 1) };
        const auto reference = dft.inverse (spectrum);
        const auto signal = noise (size, 1.0f, 5 * size);

        double peak = 0.0;
        for (auto v : reference)
            peak = std::max (peak, std::abs (v));

        for (const auto kernel : kernels)
        {
            SCOPED_TRACE (testing::Message() << "size " << size << ", " << kernelName (kernel));
            RealFft fft;
            fft.prepare (size, kernel);

            // inverse takes non-const pointers, so it works on copies and spectrum stays the same
            // for the next kernel.
            auto re = spectrum.re, im = spectrum.im;
            std::vector<float> out ((size_t) size);
            fft.inverse (re.data(), im.data(), out.data());
            double worst = 0.0;
            for (int n = 0; n < size; ++n)
                worst = std::max (worst, std::abs (out[(size_t) n] - reference[(size_t) n]));
            EXPECT_LT (toDb (worst / peak), -125.0);

            // Round trip: 2 * size * x.
            fft.forward (signal.data(), re.data(), im.data());
            fft.inverse (re.data(), im.data(), out.data());
            double roundTrip = 0.0;
            for (int n = 0; n < size; ++n)
                roundTrip = std::max (roundTrip, std::abs (out[(size_t) n] / (2.0 * size) - signal[(size_t) n]));
            EXPECT_LT (toDb (roundTrip), -125.0);
        }
    }
}

// The widest lanes give the bits of the four-lane kernel, which the renders are made with.
TEST (RealFft, WideLanesGiveTheSameBitsAsNarrowOnes)
{
    for (const int size : fftSizes)
    {
        SCOPED_TRACE (testing::Message() << "size " << size);
        const auto x = noise (size, 1.0f, 11 * size);
        const auto spectrumRe = noise (size / 2, 1.0f, 13 * size), spectrumIm = noise (size / 2, 1.0f, 13 * size + 1);

        // Indexed by kernel, best then narrow, then by forward real parts, forward imaginary parts
        // and inverse output.
        std::vector<float> results[2][3];
        for (const int k : { 0, 1 })
        {
            RealFft fft;
            fft.prepare (size, k == 0 ? RealFft::Kernel::best : RealFft::Kernel::narrow);
            auto& r = results[k];
            r[0].resize ((size_t) size / 2);
            r[1].resize ((size_t) size / 2);
            fft.forward (x.data(), r[0].data(), r[1].data());

            // Fresh copies for the inverse, because the forward above has just written re and im.
            auto re = spectrumRe, im = spectrumIm;
            r[2].resize ((size_t) size);
            fft.inverse (re.data(), im.data(), r[2].data());
        }

        EXPECT_EQ (firstDifference (results[0][0], results[1][0]), -1) << "forward, real parts";
        EXPECT_EQ (firstDifference (results[0][1], results[1][1]), -1) << "forward, imaginary parts";
        EXPECT_EQ (firstDifference (results[0][2], results[1][2]), -1) << "inverse";
    }
}

//==============================================================================
namespace
{
    // Direct convolution of x with h at the outputs listed.
    std::vector<double> directConvolution (const std::vector<float>& x, const std::vector<float>& h, const std::vector<int>& outputs)
    {
        // y[n] = sum of h[j] x[n - j] for j up to n, in double, at the listed indices only. This
        // keeps long signals cheap to check while the engine's start-up and later output are both
        // seen.
        std::vector<double> y;
        y.reserve (outputs.size());
        for (const int n : outputs)
        {
            double sum = 0.0;
            // Early outputs use only the taps the history reaches: n + 1 taps until n reaches the
            // response length.
            const int taps = std::min ((int) h.size(), n + 1);
            for (int j = 0; j < taps; ++j)
                sum += (double) h[(size_t) j] * x[(size_t) (n - j)];
            y.push_back (sum);
        }
        return y;
    }

    // Call lengths: a constant, or random lengths from 1 to 300.
    std::function<int()> callPattern (int constant)
    {
        // A positive constant gives equal calls; 0 asks for random lengths.
        if (constant > 0)
            return [constant] { return constant; };
        // The generator is shared through a shared_ptr, so every copy of the returned function
        // draws from the same sequence; seed 99 gives each new pattern the same lengths.
        auto random = std::make_shared<juce::Random> (99);
        return [random] { return 1 + random->nextInt (300); };
    }

    // signal is taken by value and processed in place, chunk by chunk, so the caller's input stays
    // as it was.
    std::vector<float> runConvolver (PartitionedConvolver& convolver, std::vector<float> signal, std::function<int()> nextLength)
    {
        for (int done = 0; done < (int) signal.size();)
        {
            // The last call is cut to what is left, so no call goes past the end.
            const int n = std::min (nextLength(), (int) signal.size() - done);
            float* channels[] = { signal.data() + done };
            convolver.process (channels, 1, n);
            done += n;
        }
        return signal;
    }

    double errorDb (const std::vector<float>& output, const std::vector<double>& reference, const std::vector<int>& outputs)
    {
        double worst = 0.0, peak = 0.0;
        for (size_t i = 0; i < outputs.size(); ++i)
        {
            // The worst absolute error at the checked outputs, divided by the largest reference
            // value, in dB.
            worst = std::max (worst, std::abs (output[(size_t) outputs[i]] - reference[i]));
            peak = std::max (peak, std::abs (reference[i]));
        }
        return toDb (worst / peak);
    }
}

TEST (PartitionedConvolver, EqualsDirectConvolutionForEveryLengthAndCallPattern)
{
    // 0 stands for random lengths in callPattern.
    const int callLengths[] = { 1, 31, 64, 128, 256, 0 /* random */ };

    for (const int partition : { 32, 128, 512 })
    {
        // Lengths of 1, and one below, at and above the partition size, catch partition edge
        // cases; 20000 spans many partitions.
        for (const int length : { 1, partition - 1, partition, partition + 1, 20000 })
        {
            // A decaying response, and a signal that runs past its end; long ones are
            // checked at their start and after the response has filled.
            const auto signalLength = length + 3 * partition + 1500;
            // The response and signal lengths follow from the partition: for 32 and length 1, 1 +
            // 96 + 1500 = 1597 samples.
            std::vector<float> h = noise (length, 1.0f, length + partition);
            for (int i = 0; i < length; ++i)
                h[(size_t) i] *= (float) std::exp (-3.0 * i / length);
            const auto x = noise (signalLength, 1.0f, 7u);

            std::vector<int> outputs;
            for (int n = 0; n < signalLength; ++n)
                if (n < 2500 || n >= signalLength - 2500)
                    outputs.push_back (n);
            const auto reference = directConvolution (x, h, outputs);

            for (const int callLength : callLengths)
            {
                SCOPED_TRACE (testing::Message() << "partition " << partition << ", length " << length
                                                 << ", calls " << (callLength > 0 ? juce::String (callLength) : "random"));
                PartitionedConvolver convolver;
                convolver.load (h.data(), length, partition, 1);
                const auto y = runConvolver (convolver, x, callPattern (callLength));
                // Every call pattern must match the direct convolution to 100 dB below its peak.
                EXPECT_LT (errorDb (y, reference, outputs), -100.0);
            }
        }
    }
}

// Long responses get a tail stage of long partitions; it must give the same output as a
// direct convolution for every call pattern, channel count and a reset mid-stream, and
// at the lengths where the tail starts (2T) and gains its first partitions.
TEST (PartitionedConvolver, TailStageEqualsDirectConvolution)
{
    struct Case { int partition, tail, length; };
    // With tail 256, 2T is 512: 511 and 512 have no tail and 513 has one. 767 to 769 lie around
    // the first full tail partition past that, and 256/256 uses a tail equal to the partition.
    const Case cases[] = {
        { 32, 256, 511 }, { 32, 256, 512 }, { 32, 256, 513 }, { 32, 256, 767 }, { 32, 256, 768 }, { 32, 256, 769 },
        { 16, 128, 9000 }, { 32, 512, 20000 }, { 64, 256, 5000 }, { 128, 512, 12345 }, { 256, 256, 3000 },
        { 32, PartitionedConvolver::autoTail, 20000 },
    };
    const int callLengths[] = { 1, 7, 32, 128, 2048, 0 /* random */ };

    for (const auto& c : cases)
    {
        auto h = noise (c.length, 1.0f, (unsigned) (c.length + c.partition));
        for (int i = 0; i < c.length; ++i)
            h[(size_t) i] *= (float) std::exp (-2.0 * i / c.length);
        const auto response = PartitionedConvolver::prepareResponse (h.data(), c.length, c.partition, c.tail);
        // A tail is taken only above twice its size. autoTail is not positive, so it falls to the
        // last branch, where the engine must choose a tail by itself.
        if (c.length > 2 * c.tail && c.tail > 0)
        {
            EXPECT_EQ (response->tailSize, c.tail) << "length " << c.length;
        }
        else if (c.tail > 0)
        {
            EXPECT_EQ (response->tailSize, 0) << "length " << c.length;
        }
        else
        {
            EXPECT_GT (response->tailSize, 0) << "a 20000-tap response played in 32s takes a tail";
        }

        // The reset comes after half the response plus 1234 samples, and at least 700 samples
        // before the end: for length 511 the total is 3511 and the reset comes at 1489.
        const int total = c.length + 3000, resetAt = std::min (total - 700, c.length / 2 + 1234);
        const auto left = noise (total, 1.0f, 31u), right = noise (total, 1.0f, 32u);

        // after holds indices counted from the reset, so the reference is a convolution of only
        // what came since.
        std::vector<int> before, after;
        for (int n = 0; n < resetAt; ++n) before.push_back (n);
        for (int n = resetAt; n < total; ++n) after.push_back (n - resetAt);
        const auto refBefore = directConvolution (left, h, before);
        const std::vector<float> leftSince (left.begin() + resetAt, left.end()), rightSince (right.begin() + resetAt, right.end());
        const auto refLeft = directConvolution (leftSince, h, after), refRight = directConvolution (rightSince, h, after);

        for (const int channels : { 1, 2 })
        {
            for (const int callLength : callLengths)
            {
                SCOPED_TRACE (testing::Message() << "partition " << c.partition << ", tail " << c.tail << ", length " << c.length
                                                 << ", channels " << channels << ", calls "
                                                 << (callLength > 0 ? juce::String (callLength) : "random"));
                PartitionedConvolver convolver;
                // A loaded engine shares the prepared response, so one preparation serves every
                // channel count and call pattern.
                convolver.load (response, channels);
                auto outLeft = left, outRight = right;
                const auto next = callPattern (callLength);
                for (int done = 0; done < total;)
                {
                    // A call never runs past the reset point, so the reset falls exactly at
                    // resetAt.
                    const int stop = done < resetAt ? resetAt : total;
                    const int n = std::min (next(), stop - done);
                    float* io[] = { outLeft.data() + done, outRight.data() + done };
                    convolver.process (io, channels, n);
                    done += n;
                    if (done == resetAt)
                        convolver.reset();
                }

                // Before the reset, the output must match a direct convolution of the whole input
                // up to there.
                EXPECT_LT (errorDb (outLeft, refBefore, before), -100.0);
                const std::vector<float> outLeftSince (outLeft.begin() + resetAt, outLeft.end());
                // After the reset, it must match a convolution of only the input since, as if the
                // engine had just started.
                EXPECT_LT (errorDb (outLeftSince, refLeft, after), -100.0);
                if (channels == 2)
                {
                    const std::vector<float> outRightSince (outRight.begin() + resetAt, outRight.end());
                    EXPECT_LT (errorDb (outRightSince, refRight, after), -100.0);
                }
            }
        }
    }
}

// One engine loaded again and again, with and without a tail, other sizes and kernels: each
// response plays from an empty history, with nothing left from the one before.
TEST (PartitionedConvolver, ReloadsBetweenResponsesWithAndWithoutATail)
{
    struct Load { int partition, tail, length, channels; RealFft::Kernel kernel; };
    const Load loads[] = {
        { 32, 512, 6000, 2, RealFft::Kernel::narrow }, { 64, 0, 3000, 1, RealFft::Kernel::best },
        { 32, 512, 6000, 1, RealFft::Kernel::best },   { 16, 256, 9000, 2, RealFft::Kernel::best },
        { 128, 0, 700, 2, RealFft::Kernel::narrow },   { 64, 1024, 12000, 1, RealFft::Kernel::narrow },
    };
    const int total = 15000;
    const auto x = noise (total, 1.0f, 41u);
    std::vector<int> outputs ((size_t) total);
    for (int n = 0; n < total; ++n)
        outputs[(size_t) n] = n;

    // One engine for every load, so any history left from one response would show in the next.
    PartitionedConvolver convolver;
    for (const auto& l : loads)
    {
        SCOPED_TRACE (testing::Message() << "partition " << l.partition << ", tail " << l.tail << ", length " << l.length
                                         << ", channels " << l.channels);
        auto h = noise (l.length, 1.0f, (unsigned) (l.length + l.tail));
        for (int i = 0; i < l.length; ++i)
            h[(size_t) i] *= (float) std::exp (-3.0 * i / l.length);
        convolver.load (PartitionedConvolver::prepareResponse (h.data(), l.length, l.partition, l.tail), l.channels, l.kernel);
        // Each tail request lies below half its length, 1024 for 6000 for example, so the response
        // keeps the tail asked for, and 0 stays 0.
        EXPECT_EQ (convolver.getResponse()->tailSize, l.tail);

        auto y = x;
        const auto next = callPattern (0);
        for (int done = 0; done < total;)
        {
            const int n = std::min (next(), total - done);
            // Only the first channel is processed, even after a two-channel load, so the second
            // pointer is never used.
            float* io[] = { y.data() + done, nullptr };
            convolver.process (io, 1, n);
            done += n;
        }
        // The whole signal is checked, so anything left from the load before would show from the
        // first sample.
        EXPECT_LT (errorDb (y, directConvolution (x, h, outputs), outputs), -100.0);
    }
}

TEST (PartitionedConvolver, ChannelsKeepTheirOwnHistoryAndResetForgetsIt)
{
    const int length = 3000, partition = 64, total = 9000, resetAt = 4321;
    auto h = noise (length, 1.0f, 1u);
    const auto left = noise (total, 1.0f, 2u), right = noise (total, 1.0f, 3u);

    PartitionedConvolver convolver;
    // The raw-pointer load prepares the response itself, for two channels.
    convolver.load (h.data(), length, partition, 2);

    auto outLeft = left, outRight = right;
    juce::Random random (4);
    for (int done = 0; done < total;)
    {
        const int stop = done < resetAt ? resetAt : total;
        // Random calls of 1 to 200 samples, stopping exactly at the reset.
        const int n = std::min (1 + random.nextInt (200), stop - done);
        float* channels[] = { outLeft.data() + done, outRight.data() + done };
        convolver.process (channels, 2, n);
        done += n;
        if (done == resetAt)
            convolver.reset();
    }

    // After the reset each channel hears only what came since.
    for (const auto& [in, out, name] : { std::tuple (&left, &outLeft, "left"), std::tuple (&right, &outRight, "right") })
    {
        SCOPED_TRACE (name);
        std::vector<int> before, after;
        for (int n = 0; n < resetAt; ++n) before.push_back (n);
        for (int n = resetAt; n < total; ++n) after.push_back (n - resetAt);

        // Before the reset each channel follows its own input; mixing the channels' histories
        // would fail here.
        EXPECT_LT (errorDb (*out, directConvolution (*in, h, before), before), -100.0);

        const std::vector<float> since (in->begin() + resetAt, in->end());
        const std::vector<float> outSince (out->begin() + resetAt, out->end());
        EXPECT_LT (errorDb (outSince, directConvolution (since, h, after), after), -100.0);
    }
}

// A reset clears only what is read before it is written, and a load into storage large
// enough keeps it as it was: the old history stays in the rings, so after either the engine
// must still play bit for bit as a fresh one does.
TEST (PartitionedConvolver, ResetAndReloadOverAFullHistoryPlayLikeAFreshEngine)
{
    struct Case { int partition, tail, length; };
    const Case cases[] = { { 32, 256, 6000 }, { 64, 0, 3000 }, { 16, 512, 9000 } };
    const int total = 12000;
    // The loud signal fills the history at twice the level of the test signals, so leftovers would
    // be clearly visible.
    const auto loud = noise (total, 1.0f, 51u);
    const auto left = noise (total, 0.5f, 52u), right = noise (total, 0.5f, 53u);

    // Every play draws a new random pattern from seed 99, so a fresh engine and a used one get the
    // same call lengths, which a bit-for-bit comparison needs.
    const auto play = [&] (PartitionedConvolver& convolver, std::vector<float> a, std::vector<float> b)
    {
        const auto next = callPattern (0);
        for (int done = 0; done < total;)
        {
            const int n = std::min (next(), total - done);
            float* io[] = { a.data() + done, b.data() + done };
            convolver.process (io, 2, n);
            done += n;
        }
        return std::pair (a, b);
    };

    std::vector<std::shared_ptr<const PartitionedConvolver::Response>> responses;
    for (const auto& c : cases)
    {
        auto h = noise (c.length, 1.0f, (unsigned) c.length);
        for (int i = 0; i < c.length; ++i)
            h[(size_t) i] *= (float) std::exp (-3.0 * i / c.length);
        responses.push_back (PartitionedConvolver::prepareResponse (h.data(), c.length, c.partition, c.tail));
    }

    // The longest response first, so that the others are loaded into its storage.
    PartitionedConvolver used;
    used.load (responses[2], 2);
    // Fills every ring of the largest layout with loud history.
    play (used, loud, loud);

    for (size_t r = 0; r < responses.size(); ++r)
    {
        SCOPED_TRACE (testing::Message() << "partition " << cases[r].partition << ", tail " << cases[r].tail);
        // A fresh engine with the same response gives the expected bits.
        PartitionedConvolver fresh;
        fresh.load (responses[r], 2);
        const auto expected = play (fresh, left, right);

        // A reset with nothing played since costs nothing; the load after it must still
        // clear what its new layout reads.
        used.reset();
        used.load (responses[r], 2);
        used.reset();
        // Pair equality compares every float exactly: the used engine must match the fresh one to
        // the bit.
        EXPECT_EQ (play (used, left, right), expected) << "after a load over a full history";

        play (used, loud, loud);
        used.reset();
        EXPECT_EQ (play (used, left, right), expected) << "after a reset over a full history";
        // The history is filled again, so the next response is also loaded over a full one.
        play (used, loud, loud);
    }
}

TEST (PartitionedConvolver, WideLanesGiveTheSameBitsAsNarrowOnes)
{
    // tail: 0 for the uniform stage alone, else the tail size (autoTail: the chosen one).
    constexpr int autoTail = PartitionedConvolver::autoTail;
    struct Case { int partition, tail, length, channels, call; };
    // call 0 means random lengths; the cases mix channel counts, tails and partitions from 16 to
    // 1024.
    const Case cases[] = {
        { 16, 0, 700, 1, 16 },           { 32, 0, 20000, 2, 32 },        { 64, 0, 5000, 2, 0 },
        { 128, 0, 129, 1, 37 },          { 256, 0, 12000, 2, 128 },      { 1024, 0, 24000, 1, 0 },
        { 32, autoTail, 20000, 2, 32 },  { 32, autoTail, 40000, 2, 7 },  { 16, 128, 3000, 1, 0 },
        { 64, 256, 9000, 2, 1 },         { 256, 256, 12000, 1, 128 },    { 128, 2048, 24000, 2, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "partition " << c.partition << ", tail " << c.tail << ", length " << c.length
                                         << ", channels " << c.channels << ", calls " << c.call);
        const auto h = noise (c.length, 1.0f, (unsigned) c.length);
        const auto left = noise (3 * c.length + 4000, 1.0f, 21u), right = noise (3 * c.length + 4000, 1.0f, 22u);
        const auto response = PartitionedConvolver::prepareResponse (h.data(), c.length, c.partition, c.tail);
        // A tail exists exactly when one was asked for, autoTail included.
        EXPECT_EQ (response->tailSize > 0, c.tail != 0);

        // Indexed by kernel, best then narrow, then by channel.
        std::vector<float> outputs[2][2];
        for (const int k : { 0, 1 })
        {
            PartitionedConvolver convolver;
            convolver.load (response, c.channels, k == 0 ? RealFft::Kernel::best : RealFft::Kernel::narrow);
            outputs[k][0] = left;
            outputs[k][1] = right;
            const auto next = callPattern (c.call);
            // The signal runs to three response lengths plus 4000 samples, so the tail stage runs
            // well past its first output.
            for (int done = 0; done < (int) left.size();)
            {
                const int n = std::min (next(), (int) left.size() - done);
                float* channels[] = { outputs[k][0].data() + done, outputs[k][1].data() + done };
                convolver.process (channels, c.channels, n);
                done += n;
            }
        }

        // The best kernel must give the narrow kernel's bits on every sample.
        EXPECT_EQ (firstDifference (outputs[0][0], outputs[1][0]), -1);
        if (c.channels > 1)
        {
            EXPECT_EQ (firstDifference (outputs[0][1], outputs[1][1]), -1);
        }
    }
}

TEST (PartitionedConvolver, ProcessingAndResetDoNotAllocate)
{
    using keltav::test::AllocationCounter;
    const auto h = noise (20000, 1.0f, 5u);
    auto x = noise (48000, 1.0f, 6u);

    for (const int partition : { 32, 256 })
    {
        PartitionedConvolver convolver;
        // A 20000-tap response in two channels, so larger partition sizes and the tail stage are
        // exercised.
        convolver.load (h.data(), (int) h.size(), partition, 2);
        auto y = x;
        juce::Random random (7);

        // Allocations are counted from here on, after the load, so only processing and the reset
        // are covered.
        AllocationCounter::Scope scope;
        for (int done = 0; done < (int) x.size();)
        {
            const int n = std::min (1 + random.nextInt (700), (int) x.size() - done);
            // Channel 0 is processed in x itself; y only supplies a second channel, and its output
            // is not checked.
            float* channels[] = { x.data() + done, y.data() + done };
            convolver.process (channels, 2, n);
            done += n;
        }
        // The reset runs inside the counted scope as well.
        convolver.reset();
        EXPECT_EQ (scope.count(), 0) << "partition " << partition;
    }
}

// Calls of two lengths, weighed alike: the partition lies between the ones each length
// alone would take, weighing the same length twice changes nothing, and a long response
// fed both 256- and 128-sample calls no longer takes partitions that make every short
// call pay a transform four times its length.
TEST (PartitionedConvolver, PartitionForTwoCallLengthsLiesBetweenTheirOwn)
{
    struct Case { int callLength, shorterCall; };
    const Case cases[] = { { 256, 128 }, { 256, 32 }, { 128, 64 }, { 32, 16 } };

    for (const auto& c : cases)
        for (const int length : { 1, 300, 1848, 3696, 5145, 10290, 23580, 96000 })
        {
            SCOPED_TRACE (testing::Message() << "calls " << c.callLength << " and " << c.shorterCall << ", length " << length);
            const int longer = PartitionedConvolver::choosePartitionSize (length, c.callLength);
            const int shorter = PartitionedConvolver::choosePartitionSize (length, c.shorterCall);
            // The three-argument form weighs both call lengths alike.
            const int both = PartitionedConvolver::choosePartitionSize (length, c.callLength, c.shorterCall);
            EXPECT_GE (both, std::min (longer, shorter));
            EXPECT_LE (both, std::max (longer, shorter));
            // Giving the same length twice must choose what that length alone chooses.
            EXPECT_EQ (PartitionedConvolver::choosePartitionSize (length, c.callLength, c.callLength), longer);
        }

    // For 10290 taps, 256-sample calls alone take 512, and adding 128-sample calls brings the
    // choice down to 256 or below.
    EXPECT_EQ (PartitionedConvolver::choosePartitionSize (10290, 256), 512);
    EXPECT_LE (PartitionedConvolver::choosePartitionSize (10290, 256, 128), 256);
}
