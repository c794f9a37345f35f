// A host may prepare again at any time: after a release or without one, with another
// block size or another sample rate. Whatever ran before, a prepared chain, rack or
// processor must then sound exactly like a new one prepared the same way.
//
// Both objects get the same input: silence until every start fade and switch-on
// sequence has ended (a new object fades in after its first prepare, a re-prepared one
// does not), then a signal with a quiet stretch that lets a gate close and open. The
// outputs are compared bit for bit, silence included. A fade applied to a signal would
// leave its trace in float rounding: a 40 Hz high-pass fed a faded-in sine differs from
// one fed the plain sine by about 5e-5 on a 0.4 sine (-78 dB) for as long as it runs, so
// the fades run on silence and no tolerance is needed.
#include "AmpChainTestSupport.h"
#include "CabTestSupport.h"
#include "ProcessorTestSupport.h"
#include "RackTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

// Silence for `leadSeconds`, then two sines (a different pair per channel) with a stretch
// at -60 dB in the middle of the rest.
std::vector<float> testSignal (double fs, double leadSeconds, double seconds, int channel = 0)
{
    std::vector<float> s ((size_t) std::lround (seconds * fs), 0.0f);
    const auto lead = (size_t) std::lround (leadSeconds * fs);
    const auto quietFrom = lead + (s.size() - lead) / 3, quietTo = quietFrom + (s.size() - lead) / 6;

    for (size_t i = lead; i < s.size(); ++i)
    {
        const auto t = (double) i / fs;
        auto x = 0.4 * std::sin (2.0 * pi * (441.0 + 30.0 * channel) * t) + 0.2 * std::sin (2.0 * pi * 97.0 * t);
        if (i >= quietFrom && i < quietTo)
            x *= 0.001;
        s[i] = (float) x;
    }
    return s;
}

// Empty when equal, else where they first part and by how much at most.
std::string firstDifference (const std::vector<float>& fresh, const std::vector<float>& again, double fs)
{
    if (fresh.size() != again.size())
        return "lengths differ";

    long first = -1;
    double largest = 0.0;
    for (size_t i = 0; i < fresh.size(); ++i)
    {
        const auto d = std::abs ((double) fresh[i] - (double) again[i]);
        if (d > 0.0 || fresh[i] != again[i])
        {
            if (first < 0)
                first = (long) i;
            largest = std::max (largest, d);
        }
    }

    if (first < 0)
        return {};
    return "first difference at " + std::to_string (1000.0 * (double) first / fs) + " ms, largest "
         + std::to_string (largest);
}

// The first session, then what the host does before the compared one.
struct Reprepare
{
    const char* name;   // also the test name suffix
    double firstRate;
    int firstBlock;
    bool release;   // released (chain and rack reset) between the two prepares
    double rate;
    int block;
};

const Reprepare reprepares[] = {
    { "ReleasedSameRateAndBlock", 48000.0, 512, true, 48000.0, 512 },
    { "PreparedTwiceSameRateAndBlock", 48000.0, 512, false, 48000.0, 512 },
    { "ReleasedSmallerBlock", 48000.0, 512, true, 48000.0, 128 },
    { "PreparedTwiceLargerBlock", 48000.0, 64, false, 48000.0, 480 },
    { "Released96kHzBefore", 96000.0, 256, true, 48000.0, 256 },
    { "PreparedTwice44kHzBefore", 44100.0, 512, false, 48000.0, 512 },
};

std::string kindName (const ::testing::TestParamInfo<Reprepare>& info) { return info.param.name; }
void PrintTo (const Reprepare& r, std::ostream* os) { *os << r.name; }

//==============================================================================
struct ChainUnderTest
{
    AmpChain chain { cabtest::factoryCabs() };
    EngineParams params;
    double fs = 0.0;

    // As the processor's prepareToPlay does it.
    void prepare (double rate, int block)
    {
        fs = rate;
        chain.prepare ({ fs, (juce::uint32) block, 1 });
        chain.updateParameters (params, fs);
        chain.setCabIrIndices (params.cab1Index, params.cab2Index);
        chain.loadCabIrs (params.cab1Index, params.cab2Index);
    }

    std::vector<float> run (std::vector<float> s, int block)
    {
        for (size_t pos = 0; pos < s.size(); pos += (size_t) block)
        {
            float* channels[] = { s.data() + pos };
            juce::dsp::AudioBlock<float> b (channels, 1, std::min ((size_t) block, s.size() - pos));
            chain.updateParameters (params, fs);
            chain.process (juce::dsp::ProcessContextReplacing<float> (b), params);
        }
        return s;
    }
};

struct ChainSetting
{
    const char* name;
    bool crunch, ampBypass, cabBypass, pedals;
};

EngineParams chainParams (const ChainSetting& s)
{
    EngineParams p;
    p.channelSwitch = s.crunch;
    p.tabBypassAmp = s.ampBypass;
    p.cabBypass = s.cabBypass;

    if (s.pedals)
    {
        p.snapPedalOn = p.durudeziPedalOn = p.vaderPedalOn = true;
        p.vaderPedalDrive = 6.0f;
        p.gateThreshold = -60.0f;
        p.sagAmount = 5.25f;
        p.ampBright = p.ampDjent = true;
        p.shortRoomMix = 0.3f;
        p.cab1Delay = 0.7f;
        p.cab2PhaseFlip = true;
        p.cabBlend = 0.4f;
    }
    return p;
}
} // namespace

class ReprepareAmpChain : public ::testing::TestWithParam<Reprepare> {};

TEST_P (ReprepareAmpChain, SoundsAsNew)
{
    const auto& r = GetParam();

    const ChainSetting settings[] = {
        { "CLEAN", false, false, false, true },
        { "CRUNCH", true, false, false, true },
        { "CLEAN, cabinets bypassed", false, false, true, true },
        { "CRUNCH, cabinets bypassed", true, false, true, true },
        { "CLEAN, amplifier bypassed", false, true, false, true },
        { "CRUNCH, amplifier bypassed", true, true, false, true },
        { "CLEAN, both bypassed", false, true, true, true },
        { "CRUNCH, both bypassed", true, true, true, true },
        { "CRUNCH, pedals off", true, false, false, false },
    };

    // Past the 50 ms cabinet fade-in and the 30 ms channel and VADER fades.
    constexpr double lead = 0.08, length = 0.22;
    const auto input = testSignal (r.rate, lead, length);

    for (const auto& setting : settings)
    {
        SCOPED_TRACE (setting.name);

        ChainUnderTest fresh;
        fresh.params = chainParams (setting);
        fresh.prepare (r.rate, r.block);
        const auto expected = fresh.run (input, r.block);

        // The first session ends with the signal on, so that every state is loaded.
        ChainUnderTest again;
        again.params = chainParams (setting);
        again.prepare (r.firstRate, r.firstBlock);
        again.run (testSignal (r.firstRate, 0.0, 0.1), r.firstBlock);
        if (r.release)
            again.chain.reset();
        again.prepare (r.rate, r.block);
        const auto actual = again.run (input, r.block);

        EXPECT_EQ (firstDifference (expected, actual, r.rate), "");
    }
}

INSTANTIATE_TEST_SUITE_P (Kinds, ReprepareAmpChain, ::testing::ValuesIn (reprepares), kindName);

//==============================================================================
namespace
{
using keltav::test::switchEverythingOn;

std::unique_ptr<KelTavAmpAudioProcessor> makeProcessor (int channels, bool everythingOn, double fs, int block)
{
    auto p = keltav::test::makeProcessor (channels, channels, fs, block, false);
    if (everythingOn)
        switchEverythingOn (*p);
    p->prepareToPlay (fs, block);
    return p;
}

std::vector<std::vector<float>> runProcessor (KelTavAmpAudioProcessor& p, int channels, double fs, int block,
                                              double lead, double length)
{
    std::vector<std::vector<float>> signal;
    for (int ch = 0; ch < channels; ++ch)
        signal.push_back (testSignal (fs, lead, length, ch));

    juce::MidiBuffer midi;
    const auto total = (int) signal[0].size();
    for (int pos = 0; pos < total; pos += block)
    {
        float* data[2] = { signal[0].data() + pos, channels > 1 ? signal[1].data() + pos : nullptr };
        juce::AudioBuffer<float> buffer (data, channels, std::min (block, total - pos));
        p.processBlock (buffer, midi);
    }
    return signal;
}
} // namespace

class ReprepareProcessor : public ::testing::TestWithParam<Reprepare> {};

TEST_P (ReprepareProcessor, SoundsAsNew)
{
    const auto& r = GetParam();
    struct Setting { const char* name; int channels; bool everythingOn; };
    const Setting settings[] = {
        { "mono, defaults", 1, false },
        { "stereo, defaults", 2, false },
        { "mono, everything on", 1, true },
        { "stereo, everything on", 2, true },
    };

    // Past the delay's switch-on (20 ms hold, 150 ms wet fade), the chorus's (39 ms hold,
    // 20 ms fade) and the reverb's 120 ms ramps.
    constexpr double lead = 0.2, length = 0.36;

    for (const auto& setting : settings)
    {
        SCOPED_TRACE (setting.name);

        auto fresh = makeProcessor (setting.channels, setting.everythingOn, r.rate, r.block);
        const auto expected = runProcessor (*fresh, setting.channels, r.rate, r.block, lead, length);

        auto again = makeProcessor (setting.channels, setting.everythingOn, r.firstRate, r.firstBlock);
        runProcessor (*again, setting.channels, r.firstRate, r.firstBlock, 0.0, 0.12);
        if (r.release)
            again->releaseResources();
        again->setRateAndBufferSizeDetails (r.rate, r.block);
        again->prepareToPlay (r.rate, r.block);
        const auto actual = runProcessor (*again, setting.channels, r.rate, r.block, lead, length);

        for (int ch = 0; ch < setting.channels; ++ch)
            EXPECT_EQ (firstDifference (expected[(size_t) ch], actual[(size_t) ch], r.rate), "") << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (Kinds, ReprepareProcessor, ::testing::ValuesIn (reprepares), kindName);

//==============================================================================
// With every unit off the rack runs only while the chorus mix ramp makes its 23 ms start
// from 0, after the first prepare and after every later one; then it idles and passes
// the block unchanged.
TEST (ReprepareRack, IdlesAfterTheSameStartRampOnEveryPrepare)
{
    constexpr double fs = 48000.0;
    constexpr int block = 64;
    const auto mixRamp = (int) std::floor (0.023 * fs);

    RackEffects rack;
    const juce::dsp::ProcessSpec spec { fs, (juce::uint32) block, 2 };
    auto offParams = racktest::quietParams();

    // Samples processed until the rack idles; -1 when it does not within 100 ms.
    const auto samplesUntilIdle = [&] (const EngineParams& params)
    {
        juce::AudioBuffer<float> buffer (2, block);
        for (int done = 0; done <= racktest::samples (100.0, fs); done += block)
        {
            rack.updateParameters (params, spec);
            if (! rack.isActive())
                return done;
            keltav::test::fillSine (buffer, 0, 441.0, fs, 0.3f, done);
            keltav::test::fillSine (buffer, 1, 97.0, fs, 0.3f, done);
            const juce::AudioBuffer<float> input (buffer);
            juce::dsp::AudioBlock<float> b (buffer);
            rack.process (juce::dsp::ProcessContextReplacing<float> (b), spec, params);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    EXPECT_EQ (buffer.getSample (ch, i), input.getSample (ch, i));
        }
        return -1;
    };

    struct Step { const char* name; bool release; bool unitsOnBefore; };
    const Step steps[] = {
        { "first prepare", false, false },
        { "prepared again after the units ran", false, true },
        { "released and prepared after the units ran", true, true },
        { "prepared again with everything off", false, false },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);

        if (step.unitsOnBefore)
        {
            auto on = offParams;
            on.delayRackOn = on.reverbRackOn = on.chorusRackOn = true;
            juce::AudioBuffer<float> buffer (2, block);
            for (int done = 0; done < racktest::samples (200.0, fs); done += block)
            {
                keltav::test::fillSine (buffer, 0, 441.0, fs, 0.3f, done);
                keltav::test::fillSine (buffer, 1, 97.0, fs, 0.3f, done);
                rack.updateParameters (on, spec);
                juce::dsp::AudioBlock<float> b (buffer);
                rack.process (juce::dsp::ProcessContextReplacing<float> (b), spec, on);
            }
            if (step.release)
                rack.reset();
        }

        rack.prepare (spec);
        rack.reset();
        const auto idleAfter = samplesUntilIdle (offParams);
        EXPECT_GE (idleAfter, mixRamp);
        EXPECT_LE (idleAfter, mixRamp + block);
    }
}
