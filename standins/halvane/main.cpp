// Stand-in for the dashboard process: the bridge only checks that a process of this name runs.
// Usage: HalvaneWPF.exe [SECONDS]   (without an argument it runs until it is ended)

#include <windows.h>

#include <iostream>

#include "libs/cli/CommandLine.h"
#include "libs/support/win/SystemText.h"

int main() {
    CLI::App app{"Stands in for the dashboard: a process of this name that runs for a while.", "HalvaneWPF"};
    tools::applyConvention(app);
    // The longest lifetime whose milliseconds still fit Sleep's 32-bit argument below INFINITE.
    constexpr unsigned kMaxSeconds = 4'294'967;
    unsigned seconds = 0;
    app.add_option("seconds", seconds, "how long to run (default: until ended)")->check(tools::InRange(1u, kMaxSeconds));
    const tools::win::Utf8Arguments arguments;
    if (const auto exitCode = tools::parse(app, arguments.argc(), arguments.argv(), std::cout, std::cerr)) return *exitCode;

    ::Sleep(seconds == 0 ? INFINITE : static_cast<DWORD>(seconds) * 1000u);
    return tools::code(tools::Exit::Ok);
}
