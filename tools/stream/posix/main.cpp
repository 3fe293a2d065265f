// hvstream: the live stream's receiver for native Linux. It writes the block's file (the one the
// bridges' mirror keeps and native readers such as hvinspect map) in HV_SHM_DIR, or /dev/shm.
// Usage: hvstream receive ws://HOST:PORT/stream?token=TOKEN [--force]

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "tools/common/CommandLine.h"
#include "tools/stream/core/Options.h"
#include "tools/stream/net/StreamClient.h"

namespace {

constexpr stream::Program kProgram{"hvstream", false, "the block's file in HV_SHM_DIR, or /dev/shm"};

// Set by SIGINT and SIGTERM; the receiver looks at it every 100 ms. Relaxed: it carries no data.
std::atomic<bool> stopRequested{false};
void onSignal(int) { stopRequested.store(true, std::memory_order_relaxed); }

void say(std::FILE* stream, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

std::string folder() {
    const char* dir = std::getenv("HV_SHM_DIR");
    return dir != nullptr && *dir != '\0' ? dir : "/dev/shm";
}

// The block's file, written in place with pwrite at its exact size: never truncated, so a reader
// that maps it keeps valid pages throughout.
class FileSink final : public stream::net::BlockSink {
public:
    FileSink(std::string dir, bool force) : dir_(std::move(dir)), force_(force) {}
    ~FileSink() override {
        if (fd_ >= 0) ::close(fd_);
    }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    std::optional<int> open(const inspector::BlockInfo& block) override {
        path_ = dir_ + "/" + std::string(block.fileName);
        // O_NOFOLLOW: a link named like the block is never written through.
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd_ < 0) return fail(tools::Exit::FileAccess, fmt::format("cannot open {}: {}", path_, std::strerror(errno)));
        struct stat status{};
        if (::fstat(fd_, &status) != 0) return fail(tools::Exit::FileAccess, fmt::format("cannot read {}: {}", path_, std::strerror(errno)));
        if (!S_ISREG(status.st_mode)) return fail(tools::Exit::BlockMapping, fmt::format("{} is not a regular file; it is left alone", path_));
        if (status.st_size != 0 && static_cast<std::size_t>(status.st_size) != block.size)
            return fail(tools::Exit::BlockMapping,
                        fmt::format("{} holds {} bytes, not the block's {}; it is left alone (remove it if it is a stale copy)", path_,
                                    status.st_size, block.size));
        // Another receiver holds this lock while it writes the file.
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) return fail(tools::Exit::FileAccess, fmt::format("cannot lock {}: {}", path_, std::strerror(errno)));
            if (!force_)
                return fail(tools::Exit::BlockMapping,
                            fmt::format("another hvstream receive writes {}; give --force to write it as well", path_));
            say(stdout, fmt::format("hvstream: another hvstream receive writes {}; writing it as well (--force)\n", path_));
        }
        if (status.st_size == 0 && ::ftruncate(fd_, static_cast<off_t>(block.size)) != 0)
            return fail(tools::Exit::FileAccess, fmt::format("cannot size {}: {}", path_, std::strerror(errno)));
        say(stdout, fmt::format("hvstream: writing \"{}\" into {}\n", block.name, path_));
        return std::nullopt;
    }

    std::optional<int> write(std::size_t offset, std::span<const std::uint8_t> bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t written = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return fail(tools::Exit::FileAccess, fmt::format("cannot write {}: {}", path_, std::strerror(errno)));
            done += static_cast<std::size_t>(written);
        }
        return std::nullopt;
    }

private:
    std::optional<int> fail(tools::Exit exit, const std::string& why) {
        say(stderr, "hvstream: " + why + "\n");
        return tools::code(exit);
    }

    std::string dir_;
    bool force_;
    std::string path_;
    int fd_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
    const stream::CommandLine commandLine = stream::parseCommandLine(kProgram, argc, argv);
    if (!commandLine.options) {
        say(stdout, commandLine.out);
        say(stderr, commandLine.err);
        return commandLine.exitCode;
    }
    const stream::ReceiveOptions& options = commandLine.options->receive;
    struct sigaction action{};
    action.sa_handler = onSignal;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    FileSink sink(folder(), options.force);
    stream::net::asio::io_context io;
    stream::net::ClientSettings settings;
    settings.urlText = options.urlText;
    settings.url = options.url;
    settings.recordPath = options.recordPath;
    stream::net::StreamClient client(
        io, settings, sink,
        // The receiver's lines name the Windows program; here they name this one.
        [](const std::string& line) { say(stdout, (line.rfind("HVStream", 0) == 0 ? "hvstream" + line.substr(8) : line) + "\n"); },
        [] { return stopRequested.load(std::memory_order_relaxed); });
    client.start();
    io.run();
    if (client.exitCode() == 0) say(stdout, fmt::format("hvstream: stopped after {} images; the file keeps the last one\n", client.images()));
    return client.exitCode();
}
