// One message-loop iteration: the shipped order (a sample into the block before the player index
// is read) ends in the same block, lines and state as reading the byte first, the order the
// loop's rules are written in.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "bridge/core/EventHandlers.h"
#include "bridge/core/MessageIteration.h"
#include "bridge/core/PlayerIndex.h"
#include "bridge/core/SampleHandlers.h"
#include "tests/bridge/Payload.h"
#include "tests/bridge/RecordingConsole.h"

using bridge::Arrival;
using bridge::BridgeBlock;

namespace {

// Runs one loop iteration in two orders from equal starting states and requires equal block bytes,
// console lines and loop state. prepare() first derives motion from an earlier sample, which gives
// the iteration a history, then fills the slots with new messages. The reference applies the
// player index before it handles the arrival; runIteration gets the same index through a callback.
// The parameters cross seven read outcomes with three arrivals, 21 runs, and a last test spells
// out the results for a player leaving together with a sample.
constexpr std::int64_t kMs = 1'000'000;
constexpr std::uint32_t kSampleId = 41;
// Car 3 is also the starting player index in several cases, so the driver line depends on the
// index in force when the event is stored: it names the player after a read of 3 and an opponent
// after a read of 5.
constexpr std::uint32_t kDriverCar = 3;

Payload<20> kind0(double time) {
    Payload<20> p;
    p.fill(0x0C).put(bridge::kind0::kSampleId, kSampleId).put(bridge::kind0::kSampleTime, time);
    return p;
}

Payload<76> kind1(float vx) {
    Payload<76> p;
    // Velocity (vx, 4, 0) gives a speed of exactly 5 for vx = 3 and about 4.47 for prepare's
    // earlier vx = 2, so the speed tells the two samples apart.
    p.fill(0x1C).put(bridge::kind1::kVelocity, vx).put(bridge::kind1::kVelocity + 4, 4.0f);
    p.put(bridge::kind1::kVelocity + 8, 0.0f).put(bridge::kind1::kYaw, 0.1f).put(bridge::kind1::kPitch, 0.0f);
    p.put(bridge::kind1::kRoll, 0.0f);
    return p;
}

// Everything one iteration can touch.
struct World {
    std::unique_ptr<BridgeBlock> block = blockFilledWith(0);
    std::unique_ptr<gameclient::DataSlotTable> slots = std::make_unique<gameclient::DataSlotTable>();
    bridge::LoopState loop;
    std::atomic<std::int64_t> sampleTimeBase{0};
    RecordingConsole console;
};

// A session under way: a sample taken 20 ms of game time ago (so this one gives a real
// acceleration), a driver known, and the iteration's messages in the slots.
void prepare(World& world, std::uint8_t lastPlayerIndex) {
    world.block->updateCount.store(0xFFFFFFFFu);  // this iteration wraps it
    // Non-zero markers: a full reset clears both, so a missed reset shows.
    std::memset(world.block->weekendInfo.data(), 'W', 20);
    world.block->sampledValue.store(2.5f);
    kind0(10.00).storeInto(*world.slots, 0);
    kind1(2.0f).storeInto(*world.slots, 1);
    bridge::copySampleRecords(*world.block, *world.slots);
    bridge::deriveMotion(*world.block, *world.slots, world.loop.motion, world.sampleTimeBase, 100 * kMs);
    // Removes the earlier sample from the slots; its history stays in loop.motion for the next
    // derivation.
    world.slots->clearDataSlots();
    world.loop.lastPlayerIndex = lastPlayerIndex;
    world.block->playerIndex.store(lastPlayerIndex);

    kind0(10.02).storeInto(*world.slots, 0);
    kind1(3.0f).storeInto(*world.slots, 1);
    Payload<44> car;
    car.fill(0x65).put(bridge::kind65::kCarIdx, 7u).storeInto(*world.slots, 65);
    Payload<112> driver;
    driver.fill(0).put(bridge::driver::kCarIdx, kDriverCar).text(bridge::driver::kName, "Ada").storeInto(*world.slots, 133);
}

constexpr int kEventKind = 133;
constexpr std::int64_t kNowNs = 120 * kMs;

// The loop as its rules are written: count, read the byte, apply the rule, then dispatch.
void iterationReadingFirst(World& w, Arrival arrival, std::optional<std::uint8_t> read) {
    w.block->updateCount.store(w.block->updateCount.load() + 1u);
    // A failed read falls back to the last index, which the rule then sees as unchanged. Running
    // the rule before the dispatch lets a reset clear the block before the sample goes in, so the
    // sample needs no second pass here.
    bridge::applyPlayerIndex(*w.block, w.console, w.loop.lastPlayerIndex, read.value_or(w.loop.lastPlayerIndex));
    // A heartbeat takes neither branch: it only counts and applies the index.
    if (arrival == Arrival::Sample) {
        bridge::copySampleRecords(*w.block, *w.slots);
        bridge::deriveMotion(*w.block, *w.slots, w.loop.motion, w.sampleTimeBase, kNowNs);
    } else if (arrival == Arrival::Event) {
        bridge::checkSessionChange(kEventKind, *w.block, *w.slots, w.console);
        bridge::storeEvent(kEventKind, *w.block, *w.slots, w.loop.lastPlayerIndex, w.console);
    }
}

struct ReadCase {
    const char* name;
    std::uint8_t last;
    std::optional<std::uint8_t> read;  // none: the read fails
};

constexpr ReadCase kReadCases[] = {
    {"Unchanged", 3, 3},          {"AnotherCar", 3, 5},  {"PlayerLeaves", 3, 0xFF},
    {"PlayerArrives", 0xFF, 3},   {"StillNoPlayer", 0xFF, 0xFF}, {"ReadFails", 3, std::nullopt},
    {"ReadFailsWithNoPlayer", 0xFF, std::nullopt},
};

const char* arrivalName(Arrival arrival) {
    switch (arrival) {
        case Arrival::Sample: return "Sample";
        case Arrival::Event: return "Event";
        case Arrival::Heartbeat: return "Heartbeat";
    }
    return "?";
}

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

}  // namespace

namespace bridge {
// Has to stand in Arrival's own namespace, where GoogleTest's call finds it by argument-dependent
// lookup; otherwise a failure would not show the name.
void PrintTo(Arrival arrival, std::ostream* out) { *out << arrivalName(arrival); }
}  // namespace bridge

namespace {

class BothOrders : public ::testing::TestWithParam<std::tuple<ReadCase, Arrival>> {};

TEST_P(BothOrders, EndInTheSameBlockLinesAndLoopState) {
    const auto& [c, arrival] = GetParam();
    World reference, shipped;  // the same start for both orders
    // A World cannot be copied, as it holds unique_ptrs and an atomic, so equal starts come from
    // running the same steps twice.
    prepare(reference, c.last);
    prepare(shipped, c.last);

    iterationReadingFirst(reference, arrival, c.read);

    // Stays empty unless the callback runs, so it also proves that the read took place.
    std::optional<float> speedWhenRead;
    const auto read = [&](std::uint8_t& byte) {
        speedWhenRead = shipped.block->speed.load();
        // A failed read returns false and leaves the byte as it was handed in.
        if (c.read) byte = *c.read;
        return c.read.has_value();
    };
    bridge::runIteration(*shipped.block, shipped.console, *shipped.slots, shipped.loop, shipped.sampleTimeBase, arrival,
                         arrival == Arrival::Event ? kEventKind : gameclient::kNoEvent, kNowNs,
                         bridge::PlayerIndexRead{read});

    ASSERT_TRUE(speedWhenRead) << "the byte is read once in every iteration";
    if (arrival == Arrival::Sample) {
        EXPECT_EQ(*speedWhenRead, 5.0f) << "the sample is in the block before the read";
    }
    EXPECT_EQ(firstChangeOutside(*reference.block, *shipped.block, {}), -1) << "first differing byte of the block";
    EXPECT_EQ(shipped.console.lines, reference.console.lines);
    EXPECT_EQ(shipped.loop.lastPlayerIndex, reference.loop.lastPlayerIndex);
    EXPECT_EQ(shipped.loop.motion.lastSampleId, reference.loop.motion.lastSampleId);
    EXPECT_EQ(shipped.loop.motion.previousSample0, reference.loop.motion.previousSample0);
    EXPECT_EQ(shipped.loop.motion.previousSample1, reference.loop.motion.previousSample1);
    EXPECT_EQ(shipped.sampleTimeBase.load(), reference.sampleTimeBase.load());
}

INSTANTIATE_TEST_SUITE_P(Cases, BothOrders,
                         ::testing::Combine(::testing::ValuesIn(kReadCases),
                                            ::testing::Values(Arrival::Sample, Arrival::Event, Arrival::Heartbeat)),
                         [](const auto& testInfo) {
                             // GoogleTest needs unique test names without spaces or punctuation;
                             // this gives names such as PlayerLeaves_Sample.
                             return std::string{std::get<0>(testInfo.param).name} + "_" + arrivalName(std::get<1>(testInfo.param));
                         });

// The case the second pass exists for: the reset comes after the sample's fields were written.
TEST(MessageIteration, PlayerLeavingWithASampleResetsAndStillPublishesTheSample) {
    World world;
    prepare(world, 3);
    const auto leaves = [](std::uint8_t& byte) {
        byte = bridge::kNoPlayerCar;
        return true;
    };
    bridge::runIteration(*world.block, world.console, *world.slots, world.loop, world.sampleTimeBase, Arrival::Sample,
                         gameclient::kNoEvent, kNowNs, bridge::PlayerIndexRead{leaves});

    EXPECT_THAT(world.console.lines, ::testing::ElementsAre("Session exit (player idx = 0xFF), reset telemetry",
                                                            "*** Resetting full telemetry state ***"));
    // 0xFFFFFFFF + 1 wraps to 0. Counting after the reset would leave 1 instead.
    EXPECT_EQ(world.block->updateCount.load(), 0u) << "counted before the reset";
    EXPECT_EQ(world.block->weekendInfo[0], 0) << "reset";
    EXPECT_EQ(world.block->sampledValue.load(), 0.0f) << "reset";
    // The full reset writes 0xFFFFFFFF; 255 shows that the index itself is stored after it.
    EXPECT_EQ(world.block->playerIndex.load(), 255u);
    EXPECT_EQ(world.block->speed.load(), 5.0f);
    // vx goes from 2 to 3 in 20 ms of game time. A second pass that took the first pass's sample
    // as its predecessor would see 3 against 3 and give zero.
    EXPECT_NE(world.block->localAccelG.x(), 0.0f) << "taken against the previous sample, not against itself";
    EXPECT_EQ(world.block->cars[7].carDataPresent, 1);
    EXPECT_EQ(world.block->kind1Data[0], 0x1C);
}

}  // namespace
