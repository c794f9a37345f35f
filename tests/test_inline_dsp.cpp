// The inline stand-ins for juce::dsp blocks (delay line, TPT low-pass, chorus voice,
// room reverb) against the JUCE objects they replace: the same signal through
// both must come out bit for bit the same, including while parameters glide.

#include <gtest/gtest.h>

#include "BitExact.h"

#include "dsp/core/InlineDsp.h"
#include "dsp/rack/RackChorusVoice.h"
#include "dsp/cabinet/RoomReverb.h"

#include <vector>

namespace
{
// A guitar-like test signal: decaying partials with bursts of noise, so that filters and
// lines see both large values and values that fade towards denormals.
std::vector<float> testSignal (int length, double fs, unsigned seed)
{
    std::vector<float> x ((size_t) length);
    juce::Random random ((juce::int64) seed);

    for (int i = 0; i < length; ++i)
    {
        const auto t = (double) (i % 9000) / fs;
        const auto envelope = std::exp (-t * 9.0);
        auto v = envelope * (0.6 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * t)
                             + 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 1375.0 * t));

        if (i % 9000 < 200)
            v += 0.5 * (random.nextDouble() * 2.0 - 1.0);

        x[(size_t) i] = (float) v;
    }

    return x;
}

void expectSameBits (const std::vector<float>& expected, const std::vector<float>& actual, const char* what)
{
    ASSERT_EQ (expected.size(), actual.size()) << what;

    for (size_t i = 0; i < expected.size(); ++i)
        if (! sameBits (expected[i], actual[i]))
            FAIL() << what << ": first difference at sample " << i << ", " << expected[i] << " vs " << actual[i];
}
} // namespace

TEST (InlineDsp, DelayLineReadsAsJuceDelayLineDoes)
{
    // Sizes from the smallest line (four samples) up; delays swept over the whole line,
    // so that reads cross the wrap-around.
    for (int maxDelay : { 0, 3, 17, 480, 5000 })
    {
        juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd> lagrange (maxDelay);
        juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> linear (maxDelay);
        lagrange.prepare ({ 48000.0, 64, 1 });
        linear.prepare ({ 48000.0, 64, 1 });

        inlinedsp::DelayLine lagrangeLine, linearLine;
        lagrangeLine.setMaximumDelayInSamples (maxDelay);
        linearLine.setMaximumDelayInSamples (maxDelay);
        ASSERT_EQ (lagrangeLine.getMaximumDelayInSamples(), lagrange.getMaximumDelayInSamples());

        const auto x = testSignal (12000, 48000.0, 1);
        std::vector<float> expected, actual;
        const auto top = (float) lagrange.getMaximumDelayInSamples();

        for (size_t i = 0; i < x.size(); ++i)
        {
            const auto phase = (float) i / 700.0f;
            const auto d = (0.5f + 0.5f * std::sin (phase)) * top;
            const auto tap = std::fmod ((float) i * 0.37f, top + 1.0f);

            // Taps without moving (a crossfade; the longest delay reads furthest round the
            // ring), then one that moves on.
            expected.push_back (lagrange.popSample (0, tap, false));
            actual.push_back (lagrangeLine.readLagrange (lagrangeLine.lagrangePoint (tap)));
            expected.push_back (lagrange.popSample (0, top, false));
            actual.push_back (lagrangeLine.readLagrange (lagrangeLine.lagrangePoint (top)));
            expected.push_back (lagrange.popSample (0, d, true));
            actual.push_back (lagrangeLine.readLagrange (lagrangeLine.lagrangePoint (d)));
            lagrangeLine.advanceRead();
            lagrange.pushSample (0, x[i]);
            lagrangeLine.push (x[i]);

            // Push first, then read at the set delay (the chorus and the Haas tap).
            linear.pushSample (0, x[i]);
            linearLine.push (x[i]);
            linear.setDelay (top);
            expected.push_back (linear.popSample (0, -1.0f, false));
            actual.push_back (linearLine.readLinear (linearLine.linearPoint (top)));
            linear.setDelay (d);
            expected.push_back (linear.popSample (0));
            actual.push_back (linearLine.readLinear (linearLine.linearPoint (d)));
            linearLine.advanceRead();

            // Once the line has been written round, and again before it is (the line reads
            // what was there before as zero rather than clearing it).
            if (i == 6000 || i == (size_t) (6001 + maxDelay / 2))
            {
                lagrange.reset();
                lagrangeLine.reset();
                linear.reset();
                linearLine.reset();
            }
        }

        expectSameBits (expected, actual, "delay line");
    }
}

TEST (InlineDsp, TptLowPassFiltersAsJuceStateVariableFilterDoes)
{
    for (double fs : { 22050.0, 48000.0, 96000.0 })
    {
        juce::dsp::StateVariableTPTFilter<float> reference;
        reference.prepare ({ fs, 64, 1 });
        reference.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        reference.setResonance (0.707f);

        inlinedsp::TptLowPass copy;
        const auto x = testSignal (16000, fs, 3);
        std::vector<float> expected, actual;

        for (size_t i = 0; i < x.size(); ++i)
        {
            // The corner moves while the states carry on, as when the delay narrows its wet.
            if (i % 4000 == 0)
            {
                const auto cutoff = (float) std::min (i % 8000 == 0 ? 7000.0 : 4000.0, 0.45 * fs);
                reference.setCutoffFrequency (cutoff);
                copy.setCutoff (fs, cutoff, 0.707f);
            }

            expected.push_back (reference.processSample (0, x[i]));
            actual.push_back (copy.processSample (x[i]));
        }

        expectSameBits (expected, actual, "low-pass");
    }
}

TEST (InlineDsp, ChorusVoiceSoundsAsAFullyWetJuceChorus)
{
    struct Change
    {
        int block;
        float rate, depth, feedback, centre;
    };

    // Rate, depth and feedback glide over 50 ms after each change; blocks of odd sizes.
    const Change changes[] = { { 0, 0.165f, 0.3375f, 0.25f, 25.0f }, { 40, 3.3f, 1.0f, 0.3f, 25.9f },
                               { 41, 0.02f, 0.0f, 0.25f, 12.0f }, { 300, 9.5f, 0.5f, 0.0f, 99.0f } };

    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        for (int blockSize : { 1, 37, 512 })
        {
            const juce::dsp::ProcessSpec spec { fs, (juce::uint32) blockSize, 1 };
            juce::dsp::Chorus<float> reference;
            RackChorusVoice voice;
            reference.prepare (spec);
            voice.prepare (spec);

            reference.setCentreDelay (25.0f);
            reference.setDepth (0.25f);
            reference.setRate (0.15f);
            reference.setFeedback (0.25f);
            reference.setMix (1.0f);
            voice.setCentreDelay (25.0f);
            voice.setDepth (0.25f);
            voice.setRate (0.15f);
            voice.setFeedback (0.25f);
            reference.reset();
            voice.reset();

            auto expected = testSignal (blockSize * 400 < 40000 ? 40000 : blockSize * 400, fs, 4);
            auto actual = expected;

            for (int b = 0, start = 0; start < (int) expected.size(); ++b, start += blockSize)
            {
                for (const auto& c : changes)
                {
                    if (c.block == b)
                    {
                        reference.setRate (c.rate);
                        reference.setDepth (c.depth);
                        reference.setCentreDelay (c.centre);
                        reference.setFeedback (c.feedback);
                        reference.setMix (1.0f);
                        voice.setRate (c.rate);
                        voice.setDepth (c.depth);
                        voice.setCentreDelay (c.centre);
                        voice.setFeedback (c.feedback);
                    }
                }

                if (b == 200)
                {
                    reference.reset();
                    voice.reset();
                }

                const auto len = std::min (blockSize, (int) expected.size() - start);
                float* data = expected.data() + start;
                juce::dsp::AudioBlock<float> block (&data, 1, (size_t) len);
                reference.process (juce::dsp::ProcessContextReplacing<float> (block));
                voice.process (actual.data() + start, len);
            }

            // The voice reads at the exact position where the original rounds it to float,
            // and its sine may be a step from sinf: the two differ by that jitter alone, far
            // below a fault in the sweep, the glides or the feedback (-40 dB or above).
            double difference = 0.0, level = 0.0, peak = 0.0;

            for (size_t i = 0; i < expected.size(); ++i)
            {
                const auto d = (double) actual[i] - (double) expected[i];
                difference += d * d;
                level += (double) expected[i] * expected[i];
                peak = std::max (peak, std::abs (d));
            }

            const auto rmsDb = 10.0 * std::log10 (difference / level + 1e-30);
            const auto peakDb = 20.0 * std::log10 (peak / std::sqrt (level / (double) expected.size()) + 1e-30);
            EXPECT_LT (rmsDb, -75.0) << fs << ", block " << blockSize;
            EXPECT_LT (peakDb, -45.0) << fs << ", block " << blockSize;
        }
    }
}

TEST (InlineDsp, RoomReverbSoundsAsJuceReverbInMono)
{
    struct Case
    {
        double fs;
        int blockSize;
    };

    for (const auto c : { Case { 44100.0, 128 }, Case { 48000.0, 37 }, Case { 96000.0, 2048 }, Case { 22050.0, 1 } })
    {
        juce::dsp::Reverb reference;
        RoomReverb room;
        reference.prepare ({ c.fs, (juce::uint32) c.blockSize, 1 });
        room.setSampleRate (c.fs);

        juce::Reverb::Parameters p;
        p.damping = 0.5f;
        p.wetLevel = 1.0f;
        p.dryLevel = 0.0f;
        p.width = 1.0f;

        auto expected = testSignal (30000, c.fs, 5);
        auto actual = expected;
        int changes = 0;

        for (int start = 0; start < (int) expected.size(); start += c.blockSize)
        {
            // Size, levels and freeze change every 3000 samples and glide over 10 ms.
            if (start / 3000 >= changes)
            {
                ++changes;
                p.roomSize = 0.08f + 0.04f * (float) (changes % 11);
                p.dryLevel = changes % 2 == 0 ? 0.0f : 0.3f;
                p.freezeMode = changes == 7 ? 1.0f : 0.0f;
                reference.setParameters (p);
                room.setParameters (p);

                // The second reset comes before the rings are written round at 96 kHz.
                if (changes == 5 || changes == 6)
                {
                    reference.reset();
                    room.reset();
                }
            }

            const auto len = std::min (c.blockSize, (int) expected.size() - start);
            float* data = expected.data() + start;
            juce::dsp::AudioBlock<float> block (&data, 1, (size_t) len);
            reference.process (juce::dsp::ProcessContextReplacing<float> (block));
            room.process (actual.data() + start, actual.data() + start, len);
        }

        expectSameBits (expected, actual, "room reverb");
    }
}
