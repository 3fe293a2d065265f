#pragma once
// The figures of a whole run, gathered round by round, and their one table and one JSON object.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/e2e/Latency.h"

namespace e2e {

struct LatencySeries {
    std::string key;    // "bare", "work-before", "bridge", ...
    std::string label;  // for the table
    double rateHz = 0;
    std::vector<LatencyRound> rounds;
};

// One idle phase kind (no bridge, the bridge, the bridge without its sampler, ...) over rounds.
struct IdleSeries {
    std::string key, label;
    std::vector<double> spinsPerSecond, samplerChanges;
    // The first thread's share of the wall time on a processor, and its context switches a second.
    std::vector<double> firstThreadRunShare, involuntarySwitches, voluntarySwitches;
    // The same round's quiet phase run just before this one (no bridge, no relay), for the loss.
    std::vector<double> quietSpinsPerSecond, quietRunShare;
};

// Processor time of one process in one kind of phase, pooled over rounds.
struct CpuSeries {
    std::string key, label;
    std::vector<double> milliseconds, seconds;  // one per round where the process was found
};

struct RatioDefinition {
    std::string numerator, denominator, label;
};

struct RunFigures {
    int rounds = 0;
    int samples60 = 0, samples1000 = 0;
    std::vector<LatencySeries> latency;
    std::vector<IdleSeries> idle;
    std::vector<CpuSeries> cpu;
    std::vector<RatioDefinition> ratios;
    std::vector<RatioDefinition> cpuRatios;  // of processor-time series, per round
    std::vector<std::string> notes;  // series skipped and why

    LatencySeries& latencySeries(const std::string& key, const std::string& label, double rateHz);
    IdleSeries& idleSeries(const std::string& key, const std::string& label);
    CpuSeries& cpuSeries(const std::string& key, const std::string& label);
};

void printTable(const RunFigures& figures);
std::string toJson(const RunFigures& figures);

}  // namespace e2e
