#pragma once
// What both stand-ins' scenario readers give back: the whole scenario, or the first error in it.
// Portable (no <windows.h>).

#include <optional>
#include <string>

namespace scenariotext {

struct ParseError {
    std::string file;
    int line = 0;  // counts from 1
    std::string message;

    // "<file>:<line>: <message>"
    [[nodiscard]] std::string describe() const;
};

template <class Scenario>
struct ParseResult {
    std::optional<Scenario> scenario;
    ParseError error;  // meaningful when there is no scenario

    [[nodiscard]] static ParseResult failure(std::string file, int line, std::string message) {
        ParseResult result;
        result.error = ParseError{std::move(file), line, std::move(message)};
        return result;
    }
};

}  // namespace scenariotext
