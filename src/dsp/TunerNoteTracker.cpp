/*
 * prepare stores the analysis rate and hop; processFrame builds a default reading carrying only
 * the given confidence, level and time, and the three reset calls leave state untouched.
 */
#include "dsp/TunerNoteTracker.h"

TunerNoteTracker::TunerNoteTracker() noexcept = default;

void TunerNoteTracker::prepare (double analysisRate, int hop) noexcept
{
    sampleRate = analysisRate;
    hopSize = hop;
}

TunerReading TunerNoteTracker::processFrame (float, float confidence, float level, bool, float, double now) noexcept
{
    TunerReading r;
    r.confidence = confidence;
    r.level = level;
    r.timeSeconds = now;
    return r;
}

void TunerNoteTracker::silenceReset() noexcept {}
void TunerNoteTracker::startReset() noexcept {}
void TunerNoteTracker::advanceOctaveCheck() noexcept {}
