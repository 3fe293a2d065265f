#pragma once
// What an owner's setup (a section made or opened, its view mapped) came to: the step that
// failed, if any, and the system's error code of that step, taken at the failure before any
// later call can change it. Each step's text is the one the programs print and log.

#include <windows.h>

#include <cstdint>

namespace win {

enum class Step : std::uint8_t {
    none,           // nothing failed
    createSection,  // CreateFileMapping of a named section
    openSection,    // OpenFileMapping of a section another process published
    mapView,        // MapViewOfFile
};

[[nodiscard]] constexpr const char* stepText(Step step) noexcept {
    switch (step) {
        case Step::none: return "";
        case Step::createSection: return "create the section";
        case Step::openSection: return "open the section";
        case Step::mapView: return "map the view";
    }
    return "";
}

class StepResult {
public:
    // Keeps step and the thread's last error, which is that step's error when called at once.
    void fail(Step step) noexcept {
        step_ = step;
        errorCode_ = ::GetLastError();
    }
    void clear() noexcept { *this = StepResult{}; }

    [[nodiscard]] bool failed() const noexcept { return step_ != Step::none; }
    [[nodiscard]] Step step() const noexcept { return step_; }
    // Empty while nothing failed.
    [[nodiscard]] const char* text() const noexcept { return stepText(step_); }
    [[nodiscard]] std::uint32_t errorCode() const noexcept { return errorCode_; }
    [[nodiscard]] bool failedWith(Step step, std::uint32_t errorCode) const noexcept {
        return step_ == step && errorCode_ == errorCode;
    }

private:
    Step step_ = Step::none;
    std::uint32_t errorCode_ = 0;
};

}  // namespace win
