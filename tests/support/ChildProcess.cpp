#include "tests/support/ChildProcess.h"

#include <algorithm>
#include <memory>
#include <sstream>
#include <utility>

namespace testsupport {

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
    const BOOL started = ::CreateProcessW(exePath.c_str(), commandLine.data(), nullptr, nullptr, captureOutput ? TRUE : FALSE,
                                          0, nullptr, nullptr, &startup, &info);
    if (writePipe) ::CloseHandle(writePipe);
    if (!started) {
        child.closeAll();
        return child;
    }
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
            {
                std::lock_guard lock{capture->mutex};
                capture->atEnd = true;
            }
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
    if (::WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return false;
    // The exit can come before the reader has taken the last bytes from the pipe. A program's own
    // children may keep the pipe open longer, hence the bound.
    if (capture_) {
        std::unique_lock lock{capture_->mutex};
        capture_->ended.wait_for(lock, std::chrono::seconds{2}, [this] { return capture_->atEnd; });
    }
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

std::wstring linuxPath(const std::string& path) {
    std::wstring result = L"Z:" + std::wstring{path.begin(), path.end()};
    std::replace(result.begin(), result.end(), L'/', L'\\');
    return result;
}

}  // namespace testsupport
