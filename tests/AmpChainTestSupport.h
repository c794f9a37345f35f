#pragma once

// Helpers for the amplifier chain tests: a prepared chain fed block by block, level
// measurement at one frequency, and the textbook responses of the
// biquads (analogue prototypes through the bilinear transform, prewarped at the
// corner), which the measurements are held against.

#include "dsp/amp/AmpChain.h"
#include "TestSignals.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace ampchain_test
{
constexpr double pi = 3.14159265358979323846;

using keltav::test::peak;
using keltav::test::rms;
using keltav::test::sine;
using keltav::test::toDb;

// Settings under which the chain passes a small signal without gate, pedals, cabinets
// or room: what remains is the amplifier (or, bypassed, the input stage) and the fixed
// post voicing, which ratio measurements cancel.
inline EngineParams quietParams()
{
    EngineParams p;
    p.ampHPF = false;
    p.cab1On = false;
    p.cab2On = false;
    p.shortRoomMix = 0.0f;
    p.gateThreshold = 0.0f;
    return p;
}

// Where a rig runs the amplifier's shapers: oversampled, as the processor runs them, or at the
// host rate with no delay (the render tool's --host-rate), which a test that asks for it says why.
enum class Shapers { oversampled, atHostRate };

// A chain as the processor runs it: oversampled, with its latency.
struct Rig
{
    explicit Rig (double rate = 48000.0, int maxBlock = 512, EngineParams initial = quietParams(),
                  FactoryCabSource cabs = {}, Shapers shapers = Shapers::oversampled)
        : fs (rate), maxBlockSize (maxBlock), params (initial)
    {
        chain = std::make_unique<AmpChain> (cabs);
        chain->setOversampling (shapers == Shapers::oversampled);
        chain->prepare ({ fs, (juce::uint32) maxBlockSize, 1 });
        chain->updateParameters (params, fs);
    }

    // A second prepare keeps every gain at its target: no start fade.
    void prepareAgain()
    {
        chain->prepare ({ fs, (juce::uint32) maxBlockSize, 1 });
        chain->updateParameters (params, fs);
    }

    // Processes the signal in place, block by block, updating the parameters before each block.
    void run (float* data, size_t numSamples, size_t blockSize = 0)
    {
        if (blockSize == 0)
            blockSize = (size_t) maxBlockSize;

        for (size_t pos = 0; pos < numSamples; pos += blockSize)
        {
            const auto n = std::min (blockSize, numSamples - pos);
            float* channels[] = { data + pos };
            juce::dsp::AudioBlock<float> block (channels, 1, n);
            chain->updateParameters (params, fs);
            chain->process (juce::dsp::ProcessContextReplacing<float> (block), params);
        }
    }

    std::vector<float> run (std::vector<float> signal, size_t blockSize = 0)
    {
        run (signal.data(), signal.size(), blockSize);
        return signal;
    }

    double fs;
    int maxBlockSize;
    EngineParams params;
    std::unique_ptr<AmpChain> chain;
};

inline size_t samples (double seconds, double fs) { return (size_t) std::lround (seconds * fs); }

// Amplitude of the component at `frequency` over [start, start + length), by correlation
// over a whole number of periods (harmonics and DC fall out).
inline double amplitudeAt (const std::vector<float>& s, double frequency, double fs, size_t start, size_t length)
{
    const auto periods = std::floor ((double) length * frequency / fs);
    const auto n = (size_t) std::lround (periods * fs / frequency);
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const auto phase = 2.0 * pi * frequency * (double) (start + i) / fs;
        re += s[start + i] * std::cos (phase);
        im += s[start + i] * std::sin (phase);
    }
    return 2.0 * std::sqrt (re * re + im * im) / (double) n;
}

// Gain in dB at `frequency` of the chain with `params`, for a sine of `amplitude`,
// measured after `settle` seconds.
inline double gainDb (const EngineParams& params, double frequency, double amplitude = 1.0e-3,
                      double fs = 48000.0, double settle = 0.25, double measure = 0.1)
{
    Rig rig (fs, 512, params);
    const auto total = samples (settle + measure, fs);
    const auto in = sine (frequency, amplitude, total, fs);
    const auto out = rig.run (in);
    const auto start = samples (settle, fs);
    return toDb (amplitudeAt (out, frequency, fs, start, total - start) / amplitude);
}

// Textbook biquad magnitudes in dB.
namespace model
{
inline double warp (double f, double f0, double fs) { return std::tan (pi * f / fs) / std::tan (pi * f0 / fs); }

inline double lowPass (double f0, double q, double f, double fs)
{
    const auto w = warp (f, f0, fs);
    return -10.0 * std::log10 ((1 - w * w) * (1 - w * w) + (w / q) * (w / q));
}

inline double highPass (double f0, double q, double f, double fs)
{
    const auto w = warp (f, f0, fs);
    return 20.0 * std::log10 (w * w) + lowPass (f0, q, f, fs);
}

inline double peak (double f0, double q, double gainDb, double f, double fs)
{
    const auto w = warp (f, f0, fs);
    const auto a = std::pow (10.0, gainDb / 40.0);
    const auto d = (1 - w * w) * (1 - w * w);
    return 10.0 * std::log10 ((d + (w * a / q) * (w * a / q)) / (d + (w / (a * q)) * (w / (a * q))));
}

inline double lowShelf (double f0, double q, double gainDb, double f, double fs)
{
    const auto w = warp (f, f0, fs);
    const auto a = std::pow (10.0, gainDb / 40.0);
    const auto b = std::sqrt (a) * w / q;
    const auto num = (a - w * w) * (a - w * w) + b * b;
    const auto den = (1 - a * w * w) * (1 - a * w * w) + b * b;
    return 20.0 * std::log10 (a) + 10.0 * std::log10 (num / den);
}

inline double highShelf (double f0, double q, double gainDb, double f, double fs)
{
    const auto w = warp (f, f0, fs);
    const auto a = std::pow (10.0, gainDb / 40.0);
    const auto b = std::sqrt (a) * w / q;
    const auto num = (1 - a * w * w) * (1 - a * w * w) + b * b;
    const auto den = (a - w * w) * (a - w * w) + b * b;
    return 20.0 * std::log10 (a) + 10.0 * std::log10 (num / den);
}
} // namespace model
} // namespace ampchain_test
