// The processor reports one latency, the amplifier's oversampled shapers' whole delay (none
// while they are not oversampled), and every path through it delays by exactly that, at
// either rate: a click through the host's bypass comes out whole at that sample, and through
// each channel, pedal and bypass state its answer starts there (the filters on the path then
// spread it).
#include <gtest/gtest.h>
#include "ProcessorTestSupport.h"
#include "dsp/AmpChain.h"

#include <algorithm>
#include <cmath>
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
    bool pureDelay = false;   // nothing but delays on the path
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
        { "host bypass", { { "channelSwitch", 1.0f } }, true, true },
    };
    return cases;
}

// The answer to a click, after the state's ramps and fades have ended.
std::vector<float> clickAnswer (KelTavAmpAudioProcessor& p, bool hostBypass)
{
    constexpr int blockSize = 256;
    juce::AudioBuffer<float> b (1, blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < 200; ++i)
    {
        b.clear();
        p.processBlock (b, midi);
    }

    std::vector<float> answer;
    for (int block = 0; block < 4; ++block)
    {
        b.clear();
        if (block == 0)
            b.setSample (0, 0, 0.02f);
        if (hostBypass)
            p.processBlockBypassed (b, midi);
        else
            p.processBlock (b, midi);
        answer.insert (answer.end(), b.getReadPointer (0), b.getReadPointer (0) + blockSize);
    }
    return answer;
}
} // namespace

TEST (ProcessorLatency, AClickThroughEveryChannelPedalAndBypassPeaksAtTheReportedLatency)
{
    ASSERT_GT (AmpChain::oversampledLatency(), 0);

    for (const bool oversample : { false, true })
        for (const double fs : { 44100.0, 48000.0 })
            for (const auto& c : latencyCases())
            {
                SCOPED_TRACE (juce::String (c.name) + " at " + juce::String (fs) + (oversample ? ", oversampled" : ""));
                const auto latency = oversample ? AmpChain::oversampledLatency() : 0;
                auto p = makeProcessor (1, 1, fs, 256, false);
                p->setAmpOversampling (oversample);
                resetToDefaults (*p);
                setParam (*p, "gateThreshold", 0.0f);   // the gate off: a lone click would not open it
                setParam (*p, "tabBypassCab", 1.0f);
                setParam (*p, "tabBypassSfx", 1.0f);
                for (const auto& [id, value] : c.settings)
                    setParam (*p, id, value);
                p->prepareToPlay (fs, 256);

                EXPECT_EQ (p->getLatencySamples(), latency);
                const auto answer = clickAnswer (*p, c.hostBypass);
                const auto at = (size_t) latency;

                if (c.pureDelay)
                {
                    // The click itself, there and nowhere else.
                    EXPECT_FLOAT_EQ (answer[at], 0.02f);
                    for (size_t i = 0; i < answer.size(); ++i)
                    {
                        if (i == at)
                            continue;
                        ASSERT_EQ (answer[i], 0.0f) << "sample " << i;
                    }
                    continue;
                }

                // Nothing before it but the half-bands' ringing (a few percent of the energy), and
                // at it the answer rises above all that came earlier than that ringing.
                double before = 0.0, total = 0.0;
                float earlier = 0.0f;
                for (size_t i = 0; i < answer.size(); ++i)
                {
                    const auto e = (double) answer[i] * answer[i];
                    total += e;
                    before += i < at ? e : 0.0;
                    if (i + 4 < at)
                        earlier = std::max (earlier, std::abs (answer[i]));
                }
                EXPECT_LT (before, 0.05 * total);
                EXPECT_GT (std::abs (answer[at]), 4.0f * earlier);
            }
}
