#pragma once
// The dashboard watch: turn after turn, look for the dashboard, do the turn's game work, and pause a
// second after a turn that served no session (the channel was refused) so the retry is not a
// spin; after a served session the next turn follows at once.

#include <cstdint>

#include "bridge/core/Console.h"

namespace bridge {

inline constexpr std::uint32_t kIdleTurnPauseMs = 1000;

enum class TurnResult {
    NotOpened,      // the game's channel could not be opened; the dashboard watch pauses a second
    Served,         // a game session ran to its end; the next turn follows at once
    DashboardGone,  // the dashboard ended while the bridge waited for the simulation
    SamplerFailed,  // the sampler thread could not be started or joined (line already printed)
};

// What one turn needs from the system.
class DashboardWatchTurns {
public:
    [[nodiscard]] virtual bool dashboardRuns() = 0;
    virtual TurnResult serveGame() = 0;
    virtual void pause(std::uint32_t ms) = 0;

protected:
    ~DashboardWatchTurns() = default;
};

enum class WatchEnd {
    DashboardGone,  // "*** Halvane not running, exiting... ***" printed: exit code 0
    SamplerFailed,  // the process must end at once, with the sampler's failure already printed
};

// Runs turns until the dashboard is gone or a sampler could not be started or joined.
WatchEnd runDashboardWatch(DashboardWatchTurns& turns, Console& console);

}  // namespace bridge
