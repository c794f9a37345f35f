// The CLEAN and CRUNCH amplifier channels, master drive, power amplifier, sag and the
// tone, depth and presence filters, plus the chain's coefficient update.
#include "AmpChain.h"
#include "AmpChainDetail.h"

#include <cmath>

using namespace AmpChainDetail;

//==============================================================================
float tubeShape (float x, float k) noexcept
{
    // The rational is odd, so rational (0) is 0. Large inputs grow as v / 9 rather than levelling
    // off.
    const auto rational = [] (float v) { return v * (v * v + 27.0f) / (9.0f * v * v + 27.0f + 1.0e-6f); };

    // The 0.085 offset moves the operating point off centre, so positive and negative swings shape
    // unevenly. Subtracting rational (z0) brings x = 0 back to exactly 0. With k = 1, a = 1.22 and
    // z0 is about 0.104.
    const auto a = 1.22f * k;
    const auto z = a * (x + 0.085f);
    const auto z0 = 0.085f * a;
    return 0.955f * (rational (z) - rational (z0));
}

// Each shaper subtracts its own value at zero (written as the same expression) so that
// silence stays exactly zero.
float el84ShapeCrunch (float x) noexcept
{
    // The limits are uneven because of the bias of -0.1. Large positive x tends to 1 + tanh (0.2),
    // about 1.197. Large negative x tends to about -0.803.
    return std::tanh (2.0f * (x - 0.1f)) - std::tanh (2.0f * (0.0f - 0.1f));
}

float el84ShapeClean (float x) noexcept
{
    // A gentler slope of 0.9 with a bias of +0.05. The limits are about +0.955 and -1.045, so the
    // asymmetry runs the other way from the CRUNCH shape.
    return std::tanh (0.9f * (x + 0.05f)) - std::tanh (0.9f * (0.0f + 0.05f));
}

float shape6973 (float x, float c) noexcept
{
    // The small-signal gain is 1 + 0.18 c. The term w rises and then falls back toward 0 for large
    // u, and c (clamped to 0..2) blends in tanh. With the 1.1 used by processPowerAmp, large
    // inputs settle near 1.6 * 0.55 = 0.88. With c = 0 they fold back to 0.
    c = juce::jlimit (0.0f, 2.0f, c);
    const auto u = (1.0f + 0.18f * c) * x / 1.6f;
    const auto w = u / (1.0f + (0.65f + 0.25f * c) * u * u);
    return 1.6f * (w + 0.5f * c * (std::tanh (u) - w));
}

//==============================================================================
void AmpChain::processAmplifier (Block& block, const EngineParams& params)
{
    const auto n = block.getNumSamples();

    // Step 9: the tone values for this (sub-)block.
    bassSmoothed.setTargetValue (params.ampBass);
    midSmoothed.setTargetValue (params.ampMid);
    trebleSmoothed.setTargetValue (params.ampTreble);
    presenceSmoothed.setTargetValue (params.ampPresence);
    depthSmoothed.setTargetValue (params.ampDepth);

    // One value per knob for the whole (sub-)block. Every coefficient update below is gated by
    // cacheChanged on a value derived from these, so a knob that holds still recomputes nothing.
    const auto bass = blockValue (bassSmoothed, n);
    const auto mid = blockValue (midSmoothed, n);
    const auto treble = blockValue (trebleSmoothed, n);
    const auto presence = blockValue (presenceSmoothed, n);
    const auto depth = blockValue (depthSmoothed, n);

    const auto fs = sampleRate;

    // activeChannel true means CRUNCH. The djent peak runs on a copy in altScratch, and djentBlend
    // crossfades toward it sample by sample, so toggling djent ramps instead of cutting the filter
    // in or out.
    if (activeChannel)
    {
        djentBlend.setTargetValue (params.ampDjent ? 1.0f : 0.0f);
        copyInto (altScratch, block);
        auto copy = scratchBlock (altScratch, n);
        run (djentPeak, copy);
        blendInto (block, copy, djentBlend);

        // Worked values with the knobs at 0, 5 and 10. Bass gives -10, 0 and +10 dB. Mid gives
        // -7.5, 0 and +15 dB. Treble gives -15, 0 and +15 before the clamp, so -12, 0 and +12 dB.
        // These three peaks run in step 11, after the master, not before the preamp.
        const auto bassDb = 2.0f * bass - 10.0f;
        const auto midDb = mid <= 5.0f ? 1.5f * mid - 7.5f : 3.0f * (mid - 5.0f);
        const auto trebleDb = juce::jlimit (-12.0f, 12.0f, 3.0f * (treble - 5.0f));
        if (cacheChanged (cacheCrunchBass, bassDb))
            setFilterCoefficients (crunchBassPeak, Coeffs::makePeakFilter (fs, 150.0f, 0.7f, dbToGain (bassDb)));
        if (cacheChanged (cacheCrunchMid, midDb))
            setFilterCoefficients (crunchMidPeak, Coeffs::makePeakFilter (fs, 750.0f, 0.35f, dbToGain (midDb)));
        if (cacheChanged (cacheCrunchTreble, trebleDb))
            setFilterCoefficients (crunchTreblePeak, Coeffs::makePeakFilter (fs, 3500.0f, 0.6f, dbToGain (trebleDb)));

        processCrunchPreamp (block, params.ampKnob1, params.ampKnob2);

        // Knob 2 at 10 gives +24.5 dB into crunchShaper.
        bloomGain.setGainDecibels (2.45f * params.ampKnob2);
        run (bloomGain, block);
        run (crunchShaper, block);
    }
    else
    {
        processCleanPreamp (block, params, bass, mid, treble);
    }

    // Step 10: master drive.
    run (preMasterGain, block);
    // The master drive stays 1 up to 5, then rises linearly to 3.6 at 10. For example, 7.5 gives 1
    // + 2.5 * 0.52 = 2.3. It is read once per sample below, so a change ramps inside the block.
    masterDrive.setTargetValue (params.ampMaster <= 5.0f ? 1.0f : 1.0f + (params.ampMaster - 5.0f) * 2.6f / 5.0f);
    {
        auto* y = block.getChannelPointer (0);
        for (size_t i = 0; i < n; ++i)
            y[i] = tubeShape (y[i], masterDrive.getNextValue());
    }

    // Step 11: tone after the master.
    if (activeChannel)
    {
        // These use the coefficients set before the CRUNCH preamp ran in this same call.
        run (crunchBassPeak, block);
        run (crunchMidPeak, block);
        run (crunchTreblePeak, block);
    }
    else
    {
        // processCleanPreamp sets cleanTrebleShelf's coefficients, but the shelf runs only here,
        // after the master.
        run (cleanPostShelf, block);
        run (cleanPostPeak, block);
        run (cleanTrebleShelf, block);
    }

    processPowerAmp (block, params);   // step 12
    processSag (block, params);        // step 13

    // Step 14: CRUNCH presence peaks.
    if (activeChannel)
    {
        run (crunchNotch2400, block);
        run (crunchNotch5500, block);

        // Mid below 5 uses 400 Hz at 0.96 mid - 4.8 dB, so 0 gives -4.8 dB. Mid from 5 uses 700 Hz
        // at 0.8 (mid - 5) dB, so 10 gives +4 dB. Both give 0 dB near 5.
        const auto mid2Frequency = mid < 5.0f ? 400.0f : 700.0f;
        const auto mid2Db = mid < 5.0f ? 0.96f * mid - 4.8f : 0.8f * (mid - 5.0f);
        // Both caches are checked before the `||`. This way a frequency change cannot
        // short-circuit the gain cache, and both always record this block's values.
        const bool frequencyMoved = cacheChanged (cacheCrunchMid2Frequency, mid2Frequency);
        const bool gainMoved = cacheChanged (cacheCrunchMid2Gain, mid2Db);
        if (frequencyMoved || gainMoved)
            setFilterCoefficients (crunchMid2Peak, Coeffs::makePeakFilter (fs, mid2Frequency, 0.6f, dbToGain (mid2Db)));

        // Treble 0 gives -2 dB, 5 gives 0 dB, and 10 gives +2.88 dB.
        const auto treble2Db = treble <= 5.0f ? 0.4f * treble - 2.0f : 0.576f * (treble - 5.0f);
        if (cacheChanged (cacheCrunchTreble2, treble2Db))
            setFilterCoefficients (crunchTreble2Peak, Coeffs::makePeakFilter (fs, 3200.0f, 0.4f, dbToGain (treble2Db)));

        run (crunchMid2Peak, block);
        run (crunchTreble2Peak, block);
    }

    // Step 15: depth and presence.
    const auto depthDb = 2.4f * depth;
    // At 10, depth gives +24 dB at 90 Hz and presence +18 dB at 5 kHz. The 1630 Hz edge only
    // boosts above presence 5: presence 8 gives +3 dB.
    const auto presenceDb = 1.8f * presence;
    const auto edgeDb = juce::jmax (presence - 5.0f, 0.0f);
    if (cacheChanged (cacheDepth, depthDb))
        setFilterCoefficients (depthPeak, Coeffs::makePeakFilter (fs, 90.0f, 0.5f, dbToGain (depthDb)));
    if (cacheChanged (cachePresence, presenceDb))
        setFilterCoefficients (presencePeak, Coeffs::makePeakFilter (fs, 5000.0f, 0.5f, dbToGain (presenceDb)));
    if (cacheChanged (cachePresenceEdge, edgeDb))
        setFilterCoefficients (presenceEdgePeak, Coeffs::makePeakFilter (fs, 1630.0f, 0.5f, dbToGain (edgeDb)));
    run (depthPeak, block);
    run (presencePeak, block);
    run (presenceEdgePeak, block);

    // Step 16: channel output.
    channelOutputGain.setGainDecibels (activeChannel ? params.ampCh2Output - 1.0f : params.ampCh1Output + 1.5f);
    // CRUNCH trims its output by 1 dB, and CLEAN raises its output by 1.5 dB.
    run (channelOutputGain, block);
    // A fixed factor of 10^-0.65, about 0.224 or -13 dB, applied to both channels.
    block.multiplyBy (std::pow (10.0f, -0.65f));
}

void AmpChain::processCleanPreamp (Block& block, const EngineParams& params, float bass, float mid, float treble)
{
    const auto n = block.getNumSamples();
    const auto fs = sampleRate;
    auto* y = block.getChannelPointer (0);

    // On the first call the ready flag makes the blend jump to the knob, instead of ramping from
    // the smoother's starting value.
    const auto vol1Target = juce::jlimit (0.0f, 1.0f, params.ampKnob1 / 10.0f);
    if (! cleanVol1BlendReady)
    {
        cleanVol1Blend.setCurrentAndTargetValue (vol1Target);
        cleanVol1BlendReady = true;
    }
    cleanVol1Blend.setTargetValue (vol1Target);

    // Volume 1 at 10 adds the full +12 dB shelf at 2.2 kHz, and at 0 leaves the signal dry. The
    // CRUNCH preamp also runs this same filter object, so its state carries across channel
    // switches.
    for (size_t i = 0; i < n; ++i)
    {
        const auto s = cleanVol1Blend.getNextValue();
        const auto x = y[i];
        y[i] = x + s * (cleanVol1Shelf.processSample (x) - x);
    }

    brightBlend.setTargetValue (params.ampBright ? 1.0f : 0.0f);
    copyInto (dryScratch, block);
    auto copy = scratchBlock (dryScratch, n);
    run (brightShelf, copy);
    blendInto (block, copy, brightBlend);

    // Volume 1 sets -6 dB at 0 and +12 dB at 10 into the first shaper.
    cleanVol1Gain.setGainDecibels (1.8f * params.ampKnob1 - 6.0f);
    run (cleanVol1Gain, block);
    run (cleanShaper1, block);

    // Knob 5 gives bass -4 dB, mid -6 dB and treble -2 dB. Knob 10 gives +8, +10 and +8 dB.
    const auto bassDb = 2.4f * bass - 16.0f;
    const auto midDb = 3.2f * mid - 22.0f;
    const auto trebleDb = 2.0f * treble - 12.0f;
    if (cacheChanged (cacheCleanBass, bassDb))
        setFilterCoefficients (cleanBassShelf, Coeffs::makeLowShelf (fs, 150.0f, 0.7f, dbToGain (bassDb)));
    if (cacheChanged (cacheCleanMid, midDb))
        setFilterCoefficients (cleanMidPeak, Coeffs::makePeakFilter (fs, 600.0f, 0.5f, dbToGain (midDb)));
    if (cacheChanged (cacheCleanTreble, trebleDb))
        setFilterCoefficients (cleanTrebleShelf, Coeffs::makeHighShelf (fs, 2500.0f, 0.7f, dbToGain (trebleDb)));
    run (cleanBassShelf, block);
    run (cleanMidPeak, block);

    // Volume 2 at 10 drives the second shaper with +35 dB.
    cleanVol2Gain.setGainDecibels (3.5f * params.ampKnob2);
    run (cleanVol2Gain, block);
    run (cleanShaper2, block);
    run (cleanTrimGain, block);
}

void AmpChain::processCrunchPreamp (Block& block, float gain, float bloom)
{
    const auto n = block.getNumSamples();
    auto* y = block.getChannelPointer (0);

    run (crunchInputLowPass, block);

    // Gain 10 blends the input fully into the 2.2 kHz shelf output h before stage 1. Like the
    // CLEAN blend, it jumps to its target on the first call.
    const auto blendTarget = juce::jlimit (0.0f, 1.0f, gain / 10.0f);
    if (! crunchGainBlendReady)
    {
        crunchGainBlend.setCurrentAndTargetValue (blendTarget);
        crunchGainBlendReady = true;
    }
    crunchGainBlend.setTargetValue (blendTarget);

    // Gain 10 gives stage gains of 1.42 and 1.21. Bloom 10 gives a drive of 1.588.
    const auto stage1Gain = 1.0f + 0.042f * gain;
    const auto stage2Gain = 1.0f + 0.021f * gain;
    const auto bloomDrive = 1.0f + 0.0588f * bloom;

    for (size_t i = 0; i < n; ++i)
    {
        const auto x = y[i];
        const auto m = crunchGainBlend.getNextValue();
        const auto h = cleanVol1Shelf.processSample (x);
        // The envelope is clamped to 0..1. At e = 0, t is 0.6 and v is 0.01. At e = 1, t is 0.85
        // and v is 0.09. Louder playing therefore weights the two-stage path more heavily against
        // the bloom path.
        const auto e = juce::jlimit (0.0f, 1.0f, crunchEnvelope.processSample (0, x));
        const auto t = 0.6f + 0.25f * std::pow (e, 0.55f);
        const auto v = juce::jlimit (0.0f, 0.12f, 0.08f * e + 0.01f);

        // A one-pole smoother of tanh with a DC gain of 0.25 / (1 - 0.75) = 1. bloomState carries
        // it across samples and blocks.
        const auto w = 0.25f * std::tanh (bloomDrive * x) + 0.75f * bloomState;
        bloomState = w;

        // Each stage subtracts the tanh of its own bias, so silence gives exactly zero.
        const auto biasA = 0.6f * (v + 0.045f);
        // At e = 0, biasA is 0.033 and biasD is -0.009.
        const auto stage1 = std::tanh (1.5f * (stage1Gain * (x + m * (h - x)) + biasA)) - std::tanh (1.5f * biasA);
        const auto biasD = 0.6f * (0.5f * v - 0.02f);
        const auto stage2 = std::tanh (2.0f * (stage2Gain * stage1 + biasD)) - std::tanh (2.0f * biasD);

        y[i] = t * stage2 + (1.0f - t) * w;
    }

    run (crunchFocusPeak, block);
    run (preampHighPass, block);
    run (preampLowPass, block);

    // Gain 10 gives 15.7, about +23.9 dB, into the curve below.
    crunchPreGain.setGainLinear (1.0f + 1.47f * gain);
    run (crunchPreGain, block);

    for (size_t i = 0; i < n; ++i)
    {
        const auto x = y[i];
        // The sign is kept while the magnitude is raised to the power 1.08, then passed through
        // the same rational as tubeShape. For example, x = 2 gives e of about 2.11 and an output
        // of about 0.99.
        const auto e = std::copysign (std::pow (std::abs (x), 1.08f), x);
        y[i] = e * (e * e + 27.0f) / (9.0f * e * e + 27.0f + 1.0e-6f);
    }

    // Removes content below 35 Hz, including the offset that the biased stages create once signal
    // is present.
    run (crunchClipHighPass, block);
}

void AmpChain::processPowerAmp (Block& block, const EngineParams& params)
{
    const auto n = block.getNumSamples();

    // Follows the raw knob, block by block.
    const auto k = (activeChannel ? 5.0f : 3.0f) * params.ampMaster / 10.0f;
    // The power amp drive k follows the channel. CRUNCH gives 0.5 master, so 10 yields an EL84
    // drive of 6 and a 6973 drive of 4.75. CLEAN gives 0.3 master, so 10 yields 4 and 3.25.
    powerBlend.setTargetValue (params.ampPowerAmp6L6 ? 1.0f : 0.0f);

    copyInto (dryScratch, block);
    auto copy = scratchBlock (dryScratch, n);
    auto* a = block.getChannelPointer (0);
    auto* b = copy.getChannelPointer (0);

    const auto el84Drive = 1.0f + k;
    const auto drive6973 = 1.0f + 0.75f * k;

    // Both power amps are computed for every sample, so switching to 6L6 crossfades between two
    // running signals instead of starting one cold.
    for (size_t i = 0; i < n; ++i)
    {
        const auto x = a[i];
        a[i] = activeChannel ? el84ShapeCrunch (el84Drive * x) : el84ShapeClean (el84Drive * x);
        b[i] = shape6973 (drive6973 * x, 1.1f);
    }

    // The tube voicing applies to the 6973 path only: +2 dB at 120 Hz, +3 dB at 850 Hz and -1.25
    // dB at 4.2 kHz.
    run (tubeBassShelf, copy);
    run (tubeMidPeak, copy);
    run (tubeTrebleShelf, copy);

    for (size_t i = 0; i < n; ++i)
    {
        const auto p = powerBlend.getNextValue();
        a[i] = a[i] + p * (b[i] - a[i]);
    }
}

void AmpChain::processSag (Block& block, const EngineParams& params)
{
    const bool sagOn = params.sagAmount > 0.01f;

    // Off keeps the last amount, so the effect fades out at the strength it had.
    if (sagOn)
        sagAmountHeld = juce::jlimit (0.0f, 10.0f, params.sagAmount);

    // The gain is max (1 - 4 env (amount / 10 - 0.5), 0.1). Amount 5 leaves the signal unchanged.
    // Amount 10 gives 1 - 2 env, which floors at 0.1 once env reaches 0.45. Amounts below 5 boost
    // instead.
    sagAmountSmoother.setTargetValue (sagAmountHeld);
    sagOnSmoother.setTargetValue (sagOn ? 1.0f : 0.0f);

    auto* y = block.getChannelPointer (0);
    for (size_t i = 0; i < block.getNumSamples(); ++i)
    {
        const auto amount = sagAmountSmoother.getNextValue();
        const auto on = sagOnSmoother.getNextValue();
        const auto x = y[i];
        const auto env = sagEnvelope.processSample (0, x);
        const auto gain = juce::jmax (1.0f - 4.0f * env * (amount / 10.0f - 0.5f), 0.1f);
        // sagOnSmoother fades the effect in and out rather than switching it.
        y[i] = x + on * (x * gain - x);
    }
}

// A blend of 0 keeps the block and 1 takes the other signal. The smoother advances one step per
// sample of block, so the other signal must be at least as long.
void AmpChain::blendInto (Block& block, const Block& other, juce::SmoothedValue<float>& amount) noexcept
{
    auto* y = block.getChannelPointer (0);
    const auto* o = other.getChannelPointer (0);
    for (size_t i = 0; i < block.getNumSamples(); ++i)
    {
        const auto s = amount.getNextValue();
        y[i] = y[i] + s * (o[i] - y[i]);
    }
}

//==============================================================================
void AmpChain::setChannelFixedCoefficients()
{
    const auto fs = sampleRate;
    // Fixed frequencies and gains, so only the sample rate changes these.
    setFilterCoefficients (cleanVol1Shelf, Coeffs::makeHighShelf (fs, 2200.0f, 0.707f, dbToGain (12.0f)));
    setFilterCoefficients (brightShelf, Coeffs::makeHighShelf (fs, 3000.0f, 0.5f, dbToGain (8.0f)));
    setFilterCoefficients (cleanPostShelf, Coeffs::makeLowShelf (fs, 150.0f, 0.7f, dbToGain (1.5f)));
    setFilterCoefficients (cleanPostPeak, Coeffs::makePeakFilter (fs, 1500.0f, 0.5f, dbToGain (2.0f)));
    setFilterCoefficients (djentPeak, Coeffs::makePeakFilter (fs, 320.0f, 2.0f, dbToGain (-2.0f)));
    setFilterCoefficients (crunchFocusPeak, Coeffs::makePeakFilter (fs, 1200.0f, 1.2f, dbToGain (5.0f)));
    setFilterCoefficients (crunchClipHighPass, Coeffs::makeHighPass (fs, 35.0f, 1.0f));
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

    // The fixed coefficients are rebuilt once here, after something marks them stale, and only
    // once a usable rate exists.
    if (fixedCoefficientsStale)
    {
        setFixedCoefficients();
        vaderFilterDrive = -1000.0f;   // the drive-dependent VADER filters follow on next use
        fixedCoefficientsStale = false;
    }

    // The values are constant, so these compute only when the caches have been marked stale.
    if (cacheChanged (cacheAmpHpfOff, 40.0f))
        setFilterCoefficients (ampHpfOff, Coeffs::makeHighPass (fs, 40.0f, 0.707f));
    if (cacheChanged (cacheAmpHpfOn, 180.0f))
        setFilterCoefficients (ampHpfOn, Coeffs::makeHighPass (fs, 180.0f, 0.707f));

    // Kept current although it is not part of the signal.
    if (cacheChanged (cacheInputHpf, params.hpfInputNew))
        setFilterCoefficients (inputHpf, Coeffs::makeHighPass (fs, params.hpfInputNew, 0.707f));

    if (cacheChanged (cachePreampHighPass, params.preampHighPassFreq))
        setFilterCoefficients (preampHighPass, Coeffs::makeHighPass (fs, params.preampHighPassFreq, 0.7f));

    // The corner is clamped to between 10 Hz and the smaller of 18 kHz and 0.45 fs. At 44.1 kHz
    // the cap is 18 kHz, and at 32 kHz it is 14.4 kHz.
    const auto lowPassFrequency = params.preampLowPassFreq < 10.0f
                                      ? 10.0f
                                      : (float) juce::jmin ((double) params.preampLowPassFreq, 18000.0, 0.45 * fs);
    if (cacheChanged (cachePreampLowPass, lowPassFrequency))
        setFilterCoefficients (preampLowPass, Coeffs::makeLowPass (fs, lowPassFrequency, 0.7f));

    // 10 kHz at usual rates. At 16 kHz the limit is 7.2 kHz, keeping the corner below half the
    // rate.
    const auto inputLowPassFrequency = (float) juce::jmin (0.45 * fs, 10000.0);
    if (cacheChanged (cacheCrunchInputLowPass, inputLowPassFrequency))
        setFilterCoefficients (crunchInputLowPass, Coeffs::makeLowPass (fs, inputLowPassFrequency, 0.707f));

    updatePedalFilters (params);

    // The cached 4 or 3 encodes the channel, so the peak is retuned only after a channel change or
    // stale caches.
    if (cacheChanged (cacheVoicingPeak2150, activeChannel ? 4.0f : 3.0f))
        retuneVoicingPeak2150();

    updateSnapTimes (params);
}
