#pragma once

// The reverb stage's reference renders: short renders (impulses and noise bursts at three
// settings, plus one through the mono kernel) reduced to 10 ms RMS envelopes of each channel
// and of its first difference (its brightness). The test compares them with
// tests/data/reverb_renders.txt; the keltav-reverb-reference tool writes that file.
#include "ReverbTestHelpers.h"

#include <array>
#include <ostream>
#include <vector>

namespace reverbrenders
{
using namespace reverbtest;

inline constexpr double fs = 48000.0;
inline constexpr int frameLength = 480;
inline constexpr int numFrames = 200;
inline constexpr double floorDb = -150.0;

struct Render
{
    const char* name;
    float preDelayMs, decay, highPassHz, lowPassHz, tail;
    bool burst;        // noise burst, else an impulse on the left channel
    int numChannels;   // 1 runs the mono kernel
};

inline const Render renders[] = {
    { "short-impulse", 10.0f, 0.2f, 100.0f, 6000.0f, 0.0f, false, 2 },
    { "short-burst", 10.0f, 0.2f, 100.0f, 6000.0f, 0.0f, true, 2 },
    { "medium-impulse", 22.0f, 0.5f, 150.0f, 8000.0f, 0.5f, false, 2 },
    { "medium-burst", 22.0f, 0.5f, 150.0f, 8000.0f, 0.5f, true, 2 },
    { "long-impulse", 80.0f, 1.0f, 300.0f, 12000.0f, 1.0f, false, 2 },
    { "long-burst", 80.0f, 1.0f, 300.0f, 12000.0f, 1.0f, true, 2 },
    { "medium-burst-mono", 22.0f, 0.5f, 150.0f, 8000.0f, 0.5f, true, 1 },
};

// dB per frame: left, right, and the same of their first differences.
using Frame = std::array<double, 4>;
using Envelope = std::vector<Frame>;

inline std::vector<float> difference (const std::vector<float>& x)
{
    std::vector<float> d (x.size(), 0.0f);
    for (size_t i = 1; i < x.size(); ++i)
        d[i] = x[i] - x[i - 1];
    return d;
}

inline Envelope renderEnvelope (const Render& r)
{
    RackReverbStage stage;
    stage.prepare ({ fs, 256, (juce::uint32) r.numChannels });
    stage.reset();
    stage.setTail (r.tail);
    stage.setParameters (r.preDelayMs, r.decay, r.highPassHz, r.lowPassHz);
    stage.setMix (1.0f);
    stage.setEnabled (true, false, false, fs);

    const int n = frameLength * numFrames;
    const int settle = 24064;
    Stereo x (settle + n);
    if (r.burst)
    {
        const auto l = noise (2400, 0.3f, 21u);
        const auto rr = noise (2400, 0.3f, 22u);
        std::copy (l.begin(), l.end(), x.left.begin() + settle);
        std::copy (rr.begin(), rr.end(), x.right.begin() + settle);
    }
    else
    {
        x.left[(size_t) settle] = 1.0f;
    }

    for (int start = 0; start < x.size(); start += 256)
    {
        const int len = std::min (256, x.size() - start);
        float* channels[] = { x.left.data() + start, x.right.data() + start };
        juce::dsp::AudioBlock<float> block (channels, (size_t) r.numChannels, (size_t) len);
        stage.process (juce::dsp::ProcessContextReplacing<float> (block), fs);
    }

    const auto& right = r.numChannels > 1 ? x.right : x.left;
    const std::vector<float>* signals[] = { &x.left, &right, nullptr, nullptr };
    const auto leftDiff = difference (x.left);
    const auto rightDiff = difference (right);
    signals[2] = &leftDiff;
    signals[3] = &rightDiff;

    Envelope env;
    for (int f = 0; f < numFrames; ++f)
    {
        Frame frame;
        for (size_t k = 0; k < frame.size(); ++k)
            frame[k] = std::max (toDb (rms (*signals[k], settle + f * frameLength, frameLength)), floorDb);
        env.push_back (frame);
    }
    return env;
}

// Writes the reference file: a header, then per render its name and one line per frame.
inline void writeReference (std::ostream& out)
{
    out << "# Reverb stage renders at 48 kHz, 256-sample blocks, mix 1: RMS per 10 ms frame in dBFS of\n"
           "# left, right and their first differences, from the impulse or burst on.\n"
           "# Written by keltav-reverb-reference.\n";
    out.setf (std::ios::fixed);
    out.precision (2);
    for (const auto& r : renders)
    {
        out << "render " << r.name << "\n";
        for (const auto& frame : renderEnvelope (r))
            out << frame[0] << " " << frame[1] << " " << frame[2] << " " << frame[3] << "\n";
    }
}
} // namespace reverbrenders
