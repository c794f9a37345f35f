// The reverb rings as long as its Decay knob says: the reverberation time of the whole
// stage (both engines, full wet), measured from an impulse by Schroeder's backward
// integration, follows the knob's label at Tail 0, and Tail makes it longer.

#include <gtest/gtest.h>
#include "ReverbDecayTime.h"

#include <cstdio>

using namespace reverbtest;

// One case per rate and Decay setting, so the long renders run side by side.
class RackReverbDecay : public testing::TestWithParam<std::tuple<double, float>> {};

TEST_P (RackReverbDecay, T30FollowsTheDecayLabelAndTailAddsLength)
{
    const auto [fs, decay] = GetParam();
    const double label = decayLabelSeconds (decay);
    const double dry = measureT30 (fs, decay, 0.0f);
    const double filtered = measureT30 (fs, decay, 0.0f, 50.0f, 6000.0f); // the wet filters' defaults
    const double tailed = measureT30 (fs, decay, 1.0f);
    std::printf ("reverb %6.0f Hz decay %.2f (label %5.2f s): T30 %6.2f s at Tail 0 (%6.2f s filtered), %6.2f s at Tail 1\n",
                 fs, decay, label, dry, filtered, tailed);

    // From half a second up the label holds within 15 %, with the wet filters open or at their
    // defaults; below it ("0.10 s" at Decay 0) what is left is the first pass through the
    // diffusers, under 0.3 s.
    if (label >= 0.5)
    {
        EXPECT_NEAR (dry, label, 0.15 * label);
        EXPECT_NEAR (filtered, label, 0.15 * label);
    }
    else
    {
        EXPECT_LT (dry, 0.3);
    }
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
                                            testing::Values (0.0f, 0.04f, 0.1f, 0.25f, 0.5f, 0.75f, 0.95f, 1.0f)));
