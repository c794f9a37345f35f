// Input gain, amplifier high-pass, noise gate and the three pedals.
#include "dsp/amp/AmpChain.h"
#include "dsp/amp/AmpChainDetail.h"
#include "dsp/amp/SnapGains.h"
#include "dsp/core/FastShapers.h"
#include "dsp/core/WideLanes.h"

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
        if (openDb != gateOpenDb)
        {
            const auto closeDb = openDb - 6.0f;
            gateOpenDb = openDb;
            gateOpenPower = juce::square (dbToGain (openDb));
            gateClosePower = juce::square (dbToGain (closeDb));
        }
        openPower = gateOpenPower;
        closePower = gateClosePower;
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
// The three pedals at rest off: one delay of their spans' sum stands for their three (each
// whole samples and a section), which keeps the chain's timing for a third of the work. It
// parts from the three in series only by a little phase at the top of the band, so the two
// hand over by a crossfade: while any pedal fades, the pedals' output (each pedal behind its
// own switch, as ever) is mixed with the board's delay by the square of the largest of the
// pedals' weights, which is 0 when all rest off and 1 once one rests on. Each line runs only
// while it is heard and takes up from what it would have heard (TwinHistory); the pedals' own
// lines, idle under the board's delay, take up the board's input through the off pedals
// before them.
void AmpChain::processPedals (Block& block, const EngineParams& params)
{
    Smoother* const switches[] = { &snapOn, &eleOn, &vaderOn };
    const bool wanted[] = { params.snapPedalOn, params.durudeziPedalOn, params.vaderPedalOn };
    bool allRestOff = true, oneRestsOn = false;
    for (size_t k = 0; k < 3; ++k)
    {
        auto& on = *switches[k];
        on.setTargetValue (wanted[k] ? 1.0f : 0.0f);
        const bool resting = ! on.isSmoothing();
        allRestOff = allRestOff && resting && on.getCurrentValue() <= offLimit && on.getTargetValue() <= offLimit;
        oneRestsOn = oneRestsOn || (resting && on.getCurrentValue() >= fullyOnLimit && on.getTargetValue() >= fullyOnLimit);
    }

    // At the host rate the pedals' delays are nothing: the pedals alone.
    const bool board = snapSpan.factor() > 1;
    const auto n = block.getNumSamples();
    auto* y = block.getChannelPointer (0);
    auto* delayed = boardScratch.getWritePointer (0);
    auto* weight = boardScratch.getWritePointer (1);

    // Lines taken up from the history before this block, which then joins it.
    const bool boardHeard = board && ! oneRestsOn;
    if (boardHeard && ! boardDelayWarm)
        boardHistory.prime (boardDelay);
    boardDelayWarm = boardHeard;
    if (pedalLinesStale && ! allRestOff)
        takeUpPedalLines();
    if (board)
        boardHistory.keep (y, n);

    if (board && allRestOff)
    {
        boardDelay.process (y, n);
        pedalLinesStale = true;
        for (auto* span : { &snapSpan, &eleSpan, &vaderSpan })
            span->oversampler.reset();
        return;
    }

    if (boardHeard)
    {
        std::copy (y, y + n, delayed);
        boardDelay.process (delayed, n);

        // The largest of the weights the pedals' crossfades take this block (from copies of
        // their switches), squared: the board's delay gives way slowly as a pedal comes in.
        std::fill (weight, weight + n, 0.0f);
        for (const auto* on : switches)
        {
            auto values = *on;
            for (size_t i = 0; i < n; ++i)
                weight[i] = std::max (weight[i], values.getNextValue());
        }
        for (size_t i = 0; i < n; ++i)
            weight[i] = weight[i] * weight[i];
    }

    processSnapPedal (block, params);
    processElePedal (block, params);
    processVaderPedal (block, params);

    if (boardHeard)
        for (size_t i = 0; i < n; ++i)
            y[i] = delayed[i] + (y[i] - delayed[i]) * weight[i];
}

void AmpChain::takeUpPedalLines() noexcept
{
    // The board's input history before this block, through each off pedal's delay in turn.
    auto heard = boardHistory.samples;
    for (auto* span : { &snapSpan, &eleSpan, &vaderSpan })
    {
        span->history.samples = heard;
        span->history.warm = false;
        span->bandDelayHistory.samples = heard;
        span->bandDelay.reset();
        span->bandDelay.process (heard.data(), heard.size());
        span->bandDelayHistory.warm = true;   // primed: it ran the history from silence
    }
    pedalLinesStale = false;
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
        // (e / threshold)^(-5/6); below it the gain is exactly 1. The detector runs through
        // the block first, then the gains go four at a time (snapGains).
        const auto threshold = std::pow (10.0f, thresholdDb / 20.0f);
        auto* envelope = crunchScratch.getWritePointer (0);
        auto detector = snapDetector;
        for (size_t i = 0; i < n; ++i)
            envelope[i] = detector.processSample (y[i]);
        snapDetector = detector;

        snapOutput.setGainDecibels (params.snapPedalOutput - 2.0f);
        const bool gainsAtRest = ! snapMakeup.isSmoothing() && ! snapOutput.isSmoothing();
        snapGains (envelope, y, n, threshold, 1.0f / threshold, gainsAtRest ? snapMakeup.getGainLinear() : 1.0f,
                   gainsAtRest ? snapOutput.getGainLinear() : 1.0f);
        if (! gainsAtRest)
        {
            run (snapMakeup, b);
            run (snapOutput, b);
        }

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
                y[i] = midPeak.processSample (eleDrive.processSample (hpf.processSample (y[i])));
        }
        else
        {
            const auto drive = eleDrive.getGainLinear();   // what a gain at rest gives every sample
            for (size_t i = 0; i < n; ++i)
                y[i] = midPeak.processSample (hpf.processSample (y[i]) * drive);
        }
        keepSnapped (eleHpf, hpf);
        keepSnapped (eleMidPeak, midPeak);

        inSpan (eleSpan, y, n, fastScratch.getWritePointer (0), [this] (float* f, size_t m) { shapeInPlace (eleShaper, f, m); });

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

    // A drive at rest gives the same terms every sample: one pow a block, and the shapers run
    // with constants.
    const bool driveSteady = ! vaderDriveSmoothed.isSmoothing();
    if (driveSteady)
    {
        const auto terms = vaderDriveTerms (vaderDriveSmoothed.getTargetValue());
        amount[0] = terms.a;
        push[0] = terms.m;
    }
    else
    {
        for (size_t i = 0; i < n; ++i)
        {
            const auto [a, m] = vaderDriveTerms (vaderDriveSmoothed.getNextValue());
            amount[i] = a;
            push[i] = m;
        }
    }
    if (fading)
        for (size_t i = 0; i < n; ++i)
            weight[i] = vaderTypeFade.getNextValue();

    // Each mode's filters as one cascade over the block; they run sample by sample, so their
    // states stay unsnapped.
    if (polyInUse)
    {
        std::copy (y, y + n, poly);
        PreciseBiquad* const sections[] = { &vaderPolyHighPass, &vaderPolyLowPeak };
        runPreciseBiquadCascade (poly, n, sections, std::size (sections), nullptr, 0, false);
    }
    if (slewInUse)
    {
        std::copy (y, y + n, slew);
        runCascadeUnsnapped (slew, n, vaderSlewLowShelf, vaderSlewMidPeak, vaderSlewPresencePeak);
    }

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
        vaderShapePoly (fastPoly, amount, push, n, factor, driveSteady);
    if (slewInUse)
        vaderShapeSlew (fastSlew, amount, push, n, factor, driveSteady);

    // One mode alone comes down straight into the block.
    if (polyInUse)
        vaderSpan.oversampler.down (0, fastPoly, fading ? poly : y, n);
    if (slewInUse)
    {
        auto* out = fading ? slew : y;
        vaderSpan.oversampler.down (1, fastSlew, out, n);
        runCascadeUnsnapped (out, n, vaderSlewAirPeak);
        const auto trim = vaderSlewTrim;
        for (size_t i = 0; i < n; ++i)
            out[i] = out[i] * trim;
    }

    if (fading)
    {
        for (size_t i = 0; i < n; ++i)
        {
            const auto s = vaderFromType ? slew[i] : poly[i];
            const auto t = vaderToType ? slew[i] : poly[i];
            y[i] = s + (t - s) * weight[i];
        }
    }
}

namespace
{
    // One value as a lane set of one, so that a loop written over lanes runs its last values
    // with the same operations.
    struct OneLane
    {
        using F = float;
        static float load (const float* p) noexcept { return *p; }
        static void store (float* p, float v) noexcept { *p = v; }
        static float splat (float v) noexcept { return v; }
        static float pick (bool mask, float a, float b) noexcept { return mask ? a : b; }
    };

    // The body and the index are local copies, so that what the body holds stays in registers.
    template <int lanes, typename Body>
    KELTAV_LANES_INLINE size_t eachLanes (size_t j, size_t m, Body body) noexcept
    {
        for (; j + lanes <= m; j += lanes)
            body (FloatLanes<lanes> {}, j);
        return j;
    }

    template <typename Body>
    KELTAV_WIDE_LANES size_t eachWideLanes (size_t m, const Body& body) noexcept
    {
        return eachLanes<8> (0, m, body);
    }

    // body (L, j) over the values j of [0, m), a vector of lane set L at a time: eight lanes
    // where the processor has them, then four, then one. Each value goes through the same
    // operations (no fused multiply-add), so every width gives the same bits.
    template <typename Body>
    inline void eachSpanValue (size_t m, const Body& body) noexcept
    {
        auto j = hasWideLanes ? eachWideLanes (m, body) : (size_t) 0;
        j = eachLanes<4> (j, m, body);
        for (; j < m; ++j)
            body (OneLane {}, j);
    }

    // A value for every lane, loaded as a vector: a splat in the body itself would be built
    // anew for every vector (GCC does not take eight-lane inserts out of the loop).
    struct Splat
    {
        explicit Splat (float v) noexcept { values.fill (v); }
        template <typename L>
        KELTAV_LANES_INLINE typename L::F get() const noexcept { return L::load (values.data()); }
        std::array<float, 8> values;
    };

    // The "UREI" polynomial of x held to +-1 at gain g (the drive's), before its tanh.
    template <typename L>
    KELTAV_LANES_INLINE typename L::F vaderPolynomial (typename L::F x, typename L::F g) noexcept
    {
        const auto one = L::splat (1.0f), minusOne = L::splat (-1.0f);
        const auto q = L::pick (x < minusOne, minusOne, L::pick (one < x, one, x)) * g;
        const auto q2 = q * q;
        return q + L::splat (0.2f) * q2 - L::splat (0.6f) * q2 * q + L::splat (0.4f) * q2 * q2 * q;
    }
} // namespace

// "UREI": the polynomial and its tanh on the span's samples; each host sample's gain holds for
// its samples in the span (spread out first, so that the loop over the span vectorises). A
// drive at rest: one gain for the block (amount and push hold it in their first values).
void AmpChain::vaderShapePoly (float* x, const float* amount, const float* push, size_t n, size_t factor,
                               bool steady) noexcept
{
    const auto m = factor * n;
    if (steady)
    {
        const Splat g ((1.0f + 12.0f * amount[0]) * push[0]);
        eachSpanValue (m, [x, g] (auto lanes, size_t j)
        {
            using L = decltype (lanes);
            L::store (x + j, vaderPolynomial<L> (L::load (x + j), g.get<L>()));
        });
    }
    else
    {
        auto* held = fastScratch.getWritePointer (3);
        for (size_t i = 0; i < n; ++i)
            std::fill (held + factor * i, held + factor * (i + 1), (1.0f + 12.0f * amount[i]) * push[i]);
        eachSpanValue (m, [x, held] (auto lanes, size_t j)
        {
            using L = decltype (lanes);
            L::store (x + j, vaderPolynomial<L> (L::load (x + j), L::load (held + j)));
        });
    }
    shapers::tanhInPlace (x, m);
    const Splat trim (vaderPolyTrim);
    eachSpanValue (m, [x, trim] (auto lanes, size_t j)
    {
        using L = decltype (lanes);
        L::store (x + j, L::load (x + j) * trim.get<L>());
    });
}

// "KEL": the slew limiter and its tanh on the span's samples, blended with the clean signal by
// the drive's amount. The limiter's state never depends on the tanh, so the tanh can wait for
// the block; nor does the drive of its limited value, which goes in a pass of its own. A
// drive at rest: one set of terms for the block (amount and push hold it in their first values).
void AmpChain::vaderShapeSlew (float* x, const float* amount, const float* push, size_t n, size_t factor,
                               bool steady) noexcept
{
    const auto m = factor * n;
    auto* drive = fastScratch.getWritePointer (2);
    auto state = vaderSlewState;
    const auto rate = [factor] (float a, float mm) { return 0.5f / ((20.0f * a * mm + 1.0f) * (float) factor); };
    const auto limit = [&state, drive, x] (size_t from, size_t to, float r)
    {
        for (size_t j = from; j < to; ++j)
        {
            // Below state - r, state - r; else the input, at most state + r (no branch: r >= 0).
            const auto upTo = juce::jmin (state + r, x[j]);
            state = state - r > upTo ? state - r : upTo;
            drive[j] = state;
        }
    };

    if (steady)
    {
        const auto a = amount[0], mm = push[0];
        limit (0, m, rate (a, mm));
        vaderSlewState = state;

        // The limited value's drive; the negative half is driven less.
        const Splat k ((7.0f * a + 1.0f) * mm);
        eachSpanValue (m, [drive, k] (auto lanes, size_t j)
        {
            using L = decltype (lanes);
            const auto limited = L::load (drive + j);
            const auto driven = k.get<L>() * limited;
            L::store (drive + j, L::pick (limited <= L::splat (0.0f), driven * L::splat (0.7f), driven));
        });
        shapers::tanhInPlace (drive, m);
        const Splat wet (a), scale (1.0f + 0.4f * a * mm), dry (1.0f - a);
        eachSpanValue (m, [x, drive, wet, scale, dry] (auto lanes, size_t j)
        {
            using L = decltype (lanes);
            L::store (x + j, wet.get<L>() * L::load (drive + j) / scale.get<L>() + dry.get<L>() * L::load (x + j));
        });
        return;
    }

    for (size_t i = 0; i < n; ++i)
        limit (factor * i, factor * (i + 1), rate (amount[i], push[i]));
    vaderSlewState = state;

    for (size_t i = 0; i < n; ++i)
    {
        const auto k = (7.0f * amount[i] + 1.0f) * push[i];
        for (size_t j = factor * i; j < factor * (i + 1); ++j)
            drive[j] = drive[j] <= 0.0f ? k * drive[j] * 0.7f : k * drive[j];
    }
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
