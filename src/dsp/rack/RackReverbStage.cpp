#include "dsp/rack/RackReverbStage.h"
#include "dsp/rack/RackHelpers.h"
#include "dsp/core/WideLanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

using namespace rackdsp;

namespace
{
constexpr float decaySumGain = 0.794328213f; // -2 dB
constexpr float tailSumGain = 0.562341273f;  // -5 dB

constexpr float engineLimit = 96.0f;
constexpr int filterSubBlock = 32;
// About 0.7 MB of lines per engine at 48 kHz (four times that at 192 kHz): cleared over
// roughly 80 ms after a switch-off, so that no block carries much of it.
constexpr int clearingFloatsPerSample = 96;

inline void resetRamp (juce::SmoothedValue<float>& ramp, double fs, double seconds, float value) noexcept
{
    ramp.reset (fs, seconds);
    ramp.setCurrentAndTargetValue (value);
}

// RampEnds::at for every sample of an n-sample block; a ramp at rest skips the division
// per sample (and adds its zero step, as at() does).
inline void fillRampValues (const RampEnds& r, int n, float* out) noexcept
{
    if (n <= 1)
    {
        out[0] = r.first;
        return;
    }

    const float delta = r.last - r.first;
    if (delta == 0.0f)
    {
        std::fill (out, out + n, r.first + delta);
        return;
    }

    for (int i = 0; i < n; ++i)
        out[i] = r.at (i, n);
}

// The same, each value clamped to [0, 1].
inline void fillUnitRampValues (const RampEnds& r, int n, float* out) noexcept
{
    fillRampValues (r, n, out);
    for (int i = 0; i < n; ++i)
        out[i] = clampf (out[i], 0.0f, 1.0f);
}

inline uint32_t bitsOf (float x) noexcept
{
    uint32_t u;
    std::memcpy (&u, &x, sizeof (u));
    return u;
}

// Limits an engine sample, or stands in the last good one for a non-finite sample.
inline float sanitiseSample (float y, float& lastGood, bool& fault) noexcept
{
    if (! isFiniteValue (y))
    {
        fault = true;
        return lastGood;
    }

    y = clampf (y, -engineLimit, engineLimit);
    lastGood = y;
    return y;
}

// sanitiseSample over a channel, times the gains. A channel without a fault (nearly
// always) takes plain loops that run in vector lanes; its last good sample is its last.
void sanitiseChannel (float* __restrict data, const float* __restrict gains, int n, float& lastGood, bool& fault) noexcept
{
    int nonFinite = 0;
    for (int i = 0; i < n; ++i)
        nonFinite |= std::abs (data[i]) <= std::numeric_limits<float>::max() ? 0 : 1;

    if (nonFinite != 0)
    {
        for (int i = 0; i < n; ++i)
            data[i] = gains[i] * sanitiseSample (data[i], lastGood, fault);
        return;
    }

    if (n > 0)
        lastGood = clampf (data[n - 1], -engineLimit, engineLimit);

    // Every sample finite: the processor's max and min clamp as clampf does.
    using L = FloatLanes<4>;
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const auto limited = L::lesserOf (L::splat (engineLimit), L::greaterOf (L::splat (-engineLimit), L::load (data + i)));
        L::store (data + i, L::load (gains + i) * limited);
    }
    for (; i < n; ++i)
        data[i] = gains[i] * clampf (data[i], -engineLimit, engineLimit);
}
} // namespace

//==============================================================================
RackReverbStage::RackReverbStage()
{
    for (auto* ramp : { &mixRamp, &tailRamp, &tailSendRamp, &tailLevelRamp, &enableRamp, &inputRamp, &gateRamp,
                        &highPassRamp, &lowPassRamp, &preDelayRamp, &decayRamp, &decayGainRamp, &tailGainRamp })
        ramp->setCurrentAndTargetValue (0.0f);
}
void RackReverbStage::WetFilter::setCutoff (float frequencyHz, double sampleRate) noexcept
{
    constexpr float resonance = 0.707f;
    g = static_cast<float> (std::tan (juce::MathConstants<double>::pi * frequencyHz / sampleRate));
    R2 = static_cast<float> (1.0 / resonance);
    h = static_cast<float> (1.0 / (1.0 + R2 * g + g * g));
}

template <bool highPass>
float RackReverbStage::WetFilter::step (float x, float& ls1, float& ls2) const noexcept
{
    const auto yHP = h * (x - ls1 * (g + R2) - ls2);
    const auto yBP = yHP * g + ls1;
    ls1 = yHP * g + yBP;
    const auto yLP = yBP * g + ls2;
    ls2 = yBP * g + yLP;
    return highPass ? yHP : yLP;
}

// As the filter's snapToZero after each run.
void RackReverbStage::WetFilter::store (float ls1, float ls2) noexcept
{
    juce::dsp::util::snapToZero (ls1);
    juce::dsp::util::snapToZero (ls2);
    s1 = ls1;
    s2 = ls2;
}

//==============================================================================
void RackReverbStage::prepare (const juce::dsp::ProcessSpec& spec)
{
    const double fs = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    preparedSampleRate = fs;

    // Buffers.
    maximumBlockSize = spec.maximumBlockSize;
    numChannels = spec.numChannels;
    for (auto* buffer : { &sendBuffer, &dryBuffer, &tailBuffer })
    {
        buffer->setSize ((int) numChannels, (int) maximumBlockSize);
        buffer->clear();
    }
    blockValueStore.assign ((size_t) numBlockValues * maximumBlockSize, 0.0f);

    // Pre-delay line.
    const int maxDelay = (int) std::ceil (fs * 0.205) + 8;
    preDelaySize = std::max (4, maxDelay + 1);
    preDelayBuffer.setSize ((int) numChannels, preDelaySize);
    preDelayBuffer.clear();
    preDelayPosition = preDelaySize - 1;
    preDelayWritten = preDelaySize;

    // Wet filters.
    for (int c = 0; c < 2; ++c)
    {
        wetHighPass[c].reset();
        wetLowPass[c].reset();
    }
    currentHighPassHz = currentLowPassHz = -1.0f;
    setWetFilterCutoffs (100.0f, 8000.0f);

    // Ramps.
    resetRamp (enableRamp, fs, 0.03, 0.0f);
    resetRamp (inputRamp, fs, 0.012, 1.0f);
    resetRamp (mixRamp, fs, 0.023, 0.0f);
    resetRamp (gateRamp, fs, 0.023, 1.0f);
    resetRamp (highPassRamp, fs, 0.023, 100.0f);
    resetRamp (lowPassRamp, fs, 0.023, 8000.0f);
    resetRamp (preDelayRamp, fs, 0.12, 22.0f);
    resetRamp (decayRamp, fs, 0.11, 0.5f);
    resetRamp (tailRamp, fs, 0.08, 0.0f);
    resetRamp (tailSendRamp, fs, 0.065, 0.0f);
    resetRamp (tailLevelRamp, fs, 0.08, 0.0f);

    // Pre-delay state.
    preDelayMsValue = 22.0f;
    preDelayTarget = tapADelay = tapBDelay = (float) (fs * 22.0 / 1000.0);
    preDelayCrossfadeLength = (int32_t) std::max (1LL, std::llround (0.06 * fs));
    preDelayCooldownLength = (int32_t) std::max (1LL, std::llround (0.006 * fs));
    preDelayCrossfadeRemaining = 0;
    preDelayCooldownRemaining = 0;
    tapAActive = true;

    // Engine parameter blocks.
    decayParams = RackReverbParams();
    applyDecayEngineProfile (decayParams);
    decayParams.preDelayMs = 0.0f;
    decayParams.decayMinSeconds = 0.1f;
    decayParams.decayMidSeconds = 4.0f;
    decayParams.decayMaxSeconds = 10.0f;
    tailParams = decayParams;
    applyTailEngineProfile (tailParams);
    decayParams.loop2Send = 0.32f;
    decayParams.loop2Level = 0.58f;
    decayParams.loop2DecaySeconds = 3.0f;

    // Fault recovery.
    resetRamp (decayGainRamp, fs, 0.12, 1.0f);
    resetRamp (tailGainRamp, fs, 0.12, 1.0f);
    std::fill (std::begin (lastGoodDecay), std::end (lastGoodDecay), 0.0f);
    std::fill (std::begin (lastGoodTail), std::end (lastGoodTail), 0.0f);
    recoveryLength = (int32_t) std::max (1LL, std::llround (0.9 * fs));
    decayRecoveryRemaining = tailRecoveryRemaining = 0;

    // Engines.
    decayEngine.prepare (fs);
    decayEngine.setParameters (decayParams);
    tailEngine.prepare (fs);
    tailEngine.setParameters (tailParams);

    // Switch state.
    holdSamples = 0;
    released = false;
}

void RackReverbStage::reset()
{
    clearingEngines = false;
    decayEngine.reset();
    tailEngine.reset();
    resetAllButEngines();
}

void RackReverbStage::resetAllButEngines()
{
    released = false;
    // Not cleared (a few hundred kilobytes at high rates): what it holds reads as zero
    // until written again.
    preDelayPosition = preDelaySize - 1;
    preDelayWritten = 0;
    for (int c = 0; c < 2; ++c)
    {
        wetHighPass[c].reset();
        wetLowPass[c].reset();
    }

    for (auto* ramp : { &gateRamp, &decayGainRamp, &tailGainRamp, &inputRamp })
        snapRamp (*ramp, 1.0f);

    std::fill (std::begin (lastGoodDecay), std::end (lastGoodDecay), 0.0f);
    std::fill (std::begin (lastGoodTail), std::end (lastGoodTail), 0.0f);
    decayRecoveryRemaining = tailRecoveryRemaining = 0;

    snapRamp (preDelayRamp, preDelayMsValue);
    tapADelay = tapBDelay = preDelayTarget;
    preDelayCrossfadeRemaining = 0;
    preDelayCooldownRemaining = 0;
    tapAActive = true;

    sendBuffer.clear();
    dryBuffer.clear();
    tailBuffer.clear();

    for (auto* ramp : { &tailRamp, &tailSendRamp, &tailLevelRamp })
        snapRamp (*ramp, 0.0f);
}

//==============================================================================
void RackReverbStage::setParameters (float preDelayMs, float decay, float highPassHz, float lowPassHz)
{
    preDelayMsValue = clampf (finiteOr (preDelayMs, 22.0f), 0.0f, 200.0f);
    preDelayRamp.setTargetValue (preDelayMsValue);
    highPassRamp.setTargetValue (clampf (finiteOr (highPassHz, 100.0f), 20.0f, 20000.0f));
    lowPassRamp.setTargetValue (clampf (finiteOr (lowPassHz, 8000.0f), 100.0f, 20000.0f));
    decayRamp.setTargetValue (reverbDecayTaper (finiteOr (decay, 0.5f)));
}

void RackReverbStage::setTail (float t)
{
    t = clampf (finiteOr (t, 0.0f), 0.0f, 1.0f);
    tailRamp.setTargetValue (t);
    tailSendRamp.setTargetValue (tailSendCurve (t));
    tailLevelRamp.setTargetValue (tailLevelCurve (t));
}

void RackReverbStage::setMix (float mix)
{
    mixRamp.setTargetValue (clampf (finiteOr (mix, 0.0f), 0.0f, 1.0f));
}

void RackReverbStage::setEnabled (bool on, bool wasOn, bool transportStarted, double fs)
{
    enableRamp.setTargetValue (on ? 1.0f : 0.0f);

    if (! on && wasOn)
    {
        released = true;
        decayGainRamp.setTargetValue (0.0f);
    }

    if (on && ! wasOn)
    {
        released = false;
        decayGainRamp.setTargetValue (1.0f);
        holdSamples = 0;
        snapRamp (gateRamp, 1.0f);
    }

    if (transportStarted && on)
    {
        const auto hold = isFiniteValue (fs) ? (int32_t) std::floor (fs * 0.01 + 0.5) : 0;
        holdSamples = std::max (holdSamples, std::max ((int32_t) 0, hold));
        snapRamp (gateRamp, 0.0f);
        gateRamp.setTargetValue (1.0f);
        snapRamp (inputRamp, 0.0f);
        inputRamp.setTargetValue (1.0f);
    }
}

bool RackReverbStage::isActive() const noexcept
{
    return released || clearingEngines
        || enableRamp.isSmoothing() || enableRamp.getTargetValue() > 0.0001f
        || gateRamp.isSmoothing();
}

//==============================================================================
void RackReverbStage::setWetFilterCutoffs (float highPassHz, float lowPassHz) noexcept
{
    // The filters' own rate bounds the corners: at low rates 20 kHz lies above Nyquist.
    const auto nyquistLimit = (float) (preparedSampleRate * 0.49);
    const float fh = std::min (highPassHz, nyquistLimit - 20.0f);
    const float fl = clampf (lowPassHz, fh + 20.0f, nyquistLimit);

    if (fh != currentHighPassHz)
    {
        currentHighPassHz = fh;
        wetHighPass[0].setCutoff (fh, preparedSampleRate);
        wetHighPass[1].setCutoff (fh, preparedSampleRate);
    }

    if (fl != currentLowPassHz)
    {
        currentLowPassHz = fl;
        wetLowPass[0].setCutoff (fl, preparedSampleRate);
        wetLowPass[1].setCutoff (fl, preparedSampleRate);
    }
}

void RackReverbStage::applyWetFilterCorners (float decay, float highPassHz, float lowPassHz) noexcept
{
    const float dk = std::pow (clampf (decay, 0.0f, 1.0f), 1.1f);
    const float fh = clampf ((1.0f - 0.34f * dk) * clampf (highPassHz, 20.0f, 20000.0f), 20.0f, 20000.0f);
    const float fl = std::max (clampf (clampf (lowPassHz, 20.0f, 20000.0f) + 1800.0f * dk, 20.0f, 20000.0f), fh + 20.0f);
    setWetFilterCutoffs (fh, fl);
}

void RackReverbStage::filterWet (int start, int length) noexcept
{
    const int channels = sendBuffer.getNumChannels();

    if (channels == 2)
    {
        // Each channel through its own high-pass and low-pass, all four in one pass: left and
        // right side by side in lanes 0 and 1 (2 and 3 repeat them), each lane doing step's
        // arithmetic in its order.
        using L = FloatLanes<4>;
        using F = L::F;
        auto* left = sendBuffer.getWritePointer (0, start);
        auto* right = sendBuffer.getWritePointer (1, start);
        const auto pair = [] (float l, float r) { return L::interleavedLow (L::splat (l), L::splat (r)); };
        const auto& hl = wetHighPass[0];
        const auto& hr = wetHighPass[1];
        const auto& ll = wetLowPass[0];
        const auto& lr = wetLowPass[1];
        const F highG = pair (hl.g, hr.g), highH = pair (hl.h, hr.h), highDamp = pair (hl.g + hl.R2, hr.g + hr.R2);
        const F lowG = pair (ll.g, lr.g), lowH = pair (ll.h, lr.h), lowDamp = pair (ll.g + ll.R2, lr.g + lr.R2);
        F high1 = pair (hl.s1, hr.s1), high2 = pair (hl.s2, hr.s2), low1 = pair (ll.s1, lr.s1), low2 = pair (ll.s2, lr.s2);

        for (int i = 0; i < length; ++i)
        {
            const F x = pair (left[i], right[i]);
            const F yHP = highH * (x - high1 * highDamp - high2);
            const F hBP = yHP * highG + high1;
            high1 = yHP * highG + hBP;
            const F hLP = hBP * highG + high2;
            high2 = hBP * highG + hLP;

            const F lHP = lowH * (yHP - low1 * lowDamp - low2);
            const F lBP = lHP * lowG + low1;
            low1 = lHP * lowG + lBP;
            const F yLP = lBP * lowG + low2;
            low2 = lBP * lowG + yLP;

            left[i] = L::firstLane (yLP);
            right[i] = L::firstLane (L::laneOf<1> (yLP));
        }

        wetHighPass[0].store (L::firstLane (high1), L::firstLane (high2));
        wetHighPass[1].store (L::firstLane (L::laneOf<1> (high1)), L::firstLane (L::laneOf<1> (high2)));
        wetLowPass[0].store (L::firstLane (low1), L::firstLane (low2));
        wetLowPass[1].store (L::firstLane (L::laneOf<1> (low1)), L::firstLane (L::laneOf<1> (low2)));
        return;
    }

    // Otherwise channel c runs through filters c % 2, in channel order.
    for (int c = 0; c < channels; ++c)
    {
        auto* data = sendBuffer.getWritePointer (c, start);
        const auto highPass = wetHighPass[c % 2], lowPass = wetLowPass[c % 2];
        float h1 = highPass.s1, h2 = highPass.s2, l1 = lowPass.s1, l2 = lowPass.s2;

        for (int i = 0; i < length; ++i)
            data[i] = highPass.step<true> (data[i], h1, h2);
        wetHighPass[c % 2].store (h1, h2);

        for (int i = 0; i < length; ++i)
            data[i] = lowPass.step<false> (data[i], l1, l2);
        wetLowPass[c % 2].store (l1, l2);
    }
}

void RackReverbStage::beginEngineRecovery (RackReverb& engine, Ramp& gainRamp, float* lastGood, int32_t& remaining) noexcept
{
    if (remaining > 0)
        return;

    remaining = recoveryLength;
    engine.reset();
    lastGood[0] = lastGood[1] = 0.0f;
    snapRamp (gainRamp, 0.0f);
}

void RackReverbStage::runEngine (RackReverb& engine, juce::AudioBuffer<float>& buffer, int n) noexcept
{
    const int k = buffer.getNumChannels();

    if (k >= 2)
    {
        engine.processStereo (buffer.getWritePointer (0), buffer.getWritePointer (1), n);
        for (int c = 2; c < k; ++c)
            buffer.copyFrom (c, 0, buffer, c % 2, 0, n);
    }
    else if (k == 1)
    {
        engine.processMono (buffer.getWritePointer (0), n);
    }
}

//==============================================================================
// The ramps' values at both ends of the block.
struct RackReverbStage::BlockRamps
{
    RampEnds enable, mix, gate, input, highPass, lowPass, preDelay, decay, tail, tailSend, tailLevel, decayGain, tailGain;
};

void RackReverbStage::process (const juce::dsp::ProcessContextReplacing<float>& context, double fs)
{
    ScopedFlushDenormals noDenormals;

    auto& block = context.getOutputBlock();
    const int n = (int) block.getNumSamples();
    const int blockChannels = (int) block.getNumChannels();

    if (n <= 0 || blockChannels <= 0 || (int) numChannels <= 0 || n > (int) maximumBlockSize)
        return;

    if (! (fs > 0.0) || ! std::isfinite (fs))
        fs = preparedSampleRate;

    if (continueClearingEngines (n))
        return;

    advanceRecoveryCounters (n);
    const auto ramps = advanceRamps (n);

    const float maxTapDelay = (float) (preDelaySize - 2);
    preDelayTarget = clampf ((float) (fs * ramps.preDelay.last / 1000.0), 0.0f, maxTapDelay);

    if (clearAfterSwitchOff())
        return;

    const bool holding = holdSamples > 0;
    if (holding)
        gateRamp.setTargetValue (0.0f);

    writeSend (block, ramps, n);
    startPreDelayCrossfade (maxTapDelay);
    processPreDelay (n, maxTapDelay);

    const float decayNow = clampf ((ramps.decay.first + ramps.decay.last) * 0.5f, 0.0f, 1.0f);
    updateEngineParameters (decayNow, ramps.tail);
    processEngines (ramps, n);
    sumWet (ramps.tailLevel, n);
    filterWetFollowingDecay (ramps, decayNow, n);

    // Transport hold: the engines ran, the block stays dry.
    if (holding)
    {
        holdSamples = std::max (holdSamples - n, 0);
        if (holdSamples == 0)
            gateRamp.setTargetValue (1.0f);
        return;
    }

    mixIntoOutput (block, ramps, n);
}

bool RackReverbStage::continueClearingEngines (int n) noexcept
{
    // Engines still being cleared after a switch-off: a slice per block while off, the
    // rest at once when switched on again. While off, the block passes untouched.
    if (! clearingEngines)
        return false;

    const bool switchedOn = enableRamp.getTargetValue() > 0.0f;
    const int slice = switchedOn ? std::numeric_limits<int>::max() : n * clearingFloatsPerSample;
    clearingEngines = ! (decayEngine.continueGradualReset (slice) && tailEngine.continueGradualReset (slice));
    return ! switchedOn;
}

void RackReverbStage::advanceRecoveryCounters (int n) noexcept
{
    // A recovered engine fades back in once its wait is over.
    if (decayRecoveryRemaining > 0)
    {
        decayRecoveryRemaining = std::max (decayRecoveryRemaining - n, 0);
        // A switch-off during recovery keeps the decay engine faded out, so the stage can clear.
        if (decayRecoveryRemaining == 0 && ! released)
            decayGainRamp.setTargetValue (1.0f);
    }
    if (tailRecoveryRemaining > 0)
    {
        tailRecoveryRemaining = std::max (tailRecoveryRemaining - n, 0);
        if (tailRecoveryRemaining == 0)
            tailGainRamp.setTargetValue (1.0f);
    }
    if (preDelayCooldownRemaining > 0)
        preDelayCooldownRemaining = std::max (preDelayCooldownRemaining - n, 0);
}

RackReverbStage::BlockRamps RackReverbStage::advanceRamps (int n) noexcept
{
    BlockRamps ramps;
    ramps.enable = rampEnds (enableRamp, n);
    ramps.mix = rampEnds (mixRamp, n);
    ramps.gate = rampEnds (gateRamp, n);
    ramps.input = rampEnds (inputRamp, n);
    ramps.highPass = rampEnds (highPassRamp, n);
    ramps.lowPass = rampEnds (lowPassRamp, n);
    ramps.preDelay = rampEnds (preDelayRamp, n);
    ramps.decay = rampEnds (decayRamp, n);
    ramps.tail = rampEnds (tailRamp, n);
    ramps.tailSend = rampEnds (tailSendRamp, n);
    ramps.tailLevel = rampEnds (tailLevelRamp, n);
    ramps.decayGain = rampEnds (decayGainRamp, n);
    ramps.tailGain = rampEnds (tailGainRamp, n);
    return ramps;
}

bool RackReverbStage::clearAfterSwitchOff()
{
    // Switched off and both fades at rest: the stage clears itself.
    if (! (released
           && enableRamp.getCurrentValue() <= 1.0e-6f && enableRamp.getTargetValue() <= 1.0e-6f && ! enableRamp.isSmoothing()
           && decayGainRamp.getCurrentValue() <= 0.0001f && ! decayGainRamp.isSmoothing()))
        return false;

    // A full reset would clear megabytes of engine lines in this one block; the
    // engines are cleared over the next blocks instead (about 0.1 s).
    resetAllButEngines();
    decayEngine.beginGradualReset();
    tailEngine.beginGradualReset();
    clearingEngines = true;
    return true;
}

void RackReverbStage::writeSend (const juce::dsp::AudioBlock<float>& block, const BlockRamps& ramps, int n) noexcept
{
    // The dry signal is kept for the mix; the send is the input through the input and
    // enable ramps. A mono block feeds every channel of the stage.
    const int stageChannels = (int) numChannels;
    const int blockChannels = (int) block.getNumChannels();
    float* sendGain = blockValues (valueSendGain);
    float* enableValues = blockValues (valueEnable);
    {
        float* inputValues = blockValues (valueMix); // scratch until the mix fills it
        fillRampValues (ramps.input, n, inputValues);
        fillRampValues (ramps.enable, n, enableValues);
        for (int i = 0; i < n; ++i)
            sendGain[i] = clampf (inputValues[i] * enableValues[i], 0.0f, 1.0f);
    }

    for (int c = 0; c < stageChannels; ++c)
    {
        const auto* in = block.getChannelPointer ((size_t) (c < blockChannels ? c : 0));
        auto* dry = dryBuffer.getWritePointer (c);
        auto* send = sendBuffer.getWritePointer (c);

        for (int i = 0; i < n; ++i)
        {
            const float x = finiteOr (in[i], 0.0f);
            dry[i] = x;
            send[i] = x * sendGain[i];
        }

        tailBuffer.clear (c, 0, n);
    }
}

double RackReverbStage::ringOutSeconds (float preDelayMs, float decay, float tail) noexcept
{
    // The Decay label is the decay engine's T30 (fitted from -5 to -35 dB); the last of its
    // 60 dB falls slower (the lows and the diffusers ring on): measured up to 1.34 times the
    // label from a Decay of 0.3 on, at 44.1 to 96 kHz, taken as 1.5 here. Shorter settings
    // ring longer than that share but stay inside the processor's floor of 3 s.
    const float decayNow = reverbDecayTaper (finiteOr (decay, 0.5f));
    const double decayRing = 1.5 * decayLabelSeconds (decayNow);

    // The tail engine starts below the decay engine by its send and level, so it has that
    // much less to fall; what it has, it takes up to 1.55 times its nominal time for (at full
    // Tail and short decays), taken as 1.7 here.
    double tailRing = 0.0;
    const float t = clampf (finiteOr (tail, 0.0f), 0.0f, 1.0f);
    if (t > 0.0f)
    {
        const double level = tailSendCurve (t) * tailLevelCurve (t) * tailSumGain / decaySumGain;
        const double share = std::max (0.0, 1.0 + std::log10 (std::max (level, 1.0e-9)) / 3.0);
        tailRing = 1.7 * tailEngineSeconds (decayNow, t) * share;
    }

    return clampf (finiteOr (preDelayMs, 22.0f), 0.0f, 200.0f) / 1000.0 + std::max (decayRing, tailRing);
}

void RackReverbStage::processEngines (const BlockRamps& ramps, int n) noexcept
{
    // Both engines hear the pre-delayed send: the decay engine in place in the send
    // buffer, the tail engine on a copy through its own send ramp.
    const int stageChannels = (int) numChannels;

    for (int c = 0; c < stageChannels; ++c)
        tailBuffer.copyFrom (c, 0, sendBuffer, c, 0, n);

    runEngine (decayEngine, sendBuffer, n);
    if (engineOutputHook != nullptr)
        engineOutputHook->engineRan (Engine::decay, sendBuffer, n);

    // A non-finite sample marks a fault; it is replaced by the last good one meanwhile.
    float* decayGainValues = blockValues (valueDecayGain);
    fillUnitRampValues (ramps.decayGain, n, decayGainValues);

    bool decayFault = false;
    for (int c = 0; c < stageChannels; ++c)
    {
        sanitiseChannel (sendBuffer.getWritePointer (c), decayGainValues, n, lastGoodDecay[std::min (c, 1)], decayFault);
    }

    float* tailSendValues = blockValues (valueTailSend);
    fillUnitRampValues (ramps.tailSend, n, tailSendValues);

    for (int c = 0; c < stageChannels; ++c)
    {
        auto* data = tailBuffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            data[i] *= tailSendValues[i];
    }

    runEngine (tailEngine, tailBuffer, n);
    if (engineOutputHook != nullptr)
        engineOutputHook->engineRan (Engine::tail, tailBuffer, n);

    float* tailGainValues = blockValues (valueTailGain);
    fillUnitRampValues (ramps.tailGain, n, tailGainValues);

    bool tailFault = false;
    for (int c = 0; c < stageChannels; ++c)
    {
        sanitiseChannel (tailBuffer.getWritePointer (c), tailGainValues, n, lastGoodTail[std::min (c, 1)], tailFault);
    }

    // A faulty engine is silenced, reset and faded back in later.
    if (decayFault)
    {
        for (int c = 0; c < stageChannels; ++c)
            sendBuffer.clear (c, 0, n);
        beginEngineRecovery (decayEngine, decayGainRamp, lastGoodDecay, decayRecoveryRemaining);
    }
    if (tailFault)
    {
        for (int c = 0; c < stageChannels; ++c)
            tailBuffer.clear (c, 0, n);
        beginEngineRecovery (tailEngine, tailGainRamp, lastGoodTail, tailRecoveryRemaining);
    }
}

void RackReverbStage::sumWet (const RampEnds& tailLevel, int n) noexcept
{
    // The wet is the decay engine plus the tail engine at its level, in the send buffer.
    const int stageChannels = (int) numChannels;
    float* tailLevelValues = blockValues (valueTailLevel);
    fillUnitRampValues (tailLevel, n, tailLevelValues);
    for (int i = 0; i < n; ++i)
        tailLevelValues[i] *= tailSumGain;

    for (int c = 0; c < stageChannels; ++c)
    {
        auto* wet = sendBuffer.getWritePointer (c);
        const auto* tailData = tailBuffer.getReadPointer (c);
        for (int i = 0; i < n; ++i)
            wet[i] = finiteOr (decaySumGain * wet[i] + tailLevelValues[i] * tailData[i], 0.0f);
    }
}

void RackReverbStage::filterWetFollowingDecay (const BlockRamps& ramps, float decayNow, int n) noexcept
{
    // Wet filters follow the decay; moving corners are updated in short sub-blocks.
    const bool cornersMove = std::abs (ramps.highPass.last - ramps.highPass.first) > 0.001f
                          || std::abs (ramps.lowPass.last - ramps.lowPass.first) > 0.001f;
    if (! cornersMove)
    {
        applyWetFilterCorners (decayNow, ramps.highPass.last, ramps.lowPass.last);
        filterWet (0, n);
        return;
    }

    for (int start = 0; start < n; start += filterSubBlock)
    {
        const int length = std::min (filterSubBlock, n - start);
        const float position = n > 1 ? (float) (start + length / 2) / (float) (n - 1) : 0.0f;
        const auto valueAt = [position] (const RampEnds& r) { return r.first + (r.last - r.first) * position; };
        applyWetFilterCorners (valueAt (ramps.decay), valueAt (ramps.highPass), valueAt (ramps.lowPass));
        filterWet (start, length);
    }
}

void RackReverbStage::mixIntoOutput (const juce::dsp::AudioBlock<float>& block, const BlockRamps& ramps, int n) noexcept
{
    // Equal-power mix, faded in and out by the enable ramp.
    const int stageChannels = (int) numChannels;
    float* enableValues = blockValues (valueEnable);
    float* wetGain = blockValues (valueWetGain);
    float* dryGain = blockValues (valueDryGain);
    {
        float* mixValues = blockValues (valueMix);
        float* gateValues = blockValues (valueGate);
        fillRampValues (ramps.mix, n, mixValues);
        fillRampValues (ramps.gate, n, gateValues);

        // The wet shares (over the mix values) and the clamped enable values first, in
        // lanes: clampf as max then min with the bound first, the same for every input, NaN
        // included.
        using L = FloatLanes<4>;
        const auto unit = [] (L::F x) { return L::lesserOf (L::splat (1.0f), L::greaterOf (L::splat (0.0f), x)); };
        float* wetShares = mixValues;
        int first = 0;
        for (; first + 4 <= n; first += 4)
        {
            L::store (wetShares + first, unit (L::load (gateValues + first) * unit (L::load (mixValues + first))));
            L::store (enableValues + first, unit (L::load (enableValues + first)));
        }
        for (int i = first; i < n; ++i)
        {
            wetShares[i] = clampf (gateValues[i] * clampf (mixValues[i], 0.0f, 1.0f), 0.0f, 1.0f);
            enableValues[i] = clampf (enableValues[i], 0.0f, 1.0f);
        }

        // The gains are recomputed only where their argument changes.
        EqualPowerGains gains;
        uint32_t argumentBits = 0;
        for (int i = 0; i < n; ++i)
        {
            const float wetShare = wetShares[i];
            if (i == 0 || bitsOf (wetShare) != argumentBits)
            {
                gains = equalPowerGains (wetShare);
                argumentBits = bitsOf (wetShare);
            }
            wetGain[i] = gains.wet;
            dryGain[i] = gains.dry;
        }
    }

    const int outputChannels = std::min (2, (int) block.getNumChannels());
    for (int c = 0; c < outputChannels; ++c)
    {
        const int source = std::min (c, stageChannels - 1);
        const auto* dry = dryBuffer.getReadPointer (source);
        const auto* wet = sendBuffer.getReadPointer (source);
        auto* out = block.getChannelPointer ((size_t) c);

        for (int i = 0; i < n; ++i)
        {
            const float drySample = finiteOr (dry[i], 0.0f);
            const float wetSample = finiteOr (wet[i], 0.0f);
            out[i] = drySample + enableValues[i] * (wetGain[i] * wetSample + dryGain[i] * drySample - drySample);
        }
    }
}
