// Soak runs of HVIntegration.dll under Wine, driven as a host drives it: many spawn and despawn
// cycles, then three host threads calling the data callbacks at once in bursts while a fourth
// spawns and despawns between the bursts (never at the same time as another call on the object)
// and a fifth swaps the log sink. No crash, no error line, every log line whole, this process's
// handles and private bytes flat, and every publish counted in the section.
// Sizes: --cycles=N --threads-seconds=S (see scripts/soak.sh).

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/host/PluginHarness.h"
#include "tests/soak/SoakSupport.h"
#include "plugin/sdk/movn/Plugin.h"

using namespace std::chrono_literals;
using soak::Clock;

namespace {

constexpr std::array<std::u16string_view, 3> kKnownLines{
    u"[HVIntegration] New vehicle setup spawned",
    u"[HVIntegration] Initialised.",
    u"[HVIntegration] Vehicle setup despawned",
};
constexpr std::size_t kSpawnedLine = 0;
constexpr std::size_t kInitialisedLine = 1;
constexpr std::size_t kDespawnedLine = 2;
constexpr std::int32_t kLogLevel = 2;

// Everything the log sink saw. The sink checks that calls never overlap rather than relying
// on a lock of its own.
struct LogRecord {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::array<std::atomic<std::uint64_t>, kKnownLines.size()> known{};
    std::atomic<std::uint64_t> unknown{0};
    std::atomic<std::uint64_t> wrongLevel{0};
    std::mutex firstUnknownMutex;
    std::u16string firstUnknown;

    [[nodiscard]] std::uint64_t count(std::size_t line) const { return known[line].load(std::memory_order_relaxed); }
};

// One installed sink; its address is the context the plug-in must hand back.
struct Sink {
    LogRecord* record = nullptr;
    std::atomic<std::uint64_t> lines{0};
};

// Context check: only the two sinks below are ever installed.
Sink sinkA;
Sink sinkB;
std::atomic<std::uint64_t> strangeContexts{0};

void logSink(void* context, std::int32_t level, const char16_t* text, std::uint32_t length) {
    if (context != &sinkA && context != &sinkB) {
        strangeContexts.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    Sink& sink = *static_cast<Sink*>(context);
    LogRecord& record = *sink.record;
    // Relaxed: only the count of threads inside matters, not what they wrote.
    if (record.inside.fetch_add(1, std::memory_order_relaxed) != 0) record.overlapped.store(true, std::memory_order_relaxed);
    sink.lines.fetch_add(1, std::memory_order_relaxed);
    if (level != kLogLevel) record.wrongLevel.fetch_add(1, std::memory_order_relaxed);
    // The line goes by its length: it is one of the known lines, whole, or it is counted as unknown.
    const std::u16string_view line{text, length};
    const auto known = std::find(kKnownLines.begin(), kKnownLines.end(), line);
    if (known != kKnownLines.end()) {
        record.known[static_cast<std::size_t>(known - kKnownLines.begin())].fetch_add(1, std::memory_order_relaxed);
    } else if (record.unknown.fetch_add(1, std::memory_order_relaxed) == 0) {
        const std::lock_guard lock{record.firstUnknownMutex};
        record.firstUnknown.assign(line);
    }
    record.inside.fetch_sub(1, std::memory_order_relaxed);
}

std::string narrow(const std::u16string& text) {
    std::string out;
    for (const char16_t unit : text) out += unit < 0x80 ? static_cast<char>(unit) : '?';
    return out;
}

// Every 4-byte field of a record set to a float near value, so conversions see real numbers.
template <class Record>
void fillFloats(Record& record, float value) {
    static_assert(sizeof(Record) % 4 == 0);
    for (std::size_t offset = 0; offset < sizeof(Record); offset += 4)
        hosttest::put(record, offset, value + static_cast<float>(offset) * 0.01f);
}

// New values in every record of a host thread's frame; the second body pair is a copy of the
// first, so either selector publishes the same pass.
void vary(hosttest::Frame& frame, int iteration) {
    const float value = static_cast<float>(iteration % 360) - 180.0f;
    fillFloats(frame.common, value);
    fillFloats(frame.values1, value);
    fillFloats(frame.state1, value);
    frame.values2 = frame.values1;
    frame.state2 = frame.state1;
    fillFloats(frame.engine, value);
    fillFloats(frame.transmission, value);
    fillFloats(frame.controller, value);
    fillFloats(frame.dashboardA, value);
    fillFloats(frame.dashboardB, value);
    fillFloats(frame.dashboardC, value);
    fillFloats(frame.wheelA, value);
    fillFloats(frame.wheelB, value);
    frame.placement.axle20.store(iteration % 2);
    frame.placement.side28.store((iteration / 2) % 2);
}

[[nodiscard]] bool allPresent(const hosttest::PluginInterfaces& plugin) {
    return plugin.spawn && plugin.telemetry && plugin.engine && plugin.transmission && plugin.controller &&
           plugin.dashboard && plugin.wheelHub;
}

// Where the dashboard finds the publish counter and the active flag in the section.
constexpr std::uint32_t kUpdateCountOffset = 0;
constexpr std::uint32_t kVehicleActiveOffset = 4;

// Threads meet here between bursts. A mutex and condition variable rather than std::barrier,
// whose waiting in this mingw runtime (no futex) was seen to hang under Wine.
class Gate {
public:
    explicit Gate(int parties) : parties_(parties) {}
    void arriveAndWait() {
        std::unique_lock lock{mutex_};
        const std::uint64_t generation = generation_;
        if (++arrived_ == parties_) {
            arrived_ = 0;
            ++generation_;
            opened_.notify_all();
            return;
        }
        opened_.wait(lock, [&] { return generation_ != generation; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    const int parties_;
    int arrived_ = 0;
    std::uint64_t generation_ = 0;
};

class PluginSoak : public ::testing::Test {
protected:
    void SetUp() override {
        for (Sink* sink : {&sinkA, &sinkB}) {
            sink->record = &log_;
            sink->lines.store(0);
        }
        strangeContexts.store(0);
        loaded_ = plugin_.load();
        ASSERT_TRUE(loaded_) << "HVIntegration.dll did not load, start or answer for its interfaces";
        wrapper_ = plugin_.wrapper();
        ASSERT_NE(wrapper_, nullptr) << "HVIntegration.dll did not load, start or answer for its interfaces";
        wrapper_->Start();
        // Fetched after Start: pointers from before it are not valid.
        running_ = plugin_.interfaces();
        ASSERT_TRUE(allPresent(running_)) << "HVIntegration.dll did not load, start or answer for its interfaces";
        installSink(&sinkA);
        setup_.word48.store(48);
        setup_.word4604.store(4604);
    }
    void TearDown() override {
        if (wrapper_ != nullptr) wrapper_->Stop();
        wrapper_ = nullptr;
        installSink(nullptr);
    }

    void installSink(Sink* sink) const {
        if (loaded_) plugin_.setLogSink(sink, sink != nullptr ? logSink : nullptr);
    }

    void expectCleanLog() {
        EXPECT_FALSE(log_.overlapped.load()) << "the log sink was entered twice at once";
        EXPECT_EQ(log_.unknown.load(), 0u) << "first line that is not a known whole line: \"" << narrow(log_.firstUnknown) << "\"";
        EXPECT_EQ(log_.wrongLevel.load(), 0u);
        EXPECT_EQ(strangeContexts.load(), 0u) << "a line came with a context that was never installed";
    }

    LogRecord log_;
    hosttest::LoadedPlugin plugin_;  // after log_: unloaded before the record the sink counts in goes
    bool loaded_ = false;  // every export found, so the sink can be set
    movn::IPluginV1* wrapper_ = nullptr;
    hosttest::PluginInterfaces running_;
    movn::VehicleSetup setup_{};
    hosttest::Frame frame_{};
};

// 4a. Spawn, one publish, despawn, over and over: each cycle publishes exactly three times and
//     logs its three lines, and nothing accumulates.
TEST_F(PluginSoak, SpawnDespawnCyclesLeaveNothingBehind) {
    const int cycles = soak::options().count("cycles");
    ASSERT_GT(cycles, 10);
    const HANDLE self = ::GetCurrentProcess();
    const int sampleEvery = std::max(1, cycles / 50);
    soak::FlatSeries figures{"plug-in host over spawn cycles", 2};
    hosttest::HeldSection section;
    const movn::SkipWord run = 0;
    int wrongCounts = 0;
    std::string firstWrong;
    const auto start = Clock::now();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        running_.spawn->OnSpawn(&setup_);
        if (cycle == 0) {
            ASSERT_TRUE(section.open()) << "OnSpawn made no section";
        }
        vary(frame_, cycle);
        hosttest::callAllData(running_, frame_, run);
        const hosttest::Block afterCalls = section.read();
        const std::uint32_t published = hosttest::at(afterCalls, kUpdateCountOffset);
        const std::uint32_t active = hosttest::at(afterCalls, kVehicleActiveOffset);
        running_.spawn->OnDespawn();
        // Construction 0 and active; OnTelemetry 1; despawn's inactive publish 2, its close 3.
        const hosttest::Block afterDespawn = section.read();
        const std::uint32_t closed = hosttest::at(afterDespawn, kUpdateCountOffset);
        if ((published != 1 || active != 1 || closed != 3 || hosttest::at(afterDespawn, kVehicleActiveOffset) != 0) &&
            wrongCounts++ == 0)
            firstWrong = "cycle " + std::to_string(cycle) + ": updateCount " + std::to_string(published) + " then " +
                         std::to_string(closed) + ", vehicleActive " + std::to_string(active);
        if (cycle % sampleEvery == 0) {
            const auto sample = soak::sampleProcess(self);
            ASSERT_TRUE(sample);
            figures.add(*sample);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    EXPECT_EQ(wrongCounts, 0) << firstWrong;
    const auto expected = static_cast<std::uint64_t>(cycles);
    EXPECT_EQ(log_.count(kSpawnedLine), expected);
    EXPECT_EQ(log_.count(kInitialisedLine), expected);
    EXPECT_EQ(log_.count(kDespawnedLine), expected);
    expectCleanLog();
    // One leaked section handle, or one leaked mapping object (over 1 KiB) per cycle, exceeds these.
    const auto rise = figures.rise(3, 512u * 1024);
    EXPECT_FALSE(rise) << *rise;
    char line[160];
    std::snprintf(line, sizeof line, "plug-in: %d spawn/despawn cycles in %.2f s, %llu log lines whole", cycles, seconds,
                  static_cast<unsigned long long>(3 * expected));
    soak::report(line);
    soak::report(figures.describe());
}

// 4b. Three host threads call every data callback at once in bursts; between the bursts a
//     fourth despawns and spawns while the others wait; a fifth swaps the log sink throughout.
TEST_F(PluginSoak, ConcurrentDataCallbacksBetweenSpawnsStayWholeAndFlat) {
    const double seconds = soak::options().number("threads-seconds");
    ASSERT_GT(seconds, 0.5);
    constexpr int kDataThreads = 3;
    constexpr int kBurst = 300;  // iterations of all six callbacks per thread and burst
    const HANDLE self = ::GetCurrentProcess();
    soak::FlatSeries figures{"plug-in host over concurrent bursts", 2};
    hosttest::HeldSection section;

    Gate gate{kDataThreads + 1};
    std::atomic<bool> stop{false};
    std::array<std::uint64_t, kDataThreads> publishes{};  // per thread and round, read by the spawner between bursts
    std::array<std::uint64_t, kDataThreads> calls{};

    auto dataThread = [&](int index) {
        hosttest::Frame frame{};
        int iteration = index * 1000;
        for (;;) {
            gate.arriveAndWait();  // the spawner is done; the burst may start
            // Relaxed: the barrier orders the spawner's store before this load.
            if (stop.load(std::memory_order_relaxed)) return;
            std::uint64_t published = 0;
            for (int step = 0; step < kBurst; ++step, ++iteration) {
                vary(frame, iteration);
                // Every seventh pass is skipped by the host's word; every third uses the second body pair.
                const movn::SkipWord skip = iteration % 7 == 0 ? 1 : 0;
                hosttest::callAllData(running_, frame, skip, iteration % 3 == 0 ? 7 : 0);
                if (skip == 0) ++published;  // OnTelemetry publishes unless skipped
            }
            publishes[static_cast<std::size_t>(index)] = published;
            calls[static_cast<std::size_t>(index)] += 6u * kBurst;
            gate.arriveAndWait();  // the burst is over; the spawner may look and respawn
        }
    };

    std::atomic<bool> swapping{true};
    std::uint64_t swaps = 0;
    std::thread swapper([&] {
        while (swapping.load(std::memory_order_relaxed)) {
            installSink(swaps % 2 == 0 ? &sinkB : &sinkA);
            ++swaps;
            std::this_thread::yield();
        }
    });

    std::vector<std::thread> threads;
    for (int index = 0; index < kDataThreads; ++index) threads.emplace_back(dataThread, index);

    std::uint64_t rounds = 0;
    std::uint64_t publishMismatches = 0;
    std::string firstMismatch;
    const auto start = Clock::now();
    auto nextSample = start;
    for (;;) {
        // Alone with the object: the data threads wait at the gate.
        if (rounds > 0) running_.spawn->OnDespawn();
        const bool last = Clock::now() - start >= std::chrono::duration<double>(seconds);
        if (last) {
            stop.store(true, std::memory_order_relaxed);
            gate.arriveAndWait();
            break;
        }
        running_.spawn->OnSpawn(&setup_);
        // No fatal assertion while the other threads wait at the gate: a missing section shows
        // as wrong counts below.
        if (rounds == 0) {
            EXPECT_TRUE(section.open()) << "OnSpawn made no section";
        }
        gate.arriveAndWait();
        gate.arriveAndWait();
        // Every publish of the round is counted under the object's mutex: none lost, none extra.
        std::uint64_t expected = 0;
        for (const auto count : publishes) expected += count;
        const hosttest::Block block = section.read();
        const std::uint32_t updateCount = hosttest::at(block, kUpdateCountOffset);
        if (updateCount != expected || hosttest::at(block, kVehicleActiveOffset) != 1) {
            if (publishMismatches++ == 0)
                firstMismatch = "round " + std::to_string(rounds) + ": updateCount " + std::to_string(updateCount) +
                                " for " + std::to_string(expected) + " publishes";
        }
        ++rounds;
        if (Clock::now() >= nextSample) {
            const auto sample = soak::sampleProcess(self);
            EXPECT_TRUE(sample);
            if (sample) figures.add(*sample);
            nextSample += 200ms;
        }
    }
    for (auto& thread : threads) thread.join();
    swapping.store(false, std::memory_order_relaxed);
    swapper.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    EXPECT_EQ(publishMismatches, 0u) << firstMismatch;
    EXPECT_EQ(log_.count(kSpawnedLine), rounds);
    EXPECT_EQ(log_.count(kInitialisedLine), rounds);
    EXPECT_EQ(log_.count(kDespawnedLine), rounds);
    EXPECT_EQ(sinkA.lines.load() + sinkB.lines.load(), 3 * rounds);
    expectCleanLog();
    const auto rise = figures.rise(3, 1024u * 1024);
    EXPECT_FALSE(rise) << *rise;

    std::uint64_t totalCalls = 0;
    for (const auto count : calls) totalCalls += count;
    char line[256];
    std::snprintf(line, sizeof line,
                  "plug-in: %.1f s, %llu rounds of 3 concurrent bursts between spawns, %llu data callbacks (%.0f per "
                  "second), %llu sink swaps",
                  elapsed, static_cast<unsigned long long>(rounds), static_cast<unsigned long long>(totalCalls),
                  static_cast<double>(totalCalls) / elapsed, static_cast<unsigned long long>(swaps));
    soak::report(line);
    soak::report(figures.describe());
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    using Kind = soak::Size::Kind;
    const std::vector<soak::Size> sizes = {
        {"cycles", Kind::Count, 1000, 1, 10'000'000, "spawn and despawn cycles"},
        {"threads-seconds", Kind::Seconds, 10, 1, 86'400, "seconds of concurrent data callbacks"},
    };
    if (const auto exitCode = soak::options().parse(
            "soak_plugin", "Soak runs of HVIntegration.dll driven like a host.", argc, argv, sizes))
        return *exitCode;
    return RUN_ALL_TESTS();
}
