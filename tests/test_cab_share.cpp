#include <gtest/gtest.h>
#include "CabTestSupport.h"
#include <algorithm>

using namespace cabtest;

// The two chains of a stereo pair play the same cabinets from one share: each response is
// decoded, resampled and transformed once, and one chain changing does not disturb what the
// other still plays.
namespace
{
using ResponsePtr = std::shared_ptr<const PartitionedConvolver::Response>;

std::vector<int> cabsAt48k()
{
    std::vector<int> result;
    for (int i = 1; i <= (int) keltav::getFactoryCabs().size(); ++i)
        if (decodeFactoryCab (i).sampleRate == 48000.0)
            result.push_back (i);
    return result;
}

constexpr int fadeIn48k = 2400;

// Runs a slot through the crossfade started by its last poll plus `after` samples; the
// error against `ir` fed from the crossfade's start.
double errorAfterChange (SlotRig& rig, const std::vector<double>& ir, int after)
{
    const int start = rig.position();
    const int settled = start + rig.slot.getCrossfadeLength();
    rig.run (rig.slot.getCrossfadeLength() + after);
    return rig.errorDb (ir, start, settled, rig.position());
}

void request (CabIrSlot& slot, int factory, int user)
{
    slot.setFactoryIndex (factory);
    if (user > 0)
        slot.selectUserIr (user);
    else if (slot.getUserIrIndex() > 0)
        slot.clearUserIr();
}
} // namespace

TEST (CabResponseShare, BothChainsPlayOneCopyOfEachResponse)
{
    const auto cabs = cabsAt48k();
    ASSERT_GE (cabs.size(), 2u);

    const auto user1 = syntheticIr (1800, 21), user2 = syntheticIr (3100, 22);
    ampcore::UserIRBank bank;
    ampcore::UserIRBank::List list;
    list.push_back (makeUserIr (user1, 48000.0, "one"));
    list.push_back (makeUserIr (user2, 48000.0, "two"));
    bank.store (std::move (list));

    const auto expected = [&] (int factory, int user)
    {
        return user == 1 ? normalised (user1) : user == 2 ? normalised (user2) : normalised (decodeFactoryCab (factory).samples);
    };

    struct Case { const char* name; int firstFactory, firstUser, nextFactory, nextUser; };
    const Case cases[] = {
        { "factory to factory", cabs[0], 0, cabs[1], 0 },
        { "factory to user",    cabs[1], 0, cabs[1], 2 },
        { "user to user",       cabs[0], 1, cabs[0], 2 },
        { "user to factory",    cabs[0], 2, cabs[1], 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto share = std::make_shared<CabResponseShare>();
        SlotRig left (48000.0, 128, 128, 1, factoryCabs(), share), right (48000.0, 128, 128, 2, factoryCabs(), share);

        for (auto* rig : { &left, &right })
        {
            rig->slot.setUserIrBank (&bank);
            request (rig->slot, c.firstFactory, c.firstUser);
            rig->slot.loadInitial (c.firstFactory);
            rig->run (fadeIn48k + 500);
        }
        const auto first = left.slot.getPlayingResponse();
        ASSERT_NE (first, nullptr);
        EXPECT_EQ (right.slot.getPlayingResponse(), first);

        for (auto* rig : { &left, &right })
        {
            request (rig->slot, c.nextFactory, c.nextUser);
            rig->slot.poll();
            EXPECT_LT (errorAfterChange (*rig, expected (c.nextFactory, c.nextUser), 2000), -100.0);
        }
        EXPECT_NE (left.slot.getPlayingResponse(), first);
        EXPECT_EQ (right.slot.getPlayingResponse(), left.slot.getPlayingResponse());
    }
}

// A response made for one rate, or partitioned for other host blocks, must never reach a
// slot prepared otherwise.
TEST (CabResponseShare, SlotPreparedOtherwiseKeepsItsOwnResponse)
{
    const auto cabs = cabsAt48k();
    ASSERT_GE (cabs.size(), 2u);

    // A cabinet whose partitions differ between host blocks of 256 and of 2048 at 48 kHz.
    const auto apart = std::find_if (cabs.begin(), cabs.end(), [] (int cab)
    {
        const int length = (int) normalised (decodeFactoryCab (cab).samples).size();
        return PartitionedConvolver::choosePartitionSize (length, 256) != PartitionedConvolver::choosePartitionSize (length, 256, 128);
    });
    ASSERT_NE (apart, cabs.end());
    const int partitionedApart = *apart;

    struct Case { const char* name; double otherRate; int otherMaxBlock; double rate; int maxBlock; int first, next; };
    const Case cases[] = {
        { "another rate", 48000.0, 256, 44100.0, 256, cabs[0], cabs[1] },
        { "longer host blocks", 48000.0, 256, 48000.0, 2048, partitionedApart == cabs[0] ? cabs[1] : cabs[0], partitionedApart },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto share = std::make_shared<CabResponseShare>();
        SlotRig other (c.otherRate, c.otherMaxBlock, 64, 1, factoryCabs(), share), tested (c.rate, c.maxBlock, 64, 2, factoryCabs(), share);
        SlotRig alone (c.rate, c.maxBlock, 64, 2);

        for (auto* rig : { &other, &tested, &alone })
        {
            rig->slot.loadInitial (c.first);
            rig->run (4000);
            rig->slot.setFactoryIndex (c.next);
            rig->slot.poll();
            rig->run (6000);
        }

        EXPECT_EQ (tested.output, alone.output);
        EXPECT_NE (tested.slot.getPlayingResponse(), other.slot.getPlayingResponse());
    }
}

// One chain changes cabinet and crossfades while the other still plays the old response,
// which stays alive for it; the old response is freed by the poll of the last engine to
// leave it, never while processing.
TEST (CabResponseShare, OldResponseLivesUntilTheLastChainLoadsAnother)
{
    const auto cabs = cabsAt48k();
    ASSERT_GE (cabs.size(), 3u);

    auto share = std::make_shared<CabResponseShare>();
    SlotRig left (48000.0, 64, 64, 1, factoryCabs(), share), right (48000.0, 64, 64, 2, factoryCabs(), share);
    for (auto* rig : { &left, &right })
    {
        rig->slot.loadInitial (cabs[0]);
        rig->run (fadeIn48k + 500);
    }

    const std::weak_ptr<const PartitionedConvolver::Response> old = left.slot.getPlayingResponse();
    const auto oldIr = normalised (decodeFactoryCab (cabs[0]).samples);
    const auto newIr = normalised (decodeFactoryCab (cabs[1]).samples);

    left.slot.setFactoryIndex (cabs[1]);
    left.slot.poll();
    const int from = right.position();
    EXPECT_LT (errorAfterChange (left, newIr, 3000), -100.0);
    right.run (left.position() - from);
    EXPECT_LT (right.errorDb (oldIr, 0, from, right.position()), -100.0);
    EXPECT_FALSE (old.expired());

    right.slot.setFactoryIndex (cabs[1]);
    right.slot.poll();
    EXPECT_LT (errorAfterChange (right, newIr, 3000), -100.0);
    EXPECT_EQ (right.slot.getPlayingResponse(), left.slot.getPlayingResponse());

    // The idle engines still hold the old response; the next change moves them off it,
    // the left one first, and the right one's poll lets go of it last.
    left.slot.setFactoryIndex (cabs[2]);
    left.slot.poll();
    right.slot.setFactoryIndex (cabs[2]);
    left.run (2000);
    right.run (2000);
    EXPECT_FALSE (old.expired());

    right.slot.poll();
    EXPECT_TRUE (old.expired());
    EXPECT_LT (errorAfterChange (right, normalised (decodeFactoryCab (cabs[2]).samples), 2000), -100.0);
}
