// The inline peak follower against juce::dsp::BallisticsFilter in peak mode, which it
// replaces: the same output bit for bit over rates, times, time changes and resets.
#include "dsp/core/PeakFollower.h"

#include <gtest/gtest.h>

#include "BitExact.h"

#include <random>

TEST (PeakFollower, MatchesTheJuceBallisticsFilterBitForBit)
{
    struct Case
    {
        double rate;
        float attackMs, releaseMs;
    };

    // Times in use (gate-free detector, sag, CRUNCH envelope), the zero-time limit and extremes.
    const Case cases[] = { { 48000.0, 1.0f, 80.0f }, { 44100.0, 10.0f, 200.0f }, { 96000.0, 3.0f, 180.0f },
                           { 48000.0, 0.0f, 0.0005f }, { 192000.0, 40.0f, 500.0f }, { 8000.0, 1000.0f, 0.001f } };

    for (const auto& c : cases)
    {
        juce::dsp::BallisticsFilter<float> reference;
        reference.setAttackTime (c.attackMs);
        reference.setReleaseTime (c.releaseMs);
        reference.prepare ({ c.rate, 512, 1 });

        PeakFollower follower;
        follower.setAttackTime (c.attackMs);
        follower.setReleaseTime (c.releaseMs);
        follower.prepare (c.rate);

        std::mt19937 rng (11);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        size_t mismatches = 0;

        for (int i = 0; i < 60000; ++i)
        {
            // Bursts and silences, a time change midway and a reset near the end.
            const float x = (i / 3000) % 2 == 0 ? noise (rng) * (1.0f + (float) (i % 7)) : 0.0f;
            if (i == 30000)
            {
                reference.setAttackTime (c.attackMs * 2.0f + 0.5f);
                follower.setAttackTime (c.attackMs * 2.0f + 0.5f);
                reference.setReleaseTime (c.releaseMs * 0.5f);
                follower.setReleaseTime (c.releaseMs * 0.5f);
            }
            if (i == 50000)
            {
                reference.reset();
                follower.reset();
            }
            mismatches += sameBits (reference.processSample (0, x), follower.processSample (x)) ? 0 : 1;
        }
        EXPECT_EQ (mismatches, 0u) << c.rate << " " << c.attackMs << " " << c.releaseMs;
    }
}

TEST (PeakFollower, AnotherPrepareKeepsTheTimesAtTheNewRate)
{
    juce::dsp::BallisticsFilter<float> reference;
    PeakFollower follower;
    reference.setAttackTime (5.0f);
    follower.setAttackTime (5.0f);
    reference.setReleaseTime (120.0f);
    follower.setReleaseTime (120.0f);

    for (const double rate : { 44100.0, 96000.0, 22050.0 })
    {
        reference.prepare ({ rate, 64, 1 });
        follower.prepare (rate);
        for (int i = 0; i < 4000; ++i)
        {
            const auto x = i < 2000 ? std::sin (0.01f * (float) i) : 0.0f;
            EXPECT_TRUE (sameBits (reference.processSample (0, x), follower.processSample (x))) << rate << " " << i;
        }
    }
}
