#pragma once
// Starting the real programs from Windows tests: output captured line by line, exit codes,
// staged copies under the executable names the programs look for.

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class ChildProcess {
public:
    // Starts exePath with the given command-line tail. With captureOutput, standard output and
    // standard error are collected (see output()); otherwise they go to the test's own streams.
    static ChildProcess start(const std::wstring& exePath, const std::wstring& arguments = L"", bool captureOutput = true);

    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();  // kills the process if it still runs

    [[nodiscard]] bool running() const;
    [[nodiscard]] std::uint32_t pid() const { return pid_; }
    [[nodiscard]] HANDLE handle() const { return process_; }

    // Waits for the exit; false on time-out. After an exit, also waits (a little) until the
    // output the program wrote has been read, so output() and lines() hold all of it.
    bool waitExit(std::chrono::milliseconds timeout);
    [[nodiscard]] std::uint32_t exitCode() const;
    void kill();

    // Everything captured so far, and the same split into lines (without "\r\n").
    [[nodiscard]] std::string output() const;
    [[nodiscard]] std::vector<std::string> lines() const;
    // Waits until a captured line contains text; false on time-out.
    bool waitForLine(const std::string& text, std::chrono::milliseconds timeout) const;
    // Waits until the captured output holds at least count lines.
    bool waitForLineCount(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Capture {
        mutable std::mutex mutex;
        std::condition_variable ended;  // signalled when the pipe reaches its end
        std::string text;
        bool atEnd = false;
    };
    void closeAll();

    HANDLE process_ = nullptr;
    HANDLE readPipe_ = nullptr;
    std::uint32_t pid_ = 0;
    std::unique_ptr<Capture> capture_;
    std::thread reader_;
};

// Directory of the running test program, with a trailing backslash.
std::wstring programDirectory();
// A fresh empty directory under the system temporary folder.
std::wstring makeTempDirectory(const std::wstring& tag);
// Copies source into directory under fileName and returns the new path.
std::wstring stageAs(const std::wstring& source, const std::wstring& directory, const std::wstring& fileName);
// A file in the Linux tree (such as the source tree) as Wine's programs see it: the root is drive Z:.
std::wstring linuxPath(const std::string& path);
// Runs fn until it returns true or the time-out ends; the last result.
template <class Predicate>
bool eventually(Predicate&& fn, std::chrono::milliseconds timeout, std::chrono::milliseconds step = std::chrono::milliseconds{10}) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (fn()) return true;
        if (std::chrono::steady_clock::now() >= end) return fn();
        std::this_thread::sleep_for(step);
    }
}

}  // namespace testsupport
