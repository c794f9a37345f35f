#pragma once

#include <juce_dsp/juce_dsp.h>
#include <array>
#include <cstdint>
#include <limits>

#include "dsp/core/Biquad.h"
#include "dsp/cabinet/CabIrSlot.h"
#include "dsp/core/EngineParams.h"
#include "dsp/amp/AmpShapers.h"
#include "dsp/amp/HalfBandOversampler.h"
#include "dsp/amp/HalfBandTwins.h"
#include "dsp/core/InlineDsp.h"
#include "dsp/core/PeakFollower.h"
#include "dsp/cabinet/RoomReverb.h"
#include "dsp/amp/WholeSampleDelay.h"

namespace ampcore
{
struct UserIRBank;
} // namespace ampcore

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

    // Runs the shapers oversampled (see spanFactor), so that their harmonics above half the
    // rate no longer fold back; set with audio stopped, before prepare. On by default, as the
    // processor runs the chain; off, every factor is one: the same stages at the host rate,
    // with no delay (the render tool's --host-rate).
    void setOversampling (bool shouldOversample) noexcept { oversampling = shouldOversample; }

    // Oversampled, every path through the chain (each channel, each pedal and the bypasses on
    // or off) is padded to this one count of whole host samples at a rate: 15 from 16 kHz up
    // (0.34 ms at 44.1 kHz, 0.94 ms at 16 kHz), 8 below (1 ms at 8 kHz).
    static int oversampledLatency (double sampleRate) noexcept;

    // The factor a span runs at: the CRUNCH channel's shapers (`drive`) at about 350-380 kHz,
    // the CLEAN channel's and the pedals' at about 176-192 kHz, at most eight; below 16 kHz the
    // pedals stay at the host rate, since their spans' delay would pass 1 ms there.
    enum class SpanKind { pedal, clean, drive };
    static int spanFactor (SpanKind kind, double sampleRate) noexcept;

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
    using PathDelay = WholeSampleDelay<32>;

    // What a twin last heard, so that it can take up a path that was not running with the
    // state it would have had (its memory fades below 1e-5 within this many samples).
    struct TwinHistory
    {
        static constexpr size_t length = 128;
        std::array<float, length> samples {};
        bool warm = false;   // the twin has run on to now

        void keep (const float* data, size_t n) noexcept;
        // Runs the history through the twins (and the delay after them), from silence.
        template <typename... Lines>
        void prime (Lines&... lines) noexcept
        {
            auto copy = samples;
            ((lines.reset(), lines.process (copy.data(), length)), ...);
        }
    };

    // A run of shapers with no filter between them, at its factor: the way up and down, the
    // twin that lines up a path which skips it for a crossfade with it, and its delay alone for
    // such a path heard by itself (a pedal at rest off).
    struct Span
    {
        halfband::Oversampler oversampler;
        halfband::RoundTripTwin twin;
        halfband::BandDelay bandDelay;
        TwinHistory history, bandDelayHistory;

        void setFactor (int factor) noexcept
        {
            oversampler.setFactor (factor);
            twin.setFactor (factor);
            bandDelay.setFactor (factor);
        }
        int factor() const noexcept { return oversampler.getFactor(); }
    };

    using Gain = juce::dsp::Gain<float>;

    // A gain set in decibels every block: the power is taken only when the value moved (the
    // target would not move otherwise; the first call always sets).
    struct DecibelGain : Gain
    {
        void setGainDecibels (float db) noexcept
        {
            if (db == lastDb)
                return;
            lastDb = db;
            Gain::setGainDecibels (db);
        }

    private:
        float lastDb = std::numeric_limits<float>::quiet_NaN();
    };
    using Smoother = juce::SmoothedValue<float>;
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

    static constexpr size_t numSections = 42;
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
    void processPedals (Block& block, const EngineParams& params);
    void takeUpPedalLines() noexcept;
    void processSnapPedal (Block& block, const EngineParams& params);
    void processElePedal (Block& block, const EngineParams& params);
    void processVaderPedal (Block& block, const EngineParams& params);
    void updatePedalFilters (const EngineParams& params);
    void updateSnapTimes (const EngineParams& params);
    void setPedalFixedCoefficients();
    void updateVaderFilters (float drive);
    void runVader (float* y, size_t n) noexcept;
    void vaderShapeSlew (float* x, const float* amount, const float* push, size_t n, size_t factor, bool steady) noexcept;
    void vaderShapePoly (float* x, const float* amount, const float* push, size_t n, size_t factor, bool steady) noexcept;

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
    template <typename Stages>
    void openPowerSpan (Span& span, float* y, size_t n, Stages&& stages) noexcept;
    void runSpanTone (Span& tone, halfband::SpanRateTwin& twin, size_t factor, size_t n) noexcept;
    void setSpanFactors() noexcept;
    void resetChannelSpans (bool crunch) noexcept;
    // The pad after a channel's spans and the bypass's dry path for them, from silence.
    void alignChannelPaths (bool crunch) noexcept;
    void resetAmpSpans() noexcept;
    void resetPedalSpans() noexcept;
    void alignDryWithAmplifier (float* dry, size_t n) noexcept;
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
    DecibelGain inputStageGain;

    NoiseGateState gate;
    int32_t gateHoldSamples = 0;
    // The threshold's powers, kept while the knob rests.
    float gateOpenDb = std::numeric_limits<float>::quiet_NaN(), gateOpenPower = 0.0f, gateClosePower = 0.0f;
    Smoother gateEnable;
    bool gateEnableReady = false;

    PeakFollower snapDetector;
    DecibelGain snapMakeup, snapOutput;

    Biquad eleHpf, eleMidPeak, eleLowPass, eleTone, eleBite;
    DecibelGain eleDrive, eleLevel;
    juce::dsp::WaveShaper<float, TanhShaper> eleShaper { { 2.0f } };
    Gain eleTrim;

    Smoother snapOn, eleOn, vaderOn;

    DecibelGain vaderLevel;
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
    DecibelGain cleanVol1Gain;
    juce::dsp::WaveShaper<float, TubeShaper> cleanShaper1 { { 0.8f } }, cleanShaper2 { { 1.2f } };
    Biquad brightShelf, cleanVol1Shelf;
    Smoother cleanVol1Blend;
    bool cleanVol1BlendReady = false;
    Biquad cleanBassShelf, cleanMidPeak, cleanTrebleShelf;
    DecibelGain cleanVol2Gain;
    Gain cleanTrimGain;

    // CRUNCH preamp and master
    Biquad djentPeak, crunchBassPeak, crunchMidPeak, crunchTreblePeak, crunchInputLowPass,
           crunchFocusPeak, preampHighPass, preampLowPass;
    Gain crunchPreGain;
    PreciseBiquad crunchClipHighPass;   // at the span's rate, between the clipper and the tanh: in double
    Smoother crunchGainBlend;
    bool crunchGainBlendReady = false;
    float bloomState = 0.0f;
    DecibelGain bloomGain;
    juce::dsp::WaveShaper<float, TanhShaper> crunchShaper { { 1.5f } };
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
    DecibelGain channelOutputGain;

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

    // The spans, one per run of shapers with no filter between them (the filters between
    // runs stay at the host rate), and what lines the other paths up with them. A pedal's dry
    // path runs its span's twin; the bypassed amplifier's dry path the twins of the active
    // channel's three spans; each channel's output and that dry path wait the rest of the
    // chain's latency (channelPadDelay, ampDryDelay).
    bool oversampling = true;
    Span snapSpan, eleSpan, vaderSpan;

    // The three pedals at rest off wait through one delay of their spans' sum instead of
    // three; see processPedals.
    halfband::BandDelay boardDelay;
    TwinHistory boardHistory;          // what the first pedal heard, every block
    bool boardDelayWarm = false;       // the board's delay has run on to now
    bool pedalLinesStale = false;      // the pedals' own lines have not run since the board's delay took over
    juce::AudioBuffer<float> boardScratch;   // the board delay's output and the pedals' weight
    // A channel's first span holds its first tube stages; its power span the last preamp stages,
    // the master, the tone after it and the power amplifier. That tone runs at the host rate on
    // the span's band below half that rate, which goes down and back up through the tone span,
    // while the span's own signal waits as long through the span-rate twin (see runSpanTone).
    Span cleanStageSpan, cleanPowerSpan, cleanToneSpan;
    Span crunchStageSpan, crunchPowerSpan, crunchToneSpan;
    halfband::SpanRateTwin cleanToneTwin, crunchToneTwin;

    std::array<halfband::RoundTripTwin, 3> ampDryTwins;
    TwinHistory ampDryHistory;
    PathDelay crunchBloomDelay, crunchMixDelay, channelPadDelay, ampDryDelay;

    juce::dsp::ProcessSpec spec { 0.0, 0, 0 };
    double sampleRate = 0.0;
    bool fixedCoefficientsStale = false;
};


