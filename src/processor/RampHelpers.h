#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <cmath>
#include <limits>

namespace keltav
{
    // Equal within float rounding: the test later JUCE versions use to skip a new ramp target.
    inline bool nearlyEqual (float a, float b) noexcept
    {
        if (a == b)
            return true;
        if (! std::isfinite (a) || ! std::isfinite (b))
            return false;

        const float diff = std::abs (a - b);
        return diff <= std::numeric_limits<float>::min()
            || diff <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
    }

    // JUCE 7 restarts a ramp for any target not exactly equal to the current one; a target
    // within rounding of it is ignored here so that a ramp in flight keeps its course.
    template <typename Ramp>
    void setRampTarget (Ramp& ramp, float target) noexcept
    {
        if (! nearlyEqual (ramp.getTargetValue(), target))
            ramp.setTargetValue (target);
    }

    // Length in samples, current and target at value, not moving.
    template <typename Ramp>
    void resetRamp (Ramp& ramp, double sampleRate, double seconds, float value) noexcept
    {
        ramp.reset ((int) std::floor (seconds * sampleRate));
        ramp.setCurrentAndTargetValue (value);
    }
}
