// The CLEAN and CRUNCH amplifier channels, master drive, power amplifier, sag and the
// tone, depth and presence filters, plus the chain's coefficient update.
#include "dsp/amp/AmpChain.h"
#include "dsp/amp/AmpChainDetail.h"
#include "dsp/core/FastShapers.h"
#include "dsp/core/VectorTanh.h"
#include "dsp/core/WideLanes.h"

#include <cmath>

using namespace ampchaindetail;

namespace
{
const float channelOutputTrim = std::pow (10.0f, -0.65f);

// One sample of the CRUNCH preamp's recurrences, the same at the host rate and oversampled:
// the input blended towards its shelf by the gain, and the stage mix and bias amount that
// the envelope sets.
struct CrunchTerms
{
    float blended, mix, c;
};

template <typename Shelf, typename Envelope>
inline CrunchTerms crunchTerms (float x, float blend, Shelf& shelf, Envelope& envelope) noexcept
{
    const auto h = shelf.processSample (x);
    const auto e = juce::jlimit (0.0f, 1.0f, envelope.processSample (x));
    return { x + blend * (h - x), 0.6f + 0.25f * std::pow (e, 0.55f), juce::jlimit (0.0f, 0.12f, 0.08f * e + 0.01f) };
}

// The gain each sample of a block gets, as applyGain would give it.
void gainValues (juce::dsp::Gain<float>& gain, float* g, size_t n) noexcept
{
    if (gain.isSmoothing())
    {
        for (size_t i = 0; i < n; ++i)
            g[i] = gain.processSample (1.0f);
    }
    else
    {
        std::fill (g, g + n, gain.getGainLinear());
    }
}
} // namespace

// The master drive, last in each preamp's second span: the pre-master gain and the tube
// shaper, k of each host sample holding for its fast samples (one k for the block while the
// master rests, so that the loop vectorises).
static void runMaster (float* fast, size_t n, size_t factor, float preMaster, const float* k, bool steady) noexcept
{
    const auto m = factor * n;
    if (steady)
    {
        const auto a = 1.22f * k[0];
        const auto rational = [] (float v) { return v * (v * v + 27.0f) / (9.0f * v * v + 27.0f + 1.0e-6f); };
        const auto atZero = rational (0.085f * a);
        eachValue (m, [=] (size_t j) { fast[j] = 0.955f * (rational (a * (fast[j] * preMaster + 0.085f)) - atZero); });
        return;
    }
    for (size_t i = 0; i < n; ++i)
        for (size_t j = factor * i; j < factor * (i + 1); ++j)
            fast[j] = tubeShape (fast[j] * preMaster, k[i]);
}

//==============================================================================
// The stages keep the arithmetic, order and per-sample smoothing of one block call each;
// consecutive filters run in one pass per sample (with the block call's end-of-block
// snapping), and stateless steps with a constant gain run in loops that vectorise.
void AmpChain::processAmplifier (Block& block, const EngineParams& params)
{
    const auto n = block.getNumSamples();

    // The tone values for this (sub-)block.
    bassSmoothed.setTargetValue (params.ampBass);
    midSmoothed.setTargetValue (params.ampMid);
    trebleSmoothed.setTargetValue (params.ampTreble);
    presenceSmoothed.setTargetValue (params.ampPresence);
    depthSmoothed.setTargetValue (params.ampDepth);

    const auto bass = blockValue (bassSmoothed, n);
    const auto mid = blockValue (midSmoothed, n);
    const auto treble = blockValue (trebleSmoothed, n);
    const auto presence = blockValue (presenceSmoothed, n);
    const auto depth = blockValue (depthSmoothed, n);

    auto* y = block.getChannelPointer (0);

    const auto masterTarget = params.ampMaster <= 5.0f ? 1.0f : 1.0f + (params.ampMaster - 5.0f) * 2.6f / 5.0f;
    masterDrive.setTargetValue (masterTarget);

    // Each preamp ends in the power span, which holds its last stages, the master, the tone
    // after it and the power amplifier.
    if (activeChannel)
    {
        AmpBlockValues v;
        prepareCrunchBlock (params, bass, mid, treble, v);
        processCrunchPreamp (y, n, v);
        runSpanTone (crunchToneSpan, crunchToneTwin, (size_t) crunchPowerSpan.factor(), n);
    }
    else
    {
        prepareCleanBlock (params, bass, mid, treble);
        processCleanPreamp (y, n);
        runSpanTone (cleanToneSpan, cleanToneTwin, (size_t) cleanPowerSpan.factor(), n);
    }

    processPowerAmp (y, n, params);
    channelPadDelay.process (y, n);
    processSag (y, n, params);

    const auto fs = sampleRate;

    // Depth and presence.
    const auto depthDb = 2.4f * depth;
    const auto presenceDb = 1.8f * presence;
    const auto edgeDb = juce::jmax (presence - 5.0f, 0.0f);
    if (cacheChanged (cacheDepth, depthDb))
        setFilterCoefficients (depthPeak, Coeffs::makePeakFilter (fs, 90.0f, 0.5f, dbToGain (depthDb)));
    if (cacheChanged (cachePresence, presenceDb))
        setFilterCoefficients (presencePeak, Coeffs::makePeakFilter (fs, 5000.0f, 0.5f, dbToGain (presenceDb)));
    if (cacheChanged (cachePresenceEdge, edgeDb))
        setFilterCoefficients (presenceEdgePeak, Coeffs::makePeakFilter (fs, 1630.0f, 0.5f, dbToGain (edgeDb)));

    // The CRUNCH presence peaks (coefficients set with the preamp's), then depth and presence.
    if (activeChannel)
        runCascade (y, n, crunchNotch2400, crunchNotch5500, crunchMid2Peak, crunchTreble2Peak,
                    depthPeak, presencePeak, presenceEdgePeak);
    else
        runCascade (y, n, depthPeak, presencePeak, presenceEdgePeak);

    // Channel output.
    channelOutputGain.setGainDecibels (activeChannel ? params.ampCh2Output - 1.0f : params.ampCh1Output + 1.5f);
    applyGain (channelOutputGain, y, n);
    juce::FloatVectorOperations::multiply (y, channelOutputTrim, (int) n);
}

void AmpChain::prepareCleanBlock (const EngineParams& params, float bass, float mid, float treble)
{
    const auto fs = sampleRate;

    const auto vol1Target = juce::jlimit (0.0f, 1.0f, params.ampKnob1 / 10.0f);
    if (! cleanVol1BlendReady)
    {
        cleanVol1Blend.setCurrentAndTargetValue (vol1Target);
        cleanVol1BlendReady = true;
    }
    cleanVol1Blend.setTargetValue (vol1Target);

    brightBlend.setTargetValue (params.ampBright ? 1.0f : 0.0f);
    cleanVol1Gain.setGainDecibels (1.8f * params.ampKnob1 - 6.0f);

    const auto bassDb = 2.4f * bass - 16.0f;
    const auto midDb = 3.2f * mid - 22.0f;
    const auto trebleDb = 2.0f * treble - 12.0f;
    if (cacheChanged (cacheCleanBass, bassDb))
        setFilterCoefficients (cleanBassShelf, Coeffs::makeLowShelf (fs, 150.0f, 0.7f, dbToGain (bassDb)));
    if (cacheChanged (cacheCleanMid, midDb))
        setFilterCoefficients (cleanMidPeak, Coeffs::makePeakFilter (fs, 600.0f, 0.5f, dbToGain (midDb)));
    if (cacheChanged (cacheCleanTreble, trebleDb))
        setFilterCoefficients (cleanTrebleShelf, Coeffs::makeHighShelf (fs, 2500.0f, 0.7f, dbToGain (trebleDb)));

    cleanVol2Gain.setGainDecibels (3.5f * params.ampKnob2);
}

void AmpChain::prepareCrunchBlock (const EngineParams& params, float bass, float mid, float treble, AmpBlockValues& v)
{
    const auto fs = sampleRate;

    djentBlend.setTargetValue (params.ampDjent ? 1.0f : 0.0f);

    const auto bassDb = 2.0f * bass - 10.0f;
    const auto midDb = mid <= 5.0f ? 1.5f * mid - 7.5f : 3.0f * (mid - 5.0f);
    const auto trebleDb = juce::jlimit (-12.0f, 12.0f, 3.0f * (treble - 5.0f));
    if (cacheChanged (cacheCrunchBass, bassDb))
        setFilterCoefficients (crunchBassPeak, Coeffs::makePeakFilter (fs, 150.0f, 0.7f, dbToGain (bassDb)));
    if (cacheChanged (cacheCrunchMid, midDb))
        setFilterCoefficients (crunchMidPeak, Coeffs::makePeakFilter (fs, 750.0f, 0.35f, dbToGain (midDb)));
    if (cacheChanged (cacheCrunchTreble, trebleDb))
        setFilterCoefficients (crunchTreblePeak, Coeffs::makePeakFilter (fs, 3500.0f, 0.6f, dbToGain (trebleDb)));

    const auto gain = params.ampKnob1;
    const auto bloom = params.ampKnob2;

    const auto blendTarget = juce::jlimit (0.0f, 1.0f, gain / 10.0f);
    if (! crunchGainBlendReady)
    {
        crunchGainBlend.setCurrentAndTargetValue (blendTarget);
        crunchGainBlendReady = true;
    }
    crunchGainBlend.setTargetValue (blendTarget);

    v.stage1Gain = 1.0f + 0.042f * gain;
    v.stage2Gain = 1.0f + 0.021f * gain;
    v.bloomDrive = 1.0f + 0.0588f * bloom;

    crunchPreGain.setGainLinear (1.0f + 1.47f * gain);
    bloomGain.setGainDecibels (2.45f * bloom);

    // CRUNCH presence peaks.
    const auto mid2Frequency = mid < 5.0f ? 400.0f : 700.0f;
    const auto mid2Db = mid < 5.0f ? 0.96f * mid - 4.8f : 0.8f * (mid - 5.0f);
    const bool frequencyMoved = cacheChanged (cacheCrunchMid2Frequency, mid2Frequency);
    const bool gainMoved = cacheChanged (cacheCrunchMid2Gain, mid2Db);
    if (frequencyMoved || gainMoved)
        setFilterCoefficients (crunchMid2Peak, Coeffs::makePeakFilter (fs, mid2Frequency, 0.6f, dbToGain (mid2Db)));

    const auto treble2Db = treble <= 5.0f ? 0.4f * treble - 2.0f : 0.576f * (treble - 5.0f);
    if (cacheChanged (cacheCrunchTreble2, treble2Db))
        setFilterCoefficients (crunchTreble2Peak, Coeffs::makePeakFilter (fs, 3200.0f, 0.4f, dbToGain (treble2Db)));
}

void AmpChain::processCleanPreamp (float* y, size_t n) noexcept
{
    // The volume shelf runs sample by sample (no end-of-block snapping), the bright
    // shelf as a block call.
    auto shelf = cleanVol1Shelf;
    auto bright = brightShelf;
    const auto shelvesSample = [&shelf, &bright] (float x, float s, float brightness)
    {
        x = x + s * (shelf.processSample (x) - x);
        const auto b = bright.processSample (x);
        return x + brightness * (b - x);
    };

    if (cleanVol1Blend.isSmoothing() || brightBlend.isSmoothing())
    {
        for (size_t i = 0; i < n; ++i)
        {
            const auto s = cleanVol1Blend.getNextValue();
            y[i] = shelvesSample (y[i], s, brightBlend.getNextValue());
        }
    }
    else
    {
        // At rest both give their targets every sample.
        const auto s = cleanVol1Blend.getTargetValue();
        const auto brightness = brightBlend.getTargetValue();
        for (size_t i = 0; i < n; ++i)
            y[i] = shelvesSample (y[i], s, brightness);
    }
    cleanVol1Shelf = shelf;
    keepSnapped (brightShelf, bright);

    // The first tube stage in a span of its own; the tone stack after it at the host rate.
    applyGain (cleanVol1Gain, y, n);
    auto* fast = fastScratch.getWritePointer (0);
    const auto m = (size_t) cleanStageSpan.factor() * n;
    cleanStageSpan.oversampler.up (0, y, fast, n);
    shapeInPlace (cleanShaper1, fast, m);
    cleanStageSpan.oversampler.down (0, fast, y, n);

    runCascade (y, n, cleanBassShelf, cleanMidPeak);

    // The second tube stage, the trim and the master open the power span.
    applyGain (cleanVol2Gain, y, n);
    const auto trim = cleanTrimGain.getGainLinear();
    openPowerSpan (cleanPowerSpan, y, n, [this, trim] (float* f, size_t count, size_t)
    {
        eachValue (count, [this, f, trim] (size_t j) { f[j] = cleanShaper2.processSample (f[j]) * trim; });
    });
}

void AmpChain::processCrunchPreamp (float* y, size_t n, const AmpBlockValues& v) noexcept
{
    // The tight peak runs on a copy that is blended in, then the input low-pass.
    auto djent = djentPeak;
    auto inputLowPass = crunchInputLowPass;
    for (size_t i = 0; i < n; ++i)
    {
        const auto x = y[i];
        const auto d = djent.processSample (x);
        y[i] = inputLowPass.processSample (x + djentBlend.getNextValue() * (d - x));
    }
    djent.snapToZero();
    inputLowPass.snapToZero();
    djentPeak = djent;
    crunchInputLowPass = inputLowPass;

    // The two tube stages run in a span, given their linear input and the bias each sample's
    // envelope sets (both go up through the same filters, so they stay aligned); the
    // recurrences (shelf, envelope, blend ramp, bloom) and the stage mix run at the host rate,
    // delayed by the whole samples nearest the span's delay (the bloom path is a slow blend
    // under the stages; a fraction of a sample there is not heard).
    const auto factor = (size_t) crunchStageSpan.factor();
    const auto m = factor * n;
    auto* mix = crunchScratch.getWritePointer (0);     // t
    auto* biasA = crunchScratch.getWritePointer (1);
    auto* bloom = crunchScratch.getWritePointer (2);   // tanh (bloomDrive x)
    auto* stageIn = crunchScratch.getWritePointer (3);

    auto shelf = cleanVol1Shelf;   // sample by sample: no snapping
    auto envelope = crunchEnvelope;
    for (size_t i = 0; i < n; ++i)
    {
        const auto x = y[i];
        const auto t = crunchTerms (x, crunchGainBlend.getNextValue(), shelf, envelope);
        mix[i] = t.mix;

        // Each stage subtracts the tanh of its own bias, so silence gives exactly zero.
        biasA[i] = 0.6f * (t.c + 0.045f);
        bloom[i] = v.bloomDrive * x;
        stageIn[i] = v.stage1Gain * t.blended;
    }
    cleanVol1Shelf = shelf;
    crunchEnvelope = envelope;

    auto* stage = fastScratch.getWritePointer (0);
    auto* fastBias = fastScratch.getWritePointer (1);
    auto* biasTanh = fastScratch.getWritePointer (2);
    crunchStageSpan.oversampler.up (0, stageIn, stage, n);
    crunchStageSpan.oversampler.up (1, biasA, fastBias, n);

    for (size_t j = 0; j < m; ++j)
    {
        stage[j] = 1.5f * (stage[j] + fastBias[j]);
        biasTanh[j] = 1.5f * fastBias[j];
    }
    shapers::tanhInPlace (stage, m);
    shapers::tanhInPlace (biasTanh, m);

    for (size_t j = 0; j < m; ++j)
    {
        // The second stage's bias, 0.6 (0.5 c - 0.02), from the first's, 0.6 (c + 0.045).
        const auto biasD = 0.5f * fastBias[j] - 0.0255f;
        stage[j] = 2.0f * (v.stage2Gain * (stage[j] - biasTanh[j]) + biasD);
        biasTanh[j] = 2.0f * biasD;
    }
    shapers::tanhInPlace (stage, m);
    shapers::tanhInPlace (biasTanh, m);
    for (size_t j = 0; j < m; ++j)
        stage[j] -= biasTanh[j];

    crunchStageSpan.oversampler.down (0, stage, stageIn, n);

    crunchBloomDelay.process (bloom, n);
    crunchMixDelay.process (mix, n);
    tanhInPlace (bloom, n);

    auto bloomValue = bloomState;
    for (size_t i = 0; i < n; ++i)
    {
        const auto w = 0.25f * bloom[i] + 0.75f * bloomValue;
        bloomValue = w;
        const auto t = mix[i];
        y[i] = t * stageIn[i] + (1.0f - t) * w;
    }
    bloomState = bloomValue;

    runCascade (y, n, crunchFocusPeak, preampHighPass, preampLowPass);
    applyGain (crunchPreGain, y, n);

    // The clipper, its high-pass and the last tanh, then the master, open the power span.
    auto* bloomLevel = crunchScratch.getWritePointer (1);
    gainValues (bloomGain, bloomLevel, n);
    openPowerSpan (crunchPowerSpan, y, n, [this, bloomLevel] (float* f, size_t count, size_t spanFactor)
    {
        shapers::powerLawClipInPlace (f, count);
        auto highPass = crunchClipHighPass;
        for (size_t j = 0; j < count; ++j)
            f[j] = (float) highPass.processSample (f[j]) * bloomLevel[j / spanFactor];
        crunchClipHighPass = highPass;
        shapeInPlace (crunchShaper, f, count);
    });
}

// The power span's start: a preamp's last stages (`stages` on the span's samples), then the
// pre-master gain and the master drive; the span's signal is left in fastScratch.
template <typename Stages>
void AmpChain::openPowerSpan (Span& span, float* y, size_t n, Stages&& stages) noexcept
{
    const auto factor = (size_t) span.factor();
    auto* k = crunchScratch.getWritePointer (4);
    const bool steadyMaster = ! masterDrive.isSmoothing();
    forEachSmoothed (masterDrive, n, [k] (size_t i, float value) { k[i] = value; });

    auto* fast = fastScratch.getWritePointer (0);
    span.oversampler.up (0, y, fast, n);
    stages (fast, factor * n, factor);
    runMaster (fast, n, factor, preMasterGain.getGainLinear(), k, steadyMaster);
}

// The tone after the master, inside the power span. Its band below half the host rate comes
// down, goes through the tone filters at the host rate (their response there stays what it
// was) and goes back up as the difference the filters made; the span's signal, run through
// the twin of that round trip at the span's rate, takes it. So the power amplifier hears the
// tone as the host-rate filters make it, and above half the host rate the master's own
// harmonics, without a fold between the two shapers.
void AmpChain::runSpanTone (Span& tone, halfband::SpanRateTwin& twin, size_t factor, size_t n) noexcept
{
    auto* fast = fastScratch.getWritePointer (0);
    auto* low = crunchScratch.getWritePointer (0);
    auto* change = crunchScratch.getWritePointer (1);

    tone.oversampler.down (0, fast, low, n);
    std::copy (low, low + n, change);
    if (activeChannel)
        runCascade (change, n, crunchBassPeak, crunchMidPeak, crunchTreblePeak);
    else
        runCascade (change, n, cleanPostShelf, cleanPostPeak, cleanTrebleShelf);
    for (size_t i = 0; i < n; ++i)
        change[i] -= low[i];

    auto* changeUp = fastScratch.getWritePointer (1);
    tone.oversampler.up (0, change, changeUp, n);
    const auto m = factor * n;
    twin.process (fast, m);
    for (size_t j = 0; j < m; ++j)
        fast[j] += changeUp[j];
}

AmpChain::PowerAmpDrives AmpChain::startPowerAmpBlock (const EngineParams& params) noexcept
{
    // Follows the raw knob, block by block.
    const auto k = (activeChannel ? 5.0f : 3.0f) * params.ampMaster / 10.0f;
    powerBlend.setTargetValue (params.ampPowerAmp6L6 ? 1.0f : 0.0f);
    return { 1.0f + k, 1.0f + 0.75f * k };
}

void AmpChain::processPowerAmp (float* y, size_t n, const EngineParams& params) noexcept
{
    // The models at the end of the channel's power span (AmpShapers.h); both come down side by
    // side, and the 6973's filters run at the host rate.
    const auto drives = startPowerAmpBlock (params);
    auto& span = activeChannel ? crunchPowerSpan : cleanPowerSpan;
    const auto m = (size_t) span.factor() * n;
    auto* x = fastScratch.getWritePointer (0);   // what the tone left in the span

    // The 6973 model only while it is heard.
    if (! powerBlend.isSmoothing() && powerBlend.getTargetValue() <= 0.0f)
    {
        poweramp::el84Shapes (activeChannel, drives.el84, x, m);
        span.oversampler.down (0, x, y, n);
        span.oversampler.resetSignal (1);
        for (auto* section : { &tubeBassShelf, &tubeMidPeak, &tubeTrebleShelf })
            section->reset();
        return;
    }

    auto* tube = fastScratch.getWritePointer (1);
    poweramp::bothShapes (activeChannel, drives.el84, drives.tube6973, x, tube, fastScratch.getWritePointer (2), m);

    auto* b = dryScratch.getWritePointer (0);
    span.oversampler.down (0, x, y, n);
    span.oversampler.down (1, tube, b, n);

    runCascade (b, n, tubeBassShelf, tubeMidPeak, tubeTrebleShelf);

    forEachSmoothed (powerBlend, n, [y, b] (size_t i, float p) { y[i] = y[i] + p * (b[i] - y[i]); });
}

void AmpChain::processSag (float* y, size_t n, const EngineParams& params) noexcept
{
    const bool sagOn = params.sagAmount > 0.01f;

    // Off keeps the last amount, so the effect fades out at the strength it had.
    if (sagOn)
        sagAmountHeld = juce::jlimit (0.0f, 10.0f, params.sagAmount);

    sagAmountSmoother.setTargetValue (sagAmountHeld);
    sagOnSmoother.setTargetValue (sagOn ? 1.0f : 0.0f);

    auto envelope = sagEnvelope;   // a local copy keeps the state in registers
    const auto sagSample = [&envelope] (float x, float amount, float on)
    {
        const auto env = envelope.processSample (x);
        const auto gain = juce::jmax (1.0f - 4.0f * env * (amount / 10.0f - 0.5f), 0.1f);
        return x + on * (x * gain - x);
    };

    if (sagAmountSmoother.isSmoothing() || sagOnSmoother.isSmoothing())
    {
        for (size_t i = 0; i < n; ++i)
        {
            const auto amount = sagAmountSmoother.getNextValue();
            const auto on = sagOnSmoother.getNextValue();
            y[i] = sagSample (y[i], amount, on);
        }
    }
    else
    {
        const auto amount = sagAmountSmoother.getTargetValue();
        const auto on = sagOnSmoother.getTargetValue();
        for (size_t i = 0; i < n; ++i)
            y[i] = sagSample (y[i], amount, on);
    }

    sagEnvelope = envelope;
}

//==============================================================================
void AmpChain::setChannelFixedCoefficients()
{
    const auto fs = sampleRate;
    setFilterCoefficients (cleanVol1Shelf, Coeffs::makeHighShelf (fs, 2200.0f, 0.707f, dbToGain (12.0f)));
    setFilterCoefficients (brightShelf, Coeffs::makeHighShelf (fs, 3000.0f, 0.5f, dbToGain (8.0f)));
    setFilterCoefficients (cleanPostShelf, Coeffs::makeLowShelf (fs, 150.0f, 0.7f, dbToGain (1.5f)));
    setFilterCoefficients (cleanPostPeak, Coeffs::makePeakFilter (fs, 1500.0f, 0.5f, dbToGain (2.0f)));
    setFilterCoefficients (djentPeak, Coeffs::makePeakFilter (fs, 320.0f, 2.0f, dbToGain (-2.0f)));
    setFilterCoefficients (crunchFocusPeak, Coeffs::makePeakFilter (fs, 1200.0f, 1.2f, dbToGain (5.0f)));
    crunchClipHighPass.setCoefficients (Coeffs::Precise::makeHighPass ((double) crunchPowerSpan.factor() * fs, 35.0, 1.0));
    setFilterCoefficients (tubeBassShelf, Coeffs::makeLowShelf (fs, 120.0f, 0.7f, dbToGain (2.0f)));
    setFilterCoefficients (tubeMidPeak, Coeffs::makePeakFilter (fs, 850.0f, 0.9f, dbToGain (3.0f)));
    setFilterCoefficients (tubeTrebleShelf, Coeffs::makeHighShelf (fs, 4200.0f, 0.7f, dbToGain (-1.25f)));
    setFilterCoefficients (crunchNotch2400, Coeffs::makePeakFilter (fs, 2400.0f, 3.0f, dbToGain (-4.0f)));
    setFilterCoefficients (crunchNotch5500, Coeffs::makePeakFilter (fs, 5500.0f, 3.1f, dbToGain (-4.0f)));
}

void AmpChain::updateFilters (const EngineParams& params)
{
    // Without a usable rate every coefficient stays as it is (and stale) until one arrives.
    if (! (sampleRate > 0.0 && std::isfinite (sampleRate)))
        return;

    const auto fs = sampleRate;

    if (fixedCoefficientsStale)
    {
        setFixedCoefficients();
        vaderFilterDrive = -1000.0f;   // the drive-dependent VADER filters follow on next use
        fixedCoefficientsStale = false;
    }

    if (cacheChanged (cacheAmpHpfOff, 40.0f))
        setFilterCoefficients (ampHpfOff, Coeffs::makeHighPass (fs, 40.0f, 0.707f));
    if (cacheChanged (cacheAmpHpfOn, 180.0f))
        setFilterCoefficients (ampHpfOn, Coeffs::makeHighPass (fs, 180.0f, 0.707f));

    // Kept current although it is not part of the signal.
    if (cacheChanged (cacheInputHpf, params.hpfInputNew))
        setFilterCoefficients (inputHpf, Coeffs::makeHighPass (fs, params.hpfInputNew, 0.707f));

    if (cacheChanged (cachePreampHighPass, params.preampHighPassFreq))
        setFilterCoefficients (preampHighPass, Coeffs::makeHighPass (fs, params.preampHighPassFreq, 0.7f));

    const auto lowPassFrequency = params.preampLowPassFreq < 10.0f
                                      ? 10.0f
                                      : (float) juce::jmin ((double) params.preampLowPassFreq, 18000.0, 0.45 * fs);
    if (cacheChanged (cachePreampLowPass, lowPassFrequency))
        setFilterCoefficients (preampLowPass, Coeffs::makeLowPass (fs, lowPassFrequency, 0.7f));

    const auto inputLowPassFrequency = (float) juce::jmin (0.45 * fs, 10000.0);
    if (cacheChanged (cacheCrunchInputLowPass, inputLowPassFrequency))
        setFilterCoefficients (crunchInputLowPass, Coeffs::makeLowPass (fs, inputLowPassFrequency, 0.707f));

    updatePedalFilters (params);

    if (cacheChanged (cacheVoicingPeak2150, activeChannel ? 4.0f : 3.0f))
        retuneVoicingPeak2150();

    updateSnapTimes (params);
}
