#pragma once

#include "dsp/tuner/TunerSnapshot.h"
#include <array>

// Turns the per-frame pitch estimates of the tuner into what the tuner shows: locks a note
// after a few consistent frames, keeps it against short disturbances, switches or steps to
// a neighbour, smooths the cents, holds the last reading briefly and releases the note.
// Every count is in samples of the analysed signal; each frame advances them by the hop.
class TunerNoteTracker
{
public:
    TunerNoteTracker() noexcept;

    // Coefficients, hold length and a cleared state for this analysis rate and hop.
    void prepare (double analysisRate, int hopSize) noexcept;

    // One analysed frame: frequency (0 = none), its confidence, the frame level (0..1),
    // the frame's mode and reference pitch, and the time. Returns the reading to publish.
    // lowerPitchHeard: whether the frame's spectrum holds the lower of the frequency and the
    // locked note. A pitch below the lock that the string does not sound is the lag
    // function's error (a multiple of the period); one above it, while the locked pitch
    // still sounds and nothing was plucked, is the string's own overtone.
    TunerReading processFrame (float frequencyHz, float confidence, float level,
                               bool fastMode, float referenceHz, double nowSeconds,
                               bool lowerPitchHeard = true) noexcept;

    // After 0.4 s of silence: forget the note (hold state stays, unused without a note).
    void silenceReset() noexcept;

    // Before a new run of the tuner thread.
    void startReset() noexcept;

    // Every frame advances the octave check window; fast mode runs the spectral check while > 0.
    void advanceOctaveCheck() noexcept;
    bool isOctaveCheckActive() const noexcept      { return octaveCheckRemaining > 0; }

    int getLockedNote() const noexcept             { return lockedNote; }
    bool hasLockedNote() const noexcept            { return lockedNote >= 0; }

    // Nearest note to a frequency (a deviation of exactly -50 cents belongs to the note below).
    static int noteOf (float frequencyHz, float referenceHz) noexcept;
    static float centsOf (float frequencyHz, int note, float referenceHz) noexcept;

private:
    struct ModeParams
    {
        double hysteresis, acquireTime, switchTime, switchMargin, switchBlockTime, stepTime,
               lockedBeforeStep, stepThreshold, stepHoldTime, lockHoldAcquire, lockHoldSwitch,
               lockHoldStep;
        int holdLength;
        float quick, slow;
    };

    enum class LockKind { acquire, switchNote, step };

    ModeParams paramsFor (bool fastMode, float frequencyHz) const noexcept;
    int samplesFor (double seconds) const noexcept;
    bool reached (int samples, double seconds) const noexcept;
    void changeLock (int note, LockKind kind, const ModeParams& p, bool fastMode,
                     float frequencyHz, float referenceHz) noexcept;
    TunerReading processValid (float f, float c, float level, bool fastMode, float referenceHz,
                               double now, float ct, bool lowerPitchHeard) noexcept;
    bool holdsBackPartial (float ratio, bool lowerPitchHeard) const noexcept;
    TunerReading processInvalid (float c, float level, bool fastMode, double now) noexcept;
    bool holdsThroughAGlitch (float cents, float frequencyHz, bool lockChanged) noexcept;
    static float jumpCents (float frequencyHz, float fromHz) noexcept;
    TunerReading publishHeld (float c, float level, double now, bool fastMode) noexcept;
    TunerReading publish (float hz, float c, float level, double now, float limit, float cents,
                          int holdSamples) noexcept;
    void clearLockState() noexcept;
    // The ratio (a partial of the pitch tracked now) that f stands in, or 0 for none.
    float partialRatioOf (float frequencyHz, float referenceHz) const noexcept;

    double sampleRate = 44100.0;
    int hopSize = 384;

    bool smoothReady = false;
    float smoothedCents = 0.0f;
    float coefNormalQuick = 0.0f, coefNormalSlow = 0.0f, coefFastQuick = 0.0f, coefFastSlow = 0.0f;
    float trackedCents = 0.0f;
    int octaveCheckRemaining = 0, invalidSamples = 0, holdLength = 0, holdRemaining = 0;
    TunerReading lastReading;
    int lockedNote = -1, acquireNote = -1, acquireHistory = 0, acquireSamples = 0;
    int switchNote = -1, switchHistory = 0, switchSamples = 0;
    int lockHold = 0, stepSamples = 0, stepHold = 0, lockedSamples = 0, switchBlock = 0;
    int partialRun = 0;           // consecutive confident frames on a lower partial relation
    float acquireHz = 0.0f;       // the first estimate of the note being acquired
    float trackHz = 0.0f;         // the pitch the needle showed last
    float trackReferenceHz = 0.0f;   // the reference pitch the track's cents are stated in
    float departedLowHz = 0.0f, departedHighHz = 0.0f;   // the range of frames off the track
    int glitchFrames = 0;         // frames in a row off the track
    std::array<float, 3> recentLevels {};   // the levels of the frames before this one
    int recentLevelIndex = 0, recentLevelCount = 0;
    float runStartLevel = 0.0f, runPeakLevel = 0.0f;   // around the frames of the switch candidate
    std::array<float, 5> centsRing {};
    int ringIndex = 0, ringCount = 0;
};
