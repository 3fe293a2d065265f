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
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "SoakSupport.h"
#include "TelemetryBlock.h"
#include "UniqueHandle.h"
#include "movn/Plugin.h"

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

struct ModuleTraits {
    using Value = HMODULE;
    static Value empty() noexcept { return nullptr; }
    static void close(Value module) noexcept { ::FreeLibrary(module); }
};
using UniqueModule = win::UniqueResource<ModuleTraits>;

template <class Fn>
Fn exportOf(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

template <class Interface>
Interface* queryInterface(movn::QueryInterfaceFn query) {
    void* pointer = nullptr;
    std::uint64_t typeId = 0;
    const std::u16string name{Interface::Name};
    if (query(name.c_str(), &pointer, &typeId) != 1 || typeId != Interface::TypeId) return nullptr;
    return static_cast<Interface*>(pointer);
}

// Every 4-byte field of a record set to a float near value, so conversions see real numbers.
template <class Record>
void fillFloats(Record& record, float value) {
    static_assert(sizeof(Record) % 4 == 0);
    auto* bytes = reinterpret_cast<unsigned char*>(&record);
    for (std::size_t offset = 0; offset < sizeof(Record); offset += 4) {
        const float field = value + static_cast<float>(offset) * 0.01f;
        std::memcpy(bytes + offset, &field, sizeof field);
    }
}

// The records one host thread passes; each thread has its own, valid for the whole call.
struct HostRecords {
    movn::TelemetryCommon common{};
    movn::BodyValues bodyValues{};
    movn::BodyState bodyState{};
    movn::MotorEngineState engine{};
    movn::TransmissionState transmission{};
    movn::VehicleControllerState controller{};
    movn::DashboardRecordA dashA{};
    movn::DashboardRecordB dashB{};
    movn::DashboardRecordC dashC{};
    movn::WheelHubPlacement placement{};
    movn::WheelHubRecordA hubA{};
    movn::WheelHubRecordB hubB{};

    void vary(int iteration) {
        const float value = static_cast<float>(iteration % 360) - 180.0f;
        fillFloats(common, value);
        fillFloats(bodyValues, value);
        fillFloats(bodyState, value);
        fillFloats(engine, value);
        fillFloats(transmission, value);
        fillFloats(controller, value);
        fillFloats(dashA, value);
        fillFloats(dashB, value);
        fillFloats(dashC, value);
        fillFloats(hubA, value);
        fillFloats(hubB, value);
        placement.axle20.store(iteration % 2);
        placement.side28.store((iteration / 2) % 2);
    }
};

// The plug-in as loaded, started and asked for its interfaces.
class LoadedPlugin {
public:
    bool load() {
        module_.reset(::LoadLibraryW(L"HVIntegration.dll"));
        if (!module_) return false;
        query_ = exportOf<movn::QueryInterfaceFn>(module_.get(), movn::QueryInterfaceName);
        setLogSink_ = exportOf<movn::SetLogSinkFn>(module_.get(), movn::SetLogSinkName);
        if (query_ == nullptr || setLogSink_ == nullptr) return false;
        wrapper_ = queryInterface<movn::IPluginV1>(query_);
        if (wrapper_ == nullptr) return false;
        wrapper_->Start();
        // Fetched after Start: pointers from before it are not valid.
        spawn = queryInterface<movn::IPluginNotifySpawnV1>(query_);
        telemetry = queryInterface<movn::IPluginTelemetryV1>(query_);
        engine = queryInterface<movn::IPluginMotorEngineV1>(query_);
        transmission = queryInterface<movn::IPluginTransmissionV1>(query_);
        controller = queryInterface<movn::IPluginVehicleControllerV1>(query_);
        dashboard = queryInterface<movn::IPluginDashboardV1>(query_);
        wheelHub = queryInterface<movn::IPluginWheelHubV1>(query_);
        return spawn && telemetry && engine && transmission && controller && dashboard && wheelHub;
    }
    void setLogSink(Sink* sink) { setLogSink_(sink, sink ? logSink : nullptr); }
    void stop() {
        if (wrapper_) wrapper_->Stop();
        wrapper_ = nullptr;
    }

    movn::IPluginNotifySpawnV1* spawn = nullptr;
    movn::IPluginTelemetryV1* telemetry = nullptr;
    movn::IPluginMotorEngineV1* engine = nullptr;
    movn::IPluginTransmissionV1* transmission = nullptr;
    movn::IPluginVehicleControllerV1* controller = nullptr;
    movn::IPluginDashboardV1* dashboard = nullptr;
    movn::IPluginWheelHubV1* wheelHub = nullptr;

private:
    UniqueModule module_;
    movn::QueryInterfaceFn query_ = nullptr;
    movn::SetLogSinkFn setLogSink_ = nullptr;
    movn::IPluginV1* wrapper_ = nullptr;
};

// All six data callbacks once, with the given skip word; true when OnTelemetry was not skipped.
bool callEveryCallback(LoadedPlugin& plugin, HostRecords& records, const movn::SkipWord& skip, std::int32_t bodySelector = 0) {
    plugin.engine->OnMotorEngine(nullptr, &skip, nullptr, nullptr, nullptr, &records.engine);
    plugin.transmission->OnTransmission(nullptr, &skip, nullptr, nullptr, nullptr, nullptr, nullptr, &records.transmission);
    plugin.controller->OnVehicleController(nullptr, &skip, &records.controller);
    plugin.dashboard->OnDashboard(nullptr, &skip, nullptr, nullptr, nullptr, nullptr, &records.dashA, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, &records.dashB, nullptr, &records.dashC);
    plugin.wheelHub->OnWheelHub(nullptr, &skip, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &records.hubA,
                                &records.hubB, &records.placement);
    plugin.telemetry->OnTelemetry(nullptr, &skip, nullptr, &records.common, &records.bodyValues, nullptr, &records.bodyState,
                                  nullptr, nullptr, nullptr, bodySelector, &records.bodyValues, nullptr, &records.bodyState);
    return skip == 0;
}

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

// Read-only view of "Local\HVMOVENNATelemetry", held open across spawns so the section lives on.
class SectionReader {
public:
    bool open() {
        mapping_.reset(::OpenFileMappingW(FILE_MAP_READ, FALSE, L"Local\\HVMOVENNATelemetry"));
        if (mapping_) view_.reset(::MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, plugin::kTelemetryBlockSize));
        return static_cast<bool>(view_);
    }
    [[nodiscard]] std::uint32_t updateCount() const { return wordAt(offsetof(plugin::TelemetryBlock, updateCount)); }
    [[nodiscard]] std::uint32_t vehicleActive() const { return wordAt(offsetof(plugin::TelemetryBlock, vehicleActive)); }

private:
    // 0xFFFFFFFF while not open, which no check expects.
    [[nodiscard]] std::uint32_t wordAt(std::size_t offset) const {
        std::uint32_t value = 0xFFFFFFFFu;
        if (view_) std::memcpy(&value, static_cast<const unsigned char*>(view_.get()) + offset, sizeof value);
        return value;
    }
    win::UniqueHandle mapping_;
    win::UniqueView view_;
};

class PluginSoak : public ::testing::Test {
protected:
    void SetUp() override {
        for (Sink* sink : {&sinkA, &sinkB}) {
            sink->record = &log_;
            sink->lines.store(0);
        }
        strangeContexts.store(0);
        ASSERT_TRUE(plugin_.load()) << "HVIntegration.dll did not load, start or answer for its interfaces";
        plugin_.setLogSink(&sinkA);
        setup_.word48.store(48);
        setup_.word4604.store(4604);
    }
    void TearDown() override {
        plugin_.stop();
        plugin_.setLogSink(nullptr);
    }

    void expectCleanLog() {
        EXPECT_FALSE(log_.overlapped.load()) << "the log sink was entered twice at once";
        EXPECT_EQ(log_.unknown.load(), 0u) << "first line that is not a known whole line: \"" << narrow(log_.firstUnknown) << "\"";
        EXPECT_EQ(log_.wrongLevel.load(), 0u);
        EXPECT_EQ(strangeContexts.load(), 0u) << "a line came with a context that was never installed";
    }

    LogRecord log_;
    LoadedPlugin plugin_;
    movn::VehicleSetup setup_{};
    HostRecords records_{};
};

// 4a. Spawn, one publish, despawn, over and over: each cycle publishes exactly three times and
//     logs its three lines, and nothing accumulates.
TEST_F(PluginSoak, SpawnDespawnCyclesLeaveNothingBehind) {
    const int cycles = soak::options().count("cycles");
    ASSERT_GT(cycles, 10);
    const HANDLE self = ::GetCurrentProcess();
    const int sampleEvery = std::max(1, cycles / 50);
    soak::FlatSeries figures{"plug-in host over spawn cycles", 2};
    SectionReader section;
    const movn::SkipWord run = 0;
    int wrongCounts = 0;
    std::string firstWrong;
    const auto start = Clock::now();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        plugin_.spawn->OnSpawn(&setup_);
        if (cycle == 0) {
            ASSERT_TRUE(section.open()) << "OnSpawn made no section";
        }
        records_.vary(cycle);
        callEveryCallback(plugin_, records_, run);
        const std::uint32_t published = section.updateCount();
        const std::uint32_t active = section.vehicleActive();
        plugin_.spawn->OnDespawn();
        // Construction 0 and active; OnTelemetry 1; despawn's inactive publish 2, its close 3.
        const std::uint32_t closed = section.updateCount();
        if ((published != 1 || active != 1 || closed != 3 || section.vehicleActive() != 0) && wrongCounts++ == 0)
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
    SectionReader section;

    Gate gate{kDataThreads + 1};
    std::atomic<bool> stop{false};
    std::array<std::uint64_t, kDataThreads> publishes{};  // per thread and round, read by the spawner between bursts
    std::array<std::uint64_t, kDataThreads> calls{};

    auto dataThread = [&](int index) {
        HostRecords records{};
        int iteration = index * 1000;
        for (;;) {
            gate.arriveAndWait();  // the spawner is done; the burst may start
            // Relaxed: the barrier orders the spawner's store before this load.
            if (stop.load(std::memory_order_relaxed)) return;
            std::uint64_t published = 0;
            for (int step = 0; step < kBurst; ++step, ++iteration) {
                records.vary(iteration);
                // Every seventh pass is skipped by the host's word; every third uses the second body pair.
                const movn::SkipWord skip = iteration % 7 == 0 ? 1 : 0;
                if (callEveryCallback(plugin_, records, skip, iteration % 3 == 0 ? 7 : 0)) ++published;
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
            plugin_.setLogSink(swaps % 2 == 0 ? &sinkB : &sinkA);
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
        if (rounds > 0) plugin_.spawn->OnDespawn();
        const bool last = Clock::now() - start >= std::chrono::duration<double>(seconds);
        if (last) {
            stop.store(true, std::memory_order_relaxed);
            gate.arriveAndWait();
            break;
        }
        plugin_.spawn->OnSpawn(&setup_);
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
        if (section.updateCount() != expected || section.vehicleActive() != 1) {
            if (publishMismatches++ == 0)
                firstMismatch = "round " + std::to_string(rounds) + ": updateCount " + std::to_string(section.updateCount()) +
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
    std::string error;
    if (!soak::options().parse(argc, argv, {{"cycles", 1000}, {"threads-seconds", 10}}, error)) {
        std::fprintf(stderr, "soak_plugin: %s\n", error.c_str());
        return 2;
    }
    return RUN_ALL_TESTS();
}
