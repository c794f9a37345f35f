// The processor reports one latency per rate, the same in every state (15 samples from 16 kHz
// up, 8 below; none while the shapers are not oversampled), and every path through it lines up
// with it: a click through the host's bypass comes out whole at that sample, and through each
// channel, pedal and bypass state its low band comes out that many samples after the host-rate
// chain's, with nothing of it more than 0.1 ms ahead (the half-bands are minimum phase).
#include <gtest/gtest.h>
#include "ProcessorTestSupport.h"
#include "dsp/amp/AmpChain.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <utility>
#include <vector>

using namespace keltav::test;

namespace
{
struct LatencyCase
{
    const char* name;
    std::vector<std::pair<const char*, float>> settings;
    bool hostBypass = false;
};

const std::vector<LatencyCase>& latencyCases()
{
    static const std::vector<LatencyCase> cases {
        { "CLEAN", { { "channelSwitch", 0.0f } } },
        { "CRUNCH", { { "channelSwitch", 1.0f } } },
        { "CRUNCH with RIZUVUD", { { "channelSwitch", 1.0f }, { "snapPedalOn", 1.0f } } },
        { "CLEAN with DURUDEZI", { { "channelSwitch", 0.0f }, { "durudeziPedalOn", 1.0f } } },
        { "CRUNCH with VADER UREI", { { "channelSwitch", 1.0f }, { "vaderPedalOn", 1.0f }, { "vaderPedalType", 0.0f } } },
        { "CLEAN with VADER KEL", { { "channelSwitch", 0.0f }, { "vaderPedalOn", 1.0f }, { "vaderPedalType", 1.0f } } },
        { "all pedals, pedals bypassed", { { "snapPedalOn", 1.0f }, { "durudeziPedalOn", 1.0f }, { "vaderPedalOn", 1.0f },
                                           { "tabBypassPedals", 1.0f } } },
        { "amplifier bypassed", { { "channelSwitch", 1.0f }, { "tabBypassAmp", 1.0f } } },
        { "VADER, amplifier bypassed", { { "vaderPedalOn", 1.0f }, { "tabBypassAmp", 1.0f } } },
        { "pedals and amplifier bypassed", { { "durudeziPedalOn", 1.0f }, { "tabBypassPedals", 1.0f },
                                             { "tabBypassAmp", 1.0f } } },
        { "host bypass", { { "channelSwitch", 1.0f } }, true },
    };
    return cases;
}

// The answer to a click, after the state's ramps and fades have ended.
std::vector<float> clickAnswer (double fs, const LatencyCase& c, bool oversample)
{
    constexpr int blockSize = 256;
    auto p = makeProcessor (1, 1, fs, blockSize, false);
    p->setAmpOversampling (oversample);
    resetToDefaults (*p);
    setParam (*p, "gateThreshold", 0.0f);   // the gate off: a lone click would not open it
    setParam (*p, "tabBypassCab", 1.0f);
    setParam (*p, "tabBypassSfx", 1.0f);
    for (const auto& [id, value] : c.settings)
        setParam (*p, id, value);
    p->prepareToPlay (fs, blockSize);
    EXPECT_EQ (p->getLatencySamples(), oversample ? AmpChain::oversampledLatency (fs) : 0);

    juce::AudioBuffer<float> b (1, blockSize);
    juce::MidiBuffer midi;
    const auto settle = (int) std::ceil (0.6 * fs / blockSize);
    for (int i = 0; i < settle; ++i)
    {
        b.clear();
        p->processBlock (b, midi);
    }

    std::vector<float> answer;
    for (int block = 0; block < 8; ++block)
    {
        b.clear();
        if (block == 0)
            b.setSample (0, 0, 0.02f);
        if (c.hostBypass)
            p->processBlockBypassed (b, midi);
        else
            p->processBlock (b, midi);
        answer.insert (answer.end(), b.getReadPointer (0), b.getReadPointer (0) + blockSize);
    }
    return answer;
}

// The phase of a quiet steady 300 Hz sine through the state, in host samples of delay against
// the sine that went in: where the band that carries a note sits in time.
double sineDelay (double fs, const LatencyCase& c, bool oversample)
{
    constexpr int blockSize = 256;
    constexpr double f = 300.0;
    auto p = makeProcessor (1, 1, fs, blockSize, false);
    p->setAmpOversampling (oversample);
    resetToDefaults (*p);
    setParam (*p, "gateThreshold", 0.0f);
    setParam (*p, "tabBypassCab", 1.0f);
    setParam (*p, "tabBypassSfx", 1.0f);
    for (const auto& [id, value] : c.settings)
        setParam (*p, id, value);
    p->prepareToPlay (fs, blockSize);

    const auto total = (int) std::lround (0.8 * fs), from = (int) std::lround (0.5 * fs);
    juce::AudioBuffer<float> b (1, blockSize);
    juce::MidiBuffer midi;
    std::complex<double> sum;
    const auto w = 2.0 * juce::MathConstants<double>::pi * f / fs;
    for (int pos = 0; pos < total; pos += blockSize)
    {
        for (int i = 0; i < blockSize; ++i)
            b.setSample (0, i, (float) (0.01 * std::sin (w * (pos + i))));
        if (c.hostBypass)
            p->processBlockBypassed (b, midi);
        else
            p->processBlock (b, midi);
        for (int i = 0; i < blockSize; ++i)
            if (pos + i >= from)
                sum += (double) b.getSample (0, i) * std::polar (1.0, -w * (pos + i));
    }
    // sin (w n - w d) correlates to e^{-j (pi/2 + w d)}.
    auto turn = -std::arg (sum) - 0.5 * juce::MathConstants<double>::pi;
    while (turn < 0.0)
        turn += 2.0 * juce::MathConstants<double>::pi;
    return turn / w;
}
} // namespace

TEST (ProcessorLatency, EveryStateLinesUpWithTheReportedLatencyAndNothingComesAhead)
{
    for (const double fs : { 8000.0, 16000.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 })
    {
        const auto latency = AmpChain::oversampledLatency (fs);
        EXPECT_LE (latency / fs, fs >= 44100.0 ? 0.5e-3 : 1.0e-3) << fs;
        if (fs <= 48000.0 && fs >= 44100.0)
        {
            EXPECT_LE (latency, 24);
        }

        for (const auto& c : latencyCases())
        {
            SCOPED_TRACE (juce::String (c.name) + " at " + juce::String (fs));
            const auto answer = clickAnswer (fs, c, true);
            const auto at = (size_t) latency;

            if (c.hostBypass)
            {
                // The click itself, there and nowhere else.
                EXPECT_FLOAT_EQ (answer[at], 0.02f);
                for (size_t i = 0; i < answer.size(); ++i)
                {
                    if (i != at)
                    {
                        ASSERT_EQ (answer[i], 0.0f) << "sample " << i;
                    }
                }
                continue;
            }

            // Nothing above -40 dB of the answer's peak more than 0.1 ms before the latency (a
            // linear-phase half-band put its ringing there 6 to 20 dB down), even with no cabinet
            // to soften the click; below 44.1 kHz, where the half-bands' own rise spans more than
            // 0.1 ms (a host sample at 8 kHz is 0.125 ms), nothing before half the latency.
            const auto peakLevel = *std::max_element (answer.begin(), answer.end(), [] (float x, float y) { return std::abs (x) < std::abs (y); });
            const auto ahead = fs >= 44100.0 ? (double) at - 1.0e-4 * fs : (double) at / 2.0;
            for (size_t i = 0; (double) i < ahead; ++i)
                ASSERT_LT (std::abs (answer[i]), 1.0e-2f * std::abs (peakLevel)) << "sample " << i;

            // A note's band comes out the latency later than through the host-rate chain, to
            // within a sample (above it the half-bands delay a little more).
            const auto period = fs / 300.0;
            auto lag = std::fmod (sineDelay (fs, c, true) - sineDelay (fs, c, false) + period, period);
            if (lag > 0.5 * period)
                lag -= period;
            EXPECT_GE (lag, latency - 0.05);
            EXPECT_LE (lag, latency + 1.25);
        }
    }
}
