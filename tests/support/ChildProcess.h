#pragma once
// Starting the real programs from Windows tests: output captured line by line, exit codes,
// staged copies under the executable names the programs look for.

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <cstdint>
#include <mutex>
#include <optional>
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

    // Waits for the exit and, when output is captured, until all of it has been read (the reader
    // is joined), so output() right after is complete; false when either does not happen in time.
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
        std::condition_variable ended;
        std::string text;
        bool complete = false;  // the pipe reported its end: every writer is gone
    };
    void closeAll();
    // Joins the reader once the pipe has ended, waiting until the deadline; false if it has not.
    bool joinReader(std::chrono::steady_clock::time_point deadline);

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
// Processor time (user + system) of the Linux process under Wine whose command line contains
// every one of the fragments, read from /proc: GetProcessTimes of another process reports the
// caller's own times under Wine. Empty when no such process is found.
std::optional<std::chrono::milliseconds> processorTimeFromProc(const std::vector<std::string>& fragments);
// The Linux process id of a process seen through /proc: its program (the first word of its
// command line) contains program, its other words contain every one of arguments, and, when
// environment is not empty, one line of its environment is exactly that text (such as
// "WINEPREFIX=/x", which tells one Wine prefix's processes from another's). 0 when none matches.
std::uint32_t linuxProcessId(const std::string& program, const std::vector<std::string>& arguments = {},
                             const std::string& environment = "");
// Processor time (user + system) of a Linux process by its id; empty once it is gone.
std::optional<std::chrono::milliseconds> linuxProcessorTime(std::uint32_t linuxPid);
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
