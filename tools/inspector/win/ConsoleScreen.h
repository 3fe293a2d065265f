#pragma once
// Standard output of HVInspect.exe: a pipe or file, a console that takes escape sequences, or a
// console redrawn through its own functions.

#include <windows.h>

#include <string>

#include "tools/inspector/core/Run.h"

namespace inspector {

// Wine's console reports virtual-terminal processing as enabled yet prints ESC as a character,
// so under Wine the console functions draw instead.
class ConsoleScreen final : public Screen {
public:
    ConsoleScreen();
    [[nodiscard]] Terminal terminal() const override { return terminal_; }
    [[nodiscard]] std::optional<WindowSize> windowSize() const override;
    void show(const std::string& frame, const LiveFrame* live) override;

private:
    void drawByConsole(const std::string& frame, bool first);

    HANDLE out_;
    Terminal terminal_ = Terminal::None;
    SHORT top_ = 0;  // the window row the first frame was drawn at
};

}  // namespace inspector
