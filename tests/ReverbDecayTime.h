#pragma once

// The reverberation time of the whole reverb stage, as a listener's measurement takes it:
// an impulse through the stage, the energy of both channels integrated backwards
// (Schroeder), T30 fitted between -5 and -35 dB. The render runs until the tail has fallen
// 70 dB below its loudest 10 ms, so the integration never sees a cut-off file (a short one
// bends the curve down and reads too short a time).
#include "ReverbTestHelpers.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace reverbtest
{
// What the Decay knob shows, in seconds.
inline double decayLabelSeconds (float decay)
{
    return RackReverb::decaySeconds (decay, 0.1f, 4.0f, 10.0f);
}

// A prepared stage's answer to an impulse, both channels, rendered until the last 10 ms lie
// 70 dB below the loudest 10 ms (at most a minute).
inline Stereo impulseResponse (RackReverbStage& stage, double fs)
{
    const int block = 256, step = (int) (0.01 * fs);
    Stereo response;
    Stereo s (block);
    double loudest = 0.0, windowEnergy = 0.0;
    int inWindow = 0, windows = 0;

    for (int done = 0; done < (int) (60.0 * fs); done += block)
    {
        std::fill (s.left.begin(), s.left.end(), 0.0f);
        std::fill (s.right.begin(), s.right.end(), 0.0f);
        if (done == 0)
            s.left[0] = s.right[0] = 1.0f;
        runStage (stage, s, block, fs);
        response.left.insert (response.left.end(), s.left.begin(), s.left.end());
        response.right.insert (response.right.end(), s.right.begin(), s.right.end());

        bool quiet = false;
        for (int i = 0; i < block; ++i)
        {
            windowEnergy += (double) s.left[(size_t) i] * s.left[(size_t) i] + (double) s.right[(size_t) i] * s.right[(size_t) i];
            if (++inWindow == step)
            {
                loudest = std::max (loudest, windowEnergy);
                quiet = ++windows > 50 && windowEnergy < loudest * 1.0e-7;
                windowEnergy = 0.0;
                inWindow = 0;
            }
        }

        if (quiet)
            break;
    }
    return response;
}

// T30 in seconds of a stereo impulse response: the energy of both channels per 10 ms,
// integrated backwards, fitted by least squares from -5 to -35 dB. 0 when the decay has no
// such stretch.
inline double t30Seconds (const Stereo& response, double fs)
{
    const auto step = (size_t) (0.01 * fs);
    std::vector<double> energy;
    for (size_t start = 0; start + step <= response.left.size(); start += step)
    {
        double sum = 0.0;
        for (size_t i = start; i < start + step; ++i)
            sum += (double) response.left[i] * response.left[i] + (double) response.right[i] * response.right[i];
        energy.push_back (sum);
    }

    std::vector<double> edc (energy.size() + 1, 0.0);
    for (size_t i = energy.size(); i-- > 0;)
        edc[i] = edc[i + 1] + energy[i];

    double n = 0.0, st = 0.0, sy = 0.0, stt = 0.0, sty = 0.0;
    for (size_t i = 0; i < energy.size(); ++i)
    {
        const double db = 10.0 * std::log10 (std::max (edc[i] / edc[0], 1.0e-30));
        if (db > -5.0 || db < -35.0)
            continue;
        const double t = (double) i * 0.01;
        n += 1.0; st += t; sy += db; stt += t * t; sty += t * db;
    }

    if (n < 3.0)
        return 0.0;
    const double slope = (n * sty - st * sy) / (n * stt - st * st); // dB per second
    return slope < 0.0 ? -60.0 / slope : 0.0;
}

// The stage alone, full wet, no pre-delay; by default with its wet filters wide open.
inline Stereo stageImpulseResponse (double fs, float decay, float tail, float highPassHz = 20.0f, float lowPassHz = 20000.0f)
{
    RackReverbStage stage;
    prepareStage (stage, fs, 256, 0.0f, decay, highPassHz, lowPassHz, tail, 1.0f);
    return impulseResponse (stage, fs);
}

inline double measureT30 (double fs, float decay, float tail, float highPassHz = 20.0f, float lowPassHz = 20000.0f)
{
    return t30Seconds (stageImpulseResponse (fs, decay, tail, highPassHz, lowPassHz), fs);
}
} // namespace reverbtest
