// A preset change while a note sounds: the old sound fades out, the new state is taken while
// the output is silent, the new sound fades in. Judged against each preset played alone with
// the same input: what the output is a copy of, millisecond by millisecond, and its envelope.

#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

using namespace keltav::test;

namespace
{
constexpr double fs = 48000.0;
constexpr int window = 48;                 // one measure per millisecond
constexpr int changeMs = 1024;             // the first change: a whole number of every block size
constexpr int playedMs = changeMs + 400;
constexpr int messageTickMs = 16;          // the message thread polls the cabinets this often

struct Setting
{
    const char* id;
    float value;
};

// The sounds as differences from the defaults (a CLEAN amplifier, cabinets 1 and 7, no rack).
const std::vector<Setting> cleanSound { { "ampCh1Vol1", 6.0f }, { "ampCh1Bass", 6.0f } };
const std::vector<Setting> highGainSound { { "channelSwitch", 1.0f }, { "ampCh2Gain", 8.0f }, { "ampCh2Bass", 5.5f },
                                           { "ampCh2Treble", 6.5f }, { "ampCh2Presence", 6.0f }, { "vaderPedalOn", 1.0f },
                                           { "cab1Index", 13.0f }, { "cab2Index", 6.0f }, { "outputGain", -4.0f } };
const std::vector<Setting> delaySound { { "delayRackOn", 1.0f }, { "delayRackTime", 150.0f },
                                        { "delayRackFeedback", 0.35f }, { "delayRackMix", 0.4f },
                                        { "cab1Index", 11.0f }, { "cab2Index", 9.0f } };
const std::vector<Setting> drySound {};

juce::MemoryBlock stateOf (const std::vector<Setting>& settings)
{
    KelTavAmpAudioProcessor p;
    for (const auto& s : settings)
        setParam (p, s.id, s.value);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}

// A held A string (110 Hz and four overtones), the same in every render.
float inputSample (int64_t i)
{
    const double t = (double) i / fs;
    const double amplitudes[] = { 0.12, 0.07, 0.05, 0.03, 0.02 };
    double x = 0.0;
    for (int k = 0; k < 5; ++k)
        x += amplitudes[k] * std::sin (juce::MathConstants<double>::twoPi * 110.0 * (k + 1) * t + 0.3 * k);
    return (float) x;
}

struct Change
{
    int atMs;
    const juce::MemoryBlock* state;
};

// Plays `start` (restored before prepare, as a host opens a session) with mono in and stereo
// out, restores each change between two blocks, and returns the left output. The message
// thread's timer polls the cabinet slots every 16 ms of audio.
std::vector<float> render (const juce::MemoryBlock& start, std::vector<Change> changes, int blockSize)
{
    auto p = std::make_unique<KelTavAmpAudioProcessor>();
    KelTavAmpAudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p->setBusesLayout (layout));
    p->setStateInformation (start.getData(), (int) start.getSize());
    p->setRateAndBufferSizeDetails (fs, blockSize);
    p->prepareToPlay (fs, blockSize);

    const int64_t total = (int64_t) playedMs * window, tick = (int64_t) messageTickMs * window;
    std::vector<float> out ((size_t) total);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    int64_t nextTick = tick;
    size_t nextChange = 0;

    for (int64_t pos = 0; pos < total; pos += blockSize)
    {
        if (nextChange < changes.size() && pos >= (int64_t) changes[nextChange].atMs * window)
        {
            const auto& state = *changes[nextChange++].state;
            p->setStateInformation (state.getData(), (int) state.getSize());
        }
        if (pos >= nextTick)
        {
            p->tickIdleMeters();
            nextTick += tick;
        }

        const int n = (int) std::min<int64_t> (blockSize, total - pos);
        block.setSize (2, n, false, false, true);
        block.clear();
        for (int i = 0; i < n; ++i)
            block.setSample (0, i, inputSample (pos + i));
        p->processBlock (block, midi);
        for (int i = 0; i < n; ++i)
            out[(size_t) (pos + i)] = block.getSample (0, i);
    }
    return out;
}

// One value per millisecond: the peak of the 10 ms around it (longer than a period of the
// note, so that a steady sound has a steady envelope).
std::vector<float> envelope (const std::vector<float>& x)
{
    constexpr int span = 10 * window;
    std::vector<float> e (x.size() / window);
    for (size_t ms = 0; ms < e.size(); ++ms)
        e[ms] = peak (x, (std::ptrdiff_t) (ms * window + window / 2 - span / 2), span);
    return e;
}

float maxOf (const std::vector<float>& e, int fromMs, int toMs)
{
    float m = 0.0f;
    for (int ms = std::max (fromMs, 0); ms < std::min (toMs, (int) e.size()); ++ms)
        m = std::max (m, e[(size_t) ms]);
    return m;
}

// How far one millisecond of the output is a copy of a reference render under a gain that
// may ramp (least squares on the reference and on the reference times time): the gain in
// the millisecond's middle, and what is left over relative to the reference's own level.
struct Likeness
{
    double gain = 0.0, residualDb = 0.0;
};

Likeness likeness (const std::vector<float>& out, const std::vector<float>& reference, int ms)
{
    double rr = 0.0, rt = 0.0, tt = 0.0, xr = 0.0, xt = 0.0;
    for (int i = 0; i < window; ++i)
    {
        const auto k = (size_t) (ms * window + i);
        const double r = reference[k], t = (i - window / 2) * r, x = out[k];
        rr += r * r;
        rt += r * t;
        tt += t * t;
        xr += x * r;
        xt += x * t;
    }

    Likeness l;
    const double det = rr * tt - rt * rt;
    if (rr <= 0.0 || det <= 1.0e-12 * rr * tt)
        return l;

    const double a = (xr * tt - xt * rt) / det, b = (xt * rr - xr * rt) / det;
    double residual = 0.0;
    for (int i = 0; i < window; ++i)
    {
        const auto k = (size_t) (ms * window + i);
        residual += juce::square (out[k] - (a + b * (i - window / 2)) * reference[k]);
    }
    l.gain = a;
    l.residualDb = powerToDb (residual / rr);
    return l;
}

// A change as a player hears it, from the renders of both sounds alone and of the change.
struct Heard
{
    double peakOverDb = 0.0;        // the envelope after the change over the louder sound's
    double notOldSoundDb = -600.0;  // the first 19 ms: the worst millisecond's part that is not the old sound
    bool oldSoundOnlyFalls = true;  // and its gain never rises
    int levelBackMs = 0;            // the envelope is the new sound's (within 1 dB) from here on
    int newSoundMs = 0;             // the output is the new sound itself (within 1 dB, 20 dB clean)
};

Heard hear (const std::vector<float>& oldAlone, const std::vector<float>& newAlone, const std::vector<float>& changed,
            int atMs)
{
    const auto envOld = envelope (oldAlone), envNew = envelope (newAlone), env = envelope (changed);
    Heard h;
    const float louder = std::max (maxOf (envOld, atMs - 300, atMs), maxOf (envNew, atMs, atMs + 300));
    h.peakOverDb = toDb (maxOf (env, atMs, atMs + 300) / louder);

    double lastGain = 1.0;
    for (int ms = atMs; ms < atMs + 19; ++ms)
    {
        const auto l = likeness (changed, oldAlone, ms);
        h.notOldSoundDb = std::max (h.notOldSoundDb, l.residualDb);
        h.oldSoundOnlyFalls = h.oldSoundOnlyFalls && l.gain <= lastGain + 1.0e-3 && l.gain >= 0.0;
        lastGain = l.gain;
    }

    for (int ms = (int) env.size() - 6; ms >= atMs; --ms)
        if (std::abs (toDb (env[(size_t) ms] / envNew[(size_t) ms])) > 1.0)
        {
            h.levelBackMs = ms + 1 - atMs;
            break;
        }

    for (int ms = (int) env.size() - 1; ms >= atMs; --ms)
        if (const auto l = likeness (changed, newAlone, ms); std::abs (toDb (l.gain)) > 1.0 || l.residualDb > -20.0)
        {
            h.newSoundMs = ms + 1 - atMs;
            break;
        }
    return h;
}

struct Pair
{
    const char* name;
    const std::vector<Setting>* from;
    const std::vector<Setting>* to;
};
}

TEST (PresetChange, OldSoundFadesOutThenTheNewOneFadesIn)
{
    const Pair pairs[] = {
        { "clean to high gain", &cleanSound, &highGainSound },
        { "high gain to clean", &highGainSound, &cleanSound },
        { "delay to dry", &delaySound, &drySound },
    };

    for (const auto& pair : pairs)
        for (const int blockSize : { 32, 128, 512 })
        {
            SCOPED_TRACE (juce::String (pair.name) + ", blocks of " + juce::String (blockSize));
            const auto a = stateOf (*pair.from), b = stateOf (*pair.to);
            const auto h = hear (render (a, {}, blockSize), render (b, {}, blockSize),
                                 render (a, { { changeMs, &b } }, blockSize), changeMs);

            // The 20 ms fade-out is the old sound alone, going down; nothing is louder than the
            // louder of the two; 25 ms later the new sound is there at its level (the envelope's
            // 10 ms window sees it a few ms early or late).
            EXPECT_LT (h.notOldSoundDb, -60.0);
            EXPECT_TRUE (h.oldSoundOnlyFalls);
            EXPECT_LT (h.peakOverDb, 0.5);
            EXPECT_LE (h.levelBackMs, 20 + 25 + 3);
            EXPECT_LE (h.newSoundMs, 20 + 25 + 20) << "the new sound's own filters settle after its fade-in";
        }
}

TEST (PresetChange, TheSameSoundAgainChangesNothing)
{
    // A reload of the preset that plays, as a host restores the state it has: no dip at all.
    for (const int blockSize : { 32, 512 })
    {
        SCOPED_TRACE (blockSize);
        const auto state = stateOf (highGainSound);
        const auto alone = render (state, {}, blockSize);
        const auto again = render (state, { { changeMs, &state } }, blockSize);
        for (int ms = changeMs; ms < changeMs + 100; ++ms)
            ASSERT_LT (likeness (again, alone, ms).residualDb, -80.0) << ms << " ms";
    }
}

TEST (PresetChange, AnotherChangeDuringTheFadeInFadesOutFromWhereItIs)
{
    // Stepping through presets quickly: the second change arrives 30 ms after the first,
    // while the new sound fades in. Nothing is louder than the louder sound, and the last
    // one plays at its level within a fade-out and a fade-in.
    const auto a = stateOf (delaySound), b = stateOf (highGainSound), c = stateOf (cleanSound);
    for (const int blockSize : { 32, 512 })
    {
        SCOPED_TRACE (blockSize);
        const auto aAlone = render (a, {}, blockSize), bAlone = render (b, {}, blockSize), cAlone = render (c, {}, blockSize);
        const auto changed = render (a, { { changeMs, &b }, { changeMs + 30, &c } }, blockSize);

        const auto env = envelope (changed);
        const float louder = std::max ({ maxOf (envelope (aAlone), changeMs - 300, changeMs),
                                         maxOf (envelope (bAlone), changeMs, changeMs + 300),
                                         maxOf (envelope (cAlone), changeMs, changeMs + 300) });
        EXPECT_LT (toDb (maxOf (env, changeMs, changeMs + 300) / louder), 0.5);
        EXPECT_LE (hear (bAlone, cAlone, changed, changeMs + 30).levelBackMs, 20 + 25 + 3);
    }
}
