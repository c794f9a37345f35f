#pragma once

// Rigs shared by the reverb tests: a stage run in blocks, a settled stage, engine faults.
#include "dsp/rack/RackReverbStage.h"
#include "TestSignals.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace reverbtest
{
struct Stereo
{
    std::vector<float> left, right;

    explicit Stereo (int numSamples = 0) : left ((size_t) numSamples, 0.0f), right ((size_t) numSamples, 0.0f) {}
    int size() const { return (int) left.size(); }
};

using keltav::test::noise;
using keltav::test::peak;
using keltav::test::sine;
using keltav::test::rms;
using keltav::test::toDb;

// Runs a stage over a stereo signal in place, in blocks.
inline void runStage (RackReverbStage& stage, Stereo& s, int blockSize, double fs, int from = 0, int to = -1)
{
    if (to < 0)
        to = s.size();
    for (int start = from; start < to; start += blockSize)
    {
        const int n = std::min (blockSize, to - start);
        float* channels[] = { s.left.data() + start, s.right.data() + start };
        juce::dsp::AudioBlock<float> block (channels, 2, (size_t) n);
        stage.process (juce::dsp::ProcessContextReplacing<float> (block), fs);
    }
}

// A stage switched on with the given settings, every ramp at rest and the engines empty.
inline void prepareStage (RackReverbStage& stage, double fs, int blockSize, float preDelayMs, float decay,
                          float highPassHz, float lowPassHz, float tail, float mix, double settleSeconds = 0.5)
{
    stage.prepare ({ fs, (juce::uint32) blockSize, 2 });
    stage.reset();
    stage.setTail (tail);
    stage.setParameters (preDelayMs, decay, highPassHz, lowPassHz);
    stage.setMix (mix);
    stage.setEnabled (true, false, false, fs);

    // Silence leaves the engines empty while the ramps and pre-delay taps settle.
    Stereo silence ((int) (fs * settleSeconds));
    runStage (stage, silence, blockSize, fs);
}

// Spoils the first sample of an engine's next block, as a failing engine's output would, for
// a stage it is hooked into with setEngineOutputHook.
struct EngineFaults : RackReverbStage::EngineOutputHook
{
    void failNextBlock (RackReverbStage::Engine engine) noexcept
    {
        (engine == RackReverbStage::Engine::decay ? decayPending : tailPending) = true;
    }

    void engineRan (RackReverbStage::Engine engine, juce::AudioBuffer<float>& output, int) noexcept override
    {
        if (std::exchange (engine == RackReverbStage::Engine::decay ? decayPending : tailPending, false))
            output.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());
    }

    bool decayPending = false, tailPending = false;
};

inline bool isDenormal (float x) { return x != 0.0f && std::abs (x) < 1.17549435e-38f; }
} // namespace reverbtest
