#pragma once
// For tests of the HV_SHM_DIR mirror under Wine: an environment variable set for the test's
// lifetime (children inherit it), and a fresh folder in the Linux tree known by both its names.

#include <windows.h>

#include <optional>
#include <string>

namespace testsupport {

class ScopedVariable {
public:
    // value: nullopt removes the variable for the scope.
    ScopedVariable(const wchar_t* name, const std::optional<std::wstring>& value) : name_(name) {
        wchar_t buffer[32768];
        const DWORD length = ::GetEnvironmentVariableW(name, buffer, 32768);
        if (length > 0 && length < 32768) previous_ = std::wstring{buffer, length};
        ::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
    }
    ~ScopedVariable() { ::SetEnvironmentVariableW(name_, previous_ ? previous_->c_str() : nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const wchar_t* name_;
    std::optional<std::wstring> previous_;
};

// /tmp/hv-mirror-<pid>-<n> (Z:\tmp\... inside Wine), removed with what it holds at the end.
class LinuxFolder {
public:
    LinuxFolder() {
        static unsigned counter = 0;
        for (;;) {
            linux_ = "/tmp/hv-mirror-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter);
            windows_ = L"Z:" + std::wstring{linux_.begin(), linux_.end()};
            for (wchar_t& c : windows_) c = c == L'/' ? L'\\' : c;
            if (::CreateDirectoryW(windows_.c_str(), nullptr)) break;
        }
    }
    ~LinuxFolder() {
        WIN32_FIND_DATAW entry;
        const HANDLE find = ::FindFirstFileW((windows_ + L"\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ::DeleteFileW((windows_ + L"\\" + entry.cFileName).c_str());
            } while (::FindNextFileW(find, &entry));
            ::FindClose(find);
        }
        ::RemoveDirectoryW(windows_.c_str());
    }
    LinuxFolder(const LinuxFolder&) = delete;
    LinuxFolder& operator=(const LinuxFolder&) = delete;

    [[nodiscard]] std::wstring linuxName() const { return {linux_.begin(), linux_.end()}; }
    [[nodiscard]] const std::wstring& windowsName() const { return windows_; }
    [[nodiscard]] std::wstring file(const wchar_t* name) const { return windows_ + L"\\" + name; }

private:
    std::string linux_;
    std::wstring windows_;
};

// Size of a file, or nullopt when it does not exist.
inline std::optional<long long> fileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace testsupport
