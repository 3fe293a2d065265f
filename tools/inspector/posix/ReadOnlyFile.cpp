#include "tools/inspector/posix/ReadOnlyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace inspector {

ReadOnlyFile::~ReadOnlyFile() { closeFile(); }

void ReadOnlyFile::closeFile() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

ReadOnlyFile::Outcome ReadOnlyFile::open(const std::string& path, std::size_t size) {
    path_ = path;
    size_ = size;
    return reopen();
}

ReadOnlyFile::Outcome ReadOnlyFile::reopen() {
    closeFile();
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        error_ = path_ + ": " + std::strerror(error);
        return error == ENOENT ? Outcome::Missing : Outcome::Unopenable;
    }
    fd_ = fd;
    struct stat status {};
    if (::fstat(fd_, &status) != 0) {
        error_ = path_ + ": fstat: " + std::strerror(errno);
        closeFile();
        return Outcome::Unopenable;
    }
    if (!S_ISREG(status.st_mode)) {
        error_ = path_ + " is not a regular file";
        closeFile();
        return Outcome::WrongSize;
    }
    if (static_cast<unsigned long long>(status.st_size) != size_) {
        error_ = path_ + " holds " + std::to_string(status.st_size) + " bytes";
        return Outcome::WrongSize;
    }
    return Outcome::Open;
}

ReadOnlyFile::Outcome ReadOnlyFile::read(unsigned char* out) {
    // The path names another file now (replaced, or deleted and made again): read that one.
    struct stat atPath {};
    struct stat ours {};
    const bool pathGone = ::stat(path_.c_str(), &atPath) != 0;
    if (fd_ < 0 || pathGone || ::fstat(fd_, &ours) != 0 || atPath.st_ino != ours.st_ino || atPath.st_dev != ours.st_dev) {
        if (const Outcome reopened = reopen(); reopened != Outcome::Open) return reopened;
    } else if (static_cast<unsigned long long>(ours.st_size) != size_) {
        error_ = path_ + " holds " + std::to_string(ours.st_size) + " bytes";
        return Outcome::WrongSize;
    }
    std::size_t done = 0;
    while (done < size_) {
        const ssize_t got = ::pread(fd_, out + done, size_ - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error_ = path_ + ": read: " + std::strerror(errno);
            return Outcome::Unopenable;
        }
        if (got == 0) {
            error_ = path_ + " holds " + std::to_string(done) + " bytes";
            return Outcome::WrongSize;
        }
        done += static_cast<std::size_t>(got);
    }
    return Outcome::Open;
}

}  // namespace inspector
