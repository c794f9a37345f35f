#include "RackReverb.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace
{
constexpr float sqrtHalf = 0.70710677f;
constexpr float twoPi = 6.2831855f;

inline float lerp (float a, float b, float t) noexcept { return a + (b - a) * t; }
inline float clampf (float v, float lo, float hi) noexcept { return v < lo ? lo : (hi < v ? hi : v); }

// Non-finite becomes 0, everything else stays within +-8.
inline float sanitise (float x) noexcept
{
    if (! std::isfinite (x))
        return 0.0f;
    return clampf (x, -8.0f, 8.0f);
}

// Tiny magnitudes vanish in the rounding of the addition.
inline float flush (float x) noexcept
{
    return (x + 0.1f) - 0.1f;
}

inline float onePole (float& state, float input, float coefficient) noexcept
{
    if (! std::isfinite (state))
        state = 0.0f;
    state += (sanitise (input) - state) * coefficient;
    state = flush (sanitise (state));
    return state;
}

inline uint32_t lowbias32 (uint32_t h) noexcept
{
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

inline float unitFromHash (uint32_t h) noexcept
{
    return (float) (h & 0xFFFFFFu) * (1.0f / 16777216.0f);
}

inline float loopSaturate (float v) noexcept
{
    if (! std::isfinite (v))
        return 0.0f;
    v = clampf (v, -6.0f, 6.0f);
    const float a = std::abs (v);
    if (a <= 1.5f)
        return v;
    const float shaped = 1.5f + (a - 1.5f) / (1.0f + 0.35f * (a - 1.5f));
    return v < 0.0f ? -shaped : shaped;
}

// Linear read delaySamples behind the write position: the position arithmetic runs in
// the line's own modulus, so the store's size never shows in the result.
inline float readLine (const ReverbDelayLine& line, float delaySamples) noexcept
{
    const int length = line.length;
    const float d = delaySamples >= 1.0f ? std::min (delaySamples, (float) (length - 3)) : 1.0f;
    float r = (float) line.writeIndex - d;
    uint32_t base = line.offset;
    if (r < 0.0f)
    {
        r += (float) length;
        base -= (uint32_t) length;
    }
    if (r >= (float) length)
    {
        r -= (float) length;
        base += (uint32_t) length;
    }
    const int i = (int) r;
    const float f = r - (float) i;
    const uint32_t slot = ((uint32_t) i + base) & line.mask;
    const float a = line.buffer[slot];
    const float b = line.buffer[(slot + 1) & line.mask];
    return a + (b - a) * f;
}

inline void writeLine (ReverbDelayLine& line, float x) noexcept
{
    line.at (line.writeIndex) = x;
    if (++line.writeIndex >= line.length)
    {
        line.writeIndex = 0;
        line.offset += (uint32_t) line.length;
    }
}

// Allpass stage with an explicit gain and read delay.
inline float allpassStage (ReverbAllpass& ap, float x, float g, float delay) noexcept
{
    x = sanitise (x);
    const float d = sanitise (readLine (ap, delay));
    const float y = sanitise (d - g * x);
    writeLine (ap, sanitise (y * g + x));
    return y;
}

inline float msToSamples (float ms, float fs) noexcept { return ms * 0.001f * fs; }

// Longest reads of the loop lines.
constexpr float maxLoopDelayMs = 500.0f;
constexpr float maxTapMs = 350.0f;
constexpr float maxCrossTapMs = 220.0f;
constexpr float maxLoop2DelayMs = 480.0f;
} // namespace

//==============================================================================
float logSkewNormalise (float value, float min, float mid, float max)
{
    const float lo = std::max (min, 0.025f);
    const float hi = std::max (max, lo + 0.05f);
    const float m = clampf (mid, lo + 0.01f, hi - 0.01f);
    const float v = clampf (value, lo, hi);

    if (hi / lo <= 1.0001f)
        return 0.0f;

    const float range = std::log (hi / lo);
    const float c = clampf (std::log (m / lo) / range, 0.01f, 0.99f);
    float k = std::log (c) / std::log (0.5f);
    if (! std::isfinite (k) || k < 0.05f)
        k = 1.0f;

    const float a = clampf (std::log (v / lo) / range, 0.0f, 1.0f);
    return clampf (std::pow (a, 1.0f / k), 0.0f, 1.0f);
}

float onePoleCoefficient (float freqHz, double sampleRate)
{
    const float f = clampf (freqHz, 20.0f, 20000.0f);
    const float fs = (float) std::max (sampleRate, 1.0);
    const float c = 1.0f - std::exp (-twoPi * f / fs);
    return clampf (c, 0.001f, 0.999f);
}

//==============================================================================
ReverbDelayLine::~ReverbDelayLine()
{
    delete[] buffer;
}

void ReverbDelayLine::allocate (int newLength)
{
    allocate (newLength, newLength);
}

void ReverbDelayLine::allocate (int newLength, int reach)
{
    newLength = std::max (newLength, 1);
    reach = std::clamp (reach, 1, newLength);
    int32_t newStorage = 1;
    while (newStorage < reach)
        newStorage *= 2;

    if (buffer == nullptr || newStorage != storage)
    {
        delete[] buffer;
        buffer = new (std::nothrow) float[(size_t) newStorage];
        storage = buffer != nullptr ? newStorage : 0;
    }

    length = buffer != nullptr ? newLength : 0;
    mask = (uint32_t) std::max (storage - 1, 0);
    clear();
}

void ReverbDelayLine::clear() noexcept
{
    if (buffer != nullptr)
        std::fill (buffer, buffer + storage, 0.0f);
    writeIndex = 0;
    offset = 0;
}

void ReverbAllpass::setDelay (float samples) noexcept
{
    delaySamples = std::max (samples, 1.0f);
}

void ReverbAllpass::setGain (float g) noexcept
{
    gain = clampf (g, -0.999f, 0.999f);
}

//==============================================================================
RackReverb::RackReverb()
{
    // The lines are sized and cleared by prepare; until then the engine passes its dry share.
    params = RackReverbParams();
    setUp (44100.0, false);
    setParameters (RackReverbParams());
}

void RackReverb::prepare (double newSampleRate)
{
    setUp (newSampleRate, true);
}

void RackReverb::setUp (double newSampleRate, bool withLines)
{
    // Every prepare starts the ramps where a newly constructed engine has them: at the
    // default block's values for 44.1 kHz. From the last session's values instead, the
    // first 20 ms would glide differently after each prepare, and the glide of the
    // modulation rate would move the sweep phase for good, so that the sound would
    // depend on what was played before.
    const auto block = params;
    params = RackReverbParams();
    sampleRate = 44100.0;
    reseed();
    updateParameters();
    for (auto* ramp : ramps())
        snapRamp (*ramp, ramp->getTargetValue());
    params = block;

    sampleRate = std::isfinite (newSampleRate) ? std::max (newSampleRate, 1.0) : 44100.0;

    for (auto* ramp : ramps())
        ramp->reset (sampleRate, 0.02);

    if (withLines)
        allocateDelays(); // leaves every line cleared
    reseed();
    pendingClearLine = -1;
    resetStates();
    updateParameters();
}

void RackReverb::allocateDelays()
{
    const float fs = (float) sampleRate;
    const auto lengthFor = [fs] (float seconds, int guard, int minimum)
    {
        return std::max ((int) std::ceil (fs * seconds) + guard, minimum);
    };

    // The loop lines are long, but are read at most the longest loop delay or tap back,
    // at this rate or at 44.1 kHz (where the delay ramps start after a prepare): only that
    // much of them is stored.
    const float rampRate = std::max (fs, 44100.0f);
    const auto reachFor = [rampRate] (float ms) { return (int) std::ceil (rampRate * ms * 0.001f) + 8; };

    preDelayLine.allocate (lengthFor (0.26f, 16, 0));
    earlyLine.allocate (lengthFor (0.1f, 16, 0));
    inputAllpass1.allocate (lengthFor (0.03f, 24, 16));
    inputAllpass2.allocate (lengthFor (0.03f, 24, 16));
    inputAllpass3.allocate (lengthFor (0.03f, 24, 16));
    earlyAllpass.allocate (lengthFor (0.018f, 24, 16));
    mainLoopLine.allocate (lengthFor (10.5f, 16, 0), reachFor (std::max ({ maxLoopDelayMs, maxTapMs, maxCrossTapMs })));
    secondLoopLine.allocate (lengthFor (12.5f, 16, 0), reachFor (maxLoop2DelayMs));
    loopAllpass1.allocate (lengthFor (0.188f, 24, 16));
    loopAllpass2.allocate (lengthFor (0.228f, 24, 16));
    loopAllpass3.allocate (lengthFor (0.268f, 24, 16));
    outputAllpass1.allocate (lengthFor (0.024f, 24, 16));
    outputAllpass2.allocate (lengthFor (0.012f, 24, 16));
    outputAllpass3.allocate (lengthFor (0.024f, 24, 16));
    loop2Allpass1.allocate (lengthFor (0.14f, 24, 16));
    loop2Allpass2.allocate (lengthFor (0.18f, 24, 16));

    allocated = true;
    for (const auto* line : lines())
        allocated = allocated && line->buffer != nullptr;
}

std::array<RackReverb::Ramp*, 44> RackReverb::ramps() noexcept
{
    return { &dryLevel, &wetLevel, &highFeedback, &lowFeedback, &dampingBase, &preDelay, &width,
             &earlyTrim, &inputDiffusion, &loopDiffusion, &modRate, &modDepth, &lowCrossover,
             &inputBrightness, &toneBalance, &stereoSpread, &earlyLevel, &crossSideLevel,
             &crossSideFeed, &sideDamping, &outputDamping, &presence, &inputGain, &decayShape,
             &loop2Send, &loop2Level, &loop2Feedback, &loopDelay, &tap1, &tap2, &tap3, &tap4,
             &earlyTap1, &earlyTap2, &earlyTap3, &earlyTap4, &earlyTap5, &crossTapA, &crossTapB,
             &crossTapC, &crossTapD, &loop2Delay, &loop2Tap1, &loop2Tap2 };
}

std::array<ReverbDelayLine*, 16> RackReverb::lines() noexcept
{
    return { &preDelayLine, &earlyLine, &inputAllpass1, &inputAllpass2, &inputAllpass3, &earlyAllpass,
             &mainLoopLine, &secondLoopLine, &loopAllpass1, &loopAllpass2, &loopAllpass3,
             &outputAllpass1, &outputAllpass2, &outputAllpass3, &loop2Allpass1, &loop2Allpass2 };
}

int RackReverb::quantiseSeed (float seed) noexcept
{
    const float scaled = clampf (seed, 0.0f, 1.0f) * 1023.0f;
    const long q = std::lrint (std::isfinite (scaled) ? scaled : 1023.0f);
    return (int) std::clamp (q, 0L, 1023L);
}

float RackReverb::spreadFactor (int index, float depth) const noexcept
{
    const auto h = lowbias32 ((uint32_t) (index + quantiseSeed (params.seed)));
    return 1.0f + depth * (2.0f * unitFromHash (h) - 1.0f);
}

void RackReverb::reseed() noexcept
{
    for (int i = 0; i < 2; ++i)
        spread[i] = spreadFactor (4609 + i, 0.05f);
    for (int i = 2; i < 4; ++i)
        spread[i] = spreadFactor (4609 + i, 0.06f);
    for (int i = 4; i < 9; ++i)
        spread[i] = spreadFactor (4609 + i, 0.09f);
    for (int i = 9; i < 11; ++i)
        spread[i] = spreadFactor (4609 + i, 0.08f);
    for (int i = 11; i < 13; ++i)
        spread[i] = spreadFactor (4609 + i, 0.045f);
    for (int i = 0; i < 4; ++i)
        sign[i] = spreadFactor (4625 + i, 1.0f) >= 1.0f ? 1.0f : -1.0f;
}

void RackReverb::setParameters (const RackReverbParams& newParams)
{
    const int oldSeed = quantiseSeed (params.seed);

    // Non-finite fields would poison every derived value: they fall back to the defaults.
    static const RackReverbParams defaults;
    constexpr int numFields = (int) (sizeof (RackReverbParams) / sizeof (float));
    params = newParams;
    auto* fields = reinterpret_cast<float*> (&params);
    const auto* fallback = reinterpret_cast<const float*> (&defaults);
    for (int i = 0; i < numFields; ++i)
        if (! std::isfinite (fields[i]))
            fields[i] = fallback[i];

    if (quantiseSeed (params.seed) != oldSeed)
        reseed();

    updateParameters();
}

float RackReverb::decayCurve (float decayN) noexcept
{
    const auto n = [] (float g) { return -3.0f / std::log10 (g); };
    const float g = clampf (0.7f + 0.28f * decayN, 1.0e-4f, 0.9999f);
    const float n07 = n (0.7f);
    const float span = n (0.98f) - n07;
    const float t = clampf ((n (g) - n07) / span, 0.0f, 1.0f);
    const float m = clampf ((n (0.84f) - n07) / span, 1.0e-4f, 0.9999f);
    if (t <= m)
        return 0.5f * std::pow (t / m, 0.82f);
    return 0.5f + 0.5f * std::pow ((t - m) / (1.0f - m), 1.2f);
}

float RackReverb::decaySeconds (float decayN, float minSeconds, float midSeconds, float maxSeconds) noexcept
{
    const float lo = std::max (minSeconds, 0.025f);
    const float hi = std::max (maxSeconds, lo + 0.05f);
    const float mid = clampf (midSeconds, lo + 0.01f, hi - 0.01f);
    const float r = hi / lo;
    if (r <= 1.0001f)
        return lo;
    const float c = clampf (std::log (mid / lo) / std::log (r), 0.01f, 0.99f);
    float k = std::log (c) / std::log (0.5f);
    if (! std::isfinite (k) || k < 0.05f)
        k = 1.0f;
    return lo * std::pow (r, std::pow (decayN, k));
}

void RackReverb::updateParameters() noexcept
{
    const float fs = (float) sampleRate;
    const auto& p = params;

    // 1. Plain ramped values.
    setRamp (dryLevel, clampf (p.dryLevel, 0.0f, 1.0f));
    setRamp (wetLevel, clampf (p.wetLevel, 0.0f, 1.0f));
    setRamp (width, clampf (p.width, 0.0f, 2.0f));
    setRamp (earlyTrim, clampf (p.earlyTrim, 0.0f, 1.0f));
    setRamp (inputDiffusion, clampf (p.inputDiffusion, 0.0f, 1.0f));
    setRamp (loopDiffusion, clampf (p.loopDiffusion, 0.0f, 1.0f));
    setRamp (modRate, clampf (p.modRate, 0.0f, 1.0f));
    setRamp (modDepth, clampf (p.modDepth, 0.0f, 1.0f) * 0.65f);
    setRamp (lowCrossover, clampf (p.lowCrossover, 0.0f, 1.0f));
    setRamp (inputBrightness, clampf (p.inputBrightness, 0.0f, 1.0f));
    setRamp (toneBalance, clampf (p.toneBalance, 0.0f, 1.0f));
    setRamp (stereoSpread, clampf (p.stereoSpread, 0.0f, 1.0f));
    setRamp (presence, clampf (p.presence, 0.0f, 1.0f));
    setRamp (inputGain, clampf (p.inputGain, 0.5f, 2.0f));

    // 2. Decay curve.
    const float decayN = clampf (p.decay, 0.0f, 1.0f);
    const float D = decayCurve (decayN);

    // 3, 4.
    loopDelaySamples = msToSamples (clampf (p.loopDelayMs, 20.0f, maxLoopDelayMs), fs);
    setRamp (loopDelay, loopDelaySamples);
    setRamp (decayShape, std::pow (D, 1.1f));

    // 5. Nominal decay time.
    const float T = decaySeconds (decayN, p.decayMinSeconds, p.decayMidSeconds, p.decayMaxSeconds);

    // 6. Loop gains of the high and low band.
    const float Ls = std::max (loopDelaySamples / fs, 0.001f);
    const float S = clampf (1.0f + std::pow (decayN, 0.65f) * (clampf (p.lowDecayScale, 0.25f, 4.0f) - 1.0f), 0.25f, 4.0f);
    const float gH = std::pow (10.0f, -3.0f * Ls / std::max (0.05f, T * lerp (1.0f, 1.1f, D)
                                                                      * lerp (0.96f, 1.08f, clampf (1.0f - p.damping, 0.0f, 1.0f))));
    const float gL = std::pow (10.0f, -3.0f * Ls / std::max (0.05f, S * T * lerp (1.02f, 1.14f, D)));

    // 7. Feedback bounds.
    const float floorValue = clampf (p.feedbackFloor, 0.0f, 0.95f);
    float ceilA = clampf (p.feedbackCeiling, floorValue + 0.01f, 0.968f) - 0.01f * p.damping;
    ceilA = clampf (ceilA, floorValue + 0.01f, 0.968f);
    const float ceilB = clampf (ceilA + 0.006f * D, ceilA, 0.974f);
    setRamp (highFeedback, clampf (gH, floorValue, ceilA));
    setRamp (lowFeedback, clampf (gL, floorValue, ceilB));

    // 8, 9.
    setRamp (dampingBase, lerp (0.97f, 0.25f, clampf (p.damping, 0.0f, 1.0f)));
    setRamp (preDelay, msToSamples (clampf (p.preDelayMs, 0.0f, 250.0f), fs));

    // 10. Second loop.
    const float aX = lerp (0.7f, 1.0f, decayN);
    setRamp (loop2Send, clampf (clampf (p.loop2Send, 0.0f, 1.0f) * aX * lerp (0.9f, 1.0f, D), 0.0f, 1.0f));
    setRamp (loop2Level, clampf (lerp (0.92f, 1.0f, D) * clampf (p.loop2Level, 0.0f, 1.0f) * aX, 0.0f, 1.0f));
    const float F = msToSamples (clampf (p.loop2DelayMs, 60.0f, maxLoop2DelayMs), fs);
    loop2DelaySamples = F;
    loop2Tap1Samples = 0.62f * F;
    loop2Tap2Samples = 0.84f * F;
    setRamp (loop2Delay, loop2DelaySamples);
    setRamp (loop2Tap1, loop2Tap1Samples);
    setRamp (loop2Tap2, loop2Tap2Samples);
    setRamp (loop2Feedback, clampf (std::pow (10.0f, -3.0f * std::max (F / fs, 0.001f)
                                                        / clampf (p.loop2DecaySeconds, 0.4f, 20.0f)), 0.1f, 0.8f));
    const float E = clampf (p.loop2Diffusion, 0.0f, 1.0f);
    loop2Allpass1.setDelay (msToSamples (lerp (38.0f, 66.0f, E), fs));
    loop2Allpass1.setGain (lerp (0.48f, 0.78f, E));
    loop2Allpass2.setDelay (msToSamples (lerp (57.0f, 92.0f, E), fs));
    loop2Allpass2.setGain (lerp (0.42f, 0.73f, E));
    loop2Allpass1Scale = lerp (0.9f, 1.08f, E);
    loop2Allpass2Scale = lerp (0.88f, 1.06f, E);
    const float M65 = clampf (p.modDepth, 0.0f, 1.0f) * 0.65f;
    loop2ModSamples = msToSamples (lerp (0.02f, 0.10f, M65), fs);
    loop2LowpassCoef = clampf (lerp (0.08f, 0.28f, clampf (p.loop2Damping, 0.0f, 1.0f)) * lerp (1.0f, 1.18f, D), 0.03f, 0.45f);

    // 11. Input filter and allpasses.
    inputFilterCoef = clampf (p.inputFilter, 0.22f, 0.995f);
    const auto setAllpass = [fs] (ReverbAllpass& ap, float ms, float msLo, float msHi, float g, float gLimit)
    {
        ap.setDelay (msToSamples (clampf (ms, msLo, msHi), fs));
        ap.setGain (clampf (g, -gLimit, gLimit));
    };
    setAllpass (inputAllpass1, p.inputAllpass1Ms, 0.05f, 30.0f, p.inputAllpass1Gain, 0.95f);
    setAllpass (inputAllpass2, p.inputAllpass2Ms, 0.05f, 30.0f, p.inputAllpass2Gain, 0.95f);
    setAllpass (inputAllpass3, p.inputAllpass3Ms, 0.05f, 30.0f, p.inputAllpass3Gain, 0.95f);

    // 12. Early decorrelation allpass.
    const float I = clampf (p.inputDiffusion, 0.0f, 1.0f);
    earlyAllpass.setDelay (msToSamples (lerp (1.3f, 5.2f, I), fs));
    earlyAllpass.setGain (lerp (0.2f, 0.62f, I));
    earlyModSamples = msToSamples (lerp (0.1f, 0.58f, M65), fs);

    // 13. Main-loop output taps.
    const float tapMs[4] = { p.tap1Ms, p.tap2Ms, p.tap3Ms, p.tap4Ms };
    Ramp* tapRamps[4] = { &tap1, &tap2, &tap3, &tap4 };
    for (int i = 0; i < 4; ++i)
    {
        tapSamples[i] = msToSamples (clampf (spread[i] * tapMs[i], 1.0f, maxTapMs), fs);
        setRamp (*tapRamps[i], tapSamples[i]);
    }

    // 14. Loop allpasses and modulation depths.
    setAllpass (loopAllpass1, p.loopAllpass1Ms, 0.5f, 180.0f, p.loopAllpass1Gain, 0.95f);
    setAllpass (loopAllpass2, p.loopAllpass2Ms, 0.5f, 220.0f, p.loopAllpass2Gain, 0.95f);
    setAllpass (loopAllpass3, p.loopAllpass3Ms, 0.5f, 260.0f, p.loopAllpass3Gain, 0.95f);
    loopMod1Samples = msToSamples (lerp (0.2f, 1.3f, M65) * p.loopMod1Scale, fs);
    loopMod3Samples = msToSamples (lerp (0.28f, 1.55f, M65) * p.loopMod3Scale, fs);
    outputModSamples = msToSamples (lerp (0.05f, 0.25f, M65), fs);

    // 15. Output (side) allpasses.
    setAllpass (outputAllpass1, p.outputAllpass1Ms, 0.1f, 24.0f, p.outputAllpass1Gain, 0.95f);
    setAllpass (outputAllpass2, p.outputAllpass2Ms, 0.1f, 12.0f, p.outputAllpass2Gain, 0.9f);
    setAllpass (outputAllpass3, p.outputAllpass3Ms, 0.1f, 20.0f, p.outputAllpass3Gain, 0.9f);
    const float Sp = clampf (p.stereoSpread, 0.0f, 1.0f);
    outputAllpass1Scale = lerp (0.95f, 1.08f, Sp);
    outputAllpass2Scale = lerp (0.92f, 1.10f, Sp);

    // 16. Early reflections.
    const float earlyMs[5] = { p.earlyTap1Ms, p.earlyTap2Ms, p.earlyTap3Ms, p.earlyTap4Ms, p.earlyTap5Ms };
    const float earlyGains[5] = { p.earlyTap1Gain, p.earlyTap2Gain, p.earlyTap3Gain, p.earlyTap4Gain, p.earlyTap5Gain };
    Ramp* earlyRamps[5] = { &earlyTap1, &earlyTap2, &earlyTap3, &earlyTap4, &earlyTap5 };
    for (int i = 0; i < 5; ++i)
    {
        earlyTapSamples[i] = msToSamples (clampf (spread[4 + i] * earlyMs[i], 0.1f, 40.0f), fs);
        setRamp (*earlyRamps[i], earlyTapSamples[i]);
        earlyTapGains[i] = clampf (earlyGains[i], 0.0f, 1.0f);
    }
    setRamp (earlyLevel, clampf (lerp (-0.02f, 0.08f, Sp) + p.earlyLevel, 0.0f, 1.0f));
    earlyTap4Cross = clampf (p.earlyTap4Cross, -1.0f, 1.0f);

    // 17. Cross taps.
    crossTapSamples[0] = msToSamples (clampf (p.crossTapMsA * spread[9], 0.5f, maxCrossTapMs), fs);
    crossTapSamples[1] = msToSamples (clampf (p.crossTapMsB * spread[10], 0.5f, maxCrossTapMs), fs);
    crossTapSamples[2] = msToSamples (clampf ((0.63f * p.crossTapMsA + 5.5f) * spread[11], 0.5f, maxCrossTapMs), fs);
    crossTapSamples[3] = msToSamples (clampf ((0.57f * p.crossTapMsB + 7.1f) * spread[12], 0.5f, maxCrossTapMs), fs);
    setRamp (crossTapA, crossTapSamples[0]);
    setRamp (crossTapB, crossTapSamples[1]);
    setRamp (crossTapC, crossTapSamples[2]);
    setRamp (crossTapD, crossTapSamples[3]);

    // 18. Cross mix.
    crossMix1 = clampf (p.crossMix1, 0.0f, 0.9f);
    crossMix2 = clampf (p.crossMix2, 0.0f, 0.9f);
    const float mixSum = crossMix1 + crossMix2;
    if (mixSum > 0.95f)
    {
        crossMix1 *= 0.95f / mixSum;
        crossMix2 *= 0.95f / mixSum;
    }
    crossSign = clampf (p.crossSign, -1.0f, 1.0f);

    // 19. Side and output shaping.
    setRamp (crossSideLevel, clampf (lerp (-0.04f, 0.12f, Sp) + p.crossSideLevel, 0.0f, 1.0f));
    setRamp (crossSideFeed, clampf (p.crossSideFeed, -1.0f, 1.0f));
    setRamp (sideDamping, clampf (lerp (0.02f, 0.10f, Sp) + p.sideDamping, 0.0f, 1.0f));
    setRamp (outputDamping, clampf (lerp (0.0f, 0.08f, Sp) + p.outputDamping, 0.0f, 1.0f));

    // 20. Filter corners.
    const float tb = (1.0f - clampf (p.toneBalance, 0.0f, 1.0f)) * 0.45f;
    const float D12 = std::pow (D, 1.2f);
    const float fSide = clampf (9800.0f - (0.55f * sideDamping.getTargetValue() + tb) * 8700.0f + 1200.0f * D12, 20.0f, 20000.0f);
    const float fOut = clampf (14500.0f - (0.55f * outputDamping.getTargetValue() + tb) * 12800.0f + 2200.0f * D12, 20.0f, 20000.0f);
    sideLowpassCoef = onePoleCoefficient (fSide, sampleRate);
    outputLowpassCoef = onePoleCoefficient (fOut, sampleRate);
    presenceCoef = onePoleCoefficient (2500.0f + 3000.0f * clampf (p.presence, 0.0f, 1.0f), sampleRate);
}

void RackReverb::reset() noexcept
{
    for (auto* line : lines())
        line->clear();

    pendingClearLine = -1;
    resetStates();
}

void RackReverb::beginGradualReset() noexcept
{
    for (auto* line : lines())
    {
        line->writeIndex = 0;
        line->offset = 0;
    }

    pendingClearLine = 0;
    pendingClearOffset = 0;
    resetStates();
}

bool RackReverb::continueGradualReset (int maxFloats) noexcept
{
    const auto all = lines();

    while (pendingClearLine >= 0 && pendingClearLine < (int) all.size() && maxFloats > 0)
    {
        auto* line = all[(size_t) pendingClearLine];
        const int count = line->buffer != nullptr ? std::min (maxFloats, line->storage - pendingClearOffset) : 0;
        if (count > 0)
            std::fill (line->buffer + pendingClearOffset, line->buffer + pendingClearOffset + count, 0.0f);
        pendingClearOffset += count;
        maxFloats -= count;

        if (line->buffer == nullptr || pendingClearOffset >= line->storage)
        {
            ++pendingClearLine;
            pendingClearOffset = 0;
        }
    }

    if (pendingClearLine >= (int) all.size())
        pendingClearLine = -1;

    return pendingClearLine < 0;
}

void RackReverb::resetStates() noexcept
{
    inputDc = {};
    mainDc = {};
    loop2Dc = {};
    inputLowpassState = mainDampingState = mainLowBandState = loop2LowpassState = 0.0f;
    sideLowpassState = outputLowpassLeft = outputLowpassRight = presenceLowpassLeft = presenceLowpassRight = 0.0f;

    lfo1Phase = 0.0f;
    lfo2Phase = 0.23f;
    drift = driftTarget = 0.0f;
    driftCounter = 0;
    driftPeriod = (int32_t) std::max (64L, std::lround (sampleRate * 0.11));

    snapRamp (loopDelay, loopDelaySamples);
    Ramp* tapRamps[4] = { &tap1, &tap2, &tap3, &tap4 };
    for (int i = 0; i < 4; ++i)
        snapRamp (*tapRamps[i], tapSamples[i]);
    Ramp* earlyRamps[5] = { &earlyTap1, &earlyTap2, &earlyTap3, &earlyTap4, &earlyTap5 };
    for (int i = 0; i < 5; ++i)
        snapRamp (*earlyRamps[i], earlyTapSamples[i]);
    snapRamp (crossTapA, crossTapSamples[0]);
    snapRamp (crossTapB, crossTapSamples[1]);
    snapRamp (crossTapC, crossTapSamples[2]);
    snapRamp (crossTapD, crossTapSamples[3]);
    snapRamp (loop2Delay, loop2DelaySamples);
    snapRamp (loop2Tap1, loop2Tap1Samples);
    snapRamp (loop2Tap2, loop2Tap2Samples);
}

//==============================================================================
float RackReverb::readDelay (const ReverbDelayLine& line, float delaySamples) noexcept
{
    return readLine (line, delaySamples);
}

float RackReverb::allpass (ReverbAllpass& ap, float x, float gainScale) noexcept
{
    return allpassStage (ap, x, clampf (ap.gain * gainScale, -0.999f, 0.999f), ap.delaySamples);
}

float RackReverb::modulatedAllpass (ReverbAllpass& ap, float x, float offset, float depthSamples) noexcept
{
    return allpassStage (ap, x, ap.gain, std::max (offset * depthSamples + ap.delaySamples, 1.0f));
}

float RackReverb::dcBlock (FilterState& state, float x) noexcept
{
    if (! std::isfinite (state.x1))
        state.x1 = 0.0f;
    if (! std::isfinite (state.y1))
        state.y1 = 0.0f;
    x = sanitise (x);
    const float y = sanitise (x - state.x1 + 0.9997f * state.y1);
    state.x1 = x;
    state.y1 = flush (y);
    return y;
}

//==============================================================================
void RackReverb::advanceModulation (float rate, float& lfo1, float& lfo2, float& lfo3) noexcept
{
    if (++driftCounter >= driftPeriod)
    {
        driftCounter = 0;
        const auto q = (uint32_t) quantiseSeed (params.seed);
        const auto r = (uint32_t) std::lrint (lfo1Phase * 65535.0f);
        const auto h = lowbias32 ((q << 16) ^ r ^ 0x91F3u);
        driftTarget = 2.0f * unitFromHash (h) - 1.0f;
    }
    drift += (driftTarget - drift) * 0.00025f;

    const float fs = (float) sampleRate;
    const auto wrap = [] (float& phase)
    {
        while (phase >= 1.0f)
            phase -= 1.0f;
        while (phase < 0.0f)
            phase += 1.0f;
    };
    lfo1Phase += lerp (0.07f, 0.85f, rate) / fs;
    lfo2Phase += lerp (0.11f, 1.21f, rate) / fs;
    wrap (lfo1Phase);
    wrap (lfo2Phase);

    lfo1 = std::sin (twoPi * lfo1Phase);
    lfo2 = std::sin (twoPi * lfo2Phase + 0.65f * drift);
    lfo3 = std::sin (twoPi * lfo1Phase + 0.37f * lfo2 + 0.31f);
}

float RackReverb::inputStage (float input, float gain, float delay, float brightness, float diffusion) noexcept
{
    float x = dcBlock (inputDc, input) * gain;
    writeLine (earlyLine, x);
    writeLine (preDelayLine, x);

    if (delay > 0.5f)
    {
        const int length = preDelayLine.length;
        const float d = clampf (delay, 1.0f, (float) (length - 3));
        int index = preDelayLine.writeIndex - (int) std::round (d);
        uint32_t base = preDelayLine.offset;
        if (index < 0)
        {
            index += length;
            base -= (uint32_t) length;
        }
        x = preDelayLine.buffer[((uint32_t) index + base) & preDelayLine.mask];
    }

    x = onePole (inputLowpassState, x, clampf (lerp (0.7f, 1.16f, brightness) * inputFilterCoef, 0.2f, 0.995f));

    x = allpass (inputAllpass1, x, lerp (0.82f, 1.05f, diffusion));
    x = allpass (inputAllpass2, x, lerp (0.86f, 1.08f, diffusion));
    return allpass (inputAllpass3, x, lerp (0.78f, 1.12f, diffusion));
}

float RackReverb::loopStage (const LoopInputs& in, float xin) noexcept
{
    const float k = lerp (0.08f, 0.0f, in.shape);
    const float u = (1.0f - k) * in.aL + k * sqrtHalf * (0.7f * sqrtHalf * (in.mA + in.mBSigned) + 0.3f * in.pB);

    const float s1 = onePole (mainDampingState, u,
                              clampf (lerp (1.12f, 0.86f, in.tone) * in.dampingBase * lerp (1.0f, 1.16f, in.shape), 0.08f, 0.995f));
    const float s2 = onePole (mainLowBandState, s1, clampf (lerp (0.01f, 0.22f, in.crossover), 0.001f, 0.995f));
    const float fb = in.highFeedback * (s1 - s2) + in.lowFeedback * s2;

    float v = loopSaturate (xin + loopSaturate (fb));
    v = modulatedAllpass (loopAllpass1, v, (in.lfo1 + 0.18f * drift) * in.modDepth, loopMod1Samples);
    v = allpass (loopAllpass2, v, lerp (0.86f, 1.10f, in.loopDiffusion));
    const float g3 = clampf (loopAllpass3.gain * lerp (0.84f, 1.12f, in.loopDiffusion), -0.999f, 0.999f);
    v = allpassStage (loopAllpass3, v, g3,
                      std::max ((0.63f * in.lfo2 - 0.11f * drift) * in.modDepth * loopMod3Samples + loopAllpass3.delaySamples, 1.0f));

    const float mainWrite = dcBlock (mainDc, loopSaturate (v));
    writeLine (mainLoopLine, mainWrite);
    return mainWrite;
}

void RackReverb::secondLoopStage (float mainWrite, float delay, float feedback, float send, float lfo1, float lfo2) noexcept
{
    const float b = sanitise (readDelay (secondLoopLine, delay));
    const float s3 = onePole (loop2LowpassState, b, loop2LowpassCoef);
    float v = loopSaturate (s3 * feedback + mainWrite * send);

    const float g1 = clampf (loop2Allpass1.gain * loop2Allpass1Scale, -0.999f, 0.999f);
    v = allpassStage (loop2Allpass1, v, g1, std::max (0.17f * lfo1 * loop2ModSamples + loop2Allpass1.delaySamples, 1.0f));
    const float g2 = clampf (loop2Allpass2.gain * loop2Allpass2Scale, -0.999f, 0.999f);
    v = allpassStage (loop2Allpass2, v, g2, std::max (0.11f * lfo2 * 0.75f * loop2ModSamples + loop2Allpass2.delaySamples, 1.0f));

    writeLine (secondLoopLine, dcBlock (loop2Dc, loopSaturate (v)));
}

//==============================================================================
void RackReverb::processStereo (float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0 || left == nullptr || right == nullptr)
        return;

    juce::ScopedNoDenormals noDenormals;

    if (pendingClearLine >= 0)
        continueGradualReset (std::numeric_limits<int>::max());

    if (! allocated)
    {
        processWithoutLines (left, numSamples);
        processWithoutLines (right, numSamples);
        return;
    }

    for (int n = 0; n < numSamples; ++n)
    {
        const float inL = left[n];
        const float inR = right[n];

        // 1. Every ramp steps once per sample.
        const float dry = dryLevel.getNextValue();
        const float wet = wetLevel.getNextValue();
        const float hiFb = highFeedback.getNextValue();
        const float loFb = lowFeedback.getNextValue();
        const float dampBase = dampingBase.getNextValue();
        const float pre = preDelay.getNextValue();
        const float wd = width.getNextValue();
        const float trim = earlyTrim.getNextValue();
        const float inDiff = inputDiffusion.getNextValue();
        const float lpDiff = loopDiffusion.getNextValue();
        const float rate = modRate.getNextValue();
        const float depth = modDepth.getNextValue();
        const float xover = lowCrossover.getNextValue();
        const float bright = inputBrightness.getNextValue();
        const float tone = toneBalance.getNextValue();
        const float sp = stereoSpread.getNextValue();
        const float early = earlyLevel.getNextValue();
        const float xSideLevel = crossSideLevel.getNextValue();
        const float xSideFeed = crossSideFeed.getNextValue();
        const float sideDamp = sideDamping.getNextValue();
        const float outDamp = outputDamping.getNextValue();
        const float pres = presence.getNextValue();
        const float inGain = inputGain.getNextValue();
        const float shape = decayShape.getNextValue();
        const float l2Send = loop2Send.getNextValue();
        const float l2Level = loop2Level.getNextValue();
        const float l2Feedback = loop2Feedback.getNextValue();
        const float dLoop = loopDelay.getNextValue();
        const float dTap1 = tap1.getNextValue();
        const float dTap2 = tap2.getNextValue();
        const float dTap3 = tap3.getNextValue();
        const float dTap4 = tap4.getNextValue();
        const float dEarly1 = earlyTap1.getNextValue();
        const float dEarly2 = earlyTap2.getNextValue();
        const float dEarly3 = earlyTap3.getNextValue();
        const float dEarly4 = earlyTap4.getNextValue();
        const float dEarly5 = earlyTap5.getNextValue();
        const float dCrossA = crossTapA.getNextValue();
        const float dCrossB = crossTapB.getNextValue();
        const float dCrossC = crossTapC.getNextValue();
        const float dCrossD = crossTapD.getNextValue();
        const float dLoop2 = loop2Delay.getNextValue();
        const float dLoop2Tap1 = loop2Tap1.getNextValue();
        const float dLoop2Tap2 = loop2Tap2.getNextValue();

        // 2, 3. Drift and LFOs.
        float lfo1, lfo2, lfo3;
        advanceModulation (rate, lfo1, lfo2, lfo3);

        // 4-7. Input.
        const float xin = inputStage ((inL + inR) * 0.5f, inGain, pre, bright, inDiff);

        // 8. Early reflections from the undelayed input.
        const float e1 = sanitise (readDelay (earlyLine, dEarly1));
        const float e2 = sanitise (readDelay (earlyLine, dEarly2));
        const float e3 = sanitise (readDelay (earlyLine, dEarly3));
        const float e4 = sanitise (readDelay (earlyLine, dEarly4));
        const float e5 = sanitise (readDelay (earlyLine, dEarly5));
        const float g1 = earlyTapGains[0], g2 = earlyTapGains[1], g3 = earlyTapGains[2], g4 = earlyTapGains[3], g5 = earlyTapGains[4];
        const float w = 0.11f + 0.25f * sp;
        const float t = lerp (1.18f, 0.78f, trim);
        float erL = ((0.1f * w + g2) * e2 + g1 * e1 + 0.6f * g3 * e3 + g4 * e4 + g5 * e5) * t;
        float erR = ((g1 - 0.1f * w) * e2 + g3 * e3 - earlyTap4Cross * sign[0] * g4 * e4 + 0.42f * g2 * e1 + 0.85f * g5 * e5) * t;

        // 9. Early decorrelation.
        const float ey = modulatedAllpass (earlyAllpass, sanitise (0.5f * (erL - erR)), lfo3, earlyModSamples);
        erL += 0.4f * ey;
        erR -= 0.4f * ey;

        // 10, 11. Main-loop reads before this sample's write.
        const float a1 = sanitise (readDelay (mainLoopLine, dTap1));
        const float a2 = sanitise (readDelay (mainLoopLine, dTap2));
        const float a3 = sanitise (readDelay (mainLoopLine, dTap3));
        const float a4 = sanitise (readDelay (mainLoopLine, dTap4));
        LoopInputs in;
        in.aL = sanitise (readDelay (mainLoopLine, dLoop));
        in.mA = sanitise (readDelay (mainLoopLine, dCrossA));
        const float mB = sanitise (readDelay (mainLoopLine, dCrossB));
        const float mC = sanitise (readDelay (mainLoopLine, dCrossC));
        const float mD = sanitise (readDelay (mainLoopLine, dCrossD));
        in.mBSigned = crossSign * sign[1] * mB;
        const float pA = sqrtHalf * (crossMix1 * in.mA + crossMix2 * in.mBSigned);
        const float qA = sqrtHalf * (crossMix1 * in.mA - crossMix2 * in.mBSigned);
        in.pB = sqrtHalf * (mC + sign[2] * mD);
        const float qB = sqrtHalf * (mC - sign[2] * mD);

        // 12-16. Main loop.
        in.shape = shape;
        in.tone = tone;
        in.dampingBase = dampBase;
        in.crossover = xover;
        in.highFeedback = hiFb;
        in.lowFeedback = loFb;
        in.lfo1 = lfo1;
        in.lfo2 = lfo2;
        in.modDepth = depth;
        in.loopDiffusion = lpDiff;
        const float mainWrite = loopStage (in, xin);

        // 17. Second loop.
        secondLoopStage (mainWrite, dLoop2, l2Feedback, l2Send, lfo1, lfo2);
        const float b1 = sanitise (readDelay (secondLoopLine, dLoop2Tap1));
        const float b2 = sanitise (readDelay (secondLoopLine, dLoop2Tap2));

        // 18. Mid and side.
        const float M = 0.33941123f * (a1 + a2) + 0.16263457f * (a3 + a4) + 0.17f * pA + 0.12f * in.pB
                      + lerp (0.72f, 0.44f, trim) * early * 0.5f * (erL + erR)
                      + l2Level * (0.62f * b1 + 0.38f * b2);
        float S = 0.36769551f * (a1 - a2) + 0.15556349f * (a3 - a4) + xSideLevel * (0.5f * qA + 0.34f * qB)
                + (0.1f + 0.14f * sp) * sign[0] * qB
                + lerp (0.9f, 0.62f, trim) * early * 0.5f * (erL - erR)
                + 0.15f * l2Level * (b1 - sign[3] * b2);

        // 19. Side diffusion.
        const float y1 = allpass (outputAllpass1, S, outputAllpass1Scale);
        const float z = modulatedAllpass (outputAllpass3, y1, 0.22f * depth * lfo3, outputModSamples);
        const float y2 = allpass (outputAllpass2, 0.74f * y1 + 0.26f * z, outputAllpass2Scale);
        S = y1 + sp * ((0.32f * y2 + 0.68f * y1) - y1);

        // 20. Side damping and cross feed.
        const float s4 = onePole (sideLowpassState, S, sideLowpassCoef);
        const float c = (0.35f + 0.65f * wd * 0.5f) * xSideFeed;
        const float sideOut = (1.0f - sideDamp) * S + sideDamp * s4 + 0.05f * c * qA;
        const float midOut = M + 0.018f * c * pA;
        const float L = midOut + sideOut;
        const float R = midOut - sideOut;

        // 21. Width.
        const float wc = clampf (wd, 0.0f, 2.0f);
        const float pw = (1.0f + wc) * 0.5f;
        const float mw = (1.0f - wc) * 0.5f;
        const float Lw = pw * L + mw * R;
        const float Rw = mw * L + pw * R;

        // 22. Output damping.
        const float lL = onePole (outputLowpassLeft, Lw, outputLowpassCoef);
        const float lR = onePole (outputLowpassRight, Rw, outputLowpassCoef);
        const float Ld = (1.0f - outDamp) * Lw + outDamp * lL;
        const float Rd = (1.0f - outDamp) * Rw + outDamp * lR;

        // 23. Presence.
        const float hL = onePole (presenceLowpassLeft, Ld, presenceCoef);
        const float hR = onePole (presenceLowpassRight, Rd, presenceCoef);
        const float Lf = Ld + 0.18f * pres * (Ld - hL);
        const float Rf = Rd + 0.18f * pres * (Rd - hR);

        // 24. Output.
        left[n] = wet * std::tanh (sanitise (Lf)) + dry * inL;
        right[n] = dry * inR + wet * std::tanh (sanitise (Rf));
    }
}

void RackReverb::processMono (float* data, int numSamples) noexcept
{
    if (numSamples <= 0 || data == nullptr)
        return;

    juce::ScopedNoDenormals noDenormals;

    if (pendingClearLine >= 0)
        continueGradualReset (std::numeric_limits<int>::max());

    if (! allocated)
    {
        processWithoutLines (data, numSamples);
        return;
    }

    for (int n = 0; n < numSamples; ++n)
    {
        const float input = data[n];

        // The stereo-only ramps stay where they are; the diffusion ramps step here too,
        // so that their changes also reach a mono engine.
        const float dry = dryLevel.getNextValue();
        const float wet = wetLevel.getNextValue();
        const float hiFb = highFeedback.getNextValue();
        const float loFb = lowFeedback.getNextValue();
        const float dampBase = dampingBase.getNextValue();
        const float pre = preDelay.getNextValue();
        const float trim = earlyTrim.getNextValue();
        const float inDiff = inputDiffusion.getNextValue();
        const float lpDiff = loopDiffusion.getNextValue();
        const float rate = modRate.getNextValue();
        const float depth = modDepth.getNextValue();
        const float xover = lowCrossover.getNextValue();
        const float bright = inputBrightness.getNextValue();
        const float tone = toneBalance.getNextValue();
        const float early = earlyLevel.getNextValue();
        const float outDamp = outputDamping.getNextValue();
        const float pres = presence.getNextValue();
        const float inGain = inputGain.getNextValue();
        const float shape = decayShape.getNextValue();
        const float l2Send = loop2Send.getNextValue();
        const float l2Level = loop2Level.getNextValue();
        const float l2Feedback = loop2Feedback.getNextValue();
        const float dLoop = loopDelay.getNextValue();
        const float dTap1 = tap1.getNextValue();
        const float dTap3 = tap3.getNextValue();
        const float dEarly1 = earlyTap1.getNextValue();
        const float dEarly2 = earlyTap2.getNextValue();
        const float dEarly4 = earlyTap4.getNextValue();
        const float dEarly5 = earlyTap5.getNextValue();
        const float dCrossA = crossTapA.getNextValue();
        const float dCrossB = crossTapB.getNextValue();
        const float dCrossC = crossTapC.getNextValue();
        const float dCrossD = crossTapD.getNextValue();
        const float dLoop2 = loop2Delay.getNextValue();
        const float dLoop2Tap1 = loop2Tap1.getNextValue();
        const float dLoop2Tap2 = loop2Tap2.getNextValue();

        float lfo1, lfo2, lfo3;
        advanceModulation (rate, lfo1, lfo2, lfo3);

        const float xin = inputStage (input, inGain, pre, bright, inDiff);

        const float e1 = sanitise (readDelay (earlyLine, dEarly1));
        const float e2 = sanitise (readDelay (earlyLine, dEarly2));
        const float e4 = sanitise (readDelay (earlyLine, dEarly4));
        const float e5 = sanitise (readDelay (earlyLine, dEarly5));
        const float er = (0.35f * e2 + 0.55f * e1 + earlyTapGains[3] * e4 + 0.12f * e5) * lerp (1.18f, 0.78f, trim);
        const float ey = modulatedAllpass (earlyAllpass, sanitise (er), lfo3, earlyModSamples);

        const float a1 = sanitise (readDelay (mainLoopLine, dTap1));
        const float a3 = sanitise (readDelay (mainLoopLine, dTap3));
        LoopInputs in;
        in.aL = sanitise (readDelay (mainLoopLine, dLoop));
        in.mA = sanitise (readDelay (mainLoopLine, dCrossA));
        const float mB = sanitise (readDelay (mainLoopLine, dCrossB));
        const float mC = sanitise (readDelay (mainLoopLine, dCrossC));
        const float mD = sanitise (readDelay (mainLoopLine, dCrossD));
        in.mBSigned = crossSign * sign[1] * mB;
        const float pA = sqrtHalf * (crossMix1 * in.mA + crossMix2 * in.mBSigned);
        in.pB = sqrtHalf * (mC + sign[2] * mD);

        in.shape = shape;
        in.tone = tone;
        in.dampingBase = dampBase;
        in.crossover = xover;
        in.highFeedback = hiFb;
        in.lowFeedback = loFb;
        in.lfo1 = lfo1;
        in.lfo2 = lfo2;
        in.modDepth = depth;
        in.loopDiffusion = lpDiff;
        const float mainWrite = loopStage (in, xin);

        secondLoopStage (mainWrite, dLoop2, l2Feedback, l2Send, lfo1, lfo2);
        const float b1 = sanitise (readDelay (secondLoopLine, dLoop2Tap1));
        const float b2 = sanitise (readDelay (secondLoopLine, dLoop2Tap2));

        const float M = 0.21f * a3 + 0.56f * a1 + 0.15f * pA + 0.1f * in.pB + early * ey
                      + l2Level * (0.62f * b1 + 0.38f * b2);

        const float lM = onePole (outputLowpassLeft, M, outputLowpassCoef);
        const float Md = (1.0f - outDamp) * M + outDamp * lM;
        const float hM = onePole (presenceLowpassLeft, Md, presenceCoef);
        const float Mf = Md + 0.18f * pres * (Md - hM);

        data[n] = wet * std::tanh (sanitise (Mf)) + dry * input;
    }
}

void RackReverb::processWithoutLines (float* data, int numSamples) noexcept
{
    // Without its lines the engine has no wet signal; only the dry share passes.
    const float dry = clampf (params.dryLevel, 0.0f, 1.0f);
    for (int n = 0; n < numSamples; ++n)
        data[n] *= dry;
}
