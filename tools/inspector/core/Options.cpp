#include "tools/inspector/core/Options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <sstream>
#include <string>

#include "platform/Version.h"
#include "tools/inspector/core/ExitCode.h"

namespace inspector {

namespace {

// A number within [low, high], with a message that says so in the option's own terms (CLI11's
// own range check prints the largest double in full for an open end).
CLI::Validator numberWithin(double low, double high, std::string what) {
    return CLI::Validator(
        [low, high, what](std::string& text) -> std::string {
            double value = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) || value < low || value > high)
                return "\"" + text + "\" is not " + what;
            return {};
        },
        "", "");
}

}  // namespace

CommandLine parseCommandLine(const Program& program, int argc, const char* const* argv) {
    const std::string name{program.name};
    CLI::App app{"Shows what the bridges publish, read-only: \"Local\\HVKestro\" or \"Local\\HVMOVENNATelemetry\"" +
                     std::string{program.blockLocation} + ".",
                 name};
    // Under Wine a Linux path starts with '/', so '/x' is never an option.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", name + " " + hv::kVersion, "Print the program's version and exit");
    app.failure_message([name](const CLI::App*, const CLI::Error& error) {
        return name + ": " + error.what() + "\nRun with --help for more information.\n";
    });

    Options options;
    std::string block = "kestro";
    app.add_option("block,--block", block, "Block to show: kestro (default) or movenna")
        ->type_name("kestro|movenna")
        ->transform(CLI::IsMember({"kestro", "movenna"}, CLI::ignore_case));
    auto* once = app.add_flag("--once")->description("Print the block once and exit (default)");
    auto* live = app.add_flag("--live", options.live, "Redraw the block until ended, with its update rate");
    once->excludes(live);
    app.add_option("--rate", options.rateHz, "Frames per second in live mode, 0.1 to 100 (default 10)")
        ->type_name("HZ")
        ->check(numberWithin(0.1, 100.0, "a frame rate from 0.1 to 100 per second"))
        ->needs(live);
    auto* duration = app.add_option("--duration", options.durationSeconds,
                                    program.records ? "Seconds to run in live or record mode (default: until ended)"
                                                    : "Seconds to run in live mode (default: until ended)")
                         ->type_name("S")
                         ->check(numberWithin(0.0, 1e9, "a number of seconds from 0 up"));
    auto* json = app.add_flag("--json", options.json, "One JSON object per line (per frame in live mode)");
    if (program.records)
        app.add_option("--record", options.recordPath, "Write every change of the block into FILE, until ended or --duration")
            ->type_name("FILE")
            ->excludes(once)
            ->excludes(live)
            ->excludes(json);
    app.add_flag("--full", options.full, "Every field of the block; the default view fits a 24-row terminal");
    app.add_flag("--plain", options.plain, "Live frames one after another, never redrawn in place")->needs(live);
    if (program.readsFiles)
        app.add_option("--file", options.file, "Read the block from this file instead of its usual place")->type_name("PATH");

    CommandLine result;
    try {
        app.parse(argc, argv);
        if (duration->count() != 0 && !options.live && options.recordPath.empty())
            throw CLI::RequiresError("--duration", program.records ? "--live or --record" : "--live");
    } catch (const CLI::ParseError& error) {
        std::ostringstream out;
        std::ostringstream err;
        // CLI11's own codes (105 and up) mean nothing to a caller; every usage error is 2.
        result.exitCode = app.exit(error, out, err) == 0 ? kExitOk : kExitUsage;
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
