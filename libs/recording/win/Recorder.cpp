#include "libs/recording/win/Recorder.h"

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "platform/win/UniqueHandle.h"
#include "libs/recording/core/Recording.h"
#include "libs/cli/CommandLine.h"
#include "libs/support/win/SystemText.h"

namespace recording {

namespace {

// Set by the console's control handler; the recording loop finishes the file when it sees it.
// Relaxed: the flag carries no data; the loop only needs to see it eventually.
std::atomic<bool> stopRequested{false};
// Set (release) once the file is complete, so a closing console waits for it (acquire).
std::atomic<bool> fileComplete{false};

BOOL WINAPI onConsoleControl(DWORD event) {
    stopRequested.store(true, std::memory_order_relaxed);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The process ends when this returns: give the loop a moment to write the end record.
        for (int i = 0; i < 200 && !fileComplete.load(std::memory_order_acquire); ++i) ::Sleep(10);
    }
    return TRUE;
}

// A millisecond timer period while recording, so the poll keeps to about 1 ms on Windows too.
struct FineTimer {
    FineTimer() { ::timeBeginPeriod(1); }
    ~FineTimer() { ::timeEndPeriod(1); }
    FineTimer(const FineTimer&) = delete;
    FineTimer& operator=(const FineTimer&) = delete;
};

void say(FILE* stream, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

class OutputFile {
public:
    OutputFile(std::string_view program, const std::string& path) : program_(program), path_(path) {
        file_.reset(::CreateFileW(tools::win::fromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file_) fail();
    }
    [[nodiscard]] bool ok() const noexcept { return ok_; }

    // Writes and empties buffer; false (with the message printed) on failure.
    bool write(std::vector<std::uint8_t>& buffer) {
        std::size_t done = 0;
        while (ok_ && done < buffer.size()) {
            DWORD written = 0;
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - done, 1u << 20));
            if (!::WriteFile(file_.get(), buffer.data() + done, chunk, &written, nullptr) || written == 0) fail();
            done += written;
        }
        written_ += done;
        buffer.clear();
        return ok_;
    }
    [[nodiscard]] std::uint64_t bytes() const noexcept { return written_; }

private:
    void fail() {
        const DWORD error = ::GetLastError();
        say(stderr, fmt::format("{}: cannot write \"{}\": {}\n", program_, path_, tools::win::fileProblemText(path_, error)));
        ok_ = false;
    }
    std::string_view program_;
    const std::string& path_;
    win::UniqueFileHandle file_;
    bool ok_ = true;
    std::uint64_t written_ = 0;
};

constexpr std::size_t kFlushBytes = 64 * 1024;

}  // namespace

int recordBlock(const RecordRequest& request) {
    using Clock = std::chrono::steady_clock;
    OutputFile file(request.program, request.path);
    if (!file.ok()) return tools::code(tools::Exit::FileAccess);

    const auto startWall = std::chrono::system_clock::now();
    const auto start = Clock::now();
    const auto micros = [&] {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    };
    Writer writer(request.blockName, static_cast<std::uint32_t>(request.blockSize),
                  std::chrono::duration_cast<std::chrono::microseconds>(startWall.time_since_epoch()).count());
    std::vector<std::uint8_t> buffer;
    buffer.reserve(kFlushBytes + 2 * request.blockSize);
    writer.begin(buffer);

    ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
    const FineTimer timer;
    say(stdout, fmt::format("{}: recording \"{}\" into {}{}\n", request.program, request.blockName, request.path,
                            request.durationSeconds > 0 ? fmt::format(" for {} s", request.durationSeconds) : ", Ctrl+C ends it"));

    // Each poll copies the block first, so a record never mixes bytes read at different times.
    std::vector<std::uint8_t> snapshot(request.blockSize);
    const auto limit = std::chrono::duration<double>(request.durationSeconds);
    for (;;) {
        std::memcpy(snapshot.data(), request.view, snapshot.size());
        writer.add(micros(), snapshot, buffer);
        if (buffer.size() >= kFlushBytes && !file.write(buffer)) return tools::code(tools::Exit::FileAccess);
        if (stopRequested.load(std::memory_order_relaxed)) break;
        if (request.durationSeconds > 0 && Clock::now() - start >= limit) break;
        ::Sleep(1);
    }
    const std::uint64_t end = micros();
    writer.finish(end, buffer);
    const bool written = file.write(buffer);
    fileComplete.store(true, std::memory_order_release);
    if (!written) return tools::code(tools::Exit::FileAccess);
    say(stdout, fmt::format("{}: recorded {} images over {:.1f} s into {} ({} bytes)\n", request.program, writer.imageCount(),
                            static_cast<double>(end) / 1e6, request.path, file.bytes()));
    return tools::code(tools::Exit::Ok);
}

}  // namespace recording
