/*
 * Measures what a spinning game loop loses while other processes read its memory, and how much
 * processor time chosen Linux processes use. The idle phase runs a writer and a poller beside the
 * calling thread's counter, then turns the counts and that thread's Linux counters into rates over
 * the measured wall time. The processor meter takes a snapshot per process at the start of a phase
 * and subtracts it at the end, so its begin must come before its end. Both get their times from
 * /proc through the Z: drive, and a figure that cannot be read stays empty or becomes NaN instead
 * of passing for zero.
 */
#include "bench/e2e/GamePhases.h"

#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "bench/e2e/BenchCommon.h"
#include "bridge/core/BridgeBlock.h"
#include "platform/win/UniqueHandle.h"
#include "tests/support/ChildProcess.h"
#include "libs/support/win/Pacing.h"

namespace e2e {
namespace {

constexpr std::size_t kSampledValueAt = offsetof(bridge::BridgeBlock, sampledValue);

// "WINEPREFIX=<this prefix>", to tell this prefix's processes from those of other prefixes.
std::string prefixLine() {
    wchar_t value[MAX_PATH];
    const DWORD length = ::GetEnvironmentVariableW(L"WINEPREFIX", value, MAX_PATH);
    // A length of MAX_PATH or more means the value did not fit and the buffer holds no usable
    // text. Callers take the empty result as "no prefix" and report pid 0.
    if (length == 0 || length >= MAX_PATH) return {};
    return "WINEPREFIX=" + tools::win::toUtf8(std::wstring{value, length});
}

std::optional<std::string> readLinuxFile(const std::wstring& path) {
    win::UniqueFileHandle file{
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr)};
    if (!file) return std::nullopt;
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    return text;
}

// The first field of a schedstat file: nanoseconds on a processor.
std::optional<std::chrono::nanoseconds> schedstatRunTime(const std::wstring& path) {
    const auto text = readLinuxFile(path);
    if (!text || text->empty()) return std::nullopt;
    // Parsing stops at the first space, so "1234 56 7" gives 1234 ns.
    return std::chrono::nanoseconds{static_cast<long long>(std::strtoull(text->c_str(), nullptr, 10))};
}

// A "Name:\tvalue" line of a status file; 0 when missing.
std::uint64_t statusField(const std::string& status, const char* name) {
    // The leading newline ties the name to the start of a line. Without it
    // "voluntary_ctxt_switches" would also match inside "nonvoluntary_ctxt_switches".
    const std::string key = std::string{"\n"} + name + ":";
    const auto at = status.find(key);
    if (at == std::string::npos) return 0;
    return std::strtoull(status.c_str() + at + key.size(), nullptr, 10);
}

double perSecond(double count, double seconds) { return seconds > 0 ? count / seconds : std::nan(""); }

}  // namespace

std::optional<std::chrono::nanoseconds> linuxRunTime(std::uint32_t linuxPid) {
    const std::wstring folder = L"Z:\\proc\\" + std::to_wstring(linuxPid) + L"\\task\\";
    WIN32_FIND_DATAW entry{};
    HANDLE search = ::FindFirstFileW((folder + L"*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return std::nullopt;
    std::chrono::nanoseconds total{0};
    bool any = false;
    do {
        const std::wstring name = entry.cFileName;
        // Thread folders have purely numeric names, so this drops "." and "..".
        if (name.empty() || name.find_first_not_of(L"0123456789") != std::wstring::npos) continue;
        // A thread may end between the listing and this read; it is then left out and the sum goes
        // on.
        if (const auto thread = schedstatRunTime(folder + name + L"\\schedstat")) {
            total += *thread;
            any = true;
        }
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    // Tells a process with no readable thread from one whose threads have run for 0 ns.
    if (!any) return std::nullopt;
    return total;
}

std::optional<ThreadCounters> linuxThreadCounters(std::uint32_t linuxPid, std::uint32_t linuxTid) {
    if (linuxPid == 0 || linuxTid == 0) return std::nullopt;
    const std::wstring folder = L"Z:\\proc\\" + std::to_wstring(linuxPid) + L"\\task\\" + std::to_wstring(linuxTid) + L"\\";
    const auto runTime = schedstatRunTime(folder + L"schedstat");
    const auto status = readLinuxFile(folder + L"status");
    if (!runTime || !status) return std::nullopt;
    return ThreadCounters{*runTime, statusField(*status, "voluntary_ctxt_switches"),
                          statusField(*status, "nonvoluntary_ctxt_switches")};
}

IdleFigures runIdlePhase(std::chrono::milliseconds length, const unsigned char* block) {
    // The address in this program's own image that the bridge samples from outside.
    auto* value = reinterpret_cast<std::uint32_t*>(imageBase() + kValueOffset);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const auto start = Clock::now();
        // Relaxed: a plain stop flag, and the join orders the rest.
        for (std::uint32_t tick = 1; !stop.load(std::memory_order_relaxed); ++tick) {
            const float next = static_cast<float>(tick);
            std::uint32_t bits;
            std::memcpy(&bits, &next, 4);
            // Relaxed: only the bridge's ReadProcessMemory reads it, with no ordering to keep.
            std::atomic_ref<std::uint32_t>(*value).store(bits, std::memory_order_relaxed);
            // Each deadline counts from start, so a late wake does not shift later ones: tick 250
            // is always due at start + 250 ms.
            pacing::sleepUntil(start + std::chrono::milliseconds{tick});
        }
    });
    std::uint64_t changes = 0;
    // Without a block the poller reads a float of its own, so every phase runs the same threads.
    const unsigned char idleBlock[kSampledValueAt + sizeof(float)]{};
    const unsigned char* polled = block != nullptr ? block : idleBlock;
    std::thread poller([&] {
        // The value already there is the baseline and does not count as a change.
        float last = readShared<float>(polled, kSampledValueAt);
        while (!stop.load(std::memory_order_relaxed)) {  // relaxed: as above
            const float now = readShared<float>(polled, kSampledValueAt);
            if (now != last) {
                ++changes;
                last = now;
            }
            std::this_thread::yield();
        }
    });

    // The game's own loop on the first thread: a counter, with the clock looked at now and then.
    volatile std::uint64_t counter = 0;
    // Both snapshots sit right around the spin loop, so the joins below do not count as the first
    // thread's waiting.
    const auto countersBefore = linuxThreadCounters(firstThreadLinuxPid, firstThreadLinuxPid);
    const auto start = Clock::now();
    const auto end = start + length;
    auto now = start;
    while (now < end) {
        // The volatile counter keeps these increments from being optimised away, and 4096 of them
        // per clock reading keep the clock's cost small.
        for (int i = 0; i < 4096; ++i) counter = counter + 1;
        now = Clock::now();
    }
    const auto countersAfter = linuxThreadCounters(firstThreadLinuxPid, firstThreadLinuxPid);
    stop.store(true, std::memory_order_relaxed);
    // Both joins must come before changes is read, as it is a plain variable owned by the poller
    // until then.
    writer.join();
    poller.join();

    IdleFigures figures;
    // The loop ends up to one batch after end, so rates divide by the time really spent, not by
    // length.
    figures.seconds = Seconds(now - start).count();
    figures.spinsPerSecond = static_cast<double>(counter) / figures.seconds;
    figures.samplerChanges = block != nullptr ? static_cast<double>(changes) / figures.seconds : std::nan("");
    if (countersBefore && countersAfter) {
        // For example, 1.8 s of run time over 2 s of wall time gives 0.9.
        figures.firstThreadRunShare = Seconds(countersAfter->runTime - countersBefore->runTime).count() / figures.seconds;
        figures.involuntarySwitches = perSecond(
            static_cast<double>(countersAfter->involuntarySwitches - countersBefore->involuntarySwitches), figures.seconds);
        figures.voluntarySwitches = perSecond(
            static_cast<double>(countersAfter->voluntarySwitches - countersBefore->voluntarySwitches), figures.seconds);
    } else {
        figures.firstThreadRunShare = figures.involuntarySwitches = figures.voluntarySwitches = std::nan("");
    }
    return figures;
}

CpuMeter::CpuMeter(std::vector<std::uint32_t> linuxPids) : pids_(std::move(linuxPids)), start_(pids_.size()) {}

void CpuMeter::begin() {
    // Entries keep the order of pids_, and an empty one makes end() skip that process.
    for (std::size_t i = 0; i < pids_.size(); ++i) start_[i] = pids_[i] != 0 ? linuxRunTime(pids_[i]) : std::nullopt;
    startWall_ = Clock::now();
}

std::vector<std::optional<CpuMeter::Span>> CpuMeter::end() const {
    // The wall time is taken before the /proc reads here and after them in begin(), so the time
    // spent reading stays out of it.
    const double seconds = Seconds(Clock::now() - startWall_).count();
    std::vector<std::optional<Span>> result(pids_.size());
    for (std::size_t i = 0; i < pids_.size(); ++i) {
        if (!start_[i]) continue;
        const auto now = linuxRunTime(pids_[i]);
        if (!now) continue;
        // A difference of 12,000,000 ns becomes 12.0 ms.
        result[i] = Span{std::chrono::duration<double, std::milli>(*now - *start_[i]).count(), seconds};
    }
    return result;
}

std::uint32_t wineServerPid() {
    const std::string prefix = prefixLine();
    // Without a prefix to match, a process of another prefix could be picked, so none is looked
    // for.
    if (prefix.empty()) return 0;
    return testsupport::linuxProcessId("wineserver", {}, prefix);
}

std::uint32_t prefixProcessPid(const std::string& program, const std::vector<std::string>& arguments) {
    const std::string prefix = prefixLine();
    if (prefix.empty()) return 0;
    return testsupport::linuxProcessId(program, arguments, prefix);
}

}  // namespace e2e
