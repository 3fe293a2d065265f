// KestroBridge: publishes the game's telemetry in "Local\HVKestro" for as long as the dashboard runs.

#include <windows.h>

#include <string>

#include "bridge/core/Console.h"
#include "bridge/core/DashboardWatch.h"
#include "bridge/core/Resets.h"
#include "bridge/core/Session.h"
#include "bridge/win/GameSession.h"
#include "bridge/win/ProcessDiscovery.h"
#include "bridge/win/SharedBlock.h"
#include "bridge/win/SingleInstance.h"
#include "gameclient/win/GameChannel.h"

namespace {

constexpr int kBlockFailureExitCode = 1;
constexpr UINT kSamplerFailureExitCode = 3;
constexpr int kAnotherBridgeExitCode = 4;

// The dashboard watch's turns on the real system.
class SystemTurns final : public bridge::DashboardWatchTurns {
public:
    SystemTurns(bridge::SessionPorts ports, bridge::ProgramState& state, bridge::BridgeBlock& block,
                bridge::Console& console)
        : ports_(ports), state_(state), block_(block), console_(console) {}
    bool dashboardRuns() override { return bridge::findProcessId(bridge::kDashboardProcess) != 0; }
    bridge::TurnResult serveGame() override { return bridge::serveGame(ports_, state_, block_, console_); }
    void pause(std::uint32_t ms) override { ::Sleep(ms); }

private:
    bridge::SessionPorts ports_;
    bridge::ProgramState& state_;
    bridge::BridgeBlock& block_;
    bridge::Console& console_;
};

}  // namespace

int main() {
    using namespace bridge;
    Console& console = standardOutput();

    ::SetPriorityClass(::GetCurrentProcess(), HIGH_PRIORITY_CLASS);

    // Before the block is touched: a second bridge would reset the one the first is serving.
    const InstanceGuard instance = claimSingleInstance();
    if (instance.result == InstanceGuard::Result::AnotherRuns) {
        console.writeLine("*** Another KestroBridge is already running in this session, exiting... ***");
        return kAnotherBridgeExitCode;
    }
    if (instance.result == InstanceGuard::Result::Unknown) {
        // Something else holds the guard's name; refusing to start would let it lock the bridge out.
        console.writeLine("*** Cannot check for another KestroBridge, error " + std::to_string(instance.errorCode) +
                          ", carrying on ***");
    }

    const SharedBlock shared = createSharedBlock(console);
    if (!shared) {
        console.writeLine(sharedBlockFailureLine(shared));
        return kBlockFailureExitCode;
    }
    BridgeBlock& block = shared.block();
    resetFullState(block, console);
    block.createdFlag = 1;
    shared.mirrorPort().published();
    console.writeLine("Shared memory space created, size " + std::to_string(kBridgeBlockSize));

    // The program's state for its whole run: the one client of the game's channel, what outlives a
    // session, and the session's ports on this system.
    gameclient::GameChannel channel;
    ProgramState state;
    SystemSession session{channel, state.sampler, shared.mirrorPort()};
    SystemTurns turns{session.ports(), state, block, console};
    if (runDashboardWatch(turns, console) == WatchEnd::SamplerFailed) {
        // Ends a sampler that could not be joined together with the process, before the block's
        // view would be unmapped under it.
        ::ExitProcess(kSamplerFailureExitCode);
    }
    return 0;
}
