#include "tools/inspector/posix/ReadOnlyFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace inspector {

namespace {

// Closes the descriptor when the mapping is made or has failed: a mapping keeps the file on its own.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

ReadOnlyFile::~ReadOnlyFile() {
    if (view_ != nullptr) ::munmap(view_, size_);
}

ReadOnlyFile::Outcome ReadOnlyFile::open(const std::string& path, std::size_t size) {
    const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        const int error = errno;
        error_ = path + ": " + std::strerror(error);
        return error == ENOENT ? Outcome::Missing : Outcome::Unopenable;
    }
    struct stat status {};
    if (::fstat(file.fd, &status) != 0) {
        error_ = path + ": fstat: " + std::strerror(errno);
        return Outcome::Unopenable;
    }
    // Reading a page beyond a file's end raises SIGBUS: a short or non-regular file is refused.
    if (!S_ISREG(status.st_mode)) {
        error_ = path + " is not a regular file";
        return Outcome::TooSmall;
    }
    if (static_cast<unsigned long long>(status.st_size) < size) {
        error_ = path + " holds " + std::to_string(status.st_size) + " bytes";
        return Outcome::TooSmall;
    }
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, file.fd, 0);
    if (view == MAP_FAILED) {
        error_ = path + ": mmap: " + std::strerror(errno);
        return Outcome::Unmappable;
    }
    view_ = view;
    size_ = size;
    return Outcome::Open;
}

}  // namespace inspector
