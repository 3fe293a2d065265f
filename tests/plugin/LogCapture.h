#pragma once
// Installs a log sink that records every line, and removes it again.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/frame/Exports.h"

namespace plugin_test {

struct LogLine {
    std::int32_t level;
    std::u16string text;
    std::uint32_t length;  // as passed, to check it counts code units
};

class LogCapture {
public:
    LogCapture() { SetLogSink(this, &LogCapture::Sink); }
    ~LogCapture() { SetLogSink(nullptr, nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const {
        const std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::u16string> texts() const {
        std::vector<std::u16string> result;
        for (const auto& line : lines()) result.push_back(line.text);
        return result;
    }

    static void Sink(void* context, std::int32_t level, const char16_t* text, std::uint32_t length) {
        auto* self = static_cast<LogCapture*>(context);
        const std::lock_guard lock(self->mutex_);
        self->lines_.push_back({level, std::u16string(text, length), length});
    }

private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

// Readable form of a UTF-16 line for failure messages (ASCII only).
inline std::string narrow(const std::u16string& text) {
    std::string result;
    for (char16_t unit : text) result.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    return result;
}

}  // namespace plugin_test
