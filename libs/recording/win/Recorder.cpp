#include "libs/recording/win/Recorder.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <span>

#include <fmt/format.h>

#include "platform/win/UniqueHandle.h"
#include "libs/cli/CommandLine.h"
#include "libs/recording/core/RecordLoop.h"
#include "libs/support/Say.h"
#include "libs/support/win/Pacing.h"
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

class OutputFile {
public:
    OutputFile(std::string_view program, const std::string& path, bool overwrite) : program_(program), path_(path) {
        file_.reset(::CreateFileW(tools::win::fromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  overwrite ? CREATE_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file_) return;
        if (const DWORD error = ::GetLastError(); (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) && !tools::win::isFolder(path_)) {
            support::say(stderr, tools::existingFileMessage(program_, path_));
            ok_ = false;
            return;
        }
        fail();
    }
    [[nodiscard]] bool ok() const noexcept { return ok_; }

    // Writes buffer; false (with the message printed) on failure.
    bool write(std::span<const std::uint8_t> buffer) {
        std::size_t done = 0;
        while (ok_ && done < buffer.size()) {
            DWORD written = 0;
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - done, 1u << 20));
            if (!::WriteFile(file_.get(), buffer.data() + done, chunk, &written, nullptr) || written == 0) fail();
            done += written;
        }
        return ok_;
    }
    void remove() {
        file_.reset();
        ::DeleteFileW(tools::win::fromUtf8(path_).c_str());
    }

private:
    void fail() {
        const DWORD error = ::GetLastError();
        support::say(stderr, fmt::format("{}: cannot write \"{}\": {}\n", program_, path_, tools::win::fileProblemText(path_, error)));
        ok_ = false;
    }
    std::string_view program_;
    const std::string& path_;
    win::UniqueFileHandle file_;
    bool ok_ = true;
};

}  // namespace

bool pathExists(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(tools::win::fromUtf8(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

int recordBlock(const RecordRequest& request, const unsigned char* view) {
    OutputFile file(request.program, request.path, request.overwrite);
    if (!file.ok()) return tools::code(tools::Exit::FileAccess);

    ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
    const pacing::FineTimer timer;
    const RecordPorts ports{
        .read = [view](std::span<std::uint8_t> out) {
            std::memcpy(out.data(), view, out.size());
            return true;
        },
        .write = [&file](std::span<const std::uint8_t> bytes) { return file.write(bytes); },
        .stopRequested = [] { return stopRequested.load(std::memory_order_relaxed); },
        .pause = [] { ::Sleep(1); },
    };
    const int code = recordLoop(request, ports);
    if (code == tools::code(tools::Exit::NoBlock)) file.remove();
    fileComplete.store(true, std::memory_order_release);
    return code;
}

}  // namespace recording
