#include <gtest/gtest.h>

#include <vector>

#include "SlotTable.h"

namespace nimbra::testing {
namespace {

// What the table asked of the connections and newcomers, in order.
struct Calls {
    std::vector<int> evicted;  // slots whose connection was to be ended
    std::vector<int> granted;  // slots handed to newcomers

    SlotTable::Evict evict(int slot)
    {
        return std::make_shared<const std::function<void()>>([this, slot] { evicted.push_back(slot); });
    }
    SlotTable::Grant grant()
    {
        return [this](int slot) { granted.push_back(slot); };
    }
};

TEST(SlotTable, TheLowestFreeSlotWinsAndNumbersRecur)
{
    SlotTable table(3);
    EXPECT_EQ(table.acquire(), 1);
    EXPECT_EQ(table.acquire(), 2);
    EXPECT_EQ(table.acquire(), 3);
    EXPECT_EQ(table.acquire(), std::nullopt);
    table.release(2);
    EXPECT_EQ(table.acquire(), 2);
    EXPECT_EQ(table.inUse(), 3);
    EXPECT_EQ(table.highSlot(), 3);
}

TEST(SlotTable, ANewcomerEvictsTheConnectionThatHasWaitedLongestForItsHead)
{
    SlotTable table(3);
    Calls calls;
    for (int slot = 1; slot <= 3; ++slot)
        ASSERT_EQ(table.acquire(), slot);
    // Slot 1 is the oldest, but its head has arrived (a driver runs for it).
    table.awaitingHead(3, calls.evict(3));
    table.awaitingHead(2, calls.evict(2));

    const auto ticket = table.evictForNewcomer(calls.grant());
    ASSERT_TRUE(ticket);
    EXPECT_EQ(calls.evicted, std::vector<int>{2});
    EXPECT_TRUE(calls.granted.empty()) << "the slot changes hands only when its connection has let go";

    table.release(2);
    EXPECT_EQ(calls.granted, std::vector<int>{2});
    EXPECT_EQ(table.inUse(), 3) << "handed over, never free in between";
    EXPECT_FALSE(table.withdraw(*ticket)) << "the grant was made";

    // The next newcomer finds only slot 3 still waiting for its head.
    ASSERT_TRUE(table.evictForNewcomer(calls.grant()));
    EXPECT_EQ(calls.evicted, (std::vector<int>{2, 3}));
}

TEST(SlotTable, AnIdlePersistentConnectionGivesItsSlotUpBeforeAnySlowHead)
{
    SlotTable table(4);
    Calls calls;
    for (int slot = 1; slot <= 4; ++slot)
        ASSERT_EQ(table.acquire(), slot);
    // Slot 1's head has waited longest; slots 3 and 2 went idle after an
    // answer, 3 first; slot 4 went idle and then its next request began.
    table.awaitingHead(1, calls.evict(1));
    table.awaitingRequest(3, calls.evict(3));
    table.awaitingRequest(2, calls.evict(2));
    table.awaitingRequest(4, calls.evict(4));
    table.headArrived(4);
    EXPECT_EQ(table.awaitingHeads(), 3);

    for (int newcomer = 0; newcomer < 3; ++newcomer)
        ASSERT_TRUE(table.evictForNewcomer(calls.grant()));
    EXPECT_EQ(calls.evicted, (std::vector<int>{3, 2, 1})) << "idle ones first, the longest idle of them first";
    EXPECT_EQ(table.evictForNewcomer(calls.grant()), std::nullopt) << "slot 4's request is under way";
}

TEST(SlotTable, AConnectionWhoseHeadArrivedIsNeverEvicted)
{
    SlotTable table(2);
    Calls calls;
    ASSERT_EQ(table.acquire(), 1);
    ASSERT_EQ(table.acquire(), 2);
    table.awaitingHead(1, calls.evict(1));
    table.headArrived(1);
    EXPECT_EQ(table.evictForNewcomer(calls.grant()), std::nullopt) << "nothing done, the newcomer is closed";
    EXPECT_TRUE(calls.evicted.empty());
    table.release(1);
    EXPECT_TRUE(calls.granted.empty()) << "nobody waits";
    EXPECT_EQ(table.inUse(), 1);
}

TEST(SlotTable, ANewcomerThatGivesUpIsNotGrantedAndASlotFreedMeanwhileIsGrantedAtOnce)
{
    SlotTable table(1);
    Calls calls;
    ASSERT_EQ(table.acquire(), 1);
    table.awaitingHead(1, calls.evict(1));
    const auto ticket = table.evictForNewcomer(calls.grant());
    ASSERT_TRUE(ticket);
    EXPECT_TRUE(table.withdraw(*ticket));
    table.release(1);
    EXPECT_TRUE(calls.granted.empty());
    EXPECT_EQ(table.inUse(), 0);

    // Every slot was taken when the newcomer came, but one is free by now.
    EXPECT_TRUE(table.evictForNewcomer(calls.grant()));
    EXPECT_EQ(calls.granted, std::vector<int>{1});
    EXPECT_EQ(calls.evicted, std::vector<int>{1}) << "only the first newcomer evicted anyone";
}

}  // namespace
}  // namespace nimbra::testing
