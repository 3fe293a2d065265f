// End-to-end figures of KestroBridge.exe under the real kernel objects, against a bare baseline
// measured in the same run. Runs as the game: staged as "Kestro.exe", it holds the game's memory
// at the game's offsets, writes the game's end of the channel itself (gameside::GameEnd) and
// starts KestroBridge.exe and HalvaneWPF.exe as child processes.
//
//   latency   from the ring write of a sample (release store of the write index, then the pulse)
//             until a reader polling "Local\HVKestro" sees updateCount and the sample's time
//             change; baseline: the same round trip through one named event and two bare pages,
//             relayed by a second process of this program
//   sampler   changes of sampledValue per second while the game's value changes every 1 ms
//   CPU       phases for the bridge's processor time per second of wall time: waiting for the
//             game, idle in a session, 60 Hz and 1,000 Hz streams. Each is framed by the lines
//             "cpu-begin NAME" and "cpu-end NAME" on standard output, for scripts/bench.sh to read
//             the bridge's times from Linux: under Wine, GetProcessTimes on another process gave
//             this process's own times.
//
// Usage: Kestro.exe --bridge PATH --dashboard PATH [--samples N] [--log FILE]
//        (--relay is the baseline's second process, started by the program itself)
// Exit codes are the tools' own (tools/common/CommandLine.h); 1 when samples were lost.

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/CommandLine.h"
#include "tools/common/Pacing.h"
#include "tools/common/win/SystemText.h"
#include "bridge/core/BridgeBlock.h"
#include "tools/gameside/GameEnd.h"
#include "platform/win/UniqueHandle.h"

// The game's memory that the bridge's sampler reads: part of this image, like the game's own
// (.bss costs nothing on disk). External linkage keeps stores that only another process reads.
unsigned char benchGameMemory[0xB00000];

namespace {

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

constexpr std::uintptr_t kValueOffset = 0x9A13E0;  // the float the sampler copies to sampledValue
constexpr std::uintptr_t kPlayerIndexOffset = 0x806926;
constexpr DWORD kPageSize = 4096;
constexpr wchar_t kRequestName[] = L"Local\\HVBenchRequest";
constexpr wchar_t kReplyName[] = L"Local\\HVBenchReply";
constexpr wchar_t kPulseName[] = L"Local\\HVBenchPulse";
constexpr auto kVisibleTimeout = std::chrono::seconds{1};

constexpr std::size_t kUpdateCountAt = offsetof(bridge::BridgeBlock, updateCount);
constexpr std::size_t kSampleTimeAt = offsetof(bridge::BridgeBlock, kind0Data) + bridge::kind0::kSampleTime;
constexpr std::size_t kSampledValueAt = offsetof(bridge::BridgeBlock, sampledValue);

// The baseline's pages: the request written here, the reply written by the relay.
struct RequestPage {
    std::uint32_t sequence;  // release-stored after value, so the relay sees the value it announces
    std::uint32_t stop;
    double value;
};
struct ReplyPage {
    std::uint32_t updateCount;
    std::uint32_t pad;
    double value;
};
static_assert(sizeof(RequestPage) == 16 && offsetof(RequestPage, value) == 8);
static_assert(sizeof(ReplyPage) == 16 && offsetof(ReplyPage, value) == 8);

std::uintptr_t imageBase() { return reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr)); }

bool memoryCoversGameOffsets() {
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(benchGameMemory);
    const std::uintptr_t base = imageBase();
    return base + kPlayerIndexOffset >= start && base + kValueOffset + 4 <= start + sizeof benchGameMemory;
}

// Another process's bytes: read one by one through volatile, so every poll really reads.
template <class T>
T readShared(const unsigned char* view, std::size_t offset) {
    unsigned char bytes[sizeof(T)];
    const volatile unsigned char* source = view + offset;
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = source[i];
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

using pacing::sleepUntil;

struct Percentiles {
    double p50 = 0, p99 = 0, max = 0;
    std::size_t count = 0, over10ms = 0, lost = 0;
};

Percentiles percentiles(std::vector<double> samples, std::size_t lost) {
    Percentiles result;
    result.lost = lost;
    result.count = samples.size();
    if (samples.empty()) return result;
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * static_cast<double>(samples.size())))]; };
    result.p50 = at(0.50);
    result.p99 = at(0.99);
    result.max = samples.back();
    result.over10ms = static_cast<std::size_t>(std::count_if(samples.begin(), samples.end(), [](double us) { return us > 10000.0; }));
    return result;
}

// A stream like the game's: a writer thread writes sample k at start + k periods whatever the
// reader does (write(k): the ring or page write with its pulse); this thread polls the reader's
// side, where seen() gives the newest sample visible, and times every sample up to it.
template <class Write, class Seen>
Percentiles measureLatency(double rateHz, int samples, Write&& write, Seen&& seen) {
    std::vector<Clock::time_point> writtenAt(static_cast<std::size_t>(samples) + 1);
    std::atomic<int> lastWritten{0};
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rateHz));
    const auto start = Clock::now() + std::chrono::milliseconds{20};
    std::thread writer([&] {
        for (int k = 1; k <= samples; ++k) {
            sleepUntil(start + period * k);
            writtenAt[static_cast<std::size_t>(k)] = Clock::now();
            // Release: the poller reads writtenAt[k] only after its acquire load gives k.
            lastWritten.store(k, std::memory_order_release);
            write(k);
        }
    });
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(samples));
    const auto giveUp = start + period * samples + kVisibleTimeout;
    int timed = 0;
    while (timed < samples) {
        const int visible = std::min(seen(), lastWritten.load(std::memory_order_acquire));
        if (visible > timed) {
            const auto now = Clock::now();
            for (int k = timed + 1; k <= visible; ++k) latencies.push_back(Micros(now - writtenAt[static_cast<std::size_t>(k)]).count());
            timed = visible;
        }
        if (Clock::now() > giveUp) break;
    }
    writer.join();
    return percentiles(std::move(latencies), static_cast<std::size_t>(samples - timed));
}

struct Child {
    win::UniqueHandle process;
    win::UniqueHandle thread;
};

// A failure that ends the run with its exit code; thrown before any measuring thread starts.
struct BenchFailure {
    tools::Exit exit;
    std::string message;
};

[[noreturn]] void fail(tools::Exit exit, const std::string& message) {
    throw BenchFailure{exit, message + ": " + tools::win::systemText(::GetLastError())};
}

Child startChild(const std::wstring& exe, const std::wstring& arguments, HANDLE output) {
    std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
        fail(tools::Exit::SystemCall, "CreateProcessW " + tools::win::toUtf8(exe));
    return Child{win::UniqueHandle{info.hProcess}, win::UniqueHandle{info.hThread}};
}

std::wstring ownPath() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

// Frames a phase for the bridge's processor time, which scripts/bench.sh reads from Linux.
template <class Run>
void cpuPhase(const char* name, Run&& run) {
    std::printf("cpu-begin %s\n", name);
    std::fflush(stdout);
    run();
    std::printf("cpu-end %s\n", name);
    std::fflush(stdout);
}

struct Page {
    win::UniqueHandle mapping;
    win::UniqueView view;
};

Page createPage(const wchar_t* name, bool create) {
    Page page;
    page.mapping.reset(create ? ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kPageSize, name)
                              : ::OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name));
    const std::string quoted = "\"" + tools::win::toUtf8(name) + "\"";
    if (!page.mapping) {
        if (create) fail(tools::Exit::BlockMapping, quoted + " cannot be created");
        fail(tools::Exit::NoBlock, quoted + " does not exist");
    }
    page.view.reset(::MapViewOfFile(page.mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kPageSize));
    if (!page.view) fail(tools::Exit::BlockMapping, quoted + " cannot be mapped at " + std::to_string(kPageSize) + " bytes");
    return page;
}

// --relay: the baseline's other process. It does what the bridge does for one sample, without
// the ring: wake on the event (or look again after 100 ms), count, copy the value.
int runRelay() {
    auto request = createPage(kRequestName, false);
    auto reply = createPage(kReplyName, false);
    win::UniqueHandle pulse{::OpenEventW(SYNCHRONIZE, FALSE, kPulseName)};
    if (!pulse) fail(tools::Exit::SystemCall, "OpenEventW");
    auto* in = static_cast<RequestPage*>(request.view.get());
    auto* out = static_cast<ReplyPage*>(reply.view.get());
    std::uint32_t handled = 0;
    for (;;) {
        // Acquire: pairs with the writer's release store, so value is the one this sequence announces.
        const std::uint32_t sequence = std::atomic_ref<std::uint32_t>(in->sequence).load(std::memory_order_acquire);
        // Relaxed: stop is only a request to end, ordered by the sequence load above.
        if (std::atomic_ref<std::uint32_t>(in->stop).load(std::memory_order_relaxed) != 0) return 0;
        if (sequence == handled) {
            ::WaitForSingleObject(pulse.get(), 100);
            continue;
        }
        handled = sequence;
        // Like the bridge: the count first, then the payload; relaxed and release, as a reader
        // polls both and trusts the value only through its own acquire load.
        std::atomic_ref<std::uint32_t> count(out->updateCount);
        count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        std::atomic_ref<double>(out->value).store(in->value, std::memory_order_release);
    }
}

struct Options {
    std::string bridge, dashboard, log;
    int samples = 10000;
    bool relay = false;
};

// Empty when the run goes on; otherwise the exit code, with help, the version or the usage
// error printed.
std::optional<int> parseOptions(Options& options) {
    CLI::App app{"End-to-end figures of KestroBridge.exe under the real kernel objects, run as the game.", "E2EBench"};
    tools::applyConvention(app);
    auto* relay = app.add_flag("--relay", options.relay, "the baseline's second process (started by the bench itself)");
    app.add_option("--bridge", options.bridge, "KestroBridge.exe to measure")->excludes(relay);
    app.add_option("--dashboard", options.dashboard, "HalvaneWPF.exe to keep the bridge running")->excludes(relay);
    app.add_option("--samples", options.samples, "samples per latency series")
        ->check(tools::InRange(100, 1'000'000))
        ->capture_default_str();
    app.add_option("--log", options.log, "file for the bridge's and the dashboard's output");
    const tools::win::Utf8Arguments arguments;
    if (const auto exitCode = tools::parse(app, arguments.argc(), arguments.argv(), std::cout, std::cerr)) return exitCode;
    if (!options.relay && (options.bridge.empty() || options.dashboard.empty())) {
        std::fputs("E2EBench: --bridge and --dashboard are required\nRun with --help for more information.\n", stderr);
        return tools::code(tools::Exit::Usage);
    }
    return std::nullopt;
}

void print(const char* format, auto... values) {
    std::printf(format, values...);
    std::fflush(stdout);
}

void printLatency(const char* name, const Percentiles& p) {
    print("  %-22s %8.0f %8.0f %8.0f %8u %9u %6u\n", name, p.p50, p.p99, p.max, static_cast<unsigned>(p.count),
          static_cast<unsigned>(p.over10ms), static_cast<unsigned>(p.lost));
}

struct BaselineResult {
    Percentiles at60, at1000;
};

BaselineResult runBaseline(const Options& options) {
    auto request = createPage(kRequestName, true);
    auto reply = createPage(kReplyName, true);
    win::UniqueHandle pulse{::CreateEventW(nullptr, TRUE, FALSE, kPulseName)};
    if (!pulse) fail(tools::Exit::SystemCall, "CreateEventW");
    auto child = startChild(ownPath(), L"--relay", ::GetStdHandle(STD_OUTPUT_HANDLE));
    auto* in = static_cast<RequestPage*>(request.view.get());
    auto* out = static_cast<ReplyPage*>(reply.view.get());
    // Each series counts from its own base, so a value left by the one before is not taken as seen.
    double base = 0;
    auto write = [&](int k) {
        in->value = base + k;
        // Release: the relay's acquire load of the sequence then sees the value.
        std::atomic_ref<std::uint32_t>(in->sequence).store(static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(k),
                                                         std::memory_order_release);
        ::PulseEvent(pulse.get());
    };
    auto seen = [&] {
        // Acquire: pairs with the relay's release store of the value.
        const double value = std::atomic_ref<double>(out->value).load(std::memory_order_acquire);
        return value >= base ? static_cast<int>(value - base) : 0;
    };
    BaselineResult result;
    result.at60 = measureLatency(60.0, options.samples, write, seen);
    base = 1e6;
    result.at1000 = measureLatency(1000.0, options.samples, write, seen);
    // Relaxed is enough: the sequence store below publishes it.
    std::atomic_ref<std::uint32_t>(in->stop).store(1, std::memory_order_relaxed);
    std::atomic_ref<std::uint32_t>(in->sequence).store(0xFFFFFFFFu, std::memory_order_release);
    ::PulseEvent(pulse.get());
    if (::WaitForSingleObject(child.process.get(), 5000) != WAIT_OBJECT_0) ::TerminateProcess(child.process.get(), 1);
    return result;
}

struct BridgeResult {
    Percentiles at60, at1000;
    double samplerRate = 0;
};

// The game's side of one sample: kinds 0 and 1, then the marker, which pulses once.
bool writeSample(gameside::GameEnd& game, int k, double sampleTime) {
    unsigned char kind0[20]{};
    unsigned char kind1[76]{};
    const std::uint32_t id = 1;
    std::memcpy(kind0 + bridge::kind0::kSampleId, &id, sizeof id);
    std::memcpy(kind0 + bridge::kind0::kSampleTime, &sampleTime, sizeof sampleTime);
    const float velocity[3] = {20.0f + 0.001f * static_cast<float>(k % 1000), 0.0f, 0.0f};
    std::memcpy(kind1 + bridge::kind1::kVelocity, velocity, sizeof velocity);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (game.incomingFree() >= static_cast<std::int32_t>(4 + sizeof kind0 + 4 + sizeof kind1 + 4)) {
            return game.writeMessage(0, kind0, sizeof kind0, false) && game.writeMessage(1, kind1, sizeof kind1, false) &&
                   game.writeSampleEnd(true);
        }
        ::Sleep(1);
    }
    return false;
}

template <class Predicate>
bool pollFor(std::chrono::milliseconds timeout, Predicate&& done) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        ::Sleep(5);
    }
    return true;
}

std::optional<BridgeResult> runBridge(const Options& options, HANDLE log) {
    auto dashboard = startChild(tools::win::fromUtf8(options.dashboard), L"", log);
    auto bridgeChild = startChild(tools::win::fromUtf8(options.bridge), L"", log);
    // Ends both children however this function returns; the dashboard first, so that a bridge
    // that is still healthy leaves on its own.
    struct Ending {
        HANDLE bridge, dashboard;
        ~Ending() {
            ::TerminateProcess(dashboard, 0);
            if (::WaitForSingleObject(bridge, 5000) != WAIT_OBJECT_0) ::TerminateProcess(bridge, 1);
        }
    } ending{bridgeChild.process.get(), dashboard.process.get()};

    gameside::GameEnd game;
    if (!pollFor(std::chrono::seconds{20}, [&] { return game.attach("Kestro"); })) {
        print("bench: the bridge's channel did not appear\n");
        return std::nullopt;
    }
    win::UniqueHandle blockMapping{::OpenFileMappingW(FILE_MAP_READ, FALSE, L"Local\\HVKestro")};
    if (!blockMapping) fail(tools::Exit::NoBlock, "\"Local\\HVKestro\" does not exist");
    win::UniqueView blockView{::MapViewOfFile(blockMapping.get(), FILE_MAP_READ, 0, 0, bridge::kBridgeBlockSize)};
    if (!blockView)
        fail(tools::Exit::BlockMapping,
             "\"Local\\HVKestro\" cannot be mapped at " + std::to_string(bridge::kBridgeBlockSize) + " bytes");
    const auto* block = static_cast<const unsigned char*>(blockView.get());

    BridgeResult result;
    cpuPhase("waiting", [] { ::Sleep(10000); });

    // The session: subscription seen, simulation on, and the bridge's confirming command 2.
    bool sawCommand0 = false, confirmed = false;
    auto readCommands = [&] {
        for (const auto& command : game.readCommands()) {
            if (command.code == 0) sawCommand0 = true;
            if (command.code == 2 && sawCommand0) confirmed = true;
        }
        return confirmed;
    };
    if (!pollFor(std::chrono::seconds{10}, [&] { readCommands(); return game.haveMask(); })) return std::nullopt;
    confirmed = false;
    game.setSimActive(true);
    if (!pollFor(std::chrono::seconds{10}, readCommands)) {
        print("bench: the bridge did not confirm the simulation\n");
        return std::nullopt;
    }
    ::Sleep(300);  // the session's reset and the sampler's start

    // Idle session while the game's value changes every millisecond: the sampler's rate.
    auto* value = reinterpret_cast<std::uint32_t*>(imageBase() + kValueOffset);
    std::atomic<bool> stopWriter{false};
    std::thread writer([&] {
        const auto start = Clock::now();
        for (std::uint32_t tick = 1; !stopWriter.load(std::memory_order_relaxed); ++tick) {  // a plain stop flag
            const float next = static_cast<float>(tick);
            std::uint32_t bits;
            std::memcpy(&bits, &next, 4);
            // Relaxed: only the bridge's ReadProcessMemory reads it, with no ordering to keep.
            std::atomic_ref<std::uint32_t>(*value).store(bits, std::memory_order_relaxed);
            sleepUntil(start + std::chrono::milliseconds{tick});
        }
    });
    std::uint64_t changes = 0;
    double samplerSeconds = 0;
    cpuPhase("idle", [&] {
        float last = readShared<float>(block, kSampledValueAt);
        const auto start = Clock::now();
        const auto end = start + std::chrono::seconds{10};
        while (Clock::now() < end) {
            const float now = readShared<float>(block, kSampledValueAt);
            if (now != last) {
                ++changes;
                last = now;
            }
            std::this_thread::yield();
        }
        samplerSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    });
    stopWriter.store(true, std::memory_order_relaxed);
    writer.join();
    result.samplerRate = static_cast<double>(changes) / samplerSeconds;

    // The sample's time is base + k / rate; each series has its own base above the one before.
    double base = 0, rate = 60.0;
    auto write = [&](int k) {
        if (!writeSample(game, k, base + k / rate)) print("bench: the incoming ring stayed full\n");
    };
    // The count moves first in the bridge's iteration and the payload's time after it.
    std::uint32_t countAtStart = 0;
    auto seen = [&] {
        const double time = readShared<double>(block, kSampleTimeAt);
        if (readShared<std::uint32_t>(block, kUpdateCountAt) == countAtStart) return 0;
        return time >= base ? static_cast<int>(std::lround((time - base) * rate)) : 0;
    };
    countAtStart = readShared<std::uint32_t>(block, kUpdateCountAt);
    cpuPhase("stream60", [&] { result.at60 = measureLatency(60.0, options.samples, write, seen); });
    base = 1000.0;
    rate = 1000.0;
    countAtStart = readShared<std::uint32_t>(block, kUpdateCountAt);
    cpuPhase("stream1000", [&] { result.at1000 = measureLatency(1000.0, options.samples, write, seen); });

    game.setSimActive(false);
    if (!pollFor(std::chrono::seconds{5}, [&] { readCommands(); return game.clientAttached() == 0; }))
        print("bench: the bridge kept the channel after the simulation ended\n");
    game.detach();
    return result;
}

int run(const Options& options) {
    if (options.relay) return runRelay();
    if (!memoryCoversGameOffsets()) {
        std::fputs("bench: the game's memory region does not cover the game's offsets\n", stderr);
        return tools::code(tools::Exit::CheckFailed);
    }
    win::UniqueFileHandle log;
    if (!options.log.empty()) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        log.reset(::CreateFileW(tools::win::fromUtf8(options.log).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!log) fail(tools::Exit::FileAccess, options.log + ": cannot be written");
    }
    const HANDLE childOutput = log ? log.get() : ::GetStdHandle(STD_OUTPUT_HANDLE);

    print("bench: baseline (named event and bare pages between two processes), %d samples at 60 Hz and at 1000 Hz\n",
          options.samples);
    const auto baseline = runBaseline(options);
    print("bench: KestroBridge.exe, %d samples at 60 Hz and at 1000 Hz\n", options.samples);
    const auto bridgeResult = runBridge(options, childOutput);
    if (!bridgeResult) {
        std::fputs("bench: the bridge run failed (see the bridge's log)\n", stderr);
        return tools::code(tools::Exit::CheckFailed);
    }

    print("\nlatency, ring write to visible in the block (microseconds)\n");
    print("  %-22s %8s %8s %8s %8s %9s %6s\n", "", "p50", "p99", "max", "samples", ">10 ms", "lost");
    printLatency("bridge at 60 Hz", bridgeResult->at60);
    printLatency("baseline at 60 Hz", baseline.at60);
    printLatency("bridge at 1000 Hz", bridgeResult->at1000);
    printLatency("baseline at 1000 Hz", baseline.at1000);
    print("sampler: %.1f sampledValue changes per second (loop target 200)\n", bridgeResult->samplerRate);
    const bool lost = bridgeResult->at60.lost + bridgeResult->at1000.lost != 0;
    return lost ? tools::code(tools::Exit::CheckFailed) : tools::code(tools::Exit::Ok);
}

}  // namespace

int main() {
    Options options;
    if (const auto exitCode = parseOptions(options)) return *exitCode;
    try {
        return run(options);
    } catch (const BenchFailure& failure) {
        std::fprintf(stderr, "bench: %s\n", failure.message.c_str());
        return tools::code(failure.exit);
    }
}
