#pragma once

#include <juce_dsp/juce_dsp.h>
#include <array>
#include <cstdint>

#include "Biquad.h"
#include "CabIrSlot.h"
#include "EngineParams.h"
#include "HalfBandOversampler.h"
#include "InlineDsp.h"
#include "PeakFollower.h"
#include "RoomReverb.h"
#include "WholeSampleDelay.h"

namespace ampcore
{
struct UserIRBank;
} // namespace ampcore

// Tube-like rational shaper; the offset terms make tubeShape (0, k) exactly 0.
// Inline, so that the loops over a block vectorise and the value at zero folds away.
inline float tubeShape (float x, float k) noexcept
{
    const auto rational = [] (float v) { return v * (v * v + 27.0f) / (9.0f * v * v + 27.0f + 1.0e-6f); };

    const auto a = 1.22f * k;
    const auto z = a * (x + 0.085f);
    const auto z0 = 0.085f * a;
    return 0.955f * (rational (z) - rational (z0));
}
float el84ShapeCrunch (float x) noexcept;
float el84ShapeClean (float x) noexcept;
float shape6973 (float x, float c) noexcept;

// One mono guitar chain: input stage, gate, pedals, the CLEAN or CRUNCH amplifier with
// power amplifier and sag, two cabinets, a short room and the post voicing.
class AmpChain
{
public:
    // The factory cabinets reach both cabinet slots through this source.
    // Chains given the same share (the two of a stereo pair) load each cabinet response
    // once between them; without one, the chain's own two cabinets share.
    explicit AmpChain (FactoryCabSource factoryCabs = {}, std::shared_ptr<CabResponseShare> cabResponses = {});
    ~AmpChain();

    AmpChain (const AmpChain&) = delete;
    AmpChain& operator= (const AmpChain&) = delete;

    // Runs the shapers oversampled through linear-phase half-bands, so that their harmonics
    // above half the rate no longer fold back; set with audio stopped, before prepare. The
    // processor turns it on; the spans add oversampledLatency samples. Off (a bare chain's
    // default), the chain runs its shapers at the host rate, with no delay.
    void setOversampling (bool shouldOversample) noexcept { oversampling = shouldOversample; }
    bool isOversampling() const noexcept { return oversampling; }

    // Oversampled, every path through the chain (each channel, each pedal and the bypasses on
    // or off) is padded to this one count of whole host samples.
    static constexpr int oversampledLatency() noexcept;
    int latencySamples() const noexcept { return oversampling ? oversampledLatency() : 0; }

    // With audio stopped; the only place besides impulse-response loading that allocates.
    void prepare (const juce::dsp::ProcessSpec& spec);
    void reset();

    // Audio thread, before process in the same block.
    void updateParameters (const EngineParams& params, double newSampleRate);

    // Processes the first (and only) channel of the block in place.
    void process (const juce::dsp::ProcessContextReplacing<float>& context, const EngineParams& params);

    // Audio thread, while the chain's output is not heard (the processor has faded it out):
    // takes params at once, as a new sound. Every ramp and crossfade ends on its target (the
    // channel too), a cabinet response loaded meanwhile plays at once, and nothing of the
    // sound heard so far stays in the filters, envelopes, cabinets or the room.
    void startAfresh (const EngineParams& params);

    // Any thread: seconds the cabinets and the room ring on after the input stops, for
    // these settings and the cabinet responses loaded last.
    double ringOutSeconds (const EngineParams& params) const noexcept;

    // Cabinet slot forwarding; cab 2 is chosen by the number 2, anything else means cab 1.
    void setCabIrIndices (int cab1Index, int cab2Index);
    void loadCabIrs (int cab1Index, int cab2Index);
    void pollCabSlots();
    // Audio thread: a cabinet ready to switch waits the next `calls` blocks at most
    // (see CabIrSlot::holdSwitch).
    void holdCabinetSwitches (int calls = 1) noexcept;
    void setUserIrBank (ampcore::UserIRBank* bank);
    void selectUserIr (int cab, int n);
    void clearUserIr (int cab);
    int getUserIrIndex (int cab) const;

    // A cabinet the blend leaves silent is not convolved (on by default); off, both are
    // always convolved, which the tests compare against.
    void setSkipsSilentCabinet (bool shouldSkip) noexcept { skipsSilentCabinet = shouldSkip; }

private:
    using PedalOversampler = halfband::LinearOversampler<4, 12>;
    using DriveOversampler = halfband::LinearOversampler<8, 12>;
    using CleanOversampler = halfband::LinearOversampler<4, 12>;
    using PathDelay = WholeSampleDelay<256>;

    // Delays in host samples: a pedal; the first tube stages; the rest of the preamp, the
    // master and the power amplifier in one span; and the tone between the master and the
    // power amplifier, which runs at the host rate on the span's band below half that rate
    // (see runSpanTone).
    static constexpr int pedalLatency = PedalOversampler::latency;
    static constexpr int crunchLatency = 3 * DriveOversampler::latency;
    static constexpr int cleanLatency = 3 * CleanOversampler::latency;
    static constexpr int ampLatency = crunchLatency > cleanLatency ? crunchLatency : cleanLatency;

    using Gain = juce::dsp::Gain<float>;
    using Smoother = juce::SmoothedValue<float>;
    using Shaper = juce::dsp::WaveShaper<float, float (*) (float)>;
    using Block = juce::dsp::AudioBlock<float>;

    struct NoiseGateState
    {
        float envelope = 0.0f;
        float gain = 1.0f;
        float targetGain = 1.0f;
        int32_t holdCounter = 0;
        bool isOpen = true;
        float detectorCoeff = 0.0f;
        float attackCoeff = 0.0f;
        float releaseCoeff = 0.0f;

        void toRestState() noexcept
        {
            envelope = 0.0f;
            gain = 1.0f;
            targetGain = 1.0f;
            holdCounter = 0;
            isOpen = true;
        }

        // After prepare: closed, so the gate opens from what the input brings instead of
        // releasing from open (a burst of hiss through a high-gain amp). A gate that is off
        // reaches open within its 0.1 ms attack.
        void toClosedState() noexcept
        {
            envelope = 0.0f;
            gain = 0.0f;
            targetGain = 0.0f;
            holdCounter = 0;
            isOpen = false;
        }
    };

    // One entry per filter whose coefficients follow a parameter.
    enum CachedValue
    {
        cacheAmpHpfOff,
        cacheAmpHpfOn,
        cacheInputHpf,
        cachePreampHighPass,
        cachePreampLowPass,
        cacheCrunchInputLowPass,
        cacheEleHpf,
        cacheEleToneFrequency,
        cacheEleToneQ,
        cacheEleBite,
        cacheVoicingPeak2150,
        cacheCleanBass,
        cacheCleanMid,
        cacheCleanTreble,
        cacheCrunchBass,
        cacheCrunchMid,
        cacheCrunchTreble,
        cacheCrunchMid2Frequency,
        cacheCrunchMid2Gain,
        cacheCrunchTreble2,
        cacheDepth,
        cachePresence,
        cachePresenceEdge,
        numCachedValues
    };

    static constexpr float staleValue = 1.0e9f;

    static constexpr size_t numSections = 43;
    static constexpr size_t numGains = 15;

    // Frame (AmpChain.cpp)
    std::array<Biquad*, numSections> allSections() noexcept;
    std::array<Gain*, numGains> allGains() noexcept;
    void processBlock (Block& block, const EngineParams& params);
    void processWhole (Block& block, const EngineParams& params);
    void finishRamps() noexcept;
    void forgetSound() noexcept;
    void clearFiltersAndEnvelopes() noexcept;
    void updateChannelSwitch (bool crunchRequested);
    void retuneVoicingPeak2150();
    void setFixedCoefficients();
    void markCachesStale() noexcept;
    bool cacheChanged (CachedValue which, float value) noexcept;

    // Input stage and pedals (AmpChainPedals.cpp)
    void processInputStage (Block& block, const EngineParams& params);
    void processGate (Block& block, const EngineParams& params);
    void processSnapPedal (Block& block, const EngineParams& params);
    void processElePedal (Block& block, const EngineParams& params);
    void processVaderPedal (Block& block, const EngineParams& params);
    void updatePedalFilters (const EngineParams& params);
    void updateSnapTimes (const EngineParams& params);
    void setPedalFixedCoefficients();
    void updateVaderFilters (float drive);
    // One VADER sample of each mode; each runs its own mode's filters.
    float vaderShapeSlew (float x, float a, float m) noexcept;
    void runVaderMoving (float* y, size_t n) noexcept;
    void runVaderSteady (float* y, size_t n) noexcept;
    float vaderShapePoly (float x, float g) noexcept;
    void runVaderOversampled (float* y, size_t n) noexcept;

    // Amplifier channels (AmpChainChannels.cpp)
    // CRUNCH values that stay fixed for a (sub-)block.
    struct AmpBlockValues
    {
        float stage1Gain = 1.0f, stage2Gain = 1.0f, bloomDrive = 1.0f;
    };

    void processAmplifier (Block& block, const EngineParams& params);
    void prepareCleanBlock (const EngineParams& params, float bass, float mid, float treble);
    void prepareCrunchBlock (const EngineParams& params, float bass, float mid, float treble, AmpBlockValues& v);
    void processCleanPreamp (float* y, size_t n) noexcept;
    void processCrunchPreamp (float* y, size_t n, const AmpBlockValues& v) noexcept;
    // The power amplifier's drives for this block (EL84, 6973); sets the 6L6 blend's target.
    struct PowerAmpDrives { float el84, tube6973; };
    PowerAmpDrives startPowerAmpBlock (const EngineParams& params) noexcept;
    void processPowerAmp (float* y, size_t n, const EngineParams& params) noexcept;
    void runCleanStagesOversampled (float* y, size_t n) noexcept;
    void runCrunchStagesOversampled (float* y, size_t n, const AmpBlockValues& v) noexcept;
    template <class Span>
    void runSpanTone (Span& span, float* fast, size_t n) noexcept;
    template <class Span>
    void processPowerAmpOversampled (Span& span, float* y, size_t n, const EngineParams& params) noexcept;
    void resetChannelSpans (bool crunch) noexcept;
    void resetAmpSpans() noexcept;
    void resetPedalSpans() noexcept;
    void processSag (float* y, size_t n, const EngineParams& params) noexcept;
    void updateFilters (const EngineParams& params);
    void setChannelFixedCoefficients();

    // Cabinets, short room and post voicing (AmpChainCabinet.cpp).
    void prepareCabinetSection();
    void resetCabinetSection();
    void updateCabinetParameters (const EngineParams& params);
    void processCabinetSection (Block& block, const EngineParams& params);
    void processCabinets (Block& block, const EngineParams& params);
    void processShortRoom (Block& block, const EngineParams& params);
    void processPostVoicing (Block& block) noexcept;
    static float roomSizeFor (float mix) noexcept;
    CabIrSlot& cabSlot (int cab) noexcept { return cab == 2 ? cabSlot2 : cabSlot1; }
    const CabIrSlot& cabSlot (int cab) const noexcept { return cab == 2 ? cabSlot2 : cabSlot1; }

    //==============================================================================
    Biquad inputHpf;             // kept current but not in the signal
    Biquad ampHpfOff, ampHpfOn;
    Gain inputStageGain;

    NoiseGateState gate;
    int32_t gateHoldSamples = 0;
    Smoother gateEnable;
    bool gateEnableReady = false;

    PeakFollower snapDetector;
    Gain snapMakeup, snapOutput;

    Biquad eleHpf, eleMidPeak, eleLowPass, eleTone, eleBite;
    Gain eleDrive, eleTrim, eleLevel;
    Shaper eleShaper;

    Smoother snapOn, eleOn, vaderOn;

    Gain vaderLevel;
    PreciseBiquad vaderPolyHighPass, vaderPolyLowPeak;   // corners of 15 and 45 Hz: in double at any rate
    Biquad vaderSlewLowShelf, vaderSlewMidPeak, vaderSlewPresencePeak, vaderSlewAirPeak;
    float vaderSlewState = 0.0f;
    float vaderSlewTrim = 1.0f, vaderPolyTrim = 1.0f;
    float vaderDrive = 0.0f;
    bool vaderRequestedType = false, vaderType = false, vaderTypeFading = false,
         vaderFromType = false, vaderToType = false;   // true = "KEL"
    Smoother vaderDriveSmoothed;
    Smoother vaderTypeFade;
    float vaderFilterDrive = -1000.0f;

    Smoother ampActive;
    bool ampActiveReady = false;
    juce::AudioBuffer<float> ampDryBuffer;

    Smoother channelFade;
    bool channelReady = false, activeChannel = false,      // true = CRUNCH
         channelSwitchPending = false, requestedChannel = false;

    // CLEAN preamp
    Gain cleanVol1Gain;
    Shaper cleanShaper1;
    Biquad brightShelf, cleanVol1Shelf;
    Smoother cleanVol1Blend;
    bool cleanVol1BlendReady = false;
    Biquad cleanBassShelf, cleanMidPeak, cleanTrebleShelf;
    Gain cleanVol2Gain;
    Shaper cleanShaper2;
    Gain cleanTrimGain;

    // CRUNCH preamp and master
    Biquad djentPeak, crunchBassPeak, crunchMidPeak, crunchTreblePeak, crunchInputLowPass,
           crunchFocusPeak, preampHighPass, preampLowPass;
    Gain crunchPreGain;
    Biquad crunchClipHighPass;
    PreciseBiquad crunchClipHighPassFast;   // oversampled: eight times the rate, between the clipper and the tanh
    Smoother crunchGainBlend;
    bool crunchGainBlendReady = false;
    float bloomState = 0.0f;
    Gain bloomGain;
    Shaper crunchShaper;
    Gain preMasterGain;

    Smoother masterDrive;
    PeakFollower sagEnvelope, crunchEnvelope;

    Biquad cleanPostShelf, cleanPostPeak, depthPeak, presencePeak, presenceEdgePeak,
           tubeBassShelf, tubeMidPeak, tubeTrebleShelf;
    Smoother brightBlend, ampHpfBlend, djentBlend, sagAmountSmoother, sagOnSmoother;
    float sagAmountHeld = 5.25f;
    Smoother powerBlend;
    Gain unityGain;
    Biquad crunchNotch2400, crunchNotch5500, crunchMid2Peak, crunchTreble2Peak;
    Gain channelOutputGain;

    std::array<float, numCachedValues> cachedDrivingValues;

    Smoother bassSmoothed, midSmoothed, trebleSmoothed, presenceSmoothed, depthSmoothed;
    bool toneSmoothersReady = false;

    //==============================================================================
    // Cabinet section. The frame keeps the post-voicing coefficients current (prepare,
    // sample-rate change, channel switch); the post voicing runs them.
    Biquad voicingPeak1500, voicingPeak2150, voicingPeak4440, voicingShelf9000, voicingLowPass;
    std::array<PreciseBiquad, 3> voicingLowSections;   // the 105 Hz peak, 625 Hz peak, 25 Hz high-pass

    CabIrSlot cabSlot1, cabSlot2;
    juce::AudioBuffer<float> cabBuffer1, cabBuffer2, roomBuffer;
    inlinedsp::DelayLine cabDelayLine1, cabDelayLine2;
    inlinedsp::DelayLine::Point cabDelayPoint1, cabDelayPoint2;
    Smoother cabDelaySmoother1, cabDelaySmoother2, cabPhaseSmoother1, cabPhaseSmoother2;
    Gain cabVolGain1, cabVolGain2, cabTrimGain1, cabTrimGain2;
    Smoother cabOnSmoother1, cabOnSmoother2, cabBlendSmoother, cabBypassSmoother, roomMixSmoother;
    bool cabOnReady = false, cabBlendReady = false, cabBypassReady = false, roomMixReady = false;
    bool cabDormant1 = false, cabDormant2 = false;   // not fed since the last block it played
    bool skipsSilentCabinet = true;
    RoomReverb roomReverb;

    // Lets the cabinet tests run the cabinets, short room and post voicing one at a time.
    friend struct AmpChainCabinetProbe;

    //==============================================================================
    juce::AudioBuffer<float> dryScratch, altScratch;
    juce::AudioBuffer<float> crunchScratch;   // the CRUNCH preamp's per-sample terms
    juce::AudioBuffer<float> fastScratch;     // two signals at eight times the rate, and per-sample values

    // Oversampled spans, one per run of shapers with no filter between them, and the delays
    // that line the other paths up with them; idle while oversampling is off.
    bool oversampling = false;
    PedalOversampler snapOversampler, eleOversampler, vaderOversampler;
    PathDelay snapDryDelay, eleDryDelay, vaderDryDelay;
    // A channel's last span: its last preamp stages, the master, the tone after it (see
    // runSpanTone) and the power amplifier. CLEAN's makes milder harmonics and runs at four
    // times the rate; CRUNCH's at eight.
    template <class Oversampler>
    struct PowerSpan
    {
        Oversampler power, tone;
        WholeSampleDelay<512> toneHigh;   // at the span's rate

        void reset() noexcept
        {
            power.reset();
            tone.reset();
            toneHigh.reset();
            toneHigh.setDelay (Oversampler::latency * Oversampler::factor);
        }
    };
    DriveOversampler crunchStageOversampler;
    PowerSpan<DriveOversampler> crunchSpan;
    CleanOversampler cleanOversampler1;
    PowerSpan<CleanOversampler> cleanSpan;
    PathDelay crunchBloomDelay, crunchMixDelay, channelPadDelay, ampDryDelay;

    juce::dsp::ProcessSpec spec { 0.0, 0, 0 };
    double sampleRate = 0.0;
    bool fixedCoefficientsStale = false;
};

constexpr int AmpChain::oversampledLatency() noexcept
{
    return 3 * pedalLatency + ampLatency;
}
