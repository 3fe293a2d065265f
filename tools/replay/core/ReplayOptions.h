#pragma once
// HVReplay's command line, and which recordings it may play: only into the two blocks the
// bridges publish, at their own sizes.

#include <optional>
#include <string>

#include "tools/inspector/core/Blocks.h"
#include "tools/recording/core/Recording.h"

namespace replay {

// Exit codes shared by the tools.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitFile = 3;
inline constexpr int kExitBlock = 5;
inline constexpr int kExitMalformed = 7;

struct Options {
    std::string path;
    double speed = 1;
};

struct CommandLine {
    std::optional<Options> options;  // empty when the program should exit right away
    int exitCode = kExitOk;
    std::string out;  // help or version text for standard output
    std::string err;  // a usage error for standard error
};

[[nodiscard]] CommandLine parseCommandLine(int argc, const char* const* argv);

// The block a recording's header names, when it is one of the two known blocks at its size.
[[nodiscard]] const inspector::BlockInfo* knownBlock(const recording::Header& header) noexcept;

// The one line about a recording HVReplay refuses: "HVReplay: FILE: malformed recording at byte N: ...".
[[nodiscard]] std::string malformedMessage(const std::string& path, const recording::FormatError& error);

}  // namespace replay
