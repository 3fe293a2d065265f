// KestroBridge.exe itself: start-up lines, the block it leaves, the host watch and a refused block.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstring>

#include "bridge/core/BridgeBlock.h"
#include "tests/support/ChildProcess.h"
#include "platform/win/UniqueHandle.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

std::wstring bridgeExe() { return testsupport::programDirectory() + HV_BRIDGE_EXE; }

// The test's own handle on "Local\HVKestro": keeps the object alive after the bridge exits.
struct HeldBlock {
    win::UniqueHandle mapping;
    win::UniqueView view;
    [[nodiscard]] unsigned char* bytes() const { return static_cast<unsigned char*>(view.get()); }
};

HeldBlock holdBlock() {
    HeldBlock held;
    held.mapping.reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                            static_cast<DWORD>(bridge::kBridgeBlockSize), L"Local\\HVKestro"));
    if (held.mapping) held.view.reset(::MapViewOfFile(held.mapping.get(), FILE_MAP_WRITE, 0, 0, bridge::kBridgeBlockSize));
    return held;
}

const std::vector<std::string> kStartupLines = {
    "*** Resetting full telemetry state ***",
    "Shared memory space created, size 11561",
};

}  // namespace

TEST(BridgeStartup, WithoutDashboardPrintsThreeLinesAndExitsZeroLeavingAFreshBlock) {
    // An existing block full of other bytes is opened, reset and used.
    const HeldBlock held = holdBlock();
    ASSERT_TRUE(held.view);
    std::memset(held.bytes(), 0xC3, bridge::kBridgeBlockSize);

    ChildProcess bridgeProcess = ChildProcess::start(bridgeExe());
    ASSERT_TRUE(bridgeProcess.waitExit(10s));
    EXPECT_EQ(bridgeProcess.exitCode(), 0u);
    EXPECT_THAT(bridgeProcess.lines(), ElementsAre(kStartupLines[0], kStartupLines[1], "*** Halvane not running, exiting... ***"));

    const auto& block = *reinterpret_cast<const bridge::BridgeBlock*>(held.bytes());
    EXPECT_EQ(block.createdFlag, 1);
    EXPECT_EQ(block.playerIndex.load(), 0xFFFFFFFFu);
    for (std::size_t i = 1; i < offsetof(bridge::BridgeBlock, playerIndex); ++i) ASSERT_EQ(held.bytes()[i], 0) << "byte " << i;
    for (std::size_t i = offsetof(bridge::BridgeBlock, playerIndex) + 4; i < bridge::kBridgeBlockSize; ++i)
        ASSERT_EQ(held.bytes()[i], 0) << "byte " << i;
}

TEST(BridgeStartup, KeepsRunningWhileTheDashboardRunsAndExitsSoonAfterItEnds) {
    const std::wstring dir = testsupport::makeTempDirectory(L"watch");
    const std::wstring dashboardExe = testsupport::stageAs(testsupport::programDirectory() + HV_HALVANE_EXE, dir, L"HalvaneWPF.exe");
    ChildProcess dashboard = ChildProcess::start(dashboardExe, L"", false);
    ASSERT_TRUE(dashboard.running());

    ChildProcess bridgeProcess = ChildProcess::start(bridgeExe());
    ASSERT_TRUE(bridgeProcess.waitForLineCount(2, 10s));
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(bridgeProcess.running());
    // No game: the channel opens and the bridge waits for the simulation, watching the host.
    EXPECT_THAT(bridgeProcess.lines(),
                ElementsAre(kStartupLines[0], kStartupLines[1], "*** Waiting for game connection ... ***"));

    dashboard.kill();
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(bridgeProcess.waitExit(5s));
    const auto latency = std::chrono::steady_clock::now() - stopped;
    EXPECT_LT(latency, 1600ms) << "the host is looked for once a second";
    EXPECT_EQ(bridgeProcess.exitCode(), 0u);
    EXPECT_THAT(bridgeProcess.lines().back(), "*** Halvane not running, exiting... ***");
}

TEST(BridgeStartup, BlockNameHeldByAnotherObjectTypeGivesOneClearLineAndNonZeroExit) {
    win::UniqueHandle squatter{::CreateEventW(nullptr, TRUE, FALSE, L"Local\\HVKestro")};
    ASSERT_TRUE(squatter);

    ChildProcess bridgeProcess = ChildProcess::start(bridgeExe());
    ASSERT_TRUE(bridgeProcess.waitExit(10s));
    EXPECT_NE(bridgeProcess.exitCode(), 0u);
    const auto lines = bridgeProcess.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("Local\\HVKestro"));
    EXPECT_THAT(lines[0], HasSubstr("error " + std::to_string(ERROR_INVALID_HANDLE)));
}
