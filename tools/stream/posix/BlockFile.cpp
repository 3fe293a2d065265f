/*
 * Reads a block-sized file that other processes may change at any time, and gives the caller
 * either the whole block or nothing. read() opens the file on first use, then compares what the
 * path names with the device and inode that open() recorded, and opens again when they differ. The
 * bytes gather in image_ before they are copied out. Failures pass through fail(), which keeps the
 * text for error().
 */
#include "tools/stream/posix/BlockFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace stream::posix {

std::string blockFilePath(const std::string& folder, const blocks::BlockInfo& block) {
    return folder + "/" + std::string(block.fileName);
}

BlockFile::BlockFile(std::string path, std::size_t size) : path_(std::move(path)), size_(size), image_(size) {}

BlockFile::~BlockFile() { closeFile(); }

void BlockFile::closeFile() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

BlockFile::Outcome BlockFile::fail(Outcome outcome, std::string why) {
    // A later success does not clear this text, so it describes the last failure only.
    error_ = std::move(why);
    return outcome;
}

BlockFile::Outcome BlockFile::open() {
    // The old descriptor goes first, so opening again leaks nothing and a failure leaves fd_ at
    // -1, which makes the next read() try again.
    closeFile();
    // O_NOFOLLOW: a link named like the block is refused, not read through. O_NONBLOCK: opening a
    // FIFO named like the block returns at once instead of waiting for a writer.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return fail(Outcome::Missing, fmt::format("{} does not exist", path_));
        if (error == ELOOP) return fail(Outcome::NotRegular, fmt::format("{} is a link; it is not followed", path_));
        return fail(Outcome::Unreadable, fmt::format("cannot open {}: {}", path_, std::strerror(error)));
    }
    fd_ = fd;
    struct stat status{};
    if (::fstat(fd_, &status) != 0) {
        // Saved before closeFile(), since close may overwrite errno.
        const int error = errno;
        closeFile();
        return fail(Outcome::Unreadable, fmt::format("cannot read {}: {}", path_, std::strerror(error)));
    }
    if (!S_ISREG(status.st_mode)) {
        closeFile();
        return fail(Outcome::NotRegular, fmt::format("{} is not a regular file", path_));
    }
    if (static_cast<std::uint64_t>(status.st_size) != size_) {
        closeFile();
        return fail(Outcome::WrongSize, fmt::format("{} holds {} bytes, not the block's {}", path_, status.st_size, size_));
    }
    // Taken from the descriptor, not the path, so they identify the file held even if the path was
    // replaced meanwhile.
    device_ = status.st_dev;
    inode_ = status.st_ino;
    return Outcome::Open;
}

BlockFile::Outcome BlockFile::read(std::span<std::uint8_t> into) {
    if (into.size() != size_) return fail(Outcome::Unreadable, "a read of the wrong size");
    if (fd_ < 0) {
        if (const Outcome opened = open(); opened != Outcome::Open) return opened;
    } else {
        // The path names another file now (replaced, or deleted and made again), or none.
        struct stat atPath{};
        // lstat sees a link itself, not its target, so a link put here differs in inode and goes
        // to open(), which refuses it.
        if (::lstat(path_.c_str(), &atPath) != 0) {
            const int error = errno;
            closeFile();
            if (error == ENOENT) return fail(Outcome::Missing, fmt::format("{} does not exist", path_));
            return fail(Outcome::Unreadable, fmt::format("cannot look at {}: {}", path_, std::strerror(error)));
        }
        if (atPath.st_dev != device_ || atPath.st_ino != inode_) {
            if (const Outcome opened = open(); opened != Outcome::Open) return opened;
        }
    }
    std::size_t done = 0;
    while (done < size_) {
        // pread may return less than asked: of 4096 bytes, a first read of 1000 leaves 3096 to ask
        // for at offset 1000.
        const ssize_t got = ::pread(fd_, image_.data() + done, size_ - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(Outcome::Unreadable, fmt::format("cannot read {}: {}", path_, std::strerror(errno)));
        // End of file before size_ bytes: the file was shortened after it was opened.
        if (got == 0) return fail(Outcome::WrongSize, fmt::format("{} holds {} bytes, not the block's {}", path_, done, size_));
        done += static_cast<std::size_t>(got);
    }
    std::memcpy(into.data(), image_.data(), size_);
    return Outcome::Open;
}

}  // namespace stream::posix
