// Soak and fault runs of the real KestroBridge.exe under Wine, beside the HalvaneWPF.exe and
// Kestro.exe stand-ins: many sessions back to back (some games killed), a 1,000 Hz stream with
// overruns and malformed frames mixed in, and the dashboard stopping at each stage of a turn.
// Sizes: --sessions=N --kill-every=N --stream-seconds=S --host-repeats=N (see scripts/soak.sh).

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bridge/core/BridgeBlock.h"
#include "tests/support/BridgeBlockReader.h"
#include "tests/support/BridgeConsoleLines.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LineCounts.h"
#include "standins/gameside/GameEnd.h"
#include "libs/support/win/Pacing.h"
#include "tests/soak/SoakSupport.h"
#include "platform/win/ReadOnlyBlockView.h"
#include "platform/win/UniqueHandle.h"

using namespace std::chrono_literals;
using soak::Clock;
using testsupport::BlockReader;
using testsupport::ChildProcess;
using testsupport::countLines;
using testsupport::waitForCount;
using testsupport::eventually;

namespace {

using namespace testsupport::bridge_lines;

constexpr std::size_t kIncomingOverrunFlag = 0x2008;
constexpr std::int32_t kIncomingCapacity = 65527;

// The scenarios stay in the source tree; quoted for a command line.
std::wstring scenarioArgument(const char* name) {
    return L"\"" + testsupport::linuxPath(std::string{HV_SOAK_SCENARIO_DIR} + "/" + name) + L"\"";
}

// The soak polls its lines every 5 ms, twice as often as the other end-to-end tests: its waits
// are many and short.
constexpr auto kLinePoll = 5ms;

std::string lastLines(const ChildProcess& process, std::size_t count = 15) {
    const auto lines = process.lines();
    std::string text;
    for (std::size_t index = lines.size() > count ? lines.size() - count : 0; index < lines.size(); ++index)
        text += "\n  " + lines[index];
    return text;
}

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class BridgeSoak : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ = testsupport::makeTempDirectory(L"soak");
        dashboardExe_ = testsupport::stageAs(testsupport::programDirectory() + L"HalvaneWPF.exe", directory_, L"HalvaneWPF.exe");
        gameExe_ = testsupport::stageAs(testsupport::programDirectory() + L"Kestro.exe", directory_, L"Kestro.exe");
    }

    void startDashboard() {
        dashboard_ = ChildProcess::start(dashboardExe_, L"", false);
        ASSERT_TRUE(dashboard_.running());
    }

    void startBridge() {
        bridge_ = ChildProcess::start(testsupport::programDirectory() + L"KestroBridge.exe");
        ASSERT_TRUE(bridge_.waitForLine(kCreated, 10s)) << lastLines(bridge_);
    }

    [[nodiscard]] ChildProcess startGame(const char* scenario) const { return ChildProcess::start(gameExe_, scenarioArgument(scenario)); }

    // After the dashboard has gone: the bridge's last line is the host line and it ends with 0.
    void expectHostExit(std::chrono::milliseconds within, Clock::time_point since, long long& exitMs) {
        ASSERT_TRUE(bridge_.waitExit(within)) << "the bridge still runs " << within.count() << " ms after the dashboard went"
                                              << lastLines(bridge_);
        exitMs = msSince(since);
        EXPECT_EQ(bridge_.exitCode(), 0u);
        const auto lines = bridge_.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), kHostGone) << lastLines(bridge_);
        EXPECT_EQ(countLines(bridge_, kHostGone), 1u);
    }

    static int hostRepeats() { return std::max(1, soak::options().count("host-repeats")); }

    // One round per --host-repeats, each with a fresh dashboard and bridge: stop(round, exitMs)
    // ends the dashboard at some stage and sets how long the bridge took to follow. longestMs is
    // the longest of those times.
    template <class Stop>
    void runDashboardRounds(Stop&& stop, long long& longestMs) {
        for (int round = 1; round <= hostRepeats(); ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            ASSERT_NO_FATAL_FAILURE(startDashboard());
            ASSERT_NO_FATAL_FAILURE(startBridge());
            long long exitMs = 0;
            ASSERT_NO_FATAL_FAILURE(stop(round, exitMs));
            longestMs = std::max(longestMs, exitMs);
        }
    }

    std::wstring directory_;
    std::wstring dashboardExe_;
    std::wstring gameExe_;
    // Declared so that the bridge ends before the dashboard it watches.
    ChildProcess dashboard_;
    ChildProcess bridge_;
};

// 1. Sessions back to back; every kill-every-th game is killed while its simulation runs. The
//    bridge serves each one, and its handles and private bytes, sampled from here after each
//    session, stay flat after the first sessions.
TEST_F(BridgeSoak, ServesSessionsBackToBackWithFlatHandlesAndMemory) {
    const int sessions = soak::options().count("sessions");
    const int killEvery = std::max(1, soak::options().count("kill-every"));
    ASSERT_GT(sessions, 2);
    ASSERT_NO_FATAL_FAILURE(startDashboard());
    ASSERT_NO_FATAL_FAILURE(startBridge());

    // Warm-up: the first two sessions (first thread, first channel, heap growth of the runtime).
    soak::FlatSeries figures{"bridge after each session", 2};
    long long longestKillNoticeMs = 0;
    int killed = 0;
    const auto start = Clock::now();
    for (int session = 1; session <= sessions; ++session) {
        // The channel of this turn exists once its waiting line is out; the game attaches to it.
        ASSERT_TRUE(waitForCount(bridge_, kWaiting, static_cast<std::size_t>(session), 10s, kLinePoll))
            << "session " << session << lastLines(bridge_);
        const bool kill = session % killEvery == 0;
        ChildProcess game = startGame(kill ? "killed.txt" : "session.txt");
        if (kill) {
            ASSERT_TRUE(game.waitForLine("mark serving", 15s)) << "session " << session << game.output() << lastLines(bridge_);
            ASSERT_TRUE(waitForCount(bridge_, kConnected, static_cast<std::size_t>(session), 5s, kLinePoll));
            std::this_thread::sleep_for(100ms);
            ASSERT_EQ(countLines(bridge_, kGameExit), static_cast<std::size_t>(session - 1));
            // TerminateProcess while simActive is still 1: nothing will ever clear it.
            const auto killedAt = Clock::now();
            game.kill();
            ASSERT_TRUE(waitForCount(bridge_, kGameExit, static_cast<std::size_t>(session), 5s, kLinePoll))
                << "session " << session << ": the killed game was not noticed" << lastLines(bridge_);
            longestKillNoticeMs = std::max(longestKillNoticeMs, msSince(killedAt));
            ++killed;
        } else {
            ASSERT_TRUE(game.waitExit(20s)) << "session " << session << game.output() << lastLines(bridge_);
            ASSERT_EQ(game.exitCode(), 0u) << "session " << session << game.output();
            ASSERT_TRUE(waitForCount(bridge_, kGameExit, static_cast<std::size_t>(session), 5s, kLinePoll));
        }
        // Sampled at the same point of every turn: the next channel is open, no session runs.
        ASSERT_TRUE(waitForCount(bridge_, kWaiting, static_cast<std::size_t>(session + 1), 5s, kLinePoll));
        std::this_thread::sleep_for(50ms);
        const auto sample = soak::sampleProcess(bridge_.handle());
        ASSERT_TRUE(sample) << "cannot sample the bridge's process";
        figures.add(*sample);
    }
    const double seconds = static_cast<double>(msSince(start)) / 1000.0;

    EXPECT_TRUE(bridge_.running());
    EXPECT_EQ(countLines(bridge_, kConnected), static_cast<std::size_t>(sessions));
    EXPECT_EQ(countLines(bridge_, kGameExit), static_cast<std::size_t>(sessions));
    EXPECT_EQ(countLines(bridge_, kOverrun), 0u);
    // A leak of one handle or one 72 KiB channel view per session would exceed these.
    const auto rise = figures.rise(3, 2u * 1024 * 1024);
    EXPECT_FALSE(rise) << *rise;

    char line[160];
    std::snprintf(line, sizeof line, "sessions served %zu of %d (%d games killed while simulating) in %.1f s",
                  countLines(bridge_, kGameExit), sessions, killed, seconds);
    soak::report(line);
    soak::report("killed game noticed within " + std::to_string(longestKillNoticeMs) + " ms at most");
    soak::report(figures.describe());
    EXPECT_LT(longestKillNoticeMs, 2500) << "a dead game should end its session within about a second";
}

// One sample of the stream: kinds 0, 1, 2, 4, 64 and 65 (8 cars), then the end marker.
class SampleWriter {
public:
    explicit SampleWriter(gameside::GameEnd& game) : game_(game) {
        for (std::uint32_t car = 0; car < 8; ++car) std::memcpy(&cars_[car * bridge::kind65::kEntrySize], &car, 4);
    }

    // Every frame goes in whole; a full ring is waited out and counted.
    void frame(std::uint8_t kind, const void* payload, std::uint16_t length) {
        put([&] { return game_.writeMessage(kind, payload, length); });
        ++frames_;
    }
    void raw(const void* bytes, std::size_t count) { put([&] { return game_.writeRaw(bytes, count); }); }
    void sample(std::uint32_t id, bool splitKind0) {
        std::array<unsigned char, 20> kind0{};
        std::memcpy(&kind0[bridge::kind0::kSampleId], &id, sizeof id);
        const double time = id * 0.001;
        std::memcpy(&kind0[bridge::kind0::kSampleTime], &time, sizeof time);
        if (splitKind0) {
            // The header arrives in two halves and the payload after it, each pulsed on its own.
            const unsigned char header[4] = {0, 0, 20, 0};
            raw(header, 2);
            ::Sleep(2);
            raw(header + 2, 2);
            ::Sleep(2);
            raw(kind0.data(), 10);
            ::Sleep(1);
            raw(kind0.data() + 10, 10);
            ++frames_;
        } else {
            frame(0, kind0.data(), 20);
        }
        frame(1, kind1_.data(), 76);
        frame(2, kind2_.data(), 64);
        frame(4, kind4_.data(), 12);
        frame(64, kind64_.data(), 25);
        frame(65, cars_.data(), static_cast<std::uint16_t>(cars_.size()));
        put([&] { return game_.writeSampleEnd(); });
        ++frames_;
        lastId_ = id;
    }
    [[nodiscard]] std::uint64_t frames() const { return frames_; }
    [[nodiscard]] std::uint64_t fullRingWaits() const { return fullRingWaits_; }
    [[nodiscard]] bool gaveUp() const { return gaveUp_; }
    [[nodiscard]] std::uint32_t lastId() const { return lastId_; }

private:
    template <class Write>
    void put(Write&& write) {
        const auto deadline = Clock::now() + 2s;
        while (!write()) {
            ++fullRingWaits_;
            if (Clock::now() > deadline) {
                gaveUp_ = true;
                return;
            }
            ::Sleep(1);
        }
    }

    gameside::GameEnd& game_;
    std::array<unsigned char, 76> kind1_{};
    std::array<unsigned char, 64> kind2_{};
    std::array<unsigned char, 12> kind4_{};
    std::array<unsigned char, 25> kind64_{};
    std::array<unsigned char, 8 * bridge::kind65::kEntrySize> cars_{};
    std::uint64_t frames_ = 0;
    std::uint64_t fullRingWaits_ = 0;
    bool gaveUp_ = false;
    std::uint32_t lastId_ = 0;
};

// Polls updateCount every millisecond and keeps the longest time it stood still.
class UpdateWatch {
public:
    explicit UpdateWatch(const BlockReader& block) : block_(block) {
        thread_ = std::thread([this] { run(); });
    }
    UpdateWatch(const UpdateWatch&) = delete;
    UpdateWatch& operator=(const UpdateWatch&) = delete;
    ~UpdateWatch() { stop(); }

    void stop() {
        // Relaxed: join() orders everything the thread wrote before the reads that follow.
        stop_.store(true, std::memory_order_relaxed);
        if (thread_.joinable()) thread_.join();
    }
    [[nodiscard]] Clock::duration longestStill() const { return longestStill_; }
    [[nodiscard]] std::uint64_t advanced() const { return advanced_; }

private:
    void run() {
        std::uint32_t last = block_.updateCount();
        auto lastChange = Clock::now();
        while (!stop_.load(std::memory_order_relaxed)) {
            const std::uint32_t now = block_.updateCount();
            const auto at = Clock::now();
            if (now != last) {
                advanced_ += now - last;  // unsigned: a wrap still counts right
                last = now;
                lastChange = at;
            }
            longestStill_ = std::max(longestStill_, at - lastChange);
            ::Sleep(1);
        }
    }

    const BlockReader& block_;
    std::atomic<bool> stop_{false};
    Clock::duration longestStill_{};
    std::uint64_t advanced_ = 0;
    std::thread thread_;
};

// 2. A 1,000 Hz sample stream with overruns and malformed frames mixed in. The bridge keeps up
//    (the incoming ring does not fill), reports every overrun it had to see, and updateCount
//    never stands still for long.
TEST_F(BridgeSoak, KeepsUpWithA1000HzStreamWithOverrunsAndMalformedFrames) {
    const double streamSeconds = soak::options().number("stream-seconds");
    ASSERT_GE(streamSeconds, 3.0);
    ASSERT_NO_FATAL_FAILURE(startDashboard());
    ASSERT_NO_FATAL_FAILURE(startBridge());
    ASSERT_TRUE(bridge_.waitForLine(kWaiting, 10s));
    // The game's process and memory; this program plays its end of the channel.
    ChildProcess memory = startGame("memory_only.txt");
    ASSERT_TRUE(memory.waitForLine("mark ready", 10s)) << memory.output();

    gameside::GameEnd game;
    ASSERT_TRUE(eventually([&] { return game.attach("Kestro"); }, 5s));
    ASSERT_TRUE(eventually(
        [&] {
            static_cast<void>(game.readCommands());
            return game.haveMask();
        },
        5s));
    ASSERT_TRUE(game.subscribed(0) && game.subscribed(65) && game.subscribed(128));
    game.setSimActive(true);
    ASSERT_TRUE(bridge_.waitForLine(kConnected, 5s)) << lastLines(bridge_);
    BlockReader block;
    ASSERT_TRUE(block.open());
    // The session's reset comes before the first sample; start counting after it.
    ASSERT_TRUE(eventually([&] { return block.updateCount() > 0; }, 3s));

    SampleWriter writer{game};
    int singleOverruns = 0;
    int overrunBursts = 0;
    int impossibleLengths = 0;
    int malformedRounds = 0;
    int lateClears = 0;
    const int ticks = static_cast<int>(streamSeconds * 1000.0);
    const int seconds = ticks / 1000;
    std::vector<std::int64_t> usedSum(static_cast<std::size_t>(seconds) + 1, 0);
    std::vector<std::int32_t> usedPeak(static_cast<std::size_t>(seconds) + 1, 0);
    const std::uint32_t firstId = 1;

    UpdateWatch watch{block};
    // A writer held off the processor does not make up for it in one burst: like a game that
    // falls behind, it sends the next sample, not all the missed ones at once. Its schedule
    // starts again once it is more than kMostLag late, so the ring never sees more than a
    // 1,000 Hz stream (on a busy two-processor machine a burst of the lost milliseconds filled it).
    constexpr auto kMostLag = 5ms;
    const auto start = Clock::now();
    auto due = start;
    for (int tick = 0; tick < ticks; ++tick) {
        if (Clock::now() - due > kMostLag) due = Clock::now();
        pacing::sleepUntil(due);
        due += 1ms;
        const std::int32_t used = game.incomingUsed();
        const auto second = static_cast<std::size_t>(tick / 1000);
        usedSum[second] += used;
        usedPeak[second] = std::max(usedPeak[second], used);

        // One incident every 250 ms, in turn; the samples between them let the bridge report
        // each one before the next (an overrun is reported after the next handled sample).
        bool splitKind0 = false;
        if (tick % 250 == 125) {
            if (game.view()[kIncomingOverrunFlag] != 0) ++lateClears;
            switch ((tick / 250) % 6) {
            case 0:
                game.raiseOverrun();
                ++singleOverruns;
                break;
            case 1:
                // Raised three times with no sample between: the bridge may look once or more.
                game.raiseOverrun();
                game.raiseOverrun();
                game.raiseOverrun();
                ++overrunBursts;
                break;
            case 2: {
                // A length the ring can never hold: the bridge drops what it has and reports it.
                const unsigned char header[4] = {1, 0, 0xFF, 0xFF};
                writer.raw(header, sizeof header);
                ++impossibleLengths;
                break;
            }
            case 3: {
                // Longer than the kind's slot: each skipped without a report.
                static const std::array<unsigned char, 2113> big{};
                writer.frame(1, big.data(), 77);
                writer.frame(65, big.data(), 2113);
                writer.frame(128, big.data(), 166);
                writer.frame(0, big.data(), 21);
                ++malformedRounds;
                break;
            }
            case 4: {
                // Kinds without a slot: data and events with payloads are dropped; a bare event is
                // reported and handled as an unknown event.
                static const std::array<unsigned char, 10> bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
                writer.frame(7, bytes.data(), 10);
                writer.frame(140, bytes.data(), 3);
                writer.frame(140, bytes.data(), 0);
                writer.frame(127, bytes.data(), 1);
                writer.frame(7, bytes.data(), 0);
                ++malformedRounds;
                break;
            }
            default:
                splitKind0 = true;
                ++malformedRounds;
                break;
            }
        }
        writer.sample(firstId + static_cast<std::uint32_t>(tick), splitKind0);
        if (writer.gaveUp()) break;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // Let the last overrun report and the tail of the ring drain before the simulation stops.
    ASSERT_TRUE(eventually([&] { return game.incomingUsed() == 0 && game.view()[kIncomingOverrunFlag] == 0; }, 2s));
    std::this_thread::sleep_for(300ms);
    watch.stop();
    game.setSimActive(false);
    ASSERT_TRUE(bridge_.waitForLine(kGameExit, 3s)) << lastLines(bridge_);

    ASSERT_FALSE(writer.gaveUp()) << "the incoming ring stayed full for 2 s";
    EXPECT_EQ(writer.fullRingWaits(), 0u) << "the game found the incoming ring full";
    EXPECT_EQ(lateClears, 0) << "an overrun was still flagged 250 ms after it was raised";
    EXPECT_EQ(block.sampleId(), writer.lastId()) << "the last sample did not reach the block";

    // Every overrun the bridge had to see is reported; a burst merges into one report or more.
    const auto reports = static_cast<int>(countLines(bridge_, kOverrun));
    const int atLeast = singleOverruns + overrunBursts + impossibleLengths;
    const int atMost = singleOverruns + 3 * overrunBursts + impossibleLengths;
    EXPECT_GE(reports, atLeast);
    EXPECT_LE(reports, atMost);

    // Keeping up: the ring's fill does not grow from the first seconds to the last, and never
    // comes near its size.
    const std::int32_t peak = *std::max_element(usedPeak.begin(), usedPeak.end());
    EXPECT_LT(peak, kIncomingCapacity / 4);
    const std::size_t window = std::max<std::size_t>(1, static_cast<std::size_t>(seconds) / 5);
    auto meanOver = [&](std::size_t from) {
        std::int64_t sum = 0;
        for (std::size_t second = from; second < from + window; ++second) sum += usedSum[second];
        return static_cast<double>(sum) / (static_cast<double>(window) * 1000.0);
    };
    const double headMean = meanOver(0);
    const double tailMean = meanOver(static_cast<std::size_t>(seconds) - window);
    EXPECT_LE(tailMean, headMean + 1024.0) << "the incoming ring fills up over time";

    const auto samples = static_cast<std::uint64_t>(writer.lastId() - firstId + 1);
    // One loop iteration per sample, plus events and heartbeats; an impossible length may take
    // a sample or two with it.
    EXPECT_GE(watch.advanced(), samples - 3u * static_cast<std::uint64_t>(impossibleLengths));
    const auto still = std::chrono::duration_cast<std::chrono::milliseconds>(watch.longestStill()).count();
    EXPECT_LT(still, 250) << "updateCount stood still for " << still << " ms";

    char line[256];
    std::snprintf(line, sizeof line, "stream %.1f s: %llu samples (%.0f per second), %llu frames (%.0f per second)",
                  elapsed, static_cast<unsigned long long>(samples), static_cast<double>(samples) / elapsed,
                  static_cast<unsigned long long>(writer.frames()), static_cast<double>(writer.frames()) / elapsed);
    soak::report(line);
    std::snprintf(line, sizeof line,
                  "stream: updateCount +%llu, longest still %lld ms; incoming ring peak %d bytes, mean first %.0f last "
                  "%.0f bytes; full-ring waits %llu",
                  static_cast<unsigned long long>(watch.advanced()), static_cast<long long>(still), peak, headMean,
                  tailMean, static_cast<unsigned long long>(writer.fullRingWaits()));
    soak::report(line);
    std::snprintf(line, sizeof line,
                  "stream: *OVERRUN* lines %d for %d single raises, %d bursts of 3, %d impossible lengths (expected %d "
                  "to %d); %d rounds of oversized, unknown or split frames",
                  reports, singleOverruns, overrunBursts, impossibleLengths, atLeast, atMost, malformedRounds);
    soak::report(line);
}

// 3. The dashboard stops at three stages of a turn; the bridge ends with the host line and
//    code 0 each time, at the moment its stage allows.
TEST_F(BridgeSoak, EndsWhenTheDashboardStopsDuringASession) {
    long long longestMs = 0;
    ASSERT_NO_FATAL_FAILURE(runDashboardRounds(
        [&](int, long long& exitMs) {
            ChildProcess game = startGame("held_session.txt");
            ASSERT_TRUE(game.waitForLine("mark serving", 15s)) << game.output() << lastLines(bridge_);
            dashboard_.kill();
            // Not noticed while the session runs.
            std::this_thread::sleep_for(1200ms);
            EXPECT_TRUE(bridge_.running()) << lastLines(bridge_);
            EXPECT_EQ(countLines(bridge_, kHostGone), 0u);
            ASSERT_TRUE(game.waitExit(10s)) << game.output();
            EXPECT_EQ(game.exitCode(), 0u) << game.output();
            ASSERT_TRUE(waitForCount(bridge_, kGameExit, 1, 3s, kLinePoll)) << lastLines(bridge_);
            const auto sessionEnd = Clock::now();
            ASSERT_NO_FATAL_FAILURE(expectHostExit(3s, sessionEnd, exitMs));
            // At the next host check: straight after the session, no open attempt in between.
            const auto lines = bridge_.lines();
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[lines.size() - 2], kGameExit);
        },
        longestMs));
    soak::report("dashboard gone during a session: bridge ended " + std::to_string(longestMs) +
                 " ms after the session at most, " + std::to_string(hostRepeats()) + " rounds");
}

TEST_F(BridgeSoak, EndsWhenTheDashboardStopsDuringTheWaitForTheSimulation) {
    long long longestMs = 0;
    ASSERT_NO_FATAL_FAILURE(runDashboardRounds(
        [&](int round, long long& exitMs) {
            ASSERT_TRUE(bridge_.waitForLine(kWaiting, 5s)) << lastLines(bridge_);
            // Stop at a different point of the once-a-second poll each round.
            std::this_thread::sleep_for(std::chrono::milliseconds{137 * round % 1000});
            const auto killedAt = Clock::now();
            dashboard_.kill();
            ASSERT_NO_FATAL_FAILURE(expectHostExit(3s, killedAt, exitMs));
            EXPECT_EQ(countLines(bridge_, kConnected), 0u);
        },
        longestMs));
    soak::report("dashboard gone while waiting for the simulation: bridge ended within " + std::to_string(longestMs) +
                 " ms at most, " + std::to_string(hostRepeats()) + " rounds");
    EXPECT_LT(longestMs, 2500);
}

TEST_F(BridgeSoak, EndsWhenTheDashboardStopsWhileTheChannelIsRefused) {
    // An event squatting the channel's Ring0 name makes every open attempt fail.
    const win::UniqueHandle squatter{::CreateEventA(nullptr, FALSE, FALSE, "@Tollmar@Kestro@Ring0")};
    ASSERT_TRUE(squatter);
    long long longestMs = 0;
    ASSERT_NO_FATAL_FAILURE(runDashboardRounds(
        [&](int round, long long& exitMs) {
            ASSERT_TRUE(bridge_.waitForLine(kNotReady, 5s)) << lastLines(bridge_);
            std::this_thread::sleep_for(std::chrono::milliseconds{1100 + 173 * round % 1000});
            const auto killedAt = Clock::now();
            dashboard_.kill();
            ASSERT_NO_FATAL_FAILURE(expectHostExit(3s, killedAt, exitMs));
            EXPECT_EQ(countLines(bridge_, kNotReady), 1u) << "printed once per run of failures";
            EXPECT_EQ(countLines(bridge_, kWaiting), 0u);
        },
        longestMs));
    soak::report("dashboard gone while the channel is refused: bridge ended within " + std::to_string(longestMs) +
                 " ms at most, " + std::to_string(hostRepeats()) + " rounds");
    EXPECT_LT(longestMs, 2500);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    using Kind = soak::Size::Kind;
    const std::vector<soak::Size> sizes = {
        {"sessions", Kind::Count, 12, 1, 100'000, "game sessions back to back"},
        {"kill-every", Kind::Count, 10, 1, 100'000, "every Nth game is killed while its simulation runs"},
        {"stream-seconds", Kind::Seconds, 20, 1, 86'400, "seconds of the 1,000 Hz stream with faults mixed in"},
        {"host-repeats", Kind::Count, 1, 1, 1'000, "rounds of each dashboard-stop run"},
    };
    if (const auto exitCode = soak::options().parse(
            "soak_bridge", "Soak and fault runs of KestroBridge.exe beside the game and dashboard stand-ins.", argc, argv,
            sizes))
        return *exitCode;
    return RUN_ALL_TESTS();
}
