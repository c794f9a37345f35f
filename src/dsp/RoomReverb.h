/*
 * Each input sample, scaled by a small input gain, feeds eight parallel damped combs whose outputs
 * are summed and then passed through four all-passes in series, and the result is mixed with the
 * dry input through smoothed gains. setParameters only sets glide targets and the input gain.
 * setSampleRate resizes and clears the rings and snaps the glides to their targets, and process
 * advances both. Ring contents, positions and each comb's low-pass memory carry from call to call
 * until reset or setSampleRate clears them.
 */
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

// The mono path of juce::Reverb (juce::dsp::Reverb on one channel): the same eight combs
// and four all-passes with the same sizes, arithmetic and parameter glides, so its output
// is bit for bit that of juce::Reverb::processMono. Only the left-channel filters exist,
// the ring positions wrap without a modulo, and a block whose glides have all ended
// reads their values once.
class RoomReverb
{
public:
    using Parameters = juce::Reverb::Parameters;

    RoomReverb()
    {
        // Parameters come first so that setSampleRate, whose SmoothedValue::reset jumps each glide
        // to its target, starts the glides at the default values instead of gliding up from zero.
        setParameters (Parameters());
        setSampleRate (44100.0);
    }

    // Allocates when the filter sizes change.
    void setSampleRate (double sampleRate)
    {
        static const short combTunings[] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 }; // at 44100 Hz
        static const short allPassTunings[] = { 556, 441, 341, 225 };
        const int intSampleRate = (int) sampleRate;

        for (size_t i = 0; i < numCombs; ++i)
        {
            // The tunings are lengths at 44100 Hz scaled to the rate with truncating integer
            // division: at 48000 Hz the first comb gets 48000 * 1116 / 44100 = 1214 samples.
            combs[i].setSize ((intSampleRate * combTunings[i]) / 44100);
            // Cleared even when the size is unchanged, since setSize zeroes only a ring it
            // reallocates; for a comb this also drops its low-pass memory.
            combs[i].clear();
        }

        for (size_t i = 0; i < numAllPasses; ++i)
        {
            allPasses[i].setSize ((intSampleRate * allPassTunings[i]) / 44100);
            allPasses[i].clear();
        }

        const double smoothTime = 0.01;
        // Glides last 0.01 s, 441 samples at 44100 Hz; reset also ends any glide in progress by
        // jumping to its target.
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
        // With the default wetLevel 0.33 and width 1 this is 0.5 * 0.99 * 2 = 0.99; width 0 halves
        // it.
        wetGain1.setTargetValue (0.5f * wet * (1.0f + newParams.width));

        // The input gain changes at once, not by a glide; at 0 no new input reaches the combs,
        // while feedback 1 and damping 0 keep what they hold circulating.
        gain = isFrozen (newParams.freezeMode) ? 0.0f : 0.015f;
        parameters = newParams;

        const float roomScaleFactor = 0.28f;
        const float roomOffset = 0.7f;
        const float dampScaleFactor = 0.4f;

        if (isFrozen (parameters.freezeMode))
        {
            damping.setTargetValue (0.0f);
            feedback.setTargetValue (1.0f);
        }
        else
        {
            damping.setTargetValue (parameters.damping * dampScaleFactor);
            // roomSize 0 to 1 gives feedback 0.7 to 0.98; the default 0.5 gives 0.84.
            feedback.setTargetValue (parameters.roomSize * roomScaleFactor + roomOffset);
        }
    }

    void reset() noexcept
    {
        for (auto& comb : combs)
            comb.clear();

        for (auto& allPass : allPasses)
            allPass.clear();
    }

    // input and output may be the same.
    void process (const float* input, float* output, int numSamples) noexcept
    {
        // If any glide is still running, all four advance every sample so that they stay in step.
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
        }
        else
        {
            // With every glide finished, getNextValue would return these targets on each sample,
            // so reading them once gives the same output.
            const auto damp = damping.getTargetValue();
            const auto feedbck = feedback.getTargetValue();
            const auto dry = dryGain.getTargetValue();
            const auto wet1 = wetGain1.getTargetValue();

            for (int i = 0; i < numSamples; ++i)
            {
                const auto wet = reverberate (input[i] * gain, damp, feedbck);
                output[i] = wet * wet1 + input[i] * dry;
            }
        }
    }

private:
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

        // A new size starts at the front; the same size keeps its position.
        void setSize (int newSize)
        {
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
        }

        float process (float input, float damp, float feedbackLevel) noexcept
        {
            const float output = read();
            // last is a one-pole low-pass of the delayed output; damp near 1 keeps more of the
            // previous value, so less of the highs is fed back.
            last = undenormalise ((output * (1.0f - damp)) + (last * damp));
            writeAndStep (undenormalise (input + (last * feedbackLevel)));
            return output;
        }
    };

    struct AllPass : Ring
    {
        void clear() noexcept { std::fill (buffer.begin(), buffer.end(), 0.0f); }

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

    static constexpr size_t numCombs = 8, numAllPasses = 4;

    Parameters parameters;
    float gain = 0.015f;
    std::array<Comb, numCombs> combs;
    std::array<AllPass, numAllPasses> allPasses;
    juce::SmoothedValue<float> damping, feedback, dryGain, wetGain1;
};
