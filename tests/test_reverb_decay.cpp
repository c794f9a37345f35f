// The reverb rings as long as its Decay knob says: the reverberation time of the whole
// stage (both engines, full wet), measured from an impulse by Schroeder's backward
// integration, follows the knob's label at Tail 0, and Tail makes it longer.

#include <gtest/gtest.h>
#include "ReverbTestHelpers.h"

#include <cstdio>

using namespace reverbtest;

namespace
{
    // What the Decay knob shows, in seconds.
    double labelSeconds (float decay)
    {
        return RackReverb::decaySeconds (decay, 0.1f, 4.0f, 10.0f);
    }

    // T30: the time the energy decay curve takes from -5 to -35 dB, fitted by least squares
    // over 10 ms steps, times two.
    double t30Seconds (RackReverbStage& stage, double fs)
    {
        const int block = 256, step = (int) (0.01 * fs);
        std::vector<double> energy;        // per 10 ms
        Stereo s (block);
        double loudest = 0.0, windowEnergy = 0.0;
        int inWindow = 0;

        for (int done = 0; done < (int) (40.0 * fs); done += block)
        {
            std::fill (s.left.begin(), s.left.end(), 0.0f);
            std::fill (s.right.begin(), s.right.end(), 0.0f);
            if (done == 0)
                s.left[0] = s.right[0] = 1.0f;
            runStage (stage, s, block, fs);

            for (int i = 0; i < block; ++i)
            {
                windowEnergy += (double) s.left[(size_t) i] * s.left[(size_t) i] + (double) s.right[(size_t) i] * s.right[(size_t) i];
                if (++inWindow == step)
                {
                    energy.push_back (windowEnergy);
                    loudest = std::max (loudest, windowEnergy);
                    windowEnergy = 0.0;
                    inWindow = 0;
                }
            }

            // 70 dB down: what is left cannot move the fit.
            if (energy.size() > 50 && energy.back() < loudest * 1.0e-7)
                break;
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
        const double slope = (n * sty - st * sy) / (n * stt - st * st);   // dB per second
        return slope < 0.0 ? -60.0 / slope : 0.0;
    }

    double measureT30 (double fs, float decay, float tail)
    {
        RackReverbStage stage;
        prepareStage (stage, fs, 256, 0.0f, decay, 20.0f, 20000.0f, tail, 1.0f);
        return t30Seconds (stage, fs);
    }
}

// One case per rate and Decay setting, so the long renders run side by side.
class RackReverbDecay : public testing::TestWithParam<std::tuple<double, float>> {};

TEST_P (RackReverbDecay, T30FollowsTheDecayLabelAndTailAddsLength)
{
    const auto [fs, decay] = GetParam();
    const double label = labelSeconds (decay);
    const double dry = measureT30 (fs, decay, 0.0f);
    const double tailed = measureT30 (fs, decay, 1.0f);
    std::printf ("reverb %6.0f Hz decay %.2f (label %5.2f s): T30 %6.2f s at Tail 0, %6.2f s at Tail 1\n", fs, decay,
                 label, dry, tailed);

    // Decay 0 ("0.10 s") keeps the diffusion's own ring, under a second.
    if (label >= 0.5)
        EXPECT_NEAR (dry, label, 0.25 * label);
    else
        EXPECT_LT (dry, 0.8);
    EXPECT_GT (tailed, dry * 1.1);

    if (decay == 0.5f)
    {
        const double half = measureT30 (fs, decay, 0.5f);
        std::printf ("reverb %6.0f Hz decay %.2f: T30 %6.2f s at Tail 0.5\n", fs, decay, half);
        EXPECT_GT (half, dry * 1.03);   // -16 dB under the decay: it shows in the late part
        EXPECT_LT (half, tailed);
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndDecays, RackReverbDecay,
                          testing::Combine (testing::Values (48000.0, 96000.0),
                                            testing::Values (0.0f, 0.1f, 0.25f, 0.5f, 0.75f, 1.0f)));
