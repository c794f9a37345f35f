#include "dsp/tuner/TunerNoteTracker.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Three of the last four frames were confident.
    bool isFirm (int history) noexcept
    {
        const int bits = history & 0xF;
        return bits == 7 || bits == 11 || bits == 13 || bits == 14 || bits == 15;
    }

    int shiftHistory (int history, bool confident) noexcept
    {
        return ((history << 1) | (confident ? 1 : 0)) & 0xF;
    }

    // Pitch ratios between two of the first four partials of one string. A frame whose
    // estimate stands in one of them to the locked pitch heard another partial of the same
    // string (a strong second harmonic reads an octave up), not a note of its own.
    constexpr float partialRatios[] { 2.0f, 3.0f, 4.0f, 1.5f, 4.0f / 3.0f,
                                      0.5f, 1.0f / 3.0f, 0.25f, 2.0f / 3.0f, 0.75f };

    // Consecutive confident frames that read a lower partial relation (one the string
    // sounds) before the lock moves down to it: the lock was taken on an overtone during
    // the attack.
    constexpr int partialFramesToCorrect = 2;

    // A higher partial of the locked string becomes the note only when the player plucked:
    // the level rose this much (1.5 dB) around the candidate's frames. As one string decays,
    // the estimate can sit on its octave for 0.2 s; a change without a new attack (a harmonic
    // touched while the string rings) is taken once it has lasted this long.
    constexpr float attackRise = 1.5f / 69.0f;
    constexpr double partialWithoutAttackTime = 0.4;

    // A block the host or the queue lost puts a jump into the input. Every frame that spans
    // it reads tens of cents off with good confidence, and 2560 samples span seven hops of
    // 384. A run of frames further off the track than the limit is held if it lasts no longer;
    // one that stays within the steady range when it does is a new level.
    constexpr int framesSpanningAGap = 7;
    constexpr float glitchJumpCents = 5.0f;
    constexpr float steadyCents = 2.0f;
} // namespace

TunerNoteTracker::TunerNoteTracker() noexcept = default;

void TunerNoteTracker::prepare (double analysisRate, int hop) noexcept
{
    sampleRate = analysisRate > 0.0 ? analysisRate : 44100.0;
    hopSize = std::max (1, hop);

    const auto coefficient = [this] (float timeConstant)
    {
        return std::exp (-((float) hopSize / (float) sampleRate) / timeConstant);
    };

    coefNormalQuick = coefficient (0.127f);
    coefNormalSlow = coefficient (0.288f);
    coefFastQuick = coefficient (0.14f);
    coefFastSlow = coefficient (0.317f);
    holdLength = samplesFor (0.055);

    smoothReady = false;
    smoothedCents = trackedCents = 0.0f;
    octaveCheckRemaining = invalidSamples = holdRemaining = 0;
    lastReading = {};
    centsRing.fill (0.0f);
    ringIndex = ringCount = 0;
    recentLevelIndex = recentLevelCount = 0;
    clearLockState();
}

void TunerNoteTracker::clearLockState() noexcept
{
    lockedNote = acquireNote = switchNote = -1;
    acquireHistory = acquireSamples = 0;
    switchHistory = switchSamples = 0;
    lockHold = stepSamples = stepHold = lockedSamples = switchBlock = 0;
    partialRun = glitchFrames = 0;
    runStartLevel = runPeakLevel = 0.0f;
}

void TunerNoteTracker::silenceReset() noexcept
{
    clearLockState();
    ringCount = 0;
    octaveCheckRemaining = 0;
    invalidSamples = 0;
}

void TunerNoteTracker::startReset() noexcept
{
    // trackedCents and the ring are left as they are: the next lock change restarts them.
    smoothReady = false;
    smoothedCents = 0.0f;
    lastReading = {};
    octaveCheckRemaining = invalidSamples = holdRemaining = 0;
    recentLevelIndex = recentLevelCount = 0;
    clearLockState();
}

void TunerNoteTracker::advanceOctaveCheck() noexcept
{
    octaveCheckRemaining = std::max (0, octaveCheckRemaining - hopSize);
}

int TunerNoteTracker::samplesFor (double seconds) const noexcept
{
    return (int) std::lround (seconds * sampleRate);
}

bool TunerNoteTracker::reached (int samples, double seconds) const noexcept
{
    return (double) samples / sampleRate >= seconds;
}

float TunerNoteTracker::centsOf (float frequencyHz, int note, float referenceHz) noexcept
{
    const double noteHz = (double) referenceHz * std::pow (2.0, (note - 69) / 12.0);
    return (float) (1200.0 * std::log2 ((double) frequencyHz / noteHz));
}

int TunerNoteTracker::noteOf (float frequencyHz, float referenceHz) noexcept
{
    const double position = 12.0 * std::log2 ((double) frequencyHz / (double) referenceHz) + 69.0;
    int n = (int) std::clamp (std::floor (position + 0.5), 0.0, 127.0);
    float e = centsOf (frequencyHz, n, referenceHz);

    if (e <= -50.0f)
    {
        --n;
        e += 100.0f;
    }

    if (e >= 50.0f)
        ++n;

    // Far outside the MIDI range the correction would leave it.
    return std::clamp (n, 0, 127);
}

float TunerNoteTracker::partialRatioOf (float f, float referenceHz) const noexcept
{
    // Within half a semitone of a partial of the pitch the needle tracks now.
    const double tracked = (double) referenceHz * std::pow (2.0, (lockedNote - 69) / 12.0 + trackedCents / 1200.0);

    for (auto ratio : partialRatios)
        if (std::abs (1200.0 * std::log2 ((double) f / (tracked * ratio))) < 50.0)
            return ratio;

    return 0.0f;
}

TunerNoteTracker::ModeParams TunerNoteTracker::paramsFor (bool fastMode, float f) const noexcept
{
    if (! fastMode)
        return { 8.6, 0.126, 0.184, 0.075, 0.115, 0.125, 0.095, 51.5, 0.207, 0.12, 0.16, 0.12,
                 holdLength, coefNormalQuick, coefNormalSlow };

    ModeParams p { 3.0, 0.055, 0.06, 0.045, 0.0, 0.095, 0.07, 50.8, 0.14, 0.06, 0.06, 0.075,
                   samplesFor (0.03), coefFastQuick, coefFastSlow };

    if (f >= 180.0f && f < 320.0f)
    {
        p.acquireTime = 0.0451;
        p.switchTime = 0.0504;
        p.stepTime = 0.0836;
        p.lockedBeforeStep = 0.063;
    }
    else if (f >= 320.0f)
    {
        p.acquireTime = 0.055;
        p.switchTime = 0.055;
        p.stepTime = 0.08;
        p.lockedBeforeStep = 0.06;
    }

    return p;
}

void TunerNoteTracker::changeLock (int note, LockKind kind, const ModeParams& p, bool fastMode,
                                   float f, float referenceHz) noexcept
{
    lockedNote = note;
    switchNote = -1;
    switchHistory = switchSamples = partialRun = 0;

    const double holdTime = kind == LockKind::acquire ? p.lockHoldAcquire
                          : kind == LockKind::switchNote ? p.lockHoldSwitch
                                                         : p.lockHoldStep;
    lockHold = samplesFor (holdTime);
    smoothReady = false;
    smoothedCents = 0.0f;
    ringIndex = ringCount = 0;
    trackedCents = centsOf (f, note, referenceHz);

    if (fastMode)
        octaveCheckRemaining = samplesFor (0.07);

    if (kind != LockKind::step)
        stepSamples = stepHold = lockedSamples = switchBlock = 0;

    if (kind == LockKind::acquire)
    {
        acquireNote = -1;
        acquireHistory = acquireSamples = 0;
    }
}

TunerReading TunerNoteTracker::processFrame (float f, float c, float level, bool fastMode,
                                             float referenceHz, double now, bool lowerPitchHeard) noexcept
{
    if (! std::isfinite (c)) c = 0.0f;
    if (! std::isfinite (level)) level = 0.0f;

    const bool locked = lockedNote >= 0;
    const float ct = locked ? 0.40f : 0.45f;
    const float lt = locked ? 0.05f : 0.09f;

    const auto reading = f > 0.0f && std::isfinite (f) && c > ct && level >= lt
                             ? processValid (f, c, level, fastMode, referenceHz, now, ct, lowerPitchHeard)
                             : processInvalid (c, level, fastMode, now);

    const int size = (int) recentLevels.size();
    recentLevels[(size_t) recentLevelIndex] = level;
    recentLevelIndex = (recentLevelIndex + 1) % size;
    recentLevelCount = std::min (recentLevelCount + 1, size);
    return reading;
}

bool TunerNoteTracker::holdsBackPartial (float ratio, bool lowerPitchHeard) const noexcept
{
    // A pitch below the string that the spectrum does not hold is the lag function's error.
    if (ratio < 1.0f)
        return ! lowerPitchHeard;

    // One of the string's own overtones while the string still sounds: the same string,
    // unless a new attack came with it.
    return lowerPitchHeard && runPeakLevel - runStartLevel < attackRise
           && ! reached (switchSamples, partialWithoutAttackTime);
}

TunerReading TunerNoteTracker::processValid (float f, float c, float level, bool fastMode,
                                             float referenceHz, double now, float ct, bool lowerPitchHeard) noexcept
{
    const auto p = paramsFor (fastMode, f);
    invalidSamples = 0;
    int n = noteOf (f, referenceHz);

    // A new reference pitch moves the scale, not the string: the track is restated in it
    // at once (the needle moves to the new reading without easing over from the old one).
    if (lockedNote >= 0 && trackReferenceHz > 0.0f && referenceHz != trackReferenceHz)
    {
        const float shift = 1200.0f * std::log2 (trackReferenceHz / referenceHz);
        trackedCents += shift;
        smoothedCents += shift;
        for (auto& v : centsRing)
            v += shift;
    }

    trackReferenceHz = referenceHz;

    // Hysteresis against the locked note's neighbours.
    if (lockedNote >= 0 && std::abs (n - lockedNote) == 1)
    {
        const double eL = centsOf (f, lockedNote, referenceHz);

        if ((n > lockedNote && eL < 50.0 + p.hysteresis) || (n < lockedNote && eL > -50.0 - p.hysteresis))
            n = lockedNote;
    }

    bool lockChanged = false;

    if (lockedNote < 0)
    {
        // A departure from the candidate's first frame restarts the acquisition too, so that
        // a lock is not taken from frames that span a gap in the input.
        if (n != acquireNote || jumpCents (f, acquireHz) > glitchJumpCents)
        {
            acquireNote = n;
            acquireHistory = acquireSamples = 0;
            acquireHz = f;
        }

        acquireHistory = shiftHistory (acquireHistory, c > ct + 0.05f);
        acquireSamples += hopSize;

        if (! (isFirm (acquireHistory) && reached (acquireSamples, p.acquireTime)))
        {
            TunerReading r;
            r.confidence = c;
            r.level = level;
            r.timeSeconds = now;
            return r;
        }

        changeLock (n, LockKind::acquire, p, fastMode, f, referenceHz);
        lockChanged = true;
    }

    lockHold = std::max (0, lockHold - hopSize);
    stepHold = std::max (0, stepHold - hopSize);
    switchBlock = std::max (0, switchBlock - hopSize);

    // A frame that heard another partial of the locked string still counts toward a switch
    // (the player may have moved by that interval), but it shows the pitch it implies for
    // the locked note and does not narrow the display: folded any other way, an octave read
    // as -1200 cents dragged the track a whole semitone or more off the string.
    const float ratio = lockChanged || n == lockedNote ? 0.0f : partialRatioOf (f, referenceHz);
    float shownHz = ratio > 0.0f ? f / ratio : f;

    if (n != lockedNote && ratio == 0.0f)
        switchBlock = std::max (switchBlock, samplesFor (p.switchBlockTime));

    if (n == lockedNote)
    {
        switchNote = -1;
        switchHistory = switchSamples = partialRun = 0;
        lockedSamples += hopSize;
    }
    else
    {
        lockedSamples = 0;

        if (n != switchNote)
        {
            switchNote = n;
            switchHistory = switchSamples = partialRun = 0;

            // The quietest of the frames just before: a new attack may have begun in them.
            runStartLevel = level;
            for (int i = 0; i < recentLevelCount; ++i)
                runStartLevel = std::min (runStartLevel, recentLevels[(size_t) i]);
            runPeakLevel = level;
        }

        runPeakLevel = std::max (runPeakLevel, level);
        const bool confident = c > ct + (float) p.switchMargin;
        switchHistory = shiftHistory (switchHistory, confident);
        switchSamples += hopSize;

        // A lower partial relation read twice in a row, and heard in the spectrum, moves the
        // lock down at once: the difference method's error is an overtone (an octave up on a
        // strong second harmonic), so the lock, not the frame, was wrong. A higher one
        // switches only as any other candidate does, and only when it is a note of its own:
        // plucked, or with the locked pitch gone.
        partialRun = confident && ratio > 0.0f && ratio < 1.0f && lowerPitchHeard ? partialRun + 1 : 0;
        const bool heldBack = ratio > 0.0f && holdsBackPartial (ratio, lowerPitchHeard);

        if ((isFirm (switchHistory) && reached (switchSamples, p.switchTime) && lockHold == 0 && ! heldBack)
            || partialRun >= partialFramesToCorrect)
        {
            changeLock (switchNote, LockKind::switchNote, p, fastMode, f, referenceHz);
            lockChanged = true;
            shownHz = f;
        }
    }

    const int note = lockedNote;
    float e = centsOf (shownHz, note, referenceHz);
    const bool hasHistory = ringCount > 0 || smoothReady;

    if (lockChanged || (hasHistory && std::abs (e - trackedCents) > 75.0f))
    {
        // An octave-ish jump of the estimate must not swing the needle: stay near the track.
        const float z = hasHistory ? trackedCents : e;
        const float options[] = { e, e - 200.0f, e - 100.0f, e + 100.0f, e + 200.0f };
        float nearest = options[0];

        for (auto v : options)
            if (std::abs (v - z) < std::abs (nearest - z))
                nearest = v;

        e = nearest;

        if (lockChanged)
        {
            centsRing[0] = e;
            ringIndex = ringCount = 1;
            smoothReady = false;
            smoothedCents = 0.0f;
            trackedCents = e;
        }
    }

    if (holdsThroughAGlitch (e, shownHz, lockChanged))
        return publishHeld (c, level, now, fastMode);

    centsRing[(size_t) ringIndex] = e;
    ringIndex = (ringIndex + 1) % 5;
    ringCount = std::min (ringCount + 1, 5);

    const int count = std::min (ringCount, 3);
    std::array<float, 3> newest {};

    for (int i = 0; i < count; ++i)
        newest[(size_t) i] = centsRing[(size_t) ((ringIndex - 1 - i + 10) % 5)];

    // Insertion sort of at most three values (what std::sort does for so few, without
    // GCC 12's false array-bounds warning on its larger-range path).
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && newest[(size_t) j] < newest[(size_t) j - 1]; --j)
            std::swap (newest[(size_t) j], newest[(size_t) j - 1]);
    const float m = newest[(size_t) (count / 2)];

    const float t = trackedCents;
    const float closeness = std::min (std::abs (m - t) / 12.0f, 1.0f);
    const float quality = std::clamp ((c - ct) / (1.0f - ct), 0.0f, 1.0f);
    const float w = std::clamp (0.5f * closeness + 0.5f * quality, 0.0f, 1.0f) * 0.9f;
    const float alpha = (1.0f - w) * p.slow + w * p.quick;

    if (! smoothReady)
    {
        smoothedCents = m;
        smoothReady = true;
    }

    smoothedCents = (1.0f - alpha) * m + alpha * smoothedCents;
    float out = smoothedCents;
    float limit = 80.0f;

    if (! fastMode && switchBlock > 0)
    {
        out = ((out - t) * 0.24f + t) * (1.0f - 0.069f);
        limit = 35.0f;
    }

    if (shownHz >= 280.0f && std::abs (out - t) <= 0.35f)
        out = t + (out - t) * 0.94f;

    trackedCents = out;

    if (std::abs (out) >= 49.5f && c > ct + 0.05f)
        stepSamples += hopSize;
    else
        stepSamples = 0;

    if (lockHold == 0 && stepHold == 0 && switchBlock == 0 && switchNote < 0
        && reached (lockedSamples, p.lockedBeforeStep) && reached (stepSamples, p.stepTime)
        && std::abs (out) >= (float) p.stepThreshold)
    {
        const int next = std::clamp (lockedNote + (out > 0.0f ? 1 : -1), 0, 127);

        if (next == lockedNote)
        {
            stepSamples = 0;
        }
        else
        {
            changeLock (next, LockKind::step, p, fastMode, shownHz, referenceHz);
            stepHold = samplesFor (p.stepHoldTime);
            lockedSamples = switchBlock = 0;
            const float stepped = centsOf (shownHz, next, referenceHz);
            centsRing[0] = stepped;
            ringIndex = ringCount = 1;
            smoothedCents = trackedCents = out = stepped;
            smoothReady = true;
            stepSamples = glitchFrames = 0;
        }
    }

    trackHz = (float) ((double) referenceHz * std::pow (2.0, (lockedNote - 69) / 12.0 + out / 1200.0));
    return publish (shownHz, c, level, now, limit, out, p.holdLength);
}

float TunerNoteTracker::jumpCents (float hz, float fromHz) noexcept
{
    return hz > 0.0f && fromHz > 0.0f ? std::abs (1200.0f * std::log2 (hz / fromHz)) : 0.0f;
}

bool TunerNoteTracker::holdsThroughAGlitch (float e, float hz, bool lockChanged) noexcept
{
    // Frames whose pitch stands off the track, for no longer than a gap's frames last, were
    // a glitch of the input: the needle holds through them. Judged on frequencies, so that a
    // new reference pitch is no departure.
    if (lockChanged || jumpCents (hz, trackHz) <= glitchJumpCents)
    {
        glitchFrames = 0;
        return false;
    }

    if (glitchFrames == 0)
        departedLowHz = departedHighHz = hz;

    departedLowHz = std::min (departedLowHz, hz);
    departedHighHz = std::max (departedHighHz, hz);

    if (++glitchFrames <= framesSpanningAGap)
        return true;

    // Longer than that it is real. A new steady level (or a track that began on a glitch)
    // is taken at once rather than crept up to; a sweep (a bend, vibrato, a turning peg) is
    // followed as ever.
    if (glitchFrames == framesSpanningAGap + 1 && jumpCents (departedHighHz, departedLowHz) <= steadyCents)
    {
        centsRing.fill (0.0f);
        ringIndex = ringCount = 0;
        smoothReady = false;
        smoothedCents = 0.0f;
        trackedCents = e;
    }

    return false;
}

TunerReading TunerNoteTracker::publishHeld (float c, float level, double now, bool fastMode) noexcept
{
    const float limit = ! fastMode && switchBlock > 0 ? 35.0f : 80.0f;
    return publish (lastReading.frequencyHz, c, level, now, limit, trackedCents, paramsFor (fastMode, 0.0f).holdLength);
}

TunerReading TunerNoteTracker::publish (float hz, float c, float level, double now, float limit, float out,
                                        int holdSamples) noexcept
{
    TunerReading r;
    r.hasSignal = true;
    r.frequencyHz = hz;
    r.midiNote = lockedNote;
    r.cents = std::clamp (out, -limit, limit);
    r.confidence = c;
    r.level = level;
    r.timeSeconds = now;
    lastReading = r;
    holdRemaining = holdSamples;
    return r;
}

TunerReading TunerNoteTracker::processInvalid (float c, float level, bool fastMode, double now) noexcept
{
    const auto p = paramsFor (fastMode, 0.0f);
    TunerReading r;

    if (lockedNote >= 0 && holdRemaining > 0)
    {
        holdRemaining = std::max (0, holdRemaining - hopSize);
        const float remaining = p.holdLength > 0 ? (float) holdRemaining / (float) p.holdLength : 0.0f;
        r = lastReading;
        r.timeSeconds = now;
        r.level = level;
        r.confidence = std::clamp (remaining * lastReading.confidence, 0.0f, 1.0f);
        r.hasSignal = true;
    }
    else
    {
        r.confidence = c;
        r.level = level;
        r.timeSeconds = now;
    }

    invalidSamples += hopSize;
    stepSamples = stepHold = lockedSamples = switchBlock = 0;
    switchNote = -1;
    switchHistory = switchSamples = 0;

    if (reached (invalidSamples, 0.2))
    {
        lockedNote = acquireNote = -1;
        acquireHistory = acquireSamples = 0;
        ringCount = 0;
        holdRemaining = 0;
        lockHold = 0;
        lastReading = {};
        r = {};
        r.level = level;
        r.timeSeconds = now;
    }

    return r;
}
