/*
 * Turns a RackReverbParams block into the engine's derived values. setParameters first replaces
 * non-finite fields with defaults and skips a block identical to the stored one. It reseeds the
 * per-seed spread factors only when the quantised seed changes, then runs updateParameters.
 * updateParameters computes the curved decay, scaled modulation depth and spread amount once, then
 * hands them to the stage updaters; these set ramp targets for values the engine glides to and
 * assign the rest directly. Loop feedback gains come from the wanted 60 dB decay time spread over
 * the time of one trip round each loop. The updaters read spread[] and each other's ramp targets,
 * so their order matters.
 */
#include "dsp/rack/RackReverb.h"
#include "dsp/rack/RackReverbKernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

using namespace reverbkernel;

//==============================================================================
float logSkewNormalise (float value, float min, float mid, float max)
{
    // Maps value onto 0..1 on a log scale between min and max, bent by a power so that mid lands
    // on 0.5. c is mid's plain log position and k = log(c)/log(0.5), so c^(1/k) = 0.5. With min 1,
    // mid 10 and max 100, c is 0.5 and k is 1, which leaves the plain log position. The bounds are
    // first forced apart and above zero so the logs stay finite.
    const float lo = std::max (min, 0.025f);
    const float hi = std::max (max, lo + 0.05f);
    const float m = clampf (mid, lo + 0.01f, hi - 0.01f);
    const float v = clampf (value, lo, hi);

    // Bounds too close together to spread a log scale over: every value maps to the bottom.
    if (hi / lo <= 1.0001f)
        return 0.0f;

    const float range = std::log (hi / lo);
    const float c = clampf (std::log (m / lo) / range, 0.01f, 0.99f);
    float k = std::log (c) / std::log (0.5f);
    // A k that is non-finite or near zero would blow up the exponent 1/k, so the curve falls back
    // to plain log.
    if (! std::isfinite (k) || k < 0.05f)
        k = 1.0f;

    const float a = clampf (std::log (v / lo) / range, 0.0f, 1.0f);
    return clampf (std::pow (a, 1.0f / k), 0.0f, 1.0f);
}

float onePoleCoefficient (float freqHz, double sampleRate)
{
    const float f = clampf (freqHz, 20.0f, 20000.0f);
    const float fs = (float) std::max (sampleRate, 1.0);
    // 1 - exp(-2πf/fs) is the per-sample step of a one-pole lowpass with corner f: 1 kHz at 48 kHz
    // gives about 0.123, and 20 Hz about 0.0026.
    const float c = 1.0f - std::exp (-twoPi * f / fs);
    return clampf (c, 0.001f, 0.999f);
}

//==============================================================================
int RackReverb::quantiseSeed (float seed) noexcept
{
    const float scaled = clampf (seed, 0.0f, 1.0f) * 1023.0f;
    // A NaN seed passes clampf unchanged and is sent to 1023. A seed of 0.25 gives 255.75, which
    // rounds to 256.
    const long q = std::lrint (std::isfinite (scaled) ? scaled : 1023.0f);
    return (int) std::clamp (q, 0L, 1023L);
}

float RackReverb::spreadFactor (int index, float depth) const noexcept
{
    // The factor lies in [1 - depth, 1 + depth) and is fixed by index and the quantised seed: a
    // depth of 0.05 gives 0.95 to just under 1.05.
    const auto h = lowbias32 ((uint32_t) (index + quantiseSeed (params.seed)));
    return 1.0f + depth * (2.0f * unitFromHash (h) - 1.0f);
}

void RackReverb::reseed() noexcept
{
    // spread[0..3] scale the four main-loop taps, [4..8] the five early taps and [9..12] the cross
    // taps, each group with its own depth.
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
    // A depth-1 factor lies in [0, 2), so the sign is +1 when the hash's unit value is at least
    // 0.5 and -1 otherwise.
    for (int i = 0; i < 4; ++i)
        sign[i] = spreadFactor (4625 + i, 1.0f) >= 1.0f ? 1.0f : -1.0f;
}

void RackReverb::setParameters (const RackReverbParams& newParams)
{
    // Read before params is overwritten, to tell whether the quantised seed moves.
    const int oldSeed = quantiseSeed (params.seed);

    // Non-finite fields would poison every derived value: they fall back to the defaults.
    static const RackReverbParams defaults;
    // Walks the block as an array of floats, one per field, and replaces each non-finite one with
    // the same field of a default-constructed block.
    constexpr int numFields = (int) (sizeof (RackReverbParams) / sizeof (float));
    RackReverbParams checked = newParams;
    auto* fields = reinterpret_cast<float*> (&checked);
    const auto* fallback = reinterpret_cast<const float*> (&defaults);
    for (int i = 0; i < numFields; ++i)
        if (! std::isfinite (fields[i]))
            fields[i] = fallback[i];

    // The stage sends both blocks every audio block, mostly unchanged: the same block
    // derives the same values (and ramp targets), so the derivation is skipped.
    if (std::memcmp (&checked, &params, sizeof (RackReverbParams)) == 0)
        return;
    params = checked;

    // reseed must run before updateParameters, because the tap updaters multiply by spread[]. A
    // seed change smaller than one step of 1/1023 keeps the old factors.
    if (quantiseSeed (params.seed) != oldSeed)
        reseed();

    updateParameters();
}

float RackReverb::decayCurve (float decayN) noexcept
{
    // n(g) is the number of trips round a loop of gain g that bring it down by 60 dB, since g^n =
    // 10^-3.
    const auto n = [] (float g) { return -3.0f / std::log10 (g); };
    // decayN 0..1 gives gains 0.7 to 0.98, and t is where n(g) falls between n(0.7), about 19.4,
    // and n(0.98), about 342.
    const float g = clampf (0.7f + 0.28f * decayN, 1.0e-4f, 0.9999f);
    const float n07 = n (0.7f);
    const float span = n (0.98f) - n07;
    const float t = clampf ((n (g) - n07) / span, 0.0f, 1.0f);
    // m is t at decayN 0.5 (gain 0.84), about 0.063. Both power pieces meet there at 0.5, so the
    // curve takes 0 to 0, 0.5 to 0.5 and 1 to 1.
    const float m = clampf ((n (0.84f) - n07) / span, 1.0e-4f, 0.9999f);
    if (t <= m)
        return 0.5f * std::pow (t / m, 0.82f);
    return 0.5f + 0.5f * std::pow ((t - m) / (1.0f - m), 1.2f);
}

float RackReverb::decaySeconds (float decayN, float minSeconds, float midSeconds, float maxSeconds) noexcept
{
    // The inverse of logSkewNormalise's mapping, with the same bound handling: lo·r^(decayN^k).
    // decayN 0.5 gives mid, since 0.5^k = c and lo·r^c = mid.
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

    // The decay knob through its curve.
    const float decayN = clampf (p.decay, 0.0f, 1.0f);
    const float curvedDecay = decayCurve (decayN);

    // Matches the modDepth ramp target, so derived and ramped depths agree; it never exceeds 0.65,
    // so lerps over it never reach their upper ends.
    const float modDepthScaled = clampf (p.modDepth, 0.0f, 1.0f) * 0.65f;
    const float spreadAmount = clampf (p.stereoSpread, 0.0f, 1.0f);

    updateRampedValues();
    updateMainLoop (fs, decayN, curvedDecay);
    updateSecondLoop (fs, decayN, curvedDecay, modDepthScaled);
    updateDiffusers (fs, modDepthScaled, spreadAmount);
    updateEarlyAndCrossTaps (fs, spreadAmount);
    // Must stay last: it reads the sideDamping and outputDamping targets that
    // updateEarlyAndCrossTaps sets.
    updateFilterCorners (curvedDecay);
}

void RackReverb::updateRampedValues() noexcept
{
    const auto& p = params;

    // Values the engine only ramps to.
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
}

void RackReverb::updateMainLoop (float fs, float decayN, float curvedDecay) noexcept
{
    const auto& p = params;

    // Loop length and the decay-dependent shape.
    loopDelaySamples = msToSamples (clampf (p.loopDelayMs, 20.0f, maxLoopDelayMs), fs);
    // Clamped to at most maxLoopDelayMs, the longest read of the loop line: 100 ms at 48 kHz is
    // 4800 samples.
    setRamp (loopDelay, loopDelaySamples);
    setRamp (decayShape, std::pow (curvedDecay, 1.1f));

    // The time the loop should take to fall by 60 dB.
    const float decayTime = decaySeconds (decayN, p.decayMinSeconds, p.decayMidSeconds, p.decayMaxSeconds);

    // Loop gains of the high and low band, for the time one trip round the loop takes:
    // the delay and the three loop allpasses (an allpass delays by its length on average).
    // From the delay alone the loop rang three to four times longer than decayTime.
    const float loopAllpassSeconds = 0.001f * (clampf (p.loopAllpass1Ms, 0.5f, 180.0f) + clampf (p.loopAllpass2Ms, 0.5f, 220.0f)
                                               + clampf (p.loopAllpass3Ms, 0.5f, 260.0f));
    // Floored at 1 ms so the gain exponents stay finite.
    const float loopTripSeconds = std::max (loopDelaySamples / fs + loopAllpassSeconds, 0.001f);
    // The scale is 1 at decayN 0 and reaches lowDecayScale at decayN 1, so the low band's longer
    // ring grows with the decay.
    const float lowBandScale = clampf (1.0f + std::pow (decayN, 0.65f) * (clampf (p.lowDecayScale, 0.25f, 4.0f) - 1.0f), 0.25f, 4.0f);
    // The gain per trip that reaches -60 dB after the target time: a 0.2 s trip and a 2 s
    // decayTime give 10^-0.3, about 0.5. Full damping scales the target by 0.96, none by 1.08.
    const float highLoopGain = std::pow (10.0f, -3.0f * loopTripSeconds / std::max (0.05f, decayTime * lerp (1.0f, 1.1f, curvedDecay)
                                                                      * lerp (0.96f, 1.08f, clampf (1.0f - p.damping, 0.0f, 1.0f))));
    const float lowLoopGain = std::pow (10.0f, -3.0f * loopTripSeconds / std::max (0.05f, lowBandScale * decayTime * lerp (1.02f, 1.14f, curvedDecay)));

    // Feedback held between the floor and ceilings that keep the loop stable.
    const float floorValue = clampf (p.feedbackFloor, 0.0f, 0.95f);
    // The ceiling drops by 0.01 per unit of damping and is clamped again to stay at least 0.01
    // above the floor. The floor's cap of 0.95 keeps that lower bound under 0.968.
    float highCeiling = clampf (p.feedbackCeiling, floorValue + 0.01f, 0.968f) - 0.01f * p.damping;
    highCeiling = clampf (highCeiling, floorValue + 0.01f, 0.968f);
    // lowCeiling lies between highCeiling and 0.974, so the low band is never held below the high
    // band's ceiling.
    const float lowCeiling = clampf (highCeiling + 0.006f * curvedDecay, highCeiling, 0.974f);
    setRamp (highFeedback, clampf (highLoopGain, floorValue, highCeiling));
    setRamp (lowFeedback, clampf (lowLoopGain, floorValue, lowCeiling));

    // Damping and pre-delay.
    setRamp (dampingBase, lerp (0.97f, 0.25f, clampf (p.damping, 0.0f, 1.0f)));
    setRamp (preDelay, msToSamples (clampf (p.preDelayMs, 0.0f, 250.0f), fs));
}

void RackReverb::updateSecondLoop (float fs, float decayN, float curvedDecay, float modDepthScaled) noexcept
{
    const auto& p = params;

    // The second loop, which thickens the decay.
    const float loop2Amount = lerp (0.7f, 1.0f, decayN);
    setRamp (loop2Send, clampf (clampf (p.loop2Send, 0.0f, 1.0f) * loop2Amount * lerp (0.9f, 1.0f, curvedDecay), 0.0f, 1.0f));
    setRamp (loop2Level, clampf (lerp (0.92f, 1.0f, curvedDecay) * clampf (p.loop2Level, 0.0f, 1.0f) * loop2Amount, 0.0f, 1.0f));
    const float loop2Length = msToSamples (clampf (p.loop2DelayMs, 60.0f, maxLoop2DelayMs), fs);
    loop2DelaySamples = loop2Length;
    // The taps read at 62% and 84% of the loop: 200 ms at 48 kHz is 9600 samples, with taps at
    // 5952 and 8064.
    loop2Tap1Samples = 0.62f * loop2Length;
    loop2Tap2Samples = 0.84f * loop2Length;
    setRamp (loop2Delay, loop2DelaySamples);
    setRamp (loop2Tap1, loop2Tap1Samples);
    setRamp (loop2Tap2, loop2Tap2Samples);
    const float loop2Spread = clampf (p.loop2Diffusion, 0.0f, 1.0f);
    // As the main loop: the trip includes the two allpasses.
    const float loop2Seconds = loop2Length / fs + 0.001f * (lerp (38.0f, 66.0f, loop2Spread) + lerp (57.0f, 92.0f, loop2Spread));
    // With loop2Diffusion 0 the allpasses add 95 ms, so a 200 ms loop and 2 s loop2DecaySeconds
    // give 10^(-3·0.295/2), about 0.36. The result is held to 0.1..0.8.
    setRamp (loop2Feedback, clampf (std::pow (10.0f, -3.0f * std::max (loop2Seconds, 0.001f)
                                                        / clampf (p.loop2DecaySeconds, 0.4f, 20.0f)), 0.1f, 0.8f));
    loop2Allpass1.setDelay (msToSamples (lerp (38.0f, 66.0f, loop2Spread), fs));
    loop2Allpass1.setGain (lerp (0.48f, 0.78f, loop2Spread));
    loop2Allpass2.setDelay (msToSamples (lerp (57.0f, 92.0f, loop2Spread), fs));
    loop2Allpass2.setGain (lerp (0.42f, 0.73f, loop2Spread));
    loop2Allpass1Scale = lerp (0.9f, 1.08f, loop2Spread);
    loop2Allpass2Scale = lerp (0.88f, 1.06f, loop2Spread);
    // With modDepthScaled at most 0.65, this reaches 0.072 ms.
    loop2ModSamples = msToSamples (lerp (0.02f, 0.10f, modDepthScaled), fs);
    loop2LowpassCoef = clampf (lerp (0.08f, 0.28f, clampf (p.loop2Damping, 0.0f, 1.0f)) * lerp (1.0f, 1.18f, curvedDecay), 0.03f, 0.45f);
}

void RackReverb::updateDiffusers (float fs, float modDepthScaled, float spreadAmount) noexcept
{
    const auto& p = params;

    // Input filter and allpasses.
    inputFilterCoef = clampf (p.inputFilter, 0.22f, 0.995f);
    // Clamps the delay to the stage's own range and the gain symmetrically to ±gLimit.
    const auto setAllpass = [fs] (ReverbAllpass& ap, float ms, float msLo, float msHi, float g, float gLimit)
    {
        ap.setDelay (msToSamples (clampf (ms, msLo, msHi), fs));
        ap.setGain (clampf (g, -gLimit, gLimit));
    };
    setAllpass (inputAllpass1, p.inputAllpass1Ms, 0.05f, 30.0f, p.inputAllpass1Gain, 0.95f);
    setAllpass (inputAllpass2, p.inputAllpass2Ms, 0.05f, 30.0f, p.inputAllpass2Gain, 0.95f);
    setAllpass (inputAllpass3, p.inputAllpass3Ms, 0.05f, 30.0f, p.inputAllpass3Gain, 0.95f);

    // Early decorrelation allpass.
    const float diffusionAmount = clampf (p.inputDiffusion, 0.0f, 1.0f);
    earlyAllpass.setDelay (msToSamples (lerp (1.3f, 5.2f, diffusionAmount), fs));
    earlyAllpass.setGain (lerp (0.2f, 0.62f, diffusionAmount));
    earlyModSamples = msToSamples (lerp (0.1f, 0.58f, modDepthScaled), fs);

    // Main-loop output taps.
    const float tapMs[4] = { p.tap1Ms, p.tap2Ms, p.tap3Ms, p.tap4Ms };
    Ramp* tapRamps[4] = { &tap1, &tap2, &tap3, &tap4 };
    for (int i = 0; i < 4; ++i)
    {
        // The spread factor is applied before the clamp, so a scaled tap never reads beyond
        // maxTapMs. 100 ms with a factor of 1.03 reads 103 ms, which is 4944 samples at 48 kHz.
        tapSamples[i] = msToSamples (clampf (spread[i] * tapMs[i], 1.0f, maxTapMs), fs);
        setRamp (*tapRamps[i], tapSamples[i]);
    }

    // Loop allpasses and modulation depths.
    setAllpass (loopAllpass1, p.loopAllpass1Ms, 0.5f, 180.0f, p.loopAllpass1Gain, 0.95f);
    setAllpass (loopAllpass2, p.loopAllpass2Ms, 0.5f, 220.0f, p.loopAllpass2Gain, 0.95f);
    setAllpass (loopAllpass3, p.loopAllpass3Ms, 0.5f, 260.0f, p.loopAllpass3Gain, 0.95f);
    loopMod1Samples = msToSamples (lerp (0.2f, 1.3f, modDepthScaled) * p.loopMod1Scale, fs);
    loopMod3Samples = msToSamples (lerp (0.28f, 1.55f, modDepthScaled) * p.loopMod3Scale, fs);
    outputModSamples = msToSamples (lerp (0.05f, 0.25f, modDepthScaled), fs);

    // Output (side) allpasses.
    setAllpass (outputAllpass1, p.outputAllpass1Ms, 0.1f, 24.0f, p.outputAllpass1Gain, 0.95f);
    setAllpass (outputAllpass2, p.outputAllpass2Ms, 0.1f, 12.0f, p.outputAllpass2Gain, 0.9f);
    setAllpass (outputAllpass3, p.outputAllpass3Ms, 0.1f, 20.0f, p.outputAllpass3Gain, 0.9f);
    outputAllpass1Scale = lerp (0.95f, 1.08f, spreadAmount);
    outputAllpass2Scale = lerp (0.92f, 1.10f, spreadAmount);
}

void RackReverb::updateEarlyAndCrossTaps (float fs, float spreadAmount) noexcept
{
    const auto& p = params;

    // Early reflections.
    const float earlyMs[5] = { p.earlyTap1Ms, p.earlyTap2Ms, p.earlyTap3Ms, p.earlyTap4Ms, p.earlyTap5Ms };
    const float earlyGains[5] = { p.earlyTap1Gain, p.earlyTap2Gain, p.earlyTap3Gain, p.earlyTap4Gain, p.earlyTap5Gain };
    Ramp* earlyRamps[5] = { &earlyTap1, &earlyTap2, &earlyTap3, &earlyTap4, &earlyTap5 };
    for (int i = 0; i < 5; ++i)
    {
        // Early taps use spread[4..8] and stay within 0.1..40 ms after scaling.
        earlyTapSamples[i] = msToSamples (clampf (spread[4 + i] * earlyMs[i], 0.1f, 40.0f), fs);
        setRamp (*earlyRamps[i], earlyTapSamples[i]);
        earlyTapGains[i] = clampf (earlyGains[i], 0.0f, 1.0f);
    }
    // The stereo spread shifts the early level by -0.02 to +0.08 before the clamp.
    setRamp (earlyLevel, clampf (lerp (-0.02f, 0.08f, spreadAmount) + p.earlyLevel, 0.0f, 1.0f));
    earlyTap4Cross = clampf (p.earlyTap4Cross, -1.0f, 1.0f);

    // Cross taps.
    crossTapSamples[0] = msToSamples (clampf (p.crossTapMsA * spread[9], 0.5f, maxCrossTapMs), fs);
    crossTapSamples[1] = msToSamples (clampf (p.crossTapMsB * spread[10], 0.5f, maxCrossTapMs), fs);
    // Taps C and D follow A and B: a crossTapMsA of 50 ms puts C at 37 ms, before its spread
    // factor.
    crossTapSamples[2] = msToSamples (clampf ((0.63f * p.crossTapMsA + 5.5f) * spread[11], 0.5f, maxCrossTapMs), fs);
    crossTapSamples[3] = msToSamples (clampf ((0.57f * p.crossTapMsB + 7.1f) * spread[12], 0.5f, maxCrossTapMs), fs);
    setRamp (crossTapA, crossTapSamples[0]);
    setRamp (crossTapB, crossTapSamples[1]);
    setRamp (crossTapC, crossTapSamples[2]);
    setRamp (crossTapD, crossTapSamples[3]);

    // Cross mix, kept below 0.95 together.
    crossMix1 = clampf (p.crossMix1, 0.0f, 0.9f);
    crossMix2 = clampf (p.crossMix2, 0.0f, 0.9f);
    const float mixSum = crossMix1 + crossMix2;
    // Both mixes are scaled by the same factor so their ratio is kept: 0.9 and 0.6 become 0.57 and
    // 0.38, which sum to 0.95.
    if (mixSum > 0.95f)
    {
        crossMix1 *= 0.95f / mixSum;
        crossMix2 *= 0.95f / mixSum;
    }
    crossSign = clampf (p.crossSign, -1.0f, 1.0f);

    // Side and output shaping.
    setRamp (crossSideLevel, clampf (lerp (-0.04f, 0.12f, spreadAmount) + p.crossSideLevel, 0.0f, 1.0f));
    setRamp (crossSideFeed, clampf (p.crossSideFeed, -1.0f, 1.0f));
    setRamp (sideDamping, clampf (lerp (0.02f, 0.10f, spreadAmount) + p.sideDamping, 0.0f, 1.0f));
    setRamp (outputDamping, clampf (lerp (0.0f, 0.08f, spreadAmount) + p.outputDamping, 0.0f, 1.0f));
}

void RackReverb::updateFilterCorners (float curvedDecay) noexcept
{
    const auto& p = params;

    // Filter corners: darker with the tone balance and damping, brighter with long decays.
    const float toneDarkening = (1.0f - clampf (p.toneBalance, 0.0f, 1.0f)) * 0.45f;
    const float decayBrightening = std::pow (curvedDecay, 1.2f);
    // Uses the damping targets just set, not the ramps' current values. A side damping target of
    // 0.1, tone balance 1 and curvedDecay 0 give 9800 - 0.055·8700, about 9322 Hz.
    const float sideCorner = clampf (9800.0f - (0.55f * sideDamping.getTargetValue() + toneDarkening) * 8700.0f + 1200.0f * decayBrightening, 20.0f, 20000.0f);
    const float outputCorner = clampf (14500.0f - (0.55f * outputDamping.getTargetValue() + toneDarkening) * 12800.0f + 2200.0f * decayBrightening, 20.0f, 20000.0f);
    sideLowpassCoef = onePoleCoefficient (sideCorner, sampleRate);
    outputLowpassCoef = onePoleCoefficient (outputCorner, sampleRate);
    // The presence corner runs from 2.5 kHz to 5.5 kHz.
    presenceCoef = onePoleCoefficient (2500.0f + 3000.0f * clampf (p.presence, 0.0f, 1.0f), sampleRate);
}
