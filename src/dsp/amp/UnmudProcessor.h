#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <limits>
#include <vector>

#include "dsp/core/Biquad.h"

// Dynamic cut of the low mids around 120 Hz: a band-pass side chain drives a soft-knee
// 4:1 gain computer, and a peaking filter at the same centre applies at most 6 dB of cut.
// Audio thread only: the owner writes the inputs before process() and reads meterDb after it.
class UnmudProcessor
{
public:
    UnmudProcessor();

    // Sizes everything for one channel and resets; the only call that allocates.
    void prepare (double newSampleRate);

    // Clears the signal state (filters, envelopes, cuts) and the meter.
    void reset();

    // True while a parameter ramp runs or a cut can still be applied; an owner that
    // switched the unit off keeps calling process() until this turns false.
    bool isActive() const noexcept;

    // In place, on the first min(channels, numChannels) channels.
    void process (juce::AudioBuffer<float>& buffer) noexcept;
    void process (float* const* channels, int numBufferChannels, int numSamples) noexcept;

    // The owner's threshold for a parameter value in dB: -24 to 0, -6 when not finite.
    static float clampThreshold (float parameterDb) noexcept;

    // Inputs, written by the owner before each process call.
    float frequencyIn = 120.0f; // unused: the band is fixed
    float qIn = 0.5f;           // unused: the band is fixed
    float thresholdIn = -6.0f;  // dB
    float rangeIn = 6.0f;       // dB
    float amountIn = 1.0f;      // 0..1
    float linkIn = 1.0f;        // above 0.5 links the channel detectors
    float kneeIn = 4.0f;        // dB

    // Minus the largest cut of the last block in dB, or -1000 when nothing was cut.
    float meterDb = -1000.0f;

private:
    struct ChannelFilters
    {
        Biquad sidechain, cut;
    };

    void updateBandShape() noexcept;
    void updateSidechainFilter() noexcept;
    void updateCutFilters() noexcept;
    void updateCutFilter (int channel) noexcept;
    void computeGain (int channels) noexcept;
    void startGainRamp (int channels) noexcept;
    void stepGain (int channels) noexcept;

    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    bool prepared = false;
    float sampleRate = 44100.0f;
    int numChannels = 0;
    float frequency = 120.0f, q = 0.5f;
    float threshold = -6.0f, range = 6.0f, amount = 1.0f, knee = 4.0f;
    bool linkEnabled = true;
    float levelFloor = 0.0f;
    // Levels below quietBelowLevel lie clearly under quietBelowDb, where the cut starts.
    float quietBelowDb = std::numeric_limits<float>::quiet_NaN(), quietBelowLevel = 0.0f;
    float attackCoef = 0.0f, releaseCoef = 0.0f;
    float linkedEnvelope = 0.0f;
    float maxCut = 0.0f;

    std::vector<ChannelFilters> channelFilters;
    std::vector<float> envelope, appliedCut, currentCut, targetCut, cutStep;
    // The cut each channel's filter was last computed for: the coefficients depend on
    // nothing else once the band is fixed, so an unchanged cut needs no recomputation.
    std::vector<float> filterCut;

    int rampCountdown = 0;
    int controlCounter = 0;
    int controlPeriod = 8;

    Smoother linkSmoother, thresholdSmoother, rangeSmoother, amountSmoother, kneeSmoother;

    // sin and cos of the band centre, fixed by the rate.
    float bandAlpha = 0.0f, bandCos = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UnmudProcessor)
};
