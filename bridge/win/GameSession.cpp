/*
 * Carries a session's port calls out on Windows and on the game's channel client. The memory reads
 * and the end-of-game watch open separate process handles, each with just the right it needs, so
 * the watch can move to another process while the reads stay put. The sampler thread borrows the
 * memory handle as it is at start, so the memory is opened before start and closed only after
 * stopAndJoin.
 */
#include "bridge/win/GameSession.h"

#include <atomic>
#include <functional>

#include "bridge/core/SamplerThreadControl.h"
#include "bridge/win/ProcessDiscovery.h"
#include "bridge/win/SamplerThread.h"
#include "platform/win/ProcessMemory.h"
#ifdef HV_BRIDGE_WAKE_STAMPS
#include "bridge/win/WakeStamps.h"
#endif

namespace bridge {
namespace {

constexpr char kSimName[] = "Kestro";
constexpr wchar_t kGameProcess[] = L"Kestro.exe";

}  // namespace

bool SystemChannel::open() { return channel_.open(kSimName); }

bool SystemChannel::waitForMessage(int& kind, int timeoutMs) {
#ifdef HV_BRIDGE_WAKE_STAMPS
    const wakestamps::WaitStamp stamp;  // the bench build's timestamps around the wait
#endif
    return channel_.waitForMessage(kind, timeoutMs);
}

void SystemChannel::subscribe(std::span<const int> kinds) {
    static_cast<void>(channel_.subscribe(static_cast<int>(kinds.size()), kinds.data()));
}

void SystemGameMemory::open(std::uint32_t processId) {
    process_.reset(::OpenProcess(PROCESS_VM_READ, FALSE, processId));
}

bool SystemGameMemory::read(std::uintptr_t address, void* bytes, std::size_t size) {
    return win::readProcessMemoryExactly(process_.get(), address, bytes, size);
}

bool SystemGameWatch::dashboardRuns() { return findProcessId(kDashboardProcess) != 0; }

std::uint32_t SystemGameWatch::findGame() { return findProcessId(kGameProcess); }

std::uintptr_t SystemGameWatch::moduleBase(std::uint32_t processId) { return findModuleBase(processId, kGameProcess); }

void SystemGameWatch::watch(std::uint32_t processId) {
    pid_ = processId;
    // With id 0 the handle stays null, which gameEnded reads as nothing to watch and answers
    // false.
    process_.reset(processId != 0 ? ::OpenProcess(SYNCHRONIZE, FALSE, processId) : nullptr);
}

// Polls without blocking, and loops because the successor may have ended too. Watching 40 when it
// ends while 52 runs: 40 is skipped, 52 is opened, its wait times out, and the result is false.
bool SystemGameWatch::gameEnded() {
    while (process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) {
        // The search runs while the ended process's handle is still open, so that process may
        // still be listed and must be passed over.
        pid_ = findProcessIdOtherThan(kGameProcess, pid_);
        if (pid_ == 0) return true;
        process_.reset(::OpenProcess(SYNCHRONIZE, FALSE, pid_));
        if (!process_) return true;
    }
    return false;
}

std::optional<std::string> SystemSampler::start(std::uintptr_t gameModuleBase, BridgeBlock& block) {
#ifdef HV_BRIDGE_NO_SAMPLER
    // The bench variant: without the sampler the main thread is the only reader of the game.
    static_cast<void>(gameModuleBase);
    static_cast<void>(block);
    return std::nullopt;
#else
    const SamplerTarget target{memory_.handle(), gameModuleBase, &block, &mirror_};
    // std::thread copies its arguments: the target must outlive this call, while std::ref keeps
    // the stop flag shared.
    return startThread(thread_, [&] { return std::thread(runSampler, std::ref(shared_), target); });
#endif
}

std::optional<std::string> SystemSampler::stopAndJoin() {
    // Without a sampler nobody would clear the flag, and the next session's sampler would return
    // before its first pass.
    if (!thread_.joinable()) return std::nullopt;  // never started, or joined already
    // Release: pairs with the sampler's acquire load of the flag.
    shared_.samplerStop.store(true, std::memory_order_release);
    return joinThread(thread_);
}

}  // namespace bridge
