#pragma once

#include <cstddef>
#include <vector>

// Floats on a 64-byte boundary, so that transforms and spectra start on a cache line.
class AlignedFloats
{
public:
    void allocate (size_t count);     // zeroed; allocates
    // Keeps the storage, contents and all, where it already holds `count`; else allocate().
    void resize (size_t count);
    void clear() noexcept;
    float* data() noexcept            { return start; }
    const float* data() const noexcept { return start; }
    size_t size() const noexcept      { return count; }

private:
    std::vector<float> storage;
    float* start = nullptr;
    size_t count = 0;
};

// Fast Fourier transform of real signals of a power-of-two size, with the spectrum in split
// arrays (real parts in one, imaginary parts in the other) so that products of spectra
// vectorise. A complex transform of half the size (radix-4 Stockham, in four vector lanes or
// eight where the processor has them, the same bits at every width) does the work; the real
// input is packed into it and the halves are separated afterwards.
//
// Spectrum layout, size/2 bins: re[k] and im[k] hold bin k for 0 < k < size/2; re[0] holds
// bin 0 and im[0] bin size/2 (both are real). The forward transform is twice the DFT:
// X[k] = 2 * sum x[n] exp (-2 pi i k n / size). The inverse is unnormalised, so that
// inverse (forward (x)) = 2 * size * x.
class RealFft
{
public:
    // best: eight lanes where the processor has them, else four; narrow: four lanes; scalar:
    // none (as every size up to 16 runs).
    enum class Kernel { best, narrow, scalar };

    // Power-of-two size from 4 to 65536. Allocates; call before the audio thread uses it.
    void prepare (int size, Kernel kernel = Kernel::best);
    int getSize() const noexcept    { return size; }

    void forward (const float* input, float* re, float* im) noexcept;

    // re and im are used as work space and left overwritten.
    void inverse (float* re, float* im, float* output) noexcept;

private:
    struct Stage { int radix, s, m; size_t twiddles; };

    void complexForward (float* xr, float* xi, float* yr, float* yi, float*& outRe, float*& outIm) noexcept;

    int size = 0, half = 0;
    bool simd = false, wide = false;
    std::vector<Stage> stages;
    AlignedFloats stageTwiddles, packTwiddles, workRe, workIm;
};
