/*
 * Implements the aligned float buffer and the real FFT. prepare plans radix-4 Stockham stages,
 * plus one radix-2 stage when half the size is not a power of four, and fills their twiddle
 * tables, so forward and inverse make no allocation per call. forward packs even and odd samples
 * as the real and imaginary parts of a half-size complex signal. It then runs the stages,
 * ping-ponging between the caller's arrays and workRe/workIm, and splits the packed spectrum in
 * place. inverse runs the same path backwards: merge, the complex transform with real and
 * imaginary swapped, then interleave. Each step exists as a scalar loop and as a lane template
 * built at four and eight lanes, and complexForward picks one per stage.
 */
#include "dsp/core/RealFft.h"
#include "dsp/core/WideLanes.h"

#include <cassert>
#include <cmath>
#include <cstdint>
#include <utility>

// Over-allocates by one alignment's worth, so that a start on a 64-byte boundary still leaves
// newCount floats inside storage; assign zeroes every float, old contents included.
void AlignedFloats::allocate (size_t newCount)
{
    constexpr size_t alignFloats = 16;   // 64 bytes
    storage.assign (newCount + alignFloats, 0.0f);
    const auto address = reinterpret_cast<std::uintptr_t> (storage.data());
    // Counts the offset in floats, which assumes the vector's data is float-aligned: at address
    // 0x1008 this gives 1026 % 16 = 2, so start moves 14 floats to 0x1040.
    const auto misalignment = (address / sizeof (float)) % alignFloats;
    // An offset of at most 15 floats stays within the 16 spare ones added above.
    start = storage.data() + (misalignment == 0 ? 0 : alignFloats - misalignment);
    count = newCount;
}

void AlignedFloats::resize (size_t newCount)
{
    // Room is measured from start, not from the vector's beginning, because the floats before
    // start are alignment padding; shrinking or regrowing within that room keeps the old values,
    // while growing past it goes through allocate and zeroes everything.
    if (start != nullptr && newCount <= storage.size() - (size_t) (start - storage.data()))
        count = newCount;
    else
        allocate (newCount);
}

// Zeroes only the count floats in use, not the padding or any room left by an earlier larger size.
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
        // Brings k into one turn, so the exact tests below see, for example, k = 9, n = 8 as k =
        // 1.
        k %= n;
        // Quarter, half and three-quarter turns return exact 0 and ±1 instead of rounded cos and
        // sin; for k = 4, n = 16 the result is exactly (0, -1).
        if (4 * k == n)      { re = 0.0f;  im = -1.0f; return; }
        if (2 * k == n)      { re = -1.0f; im = 0.0f;  return; }
        if (4 * k == 3 * n)  { re = 0.0f;  im = 1.0f;  return; }
        // Other angles are computed in double and rounded once to float; k = 1, n = 8 gives about
        // (0.7071, -0.7071).
        const double angle = twoPi * (double) k / (double) n;
        re = (float) std::cos (angle);
        im = (float) -std::sin (angle);
    }

    //==========================================================================
    // Radix-4 decimation-in-frequency Stockham step: m groups p of s columns q, reading
    // x[q + s (p + k m)] and writing y[q + s (4 p + k)] for k = 0..3.
    void radix4Scalar (const float* xr, const float* xi, float* yr, float* yi, int s, int m, const float* tw) noexcept
    {
        // The stage's twiddles are six arrays of m floats: real and imaginary parts of w^p, w^2p
        // and w^3p, where prepare makes w one turn over 4m.
        const float* w1r = tw;         const float* w1i = tw + m;
        const float* w2r = tw + 2 * m; const float* w2i = tw + 3 * m;
        const float* w3r = tw + 4 * m; const float* w3i = tw + 5 * m;
        // s times 4m equals half at every stage, so stride is a quarter of the half size.
        const int stride = s * m;

        for (int p = 0; p < m; ++p)
        {
            for (int q = 0; q < s; ++q)
            {
                // For s = 4, m = 2, p = 1, q = 3: a = 7, b = 15, c = 23, d = 31, and the outputs
                // go to 19, 23, 27 and 31.
                const int a = q + s * p, b = a + stride, c = b + stride, d = c + stride;
                const float apcR = xr[a] + xr[c], apcI = xi[a] + xi[c];
                const float amcR = xr[a] - xr[c], amcI = xi[a] - xi[c];
                const float bpdR = xr[b] + xr[d], bpdI = xi[b] + xi[d];
                const float bmdR = xr[b] - xr[d], bmdI = xi[b] - xi[d];

                // t1 = (a-c) - i(b-d), t2 = (a+c) - (b+d), t3 = (a-c) + i(b-d): the size-4 DFT
                // with the exp(-i) sign, before the twiddles.
                const float t1R = amcR + bmdI, t1I = amcI - bmdR;
                const float t2R = apcR - bpdR, t2I = apcI - bpdI;
                const float t3R = amcR - bmdI, t3I = amcI + bmdR;

                const int o = q + 4 * s * p;
                yr[o] = apcR + bpdR;
                yi[o] = apcI + bpdI;
                // Each product is (wr + i wi)(tR + i tI) written out; the lane butterfly repeats
                // these operations in the same order.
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
        // The single group needs no twiddle, since w^0 = 1; here s = half/2, so the two inputs are
        // the two halves of the array.
        for (int q = 0; q < s; ++q)
        {
            const float ar = xr[q], ai = xi[q], br = xr[q + s], bi = xi[q + s];
            yr[q] = ar + br;
            yi[q] = ai + bi;
            yr[q + s] = ar - br;
            yi[q + s] = ai - bi;
        }
    }

    // Packs the real input as z[k] = x[2k] + i x[2k+1], giving half complex samples from size
    // reals.
    void deinterleaveScalar (const float* x, float* re, float* im, int half) noexcept
    {
        for (int k = 0; k < half; ++k)
        {
            re[k] = x[2 * k];
            im[k] = x[2 * k + 1];
        }
    }

    // Undoes that packing after the inverse: even samples come from re and odd samples from im.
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
        // Z[0] is the sum of the even samples (r0) plus i times the sum of the odd ones (i0), so
        // bin 0 is r0 + i0 and bin size/2 is r0 - i0; both are real, so they share slot 0, and
        // both are doubled to match the other bins.
        const float r0 = re[0], i0 = im[0];
        re[0] = 2.0f * (r0 + i0);
        im[0] = 2.0f * (r0 - i0);

        // k runs only to half/2 because each pass also does bin half-k. At k = half/2, j = k and
        // the twiddle is exactly -i, so both pairs of writes store the same values. For half = 4
        // the passes are k = 1, j = 3 and then k = 2, j = 2.
        for (int k = 1; k <= half / 2; ++k)
        {
            const int j = half - k;
            // E = Z[k] + conj Z[j] is twice the even samples' spectrum, and O = (Z[k] - conj Z[j])
            // / i is twice the odd samples'.
            const float eR = re[k] + re[j], eI = im[k] - im[j];
            const float oR = im[k] + im[j], oI = re[j] - re[k];
            // t = W^k O, with W = exp(-2 pi i / size) read from the packed twiddle table.
            const float tR = wr[k] * oR - wi[k] * oI;
            const float tI = wr[k] * oI + wi[k] * oR;
            // Bin k = E + t = 2 (Even + W^k Odd), which is the factor 2 the header states.
            re[k] = eR + tR;
            im[k] = eI + tI;
            // Bin half-k is the conjugate of E - t, because the half-size spectra repeat and a
            // real signal's spectrum is conjugate-symmetric.
            re[j] = eR - tR;
            im[j] = tI - eI;
        }
    }

    // The inverse of splitScalar (up to the factor the header states).
    void mergeScalar (float* re, float* im, const float* wr, const float* wi, int half) noexcept
    {
        // The sum and difference of bin 0 and bin size/2 give 4 r0 and 4 i0, which is the packed
        // Z[0] scaled by 4.
        const float dc = re[0], nyquist = im[0];
        re[0] = dc + nyquist;
        im[0] = dc - nyquist;

        for (int k = 1; k <= half / 2; ++k)
        {
            const int j = half - k;
            // E = Y[k] + conj Y[j] recovers 4 times the even samples' spectrum from the doubled
            // bins.
            const float eR = re[k] + re[j], eI = im[k] - im[j];
            const float dR = re[k] - re[j], dI = im[k] + im[j];
            // O = (Y[k] - conj Y[j]) times conj W^k, which removes the twiddle that the split
            // applied.
            const float oR = dR * wr[k] + dI * wi[k];
            const float oI = dI * wr[k] - dR * wi[k];
            // Bin k gets E + iO and bin j the conjugate of E - iO, rebuilding 4 Z. The half-size
            // transform then multiplies by half, giving the header's 2 * size.
            re[k] = eR - oI;
            im[k] = eI + oR;
            re[j] = eR + oI;
            im[j] = oR - eI;
        }
    }

    // The transform's steps written once over the vector lanes: four here, eight where they are
    // inlined into the functions compiled for AVX2. Every lane does the operations of the
    // scalar step in its order, so both widths give the same bits.
    template <int lanes>
    struct Lanes : FloatLanes<lanes>
    {
        using typename FloatLanes<lanes>::F;
        struct Complex { F r, i; };

        // The twiddle comes first, so ar * br - ai * bi matches the scalar wr * tR - wi * tI term
        // for term.
        static KELTAV_LANES_INLINE Complex cmul (F ar, F ai, F br, F bi) noexcept
        {
            return { ar * br - ai * bi, ar * bi + ai * br };
        }

        // y0 takes no twiddle (w^0), so it stays as two plain vectors.
        struct Butterfly { F y0r, y0i; Complex y1, y2, y3; };

        // One radix-4 butterfly: inputs a..d, twiddles w1..w3 (real and imaginary parts).
        static KELTAV_LANES_INLINE Butterfly butterfly (F ar, F ai, F br, F bi, F cr, F ci, F dr, F di, F w1r, F w1i,
                                                        F w2r, F w2i, F w3r, F w3i) noexcept
        {
            // These are the same sums and differences as radix4Scalar, and t1..t3 go straight into
            // cmul.
            const F apcR = ar + cr, apcI = ai + ci;
            const F amcR = ar - cr, amcI = ai - ci;
            const F bpdR = br + dr, bpdI = bi + di;
            const F bmdR = br - dr, bmdI = bi - di;
            return { apcR + bpdR, apcI + bpdI, cmul (w1r, w1i, amcR + bmdI, amcI - bmdR),
                     cmul (w2r, w2i, apcR - bpdR, apcI - bpdI), cmul (w3r, w3i, amcR - bmdI, amcI + bmdR) };
        }
    };

    template <int lanes>
    KELTAV_LANES_INLINE void deinterleaveLanes (const float* x, float* re, float* im, int half) noexcept
    {
        using L = Lanes<lanes>;
        // Each pass reads 2*lanes floats and fills lanes entries of re and im, so half must be a
        // multiple of lanes.
        for (int k = 0; k < half; k += lanes)
        {
            const auto a = L::load (x + 2 * k), b = L::load (x + 2 * k + lanes);
            L::store (re + k, L::evensOf (a, b));
            L::store (im + k, L::oddsOf (a, b));
        }
    }

    template <int lanes>
    KELTAV_LANES_INLINE void interleaveLanes (const float* re, const float* im, float* x, int half) noexcept
    {
        using L = Lanes<lanes>;
        // Each pass takes lanes entries of re and im and stores 2*lanes floats at x + 2k.
        for (int k = 0; k < half; k += lanes)
        {
            const auto r = L::load (re + k), i = L::load (im + k);
            L::store (x + 2 * k, L::interleavedLow (r, i));
            L::store (x + 2 * k + lanes, L::interleavedHigh (r, i));
        }
    }

    // The first step (s = 1): a group per lane (m a multiple of the lanes). The transposes leave
    // group g's four outputs in the half of vector g % 4 that holds groups p..p+3 (low) or
    // p+4..p+7 (high); they are stored in group order.
    template <int lanes>
    KELTAV_LANES_INLINE void storeGroups (float* out, typename Lanes<lanes>::F a, typename Lanes<lanes>::F b,
                                          typename Lanes<lanes>::F c, typename Lanes<lanes>::F d) noexcept
    {
        using L = Lanes<lanes>;
        // Group g's outputs belong at out + 4g; with four lanes, a..d then hold groups p..p+3 in
        // order.
        L::transposeHalves (a, b, c, d);
        if constexpr (lanes == 4)
        {
            L::store (out, a);
            L::store (out + 4, b);
            L::store (out + 8, c);
            L::store (out + 12, d);
        }
        else
        {
            // Each eight-lane store covers two groups (8 floats): p and p+1 go to out, p+2 and p+3
            // to out + 8, p+4 and p+5 to out + 16, and p+6 and p+7 to out + 24.
            L::store (out, L::lowHalves (a, b));
            L::store (out + 8, L::lowHalves (c, d));
            L::store (out + 16, L::highHalves (a, b));
            L::store (out + 24, L::highHalves (c, d));
        }
    }

    template <int lanes>
    KELTAV_LANES_INLINE void radix4FirstLanes (const float* xr, const float* xi, float* yr, float* yi, int m,
                                               const float* tw) noexcept
    {
        using L = Lanes<lanes>;
        // At s = 1, a vector of consecutive groups p..p+lanes-1 has contiguous inputs, so the
        // butterfly runs one group per lane.
        for (int p = 0; p < m; p += lanes)
        {
            const auto ar = L::load (xr + p),         ai = L::load (xi + p);
            const auto br = L::load (xr + p + m),     bi = L::load (xi + p + m);
            const auto cr = L::load (xr + p + 2 * m), ci = L::load (xi + p + 2 * m);
            const auto dr = L::load (xr + p + 3 * m), di = L::load (xi + p + 3 * m);

            // Twiddles for consecutive groups are contiguous in each of the six arrays, so they
            // load directly instead of being splat.
            const auto y = L::butterfly (ar, ai, br, bi, cr, ci, dr, di, L::load (tw + p), L::load (tw + m + p),
                                         L::load (tw + 2 * m + p), L::load (tw + 3 * m + p), L::load (tw + 4 * m + p),
                                         L::load (tw + 5 * m + p));

            // Group p writes y[4p..4p+3], so the lane results interleave and need the transposing
            // store.
            storeGroups<lanes> (yr + 4 * p, y.y0r, y.y1.r, y.y2.r, y.y3.r);
            storeGroups<lanes> (yi + 4 * p, y.y0i, y.y1.i, y.y2.i, y.y3.i);
        }
    }

    // Columns of `lanes` (s a multiple of it): each twiddle is the same across a vector.
    template <int lanes>
    KELTAV_LANES_INLINE void radix4ColumnsLanes (const float* xr, const float* xi, float* yr, float* yi, int s, int m,
                                                 const float* tw) noexcept
    {
        using L = Lanes<lanes>;
        const int stride = s * m;

        for (int p = 0; p < m; ++p)
        {
            // Twiddles depend only on p, so each is broadcast once and reused for every block of
            // columns.
            const auto w1r = L::splat (tw[p]),         w1i = L::splat (tw[m + p]);
            const auto w2r = L::splat (tw[2 * m + p]), w2i = L::splat (tw[3 * m + p]);
            const auto w3r = L::splat (tw[4 * m + p]), w3i = L::splat (tw[5 * m + p]);

            // s must be a multiple of lanes: complexForward calls this with s >= 4 at four lanes,
            // or with s % 8 == 0 at eight.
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

    // Columns of four (s = 4) at eight lanes: two groups per vector, p in the low half and
    // p + 1 in the high; each half is stored to its group.
    template <int lanes>
    KELTAV_LANES_INLINE void radix4PairsLanes (const float* xr, const float* xi, float* yr, float* yi, int m,
                                               const float* tw) noexcept
    {
        // Only eight lanes need this shape; at four lanes, s = 4 goes through radix4ColumnsLanes.
        static_assert (lanes == 8);
        using L = Lanes<lanes>;
        using Half = FloatLanes<4>;
        constexpr int s = 4;
        const int stride = s * m;

        // Group p's outputs start at o = 16p and group p+1's start 16 floats further, so the two
        // halves are stored 16 apart.
        const auto storeHalves = [] (float* y, int o, typename L::F v) noexcept
        {
            Half::store (y + o, L::lowHalf (v));
            Half::store (y + o + 16, L::highHalf (v));
        };

        // Two groups per pass, so m must be even; complexForward checks this.
        for (int p = 0; p < m; p += 2)
        {
            // The low half gets group p's twiddle and the high half gets group p+1's.
            const auto w1r = L::splatHalves (tw[p], tw[p + 1]),                 w1i = L::splatHalves (tw[m + p], tw[m + p + 1]);
            const auto w2r = L::splatHalves (tw[2 * m + p], tw[2 * m + p + 1]), w2i = L::splatHalves (tw[3 * m + p], tw[3 * m + p + 1]);
            const auto w3r = L::splatHalves (tw[4 * m + p], tw[4 * m + p + 1]), w3i = L::splatHalves (tw[5 * m + p], tw[5 * m + p + 1]);

            // x[4p .. 4p+7] holds columns 0..3 of group p followed by those of group p+1.
            const int a = s * p, b = a + stride, c = b + stride, d = c + stride;
            const auto ar = L::load (xr + a), ai = L::load (xi + a);
            const auto br = L::load (xr + b), bi = L::load (xi + b);
            const auto cr = L::load (xr + c), ci = L::load (xi + c);
            const auto dr = L::load (xr + d), di = L::load (xi + d);

            const auto y = L::butterfly (ar, ai, br, bi, cr, ci, dr, di, w1r, w1i, w2r, w2i, w3r, w3i);

            const int o = 4 * s * p;
            storeHalves (yr, o, y.y0r);
            storeHalves (yi, o, y.y0i);
            storeHalves (yr, o + s, y.y1.r);
            storeHalves (yi, o + s, y.y1.i);
            storeHalves (yr, o + 2 * s, y.y2.r);
            storeHalves (yi, o + 2 * s, y.y2.i);
            storeHalves (yr, o + 3 * s, y.y3.r);
            storeHalves (yi, o + 3 * s, y.y3.i);
        }
    }

    template <int lanes>
    KELTAV_LANES_INLINE void radix2LastLanes (const float* xr, const float* xi, float* yr, float* yi, int s) noexcept
    {
        using L = Lanes<lanes>;
        // When this stage exists with half >= 16, s = half/2 is 16 or more, a multiple of either
        // lane count.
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
        // Slot 0 is read before the loop and written after it; the blocks start at bin 1, so the
        // loop never touches it.
        const float r0 = re[0], i0 = im[0];

        for (int k = 1; k <= half / 2; k += lanes)
        {
            // After reversal, lane i pairs bin k+i with bin half-k-i: for half = 16, lanes = 4 and
            // k = 5, j = 8 pairs bins 5..8 with 11..8.
            const int j = half - k - (lanes - 1);
            const auto kr = L::load (re + k), ki = L::load (im + k);
            const auto jr = L::reversed (L::load (re + j)), ji = L::reversed (L::load (im + j));
            const auto twr = L::load (wr + k), twi = L::load (wi + k);

            const auto eR = kr + jr, eI = ki - ji;
            const auto oR = ki + ji, oI = jr - kr;
            const auto t = L::cmul (twr, twi, oR, oI);

            // The mirror block is stored first, so where the last block shares bin half/2 with its
            // mirror, the k side's value is the one kept; the exact -i twiddle makes the two
            // equal.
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
        // Uses the same pairing and store order as splitLanes, with the operations of mergeScalar.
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

    // Four-lane instantiations, used when simd is set and a stage does not meet the eight-lane
    // conditions.
    void deinterleaveNarrow (const float* x, float* re, float* im, int half) noexcept { deinterleaveLanes<4> (x, re, im, half); }
    void interleaveNarrow (const float* re, const float* im, float* x, int half) noexcept { interleaveLanes<4> (re, im, x, half); }

    void radix4FirstNarrow (const float* xr, const float* xi, float* yr, float* yi, int m, const float* tw) noexcept
    {
        radix4FirstLanes<4> (xr, xi, yr, yi, m, tw);
    }

    void radix4ColumnsNarrow (const float* xr, const float* xi, float* yr, float* yi, int s, int m, const float* tw) noexcept
    {
        radix4ColumnsLanes<4> (xr, xi, yr, yi, s, m, tw);
    }

    void radix2LastNarrow (const float* xr, const float* xi, float* yr, float* yi, int s) noexcept
    {
        radix2LastLanes<4> (xr, xi, yr, yi, s);
    }

    void splitNarrow (float* re, float* im, const float* wr, const float* wi, int half) noexcept { splitLanes<4> (re, im, wr, wi, half); }
    void mergeNarrow (float* re, float* im, const float* wr, const float* wi, int half) noexcept { mergeLanes<4> (re, im, wr, wi, half); }

    // Eight-lane instantiations, each under KELTAV_WIDE_LANES, called only when wide is set.
    KELTAV_WIDE_LANES void deinterleaveWide (const float* x, float* re, float* im, int half) noexcept
    {
        deinterleaveLanes<8> (x, re, im, half);
    }

    KELTAV_WIDE_LANES void interleaveWide (const float* re, const float* im, float* x, int half) noexcept
    {
        interleaveLanes<8> (re, im, x, half);
    }

    KELTAV_WIDE_LANES void radix4FirstWide (const float* xr, const float* xi, float* yr, float* yi, int m, const float* tw) noexcept
    {
        radix4FirstLanes<8> (xr, xi, yr, yi, m, tw);
    }

    KELTAV_WIDE_LANES void radix4PairsWide (const float* xr, const float* xi, float* yr, float* yi, int m, const float* tw) noexcept
    {
        radix4PairsLanes<8> (xr, xi, yr, yi, m, tw);
    }

    KELTAV_WIDE_LANES void radix4ColumnsWide (const float* xr, const float* xi, float* yr, float* yi, int s, int m,
                                              const float* tw) noexcept
    {
        radix4ColumnsLanes<8> (xr, xi, yr, yi, s, m, tw);
    }

    KELTAV_WIDE_LANES void radix2LastWide (const float* xr, const float* xi, float* yr, float* yi, int s) noexcept
    {
        radix2LastLanes<8> (xr, xi, yr, yi, s);
    }

    KELTAV_WIDE_LANES void splitWide (float* re, float* im, const float* wr, const float* wi, int half) noexcept
    {
        splitLanes<8> (re, im, wr, wi, half);
    }

    KELTAV_WIDE_LANES void mergeWide (float* re, float* im, const float* wr, const float* wi, int half) noexcept
    {
        mergeLanes<8> (re, im, wr, wi, half);
    }
} // namespace

//==============================================================================
void RealFft::prepare (int newSize, Kernel kernel)
{
    assert (newSize >= 4 && newSize <= 65536 && (newSize & (newSize - 1)) == 0);

    size = newSize;
    half = newSize / 2;
    // half >= 16 makes half/2 a multiple of eight and the first stage's m = half/4 a multiple of
    // four, as the lane steps need; sizes below 32 run scalar.
    simd = kernel != Kernel::scalar && half >= 16;
    // Even when wide is set, individual stages may still fall back to four lanes in
    // complexForward.
    wide = simd && kernel == Kernel::best && hasWideLanes;

    stages.clear();
    size_t twiddleCount = 0;
    // Plans radix-4 stages until fewer than four points remain. For size 64 (half = 32) the stages
    // are {4, s 1, m 8, at 0} and {4, s 4, m 2, at 48}; then n = 2 adds {2, s 16, m 1, at 60}.
    int n = half, s = 1;
    while (n >= 4)
    {
        stages.push_back ({ 4, s, n / 4, twiddleCount });
        // Each group needs six floats: real and imaginary parts of three twiddles.
        twiddleCount += 6 * (size_t) (n / 4);
        n /= 4;
        s *= 4;
    }
    if (n == 2)
        stages.push_back ({ 2, s, 1, twiddleCount });

    // Size 4 has no radix-4 stage and no twiddles; allocating one float still gives data() a place
    // to point.
    stageTwiddles.allocate (std::max<size_t> (twiddleCount, 1));
    for (const auto& stage : stages)
    {
        if (stage.radix != 4)
            continue;
        const int m = stage.m;
        float* tw = stageTwiddles.data() + stage.twiddles;
        // Fills w^(kp), with w one turn over 4m; for m = 4, p = 2, k = 2, twiddle (4, 16) gives
        // exactly (0, -1).
        for (int p = 0; p < m; ++p)
            for (int k = 1; k <= 3; ++k)
                twiddle ((long) k * p, 4L * m, tw[(2 * k - 2) * m + p], tw[(2 * k - 1) * m + p]);
    }

    // exp (-2 pi i k / size) for k = 0..half/2, padded for the last vector.
    packTwiddles.allocate (2 * ((size_t) half / 2 + 8));
    float* wr = packTwiddles.data();
    // wi starts half/2 + 8 floats after wr, the same offset that forward and inverse compute.
    float* wi = wr + half / 2 + 8;
    // Covers 0 through half/2 inclusive, because the split reads wr[half/2] at the middle bin.
    for (int k = 0; k <= half / 2; ++k)
        twiddle (k, size, wr[k], wi[k]);

    // Scratch for the ping-pong steps, allocated here so that forward and inverse do not allocate.
    workRe.allocate ((size_t) half);
    workIm.allocate ((size_t) half);
}

// Runs each stage from x into y and swaps the pointers afterwards, so the result lands in
// whichever pair was written last; outRe/outIm report that pair. Both pairs are overwritten.
void RealFft::complexForward (float* xr, float* xi, float* yr, float* yi, float*& outRe, float*& outIm) noexcept
{
    for (size_t index = 0; index < stages.size(); ++index)
    {
        const auto& stage = stages[index];
        const float* tw = stageTwiddles.data() + stage.twiddles;

        // The eight-lane conditions are: s % 8 for radix 2, m % 8 for the first stage, even m for
        // the pairs step, and s % 8 for the column step. For half = 16, stages (s 1, m 4) and (s
        // 4, m 1) fail them and run at four lanes.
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
        else if (simd)
        {
            // Once half >= 16, every stage shape meets the four-lane conditions, so no per-stage
            // check is needed here.
            if (stage.radix == 2)
                radix2LastNarrow (xr, xi, yr, yi, stage.s);
            else if (stage.s == 1)
                radix4FirstNarrow (xr, xi, yr, yi, stage.m, tw);
            else
                radix4ColumnsNarrow (xr, xi, yr, yi, stage.s, stage.m, tw);
        }
        else
        {
            if (stage.radix == 2)
                radix2LastScalar (xr, xi, yr, yi, stage.s);
            else
                radix4Scalar (xr, xi, yr, yi, stage.s, stage.m, tw);
        }

        // Each step reads x and writes y, so the two buffers swap roles after every stage.
        std::swap (xr, yr);
        std::swap (xi, yi);
    }

    outRe = xr;
    outIm = xi;
}

void RealFft::forward (const float* input, float* re, float* im) noexcept
{
    // Start where an even or odd number of ping-pong steps ends in re/im.
    const bool even = stages.size() % 2 == 0;
    // After stages.size() swaps, the result lands in startRe if the count is even and in otherRe
    // if it is odd; either way that is re/im, where the split works in place. Size 64 has three
    // stages, so it starts in workRe.
    float* startRe = even ? re : workRe.data();
    float* startIm = even ? im : workIm.data();
    float* otherRe = even ? workRe.data() : re;
    float* otherIm = even ? workIm.data() : im;

    const float* wr = packTwiddles.data();
    const float* wi = wr + half / 2 + 8;

    if (wide)
    {
        deinterleaveWide (input, startRe, startIm, half);
        float *outRe, *outIm;
        complexForward (startRe, startIm, otherRe, otherIm, outRe, outIm);
        splitWide (re, im, wr, wi, half);
        return;
    }
    if (simd)
    {
        deinterleaveNarrow (input, startRe, startIm, half);
        float *outRe, *outIm;
        complexForward (startRe, startIm, otherRe, otherIm, outRe, outIm);
        splitNarrow (re, im, wr, wi, half);
        return;
    }

    // Scalar path, used for sizes below 32 or for Kernel::scalar.
    deinterleaveScalar (input, startRe, startIm, half);
    float *outRe, *outIm;
    complexForward (startRe, startIm, otherRe, otherIm, outRe, outIm);
    splitScalar (re, im, wr, wi, half);
}

// Merges in place, transforms, then interleaves; output is 2 * size times the signal, so size 8
// gives 16 x.
void RealFft::inverse (float* re, float* im, float* output) noexcept
{
    const float* wr = packTwiddles.data();
    const float* wi = wr + half / 2 + 8;

    // The inverse complex transform is the forward one with real and imaginary parts swapped.
    float *outIm, *outRe;

    if (wide)
    {
        mergeWide (re, im, wr, wi, half);
        // Swapping real and imaginary on the way in and out turns the forward transform into the
        // inverse one: im goes in as the real input, and the first pointer returned is the
        // imaginary part. Depending on the stage count, the result ends in re/im or in the work
        // arrays, so the returned pointers are what get interleaved.
        complexForward (im, re, workIm.data(), workRe.data(), outIm, outRe);
        interleaveWide (outRe, outIm, output, half);
        return;
    }
    if (simd)
    {
        mergeNarrow (re, im, wr, wi, half);
        complexForward (im, re, workIm.data(), workRe.data(), outIm, outRe);
        interleaveNarrow (outRe, outIm, output, half);
        return;
    }

    mergeScalar (re, im, wr, wi, half);
    complexForward (im, re, workIm.data(), workRe.data(), outIm, outRe);
    interleaveScalar (outRe, outIm, output, half);
}
