// KestroBridge: publishes the game's telemetry in "Local\HVKestro" for as long as the dashboard runs.

#include <windows.h>

#include <string>

#include "bridge/core/Console.h"
#include "bridge/win/GameSession.h"
#include "bridge/win/ProcessDiscovery.h"
#include "bridge/core/Resets.h"
#include "bridge/win/SharedBlock.h"

namespace {

constexpr DWORD kIdleTurnPauseMs = 1000;
constexpr UINT kSamplerFailureExitCode = 3;

}  // namespace

int main() {
    using namespace bridge;
    Console& console = standardOutput();

    ::SetPriorityClass(::GetCurrentProcess(), HIGH_PRIORITY_CLASS);

    SharedBlockError error{};
    const SharedBlock shared = createSharedBlock(error);
    if (!shared.view) {
        console.writeLine("*** Cannot " + std::string{error.step} + ", error " + std::to_string(error.errorCode) +
                          ", exiting... ***");
        return 1;
    }
    BridgeBlock& block = shared.block();
    resetFullState(block, console);
    block.createdFlag = 1;
    console.writeLine("Shared memory space created, size " + std::to_string(kBridgeBlockSize));

    for (;;) {
        if (findProcessId(kDashboardProcess) == 0) {
            console.writeLine("*** Halvane not running, exiting... ***");
            return 0;
        }
        switch (serveGame(block, console)) {
        case TurnResult::NotOpened:
            ::Sleep(kIdleTurnPauseMs);
            break;
        case TurnResult::Served:
            break;
        case TurnResult::DashboardGone:
            console.writeLine("*** Halvane not running, exiting... ***");
            return 0;
        case TurnResult::SamplerFailed:
            // Ends a sampler that could not be joined together with the process, before the
            // block's view would be unmapped under it.
            ::ExitProcess(kSamplerFailureExitCode);
        }
    }
}
