// The dashboard watch's turns: the dashboard check at the top of each, and the pause only after a
// turn whose channel was refused.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "bridge/core/DashboardWatch.h"
#include "tests/bridge/RecordingConsole.h"

using bridge::TurnResult;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Expected exactly once, as the sole console line, in each run that ends with DashboardGone; the
// SamplerFailed run expects no line.
constexpr const char* kHostGone = "*** Halvane not running, exiting... ***";

// Plays the dashboard and the turns from a script, and records what the watch did in order.
class ScriptedTurns final : public bridge::DashboardWatchTurns {
public:
    // Each serveGame call uses up one result; dashboardChecks is how many checks answer true
    // before the later ones answer false.
    ScriptedTurns(std::deque<TurnResult> results, std::size_t dashboardChecks)
        : results_(std::move(results)), dashboardChecksLeft_(dashboardChecks) {}

    // The call is recorded before the count is looked at, so the check that ends a run shows up in
    // calls too. The test for zero also keeps the unsigned count from wrapping.
    bool dashboardRuns() override {
        calls.push_back("check");
        if (dashboardChecksLeft_ == 0) return false;
        --dashboardChecksLeft_;
        return true;
    }
    // The script needs a result for every turn the watch takes, since front() on an empty deque is
    // undefined.
    TurnResult serveGame() override {
        calls.push_back("turn");
        const TurnResult result = results_.front();
        results_.pop_front();
        return result;
    }
    // Only records the wait, so a run takes no real time.
    void pause(std::uint32_t ms) override { calls.push_back("pause " + std::to_string(ms)); }

    std::vector<std::string> calls;

private:
    std::deque<TurnResult> results_;
    std::size_t dashboardChecksLeft_;
};

TEST(DashboardWatch, PausesASecondAfterARefusedChannelAndNeverAfterAServedSession) {
    // Five passing checks let all five results be played; the sixth check fails and ends the run.
    ScriptedTurns turns({TurnResult::NotOpened, TurnResult::NotOpened, TurnResult::Served, TurnResult::Served,
                         TurnResult::NotOpened},
                        5);
    RecordingConsole console;
    EXPECT_EQ(bridge::runDashboardWatch(turns, console), bridge::WatchEnd::DashboardGone);
    // Pauses follow turns 1, 2 and 5, the NotOpened ones; turns 3 and 4 were served and lead
    // straight to the next check.
    EXPECT_THAT(turns.calls, ElementsAreArray({"check", "turn", "pause 1000", "check", "turn", "pause 1000", "check",
                                                "turn", "check", "turn", "check", "turn", "pause 1000", "check"}));
    EXPECT_THAT(console.lines, ElementsAre(kHostGone));
}

TEST(DashboardWatch, EndsWhenTheDashboardIsGoneAtATurnOrDuringItsWait) {
    // In the second case both checks pass and the turn itself reports DashboardGone, so no third
    // check follows. In the third, SamplerFailed ends the watch without a pause.
    const struct {
        std::deque<TurnResult> results;
        std::size_t dashboardChecks;
        bridge::WatchEnd end;
        std::vector<std::string> calls;
        std::vector<std::string> lines;
    } cases[] = {
        {{}, 0, bridge::WatchEnd::DashboardGone, {"check"}, {kHostGone}},
        {{TurnResult::Served, TurnResult::DashboardGone}, 2, bridge::WatchEnd::DashboardGone,
         {"check", "turn", "check", "turn"}, {kHostGone}},
        {{TurnResult::NotOpened, TurnResult::SamplerFailed}, 2, bridge::WatchEnd::SamplerFailed,
         {"check", "turn", "pause 1000", "check", "turn"}, {}},
    };
    for (const auto& c : cases) {
        ScriptedTurns turns(c.results, c.dashboardChecks);
        RecordingConsole console;
        EXPECT_EQ(bridge::runDashboardWatch(turns, console), c.end);
        EXPECT_EQ(turns.calls, c.calls);
        EXPECT_EQ(console.lines, c.lines);
    }
}

}  // namespace
