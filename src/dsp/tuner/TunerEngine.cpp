#include "dsp/tuner/TunerEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    constexpr double maxAnalysisRate = 48000.0;
    constexpr float silenceDb = -69.0f;

    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    void setCoefficients (juce::dsp::IIR::Filter<float>& filter, Coefficients::Ptr coefficients)
    {
        filter.coefficients = coefficients;
        filter.reset();
    }
} // namespace

TunerEngine::TunerEngine (TunerInputFifo& inputFifo, TunerSnapshot& readingSnapshot)
    : juce::Thread ("TunerEngine"), fifo (&inputFifo), snapshot (&readingSnapshot)
{
}

TunerEngine::~TunerEngine()
{
    // juce::Thread's own destructor would stop the thread only after our members are gone.
    stopThread (-1);
}

void TunerEngine::prepare (double newSampleRate)
{
    jassert (! isThreadRunning());

    sampleRate = (std::isfinite (newSampleRate) && newSampleRate > 0.0) ? newSampleRate : 44100.0;

    // A fixed frame of 2560 samples reaches down to rate / 1280 only: analyse at most 48 kHz.
    decimation = sampleRate > maxAnalysisRate ? (int) std::ceil (sampleRate / maxAnalysisRate - 1e-9) : 1;
    analysisRate = sampleRate / decimation;
    decimationPhase = 0;

    frameSize = analysisFrameSize;
    hopSize = analysisHopSize;
    dcLastOut = dcLastIn = 0.0f;

    highPass.setCoefficients (*Coefficients::makeHighPass (analysisRate, 23.0f));
    lowPassWide.setCoefficients (*Coefficients::makeLowPass (analysisRate, 3000.0f));
    lowPassNarrow.setCoefficients (*Coefficients::makeLowPass (analysisRate, 2800.0f));

    // Fourth-order Butterworth anti-alias filter at a fifth of the analysis rate.
    const float cutoff = (float) (0.2 * analysisRate);
    setCoefficients (decimationFilters[0], Coefficients::makeLowPass (sampleRate, cutoff, 0.54119610f));
    setCoefficients (decimationFilters[1], Coefficients::makeLowPass (sampleRate, cutoff, 1.30656296f));

    const auto frame = (size_t) frameSize;
    difference.assign (frame + 2, 0.0f);
    normalisedDifference.assign (frame + 2, 0.0f);
    cumulativeDifference.assign (frame + 2, 0.0);
    exactLags.assign (frame + 2, 0);
    energyPrefix.assign (frame + 1, 0.0);
    spectrumFrame.assign (frame, 0.0f);

    fftOrder = 0;
    while ((1 << fftOrder) < frameSize)
        ++fftOrder;

    fftSize = 1 << fftOrder;
    fft = std::make_unique<juce::dsp::FFT> (fftOrder);
    fftBuffer.assign ((size_t) (2 * fftSize), 0.0f);
    const bool transformFits = fftSize >= 4;
    if (transformFits)
        correlationFft.prepare (fftSize);
    correlationInput.allocate ((size_t) (transformFits ? fftSize : 0));
    correlation.allocate ((size_t) (transformFits ? fftSize : 0));
    spectrumRe.allocate ((size_t) (transformFits ? fftSize / 2 : 0));
    spectrumIm.allocate ((size_t) (transformFits ? fftSize / 2 : 0));

    harmonicScore.assign ((size_t) (fftSize / 2 + 1), 0.0f);

    window.resize (frame);

    if (frameSize == 1)
        window[0] = 1.0f;
    else
        for (int i = 0; i < frameSize; ++i)
            window[(size_t) i] = (float) (0.5 * (1.0 - std::cos (2.0 * juce::MathConstants<double>::pi * i / (frameSize - 1))));

    frameBuffer.assign (frame, 0.0f);
    frameFill = 0;
    filteredFrame.assign (frame, 0.0f);
    wideFrame.assign (frame, 0.0f);
    narrowFrame.assign (frame, 0.0f);
    filteredCount = 0;
    a.assign (frame, 0.0f);
    b.assign (frame, 0.0f);
    silentSamples = 0;
    resetPending.store (false, std::memory_order_relaxed);
    fifo->clearCounters();

    tracker.prepare (analysisRate, hopSize);
}

void TunerEngine::Biquad::setCoefficients (const Coefficients& c) noexcept
{
    jassert (c.getFilterOrder() == 2);
    const auto* raw = c.getRawCoefficients();
    b0 = raw[0];
    b1 = raw[1];
    b2 = raw[2];
    a1 = raw[3];
    a2 = raw[4];
    s1 = s2 = 0.0f;
}

void TunerEngine::setReferenceHz (float hz) noexcept
{
    if (std::isfinite (hz))
        referenceHz.store (juce::jlimit (minReferenceHz, maxReferenceHz, hz), std::memory_order_relaxed);
}

void TunerEngine::resetAnalysis() noexcept
{
    resetPending.store (true, std::memory_order_release);
}

//==============================================================================
void TunerEngine::run()
{
    while (! threadShouldExit())
    {
        int taken = 0;

        if (fillFrame (taken))
            analyseFrame();
        else if (taken == 0)
            wait (idleWaitMs());
    }
}

int TunerEngine::idleWaitMs() const noexcept
{
    // Sleep until the rest of the frame and six more hops should be in (about 55 ms, well
    // inside the view's 0.35 s), then analyse them in one go (a stop's notify ends the wait).
    // Each wake-up costs far more than its work, most of it in finding the frames, transforms
    // and tables out of the caches again: the thread polled every 2 ms and cost four times
    // what its analysis did, and with two hops a wake-up still cost about 0.1 ms beyond it.
    const double missing = (double) (std::max (frameSize - frameFill, 1) + 6 * hopSize) * decimation;
    return juce::jlimit (2, 80, (int) (1000.0 * missing / sampleRate));
}

int TunerEngine::processQueuedInput()
{
    jassert (! isThreadRunning());
    int frames = 0;

    for (;;)
    {
        int taken = 0;

        if (fillFrame (taken))
        {
            analyseFrame();
            ++frames;
        }
        else if (taken == 0)
        {
            return frames;
        }
    }
}

bool TunerEngine::fillFrame (int& taken) noexcept
{
    taken = 0;

    // Not prepared yet: leave the queue alone.
    if ((int) frameBuffer.size() < frameSize)
        return false;

    if (frameFill < frameSize)
    {
        const int needed = frameSize - frameFill;

        if (decimation == 1)
        {
            taken = fifo->consume (needed, [this] (const float* data, int count)
            {
                std::memcpy (frameBuffer.data() + frameFill, data, (size_t) count * sizeof (float));
                frameFill += count;
            });
        }
        else
        {
            // Never take more input than the frame can still hold after decimation.
            const int maxInput = (needed - 1) * decimation + (decimation - decimationPhase);

            taken = fifo->consume (maxInput, [this] (const float* data, int count)
            {
                for (int i = 0; i < count; ++i)
                {
                    const float y = decimationFilters[1].processSample (decimationFilters[0].processSample (data[i]));

                    if (++decimationPhase == decimation)
                    {
                        decimationPhase = 0;
                        frameBuffer[(size_t) frameFill++] = y;
                    }
                }
            });
        }
    }

    return frameFill >= frameSize;
}

void TunerEngine::analyseFrame() noexcept
{
    juce::ScopedNoDenormals noDenormals;

    if (resetPending.exchange (false, std::memory_order_acq_rel))
    {
        silentSamples = 0;
        tracker.startReset();
    }

    const int n = frameSize;
    filterNewSamples();
    const float r = rms (frameBuffer.data(), n);
    const float db = 20.0f * std::log10 (std::max (r, 1.0e-7f));

    if (db < silenceDb)
        silentSamples += hopSize;
    else
        silentSamples = 0;

    const float level = (juce::jlimit (silenceDb, 0.0f, db) - silenceDb) / -silenceDb;
    const bool fast = fastMode.load (std::memory_order_relaxed) != 0;
    tracker.advanceOctaveCheck();

    const double silentSeconds = silentSamples / analysisRate;

    if (silentSeconds >= 0.25)
    {
        TunerReading empty;
        empty.timeSeconds = juce::Time::getMillisecondCounterHiRes() * 0.001;
        snapshot->publish (empty);

        if (silentSeconds >= 0.4)
            tracker.silenceReset();
    }
    else
    {
        // Each mode reads only its own low-passed frame, clipped into a copy of it.
        const auto rate = (float) analysisRate;
        Estimate estimate;

        if (! fast)
        {
            clipThresholdInto (wideFrame.data(), a.data(), n, false);
            estimate = differenceFunction (a.data(), n, rate, 3000.0f, false, false);
        }
        else
        {
            clipThresholdInto (narrowFrame.data(), b.data(), n, true);
            estimate = differenceFunction (b.data(), n, rate, 2200.0f, true, true);

            if ((! tracker.hasLockedNote() || tracker.isOctaveCheckActive())
                && estimate.frequencyHz > 0.0f && estimate.frequencyHz < 280.0f)
            {
                std::copy (filteredFrame.begin(), filteredFrame.begin() + n, spectrumFrame.begin());
                const auto spectral = pickCandidate (spectrumFrame.data(), n, rate, 2600.0f, 520.0f, 620.0f);
                const auto fromDifference = estimate;
                estimate = combineFastEstimates (estimate, spectral);

                // The spectrum decides the octave; its bins are too coarse for the cents (plucked
                // B3 to C#4 read 4 to 13 cents off until the spectral check ended).
                if (estimate.frequencyHz != fromDifference.frequencyHz)
                    estimate.frequencyHz = refineFrequency (estimate.frequencyHz, rate);
            }
        }

        const double now = juce::Time::getMillisecondCounterHiRes() * 0.001;
        const float reference = referenceHz.load (std::memory_order_relaxed);
        // Whether the string sounds at the lower of the estimate and the locked note, when
        // they lie apart: a lower estimate it does not sound is a multiple of the period, a
        // higher one while the locked pitch sounds may be that string's overtone.
        bool heard = true;
        if (tracker.hasLockedNote() && estimate.frequencyHz > 0.0f)
        {
            const float lockedHz = reference * std::exp2 ((float) (tracker.getLockedNote() - 69) / 12.0f);
            const float ratio = estimate.frequencyHz / lockedHz;
            if (ratio < 0.8f || ratio > 1.25f)
                heard = isPitchHeard (std::min (estimate.frequencyHz, lockedHz), rate);
        }

        snapshot->publish (tracker.processFrame (estimate.frequencyHz, estimate.confidence, level,
                                                 fast, reference, now, heard));
    }

    if (hopSize < frameSize)
    {
        const auto keep = (size_t) (frameSize - hopSize) * sizeof (float);

        for (auto* buffer : { &frameBuffer, &filteredFrame, &wideFrame, &narrowFrame })
            std::memmove (buffer->data(), buffer->data() + hopSize, keep);

        frameFill = filteredCount = frameSize - hopSize;
    }
    else
    {
        frameFill = filteredCount = 0;
    }
}

void TunerEngine::filterNewSamples() noexcept
{
    for (int i = filteredCount; i < frameSize; ++i)
    {
        const float in = frameBuffer[(size_t) i];
        const float out = in - dcLastIn + dcCoefficient * dcLastOut;
        dcLastIn = in;
        dcLastOut = out;

        const float y = highPass.process (out);
        filteredFrame[(size_t) i] = y;
        wideFrame[(size_t) i] = lowPassWide.process (y);
        narrowFrame[(size_t) i] = lowPassNarrow.process (y);
    }

    filteredCount = frameSize;
}

float TunerEngine::magnitudeAt (float hz, float rate) const noexcept
{
    // One bin of the windowed frame's spectrum, by the Goertzel recursion.
    const double w = juce::MathConstants<double>::twoPi * hz / rate;
    const double k = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0;

    for (int i = 0; i < frameSize; ++i)
    {
        const double s0 = (double) window[(size_t) i] * filteredFrame[(size_t) i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }

    return (float) std::sqrt (std::max (0.0, s1 * s1 + s2 * s2 - k * s1 * s2));
}

bool TunerEngine::isPitchHeard (float hz, float rate) const noexcept
{
    // Heard: within 40 dB of the strongest of its next partials. A pitch read at a multiple
    // of the string's period sits between the string's partials, where only the window's
    // leakage is (below -90 dB).
    const float own = magnitudeAt (hz, rate);
    float strongest = own;

    for (int h = 2; h <= 4 && (float) h * hz < 0.45f * rate; ++h)
        strongest = std::max (strongest, magnitudeAt ((float) h * hz, rate));

    return own >= 0.01f * strongest;
}

TunerEngine::Estimate TunerEngine::combineFastEstimates (Estimate d, Estimate s) noexcept
{
    const bool spectralCounts = s.frequencyHz > 0.0f && s.confidence > 0.24f;

    if (d.confidence <= 0.18f)
        return spectralCounts ? s : d;

    if (spectralCounts && d.frequencyHz >= 240.0f
        && std::abs (1200.0f * std::log2 (d.frequencyHz / s.frequencyHz)) <= 25.0f
        && s.confidence > d.confidence)
        return s;

    return d;
}

//==============================================================================
namespace
{
    // The sum of squares and the peak in one pass, four lanes each: one chain of additions
    // ran at a quarter of the pace. The peak is the same in any order; the sum differs from
    // a plain loop's in the last bits of a double at most.
    void sumSquaresAndPeak (const float* samples, int n, double& sum, float& peak) noexcept
    {
        double q0 = 0.0, q1 = 0.0, q2 = 0.0, q3 = 0.0;
        float p0 = 0.0f, p1 = 0.0f, p2 = 0.0f, p3 = 0.0f;
        int i = 0;

        for (; i + 4 <= n; i += 4)
        {
            const float v0 = samples[i], v1 = samples[i + 1], v2 = samples[i + 2], v3 = samples[i + 3];
            q0 += (double) v0 * v0;
            q1 += (double) v1 * v1;
            q2 += (double) v2 * v2;
            q3 += (double) v3 * v3;
            p0 = std::max (p0, std::abs (v0));
            p1 = std::max (p1, std::abs (v1));
            p2 = std::max (p2, std::abs (v2));
            p3 = std::max (p3, std::abs (v3));
        }

        for (; i < n; ++i)
        {
            q0 += (double) samples[i] * samples[i];
            p0 = std::max (p0, std::abs (samples[i]));
        }

        sum = (q0 + q1) + (q2 + q3);
        peak = std::max (std::max (p0, p1), std::max (p2, p3));
    }

    float rmsOf (double sum, int n) noexcept
    {
        return (float) std::sqrt (sum / std::max (n, 1));
    }

    void centreClip (const float* in, float* out, int n, float base, float span, float floor) noexcept
    {
        double sum = 0.0;
        float peak = 0.0f;
        sumSquaresAndPeak (in, n, sum, peak);
        const float r = rmsOf (sum, n);

        const float k = juce::jlimit (0.0f, 1.0f, (peak / (r + 1.0e-9f) - 1.5f) * 0.5f);
        const float t = std::max (juce::jlimit (base, base + span, base + span * k) * r, floor);

        for (int i = 0; i < n; ++i)
        {
            const float v = in[i];
            out[i] = v > t ? v - t : (v < -t ? v + t : 0.0f);
        }
    }
} // namespace

float TunerEngine::rms (const float* samples, int n) noexcept
{
    double sum = 0.0;
    float peak = 0.0f;
    sumSquaresAndPeak (samples, n, sum, peak);
    return rmsOf (sum, n);
}

void TunerEngine::clipThreshold (float* samples, int n) noexcept
{
    clipThresholdInto (samples, samples, n, false);
}

void TunerEngine::clipThresholdFast (float* samples, int n) noexcept
{
    clipThresholdInto (samples, samples, n, true);
}

void TunerEngine::clipThresholdInto (const float* in, float* out, int n, bool fast) noexcept
{
    if (fast)
        centreClip (in, out, n, 0.05f, 0.03f, 1.0e-5f);
    else
        centreClip (in, out, n, 0.12f, 0.06f, 2.0e-5f);
}

float TunerEngine::vertexOffset (float p, float q, float r) noexcept
{
    const float den = 2.0f * (p - 2.0f * q + r);

    if (std::abs (den) > 1.0e-9f)
        return juce::jlimit (-0.5f, 0.5f, (p - r) / den);

    return 0.0f;
}

//==============================================================================
double TunerEngine::differenceAt (const float* samples, int n, int lag) noexcept
{
    const int count = n - lag;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int i = 0;

    for (; i + 4 <= count; i += 4)
    {
        const double d0 = (double) samples[i]     - samples[i + lag];
        const double d1 = (double) samples[i + 1] - samples[i + 1 + lag];
        const double d2 = (double) samples[i + 2] - samples[i + 2 + lag];
        const double d3 = (double) samples[i + 3] - samples[i + 3 + lag];
        s0 += d0 * d0;
        s1 += d1 * d1;
        s2 += d2 * d2;
        s3 += d3 * d3;
    }

    for (; i < count; ++i)
    {
        const double d0 = (double) samples[i] - samples[i + lag];
        s0 += d0 * d0;
    }

    return (s0 + s1) + (s2 + s3);
}

void TunerEngine::computeDifferenceDirectly (const float* samples, int n, int maxLag) noexcept
{
    for (int t = 1; t <= maxLag; ++t)
    {
        difference[(size_t) t] = (float) differenceAt (samples, n, t);
        exactLags[(size_t) t] = 1;
    }
}

bool TunerEngine::computeDifferenceByTransform (const float* samples, int n, int maxLag) noexcept
{
    // The circular autocorrelation equals the linear one up to maxLag only with this much padding.
    if (correlationFft.getSize() != fftSize || fftSize < n + maxLag || (int) energyPrefix.size() < n + 1)
        return false;

    float* input = correlationInput.data();
    std::copy (samples, samples + n, input);
    std::fill (input + n, input + fftSize, 0.0f);

    // The power spectrum (real and even) goes back through the inverse: the autocorrelation.
    float* re = spectrumRe.data();
    float* im = spectrumIm.data();
    correlationFft.forward (input, re, im);

    re[0] *= re[0];
    im[0] *= im[0];
    for (int k = 1; k < fftSize / 2; ++k)
    {
        re[k] = re[k] * re[k] + im[k] * im[k];
        im[k] = 0.0f;
    }

    correlationFft.inverse (re, im, correlation.data());

    // The forward transform is twice the DFT and the inverse is unnormalised: 4 N times r.
    const float scale = 0.25f / (float) fftSize;
    for (int t = 0; t <= maxLag; ++t)
        correlation.data()[t] *= scale;

    // d[t] = sum x[i]^2 (i < n - t) + sum x[i]^2 (i >= t) - 2 r[t]
    // The running sums of the two halves go side by side, the second then raised by the first's
    // total: two chains of additions instead of one as long.
    double* prefix = energyPrefix.data();
    const int half = n / 2;
    double low = 0.0, high = 0.0;
    prefix[0] = 0.0;

    for (int i = 0; i < half; ++i)
    {
        low += (double) samples[i] * samples[i];
        high += (double) samples[half + i] * samples[half + i];
        prefix[i + 1] = low;
        prefix[half + i + 1] = high;
    }

    if (2 * half < n)
        prefix[n] = high + (double) samples[n - 1] * samples[n - 1];

    for (int i = half + 1; i <= n; ++i)
        prefix[i] += low;

    const double total = energyPrefix[(size_t) n];

    for (int t = 1; t <= maxLag; ++t)
    {
        const double head = t < n ? energyPrefix[(size_t) (n - t)] : 0.0;
        const double tail = t < n ? total - energyPrefix[(size_t) t] : 0.0;
        const double value = head + tail - 2.0 * (double) correlation.data()[t];
        difference[(size_t) t] = (float) std::max (0.0, value);
    }

    return true;
}

void TunerEngine::makeExact (int lag) noexcept
{
    // The transform's rounding is far below the lag function's detail except close to a
    // minimum, where the sub-sample refinement needs every digit: recompute those lags.
    if (lag < 1 || lag > lagMax || exactLags[(size_t) lag] != 0)
        return;

    exactLags[(size_t) lag] = 1;
    const double value = differenceAt (lagSamples, lagSampleCount, lag);
    difference[(size_t) lag] = (float) value;
    const double sum = cumulativeDifference[(size_t) lag - 1] + value;
    normalisedDifference[(size_t) lag] = (float) (lag * value / (sum + 1.0e-12));
}

TunerEngine::Estimate TunerEngine::differenceFunction (const float* samples, int n, float rate, float maxFrequency,
                                                      bool adaptiveThreshold, bool wideAlternatives) noexcept
{
    if (samples == nullptr || n < 4 || ! (rate > 0.0f) || ! (maxFrequency > 0.0f))
        return {};

    const int minLag = (int) std::floor (rate / maxFrequency);
    int maxLag = (int) std::floor (rate / 41.0f);

    if (maxLag < minLag + 2)
        maxLag = minLag + 2;
    else
        maxLag = std::min (maxLag, n / 2);

    const auto size = (size_t) maxLag + 2;
    difference.assign (size, 0.0f);
    normalisedDifference.assign (size, 0.0f);
    cumulativeDifference.assign (size, 0.0);
    exactLags.assign (size, 0);
    lagSamples = samples;
    lagSampleCount = n;
    lagMax = maxLag;

    if (! (transformDifference && computeDifferenceByTransform (samples, n, maxLag)))
        computeDifferenceDirectly (samples, n, maxLag);

    auto& nd = normalisedDifference;
    nd[0] = 1.0f;
    double sum = 0.0;

    for (int t = 1; t <= maxLag; ++t)
    {
        sum += difference[(size_t) t];
        cumulativeDifference[(size_t) t] = sum;
        nd[(size_t) t] = (float) (t * (double) difference[(size_t) t] / (sum + 1.0e-12));
    }

    float threshold = 0.10f;

    if (adaptiveThreshold)
        threshold = minLag < 24 ? 0.15f : minLag < 30 ? 0.14f : minLag < 40 ? 0.12f : 0.10f;

    const auto isDip = [&nd] (int t) { return nd[(size_t) t - 1] >= nd[(size_t) t] && nd[(size_t) t] <= nd[(size_t) t + 1]; };
    const int first = std::max (2, minLag);
    int found = -1;

    for (int t = first; t < maxLag - 1; ++t)
    {
        if (nd[(size_t) t] < threshold && isDip (t))
        {
            found = t;
            break;
        }
    }

    if (found < 0)
    {
        float lowest = 1.0f;

        for (int t = first; t < maxLag - 1; ++t)
        {
            if (isDip (t) && nd[(size_t) t] < lowest)
            {
                lowest = nd[(size_t) t];
                found = t;
            }
        }
    }

    if (found < 0)
        return {};

    // Settle on the exact local minimum next to the one the transform found.
    const int t0 = settleOnMinimum (std::min (found, maxLag - 2), first, maxLag - 2);
    float best = nd[(size_t) t0];
    float lag = vertexLag (t0);

    if (wideAlternatives)
    {
        for (int k : { t0 / 3, t0 / 2, 2 * t0, 3 * t0 })
            refineLag (k, lag, best);
    }
    else
    {
        const int longer = std::min (maxLag, 2 * t0);

        if (maxLag >= longer + 1)
            refineLag (longer, lag, best);

        const int shorter = std::max (1, t0 / 2);

        if (maxLag >= shorter + 1)
            refineLag (shorter, lag, best);
    }

    return { rate / lag, juce::jlimit (0.0f, 1.0f, 1.0f - best) };
}

void TunerEngine::refineLag (int k, float& lag, float& best) noexcept
{
    if (k < 1 || k + 1 > lagMax)
        return;

    makeExact (k);

    if (best <= normalisedDifference[(size_t) k] + 0.04f)
        return;

    // A multiple of a whole lag misses the multiple of the true period by up to the multiple
    // times half a sample, and a vertex through three points that do not hold the minimum
    // stops at half a sample (a strong second harmonic left F#4 at 44.1 kHz 10 cents sharp):
    // refine around the local minimum next to it instead.
    const int kk = settleOnMinimum (std::min (k, lagMax - 2), 2, lagMax - 2);
    lag = vertexLag (kk);
    best = normalisedDifference[(size_t) kk];
}

int TunerEngine::settleOnMinimum (int t, int lowest, int highest) noexcept
{
    // A few steps at most: a multiple of three lags is off by two samples at most.
    const auto& nd = normalisedDifference;

    for (int guard = 0; guard < 4; ++guard)
    {
        makeExact (t - 1);
        makeExact (t);
        makeExact (t + 1);

        if (t - 1 >= lowest && nd[(size_t) t - 1] < nd[(size_t) t])
            --t;
        else if (t + 1 <= highest && nd[(size_t) t + 1] < nd[(size_t) t])
            ++t;
        else
            break;
    }

    return t;
}

float TunerEngine::vertexLag (int t) noexcept
{
    // Through the plain difference around its own minimum: the cumulative-mean normalisation
    // tilts the function (a 33-sample period read 1 cent sharp), and long periods can have
    // their normalised minimum a sample or two away from the plain one.
    const auto& d = difference;
    const int lowest = 2, highest = lagMax - 2;

    for (int guard = 0; guard < 8 && t >= lowest && t <= highest; ++guard)
    {
        makeExact (t - 1);
        makeExact (t);
        makeExact (t + 1);

        if (t - 1 >= lowest && d[(size_t) t - 1] < d[(size_t) t])
            --t;
        else if (t + 1 <= highest && d[(size_t) t + 1] < d[(size_t) t])
            ++t;
        else
            break;
    }

    if (t < 1 || t + 1 > lagMax)
        return (float) t;

    return (float) t + vertexOffset (d[(size_t) t - 1], d[(size_t) t], d[(size_t) t + 1]);
}

float TunerEngine::refineFrequency (float hz, float rate) noexcept
{
    // The lag function of the frame just analysed places the same period to a fraction of a
    // sample; the spectrum's bins are 10 Hz wide.
    if (! (hz > 0.0f) || ! (rate > 0.0f) || lagMax < 4)
        return hz;

    const int k = (int) std::lround (rate / hz);
    if (k < 2 || k > lagMax - 2)
        return hz;

    const float refined = rate / vertexLag (settleOnMinimum (k, 2, lagMax - 2));

    return std::abs (1200.0f * std::log2 (refined / hz)) <= 25.0f ? refined : hz;
}

//==============================================================================
TunerEngine::Estimate TunerEngine::pickCandidate (const float* samples, int n, float rate, float maxHarmonicHz,
                                                 float maxFundamentalHz, float maxResultHz) noexcept
{
    if (fft == nullptr || fftSize <= 0 || samples == nullptr)
        return {};

    std::fill (fftBuffer.begin(), fftBuffer.end(), 0.0f);
    const int count = std::min ({ n, fftSize, (int) window.size() });

    for (int i = 0; i < count; ++i)
        fftBuffer[(size_t) i] = window[(size_t) i] * samples[i];

    const int half = fftSize / 2;

    if (fftSize != 1)
    {
        fft->performRealOnlyForwardTransform (fftBuffer.data(), true);

        for (int k = 0; k <= half; ++k)
            fftBuffer[(size_t) k] = std::hypot (fftBuffer[(size_t) (2 * k)], fftBuffer[(size_t) (2 * k + 1)]);

        std::fill (fftBuffer.begin() + half + 1, fftBuffer.end(), 0.0f);
    }

    const float bin = rate / (float) fftSize;

    if (! (bin > 0.0f))
        return {};

    const int kMin = std::max (3, (int) std::ceil (70.0f / bin));
    int kMax = (int) std::floor (maxFundamentalHz / bin);

    if (kMax < kMin + 4)
        kMax = kMin + 4;
    else
        kMax = std::min (kMax, half - 1);

    if (kMax <= kMin || kMax >= (int) harmonicScore.size())
        return {};

    const auto* magnitude = fftBuffer.data();
    auto& score = harmonicScore;
    int bestK = -1;

    for (int k = kMin; k <= kMax; ++k)
    {
        double sum = std::log (magnitude[k] + 1.0e-8);
        double weights = 1.0;

        for (int h = 2; h <= 4; ++h)
        {
            if (h * k >= half || (float) (h * k) * bin > maxHarmonicHz)
                break;

            sum += std::log (magnitude[h * k] + 1.0e-8) / h;
            weights += 1.0 / h;
        }

        score[(size_t) k] = (float) (sum / weights);

        if (bestK < 0 || score[(size_t) k] > score[(size_t) bestK])
            bestK = k;
    }

    float runnerUp = -std::numeric_limits<float>::infinity();

    for (int k = kMin; k <= kMax; ++k)
        if (k != bestK)
            runnerUp = std::max (runnerUp, score[(size_t) k]);

    if (bestK <= kMin || bestK >= kMax)
        return {};

    const float s0 = score[(size_t) bestK - 1], s1 = score[(size_t) bestK], s2 = score[(size_t) bestK + 1];
    const float f = ((float) bestK + vertexOffset (s0, s1, s2)) * bin;

    if (f < 70.0f || f > maxResultHz)
        return {};

    const float peak = juce::jlimit (0.0f, 1.0f, std::max (s1 - (s0 + s2) * 0.5f, 0.0f) / 0.55f);
    const float margin = juce::jlimit (0.0f, 1.0f, std::max (s1 - runnerUp, 0.0f) / 0.3f);
    return { f, juce::jlimit (0.0f, 1.0f, 0.6f * peak + 0.4f * margin) };
}
