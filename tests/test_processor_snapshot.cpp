// Parameter snapshot: the listener's dirty groups, the full-update counter and what the
// snapshot rebuild reads.

#include "ProcessorTestSupport.h"
#include "dsp/core/EngineParams.h"

using namespace keltav::test;

namespace
{
    using G = Probe::Group;

    // Walks indices 0 to numGroups - 1 in order and keeps each group whose flag is set, so the
    // result is in enum order and an expected vector must be written in that same order to compare
    // equal.
    std::vector<G> dirtyGroups (KelTavAmpAudioProcessor& p)
    {
        std::vector<G> set;
        for (int g = 0; g < Probe::numGroups; ++g)
            if (Probe::dirty (p, (G) g).load())
                set.push_back ((G) g);
        return set;
    }
}

// Each ID goes through parameterChanged on a processor whose flags were just cleared, so the
// groups seen afterwards come from that one call; every row, whatever its group, must also raise
// presetCheckPending.
TEST (ProcessorSnapshot, ParameterIdsMapToTheirDirtyGroups)
{
    struct Case
    {
        const char* id;
        std::vector<G> groups;
    };

    // Neighbouring IDs can land in different groups, as unmudThresh in eq but unmudOn in general,
    // and a row naming one group also asserts that no other group was raised.
    const Case cases[] = {
        { "eq1k", { G::eq } },
        { "eq60", { G::eq } },
        { "cabEqBypass", { G::eq } },
        { "cabEqHPF", { G::eq } },
        { "unmudThresh", { G::eq } },
        { "unmudOn", { G::general } },
        { "ampCh1HPF", { G::ampHpf } },
        { "ampCh2HPF", { G::ampHpf } },
        { "delayRackTime", { G::rackGroup } },
        { "reverbRackOn", { G::rackGroup } },
        { "chorusRackRate", { G::rackGroup } },
        { "ampCh1Bass", { G::tone } },
        { "ampCh2Treble", { G::tone } },
        { "ampCh1Presence", { G::presenceDepth } },
        { "ampCh2Depth", { G::presenceDepth } },
        { "shortRoomMix", { G::cab } },
        { "cabBlend", { G::cab } },
        { "cabBypass", { G::cab } },
        { "cab1Vol", { G::cab } },
        { "cab2Index", { G::cab } },
        { "tabBypassCab", { G::general } },
        { "tabBypassSfx", { G::general } },
        { "monoStereoMode", { G::general } },
        { "safeMode", { G::general } },
        { "inputGain", { G::general } },
        { "gateThreshold", { G::general } },
        { "vaderPedalDrive", { G::general } },
        { "ampCh1Vol1", { G::general } },
        { "channelSwitch", { G::general } },
    };

    auto p = makeProcessor (2, 2);
    for (const auto& c : cases)
    {
        // Clearing both the dirty flags and presetCheckPending before each call keeps a flag left
        // by an earlier row from passing the checks below.
        Probe::clearDirty (*p);
        p->presetCheckPending.store (false);
        p->parameterChanged (c.id, 0.0f);
        EXPECT_EQ (dirtyGroups (*p), c.groups) << c.id;
        EXPECT_TRUE (p->presetCheckPending.load()) << c.id;
    }
}

TEST (ProcessorSnapshot, CabinetIndexChangeRequestsBothChainsAndAnUpdate)
{
    auto p = makeProcessor (2, 2);
    // Two blocks run before the flags are cleared, so only what the index change raises is left to
    // check.
    settle (*p, 2);
    Probe::clearDirty (*p);

    // From another thread the request is left to the timer instead of posting a message.
    onAudioThread ([&] { p->parameterChanged ("cab2Index", 0.0f); });
    EXPECT_TRUE (Probe::dirty (*p, G::cab).load());
    EXPECT_TRUE (Probe::asyncUpdateWanted (*p));
    // The timer tick serves the request the audio-thread call left behind; the check after it
    // expects the wanted flag gone.
    Probe::timerTick (*p);
    EXPECT_FALSE (Probe::asyncUpdateWanted (*p));
}

// Right after makeProcessor the full-update counter is 16. Tracing the table: 512 samples take it
// to 15, 1000 samples (split inside into two runs) only to 14, an empty block leaves 14, 2048
// samples give 13 and a single sample 12.
TEST (ProcessorSnapshot, PendingFullUpdatesFallByOnePerHostBlock)
{
    auto p = makeProcessor (2, 2, 48000.0, 512);
    EXPECT_EQ (Probe::pending (*p).load(), 16);

    juce::MidiBuffer midi;
    struct Step
    {
        int blockSize;
        int pendingAfter;
    };
    // Split blocks count once; empty blocks not at all.
    const Step steps[] = { { 512, 15 }, { 1000, 14 }, { 0, 14 }, { 2048, 13 }, { 1, 12 } };
    for (const auto& s : steps)
    {
        juce::AudioBuffer<float> b (2, s.blockSize);
        b.clear();
        p->processBlock (b, midi);
        EXPECT_EQ (Probe::pending (*p).load(), s.pendingAfter) << s.blockSize;
    }

    // Thirty more blocks are more than the 12 still pending, and the count stops at 0 rather than
    // going below it.
    settle (*p, 2, 30);
    EXPECT_EQ (Probe::pending (*p).load(), 0);

    // Restoring state puts the counter back to 16 and raises six groups; ampHpf is not among them.
    p->markRestoredStateDirty();
    EXPECT_EQ (Probe::pending (*p).load(), 16);
    EXPECT_EQ (dirtyGroups (*p), (std::vector<G> { G::general, G::tone, G::presenceDepth, G::cab, G::eq, G::rackGroup }));

    // Releasing resources drops any outstanding full updates to zero.
    p->releaseResources();
    EXPECT_EQ (Probe::pending (*p).load(), 0);
}

TEST (ProcessorSnapshot, RebuildReadsTheSelectedChannelAndAppliesOverrides)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, float>> settings;
        int ins, outs;
        std::function<void (const EngineParams&)> check;
    };

    // With channelSwitch at 0, ampKnob1 and ampKnob2 come from ampCh1Vol1 and ampCh1Vol2 (2 and
    // 3); at 1 they come from ampCh2Gain and ampCh2Bloom (8 and 9). Both rows set the other
    // channel too, so a read from the wrong channel gives a wrong number. In the HPF row channel
    // 1's filter is off, so the true comes from channel 2's untouched default.
    const Case cases[] = {
        { "clean channel reads CLEAN knobs", { { "ampCh1Vol1", 2.0f }, { "ampCh2Gain", 8.0f }, { "ampCh1Vol2", 3.0f }, { "ampCh2Bloom", 9.0f } }, 2, 2,
          [] (const EngineParams& e) { EXPECT_FLOAT_EQ (e.ampKnob1, 2.0f); EXPECT_FLOAT_EQ (e.ampKnob2, 3.0f); } },
        { "crunch channel reads CRUNCH knobs", { { "channelSwitch", 1.0f }, { "ampCh1Vol1", 2.0f }, { "ampCh2Gain", 8.0f }, { "ampCh1Vol2", 3.0f }, { "ampCh2Bloom", 9.0f } }, 2, 2,
          [] (const EngineParams& e) { EXPECT_TRUE (e.channelSwitch); EXPECT_FLOAT_EQ (e.ampKnob1, 8.0f); EXPECT_FLOAT_EQ (e.ampKnob2, 9.0f); } },
        { "sag of the other channel is ignored", { { "ampCh2SagOn", 1.0f } }, 2, 2,
          [] (const EngineParams& e) { EXPECT_EQ (e.sagAmount, 0.0f); } },
        { "sag of the selected channel", { { "ampCh2SagOn", 1.0f }, { "channelSwitch", 1.0f } }, 2, 2,
          [] (const EngineParams& e) { EXPECT_EQ (e.sagAmount, 5.25f); } },
        { "amp HPF follows the selected channel", { { "ampCh1HPF", 0.0f }, { "channelSwitch", 1.0f } }, 2, 2,
          [] (const EngineParams& e) { EXPECT_TRUE (e.ampHPF); } },
        { "channel outputs are both read", { { "ampCh1Output", -4.0f }, { "ampCh2Output", 5.0f } }, 2, 2,
          [] (const EngineParams& e) { EXPECT_FLOAT_EQ (e.ampCh1Output, -4.0f); EXPECT_FLOAT_EQ (e.ampCh2Output, 5.0f); } },
        { "mono in and out turns the stereo delay off", { { "delayRackStereoMode", 1.0f } }, 1, 1,
          [] (const EngineParams& e) { EXPECT_FALSE (e.delayRackStereoMode); } },
        { "mono in, stereo out keeps the stereo delay", { { "delayRackStereoMode", 1.0f } }, 1, 2,
          [] (const EngineParams& e) { EXPECT_TRUE (e.delayRackStereoMode); } },
        { "racks bypass turns the effects off", { { "delayRackOn", 1.0f }, { "reverbRackOn", 1.0f }, { "chorusRackOn", 1.0f }, { "tabBypassSfx", 1.0f } }, 2, 2,
          [] (const EngineParams& e) { EXPECT_FALSE (e.delayRackOn); EXPECT_FALSE (e.reverbRackOn); EXPECT_FALSE (e.chorusRackOn); } },
        { "cabs bypass bypasses the cabinets", { { "tabBypassCab", 1.0f } }, 2, 2,
          [] (const EngineParams& e) { EXPECT_TRUE (e.cabBypass); } },
        { "pedals bypass turns the pedals off", { { "snapPedalOn", 1.0f }, { "durudeziPedalOn", 1.0f }, { "vaderPedalOn", 1.0f }, { "tabBypassPedals", 1.0f } }, 2, 2,
          [] (const EngineParams& e) { EXPECT_FALSE (e.snapPedalOn); EXPECT_FALSE (e.durudeziPedalOn); EXPECT_FALSE (e.vaderPedalOn); } },
        { "indices are rounded", { { "cab1Index", 4.0f }, { "delayRackDivision", 8.0f } }, 2, 2,
          [] (const EngineParams& e) { EXPECT_EQ (e.cab1Index, 4); EXPECT_EQ (e.delayRackDivision, 8); } },
    };

    // The three processors are built once and reused; resetToDefaults before each case keeps one
    // case's settings out of the next.
    auto stereo = makeProcessor (2, 2, 48000.0, 512, false);
    auto mono = makeProcessor (1, 1, 48000.0, 512, false);
    auto monoToStereo = makeProcessor (1, 2, 48000.0, 512, false);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // One output picks the mono processor whatever the input count; otherwise one input picks
        // mono-to-stereo, else stereo. The two delay rows differ only in this choice.
        auto& p = c.outs == 1 ? *mono : (c.ins == 1 ? *monoToStereo : *stereo);
        resetToDefaults (p);
        for (const auto& [id, v] : c.settings)
            setParam (p, id, v);
        Probe::updateEngineParams (p);
        c.check (Probe::params (p));
    }
}

// hostStarted is true only on the rebuild where playing turns from false to true. The table goes
// stopped, started (true), playing twice (false), stopped, then started again (true), while
// hostPlaying follows the play head every time.
TEST (ProcessorSnapshot, HostStartedOnlyOnTheFirstRebuildAfterTheTransportStarts)
{
    auto p = makeProcessor (2, 2);
    TestPlayHead head;
    p->setPlayHead (&head);

    const struct { bool playing; bool started; } steps[] = {
        { false, false }, { true, true }, { true, false }, { true, false }, { false, false }, { true, true },
    };

    for (const auto& s : steps)
    {
        head.playing = s.playing;
        Probe::updateEngineParams (*p);
        EXPECT_EQ (Probe::params (*p).hostPlaying, s.playing);
        EXPECT_EQ (Probe::params (*p).hostStarted, s.started);
    }
    // The play head lives on this test's stack, so it is detached before it goes out of scope.
    p->setPlayHead (nullptr);
}

// A NaN stored straight into the raw atomic goes round the parameter's range; the rebuild must
// leave delayRackFeedback at 0.3 rather than copy the NaN.
TEST (ProcessorSnapshot, NonFiniteRawValuesKeepTheFallback)
{
    auto p = makeProcessor (2, 2);
    auto* raw = p->parameters.getRawParameterValue ("delayRackFeedback");
    ASSERT_NE (raw, nullptr);
    raw->store (std::numeric_limits<float>::quiet_NaN());
    Probe::updateEngineParams (*p);
    EXPECT_FLOAT_EQ (Probe::params (*p).delayRackFeedback, 0.3f);
}

TEST (ProcessorSnapshot, StateRestoredWhilePlayingShortBlocksIsTakenOneBlockLater)
{
    // Output gain in the snapshot after each block, from -12 dB towards the restored 0 dB.
    struct Case { const char* name; double rate; int block; bool offline; bool playedBefore; bool deferred; };
    // Put off are realtime blocks that come after earlier playing and are short: 32 samples are
    // about 0.33 ms at 96 kHz and 0.73 ms at 44.1 kHz. Taken at once are 64 samples at 48 kHz
    // (1.33 ms), 512 samples, offline rendering and the first block after a prepare.
    const Case cases[] = {
        { "96 kHz / 32",               96000.0, 32,  false, true,  true },
        { "44.1 kHz / 32",             44100.0, 32,  false, true,  true },
        { "48 kHz / 64, over 1 ms",    48000.0, 64,  false, true,  false },
        { "48 kHz / 512",              48000.0, 512, false, true,  false },
        { "offline",                   96000.0, 32,  true,  true,  false },
        { "first block after prepare", 96000.0, 32,  false, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = makeProcessor (2, 2, c.rate, c.block);
        p->setNonRealtime (c.offline);

        // The state is captured before outputGain moves to -12 dB, so restoring it brings back the
        // starting 0 dB.
        juce::MemoryBlock restored;
        p->getStateInformation (restored);
        setParam (*p, "outputGain", -12.0f);
        settle (*p, 2, 20, c.block);
        // Preparing again here makes the restore land on the first block after a prepare.
        if (! c.playedBefore)
            p->prepareToPlay (c.rate, c.block);
        ASSERT_FLOAT_EQ (Probe::params (*p).outputGain, -12.0f);

        p->setStateInformation (restored.getData(), (int) restored.getSize());
        settle (*p, 2, 1, c.block);
        // When put off, the first block still shows -12 dB and the counter stays at the 16 the
        // restore set; when taken, the block shows 0 dB and the counter is already down to 15. One
        // block later both paths show 0 dB, with 15 or 14 left.
        EXPECT_FLOAT_EQ (Probe::params (*p).outputGain, c.deferred ? -12.0f : 0.0f);
        EXPECT_EQ (Probe::pending (*p).load(), c.deferred ? 16 : 15);
        settle (*p, 2, 1, c.block);
        EXPECT_FLOAT_EQ (Probe::params (*p).outputGain, 0.0f);
        EXPECT_EQ (Probe::pending (*p).load(), c.deferred ? 15 : 14);
    }
}

TEST (ProcessorSnapshot, RestoresBeforeEveryBlockAreNeverPutOffTwiceInARow)
{
    auto p = makeProcessor (2, 2, 96000.0, 32);
    settle (*p, 2, 20, 32);

    // states[0] holds -6 dB and states[1] -3 dB; after the loop the live value is -3 dB, which the
    // first block below still shows.
    juce::MemoryBlock states[2];
    for (int k = 0; k < 2; ++k)
    {
        setParam (*p, "outputGain", k == 0 ? -6.0f : -3.0f);
        p->getStateInformation (states[k]);
    }
    settle (*p, 2, 20, 32);

    // Each block hears a restore just before it (-6 dB twice, then -3 dB twice): every
    // other one is put off, and the next block takes it.
    const float taken[] = { -3.0f, -6.0f, -6.0f, -3.0f };
    // Tracing the table: block 0's restore of -6 is put off, so -3 stays; block 1 may not put off
    // again and takes -6; block 2's restore of -3 is put off, leaving -6; block 3 takes -3.
    for (int i = 0; i < 4; ++i)
    {
        const auto& s = states[i / 2];
        p->setStateInformation (s.getData(), (int) s.getSize());
        settle (*p, 2, 1, 32);
        EXPECT_FLOAT_EQ (Probe::params (*p).outputGain, taken[i]) << "block " << i;
    }
}
