#pragma once
// A console that drops every line after reading all of its bytes, so the sanitizers check that
// a line built from game data points at valid memory of the length it claims.

#include <cstddef>
#include <string_view>

#include "bridge/core/Console.h"

namespace fuzzing {

class DiscardConsole final : public bridge::Console {
public:
    void writeLine(std::string_view line) override {
        unsigned sum = 0;
        for (const char c : line) sum += static_cast<unsigned char>(c);
        checksum_ += sum;
        ++lines_;
    }
    [[nodiscard]] std::size_t lines() const noexcept { return lines_; }

private:
    unsigned checksum_ = 0;
    std::size_t lines_ = 0;
};

}  // namespace fuzzing
