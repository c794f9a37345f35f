#pragma once

#include "dsp/core/RealFft.h"
#include "dsp/tuner/TunerInputFifo.h"
#include "dsp/tuner/TunerNoteTracker.h"
#include "dsp/tuner/TunerSnapshot.h"

#include <juce_core/juce_core.h>
#include <juce_dsp/juce_dsp.h>
#include <array>
#include <atomic>
#include <complex>
#include <memory>
#include <vector>

// The tuner's analysis thread. It takes the guitar input from the queue, analyses a frame
// of 2560 samples every 384 (level and silence gating, filters, centre clipping, a
// normalised difference function, in fast mode a harmonic-sum check for low notes), lets
// the note tracker decide what to show and publishes one reading per frame.
// Above 48 kHz the input is low-passed and decimated to between 24 and 48 kHz first, so
// that the frame spans the same time (and reaches the same low notes) at every rate.
class TunerEngine : public juce::Thread
{
public:
    struct Estimate
    {
        float frequencyHz = 0.0f;
        float confidence = 0.0f;
    };

    static constexpr int analysisFrameSize = 2560;
    static constexpr int analysisHopSize = 384;
    static constexpr float minReferenceHz = 390.0f;
    static constexpr float maxReferenceHz = 470.0f;

    TunerEngine (TunerInputFifo& inputFifo, TunerSnapshot& readingSnapshot);

    // Stops the thread (waiting as long as it takes) before anything it uses goes away.
    ~TunerEngine() override;

    // Sizes everything for this input rate; call while the thread is not running.
    void prepare (double newSampleRate);

    // Message thread; read by the tuner thread at the start of every frame.
    void setFastMode (bool on) noexcept             { fastMode.store (on ? 1 : 0, std::memory_order_relaxed); }
    bool isFastMode() const noexcept                { return fastMode.load (std::memory_order_relaxed) != 0; }
    void setReferenceHz (float hz) noexcept;        // clamped to 390..470; non-finite values are ignored
    float getReferenceHz() const noexcept           { return referenceHz.load (std::memory_order_relaxed); }

    // Clears the note decision (and the silence count) before the next analysed frame.
    // Any thread: the tuner thread applies it, so a running thread is never raced.
    void resetAnalysis() noexcept;

    void run() override;

    // Runs the thread's work synchronously: takes everything queued and analyses every frame
    // it completes. Returns the number of frames analysed. Not while the thread runs.
    int processQueuedInput();

    double getSampleRate() const noexcept           { return sampleRate; }
    double getAnalysisRate() const noexcept         { return analysisRate; }
    int getDecimationFactor() const noexcept        { return decimation; }
    int getFrameSize() const noexcept               { return frameSize; }
    int getHopSize() const noexcept                 { return hopSize; }
    const TunerNoteTracker& getTracker() const noexcept { return tracker; }

    // Estimators, on a frame at the given rate.
    static float rms (const float* samples, int n) noexcept;
    static void clipThreshold (float* samples, int n) noexcept;
    static void clipThresholdFast (float* samples, int n) noexcept;
    static void clipThresholdInto (const float* in, float* out, int n, bool fast) noexcept;
    Estimate differenceFunction (const float* samples, int n, float rate, float maxFrequency,
                                 bool adaptiveThreshold, bool wideAlternatives) noexcept;
    Estimate pickCandidate (const float* samples, int n, float rate, float maxHarmonicHz,
                            float maxFundamentalHz, float maxResultHz) noexcept;

    // Fast mode, low notes: how the spectral estimate overrides the difference estimate.
    static Estimate combineFastEstimates (Estimate fromDifference, Estimate fromSpectrum) noexcept;

    // The difference function is computed through a transform-based autocorrelation, exact at
    // the lags that decide the result; the plain summation stays for comparison (benchmarks).
    void setTransformDifference (bool useTransform) noexcept { transformDifference = useTransform; }

private:
    bool fillFrame (int& taken) noexcept;
    int idleWaitMs() const noexcept;
    void analyseFrame() noexcept;
    void filterNewSamples() noexcept;
    float magnitudeAt (float hz, float rate) const noexcept;
    bool isPitchHeard (float hz, float rate) const noexcept;
    void refineLag (int k, float& lag, float& best) noexcept;
    int settleOnMinimum (int t, int lowest, int highest) noexcept;
    float refineFrequency (float hz, float rate) noexcept;
    float vertexLag (int t) noexcept;
    bool computeDifferenceByTransform (const float* samples, int n, int maxLag) noexcept;
    void computeDifferenceDirectly (const float* samples, int n, int maxLag) noexcept;
    void makeExact (int lag) noexcept;
    static double differenceAt (const float* samples, int n, int lag) noexcept;
    static float vertexOffset (float p, float q, float r) noexcept;

    TunerInputFifo* fifo;
    TunerSnapshot* snapshot;

    double sampleRate = 44100.0;
    double analysisRate = 44100.0;
    int decimation = 1;
    int decimationPhase = 0;
    int frameSize = 2048;
    int hopSize = 256;

    // JUCE's second-order filter step, the same operations in the same order (the same bits),
    // without its per-sample order check and lookups: the three filters ran at 15 % of a frame.
    struct Biquad
    {
        float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f, s1 = 0.0f, s2 = 0.0f;

        void setCoefficients (const juce::dsp::IIR::Coefficients<float>& c) noexcept;
        float process (float x) noexcept
        {
            const float y = (b0 * x) + s1;
            s1 = (b1 * x) - (a1 * y) + s2;
            s2 = (b2 * x) - (a2 * y);
            return y;
        }
    };

    Biquad highPass, lowPassWide, lowPassNarrow;
    std::array<juce::dsp::IIR::Filter<float>, 2> decimationFilters;
    float dcLastOut = 0.0f, dcLastIn = 0.0f, dcCoefficient = 0.995f;

    std::vector<float> difference, normalisedDifference;
    std::vector<double> energyPrefix, cumulativeDifference;
    // Autocorrelation through the power spectrum of the zero-padded frame.
    RealFft correlationFft;
    AlignedFloats correlationInput, correlation, spectrumRe, spectrumIm;
    std::vector<char> exactLags;
    const float* lagSamples = nullptr;
    int lagSampleCount = 0, lagMax = 0;
    bool transformDifference = true;
    std::vector<float> spectrumFrame, fftBuffer, harmonicScore, window;
    std::unique_ptr<juce::dsp::FFT> fft;
    int fftOrder = 0, fftSize = 1;

    std::vector<float> frameBuffer;
    int frameFill = 0;

    // The frame after the DC blocker and high-pass, and after each low-pass: every sample is
    // filtered once, in stream order, so overlapping frames never restart a filter's state.
    std::vector<float> filteredFrame, wideFrame, narrowFrame;
    int filteredCount = 0;
    std::vector<float> a, b;
    int silentSamples = 0;

    std::atomic<float> referenceHz { 440.0f };
    std::atomic<int> fastMode { 1 };
    std::atomic<bool> resetPending { false };

    TunerNoteTracker tracker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TunerEngine)
};
