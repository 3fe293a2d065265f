// MovennaHost.exe: stands in for the simulator that loads HVIntegration.dll. It drives the
// plug-in as the simulator does (exports by name, interfaces by name, calls through their
// virtual tables only) from a scenario file, reads the shared block back, and reports every
// deviation it sees from what a host relies on as a "plug-in fault".
//
// Usage: MovennaHost.exe [--dll PATH] [--dump] [--json] [--no-stop] [--timed SECONDS]
//                        [--crash-handlers] [SCENARIO]
// The scenario format is described in scenario/Scenario.h. Exit codes are the tools' own
// (libs/cli/CommandLine.h): 1 a plug-in fault or a failed 'expect', 2 a bad command line or
// scenario, 3 an unreadable scenario file, 6 a DLL that does not load or lacks an export.

#include <windows.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "platform/Version.h"
#include "libs/cli/CommandLine.h"
#include "libs/support/win/SystemText.h"
#include "standins/host/scenario/Records.h"
#include "standins/host/scenario/Runner.h"
#include "standins/host/scenario/Scenario.h"
#include "standins/host/win/Host.h"
#include "standins/host/win/PluginLibrary.h"
#include "standins/host/win/Reporter.h"
#include "standins/host/win/Timed.h"

namespace host {
namespace {

std::wstring defaultDllPath() {
    // A path that fills the buffer was cut short: grow until it fits (long paths exceed MAX_PATH).
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = 0;
    while ((length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) == path.size() &&
           path.size() < 32768)
        path.resize(path.size() * 2);
    path.resize(length);
    const auto slash = path.find_last_of(L"\\/");
    return (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) + L"HVIntegration.dll";
}

// A simulator with a crash reporter of its own: a vectored handler installed at its start, before
// any plug-in, and an unhandled-exception filter. Each says what it saw on standard error; the
// filter then ends the process, as such a reporter does.
LONG CALLBACK hostVectoredHandler(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION || record->ExceptionCode == EXCEPTION_IN_PAGE_ERROR)
        std::fprintf(stderr, "MovennaHost: the host's vectored handler saw a fault at %p\n", record->ExceptionAddress);
    return EXCEPTION_CONTINUE_SEARCH;
}
LONG WINAPI hostUnhandledFilter(EXCEPTION_POINTERS* pointers) {
    std::fprintf(stderr, "MovennaHost: unhandled exception 0x%08lX, the host ends\n",
                 static_cast<unsigned long>(pointers->ExceptionRecord->ExceptionCode));
    std::fflush(stderr);
    return EXCEPTION_EXECUTE_HANDLER;
}

int run() {
    CLI::App app{"Loads HVIntegration.dll as the simulator does and drives it from a scenario file.", "MovennaHost"};
    tools::applyConvention(app);
    std::string dllPath;
    std::string scenarioPath;
    bool dump = false;
    bool json = false;
    bool noStop = false;
    bool crashHandlers = false;
    double timedSeconds = 0.0;
    app.add_option("--dll", dllPath, "plug-in to load (default: HVIntegration.dll next to this program)");
    app.add_flag("--dump", dump, "print the shared block after every step");
    app.add_flag("--json", json, "one JSON object per output line");
    app.add_flag("--no-stop", noStop, "unload the library without calling Stop first");
    app.add_flag("--crash-handlers", crashHandlers,
                 "install a vectored exception handler and an unhandled-exception filter first, as a host with a crash reporter does");
    auto* timedOption = app.add_option("--timed", timedSeconds, "call OnTelemetry in a tight loop for SECONDS")
                            ->check(tools::InRange(0.01, 3600.0));
    app.add_option("scenario", scenarioPath, "scenario file")->excludes(timedOption);
    const tools::win::Utf8Arguments arguments;
    if (const auto exitCode = tools::parse(app, arguments.argc(), arguments.argv(), std::cout, std::cerr)) return *exitCode;
    const std::unique_ptr<Reporter> reporter = json ? makeJsonReporter() : makeTextReporter();

    Scenario scenario;
    if (!scenarioPath.empty()) {
        const tools::win::FileText file = tools::win::readWholeFile(scenarioPath);
        if (!file.bytes) {
            reporter->error(file.error);
            return tools::code(tools::Exit::FileAccess);
        }
        ParseResult parsed = parseScenario(*file.bytes, scenarioPath);
        if (!parsed.scenario) {
            reporter->error(parsed.error.describe());
            return tools::code(tools::Exit::Usage);
        }
        scenario = std::move(*parsed.scenario);
    }

    if (crashHandlers) {
        ::AddVectoredExceptionHandler(1, hostVectoredHandler);
        ::SetUnhandledExceptionFilter(hostUnhandledFilter);
    }
    std::string loadError;
    const std::wstring pluginPath = dllPath.empty() ? defaultDllPath() : tools::win::fromUtf8(dllPath);
    PluginLibrary library = PluginLibrary::load(pluginPath, loadError);
    if (!library.loaded()) {
        // The tools archive does not hold the plug-in: say where it is and how to name it.
        if (dllPath.empty() && ::GetFileAttributesW(pluginPath.c_str()) == INVALID_FILE_ATTRIBUTES)
            loadError += std::string("; the DLL is not next to MovennaHost.exe: it comes in its own archive, HVIntegration-") +
                         hv::kVersion + "-win64.zip; copy HVIntegration.dll here or name it with --dll PATH";
        reporter->error(loadError);
        return tools::code(tools::Exit::LibraryLoad);
    }
    Host host(*reporter, library, scenarioPath, dump);
    RecordSet records;
    bool completed = host.begin();
    if (completed) {
        completed = timedSeconds > 0.0 ? runTimed(host, timedSeconds, records) : runScenario(scenario, records, host);
    }
    host.finish(!noStop);
    reporter->done(host.faults(), completed);
    return host.faults() == 0 && !host.expectationFailed() && completed ? tools::code(tools::Exit::Ok)
                                                                         : tools::code(tools::Exit::CheckFailed);
}

}  // namespace
}  // namespace host

int main() {
    try {
        return host::run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "MovennaHost: %s\n", e.what());
        return tools::code(tools::Exit::CheckFailed);
    }
}
