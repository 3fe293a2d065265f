/*
 * Does the exporter's file and console work with POSIX calls. openRead and create each hand out an
 * object that owns one descriptor; read and writeAt then move the bytes, and a failed call becomes
 * text made from errno. An output keeps the text of a failed write until close, so close has to be
 * called to learn why writing stopped.
 */
#include "tools/export/core/SystemFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace exporter {

namespace {

std::string errnoText(int error) { return std::strerror(error); }

class FileSource : public ByteSource {
public:
    FileSource(int fd, std::uint64_t size) noexcept : fd_(fd), size_(size) {}
    ~FileSource() override { ::close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // A result of 0 is a failure or the end of the file, and only a failure sets error. A signal
    // that interrupts the call leads to another try.
    std::size_t read(std::span<std::uint8_t> into, std::string& error) override {
        for (;;) {
            const ssize_t got = ::read(fd_, into.data(), into.size());
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno == EINTR) continue;
            error = errnoText(errno);
            return 0;
        }
    }
    [[nodiscard]] std::uint64_t size() const override { return size_; }

private:
    int fd_;
    std::uint64_t size_;
};

class FileOutput : public OutputFile {
public:
    explicit FileOutput(int fd) noexcept : fd_(fd) {}
    ~FileOutput() override {
        if (fd_ >= 0) ::close(fd_);
    }
    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;

    bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        while (!bytes.empty()) {
            // pwrite may take fewer bytes than asked, so the span and the offset advance together:
            // 4 of 10 bytes written at 100 leave 6 for 104.
            const ssize_t put = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                // A write of zero bytes does not set errno, so a full disk is reported in its
                // place.
                error_ = errnoText(put < 0 ? errno : ENOSPC);
                return false;
            }
            bytes = bytes.subspan(static_cast<std::size_t>(put));
            offset += static_cast<std::uint64_t>(put);
        }
        return true;
    }
    bool close(std::string& error) override {
        const int fd = fd_;
        // Cleared before closing, or the destructor would close the number again, by then perhaps
        // another file's.
        fd_ = -1;
        // An earlier write failure takes precedence over the result of closing.
        if (!error_.empty()) {
            ::close(fd);
            error = error_;
            return false;
        }
        if (::close(fd) != 0) {
            error = errnoText(errno);
            return false;
        }
        return true;
    }

private:
    int fd_;
    std::string error_;
};

}  // namespace

FileSystem::Kind SystemFiles::kind(const std::string& path) {
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0) return Kind::Missing;
    return S_ISDIR(info.st_mode) ? Kind::Folder : Kind::File;
}

std::unique_ptr<ByteSource> SystemFiles::openRead(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errnoText(errno);
        return nullptr;
    }
    struct stat info{};
    // Pipes and devices have no usable length, so 0 can mean unknown as well as empty.
    const std::uint64_t size = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
    return std::make_unique<FileSource>(fd, size);
}

std::unique_ptr<OutputFile> SystemFiles::create(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = errnoText(errno);
        return nullptr;
    }
    return std::make_unique<FileOutput>(fd);
}

bool SystemFiles::replace(const std::string& from, const std::string& to, std::string& error) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    error = errnoText(errno);
    return false;
}

void SystemFiles::remove(const std::string& path) noexcept { ::unlink(path.c_str()); }

void SystemConsole::out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void SystemConsole::err(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Asks about stderr, so redirecting stdout does not change the answer.
bool SystemConsole::terminal() const { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace exporter
