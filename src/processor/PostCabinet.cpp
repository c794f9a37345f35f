#include "processor/PluginProcessor.h"
#include "processor/ProcessorEngine.h"
#include "processor/RampHelpers.h"
#include "dsp/core/BiquadCascade.h"
#include "dsp/core/WideLanes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace
{
    struct EqBand
    {
        float centreHz, baseQ, boostQ, cutQ;
    };

    // Q widens or narrows towards the boost or cut column as the gain reaches 12 dB.
    constexpr std::array<EqBand, 8> eqBands { {
        { 60.0f,   0.707f, 0.60f, 0.90f },
        { 125.0f,  0.707f, 0.62f, 0.95f },
        { 250.0f,  0.707f, 0.68f, 1.05f },
        { 500.0f,  0.60f,  0.75f, 1.20f },
        { 1000.0f, 0.60f,  0.78f, 1.25f },
        { 2000.0f, 0.60f,  0.82f, 1.22f },
        { 4000.0f, 0.60f,  0.78f, 1.08f },
        { 8000.0f, 0.60f,  0.70f, 0.98f },
    } };

    constexpr float eqRampSeconds = 0.023f;
    constexpr int eqSubBlock = 64;
    constexpr float defaultHpfHz = 80.0f;
    constexpr float defaultLpfHz = 9000.0f;

    // Every corner and centre stays below Nyquist, also at low sample rates.
    float belowNyquist (float hz, double fs) noexcept
    {
        return juce::jmin (hz, (float) (0.45 * fs));
    }

    float meterFromPeak (float peak, float offsetDb) noexcept
    {
        const float db = 20.0f * std::log10 (juce::jmax (peak, 1.0e-7f)) + offsetDb;
        return (juce::jlimit (-60.0f, 0.0f, db) + 60.0f) / 60.0f;
    }

    using Sections = std::array<PreciseBiquad, 10>;

    // The ten sections in the order the signal meets them: high-pass, the eight bands, low-pass.
    constexpr int sectionCount = 10;
    std::array<int, sectionCount> sectionOrder (int highPass, int lowPass, int firstBand) noexcept
    {
        std::array<int, sectionCount> order {};
        order[0] = highPass;
        for (int k = 0; k < 8; ++k)
            order[(size_t) k + 1] = firstBand + k;
        order[sectionCount - 1] = lowPass;
        return order;
    }

    // High-pass, the eight bands, low-pass: each sample through all ten in turn, in double
    // (corners down to 20 Hz and bands from 60 Hz with 12 dB of gain would draw rounding
    // noise 60 to 100 dB down in float). The states stay as sample-by-sample processing
    // leaves them. The ten run side by side in lanes, each one sample behind the one before.
    void runSections (Sections& sections, float* data, int n, int highPass, int lowPass, int firstBand) noexcept
    {
        const auto order = sectionOrder (highPass, lowPass, firstBand);
        std::array<PreciseBiquad*, sectionCount> chain;
        for (size_t k = 0; k < chain.size(); ++k)
            chain[k] = &sections[(size_t) order[k]];
        runPreciseBiquadCascade (data, (size_t) n, chain.data(), chain.size(), nullptr, 0, false);
    }

    // A section at 0 dB whose states are both +0: its output is its input (x * 1 + 0), and
    // for a nonzero finite input its states stay +0 (x * b1 - x * a1 is +0).
    bool passesUnchanged (const PreciseBiquad& f) noexcept
    {
        const auto positiveZero = [] (double v) { return std::signbit (v) == false && v == 0.0; };
        return f.b0 == 1.0 && f.b1 == f.a1 && f.b2 == f.a2 && positiveZero (f.s1) && positiveZero (f.s2);
    }

    // Whether every sample is nonzero and finite: 0 < |x| <= the largest float (NaN fails).
    bool nonzeroFinite (const float* data, int n) noexcept
    {
        using L = FloatLanes<4>;
        int i = 0;
        auto good = L::splat (-1);
        for (; i + 4 <= n; i += 4)
        {
            const auto size = L::magnitude (L::load (data + i));
            good = good & (size > L::splat (0.0f)) & (size <= L::splat (std::numeric_limits<float>::max()));
        }
        bool all = L::allOf (good);
        for (; i < n; ++i)
            all = all && std::abs (data[i]) > 0.0f && std::abs (data[i]) <= std::numeric_limits<float>::max();
        return all;
    }

    // One section of both channels: left in the first lane, right in the second.
    using StereoLanes = DoubleLanes<2>;
    using Stereo = StereoLanes::D;

    struct StereoSection
    {
        Stereo b0, b1, b2, a1, a2, s1, s2;
    };

    // Each sample through the `count` sections in turn. Returns false where a checked
    // section's output was zero, infinite or NaN.
    template <int count>
    bool runStereoChainOf (StereoSection* chain, const bool* checked, float* dataLeft, float* dataRight, int n) noexcept
    {
        StereoLanes::L strange {};
        StereoSection f[count];
        std::copy (chain, chain + count, f);
        // Which sections are checked, as masks: a branch per section and sample becomes
        // selects through general registers.
        StereoLanes::L checkedMask[count];
        for (int k = 0; k < count; ++k)
            checkedMask[k] = StereoLanes::splat ((int64_t) (checked[k] ? -1 : 0));

        for (int i = 0; i < n; ++i)
        {
            Stereo x { (double) dataLeft[i], (double) dataRight[i] };
            for (int k = 0; k < count; ++k)
            {
                const auto out = x * f[k].b0 + f[k].s1;
                f[k].s1 = x * f[k].b1 - out * f[k].a1 + f[k].s2;
                f[k].s2 = x * f[k].b2 - out * f[k].a2;
                x = out;
                strange = strange | (checkedMask[k] & StereoLanes::zeroOrNotFinite (x));
            }

            // Lane by lane: a pair of floats is a vector GCC keeps in general registers.
            dataLeft[i] = (float) x[0];
            dataRight[i] = (float) x[1];
        }

        std::copy (f, f + count, chain);
        return ! StereoLanes::anyOf (strange);
    }

    bool runStereoChain (StereoSection* chain, const bool* checked, int count, float* dataLeft, float* dataRight, int n) noexcept
    {
        switch (count)
        {
            case 1:  return runStereoChainOf<1> (chain, checked, dataLeft, dataRight, n);
            case 2:  return runStereoChainOf<2> (chain, checked, dataLeft, dataRight, n);
            case 3:  return runStereoChainOf<3> (chain, checked, dataLeft, dataRight, n);
            case 4:  return runStereoChainOf<4> (chain, checked, dataLeft, dataRight, n);
            case 5:  return runStereoChainOf<5> (chain, checked, dataLeft, dataRight, n);
            case 6:  return runStereoChainOf<6> (chain, checked, dataLeft, dataRight, n);
            case 7:  return runStereoChainOf<7> (chain, checked, dataLeft, dataRight, n);
            case 8:  return runStereoChainOf<8> (chain, checked, dataLeft, dataRight, n);
            case 9:  return runStereoChainOf<9> (chain, checked, dataLeft, dataRight, n);
            default: return runStereoChainOf<sectionCount> (chain, checked, dataLeft, dataRight, n);
        }
    }

    // Both channels of the stereo equaliser at once, left in the first lane of each vector
    // and right in the second, each with its own sections: every lane does the scalar
    // operations of runSections, so each channel's output is bit for bit what
    // runSections gives it.
    void runSectionsStereo (Sections& left, Sections& right, float* dataLeft, float* dataRight, int n,
                            int highPass, int lowPass, int firstBand) noexcept
    {
        constexpr int count = sectionCount;
        const auto order = sectionOrder (highPass, lowPass, firstBand);

        // The sections that run (all, or those not at 0 dB), in order, and which of them
        // hand their output to a left-out one.
        StereoSection chain[count];
        bool checked[count] {};
        int index[count];
        const auto gather = [&] (bool leaveOut)
        {
            int m = 0;
            for (int k = 0; k < count; ++k)
            {
                const auto& l = left[(size_t) order[(size_t) k]];
                const auto& r = right[(size_t) order[(size_t) k]];
                if (leaveOut && passesUnchanged (l) && passesUnchanged (r))
                {
                    if (m > 0)
                        checked[m - 1] = true;
                    continue;
                }
                chain[m] = { Stereo { l.b0, r.b0 }, Stereo { l.b1, r.b1 }, Stereo { l.b2, r.b2 }, Stereo { l.a1, r.a1 },
                             Stereo { l.a2, r.a2 }, Stereo { l.s1, r.s1 }, Stereo { l.s2, r.s2 } };
                checked[m] = false;
                index[m++] = order[(size_t) k];
            }
            return m;
        };

        // Bands at 0 dB pass nonzero finite samples unchanged and keep their states at +0,
        // so they are left out while every sample that reaches them is such; a block where
        // one is not (silence, say) runs again through all ten.
        int running = 0;
        if (n <= eqSubBlock && nonzeroFinite (dataLeft, n) && nonzeroFinite (dataRight, n))
        {
            running = gather (true);
            if (running < count)
            {
                float savedLeft[eqSubBlock], savedRight[eqSubBlock];
                std::copy (dataLeft, dataLeft + n, savedLeft);
                std::copy (dataRight, dataRight + n, savedRight);
                if (! runStereoChain (chain, checked, running, dataLeft, dataRight, n))
                {
                    std::copy (savedLeft, savedLeft + n, dataLeft);
                    std::copy (savedRight, savedRight + n, dataRight);
                    running = 0;
                }
            }
            else
            {
                running = 0;
            }
        }

        if (running == 0)
        {
            running = gather (false);
            runStereoChain (chain, checked, running, dataLeft, dataRight, n);
        }

        for (int j = 0; j < running; ++j)
        {
            auto& l = left[(size_t) index[j]];
            auto& r = right[(size_t) index[j]];
            l.s1 = chain[j].s1[0];
            r.s1 = chain[j].s1[1];
            l.s2 = chain[j].s2[0];
            r.s2 = chain[j].s2[1];
        }
    }
}

//==============================================================================
void KelTavAmpAudioProcessor::preparePostEq (double fs)
{
    postEqSampleRate = fs;
    settlePostEq();
}

void KelTavAmpAudioProcessor::settlePostEq()
{
    resetPostEqFilters();

    auto param = [this] (Cached::Index i, float fallback)
    {
        const float v = cachedFloat (i, fallback);
        return std::isfinite (v) ? v : fallback;
    };

    const double fs = postEqSampleRate;
    postEqAppliedHpf = -1.0f;
    postEqAppliedLpf = -1.0f;
    // Band coefficients depend on the rate as well: recompute them all after a prepare.
    postEqAppliedGains.fill (-9999.0f);

    keltav::resetRamp (postEqHpfRamp, fs, eqRampSeconds, param (Cached::cabEqHPF, defaultHpfHz));
    keltav::resetRamp (postEqLpfRamp, fs, eqRampSeconds, param (Cached::cabEqLPF, defaultLpfHz));
    for (int k = 0; k < numPostEqBands; ++k)
    {
        const float g = param ((Cached::Index) (Cached::eq60 + k), 0.0f);
        keltav::resetRamp (postEqBandRamps[(size_t) k], fs, eqRampSeconds, g);
        postEqTakenGains[(size_t) k] = g;
    }

    dirtyEq.exchange (true);

    const bool bypassed = cachedBool (Cached::tabBypassCab) || cachedBool (Cached::cabEqBypass);
    keltav::resetRamp (postEqBypassFade, fs, eqRampSeconds, bypassed ? 0.0f : 1.0f);
    postEqBypassFadeReady = true;
}

void KelTavAmpAudioProcessor::resetPostEqFilters()
{
    for (auto* sections : { &engine->postEqStereo[0], &engine->postEqStereo[1], &engine->postEqMono })
        for (auto& section : *sections)
            section.reset();
}

void KelTavAmpAudioProcessor::processPostEq (juce::AudioBuffer<float>& buffer, int n, int c)
{
    if (n <= 0)
        return;

    const bool stereo = c == 2;
    const int numChannels = stereo ? 2 : 1;
    auto& scratch = stereo ? workStereo : workMono2;

    auto equalise = [this, stereo, n] (juce::AudioBuffer<float>& target)
    {
        if (stereo)
            processPostEqStereo (target, n);
        else
            processPostEqMono (target, n);
    };

    if (! postEqBypassFade.isSmoothing())
    {
        if (postEqBypassFade.getTargetValue() <= 0.5f)
        {
            // Bypassed: the filters keep running on a copy, so switching on needs no reset.
            for (int ch = 0; ch < numChannels; ++ch)
                scratch.copyFrom (ch, 0, buffer, ch, 0, n);
            equalise (scratch);
        }
        else
        {
            equalise (buffer);
        }
        return;
    }

    for (int ch = 0; ch < numChannels; ++ch)
        scratch.copyFrom (ch, 0, buffer, ch, 0, n);
    equalise (buffer);

    for (int i = 0; i < n; ++i)
    {
        const float v = postEqBypassFade.getNextValue();
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* wet = buffer.getWritePointer (ch);
            const float dry = scratch.getSample (ch, i);
            wet[i] = dry + (wet[i] - dry) * v;
        }
    }
}

void KelTavAmpAudioProcessor::processPostEqMono (juce::AudioBuffer<float>& buffer, int n)
{
    auto* data = buffer.getWritePointer (0);
    for (int pos = 0; pos < n; pos += eqSubBlock)
    {
        const int len = juce::jmin (eqSubBlock, n - pos);
        updatePostEqFilters (len);

        runSections (engine->postEqMono, data + pos, len, postEqHighPass, postEqLowPass, postEqFirstBand);
    }
}

void KelTavAmpAudioProcessor::processPostEqStereo (juce::AudioBuffer<float>& buffer, int n)
{
    for (int pos = 0; pos < n; pos += eqSubBlock)
    {
        const int len = juce::jmin (eqSubBlock, n - pos);
        updatePostEqFilters (len);

        runSectionsStereo (engine->postEqStereo[0], engine->postEqStereo[1], buffer.getWritePointer (0) + pos,
                           buffer.getWritePointer (1) + pos, len, postEqHighPass, postEqLowPass, postEqFirstBand);
    }
}

void KelTavAmpAudioProcessor::updatePostEqFilters (int len)
{
    len = juce::jmax (1, len);
    const double fs = preparedSampleRate > 0.0 ? preparedSampleRate : 48000.0;

    auto param = [this] (Cached::Index i, float fallback)
    {
        const float v = cachedFloat (i, fallback);
        return std::isfinite (v) ? v : fallback;
    };

    const float hpfParam = param (Cached::cabEqHPF, defaultHpfHz);
    const float lpfParam = param (Cached::cabEqLPF, defaultLpfHz);

    bool rateChanged = false;
    if (fs != postEqSampleRate)
    {
        postEqSampleRate = fs;
        const int steps = (int) std::floor (eqRampSeconds * fs);
        for (auto& ramp : postEqBandRamps)
            ramp.reset (steps);
        postEqHpfRamp.reset (steps);
        postEqLpfRamp.reset (steps);
        postEqHpfRamp.setCurrentAndTargetValue (hpfParam);
        postEqLpfRamp.setCurrentAndTargetValue (lpfParam);
        postEqAppliedHpf = -1.0f;
        postEqAppliedLpf = -1.0f;
        postEqAppliedGains.fill (-9999.0f);
        rateChanged = true;
    }

    bool taken = false;
    if (std::abs (hpfParam - postEqHpfRamp.getTargetValue()) > 1.0e-4f)
    {
        postEqHpfRamp.setTargetValue (hpfParam);
        taken = true;
    }
    if (std::abs (lpfParam - postEqLpfRamp.getTargetValue()) > 1.0e-4f)
    {
        postEqLpfRamp.setTargetValue (lpfParam);
        taken = true;
    }
    for (int k = 0; k < numPostEqBands; ++k)
    {
        const float g = param ((Cached::Index) (Cached::eq60 + k), 0.0f);
        if (std::abs (g - postEqTakenGains[(size_t) k]) > 1.0e-4f)
        {
            keltav::setRampTarget (postEqBandRamps[(size_t) k], g);
            postEqTakenGains[(size_t) k] = g;
            taken = true;
        }
    }

    if (! rateChanged)
    {
        const bool dirty = dirtyEq.exchange (false);
        bool moving = postEqHpfRamp.isSmoothing() || postEqLpfRamp.isSmoothing();
        for (const auto& ramp : postEqBandRamps)
            moving = moving || ramp.isSmoothing();

        // A ramp usually ends inside a sub-block, after its last coefficient update:
        // the filters still have to be brought to the value it stopped on.
        bool settling = std::abs (postEqHpfRamp.getCurrentValue() - postEqAppliedHpf) > 0.25f
                        || std::abs (postEqLpfRamp.getCurrentValue() - postEqAppliedLpf) > 0.25f;
        for (int k = 0; k < numPostEqBands; ++k)
            settling = settling || std::abs (postEqBandRamps[(size_t) k].getCurrentValue() - postEqAppliedGains[(size_t) k]) > 0.02f;

        if (! dirty && ! moving && ! taken && ! settling)
            return;
    }

    const float h = postEqHpfRamp.getNextValue();
    const float l = postEqLpfRamp.getNextValue();
    postEqHpfRamp.skip (len - 1);
    postEqLpfRamp.skip (len - 1);

    auto assign = [this] (int index, const std::array<float, 6>& values)
    {
        engine->postEqStereo[0][(size_t) index].setCoefficients (values);
        engine->postEqStereo[1][(size_t) index].setCoefficients (values);
        engine->postEqMono[(size_t) index].setCoefficients (values);
    };

    if (rateChanged || std::abs (h - postEqAppliedHpf) > 0.25f)
    {
        const float corner = belowNyquist (juce::jmax (h, 1.0f), fs);
        assign (postEqHighPass, juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass (fs, corner, 0.707f));
        postEqAppliedHpf = h;
    }

    if (rateChanged || std::abs (l - postEqAppliedLpf) > 0.25f)
    {
        const float corner = belowNyquist (l < 1000.0f ? 1000.0f : juce::jmin (l, 18000.0f, (float) (0.45 * fs)), fs);
        assign (postEqLowPass, juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass (fs, corner, 0.707f));
        postEqAppliedLpf = l;
    }

    for (int k = 0; k < numPostEqBands; ++k)
    {
        auto& ramp = postEqBandRamps[(size_t) k];
        const float g = ramp.getNextValue();
        auto& applied = postEqAppliedGains[(size_t) k];

        if (rateChanged || std::abs (g - applied) > 0.02f)
        {
            const auto& band = eqBands[(size_t) k];
            const float t = juce::jmin (std::abs (g) / 12.0f, 1.0f);
            const float columnQ = g >= 0.0f ? band.boostQ : band.cutQ;
            const float q = band.baseQ + (columnQ - band.baseQ) * t;
            const float factor = g > -100.0f ? std::pow (10.0f, g / 20.0f) : 0.0f;
            assign (postEqFirstBand + k,
                    juce::dsp::IIR::ArrayCoefficients<float>::makePeakFilter (fs, belowNyquist (band.centreHz, fs), q, factor));
            applied = g;
        }

        ramp.skip (len - 1);
    }
}

//==============================================================================
void KelTavAmpAudioProcessor::processSafeLimiter (int numChannels, juce::AudioBuffer<float>& buffer, int n)
{
    const float ceiling = std::pow (10.0f, -0.0005f);
    const float clip = std::pow (10.0f, -0.0015f);
    const float r = limiterRelease;

    // A gain of exactly one stays one through a block below the ceiling, and the samples stay
    // what they are, when (1 - r) + r is exactly one (r from a half up): such a block is left
    // as it is. NaN fails the check, and so does a subnormal, which x * 1 would flush to zero.
    const bool oneHolds = (1.0f - r) * 1.0f + r * 1.0f == 1.0f;
    const float smallest = std::numeric_limits<float>::min();

    const int channels = juce::jmin (numChannels, buffer.getNumChannels(), (int) limiterGains.size());
    for (int ch = 0; ch < channels; ++ch)
    {
        float g = limiterGains[(size_t) ch];
        auto* data = buffer.getWritePointer (ch);

        if (oneHolds && g == 1.0f)
        {
            int outside = 0;
            for (int i = 0; i < n; ++i)
            {
                const float ax = std::abs (data[i]);
                outside += ! (ax <= ceiling && (ax >= smallest || ax == 0.0f));
            }
            if (outside == 0)
                continue;
        }

        for (int i = 0; i < n; ++i)
        {
            const float x = data[i];
            const float ax = std::abs (x);
            const float target = ax > ceiling ? ceiling / ax : 1.0f;

            if (g > target)
                g = target;
            else
                g = (1.0f - r) * target + r * g;

            data[i] = juce::jlimit (-clip, clip, x * g);
        }

        limiterGains[(size_t) ch] = g;
    }
}

float KelTavAmpAudioProcessor::updateLevelMeter (std::atomic<float>& peakFollower, std::atomic<float>& meter,
                                                 const juce::AudioBuffer<float>& buffer, double fs,
                                                 int n, float offsetDb)
{
    float peak = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        peak = juce::jmax (peak, buffer.getMagnitude (ch, 0, n));

    const float a = fs > 1.0 ? (float) std::exp (-((double) n / fs) / 0.1) : 1.0f;
    float p = peakFollower.load (std::memory_order_relaxed);
    p = peak >= p ? peak : (1.0f - a) * peak + a * p;
    peakFollower.store (p, std::memory_order_relaxed);

    const float m = meterFromPeak (p, offsetDb);
    meter.store (m, std::memory_order_relaxed);
    return m;
}

void KelTavAmpAudioProcessor::pollCabinetSlots()
{
    engine->ampChainL.pollCabSlots();
    engine->ampChainR.pollCabSlots();
}

void KelTavAmpAudioProcessor::tickIdleMeters()
{
    pollCabinetSlots();
    decayIdleMeters();
}

void KelTavAmpAudioProcessor::decayIdleMeters()
{
    const auto previous = lastSeenSamples.load();
    const auto now = processedSamples.load();
    lastSeenSamples.store (now);

    if (now != previous)
    {
        idleTicks.store (0);
        return;
    }

    if (idleTicks.fetch_add (1) + 1 < 2)
        return;

    const float d = (float) std::exp (-0.13333333333333333);
    const float in = inputPeak.load() * d;
    const float out = outputPeak.load() * d;
    const float unmud = unmudMeterState.load() * d;

    if (in < 1.0e-5f && out < 1.0e-5f)
    {
        for (auto* v : { &inputPeak, &outputPeak, &inputMeter, &outputMeter, &unmudMeter, &unmudMeterState })
            v->store (0.0f);
        return;
    }

    inputPeak.store (in);
    outputPeak.store (out);
    unmudMeterState.store (unmud);
    inputMeter.store (meterFromPeak (in, 0.0f));
    outputMeter.store (meterFromPeak (out, 0.0f));
    unmudMeter.store (juce::jlimit (0.0f, 1.0f, unmud));
}

void KelTavAmpAudioProcessor::processUnmud (int n, UnmudProcessor& unit, juce::AudioBuffer<float>& buffer, int channel)
{
    float* const one[] = { buffer.getWritePointer (channel) };
    unit.process (one, 1, n);
}

//==============================================================================
void KelTavAmpAudioProcessor::updateHostTempo()
{
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            if (const auto bpm = position->getBpm())
            {
                const float t = (float) *bpm;
                if (std::isfinite (t) && t > 1.0f)
                {
                    hostTempo = t;
                    lastHostTempo.store (t, std::memory_order_relaxed);
                }
            }

    const float t = hostTempo > 1.0f ? hostTempo : 120.0f;
    if (! hostTempoRampReady)
    {
        keltav::resetRamp (hostTempoRamp, preparedSampleRate > 0.0 ? preparedSampleRate : 44100.0, 0.3, t);
        hostTempoRampReady = true;
    }
    else
    {
        keltav::setRampTarget (hostTempoRamp, t);
    }
}

float KelTavAmpAudioProcessor::nextHostTempo (int len)
{
    if (! hostTempoRampReady)
        return hostTempo;
    if (len <= 0)
        return hostTempoRamp.getCurrentValue();

    const float v = hostTempoRamp.getNextValue();
    hostTempoRamp.skip (len - 1);
    return v;
}
