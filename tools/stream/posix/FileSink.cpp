/*
 * Prepares the block's file for writing and puts received bytes into it in place. open() checks
 * the file's type and size, then takes the lock, and only then gives an empty file its size, so a
 * refused receiver changes no content. open() and write() return nothing to go on, or an exit code
 * after fail() has printed the reason. write() needs an open() that succeeded.
 */
#include "tools/stream/posix/FileSink.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "libs/cli/CommandLine.h"
#include "libs/support/Say.h"

namespace stream::posix {

using support::say;

std::string blockFolder() {
    const char* dir = std::getenv("HV_SHM_DIR");
    // An empty value counts as unset; used as a folder it would put the file in the root
    // directory.
    return dir != nullptr && *dir != '\0' ? dir : "/dev/shm";
}

FileSink::~FileSink() {
    // Closing the descriptor also releases the lock taken in open().
    if (fd_ >= 0) ::close(fd_);
}

std::optional<int> FileSink::open(const blocks::BlockInfo& block) {
    path_ = dir_ + "/" + std::string(block.fileName);
    // O_NOFOLLOW: a link named like the block is never written through.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) return fail(tools::Exit::FileAccess, fmt::format("cannot open {}: {}", path_, std::strerror(errno)));
    struct stat status{};
    if (::fstat(fd_, &status) != 0) return fail(tools::Exit::FileAccess, fmt::format("cannot read {}: {}", path_, std::strerror(errno)));
    if (!S_ISREG(status.st_mode)) return fail(tools::Exit::BlockMapping, fmt::format("{} is not a regular file; it is left alone", path_));
    // Zero is let through because a file just created by O_CREAT is empty; it gets its size below.
    if (status.st_size != 0 && static_cast<std::size_t>(status.st_size) != block.size)
        return fail(tools::Exit::BlockMapping,
                    fmt::format("{} holds {} bytes, not the block's {}; it is left alone (remove it if it is a stale copy)", path_,
                                status.st_size, block.size));
    // Another receiver holds this lock while it writes the file.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK means another open descriptor holds the lock; other errors end the open even
        // with --force.
        if (errno != EWOULDBLOCK) return fail(tools::Exit::FileAccess, fmt::format("cannot lock {}: {}", path_, std::strerror(errno)));
        if (!force_)
            return fail(tools::Exit::BlockMapping,
                        fmt::format("another hvstream receive writes {}; give --force to write it as well", path_));
        say(stdout, fmt::format("hvstream: another hvstream receive writes {}; writing it as well (--force)\n", path_));
    }
    // Growing from empty fills the file with zeros, which readers see until the first write.
    if (status.st_size == 0 && ::ftruncate(fd_, static_cast<off_t>(block.size)) != 0)
        return fail(tools::Exit::FileAccess, fmt::format("cannot size {}: {}", path_, std::strerror(errno)));
    say(stdout, fmt::format("hvstream: writing \"{}\" into {}\n", block.name, path_));
    return std::nullopt;
}

std::optional<int> FileSink::write(std::size_t offset, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // The range must lie inside the block, as pwrite past the end would grow the file. After
        // 60 of 100 bytes at offset 40, the next call writes 40 at offset 100.
        const ssize_t written = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (written < 0 && errno == EINTR) continue;
        // Zero counts as a failure too, or the loop could repeat without progress.
        if (written <= 0) return fail(tools::Exit::FileAccess, fmt::format("cannot write {}: {}", path_, std::strerror(errno)));
        done += static_cast<std::size_t>(written);
    }
    return std::nullopt;
}

std::optional<int> FileSink::fail(tools::Exit exit, const std::string& why) {
    say(stderr, "hvstream: " + why + "\n");
    return tools::code(exit);
}

}  // namespace stream::posix
