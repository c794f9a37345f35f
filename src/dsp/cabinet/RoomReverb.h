#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "dsp/core/RingOut.h"

// The mono path of juce::Reverb (juce::dsp::Reverb on one channel): the same eight combs
// and four all-passes with the same sizes, arithmetic and parameter glides, so its output
// is bit for bit that of juce::Reverb::processMono. Only the left-channel filters exist,
// the ring positions wrap without a modulo, and once the glides have ended the filters
// run a chunk at a time with the values read once.
class RoomReverb
{
public:
    using Parameters = juce::Reverb::Parameters;

    RoomReverb()
    {
        setParameters (Parameters());
        setSampleRate (44100.0);
    }

    // Allocates when the filter sizes change.
    void setSampleRate (double sampleRate)
    {
        const int intSampleRate = (int) sampleRate;

        for (size_t i = 0; i < numCombs; ++i)
        {
            combs[i].setSize ((intSampleRate * combTunings[i]) / 44100);
            combs[i].clear();
        }

        for (size_t i = 0; i < numAllPasses; ++i)
        {
            allPasses[i].setSize ((intSampleRate * allPassTunings[i]) / 44100);
            allPasses[i].clear();
        }

        staleSamples = 0;
        const double smoothTime = 0.01;
        damping.reset (sampleRate, smoothTime);
        feedback.reset (sampleRate, smoothTime);
        dryGain.reset (sampleRate, smoothTime);
        wetGain1.reset (sampleRate, smoothTime);
    }

    void setParameters (const Parameters& newParams) noexcept
    {
        const float wetScaleFactor = 3.0f;
        const float dryScaleFactor = 2.0f;

        const float wet = newParams.wetLevel * wetScaleFactor;
        dryGain.setTargetValue (newParams.dryLevel * dryScaleFactor);
        wetGain1.setTargetValue (0.5f * wet * (1.0f + newParams.width));

        gain = isFrozen (newParams.freezeMode) ? 0.0f : 0.015f;
        parameters = newParams;

        const float dampScaleFactor = 0.4f;

        if (isFrozen (parameters.freezeMode))
        {
            damping.setTargetValue (0.0f);
            feedback.setTargetValue (1.0f);
        }
        else
        {
            damping.setTargetValue (parameters.damping * dampScaleFactor);
            feedback.setTargetValue (combFeedback (parameters.roomSize));
        }
    }

    // Seconds the room rings on after its input stops, until its longest comb has gone
    // round often enough to fall 60 dB at its feedback (the damping leaves the lows at it).
    static double ringOutSeconds (float roomSize) noexcept
    {
        return loopRingOutSeconds (combFeedback (roomSize), combTunings[numCombs - 1] / 44100.0);
    }

    // Every ring reads the slot it is about to write, one slot a sample, so a reset only
    // marks the rings: process clears each slot just before it is read (a reset at a preset
    // change would otherwise clear a few hundred kilobytes at high rates in one block).
    void reset() noexcept
    {
        staleSamples = 0;

        for (auto& comb : combs)
        {
            comb.last = 0;
            comb.staleAhead = comb.size;
            staleSamples = std::max (staleSamples, comb.size);
        }

        for (auto& allPass : allPasses)
        {
            allPass.staleAhead = allPass.size;
            staleSamples = std::max (staleSamples, allPass.size);
        }
    }

    // input and output may be the same.
    void process (const float* input, float* output, int numSamples) noexcept
    {
        if (staleSamples > 0)
            clearAhead (numSamples);

        if (damping.isSmoothing() || feedback.isSmoothing() || dryGain.isSmoothing() || wetGain1.isSmoothing())
        {
            for (int i = 0; i < numSamples; ++i)
            {
                const auto damp = damping.getNextValue();
                const auto feedbck = feedback.getNextValue();
                const auto wet = reverberate (input[i] * gain, damp, feedbck);
                const auto dry = dryGain.getNextValue();
                const auto wet1 = wetGain1.getNextValue();
                output[i] = wet * wet1 + input[i] * dry;
            }

            return;
        }

        // Settled: each filter runs over a chunk at a time, the eight combs side by side (their
        // sum keeps the per-sample order: comb 0 first, comb 7 last).
        const auto damp = damping.getTargetValue();
        const auto feedbck = feedback.getTargetValue();
        const auto dry = dryGain.getTargetValue();
        const auto wet1 = wetGain1.getTargetValue();

        for (int start = 0; start < numSamples; start += chunkSize)
        {
            const auto len = std::min (chunkSize, numSamples - start);
            float scaled[chunkSize], wet[chunkSize];

            for (int i = 0; i < len; ++i)
            {
                scaled[i] = input[start + i] * gain;
                wet[i] = 0;
            }

            runCombs (combs.data(), scaled, wet, len, damp, feedbck);

            runAllPasses (wet, len);

            for (int i = 0; i < len; ++i)
                output[start + i] = wet[i] * wet1 + input[start + i] * dry;
        }
    }

private:
    static constexpr short combTunings[] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 }; // at 44100 Hz
    static constexpr short allPassTunings[] = { 556, 441, 341, 225 };

    static float combFeedback (float roomSize) noexcept { return roomSize * 0.28f + 0.7f; }

    static bool isFrozen (float freezeMode) noexcept { return freezeMode >= 0.5f; }

    // Adds then subtracts 0.1 as JUCE_UNDENORMALISE does, which also rounds tiny values.
    static float undenormalise (float x) noexcept
    {
        x += 0.1f;
        x -= 0.1f;
        return x;
    }

    struct Ring
    {
        std::vector<float> buffer;
        int size = 0, index = 0;
        int staleAhead = 0;   // slots from index on still holding what was there before a reset

        // Zeroes the slots the next n samples read that are still stale.
        void clearAhead (int n) noexcept
        {
            for (int count = std::min (n, staleAhead), from = index; count > 0; from = 0)
            {
                const int run = std::min (count, size - from);
                std::fill (buffer.begin() + from, buffer.begin() + from + run, 0.0f);
                count -= run;
                staleAhead -= run;
            }
        }

        // A new size starts at the front; the same size keeps its position. At least one
        // sample, also at absurdly low rates.
        void setSize (int newSize)
        {
            newSize = std::max (1, newSize);

            if (newSize != size)
            {
                index = 0;
                buffer.assign ((size_t) newSize, 0.0f);
                size = newSize;
            }
        }

        float read() const noexcept { return buffer[(size_t) index]; }

        void writeAndStep (float x) noexcept
        {
            buffer[(size_t) index] = x;

            if (++index == size)
                index = 0;
        }
    };

    struct Comb : Ring
    {
        float last = 0.0f;

        void clear() noexcept
        {
            last = 0;
            std::fill (buffer.begin(), buffer.end(), 0.0f);
            staleAhead = 0;
        }

        float process (float input, float damp, float feedbackLevel) noexcept
        {
            const float output = read();
            last = undenormalise ((output * (1.0f - damp)) + (last * damp));
            writeAndStep (undenormalise (input + (last * feedbackLevel)));
            return output;
        }
    };

    struct AllPass : Ring
    {
        void clear() noexcept
        {
            std::fill (buffer.begin(), buffer.end(), 0.0f);
            staleAhead = 0;
        }

        float process (float input) noexcept
        {
            const float bufferedValue = read();
            writeAndStep (undenormalise (input + (bufferedValue * 0.5f)));
            return bufferedValue - input;
        }
    };

    float reverberate (float input, float damp, float feedbck) noexcept
    {
        float output = 0;

        for (auto& comb : combs)
            output += comb.process (input, damp, feedbck);

        for (auto& allPass : allPasses)
            output = allPass.process (output);

        return output;
    }

    // The combs over a chunk: sums their outputs into wet, in comb order, sample by sample.
    // Eight independent feedback chains side by side keep the processor busy while each waits.
    static void runCombs (Comb* group, const float* input, float* wet, int length, float damp, float feedbck) noexcept
    {
        constexpr int count = (int) numCombs;
        const float undamped = 1.0f - damp;

        for (int done = 0; done < length;)
        {
            // A stretch in which no ring wraps.
            auto stretch = length - done;
            for (int k = 0; k < count; ++k)
                stretch = std::min (stretch, group[k].size - group[k].index);

            float* ring[count];
            float last[count];
            for (int k = 0; k < count; ++k)
            {
                ring[k] = group[k].buffer.data() + group[k].index;
                last[k] = group[k].last;
            }

            const int wide = runCombsAhead (ring, last, input + done, wet + done, stretch, damp, feedbck);
            for (int i = wide; i < stretch; ++i)
            {
                const auto x = input[done + i];
                auto sum = wet[done + i];

                for (int k = 0; k < count; ++k)
                {
                    const float out = ring[k][i];
                    last[k] = undenormalise ((out * undamped) + (last[k] * damp));
                    ring[k][i] = undenormalise (x + (last[k] * feedbck));
                    sum += out;
                }

                wet[done + i] = sum;
            }

            for (int k = 0; k < count; ++k)
            {
                group[k].last = last[k];
                group[k].index += stretch;
                if (group[k].index == group[k].size)
                    group[k].index = 0;
            }

            done += stretch;
        }
    }

    // The same over whole groups of eight samples in vector lanes, where the processor has
    // them, with the same arithmetic per comb; returns how many samples it ran (0 without).
    static int runCombsAhead (float* const* ring, float* last, const float* input, float* wet, int length, float damp,
                              float feedbck) noexcept;

    // The four all-passes in series over a chunk, in place.
    void runAllPasses (float* data, int length) noexcept
    {
        constexpr int count = (int) numAllPasses;

        for (int done = 0; done < length;)
        {
            auto stretch = length - done;
            for (const auto& allPass : allPasses)
                stretch = std::min (stretch, allPass.size - allPass.index);

            float* ring[count];
            for (int k = 0; k < count; ++k)
                ring[k] = allPasses[(size_t) k].buffer.data() + allPasses[(size_t) k].index;

            for (int i = 0; i < stretch; ++i)
            {
                auto x = data[done + i];

                for (int k = 0; k < count; ++k)
                {
                    const float bufferedValue = ring[k][i];
                    ring[k][i] = undenormalise (x + (bufferedValue * 0.5f));
                    x = bufferedValue - x;
                }

                data[done + i] = x;
            }

            for (auto& allPass : allPasses)
            {
                allPass.index += stretch;
                if (allPass.index == allPass.size)
                    allPass.index = 0;
            }

            done += stretch;
        }
    }

    void clearAhead (int numSamples) noexcept
    {
        for (auto& comb : combs)
            comb.clearAhead (numSamples);
        for (auto& allPass : allPasses)
            allPass.clearAhead (numSamples);
        staleSamples = std::max (0, staleSamples - numSamples);
    }

    static constexpr size_t numCombs = 8, numAllPasses = 4;
    static constexpr int chunkSize = 64;

    Parameters parameters;
    float gain = 0.015f;
    std::array<Comb, numCombs> combs;
    std::array<AllPass, numAllPasses> allPasses;
    int staleSamples = 0;   // samples until no ring holds anything from before a reset
    juce::SmoothedValue<float> damping, feedback, dryGain, wetGain1;
};
