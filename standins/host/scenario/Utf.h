#pragma once
// Log lines arrive as UTF-16 code units with a length and no terminator.

#include <cstddef>
#include <string>

namespace host {

// Converts exactly length code units; unpaired surrogates become U+FFFD.
[[nodiscard]] std::string utf16ToUtf8(const char16_t* text, std::size_t length);

}  // namespace host
