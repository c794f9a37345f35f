// Post-cabinet equaliser, safe-mode limiter, level meters and the host-tempo ramp,
// measured with signals through the processor's own stages.

#include "ProcessorTestSupport.h"
#include "dsp/core/EngineParams.h"

#include <cstring>

using namespace keltav::test;

namespace
{
    // Runs the processor's equaliser stage on a one- or two-channel buffer in prepared-size chunks.
    void equalise (KelTavAmpAudioProcessor& p, juce::AudioBuffer<float>& b)
    {
        // Chunks are the processor's prepared maximum block size, so the equaliser never gets more
        // samples than it was prepared for; with 24000 samples and a 512 chunk this gives 46 full
        // chunks and a last one of 448.
        const int chunk = Probe::maxBlockSize (p);
        const int channels = b.getNumChannels();
        for (int pos = 0; pos < b.getNumSamples(); pos += chunk)
        {
            const int len = std::min (chunk, b.getNumSamples() - pos);
            // This JUCE constructor refers to b's own channel data from sample pos onward without
            // copying, so the equaliser writes its result straight into b.
            juce::AudioBuffer<float> view (b.getArrayOfWritePointers(), channels, pos, len);
            Probe::processPostEq (p, view, len, channels);
        }
    }

    // The bypass is switched off and the settings are applied before prepareToPlay, so the
    // processor is prepared with them already in place.
    std::unique_ptr<KelTavAmpAudioProcessor> makeEq (double fs, std::vector<std::pair<const char*, float>> settings)
    {
        auto p = makeProcessor (2, 2, fs, 512, false);
        setParam (*p, "cabEqBypass", 0.0f);
        for (const auto& [id, v] : settings)
            setParam (*p, id, v);
        p->prepareToPlay (fs, 512);
        return p;
    }

    double gainDb (KelTavAmpAudioProcessor& p, double freq, double fs)
    {
        // The cast binds before the division, so at 48000 Hz the last argument is 24000.
        return measureGainDb ([&] (juce::AudioBuffer<float>& b) { equalise (p, b); }, freq, fs, (int) fs / 2);
    }

    // Each block is copied into a buffer of exactly len samples, so processBlock sees host-sized
    // buffers (the last one may be shorter), and the result is copied back at the same position in
    // out.
    juce::AudioBuffer<float> runBlocks (KelTavAmpAudioProcessor& p, const juce::AudioBuffer<float>& input, int blockSize)
    {
        juce::AudioBuffer<float> out (input);
        juce::MidiBuffer midi;
        for (int pos = 0; pos < out.getNumSamples(); pos += blockSize)
        {
            const int len = std::min (blockSize, out.getNumSamples() - pos);
            juce::AudioBuffer<float> block (out.getNumChannels(), len);
            for (int ch = 0; ch < out.getNumChannels(); ++ch)
                block.copyFrom (ch, 0, out, ch, pos, len);
            p.processBlock (block, midi);
            for (int ch = 0; ch < out.getNumChannels(); ++ch)
                out.copyFrom (ch, pos, block, ch, 0, len);
        }
        return out;
    }
}

//==============================================================================
TEST (ProcessorPostEq, BandsBoostAndCutAtTheirCentresOnly)
{
    constexpr double fs = 48000.0;
    struct Case
    {
        const char* band;
        float gainDb;
        double centre, far;
    };

    // Each far frequency lies well away from its band's centre and must stay within 0.35 dB of
    // flat, which shows the band is narrow and not a shelf over the whole range.
    const Case cases[] = {
        { "eq60", 12.0f, 60.0, 2000.0 },
        { "eq250", -12.0f, 250.0, 8000.0 },
        { "eq1k", 12.0f, 1000.0, 60.0 },
        { "eq1k", -12.0f, 1000.0, 60.0 },
        { "eq2k", -6.0f, 2000.0, 125.0 },
        { "eq4k", 6.0f, 4000.0, 250.0 },
        { "eq8k", 12.0f, 8000.0, 250.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.band) + " " + juce::String (c.gainDb));
        // Corners moved out of the way of the measured frequencies.
        auto p = makeEq (fs, { { c.band, c.gainDb }, { "cabEqHPF", 20.0f }, { "cabEqLPF", 20000.0f } });
        EXPECT_NEAR (gainDb (*p, c.centre, fs), c.gainDb, 0.25);
        EXPECT_NEAR (gainDb (*p, c.far, fs), 0.0, 0.35);
    }

    // All bands flat: unity between the corners.
    auto flat = makeEq (fs, {});
    // With no settings, the corners stay at their defaults; these three frequencies must lie
    // between them.
    for (double f : { 300.0, 1000.0, 3000.0 })
        EXPECT_NEAR (gainDb (*flat, f, fs), 0.0, 0.05) << f;
}

namespace
{
// Runs `run` on the stereo buffer and on each of its channels alone: each stereo channel
// must come out with the mono path's bits (compared as bits, so that a zero's sign counts).
template <typename Run>
void expectStereoAsMono (juce::AudioBuffer<float>& stereo, Run&& run)
{
    // Both channels are copied out before run processes the stereo buffer in place, because run
    // overwrites the data the mono copies must start from.
    juce::AudioBuffer<float> left (1, stereo.getNumSamples()), right (1, stereo.getNumSamples());
    left.copyFrom (0, 0, stereo, 0, 0, stereo.getNumSamples());
    right.copyFrom (0, 0, stereo, 1, 0, stereo.getNumSamples());
    run (stereo);
    run (left);
    run (right);

    // Comparing bit patterns tells -0.0f from 0.0f, and a NaN matches only a NaN with the same
    // bits, which a float == would never accept.
    const auto bits = [] (float v) { uint32_t u; std::memcpy (&u, &v, sizeof u); return u; };
    for (int i = 0; i < stereo.getNumSamples(); ++i)
    {
        ASSERT_EQ (bits (stereo.getSample (0, i)), bits (left.getSample (0, i))) << i;
        ASSERT_EQ (bits (stereo.getSample (1, i)), bits (right.getSample (0, i))) << i;
    }
}
} // namespace

TEST (ProcessorPostEq, StereoChannelsComeOutAsTheMonoPathGivesThem)
{
    // Left and right differ; bands and corners move halfway, so the ramps run too. Each
    // stereo channel must equal the same signal through the mono path, bit for bit.
    constexpr double fs = 48000.0;
    const std::vector<std::pair<const char*, float>> start { { "eq250", -9.0f }, { "eq2k", 6.0f }, { "cabEqHPF", 120.0f } };
    const std::vector<std::pair<const char*, float>> later { { "eq250", 4.0f }, { "eq8k", -12.0f }, { "cabEqLPF", 5000.0f } };

    juce::AudioBuffer<float> stereo (2, 9600);
    fillSine (stereo, 0, 180.0, fs, 0.4f);
    fillSine (stereo, 1, 2500.0, fs, 0.3f);
    // Adding a 0.5 step every 97 samples gives the right channel broadband content that the sine
    // alone lacks.
    for (int i = 0; i < stereo.getNumSamples(); i += 97)
        stereo.addSample (1, i, 0.5f);

    // A fresh processor is built on every call, so the stereo run and both mono runs start from
    // the same state. The change between the 4800-sample halves makes the second half run through
    // the band and corner ramps.
    auto run = [&] (juce::AudioBuffer<float>& b)
    {
        auto p = makeEq (fs, start);
        const int half = b.getNumSamples() / 2;
        juce::AudioBuffer<float> first (b.getArrayOfWritePointers(), b.getNumChannels(), 0, half);
        juce::AudioBuffer<float> second (b.getArrayOfWritePointers(), b.getNumChannels(), half, b.getNumSamples() - half);
        equalise (*p, first);
        for (const auto& [id, v] : later)
            setParam (*p, id, v);
        equalise (*p, second);
    };

    expectStereoAsMono (stereo, run);
}

TEST (ProcessorPostEq, StereoBandsAt0dBMatchTheMonoPathBitForBitAlsoThroughSilence)
{
    // The stereo path leaves out bands at 0 dB while their input is nonzero and finite: a
    // signal with a silent stretch, a lone zero and a band that leaves 0 dB and comes back
    // must still give each channel the mono path's bits.
    constexpr double fs = 48000.0;
    // 14400 samples at 48 kHz are 0.3 s, split below into three parts of 4800.
    juce::AudioBuffer<float> stereo (2, 14400);
    fillSine (stereo, 0, 220.0, fs, 0.4f);
    fillSine (stereo, 1, 3100.0, fs, 0.3f);
    for (int i = 0; i < stereo.getNumSamples(); ++i)
        stereo.addSample (1, i, 0.01f); // no zero crossings on the right
    // Both channels are silent from sample 3000 to 3699, which falls inside the first part.
    for (int ch = 0; ch < 2; ++ch)
        stereo.clear (ch, 3000, 700);
    // Both lone zeros fall in the second part (4800 to 9599), where the 500 Hz band sits at 5 dB.
    stereo.setSample (0, 7001, 0.0f);
    stereo.setSample (1, 7777, 0.0f);

    auto run = [&] (juce::AudioBuffer<float>& b)
    {
        auto p = makeEq (fs, { { "eq250", -6.0f }, { "eq2k", 3.0f } });
        const int third = b.getNumSamples() / 3;
        for (int part = 0; part < 3; ++part)
        {
            // eq500 is at 0 dB in parts 0 and 2 and at 5 dB in part 1, so the band leaves 0 dB and
            // then comes back.
            setParam (*p, "eq500", part == 1 ? 5.0f : 0.0f);
            juce::AudioBuffer<float> view (b.getArrayOfWritePointers(), b.getNumChannels(), part * third, third);
            equalise (*p, view);
        }
    };

    expectStereoAsMono (stereo, run);
}

TEST (ProcessorPostEq, BandsAreRecomputedForANewRate)
{
    // The high-pass corner is moved to 20 Hz so it does not take anything off the 1 kHz reading.
    auto p = makeEq (48000.0, { { "eq1k", 12.0f }, { "cabEqHPF", 20.0f } });
    EXPECT_NEAR (gainDb (*p, 1000.0, 48000.0), 12.0, 0.25);

    for (double fs : { 96000.0, 44100.0 })
    {
        p->releaseResources();
        // The boost can still read 12 dB at the new rate only if the band coefficients are worked
        // out again from that rate.
        p->prepareToPlay (fs, 512);
        EXPECT_NEAR (gainDb (*p, 1000.0, fs), 12.0, 0.25) << fs;
    }
}

TEST (ProcessorPostEq, CornersFollowTheirSettingsAndStayBelowNyquist)
{
    struct Case
    {
        double fs;
        const char* id;
        float setting;
        double measureAt;
        double expectedDb, tolerance;
    };

    // Second-order Butterworth corners through the bilinear transform:
    // |H|^2 = 1 / (1 + W^4) for the low-pass, W^4 / (1 + W^4) for the high-pass,
    // with W = tan (pi f / fs) / tan (pi fc / fs).
    auto butterworthDb = [] (bool highPass, double f, double fc, double fs)
    {
        // At f equal to fc, W is 1 and both shapes give 10 log10(0.5), about -3.01 dB. This is why
        // the cases measured at the corner expect that value.
        const double w = std::tan (juce::MathConstants<double>::pi * f / fs) / std::tan (juce::MathConstants<double>::pi * fc / fs);
        const double w4 = std::pow (w, 4.0);
        return 10.0 * std::log10 (highPass ? w4 / (1.0 + w4) : 1.0 / (1.0 + w4));
    };

    // A 20 kHz setting is expected to act as a corner at 18000 Hz at 44.1 kHz, and at 14400 Hz
    // (0.45 x 32000) at 32 kHz. The last case measures 10 kHz against that clamped corner.
    const Case cases[] = {
        { 48000.0, "cabEqHPF", 200.0f, 200.0, butterworthDb (true, 200.0, 200.0, 48000.0), 0.1 },
        { 48000.0, "cabEqHPF", 200.0f, 50.0, butterworthDb (true, 50.0, 200.0, 48000.0), 0.2 },
        { 48000.0, "cabEqLPF", 2000.0f, 2000.0, butterworthDb (false, 2000.0, 2000.0, 48000.0), 0.1 },
        { 48000.0, "cabEqLPF", 2000.0f, 8000.0, butterworthDb (false, 8000.0, 2000.0, 48000.0), 0.2 },
        { 44100.0, "cabEqLPF", 20000.0f, 18000.0, butterworthDb (false, 18000.0, 18000.0, 44100.0), 0.1 },   // 18 kHz at most
        { 32000.0, "cabEqLPF", 20000.0f, 14400.0, butterworthDb (false, 14400.0, 14400.0, 32000.0), 0.1 },   // 0.45 x fs at most
        { 32000.0, "cabEqLPF", 20000.0f, 10000.0, butterworthDb (false, 10000.0, 14400.0, 32000.0), 0.1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.setting) + " at " + juce::String (c.fs)
                      + ", " + juce::String (c.measureAt) + " Hz");
        auto p = makeEq (c.fs, { { c.id, c.setting } });
        EXPECT_NEAR (gainDb (*p, c.measureAt, c.fs), c.expectedDb, c.tolerance);
    }

    // A raw low-pass setting below 1 kHz works at 1 kHz.
    auto p = makeEq (48000.0, { { "cabEqHPF", 20.0f } });
    // Storing into the raw atomic bypasses the parameter's normal setter, so markEqDirty is called
    // to make the equaliser read the new value. The expectation is -3.01 dB at 1 kHz, as if the
    // corner were 1000 Hz.
    p->parameters.getRawParameterValue ("cabEqLPF")->store (400.0f);
    p->markEqDirty();
    EXPECT_NEAR (gainDb (*p, 1000.0, 48000.0), butterworthDb (false, 1000.0, 1000.0, 48000.0), 0.1);

    // Low rates: the 8 kHz band and the corners move below Nyquist instead of breaking.
    for (double fs : { 16000.0, 11025.0, 8000.0 })
    {
        SCOPED_TRACE (fs);
        // At 8000 Hz the Nyquist frequency is 4000 Hz, so neither the 8 kHz nor the 4 kHz band can
        // sit at its nominal frequency. The checks ask only for finite output, a bounded peak and
        // a loose 1 kHz gain.
        auto low = makeEq (fs, { { "eq8k", 12.0f }, { "eq4k", -12.0f }, { "cabEqHPF", 400.0f } });
        const auto white = noise ((size_t) fs, 0.5f, 7u);
        juce::AudioBuffer<float> b (1, (int) white.size());
        b.copyFrom (0, 0, white.data(), b.getNumSamples());
        equalise (*low, b);
        EXPECT_TRUE (allFinite (b));
        EXPECT_LT (peak (b.getReadPointer (0), b.getNumSamples()), 8.0f);
        // Only 16000 Hz gets the 3 dB tolerance. At 11025 and 8000 Hz the moved bands may reach 1
        // kHz, so up to 12.5 dB is allowed.
        EXPECT_NEAR (gainDb (*low, 1000.0, fs), 0.0, fs < 10000.0 ? 12.5 : 3.0);
    }
}

TEST (ProcessorPostEq, BandRampsReachTheirTargetAfter23Milliseconds)
{
    constexpr double fs = 48000.0;
    auto p = makeEq (fs, {});
    // floor(0.023 x 48000) gives 1104 samples.
    const int ramp = (int) std::floor (0.023 * fs);

    // A flat warm-up of 4800 samples settles the filter state, so the later windows measure only
    // the ramp.
    juce::AudioBuffer<float> warm (1, 4800);
    fillSine (warm, 0, 1000.0, fs, 0.25f);
    equalise (*p, warm);

    setParam (*p, "eq1k", 12.0f);
    juce::AudioBuffer<float> b (1, 9600);
    fillSine (b, 0, 1000.0, fs, 0.25f, 4800);
    juce::AudioBuffer<float> in (b);
    equalise (*p, b);

    // The window's output RMS over its input RMS, in dB.
    auto windowDb = [&] (int start, int len)
    {
        return toDb (rms (b.getReadPointer (0) + start, len) / rms (in.getReadPointer (0) + start, len));
    };

    // Over the first 48 samples the boost has hardly started.
    EXPECT_LT (windowDb (0, 48), 1.0);
    // Window from 504 to 599, centred on sample 552, about halfway up the 1104-sample ramp, so the
    // gain must sit well between 0 and 12 dB.
    const double middle = windowDb (ramp / 2 - 48, 96);
    EXPECT_GT (middle, 3.0);
    EXPECT_LT (middle, 9.5);
    // This window starts at 2064, 960 samples past the ramp's end, where the full 12 dB must hold
    // within 0.05 dB.
    EXPECT_NEAR (windowDb (ramp + 960, 2400), 12.0, 0.05);
}

TEST (ProcessorPostEq, BypassedPassesBitExactAndSwitchingOnFadesWithoutAJump)
{
    constexpr double fs = 48000.0;
    constexpr int blockSize = 480;
    constexpr int length = 9600;
    constexpr int switchAt = 2400;
    // The fade lasts 1104 samples, like the band ramps.
    const int fade = (int) std::floor (0.023 * fs);

    auto make = [&] (float eq1k, bool eqOn)
    {
        auto p = makeProcessor (2, 2, fs, blockSize, false);
        setParam (*p, "eq1k", eq1k);
        setParam (*p, "cabEqBypass", eqOn ? 0.0f : 1.0f);
        p->prepareToPlay (fs, blockSize);
        settle (*p, 2, 20, blockSize);
        return p;
    };

    auto flat = make (0.0f, false);       // equaliser off and flat
    auto bypassed = make (12.0f, false);  // off with a boost set
    auto switched = make (12.0f, false);  // switched on during the run
    auto on = make (12.0f, true);         // on throughout

    juce::AudioBuffer<float> input (2, length);
    fillSine (input, 0, 1000.0, fs, 0.3f);
    fillSine (input, 1, 700.0, fs, 0.3f);

    // The outputs of flat and bypassed are later compared bit for bit. This shows that a boost set
    // while bypassed leaks nothing into the output.
    const auto outFlat = runBlocks (*flat, input, blockSize);
    const auto outBypassed = runBlocks (*bypassed, input, blockSize);
    const auto outOn = runBlocks (*on, input, blockSize);

    juce::AudioBuffer<float> first (2, switchAt), second (2, length - switchAt);
    for (int ch = 0; ch < 2; ++ch)
    {
        first.copyFrom (ch, 0, input, ch, 0, switchAt);
        second.copyFrom (ch, 0, input, ch, switchAt, length - switchAt);
    }
    // 2400 samples are exactly five 480-sample blocks, so the switch falls on a block boundary.
    const auto outFirst = runBlocks (*switched, first, blockSize);
    setParam (*switched, "cabEqBypass", 0.0f);
    const auto outSecond = runBlocks (*switched, second, blockSize);

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (std::memcmp (outFlat.getReadPointer (ch), outBypassed.getReadPointer (ch), sizeof (float) * length), 0);
        // Up to the switch, the switched processor must be bit-identical to the one that stays
        // bypassed.
        EXPECT_EQ (std::memcmp (outFirst.getReadPointer (ch), outBypassed.getReadPointer (ch), sizeof (float) * switchAt), 0);

        for (int i = 0; i < length - switchAt; ++i)
        {
            const float off = outBypassed.getSample (ch, switchAt + i);
            const float full = outOn.getSample (ch, switchAt + i);
            const float got = outSecond.getSample (ch, i);
            // The block in which the fade ends still mixes; the next one is the equaliser alone.
            if (i >= (fade / blockSize + 1) * blockSize)
                ASSERT_EQ (got, full) << "channel " << ch << ", sample " << i;
            else
                ASSERT_NEAR (got, off + (full - off) * std::min (1.0f, (float) (i + 1) / (float) fade), 1.0e-4f)
                    << "channel " << ch << ", sample " << i;
        }
    }
    // A 12 dB boost at 1 kHz scales the left RMS by about 3.98, well above the factor of 2
    // required.
    EXPECT_GT (rms (outOn.getReadPointer (0), length), 2.0 * rms (outBypassed.getReadPointer (0), length));
}

//==============================================================================
TEST (ProcessorLimiter, NoPeakAboveTheCeilingAndChannelsOnTheirOwn)
{
    constexpr double fs = 48000.0;
    // 10^-0.0015 is -0.03 dB, about 0.99655.
    const float clip = std::pow (10.0f, -0.0015f);
    auto p = makeProcessor (2, 2, fs, 512);

    for (float amplitude : { 1.0f, 2.0f, 30.0f })
    {
        SCOPED_TRACE (amplitude);
        // The limiter gains are reset to 1 before each amplitude, so no reduction carries over
        // from the previous run.
        std::fill (Probe::limiterGains (*p).begin(), Probe::limiterGains (*p).end(), 1.0f);

        juce::AudioBuffer<float> b (2, 48000);
        fillSine (b, 0, 440.0, fs, amplitude);
        fillSine (b, 1, 440.0, fs, 0.5f);
        juce::AudioBuffer<float> in (b);
        Probe::processSafeLimiter (*p, 2, b, b.getNumSamples());

        EXPECT_LE (peak (b.getReadPointer (0), b.getNumSamples()), clip);
        // The lower bound shows the limiter does not pull the loud channel far below the ceiling.
        EXPECT_GT (peak (b.getReadPointer (0), b.getNumSamples()), 0.99f);
        // The quiet channel is untouched by the loud one.
        EXPECT_EQ (std::memcmp (b.getReadPointer (1), in.getReadPointer (1), sizeof (float) * 48000), 0);
    }
}

TEST (ProcessorLimiter, GainRecoversWithA50MillisecondTimeConstant)
{
    for (double fs : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (fs);
        auto p = makeProcessor (1, 1, fs, 512);
        auto& gains = Probe::limiterGains (*p);
        std::fill (gains.begin(), gains.end(), 1.0f);

        // A burst at 4x the ceiling pulls the gain to about 1/4.
        juce::AudioBuffer<float> burst (1, 64);
        for (int i = 0; i < 64; ++i)
            burst.setSample (0, i, 4.0f);
        Probe::processSafeLimiter (*p, 1, burst, 64);
        // The expected value is 10^-0.0005 / 4, that is -0.01 dB below a quarter.
        const float g0 = gains[0];
        EXPECT_NEAR (g0, std::pow (10.0f, -0.0005f) / 4.0f, 1.0e-6f);

        // Then a quiet constant: the gain read off the output approaches 1.
        const int tau = (int) std::round (0.05 * fs);
        juce::AudioBuffer<float> quiet (1, 3 * tau);
        for (int i = 0; i < quiet.getNumSamples(); ++i)
            quiet.setSample (0, i, 0.1f);
        Probe::processSafeLimiter (*p, 1, quiet, quiet.getNumSamples());

        for (int k : { 1, 2, 3 })
        {
            // The output divided by the constant 0.1 input gives the gain after k x tau samples.
            // It must follow a first-order rise, 1 - (1 - g0) e^-k.
            const float g = quiet.getSample (0, k * tau - 1) / 0.1f;
            EXPECT_NEAR (g, 1.0 - (1.0 - g0) * std::exp (-(double) k), 1.0e-4) << k;
        }
    }
}

//==============================================================================
TEST (ProcessorMeters, InputMeterFollowsPeakWithGainOffsetAndFalls)
{
    constexpr double fs = 48000.0;
    auto p = makeProcessor (2, 2, fs, 480);
    settle (*p, 2, 20, 480);
    setParam (*p, "inputGain", 3.0f);

    auto meterFor = [] (double peakValue, double offsetDb)
    {
        // Peak in dB plus the gain offset, clamped to -60..0 and mapped to 0..1. For a 0.5 peak
        // with +3 dB: -6.02 + 3 = -3.02 dB, giving about 0.9497.
        const double db = 20.0 * std::log10 (std::max (peakValue, 1.0e-7)) + offsetDb;
        return (std::clamp (db, -60.0, 0.0) + 60.0) / 60.0;
    };

    juce::AudioBuffer<float> loud (2, 480);
    for (int i = 0; i < 480; ++i)
    {
        // The meter takes the absolute peak over both channels, so the lone -0.5 on the left wins
        // over the right's 0.2.
        loud.setSample (0, i, i == 100 ? -0.5f : 0.1f);
        loud.setSample (1, i, 0.2f);
    }
    juce::MidiBuffer midi;
    p->processBlock (loud, midi);
    EXPECT_NEAR (p->inputMeter.load(), meterFor (0.5, 3.0), 1.0e-5);

    // A silent block lets the peak fall with a 100 ms time constant.
    double expectedPeak = 0.5;
    for (int n : { 480, 480, 64, 1000 })
    {
        juce::AudioBuffer<float> silent (2, n);
        silent.clear();
        p->processBlock (silent, midi);
        // Each silent block scales the peak by exp(-(n/fs)/0.1); for 480 samples this is
        // exp(-0.1), about 0.905. Uneven block sizes must give the same decay per sample.
        expectedPeak *= std::exp (-(n / fs) / 0.1);
        EXPECT_NEAR (Probe::inputPeak (*p).load(), expectedPeak, 1.0e-6);
        EXPECT_NEAR (p->inputMeter.load(), meterFor (expectedPeak, 3.0), 1.0e-5);
    }

    // A louder block takes the peak at once.
    loud.setSample (1, 7, 0.9f);
    for (int i = 0; i < 480; ++i)
        loud.setSample (0, i, 0.1f);
    p->processBlock (loud, midi);
    EXPECT_NEAR (p->inputMeter.load(), meterFor (0.9, 3.0), 1.0e-5);
    EXPECT_GT (p->outputMeter.load(), 0.0f);
    EXPECT_LE (p->outputMeter.load(), 1.0f);
}

TEST (ProcessorMeters, IdleMetersFallFromTheSecondQuietTickAndReachZero)
{
    auto p = makeProcessor (2, 2, 48000.0, 480);
    juce::AudioBuffer<float> block (2, 480);
    fillSine (block, 0, 440.0, 48000.0, 0.5f);
    fillSine (block, 1, 440.0, 48000.0, 0.5f);
    juce::MidiBuffer midi;
    p->processBlock (block, midi);

    const float in0 = Probe::inputPeak (*p).load();
    const float out0 = Probe::outputPeak (*p).load();
    const float meter0 = p->inputMeter.load();
    ASSERT_GT (in0, 0.4f);

    // The first tick only notes that audio ran, and the second is the first quiet one. Neither
    // lowers the meter, as the two checks below confirm.
    p->tickIdleMeters();   // audio ran since the last tick
    p->tickIdleMeters();   // first quiet tick
    EXPECT_EQ (p->inputMeter.load(), meter0);
    EXPECT_EQ (Probe::inputPeak (*p).load(), in0);

    // The decay factor applied to both peaks on each quiet tick from the second one onward.
    const double d = std::exp (-0.13333333333333333);
    p->tickIdleMeters();   // second quiet tick
    EXPECT_NEAR (Probe::inputPeak (*p).load(), in0 * d, 1.0e-6);
    EXPECT_NEAR (Probe::outputPeak (*p).load(), out0 * d, 1.0e-6);
    EXPECT_NEAR (p->inputMeter.load(), (std::clamp (20.0 * std::log10 (in0 * d), -60.0, 0.0) + 60.0) / 60.0, 1.0e-5);

    // Exactly zero once both peaks are below 1e-5.
    const float larger = std::max (in0, out0);
    // The number of decay steps for the larger peak to fall to 1e-5. For a 0.5 peak: ln(50000) /
    // 0.1333 is about 81.2, giving 82.
    const int ticksToSilence = (int) std::ceil (std::log (larger / 1.0e-5) / 0.13333333333333333);
    // Together with the decay already taken, this makes ticksToSilence - 1 decays, one short of
    // the threshold, so the peak must still be above zero.
    for (int i = 1; i < ticksToSilence - 1; ++i)
        p->tickIdleMeters();
    EXPECT_GT (std::max (Probe::inputPeak (*p).load(), Probe::outputPeak (*p).load()), 0.0f);
    for (int i = 0; i < 3; ++i)
        p->tickIdleMeters();
    EXPECT_EQ (p->inputMeter.load(), 0.0f);
    EXPECT_EQ (p->outputMeter.load(), 0.0f);
    // The unmud meter falls to zero with the other two.
    EXPECT_EQ (p->unmudMeter.load(), 0.0f);
    EXPECT_EQ (Probe::inputPeak (*p).load(), 0.0f);

    // Audio again: the idle count starts over.
    fillSine (block, 0, 440.0, 48000.0, 0.5f);
    fillSine (block, 1, 440.0, 48000.0, 0.5f);
    p->processBlock (block, midi);
    // The first tick after audio notes it and the second is the first quiet one, so no decay has
    // happened yet and the meter stays high.
    p->tickIdleMeters();
    p->tickIdleMeters();
    EXPECT_GT (p->inputMeter.load(), 0.5f);
}

//==============================================================================
TEST (ProcessorHostTempo, SyncedDelayGetsTheRampedTempoInEveryBlock)
{
    constexpr double fs = 48000.0;
    // A 0.3 s tempo ramp.
    const int rampLength = (int) std::floor (0.3 * fs);   // 14400

    struct Case
    {
        int maxBlock, hostBlock;
    };
    // A 1000-sample host block is larger than the prepared 512, so the processor splits it. Both
    // parts still see the tempo taken at the host block's start.
    const Case cases[] = { { 480, 480 }, { 512, 1000 } };   // the second is split into 512 + 488

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hostBlock);
        auto p = makeProcessor (2, 2, fs, c.maxBlock);
        TestPlayHead head;
        head.playing = true;
        head.bpm = 120.0;
        p->setPlayHead (&head);
        setParam (*p, "delayRackOn", 1.0f);
        setParam (*p, "delayRackSync", 1.0f);
        // Twenty blocks at 120 BPM leave the ramp settled before the tempo change.
        settle (*p, 2, 20, c.hostBlock);
        EXPECT_FLOAT_EQ (Probe::params (*p).hostBpm, 120.0f);

        head.bpm = 180.0;
        int advanced = 0;
        for (int b = 0; advanced < rampLength + 2 * c.hostBlock; ++b)
        {
            settle (*p, 2, 1, c.hostBlock);
            // One step into the ramp, then the rest of the host block.
            const double expected = std::min (180.0, 120.0 + 60.0 * (advanced + 1) / rampLength);
            ASSERT_NEAR (Probe::params (*p).hostBpm, expected, 2.0e-3) << "block " << b;
            advanced += c.hostBlock;
        }
        // After the loop runs past the ramp plus two host blocks, the stored host tempo has
        // reached the target.
        EXPECT_FLOAT_EQ (Probe::hostTempo (*p), 180.0f);
        p->setPlayHead (nullptr);
    }
}

TEST (ProcessorHostTempo, MissingOrInvalidTempoKeepsTheLastValidOne)
{
    auto p = makeProcessor (2, 2, 48000.0, 480);
    TestPlayHead head;
    p->setPlayHead (&head);
    setParam (*p, "delayRackOn", 1.0f);
    setParam (*p, "delayRackSync", 1.0f);

    struct Step
    {
        bool hasPosition;
        double bpm;   // 0: no tempo in the position
        float hostTempo;
    };
    // The tempo starts at 120. A missing position or a zero tempo keeps the last valid value, and
    // so do 1.0 and 0.5, while 90 and 200 are taken.
    const Step steps[] = {
        { false, 0.0, 120.0f }, { true, 0.0, 120.0f }, { true, 90.0, 90.0f }, { true, 1.0, 90.0f },
        { true, 0.5, 90.0f }, { false, 0.0, 90.0f }, { true, 200.0, 200.0f },
    };

    for (const auto& s : steps)
    {
        head.hasPosition = s.hasPosition;
        head.bpm = s.bpm;
        settle (*p, 2, 2, 480);
        EXPECT_FLOAT_EQ (Probe::hostTempo (*p), s.hostTempo) << s.bpm;
    }

    // An infinite tempo is rejected as well, so 200 remains.
    head.bpm = std::numeric_limits<double>::infinity();
    settle (*p, 2, 2, 480);
    EXPECT_FLOAT_EQ (Probe::hostTempo (*p), 200.0f);

    p->releaseResources();
    // releaseResources puts the host tempo back to 120.
    EXPECT_FLOAT_EQ (Probe::hostTempo (*p), 120.0f);
    p->setPlayHead (nullptr);
}
