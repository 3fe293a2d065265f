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
