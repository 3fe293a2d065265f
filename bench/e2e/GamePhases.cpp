#include "bench/e2e/GamePhases.h"

#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "bench/e2e/BenchCommon.h"
#include "bridge/core/BridgeBlock.h"
#include "tests/support/ChildProcess.h"
#include "tools/common/Pacing.h"

namespace e2e {
namespace {

constexpr std::size_t kSampledValueAt = offsetof(bridge::BridgeBlock, sampledValue);

// "WINEPREFIX=<this prefix>", to tell this prefix's processes from those of other prefixes.
std::string prefixLine() {
    wchar_t value[MAX_PATH];
    const DWORD length = ::GetEnvironmentVariableW(L"WINEPREFIX", value, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    return "WINEPREFIX=" + tools::win::toUtf8(std::wstring{value, length});
}

}  // namespace

IdleFigures runIdlePhase(std::chrono::milliseconds length, const unsigned char* block) {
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
            pacing::sleepUntil(start + std::chrono::milliseconds{tick});
        }
    });
    std::uint64_t changes = 0;
    // Without a block the poller reads a float of its own, so every phase runs the same threads.
    const unsigned char idleBlock[kSampledValueAt + sizeof(float)]{};
    const unsigned char* polled = block != nullptr ? block : idleBlock;
    std::thread poller([&] {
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
    const auto start = Clock::now();
    const auto end = start + length;
    auto now = start;
    while (now < end) {
        for (int i = 0; i < 4096; ++i) counter = counter + 1;
        now = Clock::now();
    }
    stop.store(true, std::memory_order_relaxed);
    writer.join();
    poller.join();

    IdleFigures figures;
    figures.seconds = Seconds(now - start).count();
    figures.spinsPerSecond = static_cast<double>(counter) / figures.seconds;
    figures.samplerChanges = block != nullptr ? static_cast<double>(changes) / figures.seconds : std::nan("");
    return figures;
}

CpuMeter::CpuMeter(std::vector<std::uint32_t> linuxPids) : pids_(std::move(linuxPids)), start_(pids_.size()) {}

void CpuMeter::begin() {
    for (std::size_t i = 0; i < pids_.size(); ++i)
        start_[i] = pids_[i] != 0 ? testsupport::linuxProcessorTime(pids_[i]) : std::nullopt;
    startWall_ = Clock::now();
}

std::vector<std::optional<CpuMeter::Span>> CpuMeter::end() const {
    const double seconds = Seconds(Clock::now() - startWall_).count();
    std::vector<std::optional<Span>> result(pids_.size());
    for (std::size_t i = 0; i < pids_.size(); ++i) {
        if (!start_[i]) continue;
        const auto now = testsupport::linuxProcessorTime(pids_[i]);
        if (!now) continue;
        result[i] = Span{static_cast<double>((*now - *start_[i]).count()), seconds};
    }
    return result;
}

std::uint32_t wineServerPid() {
    const std::string prefix = prefixLine();
    if (prefix.empty()) return 0;
    return testsupport::linuxProcessId("wineserver", {}, prefix);
}

std::uint32_t prefixProcessPid(const std::string& program, const std::vector<std::string>& arguments) {
    const std::string prefix = prefixLine();
    if (prefix.empty()) return 0;
    return testsupport::linuxProcessId(program, arguments, prefix);
}

}  // namespace e2e
