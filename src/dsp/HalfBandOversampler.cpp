#include "HalfBandOversampler.h"

#include <algorithm>
#include <cmath>

namespace halfband
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// The theta-function sums of the elliptic design for section c of a filter of the given order.
double thetaNumerator (double q, int order, int c)
{
    double sum = 0.0, term = 0.0;
    int sign = 1;
    for (int i = 0; i == 0 || std::abs (term) > 1.0e-100; ++i, sign = -sign)
    {
        term = std::pow (q, i * (i + 1)) * std::sin ((2 * i + 1) * c * pi / order) * sign;
        sum += term;
    }
    return sum;
}

double thetaDenominator (double q, int order, int c)
{
    double sum = 0.0, term = 0.0;
    int sign = -1;
    for (int i = 1; i == 1 || std::abs (term) > 1.0e-100; ++i, sign = -sign)
    {
        term = std::pow (q, i * i) * std::cos (2 * i * c * pi / order) * sign;
        sum += term;
    }
    return sum;
}
} // namespace

std::vector<double> designCoefficients (int count, double transition)
{
    // The selectivity from the transition band, then the nome of the elliptic functions.
    auto k = std::tan ((1.0 - 2.0 * transition) * pi / 4.0);
    k *= k;
    const auto root = std::pow (1.0 - k * k, 0.25);
    const auto e = 0.5 * (1.0 - root) / (1.0 + root);
    const auto e4 = e * e * e * e;
    const auto q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));

    const int order = 2 * count + 1;
    std::vector<double> a ((size_t) count);
    for (int i = 0; i < count; ++i)
    {
        const auto w = thetaNumerator (q, order, i + 1) * std::pow (q, 0.25) / (thetaDenominator (q, order, i + 1) + 0.5);
        const auto w2 = w * w;
        const auto x = std::sqrt ((1.0 - w2 * k) * (1.0 - w2 / k)) / (1.0 + w2);
        a[(size_t) i] = (1.0 - x) / (1.0 + x);
    }
    return a;
}

namespace
{
using F = FloatLanes<4>::F;

// The first stage's allpass coefficients: transition from 0.2 to 0.3 of its rate.
const auto steepCoefficients = designCoefficients (4, 0.1);

// The linear-phase stages, least-squares designs: the second, at four times the host rate,
// flat to 8e-4 dB up to 0.1 of that rate and 81 dB down from 0.4; the third, at eight
// times, flat to 4e-3 dB up to 0.05 and 67 dB down from 0.45.
constexpr std::array<float, 4> wideTaps { 0.3028742300f, -0.0670711485f, 0.0165226326f, -0.0023363209f };
constexpr std::array<float, 2> widestTaps { 0.2832082828f, -0.0332864691f };

// Group delay at low frequencies, in samples of the stage's higher rate: each section in
// z^-2 delays by 2 (1 - a) / (1 + a), the delayed branch one sample more; the two branches
// agree at low frequencies, and the filter delays by their mean.
double stageDelay (const std::vector<double>& a)
{
    double sum = 1.0;
    for (const auto c : a)
        sum += 2.0 * (1.0 - c) / (1.0 + c);
    return 0.5 * sum;
}

// The earlier sample of a pair goes through the delayed branch, the later one through the
// other; lanes 0 and 2 of the result hold the halved sums.
template <typename Stage>
KELTAV_LANES_INLINE F halve (Stage& stage, F pairs) noexcept
{
    const auto y = stage.run (pairs);
    return F { 0.5f, 0.5f, 0.5f, 0.5f } * (y + __builtin_shufflevector (y, y, 1, 0, 3, 2));
}

KELTAV_LANES_INLINE float at (const float* x, size_t i) noexcept
{
    return x != nullptr ? x[i] : 0.0f;
}
} // namespace

//==============================================================================
// Both directions sum tap by tap for each output (each output's terms in the same order as
// before: the centre term, then tap 1 to K), a few vectors of outputs at a time held in
// registers while the taps run, so that no partial sum goes to memory and back.
// The eight-lane helpers are always inlined into the function compiled for them (the
// warning comes where the templates are instantiated, at the end of the file).
#pragma GCC diagnostic ignored "-Wpsabi"
namespace
{
template <int lanes>
using LanesOf = FloatLanes<lanes>;

// For the taps and constants, none of them -0.
template <int lanes>
KELTAV_LANES_INLINE typename LanesOf<lanes>::F splat (float v) noexcept
{
    return typename LanesOf<lanes>::F {} + v;
}

// Outputs t to t + vectors * lanes of the way up, before the factor 2: sum over k of
// c_k (x[t + k] + x[t + 1 - k]).
template <int K, int lanes, int vectors>
KELTAV_LANES_INLINE void upSums (const float* c, const float* x, size_t t, typename LanesOf<lanes>::F* acc) noexcept
{
    using L = LanesOf<lanes>;
    for (int v = 0; v < vectors; ++v)
        acc[v] = splat<lanes> (0.0f);
    for (int k = 1; k <= K; ++k)
    {
        const auto ck = splat<lanes> (c[k - 1]);
        for (int v = 0; v < vectors; ++v)
        {
            const auto i = t + (size_t) (v * lanes);
            acc[v] += ck * (L::load (x + i + k) + L::load (x + i + 1 - k));
        }
    }
}

template <int lanes>
KELTAV_LANES_INLINE void storeInterleaved (float* out, typename LanesOf<lanes>::F a, typename LanesOf<lanes>::F b) noexcept
{
    using L = LanesOf<lanes>;
    if constexpr (lanes == 4)
    {
        L::store (out, __builtin_shufflevector (a, b, 0, 4, 1, 5));
        L::store (out + 4, __builtin_shufflevector (a, b, 2, 6, 3, 7));
    }
    else
    {
        L::store (out, __builtin_shufflevector (a, b, 0, 8, 1, 9, 2, 10, 3, 11));
        L::store (out + 8, __builtin_shufflevector (a, b, 4, 12, 5, 13, 6, 14, 7, 15));
    }
}

template <int K, int lanes, int vectors>
KELTAV_LANES_INLINE void upBlocks (const float* c, const float* x, float* out, size_t& t, size_t m) noexcept
{
    using L = LanesOf<lanes>;
    constexpr size_t step = (size_t) (vectors * lanes);
    const auto two = splat<lanes> (2.0f);
    for (; t + step <= m; t += step)
    {
        typename L::F acc[vectors];
        upSums<K, lanes, vectors> (c, x, t, acc);
        for (int v = 0; v < vectors; ++v)
        {
            const auto i = t + (size_t) (v * lanes);
            storeInterleaved<lanes> (out + 2 * i, two * acc[v], L::load (x + i + 1));
        }
    }
}

template <int K, int lanes>
KELTAV_LANES_INLINE void upRun (const float* c, const float* x, float* out, size_t& t, size_t m) noexcept
{
    upBlocks<K, lanes, 4> (c, x, out, t, m);
    upBlocks<K, lanes, 1> (c, x, out, t, m);
}

template <int K>
__attribute__ ((target ("avx2"))) void upWide (const float* c, const float* x, float* out, size_t& t, size_t m) noexcept
{
    upRun<K, 8> (c, x, out, t, m);
}

// Output t of the way down: 1/2 odd[t], then c_k (even[t + k + K - 1] + even[t + K - k]).
template <int K, int lanes, int vectors>
KELTAV_LANES_INLINE void downBlocks (const float* c, const float* even, const float* odd, float* out, size_t& t, size_t m) noexcept
{
    using L = LanesOf<lanes>;
    constexpr size_t step = (size_t) (vectors * lanes);
    const auto half = splat<lanes> (0.5f);
    for (; t + step <= m; t += step)
    {
        typename L::F acc[vectors];
        for (int v = 0; v < vectors; ++v)
            acc[v] = half * L::load (odd + t + (size_t) (v * lanes));
        for (int k = 1; k <= K; ++k)
        {
            const auto ck = splat<lanes> (c[k - 1]);
            for (int v = 0; v < vectors; ++v)
            {
                const auto i = t + (size_t) (v * lanes);
                acc[v] += ck * (L::load (even + i + k + K - 1) + L::load (even + i + K - k));
            }
        }
        for (int v = 0; v < vectors; ++v)
            L::store (out + t + (size_t) (v * lanes), acc[v]);
    }
}

template <int K, int lanes>
KELTAV_LANES_INLINE void downRun (const float* c, const float* even, const float* odd, float* out, size_t& t, size_t m) noexcept
{
    downBlocks<K, lanes, 4> (c, even, odd, out, t, m);
    downBlocks<K, lanes, 1> (c, even, odd, out, t, m);
}

template <int K>
__attribute__ ((target ("avx2"))) void downWide (const float* c, const float* even, const float* odd, float* out, size_t& t, size_t m) noexcept
{
    downRun<K, 8> (c, even, odd, out, t, m);
}

// Splits 2 m samples into the even ones and the odd ones.
KELTAV_LANES_INLINE void deinterleave (const float* in, float* even, float* odd, size_t m) noexcept
{
    using L = LanesOf<4>;
    size_t j = 0;
    for (; j + 4 <= m; j += 4)
    {
        const auto a = L::load (in + 2 * j), b = L::load (in + 2 * j + 4);
        L::store (even + j, __builtin_shufflevector (a, b, 0, 2, 4, 6));
        L::store (odd + j, __builtin_shufflevector (a, b, 1, 3, 5, 7));
    }
    for (; j < m; ++j)
    {
        even[j] = in[2 * j];
        odd[j] = in[2 * j + 1];
    }
}
} // namespace

template <int K>
void FirStage<K>::up (int signal, const float* in, float* out, size_t m) noexcept
{
    // ext[upHistory + t] is input sample t. Output 2 t is the filter at input time
    // t - K + 1/2, output 2 t + 1 the input K - 1 samples back: a delay of 2 K - 1 outputs.
    float ext[upHistory + 256];
    auto& h = history[(size_t) signal];
    std::copy (h.begin(), h.begin() + upHistory, ext);
    std::copy (in, in + m, ext + upHistory);

    // Signed offsets: t + 1 - k reaches back before x for the first outputs.
    const auto* x = ext + upHistory - K;
    size_t t = 0;
    if (hasWideLanes)
        upWide<K> (c.data(), x, out, t, m);
    upRun<K, 4> (c.data(), x, out, t, m);
    for (; t < m; ++t)
    {
        auto sum = 0.0f;
        for (int k = 1; k <= K; ++k)
            sum += c[(size_t) k - 1] * (x[t + (size_t) k] + *(x + t + 1 - k));
        out[2 * t] = 2.0f * sum;
        out[2 * t + 1] = x[t + 1];
    }

    std::copy (ext + m, ext + m + upHistory, h.begin());
}

template <int K>
void FirStage<K>::down (int signal, const float* in, float* out, size_t m) noexcept
{
    // The input split: even[2 K - 1 + j] is input 2 j, odd[K + j] input 2 j + 1. Output t
    // is the filter at input 2 t, a delay of 2 K - 1 inputs: 1/2 odd[t], then c_k times
    // even[t + K - 1 + k] and even[t + K - k]. The history keeps the last 2 K - 1 even
    // samples, then the last K odd ones.
    constexpr size_t evenKept = 2 * K - 1, oddKept = K;
    static_assert (evenKept + oddKept <= downHistory);
    float even[evenKept + 256], odd[oddKept + 256];
    auto& h = history[(size_t) signal];
    std::copy (h.begin(), h.begin() + evenKept, even);
    std::copy (h.begin() + evenKept, h.begin() + evenKept + oddKept, odd);
    deinterleave (in, even + evenKept, odd + oddKept, m);

    size_t t = 0;
    if (hasWideLanes)
        downWide<K> (c.data(), even, odd, out, t, m);
    downRun<K, 4> (c.data(), even, odd, out, t, m);
    for (; t < m; ++t)
    {
        auto sum = 0.5f * odd[t];
        for (int k = 1; k <= K; ++k)
            sum += c[(size_t) k - 1] * (even[t + (size_t) (k + K - 1)] + even[t + (size_t) (K - k)]);
        out[t] = sum;
    }

    std::copy (even + m, even + m + evenKept, h.begin());
    std::copy (odd + m, odd + m + oddKept, h.begin() + evenKept);
}

//==============================================================================
template <int Factor>
Oversampler<Factor>::Oversampler() noexcept
{
    upSteep.setCoefficients (steepCoefficients);
    downSteep.setCoefficients (steepCoefficients);
    for (auto* stage : { &upWide, &downWide })
        std::copy (wideTaps.begin(), wideTaps.end(), stage->c.begin());
    for (auto* stage : { &upWidest, &downWidest })
        std::copy (widestTaps.begin(), widestTaps.end(), stage->c.begin());
}

template <int Factor>
void Oversampler<Factor>::reset() noexcept
{
    upSteep.reset();
    downSteep.reset();
    upWide.reset();
    downWide.reset();
    upWidest.reset();
    downWidest.reset();
}

template <int Factor>
double Oversampler<Factor>::pairDelay()
{
    // The way down keeps the first stage's odd samples, one sample of its rate later than
    // the even ones the way up starts from.
    double delay = (2.0 * stageDelay (steepCoefficients) - 1.0) / 2.0;
    if (factor >= 4)
        delay += 2.0 * (2 * 4 - 1) / 4.0;
    if (factor == 8)
        delay += 2.0 * (2 * 2 - 1) / 8.0;
    return delay;
}

namespace
{
// A missing signal is silence: its states are cleared, so that it comes back from silence.
template <int K>
void clearSignal (FirStage<K>& stage, int signal) noexcept
{
    stage.history[(size_t) signal].fill (0.0f);
}

template <int perBranch>
void clearSignal (Stage<perBranch>& stage, int signal) noexcept
{
    for (auto& state : stage.s)
    {
        state[2 * signal] = 0.0f;
        state[2 * signal + 1] = 0.0f;
    }
}

// Clears the stages of a signal that is absent, then hands `run` the signals chunk by chunk
// (`chunk` host-rate samples), the fast side `factor` times as long.
template <typename Run, typename... Stages>
void inChunks (const float* in0, const float* in1, float* out0, float* out1, size_t n, size_t chunk,
               size_t inStep, size_t outStep, Run&& run, Stages&... stages) noexcept
{
    for (int signal = 0; signal < 2; ++signal)
        if ((signal == 0 ? in0 : in1) == nullptr)
            (clearSignal (stages, signal), ...);

    for (size_t start = 0; start < n; start += chunk)
    {
        const auto m = std::min (chunk, n - start);
        run (in0 != nullptr ? in0 + inStep * start : nullptr, in1 != nullptr ? in1 + inStep * start : nullptr,
             out0 != nullptr ? out0 + outStep * start : nullptr, out1 != nullptr ? out1 + outStep * start : nullptr, m);
    }
}
} // namespace

template <int Factor>
void Oversampler<Factor>::up (const float* in0, const float* in1, float* out0, float* out1, size_t n) noexcept
{
    inChunks (in0, in1, out0, out1, n, chunk, 1, (size_t) factor,
              [this] (auto... args) { upChunk (args...); }, upSteep, upWide, upWidest);
}

template <int Factor>
void Oversampler<Factor>::upChunk (const float* in0, const float* in1, float* out0, float* out1, size_t n) noexcept
{
    const float* ins[] = { in0, in1 };
    float* outs[] = { out0, out1 };

    // The first stage, a sample at a time with its states kept local.
    float twice[2][2 * chunk];
    auto steep = upSteep;
    for (size_t i = 0; i < n; ++i)
    {
        const auto x0 = at (in0, i), x1 = at (in1, i);
        const auto y = steep.run (F { x0, x0, x1, x1 });
        twice[0][2 * i] = y[0];
        twice[0][2 * i + 1] = y[1];
        twice[1][2 * i] = y[2];
        twice[1][2 * i + 1] = y[3];
    }
    upSteep = steep;

    for (int signal = 0; signal < 2; ++signal)
    {
        if (ins[signal] == nullptr)
            continue;

        if constexpr (factor == 2)
        {
            if (outs[signal] != nullptr)
                std::copy (twice[signal], twice[signal] + 2 * n, outs[signal]);
        }
        else if constexpr (factor == 4)
        {
            float four[4 * chunk];
            upWide.up (signal, twice[signal], four, 2 * n);
            if (outs[signal] != nullptr)
                std::copy (four, four + 4 * n, outs[signal]);
        }
        else
        {
            float four[4 * chunk], eight[8 * chunk];
            upWide.up (signal, twice[signal], four, 2 * n);
            upWidest.up (signal, four, eight, 4 * n);
            if (outs[signal] != nullptr)
                std::copy (eight, eight + 8 * n, outs[signal]);
        }
    }
}

template <int Factor>
void Oversampler<Factor>::down (const float* in0, const float* in1, float* out0, float* out1, size_t n) noexcept
{
    inChunks (in0, in1, out0, out1, n, chunk, (size_t) factor, 1,
              [this] (auto... args) { downChunk (args...); }, downSteep, downWide, downWidest);
}

template <int Factor>
void Oversampler<Factor>::downChunk (const float* in0, const float* in1, float* out0, float* out1, size_t n) noexcept
{
    const float* ins[] = { in0, in1 };
    float twice[2][2 * chunk];

    for (int signal = 0; signal < 2; ++signal)
    {
        if (ins[signal] == nullptr)
            continue;

        if constexpr (factor == 2)
        {
            std::copy (ins[signal], ins[signal] + 2 * n, twice[signal]);
        }
        else if constexpr (factor == 4)
        {
            downWide.down (signal, ins[signal], twice[signal], 2 * n);
        }
        else
        {
            float four[4 * chunk];
            downWidest.down (signal, ins[signal], four, 4 * n);
            downWide.down (signal, four, twice[signal], 2 * n);
        }
    }

    // The first stage, a pair at a time with its states kept local.
    const float* pairs0 = in0 != nullptr ? twice[0] : nullptr;
    const float* pairs1 = in1 != nullptr ? twice[1] : nullptr;
    auto steep = downSteep;
    for (size_t i = 0; i < n; ++i)
    {
        const auto y = halve (steep, F { at (pairs0, 2 * i + 1), at (pairs0, 2 * i), at (pairs1, 2 * i + 1), at (pairs1, 2 * i) });
        if (out0 != nullptr)
            out0[i] = y[0];
        if (out1 != nullptr)
            out1[i] = y[2];
    }
    downSteep = steep;
}

//==============================================================================
TopDoubler::TopDoubler() noexcept
{
    for (auto* stage : { &upStage, &downStage })
        std::copy (widestTaps.begin(), widestTaps.end(), stage->c.begin());
}

void TopDoubler::reset() noexcept
{
    upStage.reset();
    downStage.reset();
}

void TopDoubler::up (const float* in, float* out, size_t m) noexcept
{
    constexpr size_t step = 128;
    for (size_t start = 0; start < m; start += step)
        upStage.up (0, in + start, out + 2 * start, std::min (step, m - start));
}

void TopDoubler::down (const float* in, float* out, size_t m) noexcept
{
    constexpr size_t step = 128;
    for (size_t start = 0; start < m; start += step)
        downStage.down (0, in + 2 * start, out + start, std::min (step, m - start));
}

double TopDoubler::pairDelay()
{
    return 2.0 * (2 * 2 - 1) / 8.0;
}

//==============================================================================
namespace
{
// Equiripple designs of the steep linear-phase stage: flat to 2e-3 dB up to
// 0.2 of the doubled rate, 69 dB (K = 12) and 76 dB (K = 13) down from 0.3.
constexpr std::array<float, 12> steepTaps12 { 0.3165113345f, -0.1006739351f, 0.0549533149f, -0.0339845498f,
                                              0.0217155601f, -0.0137894554f, 0.0084996977f, -0.0049879048f,
                                              0.0027288292f, -0.0013516886f, 0.0005765321f, -0.0001977346f };
constexpr std::array<float, 13> steepTaps13 { 0.3165606357f, -0.1010191141f, 0.0555119792f, -0.0346930831f,
                                              0.0225016680f, -0.0145835763f, 0.0092391183f, -0.0056278947f,
                                              0.0032419108f, -0.0017320476f, 0.0008327141f, -0.0003424567f,
                                              0.0001101465f };

template <int K>
void setSteepTaps (FirStage<K>& stage) noexcept
{
    static_assert (K == 12 || K == 13);
    if constexpr (K == 12)
        std::copy (steepTaps12.begin(), steepTaps12.end(), stage.c.begin());
    else
        std::copy (steepTaps13.begin(), steepTaps13.end(), stage.c.begin());
}
} // namespace

template <int Factor, int K>
LinearOversampler<Factor, K>::LinearOversampler() noexcept
{
    setSteepTaps (upSteep);
    setSteepTaps (downSteep);
    for (auto* stage : { &upWide, &downWide })
        std::copy (wideTaps.begin(), wideTaps.end(), stage->c.begin());
    for (auto* stage : { &upWidest, &downWidest })
        std::copy (widestTaps.begin(), widestTaps.end(), stage->c.begin());
}

template <int Factor, int K>
void LinearOversampler<Factor, K>::reset() noexcept
{
    if (cleared)
        return;
    cleared = true;
    for (auto* stage : { &upSteep, &downSteep })
        stage->reset();
    for (auto* stage : { &upWide, &downWide })
        stage->reset();
    for (auto* stage : { &upWidest, &downWidest })
        stage->reset();
    for (auto& p : pad)
        p.fill (0.0f);
    upClear = { true, true };
    downClear = { true, true };
}

template <int Factor, int K>
void LinearOversampler<Factor, K>::up (const float* in0, const float* in1, float* out0, float* out1, size_t n) noexcept
{
    const float* ins[] = { in0, in1 };
    float* outs[] = { out0, out1 };
    for (int signal = 0; signal < 2; ++signal)
    {
        if (ins[signal] == nullptr)
        {
            // Silence: the signal comes back without what it held before.
            if (! upClear[(size_t) signal])
            {
                upSteep.history[(size_t) signal].fill (0.0f);
                upWide.history[(size_t) signal].fill (0.0f);
                upWidest.history[(size_t) signal].fill (0.0f);
                pad[(size_t) signal].fill (0.0f);
                upClear[(size_t) signal] = true;
            }
            continue;
        }
        cleared = false;
        upClear[(size_t) signal] = false;
        for (size_t start = 0; start < n; start += chunk)
            upChunk (signal, ins[signal] + start, outs[signal] + (size_t) factor * start, std::min (chunk, n - start));
    }
}

template <int Factor, int K>
void LinearOversampler<Factor, K>::upChunk (int signal, const float* in, float* out, size_t n) noexcept
{
    float twice[2 * chunk], four[4 * chunk], top[topPad + 8 * chunk];
    auto& p = pad[(size_t) signal];
    std::copy (p.begin(), p.begin() + topPad, top);
    auto* fast = top + topPad;

    if constexpr (factor == 2)
    {
        upSteep.up (signal, in, fast, n);
    }
    else if constexpr (factor == 4)
    {
        upSteep.up (signal, in, twice, n);
        upWide.up (signal, twice, fast, 2 * n);
    }
    else
    {
        upSteep.up (signal, in, twice, n);
        upWide.up (signal, twice, four, 2 * n);
        upWidest.up (signal, four, fast, 4 * n);
    }

    const auto m = (size_t) factor * n;
    std::copy (top, top + m, out);
    std::copy (top + m, top + m + topPad, p.begin());
}

template <int Factor, int K>
void LinearOversampler<Factor, K>::down (const float* in0, const float* in1, float* out0, float* out1, size_t n) noexcept
{
    const float* ins[] = { in0, in1 };
    float* outs[] = { out0, out1 };
    for (int signal = 0; signal < 2; ++signal)
    {
        if (ins[signal] == nullptr)
        {
            if (! downClear[(size_t) signal])
            {
                downSteep.history[(size_t) signal].fill (0.0f);
                downWide.history[(size_t) signal].fill (0.0f);
                downWidest.history[(size_t) signal].fill (0.0f);
                downClear[(size_t) signal] = true;
            }
            continue;
        }
        cleared = false;
        downClear[(size_t) signal] = false;
        for (size_t start = 0; start < n; start += chunk)
            downChunk (signal, ins[signal] + (size_t) factor * start, outs[signal] + start, std::min (chunk, n - start));
    }
}

template <int Factor, int K>
void LinearOversampler<Factor, K>::downChunk (int signal, const float* in, float* out, size_t n) noexcept
{
    float twice[2 * chunk], four[4 * chunk];

    if constexpr (factor == 2)
    {
        downSteep.down (signal, in, out, n);
    }
    else if constexpr (factor == 4)
    {
        downWide.down (signal, in, twice, 2 * n);
        downSteep.down (signal, twice, out, n);
    }
    else
    {
        downWidest.down (signal, in, four, 4 * n);
        downWide.down (signal, four, twice, 2 * n);
        downSteep.down (signal, twice, out, n);
    }
}

template struct FirStage<2>;
template struct FirStage<4>;
template struct FirStage<12>;
template struct FirStage<13>;
template class Oversampler<2>;
template class Oversampler<4>;
template class Oversampler<8>;
template class LinearOversampler<4, 12>;
template class LinearOversampler<8, 12>;
} // namespace halfband
