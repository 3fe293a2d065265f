/*
 * Opens a block's file, locks it, brings it to at least the block's size and maps it shared, after
 * which image ranges are copied straight into the mapping. open() has to succeed before write(),
 * and the destructor undoes both the mapping and the descriptor.
 */
#include "tools/stream/mqtt/BlockFile.h"

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace streammqtt {

std::string blockFolder() {
    const char* folder = std::getenv("HV_SHM_DIR");
    std::string path = folder != nullptr && *folder != '\0' ? folder : "/dev/shm";
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

BlockFile::~BlockFile() {
    if (view_ != nullptr) ::munmap(view_, size_);
    if (fd_ >= 0) ::close(fd_);  // also lets go of the lock
}

BlockFile::Outcome BlockFile::open(const std::string& folder, const inspector::BlockInfo& block, bool force) {
    // One attempt per object: a failure after the file was opened keeps fd_ until the destructor
    // closes it.
    assert(fd_ < 0);
    path_ = folder + "/" + std::string{block.fileName};
    auto systemError = [&](const char* what) { error_ = path_ + ": " + what + ": " + std::strerror(errno); };
    // Never through a link someone left in a shared folder.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) {
        systemError("cannot open or create");
        return Outcome::Unopenable;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            systemError("cannot lock");
            return Outcome::Unopenable;
        }
        // With force the work goes on without the lock, so two programs may then write the same
        // file.
        if (!force) {
            error_ = path_ + " is being written by another receiver (it holds the file's lock)";
            return Outcome::HeldByAnother;
        }
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        systemError("cannot read its size");
        return Outcome::Unopenable;
    }
    // O_NOFOLLOW refuses only links; a pipe or a device could still have been opened under this
    // name.
    if (!S_ISREG(info.st_mode)) {
        error_ = path_ + " is not a regular file";
        return Outcome::Unopenable;
    }
    // Mapped pages wholly past the end of a file raise SIGBUS when touched, so a short file is
    // extended first; the added bytes read as zero.
    if (static_cast<std::size_t>(info.st_size) < block.size && ::ftruncate(fd_, static_cast<off_t>(block.size)) != 0) {
        systemError("cannot set its size");
        return Outcome::Unmappable;
    }
    void* view = ::mmap(nullptr, block.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (view == MAP_FAILED) {
        systemError("cannot map");
        return Outcome::Unmappable;
    }
    view_ = view;
    size_ = block.size;
    return Outcome::Open;
}

// Each range sits at the same offset in image and file, and bytes outside the ranges stay as they
// are.
void BlockFile::write(std::span<const std::uint8_t> image, std::span<const recording::Range> ranges) noexcept {
    assert(view_ != nullptr && image.size() == size_);
    auto* bytes = static_cast<std::uint8_t*>(view_);
    for (const recording::Range& range : ranges) {
        assert(range.offset + range.length <= size_);
        std::memcpy(bytes + range.offset, image.data() + range.offset, range.length);
    }
}

}  // namespace streammqtt
