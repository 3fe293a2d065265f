#pragma once
// Collects the bridge's console lines in memory so tests can check them in order.

#include <string>
#include <string_view>
#include <vector>

#include "bridge/core/Console.h"

class RecordingConsole final : public bridge::Console {
public:
    void writeLine(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};
