#pragma once
// What the game stand-in does between latency rounds: an idle phase in which its first thread
// spins a counter (the game's own loop, which another process's ReadProcessMemory stops under
// Wine) while a second thread changes the value the sampler reads every millisecond and a third
// counts the changes of sampledValue in the block; and processor times read from Linux.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct IdleFigures {
    double seconds = 0;
    double spinsPerSecond = 0;      // the first thread's counter
    double samplerChanges = 0;      // changes of sampledValue per second (NaN without a block)
};

// block: the bridge's block, or nullptr when no bridge runs.
IdleFigures runIdlePhase(std::chrono::milliseconds length, const unsigned char* block);

// Processor time of Linux processes over one phase, in milliseconds per second of wall time.
class CpuMeter {
public:
    // One entry per process; a pid of 0 (not found) gives no figure.
    explicit CpuMeter(std::vector<std::uint32_t> linuxPids);
    void begin();
    struct Span {
        double milliseconds = 0;  // processor time
        double seconds = 0;       // wall time
    };
    // Per process, in the constructor's order; empty for a process that was not found or is gone.
    std::vector<std::optional<Span>> end() const;

private:
    std::vector<std::uint32_t> pids_;
    std::vector<std::optional<std::chrono::milliseconds>> start_;
    std::chrono::steady_clock::time_point startWall_;
};

// The Wine server of this program's prefix, and a process of this prefix by its program's name
// (and arguments); 0 when not found.
std::uint32_t wineServerPid();
std::uint32_t prefixProcessPid(const std::string& program, const std::vector<std::string>& arguments = {});

}  // namespace e2e
