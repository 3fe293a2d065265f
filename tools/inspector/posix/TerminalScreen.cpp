#include "tools/inspector/posix/TerminalScreen.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace inspector {

namespace {
bool dumbTerminal() {
    const char* term = std::getenv("TERM");
    return term == nullptr || std::strcmp(term, "dumb") == 0;
}
}  // namespace

TerminalScreen::TerminalScreen()
    : terminal_(::isatty(STDOUT_FILENO) && !dumbTerminal() ? Terminal::Escapes : Terminal::None) {}

void TerminalScreen::show(const std::string& frame, const LiveFrame*) {
    std::fwrite(frame.data(), 1, frame.size(), stdout);
    std::fflush(stdout);
}

}  // namespace inspector
