#pragma once
// Log lines to the host's sink, and the guard that turns an escaping exception into one line.
// Portable: the only platform call (the UTF-8 converter behind ToUTF16) sits in its own file.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include <fmt/xchar.h>

#include "plugin/sdk/movn/Plugin.h"

namespace plugin {

// Every line the plug-in writes uses this level.
inline constexpr std::int32_t kLogLevel = 2;

// Passes one line to the installed sink under the log lock; dropped when none is installed.
// Throws std::system_error only if the log lock cannot be taken.
void WriteLog(std::int32_t level, std::u16string_view text);

// Formats with a UTF-16 fmt pattern into a new string, then WriteLog. Error paths only: allocates.
template <class... Values>
void LogFormat(std::int32_t level, std::u16string_view pattern, const Values&... values) {
    const std::u16string line =
        fmt::vformat(fmt::basic_string_view<char16_t>(pattern.data(), pattern.size()),
                     fmt::make_format_args<fmt::buffer_context<char16_t>>(values...));
    WriteLog(level, line);
}

void LogPluginError(const movn::PluginError& error);
void LogException(const std::exception& error);
void LogUnknownError();

// UTF-8 to UTF-16. Bad input never throws: malformed bytes become replacement characters, and a
// converter failure returns a fixed message in place of the text.
[[nodiscard]] std::u16string ToUTF16(const char* text, std::size_t length);

// Readable class name from the platform's type information ("std::bad_alloc").
[[nodiscard]] std::string ReadableTypeName(const std::type_info& type);

// Runs one host-called body; no exception gets out. If a handler itself throws (no memory, log
// lock failure) the process ends, which is what noexcept gives.
template <class Body>
void GuardedCall(Body&& body) noexcept {
    try {
        body();
    } catch (const movn::PluginError& error) {
        LogPluginError(error);
    } catch (const std::exception& error) {
        LogException(error);
    } catch (...) {
        LogUnknownError();
    }
}

namespace detail {
// The platform's converter with MultiByteToWideChar's contract (code page UTF-8, flags 0):
// with outCapacity 0 it returns the code units needed; otherwise the units written, 0 on failure.
int ConvertUtf8ToUtf16(const char* text, int byteCount, char16_t* out, int outCapacity) noexcept;
}  // namespace detail

}  // namespace plugin
