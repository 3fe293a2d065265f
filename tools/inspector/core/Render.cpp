#include "tools/inspector/core/Render.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace inspector {

std::string textField(std::span<const unsigned char> field) {
    std::string text;
    for (const unsigned char byte : field) {
        if (byte == 0) break;
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

std::string quotedText(std::string_view raw) {
    std::string quoted = "\"";
    for (const char character : raw) {
        const auto byte = static_cast<unsigned char>(character);
        if (character == '"' || character == '\\') {
            quoted.push_back('\\');
            quoted.push_back(character);
        } else if (byte < 0x20 || byte >= 0x7F) {
            quoted += fmt::format("\\x{:02X}", byte);
        } else {
            quoted.push_back(character);
        }
    }
    quoted.push_back('"');
    return quoted;
}

std::string latin1ToUtf8(std::string_view raw) {
    std::string utf8;
    utf8.reserve(raw.size());
    for (const char character : raw) {
        const auto byte = static_cast<unsigned char>(character);
        if (byte < 0x80) {
            utf8.push_back(character);
        } else {
            utf8.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return utf8;
}

namespace {
template <class Number>
std::string shortest(Number value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return {buffer, result.ptr};
}
}  // namespace

std::string formatNumber(float value) { return shortest(value); }
std::string formatNumber(double value) { return shortest(value); }

std::string readableNumber(float value) { return value == 0.0f ? "0" : shortest(value); }

namespace {
// value rounded to a whole number of 1/scale, as "sign" and the count; a value that rounds to
// zero has no sign, so "-0.000" never shows.
struct Rounded {
    bool negative;
    long long units;
};
Rounded rounded(double value, double scale) {
    const double units = std::round(std::fabs(value) * scale);
    return {value < 0 && units != 0.0, static_cast<long long>(units)};
}
// Beyond this a count of milliseconds no longer fits the integer (about 292 million years).
constexpr double kLongestSeconds = 9.0e15;
}  // namespace

std::string lapTimeText(double seconds) {
    if (!std::isfinite(seconds) || std::fabs(seconds) > kLongestSeconds) return shortest(seconds);
    if (seconds == 0.0) return "none";
    const Rounded ms = rounded(seconds, 1000.0);
    const char* sign = ms.negative ? "-" : "";
    if (ms.units < 60'000) return fmt::format("{}{}.{:03} s", sign, ms.units / 1000, ms.units % 1000);
    return fmt::format("{}{}:{:02}.{:03}", sign, ms.units / 60'000, ms.units / 1000 % 60, ms.units % 1000);
}

std::string secondsText(double seconds) {
    if (!std::isfinite(seconds) || std::fabs(seconds) > kLongestSeconds) return shortest(seconds);
    const Rounded ms = rounded(seconds, 1000.0);
    return fmt::format("{}{}.{:03} s", ms.negative ? "-" : "", ms.units / 1000, ms.units % 1000);
}

std::string millisecondsText(double seconds) {
    if (!std::isfinite(seconds) || std::fabs(seconds) > kLongestSeconds / 10) return shortest(seconds);
    const Rounded tenths = rounded(seconds, 10'000.0);
    return fmt::format("{}{}.{} ms", tenths.negative ? "-" : "", tenths.units / 10, tenths.units % 10);
}

// JSON holds doubles: the double nearest to the float's shortest decimal prints as that decimal
// again, where the float widened to double would print all of its binary digits.
Json jsonNumber(float value) {
    if (!std::isfinite(value)) return nullptr;
    const std::string text = shortest(value);
    double decimal = 0;
    std::from_chars(text.data(), text.data() + text.size(), decimal);
    return decimal;
}

Json jsonNumber(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

}  // namespace inspector
