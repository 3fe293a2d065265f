// The session's portable steps: the player index rule and the sampler thread's start and join.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "bridge/core/PlayerIndex.h"
#include "bridge/core/Resets.h"
#include "bridge/core/SamplerThreadControl.h"
#include "tests/bridge/RecordingConsole.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The index tests run applyPlayerIndex on a block with a known fill and tell from the block, the
// remembered byte and the console lines whether a reset took place. The thread tests run
// startThread and joinThread on real std::thread objects. Both helpers return an optional reason,
// so an empty result means success.
constexpr const char* kExitLine = "Session exit (player idx = 0xFF), reset telemetry";
constexpr const char* kResetLine = "*** Resetting full telemetry state ***";

// A reset is expected only where read is 0xFF and last was something else.
struct PlayerIndexCase {
    const char* name;
    std::uint8_t last;
    std::uint8_t read;
    bool resets;
};

class PlayerIndexRule : public ::testing::TestWithParam<PlayerIndexCase> {};

TEST_P(PlayerIndexRule, ResetsOnlyOnAChangeTo0xFFAndStoresTheByteZeroExtended) {
    const auto& c = GetParam();
    auto block = std::make_unique<bridge::BridgeBlock>();
    // The fill makes every later zero proof of a write by the reset.
    std::memset(block.get(), 0x5A, sizeof *block);
    RecordingConsole console;
    std::uint8_t last = c.last;

    bridge::applyPlayerIndex(*block, console, last, c.read);

    // The upper three bytes must be cleared too: 0xFF has to arrive as 0x000000FF, neither
    // sign-extended nor mixed with the 0x5A fill.
    EXPECT_EQ(block->playerIndex.load(), static_cast<std::uint32_t>(c.read));
    EXPECT_EQ(last, c.read);
    if (c.resets) {
        EXPECT_THAT(console.lines, ElementsAre(kExitLine, kResetLine));
        EXPECT_EQ(block->speed.load(), 0.0f);
        EXPECT_EQ(block->cars[47].bestLapTime.load(), 0.0);
    } else {
        EXPECT_THAT(console.lines, IsEmpty());
        EXPECT_EQ(block->kind0Data[0], 0x5A) << "nothing else touched";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerIndexRule,
    ::testing::Values(PlayerIndexCase{"PlayerLeaves", 3, 0xFF, true}, PlayerIndexCase{"StillNoPlayer", 0xFF, 0xFF, false},
                      PlayerIndexCase{"PlayerAppears", 0xFF, 5, false}, PlayerIndexCase{"PlayerChangesCar", 5, 6, false},
                      PlayerIndexCase{"SamePlayer", 7, 7, false}, PlayerIndexCase{"Car254IsAPlayer", 0, 254, false}),
    [](const auto& testInfo) { return std::string{testInfo.param.name}; });

TEST(SamplerThreadControl, AStartRefusedBySystemGivesItsReasonAndLeavesNoThread) {
    std::thread thread;
    // The callable throws before a thread exists, so startThread has to turn the exception into a
    // text and leave the thread object empty.
    const auto failure = bridge::startThread(thread, []() -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    ASSERT_TRUE(failure);
    EXPECT_THAT(*failure, ::testing::Not(IsEmpty()));
    EXPECT_FALSE(thread.joinable());
}

TEST(SamplerThreadControl, AStartedThreadRunsAndJoins) {
    std::thread thread;
    std::atomic<bool> ran{false};
    EXPECT_FALSE(bridge::startThread(thread, [&] { return std::thread([&] { ran.store(true); }); }));
    // The join must come before ran is read, since only then has the thread surely finished. A
    // std::thread destroyed while still joinable would end the program.
    EXPECT_FALSE(bridge::joinThread(thread));
    EXPECT_TRUE(ran.load());
    EXPECT_FALSE(thread.joinable());
}

TEST(SamplerThreadControl, AJoinThatFailsGivesTheSystemsReasonInsteadOfThrowing) {
    std::thread neverStarted;  // joining it fails with invalid_argument
    const auto failure = bridge::joinThread(neverStarted);
    ASSERT_TRUE(failure);
    // The wording comes from the system, so only its presence is checked.
    EXPECT_THAT(*failure, ::testing::Not(IsEmpty()));
}

}  // namespace
