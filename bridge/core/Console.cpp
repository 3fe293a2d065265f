#include "bridge/core/Console.h"

#include <cstdio>
#include <string>

namespace bridge {
namespace {

class StdoutConsole final : public Console {
public:
    void writeLine(std::string_view line) override {
        // One write per line: the mirror's keeper thread writes lines too, and a line must stay whole.
        std::string whole;
        whole.reserve(line.size() + 1);
        whole.append(line).push_back('\n');
        std::fwrite(whole.data(), 1, whole.size(), stdout);
        std::fflush(stdout);
    }
};

}  // namespace

Console& standardOutput() {
    static StdoutConsole console;
    return console;
}

}  // namespace bridge
