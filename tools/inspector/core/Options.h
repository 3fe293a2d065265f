#pragma once
// HVInspect's command line, shared by the Windows program and the native Linux one.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "libs/blocks/Blocks.h"

namespace inspector {

struct Options {
    blocks::BlockKind block = blocks::BlockKind::Kestro;
    bool live = false;  // --once is the default
    bool json = false;
    bool full = false;   // every field; the default view fits a 24-row terminal
    bool plain = false;  // live frames one after another, never redrawn in place
    double rateHz = 10;
    double durationSeconds = 0;  // 0: until the program is ended
    std::string file{};          // --file, where the program offers it; empty: the block's usual place
    std::string recordPath{};    // --record, where the program offers it: write a recording instead of showing the block
    bool overwrite = false;      // --overwrite: --record replaces an existing file
};

// What differs between the programs that share this command line.
struct Program {
    std::string_view name;           // in usage, errors and --version
    bool readsFiles = false;         // offers --file
    std::string_view blockLocation;  // how the help names where the blocks are read from
};

struct CommandLine {
    std::optional<Options> options;  // empty when the program should exit right away
    int exitCode = 0;
    std::string out;  // help or version text for standard output
    std::string err;  // a usage error for standard error: one line and the hint
};

// Whether the mode runs until ended, and so waits for a block that does not exist yet; a single
// view exits with the missing-block code instead.
[[nodiscard]] inline bool waitsForBlock(const Options& options) noexcept { return options.live || !options.recordPath.empty(); }

[[nodiscard]] CommandLine parseCommandLine(const Program& program, int argc, const char* const* argv);

// Writes text to a standard stream and flushes it at once, so lines reach a pipe in order.
void writeFlushed(std::FILE* stream, std::string_view text);

// For a command line that ends the program right away: prints its help, version or usage error
// and returns the exit code.
int finishEarly(const CommandLine& commandLine);

}  // namespace inspector
