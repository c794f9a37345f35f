#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "WideLanes.h"

// Two, four or eight times the host rate for the amplifier's shapers: the harmonics a
// shaper makes above half the host rate would otherwise fold back as tones that are not in
// the note. Each doubling is a polyphase half-band filter.
//
// The first (host rate and twice it) must be steep: two branches of first-order allpass
// sections in z^-2 with elliptic coefficients, a steep response for a few multiplications
// and a delay of about a sample, where a linear-phase filter as steep would delay by ten.
// The others have wide transition bands, so short linear-phase filters do: they have no
// recursion, so they run a block at a time in lanes, where an allpass section at four or
// eight times the rate would take four or eight dependent steps per host-rate sample.
//
// Every stage passes up to 0.4 of the host rate (the post voicing's 17 kHz low-pass closes
// the band above). The first stops from 0.6 of the host rate, 70 dB down; the second (twice
// and four times) from 1.6, 80 dB; the third (four and eight times) from 3.6, 67 dB. What a
// shaper makes between half and 0.6 of the host rate folds into the top of the band, 3 dB
// down at half the rate; a stage that feeds another shaper needs a low-pass after it that
// takes that out.
namespace halfband
{
// The allpass coefficients of an elliptic half-band filter with `count` sections whose
// transition band is `transition` wide (a fraction of the rate it runs at), ascending: the
// even ones form the branch without delay, the odd ones the delayed branch.
std::vector<double> designCoefficients (int count, double transition);

// One half-band filter for up to two signals side by side: lane 0 is the first signal's
// branch without delay, lane 1 its delayed branch, lanes 2 and 3 the same for the second.
template <int perBranch>
struct Stage
{
    using F = FloatLanes<4>::F;

    F a[perBranch] {};
    F s[perBranch + 1] {};   // per lane: the previous input, then each section's previous output

    void setCoefficients (const std::vector<double>& coefficients) noexcept
    {
        for (int k = 0; k < perBranch; ++k)
        {
            const auto even = (float) coefficients[(size_t) (2 * k)], odd = (float) coefficients[(size_t) (2 * k + 1)];
            a[k] = F { even, odd, even, odd };
        }
    }

    void reset() noexcept
    {
        for (auto& state : s)
            state = F {};
    }

    // One sample through each lane's sections: y = (a x + x') - a y', with x' the section's
    // previous input and y' its previous output.
    KELTAV_LANES_INLINE F run (F x) noexcept
    {
        for (int k = 0; k < perBranch; ++k)
        {
            const auto y = (a[k] * x + s[k]) - a[k] * s[k + 1];
            s[k] = x;
            x = y;
        }
        s[perBranch] = x;
        return x;
    }
};

// A linear-phase half-band filter of 4 K - 1 taps: the centre tap 1/2, the taps at odd
// distances d = 2 k - 1 from it c_k, the others zero. Keeps the last inputs of up to two
// signals between blocks.
template <int K>
struct FirStage
{
    static constexpr int upHistory = 2 * K - 1, downHistory = 4 * K - 2;

    std::array<float, (size_t) K> c {};
    std::array<std::array<float, (size_t) downHistory>, 2> history {};

    void reset() noexcept
    {
        for (auto& h : history)
            h.fill (0.0f);
    }

    // m samples in, 2 m out, for one signal.
    void up (int signal, const float* in, float* out, size_t m) noexcept;
    // 2 m samples in, m out.
    void down (int signal, const float* in, float* out, size_t m) noexcept;
};

// Up to two signals from the host rate to `factor` times it (2, 4 or 8) and back. Each
// direction keeps its own states: one object serves one shaper stage.
template <int Factor>
class Oversampler
{
public:
    static constexpr int factor = Factor;
    static_assert (factor == 2 || factor == 4 || factor == 8);

    Oversampler() noexcept;
    void reset() noexcept;

    // n host-rate samples of each signal in, factor n of each out.
    void up (const float* in0, const float* in1, float* out0, float* out1, size_t n) noexcept;

    // factor n samples of each signal in, n out.
    void down (const float* in0, const float* in1, float* out0, float* out1, size_t n) noexcept;

    // Either way, a null input counts as silence (its states settle to zero, so that the
    // signal can come back without what it held before) and a null output is not written.

    // Delay at low frequencies of an up and a down, in host-rate samples.
    static double pairDelay();

private:
    static constexpr size_t chunk = 32;   // host-rate samples per pass through the stages

    void upChunk (const float* in0, const float* in1, float* out0, float* out1, size_t n) noexcept;
    void downChunk (const float* in0, const float* in1, float* out0, float* out1, size_t n) noexcept;

    Stage<2> upSteep, downSteep;
    FirStage<4> upWide, downWide;
    FirStage<2> upWidest, downWidest;
};

// The last doubling on its own, four to eight times the host rate and back, for one signal:
// for a stage whose later shapers need eight times the rate and its earlier ones four.
class TopDoubler
{
public:
    TopDoubler() noexcept;
    void reset() noexcept;

    // m samples at four times the host rate in, 2 m out.
    void up (const float* in, float* out, size_t m) noexcept;
    // 2 m samples in, m out.
    void down (const float* in, float* out, size_t m) noexcept;

    // Delay at low frequencies of an up and a down, in host-rate samples.
    static double pairDelay();

private:
    FirStage<2> upStage, downStage;
};

// Every doubling linear-phase, the first a steep symmetric half-band of 4 K - 1 taps: what
// a shaper's input holds below 0.4 of the host rate comes up and back down as a pure delay
// of `latency` whole host samples, so that a shaper feeding another sees the waveform it
// saw at the host rate (an allpass half-band turns the phases of the upper harmonics, and
// the next shaper then makes other weak harmonics), and a dry path delayed by the same
// count lines up with it. The steep stage passes up to 0.4 of the host rate and stops from
// 0.6: 69 dB down with K = 12, 76 dB with K = 13.
template <int Factor, int K>
class LinearOversampler
{
public:
    static constexpr int factor = Factor;
    static_assert (factor == 2 || factor == 4 || factor == 8);

    // The wide stages delay by 3.5 (four times) and 4.25 (eight times) host samples; the
    // top rate adds what makes the whole count.
    static constexpr int topPad = factor == 8 ? 6 : (factor == 4 ? 2 : 0);
    static constexpr int latency = 2 * K - 1 + (factor >= 4 ? 4 : 0) + (factor == 8 ? 1 : 0);

    LinearOversampler() noexcept;
    void reset() noexcept;

    // As Oversampler's: n host-rate samples of each signal in, factor n out. A null input is
    // silence (its states are cleared); its output is not written.
    void up (const float* in0, const float* in1, float* out0, float* out1, size_t n) noexcept;
    void down (const float* in0, const float* in1, float* out0, float* out1, size_t n) noexcept;

private:
    static constexpr size_t chunk = 64;   // host-rate samples per pass: the fast side of eight times fits the stages' buffers

    void upChunk (int signal, const float* in, float* out, size_t n) noexcept;
    void downChunk (int signal, const float* in, float* out, size_t n) noexcept;

    FirStage<K> upSteep, downSteep;
    FirStage<4> upWide, downWide;
    FirStage<2> upWidest, downWidest;
    std::array<std::array<float, (size_t) topPad + 1>, 2> pad {};
    bool cleared = true;   // nothing has gone in since the last reset: a reset has nothing to do
    // Per signal and direction: its states are all zero, so a missing input has nothing to clear.
    std::array<bool, 2> upClear { true, true }, downClear { true, true };
};

extern template class Oversampler<2>;
extern template class Oversampler<4>;
extern template class Oversampler<8>;
extern template class LinearOversampler<4, 12>;
extern template class LinearOversampler<8, 12>;
} // namespace halfband
