#pragma once
// What the soak programs share: their sizes from the command line, a process's handle count and
// private bytes as another process samples them, and the check that such figures stay flat.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace soak {

// One size of a run on the command line: a whole count or a number of seconds, with its bounds.
struct Size {
    enum class Kind { Count, Seconds };
    std::string name;  // "--name=value" or "--name value"
    Kind kind;
    double value;      // the default, the short variant's
    double min;
    double max;
    std::string help;
};

// The sizes left over after GoogleTest took its own flags, in the tools' convention (--help,
// --version, usage errors). Unknown names are an error, so that a misspelt size in
// scripts/soak.sh cannot silently run the short variant.
class Options {
public:
    // Empty when the run goes on; otherwise help, the version or the usage error has been
    // printed and the program exits with the code given.
    [[nodiscard]] std::optional<int> parse(const std::string& program, const std::string& description, int argc,
                                           char** argv, const std::vector<Size>& sizes);
    [[nodiscard]] double number(const std::string& name) const { return numbers_.at(name); }
    [[nodiscard]] int count(const std::string& name) const { return counts_.at(name); }

private:
    std::map<std::string, double> numbers_;
    std::map<std::string, int> counts_;
};

Options& options();

struct ProcessFigures {
    std::uint32_t handles = 0;
    std::uint64_t privateBytes = 0;
};

// GetProcessHandleCount and the private usage of the process's memory counters, or where the
// platform reports 0 for them (Wine), the handles it owns in the system handle table and its
// committed private memory. Empty when the process cannot be queried.
std::optional<ProcessFigures> sampleProcess(HANDLE process);

// A series of samples: flat means that no sample after the warm-up rises above the first one
// taken after it by more than the tolerance.
class FlatSeries {
public:
    FlatSeries(std::string what, std::size_t warmUp) : what_(std::move(what)), warmUp_(warmUp) {}
    void add(const ProcessFigures& figures) { samples_.push_back(figures); }
    [[nodiscard]] std::size_t size() const { return samples_.size(); }
    // Empty when flat; otherwise a description of the first rise beyond the tolerances.
    [[nodiscard]] std::optional<std::string> rise(std::uint32_t handleTolerance, std::uint64_t byteTolerance) const;
    // "<what>: handles first F last L peak P; private bytes first F last L peak P" (first = after warm-up).
    [[nodiscard]] std::string describe() const;

private:
    std::string what_;
    std::size_t warmUp_;
    std::vector<ProcessFigures> samples_;
};

// Prints one figure line ("soak: ...") on standard output at once.
void report(const std::string& line);

using Clock = std::chrono::steady_clock;

}  // namespace soak
