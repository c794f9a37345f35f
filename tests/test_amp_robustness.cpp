// The amplifier chain at the edges: every knob at its extremes with a very loud input
// at several sample rates, and no heap allocation once prepared.
#include "AmpChainTestSupport.h"
#include "AllocationCounter.h"

#include <gtest/gtest.h>
#include <random>

using namespace ampchain_test;

namespace
{
EngineParams extremes (bool crunch, bool maximum)
{
    auto p = quietParams();
    const auto pick = [maximum] (float low, float high) { return maximum ? high : low; };

    p.channelSwitch = crunch;
    p.inputGain = pick (-30.0f, 30.0f);
    p.ampKnob1 = p.ampKnob2 = p.ampBass = p.ampMid = p.ampTreble = p.ampMaster = p.ampPresence = p.ampDepth
        = pick (0.0f, 10.0f);
    p.ampCh1Output = p.ampCh2Output = pick (-30.0f, 30.0f);
    p.gateThreshold = pick (-100.0f, -0.1f);
    p.ampBright = p.ampHPF = p.ampPowerAmp6L6 = p.ampDjent = maximum;
    p.sagAmount = pick (0.0f, 5.25f);
    p.hpfInputNew = pick (10.0f, 1000.0f);
    p.preampLowPassFreq = pick (1000.0f, 20000.0f);
    p.preampHighPassFreq = pick (10.0f, 1000.0f);

    p.snapPedalOn = p.durudeziPedalOn = p.vaderPedalOn = true;
    p.snapPedalSensitivity = pick (0.0f, 10.0f);
    p.snapPedalSnap = pick (0.0f, 100.0f);
    p.snapPedalOutput = pick (-16.0f, 16.0f);
    p.durudeziPedalDrive = p.durudeziPedalTone = p.durudeziPedalBite = pick (0.0f, 10.0f);
    p.durudeziPedalLevel = pick (-12.0f, 12.0f);
    p.vaderPedalDrive = pick (0.0f, 10.0f);
    p.vaderPedalLevel = pick (-12.0f, 12.0f);
    p.vaderPedalType = maximum;
    return p;
}

// +20 dBFS: a sine of amplitude 10 with noise on top.
std::vector<float> loudInput (size_t numSamples, double fs)
{
    auto s = sine (82.4, 10.0, numSamples, fs);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-2.0f, 2.0f);
    for (auto& x : s)
        x += noise (random);
    return s;
}
} // namespace

TEST (AmpChainRobustness, ExtremeSettingsWithALoudInputStayFiniteAndBounded)
{
    for (const double fs : { 8000.0, 11025.0, 16000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 })
    {
        for (const bool crunch : { false, true })
        {
            for (const bool maximum : { false, true })
            {
                for (const bool bypassed : { false, true })
                {
                    auto p = extremes (crunch, maximum);
                    p.tabBypassAmp = bypassed;
                    Rig rig (fs, 512, p);
                    const auto out = rig.run (loudInput (samples (0.25, fs), fs), 512);

                    double largest = 0.0;
                    for (const auto y : out)
                    {
                        ASSERT_TRUE (std::isfinite (y)) << fs << " crunch " << crunch << " max " << maximum;
                        largest = std::max (largest, (double) std::abs (y));
                    }
                    // The shapers bound the signal; only the finite gains after them (and +30 dB of
                    // input gain while bypassed) lift it.
                    EXPECT_LT (largest, 500.0) << fs << " crunch " << crunch << " max " << maximum
                                               << " bypassed " << bypassed;
                }
            }
        }
    }
}

// The lowest corners (the VADER's 15 and 45 Hz, the CRUNCH clipper's 35 Hz high-pass, eight
// times as fast when oversampled) sit at a few ten-thousandths of the highest rates, where a
// design in float puts a pole on or outside the unit circle: the oversampled CRUNCH fell
// silent from 288 kHz, and the VADER ran to NaN after 1.7 s at 384 kHz. Two seconds of a
// note hold their level there.
TEST (AmpChainRobustness, LowCornersHoldTheirLevelAtTheHighestRates)
{
    auto p = quietParams();
    p.channelSwitch = true;
    p.ampKnob1 = 8.0f;
    p.vaderPedalDrive = 5.0f;

    const auto lateLevel = [] (const std::vector<float>& out, double fs)
    {
        const auto count = samples (0.5, fs);
        double sum = 0.0;
        for (size_t i = out.size() - count; i < out.size(); ++i)
            sum += (double) out[i] * out[i];
        return 10.0 * std::log10 (sum / (double) count + 1.0e-30);
    };

    for (const auto shapers : { Shapers::atHostRate, Shapers::oversampled })
        for (const bool vader : { false, true })
        {
            p.vaderPedalOn = vader;
            const auto render = [&] (double fs)
            {
                Rig rig (fs, 512, p, {}, shapers);
                return rig.run (sine (110.0, 0.25, samples (2.0, fs), fs), 512);
            };
            const auto reference = lateLevel (render (48000.0), 48000.0);

            for (const double fs : { 288000.0, 384000.0 })
            {
                SCOPED_TRACE (testing::Message() << fs << " Hz, VADER " << vader << ", oversampled " << (shapers == Shapers::oversampled));
                const auto out = render (fs);
                EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float y) { return std::isfinite (y); }));
                EXPECT_NEAR (lateLevel (out, fs), reference, 1.5);
            }
        }
}

TEST (AmpChainRobustness, SwitchingEverythingWhileLoudStaysFinite)
{
    const double fs = 48000.0;
    Rig rig (fs, 128, extremes (false, true));
    auto signal = loudInput (samples (1.0, fs), fs);

    for (size_t pos = 0, block = 0; pos < signal.size(); pos += 128, ++block)
    {
        const bool flip = (block / 7) % 2 == 1;
        auto& p = rig.params;
        p = extremes (flip, (block / 11) % 2 == 0);
        p.tabBypassAmp = (block / 13) % 3 == 0;
        p.vaderPedalType = (block / 5) % 2 == 0;
        p.snapPedalOn = (block / 3) % 2 == 0;
        rig.run (signal.data() + pos, std::min<size_t> (128, signal.size() - pos), 128);
    }

    for (const auto y : signal)
        ASSERT_TRUE (std::isfinite (y));
}

TEST (AmpChainRobustness, ProcessAndUpdateAllocateNothingAfterPrepare)
{
    using keltav::test::AllocationCounter;

    const double fs = 48000.0;
    const size_t blockSize = 256;
    Rig rig (fs, (int) blockSize, extremes (false, true));
    auto signal = loudInput (samples (0.5, fs), fs);

    AllocationCounter::start();
    for (size_t pos = 0, block = 0; pos + blockSize <= signal.size(); pos += blockSize, ++block)
    {
        auto& p = rig.params;
        p.channelSwitch = (block / 9) % 2 == 1;
        p.tabBypassAmp = (block / 17) % 2 == 1;
        p.vaderPedalType = (block / 4) % 2 == 1;
        p.durudeziPedalOn = (block / 6) % 2 == 0;
        p.ampBass = (float) (block % 10);
        p.ampPresence = (float) ((block * 3) % 10);
        p.durudeziPedalTone = (float) ((block * 7) % 10);
        p.preampLowPassFreq = 2000.0f + 100.0f * (float) (block % 50);
        rig.fs = block == 30 ? 44100.0 : rig.fs;   // a new rate in an update recomputes in place

        float* channels[] = { signal.data() + pos };
        juce::dsp::AudioBlock<float> audio (channels, 1, blockSize);
        rig.chain->updateParameters (p, rig.fs);
        rig.chain->process (juce::dsp::ProcessContextReplacing<float> (audio), p);
    }
    AllocationCounter::stop();

    EXPECT_EQ (AllocationCounter::count(), 0);
}
