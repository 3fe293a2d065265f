// End to end: how long the game's bytes lie in the incoming ring before the real KestroBridge.exe
// takes them, while the Kestro.exe stand-in streams bursts at 1,000 Hz with a pulse after every
// message, or with a pulse at each sample's start only. A pulse wakes only a thread that is
// waiting at that moment; a bridge that loses one leaves the rest of the sample in the ring
// until something else wakes it (up to its 100 ms time-out).
//
// The test watches both indices of the ring in the channel's view. A byte position counts from
// the first look that shows the writer past it until the last look that still shows the reader
// before it: a lower bound of the byte's wait, so that a slow look of this test (a loaded
// machine) can only shorten what it measures, never lengthen it.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

#include "bridge/core/BridgeBlock.h"
#include "gameclient/core/ChannelView.h"
#include "platform/win/UniqueHandle.h"
#include "tests/support/BridgeConsoleLines.h"
#include "tests/support/ChildProcess.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::bridge_lines::kCreated;
using testsupport::bridge_lines::kOverrun;
using testsupport::bridge_lines::kWaiting;

// A lost wake-up in the pause after a burst costs the bridge's 100 ms time-out. A loaded
// machine stalls the bridge now and then whatever it waits for (measured here under a load
// of 10 to 30 on 15 processors: up to 35 ms); the bound lies between the two.
constexpr auto kLongestWait = 60ms;

std::wstring scenarioPath(const char* name) { return testsupport::linuxPath(std::string{HV_SCENARIO_DIR} + "/" + name); }

std::int32_t loadIndex(const unsigned char* view, std::size_t offset) {
    // Acquire, as the ring's own sides load the other's index; read-only view of another process.
    return std::atomic_ref<std::int32_t>(*reinterpret_cast<std::int32_t*>(const_cast<unsigned char*>(view) + offset))
        .load(std::memory_order_acquire);
}

// Places moved from one look to the next; the ring never moves a whole turn between two looks.
std::int64_t advance(std::int32_t from, std::int32_t to) {
    return (std::int64_t{to} - from + gameclient::kIncomingCapacity) % gameclient::kIncomingCapacity;
}

struct RingWatch {
    Clock::duration longest{};
    std::int64_t written = 0;  // bytes the game wrote while watched
    std::size_t longWaits = 0; // positions that waited over 10 ms
};

// Looks at the incoming ring until stop is set and the reader has caught up with the writer.
RingWatch watchRing(const unsigned char* view, const std::atomic<bool>& stop) {
    using gameclient::kIncomingBlock;
    using gameclient::kRingReadIndex;
    using gameclient::kRingWriteIndex;
    struct Pending {
        std::int64_t end;     // the writer's position first seen
        Clock::time_point since;
    };
    std::deque<Pending> pending;
    RingWatch watch;
    std::int32_t lastWrite = loadIndex(view, kIncomingBlock + kRingWriteIndex);
    std::int32_t lastRead = loadIndex(view, kIncomingBlock + kRingReadIndex);
    std::int64_t writePosition = advance(lastRead, lastWrite);  // bytes already waiting count from now
    std::int64_t readPosition = 0;
    if (writePosition > 0) pending.push_back({writePosition, Clock::now()});
    Clock::time_point previousLook = Clock::now();
    for (;;) {
        // Relaxed: a plain stop request, checked before the look that may be the last.
        const bool stopping = stop.load(std::memory_order_relaxed);
        const std::int32_t read = loadIndex(view, kIncomingBlock + kRingReadIndex);
        const std::int32_t write = loadIndex(view, kIncomingBlock + kRingWriteIndex);
        const auto now = Clock::now();
        readPosition += advance(lastRead, read);
        lastRead = read;
        while (!pending.empty() && pending.front().end <= readPosition) {
            const auto waited = previousLook - pending.front().since;  // still unread at the previous look
            watch.longest = std::max(watch.longest, waited);
            if (waited > 10ms) ++watch.longWaits;
            pending.pop_front();
        }
        const std::int64_t moved = advance(lastWrite, write);
        lastWrite = write;
        if (moved > 0) {
            writePosition += moved;
            watch.written += moved;
            pending.push_back({writePosition, now});
        }
        previousLook = now;
        if (stopping && pending.empty()) return watch;
        if (stopping && now - pending.front().since > 1s) {
            watch.longest = std::max(watch.longest, now - pending.front().since);
            return watch;
        }
        // A millisecond between looks: the watch must not take the processor from the bridge on
        // a small machine, and a coarser look only shortens the waits it measures.
        std::this_thread::sleep_for(1ms);
    }
}

struct PulseCase {
    const wchar_t* rule;  // Kestro.exe --pulse
    const char* what;
};

class WakeUp : public ::testing::TestWithParam<PulseCase> {};

TEST_P(WakeUp, NoByteWaitsLongInTheRingWhateverTheGamePulses) {
    const std::wstring directory = testsupport::makeTempDirectory(L"wakeup");
    const std::wstring programs = testsupport::programDirectory();
    ChildProcess dashboard =
        ChildProcess::start(testsupport::stageAs(programs + L"HalvaneWPF.exe", directory, L"HalvaneWPF.exe"), L"", false);
    ASSERT_TRUE(dashboard.running());
    ChildProcess bridge = ChildProcess::start(testsupport::stageAs(programs + L"KestroBridge.exe", directory, L"KestroBridge.exe"));
    ASSERT_TRUE(bridge.waitForLine(kCreated, 10s));
    ASSERT_TRUE(bridge.waitForLine(kWaiting, 10s)) << "the channel is open from this line on";

    win::UniqueHandle mapping{::OpenFileMappingA(FILE_MAP_READ, FALSE, "@Tollmar@Kestro@Data")};
    ASSERT_TRUE(mapping);
    win::UniqueView view{::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, gameclient::kViewSize)};
    ASSERT_TRUE(view);

    const std::wstring gameExe = testsupport::stageAs(programs + L"Kestro.exe", directory, L"Kestro.exe");
    ChildProcess game = ChildProcess::start(
        gameExe, std::wstring{L"--pulse "} + GetParam().rule + L" \"" + scenarioPath("pulse_bursts.txt") + L"\"");
    ASSERT_TRUE(game.waitForLine("mark streaming", 15s)) << game.output();

    std::atomic<bool> stop{false};
    RingWatch watch;
    std::thread watcher([&] { watch = watchRing(view.bytes(), stop); });
    const bool streamed = game.waitForLine("mark streamed", 30s);
    stop.store(true, std::memory_order_relaxed);  // relaxed, as for its load
    watcher.join();
    ASSERT_TRUE(streamed) << game.output();

    EXPECT_GE(watch.written, 60 * 5 * (24 + 80 + 4) / 2) << "most of the stream passed while watched";
    EXPECT_LT(watch.longest, kLongestWait) << GetParam().what << ": "
                                           << std::chrono::duration<double, std::milli>(watch.longest).count()
                                           << " ms; byte positions that waited over 10 ms: " << watch.longWaits;
    ASSERT_TRUE(game.waitExit(10s));
    EXPECT_EQ(game.exitCode(), 0u) << game.output();
    const auto lines = bridge.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string{kOverrun}), 0);
    bridge.kill();
    dashboard.kill();
}

INSTANTIATE_TEST_SUITE_P(GamePulses, WakeUp,
                         ::testing::Values(PulseCase{L"messages", "a pulse after each message"},
                                           PulseCase{L"first", "a pulse at the start of each sample only"}),
                         [](const ::testing::TestParamInfo<PulseCase>& param) {
                             return std::string{param.param.rule[0] == L'm' ? "PulseEveryMessage" : "PulseFirstMessageOnly"};
                         });

}  // namespace
