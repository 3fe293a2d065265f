#pragma once
// Standard output of the native hvinspect: a terminal takes escape sequences, anything else gets
// frames one after another.

#include <string>

#include "tools/inspector/core/Run.h"

namespace inspector {

class TerminalScreen final : public Screen {
public:
    TerminalScreen();
    [[nodiscard]] Terminal terminal() const override { return terminal_; }
    [[nodiscard]] std::optional<WindowSize> windowSize() const override;
    void show(const std::string& frame, const LiveFrame* live) override;

private:
    Terminal terminal_;
};

}  // namespace inspector
