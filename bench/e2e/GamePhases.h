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
    // The first thread's own figures from Linux over the phase (NaN where /proc has none): the
    // share of the wall time it ran, and its context switches a second. A thread stopped for
    // another process's read of its memory runs less and is switched out more.
    double firstThreadRunShare = 0;
    double involuntarySwitches = 0, voluntarySwitches = 0;
};

// block: the bridge's block, or nullptr when no bridge runs.
// Runs on the first thread; its own figures come from firstThreadLinuxPid.
IdleFigures runIdlePhase(std::chrono::milliseconds length, const unsigned char* block);

// Run time of a Linux process to the nanosecond: the sum over its threads of
// /proc/<pid>/task/<tid>/schedstat, where the stat file counts in 10 ms ticks that a process
// waking 200 times a second for 100 us falls between. Threads that ended are not counted, so
// a phase measures processes whose threads live through it. Empty once the process is gone.
std::optional<std::chrono::nanoseconds> linuxRunTime(std::uint32_t linuxPid);

// One Linux thread's run time and context switches, from its schedstat and status files.
struct ThreadCounters {
    std::chrono::nanoseconds runTime{0};
    std::uint64_t voluntarySwitches = 0, involuntarySwitches = 0;
};
// One thread's counters, /proc/<pid>/task/<tid>; empty where /proc has none. (Under Wine the
// Wine server opens files, so /proc/thread-self would name one of its own threads.)
std::optional<ThreadCounters> linuxThreadCounters(std::uint32_t linuxPid, std::uint32_t linuxTid);

// Where the game stand-in's first thread is in /proc: Wine runs a process's first thread on its
// Linux main thread, whose thread id is the process id. Set once at the start of the run; 0: none.
inline std::uint32_t firstThreadLinuxPid = 0;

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
    std::vector<std::optional<std::chrono::nanoseconds>> start_;
    std::chrono::steady_clock::time_point startWall_;
};

// The Wine server of this program's prefix, and a process of this prefix by its program's name
// (and arguments); 0 when not found.
std::uint32_t wineServerPid();
std::uint32_t prefixProcessPid(const std::string& program, const std::vector<std::string>& arguments = {});

}  // namespace e2e
