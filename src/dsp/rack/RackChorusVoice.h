#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <vector>

#include "dsp/core/InlineDsp.h"
#include "dsp/core/VectorSine.h"

// One voice of the rack chorus: juce::dsp::Chorus<float> on one channel with its mix at
// 1 (fully wet), with the same glides and the same sweep, but without the per-sample
// calls through std::function and the delay line's bookkeeping. It is not the original bit
// for bit: the sweep's sine is the float nearest the sine (sinf is a step off now and
// then), and the read position is formed in double where the original rounds it to float
// twice (in ms, then in samples: 1/4096 sample at 25 ms and 96 kHz), so the two differ by
// that rounding. The mix stays at 1 from the first reset after prepare on.
class RackChorusVoice
{
public:
    // Allocates.
    void prepare (const juce::dsp::ProcessSpec& spec)
    {
        sampleRate = spec.sampleRate;

        const auto maxPossibleDelay = std::ceil ((maximumDelayModulation * maxDepth * oscVolumeMultiplier + maxCentreDelayMs)
                                                 * sampleRate / 1000.0);
        delay.setMaximumDelayInSamples (static_cast<int> (maxPossibleDelay));

        oscSampleRate = static_cast<float> (spec.sampleRate);
        resetOscillator();
        delayTimes.assign ((size_t) spec.maximumBlockSize, 0.0f);
        readPositions.assign ((size_t) spec.maximumBlockSize, 0.0);

        update();
        reset();
    }

    void reset() noexcept
    {
        lastOutput = 0.0f;
        delay.reset();
        resetOscillator();
        oscVolume.reset (sampleRate, 0.05);
        feedbackVolume.reset (sampleRate, 0.05);
    }

    void setRate (float newRateHz)        { rate = newRateHz; update(); }
    void setDepth (float newDepth)        { depth = newDepth; update(); }
    void setFeedback (float newFeedback)  { feedback = newFeedback; update(); }

    // For tests: one sine call per sample, the reference the block of sines must equal.
    bool sweepSinesPerSample = false;

    // The longest delay the sweep reaches, in ms.
    static float longestDelayMs (float centreDelayMs, float depth) noexcept
    {
        return juce::jlimit (1.0f, maxCentreDelayMs, centreDelayMs)
             + maximumDelayModulation * oscVolumeMultiplier * juce::jlimit (0.0f, maxDepth, depth);
    }

    void setCentreDelay (float newDelayMs)
    {
        centreDelay = juce::jlimit (1.0f, maxCentreDelayMs, newDelayMs);
    }

    // In place; numSamples must not exceed the prepared block size.
    void process (float* samples, int numSamples) noexcept
    {
        auto* delaySamples = delayTimes.data();
        constexpr auto pi = juce::MathConstants<float>::pi;
        const auto baseIncrement = juce::MathConstants<float>::twoPi / oscSampleRate;

        // The sweep's arguments first, then their sines in one pass, each the float nearest
        // the sine (the original's sinf is one step off now and then, a shift of the read
        // far below the float rounding it had). The argument is never -0, so the sine never
        // is either, and the original's adding 0 to it is no change.
        if (frequency.isSmoothing())
        {
            for (int i = 0; i < numSamples; ++i)
                delaySamples[i] = phase.advance (baseIncrement * frequency.getNextValue()) - pi;
        }
        else
        {
            const auto increment = baseIncrement * frequency.getNextValue();
            auto sweep = phase;

            for (int i = 0; i < numSamples; ++i)
                delaySamples[i] = sweep.advance (increment) - pi;

            phase = sweep;
        }

        sinesInPlace (delaySamples, (size_t) numSamples, sweepSinesPerSample);

        if (! oscVolume.isSmoothing())
        {
            juce::FloatVectorOperations::multiply (delaySamples, oscVolume.getTargetValue(), numSamples);
        }
        else
        {
            for (int i = 0; i < numSamples; ++i)
                delaySamples[i] *= oscVolume.getNextValue();
        }

        // The delay in double from the scaled sweep on: a float position jitters by its
        // rounding, audible on bright input at high rates.
        auto* positions = readPositions.data();

        for (int i = 0; i < numSamples; ++i)
        {
            const auto ms = std::max (1.0, (double) maximumDelayModulation * (double) delaySamples[i] + (double) centreDelay);
            positions[i] = ms * sampleRate / 1000.0;
        }

        // The feedback state in a local: stores to the samples could alias the member.
        auto last = lastOutput;

        const auto run = [&] (auto nextFeedback)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                const auto input = samples[i];

                delay.push (input - last);
                const auto output = delay.readLinear (delay.linearPoint (positions[i]));
                delay.advanceRead();

                last = output * nextFeedback();

                // The mixer's wet gain (1) and dry gain (0).
                samples[i] = output * 1.0f + input * 0.0f;
            }
        };

        // At rest the glide hands out its target every sample.
        if (feedbackVolume.isSmoothing())
        {
            run ([this] { return feedbackVolume.getNextValue(); });
        }
        else
        {
            const auto feedbackNow = feedbackVolume.getTargetValue();
            run ([feedbackNow] { return feedbackNow; });
        }

        lastOutput = last;
    }

private:
    void update()
    {
        frequency.setTargetValue (rate);
        oscVolume.setTargetValue (depth * oscVolumeMultiplier);
        feedbackVolume.setTargetValue (feedback);
    }

    void resetOscillator() noexcept
    {
        phase.reset();

        if (oscSampleRate > 0)
            frequency.reset (oscSampleRate, 0.05);
    }

    static constexpr float maxDepth = 1.0f,
                           maxCentreDelayMs = 100.0f,
                           oscVolumeMultiplier = 0.5f,
                           maximumDelayModulation = 20.0f;

    juce::SmoothedValue<float> frequency { 440.0f };
    float oscSampleRate = 48000.0f;
    juce::dsp::Phase<float> phase;

    inlinedsp::DelayLine delay;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> oscVolume, feedbackVolume;
    float lastOutput = 0.0f;
    std::vector<float> delayTimes;       // per block: the scaled sweep
    std::vector<double> readPositions;   // per block: where the voice reads, in samples

    double sampleRate = 44100.0;
    float rate = 1.0f, depth = 0.25f, feedback = 0.0f, centreDelay = 7.0f;
};
