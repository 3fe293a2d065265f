#pragma once
// UTF-8 text from and to the system's UTF-16, through the system's own converters (code page
// UTF-8, no flags: an ill-formed sequence becomes U+FFFD rather than failing the whole text).

#include <windows.h>

#include <string>
#include <string_view>

namespace win {

// MultiByteToWideChar's contract: with outCapacity 0 the code units needed, otherwise the units
// written; 0 on failure. byteCount -1 reads up to and including a terminating zero.
[[nodiscard]] inline int utf8ToUtf16Units(const char* text, int byteCount, wchar_t* out, int outCapacity) noexcept {
    return ::MultiByteToWideChar(CP_UTF8, 0, text, byteCount, out, outCapacity);
}

// The whole text in UTF-8; empty when the system cannot convert it.
[[nodiscard]] inline std::string toUtf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), size, nullptr, nullptr);
    return out;
}

// The whole text in UTF-16; empty when the system cannot convert it.
[[nodiscard]] inline std::wstring fromUtf8(std::string_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int size = utf8ToUtf16Units(text.data(), length, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) (void)utf8ToUtf16Units(text.data(), length, out.data(), size);
    return out;
}

}  // namespace win
