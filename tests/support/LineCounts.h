#pragma once
// How often a program has printed a console line, and waiting until it has, for the end-to-end
// tests that follow the bridge by its lines.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace testsupport {

[[nodiscard]] inline std::size_t countLines(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
}

[[nodiscard]] inline std::size_t countLines(const ChildProcess& process, const std::string& text) {
    return countLines(process.lines(), text);
}

// True once the process has printed the line at least count times; false after the time-out.
[[nodiscard]] inline bool waitForCount(const ChildProcess& process, const std::string& text, std::size_t count,
                                       std::chrono::milliseconds timeout,
                                       std::chrono::milliseconds step = std::chrono::milliseconds{10}) {
    return eventually([&] { return countLines(process, text) >= count; }, timeout, step);
}

}  // namespace testsupport
