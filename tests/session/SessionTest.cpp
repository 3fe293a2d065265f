// End to end: the real KestroBridge.exe beside a staged HalvaneWPF.exe and the Kestro.exe stand-in
// playing scenario files; console lines in order and the bytes of "Local\HVKestro" at checkpoints.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/core/BridgeBlock.h"
#include "tests/support/BridgeBlockReader.h"
#include "tests/support/BridgeConsoleLines.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LineCounts.h"
#include "standins/gameside/GameEnd.h"
#include "platform/win/ReadOnlyBlockView.h"
#include "platform/win/UniqueHandle.h"

using namespace std::chrono_literals;
using testsupport::BlockReader;
using testsupport::ChildProcess;
using testsupport::countLines;
using testsupport::eventually;
using ::testing::HasSubstr;

namespace {

using namespace testsupport::bridge_lines;
constexpr char kFullReset[] = "*** Resetting full telemetry state ***";
constexpr char kSessionExit[] = "Session exit (player idx = 0xFF), reset telemetry";

// The scenarios stay in the source tree.
std::wstring scenarioPath(const char* name) { return testsupport::linuxPath(std::string{HV_SCENARIO_DIR} + "/" + name); }

// The expected lines appear in this order; other lines may come between them.
::testing::AssertionResult appearInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    // The search resumes after the last match instead of starting over, which is what turns a set
    // of lines into a sequence.
    auto at = lines.begin();
    for (const auto& line : expected) {
        at = std::find(at, lines.end(), line);
        if (at == lines.end()) {
            std::ostringstream all;
            for (const auto& seen : lines) all << "\n  " << seen;
            return ::testing::AssertionFailure() << "missing, or out of order: \"" << line << "\" in" << all.str();
        }
        // Steps past the match, so a line expected twice must be printed twice. The whole-session
        // test relies on this for its second waiting line.
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// Counts a process's threads, which is how the tests see the sampler come and go from outside. A
// failed snapshot gives 0, so a caller that needs a baseline has to check that it is above 0.
std::size_t threadCount(std::uint32_t pid) {
    // A thread snapshot covers the whole system and ignores the process id argument, hence the
    // owner check in the loop.
    const win::UniqueFileHandle snapshot{::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0)};
    if (!snapshot) return 0;
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is filled in beforehand.
    entry.dwSize = sizeof entry;
    std::size_t count = 0;
    for (BOOL more = ::Thread32First(snapshot.get(), &entry); more; more = ::Thread32Next(snapshot.get(), &entry))
        if (entry.th32OwnerProcessID == pid) ++count;
    return count;
}

struct GameSelf {
    std::uint32_t pid = 0;
    std::string base;  // 8 upper-case hex digits
};

class Session : public ::testing::Test {
protected:
    // Stages the programs in a folder of the test's own. The dashboard must be running before
    // startBridge, because the bridge ends once it finds the dashboard gone.
    void SetUp() override {
        directory_ = testsupport::makeTempDirectory(L"session");
        dashboard_ = ChildProcess::start(
            testsupport::stageAs(testsupport::programDirectory() + L"HalvaneWPF.exe", directory_, L"HalvaneWPF.exe"), L"",
            false);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // dashboard.
        ASSERT_TRUE(dashboard_.running());
        gameExe_ = testsupport::stageAs(testsupport::programDirectory() + L"Kestro.exe", directory_, L"Kestro.exe");
    }

    // Staged in the test's own folder, so that its process can be told apart in /proc.
    void startBridge() {
        bridge_ = ChildProcess::start(testsupport::stageAs(testsupport::programDirectory() + L"KestroBridge.exe", directory_,
                                                           L"KestroBridge.exe"));
        // The created line has to come first, since the block can be opened only once the bridge
        // has made it. A fatal failure in here merely leaves this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(bridge_.waitForLine(kCreated, 10s));
        ASSERT_TRUE(block_.open());
    }

    // The quotes keep a scenario path with spaces together as one argument.
    [[nodiscard]] ChildProcess startGame(const char* scenario) const { return ChildProcess::start(gameExe_, L"\"" + scenarioPath(scenario) + L"\""); }

    static std::optional<GameSelf> selfReport(const ChildProcess& game) {
        if (!game.waitForLine("Kestro pid ", 10s)) return std::nullopt;
        for (const auto& line : game.lines()) {
            unsigned long pid = 0;
            char base[9] = {};
            // Both fields must convert. The width of 8 leaves room for the terminator in the
            // nine-byte buffer.
            if (std::sscanf(line.c_str(), "Kestro pid %lu base %8s", &pid, base) == 2)
                return GameSelf{static_cast<std::uint32_t>(pid), base};
        }
        return std::nullopt;
    }

    bool waitForCount(const std::string& line, std::size_t count, std::chrono::milliseconds timeout) const {
        return testsupport::waitForCount(bridge_, line, count, timeout);
    }

    // Each call takes a new snapshot. Checks that belong together should therefore use one stored
    // copy, since two calls may see the block at different moments.
    [[nodiscard]] bridge::BridgeBlock block() const { return block_.snapshot(); }

    // The bridge's processor time as the system counts it.
    [[nodiscard]] std::optional<std::chrono::milliseconds> bridgeProcessorTime() const {
        const std::wstring folder = directory_.substr(0, directory_.size() - 1);
        const std::wstring folderName = folder.substr(folder.find_last_of(L'\\') + 1);
        // The folder name and the program name together pick out this test's bridge from others
        // running at the same time. The name is narrowed character by character, which is right
        // for ASCII names.
        return testsupport::processorTimeFromProc({std::string(folderName.begin(), folderName.end()), "KestroBridge.exe"});
    }

    // How many times updateCount moves during the given time.
    [[nodiscard]] std::uint32_t updatesDuring(std::chrono::milliseconds time) const {
        // The difference is unsigned, so it survives a wrap of the counter but not a reset: going
        // from 50 back to 3 would look like billions of updates. Use it only over a stretch in
        // which no reset is expected.
        const std::uint32_t first = block().updateCount.load();
        std::this_thread::sleep_for(time);
        return block().updateCount.load() - first;
    }

    std::wstring directory_;
    std::wstring gameExe_;
    ChildProcess dashboard_;
    ChildProcess bridge_;
    BlockReader block_;
};

TEST_F(Session, WholeSessionFromWaitingToGameExitAndBackToTheDashboardWatch) {
    ASSERT_NO_FATAL_FAILURE(startBridge());
    ASSERT_TRUE(bridge_.waitForLine(kWaiting, 10s));
    EXPECT_EQ(block().createdFlag, 1);
    std::this_thread::sleep_for(200ms);
    // The baseline is taken while the bridge waits, before a sampler exists. The later counts are
    // one more during the session and the same again after it.
    const std::size_t threadsBefore = threadCount(bridge_.pid());
    ASSERT_GT(threadsBefore, 0u);

    ChildProcess game = startGame("whole_session.txt");
    const auto self = selfReport(game);
    ASSERT_TRUE(self);
    ASSERT_TRUE(game.waitForLine("mark serving", 10s)) << game.output();

    // The sample, the event and the sampler's first values from the stand-in's memory.
    EXPECT_TRUE(eventually(
        [&] {
            // All values are read from one snapshot, so they must be present together. The sampled
            // vector (3, 4) has length 5, as the velocity has, but it comes from the game's memory
            // and not from the sample.
            const auto b = block();
            return b.speed.load() == 5.0f && b.cars[3].carDataPresent == 1 && b.cars[3].driverPresent == 1 &&
                   b.sampledValue.load() == 1.5f && b.sampledVectorLength.load() == 5.0f && b.sampledYaw.load() == 90.0f;
        },
        2s));
    {
        const auto b = block();
        // The flag was 1 while the bridge waited, so the 0 shows that the session's reset reached
        // the shared block.
        EXPECT_EQ(b.createdFlag, 0) << "the session start resets the block";
        EXPECT_EQ(b.playerIndex.load(), 3u);
        EXPECT_EQ(bridge::loadAt<std::uint32_t>(b.kind0Data.data(), bridge::kind0::kSampleId), 1u)
            << "the oversized kind-0 message before the sample is dropped";
        EXPECT_EQ(b.sampledVector.x(), 3.0f);
        EXPECT_EQ(b.sampledVector.y(), 4.0f);
        EXPECT_EQ(b.sampledPitch.load(), 0.0f);
    }
    EXPECT_EQ(threadCount(bridge_.pid()), threadsBefore + 1) << "one sampler thread while the session runs";

    // A quiet ring: heartbeat iterations still count updateCount at least every ~100 ms.
    {
        std::uint32_t last = block().updateCount.load();
        auto lastChange = std::chrono::steady_clock::now();
        const auto end = lastChange + 1000ms;
        std::chrono::steady_clock::duration longestGap{};
        std::uint32_t advanced = 0;
        // Polls every 2 ms for a second and notes the time between changes. With a wait of about
        // 100 ms some ten updates are due, and seven are enough to pass on a busy machine.
        while (std::chrono::steady_clock::now() < end) {
            const std::uint32_t now = block().updateCount.load();
            if (now != last) {
                const auto at = std::chrono::steady_clock::now();
                // The gap is measured only when the counter changes. A counter that stood still
                // throughout would leave it at 0, and the check on advanced is the one that
                // catches that.
                longestGap = std::max(longestGap, at - lastChange);
                lastChange = at;
                // Adds the real difference and not 1, so updates that fall between two polls are
                // still counted.
                advanced += now - last;
                last = now;
            }
            std::this_thread::sleep_for(2ms);
        }
        EXPECT_GE(advanced, 7u);
        EXPECT_LT(longestGap, 250ms);
    }

    ASSERT_TRUE(game.waitForLine("mark moved", 5s));
    EXPECT_TRUE(eventually(
        [&] {
            const auto b = block();
            return b.sampledValue.load() == 2.5f && b.sampledVectorLength.load() == 2.0f;
        },
        2s))
        << "the sampler follows the stand-in's memory";

    ASSERT_TRUE(game.waitExit(10s));
    EXPECT_EQ(game.exitCode(), 0u) << game.output();
    // The second waiting line means that the bridge has finished the session and opened the
    // channel again, so the checks that follow see it between sessions.
    ASSERT_TRUE(waitForCount(kWaiting, 2, 5s)) << "back to the dashboard watch and a new open";

    // The sampler was stopped and joined; the block keeps its last values and stops counting.
    EXPECT_TRUE(eventually([&] { return threadCount(bridge_.pid()) == threadsBefore; }, 1s));
    const auto atExit = block();
    std::this_thread::sleep_for(300ms);
    const auto later = block();
    EXPECT_EQ(later.updateCount.load(), atExit.updateCount.load());
    EXPECT_EQ(later.sampledValue.load(), 2.5f);
    // Compares the whole block, so a write to a field not named above would show as well.
    EXPECT_EQ(std::memcmp(&later, &atExit, sizeof later), 0);

    EXPECT_TRUE(appearInOrder(bridge_.lines(), {kWaiting, kConnected, "Game process ID " + std::to_string(self->pid),
                                                "Module Address " + self->base, kFullReset,
                                                "Driver entry : **PLAYER**, caridx 3 Name Ann Example", kGameExit,
                                                kWaiting}));
    // The player stayed at car 3 until the end, and the game's exit alone must not be reported as
    // the player leaving.
    EXPECT_EQ(countLines(bridge_.lines(), kSessionExit), 0u);
}

TEST_F(Session, PlayerLeavingResetsOnceAndALaterSessionStartsFreshWithItsOwnSampler) {
    ASSERT_NO_FATAL_FAILURE(startBridge());
    ASSERT_TRUE(bridge_.waitForLine(kWaiting, 10s));

    ChildProcess first = startGame("player_leaves.txt");
    ASSERT_TRUE(first.waitForLine("mark before-leaving", 10s)) << first.output();
    // The two calls look at separate snapshots. That does no harm here, because both values hold
    // steady until the player leaves.
    EXPECT_TRUE(eventually([&] { return block().speed.load() == 5.0f && block().playerIndex.load() == 3u; }, 2s));

    ASSERT_TRUE(first.waitForLine("mark left", 5s));
    {
        const auto b = block();
        EXPECT_EQ(b.playerIndex.load(), 255u) << "stored zero-extended, not as 0xFFFFFFFF";
        EXPECT_EQ(b.speed.load(), 0.0f) << "the block was reset";
        const auto lines = bridge_.lines();
        // The reset is tied to the change to 0xFF and not to the value, or each further iteration
        // at 0xFF would print the line again.
        EXPECT_EQ(countLines(lines, kSessionExit), 1u) << "several iterations at 0xFF, one reset";
        const auto exitLine = std::find(lines.begin(), lines.end(), kSessionExit);
        ASSERT_NE(exitLine, lines.end());
        ASSERT_NE(exitLine + 1, lines.end());
        // The full reset must be the very next line, a stricter check than the ordered search at
        // the end of the test.
        EXPECT_EQ(*(exitLine + 1), kFullReset);
    }
    ASSERT_TRUE(first.waitForLine("mark back", 5s));
    EXPECT_TRUE(eventually([&] { return block().playerIndex.load() == 5u; }, 1s));
    ASSERT_TRUE(first.waitExit(10s));
    EXPECT_EQ(first.exitCode(), 0u) << first.output();
    ASSERT_TRUE(waitForCount(kGameExit, 1, 3s));

    // The next session starts with no player car while the last one stored was 5: reset again.
    ChildProcess second = startGame("second_session.txt");
    ASSERT_TRUE(second.waitForLine("mark serving", 10s)) << second.output();
    // The stored byte outlives the session: it is still 5 when this one reads 0xFF, which counts
    // as the player leaving. Hence a second exit line, although no player was ever seen in this
    // session.
    EXPECT_TRUE(waitForCount(kSessionExit, 2, 2s));
    EXPECT_TRUE(eventually([&] { return block().sampledValue.load() == 7.25f; }, 2s)) << "the new session's sampler runs";
    {
        const auto b = block();
        EXPECT_EQ(b.createdFlag, 0);
        EXPECT_EQ(b.playerIndex.load(), 255u);
        EXPECT_EQ(b.sampledVectorLength.load(), 1.0f);
    }
    ASSERT_TRUE(second.waitExit(10s));
    EXPECT_EQ(second.exitCode(), 0u) << second.output();
    EXPECT_TRUE(waitForCount(kGameExit, 2, 3s));
    // Each session shows two full resets, one at its start and one after its exit line.
    EXPECT_TRUE(appearInOrder(bridge_.lines(), {kConnected, kFullReset, kSessionExit, kFullReset, kGameExit, kConnected,
                                                kFullReset, kSessionExit, kFullReset, kGameExit}));
}

TEST_F(Session, AGameWhoseMemoryCannotBeReadPublishesNoUnreadBytes) {
    ASSERT_NO_FATAL_FAILURE(startBridge());
    // Under another name the game is not found: pid 0, no process handle, every read fails.
    const std::wstring renamed = testsupport::stageAs(gameExe_, directory_, L"Racer.exe");
    ChildProcess game = ChildProcess::start(renamed, L"\"" + scenarioPath("unreadable.txt") + L"\"");
    ASSERT_TRUE(game.waitForLine("mark serving", 10s)) << game.output();
    EXPECT_TRUE(eventually([&] { return block().speed.load() == 5.0f; }, 2s)) << "the session is served all the same";
    // Leaves the loop and the sampler time for more failing reads before the block is checked.
    std::this_thread::sleep_for(100ms);
    const auto b = block();
    EXPECT_EQ(b.playerIndex.load(), 255u) << "the byte last stored (none yet: 0xFF), not a byte never read";
    EXPECT_EQ(b.sampledValue.load(), 0.0f) << "what the reset block holds, not the game's 1.5";
    EXPECT_EQ(b.sampledVectorLength.load(), 0.0f);
    // The stored byte is 0xFF from the start, so there is no change to 0xFF and no reset.
    EXPECT_EQ(countLines(bridge_.lines(), kSessionExit), 0u);
    ASSERT_TRUE(game.waitExit(10s));
    EXPECT_EQ(game.exitCode(), 0u) << game.output();
    ASSERT_TRUE(waitForCount(kGameExit, 1, 3s));
    EXPECT_TRUE(appearInOrder(bridge_.lines(), {kConnected, "Game process ID 0", "Module Address 00000000", kFullReset, kGameExit}));
}

TEST_F(Session, OverrunIsReportedOnceAndCleared) {
    ASSERT_NO_FATAL_FAILURE(startBridge());
    ChildProcess game = startGame("overrun.txt");
    ASSERT_TRUE(game.waitExit(15s));
    EXPECT_EQ(game.exitCode(), 0u) << "the stand-in saw its overrun flag cleared\n" << game.output();
    ASSERT_TRUE(waitForCount(kGameExit, 1, 3s));
    EXPECT_EQ(countLines(bridge_.lines(), kOverrun), 1u);
    EXPECT_TRUE(appearInOrder(bridge_.lines(), {kConnected, kOverrun, kGameExit}));
}

TEST_F(Session, AThousandSamplesASecondAreEachCountedAndDerived) {
    ASSERT_NO_FATAL_FAILURE(startBridge());
    ChildProcess game = startGame("stream.txt");
    ASSERT_TRUE(game.waitForLine("mark streamed", 15s)) << game.output();
    EXPECT_TRUE(eventually(
        [&] { return bridge::loadAt<double>(block().kind0Data.data(), bridge::kind0::kSampleTime) == 20 + 0.001 * 499; }, 2s))
        << "the last sample arrived";
    const auto b = block();
    EXPECT_GE(b.updateCount.load(), 500u) << "one loop iteration per sample";
    // 1 m/s^2 forward plus gravity, in units of standard gravity.
    EXPECT_NEAR(b.localAccelG.x(), 1.0 / 9.80665, 0.01);
    EXPECT_NEAR(b.localAccelG.y(), 0.0, 1e-6);
    EXPECT_NEAR(b.localAccelG.z(), 1.0, 1e-4);
    // An acceleration of 1 m/s^2 over 0.499 s takes the speed from 10 to 10.499.
    EXPECT_NEAR(b.speed.load(), 10.499, 1e-3);
    ASSERT_TRUE(game.waitExit(10s));
    EXPECT_EQ(game.exitCode(), 0u) << game.output();
    EXPECT_EQ(countLines(bridge_.lines(), kOverrun), 0u);
}

TEST_F(Session, NotReadyIsPrintedOnceWhileAnotherProcessHoldsRing0ThenTheSessionIsServed) {
    // Holding an event of this name is enough to make the bridge's open fail. It has to exist
    // before the bridge starts, or the first attempt would succeed.
    win::UniqueHandle squatter{::CreateEventA(nullptr, FALSE, FALSE, "@Tollmar@Kestro@Ring0")};
    ASSERT_TRUE(squatter);
    ASSERT_NO_FATAL_FAILURE(startBridge());
    std::this_thread::sleep_for(2500ms);  // about three attempts, one a second
    // About three refusals must give one line, and no waiting line may appear while the channel is
    // not open.
    EXPECT_EQ(countLines(bridge_.lines(), kNotReady), 1u);
    EXPECT_EQ(countLines(bridge_.lines(), kWaiting), 0u);

    // Closing the last handle removes the named event, so the next attempt, at most about a second
    // away, can create its own.
    squatter.reset();
    ASSERT_TRUE(bridge_.waitForLine(kWaiting, 3s));
    ChildProcess game = startGame("short_session.txt");
    ASSERT_TRUE(game.waitExit(10s));
    EXPECT_EQ(game.exitCode(), 0u) << game.output();
    ASSERT_TRUE(waitForCount(kGameExit, 1, 3s));
    EXPECT_TRUE(appearInOrder(bridge_.lines(), {kNotReady, kWaiting, kConnected, kGameExit}));

    // The successful open cleared the flag: a game that keeps the channel's objects after its
    // session makes a new run of refusals, reported again, once.
    ChildProcess holding = startGame("held_channel.txt");
    ASSERT_TRUE(holding.waitExit(10s));
    EXPECT_EQ(holding.exitCode(), 0u) << holding.output();
    ASSERT_TRUE(waitForCount(kGameExit, 2, 3s));
    // Waits until the bridge has got through the refusals and opened again, so that the lines
    // counted below are complete.
    ASSERT_TRUE(eventually([&] { return bridge_.lines().back() == kWaiting; }, 3s));
    // (Right after a session the game may not have let go yet either: a refusal may show there too.)
    const auto lines = bridge_.lines();
    // The base of a reverse iterator points one past the element found, so the range starts right
    // after the last exit line. Refusals that followed the first session are left out of the
    // count.
    const auto lastExit = std::find(lines.rbegin(), lines.rend(), kGameExit).base();
    EXPECT_EQ(std::count(lastExit, lines.end(), kNotReady), 1) << "refused again after the second session";
}

TEST_F(Session, GameKilledWhileItsSimulationReadsActiveEndsTheSessionAndARestartedGameIsServed) {
    ASSERT_NO_FATAL_FAILURE(startBridge());
    ChildProcess game = startGame("killed.txt");
    ASSERT_TRUE(game.waitForLine("mark serving", 10s)) << game.output();
    ASSERT_TRUE(eventually([&] { return block().playerIndex.load() == 2u; }, 2s));
    // Taken with the sampler running, so the expected count after the session is one less.
    const std::size_t threadsServing = threadCount(bridge_.pid());

    game.kill();
    // Read after the kill has returned, so the limit below covers the bridge's reaction and not
    // the kill itself.
    const auto killedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(bridge_.waitForLine(kGameExit, 3s));
    EXPECT_LT(std::chrono::steady_clock::now() - killedAt, 1200ms);
    EXPECT_TRUE(eventually([&] { return threadCount(bridge_.pid()) == threadsServing - 1; }, 1s)) << "sampler joined";

    ChildProcess restarted = startGame("short_session.txt");
    // The new process id in the second session's lines shows that the bridge looked the game up
    // again and did not reuse the old result.
    const auto self = selfReport(restarted);
    ASSERT_TRUE(self);
    ASSERT_TRUE(restarted.waitExit(10s));
    EXPECT_EQ(restarted.exitCode(), 0u) << restarted.output();
    ASSERT_TRUE(waitForCount(kGameExit, 2, 3s));
    EXPECT_TRUE(appearInOrder(bridge_.lines(), {kConnected, kGameExit, kWaiting, kConnected,
                                                "Game process ID " + std::to_string(self->pid), kGameExit}));
}

TEST_F(Session, DashboardEndingWhileTheBridgeWaitsForTheSimulationEndsTheBridge) {
    ASSERT_NO_FATAL_FAILURE(startBridge());
    ASSERT_TRUE(bridge_.waitForLine(kWaiting, 10s));
    std::this_thread::sleep_for(1200ms);  // inside the wait, past its first poll

    dashboard_.kill();
    const auto stoppedAt = std::chrono::steady_clock::now();
    // The wait allows 3 s and the check below 1.6 s, so a slow bridge is reported differently from
    // one that never ends. The 1.6 s are one polling interval plus slack.
    ASSERT_TRUE(bridge_.waitExit(3s));
    EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, 1600ms) << "looked for once a second";
    EXPECT_EQ(bridge_.exitCode(), 0u);
    const auto lines = bridge_.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), kHostGone);
    EXPECT_EQ(countLines(lines, kConnected), 0u);

    // The channel was closed: a new client can create it at once.
    win::UniqueHandle ring0{::OpenEventA(SYNCHRONIZE, FALSE, "@Tollmar@Kestro@Ring0")};
    EXPECT_FALSE(ring0);
}

// A writer that wakes the bridge without ever completing a sample must not stop its heartbeat:
// each wait ends at its own time-out, so updateCount keeps its ten a second, and the end of the
// simulation and then of the dashboard are noticed as quickly as without the storm.
TEST_F(Session, AStormOfPulsesAndUnfinishedSamplesKeepsTheHeartbeatAndTheEndsNoticed) {
    ASSERT_NO_FATAL_FAILURE(startBridge());
    ChildProcess game = startGame("storm.txt");
    ASSERT_TRUE(game.waitForLine("mark storming", 10s)) << game.output();
    std::this_thread::sleep_for(300ms);
    // The lower bound fails if the pulses hold up the time-out, and the upper one if each pulse
    // ends a wait early.
    const std::uint32_t updates = updatesDuring(1500ms);
    EXPECT_GE(updates, 10u) << "about 15 heartbeats in 1.5 s";
    EXPECT_LE(updates, 25u) << "a heartbeat per 100 ms wait, no more";

    ASSERT_TRUE(game.waitForLine("mark sim-off", 5s)) << game.output();
    const auto simOffAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(bridge_.waitForLine(kGameExit, 3s));
    EXPECT_LT(std::chrono::steady_clock::now() - simOffAt, 1000ms);

    ASSERT_TRUE(game.running()) << "the storm outlasts the session";
    dashboard_.kill();
    const auto stoppedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(bridge_.waitExit(4s));
    EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, 1600ms);
    EXPECT_EQ(bridge_.exitCode(), 0u);
    EXPECT_EQ(bridge_.lines().back(), kHostGone);
}

// Ring1 created first by another process as a manual-reset event and left signalled: the channel
// opens over it, and every wait would return at once. The bridge must stay near idle while it
// still serves the session.
TEST_F(Session, ASquattedSignalledRing1NeitherSpinsNorStopsTheSession) {
    // The first TRUE makes the event manual-reset and the second signals it at once. Creating an
    // event that already exists yields the existing object as it is, so the bridge gets this one,
    // which no wait resets.
    win::UniqueHandle squatter{::CreateEventA(nullptr, TRUE, TRUE, "@Tollmar@Kestro@Ring1")};
    ASSERT_TRUE(squatter);
    ASSERT_NO_FATAL_FAILURE(startBridge());
    ChildProcess game = startGame("squatted.txt");
    ASSERT_TRUE(game.waitForLine("mark serving", 10s)) << game.output();
    ASSERT_TRUE(eventually([&] { return block().speed.load() == 5.0f; }, 2s));

    // Processor time and wall time are taken around the same stretch, so their ratio is the
    // bridge's load while the event stays signalled.
    const auto cpuBefore = bridgeProcessorTime();
    ASSERT_TRUE(cpuBefore) << "the bridge's process is not found in /proc";
    const auto wallBefore = std::chrono::steady_clock::now();
    const std::uint32_t updates = updatesDuring(1500ms);
    const auto cpu = *bridgeProcessorTime() - *cpuBefore;
    const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - wallBefore);
    // Idle in a session the bridge takes about 3 % (its sampler); a spinning wait takes a core.
    EXPECT_LT(cpu.count() * 100, wall.count() * 8) << cpu.count() << " ms of processor time in " << wall.count() << " ms";
    EXPECT_GE(updates, 8u) << "the heartbeat goes on";

    // A bridge that had merely gone idle would pass the load check, so a new sample must still get
    // through.
    ASSERT_TRUE(game.waitForLine("mark second-sample", 5s));
    EXPECT_TRUE(eventually([&] { return block().speed.load() == 10.0f; }, 1s)) << "what arrives is still drained";
    ASSERT_TRUE(game.waitExit(10s));
    EXPECT_EQ(game.exitCode(), 0u) << game.output();
    EXPECT_TRUE(waitForCount(kGameExit, 1, 3s));
}

// A second process of the game's name that started first is the one found at session start;
// its end must not end the game's session, and the game's own end is still noticed at once.
TEST_F(Session, ADecoyOfTheGamesNameEndingLeavesTheSessionRunning) {
    ASSERT_NO_FATAL_FAILURE(startBridge());
    ChildProcess decoy = startGame("decoy.txt");
    // The decoy must be up before the game starts, because the test needs the bridge to find it
    // first. The process id checked below confirms that it did.
    ASSERT_TRUE(decoy.waitForLine("mark up", 10s)) << decoy.output();
    ChildProcess game = startGame("killed.txt");
    ASSERT_TRUE(game.waitForLine("mark serving", 10s)) << game.output();
    ASSERT_TRUE(waitForCount("Game process ID " + std::to_string(decoy.pid()), 1, 2s))
        << "the decoy is not the process found first; the test shows nothing";

    decoy.kill();
    // Gives the bridge time to react wrongly to the decoy's end before the updates are counted.
    // About twelve are due in the 1.2 s that follow.
    std::this_thread::sleep_for(300ms);
    EXPECT_GE(updatesDuring(1200ms), 8u) << "the session goes on";
    EXPECT_EQ(countLines(bridge_.lines(), kGameExit), 0u);

    game.kill();
    const auto killedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(bridge_.waitForLine(kGameExit, 3s));
    EXPECT_LT(std::chrono::steady_clock::now() - killedAt, 1200ms);
}

// A game text holding a line feed prints as one line, escaped; the block keeps the bytes sent.
TEST_F(Session, ADriverNameWithALineFeedCannotForgeALine) {
    ASSERT_NO_FATAL_FAILURE(startBridge());
    ChildProcess game = startGame("forged_line.txt");
    ASSERT_TRUE(game.waitExit(10s));
    EXPECT_EQ(game.exitCode(), 0u) << game.output();
    ASSERT_TRUE(waitForCount(kGameExit, 1, 3s));
    const auto lines = bridge_.lines();
    // The doubled backslash stands for one, so the console shows the four characters \x0A where
    // the name has its line feed.
    EXPECT_EQ(countLines(lines, "Driver entry : Opponent, caridx 5 Name Ann\\x0A*** Halvane not running, exiting... ***"), 1u);
    EXPECT_EQ(countLines(lines, kHostGone), 0u);
    const std::string name = "Ann\n*** Halvane not running, exiting... ***";
    // The size plus one takes in the terminating zero, so the stored name must also end where the
    // sent one does.
    EXPECT_EQ(std::memcmp(block().cars[5].driverEntry.data() + bridge::driver::kName, name.c_str(), name.size() + 1), 0);
}

// The game sends only the kinds it was asked for: every kind the bridge handles must be in its
// mask, and nothing else.
TEST_F(Session, TheBridgeSubscribesToExactlyTheKindsItHandles) {
    ASSERT_NO_FATAL_FAILURE(startBridge());
    ASSERT_TRUE(bridge_.waitForLine(kWaiting, 10s));
    gameside::GameEnd game;
    ASSERT_TRUE(eventually([&] { return game.attach("Kestro"); }, 5s));
    ASSERT_TRUE(eventually(
        [&] {
            // The mask becomes known only by reading the commands, so they are read again at each
            // poll until it has arrived.
            game.readCommands();
            return game.haveMask();
        },
        5s));
    const std::vector<int> handled = {0, 1, 2, 3, 4, 5, 64, 65, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137};
    std::vector<int> subscribed;
    // Goes through the kinds in rising order, so the result can be compared directly with the
    // sorted list. A kind too many fails just as a missing one does.
    for (int kind = 0; kind < 255; ++kind)
        if (game.subscribed(kind)) subscribed.push_back(kind);
    EXPECT_EQ(subscribed, handled);
}

TEST(KestroStandIn, ABadScenarioNamesFileAndLineAndPlaysNothing) {
    ChildProcess game = ChildProcess::start(testsupport::programDirectory() + L"Kestro.exe",
                                            L"\"" + scenarioPath("bad_line.txt") + L"\"");
    ASSERT_TRUE(game.waitExit(10s));
    EXPECT_EQ(game.exitCode(), 2u);
    const auto lines = game.lines();
    ASSERT_EQ(lines.size(), 1u) << game.output();
    EXPECT_THAT(lines[0], HasSubstr("bad_line.txt:3: "));
    EXPECT_THAT(lines[0], HasSubstr("'speed'"));
}

}  // namespace
