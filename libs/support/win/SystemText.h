#pragma once
// What the tools share at the Windows edge: UTF-8 text from and to the system's UTF-16, the
// command line as UTF-8 (so a path outside the ANSI code page survives), the system's own text
// for an error code, and a whole file read with that text on failure.

#include <windows.h>
#include <shellapi.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/UniqueHandle.h"
#include "platform/win/Utf.h"
#include "libs/support/SystemMessage.h"

namespace tools::win {

using ::win::fromUtf8;
using ::win::toUtf8;

// "The system cannot find the file specified (error 2)": the system's message in UTF-8, without
// its closing full stop and line end, and the code, which is all there is when the system has no
// message for it. Inserts in the message ("Bad EXE format for %1") name subject: the path or
// object the failed call was given.
[[nodiscard]] inline std::string systemText(DWORD error, std::string_view subject = "it") {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message(buffer != nullptr ? std::wstring_view(buffer, length) : std::wstring_view());
    if (buffer != nullptr) ::LocalFree(buffer);
    std::string text = fillInserts(toUtf8(message), subject);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    const std::string code = "error " + std::to_string(error);
    return text.empty() ? code : text + " (" + code + ")";
}

// Whether path names an existing folder.
[[nodiscard]] inline bool isFolder(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(fromUtf8(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// What went wrong with a file the user named, after a call on it failed with error: a folder
// where a file belongs is said as such (the system only says "Access denied" or "Module not
// found"), anything else in the system's words.
[[nodiscard]] inline std::string fileProblemText(const std::string& path, DWORD error) {
    if (isFolder(path)) return "it is a folder, not a file";
    return systemText(error, path);
}

// The program's arguments in UTF-8, for CLI11; argv[0] included.
class Utf8Arguments {
public:
    Utf8Arguments() {
        int count = 0;
        wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
        if (wide != nullptr) {
            for (int index = 0; index < count; ++index) texts_.push_back(toUtf8(wide[index]));
            ::LocalFree(wide);
        }
        for (const std::string& text : texts_) pointers_.push_back(text.c_str());
    }
    Utf8Arguments(const Utf8Arguments&) = delete;
    Utf8Arguments& operator=(const Utf8Arguments&) = delete;

    [[nodiscard]] int argc() const noexcept { return static_cast<int>(pointers_.size()); }
    [[nodiscard]] const char* const* argv() const noexcept { return pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<const char*> pointers_;
};

struct FileText {
    std::optional<std::string> bytes;  // empty on failure
    std::string error;                 // "PATH: cannot be opened: <system text>" (or "it is a folder, not a file")
};

// The whole of a file named in UTF-8.
[[nodiscard]] inline FileText readWholeFile(const std::string& path) {
    FileText result;
    const ::win::UniqueFileHandle file(::CreateFileW(fromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        result.error = path + ": cannot be opened: " + fileProblemText(path, ::GetLastError());
        return result;
    }
    std::string bytes;
    char chunk[65536];
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file.get(), chunk, sizeof chunk, &read, nullptr)) {
            result.error = path + ": cannot be read: " + systemText(::GetLastError(), path);
            return result;
        }
        if (read == 0) break;
        bytes.append(chunk, read);
    }
    result.bytes = std::move(bytes);
    return result;
}

}  // namespace tools::win
