#include "tests/support/ChildProcess.h"

#include "platform/win/UniqueHandle.h"

#include <algorithm>
#include <memory>
#include <sstream>
#include <utility>

namespace testsupport {

namespace {

// Every program a test starts runs in one job that ends them all when the test program ends,
// however it ends: CTest kills a test that overruns its time-out outright, and a bridge that test
// left running would hold the single-instance guard and the block's name against every later test.
HANDLE endsWithTheTest() {
    static const win::UniqueHandle job = [] {
        win::UniqueHandle made{::CreateJobObjectW(nullptr, nullptr)};
        if (!made) return made;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!::SetInformationJobObject(made.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) return win::UniqueHandle{};
        return made;
    }();
    return job.get();
}

}  // namespace

ChildProcess ChildProcess::start(const std::wstring& exePath, const std::wstring& arguments, bool captureOutput) {
    ChildProcess child;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE writePipe = nullptr;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (captureOutput) {
        if (!::CreatePipe(&child.readPipe_, &writePipe, &inherit, 0)) return child;
        ::SetHandleInformation(child.readPipe_, HANDLE_FLAG_INHERIT, 0);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = writePipe;
        startup.hStdError = writePipe;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    }
    std::wstring commandLine = L"\"" + exePath + L"\"";
    if (!arguments.empty()) commandLine += L" " + arguments;
    PROCESS_INFORMATION info{};
    // Suspended until it is in the job, so nothing it starts can escape it.
    const BOOL started = ::CreateProcessW(exePath.c_str(), commandLine.data(), nullptr, nullptr, captureOutput ? TRUE : FALSE,
                                          CREATE_SUSPENDED, nullptr, nullptr, &startup, &info);
    // The caller reports why the start failed: the error survives the clean-up.
    const DWORD startError = ::GetLastError();
    if (writePipe) ::CloseHandle(writePipe);
    if (!started) {
        child.closeAll();
        ::SetLastError(startError);
        return child;
    }
    // Without a job (none could be made) the child runs all the same, ended by this owner only.
    if (HANDLE job = endsWithTheTest()) ::AssignProcessToJobObject(job, info.hProcess);
    ::ResumeThread(info.hThread);
    ::CloseHandle(info.hThread);
    child.process_ = info.hProcess;
    child.pid_ = info.dwProcessId;
    if (captureOutput) {
        child.capture_ = std::make_unique<Capture>();
        child.reader_ = std::thread([pipe = child.readPipe_, capture = child.capture_.get()] {
            char buffer[4096];
            DWORD got = 0;
            while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
                std::lock_guard lock{capture->mutex};
                capture->text.append(buffer, got);
            }
            std::lock_guard lock{capture->mutex};
            capture->complete = true;
            capture->ended.notify_all();
        });
    }
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        closeAll();
        process_ = std::exchange(other.process_, nullptr);
        readPipe_ = std::exchange(other.readPipe_, nullptr);
        pid_ = std::exchange(other.pid_, 0);
        capture_ = std::move(other.capture_);
        reader_ = std::move(other.reader_);
    }
    return *this;
}

ChildProcess::~ChildProcess() { closeAll(); }

void ChildProcess::closeAll() {
    if (process_ && running()) {
        ::TerminateProcess(process_, 259);
        ::WaitForSingleObject(process_, 5000);
    }
    if (reader_.joinable()) reader_.join();  // the pipe ends when the child (and its children) are gone
    if (readPipe_) ::CloseHandle(std::exchange(readPipe_, nullptr));
    if (process_) ::CloseHandle(std::exchange(process_, nullptr));
}

bool ChildProcess::running() const {
    return process_ && ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

bool ChildProcess::waitExit(std::chrono::milliseconds timeout) {
    if (!process_) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (::WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return false;
    return joinReader(deadline);
}

bool ChildProcess::joinReader(std::chrono::steady_clock::time_point deadline) {
    if (!reader_.joinable()) return true;
    {
        std::unique_lock lock{capture_->mutex};
        // A process of the child's that inherited the pipe may keep it open: bounded like the exit.
        if (!capture_->ended.wait_until(lock, deadline, [&] { return capture_->complete; })) return false;
    }
    reader_.join();
    return true;
}

std::uint32_t ChildProcess::exitCode() const {
    DWORD code = 0;
    if (process_) ::GetExitCodeProcess(process_, &code);
    return code;
}

void ChildProcess::kill() {
    if (process_ && running()) {
        ::TerminateProcess(process_, 1);
        ::WaitForSingleObject(process_, 5000);
    }
    // What the child wrote before it was ended is all read before the caller looks at it.
    if (process_) static_cast<void>(joinReader(std::chrono::steady_clock::now() + std::chrono::seconds{5}));
}

std::string ChildProcess::output() const {
    if (!capture_) return {};
    std::lock_guard lock{capture_->mutex};
    return capture_->text;
}

std::vector<std::string> ChildProcess::lines() const {
    std::vector<std::string> result;
    std::istringstream stream{output()};
    std::string line;
    while (std::getline(stream, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        result.push_back(line);
    }
    return result;
}

bool ChildProcess::waitForLine(const std::string& text, std::chrono::milliseconds timeout) const {
    return eventually(
        [&] {
            for (const auto& line : lines())
                if (line.find(text) != std::string::npos) return true;
            return false;
        },
        timeout);
}

bool ChildProcess::waitForLineCount(std::size_t count, std::chrono::milliseconds timeout) const {
    return eventually([&] { return lines().size() >= count; }, timeout);
}

std::wstring programDirectory() {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring result{path, length};
    return result.substr(0, result.find_last_of(L"\\/") + 1);
}

std::wstring makeTempDirectory(const std::wstring& tag) {
    wchar_t base[MAX_PATH];
    ::GetTempPathW(MAX_PATH, base);
    static unsigned counter = 0;
    for (;;) {
        std::wstring dir = std::wstring{base} + L"hv-" + tag + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                           std::to_wstring(++counter);
        if (::CreateDirectoryW(dir.c_str(), nullptr)) return dir + L"\\";
    }
}

std::wstring stageAs(const std::wstring& source, const std::wstring& directory, const std::wstring& fileName) {
    std::wstring target = directory + fileName;
    ::CopyFileW(source.c_str(), target.c_str(), FALSE);
    return target;
}

namespace {

// A whole file of /proc (its size reads as 0, so it is read until the end).
std::optional<std::string> readProcFile(const std::wstring& path) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    ::CloseHandle(file);
    return text;
}

}  // namespace

namespace {

// The words of a NUL-separated /proc file (cmdline, environ).
std::vector<std::string> procWords(const std::string& text) {
    std::vector<std::string> words;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\0', begin);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return words;
}

// Every numeric folder of /proc, in the order the system lists them.
template <class Visit>
void forEachProcFolder(Visit&& visit) {
    WIN32_FIND_DATAW entry{};
    HANDLE search = ::FindFirstFileW(L"Z:\\proc\\*", &entry);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = entry.cFileName;
        if (name.empty() || name.find_first_not_of(L"0123456789") != std::wstring::npos) continue;
        if (visit(static_cast<std::uint32_t>(std::stoul(name)), L"Z:\\proc\\" + name + L"\\")) break;
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
}

}  // namespace

std::optional<std::chrono::milliseconds> linuxProcessorTime(std::uint32_t linuxPid) {
    const auto stat = readProcFile(L"Z:\\proc\\" + std::to_wstring(linuxPid) + L"\\stat");
    if (!stat || stat->rfind(')') == std::string::npos) return std::nullopt;
    // The name in parentheses may hold blanks; the fields after it are plain numbers. utime
    // and stime are fields 14 and 15 of the line, 12th and 13th after the name, in 1/100 s.
    std::istringstream fields{stat->substr(stat->rfind(')') + 1)};
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) utime = std::stoull(field);
        if (index == 15) stime = std::stoull(field);
    }
    return std::chrono::milliseconds{static_cast<long long>((utime + stime) * 10)};
}

std::optional<std::chrono::milliseconds> processorTimeFromProc(const std::vector<std::string>& fragments) {
    std::optional<std::chrono::milliseconds> result;
    forEachProcFolder([&](std::uint32_t pid, const std::wstring& folder) {
        const auto commandLine = readProcFile(folder + L"cmdline");
        if (!commandLine) return false;
        for (const auto& fragment : fragments)
            if (commandLine->find(fragment) == std::string::npos) return false;
        result = linuxProcessorTime(pid);
        return result.has_value();
    });
    return result;
}

std::uint32_t linuxProcessId(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& environment) {
    std::uint32_t found = 0;
    forEachProcFolder([&](std::uint32_t pid, const std::wstring& folder) {
        const auto commandLine = readProcFile(folder + L"cmdline");
        if (!commandLine) return false;
        const auto words = procWords(*commandLine);
        if (words.empty() || words.front().find(program) == std::string::npos) return false;
        for (const auto& argument : arguments) {
            if (std::none_of(words.begin() + 1, words.end(), [&](const std::string& word) {
                    return word.find(argument) != std::string::npos;
                }))
                return false;
        }
        if (!environment.empty()) {
            const auto variables = readProcFile(folder + L"environ");
            if (!variables) return false;
            const auto lines = procWords(*variables);
            if (std::find(lines.begin(), lines.end(), environment) == lines.end()) return false;
        }
        found = pid;
        return true;
    });
    return found;
}

std::wstring linuxPath(const std::string& path) {
    std::wstring result = L"Z:" + std::wstring{path.begin(), path.end()};
    std::replace(result.begin(), result.end(), L'/', L'\\');
    return result;
}

}  // namespace testsupport
