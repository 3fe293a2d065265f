#include "bridge/core/Console.h"

#include <cstdio>

namespace bridge {
namespace {

class StdoutConsole final : public Console {
public:
    void writeLine(std::string_view line) override {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
};

}  // namespace

Console& standardOutput() {
    static StdoutConsole console;
    return console;
}

}  // namespace bridge
