#pragma once
// Text files as editors save them, and words from them as messages show them.

#include <cstdio>
#include <string>
#include <string_view>

namespace tools {

// A UTF-8 byte order mark in front of a file belongs to no line.
[[nodiscard]] constexpr std::string_view withoutByteOrderMark(std::string_view text) noexcept {
    constexpr std::string_view mark = "\xEF\xBB\xBF";
    return text.starts_with(mark) ? text.substr(mark.size()) : text;
}

// The word with every byte outside printable ASCII as \xHH, so that nothing in a message is
// invisible or changes the terminal.
[[nodiscard]] inline std::string visible(std::string_view word) {
    std::string out;
    for (const char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        }
    }
    return out;
}

}  // namespace tools
