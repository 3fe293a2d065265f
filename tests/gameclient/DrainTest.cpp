#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "gameclient/core/DataSlots.h"
#include "gameclient/core/Messages.h"
#include "tests/gameclient/ViewFixture.h"

namespace gameclient {
namespace {

// Stands in for the two events, the sleep and the clock; lets a test play the game during a
// wait. The clock moves only by the time the waits and sleeps take.
class FakeWaiter final : public MessageWaiter {
public:
    bool events = true;
    std::vector<std::uint32_t> waits;   // time-outs asked for
    std::vector<std::uint32_t> sleeps;  // sleeps taken
    std::function<bool()> onWait;       // true: report a wake-up, false: a time-out
    std::function<void()> onSleep;
    std::uint32_t wakeAfterMs = 0;      // how long a wait lasts when it is woken
    std::uint64_t clockMs = 5000;

    [[nodiscard]] bool haveEvents() const noexcept override { return events; }
    bool waitTimedOut(std::uint32_t timeoutMs) noexcept override {
        waits.push_back(timeoutMs);
        const bool woken = onWait && onWait();
        if (timeoutMs != kWaitForever) clockMs += woken ? std::min(wakeAfterMs, timeoutMs) : timeoutMs;
        return !woken;
    }
    void sleepMs(std::uint32_t ms) noexcept override {
        sleeps.push_back(ms);
        clockMs += ms;
        if (onSleep) onSleep();
    }
    std::uint64_t nowMs() noexcept override { return clockMs; }
};

class DrainTest : public testing::ViewFixture {
protected:
    DrainResult drain() { return drainMessages(incoming, slots, kind); }
    bool wait(int timeoutMs) { return waitForMessage(incoming, slots, kind, timeoutMs, waiter); }

    DataSlotTable slots;
    FakeWaiter waiter;
    int kind = -5;
};

TEST_F(DrainTest, MarkerEndsTheFirstCallAndTheEventTheSecond) {
    gameMessage(0, 20);
    gameMarker();
    gameMessage(128, 165, 0x10);
    EXPECT_TRUE(wait(100));
    EXPECT_EQ(kind, kNoEvent);
    ASSERT_NE(slots.dataSlot(0), nullptr);
    EXPECT_EQ(slots.dataSize(0), 20u);
    EXPECT_EQ(slots.dataSlot(0)[19], 0x5A + 19);
    EXPECT_EQ(slots.dataSlot(128), nullptr);  // behind the marker, still in the ring

    EXPECT_FALSE(wait(100));
    EXPECT_EQ(kind, 128);
    EXPECT_EQ(slots.dataSize(128), 165u);
    EXPECT_EQ(slots.dataSlot(128)[0], 0x10);
    EXPECT_EQ(incoming.used(), 0);
    EXPECT_TRUE(waiter.waits.empty());
}

TEST_F(DrainTest, PayloadLongerThanItsSlotIsSkippedWithItsHeader) {
    gameMessage(65, 2113, 1);
    gameMessage(65, 2112, 2);
    gameMessage(7, 10);   // no slot: skipped
    gameMessage(7, 0);    // no slot, no payload: consumed
    gameMessage(131, 197);  // an event that does not fit is not reported
    gameMarker();
    EXPECT_EQ(drain(), DrainResult::sampleEnd);
    EXPECT_EQ(kind, kNoEvent);
    EXPECT_EQ(slots.dataSize(65), 2112u);
    EXPECT_EQ(slots.dataSlot(65)[0], 2);
    EXPECT_EQ(slots.dataSlot(131), nullptr);
    EXPECT_EQ(incoming.used(), 0);
}

TEST_F(DrainTest, EventKindsWithoutSlot) {
    gameMessage(140, 3);
    gameMessage(140, 0);
    EXPECT_EQ(drain(), DrainResult::event);
    EXPECT_EQ(kind, 140);
    EXPECT_EQ(incoming.used(), 0);
}

TEST_F(DrainTest, ZeroLengthEventIsReportedAndLeavesItsSlot) {
    gameMessage(129, 1, 0x77);
    ASSERT_EQ(drain(), DrainResult::event);
    gameMessage(129, 0);
    EXPECT_EQ(drain(), DrainResult::event);
    EXPECT_EQ(kind, 129);
    EXPECT_EQ(slots.dataSize(129), 1u);
    EXPECT_EQ(slots.dataSlot(129)[0], 0x77);
}

TEST_F(DrainTest, MarkerWithALengthConsumesOnlyItsHeader) {
    gameWrite({255, 0, 0x10, 0x00});
    gameMessage(4, 12);
    EXPECT_EQ(drain(), DrainResult::sampleEnd);
    EXPECT_EQ(incoming.used(), 16);
}

TEST_F(DrainTest, HeaderAndPayloadStraddlingTheEndAreReadIntact) {
    for (std::int32_t start : {kIncomingCapacity - 1, kIncomingCapacity - 2, kIncomingCapacity - 3, kIncomingCapacity - 6}) {
        SCOPED_TRACE(start);
        setIncoming(start, start);
        gameMessage(1, 76, 0x20);
        gameMarker();
        unsigned char header[4];
        ASSERT_TRUE(peekMessageHeader(incoming, header));
        EXPECT_EQ(decodeMessageHeader(header).kind, 1);
        EXPECT_EQ(decodeMessageHeader(header).length, 76);
        EXPECT_EQ(drain(), DrainResult::sampleEnd);
        ASSERT_EQ(slots.dataSize(1), 76u);
        for (int i = 0; i < 76; ++i) ASSERT_EQ(slots.dataSlot(1)[i], 0x20 + i) << i;
        EXPECT_EQ(incomingRead(), incomingWrite());
        slots.clearDataSlots();
    }
}

// The cursor of one drain crosses the end between messages and inside a payload.
TEST_F(DrainTest, OneDrainWalksSeveralMessagesAcrossTheEnd) {
    setIncoming(kIncomingCapacity - 30, kIncomingCapacity - 30);
    gameMessage(0, 20, 0x10);  // ends 6 places before the end
    gameMessage(5, 20, 0x30);  // header before the end, payload across it
    gameMessage(4, 12, 0x50);  // behind the end
    gameMarker();
    EXPECT_EQ(drain(), DrainResult::sampleEnd);
    const struct {
        int kind;
        std::uint32_t length;
        unsigned char fill;
    } expected[] = {{0, 20, 0x10}, {5, 20, 0x30}, {4, 12, 0x50}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.kind);
        ASSERT_EQ(slots.dataSize(e.kind), e.length);
        for (std::uint32_t i = 0; i < e.length; ++i) ASSERT_EQ(slots.dataSlot(e.kind)[i], e.fill + i) << i;
    }
    EXPECT_EQ(incomingRead(), incomingWrite());
}

TEST_F(DrainTest, IncompleteMessageStaysUntilItsLastByte) {
    std::vector<unsigned char> message = frame(2, 64);
    const unsigned char last = message.back();
    message.pop_back();
    gameWrite({message.begin(), message.begin() + 3});
    unsigned char header[4];
    EXPECT_FALSE(peekMessageHeader(incoming, header));
    EXPECT_EQ(drain(), DrainResult::drained);
    gameWrite({message.begin() + 3, message.end()});
    EXPECT_EQ(drain(), DrainResult::drained);
    EXPECT_EQ(incomingRead(), 0);
    EXPECT_EQ(slots.dataSlot(2), nullptr);
    gameWrite({last});
    EXPECT_EQ(drain(), DrainResult::drained);
    EXPECT_EQ(slots.dataSize(2), 64u);
    EXPECT_EQ(incoming.used(), 0);
}

TEST_F(DrainTest, TimeOutZeroOnAnEmptyRingReturnsAtOnce) {
    EXPECT_FALSE(wait(0));
    EXPECT_EQ(kind, kNoEvent);
    EXPECT_TRUE(waiter.waits.empty());
    EXPECT_TRUE(waiter.sleeps.empty());
}

TEST_F(DrainTest, WakeUpWaitsOnUntilAMarkerArrives) {
    int wakeUps = 0;
    waiter.onWait = [&] {
        if (++wakeUps == 1) gameMessage(0, 20);  // data only: the wait goes on
        else gameMarker();
        return true;
    };
    EXPECT_TRUE(wait(100));
    EXPECT_EQ(waiter.waits, (std::vector<std::uint32_t>{100, 100}));
    EXPECT_EQ(slots.dataSize(0), 20u);
}

// A stream of data with no marker, or pulses with no data at all, must not hold the caller
// past its time-out: every wake-up waits only for what is left of the one deadline.
TEST_F(DrainTest, WakeUpsDoNotExtendTheDeadline) {
    waiter.wakeAfterMs = 30;
    waiter.onWait = [&] {
        gameMessage(1, 76);
        return true;
    };
    EXPECT_FALSE(wait(100));
    EXPECT_EQ(kind, kNoEvent);
    EXPECT_EQ(waiter.waits, (std::vector<std::uint32_t>{100, 70, 40, 10}));
    EXPECT_EQ(slots.dataSize(1), 76u) << "what arrived is drained all the same";

    waiter.waits.clear();
    waiter.onWait = [] { return true; };  // pulsed, nothing written
    EXPECT_FALSE(wait(100));
    EXPECT_EQ(waiter.waits, (std::vector<std::uint32_t>{100, 70, 40, 10}));
}

// An event held signalled (a manual-reset squatter) ends every wait at once with nothing new.
TEST_F(DrainTest, WakeUpsWithNothingNewFallBackToPollingForTheRestOfTheCall) {
    waiter.onWait = [] { return true; };
    EXPECT_FALSE(wait(100));
    EXPECT_EQ(waiter.waits.size(), static_cast<std::size_t>(kEmptyWakeUpsBeforePolling));
    EXPECT_EQ(waiter.sleeps, (std::vector<std::uint32_t>{16, 16, 16, 16, 16, 16, 4}));

    // The next call waits on the events again, and polling still drains what the game sends.
    waiter.waits.clear();
    waiter.sleeps.clear();
    waiter.onSleep = [&] {
        if (waiter.sleeps.size() == 2) {
            gameMessage(0, 20);
            gameMarker();
        }
    };
    EXPECT_TRUE(wait(100));
    EXPECT_EQ(waiter.waits.size(), static_cast<std::size_t>(kEmptyWakeUpsBeforePolling));
    EXPECT_EQ(waiter.sleeps.size(), 2u);
    EXPECT_EQ(slots.dataSize(0), 20u);

    // Wake-ups that do bring bytes are no reason to poll, however many there are.
    waiter.waits.clear();
    waiter.sleeps.clear();
    waiter.onSleep = nullptr;
    waiter.onWait = [&] {
        if (waiter.waits.size() <= 40) gameMessage(4, 12);
        else gameMarker();
        return true;
    };
    EXPECT_TRUE(wait(-1));
    EXPECT_EQ(waiter.waits.size(), 41u);
    EXPECT_TRUE(waiter.sleeps.empty());
}

TEST_F(DrainTest, WaitTimesOutWithNoEventAndNegativeMeansForever) {
    EXPECT_FALSE(wait(50));
    EXPECT_EQ(kind, kNoEvent);
    EXPECT_EQ(waiter.waits, (std::vector<std::uint32_t>{50}));

    waiter.waits.clear();
    waiter.onWait = [&] {
        if (waiter.waits.size() == 3) gameMessage(133, 112);
        return true;
    };
    EXPECT_FALSE(wait(-1));
    EXPECT_EQ(kind, 133);
    EXPECT_EQ(waiter.waits, (std::vector<std::uint32_t>(3, kWaitForever)));
}

TEST_F(DrainTest, WithoutEventsItPollsInSixteenMillisecondSteps) {
    waiter.events = false;
    EXPECT_FALSE(wait(40));
    EXPECT_EQ(waiter.sleeps, (std::vector<std::uint32_t>{16, 16, 8}));
    EXPECT_TRUE(waiter.waits.empty());

    waiter.sleeps.clear();
    waiter.onSleep = [&] {
        if (waiter.sleeps.size() == 5) gameMarker();
    };
    EXPECT_TRUE(wait(-1));
    EXPECT_EQ(waiter.sleeps, (std::vector<std::uint32_t>(5, 16)));
}

TEST_F(DrainTest, SharedOverrunFlagIsReportedAsIs) {
    view()[kIncomingBlock + kRingOverrunFlag] = 1;
    EXPECT_EQ(incoming.overrun(), 1);
    incoming.clearOverrun();
    EXPECT_EQ(incoming.overrun(), 0);
    EXPECT_EQ(view()[kIncomingBlock + kRingOverrunFlag], 0);
}

// A header announcing more than the ring can ever hold would stall the channel for good.
TEST_F(DrainTest, ImpossibleLengthDropsTheRingAndReportsAnOverrun) {
    constexpr std::uint16_t longestPossible = kIncomingCapacity - 1 - kMessageHeaderSize;  // 65522
    setIncoming(100, 100);
    gameWrite({0, 0, 0xFF, 0xFF});  // kind 0, length 65535
    gameWrite(std::vector<unsigned char>(300, 0xCC));
    EXPECT_EQ(drain(), DrainResult::drained);
    EXPECT_EQ(incoming.used(), 0);
    EXPECT_EQ(incomingRead(), incomingWrite());
    EXPECT_EQ(incoming.overrun(), 1);
    EXPECT_EQ(view()[kIncomingBlock + kRingOverrunFlag], 0);  // the game's flag is not ours to raise
    EXPECT_EQ(slots.dataSlot(0), nullptr);

    // The channel carries on; the report stays until cleared.
    gameMessage(0, 20);
    gameMarker();
    EXPECT_EQ(drain(), DrainResult::sampleEnd);
    EXPECT_EQ(slots.dataSize(0), 20u);
    EXPECT_EQ(incoming.overrun(), 1);
    incoming.clearOverrun();
    EXPECT_EQ(incoming.overrun(), 0);

    // One byte less is a message that can still complete: it waits in the ring.
    gameWrite({0, 0, static_cast<unsigned char>(longestPossible & 0xFF), static_cast<unsigned char>(longestPossible >> 8)});
    EXPECT_EQ(drain(), DrainResult::drained);
    EXPECT_EQ(incoming.used(), 4);
    EXPECT_EQ(incoming.overrun(), 0);
}

TEST_F(DrainTest, ImpossibleLengthBehindAnEventIsLeftForTheNextCall) {
    gameMessage(134, 4);
    gameWrite({7, 0, 0xF7, 0xFF});  // 65527 + 4
    EXPECT_EQ(drain(), DrainResult::event);
    EXPECT_EQ(incoming.overrun(), 0);
    EXPECT_EQ(drain(), DrainResult::drained);
    EXPECT_EQ(incoming.overrun(), 1);
}

TEST_F(DrainTest, WriteIndexOutsideTheRingDrainsNothingUntilItIsValidAgain) {
    gameMessage(0, 20);
    gameMarker();
    const std::int32_t goodWrite = incomingWrite();
    for (std::int32_t bad : {-4, kIncomingCapacity, kIncomingCapacity + 100000, INT32_MIN}) {
        setWord(kIncomingBlock + kRingWriteIndex, bad);
        EXPECT_FALSE(wait(0));
        EXPECT_EQ(incomingRead(), 0);
        EXPECT_EQ(slots.dataSlot(0), nullptr);
    }
    setWord(kIncomingBlock + kRingReadIndex, kIncomingCapacity + 5);
    setWord(kIncomingBlock + kRingWriteIndex, goodWrite);
    EXPECT_FALSE(wait(0));
    EXPECT_EQ(slots.dataSlot(0), nullptr);
    setWord(kIncomingBlock + kRingReadIndex, 0);
    EXPECT_TRUE(wait(0));
    EXPECT_EQ(slots.dataSize(0), 20u);
}

}  // namespace
}  // namespace gameclient
