#include "tools/replay/core/ReplayOptions.h"

#include <CLI/CLI.hpp>

#include <sstream>

#include "platform/Version.h"

namespace replay {

CommandLine parseCommandLine(int argc, const char* const* argv) {
    CLI::App app{"Plays a recording made by HVInspect --record back into its block (\"Local\\HVKestro\" or "
                 "\"Local\\HVMOVENNATelemetry\"), at the recorded pace.",
                 "HVReplay"};
    // A path such as /tmp/a.rec is a file, not a Windows-style option (CLI11's default on Windows).
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("HVReplay ") + hv::kVersion);
    Options options;
    app.add_option("file", options.path, "Recording to play")->required()->type_name("FILE");
    app.add_option("--speed", options.speed, "Playback speed: 2 plays twice as fast (default 1)")
        ->check(CLI::Range(0.01, 100.0))
        ->type_name("N");

    CommandLine result;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        std::ostringstream out;
        std::ostringstream err;
        const bool asked = error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success);
        if (asked) {
            app.exit(error, out, err);
        } else {
            // One line and the hint, not CLI11's own exit codes.
            err << "HVReplay: " << error.what() << "\nRun with --help for more information.\n";
        }
        result.exitCode = asked ? kExitOk : kExitUsage;
        result.out = out.str();
        result.err = err.str();
        return result;
    }
    result.options = options;
    return result;
}

const inspector::BlockInfo* knownBlock(const recording::Header& header) noexcept {
    for (const inspector::BlockKind kind : {inspector::BlockKind::Kestro, inspector::BlockKind::Movenna}) {
        const inspector::BlockInfo& info = inspector::blockInfo(kind);
        if (header.blockName == info.name && header.blockSize == info.size) return &info;
    }
    return nullptr;
}

std::string malformedMessage(const std::string& path, const recording::FormatError& error) {
    return "HVReplay: " + path + ": malformed recording at byte " + std::to_string(error.offset) + ": " + error.message + "\n";
}

}  // namespace replay
