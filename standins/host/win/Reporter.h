#pragma once
// What MovennaHost tells its user, one call per event: as text lines, or with --json as one JSON
// object per line. Every line goes to standard output at once; errors go to standard error too.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standins/host/scenario/Block.h"

namespace host {

// The block as read at one point of the run; no words while no section is open.
struct BlockDump {
    const char* what;         // "dump", "after", "after unload"
    std::uint32_t line;       // of the scenario step, 0 for none
    std::string_view action;  // the step's action name
    std::uint64_t iteration;  // of a repeat, 0 outside one
    std::optional<BlockWords> words;
};

class Reporter {
public:
    virtual ~Reporter() = default;

    virtual void abiVersion(std::int32_t version) = 0;
    virtual void query(const std::string& name, std::int32_t result, std::uint64_t typeId, bool gaveInterface) = 0;
    virtual void log(std::int32_t level, std::uint32_t length, const std::string& text) = 0;
    virtual void fault(const std::string& message) = 0;
    // A call the scenario asked for while its interface is not there.
    virtual void skipped(const char* step) = 0;
    virtual void block(const BlockDump& dump) = 0;
    // An 'expect' step; each failure is reported as an error besides.
    virtual void expectation(std::uint32_t line, const std::vector<std::string>& failures) = 0;
    virtual void timed(std::uint64_t calls, double seconds, double callsPerSecond) = 0;
    virtual void unloaded() = 0;
    virtual void done(int faults, bool completed) = 0;
    // "MovennaHost: <message>" on standard error.
    virtual void error(const std::string& message) = 0;

protected:
    Reporter() = default;
    Reporter(const Reporter&) = default;
    Reporter& operator=(const Reporter&) = default;

    // One line to standard output, flushed: a reader of the pipe sees each event as it happens.
    static void writeLine(const std::string& line);
    static void writeError(const std::string& message);
};

[[nodiscard]] std::unique_ptr<Reporter> makeTextReporter();
[[nodiscard]] std::unique_ptr<Reporter> makeJsonReporter();

// "0x" and 16 hex digits.
[[nodiscard]] std::string hex64(std::uint64_t value);

}  // namespace host
