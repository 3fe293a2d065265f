#include "tools/replay/core/ReplayOptions.h"

#include <CLI/CLI.hpp>

#include <sstream>

#include "libs/cli/CommandLine.h"

namespace replay {

CommandLine parseCommandLine(int argc, const char* const* argv) {
    CLI::App app{"Plays a recording made by HVInspect --record back into its block (\"Local\\HVKestro\" or "
                 "\"Local\\HVMOVENNATelemetry\"), at the recorded pace.",
                 "HVReplay"};
    tools::applyConvention(app);
    Options options;
    app.add_option("file", options.path, "Recording to play")->required()->type_name("FILE");
    app.add_option("--speed", options.speed, "Playback speed: 2 plays twice as fast (default 1)")
        ->check(tools::InRange(0.01, 100.0))
        ->type_name("N");
    app.add_flag("--force", options.force,
                 "Play even while another program (a running bridge, the plug-in) writes the block; both then write it");

    CommandLine result;
    std::ostringstream out;
    std::ostringstream err;
    // A value here means the program is done, after help as well as after a usage error; options
    // stays empty to say so.
    if (const std::optional<int> exit = tools::parse(app, argc, argv, out, err)) {
        result.exitCode = *exit;
        result.out = out.str();
        result.err = err.str();
        return result;
    }
    result.options = options;
    return result;
}

const blocks::BlockInfo* knownBlock(const recording::Header& header) noexcept {
    for (const blocks::BlockKind kind : {blocks::BlockKind::Kestro, blocks::BlockKind::Movenna}) {
        const blocks::BlockInfo& info = blocks::blockInfo(kind);
        if (header.blockName == info.name && header.blockSize == info.size) return &info;
    }
    return nullptr;
}

std::string malformedMessage(const std::string& path, const recording::FormatError& error) {
    return "HVReplay: " + path + ": malformed recording at byte " + std::to_string(error.offset) + ": " + error.message + "\n";
}

}  // namespace replay
