#pragma once
// HVReplay's command line, and which recordings it may play: only into the two blocks the
// bridges publish, at their own sizes.

#include <optional>
#include <string>

#include "libs/blocks/Blocks.h"
#include "libs/recording/core/Recording.h"

namespace replay {

struct Options {
    std::string path;
    double speed = 1;
    bool force = false;  // play even while another program writes the block
};

struct CommandLine {
    std::optional<Options> options;  // empty when the program should exit right away
    int exitCode = 0;
    std::string out;  // help or version text for standard output
    std::string err;  // a usage error for standard error
};

[[nodiscard]] CommandLine parseCommandLine(int argc, const char* const* argv);

// The block a recording's header names, when it is one of the two known blocks at its size.
[[nodiscard]] const blocks::BlockInfo* knownBlock(const recording::Header& header) noexcept;

// The one line about a recording HVReplay refuses: "HVReplay: FILE: malformed recording at byte N: ...".
[[nodiscard]] std::string malformedMessage(const std::string& path, const recording::FormatError& error);

}  // namespace replay
