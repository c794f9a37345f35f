// Rack chorus, measured by impulses through the rack host and through the unit itself.

#include <gtest/gtest.h>

#include "RackTestSignals.h"
#include "dsp/rack/RackChorus.h"

using namespace racktest;

namespace
{
constexpr double fs = 48000.0;
constexpr int block = 48; // 1 ms: timings below resolve to a block

EngineParams chorusParams (float rate, float depth, float mix)
{
    auto p = quietParams();
    p.chorusRackRate = rate;
    p.chorusRackDepth = depth;
    p.chorusRackMix = mix;
    p.chorusRackPrePost = false;
    return p;
}

// Impulses every 6 ms with the voices unmodulated: the wet copies (25 ms and later) fall
// between the impulses, so the output at each impulse is the dry gain cos(w pi/2) alone,
// and w = mix x enable x position fade can be read back.
struct WetShareTrace
{
    std::vector<double> timeMs, share;

    // Time at which the share first crosses a level (linear between impulses), from a time on.
    double crossing (double level, bool rising, double fromMs = 0.0) const
    {
        for (size_t k = 1; k < share.size(); ++k)
        {
            if (timeMs[k - 1] < fromMs)
                continue;

            const auto a = share[k - 1], b = share[k];

            if (rising ? (a < level && b >= level) : (a > level && b <= level))
                return timeMs[k - 1] + (timeMs[k] - timeMs[k - 1]) * (level - a) / (b - a);
        }

        return -1.0;
    }

    double at (double ms) const
    {
        for (size_t k = 0; k < timeMs.size(); ++k)
            if (timeMs[k] >= ms)
                return share[k];

        return -1.0;
    }
};

const int spacing = 288; // 6 ms

Stereo impulseGrid (double lengthMs)
{
    Stereo s (samples (lengthMs, fs));

    for (int t = 0; t < s.size(); t += spacing)
        s.impulse (t);

    return s;
}

WetShareTrace traceOf (const Stereo& out)
{
    WetShareTrace trace;

    for (int t = 0; t < out.size(); t += spacing)
    {
        trace.timeMs.push_back (1000.0 * t / fs);
        const auto dryGain = juce::jlimit (-1.0, 1.0, (double) out.left[(size_t) t]);
        trace.share.push_back (std::acos (dryGain) / juce::MathConstants<double>::halfPi);
    }

    return trace;
}

// Arrival times of the voices' copies of sparse impulses, fitted with a sine per channel.
struct VoiceSweep
{
    SineFit left, right;
};

VoiceSweep measureVoices (float rate, float depth, double seconds, double fMin, double fMax)
{
    RackRunner runner (fs, 512);
    runner.params = chorusParams (rate, depth, 1.0f);
    runner.params.chorusRackOn = true;

    // 120 to 168 ms apart (jittered against aliasing): every copy and feedback echo of one
    // impulse has died down before the next one arrives.
    std::vector<int> times;
    juce::Random random (7);

    for (int t = samples (200.0, fs); t < samples (seconds * 1000.0, fs) - samples (100.0, fs);
         t += samples (120.0 + 48.0 * random.nextDouble(), fs))
        times.push_back (t);

    Stereo signal (samples (seconds * 1000.0, fs));

    for (const auto t : times)
        signal.impulse (t);

    runner.run (signal, 512);

    std::vector<double> at, left, right;

    for (const auto t : times)
    {
        const auto lookFrom = t + samples (13.0, fs), lookTo = t + samples (40.0, fs);
        const auto peakLeft = peakIndex (signal.left, lookFrom, lookTo);
        const auto peakRight = peakIndex (signal.right, lookFrom, lookTo);
        at.push_back ((double) t / fs);
        left.push_back (centroid (signal.left, peakLeft - 4, peakLeft + 32) - t);
        right.push_back (centroid (signal.right, peakRight - 4, peakRight + 32) - t);
    }

    return { fitSine (at, left, fMin, fMax), fitSine (at, right, fMin, fMax) };
}
} // namespace

TEST (RackChorus, VoicesRunAtTheirRatesAndDepths)
{
    // The delay swing of a voice is 10 ms x its depth.
    struct Case { float rate, depth; double leftHz, rightHz, leftDepth, rightDepth, seconds, fMin, fMax; };
    const Case cases[] = {
        { 0.15f, 0.25f, 0.165, 0.200775, 0.3375, 0.39825, 13.0, 0.1, 0.3 },
        { 5.0f, 1.0f, 5.5, 5.7225, 1.0, 1.0, 6.0, 5.0, 6.5 },
    };

    for (const auto& c : cases)
    {
        const auto sweep = measureVoices (c.rate, c.depth, c.seconds, c.fMin, c.fMax);
        const auto swing = 10.0 * fs / 1000.0;
        EXPECT_NEAR (sweep.left.frequency, c.leftHz, 0.005 * c.leftHz) << "rate " << c.rate;
        EXPECT_NEAR (sweep.right.frequency, c.rightHz, 0.005 * c.rightHz) << "rate " << c.rate;
        EXPECT_NEAR (sweep.left.amplitude, c.leftDepth * swing, 0.01 * c.leftDepth * swing) << "depth " << c.depth;
        EXPECT_NEAR (sweep.right.amplitude, c.rightDepth * swing, 0.01 * c.rightDepth * swing) << "depth " << c.depth;
    }
}

TEST (RackChorus, RightWetSpreadFollowsTheStereoContent)
{
    // The right wet carries a 0.45 ms later copy of itself: 5 % of it for a mono source,
    // 20 % for a stereo one. Measured on impulses copied into the right channel.
    for (const bool stereoSource : { false, true })
    {
        RackRunner runner (fs, 256);
        runner.params = chorusParams (0.5f, 0.0f, 1.0f);
        runner.params.chorusRackOn = true;

        Stereo signal (samples (1500.0, fs));

        for (int t = samples (300.0, fs); t < signal.size() - samples (100.0, fs); t += samples (150.0, fs))
            signal.impulse (t);

        if (stereoSource)
            for (auto& v : signal.left)
                v += 0.05f;

        runner.run (signal, 256);

        const auto copyOffset = (int) std::lround (fs * 0.00045);
        const auto t = samples (1050.0, fs);
        const auto main = peakIndex (signal.right, t + samples (20.0, fs), t + samples (30.0, fs));
        double direct = 0.0, copy = 0.0;

        for (int i = main - 4; i < main + 12; ++i)
        {
            direct += signal.right[(size_t) i];
            copy += signal.right[(size_t) (i + copyOffset)];
        }

        const auto spread = stereoSource ? 0.2 : 0.05;
        EXPECT_NEAR (copy / direct, spread / (1.0 - spread), 0.005) << (stereoSource ? "stereo" : "mono");
    }
}

TEST (RackChorus, SwitchingOnHoldsDryFor39msThenFadesInOver20ms)
{
    RackRunner runner (fs, block);
    runner.params = chorusParams (0.5f, 0.0f, 1.0f);
    auto signal = impulseGrid (300.0);
    const auto offAt = samples (150.0, fs);
    runner.run (signal, block, [&] (int start, EngineParams& p) { p.chorusRackOn = start < offAt; });

    const auto trace = traceOf (signal);
    EXPECT_NEAR (trace.crossing (1e-6, true), 39.0, 1.0 + 6.0);
    EXPECT_NEAR (trace.crossing (0.5, true), 39.0 + 10.0, 1.0);
    EXPECT_NEAR (trace.crossing (0.999, true), 39.0 + 20.0, 1.0 + 6.0);
    EXPECT_DOUBLE_EQ (trace.at (36.0), 0.0);
    EXPECT_NEAR (trace.at (70.0), 1.0, 1e-3);

    // Off: a 20 ms fade-out, then the unit clears itself and the input passes untouched.
    EXPECT_NEAR (trace.crossing (0.5, false, 140.0), 150.0 + 10.0, 1.0);
    EXPECT_NEAR (trace.crossing (1e-6, false, 140.0), 150.0 + 20.0, 1.0 + 6.0);
    EXPECT_FALSE (runner.rack.isActive());
}

TEST (RackChorus, PositionChangeFadesOutHoldsDryAndFadesBackIn)
{
    struct Case { const char* name; std::vector<std::pair<double, bool>> requests; };
    const Case cases[] = {
        { "to Post", { { 100.0, true } } },
        { "to Post and straight back", { { 100.0, true }, { 110.0, false } } },
    };

    for (const auto& c : cases)
    {
        RackRunner runner (fs, block);
        runner.params = chorusParams (0.5f, 0.0f, 1.0f);
        runner.params.chorusRackOn = true;
        auto signal = impulseGrid (330.0);
        runner.run (signal, block, [&] (int start, EngineParams& p)
        {
            for (const auto& [ms, post] : c.requests)
                if (start == samples (ms, fs))
                    p.chorusRackPrePost = post;
        });

        // 35 ms out, the switch at the next block, 49 ms of dry, 35 ms back in. The refill
        // hold counts whole blocks from the one it starts in, so the fade-in starts in the
        // block in which it runs out.
        const auto trace = traceOf (signal);
        EXPECT_NEAR (trace.at (95.0), 1.0, 1e-3) << c.name;
        EXPECT_NEAR (trace.crossing (0.5, false, 90.0), 100.0 + 17.5, 1.0) << c.name;
        EXPECT_NEAR (trace.crossing (1e-6, false, 90.0), 100.0 + 35.0, 1.0 + 6.0) << c.name;
        EXPECT_DOUBLE_EQ (trace.at (100.0 + 35.0 + 6.0), 0.0) << c.name;
        EXPECT_DOUBLE_EQ (trace.at (100.0 + 35.0 + 49.0 - 6.0), 0.0) << c.name;
        EXPECT_NEAR (trace.crossing (0.5, true, 140.0), 100.0 + 35.0 + 49.0 - 1.0 + 17.5, 1.0) << c.name;
        EXPECT_NEAR (trace.at (260.0), 1.0, 1e-3) << c.name;
    }
}

TEST (RackChorus, PositionChangeDuringTheStartHoldTakesEffectAtOnce)
{
    RackRunner runner (fs, block);
    runner.params = chorusParams (0.5f, 0.0f, 1.0f);
    runner.params.chorusRackOn = true;
    auto signal = impulseGrid (200.0);
    runner.run (signal, block, [&] (int start, EngineParams& p)
    {
        if (start == samples (20.0, fs))
            p.chorusRackPrePost = true;
    });

    // The usual switch-on: no extra fade or refill hold.
    const auto trace = traceOf (signal);
    EXPECT_NEAR (trace.crossing (0.5, true), 39.0 + 10.0, 1.0);
    EXPECT_NEAR (trace.at (80.0), 1.0, 1e-3);
    EXPECT_EQ (trace.crossing (0.5, false, 60.0), -1.0); // never fades out
}

TEST (RackChorus, TransportStartRestartsTheFadeOnlyWithMixUp)
{
    // Running chorus, a transport start at 200 ms, the mix ramping up from 0 or already up.
    struct Case { float mixBefore; bool restarts; };
    const Case cases[] = { { 0.0f, false }, { 1.0f, true } };

    for (const auto& c : cases)
    {
        RackRunner runner (fs, block);
        runner.params = chorusParams (0.5f, 0.0f, c.mixBefore);
        runner.params.chorusRackOn = true;
        auto signal = impulseGrid (320.0);
        const auto startAt = samples (200.0, fs);
        runner.run (signal, block, [&] (int start, EngineParams& p)
        {
            p.hostStarted = start == startAt;

            if (start == startAt + samples (5.0, fs))
                p.chorusRackMix = 1.0f;
        });

        const auto trace = traceOf (signal);

        if (c.restarts)
        {
            EXPECT_DOUBLE_EQ (trace.at (215.0), 0.0);
            EXPECT_NEAR (trace.crossing (0.5, true, 200.0), 200.0 + 39.0 + 10.0, 1.0);
        }
        else
        {
            // Only the 23 ms mix ramp: half way at 205 + 11.5 ms.
            EXPECT_GT (trace.at (215.0), 0.1);
            EXPECT_NEAR (trace.crossing (0.5, true, 200.0), 205.0 + 11.5, 2.0);
        }
    }
}

TEST (RackChorus, PositionChangeWhileOffStillFadesAndThenRests)
{
    RackRunner runner (fs, block);
    runner.params = chorusParams (0.5f, 0.25f, 0.5f);
    runner.params.chorusRackOn = true;
    Stereo signal (samples (100.0, fs));
    runner.run (signal, block);

    runner.params.chorusRackOn = false;
    Stereo silence (samples (100.0, fs));
    runner.run (silence, block);
    ASSERT_FALSE (runner.rack.isActive());

    // Off and silent: the position request alone keeps the unit running for its fade.
    runner.params.chorusRackPrePost = true;
    Stereo more (samples (20.0, fs));
    runner.run (more, block);
    EXPECT_TRUE (runner.rack.isActive());

    Stereo rest (samples (40.0, fs));
    runner.run (rest, block);
    EXPECT_FALSE (runner.rack.isActive());
}

TEST (RackChorus, OneChannelBlocksCarryTheLeftVoice)
{
    // A one-channel block gives what the left output of the same signal on both channels gives.
    auto prepared = [] (RackChorus& chorus)
    {
        chorus.prepare ({ fs, 256, 2 });
        chorus.reset();
        chorus.setParameters (1.3f, 0.7f, 0.6f);
        chorus.setEnabled (true);
        chorus.setPosition (false);
        chorus.startFade();
    };

    RackChorus mono, stereo;
    prepared (mono);
    prepared (stereo);

    std::vector<float> one ((size_t) samples (400.0, fs)), left (one.size()), right (one.size());
    juce::Random random (3);

    for (size_t i = 0; i < one.size(); ++i)
        one[i] = left[i] = right[i] = 0.5f * (random.nextFloat() - 0.5f) + 0.3f * (float) std::sin (0.02 * (double) i);

    for (int start = 0; start < (int) one.size(); start += 256)
    {
        const auto n = (size_t) std::min (256, (int) one.size() - start);
        float* monoData[1] = { one.data() + start };
        float* stereoData[2] = { left.data() + start, right.data() + start };
        juce::dsp::AudioBlock<float> monoBlock (monoData, 1, n), stereoBlock (stereoData, 2, n);
        mono.process (juce::dsp::ProcessContextReplacing<float> (monoBlock));
        stereo.process (juce::dsp::ProcessContextReplacing<float> (stereoBlock));
    }

    EXPECT_EQ (one, left);
    EXPECT_NE (left, right);
}

TEST (RackChorus, LowSampleRatesKeepTheShelfBelowNyquist)
{
    // Below 28 kHz the 14 kHz wet shelf would sit at or above Nyquist.
    for (const double rate : { 11025.0, 16000.0, 22050.0 })
    {
        RackRunner runner (rate, 256);
        runner.params = chorusParams (0.5f, 0.3f, 1.0f);
        runner.params.chorusRackOn = true;

        Stereo signal (samples (1000.0, rate));

        addSine (signal, 0, signal.size(), 440.0, 0.3f, rate);

        runner.run (signal, 256);

        for (const auto v : signal.left)
            ASSERT_TRUE (std::isfinite (v) && std::abs (v) < 1.0f) << rate;

        // Fully wet: the voice with its feedback stays within a few dB of the input.
        const auto level = rms (signal.left, samples (500.0, rate), signal.size() - samples (500.0, rate)) * std::sqrt (2.0);
        EXPECT_GT (level, 0.3 * 0.6) << rate;
        EXPECT_LT (level, 0.3 * 1.5) << rate;
    }
}

// A voice at a 100 ms centre must read between samples as finely as one at a short centre:
// a bright input repeating every 480 samples through the same sweep at both centres (a
// whole number of periods apart) gives the same output once both lines hold the signal. A
// position rounded to float (in ms, then in samples: 1/1024 sample at 9600) would leave a
// jitter of about -90 dB (-60 dB at its peaks) between the two.
class RackChorusLongReads : public ::testing::TestWithParam<double>
{
};

TEST_P (RackChorusLongReads, MatchAShortCentreOverAPeriodicInput)
{
    const auto rate = GetParam();
    constexpr int period = 480;
    const auto length = samples (400.0, rate);

    std::vector<float> cycle ((size_t) period, 0.0f);
    for (int k = 1; k * rate / period < 0.3 * rate; ++k)
        for (int i = 0; i < period; ++i)
            cycle[(size_t) i] += (float) (0.3 / k * std::sin (juce::MathConstants<double>::twoPi * k * i / period + k));

    auto render = [&] (float centreMs)
    {
        RackChorusVoice voice;
        voice.prepare ({ rate, 64, 1 });
        voice.setCentreDelay (centreMs);
        voice.setRate (1.5f);
        voice.setDepth (0.2f);
        voice.setFeedback (0.0f);
        voice.reset();

        std::vector<float> signal ((size_t) length);
        for (int i = 0; i < length; ++i)
            signal[(size_t) i] = cycle[(size_t) (i % period)];

        for (int start = 0; start < length; start += 64)
            voice.process (signal.data() + start, std::min (64, length - start));

        return signal;
    };

    const auto far = render (100.0f);
    const auto near = render ((float) (1000.0 * period / rate));
    const auto from = samples (150.0, rate);

    std::vector<float> difference;
    for (int i = from; i < length; ++i)
        difference.push_back (far[(size_t) i] - near[(size_t) i]);

    const auto level = rms (near, from, length - from);
    EXPECT_GT (level, 0.2);
    EXPECT_LT (20.0 * std::log10 (rms (difference, 0, (std::ptrdiff_t) difference.size()) / level + 1e-30), -110.0) << rate;
    EXPECT_LT (20.0 * std::log10 (peakValue (difference, 0, (int) difference.size()) / level + 1e-30), -100.0) << rate;
}

INSTANTIATE_TEST_SUITE_P (SampleRates, RackChorusLongReads, ::testing::Values (48000.0, 96000.0));

// The voices' sweep sines computed a block at a time against one call per sample, bit for
// bit, through rate and depth changes (the sweep glides its rate inside blocks), a
// position change that resets the voices, and one-channel blocks; per block size.
class RackChorusSweepSines : public ::testing::TestWithParam<int>
{
};

TEST_P (RackChorusSweepSines, EqualOneSineCallPerSample)
{
    const auto blockSize = GetParam();
    const auto length = samples (1500.0, fs);

    auto render = [&] (bool perSample)
    {
        RackChorus chorus;
        chorus.prepare ({ fs, (juce::uint32) blockSize, 2 });
        chorus.reset();
        chorus.setSweepSinesPerSample (perSample);
        chorus.setParameters (0.8f, 0.6f, 0.5f);
        chorus.setEnabled (true);
        chorus.setPosition (false);
        chorus.startFade();

        Stereo signal (length);
        juce::Random random (11);

        for (int i = 0; i < length; ++i)
        {
            signal.left[(size_t) i] = 0.4f * (random.nextFloat() - 0.5f) + 0.3f * (float) std::sin (0.031 * i);
            signal.right[(size_t) i] = 0.4f * (random.nextFloat() - 0.5f);
        }

        for (int start = 0; start < length; start += blockSize)
        {
            const auto ms = 1000.0 * start / fs;
            if (ms >= 300.0 && ms < 300.0 + 1000.0 * blockSize / fs)
                chorus.setParameters (6.5f, 1.0f, 0.7f);
            if (ms >= 600.0 && ms < 600.0 + 1000.0 * blockSize / fs)
                chorus.setPosition (true);
            if (ms >= 1000.0 && ms < 1000.0 + 1000.0 * blockSize / fs)
                chorus.setParameters (0.05f, 0.2f, 0.6f);

            chorus.applyPendingPosition();
            const auto n = (size_t) std::min (blockSize, length - start);
            const auto channels = ms >= 1200.0 && ms < 1300.0 ? 1 : 2;
            float* data[2] = { signal.left.data() + start, signal.right.data() + start };
            juce::dsp::AudioBlock<float> audio (data, (size_t) channels, n);
            chorus.process (juce::dsp::ProcessContextReplacing<float> (audio));
        }

        return signal;
    };

    const auto reference = render (true);
    const auto blockSines = render (false);

    EXPECT_EQ (firstDifferingSample (blockSines, reference), -1);

    // The chorus ran: the wet is in the output.
    EXPECT_GT (rms (reference.left, samples (200.0, fs), samples (300.0, fs)), 0.05);
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, RackChorusSweepSines, ::testing::Values (1, 37, 128, 512));
