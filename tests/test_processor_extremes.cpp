// The whole processor at the edges of what a host can hand it: every sample rate from 8 kHz
// to 384 kHz, and input samples that are no audio at all (NaN, infinities, overflowed
// values). Everything is switched on, so every stage's filters, lines and engines take part,
// and the tuner listens to the block loop's feed throughout.

#include "ProcessorTestSupport.h"
#include "dsp/tuner/TunerEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace keltav::test;

namespace
{
using Channels = std::vector<std::vector<float>>;

// A steady note of 110 Hz with two harmonics and a little noise, a little different per
// channel: steady enough that windowed levels compare closely.
std::vector<float> note (double fs, size_t count, int channel)
{
    auto x = noise (count, 0.01f, 77u + (uint32_t) channel);
    for (size_t i = 0; i < count; ++i)
        x[i] += sineSample (110.0, 0.2, (double) i, fs) + sineSample (220.0, 0.1 - 0.03 * channel, (double) i, fs)
              + sineSample (330.0, 0.05, (double) i, fs);
    return x;
}

struct Run
{
    Channels out;
    TunerReading lastReading;
    size_t nonFiniteReadings = 0;
};

// Host blocks of `block` samples through a prepared processor with everything on; the
// tuner analyses what each block queued, as its thread would.
Run render (const Channels& in, double fs, int block)
{
    const int channels = (int) in.size();
    auto p = makeProcessor (channels, channels, fs, block, false);
    switchEverythingOn (*p);
    p->prepareToPlay (fs, block);
    auto* tuner = Probe::engine (*p);
    p->tunerRunning.store (true);

    Run run;
    run.out = in;
    juce::MidiBuffer midi;
    const auto total = (int) in[0].size();
    for (int pos = 0; pos < total; pos += block)
    {
        float* data[2] = { run.out[0].data() + pos, channels > 1 ? run.out[1].data() + pos : nullptr };
        juce::AudioBuffer<float> buffer (data, channels, std::min (block, total - pos));
        p->processBlock (buffer, midi);

        if (tuner != nullptr)
        {
            tuner->processQueuedInput();
            run.lastReading = p->tunerSnapshot.read();
            run.nonFiniteReadings += std::isfinite (run.lastReading.frequencyHz) ? 0 : 1;
        }
    }
    p->tunerRunning.store (false);
    return run;
}

struct SampleCensus
{
    size_t nonFinite = 0, denormal = 0;
    float peak = 0.0f;
};

SampleCensus census (const Channels& x)
{
    SampleCensus c;
    for (const auto& channel : x)
        for (const auto y : channel)
        {
            if (! std::isfinite (y))
                ++c.nonFinite;
            else if (std::fpclassify (y) == FP_SUBNORMAL)
                ++c.denormal;
            else
                c.peak = std::max (c.peak, std::abs (y));
        }
    return c;
}

// Quiet noise (-40 dBFS, where the runaway began) for 0.3 s, then the note for 0.6 s.
Run renderNoiseThenNote (double fs, int channels)
{
    const auto quiet = (size_t) (0.3 * fs), loud = (size_t) (0.6 * fs);
    Channels in;
    for (int ch = 0; ch < channels; ++ch)
    {
        auto x = noise (quiet, 0.01f, 5u + (uint32_t) ch);
        const auto n = note (fs, loud, ch);
        x.insert (x.end(), n.begin(), n.end());
        in.push_back (std::move (x));
    }
    return render (in, fs, 256);
}

// Level of the note's last 0.3 s, when every ramp and switch-on has ended.
double lateLevelDb (const Run& run, double fs)
{
    const auto& x = run.out[0];
    const auto count = (std::ptrdiff_t) (0.3 * fs);
    return toDb (rms (x, (std::ptrdiff_t) x.size() - count, count));
}
} // namespace

// Low host rates put fixed corners above Nyquist (a 9 kHz shelf at 16 kHz, a 5 kHz peak at
// 8 kHz), where a filter design turns unstable: at 8 to 16 kHz the output ran away to 1e38
// and NaN within a few blocks. At every rate a host may ask for, the output stays finite,
// free of denormals, below full scale (the limiter is on) and near its level at 48 kHz, and
// the tuner reads the note.
TEST (ProcessorAtEveryHostRate, EverythingOnStaysFiniteBoundedAndAtItsLevel)
{
    const double rates[] = { 8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 96000.0, 192000.0, 384000.0 };

    for (const int channels : { 1, 2 })
    {
        const auto reference = lateLevelDb (renderNoiseThenNote (48000.0, channels), 48000.0);

        for (const double fs : rates)
        {
            SCOPED_TRACE (testing::Message() << fs << " Hz, " << channels << " channel(s)");
            const auto run = renderNoiseThenNote (fs, channels);

            const auto c = census (run.out);
            EXPECT_EQ (c.nonFinite, 0u);
            EXPECT_EQ (c.denormal, 0u);
            EXPECT_LT (c.peak, 1.0f);
            EXPECT_NEAR (lateLevelDb (run, fs), reference, 6.0);

            EXPECT_EQ (run.nonFiniteReadings, 0u);
            EXPECT_TRUE (run.lastReading.hasSignal);
            EXPECT_NEAR (run.lastReading.frequencyHz, 110.0f, 0.5f);
        }
    }
}

// Samples that are no audio, as a faulty upstream plug-in or host hands them over: one of
// them used to turn every later output sample into NaN. Now the output stays finite and is
// unchanged up to the block of the fault, the tuner keeps reading, and 100 ms after the fault
// every 10 ms of the output is back at the level of the clean render.
TEST (ProcessorFaultyInput, NeverReachesTheOutputAndTheSoundReturnsWithin100Ms)
{
    constexpr int block = 256;
    constexpr auto infinity = std::numeric_limits<float>::infinity();
    struct Fault { const char* name; float value; };
    const Fault faults[] = { { "NaN", std::numeric_limits<float>::quiet_NaN() }, { "+inf", infinity },
                             { "-inf", -infinity }, { "1e30", 1.0e30f }, { "-1e30", -1.0e30f } };
    struct Span { const char* name; int offset, length; };
    const Span spans[] = { { "one sample", 100, 1 }, { "a whole block", 0, block } };

    for (const double fs : { 48000.0, 16000.0 })
    {
        const auto length = (size_t) fs;
        const Channels in { note (fs, length, 0), note (fs, length, 1) };
        const auto clean = render (in, fs, block);
        const auto window = (size_t) (0.01 * fs);
        const auto blockAtHalf = (size_t) block * (size_t) (0.5 * fs / block);

        for (const auto& fault : faults)
        {
            for (const auto& span : spans)
            {
                SCOPED_TRACE (testing::Message() << fault.name << " for " << span.name << " at " << fs << " Hz");
                const auto first = blockAtHalf + (size_t) span.offset;
                auto faulty = in;
                for (auto& channel : faulty)
                    std::fill_n (channel.begin() + (std::ptrdiff_t) first, span.length, fault.value);

                const auto run = render (faulty, fs, block);
                EXPECT_EQ (census (run.out).nonFinite, 0u);
                EXPECT_EQ (run.nonFiniteReadings, 0u);
                EXPECT_TRUE (run.lastReading.hasSignal);
                EXPECT_NEAR (run.lastReading.frequencyHz, 110.0f, 0.5f);

                double largestDifferenceDb = 0.0;
                for (size_t ch = 0; ch < 2; ++ch)
                {
                    const auto& y = run.out[ch];
                    const auto& expected = clean.out[ch];
                    EXPECT_TRUE (std::equal (y.begin(), y.begin() + (std::ptrdiff_t) blockAtHalf, expected.begin()))
                        << "channel " << ch << " changed before the block of the fault";

                    for (auto from = first + (size_t) (0.1 * fs); from + window <= length; from += window)
                    {
                        const auto at = (std::ptrdiff_t) from, count = (std::ptrdiff_t) window;
                        largestDifferenceDb = std::max (largestDifferenceDb,
                                                        std::abs (toDb (rms (y, at, count) / rms (expected, at, count))));
                    }
                }
                EXPECT_LT (largestDifferenceDb, 1.0);
            }
        }
    }
}
