#include "bridge/win/GameSession.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "bridge/core/MessageIteration.h"
#include "bridge/core/Resets.h"
#include "bridge/core/SamplerThreadControl.h"
#include "bridge/win/GameMemory.h"
#include "bridge/win/ProcessDiscovery.h"
#include "bridge/win/SamplerThread.h"
#include "gameclient/win/GameChannel.h"
#include "platform/win/UniqueHandle.h"

namespace bridge {
namespace {

constexpr char kSimName[] = "Kestro";
constexpr wchar_t kGameProcess[] = L"Kestro.exe";
constexpr std::uintptr_t kPlayerIndexOffset = 0x806926;
constexpr int kMessageWaitMs = 100;
constexpr DWORD kSimPollMs = 1000;
constexpr int kSubscribedKinds[] = {0,   1,   2,   3,   4,   5,   64,  65,  128,
                                    129, 130, 131, 132, 133, 134, 135, 136, 137};

// Main-thread state that outlives a session, plus what the sampler shares with it.
struct ProgramState {
    gameclient::GameChannel channel;  // the one client of the game's channel
    bool notReadyShown = false;
    LoopState loop;
    SamplerShared sampler;
};

ProgramState& programState() {
    static ProgramState state;
    return state;
}

// The sampler thread of one session. Destroying it stops and joins a sampler still running (a
// session left by an unexpected path), so its thread object never ends the program.
class SamplerRun {
public:
    explicit SamplerRun(SamplerShared& shared) noexcept : shared_(shared) {}
    SamplerRun(const SamplerRun&) = delete;
    SamplerRun& operator=(const SamplerRun&) = delete;
    ~SamplerRun() { static_cast<void>(stopAndJoin()); }

    [[nodiscard]] std::optional<std::string> start(SamplerTarget target) {
#ifdef HV_BRIDGE_NO_SAMPLER
        // The bench variant: without the sampler the main thread is the only reader of the game.
        static_cast<void>(target);
        return std::nullopt;
#else
        return startThread(thread_, [&] { return std::thread(runSampler, std::ref(shared_), target); });
#endif
    }
    // Nothing to do when it never started or was joined already.
    [[nodiscard]] std::optional<std::string> stopAndJoin() {
        if (!thread_.joinable()) return std::nullopt;
        // Release: pairs with the sampler's acquire load of the flag.
        shared_.samplerStop.store(true, std::memory_order_release);
        return joinThread(thread_);
    }

private:
    SamplerShared& shared_;
    std::thread thread_;
};

// Watches the game's process for its end, which simActive may never show (a crash or a kill).
// Another process of the game's name (a decoy that started first, and so was the one found) may
// end while the game plays on: the session then ends only if no process of that name is left,
// and otherwise the watch moves to the one that is.
class GameWatch {
public:
    explicit GameWatch(std::uint32_t pid)
        : pid_(pid), process_(pid != 0 ? ::OpenProcess(SYNCHRONIZE, FALSE, pid) : nullptr) {}

    // Never true for a game that was not found: simActive alone ends such a session.
    [[nodiscard]] bool gameEnded() {
        while (process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) {
            pid_ = findProcessIdOtherThan(kGameProcess, pid_);
            if (pid_ == 0) return true;
            process_.reset(::OpenProcess(SYNCHRONIZE, FALSE, pid_));
            if (!process_) return true;
        }
        return false;
    }

    void close() noexcept { process_.reset(); }

private:
    std::uint32_t pid_;
    win::UniqueHandle process_;  // wait-only; the memory reads have their own handle
};

// What a served session holds. Members are destroyed last first, which is their close order:
// the sampler is stopped and joined before the watch and the process handle it reads through
// are closed.
struct SessionOwners {
    win::UniqueHandle gameProcess;  // PROCESS_VM_READ, for the loop and the sampler
    GameWatch gameWatch;
    SamplerRun sampler;
};

enum class WaitResult { SimActive, DashboardGone };

WaitResult waitForSimulation(gameclient::GameChannel& channel) {
    while (!channel.isSimActive()) {
        // The host watch cannot run while this wait lasts, so the wait looks for the host itself.
        if (findProcessId(kDashboardProcess) == 0) return WaitResult::DashboardGone;
        ::Sleep(kSimPollMs);
    }
    return WaitResult::SimActive;
}

}  // namespace

TurnResult serveGame(BridgeBlock& block, Console& console) {
    ProgramState& state = programState();
    gameclient::GameChannel& channel = state.channel;

    if (!channel.open(kSimName)) {
        if (!state.notReadyShown) console.writeLine("*** Telemetry not ready, restart the game ***");
        state.notReadyShown = true;
        return TurnResult::NotOpened;
    }
    // Results ignored: a full outgoing ring means the game is not reading it; nothing is resent.
    static_cast<void>(channel.subscribe(static_cast<int>(std::size(kSubscribedKinds)), kSubscribedKinds));
    static_cast<void>(channel.sendCommand2(0));
    static_cast<void>(channel.sendCommand0(1));
    state.notReadyShown = false;
    console.writeLine("*** Waiting for game connection ... ***");

    if (waitForSimulation(channel) == WaitResult::DashboardGone) {
        channel.close();
        return TurnResult::DashboardGone;
    }
    console.writeLine("*** Game connected ***");
    static_cast<void>(channel.sendCommand2(0));

    const std::uint32_t gamePid = findProcessId(kGameProcess);
    const std::uintptr_t gameModuleBase = findModuleBase(gamePid, kGameProcess);
    console.writeLine("Game process ID " + std::to_string(gamePid));
    console.writeLine(fmt::format("Module Address {:08X}", gameModuleBase));

    SessionOwners owners{win::UniqueHandle{::OpenProcess(PROCESS_VM_READ, FALSE, gamePid)}, GameWatch{gamePid},
                         SamplerRun{state.sampler}};

    resetFullState(block, console);
    // Relaxed: the thread start below orders this store before the sampler's first load.
    state.sampler.sampleTimeBase.store(steadyNowNs(), std::memory_order_relaxed);

    if (const auto failure = owners.sampler.start(SamplerTarget{owners.gameProcess.get(), gameModuleBase, &block})) {
        console.writeLine("*** Cannot start the sampler thread: " + *failure + ", exiting... ***");
        channel.close();
        return TurnResult::SamplerFailed;
    }

    const gameclient::DataSlotTable& slots = channel.dataSlots();
    for (;;) {
        int kind = gameclient::kNoEvent;
        const bool sampleComplete = channel.waitForMessage(kind, kMessageWaitMs);
        const bool heartbeat = !sampleComplete && kind == gameclient::kNoEvent;
        if (heartbeat && (!channel.isSimActive() || owners.gameWatch.gameEnded())) break;

        const Arrival arrival = sampleComplete ? Arrival::Sample : heartbeat ? Arrival::Heartbeat : Arrival::Event;
        const auto readPlayerIndex = [&](std::uint8_t& byte) {
            return readGameValue(owners.gameProcess.get(), gameModuleBase + kPlayerIndexOffset, byte);
        };
        runIteration(block, console, slots, state.loop, state.sampler.sampleTimeBase, arrival, kind, steadyNowNs(),
                     PlayerIndexRead{readPlayerIndex});

        if (heartbeat) continue;
        if (sampleComplete) channel.clearDataSlots();
        if (channel.isOverrun()) {
            console.writeLine("*OVERRUN*");
            channel.clearOverrun();
        }
    }

    if (const auto failure = owners.sampler.stopAndJoin()) {
        console.writeLine("*** Cannot join the sampler thread: " + *failure + ", exiting... ***");
        return TurnResult::SamplerFailed;
    }
    // Only now that the sampler is gone may the handles close.
    owners.gameWatch.close();
    owners.gameProcess.reset();
    console.writeLine("*** Game exit ***");
    channel.close();
    return TurnResult::Served;
}

}  // namespace bridge
