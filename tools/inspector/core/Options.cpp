#include "tools/inspector/core/Options.h"

#include <CLI/CLI.hpp>

#include <sstream>
#include <string>

namespace inspector {

CommandLine parseCommandLine(int argc, const char* const* argv) {
    CLI::App app{"Shows what the bridges publish: \"Local\\HVKestro\" or \"Local\\HVMOVENNATelemetry\", read-only.",
                 "HVInspect"};
    Options options;
    std::string block = "kestro";
    app.add_option("block,--block", block, "Block to show: kestro (default) or movenna")
        ->type_name("kestro|movenna")
        ->transform(CLI::IsMember({"kestro", "movenna"}, CLI::ignore_case));
    auto* once = app.add_flag("--once")->description("Print the block once and exit (default)");
    auto* live = app.add_flag("--live", options.live, "Redraw the block until ended, with its update rate");
    once->excludes(live);
    app.add_option("--rate", options.rateHz, "Frames per second in live mode (default 10)")
        ->check(CLI::Range(0.1, 100.0))
        ->needs(live);
    auto* duration = app.add_option("--duration", options.durationSeconds,
                                    "Seconds to run in live or record mode (default: until ended)")
                         ->check(CLI::NonNegativeNumber);
    auto* json = app.add_flag("--json", options.json, "One JSON object per line (per frame in live mode)");
    app.add_option("--record", options.recordPath, "Write every change of the block into FILE, until ended or --duration")
        ->type_name("FILE")
        ->excludes(once)
        ->excludes(live)
        ->excludes(json);

    CommandLine result;
    try {
        app.parse(argc, argv);
        if (duration->count() != 0 && !options.live && options.recordPath.empty())
            throw CLI::RequiresError("--duration", "--live or --record");
    } catch (const CLI::ParseError& error) {
        std::ostringstream out;
        std::ostringstream err;
        result.exitCode = app.exit(error, out, err);
        result.out = out.str();
        result.err = err.str();
        return result;
    }
    // As a transform, IsMember with ignore_case hands back the member's own spelling.
    options.block = block == "movenna" ? BlockKind::Movenna : BlockKind::Kestro;
    result.options = options;
    return result;
}

}  // namespace inspector
