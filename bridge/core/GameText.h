#pragma once
// A text that came from the game, for a console line: control bytes are shown as \xNN and the
// backslash as \\, so a name holding a line feed cannot split its line or forge one of ours.
// Formats straight into the caller's buffer; nothing is allocated.

#include <string_view>

#include <fmt/format.h>

namespace bridge {

struct GameText {
    std::string_view bytes;
};

}  // namespace bridge

template <>
struct fmt::formatter<bridge::GameText> {
    constexpr auto parse(fmt::format_parse_context& context) { return context.begin(); }

    template <class FormatContext>
    auto format(const bridge::GameText& text, FormatContext& context) const {
        constexpr char kHexDigits[] = "0123456789ABCDEF";
        auto out = context.out();
        for (const char character : text.bytes) {
            const auto byte = static_cast<unsigned char>(character);
            if (byte < 0x20 || byte == 0x7F) {
                *out++ = '\\';
                *out++ = 'x';
                *out++ = kHexDigits[byte >> 4];
                *out++ = kHexDigits[byte & 0x0F];
            } else if (character == '\\') {
                *out++ = '\\';
                *out++ = '\\';
            } else {
                *out++ = character;
            }
        }
        return out;
    }
};
