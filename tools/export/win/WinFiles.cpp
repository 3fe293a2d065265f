/*
 * Does the exporter's file and console work with Win32 calls. Paths arrive as UTF-8 and are
 * widened for the W functions, and GetLastError is turned into text. openRead and create pass a
 * file handle to an object that owns it from then on. An output stores a failed write's text,
 * which close hands over.
 */
#include "tools/export/core/SystemFiles.h"

#include <windows.h>

#include <cstdio>

#include "platform/win/UniqueHandle.h"
#include "libs/support/win/SystemText.h"

namespace exporter {

namespace {

using tools::win::fromUtf8;
using tools::win::systemText;

class FileSource : public ByteSource {
public:
    FileSource(::win::UniqueFileHandle file, std::uint64_t size) noexcept : file_(std::move(file)), size_(size) {}

    std::size_t read(std::span<std::uint8_t> into, std::string& error) override {
        DWORD got = 0;
        // ReadFile counts in 32 bits, so a request is capped at 1 GiB; a larger span is filled
        // only in part and the caller reads on.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
        if (!::ReadFile(file_.get(), into.data(), want, &got, nullptr)) {
            error = systemText(::GetLastError());
            return 0;
        }
        return got;
    }
    [[nodiscard]] std::uint64_t size() const override { return size_; }

private:
    ::win::UniqueFileHandle file_;
    std::uint64_t size_;
};

class FileOutput : public OutputFile {
public:
    explicit FileOutput(::win::UniqueFileHandle file) noexcept : file_(std::move(file)) {}

    bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        while (!bytes.empty()) {
            // Carries the position for this write, split into two halves: offset 0x100000010
            // becomes Offset 0x10 and OffsetHigh 1.
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            DWORD put = 0;
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
            if (!::WriteFile(file_.get(), bytes.data(), want, &put, &at) || put == 0) {
                error_ = systemText(::GetLastError());
                return false;
            }
            // A write can cover less than the span, at the latest when the cap applies, so the
            // rest goes out in the next round.
            bytes = bytes.subspan(put);
            offset += put;
        }
        return true;
    }
    bool close(std::string& error) override {
        if (!error_.empty()) {
            error = error_;
            file_.reset();
            return false;
        }
        // Ownership is given up first so that the handle is not closed twice; the direct call
        // makes a failed close visible.
        if (!::CloseHandle(file_.release())) {
            error = systemText(::GetLastError());
            return false;
        }
        return true;
    }

private:
    ::win::UniqueFileHandle file_;
    std::string error_;
};

void write(FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

FileSystem::Kind SystemFiles::kind(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(fromUtf8(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Kind::Missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::Folder : Kind::File;
}

// Sharing for writing lets a file be opened while another process still has it open to write. If
// the size cannot be read, 0 is passed on.
std::unique_ptr<ByteSource> SystemFiles::openRead(const std::string& path, std::string& error) {
    ::win::UniqueFileHandle file(::CreateFileW(fromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        error = systemText(::GetLastError(), path);
        return nullptr;
    }
    LARGE_INTEGER size{};
    const std::uint64_t bytes = ::GetFileSizeEx(file.get(), &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
    return std::make_unique<FileSource>(std::move(file), bytes);
}

// An existing file is emptied. Share mode 0 keeps others from opening it until the handle is
// closed.
std::unique_ptr<OutputFile> SystemFiles::create(const std::string& path, std::string& error) {
    ::win::UniqueFileHandle file(
        ::CreateFileW(fromUtf8(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        error = systemText(::GetLastError(), path);
        return nullptr;
    }
    return std::make_unique<FileOutput>(std::move(file));
}

bool SystemFiles::replace(const std::string& from, const std::string& to, std::string& error) {
    // Without the flag, an existing target would make the move fail.
    if (::MoveFileExW(fromUtf8(from).c_str(), fromUtf8(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    error = systemText(::GetLastError(), to);
    return false;
}

void SystemFiles::remove(const std::string& path) noexcept { ::DeleteFileW(fromUtf8(path).c_str()); }

void SystemConsole::out(std::string_view text) { write(stdout, text); }
void SystemConsole::err(std::string_view text) { write(stderr, text); }

// GetConsoleMode fails for a handle that is no console, so stderr sent to a file or pipe gives
// false.
bool SystemConsole::terminal() const {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace exporter
