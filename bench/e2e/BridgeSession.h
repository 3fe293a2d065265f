#pragma once
// One bridge process through one game session, phase by phase: start it, connect the game's end
// of the channel to it, stream samples, end the session and the process.

#include <windows.h>

#include <chrono>
#include <string>

#include "bench/e2e/Latency.h"
#include "platform/win/ReadOnlyBlockView.h"
#include "platform/win/UniqueHandle.h"
#include "tests/support/ChildProcess.h"
#include "standins/gameside/GameEnd.h"

namespace e2e {

// How the game wakes the bridge for one sample (kind 0, kind 1, the marker).
enum class PulsePattern {
    OnePerSample,         // one pulse, after the marker
    EveryMessage,         // a pulse after each of the three messages, as the game stand-in does
    EveryMessageWithGap,  // the same with kGapBetweenMessages between one message and the next
};
// Long enough for the bridge to drain a message and go back to its wait before the next one.
constexpr auto kGapBetweenMessages = std::chrono::microseconds{200};

class BridgeSession {
public:
    // Starts the bridge at path; with shmDir, it backs its block with a file there (HV_SHM_DIR).
    BridgeSession(const std::wstring& path, const std::wstring& shmDir);
    BridgeSession(const BridgeSession&) = delete;
    BridgeSession& operator=(const BridgeSession&) = delete;
    ~BridgeSession();  // ends the bridge if it still runs

    // The bridge's channel attached, the subscription seen, the simulation on and confirmed;
    // false (with a line printed) when the bridge does not get there in time.
    bool connect();
    [[nodiscard]] const unsigned char* block() const { return block_.bytes(); }
    [[nodiscard]] std::uint32_t linuxPid() const { return linuxPid_; }
    // One latency round: the sample's first ring write to the change visible in the block.
    LatencyRound stream(double rateHz, int samples, PulsePattern pattern = PulsePattern::OnePerSample);
    // Ends the session and the process; what the bridge printed, for the log.
    std::string end();

private:
    bool readCommands();

    testsupport::ChildProcess process_;
    gameside::GameEnd game_;
    win::ReadOnlyBlockView block_;
    win::UniqueHandle stampsMapping_;  // the wake-up stamps of KestroBridgeWakeStamps.exe, when it runs
    win::UniqueView stamps_;
    std::uint32_t linuxPid_ = 0;
    bool sawCommand0_ = false, confirmed_ = false;
};

}  // namespace e2e
