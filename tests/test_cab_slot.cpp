/*
 * Tests CabIrSlot through SlotRig: a slot is prepared for a rate and block sizes, given a factory
 * cabinet or an entry of a UserIRBank, and its output is held against direct convolution with the
 * normalised response, as an error in dB. Requests (setFactoryIndex, selectUserIr, clearUserIr, a
 * replaced bank) take effect only at poll(), which starts a crossfade of getCrossfadeLength()
 * samples, while loadInitial() starts a 50 ms fade-in from silence. The checks therefore leave out
 * the fade or crossfade window and measure only after it. SignFlipRig plays +1 and -1 impulses
 * under a constant input, so its output reads the crossfade's weights directly.
 */
#include <gtest/gtest.h>
#include "CabTestSupport.h"

using namespace cabtest;
using Signal = SlotRig::Signal;

namespace
{
// Empty fixture; it only groups the slot tests under one name.
class CabIrSlotTest : public ::testing::Test {};

// Factory cabinets whose files are at the given rate, so that no resampling stands
// between the file and the reference.
std::vector<int> factoryCabsAt (double rate)
{
    std::vector<int> result;
    // Factory indices run from 1 to the list's size, and the rate must match exactly, so only
    // files decoded at that very rate are kept.
    for (int i = 1; i <= (int) keltav::getFactoryCabs().size(); ++i)
        if (decodeFactoryCab (i).sampleRate == rate)
            result.push_back (i);
    return result;
}

// 50 ms, truncated: 2400 samples at 48 kHz, 2205 at 44.1 kHz.
int fadeInSamples (double fs) { return (int) (0.05 * fs); }

// A settled slot playing a +impulse user response under a constant input, with a -impulse
// as the other entry: the output of a change to it reads the crossfade's window directly.
struct SignFlipRig
{
    // The bank is filled before the slot is pointed at it, and entry 1 is selected before
    // loadInitial, so the first load plays the user response; running one block past the fade-in
    // leaves the output settled at +0.125 under the dc input.
    SignFlipRig()
    {
        ampcore::UserIRBank::List list;
        list.push_back (makeUserIr ({ 1.0 }, 48000.0, "plus"));
        list.push_back (makeUserIr ({ -1.0 }, 48000.0, "minus"));
        bank.store (std::move (list));

        rig.slot.setUserIrBank (&bank);
        rig.slot.selectUserIr (1);
        rig.slot.loadInitial (1);
        rig.run (fadeInSamples (48000.0) + 64, Signal::dc);
    }

    // Declared ahead of rig, so it is built first and destroyed last.
    ampcore::UserIRBank bank;   // outlives the slot that reads it
    // 64-sample blocks at 48 kHz: the 240-sample crossfade spans four blocks, ending inside the
    // fourth.
    SlotRig rig { 48000.0, 64, 64 };
};

// Runs a settled slot until the crossfade started by the last poll is over plus `after`
// samples, and gives the error against the response fed from the crossfade's start.
double errorAfterChange (SlotRig& rig, const std::vector<double>& ir, int after)
{
    // Samples inside the crossfade mix the old and new responses, so the comparison starts at
    // `settled`, while the reference is fed from `start`, when the new response began hearing
    // input.
    const int start = rig.position();
    const int settled = start + rig.slot.getCrossfadeLength();
    rig.run (rig.slot.getCrossfadeLength() + after);
    return rig.errorDb (ir, start, settled, rig.position());
}
}

TEST_F (CabIrSlotTest, OutputEqualsDirectConvolutionWithNormalisedResponse)
{
    const auto cabs48 = factoryCabsAt (48000.0);
    ASSERT_FALSE (cabs48.empty());

    struct Case { const char* name; double fs; int maxBlock; int block; int factoryIndex; int userLength; };
    // Factory cabinets come from files at 48 kHz and the user responses are made at the slot's own
    // rate, so no resampling stands between response and reference; odd blocks of 37 and host
    // blocks as long as maxBlock test the partitioning.
    const Case cases[] = {
        { "factory, small blocks",             48000.0, 512,  100,  cabs48.front(), 0 },
        { "factory, host blocks beyond engine", 48000.0, 2048, 2048, cabs48.back(), 0 },
        { "user at 44.1 kHz, odd blocks",      44100.0, 300,  37,   0, 3000 },
        { "user, long response",               48000.0, 128,  128,  0, 22050 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SlotRig rig (c.fs, c.maxBlock, c.block);
        std::vector<double> expected;
        ampcore::UserIRBank bank;

        // A factory index of 0 marks a user case.
        if (c.factoryIndex > 0)
        {
            expected = normalised (decodeFactoryCab (c.factoryIndex).samples);
            rig.slot.loadInitial (c.factoryIndex);
        }
        else
        {
            const auto raw = syntheticIr (c.userLength, 7);
            expected = normalised (raw);
            ampcore::UserIRBank::List list;
            list.push_back (makeUserIr (raw, c.fs, "synthetic"));
            bank.store (std::move (list));
            rig.slot.setUserIrBank (&bank);
            // With a user entry selected, the user response plays whatever factory index
            // loadInitial is given.
            rig.slot.selectUserIr (1);
            rig.slot.loadInitial (1);
        }

        const int fade = fadeInSamples (c.fs);
        rig.run (fade + 3000);
        // The fade-in starts at sample 0, so the reference is fed from 0 and compared only once it
        // has ended.
        EXPECT_LT (rig.errorDb (expected, 0, fade, rig.position()), -100.0);
    }
}

TEST_F (CabIrSlotTest, SilentBeforeFirstLoadAndAfterResetUntilLoaded)
{
    SlotRig rig (48000.0, 256, 64);
    const auto silentSince = [&rig] (int from)
    {
        for (int i = from; i < rig.position(); ++i)
            if (rig.output[(size_t) i] != 0.0f)
                return false;
        return true;
    };

    // Before any load the output is exactly zero, not merely quiet.
    rig.run (4096);
    EXPECT_TRUE (silentSince (0));

    rig.slot.poll();                // an unloaded slot loads its requested cabinet
    rig.run (fadeInSamples (48000.0) + 1024);
    EXPECT_FALSE (silentSince (rig.position() - 1024));

    // After reset only loadInitial brings sound back; no poll comes between.
    rig.slot.reset();
    const int mark = rig.position();
    rig.run (4096);
    EXPECT_TRUE (silentSince (mark));

    rig.slot.loadInitial (3);
    rig.run (fadeInSamples (48000.0) + 1024);
    EXPECT_FALSE (silentSince (rig.position() - 1024));
}

TEST_F (CabIrSlotTest, FadeInRisesLinearlyOverFiftyMilliseconds)
{
    for (const double fs : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (fs);
        ampcore::UserIRBank bank;
        ampcore::UserIRBank::List list;
        list.push_back (makeUserIr ({ 1.0 }, fs, "impulse"));   // plays 0.125 x input once normalised
        bank.store (std::move (list));

        SlotRig rig (fs, 512, 512);
        rig.slot.setUserIrBank (&bank);
        rig.slot.selectUserIr (1);
        rig.slot.loadInitial (1);
        // A dc input makes each output sample the current gain times 0.125.
        rig.run (fadeInSamples (fs) + 1000, Signal::dc);

        const int length = fadeInSamples (fs);
        // The ramp is i / length, so sample 0 is silent.
        EXPECT_EQ (rig.output[0], 0.0f);
        double worst = 0.0;
        for (int i = 0; i < rig.position(); ++i)
        {
            const double gain = rig.output[(size_t) i] / 0.125;
            const double expected = std::min (1.0, (double) i / length);
            worst = std::max (worst, std::abs (gain - expected));
        }
        EXPECT_LT (worst, 1e-4);
        // At 48 kHz, sample 2399 carries 2399/2400 of the gain and sample 2400 the full gain.
        EXPECT_NEAR (rig.output[(size_t) length - 1] / 0.125, (length - 1.0) / length, 1e-4);
        EXPECT_NEAR (rig.output[(size_t) length] / 0.125, 1.0, 1e-5);
    }
}

TEST_F (CabIrSlotTest, ChangeCrossfadesWithRaisedCosineOverFiveMilliseconds)
{
    SignFlipRig flip;
    auto& rig = flip.rig;
    // 5 ms at 48 kHz.
    const int length = rig.slot.getCrossfadeLength();
    EXPECT_EQ (length, 240);

    rig.slot.selectUserIr (2);
    rig.slot.poll();
    const int start = rig.position();
    rig.run (4 * 64, Signal::dc);

    double worst = 0.0;
    for (int i = 0; i < 4 * 64; ++i)
    {
        // Maps +0.125 (old response only) to 0 and -0.125 (new only) to 1, the weight given to the
        // new response.
        const double a = (0.125 - rig.output[(size_t) (start + i)]) / 0.25;
        // Raised cosine: weight 0 at i = 0, 0.5 at i = 120, and 1 from i = 240 on.
        const double expected = i < length ? 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * i / length) : 1.0;
        worst = std::max (worst, std::abs (a - expected));
    }
    EXPECT_LT (worst, 1e-5);

    // Four blocks of 64 finish it: the very next change starts its own crossfade at once.
    rig.slot.selectUserIr (1);
    rig.slot.poll();
    rig.run (64, Signal::dc);
    // The new crossfade's first sample still has weight 0 for its own new response, so it plays
    // the -impulse alone.
    EXPECT_NEAR (rig.output[(size_t) start + 256], -0.125, 1e-6);
    // By sample 63 the weight is 0.5 - 0.5 cos(pi * 63 / 240), about 0.16, so the output has risen
    // to about -0.085.
    EXPECT_GT (rig.output[(size_t) start + 256 + 63], -0.125 + 0.01);
}

TEST_F (CabIrSlotTest, HeldSwitchWaitsTheCallsAskedAndNeverLonger)
{
    // The output leaves +0.125 on the crossfade's second sample: its start block reads off.
    // Each entry holds that many calls before the block (0: none).
    struct Case { const char* name; std::vector<int> heldBefore; int startBlock; };
    // As the cases show, a hold given while the switch waits does not push it past the calls first
    // asked ({ 2, 2, 2, 2 } still starts at block 2), and one given after the crossfade began
    // changes nothing.
    const Case cases[] = {
        { "not held",                        { 0, 0, 0, 0 }, 0 },
        { "held once",                       { 1, 0, 0, 0 }, 1 },
        { "held before every block",         { 1, 1, 1, 1 }, 1 },
        { "held only after starting",        { 0, 1, 1, 1 }, 0 },
        { "held for two",                    { 2, 0, 0, 0 }, 2 },
        { "held for two, then every block",  { 2, 1, 1, 1 }, 2 },
        { "held for two every block",        { 2, 2, 2, 2 }, 2 },
        { "held for two only after starting",{ 0, 2, 2, 2 }, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SignFlipRig flip;
        auto& rig = flip.rig;
        rig.slot.selectUserIr (2);
        rig.slot.poll();
        const int start = rig.position();
        for (const int held : c.heldBefore)
        {
            // The hold is asked just before that block's process call.
            if (held > 0)
                rig.slot.holdSwitch (held);
            rig.run (64, Signal::dc);
        }

        int moved = -1;
        for (int i = 0; i < 4 * 64 && moved < 0; ++i)
            if (std::abs (rig.output[(size_t) (start + i)] - 0.125f) > 1.0e-6f)
                moved = i;
        // The crossfade's first sample has weight 0, so the output first moves one sample into the
        // start block.
        EXPECT_EQ (moved, 64 * c.startBlock + 1);
    }
}

TEST_F (CabIrSlotTest, EveryChangeLandsOnTheRequestedResponseWithNoTraceOfEarlierOnes)
{
    const auto cabs = factoryCabsAt (48000.0);
    ASSERT_GE (cabs.size(), 4u);

    ampcore::UserIRBank bank;
    ampcore::UserIRBank::List list;
    const auto user1 = syntheticIr (1500, 11), user2 = syntheticIr (2500, 12);
    list.push_back (makeUserIr (user1, 48000.0, "one"));
    list.push_back (makeUserIr (user2, 48000.0, "two"));
    bank.store (std::move (list));

    SlotRig rig (48000.0, 1024, 64);
    rig.slot.setUserIrBank (&bank);
    rig.slot.loadInitial (cabs[0]);
    // The first change comes right as the fade-in ends.
    rig.run (fadeInSamples (48000.0));

    struct Step { int factory; int user; };   // user -1 leaves the user choice alone
    const Step steps[] = { { cabs[1], -1 }, { cabs[2], -1 }, { cabs[3], 1 }, { cabs[3], 0 },
                           { cabs[0], 2 }, { cabs[0], 0 }, { cabs[2], -1 } };

    for (const auto& step : steps)
    {
        // Every step sets the factory index, but it is heard only when no user entry is selected.
        rig.slot.setFactoryIndex (step.factory);
        if (step.user > 0) rig.slot.selectUserIr (step.user);
        if (step.user == 0) rig.slot.clearUserIr();
        rig.slot.poll();

        const auto expected = step.user > 0 ? normalised (step.user == 1 ? user1 : user2)
                                            : normalised (decodeFactoryCab (step.factory).samples);
        SCOPED_TRACE (testing::Message() << "factory " << step.factory << " user " << step.user);
        // The reference is fed only from the change, so any tail of an earlier response still
        // sounding after the crossfade would show as error.
        EXPECT_LT (errorAfterChange (rig, expected, 1200), -100.0);
    }
}

TEST_F (CabIrSlotTest, RequestReturningToLoadedIndexCausesNoLoad)
{
    // A reload would restart the convolution without its history, so the output would
    // leave the one of a slot that never saw the requests.
    SlotRig rig (48000.0, 256, 128, 5), twin (48000.0, 256, 128, 5);
    rig.slot.loadInitial (2);
    twin.slot.loadInitial (2);
    rig.run (3000);
    twin.run (3000);

    // Only the request standing at poll counts: it names the loaded cabinet, so neither poll loads
    // anything.
    rig.slot.setFactoryIndex (9);
    rig.slot.setFactoryIndex (2);
    rig.slot.poll();
    rig.slot.poll();
    rig.run (6000);
    twin.run (6000);
    // Bitwise equal, so the convolution history was kept.
    EXPECT_EQ (rig.output, twin.output);
}

TEST_F (CabIrSlotTest, UserAndFactorySwitching)
{
    const auto cabs = factoryCabsAt (48000.0);
    ASSERT_GE (cabs.size(), 2u);
    const auto factoryA = normalised (decodeFactoryCab (cabs[0]).samples);
    const auto factoryB = normalised (decodeFactoryCab (cabs[1]).samples);
    const auto userRaw = syntheticIr (2000, 21), replacedRaw = syntheticIr (1800, 22);
    const auto user = normalised (userRaw), replaced = normalised (replacedRaw);

    ampcore::UserIRBank bank;
    {
        ampcore::UserIRBank::List list;
        list.push_back (makeUserIr (userRaw, 48000.0, "user"));
        bank.store (std::move (list));
    }

    SlotRig rig (48000.0, 128, 128);
    rig.slot.setUserIrBank (&bank);
    rig.slot.loadInitial (cabs[0]);
    rig.run (fadeInSamples (48000.0) + 500);
    EXPECT_LT (rig.errorDb (factoryA, 0, fadeInSamples (48000.0), rig.position()), -100.0);

    rig.slot.selectUserIr (1);
    rig.slot.poll();
    int start = rig.position();
    EXPECT_LT (errorAfterChange (rig, user, 2500), -100.0);

    // A factory change while the user response plays changes nothing yet...
    rig.slot.setFactoryIndex (cabs[1]);
    rig.slot.poll();
    int from = rig.position();
    rig.run (2000);
    // The reference still starts at the user response's own crossfade, so this passes only if the
    // user response kept playing uninterrupted.
    EXPECT_LT (rig.errorDb (user, start, from, rig.position()), -100.0);

    // ...and clearing the user response goes straight to it, with one crossfade.
    rig.slot.clearUserIr();
    rig.slot.poll();
    start = rig.position();
    EXPECT_LT (errorAfterChange (rig, factoryB, 2500), -100.0);
    // A poll with nothing pending starts no crossfade: the factory response keeps its history from
    // `start`.
    rig.slot.poll();
    from = rig.position();
    rig.run (3000);
    EXPECT_LT (rig.errorDb (factoryB, start, from, rig.position()), -100.0);

    // Selecting the same entry again is a new request and reloads it.
    rig.slot.selectUserIr (1);
    rig.slot.poll();
    rig.run (3000);
    rig.slot.selectUserIr (1);
    // The reference is fed only from this second select, so the check needs the convolution
    // restarted here.
    rig.slot.poll();
    EXPECT_LT (errorAfterChange (rig, user, 2500), -100.0);

    // A replaced bank reloads the selected entry from the new list.
    {
        ampcore::UserIRBank::List list;
        list.push_back (makeUserIr (replacedRaw, 48000.0, "replaced"));
        bank.store (std::move (list));
    }
    // No new selection: storing the list is enough for the next poll to reload entry 1.
    rig.slot.poll();
    start = rig.position();
    EXPECT_LT (errorAfterChange (rig, replaced, 2500), -100.0);

    // An entry beyond the bank leaves the playing response in place.
    rig.slot.selectUserIr (4);
    rig.slot.poll();
    from = rig.position();
    rig.run (2000);
    EXPECT_LT (rig.errorDb (replaced, start, from, rig.position()), -100.0);
}

TEST_F (CabIrSlotTest, FactoryIndexClampsToTheList)
{
    const int count = (int) keltav::getFactoryCabs().size();
    struct Case { int requested; int expected; };
    // Indices below 1 clamp to the first cabinet and those past the list to the last, e.g. count +
    // 1 and 1000 both play cabinet `count`.
    const Case cases[] = { { 0, 1 }, { -3, 1 }, { count + 1, count }, { 1000, count } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.requested);
        // Through a change request...
        SlotRig rig (48000.0, 128, 128, 3), twin (48000.0, 128, 128, 3);
        rig.slot.loadInitial (2);
        twin.slot.loadInitial (2);
        rig.run (2000);
        twin.run (2000);
        rig.slot.setFactoryIndex (c.requested);
        twin.slot.setFactoryIndex (c.expected);
        rig.slot.poll();
        twin.slot.poll();
        rig.run (3000);
        twin.run (3000);
        // Rig and twin are set up the same way, so equal outputs mean the clamped request loaded
        // the same cabinet.
        EXPECT_EQ (rig.output, twin.output);

        // ...and through the initial load.
        SlotRig first (48000.0, 128, 128, 4), second (48000.0, 128, 128, 4);
        first.slot.loadInitial (c.requested);
        second.slot.loadInitial (c.expected);
        first.run (3000);
        second.run (3000);
        EXPECT_EQ (first.output, second.output);
    }

    // The change request really does switch cabinets.
    SlotRig rig (48000.0, 128, 128, 3), twin (48000.0, 128, 128, 3);
    rig.slot.loadInitial (1);
    twin.slot.loadInitial (2);
    rig.run (3000);
    twin.run (3000);
    // Different cabinets give different output, so the equalities above are not trivial.
    EXPECT_NE (rig.output, twin.output);
}

TEST_F (CabIrSlotTest, EmptyFactoryListPassesTheSignalThrough)
{
    // An empty factory source: the requested index has no cabinet to load.
    SlotRig rig (48000.0, 256, 256, 1, FactoryCabSource {});
    rig.slot.loadInitial (4);
    rig.run (fadeInSamples (48000.0) + 2000);

    double worst = 0.0;
    // The check starts after the fade-in, when output must equal input to within 1e-6.
    for (int i = fadeInSamples (48000.0); i < rig.position(); ++i)
        worst = std::max (worst, (double) std::abs (rig.output[(size_t) i] - rig.input[(size_t) i]));
    EXPECT_LT (worst, 1e-6);
}

// A cabinet plays at the same level at every processing rate, whatever the rate of its
// file: a 1 kHz sine and noise band-limited to 100 Hz - 5 kHz (random-phase partials, the
// same signal at every rate) measured after the slot has settled, against 48 kHz.
TEST_F (CabIrSlotTest, LevelDoesNotDependOnTheProcessingRate)
{
    const auto cabs44 = factoryCabsAt (44100.0), cabs48 = factoryCabsAt (48000.0);
    ASSERT_FALSE (cabs44.empty());
    ASSERT_FALSE (cabs48.empty());
    const int cabs[] = { cabs44.front(), cabs44.back(), cabs48.front(), cabs48.back() };

    struct Partial { double hz, phase; };
    std::vector<Partial> band;
    juce::Random random (31);
    // 120 log-spaced partials: k = 0 gives 100 Hz and k = 119 gives 100 x 50 = 5 kHz; the seeded
    // phases fix one signal that is then computed from time, not sample index, at each rate.
    for (int k = 0; k < 120; ++k)
        band.push_back ({ 100.0 * std::pow (50.0, k / 119.0), random.nextDouble() * juce::MathConstants<double>::twoPi });

    const auto levelDb = [&] (int cab, double fs, bool noise)
    {
        CabIrSlot slot;
        const int block = 256;
        // A fresh slot per measurement, so no state carries over between rates.
        slot.prepare ({ fs, (juce::uint32) block, 1 });
        slot.loadInitial (cab);

        // 1.2 s of signal, measured over the last 0.6 s, well after the 50 ms fade-in; at 48 kHz
        // that is samples 28800 to 57599.
        const int length = (int) (1.2 * fs), from = (int) (0.6 * fs);
        std::vector<float> buffer ((size_t) block);
        double sum = 0.0;
        for (int done = 0; done < length; done += block)
        {
            // The last block may be short: at 44.1 kHz, 52920 samples leave 184 after 206 full
            // blocks.
            const int n = std::min (block, length - done);
            for (int i = 0; i < n; ++i)
            {
                const double t = (done + i) / fs;
                double x = 0.0;
                if (noise)
                    for (const auto& p : band)
                        x += 0.02 * std::sin (juce::MathConstants<double>::twoPi * p.hz * t + p.phase);
                else
                    x = 0.25 * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * t);
                buffer[(size_t) i] = (float) x;
            }
            float* channels[] = { buffer.data() };
            juce::dsp::AudioBlock<float> audio (channels, 1, (size_t) n);
            slot.process (juce::dsp::ProcessContextReplacing<float> (audio));
            for (int i = 0; i < n; ++i)
                if (done + i >= from)
                    sum += (double) buffer[(size_t) i] * buffer[(size_t) i];
        }
        // RMS over the measured span only, in dB.
        return toDb (std::sqrt (sum / (length - from)));
    };

    for (const int cab : cabs)
        for (const bool noise : { false, true })
        {
            // Each cabinet and signal is measured at 48 kHz once and every other rate is compared
            // to it within 0.5 dB.
            const double reference = levelDb (cab, 48000.0, noise);
            for (const double fs : { 44100.0, 88200.0, 96000.0, 192000.0 })
            {
                SCOPED_TRACE (juce::String (noise ? "band noise" : "1 kHz sine") + ", cabinet " + juce::String (cab)
                              + " (" + juce::String (decodeFactoryCab (cab).sampleRate) + " Hz file) at "
                              + juce::String (fs) + " Hz");
                const double level = levelDb (cab, fs, noise);
                std::printf ("cabinet %2d %-10s %6.0f Hz: %+.2f dB against 48 kHz\n", cab, noise ? "band noise" : "1 kHz", fs,
                             level - reference);
                EXPECT_NEAR (level, reference, 0.5);
            }
        }
}
