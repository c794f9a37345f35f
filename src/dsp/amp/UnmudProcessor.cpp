/*
 * Tames the low band of one channel with a dynamic peaking cut. A band-pass sidechain at 120 Hz
 * and Q 0.5 feeds an attack/release envelope, and every controlPeriod samples computeGain turns
 * that envelope into a target cut in dB over a soft knee at 4:1. startGainRamp and stepGain move
 * the cut to that target in a straight line over the next controlPeriod samples. updateCutFilter
 * rebuilds the peaking filter only when the cut has changed. prepare must run first: until then
 * isActive is false and process returns without touching the samples.
 */
#include "dsp/amp/UnmudProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    // The sidechain band and the cut filter share this centre and Q; process puts the members back
    // to them if either differs.
    constexpr float bandFrequency = 120.0f;
    constexpr float bandQ = 0.5f;
    constexpr float defaultThreshold = -6.0f;
    constexpr float defaultRange = 6.0f;
    constexpr float defaultAmount = 1.0f;
    constexpr float defaultKnee = 4.0f;
    // maxCut, range times amount, is clamped to this, whatever the smoothers hold.
    constexpr float largestCut = 6.0f;
    // Above the knee each dB over the threshold gives 1 - 1/4 = 0.75 dB of cut, so 3 dB over cuts
    // 2.25 dB.
    constexpr float ratioSlope = 0.75f; // 4:1 over the band level
    // Filter states smaller than this are zeroed at the end of each block, so once the cut returns
    // to zero isActive can find the states at rest.
    constexpr float denormalLimit = 1.0e-20f;

    void flushTiny (float& v) noexcept
    {
        if (std::abs (v) < denormalLimit)
            v = 0.0f;
    }
} // namespace

UnmudProcessor::UnmudProcessor()
{
    linkSmoother.setCurrentAndTargetValue (0.0f);
    thresholdSmoother.setCurrentAndTargetValue (0.0f);
    rangeSmoother.setCurrentAndTargetValue (0.0f);
    amountSmoother.setCurrentAndTargetValue (0.0f);
    kneeSmoother.setCurrentAndTargetValue (0.0f);
}

float UnmudProcessor::clampThreshold (float parameterDb) noexcept
{
    // A non-finite value falls back to the default of -6 dB; any other value is held within -24 to
    // 0 dB.
    if (! std::isfinite (parameterDb))
        return defaultThreshold;
    return juce::jlimit (-24.0f, 0.0f, parameterDb);
}

void UnmudProcessor::prepare (double newSampleRate)
{
    prepared = true;
    // A rate below 1 Hz is raised to 1, so the time constants below stay positive.
    sampleRate = (float) std::max (newSampleRate, 1.0);
    numChannels = 1;
    frequency = bandFrequency;
    q = bandQ;
    threshold = defaultThreshold;
    range = defaultRange;
    amount = defaultAmount;
    knee = defaultKnee;
    linkEnabled = true;
    levelFloor = 0.0f;
    // One-pole coefficients for a 12 ms attack and an 80 ms release: at 48 kHz the attack is exp
    // (-1 / 576), about 0.99827.
    attackCoef = std::exp (-1.0f / (0.012f * sampleRate));
    releaseCoef = std::exp (-1.0f / (0.08f * sampleRate));
    linkedEnvelope = 0.0f;
    maxCut = juce::jlimit (0.0f, largestCut, range * amount);

    channelFilters.assign ((size_t) numChannels, ChannelFilters {});
    for (auto* v : { &envelope, &appliedCut, &currentCut, &targetCut, &cutStep })
        v->assign ((size_t) numChannels, 0.0f);
    // NaN never compares equal to a cut, so the first updateCutFilter for each channel always
    // builds coefficients.
    filterCut.assign ((size_t) numChannels, std::numeric_limits<float>::quiet_NaN());

    rampCountdown = 0;
    controlCounter = 0;
    controlPeriod = 8;

    frequencyIn = bandFrequency;
    qIn = bandQ;
    thresholdIn = defaultThreshold;
    rangeIn = defaultRange;
    amountIn = defaultAmount;
    linkIn = linkEnabled ? 1.0f : 0.0f;
    kneeIn = defaultKnee;

    // The link switches over 10 ms; threshold, range, amount and knee glide over 23 ms.
    linkSmoother.reset ((double) sampleRate, 0.01);
    linkSmoother.setCurrentAndTargetValue (linkEnabled ? 1.0f : 0.0f);
    for (auto [smoother, value] : { std::pair { &thresholdSmoother, defaultThreshold },
                                    std::pair { &rangeSmoother, defaultRange },
                                    std::pair { &amountSmoother, defaultAmount },
                                    std::pair { &kneeSmoother, defaultKnee } })
    {
        smoother->reset ((double) sampleRate, 0.023);
        smoother->setCurrentAndTargetValue (value);
    }

    meterDb = -1000.0f;

    updateBandShape();
    updateSidechainFilter();
    updateCutFilters();
    reset();
}

void UnmudProcessor::reset()
{
    for (auto& f : channelFilters)
    {
        f.sidechain.s1 = f.sidechain.s2 = 0.0f;
        f.cut.s1 = f.cut.s2 = 0.0f;
    }
    for (auto* v : { &envelope, &appliedCut, &currentCut, &targetCut, &cutStep })
        std::fill (v->begin(), v->end(), 0.0f);

    rampCountdown = 0;
    controlCounter = 0;
    linkedEnvelope = 0.0f;
    meterDb = -1000.0f;

    updateBandShape();
    updateSidechainFilter();
    // The cache is cleared before the rebuild: currentCut is now zero, and a cached zero would
    // otherwise skip writing the coefficients.
    std::fill (filterCut.begin(), filterCut.end(), std::numeric_limits<float>::quiet_NaN());
    updateCutFilters();
}

bool UnmudProcessor::isActive() const noexcept
{
    if (! prepared)
        return false;

    // A gliding parameter, or a cut ceiling above 1e-4 dB, keeps the processor running even with
    // no signal.
    if (thresholdSmoother.isSmoothing() || rangeSmoother.isSmoothing() || amountSmoother.isSmoothing()
        || kneeSmoother.isSmoothing() || linkSmoother.isSmoothing() || maxCut > 1.0e-4f)
        return true;

    // A cut that just returned to zero leaves the filter ringing; stopping before that has
    // died away would put a step into the signal. Once the output equals the input again
    // the states are exactly zero.
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto& cut = channelFilters[(size_t) ch].cut;
        if (cut.s1 != 0.0f || cut.s2 != 0.0f)
            return true;
    }
    return false;
}

void UnmudProcessor::updateBandShape() noexcept
{
    const float fs = std::max (sampleRate, 1.0f);
    // The centre is held below 0.45 of the rate, so w0 stays under 0.9 pi; at 48 kHz and 120 Hz,
    // w0 is about 0.0157.
    const float w0 = juce::MathConstants<float>::twoPi * std::min (0.45f * fs, frequency) / fs;
    // A Q of 0.5 makes alpha = sin (w0) / (2 Q) the sine itself.
    bandAlpha = std::sin (w0);
    bandCos = std::cos (w0);
}

void UnmudProcessor::updateSidechainFilter() noexcept
{
    const float alpha = bandAlpha;
    const float c = bandCos;
    const float a0 = 1.0f + alpha;

    for (auto& f : channelFilters)
    {
        auto& bp = f.sidechain;
        // A band-pass with 0 dB at its centre. b1 is zero and b2 is the negative of b0, so DC and
        // the Nyquist frequency give nothing and the envelope sees only the band.
        bp.b0 = alpha / a0;
        bp.b1 = 0.0f;
        bp.b2 = -alpha / a0;
        bp.a1 = -2.0f * c / a0;
        bp.a2 = (1.0f - alpha) / a0;
    }
}

void UnmudProcessor::updateCutFilters() noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
        updateCutFilter (ch);
}

void UnmudProcessor::updateCutFilter (int channel) noexcept
{
    const auto i = (size_t) channel;
    const float cut = currentCut[i];
    // Coefficients are cached per channel by the cut they were built for, so an unchanged cut
    // costs nothing.
    if (cut == filterCut[i])
        return;

    filterCut[i] = cut;
    const float alpha = bandAlpha;
    const float c = bandCos;
    // A peaking filter at -cut dB. A 6 dB cut gives A = 10^(-0.15), about 0.708. A zero cut gives
    // A = 1, where b0 is 1 and b1, b2 equal a1, a2, so the filter passes the signal unchanged.
    const float a = std::pow (10.0f, -cut / 40.0f);
    const float a0 = 1.0f + alpha / a;

    auto& pk = channelFilters[i].cut;
    pk.b0 = (1.0f + alpha * a) / a0;
    pk.b1 = -2.0f * c / a0;
    pk.b2 = (1.0f - alpha * a) / a0;
    pk.a1 = -2.0f * c / a0;
    pk.a2 = (1.0f - alpha / a) / a0;
}

void UnmudProcessor::computeGain (int channels) noexcept
{
    threshold = thresholdSmoother.getNextValue();
    range = rangeSmoother.getNextValue();
    amount = amountSmoother.getNextValue();
    knee = kneeSmoother.getNextValue();
    const float link = linkSmoother.getNextValue();

    // The smoothers advance once per control period, yet keep real time.
    for (auto* s : { &thresholdSmoother, &rangeSmoother, &amountSmoother, &kneeSmoother, &linkSmoother })
        s->skip (controlPeriod - 1);

    maxCut = juce::jlimit (0.0f, largestCut, range * amount);

    // A negative knee counts as none. With the defaults (threshold -6, knee 4) the cut starts at
    // -8 dB, and quietBelowLevel is 0.999 times 10^(-0.4), about 0.398.
    const float halfKnee = std::max (knee, 0.0f) * 0.5f;
    bool moved = false;

    // Where the cut starts (the foot of the knee); levels clearly below it (0.009 dB, far
    // more than the rounding of the level in dB) give no cut without their level being taken.
    const float cutStartDb = halfKnee > 1.0e-6f ? threshold - halfKnee : threshold;
    if (cutStartDb != quietBelowDb)
    {
        quietBelowDb = cutStartDb;
        quietBelowLevel = 0.999f * std::pow (10.0f, cutStartDb / 20.0f);
    }

    for (int ch = 0; ch < channels; ++ch)
    {
        const auto i = (size_t) ch;
        // Link 1 takes linkedEnvelope and link 0 the channel's own envelope; with one channel both
        // hold the same value.
        const float level = envelope[i] + link * (linkedEnvelope - envelope[i]);
        float target = 0.0f;

        // A levelFloor of zero skips silence, and levels under the knee foot skip the log
        // altogether.
        if (maxCut > 1.0e-6f && level > levelFloor && ! (level < quietBelowLevel))
        {
            const float levelDb = std::max (20.0f * std::log10 (std::max (level, 1.0e-12f)), -1000.0f);
            const float over = levelDb - threshold;

            // With threshold -6 and knee 4: a level of -3 dB is 3 over and cuts 2.25 dB; -6 dB
            // sits in the knee and cuts 0.75 * 2^2 / 8 = 0.375 dB; -8.5 dB is below the foot and
            // cuts nothing.
            if (halfKnee > 1.0e-6f)
            {
                if (over >= halfKnee)
                    target = ratioSlope * over;
                else if (over > -halfKnee)
                    target = ratioSlope * (over + halfKnee) * (over + halfKnee) / (2.0f * std::max (knee, 1.0e-6f));
            }
            else if (over > 0.0f)
            {
                target = ratioSlope * over;
            }

            // With range 6 and amount 0.5, no level cuts more than 3 dB.
            target = juce::jlimit (0.0f, maxCut, target);
        }

        // A change under 1e-4 dB still updates the target but starts no ramp.
        if (std::abs (target - targetCut[i]) > 1.0e-4f)
            moved = true;
        targetCut[i] = target;
    }

    if (moved)
        startGainRamp (channels);
}

void UnmudProcessor::startGainRamp (int channels) noexcept
{
    // A period below two ramps in a single step.
    const int steps = controlPeriod >= 2 ? controlPeriod : 1;
    for (int ch = 0; ch < channels; ++ch)
        cutStep[(size_t) ch] = (targetCut[(size_t) ch] - currentCut[(size_t) ch]) / (float) steps;
    // Going from 0 to a 2.25 dB target with a period of 8, each step adds 0.28125 dB.
    rampCountdown = steps;
}

void UnmudProcessor::stepGain (int channels) noexcept
{
    if (rampCountdown <= 0)
        return;

    // The last step copies the target instead of adding, so rounding in the sum never leaves the
    // cut off target: after seven additions the eighth lands on 2.25 exactly.
    if (--rampCountdown == 0)
    {
        for (int ch = 0; ch < channels; ++ch)
            currentCut[(size_t) ch] = targetCut[(size_t) ch];
        return;
    }

    for (int ch = 0; ch < channels; ++ch)
        currentCut[(size_t) ch] += cutStep[(size_t) ch];
}

void UnmudProcessor::process (juce::AudioBuffer<float>& buffer) noexcept
{
    process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples());
}

void UnmudProcessor::process (float* const* channels, int numBufferChannels, int numSamples) noexcept
{
    // Only as many channels as prepare sized are touched; extra buffer channels pass unchanged.
    const int chans = std::min (numBufferChannels, numChannels);
    if (chans <= 0 || numSamples <= 0 || channels == nullptr)
        return;

    juce::ScopedNoDenormals noDenormals;

    if (frequency != bandFrequency || q != bandQ)
    {
        frequency = bandFrequency;
        q = bandQ;
        updateBandShape();
        updateSidechainFilter();
        std::fill (filterCut.begin(), filterCut.end(), std::numeric_limits<float>::quiet_NaN());
        updateCutFilters();
    }

    auto follow = [] (Smoother& s, float input)
    {
        // setTargetValue is called only when the input has changed.
        if (input != s.getTargetValue())
            s.setTargetValue (input);
    };
    follow (thresholdSmoother, thresholdIn);
    follow (rangeSmoother, rangeIn);
    follow (amountSmoother, amountIn);
    follow (kneeSmoother, kneeIn);
    // The link is a switch: any value above 0.5 counts as on.
    follow (linkSmoother, linkIn > 0.5f ? 1.0f : 0.0f);

    if (! isActive())
    {
        // -1000 dB is the meter's value for no cut.
        meterDb = -1000.0f;
        return;
    }

    // One channel (prepare sizes it so): the filters and the envelope stay in locals
    // through the loop and go back to the members where the control step reads them.
    float largestApplied = 0.0f;
    auto& filters = channelFilters[0];
    auto sidechain = filters.sidechain;
    auto cut = filters.cut;
    float env = envelope[0];
    float* const x = channels[0];

    for (int n = 0; n < numSamples;)
    {
        // Up to the next control step, a cut at rest stays where it is: the filters and the
        // envelope run alone.
        const int quiet = rampCountdown <= 0 && currentCut[0] == filterCut[0]
                              ? std::min (numSamples - n, controlPeriod - 1 - controlCounter)
                              : 0;
        if (quiet > 0)
        {
            for (const int end = n + quiet; n < end; ++n)
            {
                const float level = std::abs (sidechain.processSample (x[n]));
                const float k = level > env ? attackCoef : releaseCoef;
                env = k * env + (1.0f - k) * level;
                x[n] = cut.processSample (x[n]);
            }

            controlCounter += quiet;
            linkedEnvelope = env;
            appliedCut[0] = currentCut[0];
            largestApplied = std::max (largestApplied, appliedCut[0]);
            continue;
        }

        const float level = std::abs (sidechain.processSample (x[n]));
        const float k = level > env ? attackCoef : releaseCoef;
        env = k * env + (1.0f - k) * level;
        linkedEnvelope = env;

        // The control step reads the envelope from the member, so the local value is written back
        // first.
        if (++controlCounter >= controlPeriod)
        {
            controlCounter = 0;
            envelope[0] = env;
            computeGain (chans);
        }

        stepGain (chans);

        // Only the coefficients are copied from the member into the local filter; its s1 and s2
        // hold the running state and must not be overwritten.
        if (currentCut[0] != filterCut[0])
        {
            updateCutFilter (0);
            cut.b0 = filters.cut.b0;
            cut.b1 = filters.cut.b1;
            cut.b2 = filters.cut.b2;
            cut.a1 = filters.cut.a1;
            cut.a2 = filters.cut.a2;
        }

        appliedCut[0] = currentCut[0];
        largestApplied = std::max (largestApplied, appliedCut[0]);
        // The cut has already been stepped and rebuilt, so a new cut takes effect on the same
        // sample whose envelope set it.
        x[n] = cut.processSample (x[n]);
        ++n;
    }

    envelope[0] = env;
    // The states are written back for the next block and for isActive.
    filters.sidechain = sidechain;
    filters.cut = cut;

    for (auto& f : channelFilters)
        for (auto* s : { &f.sidechain.s1, &f.sidechain.s2, &f.cut.s1, &f.cut.s2 })
            flushTiny (*s);

    // The meter shows the block's largest cut as a negative dB value, or -1000 when the cut stayed
    // under 1e-4 dB.
    meterDb = largestApplied > 1.0e-4f ? -largestApplied : -1000.0f;
}
