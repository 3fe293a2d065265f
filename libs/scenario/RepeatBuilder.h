#pragma once
// Builds the steps of a scenario as a tree of repeat blocks, line by line: a step goes into the
// innermost block still open, an 'end' closes that block into the one around it. Both stand-ins'
// readers build their repeats with it; what a block may hold and the words of its errors are the
// reader's. Portable (no <windows.h>).
//
// Step needs `line` (where it stands) and `std::vector<Step> body` (a repeat's steps).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scenariotext {

struct RepeatRules {
    bool emptyBlocks = true;           // whether a block may close with no steps in it
    std::string_view endWithoutRepeat;  // an 'end' with no block open
    std::string_view repeatWithoutEnd;  // a block still open after the last line
    std::string_view emptyBlock;        // a block closed with no steps, when those are refused
};

template <class Step>
class RepeatBuilder {
public:
    explicit RepeatBuilder(RepeatRules rules) : rules_(rules) {}

    // Blocks open around the next step.
    [[nodiscard]] std::size_t depth() const noexcept { return open_.size(); }

    Step& add(Step step) {
        std::vector<Step>& steps = innermost();
        steps.push_back(std::move(step));
        return steps.back();
    }

    // A repeat whose steps follow, up to its 'end'.
    void open(Step repeat) { open_.push_back(std::move(repeat)); }

    // An 'end': nothing, or why it cannot close a block.
    [[nodiscard]] std::optional<std::string> close() {
        if (open_.empty()) return std::string{rules_.endWithoutRepeat};
        if (!rules_.emptyBlocks && open_.back().body.empty()) return std::string{rules_.emptyBlock};
        Step block = std::move(open_.back());
        open_.pop_back();
        add(std::move(block));
        return std::nullopt;
    }

    // After the last line: the line of the innermost block left open and the error for it.
    [[nodiscard]] std::optional<std::pair<int, std::string>> unclosed() const {
        if (open_.empty()) return std::nullopt;
        return std::pair<int, std::string>{static_cast<int>(open_.back().line), std::string{rules_.repeatWithoutEnd}};
    }

    [[nodiscard]] std::vector<Step> take() && { return std::move(steps_); }

private:
    std::vector<Step>& innermost() { return open_.empty() ? steps_ : open_.back().body; }

    RepeatRules rules_;
    std::vector<Step> steps_;
    std::vector<Step> open_;  // innermost last
};

}  // namespace scenariotext
