#pragma once
// One bridge process through one game session, phase by phase: start it, connect the game's end
// of the channel to it, stream samples, end the session and the process.

#include <windows.h>

#include <string>

#include "bench/e2e/Latency.h"
#include "platform/win/ReadOnlyBlockView.h"
#include "tests/support/ChildProcess.h"
#include "tools/gameside/GameEnd.h"

namespace e2e {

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
    // One latency round: ring write to the change visible in the block.
    LatencyRound stream(double rateHz, int samples);
    // Ends the session and the process; what the bridge printed, for the log.
    std::string end();

private:
    bool readCommands();

    testsupport::ChildProcess process_;
    gameside::GameEnd game_;
    win::ReadOnlyBlockView block_;
    std::uint32_t linuxPid_ = 0;
    bool sawCommand0_ = false, confirmed_ = false;
};

}  // namespace e2e
