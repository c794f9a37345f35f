// Input gain, amplifier high-pass, noise gate and the three pedals.
#include "dsp/amp/AmpChain.h"
#include "dsp/amp/AmpChainDetail.h"
#include "dsp/core/FastShapers.h"

#include <cmath>

using namespace ampchaindetail;

namespace
{
constexpr float offLimit = 1.0e-4f;
constexpr float fullyOnLimit = 0.9999f;

// Runs a pedal behind its on/off crossfade; the dry copy exists only while it fades. A pedal
// at rest off runs its span's delay at the note band (span.bandDelay), which keeps the chain's
// timing; a fade mixes the pedal with the twin of its span, so that the two are aligned over
// the whole band, and hands over between the delay and the twin as it goes (the dry side is
// the delay's output at the fade's off end, the twin's at its on end), so that nothing jumps.
// A line that rested while its path was unheard takes up from what it last heard. An off
// pedal's span is cleared, so that it comes back from silence.
template <typename Span, typename PedalFunction>
void runBehindSwitch (juce::SmoothedValue<float>& on, bool isOn, Block& block, juce::AudioBuffer<float>& dryScratch,
                      juce::AudioBuffer<float>& twinScratch, Span& span, PedalFunction&& pedal)
{
    on.setTargetValue (isOn ? 1.0f : 0.0f);
    const auto n = block.getNumSamples();

    const auto runLine = [] (auto& history, auto& line, float* data, size_t count)
    {
        if (! history.warm)
            history.prime (line);
        history.warm = true;
        line.process (data, count);
    };

    if (! on.isSmoothing() && on.getCurrentValue() <= offLimit && on.getTargetValue() <= offLimit)
    {
        span.history.keep (block.getChannelPointer (0), n);
        runLine (span.bandDelayHistory, span.bandDelay, block.getChannelPointer (0), n);
        span.oversampler.reset();
        return;
    }

    const bool crossfade = on.isSmoothing() || on.getCurrentValue() < fullyOnLimit
                        || on.getTargetValue() < fullyOnLimit;

    if (crossfade)
    {
        copyInto (dryScratch, block);
        copyInto (twinScratch, block);
        runLine (span.bandDelayHistory, span.bandDelay, dryScratch.getWritePointer (0), n);
        runLine (span.history, span.twin, twinScratch.getWritePointer (0), n);
    }
    else
    {
        span.history.keep (block.getChannelPointer (0), n);
        span.bandDelayHistory.keep (block.getChannelPointer (0), n);
    }

    pedal (block);

    if (crossfade)
    {
        auto* y = block.getChannelPointer (0);
        const auto* delayed = dryScratch.getReadPointer (0);
        const auto* twinned = twinScratch.getReadPointer (0);

        for (size_t i = 0; i < n; ++i)
        {
            const auto p = on.getNextValue();
            const auto dry = delayed[i] + (twinned[i] - delayed[i]) * p;
            y[i] = dry + (y[i] - dry) * p;
        }
    }
}

// A shaper over a block in a span: f (data, count) in place on the span's samples.
template <typename Span, typename Shaper>
void inSpan (Span& span, float* y, size_t n, float* fast, Shaper&& shaper) noexcept
{
    span.oversampler.up (0, y, fast, n);
    shaper (fast, (size_t) span.factor() * n);
    span.oversampler.down (0, fast, y, n);
}
} // namespace

//==============================================================================
void AmpChain::processInputStage (Block& block, const EngineParams& params)
{
    const auto n = block.getNumSamples();

    inputStageGain.setGainDecibels (params.inputGain - (activeChannel ? 3.0f : 0.0f));
    run (inputStageGain, block);

    // Both corners always run so that the switch can crossfade between them.
    ampHpfBlend.setTargetValue (params.ampHPF ? 1.0f : 0.0f);
    auto* y = block.getChannelPointer (0);
    auto off = ampHpfOff, on = ampHpfOn;
    forEachSmoothed (ampHpfBlend, n, [&] (size_t i, float s)
    {
        const auto a = off.processSample (y[i]);
        const auto b = on.processSample (y[i]);
        y[i] = a + s * (b - a);
    });
    keepSnapped (ampHpfOff, off);
    keepSnapped (ampHpfOn, on);
}

void AmpChain::processGate (Block& block, const EngineParams& params)
{
    const bool enabled = params.gateThreshold < -0.05f;

    gateEnable.setTargetValue (enabled ? 1.0f : 0.0f);
    if (! gateEnable.isSmoothing() && gateEnable.getCurrentValue() <= offLimit && ! enabled)
        return;

    gate.releaseCoeff = (float) std::exp (-1.0 / ((activeChannel ? 0.025 : 0.05) * sampleRate));

    float openPower = 0.0f, closePower = 0.0f;
    if (enabled)
    {
        // The knob runs against the level: -100 opens only at 0 dB, values near 0 open
        // almost at once.
        const auto openDb = juce::jmin (0.0f, -100.0f - params.gateThreshold);
        const auto closeDb = openDb - 6.0f;
        openPower = juce::square (dbToGain (openDb));
        closePower = juce::square (dbToGain (closeDb));
    }

    auto* y = block.getChannelPointer (0);
    auto g = gate;   // a local copy keeps the state in registers

    forEachSmoothed (gateEnable, block.getNumSamples(), [&] (size_t i, float m)
    {
        const auto x = y[i];
        g.envelope = (1.0f - g.detectorCoeff) * x * x + g.detectorCoeff * g.envelope;

        if (enabled)
        {
            if (g.isOpen)
            {
                if (g.envelope < closePower)
                {
                    if (g.holdCounter > 0)
                    {
                        --g.holdCounter;
                    }
                    else
                    {
                        g.isOpen = false;
                        g.targetGain = 0.0f;
                    }
                }
                else
                {
                    g.holdCounter = gateHoldSamples;
                }
            }
            else if (g.envelope > openPower)
            {
                g.isOpen = true;
                g.targetGain = 1.0f;
                g.holdCounter = gateHoldSamples;
            }

            const auto c = g.targetGain > g.gain ? g.attackCoeff : g.releaseCoeff;
            g.gain = g.targetGain + (g.gain - g.targetGain) * c;
        }
        else
        {
            g.targetGain = 1.0f;
            g.holdCounter = 0;
            g.isOpen = true;
            g.gain = 1.0f + (g.gain - 1.0f) * g.attackCoeff;
        }

        y[i] = x + (x * g.gain - x) * m;
    });

    gate = g;
}

//==============================================================================
void AmpChain::processSnapPedal (Block& block, const EngineParams& params)
{
    runBehindSwitch (snapOn, params.snapPedalOn, block, dryScratch, altScratch, snapSpan, [this, &params] (Block& b)
    {
        const auto snap = juce::jlimit (0.0f, 100.0f, params.snapPedalSnap);
        auto thresholdDb = -10.0f - 3.0f * params.snapPedalSensitivity;
        if (snap > 50.0f)
            thresholdDb -= 6.0f * (snap - 50.0f) / 50.0f;

        snapMakeup.setGainDecibels (3.0f + 0.9f * params.snapPedalSensitivity);

        auto* y = b.getChannelPointer (0);
        const auto n = b.getNumSamples();

        // Above the threshold the gain is 10^(-(20 log10 e - threshold) 5/6 / 20), that is
        // (e / threshold)^(-5/6): one power a sample instead of a logarithm and a power.
        // Below it the gain is exactly 1.
        const auto threshold = std::pow (10.0f, thresholdDb / 20.0f);
        const auto inverse = 1.0f / threshold;

        for (size_t i = 0; i < n; ++i)
        {
            const auto e = snapDetector.processSample (y[i]);
            const auto sum = e + 1.0e-9f;
            if (sum > threshold)
                y[i] *= std::pow (sum * inverse, -0.8333333f);
        }

        run (snapMakeup, b);
        snapOutput.setGainDecibels (params.snapPedalOutput - 2.0f);
        run (snapOutput, b);

        inSpan (snapSpan, y, n, fastScratch.getWritePointer (0), [] (float* f, size_t m)
        {
            for (size_t i = 0; i < m; ++i)
                f[i] = 1.8f * f[i];
            shapers::tanhInPlace (f, m);
        });
    });
}

void AmpChain::processElePedal (Block& block, const EngineParams& params)
{
    runBehindSwitch (eleOn, params.durudeziPedalOn, block, dryScratch, altScratch, eleSpan, [this, &params] (Block& b)
    {
        eleDrive.setGainDecibels (5.0f + 2.5f * params.durudeziPedalDrive);
        eleLevel.setGainDecibels (params.durudeziPedalLevel);

        auto* y = b.getChannelPointer (0);
        const auto n = b.getNumSamples();

        auto hpf = eleHpf, midPeak = eleMidPeak;
        if (eleDrive.isSmoothing())
        {
            for (size_t i = 0; i < n; ++i)
                y[i] = 2.0f * midPeak.processSample (eleDrive.processSample (hpf.processSample (y[i])));
        }
        else
        {
            const auto drive = eleDrive.getGainLinear();   // what a gain at rest gives every sample
            for (size_t i = 0; i < n; ++i)
                y[i] = 2.0f * midPeak.processSample (hpf.processSample (y[i]) * drive);
        }
        keepSnapped (eleHpf, hpf);
        keepSnapped (eleMidPeak, midPeak);

        // The shaper: tanh (2 x).
        inSpan (eleSpan, y, n, fastScratch.getWritePointer (0), [] (float* f, size_t m) { shapers::tanhInPlace (f, m); });

        runCascade (y, n, eleLowPass, eleTone, eleBite);
        applyGain (eleLevel, y, n);
        applyGain (eleTrim, y, n);
    });
}

void AmpChain::processVaderPedal (Block& block, const EngineParams& params)
{
    runBehindSwitch (vaderOn, params.vaderPedalOn, block, dryScratch, altScratch, vaderSpan, [this, &params] (Block& b)
    {
        vaderDrive = std::isfinite (params.vaderPedalDrive) ? juce::jlimit (0.0f, 10.0f, params.vaderPedalDrive)
                                                            : 0.0f;
        vaderRequestedType = params.vaderPedalType;

        if (vaderTypeFading && vaderRequestedType != vaderToType)
        {
            // Flipped back mid-fade: settle on whichever mode weighs more.
            vaderType = vaderTypeFade.getCurrentValue() < 0.5f ? vaderFromType : vaderToType;
            vaderTypeFading = false;
            vaderTypeFade.setCurrentAndTargetValue (1.0f);
        }

        if (! vaderTypeFading && vaderRequestedType != vaderType)
        {
            vaderFromType = vaderType;
            vaderToType = vaderRequestedType;
            vaderTypeFade.setCurrentAndTargetValue (0.0f);
            vaderTypeFade.setTargetValue (1.0f);
            vaderTypeFading = true;

            if (vaderToType)
            {
                vaderSlewLowShelf.reset();
                vaderSlewMidPeak.reset();
                vaderSlewPresencePeak.reset();
                vaderSlewAirPeak.reset();
                vaderSlewState = 0.0f;
            }
            else
            {
                vaderPolyHighPass.reset();
                vaderPolyLowPeak.reset();
            }
        }

        vaderDriveSmoothed.setTargetValue (vaderDrive);

        const bool slewInUse = vaderRequestedType || (vaderTypeFading && (vaderFromType || vaderToType));
        if (slewInUse && std::abs (vaderDriveSmoothed.getCurrentValue() - vaderFilterDrive) > 0.01f)
            updateVaderFilters (vaderDriveSmoothed.getCurrentValue());

        auto* y = b.getChannelPointer (0);

        runVader (y, b.getNumSamples());

        if (vaderTypeFading && ! vaderTypeFade.isSmoothing())
        {
            vaderType = vaderToType;
            vaderTypeFading = false;
            vaderTypeFade.setCurrentAndTargetValue (1.0f);
        }

        vaderLevel.setGainDecibels (params.vaderPedalLevel);
        run (vaderLevel, b);
    });
}

namespace
{
    // The drive knob (0..10) as the shapers' amount (a) and the extra push of its top
    // stretch (m).
    struct VaderDrive { float a, m; };

    inline VaderDrive vaderDriveTerms (float d) noexcept
    {
        const auto u = juce::jlimit (0.0f, 1.0f, d / 10.0f);
        const auto v = u / 0.45f;
        const auto w = juce::jlimit (0.0f, 1.0f, v);
        const auto e = juce::jmax (v - 1.0f, 0.0f);
        const auto m = 1.0f + 1.1f * std::pow (e, 1.5f);
        const auto a = w < 0.5f ? 0.5f * w : 0.25f + 1.5f * (w - 0.5f);
        return { a, m };
    }

    // One step of the "KEL" slew limiter, at whatever rate it runs: the input followed by at
    // most r a sample, and the drive its limited value gets.
    inline float slewStep (float& state, float input, float r, float a, float m) noexcept
    {
        const auto limited = state - r > input ? state - r : juce::jmin (state + r, input);
        state = limited;

        auto wv = (7.0f * a + 1.0f) * m * limited;
        if (limited <= 0.0f)
            wv *= 0.7f;   // the negative half is driven less
        return wv;
    }
} // namespace

// Each mode's filters before its shaper run at the host rate, the shapers (and the slew
// limiter, whose step shrinks with the rate so that its slope stays) in the pedal's span,
// both modes side by side while they crossfade; the drive terms of each host sample hold
// for its samples in the span.
void AmpChain::runVader (float* y, size_t n) noexcept
{
    const bool fading = vaderTypeFading;
    const bool slewInUse = fading ? (vaderFromType || vaderToType) : vaderType;
    const bool polyInUse = fading ? (! vaderFromType || ! vaderToType) : ! vaderType;

    auto* amount = crunchScratch.getWritePointer (0);   // a
    auto* push = crunchScratch.getWritePointer (1);     // m
    auto* weight = crunchScratch.getWritePointer (2);   // the mode crossfade
    auto* poly = crunchScratch.getWritePointer (3);
    auto* slew = crunchScratch.getWritePointer (4);

    auto highPass = vaderPolyHighPass, lowPeak = vaderPolyLowPeak;
    auto lowShelf = vaderSlewLowShelf, midPeak = vaderSlewMidPeak, presence = vaderSlewPresencePeak;
    const bool driveMoving = vaderDriveSmoothed.isSmoothing();
    const auto steadyTerms = vaderDriveTerms (vaderDriveSmoothed.getTargetValue());   // one pow a block at rest
    for (size_t i = 0; i < n; ++i)
    {
        const auto [a, m] = driveMoving ? vaderDriveTerms (vaderDriveSmoothed.getNextValue()) : steadyTerms;
        amount[i] = a;
        push[i] = m;
        weight[i] = fading ? vaderTypeFade.getNextValue() : 1.0f;

        const auto x = y[i];
        if (polyInUse)
            poly[i] = (float) lowPeak.processSample (highPass.processSample ((double) x));
        if (slewInUse)
            slew[i] = presence.processSample (midPeak.processSample (lowShelf.processSample (x)));
    }
    vaderPolyHighPass = highPass;
    vaderPolyLowPeak = lowPeak;
    vaderSlewLowShelf = lowShelf;
    vaderSlewMidPeak = midPeak;
    vaderSlewPresencePeak = presence;

    const auto factor = (size_t) vaderSpan.factor();
    auto* fastPoly = fastScratch.getWritePointer (0);
    auto* fastSlew = fastScratch.getWritePointer (1);

    // A mode not in use leaves its signal's states clear, so that it comes back from silence.
    if (polyInUse)
        vaderSpan.oversampler.up (0, poly, fastPoly, n);
    else
        vaderSpan.oversampler.resetSignal (0);
    if (slewInUse)
        vaderSpan.oversampler.up (1, slew, fastSlew, n);
    else
        vaderSpan.oversampler.resetSignal (1);

    if (polyInUse)
        vaderShapePoly (fastPoly, amount, push, n, factor);
    if (slewInUse)
        vaderShapeSlew (fastSlew, amount, push, n, factor);

    if (polyInUse)
        vaderSpan.oversampler.down (0, fastPoly, poly, n);
    if (slewInUse)
        vaderSpan.oversampler.down (1, fastSlew, slew, n);

    if (slewInUse)
    {
        auto air = vaderSlewAirPeak;
        for (size_t i = 0; i < n; ++i)
            slew[i] = air.processSample (slew[i]) * vaderSlewTrim;
        vaderSlewAirPeak = air;
    }

    for (size_t i = 0; i < n; ++i)
    {
        if (! fading)
        {
            y[i] = vaderType ? slew[i] : poly[i];
        }
        else
        {
            const auto s = vaderFromType ? slew[i] : poly[i];
            const auto t = vaderToType ? slew[i] : poly[i];
            y[i] = s + (t - s) * weight[i];
        }
    }
}

// "UREI": the polynomial and its tanh on the span's samples; each host sample's gain holds for
// its samples in the span (spread out first, so that the loop over the span vectorises).
void AmpChain::vaderShapePoly (float* x, const float* amount, const float* push, size_t n, size_t factor) noexcept
{
    const auto m = factor * n;
    auto* held = fastScratch.getWritePointer (3);
    for (size_t i = 0; i < n; ++i)
        std::fill (held + factor * i, held + factor * (i + 1), (1.0f + 12.0f * amount[i]) * push[i]);
    for (size_t j = 0; j < m; ++j)
    {
        const auto q = juce::jlimit (-1.0f, 1.0f, x[j]) * held[j];
        const auto q2 = q * q;
        x[j] = q + 0.2f * q2 - 0.6f * q2 * q + 0.4f * q2 * q2 * q;
    }
    shapers::tanhInPlace (x, m);
    for (size_t j = 0; j < m; ++j)
        x[j] *= vaderPolyTrim;
}

// "KEL": the slew limiter and its tanh on the span's samples, blended with the clean signal by
// the drive's amount. The limiter's state never depends on the tanh, so the tanh can wait for
// the block.
void AmpChain::vaderShapeSlew (float* x, const float* amount, const float* push, size_t n, size_t factor) noexcept
{
    const auto m = factor * n;
    auto* drive = fastScratch.getWritePointer (2);
    auto state = vaderSlewState;
    for (size_t i = 0; i < n; ++i)
    {
        const auto a = amount[i], mm = push[i];
        const auto r = 0.5f / ((20.0f * a * mm + 1.0f) * (float) factor);
        for (size_t j = factor * i; j < factor * (i + 1); ++j)
            drive[j] = slewStep (state, x[j], r, a, mm);
    }
    vaderSlewState = state;

    shapers::tanhInPlace (drive, m);
    for (size_t i = 0; i < n; ++i)
    {
        const auto a = amount[i];
        const auto scale = 1.0f + 0.4f * a * push[i];
        for (size_t j = factor * i; j < factor * (i + 1); ++j)
            x[j] = a * drive[j] / scale + (1.0f - a) * x[j];
    }
}
void AmpChain::updateVaderFilters (float drive)
{
    if (! (sampleRate > 0.0))
        return;

    const auto d = std::isfinite (drive) ? drive : 0.0f;
    const auto u = juce::jlimit (0.0f, 1.0f, d / 10.0f);

    setFilterCoefficients (vaderSlewAirPeak, Coeffs::makePeakFilter (sampleRate, 5000.0f, 0.3f, dbToGain (3.0f * u)));
    setFilterCoefficients (vaderSlewPresencePeak,
                           Coeffs::makePeakFilter (sampleRate, 5000.0f, 0.707f, dbToGain (3.0f * u + 2.0f)));
    setFilterCoefficients (vaderSlewLowShelf, Coeffs::makeLowShelf (sampleRate, 90.0f, 0.3f, dbToGain (6.0f * u)));
    vaderFilterDrive = drive;
}

//==============================================================================
void AmpChain::setPedalFixedCoefficients()
{
    const auto fs = sampleRate;
    setFilterCoefficients (eleMidPeak, Coeffs::makePeakFilter (fs, 1200.0f, 0.8f, dbToGain (1.5f)));
    vaderPolyHighPass.setCoefficients (Coeffs::Precise::makeHighPass (fs, 15.0, 1.0));
    vaderPolyLowPeak.setCoefficients (Coeffs::Precise::makePeakFilter (fs, 45.0, 0.1, juce::Decibels::decibelsToGain (5.0)));
    setFilterCoefficients (vaderSlewMidPeak, Coeffs::makePeakFilter (fs, 1500.0f, 0.707f, dbToGain (2.0f)));
}

void AmpChain::updatePedalFilters (const EngineParams& params)
{
    const auto fs = sampleRate;

    if (cacheChanged (cacheEleHpf, 250.0f))
        setFilterCoefficients (eleHpf, Coeffs::makeHighPass (fs, 250.0f, 0.7f));

    const auto toneFrequency = 400.0f + 3600.0f * params.durudeziPedalTone / 10.0f;
    const auto toneQ = 0.7f + 0.50000006f * params.durudeziPedalTone / 10.0f;
    const bool frequencyMoved = cacheChanged (cacheEleToneFrequency, toneFrequency);
    const bool qMoved = cacheChanged (cacheEleToneQ, toneQ);
    if (frequencyMoved || qMoved)
        setFilterCoefficients (eleTone, Coeffs::makeLowPass (fs, toneFrequency, toneQ));

    const auto biteDb = 12.0f * params.durudeziPedalBite / 10.0f;
    if (cacheChanged (cacheEleBite, biteDb))
        setFilterCoefficients (eleBite, Coeffs::makePeakFilter (fs, 2300.0f, 0.7f, dbToGain (biteDb)));

    setFilterCoefficients (eleLowPass, Coeffs::makeLowPass (fs, 4000.0f, 0.7f));
}

void AmpChain::updateSnapTimes (const EngineParams& params)
{
    const auto s = juce::jlimit (0.0f, 100.0f, params.snapPedalSnap) / 100.0f;
    const auto attackMs = s <= 0.5f ? 1.0f + 4.0f * s : 3.0f + 74.0f * (s - 0.5f);
    const auto releaseMs = s <= 0.5f ? 30.0f + 300.0f * s : 180.0f + 640.0f * (s - 0.5f);
    snapDetector.setAttackTime (attackMs);
    snapDetector.setReleaseTime (releaseMs);
}
