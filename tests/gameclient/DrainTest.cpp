#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "gameclient/core/DataSlots.h"
#include "gameclient/core/Messages.h"
#include "tests/gameclient/HookAt.h"
#include "tests/gameclient/ViewFixture.h"

namespace gameclient {
namespace {

// Stands in for the two events, the sleep and the clock; lets a test play the game during a
// wait. The clock moves only by the time the waits and sleeps take.
class FakeWaiter final : public MessageWaiter {
public:
    bool events = true;
    std::vector<std::uint32_t> waits;   // time-outs asked for
    std::vector<bool> slices;           // whether each of those waits was a slice
    std::vector<std::uint32_t> sleeps;  // sleeps taken
    std::function<bool()> onWait;       // true: report a wake-up; false: the slice or the time ran out
    std::function<void()> onSleep;
    std::uint32_t wakeAfterMs = 0;      // how long a wait lasts when it is woken
    std::uint64_t clockMs = 5000;

    [[nodiscard]] bool haveEvents() const noexcept override { return events; }
    WaitEnd wait(std::uint32_t timeoutMs, bool slice) noexcept override {
        waits.push_back(timeoutMs);
        slices.push_back(slice);
        const bool woken = onWait && onWait();
        const bool sliceFirst = slice && timeoutMs > kSliceMs;
        const std::uint32_t lasted = woken ? std::min(wakeAfterMs, timeoutMs) : sliceFirst ? kSliceMs : timeoutMs;
        if (timeoutMs != kWaitForever || woken || sliceFirst) clockMs += lasted;
        if (woken) return WaitEnd::woken;
        return sliceFirst ? WaitEnd::sliceOver : WaitEnd::timedOut;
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
    bool wait(int timeoutMs) { return waitForMessage(incoming, slots, kind, timeoutMs, waiter, progress); }

    DataSlotTable slots;
    FakeWaiter waiter;
    SampleProgress progress;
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

// Kinds up to 127 are data (127 has no slot and is dropped), 128 and above events: a kind-127
// message taken as an event would read as "no event" to the caller, like a time-out.
TEST_F(DrainTest, KindsUpTo127AreDataAndTheKindsAboveEvents) {
    const struct {
        std::uint8_t kind;
        std::uint16_t length;
        bool event;
    } cases[] = {{126, 0, false}, {127, 0, false}, {127, 5, false}, {128, 0, true}, {254, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << int{c.kind} << ", " << c.length << " bytes");
        gameMessage(c.kind, c.length);
        gameMarker();
        const DrainResult first = drain();
        EXPECT_EQ(first, c.event ? DrainResult::event : DrainResult::sampleEnd);
        EXPECT_EQ(kind, c.event ? c.kind : kNoEvent);
        if (c.event) {
            EXPECT_EQ(drain(), DrainResult::sampleEnd);
        }
        EXPECT_EQ(incoming.used(), 0);
    }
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
        {
            const RingReadPass pass(incoming);
            ASSERT_GE(pass.available(), kMessageHeaderSize);
            const MessageHeader header = decodeMessageHeader(pass.littleEndianWord());
            EXPECT_EQ(header.kind, 1);
            EXPECT_EQ(header.length, 76);
        }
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

// Bytes the game adds after the drain's first look at the writer's index, when what that look
// showed is used up (to the last byte, or to fewer than a header's 4) or ends inside a message:
// the same drain looks again and takes them.
TEST_F(DrainTest, BytesArrivingDuringTheDrainAreTakenByTheSameDrain) {
    const std::vector<unsigned char> kind0 = frame(0, 20);
    const std::vector<unsigned char> kind1 = frame(1, 76);
    const std::vector<unsigned char> marker = {255, 0, 0, 0};
    const struct {
        const char* what;
        std::size_t firstPart;  // bytes of kind 1 and the marker there at the first look
    } cases[] = {
        {"nothing after kind 0", 0},
        {"2 bytes of kind 1's header", 2},
        {"3 bytes of kind 1's header", 3},
        {"kind 1's header and part of its payload", 30},
        {"kind 1 and 1 byte of the marker", 81},
        {"kind 1 and 3 bytes of the marker", 83},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> rest = kind1;
        rest.insert(rest.end(), marker.begin(), marker.end());
        gameWrite(kind0);
        gameWrite({rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(c.firstPart)});
        const std::vector<unsigned char> late(rest.begin() + static_cast<std::ptrdiff_t>(c.firstPart), rest.end());
        {
            testing::HookAt hook(testhooks::Point::writeIndexLoaded, [&](int reached) {
                if (reached == 1) gameWrite(late);
            });
            EXPECT_EQ(drain(), DrainResult::sampleEnd);
        }
        EXPECT_EQ(slots.dataSize(0), 20u);
        EXPECT_EQ(slots.dataSize(1), 76u);
        EXPECT_EQ(incoming.used(), 0);
        slots.clearDataSlots();
    }
}

// The wait's decision over a scripted ring. Kind 0 of a sample is there when the call starts;
// kind 1 and the marker come at one of these moments, their pulse lost (a pulse wakes only a
// wait that is registered at that moment), or never.
TEST_F(DrainTest, TheRestOfASampleIsTakenWheneverItArrivesAndItsPulseIsLost) {
    enum class When { duringTheDrain, beforeTheWait, duringTheWait, duringTheWaitPulsed, afterAStall, never };
    const struct {
        const char* what;
        When when;
        bool sampleEnd;
        std::size_t waits;    // waits asked for
        std::uint64_t tookMs; // on the fake clock
    } cases[] = {
        {"during the drain", When::duringTheDrain, true, 0, 0},
        {"after the drain's last look, before the wait", When::beforeTheWait, true, 0, 0},
        {"once the wait has begun", When::duringTheWait, true, 1, kSliceMs},
        {"once the wait has begun, pulse delivered", When::duringTheWaitPulsed, true, 1, 0},
        // The waiter held off the processor for 50 ms in its first slice still looks again.
        {"in the second wait, after a stall longer than the slicing", When::afterAStall, true, 2, kSliceMs + 50 + kSliceMs},
        {"never: slices for a while, then one wait for the rest", When::never, false, kQuietSlicesBeforeFullWait + 1, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> rest = frame(1, 76);
        rest.insert(rest.end(), {255, 0, 0, 0});
        gameMessage(0, 20);
        waiter.waits.clear();
        waiter.slices.clear();
        waiter.onWait = [&] {
            if (c.when == When::duringTheWait || c.when == When::duringTheWaitPulsed) {
                if (waiter.waits.size() == 1) gameWrite(rest);
                return c.when == When::duringTheWaitPulsed;
            }
            if (c.when == When::afterAStall) {
                if (waiter.waits.size() == 1) waiter.clockMs += 50;
                if (waiter.waits.size() == 2) gameWrite(rest);
            }
            return false;
        };
        const std::uint64_t start = waiter.clockMs;
        bool result = false;
        {
            // The drain of kind 0 looks at the writer's index twice: at its start and once kind 0 is taken.
            testing::HookAt hook(testhooks::Point::writeIndexLoaded, [&](int reached) {
                if ((c.when == When::duringTheDrain && reached == 1) || (c.when == When::beforeTheWait && reached == 2))
                    gameWrite(rest);
            });
            result = wait(100);
        }
        EXPECT_EQ(result, c.sampleEnd);
        EXPECT_EQ(waiter.waits.size(), c.waits);
        EXPECT_EQ(waiter.clockMs - start, c.tookMs);
        if (c.when == When::never) {
            ASSERT_EQ(waiter.slices.size(), c.waits);
            EXPECT_TRUE(std::all_of(waiter.slices.begin(), waiter.slices.end() - 1, [](bool s) { return s; }));
            EXPECT_FALSE(waiter.slices.back()) << "an abandoned sample ends the slices";
            EXPECT_EQ(waiter.waits.back(), 100u - kQuietSlicesBeforeFullWait * kSliceMs);
            // Whatever comes next ends the sample as usual; the rest of it finishes it.
            gameWrite(rest);
            EXPECT_TRUE(wait(100));
        }
        EXPECT_EQ(slots.dataSize(0), 20u);
        EXPECT_EQ(slots.dataSize(1), 76u);
        EXPECT_EQ(incoming.used(), 0);
        slots.clearDataSlots();
    }
}

// Slices are for a sample in progress only: an idle ring, a finished sample and a sample that
// an event interrupted are told apart, across calls.
TEST_F(DrainTest, OnlyASampleInProgressWaitsInSlices) {
    EXPECT_FALSE(wait(100));
    EXPECT_EQ(waiter.slices, (std::vector<bool>{false})) << "idle";

    gameMessage(0, 20);
    gameMarker();
    waiter.slices.clear();
    EXPECT_TRUE(wait(100));
    EXPECT_FALSE(wait(100));
    EXPECT_EQ(waiter.slices, (std::vector<bool>{false})) << "after a whole sample";

    // Kind 0, then an event: the call ends with the event and the next one still slices.
    gameMessage(0, 20);
    gameMessage(130, 1);
    waiter.slices.clear();
    EXPECT_FALSE(wait(100));
    EXPECT_EQ(kind, 130);
    waiter.onWait = [&] {
        if (waiter.waits.size() == 3) gameMarker();
        return false;  // the marker's pulse lost
    };
    waiter.waits.clear();
    EXPECT_TRUE(wait(100));
    EXPECT_EQ(waiter.slices, (std::vector<bool>{true, true, true}));

    // Half a message left in the ring is a sample in progress too.
    const std::vector<unsigned char> kind1 = frame(1, 76);
    gameWrite({kind1.begin(), kind1.begin() + 10});
    waiter.slices.clear();
    waiter.waits.clear();
    waiter.onWait = [&] {
        gameWrite({kind1.begin() + 10, kind1.end()});
        gameMarker();
        return false;
    };
    EXPECT_TRUE(wait(100));
    EXPECT_EQ(waiter.slices, (std::vector<bool>{true}));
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
