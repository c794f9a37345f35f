#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <algorithm>
#include <array>
#include <cstdint>

// Parameter block of one reverb engine. Copied as a whole; the engine clamps
// every field it reads, so any finite value is safe.
struct RackReverbParams
{
    float decay = 0.68f;
    float damping = 0.3f;
    float wetLevel = 1.0f;
    float dryLevel = 0.0f;
    float preDelayMs = 22.0f;
    float width = 1.8f;
    float earlyTrim = 0.5f;
    float inputDiffusion = 0.72f;
    float loopDiffusion = 1.0f;
    float modRate = 0.23f;
    float modDepth = 0.6f;
    float lowDecayScale = 1.6f;
    float lowCrossover = 0.34f;
    float inputBrightness = 0.62f;
    float toneBalance = 0.54f;
    float stereoSpread = 0.5f;
    float seed = 1.0f;
    float decayMinSeconds = 0.1f;
    float decayMidSeconds = 3.0f;
    float decayMaxSeconds = 10.0f;
    float feedbackFloor = 0.0f;
    float feedbackCeiling = 0.85f;
    float inputFilter = 0.8f;
    float inputAllpass1Ms = 3.15f;
    float inputAllpass1Gain = 0.74f;
    float inputAllpass2Ms = 5.55f;
    float inputAllpass2Gain = 0.71f;
    float inputAllpass3Ms = 8.25f;
    float inputAllpass3Gain = 0.62f;
    float loopDelayMs = 57.0f;
    float tap1Ms = 57.0f;
    float tap2Ms = 127.0f;
    float tap3Ms = 88.0f;
    float tap4Ms = 151.0f;
    float loopAllpass1Ms = 36.5f;
    float loopAllpass1Gain = -0.67f;
    float loopAllpass2Ms = 30.0f;
    float loopAllpass2Gain = 0.56f;
    float loopAllpass3Ms = 73.0f;
    float loopAllpass3Gain = -0.3f;
    float spareValue = 1.5f;
    float loopMod1Scale = 1.0556f;
    float loopMod3Scale = 0.6667f;
    float outputAllpass1Ms = 2.25f;
    float outputAllpass1Gain = 0.44f;
    float outputAllpass2Ms = 1.2f;
    float outputAllpass2Gain = 0.31f;
    float outputAllpass3Ms = 4.1f;
    float outputAllpass3Gain = 0.27f;
    float earlyTap1Ms = 1.75f;
    float earlyTap2Ms = 3.95f;
    float earlyTap3Ms = 6.4f;
    float earlyTap4Ms = 8.9f;
    float earlyTap5Ms = 12.4f;
    float earlyLevel = 0.24f;
    float earlyTap1Gain = 0.56f;
    float earlyTap2Gain = 0.38f;
    float earlyTap3Gain = 0.27f;
    float earlyTap4Gain = 0.21f;
    float earlyTap5Gain = 0.14f;
    float earlyTap4Cross = -0.3f;
    float crossTapMsA = 29.0f;
    float crossTapMsB = 47.5f;
    float crossMix1 = 0.12f;
    float crossMix2 = 0.07f;
    float crossSign = -0.25f;
    float crossSideLevel = 1.0f;
    float crossSideFeed = 0.08f;
    float sideDamping = 0.15f;
    float outputDamping = 0.1f;
    float presence = 1.0f;
    float inputGain = 1.3f;
    float loop2Send = 0.9f;
    float loop2Level = 0.34f;
    float loop2DecaySeconds = 10.0f;
    float loop2Damping = 0.18f;
    float loop2DelayMs = 230.0f;
    float loop2Diffusion = 1.0f;
};

static_assert (sizeof (RackReverbParams) == 78 * sizeof (float), "the block holds exactly 78 floats");

// Maps value in min..max onto 0..1 on a log scale skewed so that mid lands on 0.5.
float logSkewNormalise (float value, float min, float mid, float max);

// One-pole low-pass coefficient c for s += (x - s) * c.
float onePoleCoefficient (float freqHz, double sampleRate);

// Circular float line; the engine owns its memory. Positions run modulo `length`, the
// line's nominal length, and read positions are computed in that modulus; the samples
// live in a power-of-two store that may hold only the most recent ones (as many as the
// longest read reaches), found through `mask` and `offset`.
struct ReverbDelayLine
{
    ReverbDelayLine() = default;
    ~ReverbDelayLine();
    ReverbDelayLine (const ReverbDelayLine&) = delete;
    ReverbDelayLine& operator= (const ReverbDelayLine&) = delete;

    // A line of newLength samples, every one kept.
    void allocate (int newLength);
    // A line of newLength samples of which only the last `reach` can be read.
    void allocate (int newLength, int reach);
    void clear() noexcept;

    // From a reset on, the n-th write lands in slot n & mask: after `written` writes only
    // the slots below that count (or the whole store) hold anything.
    static int usedSlots (int written, int storage) noexcept { return std::min (written, storage); }
    // Zeroes what `written` writes since the last reset left, and starts again at slot 0.
    void clearWritten (int written) noexcept;
    // The spare store, clear, takes the place of the one written, which becomes the spare.
    void takeSpare() noexcept;

    // Store slot of position `index` of the current pass through the line.
    float& at (int32_t index) noexcept { return buffer[((uint32_t) index + offset) & mask]; }

    float* buffer = nullptr;
    float* spare = nullptr;  // as large as buffer; a reset takes it once cleared (see RackReverb::reset)
    int32_t length = 0;
    int32_t writeIndex = 0;
    int32_t storage = 0;     // floats in buffer, a power of two
    uint32_t mask = 0;
    uint32_t offset = 0;     // store slot of position 0, moved on by length at every wrap
};

// Where the reads of a line land during one chunk of the kernel: the store slot of the
// earlier of the two samples read, and the weight of the later one.
struct ReverbReadPlan
{
    static constexpr int capacity = 64;
    int32_t slot[capacity];
    float frac[capacity];
};

struct ReverbAllpass : ReverbDelayLine
{
    void setDelay (float samples) noexcept;
    void setGain (float g) noexcept;

    float delaySamples = 1.0f;
    float gain = 0.0f;
};

// One algorithmic reverb engine: diffused input into a long modulated main loop
// read at many taps, a slower second loop, early reflections, mid/side output.
class RackReverb
{
public:
    struct FilterState { float x1 = 0.0f, y1 = 0.0f; };

    RackReverb();
    ~RackReverb() = default;
    RackReverb (const RackReverb&) = delete;
    RackReverb& operator= (const RackReverb&) = delete;

    void prepare (double newSampleRate);
    void setParameters (const RackReverbParams& newParams);
    void reset() noexcept;

    // Costs about the same however long the lines: each line has a spare store, kept clear,
    // that takes the place of the one played; processing clears the one let go a slice at a
    // time (only what it was written) over the next tens of milliseconds. A reset that comes
    // before that is done clears what the lines were written since the last one instead.
    // A reset at a preset change would otherwise clear megabytes in one block.
    //
    // A reset that spreads the clearing of the lines (megabytes at high rates) over
    // several calls: the filter and modulation states reset at once, then each
    // continueGradualReset clears up to maxFloats more and returns true when done.
    // Processing first completes a reset still pending.
    void beginGradualReset() noexcept;
    bool continueGradualReset (int maxFloats) noexcept;

    // Whether a reset now would take the spares (not while they are still being cleared).
    bool sparesAreClear() const noexcept { return spareClearLine < 0; }

    void processStereo (float* left, float* right, int numSamples) noexcept;
    void processMono (float* data, int numSamples) noexcept;

    const RackReverbParams& getParameters() const noexcept { return params; }

    // Whether the reads of the lines are taken ahead of each pass's serial loop, where the
    // processor has the lanes for it (the default); off, every read is taken in the loop.
    // The output is the same bit for bit either way.
    void setGatherAhead (bool shouldGather) noexcept { gatherAhead = shouldGather; }
    double getSampleRate() const noexcept { return sampleRate; }

    // Building blocks of the kernel.
    static float readDelay (const ReverbDelayLine& line, float delaySamples) noexcept;
    float spreadFactor (int index, float depth) const noexcept;

    static int quantiseSeed (float seed) noexcept;
    // Decay curve D of a normalised decay (0, 0.5, 1 map to 0, 0.5, 1).
    static float decayCurve (float decayN) noexcept;
    // Nominal decay time in seconds: the inverse of logSkewNormalise.
    static float decaySeconds (float decayN, float minSeconds, float midSeconds, float maxSeconds) noexcept;

    // Seeded tap-length factors (0..12) and signs (0..3).
    float getSpread (int index) const noexcept { return spread[index]; }
    float getSign (int index) const noexcept { return sign[index]; }

private:
    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    // The kernel runs in chunks: every ramp's values for the chunk first, then one pass
    // per section (modulation, input and early reflections, the two loops, the output),
    // each over the whole chunk. No section feeds back into one run before it.
    static constexpr int chunkSize = 64;

    // Indices of the ramps in ramps().
    enum RampId
    {
        rampDry, rampWet, rampHighFeedback, rampLowFeedback, rampDampingBase, rampPreDelay, rampWidth,
        rampEarlyTrim, rampInputDiffusion, rampLoopDiffusion, rampModRate, rampModDepth, rampLowCrossover,
        rampInputBrightness, rampToneBalance, rampStereoSpread, rampEarlyLevel, rampCrossSideLevel,
        rampCrossSideFeed, rampSideDamping, rampOutputDamping, rampPresence, rampInputGain, rampDecayShape,
        rampLoop2Send, rampLoop2Level, rampLoop2Feedback, rampLoopDelay, rampTap1, rampTap2, rampTap3, rampTap4,
        rampEarlyTap1, rampEarlyTap2, rampEarlyTap3, rampEarlyTap4, rampEarlyTap5, rampCrossTapA, rampCrossTapB,
        rampCrossTapC, rampCrossTapD, rampLoop2Delay, rampLoop2Tap1, rampLoop2Tap2, numRamps
    };

    static_assert (chunkSize == ReverbReadPlan::capacity, "a plan covers one chunk");
    static constexpr int maxPlans = 17, maxTemps = 18;

    struct Scratch
    {
        float ramp[numRamps][chunkSize];
        float lfo1[chunkSize], lfo2[chunkSize], lfo3[chunkSize], drift[chunkSize];
        float input[chunkSize], xin[chunkSize], earlyMid[chunkSize], earlySide[chunkSize];
        float mid[chunkSize], side[chunkSize], pA[chunkSize], qA[chunkSize];
        float outLeft[chunkSize], outRight[chunkSize];
        float temp[maxTemps][chunkSize]; // values a pass derives before its serial loop
        ReverbReadPlan plan[maxPlans];
        // Reads of a plan taken before the serial loop, for its first gatheredCount samples.
        float gathered[maxPlans][chunkSize];
        int gatheredCount[maxPlans];
    };

    // How many leading values of each scratch ramp hold heldValue (0: none known).
    float heldValue[numRamps] {};
    int heldCount[numRamps] {};
    // Whether the last fillRamps of the mono [0] or stereo [1] kernel found every ramp it
    // fills at rest with a whole chunk of values in place; any change to a ramp clears both.
    bool rampsSettled[2] {};

    void setUp (double newSampleRate, bool withLines);
    void allocateDelays();
    std::array<ReverbDelayLine*, 16> lines() noexcept;
    std::array<Ramp*, numRamps> ramps() noexcept;
    void reseed() noexcept;
    void updateParameters() noexcept;
    // The groups updateParameters() sets, in its order.
    void updateRampedValues() noexcept;
    void updateMainLoop (float fs, float decayN, float curvedDecay) noexcept;
    void updateSecondLoop (float fs, float decayN, float curvedDecay, float modDepthScaled) noexcept;
    void updateDiffusers (float fs, float modDepthScaled, float spreadAmount) noexcept;
    void updateEarlyAndCrossTaps (float fs, float spreadAmount) noexcept;
    void updateFilterCorners (float curvedDecay) noexcept;
    void resetStates() noexcept;
    void clearSpares (int maxFloats) noexcept;

    void fillRamps (int numSamples, bool stereo) noexcept;
    // Plans the reads of a line into plan[index] and, where it can, takes them at once.
    void planAndGather (const ReverbDelayLine& line, const float* delays, float fixedDelay, int numSamples, int ahead,
                        int index) noexcept;
    // The same at the values of scratch ramp `ramp`.
    void planAndGatherRamp (const ReverbDelayLine& line, int ramp, int numSamples, int ahead, int index) noexcept;
    void modulationPass (int numSamples) noexcept;
    // withValues: also the sine arguments and drift of every sample, into the scratch.
    template <bool withValues> void advanceModulation (int numSamples) noexcept;
    template <bool stereo> void inputPass (int numSamples) noexcept;
    template <bool stereo> void loopPass (int numSamples) noexcept;
    void stereoOutputPass (int numSamples) noexcept;
    void monoOutputPass (int numSamples) noexcept;
    // What both layouts do before the kernel (right null for mono): the clearing still due,
    // and the blocks it need not run, without lines or silent into untouched ones. Returns
    // whether the kernel runs.
    bool beginBlock (float* left, float* right, int numSamples) noexcept;
    void processWithoutLines (float* data, int numSamples) noexcept;
    static bool isSilent (const float* data, int numSamples) noexcept;
    void passSilence (float* left, float* right, int numSamples) noexcept;

    // Both note that the ramps may have moved (see rampsSettled).
    void setRamp (Ramp& ramp, float target) noexcept
    {
        ramp.setTargetValue (target);
        rampsSettled[0] = rampsSettled[1] = false;
    }
    void snapRamp (Ramp& ramp, float value) noexcept
    {
        ramp.setCurrentAndTargetValue (value);
        rampsSettled[0] = rampsSettled[1] = false;
    }

    RackReverbParams params;
    double sampleRate = 44100.0;
    bool allocated = false;
    bool untouched = true;   // every line and state still zero since the last reset
    bool gatherAhead = true;
    int pendingClearLine = -1, pendingClearOffset = 0;
    // Samples written into every line since the last reset (counted up to writtenCap), and
    // what the spares were written before a reset let them go, still to be cleared from
    // spareClearLine, spareClearOffset on (-1: the spares are clear).
    int writtenSinceReset = 0, spareWritten = 0;
    int spareClearLine = -1, spareClearOffset = 0;

    float inputFilterCoef = 0.8f;
    float loopDelaySamples = 0.0f;
    float tapSamples[4] {};
    float crossTapSamples[4] {};
    float loopMod1Samples = 0.0f, loopMod3Samples = 0.0f, outputModSamples = 0.0f, earlyModSamples = 0.0f;
    float earlyTapSamples[5] {};
    float earlyTapGains[5] {};
    float earlyTap4Cross = 0.0f;
    float crossMix1 = 0.0f, crossMix2 = 0.0f;
    float crossSign = 0.0f;
    float outputAllpass1Scale = 1.0f, outputAllpass2Scale = 1.0f;
    float sideLowpassCoef = 0.5f, outputLowpassCoef = 0.5f, presenceCoef = 0.5f;
    float loop2DelaySamples = 0.0f, loop2Tap1Samples = 0.0f, loop2Tap2Samples = 0.0f;
    float loop2ModSamples = 0.0f;
    float loop2LowpassCoef = 0.1f;
    float loop2Allpass1Scale = 1.0f, loop2Allpass2Scale = 1.0f;

    float spread[13] {};
    float sign[4] {};

    float lfo1Phase = 0.0f, lfo2Phase = 0.23f;
    float drift = 0.0f, driftTarget = 0.0f;
    int32_t driftCounter = 0, driftPeriod = 64;

    Ramp dryLevel, wetLevel, highFeedback, lowFeedback, dampingBase, preDelay, width, earlyTrim,
         inputDiffusion, loopDiffusion, modRate, modDepth, lowCrossover, inputBrightness, toneBalance,
         stereoSpread, earlyLevel, crossSideLevel, crossSideFeed, sideDamping, outputDamping, presence,
         inputGain, decayShape, loop2Send, loop2Level, loop2Feedback, loopDelay,
         tap1, tap2, tap3, tap4, earlyTap1, earlyTap2, earlyTap3, earlyTap4, earlyTap5,
         crossTapA, crossTapB, crossTapC, crossTapD, loop2Delay, loop2Tap1, loop2Tap2;

    FilterState inputDc;
    ReverbDelayLine preDelayLine, earlyLine;
    float inputLowpassState = 0.0f;

    ReverbAllpass inputAllpass1, inputAllpass2, inputAllpass3, earlyAllpass;

    ReverbDelayLine mainLoopLine;
    float mainDampingState = 0.0f, mainLowBandState = 0.0f;
    FilterState mainDc;

    ReverbDelayLine secondLoopLine;
    float loop2LowpassState = 0.0f;
    FilterState loop2Dc;

    ReverbAllpass loopAllpass1, loopAllpass2, loopAllpass3, loop2Allpass1, loop2Allpass2,
                  outputAllpass1, outputAllpass2, outputAllpass3;

    float sideLowpassState = 0.0f;
    float outputLowpassLeft = 0.0f, outputLowpassRight = 0.0f;
    float presenceLowpassLeft = 0.0f, presenceLowpassRight = 0.0f;

    Scratch scratch {};
};
