#pragma once
// Reading the inspector's text view back in tests: lines, and "  name   value" rows by name.

#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace inspector_test {

inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream{text};
    std::string line;
    while (std::getline(stream, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The value of the first row "<indent><name> <spaces><value>".
inline std::optional<std::string> rowValue(const std::vector<std::string>& lines, std::string_view name,
                                           std::string_view indent = "  ") {
    const std::string head = std::string{indent} + std::string{name} + " ";
    for (const std::string& line : lines) {
        if (line.rfind(head, 0) != 0) continue;
        const std::size_t value = line.find_first_not_of(' ', head.size());
        return value == std::string::npos ? std::string{} : line.substr(value);
    }
    return std::nullopt;
}

// A table row cut at runs of two or more spaces: "   8  word    brake   0x0 (0)  X +8" gives
// {"8", "word", "brake", "0x0 (0)", "X +8"}.
inline std::vector<std::string> columns(std::string_view line) {
    std::vector<std::string> cells;
    std::size_t at = line.find_first_not_of(' ');
    while (at != std::string_view::npos) {
        std::size_t end = line.find("  ", at);
        if (end == std::string_view::npos) end = line.size();
        cells.emplace_back(line.substr(at, end - at));
        at = line.find_first_not_of(' ', end);
    }
    return cells;
}

// The first line that starts with prefix.
inline std::optional<std::string> lineStartingWith(const std::vector<std::string>& lines, std::string_view prefix) {
    for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0) return line;
    return std::nullopt;
}

}  // namespace inspector_test
