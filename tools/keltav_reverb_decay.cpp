// keltav-reverb-decay: measures the reverb's T30 against the Decay label (reverb alone, full
// wet, Tail 0), as the RackReverbDecay test does, and prints one line per rate and setting:
//   build/tools/keltav-reverb-decay [--rate HZ]... [--filters HP LP] [--bands] [DECAY]...
// Without arguments: 48 and 96 kHz, wet filters wide open, Decay 0 to 1 in steps of 0.05.
// --bands adds the T30 of octave bands 125 Hz to 8 kHz (the response through a fourth-order
// band-pass), to see which part of the spectrum leads the broadband figure.
#include "ReverbDecayTime.h"

#include <juce_dsp/juce_dsp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
reverbtest::Stereo octaveBand (const reverbtest::Stereo& response, double fs, double centreHz)
{
    reverbtest::Stereo band = response;
    for (auto* channel : { &band.left, &band.right })
    {
        // Two band-pass biquads of Q sqrt(2): an octave wide.
        const auto coefficients = juce::dsp::IIR::Coefficients<float>::makeBandPass (fs, (float) centreHz, 1.414f);
        juce::dsp::IIR::Filter<float> first (coefficients), second (coefficients);
        for (auto& x : *channel)
            x = second.processSample (first.processSample (x));
    }
    return band;
}
}

int main (int argc, char** argv)
{
    std::vector<double> rates;
    std::vector<float> decays;
    float highPassHz = 20.0f, lowPassHz = 20000.0f;
    bool bands = false;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--rate") == 0 && i + 1 < argc)
            rates.push_back (std::atof (argv[++i]));
        else if (std::strcmp (argv[i], "--filters") == 0 && i + 2 < argc)
        {
            highPassHz = (float) std::atof (argv[++i]);
            lowPassHz = (float) std::atof (argv[++i]);
        }
        else if (std::strcmp (argv[i], "--bands") == 0)
            bands = true;
        else
            decays.push_back ((float) std::atof (argv[i]));
    }
    if (rates.empty())
        rates = { 48000.0, 96000.0 };
    if (decays.empty())
        for (int i = 0; i <= 20; ++i)
            decays.push_back (0.05f * (float) i);

    const double centres[] = { 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0 };
    std::printf ("rate decay label_s t30_s error_pct%s\n", bands ? " t30_125 t30_250 t30_500 t30_1k t30_2k t30_4k t30_8k" : "");
    for (const double fs : rates)
        for (const float decay : decays)
        {
            const double label = reverbtest::decayLabelSeconds (decay);
            const auto response = reverbtest::stageImpulseResponse (fs, decay, 0.0f, highPassHz, lowPassHz);
            const double t30 = reverbtest::t30Seconds (response, fs);
            std::printf ("%.0f %.2f %.3f %.3f %+.1f", fs, decay, label, t30, 100.0 * (t30 / label - 1.0));
            if (bands)
                for (const double centre : centres)
                    std::printf (" %.2f", reverbtest::t30Seconds (octaveBand (response, fs, centre), fs));
            std::printf ("\n");
            std::fflush (stdout);
        }
    return 0;
}
