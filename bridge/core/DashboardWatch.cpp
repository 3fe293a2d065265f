/*
 * Repeats turns until the dashboard is gone or the sampler fails.
 */
#include "bridge/core/DashboardWatch.h"

namespace bridge {

WatchEnd runDashboardWatch(DashboardWatchTurns& turns, Console& console) {
    for (;;) {
        // Asked again before each turn, so a dashboard that ended during a session stops the loop.
        if (!turns.dashboardRuns()) break;
        const TurnResult result = turns.serveGame();
        if (result == TurnResult::DashboardGone) break;
        if (result == TurnResult::SamplerFailed) return WatchEnd::SamplerFailed;
        if (result == TurnResult::NotOpened) turns.pause(kIdleTurnPauseMs);
    }
    console.writeLine("*** Halvane not running, exiting... ***");
    return WatchEnd::DashboardGone;
}

}  // namespace bridge
