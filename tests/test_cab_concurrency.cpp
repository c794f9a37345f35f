/*
 * Stress tests for CabIrSlot across threads. An audio thread processes blocks, and in the first
 * test it also requests factory cabinets, while the message thread polls and selects or clears
 * user IRs; a third thread replaces the user bank, or the test thread re-prepares the slot. Every
 * processed sample must stay finite and within ±10. Once the requests stop, the slot must settle
 * on the last requested cabinet, checked against its normalised decoded response. The pair test
 * gives two slots one CabResponseShare and expects both to end up playing the same response
 * object.
 */
#include <gtest/gtest.h>
#include "CabTestSupport.h"
#include <thread>

using namespace cabtest;

namespace
{
// Two synthetic user responses, 600 samples at 48 kHz and 900 at 44.1 kHz, seeded from seed and
// seed + 1, so each new seed gives a bank with different contents.
ampcore::UserIRBank::List makeList (int seed)
{
    ampcore::UserIRBank::List list;
    list.push_back (makeUserIr (syntheticIr (600, seed), 48000.0, "a"));
    list.push_back (makeUserIr (syntheticIr (900, seed + 1), 44100.0, "b"));
    return list;
}
}

// The audio thread processes and requests factory cabinets (as automation does) while the
// message thread polls and changes the user choice and another thread replaces the bank.
TEST (CabIrSlotConcurrency, PollAgainstProcessWhileIndicesChange)
{
    const int count = (int) keltav::getFactoryCabs().size();
    ampcore::UserIRBank bank;
    bank.store (makeList (1));

    SlotRig rig (48000.0, 128, 64);
    rig.slot.setUserIrBank (&bank);
    rig.slot.setFactoryIndex (3);
    // The requested and the initial cabinet agree, 3, before any thread starts.
    rig.slot.loadInitial (3);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, badSamples { 0 };

    std::thread audio ([&]
    {
        juce::Random random (3);
        float samples[64];
        while (! stop.load())
        {
            for (auto& s : samples)
                s = random.nextFloat() * 2.0f - 1.0f;
            float* channels[] = { samples };
            juce::dsp::AudioBlock<float> block (channels, 1, 64);
            rig.slot.process (juce::dsp::ProcessContextReplacing<float> (block));
            for (auto s : samples)
                if (! std::isfinite (s) || std::abs (s) > 10.0f)
                    badSamples.fetch_add (1);
            // Every third block requests an index from -2 to count + 1, since nextInt (count + 4)
            // gives 0 to count + 3. Indices outside the cabinet list are requested on both sides.
            if (blocks.fetch_add (1) % 3 == 0)
                rig.slot.setFactoryIndex (random.nextInt (count + 4) - 2);
        }
    });

    std::thread host ([&]
    {
        // Up to 20 bank replacements, 5 ms apart, each built from a new seed.
        for (int i = 0; i < 20 && ! stop.load(); ++i)
        {
            bank.store (makeList (10 + i));
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    });

    juce::Random random (4);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (300);
    int polls = 0;
    // Lasts at least 300 ms and at least 3000 audio blocks, whichever comes later.
    while (std::chrono::steady_clock::now() < until || blocks.load() < 3000)
    {
        rig.slot.poll();
        ++polls;
        // nextInt (6) selects a user IR on about one poll in six and clears it on about one in
        // six; the other polls only poll.
        switch (random.nextInt (6))
        {
            case 0:  rig.slot.selectUserIr (1 + random.nextInt (3)); break;   // 3 is beyond the bank
            case 1:  rig.slot.clearUserIr(); break;
            default: break;
        }
    }
    // Both threads check stop on every loop, so they finish promptly and can be joined.
    stop.store (true);
    audio.join();
    host.join();

    EXPECT_EQ (badSamples.load(), 0);
    EXPECT_GT (polls, 10);

    // Once the requests stop, the slot settles on the last one.
    rig.slot.clearUserIr();
    rig.slot.setFactoryIndex (5);
    // Forty rounds of a poll followed by 64 processed samples, 2560 samples in all, let the slot
    // finish moving to cabinet 5 before it is measured.
    for (int i = 0; i < 40; ++i)
    {
        rig.slot.poll();
        rig.run (64);
    }
    const auto expected = normalised (decodeFactoryCab (5).samples);
    // The compared stretch starts one full response length past the current position, and 1000
    // samples are run beyond that.
    const int from = rig.position() + (int) expected.size();
    rig.run ((int) expected.size() + 1000);
    EXPECT_LT (rig.errorDb (expected, 0, from, rig.position()), -100.0);
}

// A host may prepare on another thread while the message thread keeps polling.
TEST (CabIrSlotConcurrency, PrepareAndResetAgainstPoll)
{
    CabIrSlot slot (factoryCabs());
    slot.prepare ({ 48000.0, 256, 1 });

    std::atomic<bool> stop { false };
    std::thread message ([&]
    {
        while (! stop.load())
        {
            slot.poll();
            // Cycles the requested index through 1 to 5 (for example 5 % 5 + 1 = 1), so every poll
            // sees a new request.
            slot.setFactoryIndex (slot.getRequestedFactoryIndex() % 5 + 1);
        }
    });

    for (int i = 0; i < 10; ++i)
    {
        // Sample rate alternates between 44.1 and 48 kHz, and block size cycles through 64, 128
        // and 256.
        slot.prepare ({ i % 2 == 0 ? 44100.0 : 48000.0, (juce::uint32) (64 << (i % 3)), 1 });
        slot.setFactoryIndex (2);
        slot.loadInitial (2);
        slot.reset();
    }
    stop.store (true);
    message.join();

    // After the races, one more initial load must still leave the slot initialised.
    slot.loadInitial (2);
    EXPECT_TRUE (slot.isInitialised());
}

// The processor's pair: one audio thread plays both chains' slots from one share while the
// message thread changes the cabinet for both and polls them in turn, so one slot often
// crossfades to a response the other has not taken yet.
TEST (CabIrSlotConcurrency, PairSharingResponsesWhileTheCabinetChanges)
{
    const int count = (int) keltav::getFactoryCabs().size();
    ampcore::UserIRBank bank;
    bank.store (makeList (7));

    // Both rigs take the same share, so one decoded response can serve both slots.
    auto share = std::make_shared<CabResponseShare>();
    SlotRig left (48000.0, 64, 64, 1, factoryCabs(), share), right (48000.0, 64, 64, 2, factoryCabs(), share);
    for (auto* rig : { &left, &right })
    {
        rig->slot.setUserIrBank (&bank);
        rig->slot.loadInitial (2);
    }

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, badSamples { 0 };

    std::thread audio ([&]
    {
        juce::Random random (5);
        float samples[2][32];
        while (! stop.load())
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                for (auto& s : samples[ch])
                    s = random.nextFloat() * 2.0f - 1.0f;
                float* channels[] = { samples[ch] };
                juce::dsp::AudioBlock<float> block (channels, 1, 32);
                (ch == 0 ? left : right).slot.process (juce::dsp::ProcessContextReplacing<float> (block));
                for (auto s : samples[ch])
                    if (! std::isfinite (s) || std::abs (s) > 10.0f)
                        badSamples.fetch_add (1);
            }
            blocks.fetch_add (1);
        }
    });

    juce::Random random (6);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (300);
    while (std::chrono::steady_clock::now() < until || blocks.load() < 3000)
    {
        const int index = 1 + random.nextInt (count);
        // A user IR, 1 or 2, is chosen about one time in eight; otherwise 0 stands for factory
        // only.
        const int user = random.nextInt (8) == 0 ? 1 + random.nextInt (2) : 0;
        for (auto* rig : { &left, &right })
        {
            rig->slot.setFactoryIndex (index);
            if (user > 0)
                rig->slot.selectUserIr (user);
            else if (rig->slot.getUserIrIndex() > 0)
                rig->slot.clearUserIr();
        }
        left.slot.poll();
        // The random yield between the two polls widens the window in which one slot has taken the
        // new response and the other has not.
        if (random.nextBool())
            std::this_thread::yield();
        right.slot.poll();
    }
    stop.store (true);
    audio.join();
    EXPECT_EQ (badSamples.load(), 0);

    // Once the requests stop, both settle on the last one, from one copy.
    for (auto* rig : { &left, &right })
    {
        rig->slot.clearUserIr();
        rig->slot.setFactoryIndex (5);
    }
    for (int i = 0; i < 40; ++i)
    {
        for (auto* rig : { &left, &right })
        {
            rig->slot.poll();
            rig->run (64);
        }
    }
    // Pointer equality: both slots play the same object from the share, not two copies.
    EXPECT_EQ (left.slot.getPlayingResponse(), right.slot.getPlayingResponse());

    const auto expected = normalised (decodeFactoryCab (5).samples);
    const int from = right.position() + (int) expected.size();
    right.run ((int) expected.size() + 1000);
    EXPECT_LT (right.errorDb (expected, 0, from, right.position()), -100.0);
}
