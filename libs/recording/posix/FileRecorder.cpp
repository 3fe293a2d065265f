#include "libs/recording/posix/FileRecorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "libs/cli/CommandLine.h"
#include "libs/support/Say.h"

namespace recording {

namespace {

// Set by SIGINT and SIGTERM; the loop finishes the file when it sees it. Relaxed: it carries no
// data. Lock-free, so a signal handler may store it.
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
extern "C" void onStopSignal(int) { stopRequested.store(true, std::memory_order_relaxed); }

class OutputFile {
public:
    OutputFile(std::string_view program, const std::string& path, bool overwrite) : program_(program), path_(path) {
        // Without --overwrite O_EXCL refuses anything at the path, a link included.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL), 0644);
        if (fd_ >= 0) return;
        if (errno == EEXIST && pathExists(path)) {
            support::say(stderr, tools::existingFileMessage(program_, path_));
            return;
        }
        fail();
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] bool ok() const noexcept { return fd_ >= 0; }

    bool write(std::span<const std::uint8_t> bytes) {
        std::size_t done = 0;
        while (ok() && done < bytes.size()) {
            const ssize_t wrote = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                fail();
                ::close(fd_);
                fd_ = -1;
                return false;
            }
            done += static_cast<std::size_t>(wrote);
        }
        return ok();
    }
    void remove() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        ::unlink(path_.c_str());
    }

private:
    void fail() {
        const int error = errno;
        struct stat status {};
        const bool folder = ::stat(path_.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
        support::say(stderr, fmt::format("{}: cannot write \"{}\": {}\n", program_, path_,
                                         folder ? "it is a folder, not a file" : std::strerror(error)));
    }
    std::string_view program_;
    const std::string& path_;
    int fd_ = -1;
};

}  // namespace

bool pathExists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

int recordFile(const RecordRequest& request, const std::function<bool(std::span<std::uint8_t>)>& read) {
    OutputFile file(request.program, request.path, request.overwrite);
    if (!file.ok()) return tools::code(tools::Exit::FileAccess);

    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    const RecordPorts ports{
        .read = read,
        .write = [&file](std::span<const std::uint8_t> bytes) { return file.write(bytes); },
        .stopRequested = [] { return stopRequested.load(std::memory_order_relaxed); },
        .pause = [] {
            const timespec millisecond{0, 1'000'000};
            ::nanosleep(&millisecond, nullptr);
        },
    };
    const int code = recordLoop(request, ports);
    if (code == tools::code(tools::Exit::NoBlock)) file.remove();
    return code;
}

}  // namespace recording
