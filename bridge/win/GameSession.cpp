#include "bridge/win/GameSession.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "bridge/core/EventHandlers.h"
#include "gameclient/win/GameChannel.h"
#include "bridge/win/GameMemory.h"
#include "bridge/core/PlayerIndex.h"
#include "bridge/win/ProcessDiscovery.h"
#include "bridge/core/Resets.h"
#include "bridge/core/SampleHandlers.h"
#include "bridge/win/SamplerThread.h"
#include "bridge/core/SamplerThreadControl.h"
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
    std::uint8_t lastPlayerIndex = kNoPlayerCar;
    MotionState motion;
    SamplerShared sampler;
};

ProgramState& programState() {
    static ProgramState state;
    return state;
}

// Stops and joins a sampler still running when the session is left by an unexpected path, so
// its thread object never ends the program and the process handle outlives the thread.
class SamplerGuard {
public:
    SamplerGuard(std::thread& thread, SamplerShared& shared) noexcept : thread_(thread), shared_(shared) {}
    SamplerGuard(const SamplerGuard&) = delete;
    SamplerGuard& operator=(const SamplerGuard&) = delete;
    ~SamplerGuard() {
        if (!thread_.joinable()) return;
        // Release: pairs with the sampler's acquire load of the flag.
        shared_.samplerStop.store(true, std::memory_order_release);
        static_cast<void>(joinThread(thread_));
    }

private:
    std::thread& thread_;
    SamplerShared& shared_;
};

// The game's process has ended (crash or kill) even though simActive may still read non-zero.
bool gameProcessEnded(const win::UniqueHandle& gameWatch) noexcept {
    return gameWatch && ::WaitForSingleObject(gameWatch.get(), 0) == WAIT_OBJECT_0;
}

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

    // Owners in close order, last declared first: the sampler is joined before either handle closes.
    win::UniqueHandle gameProcess{::OpenProcess(PROCESS_VM_READ, FALSE, gamePid)};
    // A separate wait-only handle tells when the game's process ends; gameProcess keeps read access only.
    win::UniqueHandle gameWatch{gamePid != 0 ? ::OpenProcess(SYNCHRONIZE, FALSE, gamePid) : nullptr};

    resetFullState(block, console);
    // Relaxed: the thread start below orders this store before the sampler's first load.
    state.sampler.sampleTimeBase.store(steadyNowNs(), std::memory_order_relaxed);

    std::thread sampler;
    const SamplerGuard samplerGuard{sampler, state.sampler};
    const SamplerTarget target{gameProcess.get(), gameModuleBase, &block};
    if (const auto failure = startThread(sampler, [&] { return std::thread(runSampler, std::ref(state.sampler), target); })) {
        console.writeLine("*** Cannot start the sampler thread: " + *failure + ", exiting... ***");
        channel.close();
        return TurnResult::SamplerFailed;
    }

    const gameclient::DataSlotTable& slots = channel.dataSlots();
    for (;;) {
        int kind = gameclient::kNoEvent;
        const bool sampleComplete = channel.waitForMessage(kind, kMessageWaitMs);
        const bool heartbeat = !sampleComplete && kind == gameclient::kNoEvent;
        if (heartbeat && (!channel.isSimActive() || gameProcessEnded(gameWatch))) break;

        block.updateCount.store(block.updateCount.load() + 1u);  // unsigned: wraps at 2^32

        // A failed read keeps the byte last stored, so nothing unread is published.
        std::uint8_t playerIndex = state.lastPlayerIndex;
        readGameValue(gameProcess.get(), gameModuleBase + kPlayerIndexOffset, playerIndex);
        applyPlayerIndex(block, console, state.lastPlayerIndex, playerIndex);

        if (heartbeat) continue;
        if (sampleComplete) {
            copySampleRecords(block, slots);
            deriveMotion(block, slots, state.motion, state.sampler.sampleTimeBase, steadyNowNs());
            channel.clearDataSlots();
        } else {
            checkSessionChange(kind, block, slots, console);
            storeEvent(kind, block, slots, state.lastPlayerIndex, console);
        }
        if (channel.isOverrun()) {
            console.writeLine("*OVERRUN*");
            channel.clearOverrun();
        }
    }

    // Release: pairs with the sampler's acquire load of the flag.
    state.sampler.samplerStop.store(true, std::memory_order_release);
    if (const auto failure = joinThread(sampler)) {
        console.writeLine("*** Cannot join the sampler thread: " + *failure + ", exiting... ***");
        return TurnResult::SamplerFailed;
    }
    // Only now that the sampler is gone may its handle close.
    gameWatch.reset();
    gameProcess.reset();
    console.writeLine("*** Game exit ***");
    channel.close();
    return TurnResult::Served;
}

}  // namespace bridge
