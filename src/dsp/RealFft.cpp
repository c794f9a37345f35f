/*
 * Computes the spectrum of a real power-of-two block by packing its size samples into half complex
 * values (even samples as real parts, odd as imaginary), running radix-4 Stockham passes, adding
 * one radix-2 pass when half is not a power of four, and splitting the packed result into the real
 * signal's bins. prepare must run first: it fixes the stage list, the two twiddle tables and the
 * work buffers, and picks scalar, SSE2 four-lane or AVX2 eight-lane kernels. forward and inverse
 * then ping-pong each pass between the caller's arrays and the work buffers. AlignedFloats
 * supplies 64-byte aligned storage for all of these.
 */
#include "dsp/RealFft.h"

#include <cassert>
#include <cmath>
#include <cstdint>
#include <utility>

#if defined(__SSE2__)
 #include <emmintrin.h>
 #include "dsp/WideLanes.h"
#endif
// Vectors of eight floats are passed only between functions inlined into one another.
#pragma GCC diagnostic ignored "-Wpsabi"
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
 #include <immintrin.h>
 // Enables the eight-lane AVX2 paths, which are compiled per function with a target attribute;
 // they are built only for x86 targets and still need hasWideLanes at prepare time to be chosen.
 #define KELTAV_FFT_WIDE 1
#endif

// Over-allocates by 16 floats so a 64-byte aligned start always fits inside storage; every
// element, padding included, starts at zero.
void AlignedFloats::allocate (size_t newCount)
{
    constexpr size_t alignFloats = 16;   // 64 bytes
    storage.assign (newCount + alignFloats, 0.0f);
    const auto address = reinterpret_cast<std::uintptr_t> (storage.data());
    // Misalignment is counted in floats modulo 16: an address 8 bytes past a 64-byte boundary
    // gives 2, so start moves 14 floats (56 bytes) forward onto the next boundary.
    const auto misalignment = (address / sizeof (float)) % alignFloats;
    start = storage.data() + (misalignment == 0 ? 0 : alignFloats - misalignment);
    count = newCount;
}

void AlignedFloats::resize (size_t newCount)
{
    // Keeps the current storage when the new count still fits between start and the end of
    // storage, leaving old values in place; a reallocation zeroes everything instead, and a null
    // start always reallocates.
    if (start != nullptr && newCount <= storage.size() - (size_t) (start - storage.data()))
        count = newCount;
    else
        allocate (newCount);
}

// Zeroes only the count visible floats, not the alignment padding or any spare capacity beyond
// them.
void AlignedFloats::clear() noexcept
{
    for (size_t i = 0; i < count; ++i)
        start[i] = 0.0f;
}

namespace
{
    constexpr double twoPi = 6.283185307179586476925286766559;

    // exp (-2 pi i k / n), with the quarter turns exact.
    void twiddle (long k, long n, float& re, float& im)
    {
        // Reducing by n keeps the quarter-turn tests on one period, so for example k = n + n/4
        // still yields the exact (0, -1).
        k %= n;
        if (4 * k == n)      { re = 0.0f;  im = -1.0f; return; }
        if (2 * k == n)      { re = -1.0f; im = 0.0f;  return; }
        if (4 * k == 3 * n)  { re = 0.0f;  im = 1.0f;  return; }
        // Other angles are evaluated in double precision and rounded once to float.
        const double angle = twoPi * (double) k / (double) n;
        re = (float) std::cos (angle);
        im = (float) -std::sin (angle);
    }

    //==========================================================================
    // Radix-4 decimation-in-frequency Stockham step: m groups p of s columns q, reading
    // x[q + s (p + k m)] and writing y[q + s (4 p + k)] for k = 0..3.
    void radix4Scalar (const float* xr, const float* xi, float* yr, float* yi, int s, int m, const float* tw) noexcept
    {
        // The stage's table holds six runs of m floats: real and imaginary parts of w1, w2 and w3
        // for groups 0..m-1, in the layout prepare writes.
        const float* w1r = tw;         const float* w1i = tw + m;
        const float* w2r = tw + 2 * m; const float* w2i = tw + 3 * m;
        const float* w3r = tw + 4 * m; const float* w3i = tw + 5 * m;
        // The four inputs of a butterfly sit one stride = s*m apart, a quarter of the half-size
        // transform, since s*4m equals half at every stage.
        const int stride = s * m;

        for (int p = 0; p < m; ++p)
        {
            for (int q = 0; q < s; ++q)
            {
                const int a = q + s * p, b = a + stride, c = b + stride, d = c + stride;
                const float apcR = xr[a] + xr[c], apcI = xi[a] + xi[c];
                const float amcR = xr[a] - xr[c], amcI = xi[a] - xi[c];
                const float bpdR = xr[b] + xr[d], bpdI = xi[b] + xi[d];
                const float bmdR = xr[b] - xr[d], bmdI = xi[b] - xi[d];

                // t1 is (a-c) - i(b-d), t2 is (a+c) - (b+d) and t3 is (a-c) + i(b-d); multiplying
                // by -i or i only swaps parts with one sign change, so no multiply is needed.
                const float t1R = amcR + bmdI, t1I = amcI - bmdR;
                const float t2R = apcR - bpdR, t2I = apcI - bpdI;
                const float t3R = amcR - bmdI, t3I = amcI + bmdR;

                // Outputs k = 0..3 of group p land s apart at q + 4sp, so the next stage, with s
                // four times larger, finds them as its columns.
                const int o = q + 4 * s * p;
                yr[o] = apcR + bpdR;
                yi[o] = apcI + bpdI;
                yr[o + s] = w1r[p] * t1R - w1i[p] * t1I;
                yi[o + s] = w1r[p] * t1I + w1i[p] * t1R;
                yr[o + 2 * s] = w2r[p] * t2R - w2i[p] * t2I;
                yi[o + 2 * s] = w2r[p] * t2I + w2i[p] * t2R;
                yr[o + 3 * s] = w3r[p] * t3R - w3i[p] * t3I;
                yi[o + 3 * s] = w3r[p] * t3I + w3i[p] * t3R;
            }
        }
    }

    // The last step when the half size is not a power of four: n = 2, one group, no twiddles.
    void radix2LastScalar (const float* xr, const float* xi, float* yr, float* yi, int s) noexcept
    {
        // The two inputs are s = half/2 apart (m is 1), e.g. 16 for size 64, and their sum and
        // difference fill the two halves of the output.
        for (int q = 0; q < s; ++q)
        {
            const float ar = xr[q], ai = xi[q], br = xr[q + s], bi = xi[q + s];
            yr[q] = ar + br;
            yi[q] = ai + bi;
            yr[q + s] = ar - br;
            yi[q + s] = ai - bi;
        }
    }

    // Packs the real input as half complex values: x = {1, 2, 3, 4} gives re = {1, 3} and im = {2,
    // 4}.
    void deinterleaveScalar (const float* x, float* re, float* im, int half) noexcept
    {
        for (int k = 0; k < half; ++k)
        {
            re[k] = x[2 * k];
            im[k] = x[2 * k + 1];
        }
    }

    void interleaveScalar (const float* re, const float* im, float* x, int half) noexcept
    {
        for (int k = 0; k < half; ++k)
        {
            x[2 * k] = re[k];
            x[2 * k + 1] = im[k];
        }
    }

    // Separates the spectra of the even and odd samples packed into one complex transform.
    // Bin k and bin half-k come from the same pair, so each pass computes both.
    void splitScalar (float* re, float* im, const float* wr, const float* wi, int half) noexcept
    {
        // Bin 0 is its own mirror: the packed real plus imaginary sum gives DC and their
        // difference gives Nyquist, stored in re[0] and im[0]; like every bin here they come out
        // doubled, so size 4 of all ones gives re[0] = 8 and im[0] = 0.
        const float r0 = re[0], i0 = im[0];
        re[0] = 2.0f * (r0 + i0);
        im[0] = 2.0f * (r0 - i0);

        // Runs to half/2 inclusive; there j equals k and both writes give the same values, because
        // the packing twiddle at half/2 is exactly -i.
        for (int k = 1; k <= half / 2; ++k)
        {
            const int j = half - k;
            // e is Z[k] + conj Z[j] and o is -i (Z[k] - conj Z[j]), each twice the spectrum of the
            // even or odd samples, which is where the doubling of every bin comes from.
            const float eR = re[k] + re[j], eI = im[k] - im[j];
            const float oR = im[k] + im[j], oI = re[j] - re[k];
            const float tR = wr[k] * oR - wi[k] * oI;
            const float tI = wr[k] * oI + wi[k] * oR;
            re[k] = eR + tR;
            im[k] = eI + tI;
            re[j] = eR - tR;
            // Bin j receives conj(e - t), the mirror counterpart, so one pass fills both bins of
            // the pair.
            im[j] = tI - eI;
        }
    }

    // The inverse of splitScalar (up to the factor the header states).
    void mergeScalar (float* re, float* im, const float* wr, const float* wi, int half) noexcept
    {
        // Undoes the DC/Nyquist packing of bin 0, turning sum and difference back into the packed
        // complex value up to the scale.
        const float dc = re[0], nyquist = im[0];
        re[0] = dc + nyquist;
        im[0] = dc - nyquist;

        // Each pass rebuilds packed bins k and half-k from the same pair, multiplying their
        // difference (dR, dI) by the conjugate twiddle.
        for (int k = 1; k <= half / 2; ++k)
        {
            const int j = half - k;
            const float eR = re[k] + re[j], eI = im[k] - im[j];
            const float dR = re[k] - re[j], dI = im[k] + im[j];
            const float oR = dR * wr[k] + dI * wi[k];
            const float oI = dI * wr[k] - dR * wi[k];
            re[k] = eR - oI;
            im[k] = eI + oR;
            re[j] = eR + oI;
            im[j] = oR - eI;
        }
    }

#if defined(__SSE2__)
    // Needs half to be a multiple of 4; each pass reads eight floats (four complex values) and
    // keeps lanes 0 and 2 of each register for re, 1 and 3 for im.
    void deinterleaveSimd (const float* x, float* re, float* im, int half) noexcept
    {
        for (int k = 0; k < half; k += 4)
        {
            const __m128 a = _mm_loadu_ps (x + 2 * k), b = _mm_loadu_ps (x + 2 * k + 4);
            _mm_storeu_ps (re + k, _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0)));
            _mm_storeu_ps (im + k, _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1)));
        }
    }

    // unpacklo gives r0 i0 r1 i1 and unpackhi r2 i2 r3 i3, the interleaved order of four complex
    // values; half must be a multiple of 4.
    void interleaveSimd (const float* re, const float* im, float* x, int half) noexcept
    {
        for (int k = 0; k < half; k += 4)
        {
            const __m128 r = _mm_loadu_ps (re + k), i = _mm_loadu_ps (im + k);
            _mm_storeu_ps (x + 2 * k, _mm_unpacklo_ps (r, i));
            _mm_storeu_ps (x + 2 * k + 4, _mm_unpackhi_ps (r, i));
        }
    }

#endif

#if defined(__SSE2__)
    // The column steps, the last radix-2 step and the split/merge of the real transform,
    // written once over the compiler's generic vectors: four lanes here, eight where they are
    // inlined into the functions compiled for AVX2. Every lane does the operations of the
    // scalar step in its order (no fused multiply-add is enabled), so both widths give the
    // same bits.
    template <int lanes>
    struct Lanes : FloatLanes<lanes>
    {
        using F = typename FloatLanes<lanes>::F;
        struct Complex { F r, i; };

        // Broadcasts x: the brace initialiser sets lane 0 and zeroes the rest, and the shuffle
        // copies lane 0 into every lane.
        static KELTAV_LANES_INLINE F splat (float x) noexcept
        {
            const F v { x };
            if constexpr (lanes == 4)
                return __builtin_shufflevector (v, v, 0, 0, 0, 0);
            else
                return __builtin_shufflevector (v, v, 0, 0, 0, 0, 0, 0, 0, 0);
        }

        // Reverses lane order, so a block loaded at j..j+lanes-1 lines up bin by bin with its
        // mirror block starting at k.
        static KELTAV_LANES_INLINE F reversed (F v) noexcept
        {
            if constexpr (lanes == 4)
                return __builtin_shufflevector (v, v, 3, 2, 1, 0);
            else
                return __builtin_shufflevector (v, v, 7, 6, 5, 4, 3, 2, 1, 0);
        }

        // Keeps the scalar product order, so vector and scalar results stay equal bit for bit.
        static KELTAV_LANES_INLINE Complex cmul (F ar, F ai, F br, F bi) noexcept
        {
            return { ar * br - ai * bi, ar * bi + ai * br };
        }

        // Output 0 needs no twiddle and is two plain vectors; outputs 1..3 carry their twiddled
        // complex values.
        struct Butterfly { F y0r, y0i; Complex y1, y2, y3; };

        // One radix-4 butterfly: inputs a..d, twiddles w1..w3 (real and imaginary parts).
        static KELTAV_LANES_INLINE Butterfly butterfly (F ar, F ai, F br, F bi, F cr, F ci, F dr, F di, F w1r, F w1i,
                                                        F w2r, F w2i, F w3r, F w3i) noexcept
        {
            const F apcR = ar + cr, apcI = ai + ci;
            const F amcR = ar - cr, amcI = ai - ci;
            const F bpdR = br + dr, bpdI = bi + di;
            const F bmdR = br - dr, bmdI = bi - di;
            return { apcR + bpdR, apcI + bpdI, cmul (w1r, w1i, amcR + bmdI, amcI - bmdR),
                     cmul (w2r, w2i, apcR - bpdR, apcI - bpdI), cmul (w3r, w3i, amcR - bmdI, amcI + bmdR) };
        }
    };

    // Columns of `lanes` (s a multiple of it): each twiddle is the same across a vector.
    template <int lanes>
    KELTAV_LANES_INLINE void radix4ColumnsLanes (const float* xr, const float* xi, float* yr, float* yi, int s, int m,
                                                 const float* tw) noexcept
    {
        using L = Lanes<lanes>;
        const int stride = s * m;

        for (int p = 0; p < m; ++p)
        {
            // Every column of one group shares its twiddles, so each is broadcast once per group
            // rather than loaded per vector.
            const auto w1r = L::splat (tw[p]),         w1i = L::splat (tw[m + p]);
            const auto w2r = L::splat (tw[2 * m + p]), w2i = L::splat (tw[3 * m + p]);
            const auto w3r = L::splat (tw[4 * m + p]), w3i = L::splat (tw[5 * m + p]);

            // Needs s to be a multiple of lanes: with four lanes this holds for every stage after
            // the first once half is at least 16, and eight lanes are picked only when
            // complexForward finds s % 8 == 0.
            for (int q = 0; q < s; q += lanes)
            {
                const int a = q + s * p, b = a + stride, c = b + stride, d = c + stride;
                const auto ar = L::load (xr + a), ai = L::load (xi + a);
                const auto br = L::load (xr + b), bi = L::load (xi + b);
                const auto cr = L::load (xr + c), ci = L::load (xi + c);
                const auto dr = L::load (xr + d), di = L::load (xi + d);

                const auto y = L::butterfly (ar, ai, br, bi, cr, ci, dr, di, w1r, w1i, w2r, w2i, w3r, w3i);

                const int o = q + 4 * s * p;
                L::store (yr + o, y.y0r);
                L::store (yi + o, y.y0i);
                L::store (yr + o + s, y.y1.r);
                L::store (yi + o + s, y.y1.i);
                L::store (yr + o + 2 * s, y.y2.r);
                L::store (yi + o + 2 * s, y.y2.i);
                L::store (yr + o + 3 * s, y.y3.r);
                L::store (yi + o + 3 * s, y.y3.i);
            }
        }
    }

    template <int lanes>
    KELTAV_LANES_INLINE void radix2LastLanes (const float* xr, const float* xi, float* yr, float* yi, int s) noexcept
    {
        using L = Lanes<lanes>;
        // Steps over the columns lanes at a time, so s = half/2 must be a multiple of lanes.
        for (int q = 0; q < s; q += lanes)
        {
            const auto ar = L::load (xr + q), ai = L::load (xi + q);
            const auto br = L::load (xr + q + s), bi = L::load (xi + q + s);
            L::store (yr + q, ar + br);
            L::store (yi + q, ai + bi);
            L::store (yr + q + s, ar - br);
            L::store (yi + q + s, ai - bi);
        }
    }

    // Bins k..k+lanes-1 with their mirrors (one block, reversed). half/2 is a multiple of
    // the lanes, so the last block meets its mirror at half/2, where both results are the
    // same bin and the block of k is stored last.
    template <int lanes>
    KELTAV_LANES_INLINE void splitLanes (float* re, float* im, const float* wr, const float* wi, int half) noexcept
    {
        using L = Lanes<lanes>;
        // Bin 0 is read before the loop and packed after it, with the same arithmetic as
        // splitScalar.
        const float r0 = re[0], i0 = im[0];

        for (int k = 1; k <= half / 2; k += lanes)
        {
            // j starts the mirror block: with lanes = 4 and half = 16, k = 1 gives j = 12, whose
            // reversed bins 15..12 pair with 1..4, and k = 5 gives j = 8, pairing 11..8 with 5..8.
            const int j = half - k - (lanes - 1);
            const auto kr = L::load (re + k), ki = L::load (im + k);
            const auto jr = L::reversed (L::load (re + j)), ji = L::reversed (L::load (im + j));
            const auto twr = L::load (wr + k), twi = L::load (wi + k);

            const auto eR = kr + jr, eI = ki - ji;
            const auto oR = ki + ji, oI = jr - kr;
            const auto t = L::cmul (twr, twi, oR, oI);

            // The mirror block is stored before the block of k, so at their overlap at half/2 the
            // value from k is the one kept.
            L::store (re + j, L::reversed (eR - t.r));
            L::store (im + j, L::reversed (t.i - eI));
            L::store (re + k, eR + t.r);
            L::store (im + k, eI + t.i);
        }

        re[0] = 2.0f * (r0 + i0);
        im[0] = 2.0f * (r0 - i0);
    }

    template <int lanes>
    KELTAV_LANES_INLINE void mergeLanes (float* re, float* im, const float* wr, const float* wi, int half) noexcept
    {
        using L = Lanes<lanes>;
        // Uses the block pairing of splitLanes with the arithmetic of mergeScalar; bin 0 is read
        // first and rewritten after the loop.
        const float dc = re[0], nyquist = im[0];

        for (int k = 1; k <= half / 2; k += lanes)
        {
            const int j = half - k - (lanes - 1);
            const auto kr = L::load (re + k), ki = L::load (im + k);
            const auto jr = L::reversed (L::load (re + j)), ji = L::reversed (L::load (im + j));
            const auto twr = L::load (wr + k), twi = L::load (wi + k);

            const auto eR = kr + jr, eI = ki - ji;
            const auto dR = kr - jr, dI = ki + ji;
            const auto oR = dR * twr + dI * twi;
            const auto oI = dI * twr - dR * twi;

            L::store (re + j, L::reversed (eR + oI));
            L::store (im + j, L::reversed (oR - eI));
            L::store (re + k, eR - oI);
            L::store (im + k, eI + oR);
        }

        re[0] = dc + nyquist;
        im[0] = dc - nyquist;
    }

    // The first step (s = 1): four groups per vector, outputs transposed into place.
    void radix4First (const float* xr, const float* xi, float* yr, float* yi, int m, const float* tw) noexcept
    {
        // Needs m to be a multiple of 4 (m = half/4 is at least 4 once half is 16); each vector
        // holds groups p..p+3, whose twiddles differ and are therefore loaded, not broadcast.
        for (int p = 0; p < m; p += 4)
        {
            const __m128 ar = _mm_loadu_ps (xr + p),         ai = _mm_loadu_ps (xi + p);
            const __m128 br = _mm_loadu_ps (xr + p + m),     bi = _mm_loadu_ps (xi + p + m);
            const __m128 cr = _mm_loadu_ps (xr + p + 2 * m), ci = _mm_loadu_ps (xi + p + 2 * m);
            const __m128 dr = _mm_loadu_ps (xr + p + 3 * m), di = _mm_loadu_ps (xi + p + 3 * m);

            auto [y0r, y0i, y1, y2, y3] = Lanes<4>::butterfly (ar, ai, br, bi, cr, ci, dr, di, _mm_loadu_ps (tw + p),
                                                               _mm_loadu_ps (tw + m + p), _mm_loadu_ps (tw + 2 * m + p),
                                                               _mm_loadu_ps (tw + 3 * m + p), _mm_loadu_ps (tw + 4 * m + p),
                                                               _mm_loadu_ps (tw + 5 * m + p));

            // Before the transposes register k holds output k of four groups; afterwards register
            // t holds outputs 0..3 of group p+t, which with s = 1 are contiguous at 4(p+t).
            _MM_TRANSPOSE4_PS (y0r, y1.r, y2.r, y3.r);
            _MM_TRANSPOSE4_PS (y0i, y1.i, y2.i, y3.i);

            float* outR = yr + 4 * p;
            float* outI = yi + 4 * p;
            _mm_storeu_ps (outR, y0r);       _mm_storeu_ps (outI, y0i);
            _mm_storeu_ps (outR + 4, y1.r);  _mm_storeu_ps (outI + 4, y1.i);
            _mm_storeu_ps (outR + 8, y2.r);  _mm_storeu_ps (outI + 8, y2.i);
            _mm_storeu_ps (outR + 12, y3.r); _mm_storeu_ps (outI + 12, y3.i);
        }
    }

    // Four-lane wrappers, chosen by complexForward, forward and inverse whenever simd is set.
    void radix4Columns (const float* xr, const float* xi, float* yr, float* yi, int s, int m, const float* tw) noexcept
    {
        radix4ColumnsLanes<4> (xr, xi, yr, yi, s, m, tw);
    }

    void radix2LastSimd (const float* xr, const float* xi, float* yr, float* yi, int s) noexcept
    {
        radix2LastLanes<4> (xr, xi, yr, yi, s);
    }

    void splitSimd (float* re, float* im, const float* wr, const float* wi, int half) noexcept { splitLanes<4> (re, im, wr, wi, half); }
    void mergeSimd (float* re, float* im, const float* wr, const float* wi, int half) noexcept { mergeLanes<4> (re, im, wr, wi, half); }
#endif

#if KELTAV_FFT_WIDE
    // Compiles the generic eight-lane templates for AVX2; they inline here, so the eight-float
    // vectors never cross a call boundary.
    __attribute__ ((target ("avx2"))) void radix4ColumnsWide (const float* xr, const float* xi, float* yr, float* yi,
                                                              int s, int m, const float* tw) noexcept
    {
        radix4ColumnsLanes<8> (xr, xi, yr, yi, s, m, tw);
    }

    __attribute__ ((target ("avx2"))) void radix2LastWide (const float* xr, const float* xi, float* yr, float* yi, int s) noexcept
    {
        radix2LastLanes<8> (xr, xi, yr, yi, s);
    }

    __attribute__ ((target ("avx2"))) void splitWide (float* re, float* im, const float* wr, const float* wi, int half) noexcept
    {
        splitLanes<8> (re, im, wr, wi, half);
    }

    __attribute__ ((target ("avx2"))) void mergeWide (float* re, float* im, const float* wr, const float* wi, int half) noexcept
    {
        mergeLanes<8> (re, im, wr, wi, half);
    }
#endif

#if KELTAV_FFT_WIDE
    // Eight lanes: the four-lane steps with the same operations on each value. These take
    // intrinsics only: clang refuses to pass eight-lane vectors between a function compiled
    // for AVX2 and the generic helpers, even when they are inlined.
    struct V8 { __m256 r, i; };

    // Keeps the product order of Lanes::cmul, so eight-lane results match the scalar and four-lane
    // ones.
    KELTAV_LANES_INLINE __attribute__ ((target ("avx2"))) V8 cmul8 (__m256 ar, __m256 ai, __m256 br, __m256 bi) noexcept
    {
        return { _mm256_sub_ps (_mm256_mul_ps (ar, br), _mm256_mul_ps (ai, bi)),
                 _mm256_add_ps (_mm256_mul_ps (ar, bi), _mm256_mul_ps (ai, br)) };
    }

    // Twiddles for two neighbouring groups: w[p] broadcast across the low half, w[p + 1] across
    // the high half.
    KELTAV_LANES_INLINE __attribute__ ((target ("avx2"))) __m256 pairOf (const float* w, int p) noexcept
    {
        return _mm256_setr_m128 (_mm_set1_ps (w[p]), _mm_set1_ps (w[p + 1]));
    }

    // The low half at y + o, the high half one group (16 values) further.
    KELTAV_LANES_INLINE __attribute__ ((target ("avx2"))) void storeHalves (float* y, int o, __m256 v) noexcept
    {
        // With s = 4 one output of a group is 4 floats, and the next group's output starts 4s = 16
        // floats later, hence the fixed offset.
        _mm_storeu_ps (y + o, _mm256_castps256_ps128 (v));
        _mm_storeu_ps (y + o + 16, _mm256_extractf128_ps (v, 1));
    }

    // Columns of four (s = 4): two groups per vector, p in the low half and p + 1 in the high.
    __attribute__ ((target ("avx2"))) void radix4PairsWide (const float* xr, const float* xi, float* yr, float* yi,
                                                            int m, const float* tw) noexcept
    {
        constexpr int s = 4;
        const int stride = s * m;

        // Needs an even m; one 256-bit load at s*p reads columns 0..3 of group p followed directly
        // by those of group p + 1.
        for (int p = 0; p < m; p += 2)
        {
            const __m256 w1r = pairOf (tw, p),         w1i = pairOf (tw + m, p);
            const __m256 w2r = pairOf (tw + 2 * m, p), w2i = pairOf (tw + 3 * m, p);
            const __m256 w3r = pairOf (tw + 4 * m, p), w3i = pairOf (tw + 5 * m, p);

            const int a = s * p, b = a + stride, c = b + stride, d = c + stride;
            const __m256 ar = _mm256_loadu_ps (xr + a), ai = _mm256_loadu_ps (xi + a);
            const __m256 br = _mm256_loadu_ps (xr + b), bi = _mm256_loadu_ps (xi + b);
            const __m256 cr = _mm256_loadu_ps (xr + c), ci = _mm256_loadu_ps (xi + c);
            const __m256 dr = _mm256_loadu_ps (xr + d), di = _mm256_loadu_ps (xi + d);

            const __m256 apcR = _mm256_add_ps (ar, cr), apcI = _mm256_add_ps (ai, ci);
            const __m256 amcR = _mm256_sub_ps (ar, cr), amcI = _mm256_sub_ps (ai, ci);
            const __m256 bpdR = _mm256_add_ps (br, dr), bpdI = _mm256_add_ps (bi, di);
            const __m256 bmdR = _mm256_sub_ps (br, dr), bmdI = _mm256_sub_ps (bi, di);

            const auto y1 = cmul8 (w1r, w1i, _mm256_add_ps (amcR, bmdI), _mm256_sub_ps (amcI, bmdR));
            const auto y2 = cmul8 (w2r, w2i, _mm256_sub_ps (apcR, bpdR), _mm256_sub_ps (apcI, bpdI));
            const auto y3 = cmul8 (w3r, w3i, _mm256_sub_ps (amcR, bmdI), _mm256_add_ps (amcI, bmdR));

            const int o = 4 * s * p;
            storeHalves (yr, o, _mm256_add_ps (apcR, bpdR));
            storeHalves (yi, o, _mm256_add_ps (apcI, bpdI));
            storeHalves (yr, o + s, y1.r);
            storeHalves (yi, o + s, y1.i);
            storeHalves (yr, o + 2 * s, y2.r);
            storeHalves (yi, o + 2 * s, y2.i);
            storeHalves (yr, o + 3 * s, y3.r);
            storeHalves (yi, o + 3 * s, y3.i);
        }
    }

    // Four 4x4 transposes, one per half of each pair of registers.
    KELTAV_LANES_INLINE __attribute__ ((target ("avx2"))) void transposeHalves (__m256& a, __m256& b, __m256& c, __m256& d) noexcept
    {
        // Unpacks and shuffles stay within each 128-bit half, so the low halves of a..d are
        // transposed together and the high halves separately.
        const __m256 t0 = _mm256_unpacklo_ps (a, b), t1 = _mm256_unpacklo_ps (c, d);
        const __m256 t2 = _mm256_unpackhi_ps (a, b), t3 = _mm256_unpackhi_ps (c, d);
        a = _mm256_shuffle_ps (t0, t1, _MM_SHUFFLE (1, 0, 1, 0));
        b = _mm256_shuffle_ps (t0, t1, _MM_SHUFFLE (3, 2, 3, 2));
        c = _mm256_shuffle_ps (t2, t3, _MM_SHUFFLE (1, 0, 1, 0));
        d = _mm256_shuffle_ps (t2, t3, _MM_SHUFFLE (3, 2, 3, 2));
    }

    // The first step, eight groups per vector (m a multiple of 8).
    __attribute__ ((target ("avx2"))) void radix4FirstWide (const float* xr, const float* xi, float* yr, float* yi,
                                                            int m, const float* tw) noexcept
    {
        // Needs m to be a multiple of 8, which complexForward checks; like radix4First, with
        // groups p..p+3 in the low halves and p+4..p+7 in the high halves.
        for (int p = 0; p < m; p += 8)
        {
            const __m256 ar = _mm256_loadu_ps (xr + p),         ai = _mm256_loadu_ps (xi + p);
            const __m256 br = _mm256_loadu_ps (xr + p + m),     bi = _mm256_loadu_ps (xi + p + m);
            const __m256 cr = _mm256_loadu_ps (xr + p + 2 * m), ci = _mm256_loadu_ps (xi + p + 2 * m);
            const __m256 dr = _mm256_loadu_ps (xr + p + 3 * m), di = _mm256_loadu_ps (xi + p + 3 * m);

            const __m256 apcR = _mm256_add_ps (ar, cr), apcI = _mm256_add_ps (ai, ci);
            const __m256 amcR = _mm256_sub_ps (ar, cr), amcI = _mm256_sub_ps (ai, ci);
            const __m256 bpdR = _mm256_add_ps (br, dr), bpdI = _mm256_add_ps (bi, di);
            const __m256 bmdR = _mm256_sub_ps (br, dr), bmdI = _mm256_sub_ps (bi, di);

            __m256 y0r = _mm256_add_ps (apcR, bpdR), y0i = _mm256_add_ps (apcI, bpdI);
            auto y1 = cmul8 (_mm256_loadu_ps (tw + p), _mm256_loadu_ps (tw + m + p),
                             _mm256_add_ps (amcR, bmdI), _mm256_sub_ps (amcI, bmdR));
            auto y2 = cmul8 (_mm256_loadu_ps (tw + 2 * m + p), _mm256_loadu_ps (tw + 3 * m + p),
                             _mm256_sub_ps (apcR, bpdR), _mm256_sub_ps (apcI, bpdI));
            auto y3 = cmul8 (_mm256_loadu_ps (tw + 4 * m + p), _mm256_loadu_ps (tw + 5 * m + p),
                             _mm256_sub_ps (amcR, bmdI), _mm256_add_ps (amcI, bmdR));

            // Group g's four outputs end up in the half of register g % 4 that holds groups
            // p..p+3 (low) or p+4..p+7 (high).
            transposeHalves (y0r, y1.r, y2.r, y3.r);
            transposeHalves (y0i, y1.i, y2.i, y3.i);

            float* outR = yr + 4 * p;
            float* outI = yi + 4 * p;
            // 0x20 joins low halves and 0x31 high halves, so the four stores write groups p, p+1 |
            // p+2, p+3 | p+4, p+5 | p+6, p+7 in order, each group's four outputs together.
            _mm256_storeu_ps (outR,      _mm256_permute2f128_ps (y0r, y1.r, 0x20));
            _mm256_storeu_ps (outR + 8,  _mm256_permute2f128_ps (y2.r, y3.r, 0x20));
            _mm256_storeu_ps (outR + 16, _mm256_permute2f128_ps (y0r, y1.r, 0x31));
            _mm256_storeu_ps (outR + 24, _mm256_permute2f128_ps (y2.r, y3.r, 0x31));
            _mm256_storeu_ps (outI,      _mm256_permute2f128_ps (y0i, y1.i, 0x20));
            _mm256_storeu_ps (outI + 8,  _mm256_permute2f128_ps (y2.i, y3.i, 0x20));
            _mm256_storeu_ps (outI + 16, _mm256_permute2f128_ps (y0i, y1.i, 0x31));
            _mm256_storeu_ps (outI + 24, _mm256_permute2f128_ps (y2.i, y3.i, 0x31));
        }
    }

    __attribute__ ((target ("avx2"))) void deinterleaveWide (const float* x, float* re, float* im, int half) noexcept
    {
        for (int k = 0; k < half; k += 8)
        {
            // Shuffling within halves leaves the pairs of four in the order 0 2 1 3.
            const __m256 a = _mm256_loadu_ps (x + 2 * k), b = _mm256_loadu_ps (x + 2 * k + 8);
            // Per half, evens holds a0 a2 b0 b2, i.e. real parts k, k+1, k+4, k+5 in the low half
            // and k+2, k+3, k+6, k+7 in the high half.
            const __m256 evens = _mm256_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0));
            const __m256 odds = _mm256_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1));
            // Reordering the 64-bit pairs as 0, 2, 1, 3 restores k..k+7; this cross-half permute
            // is an AVX2 instruction.
            _mm256_storeu_ps (re + k, _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (evens), _MM_SHUFFLE (3, 1, 2, 0))));
            _mm256_storeu_ps (im + k, _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (odds), _MM_SHUFFLE (3, 1, 2, 0))));
        }
    }

    __attribute__ ((target ("avx2"))) void interleaveWide (const float* re, const float* im, float* x, int half) noexcept
    {
        for (int k = 0; k < half; k += 8)
        {
            const __m256 r = _mm256_loadu_ps (re + k), i = _mm256_loadu_ps (im + k);
            // Within halves lo holds r0 i0 r1 i1 | r4 i4 r5 i5 and hi r2 i2 r3 i3 | r6 i6 r7 i7;
            // joining low halves, then high halves, gives complex values 0..3 and 4..7 in order.
            const __m256 lo = _mm256_unpacklo_ps (r, i), hi = _mm256_unpackhi_ps (r, i);
            _mm256_storeu_ps (x + 2 * k, _mm256_permute2f128_ps (lo, hi, 0x20));
            _mm256_storeu_ps (x + 2 * k + 8, _mm256_permute2f128_ps (lo, hi, 0x31));
        }
    }
#endif
} // namespace

//==============================================================================
void RealFft::prepare (int newSize, Kernel kernel)
{
    // Size must be a power of two from 4 to 65536; only this assert checks it.
    assert (newSize >= 4 && newSize <= 65536 && (newSize & (newSize - 1)) == 0);

    size = newSize;
    half = newSize / 2;
#if defined(__SSE2__)
    // Four lanes need half >= 16: then the first stage's m, every later s and half/2 are all
    // multiples of 4, which the four-lane kernels assume. Size 16 (half 8) stays scalar.
    simd = kernel != Kernel::scalar && half >= 16;
#else
    (void) kernel;
    simd = false;
#endif
#if KELTAV_FFT_WIDE
    // Eight lanes additionally need the best kernel and hasWideLanes; complexForward still drops
    // to four lanes for any stage whose shape does not fit eight.
    wide = simd && kernel == Kernel::best && hasWideLanes;
#else
    wide = false;
#endif

    // Each pass divides n by 4 and multiplies s by 4, so s * n stays equal to half: size 64 (half
    // 32) gives radix-4 stages (s 1, m 8) and (s 4, m 2), then a radix-2 stage with s 16.
    stages.clear();
    size_t twiddleCount = 0;
    int n = half, s = 1;
    while (n >= 4)
    {
        stages.push_back ({ 4, s, n / 4, twiddleCount });
        // Each radix-4 stage reserves 6m twiddles at its offset, so size 64 uses 48 + 12 = 60 in
        // all.
        twiddleCount += 6 * (size_t) (n / 4);
        n /= 4;
        s *= 4;
    }
    // n ends as 1 when half is a power of four and as 2 otherwise, which adds the twiddle-free
    // radix-2 stage; size 4 has only this stage.
    if (n == 2)
        stages.push_back ({ 2, s, 1, twiddleCount });

    // At least one float is allocated so data() stays valid when no stage needs twiddles.
    stageTwiddles.allocate (std::max<size_t> (twiddleCount, 1));
    for (const auto& stage : stages)
    {
        if (stage.radix != 4)
            continue;
        const int m = stage.m;
        float* tw = stageTwiddles.data() + stage.twiddles;
        // Group p of a stage with n = 4m uses exp(-2 pi i kp / 4m) for k = 1..3, written into the
        // six runs the radix-4 kernels read.
        for (int p = 0; p < m; ++p)
            for (int k = 1; k <= 3; ++k)
                twiddle ((long) k * p, 4L * m, tw[(2 * k - 2) * m + p], tw[(2 * k - 1) * m + p]);
    }

    // exp (-2 pi i k / size) for k = 0..half/2, padded for the last vector.
    packTwiddles.allocate (2 * ((size_t) half / 2 + 8));
    float* wr = packTwiddles.data();
    // wi begins half/2 + 8 floats in, giving each table room for bins 0..half/2 plus zero padding.
    float* wi = wr + half / 2 + 8;
    // Bin half/2 gets the exact twiddle -i, which keeps the two writes to the middle bin in split
    // identical.
    for (int k = 0; k <= half / 2; ++k)
        twiddle (k, size, wr[k], wi[k]);

    // Work buffers hold one half-size complex array for the passes that do not land in the
    // caller's arrays.
    workRe.allocate ((size_t) half);
    workIm.allocate ((size_t) half);
}

// Runs every stage from x into y and then swaps the pointers, so x always holds the latest result;
// both pairs are overwritten, and outRe/outIm report whichever pair ends up holding the transform.
void RealFft::complexForward (float* xr, float* xi, float* yr, float* yi, float*& outRe, float*& outIm) noexcept
{
    for (size_t index = 0; index < stages.size(); ++index)
    {
        const auto& stage = stages[index];
        const float* tw = stageTwiddles.data() + stage.twiddles;

#if defined(__SSE2__)
#if KELTAV_FFT_WIDE
        // Each eight-lane kernel has its own shape rule: the radix-2 and generic column kernels
        // need s % 8 == 0, the first stage m % 8 == 0 and the s = 4 pair kernel an even m; a
        // failing stage takes the four-lane path.
        if (wide && (stage.radix == 2 ? stage.s % 8 == 0
                     : stage.s == 1 ? stage.m % 8 == 0
                     : stage.s == 4 ? stage.m % 2 == 0
                     : stage.s % 8 == 0))
        {
            if (stage.radix == 2)
                radix2LastWide (xr, xi, yr, yi, stage.s);
            else if (stage.s == 1)
                radix4FirstWide (xr, xi, yr, yi, stage.m, tw);
            else if (stage.s == 4)
                radix4PairsWide (xr, xi, yr, yi, stage.m, tw);
            else
                radix4ColumnsWide (xr, xi, yr, yi, stage.s, stage.m, tw);
        }
        else
#endif
        if (simd)
        {
            if (stage.radix == 2)
                radix2LastSimd (xr, xi, yr, yi, stage.s);
            else if (stage.s == 1)
                radix4First (xr, xi, yr, yi, stage.m, tw);
            else
                radix4Columns (xr, xi, yr, yi, stage.s, stage.m, tw);
        }
        else
#endif
        {
            if (stage.radix == 2)
                radix2LastScalar (xr, xi, yr, yi, stage.s);
            else
                radix4Scalar (xr, xi, yr, yi, stage.s, stage.m, tw);
        }

        std::swap (xr, yr);
        std::swap (xi, yi);
    }

    outRe = xr;
    outIm = xi;
}

// Reads size real samples and writes half doubled bins to each of re and im, DC in re[0] and
// Nyquist in im[0]; input is only read.
void RealFft::forward (const float* input, float* re, float* im) noexcept
{
    // Start where an even or odd number of ping-pong steps ends in re/im.
    const bool even = stages.size() % 2 == 0;
    // With an odd count, e.g. three stages for size 64, the input starts in the work buffers and
    // the three passes write re, work, re.
    float* startRe = even ? re : workRe.data();
    float* startIm = even ? im : workIm.data();
    float* otherRe = even ? workRe.data() : re;
    float* otherIm = even ? workIm.data() : im;

    // Packing twiddles: real parts first, imaginary parts half/2 + 8 floats later, as prepare lays
    // them out.
    const float* wr = packTwiddles.data();
    const float* wi = wr + half / 2 + 8;

#if KELTAV_FFT_WIDE
    if (wide)
    {
        deinterleaveWide (input, startRe, startIm, half);
        float *outRe, *outIm;
        complexForward (startRe, startIm, otherRe, otherIm, outRe, outIm);
        // Thanks to the start choice the transform already sits in re/im, so split works there in
        // place and the returned pointers are not needed.
        splitWide (re, im, wr, wi, half);
        return;
    }
#endif
#if defined(__SSE2__)
    if (simd)
    {
        deinterleaveSimd (input, startRe, startIm, half);
        float *outRe, *outIm;
        complexForward (startRe, startIm, otherRe, otherIm, outRe, outIm);
        splitSimd (re, im, wr, wi, half);
        return;
    }
#endif

    deinterleaveScalar (input, startRe, startIm, half);
    float *outRe, *outIm;
    complexForward (startRe, startIm, otherRe, otherIm, outRe, outIm);
    splitScalar (re, im, wr, wi, half);
}

// Turns the bins forward produces back into size real samples, overwriting re and im as scratch.
// No rescaling is applied: for size 4 of all ones forward gives re = {8, 0} and im = {0, 0}, and
// inverse then writes 8 to every sample.
void RealFft::inverse (float* re, float* im, float* output) noexcept
{
    const float* wr = packTwiddles.data();
    const float* wi = wr + half / 2 + 8;

    // The inverse complex transform is the forward one with real and imaginary parts swapped.
    float *outIm, *outRe;

#if KELTAV_FFT_WIDE
    if (wide)
    {
        mergeWide (re, im, wr, wi, half);
        // The result may end in re/im or in the work buffers depending on the stage count, so the
        // interleave reads through the returned pointers.
        complexForward (im, re, workIm.data(), workRe.data(), outIm, outRe);
        interleaveWide (outRe, outIm, output, half);
        return;
    }
#endif
#if defined(__SSE2__)
    if (simd)
    {
        mergeSimd (re, im, wr, wi, half);
        complexForward (im, re, workIm.data(), workRe.data(), outIm, outRe);
        interleaveSimd (outRe, outIm, output, half);
        return;
    }
#endif

    mergeScalar (re, im, wr, wi, half);
    complexForward (im, re, workIm.data(), workRe.data(), outIm, outRe);
    interleaveScalar (outRe, outIm, output, half);
}
