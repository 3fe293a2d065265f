#pragma once
// Where the bridge's console lines go: one line per call, written and flushed at once.

#include <string_view>

namespace bridge {

class Console {
public:
    virtual void writeLine(std::string_view line) = 0;

protected:
    ~Console() = default;
};

// Standard output; nothing ever goes to standard error.
Console& standardOutput();

}  // namespace bridge
