#pragma once
// HVInspect's command line.

#include <optional>
#include <string>

#include "tools/inspector/core/Blocks.h"

namespace inspector {

struct Options {
    BlockKind block = BlockKind::Kestro;
    bool live = false;  // --once is the default
    bool json = false;
    double rateHz = 10;
    double durationSeconds = 0;  // 0: until the program is ended
    std::string recordPath{};    // --record: write a recording instead of showing the block
};

struct CommandLine {
    std::optional<Options> options;  // empty when the program should exit right away
    int exitCode = 0;
    std::string out;  // help text for standard output
    std::string err;  // usage errors for standard error
};

[[nodiscard]] CommandLine parseCommandLine(int argc, const char* const* argv);

}  // namespace inspector
