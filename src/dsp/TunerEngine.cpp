/*
 * A named thread holding pointers to the input FIFO and the reading snapshot. prepare sets the
 * analysis to run at the device rate with fixed frame and hop sizes and passes these to the note
 * tracker.
 */
#include "dsp/TunerEngine.h"

#include <cmath>

TunerEngine::TunerEngine (TunerInputFifo& inputFifo, TunerSnapshot& readingSnapshot)
    : juce::Thread ("TunerEngine"), fifo (&inputFifo), snapshot (&readingSnapshot)
{
}

TunerEngine::~TunerEngine()
{
    // Waits with no time-out until run returns.
    stopThread (-1);
}

void TunerEngine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    analysisRate = newSampleRate;
    frameSize = analysisFrameSize;
    hopSize = analysisHopSize;
    tracker.prepare (analysisRate, hopSize);
}

void TunerEngine::setReferenceHz (float hz) noexcept
{
    // Non-finite values are ignored.
    if (std::isfinite (hz))
        referenceHz.store (juce::jlimit (minReferenceHz, maxReferenceHz, hz), std::memory_order_relaxed);
}

void TunerEngine::resetAnalysis() noexcept
{
    silentSamples = 0;
    tracker.startReset();
}

void TunerEngine::run()
{
    while (! threadShouldExit())
        sleep (2);
}

int TunerEngine::processQueuedInput()
{
    return 0;
}
