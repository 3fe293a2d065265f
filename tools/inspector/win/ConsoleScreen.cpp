#include "tools/inspector/win/ConsoleScreen.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "platform/win/Wine.h"

namespace inspector {

ConsoleScreen::ConsoleScreen() : out_(::GetStdHandle(STD_OUTPUT_HANDLE)) {
    DWORD mode = 0;
    if (out_ == nullptr || out_ == INVALID_HANDLE_VALUE || !::GetConsoleMode(out_, &mode)) return;
    if (!win::runningUnderWine() && ::SetConsoleMode(out_, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) &&
        ::GetConsoleMode(out_, &mode) && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
        terminal_ = Terminal::Escapes;
        return;
    }
    terminal_ = Terminal::ConsoleApi;
}

// Wine's console keeps the size its terminal had when the program started: a later resize of the
// terminal is not seen here.
std::optional<WindowSize> ConsoleScreen::windowSize() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (terminal_ == Terminal::None || !::GetConsoleScreenBufferInfo(out_, &info)) return std::nullopt;
    return WindowSize{info.srWindow.Bottom - info.srWindow.Top + 1, info.srWindow.Right - info.srWindow.Left + 1};
}

void ConsoleScreen::show(const std::string& frame, const LiveFrame* live) {
    if (live != nullptr && live->output == LiveOutput::RedrawByConsole) {
        drawByConsole(frame, live->first);
        return;
    }
    std::fwrite(frame.data(), 1, frame.size(), stdout);
    std::fflush(stdout);
}

// Each line of the frame goes to its row of the visible window, cut at the window's width and
// blanked after its end; rows below the frame are blanked too. Nothing scrolls and nothing is
// cleared first, so a frame replaces the last one without flicker.
void ConsoleScreen::drawByConsole(const std::string& frame, bool first) {
    std::fflush(stdout);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(out_, &info)) {
        std::fwrite(frame.data(), 1, frame.size(), stdout);
        return;
    }
    const SHORT width = static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1);
    if (first) top_ = info.srWindow.Top;
    const SHORT bottom = static_cast<SHORT>(top_ + (info.srWindow.Bottom - info.srWindow.Top));
    DWORD written = 0;
    SHORT row = top_;
    std::string_view rest = frame;
    while (!rest.empty() && row <= bottom) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        // One column stays free: writing into the last one moves some consoles to the next row.
        const std::string_view line = rest.substr(0, std::min<std::size_t>(end, static_cast<std::size_t>(width - 1)));
        rest.remove_prefix(std::min(end + 1, rest.size()));
        ::SetConsoleCursorPosition(out_, COORD{0, row});
        ::WriteConsoleA(out_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        const auto used = static_cast<SHORT>(line.size());
        ::FillConsoleOutputCharacterA(out_, ' ', static_cast<DWORD>(width - used), COORD{used, row}, &written);
        ++row;
    }
    for (SHORT blank = row; blank <= bottom; ++blank)
        ::FillConsoleOutputCharacterA(out_, ' ', static_cast<DWORD>(width), COORD{0, blank}, &written);
    ::SetConsoleCursorPosition(out_, COORD{0, std::min(row, bottom)});
}

}  // namespace inspector
