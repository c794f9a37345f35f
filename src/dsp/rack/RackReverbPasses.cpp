/*
 * Per-chunk signal passes of a reverb, each reading per-sample parameter values from scratch.ramp
 * and leaving its results in other scratch arrays for the next pass. fillRamps must run first,
 * since every pass reads scratch.ramp. modulationPass then makes lfo1, lfo2, lfo3 and drift;
 * inputPass turns scratch.input into xin and the early-reflection arrays; loopPass runs the two
 * feedback loops and mixes their taps into mid (and side, pA, qA); stereoOutputPass or
 * monoOutputPass turns those into outLeft/outRight. Each pass copies its filter and line states
 * into locals, with non-finite values replaced by zero, and stores them back at the end.
 * scratch.temp holds each pass's own per-sample coefficients and is overwritten by the next pass.
 */
#include "dsp/rack/RackReverb.h"
#include "dsp/rack/RackReverbKernel.h"
#include "dsp/core/VectorSine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

using namespace reverbkernel;

//==============================================================================
void RackReverb::fillRamps (int numSamples, bool stereo) noexcept
{
    // Every ramp at rest with a whole chunk of its values in place: nothing to write.
    if (rampsSettled[stereo ? 1 : 0] && numSamples <= chunkSize)
        return;

    // Becomes false as soon as any ramp processed below has fewer than chunkSize held samples.
    bool settled = true;
    const auto all = ramps();
    for (int r = 0; r < numRamps; ++r)
    {
        // The mono kernel leaves the stereo-only ramps where they are.
        if (! stereo && (r == rampWidth || r == rampStereoSpread || r == rampCrossSideLevel || r == rampCrossSideFeed
                         || r == rampSideDamping || r == rampTap2 || r == rampTap4 || r == rampEarlyTap3))
            continue;

        // The ramp's per-sample values go to scratch.ramp[r], which the passes read in place of
        // the ramp itself.
        auto& ramp = *all[(size_t) r];
        float* values = scratch.ramp[r];
        if (ramp.isSmoothing())
        {
            // A moving ramp is advanced one step per sample, so the array holds numSamples
            // distinct values.
            for (int i = 0; i < numSamples; ++i)
                values[i] = ramp.getNextValue();
            // The array no longer holds a constant run, so the next chunk at rest must write it
            // again.
            heldCount[r] = 0;
        }
        else if (heldCount[r] < numSamples || ! sameBits (heldValue[r], ramp.getTargetValue()))
        {
            // A ramp at rest is written once; the next chunks find its values in place.
            heldValue[r] = ramp.getTargetValue();
            // heldCount only grows. For example, a 64-sample chunk followed by a 128-sample one
            // gives 64 and then 128, and the 128 triggers a refill because 64 < 128.
            heldCount[r] = std::max (heldCount[r], numSamples);
            // All heldCount slots are filled, not just numSamples, so a later longer chunk still
            // finds the new target throughout the range it counts on.
            std::fill (values, values + heldCount[r], heldValue[r]);
        }
        // A ramp that is still moving has heldCount 0 here, so it keeps the flag false.
        settled = settled && heldCount[r] >= chunkSize;
    }
    // Kept per mode: the mono kernel skips the stereo-only ramps, so a settled mono set says
    // nothing about them.
    rampsSettled[stereo ? 1 : 0] = settled;
}

// Produces the chunk's LFO signals: lfo1 and lfo3 as sines of their arguments, lfo2 as a sine with
// drift mixed into its argument, and drift itself.
void RackReverb::modulationPass (int numSamples) noexcept
{
    // Leaves phase arguments in radians in lfo1 and lfo2, and drift values in scratch.drift.
    advanceModulation<true> (numSamples);

    const auto k = (size_t) numSamples;
    // lfo2 becomes a sine before lfo3 is built, because lfo3 uses sin(lfo2).
    sineOf (scratch.lfo2, scratch.lfo2, k);
    for (int i = 0; i < numSamples; ++i)
        scratch.lfo3[i] = scratch.lfo1[i] + 0.37f * scratch.lfo2[i] + 0.31f;
    sineOf (scratch.lfo1, scratch.lfo1, k);
    sineOf (scratch.lfo3, scratch.lfo3, k);
}

// Advances both LFO phases and the drift glide by numSamples. With withValues false only the
// stored states move, which keeps a silent engine's modulation in step.
template <bool withValues>
void RackReverb::advanceModulation (int numSamples) noexcept
{
    const float* rate = scratch.ramp[rampModRate];
    const float fs = (float) sampleRate;
    // The quantised seed enters every drift target's hash, so engines with different seeds draw
    // different drift sequences.
    const auto q = (uint32_t) quantiseSeed (params.seed);
    // Brings a phase back into [0, 1). Per-sample steps are tiny, so at most one pass of either
    // loop is normally taken.
    const auto wrap = [] (float& phase)
    {
        while (phase >= 1.0f)
            phase -= 1.0f;
        while (phase < 0.0f)
            phase += 1.0f;
    };

    // The phase steps first, four at a time; only the accumulation is serial.
    float* step1 = scratch.temp[0];
    // Per-sample phase increments, in cycles per sample.
    float* step2 = scratch.temp[1];
    // This loop carries no state, so it can run across lanes, unlike the accumulation loop below.
    for (int i = 0; i < numSamples; ++i)
    {
        // Frequency in cycles per second divided by the sample rate. For example, rate 0.5 gives
        // 0.46 cycles per second, which at 48000 Hz is a step of about 9.6e-6.
        step1[i] = lerp (0.07f, 0.85f, rate[i]) / fs;
        step2[i] = lerp (0.11f, 1.21f, rate[i]) / fs;
    }

    // The states in locals: as members, each step would wait for the last one's store
    // (the stores to the scratch arrays could alias them).
    float phase1 = lfo1Phase, phase2 = lfo2Phase, driftNow = drift, target = driftTarget;
    // Counts samples since the last drift target was drawn.
    int32_t counter = driftCounter;
    const int32_t period = driftPeriod;

    for (int i = 0; i < numSamples; ++i)
    {
        // The counter is incremented before the test, so a new target is drawn once every period
        // samples.
        if (++counter >= period)
        {
            counter = 0;
            // phase1 lies in [0, 1), so r falls in 0..65535 and ties the draw to where the LFO is.
            const auto r = (uint32_t) std::lrint (phase1 * 65535.0f);
            // Seed in the high half and the phase value in the low half, mixed by lowbias32 into
            // one hash.
            const auto h = lowbias32 ((q << 16) ^ r ^ 0x91F3u);
            // Maps a unit value u to 2u - 1. For example, 0.75 gives a target of 0.5.
            target = 2.0f * unitFromHash (h) - 1.0f;
        }
        // A one-pole glide toward the target: after about 4000 samples drift has covered roughly
        // 63% of the gap, since 0.99975^4000 ≈ 0.37.
        driftNow += (target - driftNow) * 0.00025f;

        // The phases advance before the values are written, so the first value of a chunk is
        // already one step past the stored phase.
        phase1 += step1[i];
        phase2 += step2[i];
        wrap (phase1);
        wrap (phase2);

        // The sines' arguments: modulationPass takes the sines for the whole chunk at once.
        // A silent engine needs only the states.
        if (withValues)
        {
            // Stored as sine arguments; the sines themselves are taken later in modulationPass.
            scratch.lfo1[i] = twoPi * phase1;
            // Drift shifts lfo2's argument by up to 0.65 radians either way.
            scratch.lfo2[i] = twoPi * phase2 + 0.65f * driftNow;
            scratch.drift[i] = driftNow;
        }
    }

    // Written back only here; during the loop the members are stale.
    lfo1Phase = phase1;
    lfo2Phase = phase2;
    drift = driftNow;
    driftTarget = target;
    driftCounter = counter;
}

// Per sample: DC block and input gain, optional pre-delay, a brightness low-pass and three
// allpasses, giving xin for loopPass. In parallel, early-reflection taps from the undelayed input
// become earlyMid (and earlySide in stereo).
template <bool stereo>
void RackReverb::inputPass (int numSamples) noexcept
{
    const int k = numSamples;
    const float* inGain = scratch.ramp[rampInputGain];
    const float* pre = scratch.ramp[rampPreDelay];
    const float* bright = scratch.ramp[rampInputBrightness];
    const float* inDiff = scratch.ramp[rampInputDiffusion];
    const float* trim = scratch.ramp[rampEarlyTrim];
    const float* early = scratch.ramp[rampEarlyLevel];
    const float* sp = scratch.ramp[rampStereoSpread];

    // Everything the serial loop needs that does not depend on the signal.
    float* lowpassCoef = scratch.temp[0];
    // Each scratch.temp array below holds one per-sample coefficient that the serial loop reads
    // instead of computing it.
    float* gain1 = scratch.temp[1];
    float* gain2 = scratch.temp[2];
    float* gain3 = scratch.temp[3];
    float* earlyDelay = scratch.temp[4];
    float* trimScale = scratch.temp[5];
    float* weightLeft2 = scratch.temp[6];
    float* weightRight2 = scratch.temp[7];
    float* midScale = scratch.temp[8];
    float* sideScale = scratch.temp[9];
    {
        const float filterCoef = inputFilterCoef;
        const float ga = inputAllpass1.gain, gb = inputAllpass2.gain, gc = inputAllpass3.gain;
        const float modSamples = earlyModSamples, earlyApDelay = earlyAllpass.delaySamples;
        const float g1 = earlyTapGains[0], g2 = earlyTapGains[1];
        const float* lfo3 = scratch.lfo3;
        for (int i = 0; i < k; ++i)
        {
            // Brightness scales the base low-pass coefficient, and the clamp keeps it within
            // 0.2..0.995.
            lowpassCoef[i] = clampf (lerp (0.7f, 1.16f, bright[i]) * filterCoef, 0.2f, 0.995f);
            // Input diffusion scales each allpass's base gain; the three ranges differ so the
            // stages do not move together.
            gain1[i] = scaledGain (ga, lerp (0.82f, 1.05f, inDiff[i]));
            gain2[i] = scaledGain (gb, lerp (0.86f, 1.08f, inDiff[i]));
            gain3[i] = scaledGain (gc, lerp (0.78f, 1.12f, inDiff[i]));
            // The early allpass delay follows lfo3, which modulationPass must already have
            // written.
            earlyDelay[i] = modulatedDelay (lfo3[i], modSamples, earlyApDelay);
            // A trim of 0 gives 1.18 and a trim of 1 gives 0.78.
            trimScale[i] = lerp (1.18f, 0.78f, trim[i]);
        }
        if constexpr (stereo)
        {
            for (int i = 0; i < k; ++i)
            {
                // Stereo spread moves the second tap's weight between the left and right sums in
                // opposite directions.
                const float w = 0.11f + 0.25f * sp[i];
                weightLeft2[i] = 0.1f * w + g2;
                weightRight2[i] = g1 - 0.1f * w;
                // The 0.5 halves erL + erR and erL - erR into mid and side.
                midScale[i] = lerp (0.72f, 0.44f, trim[i]) * early[i] * 0.5f;
                sideScale[i] = lerp (0.9f, 0.62f, trim[i]) * early[i] * 0.5f;
            }
        }
    }

    // Early taps read after the sample's own write.
    planAndGatherRamp (earlyLine, rampEarlyTap1, k, 1, 0);
    // Slot 1 is the second early tap; slot 2 is left free for the stereo-only third tap.
    planAndGatherRamp (earlyLine, rampEarlyTap2, k, 1, 1);
    planAndGatherRamp (earlyLine, rampEarlyTap4, k, 1, 3);
    planAndGatherRamp (earlyLine, rampEarlyTap5, k, 1, 4);
    if constexpr (stereo)
        planAndGatherRamp (earlyLine, rampEarlyTap3, k, 1, 2);
    // Fixed-delay allpasses pass nullptr and their delay; modulated ones pass a per-sample delay
    // array and 0.
    planAndGather (inputAllpass1, nullptr, inputAllpass1.delaySamples, k, 0, 5);
    planAndGather (inputAllpass2, nullptr, inputAllpass2.delaySamples, k, 0, 6);
    planAndGather (inputAllpass3, nullptr, inputAllpass3.delaySamples, k, 0, 7);
    // Slot 8 reads the early allpass at the lfo3-modulated delays computed above.
    planAndGather (earlyAllpass, earlyDelay, 0.0f, k, 0, 8);

    LineCursor earlyCursor (earlyLine), preCursor (preDelayLine);
    LineCursor ap1 (inputAllpass1), ap2 (inputAllpass2), ap3 (inputAllpass3), earlyAp (earlyAllpass);
    // A non-finite stored state starts again from zero rather than carrying NaN into the chunk.
    float dcX = finiteOrZero (inputDc.x1), dcY = finiteOrZero (inputDc.y1);
    float lowpass = finiteOrZero (inputLowpassState);
    const float g1 = earlyTapGains[0], g2 = earlyTapGains[1], g3 = earlyTapGains[2], g4 = earlyTapGains[3], g5 = earlyTapGains[4];
    const float cross4 = earlyTap4Cross * sign[0];
    const float earlyApGain = earlyAllpass.gain;
    // The upper bound of the pre-delay read, kept three slots inside the line.
    const float preMax = (float) (preDelayLine.length - 3);

    // Called once per sample by runTakenFirst. taken selects whether take uses the reads gathered
    // ahead or reads the line at that point.
    const auto step = [&] (int i, auto taken) KELTAV_ALWAYS_INLINE
    {
        // Slot p's value for sample n; the cursor is needed when the value is read from the line
        // directly.
        const auto take = [&] (const LineCursor& line, int p, int n) { return takenRead (scratch, line, p, n, taken); };

        // Input: DC block, pre-delay, brightness filter, three diffusing allpasses.
        float x = dcBlockStep (dcX, dcY, scratch.input[i]) * inGain[i];
        earlyCursor.write (x);
        preCursor.write (x);

        // Ramp values of 0.5 or below mean no pre-delay, and the line is skipped. Otherwise the
        // delay is rounded to whole samples, so 10.4 reads 10 samples back.
        if (pre[i] > 0.5f)
            x = preCursor.readWhole (roundPositive (clampf (pre[i], 1.0f, preMax)));

        x = onePoleStep (lowpass, x, lowpassCoef[i]);
        x = allpassStepInRange (ap1, take (ap1, 5, i), x, gain1[i]);
        x = allpassStepInRange (ap2, take (ap2, 6, i), x, gain2[i]);
        // xin is the loop input that loopPass adds to its feedback.
        scratch.xin[i] = allpassStepInRange (ap3, take (ap3, 7, i), x, gain3[i]);

        // Early reflections from the undelayed input, decorrelated by one allpass.
        const float e1 = take (earlyCursor, 0, i);
        const float e2 = take (earlyCursor, 1, i);
        const float e4 = take (earlyCursor, 3, i);
        const float e5 = take (earlyCursor, 4, i);

        if constexpr (stereo)
        {
            // The third early tap is gathered only in stereo, in slot 2.
            const float e3 = take (earlyCursor, 2, i);
            const float t = trimScale[i];
            float erL = (weightLeft2[i] * e2 + g1 * e1 + 0.6f * g3 * e3 + g4 * e4 + g5 * e5) * t;
            float erR = (weightRight2[i] * e2 + g3 * e3 - cross4 * g4 * e4 + 0.42f * g2 * e1 + 0.85f * g5 * e5) * t;
            // Only the half-difference of left and right goes through the allpass. It is then
            // added to left and subtracted from right, which decorrelates the sides while leaving
            // their sum unchanged.
            const float ey = allpassStepInRange (earlyAp, take (earlyAp, 8, i), sanitise (0.5f * (erL - erR)), earlyApGain);
            erL += 0.4f * ey;
            erR -= 0.4f * ey;
            scratch.earlyMid[i] = midScale[i] * (erL + erR);
            scratch.earlySide[i] = sideScale[i] * (erL - erR);
        }
        else
        {
            // These gains feed only the stereo sums.
            juce::ignoreUnused (g1, g2, g3, g5, cross4);
            // Mono uses fixed weights for taps 1, 2 and 5; only the fourth keeps its stored gain.
            const float er = (0.35f * e2 + 0.55f * e1 + g4 * e4 + 0.12f * e5) * trimScale[i];
            const float ey = allpassStepInRange (earlyAp, take (earlyAp, 8, i), sanitise (er), earlyApGain);
            // Mono has no mid or side scaling; early[i] alone sets the level.
            scratch.earlyMid[i] = early[i] * ey;
        }
    };
    // runTakenFirst uses gathered reads only for samples every slot of this pass gathered, so it
    // takes the smallest of their counts.
    int takenAll = k;
    for (const int p : { 0, 1, 3, 4, 5, 6, 7, 8 })
        takenAll = std::min (takenAll, scratch.gatheredCount[p]);
    if constexpr (stereo)
        takenAll = std::min (takenAll, scratch.gatheredCount[2]);
    // The samples before takenAll use the gathered reads; the rest are read from the lines as they
    // go.
    runTakenFirst (takenAll, k, step);

    // States go back to the members for the next chunk.
    inputDc.x1 = dcX;
    inputDc.y1 = dcY;
    inputLowpassState = lowpass;
}

// Per sample: the main loop (damping, low band, saturation, three allpasses, DC block) and a
// second loop fed from the main loop's write. Afterwards, the main-loop taps, cross taps and
// second-loop taps are mixed into mid (and side, pA, qA in stereo).
template <bool stereo>
void RackReverb::loopPass (int numSamples) noexcept
{
    const int k = numSamples;
    const float* hiFb = scratch.ramp[rampHighFeedback];
    const float* loFb = scratch.ramp[rampLowFeedback];
    const float* l2Send = scratch.ramp[rampLoop2Send];
    const float* l2Feedback = scratch.ramp[rampLoop2Feedback];
    const float* lfo1 = scratch.lfo1;
    const float* lfo2 = scratch.lfo2;
    const float* driftValues = scratch.drift;

    float* kMix = scratch.temp[0];
    float* keepAL = scratch.temp[1];
    float* dampCoef = scratch.temp[2];
    float* lowCoef = scratch.temp[3];
    float* gain2 = scratch.temp[4];
    float* gain3 = scratch.temp[5];
    float* delay1 = scratch.temp[6];
    float* delay3 = scratch.temp[7];
    float* delay4 = scratch.temp[8];
    float* delay5 = scratch.temp[9];
    {
        const float* depth = scratch.ramp[rampModDepth];
        const float* lpDiff = scratch.ramp[rampLoopDiffusion];
        const float* xover = scratch.ramp[rampLowCrossover];
        const float* tone = scratch.ramp[rampToneBalance];
        const float* shape = scratch.ramp[rampDecayShape];
        const float* dampBase = scratch.ramp[rampDampingBase];
        const float ga = loopAllpass2.gain, gb = loopAllpass3.gain;
        const float d1 = loopAllpass1.delaySamples, d3 = loopAllpass3.delaySamples;
        const float d4 = loop2Allpass1.delaySamples, d5 = loop2Allpass2.delaySamples;
        const float mod1 = loopMod1Samples, mod3 = loopMod3Samples, loop2Mod = loop2ModSamples;
        for (int i = 0; i < k; ++i)
        {
            // Decay shape 0 mixes 8% of the cross taps into the loop input; shape 1 mixes none,
            // leaving the plain loop read.
            const float kv = lerp (0.08f, 0.0f, shape[i]);
            kMix[i] = kv;
            keepAL[i] = 1.0f - kv;
            // Tone scales the damping base, shape raises it by up to 16%, and the clamp keeps it
            // within 0.08..0.995.
            dampCoef[i] = clampf (lerp (1.12f, 0.86f, tone[i]) * dampBase[i] * lerp (1.0f, 1.16f, shape[i]), 0.08f, 0.995f);
            lowCoef[i] = clampf (lerp (0.01f, 0.22f, xover[i]), 0.001f, 0.995f);
            gain2[i] = scaledGain (ga, lerp (0.86f, 1.10f, lpDiff[i]));
            gain3[i] = scaledGain (gb, lerp (0.84f, 1.12f, lpDiff[i]));
            // Drift adds to lfo1 before the depth scaling, so even a steady LFO point still
            // wanders slowly.
            delay1[i] = modulatedDelay ((lfo1[i] + 0.18f * driftValues[i]) * depth[i], mod1, d1);
            // The max keeps every modulated delay at least one sample long.
            delay3[i] = std::max ((0.63f * lfo2[i] - 0.11f * driftValues[i]) * depth[i] * mod3 + d3, 1.0f);
            delay4[i] = std::max (0.17f * lfo1[i] * loop2Mod + d4, 1.0f);
            delay5[i] = std::max (0.11f * lfo2[i] * 0.75f * loop2Mod + d5, 1.0f);
        }
    }

    // Main-loop and second-loop reads before the sample's write; the second loop's
    // output taps after it.
    planAndGatherRamp (mainLoopLine, rampLoopDelay, k, 0, 0);
    planAndGatherRamp (mainLoopLine, rampCrossTapA, k, 0, 1);
    planAndGatherRamp (mainLoopLine, rampCrossTapB, k, 0, 2);
    planAndGatherRamp (mainLoopLine, rampCrossTapC, k, 0, 3);
    planAndGatherRamp (mainLoopLine, rampCrossTapD, k, 0, 4);
    planAndGatherRamp (mainLoopLine, rampTap1, k, 0, 5);
    planAndGatherRamp (mainLoopLine, rampTap3, k, 0, 7);
    if constexpr (stereo)
    {
        planAndGatherRamp (mainLoopLine, rampTap2, k, 0, 6);
        planAndGatherRamp (mainLoopLine, rampTap4, k, 0, 8);
    }
    planAndGather (loopAllpass1, delay1, 0.0f, k, 0, 9);
    planAndGather (loopAllpass2, nullptr, loopAllpass2.delaySamples, k, 0, 10);
    planAndGather (loopAllpass3, delay3, 0.0f, k, 0, 11);
    // The second loop's feedback read, slot 12, also comes before its write.
    planAndGatherRamp (secondLoopLine, rampLoop2Delay, k, 0, 12);
    planAndGather (loop2Allpass1, delay4, 0.0f, k, 0, 13);
    planAndGather (loop2Allpass2, delay5, 0.0f, k, 0, 14);
    // Slots 15 and 16 tap the second loop after its write, so they see the current sample.
    planAndGatherRamp (secondLoopLine, rampLoop2Tap1, k, 1, 15);
    planAndGatherRamp (secondLoopLine, rampLoop2Tap2, k, 1, 16);

    // Reads the output mix needs: those taken ahead stay where they are, the serial loop
    // completes the rest from the first sample any of them lacks.
    auto& reads = scratch.gathered;
    const float* aTap1 = reads[5];
    const float* aTap2 = reads[6];
    const float* aTap3 = reads[7];
    const float* aTap4 = reads[8];
    const float* crossA = reads[1];
    const float* crossB = reads[2];
    const float* crossC = reads[3];
    const float* crossD = reads[4];
    const float* bTap1 = reads[15];
    const float* bTap2 = reads[16];
    // Output taps gathered ahead stay in scratch.gathered. From completeFrom onward, the serial
    // loop writes them there, so the mix loops below read one array per tap.
    int completeFrom = k;
    for (const int p : { 1, 2, 3, 4, 5, 7, 15, 16 })
        completeFrom = std::min (completeFrom, scratch.gatheredCount[p]);
    if constexpr (stereo)
        completeFrom = std::min ({ completeFrom, scratch.gatheredCount[6], scratch.gatheredCount[8] });
    // Fixed sign of cross tap B, applied both in the loop and in the output mix.
    const float signedCross = crossSign * sign[1];

    {
        LineCursor main (mainLoopLine), second (secondLoopLine);
        LineCursor ap1 (loopAllpass1), ap2 (loopAllpass2), ap3 (loopAllpass3), ap4 (loop2Allpass1), ap5 (loop2Allpass2);
        float damping = finiteOrZero (mainDampingState), lowBand = finiteOrZero (mainLowBandState);
        float loop2Lowpass = finiteOrZero (loop2LowpassState);
        float mainX = finiteOrZero (mainDc.x1), mainY = finiteOrZero (mainDc.y1);
        float loop2X = finiteOrZero (loop2Dc.x1), loop2Y = finiteOrZero (loop2Dc.y1);

        const float sign2 = sign[2];
        const float g1 = loopAllpass1.gain;
        // The second loop's allpass gains are scaled once per chunk, not per sample.
        const float g4 = scaledGain (loop2Allpass1.gain, loop2Allpass1Scale);
        const float g5 = scaledGain (loop2Allpass2.gain, loop2Allpass2Scale);
        const float loop2Coef = loop2LowpassCoef;

        // Inlined into both loops of runTakenFirst: called, the states would live in memory.
        const auto step = [&] (int i, auto taken) KELTAV_ALWAYS_INLINE
        {
            const auto take = [&] (const LineCursor& line, int p, int n) { return takenRead (scratch, line, p, n, taken); };
            // aL is the main loop's own delayed output; mA..mD are the cross taps.
            const float aL = take (main, 0, i);
            const float mA = take (main, 1, i);
            const float mB = take (main, 2, i);
            const float mC = take (main, 3, i);
            const float mD = take (main, 4, i);
            const float mBSigned = signedCross * mB;
            const float pB = sqrtHalf * (mC + sign2 * mD);

            // Only samples beyond what was gathered are written, and only in the untaken loop;
            // taken samples already hold them.
            if (! taken && i >= completeFrom)
            {
                reads[1][i] = mA;
                reads[2][i] = mB;
                reads[3][i] = mC;
                reads[4][i] = mD;
                reads[5][i] = take (main, 5, i);
                reads[7][i] = take (main, 7, i);
                if constexpr (stereo)
                {
                    reads[6][i] = take (main, 6, i);
                    reads[8][i] = take (main, 8, i);
                }
            }

            // Main loop: damping, low band, saturation, three allpasses, DC block.
            const float u = keepAL[i] * aL + kMix[i] * sqrtHalf * (0.7f * sqrtHalf * (mA + mBSigned) + 0.3f * pB);
            const float s1 = onePoleStep (damping, u, dampCoef[i]);
            const float s2 = onePoleStepInRange (lowBand, s1, lowCoef[i]);
            // s1 - s2 is the band above the crossover and s2 the band below, each with its own
            // feedback gain. For example, hiFb 0.5 and loFb 0.9 let the lows ring longer.
            const float fb = hiFb[i] * (s1 - s2) + loFb[i] * s2;

            // Feedback is saturated before and after xin is added, which bounds the sum going into
            // the allpasses.
            float v = loopSaturate (scratch.xin[i] + loopSaturate (fb));
            // loopSaturate's values, the steps' and the reads lie within sanitise's range.
            v = allpassStepInRange (ap1, take (ap1, 9, i), v, g1);
            v = allpassStepInRange (ap2, take (ap2, 10, i), v, gain2[i]);
            v = allpassStepInRange (ap3, take (ap3, 11, i), v, gain3[i]);

            // The DC-blocked value is both the main loop's write and the second loop's send.
            const float mainWrite = dcBlockStepInRange (mainX, mainY, loopSaturate (v));
            main.write (mainWrite);

            // Second loop.
            const float b = take (second, 12, i);
            const float s3 = onePoleStepInRange (loop2Lowpass, b, loop2Coef);
            // The second loop's filtered read times its feedback, plus the main loop's write times
            // the send.
            float w = loopSaturate (s3 * l2Feedback[i] + mainWrite * l2Send[i]);
            w = allpassStepInRange (ap4, take (ap4, 13, i), w, g4);
            w = allpassStepInRange (ap5, take (ap5, 14, i), w, g5);
            second.write (dcBlockStepInRange (loop2X, loop2Y, loopSaturate (w)));

            if (! taken && i >= completeFrom)
            {
                // Read after second.write, matching flag 1 for slots 15 and 16.
                reads[15][i] = take (second, 15, i);
                reads[16][i] = take (second, 16, i);
            }
        };
        // Starts from completeFrom, so the taken loop never runs past samples whose output taps
        // are missing.
        int takenAll = completeFrom;
        for (const int p : { 0, 9, 10, 11, 12, 13, 14 })
            takenAll = std::min (takenAll, scratch.gatheredCount[p]);
        runTakenFirst (takenAll, k, step);

        // States back to the members; a NaN here would reach the next chunk only through
        // finiteOrZero.
        mainDampingState = damping;
        mainLowBandState = lowBand;
        loop2LowpassState = loop2Lowpass;
        mainDc.x1 = mainX;
        mainDc.y1 = mainY;
        loop2Dc.x1 = loop2X;
        loop2Dc.y1 = loop2Y;
    }

    // Mid and side of the taps.
    const float* l2Level = scratch.ramp[rampLoop2Level];
    const float mix1 = crossMix1, mix2 = crossMix2, sign2 = sign[2];
    if constexpr (stereo)
    {
        const float* sp = scratch.ramp[rampStereoSpread];
        const float* xSideLevel = scratch.ramp[rampCrossSideLevel];
        const float sign0 = sign[0], sign3 = sign[3];
        for (int i = 0; i < k; ++i)
        {
            const float mA = crossA[i], mBSigned = signedCross * crossB[i], mC = crossC[i], mD = crossD[i];
            const float a1 = aTap1[i], a2 = aTap2[i], a3 = aTap3[i], a4 = aTap4[i];
            const float b1 = bTap1[i], b2 = bTap2[i];
            // pA and qA are sum and difference of the first two cross taps, pB and qB of the last
            // two.
            const float pA = sqrtHalf * (mix1 * mA + mix2 * mBSigned);
            const float qA = sqrtHalf * (mix1 * mA - mix2 * mBSigned);
            const float pB = sqrtHalf * (mC + sign2 * mD);
            const float qB = sqrtHalf * (mC - sign2 * mD);
            // The main-loop taps' sums, the cross-tap sums, the early mid and the second loop's
            // taps form mid.
            scratch.mid[i] = 0.33941123f * (a1 + a2) + 0.16263457f * (a3 + a4) + 0.17f * pA + 0.12f * pB
                           + scratch.earlyMid[i]
                           + l2Level[i] * (0.62f * b1 + 0.38f * b2);
            // The tap differences and cross-tap differences form side; spread adds more of qB.
            scratch.side[i] = 0.36769551f * (a1 - a2) + 0.15556349f * (a3 - a4) + xSideLevel[i] * (0.5f * qA + 0.34f * qB)
                            + (0.1f + 0.14f * sp[i]) * sign0 * qB
                            + scratch.earlySide[i]
                            + 0.15f * l2Level[i] * (b1 - sign3 * b2);
            // Kept for stereoOutputPass, which feeds a little of them back into mid and side.
            scratch.pA[i] = pA;
            scratch.qA[i] = qA;
        }
    }
    else
    {
        for (int i = 0; i < k; ++i)
        {
            const float mA = crossA[i], mBSigned = signedCross * crossB[i], mC = crossC[i], mD = crossD[i];
            const float pA = sqrtHalf * (mix1 * mA + mix2 * mBSigned);
            const float pB = sqrtHalf * (mC + sign2 * mD);
            // Mono mixes only taps 1 and 3 and the sums pA and pB; the stereo-only taps are never
            // read.
            scratch.mid[i] = 0.21f * aTap3[i] + 0.56f * aTap1[i] + 0.15f * pA + 0.1f * pB + scratch.earlyMid[i]
                           + l2Level[i] * (0.62f * bTap1[i] + 0.38f * bTap2[i]);
        }
    }
}

// Diffuses and damps the side signal, then mixes mid and side into left and right with width,
// output damping and presence.
void RackReverb::stereoOutputPass (int numSamples) noexcept
{
    const int k = numSamples;
    const float* wd = scratch.ramp[rampWidth];
    const float* sp = scratch.ramp[rampStereoSpread];
    const float* sideDamp = scratch.ramp[rampSideDamping];
    const float* outDamp = scratch.ramp[rampOutputDamping];

    float* delay3 = scratch.temp[0];
    float* keepSide = scratch.temp[1];
    float* sideCross = scratch.temp[2];
    float* midOut = scratch.temp[3];
    float* widthSame = scratch.temp[4];
    float* widthOther = scratch.temp[5];
    float* keepOut = scratch.temp[6];
    float* presAmount = scratch.temp[7];
    float* sideOut = scratch.temp[8];
    {
        const float* depth = scratch.ramp[rampModDepth];
        const float* xSideFeed = scratch.ramp[rampCrossSideFeed];
        const float* pres = scratch.ramp[rampPresence];
        const float modSamples = outputModSamples, d3 = outputAllpass3.delaySamples;
        // Three loops with few arrays each, which the compiler puts in vector lanes (one
        // loop over all of them it left scalar).
        for (int i = 0; i < k; ++i)
        {
            // The third output allpass's delay follows lfo3, scaled by depth.
            delay3[i] = modulatedDelay (0.22f * depth[i] * scratch.lfo3[i], modSamples, d3);
            keepSide[i] = 1.0f - sideDamp[i];
            keepOut[i] = 1.0f - outDamp[i];
            presAmount[i] = 0.18f * pres[i];
        }
        for (int i = 0; i < k; ++i)
        {
            // c grows with width and is scaled by the cross-side feed. It adds a small share of qA
            // to side and of pA to mid.
            const float c = (0.35f + 0.65f * wd[i] * 0.5f) * xSideFeed[i];
            sideCross[i] = 0.05f * c * scratch.qA[i];
            midOut[i] = scratch.mid[i] + 0.018f * c * scratch.pA[i];
        }
        // clampf as max then min with the bound first: the same result for every input, NaN included.
        using L = KernelLanes;
        // first ends on the first sample not covered by a whole group of four.
        int first = 0;
        for (; first + 4 <= k; first += 4)
        {
            // Width is clamped to 0..2. Width 1 gives widthSame 1 and widthOther 0 (unchanged), 0
            // gives 0.5 and 0.5 (mono), and 2 gives 1.5 and -0.5.
            const auto wc = L::lesserOf (L::splat (2.0f), L::greaterOf (L::splat (0.0f), L::load (wd + first)));
            L::store (widthSame + first, (L::splat (1.0f) + wc) * L::splat (0.5f));
            L::store (widthOther + first, (L::splat (1.0f) - wc) * L::splat (0.5f));
        }
        // The leftover samples, with the same clamp done by clampf.
        for (int i = first; i < k; ++i)
        {
            const float wc = clampf (wd[i], 0.0f, 2.0f);
            widthSame[i] = (1.0f + wc) * 0.5f;
            widthOther[i] = (1.0f - wc) * 0.5f;
        }
    }

    // Slots 0, 1 and 2 follow the order used in step: allpass 1, then 3, then 2.
    planAndGather (outputAllpass1, nullptr, outputAllpass1.delaySamples, k, 0, 0);
    planAndGather (outputAllpass3, delay3, 0.0f, k, 0, 1);
    planAndGather (outputAllpass2, nullptr, outputAllpass2.delaySamples, k, 0, 2);

    // Side diffusion and damping.
    {
        LineCursor ap1 (outputAllpass1), ap2 (outputAllpass2), ap3 (outputAllpass3);
        float sideLowpass = finiteOrZero (sideLowpassState);
        const float g1 = scaledGain (outputAllpass1.gain, outputAllpass1Scale);
        const float g2 = scaledGain (outputAllpass2.gain, outputAllpass2Scale);
        const float g3 = outputAllpass3.gain;
        const float sideCoef = sideLowpassCoef;

        const auto step = [&] (int i, auto taken) KELTAV_ALWAYS_INLINE
        {
            const auto take = [&] (const LineCursor& line, int p, int n) { return takenRead (scratch, line, p, n, taken); };
            // The side input goes through allpassStep, not the in-range variant used in the loops.
            const float y1 = allpassStep (ap1, take (ap1, 0, i), scratch.side[i], g1);
            const float z = allpassStepInRange (ap3, take (ap3, 1, i), y1, g3);
            const float y2 = allpassStep (ap2, take (ap2, 2, i), 0.74f * y1 + 0.26f * z, g2);
            // Spread crossfades from y1 alone (0) to 0.32 y2 + 0.68 y1 (1).
            const float spreadSide = y1 + sp[i] * ((0.32f * y2 + 0.68f * y1) - y1);
            const float dampedSide = onePoleStep (sideLowpass, spreadSide, sideCoef);
            // sideDamp crossfades between the undamped and low-passed side, plus the cross term
            // from above.
            sideOut[i] = keepSide[i] * spreadSide + sideDamp[i] * dampedSide + sideCross[i];
        };
        // The gathered reads are used up to the smallest count among the three slots.
        runTakenFirst (std::min ({ scratch.gatheredCount[0], scratch.gatheredCount[1], scratch.gatheredCount[2] }), k, step);

        sideLowpassState = sideLowpass;
    }

    // Width, output damping and presence.
    float outLeft = finiteOrZero (outputLowpassLeft), outRight = finiteOrZero (outputLowpassRight);
    float presLeft = finiteOrZero (presenceLowpassLeft), presRight = finiteOrZero (presenceLowpassRight);
    const float outCoef = outputLowpassCoef, presCoef = presenceCoef;

    // Left and right side by side in lanes 0 and 1 (2 and 3 repeat them), each lane doing the
    // channel's arithmetic in the order of onePoleStep and the sums.
    {
        using L = KernelLanes;
        using F = L::F;
        // Sets the sign bit in lanes 1 and 3, so XOR negates side there.
        const L::I negateRight { 0, (int32_t) 0x80000000u, 0, (int32_t) 0x80000000u };
        const F outCoefV = L::splat (outCoef), presCoefV = L::splat (presCoef);
        F outState { outLeft, outRight, outLeft, outRight };
        F presState { presLeft, presRight, presLeft, presRight };

        for (int i = 0; i < k; ++i)
        {
            // left = mid + side, right = mid - side (adding the negated side is the same).
            const F leftRight = L::splat (midOut[i]) + L::floatsOf (L::bitsOf (L::splat (sideOut[i])) ^ negateRight);
            const F bothLeft = L::laneOf<0> (leftRight), bothRight = L::laneOf<1> (leftRight);
            const F same = L::splat (widthSame[i]), other = L::splat (widthOther[i]);
            // Lane 0 is same × left + other × right, lane 1 is other × left + same × right: each
            // output keeps its own channel and takes some of the other.
            const F wide = L::interleavedLow (same, other) * bothLeft + L::interleavedLow (other, same) * bothRight;

            // Both channels' low-pass states advance together in their lanes.
            const F low = onePoleLanes (outState, wide, outCoefV);
            const F damped = L::splat (keepOut[i]) * wide + L::splat (outDamp[i]) * low;
            const F presenceLow = onePoleLanes (presState, damped, presCoefV);
            // Presence adds back part of the signal above the presence low-pass, that is, a
            // high-frequency boost of up to 18%.
            const F out = damped + L::splat (presAmount[i]) * (damped - presenceLow);
            // Only lanes 0 and 1 are used; lanes 2 and 3 duplicate them.
            scratch.outLeft[i] = L::firstLane (out);
            scratch.outRight[i] = L::firstLane (L::laneOf<1> (out));
        }

        // States come out of lanes 0 and 1 for the member fields.
        outLeft = L::firstLane (outState);
        outRight = L::firstLane (L::laneOf<1> (outState));
        presLeft = L::firstLane (presState);
        presRight = L::firstLane (L::laneOf<1> (presState));
    }

    outputLowpassLeft = outLeft;
    outputLowpassRight = outRight;
    presenceLowpassLeft = presLeft;
    presenceLowpassRight = presRight;
}

// The stereo output chain's damping and presence on mid alone, using the left-channel states,
// writing only outLeft.
void RackReverb::monoOutputPass (int numSamples) noexcept
{
    const float* outDamp = scratch.ramp[rampOutputDamping];
    const float* pres = scratch.ramp[rampPresence];
    float outLowpass = finiteOrZero (outputLowpassLeft), presLowpass = finiteOrZero (presenceLowpassLeft);
    const float outCoef = outputLowpassCoef, presCoef = presenceCoef;

    for (int i = 0; i < numSamples; ++i)
    {
        const float mid = scratch.mid[i];
        const float lowMid = onePoleStep (outLowpass, mid, outCoef);
        // outDamp crossfades between mid and its low-passed copy.
        const float dampedMid = (1.0f - outDamp[i]) * mid + outDamp[i] * lowMid;
        const float presenceLowMid = onePoleStep (presLowpass, dampedMid, presCoef);
        // The same 18% presence boost as in stereo.
        scratch.outLeft[i] = dampedMid + 0.18f * pres[i] * (dampedMid - presenceLowMid);
    }

    outputLowpassLeft = outLowpass;
    presenceLowpassLeft = presLowpass;
}

// Template definitions live in this file, so each variant needed elsewhere is emitted here;
// advanceModulation<true> is already produced by its use in modulationPass.
template void RackReverb::advanceModulation<false> (int) noexcept;
template void RackReverb::inputPass<false> (int) noexcept;
template void RackReverb::inputPass<true> (int) noexcept;
template void RackReverb::loopPass<false> (int) noexcept;
template void RackReverb::loopPass<true> (int) noexcept;
