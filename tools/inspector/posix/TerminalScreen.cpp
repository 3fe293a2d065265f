/*
 * Decides once, at construction, whether standard output takes escape sequences, then writes each
 * frame there unchanged.
 */
#include "tools/inspector/posix/TerminalScreen.h"

#include <sys/ioctl.h>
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

std::optional<WindowSize> TerminalScreen::windowSize() const {
    winsize size{};
    // A terminal may answer the ioctl with zero rows or columns; that counts as size unknown.
    if (terminal_ != Terminal::Escapes || ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0)
        return std::nullopt;
    return WindowSize{size.ws_row, size.ws_col};
}

void TerminalScreen::show(const std::string& frame, const LiveFrame*) {
    std::fwrite(frame.data(), 1, frame.size(), stdout);
    // Stdio buffers output to a pipe or file, so without this frames would arrive late.
    std::fflush(stdout);
}

}  // namespace inspector
