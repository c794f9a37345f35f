// The tail a host is told: how long the output goes on after the input stops, against tails
// rendered through the processor. A host may stop processing or end a render there.

#include "AllocationCounter.h"
#include "ProcessorTestSupport.h"

#include <atomic>
#include <limits>
#include <thread>

using namespace keltav::test;

namespace tailtest
{
    // Every processor from processorWith is prepared with this block size and renderTail feeds
    // blocks of exactly this length, so a render runs on to a whole number of blocks past its
    // limit.
    constexpr int tailBlock = 512;

    // Result of renderTail; seconds counts whole 10 ms windows up to and including the last one
    // still above the threshold.
    struct RenderedTail
    {
        double seconds = 0.0;        // after the input stopped (and the latency passed)
        bool stillSounding = false;  // above the threshold in the last window rendered
        double endDb = -300.0;       // the last 100 ms against the reference
    };

    // Noise (both channels) for playSeconds, then silence for up to limitSeconds. The tail
    // ends where the output stays 60 dB below its level over the last referenceSeconds of the
    // playing, in 10 ms windows (or below -100 dBFS).
    RenderedTail renderTail (KelTavAmpAudioProcessor& p, double fs, double playSeconds, double referenceSeconds,
                             double limitSeconds)
    {
        // Example at 48 kHz with 1 s played and a 0.2 s reference: play is 48000 samples, stop
        // adds the reported latency, the reference covers the 9600 samples before stop, and a
        // window is 480 samples.
        const int play = (int) (playSeconds * fs);
        const int stop = play + p.getLatencySamples();
        const int referenceFrom = stop - (int) (referenceSeconds * fs);
        const int window = (int) (0.01 * fs);
        const int total = stop + (int) (limitSeconds * fs);
        const auto input = noise ((size_t) play, 0.25f);

        juce::AudioBuffer<float> b (2, tailBlock);
        juce::MidiBuffer midi;
        std::vector<double> windows;
        double reference = 0.0, sum = 0.0;
        int inWindow = 0;

        for (int pos = 0; pos < total; pos += tailBlock)
        {
            // Both channels get the same noise sample while pos + i is inside the played part and
            // zeros after it, so silence starts exactly at play.
            for (int i = 0; i < tailBlock; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    b.setSample (ch, i, pos + i < play ? input[(size_t) (pos + i)] : 0.0f);
            p.processBlock (b, midi);

            for (int i = 0; i < tailBlock; ++i)
            {
                const int t = pos + i;
                // The energy of one frame is the sum of both channels' squares.
                const double e = (double) b.getSample (0, i) * b.getSample (0, i) + (double) b.getSample (1, i) * b.getSample (1, i);
                // The reference ends at stop, not at play, so it spans the last of the playing as
                // heard through the latency.
                if (t >= referenceFrom && t < stop)
                    reference += e;
                if (t >= stop)
                {
                    sum += e;
                    // Samples left at the end that do not fill a whole window are never pushed, so
                    // a last partial window is not judged.
                    if (++inWindow == window)
                    {
                        windows.push_back (sum / window);
                        sum = 0.0;
                        inWindow = 0;
                    }
                }
            }
        }

        // Turns the summed reference energy into a mean per sample; the max keeps a zero-length
        // reference from dividing by zero.
        reference /= std::max (1, stop - referenceFrom);
        // The threshold is 60 dB below the reference power (a factor of one million), with a fixed
        // floor so that a near-silent reference does not make every window count as sounding.
        const double threshold = std::max (reference * 1.0e-6, 2.0e-10);
        size_t last = 0;
        // last ends one past the final window at or above the threshold, wherever it is, so a
        // quiet gap before a late repeat still counts as tail; windows 0 to 249 above and the rest
        // below give last 250, so 2.5 s.
        for (size_t w = 0; w < windows.size(); ++w)
            if (windows[w] >= threshold)
                last = w + 1;

        RenderedTail r;
        r.seconds = (double) last * 0.01;
        // Still sounding means the final rendered window was above the threshold, so the render
        // stopped before the tail ended.
        r.stillSounding = ! windows.empty() && last == windows.size();
        // endDb averages the last ten windows, or fewer if fewer were rendered, against the
        // reference power.
        const size_t endWindows = std::min<size_t> (10, windows.size());
        double end = 0.0;
        for (size_t w = windows.size() - endWindows; w < windows.size(); ++w)
            end += windows[w] / (double) endWindows;
        r.endDb = powerToDb (end / std::max (reference, 1.0e-30));
        return r;
    }

    struct Setting
    {
        const char* id;
        float value;
    };

    // Bypass tabs for pedals, amplifier and cabinets, so cases flagged alone hear the rack without
    // those stages.
    const std::vector<Setting> rackAlone { { "tabBypassPedals", 1.0f }, { "tabBypassAmp", 1.0f }, { "tabBypassCab", 1.0f } };

    std::unique_ptr<KelTavAmpAudioProcessor> processorWith (double fs, const std::vector<Setting>& settings, bool alone,
                                                            TestPlayHead* playHead = nullptr)
    {
        auto p = makeProcessor (2, 2, fs, tailBlock);
        // The play head is attached before any block runs, so its tempo is in place for the
        // settling blocks as well as for the render.
        if (playHead != nullptr)
            p->setPlayHead (playHead);
        for (const auto& s : settings)
            setParam (*p, s.id, s.value);
        if (alone)
            for (const auto& s : rackAlone)
                setParam (*p, s.id, s.value);
        Probe::asyncUpdate (*p);   // a cabinet chosen above loads
        settle (*p, 2, 20, tailBlock);
        return p;
    }
}

// A processor that was never prepared gets the shortest delay time and feedback and the lowest
// decay, with cabinets bypassed, so the figure is the fixed floor of the units switched on. Floors
// combine by the largest, not the sum: delay 2.2 s with reverb 3.0 s reports 3.0 s, and delay with
// room reports 2.2 s.
TEST (ProcessorTail, TheFixedFiguresStayTheFloor)
{
    // Each unit at its shortest: the figures hosts were always given.
    struct Case
    {
        bool delay, reverb;
        float room;
        double tail;
    };

    const Case cases[] = {
        { false, false, 0.0f, 0.0 },
        { true, false, 0.0f, 2.2 },
        { false, true, 0.0f, 3.0 },
        { true, true, 0.0f, 3.0 },
        { false, false, 0.3f, 1.0 },
        { true, false, 0.3f, 2.2 },
    };

    KelTavAmpAudioProcessor p;
    setParam (p, "cabBypass", 1.0f);
    setParam (p, "delayRackTime", 20.0f);
    setParam (p, "delayRackFeedback", 0.01f);
    setParam (p, "reverbRackDecay", 0.0f);
    for (const auto& c : cases)
    {
        setParam (p, "delayRackOn", c.delay ? 1.0f : 0.0f);
        setParam (p, "reverbRackOn", c.reverb ? 1.0f : 0.0f);
        setParam (p, "shortRoomMix", c.room);
        EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), c.tail) << c.delay << c.reverb << c.room;
    }
}

// Checks the reported figure against a render of the same settings: it must be finite, the render
// must fall silent before its limit, and the figure must lie between the rendered tail and a bound
// above it.
TEST (ProcessorTail, CoversTheRenderedTailOfEachSetting)
{
    using namespace tailtest;

    struct Case
    {
        const char* name;
        std::vector<Setting> settings;
        bool alone;          // pedals, amplifier and cabinets bypassed: the rack alone
        double echoSeconds;  // the delay's time: played twice over, the reference one round long
        double fs = 48000.0;
        double hostBpm = 0.0;
    };

    const Case cases[] = {
        { "cabinets of the default settings", {}, false, 0.0 },
        { "the longest-ringing factory cabinet", { { "cab1Index", 14.0f }, { "cab2On", 0.0f } }, false, 0.0 },
        { "room at full", { { "shortRoomMix", 1.0f } }, false, 0.0 },
        { "chorus, deepest, all wet", { { "chorusRackOn", 1.0f }, { "chorusRackDepth", 1.0f }, { "chorusRackMix", 1.0f } }, true, 0.0 },
        { "delay 250 ms, feedback 50 %", { { "delayRackOn", 1.0f } }, true, 0.25 },
        { "delay 2000 ms, feedback 50 %, all wet",
          { { "delayRackOn", 1.0f }, { "delayRackTime", 2000.0f }, { "delayRackMix", 1.0f } }, true, 2.0 },
        { "delay 20 ms, feedback 100 %, all wet",
          { { "delayRackOn", 1.0f }, { "delayRackTime", 20.0f }, { "delayRackFeedback", 1.0f }, { "delayRackMix", 1.0f } }, true, 0.02 },
        { "delay 500 ms, feedback 90 %, all wet, 44.1 kHz",
          { { "delayRackOn", 1.0f }, { "delayRackTime", 500.0f }, { "delayRackFeedback", 0.9f }, { "delayRackMix", 1.0f } }, true, 0.5, 44100.0 },
        { "delay a quarter at 60 BPM, feedback 60 %, through the amplifier",
          { { "delayRackOn", 1.0f }, { "delayRackSync", 1.0f }, { "delayRackDivision", 5.0f }, { "delayRackFeedback", 0.6f }, { "delayRackMix", 0.5f } },
          false, 1.0, 48000.0, 60.0 },
        { "reverb Decay 4 s, all wet", { { "reverbRackOn", 1.0f }, { "reverbRackDecay", 0.5f }, { "reverbRackMix", 1.0f } }, true, 0.0 },
        { "reverb Decay 10 s, all wet", { { "reverbRackOn", 1.0f }, { "reverbRackDecay", 1.0f }, { "reverbRackMix", 1.0f } }, true, 0.0 },
        { "reverb Decay 10 s, pre-delay 200 ms, through the amplifier",
          { { "reverbRackOn", 1.0f }, { "reverbRackDecay", 1.0f }, { "reverbRackPredelay", 200.0f } }, false, 0.0 },
        { "reverb Decay 0.1 s, Tail 100 %, all wet",
          { { "reverbRackOn", 1.0f }, { "reverbRackDecay", 0.0f }, { "reverbRackTail", 1.0f }, { "reverbRackMix", 1.0f } }, true, 0.0 },
        { "reverb Decay 10 s, Tail 100 %, all wet, 96 kHz",
          { { "reverbRackOn", 1.0f }, { "reverbRackDecay", 1.0f }, { "reverbRackTail", 1.0f }, { "reverbRackMix", 1.0f } }, true, 0.0, 96000.0 },
        { "delay 1000 ms, feedback 70 %, into reverb Decay 7.3 s",
          { { "delayRackOn", 1.0f }, { "delayRackTime", 1000.0f }, { "delayRackFeedback", 0.7f }, { "reverbRackOn", 1.0f },
            { "reverbRackDecay", 0.8f } }, true, 1.0 },
    };

    for (const auto& c : cases)
    {
        TestPlayHead playHead;
        playHead.bpm = c.hostBpm;
        auto p = processorWith (c.fs, c.settings, c.alone, &playHead);
        const double reported = p->getTailLengthSeconds();
        ASSERT_TRUE (std::isfinite (reported)) << c.name;

        // Noise plays for 1 s plus two rounds of the echo, and the reference spans one round but
        // at least 0.2 s; silence then runs for 1.6 times the reported figure plus 1 s, capped at
        // 60 s. For the 250 ms delay: 1.5 s played, a 0.25 s reference, and a reported 2.2 s would
        // give 4.52 s of silence.
        const auto rendered = renderTail (*p, c.fs, 1.0 + 2.0 * c.echoSeconds, std::max (0.2, c.echoSeconds),
                                          std::min (60.0, 1.6 * reported + 1.0));
        // If the render still sounds at its end, rendered.seconds is only the render length and
        // the comparison below would mean nothing.
        ASSERT_FALSE (rendered.stillSounding) << c.name;

        // A host that stops there cuts nothing, and waits not much longer than the sound:
        // half as long again, plus the fixed figure of the units switched on (or a quarter second).
        double slack = 0.25;
        // The slack is the largest fixed floor among the units switched on, read back from the raw
        // values: with the reverb on and a rendered tail of 2 s, the figure may be at most 1.5 × 2
        // + 3 = 6 s.
        if (rawParam (*p, "delayRackOn") > 0.5f)
            slack = std::max (slack, 2.2);
        if (rawParam (*p, "reverbRackOn") > 0.5f)
            slack = std::max (slack, 3.0);
        if (rawParam (*p, "shortRoomMix") > 0.0f)
            slack = std::max (slack, 1.0);
        EXPECT_GE (reported, rendered.seconds) << c.name;
        EXPECT_LE (reported, 1.5 * rendered.seconds + slack) << c.name << ": rendered " << rendered.seconds;
    }
}

TEST (ProcessorTail, EndlessWhereTheFeedbackHoldsTheRepeatsUp)
{
    using namespace tailtest;

    // Feedback above unity keeps the repeats from dying away, so the figure must be infinite; a 10
    // s render then checks that the last 100 ms are still above the threshold and within 20 dB of
    // the reference.
    for (const float feedback : { 1.01f, 1.25f, 1.5f })
    {
        auto p = processorWith (48000.0, { { "delayRackOn", 1.0f }, { "delayRackTime", 300.0f }, { "delayRackFeedback", feedback } }, true);
        EXPECT_EQ (p->getTailLengthSeconds(), std::numeric_limits<double>::infinity()) << feedback;

        // Ten seconds on, the repeats are as loud as ever.
        const auto rendered = renderTail (*p, 48000.0, 1.6, 0.3, 10.0);
        EXPECT_TRUE (rendered.stillSounding) << feedback;
        EXPECT_GT (rendered.endDb, -20.0) << feedback;
    }
}

TEST (ProcessorTailConcurrency, ReadOnAnyThreadWithoutAllocating)
{
    // Hosts ask from whichever thread they like, the audio thread too.
    auto p = makeProcessor (2, 2, 48000.0, 256);
    setParam (*p, "reverbRackOn", 1.0f);
    setParam (*p, "delayRackOn", 1.0f);
    settle (*p, 2);

    std::atomic<bool> running { true };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> b (2, 256);
        juce::MidiBuffer midi;
        while (running)
        {
            b.clear();
            p->processBlock (b, midi);
        }
    });

    double shortest = 1.0e9, longest = 0.0;
    for (int i = 0; i < 200; ++i)
    {
        setParam (*p, "reverbRackDecay", (float) (i % 11) / 10.0f);
        keltav::test::AllocationCounter::start();
        const double tail = p->getTailLengthSeconds();
        keltav::test::AllocationCounter::stop();
        EXPECT_EQ (keltav::test::AllocationCounter::count(), 0);
        shortest = std::min (shortest, tail);
        longest = std::max (longest, tail);
    }
    // The flag is cleared and the thread joined before p goes out of scope.
    running = false;
    audio.join();

    // The Decay knob moved the figure on the way.
    EXPECT_GE (shortest, 3.0);
    // A shortest of at least 3 s is the reverb's floor holding at every Decay setting; a longest
    // above 14 s shows that some Decay setting raised the figure.
    EXPECT_GT (longest, 14.0);
}
