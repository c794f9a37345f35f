#include "processor/PluginProcessor.h"
#include "processor/ProcessorEngine.h"

namespace
{
    constexpr int stopTunerTimeoutMs = 1000;
}

void KelTavAmpAudioProcessor::stopTunerThread (TunerEngine& tuner, int timeoutMs)
{
    tuner.signalThreadShouldExit();
    tuner.notify();
    tuner.waitForThreadToExit (timeoutMs);
}

void KelTavAmpAudioProcessor::pushTunerSamples (const float* samples, int numSamples) noexcept
{
    if (tunerFifo != nullptr)
        tunerFifo->push (samples, numSamples);
}

void KelTavAmpAudioProcessor::setTunerFastMode (bool on)
{
    const juce::ScopedLock sl (tunerLock);
    tunerFastMode.store (on);
    if (tunerEngine != nullptr)
        tunerEngine->setFastMode (on);
}

void KelTavAmpAudioProcessor::setTunerReference (float hz)
{
    const juce::ScopedLock sl (tunerLock);
    if (tunerEngine == nullptr || ! std::isfinite (hz))
        return;

    // Kept here too, so that the next prepare's new engine starts at this reference.
    tunerReferenceHz = juce::jlimit (TunerEngine::minReferenceHz, TunerEngine::maxReferenceHz, hz);
    tunerEngine->setReferenceHz (tunerReferenceHz);
}

float KelTavAmpAudioProcessor::getTunerReference() const
{
    const juce::ScopedLock sl (tunerLock);
    return tunerEngine != nullptr ? tunerEngine->getReferenceHz() : 440.0f;
}

void KelTavAmpAudioProcessor::startTuner()
{
    const juce::ScopedLock sl (tunerLock);
    tunerOpen.store (true);

    // Before the first prepare, or while the device is away, the next prepare starts it.
    if (tunerEngine == nullptr)
        return;

    if (tunerFifo != nullptr)
        tunerFifo->clearCounters();
    tunerEngine->resetAnalysis();
    runTunerThread();
}

void KelTavAmpAudioProcessor::stopTuner()
{
    const juce::ScopedLock sl (tunerLock);
    tunerOpen.store (false);
    if (tunerEngine == nullptr || ! tunerRunning.load())
        return;

    // A thread still busy after the limit ends by itself; whoever deletes the engine waits for it.
    stopTunerThread (*tunerEngine, stopTunerTimeoutMs);
    tunerRunning.store (false);
}

void KelTavAmpAudioProcessor::runTunerThread()
{
    if (tunerEngine == nullptr || tunerRunning.load())
        return;

    // A thread that outlived an earlier stop is let finish before a new run starts.
    if (tunerEngine->isThreadRunning())
        stopTunerThread (*tunerEngine, -1);

    tunerRunning.store (tunerEngine->startThread());
}
